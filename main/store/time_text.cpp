/*
 * Formats moments as local-time text. A file's modification time is first turned into 100-ns ticks
 * since 1601 and then goes through the same formatter as a raw tick count, so both share one
 * refusal rule, and any failure on the way gives an empty string.
 */
#include "main/store/time_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/base/utf_convert.h"

namespace {
constexpr int64_t epoch_gap_seconds = 11644473600;  // 1601-01-01 to 1970-01-01
constexpr uint64_t ticks_per_second = 10000000;
}  // namespace

std::string filetime_to_text(uint64_t filetime) {
    // Times at or past 2^63 ticks are refused, as the system converter does.
    if (filetime >= (uint64_t{1} << 63)) return {};
    // Signed, since a time before 1970 gives negative seconds: 0 ticks become -11644473600. The
    // division drops the fraction of a second.
    time_t seconds = static_cast<time_t>(static_cast<int64_t>(filetime / ticks_per_second) - epoch_gap_seconds);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string file_time_text(std::u16string_view path) {
    std::string native = base::utf16_to_utf8(path);
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok) return {};
    // The gap is added while still signed, so times from 1601 to 1970 do not wrap. Second 0 of
    // 1970 becomes 116444736000000000 ticks.
    uint64_t ticks = (static_cast<uint64_t>(st.st_mtim.tv_sec + epoch_gap_seconds)) * ticks_per_second +
                     static_cast<uint64_t>(st.st_mtim.tv_nsec / 100);
    return filetime_to_text(ticks);
}
