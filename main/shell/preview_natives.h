#pragma once
// The natives that preload found files for previews and read them back.
#include <vector>

#include "main/shell/frame.h"
#include "platform/kit/value.h"

kit::value native_ipc_preload_resource(frame& f, const std::vector<kit::value>& args);
kit::value native_ipc_preload_pdf(frame& f, const std::vector<kit::value>& args);
kit::value native_preload_resource_async(frame& f, const std::vector<kit::value>& args);
kit::value native_preload_pdf_async(frame& f, const std::vector<kit::value>& args);
kit::value native_disk_read_file(frame& f, const std::vector<kit::value>& args);
kit::value native_disk_recycle_read_file(frame& f, const std::vector<kit::value>& args);
kit::value native_clear_res_cache(frame& f, const std::vector<kit::value>& args);
