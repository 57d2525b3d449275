/*
 * Turns the name, parent path and time of a journal result into the texts it is filed under, and
 * tests the path against a filter. The functions keep no state.
 */
#include "main/scan/journal_results.h"

#include <time.h>

std::u16string journal_file_name(const std::u16string& found_name) {
    if (found_name.find(u"inode") != std::u16string::npos) return u"/" + found_name;
    return found_name;
}

std::u16string journal_full_path(const std::optional<std::u16string>& parent_path, const std::u16string& file_name) {
    std::u16string full;
    if (parent_path) {
        std::u16string parent = *parent_path == u"./." ? u"." : *parent_path;
        if (!(parent.empty() || parent == u"." || parent == u".." || parent.back() == u'/')) parent += u'/';
        full = parent + file_name;
    } else {
        full.assign(1, u'/').append(file_name);
    }
    // Drops the dot of a volume-relative path: "./docs" and "a.txt" give "./docs/a.txt", then
    // "/docs/a.txt".
    if (!full.empty() && full.front() == u'.') full.erase(0, 1);
    if (full.empty() || full.front() != u'/') {
        std::u16string rooted(1, u'/');
        rooted += full;
        full = std::move(rooted);
    }
    return full;
}

std::string journal_date_text(const std::string& time_stamp) {
    struct tm fields {};
    if (strptime(time_stamp.c_str(), "%Y-%m-%d %H:%M:%S", &fields) == nullptr) return time_stamp;
    fields.tm_isdst = 0;
    if (fields.tm_year + 1900 < 1970) return time_stamp;
    // Normalises the fields: "2021-02-30 10:00:00.123" comes out as "2021-03-02 10:00:00".
    time_t seconds = timegm(&fields);
    // Can only mean failure here, since years before 1970 were turned away above.
    if (seconds == static_cast<time_t>(-1)) return time_stamp;
    struct tm normal {};
    if (gmtime_r(&seconds, &normal) == nullptr) return time_stamp;
    char text[32];
    if (strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &normal) == 0) return time_stamp;
    return text;
}

bool journal_path_passes(const std::u16string& full_path, const std::u16string& filter) {
    // A path shorter than the filter compares unequal and fails.
    return filter.empty() || full_path.compare(0, filter.size(), filter) == 0;
}
