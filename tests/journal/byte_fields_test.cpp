/*
 * Pins the edge results of the byte, text and time helpers: slices are cut at the end of the
 * buffer, integers of odd width read as 0, unknown types and flags have fixed outcomes, and times
 * that cannot be converted give failure values. Tables of inputs and expected results carry much
 * of this, with the input named in the failure message. The time tests change the TZ variable of
 * the whole process, so their fixture saves it before each test and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "journal/core/byte_fields.h"
#include "journal/core/journal_time.h"
#include "journal/core/value_texts.h"

using namespace zentrel;

namespace {

// Each byte holds its own index, so the first byte of a slice tells where the slice starts.
byte_vector seq(size_t n) {
    byte_vector v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

TEST(ByteFields, SliceCutsAtTheEndWithoutWrapping) {
    const byte_vector ten = seq(10);
    struct row {
        uint64_t offset, length;
        size_t expected;
    };
    // On ten bytes, 8+8 is cut to 2. A length with the top bit set counts as negative and gives
    // nothing, while INT64_MAX is merely cut. uint64_t(-8) + 16 would wrap to 8 and look valid, so
    // a check of the sum alone would let it through.
    const row rows[] = {
        {8, 8, 2},
        {10, 8, 0},
        {12, 8, 0},
        {0, 0, 0},
        {0, 10, 10},
        {3, 4, 4},
        {0, uint64_t(-1), 0},         // negative difference
        {2, uint64_t(INT64_MAX), 8},  // huge length from disk
        {uint64_t(-8), 16, 0},        // offset + length would wrap
        {uint64_t(-1), uint64_t(-1), 0},
    };
    for (const auto& r : rows) {
        const byte_span s = slice_bytes(ten, r.offset, r.length);
        EXPECT_EQ(s.size(), r.expected) << r.offset << "+" << r.length;
        if (!s.empty()) {
            EXPECT_EQ(s[0], r.offset);
        }
    }
}

TEST(ByteFields, LeIntegerReadsOnlyKnownWidths) {
    const byte_vector six = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(le_integer(six), (uint64_t{0x0605} << 32) + 0x04030201);
    // Together with the six-byte case above, widths 1, 2, 4, 6 and 8 are read; the others tried
    // give 0 rather than a partial number.
    const struct {
        size_t width;
        uint64_t expected;
    } rows[] = {
        {0, 0}, {1, 0x01}, {2, 0x0201}, {3, 0}, {4, 0x04030201}, {5, 0}, {7, 0}, {8, 0x0807060504030201}, {9, 0},
    };
    const byte_vector nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (const auto& r : rows) EXPECT_EQ(le_integer(byte_span(nine).first(r.width)), r.expected) << r.width;
    EXPECT_EQ(field_at(nine, 6, 4), 0u) << "a field cut to 3 bytes reads 0";
    EXPECT_EQ(field_at(nine, 8, 2), 9u) << "a field cut to 1 byte reads that byte";
}

TEST(ByteFields, HexTextsAndComparisons) {
    const byte_vector b = {0x0A, 0xFF};
    EXPECT_EQ(bytes_to_hex(b), "0aff");
    EXPECT_EQ(hex_to_bytes("0aff"), b);
    EXPECT_EQ(bytes_to_hex({}), "");
    EXPECT_EQ(hex_to_bytes("80000000"), (byte_vector{0x80, 0, 0, 0}));
    EXPECT_EQ(bytes_to_hex(hex_to_bytes("1c00")), "1c00");

    const byte_vector four = {1, 2, 3, 4}, two = {1, 2};
    // The first two bytes match, but spans of unequal length do not count as equal.
    EXPECT_FALSE(bytes_equal(2, four, two));
    EXPECT_TRUE(bytes_equal(2, two, two));
    EXPECT_TRUE(bytes_equal(0, {}, {}));
    EXPECT_FALSE(bytes_equal(2, two, byte_vector{1, 3}));
}

TEST(ByteFields, Utf16TextStopsAtTheFirstZeroUnit) {
    EXPECT_EQ(utf16_text(byte_vector{0x41, 0, 0x42, 0, 0, 0, 0x43, 0}), std::string("A\0B\0", 4));
    EXPECT_EQ(utf16_text({}), "");
    // The odd last byte is taken as a unit with a zero high byte, so three bytes give four.
    EXPECT_EQ(utf16_text(byte_vector{0x41, 0, 0x42}), std::string("A\0B\0", 4));
    EXPECT_EQ(wide_to_utf8(u"A\u00e9\u4e2d"), "A\xc3\xa9\xe4\xb8\xad");
    // Each half is encoded alone in three bytes, 0xD83D as ED A0 BD, rather than the pair as one
    // four-byte sequence.
    EXPECT_EQ(wide_to_utf8(u"\xd83d\xde00"), "\xed\xa0\xbd\xed\xb8\x80") << "surrogate halves stay apart";
}

TEST(ValueTexts, AttributeTypeNames) {
    const struct {
        byte_vector bytes;
        const char* name;
    } rows[] = {
        {{0x10, 0}, "$STANDARD_INFORMATION"},
        {{0x30, 0}, "$FILE_NAME"},
        {{0xA0, 0}, "$INDEX_ALLOCATION"},
        {{0xE0, 0}, "$EA"},
        {{0x00, 1}, "$LOGGED_UTILITY_STREAM"},
        {{0xF0, 0}, "UNKNOWN"},
        {{0x80, 0, 0, 0}, "UNKNOWN"},
        {{}, "UNKNOWN"},
        {{0x80}, "UNKNOWN"},
    };
    // The type must be exactly two bytes, low byte first: {0x00, 1} is 0x100, while one or four
    // bytes give UNKNOWN even for 0x80.
    for (const auto& r : rows) EXPECT_EQ(attribute_type_name(r.bytes), r.name) << bytes_to_hex(r.bytes);
}

TEST(ValueTexts, FlagSets) {
    const struct {
        uint32_t v;
        const char* text;
    } stream_rows[] = {
        {0x8001, "COMPRESSED"}, {0xC000, "ENCRYPTED"}, {0x8000, "SPARSE"}, {0, ""}, {0x10001, "COMPRESSED"},
    };
    // A single name is given, and 0x8000 shows as SPARSE only when the compressed or encrypted bit
    // is not set with it. 0x10001 loses its high part in the two bytes and reads as 1.
    for (const auto& r : stream_rows) {
        byte_vector b(2);
        b[0] = static_cast<uint8_t>(r.v);
        b[1] = static_cast<uint8_t>(r.v >> 8);
        EXPECT_EQ(stream_flags_text(b), r.text) << r.v;
    }
    const struct {
        uint32_t v;
        const char* text;
    } file_rows[] = {
        {0x21, "read_only+archive"},
        {0x10000010, "directory1+directory"},
        {0x8 | 0x200000, ""},
        {0x20000000 | 0x400000, "recall_on_data_access+index_view"},
        {0, ""},
    };
    // Names are joined by "+" from the low bit to the high one, so 0x400000 comes before
    // 0x20000000 whatever their order in the row. The bits 0x8 and 0x200000 add nothing.
    for (const auto& r : file_rows) {
        byte_vector b(4);
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(r.v >> (8 * i));
        EXPECT_EQ(file_attribute_flags_text(b), r.text) << std::hex << r.v;
    }
}

TEST(ValueTexts, GuidsPaddingAndOpenAttributeSearch) {
    // The bytes appear in stored order; the usual GUID text would reverse each of the first three
    // groups and begin with 03020100. With 15 bytes the result is bare hex, even when braces are
    // asked for.
    EXPECT_EQ(guid_text(seq(16), true), "{00010203-0405-0607-0809-0a0b0c0d0e0f}");
    EXPECT_EQ(guid_text(seq(16), false), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(guid_text(seq(15), true), "000102030405060708090a0b0c0d0e");
    EXPECT_EQ(pad_three_digits("7"), "007");
    EXPECT_EQ(pad_three_digits("42"), "042");
    EXPECT_EQ(pad_three_digits(""), "000");
    EXPECT_EQ(pad_three_digits("1234"), "1234");

    open_attribute_table table;
    table[5][0] = "0x20";
    table[9][0] = "0x10";
    table[2][0] = "0x3";
    EXPECT_EQ(find_open_attribute(table, "0x1", false), 9) << "substring match, ascending keys";
    EXPECT_EQ(find_open_attribute(table, "0x2", false), 5);
    // With the last argument true the same text gives 0 instead of key 5, while a failed search
    // without it gives -1, so the two values must not be treated as one.
    EXPECT_EQ(find_open_attribute(table, "0x2", true), 0);
    EXPECT_EQ(find_open_attribute(table, "0x7", false), -1);
}

// Times use the UTC offset in force now; the zones below have no daylight saving.
class JournalTime : public ::testing::Test {
protected:
    void set_zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    void SetUp() override {
        // The value is copied because a later setenv may invalidate the pointer from getenv. If TZ
        // was not set, saved_ stays empty and TearDown unsets the variable again.
        if (const char* tz = getenv("TZ")) saved_ = std::string(tz);
    }
    std::optional<std::string> saved_;
};

// Counted in ticks of 100 ns since 1601: midnight of that day plus 12 hours.
constexpr uint64_t leap_day_2004_noon = 127'224'864'000'000'000 + 12ull * 3600 * 10'000'000;

// POSIX zone texts count west as positive, so CST-8 is ahead of UTC and XST5 behind it. 1,234,567
// ticks are 123.4567 ms, which is cut to .123.
TEST_F(JournalTime, TextsInTheLocalZone) {
    const struct {
        const char* tz;
        uint64_t ft;
        const char* text;
    } rows[] = {
        {"UTC0", 0, "1601-01-01 00:00:00.000"},
        {"UTC0", leap_day_2004_noon + 1'234'567, "2004-02-29 12:00:00.123"},
        {"CST-8", leap_day_2004_noon, "2004-02-29 20:00:00.000"},
        {"XST5", leap_day_2004_noon, "2004-02-29 07:00:00.000"},
        {"CST-8", 0, "1601-01-01 08:00:00.000"},
        {"UTC0", 132'539'328'000'000'000, "2021-01-01 00:00:00.000"},
    };
    for (const auto& r : rows) {
        set_zone(r.tz);
        EXPECT_EQ(filetime_text(r.ft), r.text) << r.tz << " " << r.ft;
    }
}

TEST_F(JournalTime, RefusedConversionsGiveTheFailureValues) {
    set_zone("XST5");
    testing::internal::CaptureStderr();
    EXPECT_EQ(filetime_text(0), "") << "before 1601 after the shift";
    EXPECT_EQ(utc_to_local_filetime(0), UINT64_MAX);
    set_zone("UTC0");
    EXPECT_EQ(filetime_text(uint64_t{1} << 63), "") << "no calendar date";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error converting UTC to local file time."), std::string::npos);
}

}  // namespace
