/*
 * Shifts a FILETIME by the current UTC offset and formats the result as a calendar text.
 * filetime_text calls utc_to_local_filetime first, then splits the local ticks into whole days for
 * civil_from_days and a remainder for the time of day.
 */
#include "journal/core/journal_time.h"

#include <cstdio>
#include <ctime>

namespace zentrel {
namespace {

constexpr uint64_t ticks_per_second = 10'000'000;
constexpr uint64_t ticks_per_day = 86'400 * ticks_per_second;
constexpr int64_t filetime_limit = INT64_MAX;  // later values have no calendar date

int64_t current_utc_offset_seconds() {
    const time_t now = time(nullptr);
    struct tm local {};
    // Without local time data the offset falls back to 0, which leaves times in UTC.
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_gmtoff;
}

void report_conversion_error() { std::fputs("Error converting UTC to local file time.\n", stderr); }

// Proleptic Gregorian date of a day count since 1601-01-01.
void civil_from_days(int64_t days_since_1601, int64_t& y, unsigned& m, unsigned& d) {
    // Years are counted from March so that a leap day comes last. Day 0 gives z = 584694, era 4,
    // doe 306, yoe 0, doy 306 and mp 10, which ends as 1601-01-01.
    const int64_t z = days_since_1601 - 134'774 + 719'468;  // shift to 0000-03-01
    const int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const auto doe = static_cast<unsigned>(z - era * 146'097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

}  // namespace

uint64_t utc_to_local_filetime(uint64_t filetime) {
    const int64_t shift = current_utc_offset_seconds() * static_cast<int64_t>(ticks_per_second);
    int64_t local = 0;
    // The limit is tested first, so the cast to signed in the next operand keeps the value.
    if (filetime > static_cast<uint64_t>(filetime_limit) ||
        __builtin_add_overflow(static_cast<int64_t>(filetime), shift, &local) || local < 0) {
        report_conversion_error();
        // Cannot be mistaken for a result, since a valid one is at most INT64_MAX.
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(local);
}

std::string filetime_text(uint64_t filetime) {
    const uint64_t local = utc_to_local_filetime(filetime);
    if (local == UINT64_MAX) return {};
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(static_cast<int64_t>(local / ticks_per_day), year, month, day);
    const uint64_t in_day = local % ticks_per_day;
    const uint64_t seconds = in_day / ticks_per_second;
    // Cut, not rounded: 9999 leftover ticks still give 000.
    const uint64_t millis = (in_day % ticks_per_second) / 10'000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02llu:%02llu:%02llu.%03llu", static_cast<long long>(year), month,
                  day, static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60),
                  static_cast<unsigned long long>(millis));
    return buf;
}

}  // namespace zentrel
