/*
 * Exercises the script value type: its text forms, integer and boolean reads, JSON parsing and
 * writing, and containers. Some tests build values and compare their text, others parse text and
 * inspect the result, and the round trip does both. A missing key, an index past the end and
 * rejected JSON come back as undefined, which is distinct from null. Array copies are handles on
 * the same contents, so an append through one shows in the other.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/kit/value.h"

namespace {

using kit::value;

TEST(Value, TextForms) {
    struct row {
        const char* name;
        value v;
        std::u16string simple;
        std::u16string json;
    };
    value m = value::map();
    m.set_item("a", value::integer(1));
    m.set_item("b", value::from_utf8("x\"y"));
    value arr = value::array();
    arr.append(value::boolean(true));
    arr.append(value::null());
    // The two forms differ just for a string on its own, which is bare in the simple form and
    // quoted in JSON. Inside a map or array a string is quoted and escaped in both.
    const row rows[] = {
        {"undefined", value(), u"", u""},
        {"int", value::integer(5), u"5", u"5"},
        {"int64", value::int64(1LL << 40), u"1099511627776", u"1099511627776"},
        {"double", value::number(99.99), u"99.99", u"99.99"},
        {"bool", value::boolean(false), u"false", u"false"},
        {"string", value::from_utf8("héllo"), u"héllo", u"\"héllo\""},
        {"map", m, u"{\"a\":1,\"b\":\"x\\\"y\"}", u"{\"a\":1,\"b\":\"x\\\"y\"}"},
        {"array", arr, u"[true,null]", u"[true,null]"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.v.to_wstring(0), r.simple) << r.name;
        EXPECT_EQ(r.v.to_wstring(1), r.json) << r.name;
    }
}

TEST(Value, IntegerDataAndFlags) {
    EXPECT_EQ(value::from_utf8("12").get_int(), 0);  // a string holds no integer data
    // A fractional number gives 0 here, not the truncated 2.
    EXPECT_EQ(value::number(2.5).get_int(), 0);
    EXPECT_EQ(value::boolean(true).get_int(), 1);
    EXPECT_TRUE(value::integer(3).get_bool());
    EXPECT_FALSE(value::integer(0).get_bool());
    EXPECT_FALSE(value().get_bool());
    EXPECT_EQ(value::int64(-7).get_int64(), -7);
}

TEST(Value, ParsesJson) {
    value v = value::parse(std::string_view(R"({"n":1,"big":9007199254740993,"neg":-2147483649,"f":1.5,"i":3.0,
        "e":1e3,"s":"a\u00e9\ud83d\ude00\n","arr":[true,false,null,[]],"o":{}})"));
    ASSERT_TRUE(v.is_map());
    EXPECT_TRUE(v.get_item("n").is_int());
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; parsing it by way of a double
    // would give 9007199254740992.
    EXPECT_TRUE(v.get_item("big").is_int64());
    EXPECT_EQ(v.get_item("big").get_int64(), 9007199254740993LL);
    // One below the smallest 32-bit integer, so the value has to widen to 64 bits.
    EXPECT_TRUE(v.get_item("neg").is_int64());
    EXPECT_TRUE(v.get_item("f").is_float());
    // Script numbers are doubles: integral ones become integers.
    EXPECT_TRUE(v.get_item("i").is_int());
    EXPECT_EQ(v.get_item("e").get_int(), 1000);
    EXPECT_EQ(v.get_item("s").get_string(), u"a\u00e9\U0001F600\n");
    EXPECT_EQ(v.get_item("arr").length(), 4u);
    EXPECT_TRUE(v.get_item("arr").get_item(std::size_t(2)).is_null());
    EXPECT_TRUE(v.get_item("missing").is_undefined());
}

TEST(Value, RejectsBadJson) {
    // The text must be valid as a whole: "1 2" starts with a good number, yet what follows it
    // rejects everything. A raw line break inside a string is refused too.
    for (const char* bad : {"", "{", "[1,]", "{\"a\"}", "tru", "\"unterminated", "1 2", "{\"a\":1,}", "\"\\x\"", "-",
                            "01x", "\"a\nb\""}) {
        EXPECT_TRUE(value::parse(std::string_view(bad)).is_undefined()) << bad;
    }
    // Two thousand arrays opened and none closed: the parser has to return undefined rather than
    // exhaust the stack.
    std::string deep(2000, '[');
    EXPECT_TRUE(value::parse(std::string_view(deep)).is_undefined());
}

TEST(Value, JsonRoundTrip) {
    value m = value::map();
    m.set_item("name", value::from_utf8("a\x01<b>\"\\"));
    // The largest int64_t lies far beyond 2^53, so it survives the trip just if it is written and
    // read as an integer. In the same way 0.1 must be printed so that it reads back as the same
    // double.
    m.set_item("size", value::int64(std::numeric_limits<int64_t>::max()));
    m.set_item("pct", value::number(0.1));
    value back = value::parse(std::string_view(m.to_json()));
    // The parsed map was built separately, so equality has to compare contents, not identity.
    EXPECT_EQ(back, m);
}

TEST(Value, ErrorsAndSharing) {
    value e = value::make_error("boom");
    EXPECT_TRUE(e.is_error());
    EXPECT_EQ(e.to_utf8(), "boom");
    value a = value::array();
    value b = a;  // arrays share contents, as script objects do
    b.append(value::integer(1));
    EXPECT_EQ(a.length(), 1u);
    // Clearing drops the array itself: the result is undefined, not an array of length 0.
    a.clear();
    EXPECT_TRUE(a.is_undefined());
}

TEST(Value, SetItemReplaces) {
    value m = value::map();
    m.set_item("k", value::integer(1));
    m.set_item("k", value::integer(2));
    EXPECT_EQ(m.length(), 1u);
    EXPECT_EQ(m.get_item("k").get_int(), 2);
}

}  // namespace

namespace {
TEST(Value, RepeatedJsonKeyKeepsTheLastValueInFirstPlace) {
    kit::value v = kit::value::parse(std::string_view(R"({"a":1,"b":2,"a":3})"));
    ASSERT_EQ(v.length(), 2u);
    EXPECT_EQ(v.get_item("a").get_int(), 3);
    // Keys are written in the order they were first added, so the later "a" changes the value from
    // 1 to 3 without moving behind "b".
    EXPECT_EQ(v.to_json(), R"({"a":3,"b":2})");
}
}  // namespace

namespace {

// A compact integer array behaves as the array of integer values it stands for.
TEST(Value, IntArrayIsAnArrayOfIntegers) {
    // The last number is the smallest int32_t, written as a subtraction because 2147483648 does
    // not fit an int.
    const std::vector<int32_t> numbers = {0, -1, 7, 2147483647, -2147483647 - 1};
    kit::value::array_items items;
    for (int32_t n : numbers) items.push_back(kit::value::integer(n));
    const kit::value plain = kit::value::array_of(items);

    kit::value compact = kit::value::int_array(numbers);
    EXPECT_TRUE(compact.is_array());
    EXPECT_EQ(compact.length(), numbers.size());
    EXPECT_EQ(compact.get_item(2).get_int(), 7);
    // Five numbers fill indexes 0 to 4, so 5 is the first one past the end.
    EXPECT_TRUE(compact.get_item(5).is_undefined());
    EXPECT_EQ(compact.to_json(), plain.to_json());
    EXPECT_EQ(compact.to_json(), "[0,-1,7,2147483647,-2147483648]");

    // Copies share the array, as script arrays do, also once its items were asked for.
    const kit::value copy = compact;
    // Asking for the items turns the shared storage into ordinary values, so the copy taken before
    // has no compact form left either. If only one handle were converted, the append below would
    // not reach the copy.
    ASSERT_NE(compact.items(), nullptr);
    EXPECT_EQ(copy.compact_ints(), nullptr);
    EXPECT_TRUE(compact == plain);
    EXPECT_TRUE(copy == plain);
    compact.append(kit::value::integer(9));
    EXPECT_EQ(copy.length(), 6u);
    EXPECT_EQ(copy.to_json(), "[0,-1,7,2147483647,-2147483648,9]");

    kit::value map = kit::value::map();
    // An empty compact array must still be written as an array, not as undefined or null.
    map.set_item("data", kit::value::int_array({}));
    EXPECT_EQ(map.to_json(), R"({"data":[]})");
}

}  // namespace

namespace {
// The escapes a string gets in JSON text, wherever they fall in it: at the
// start, between plain runs, at the end, one after the other.
TEST(Value, JsonStringTextEscapesExactly) {
    const struct {
        const char* utf8;
        const char* json;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"\"quoted\"", R"("\"quoted\"")"},
        {"C:\\dir\\file", R"("C:\\dir\\file")"},
        {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"end\x7f", "\"end\x7f\""},
        {"\\\"\n", R"("\\\"\n")"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80/<b>", "\"caf\xc3\xa9 \xf0\x9f\x98\x80/<b>\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value::from_utf8(c.utf8).to_json(), c.json) << c.json;
        value m = value::map();
        // The same text serves as key and value, since keys need the same escaping; the empty
        // string gives {"":""}.
        m.set_item(c.utf8, value::from_utf8(c.utf8));
        EXPECT_EQ(m.to_json(), std::string("{") + c.json + ":" + c.json + "}") << c.json;
    }
}
}  // namespace
