/*
 * Decides whether a drive text belongs to one disk of the last disk list. The text is reduced to
 * its letter, through the drive table when it is a native path, and that letter is compared with
 * the one in each partition's root path.
 */
#include "main/disks/drive_on_disk.h"

#include "main/disks/disk_lists.h"
#include "platform/base/utf_convert.h"
#include "platform/os/drive_table.h"

namespace {

// The letter of a drive-letter text ("C:", "AA:\x"); empty when it is none.
std::string letter_of(const std::string& text) {
    std::size_t colon = text.find(':');
    // One or two letters must stand before the first colon: "C:\x" gives "C", while "/mnt" and
    // "ABC:" give an empty string.
    if (colon == std::string::npos || colon == 0 || colon > 2) return {};
    for (std::size_t i = 0; i < colon; ++i)
        if (!((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) return {};
    return text.substr(0, colon);
}

}  // namespace

bool is_driver_in_disk(const std::string& drive, int disk_index) {
    auto snap = listed_disks();
    if (disk_index < 0 || static_cast<std::size_t>(disk_index) >= snap->disks.size()) return false;
    std::string letter = letter_of(drive);
    if (letter.empty() && !drive.empty() && drive.front() == '/') letter = os::drive_of_path(os::drive_table(), drive);
    if (letter.empty()) return false;
    const auto parts = snap->disks[static_cast<std::size_t>(disk_index)].parts;
    for (const auto& p : parts) {
        if (!p) continue;
        if (letter_of(base::utf16_to_utf8(p->root_path)) == letter) return true;
    }
    return false;
}
