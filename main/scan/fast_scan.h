#pragma once
// The scan stages a driver runs: the special-folder scans (the folder
// walker over the user's folders), the fast scan of one partition's
// file-system records, and the deep scan's kinds filter.
#include <memory>
#include <string>
#include <vector>

#include "main/scan/folder_walker.h"
#include "main/scan/scan_state.h"
#include "platform/engines/engine_api.h"

// The special folders of the last special-folder scan, from the root of the
// volume that holds each (no drive, no mount point) and with '/' separators;
// the path filter's "*wechat*" forms read it against records' volume paths.
std::vector<std::u16string> special_folder_list();
void set_special_folders(const std::vector<std::u16string>& folders);

// The walker group of the current scan; nullptr before the first.
std::shared_ptr<fs_finder::finder_group> current_finder_group();
void start_finders(const std::vector<std::u16string>& folders);

// The user's folders (GLib user dirs): Documents and Downloads.
std::u16string documents_dir();
std::u16string downloads_dir();

enum class special_scan { messenger, office, downloads, all };
std::vector<std::u16string> special_folders_of(special_scan which);
// Does nothing once the page has finished the scan (finished set).
void scan_special_folders(scan_state& state, special_scan which, bool finished);

// The fast scan of one open partition through the scan pair.
int run_fast_scan(engine_disk* disk, engine_part* part, part_context* ctx);

// Hands the "--filetype=" kinds to the deep-scan library.
int apply_file_filter();
// False when the deep-scan library lists its kinds and none is enabled: a
// raw pass would then read the whole target and find nothing.
bool deep_scan_has_kinds();
// The kinds named exactly in the filter text, split at ','.
std::vector<std::string> file_filter_names(const std::string& text);
