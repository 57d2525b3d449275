// Reading numbers the pages send back as texts.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "main/shell/script_value_helpers.h"

namespace {

using kit::value;

value with(value v) {
    value m = value::map();
    m.set_item("size", std::move(v));
    return m;
}

TEST(ValueToU64, DecimalTexts) {
    struct row {
        value v;
        uint64_t expected;
    };
    const row rows[] = {
        {value::from_utf8("18446744073709551615"), std::numeric_limits<uint64_t>::max()},
        {value::from_utf8("12ab"), 12},
        {value::from_utf8(""), 0},
        {value::from_utf8("  42"), 42},
        {value::integer(42), 42},  // a number is read through its text
        {value::int64(5000000000LL), 5000000000ULL},
        {value(), 0},
    };
    for (const auto& r : rows) EXPECT_EQ(value_to_u64(with(r.v), "size"), r.expected) << r.v.to_utf8();
}

TEST(ValueToU64, BadTextsThrowTheStandardErrors) {
    EXPECT_THROW(value_to_u64(with(value::from_utf8("18446744073709551616")), "size"), std::out_of_range);
    EXPECT_THROW(value_to_u64(with(value::from_utf8("abc")), "size"), std::invalid_argument);
    EXPECT_EQ(value_to_u64(value::map(), "size"), 0u);
}

TEST(ValueHelpers, ElementsAndIntegers) {
    value a = value::array();
    for (int i = 0; i < 3; ++i) a.append(value::integer(i));
    EXPECT_TRUE(value_element(a, 3).is_undefined());
    EXPECT_TRUE(value_element(a, -1).is_undefined());
    EXPECT_EQ(value_element(a, 2).get_int(), 2);
    EXPECT_EQ(value_to_i64(value::int64(-5)), -5);
    EXPECT_EQ(value_to_i64(value::from_utf8("7")), 0);
    value result = value::integer(9);
    EXPECT_TRUE(call_script_fn(value::from_utf8("not a function"), result).is_undefined());
    EXPECT_FALSE(get_downloads_dir().empty());
}

}  // namespace
