#pragma once
// The UI archive: pages, scripts, styles and pictures packed at build time
// into a compressed resource bundle held in the program.
#include <cstddef>
#include <string_view>

namespace kit {

using archive_handle = void*;

// Opens an archive held in memory (the bytes must outlive the handle);
// nullptr when the data is not an archive.
archive_handle archive_open(const void* data, std::size_t size);
void archive_close(archive_handle h);

struct archive_item {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};
// The unpacked item under path; owned by the archive, valid while it is
// open. {nullptr, 0} when missing.
archive_item archive_get(archive_handle h, std::string_view path);

}  // namespace kit
