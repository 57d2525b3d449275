// The page's ticked keys as the recovery gets them: blob handles, with 0
// for every key that names no record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "main/shell/recovery_natives.h"

namespace {

using kit::value;

TEST(RecoveryKeys, EachKeyBecomesAHandleOrNone) {
    struct key_case {
        const char* what;
        value key;
        uint32_t handle;
    };
    const key_case cases[] = {
        {"integer", value::integer(42), 42},
        {"64-bit integer at the top of the range", value::int64(UINT32_MAX), UINT32_MAX},
        {"64-bit integer past the range", value::int64(int64_t{UINT32_MAX} + 1), 0},
        {"integral number", value::number(7.0), 7},
        {"fraction", value::number(7.5), 0},
        {"number past the range", value::number(5e9), 0},
        {"not a number", value::number(std::nan("")), 0},
        {"zero", value::integer(0), 0},
        {"negative", value::integer(-3), 0},
        {"true", value::boolean(true), 1},
        {"decimal text", value::from_utf8("12"), 0},
        {"null", value::null(), 0},
    };
    for (const auto& c : cases) {
        value keys = value::array();
        keys.append(c.key);
        EXPECT_EQ(recovery_key_handles(keys), std::vector<uint32_t>{c.handle}) << c.what;
    }
}

TEST(RecoveryKeys, OrderIsKeptAndNonArraysHoldNone) {
    value mixed = value::array();
    for (const value& k : {value::integer(5), value::from_utf8("x"), value::number(9.0), value::integer(5)})
        mixed.append(k);
    EXPECT_EQ(recovery_key_handles(mixed), (std::vector<uint32_t>{5, 0, 9, 5}));
    // The compact integer arrays the lists reply with read the same.
    EXPECT_EQ(recovery_key_handles(value::int_array({3, -1, 0, 2147483647})),
              (std::vector<uint32_t>{3, 0, 0, 2147483647}));
    EXPECT_TRUE(recovery_key_handles(value()).empty());
    EXPECT_TRUE(recovery_key_handles(value::integer(4)).empty());
    EXPECT_TRUE(recovery_key_handles(value::array()).empty());
}

}  // namespace
