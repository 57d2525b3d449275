/*
 * Checks the two conversions to "YYYY-MM-DD hh:mm:ss" text, one from a count of 100 ns ticks since
 * 1601 and one from a file's timestamp. The fixture pins the zone to UTC first, so the expected
 * texts hold on a machine in another zone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "main/store/time_text.h"
#include "platform/base/utf_convert.h"

namespace {

class TimeText : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(TimeText, FiletimeToText) {
    // Fractions are cut, not rounded: 133274180969999999 is 1682944496.9999999 s after 1970 and
    // stays at second 56. A count with the top bit set gives empty text.
    const std::pair<uint64_t, std::string> rows[] = {
        {0, "1601-01-01 00:00:00"},
        {116444736000000000ull, "1970-01-01 00:00:00"},
        {133274180969999999ull, "2023-05-01 12:34:56"},
        {(uint64_t{1} << 63) - 1, "30828-09-14 02:48:05"},
        {uint64_t{1} << 63, ""},
    };
    for (const auto& [ft, want] : rows) EXPECT_EQ(filetime_to_text(ft), want) << ft;
}

TEST_F(TimeText, FileTimeText) {
    auto path = std::filesystem::temp_directory_path() / ("catalogue_time_" + std::to_string(getpid()));
    std::ofstream(path) << "x";
    timespec times[2] = {{1682944496, 0}, {1682944496, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(file_time_text(base::text_to_utf16(path.string())), "2023-05-01 12:34:56");
    std::filesystem::remove(path);
    EXPECT_EQ(file_time_text(base::text_to_utf16(path.string())), "");
}

}  // namespace
