/*
 * Checks that file_node_to_value fills a map with a fixed order of keys, writes size and inode as
 * decimal text and leaves aux_text out.
 */
#include "main/shell/file_node_value.h"

#include <gtest/gtest.h>

#include "platform/base/utf_convert.h"

namespace {

TEST(FileNodeValue, MapKeysAndDecimalTexts) {
    // The fields the checks read; aux_text is set so that its absence shows.
    file_node r;
    r.date = "2023-05-01 00:00:01";
    r.size = 0x123456789ABCDEFull;
    r.aux_text = u"2. Deleted";
    r.key = 42;
    r.inode = ~uint64_t{0};
    kit::value map;
    file_node_to_value(r, map);
    const char* keys[] = {"key",  "disk",     "part", "name",  "realname",   "date", "size",   "ext",     "type",
                          "path", "raw_path", "from", "inode", "img_offset", "src",  "folder", "checked", "partial"};
    ASSERT_EQ(map.entries()->size(), std::size(keys));
    for (std::size_t i = 0; i < std::size(keys); ++i)
        EXPECT_EQ((*map.entries())[i].first, base::text_to_utf16(keys[i]));
    EXPECT_EQ(map.get_item("inode").to_utf8(), "18446744073709551615");
    EXPECT_EQ(map.get_item("size").to_utf8(), "81985529216486895");
    EXPECT_EQ(map.get_item("date").to_utf8(), "2023-05-01 00:00:01");
    EXPECT_EQ(map.get_item("key").get_int(), 42);
    // As doubles, this value and the one before both round to 2^64, so only exact integer
    // conversion tells them apart. The map is reused, so the old inode text must be replaced.
    r.inode = ~uint64_t{1};
    file_node_to_value(r, map);
    EXPECT_EQ(map.get_item("inode").to_utf8(), "18446744073709551614");
}

}  // namespace
