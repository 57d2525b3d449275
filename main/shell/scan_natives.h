#pragma once
// The scan natives: start, pause, resume and stop a scan, the path filter
// and the count of found files.
#include <vector>

#include "platform/kit/value.h"

class frame;

kit::value native_disk_undelete(frame& f, const std::vector<kit::value>& args);
kit::value native_disk_whole_undelete(frame& f, const std::vector<kit::value>& args);
kit::value native_disk_recybin_scan(frame& f, const std::vector<kit::value>& args);
kit::value native_disk_stop(frame& f, const std::vector<kit::value>& args);
kit::value native_disk_stop_rawscan(frame& f, const std::vector<kit::value>& args);
kit::value native_disk_stop_recybin_scan(frame& f, const std::vector<kit::value>& args);
kit::value native_disk_pause(frame& f, const std::vector<kit::value>& args);
kit::value native_disk_resume(frame& f, const std::vector<kit::value>& args);
kit::value native_set_path_filter(frame& f, const std::vector<kit::value>& args);
kit::value native_delete_file_count(frame& f, const std::vector<kit::value>& args);

// Installs the result builders under the scans; idempotent.
void install_result_builders();
