#pragma once
// The library's own report of one crash: a folder under the report folder
// holding "crash.txt" and copies of the added files. Everything here runs
// inside a signal handler, so it uses only open/read/write/mkdir on
// buffers that exist before the crash.
#include <limits.h>

#include <cstddef>
#include <cstdint>

#include "platform/crashlib/crashlib.h"

namespace crashlib {

inline constexpr std::size_t max_attachments = 8;

struct attachment {
    char path[PATH_MAX];
    char name[64];
    char description[128];
    uint32_t flags;
};

// What install keeps of its record, in fixed buffers.
struct report_settings {
    char app_id[64];
    char app_version[64];
    char folder[PATH_MAX];  // absolute, resolved at install
    uint32_t flags;
    uint32_t minidump_type;
};

// Writes the report of info; false when its folder or text cannot be made.
bool write_own_report(const report_settings& settings, const exception_info& info, const attachment* attachments,
                      std::size_t attachment_count);

// Copies text into a fixed buffer, cut to fit, always zero-ended.
void copy_text(char* to, std::size_t size, const char* from);
// Whether name can stand as a file name inside a report folder.
bool plain_file_name(const char* name);

}  // namespace crashlib
