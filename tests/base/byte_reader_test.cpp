/*
 * Pins down byte order and bounds for the byte readers. The load functions take a bare pointer,
 * while the read functions take a span and an offset and must give nothing, or an empty string for
 * UTF-16, when the bytes do not reach. Tables of cases drive the bounds checks, and the what text
 * names a failing row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/base/byte_reader.h"

namespace {

// Each byte is its index plus one, so a result shows which bytes were read and in what order.
const std::vector<uint8_t> ten = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

TEST(ByteLoads, LittleAndBigEndian) {
    const uint8_t* p = ten.data();
    EXPECT_EQ(base::load_le16(p), 0x0201u);
    EXPECT_EQ(base::load_le32(p), 0x04030201u);
    EXPECT_EQ(base::load_le64(p), 0x0807060504030201ull);
    EXPECT_EQ(base::load_be16(p), 0x0102u);
    EXPECT_EQ(base::load_be32(p), 0x01020304u);
    EXPECT_EQ(base::load_be64(p), 0x0102030405060708ull);
    const uint8_t high[] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8};  // no sign spreads
    EXPECT_EQ(base::load_le64(high), 0xF8F9FAFBFCFDFEFFull);
    EXPECT_EQ(base::load_be32(high), 0xFFFEFDFCu);
}

TEST(ByteReads, NothingWhenAnyByteLiesPastTheEnd) {
    const base::byte_span bytes(ten);
    constexpr std::size_t huge = std::numeric_limits<std::size_t>::max();
    struct read_case {
        const char* what;
        std::size_t at;
        bool u16, u32, u64;
    };
    // Offset 2 is the last that fits eight bytes, as 2 + 8 = 10. In the wrapping row, huge - 1 + 2
    // comes round to 0, so a check of the form at + 2 <= size would wrongly pass; widths 4 and 8
    // wrap to 2 and 6.
    const read_case cases[] = {
        {"start", 0, true, true, true},
        {"last eight bytes", 2, true, true, true},
        {"last four bytes", 6, true, true, false},
        {"last two bytes", 8, true, false, false},
        {"last byte", 9, false, false, false},
        {"at the end", 10, false, false, false},
        {"far past the end", 1000, false, false, false},
        {"an offset that would wrap", huge - 1, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::read_le16(bytes, c.at).has_value(), c.u16) << c.what;
        EXPECT_EQ(base::read_le32(bytes, c.at).has_value(), c.u32) << c.what;
        EXPECT_EQ(base::read_le64(bytes, c.at).has_value(), c.u64) << c.what;
    }
    EXPECT_EQ(base::read_le64(bytes, 2), 0x0A09080706050403ull);
    EXPECT_EQ(base::read_le16(bytes, 8), 0x0A09u);
    EXPECT_EQ(base::read_u8(bytes, 9), 0x0Au);
    EXPECT_FALSE(base::read_u8(bytes, 10));
    EXPECT_FALSE(base::read_le16(base::byte_span{}, 0));
}

TEST(ByteReads, Utf16UnitsStayInsideTheBytes) {
    // "A", an unpaired high surrogate, "B", a zero unit, "C", and one odd byte.
    const std::vector<uint8_t> bytes = {0x41, 0, 0x3D, 0xD8, 0x42, 0, 0, 0, 0x43, 0, 0x44};
    // Spelled unit by unit, because a string built from a plain literal would end at the zero
    // unit.
    const std::u16string all = {u'A', char16_t(0xD83D), u'B', u'\0', u'C'};
    struct units_case {
        const char* what;
        std::size_t at, max_units;
        bool stop_at_zero;
        std::u16string expected;
    };
    // Eleven bytes hold five units. From offset 8 only 0x43 0x00 makes a unit and 0x44 is left
    // over; offset 12 lies beyond the size, where size - at would wrap.
    const units_case cases[] = {
        {"up to the zero unit", 0, 100, true, all.substr(0, 3)},
        {"through the zero unit, the odd byte left out", 0, 100, false, all},
        {"limited by the count", 0, 2, false, all.substr(0, 2)},
        {"from an offset", 8, 100, true, u"C"},
        {"one byte left is no unit", 10, 100, false, u""},
        {"past the end", 12, 100, false, u""},
        {"a count of nothing", 0, 0, false, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base::read_utf16le(bytes, c.at, c.max_units, c.stop_at_zero), c.expected) << c.what;
}

}  // namespace
