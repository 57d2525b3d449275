#pragma once
// The parts of filing a journal result that need no catalogue: the file's
// full path from its parent folder's path, its date text and the path
// filter test. Filing itself (under the scan mutex, with the parent lookup
// of the journal partition's engine and the record added to both
// catalogues) belongs to the scan's journal sync.
#include <optional>
#include <string>

// The found name as filed: a name that holds "inode" gets a "/" in front.
std::u16string journal_file_name(const std::u16string& found_name);

// The full path of the file below the volume root, always starting with
// "/": parent_path is the engine's path of the parent folder, or nothing
// when the parent reference could not be resolved.
std::u16string journal_full_path(const std::optional<std::u16string>& parent_path, const std::u16string& file_name);

// The date of the record: a journal time read as UTC and written again as
// "%Y-%m-%d %H:%M:%S" (milliseconds dropped, an impossible day rolled on);
// a text that does not read, or a year before 1970, unchanged.
std::string journal_date_text(const std::string& time_stamp);

// True when no filter is set or the full path begins with it (exact case).
bool journal_path_passes(const std::u16string& full_path, const std::u16string& filter);
