// The kinds list serves "--filetype=" (exact names) and files every hit into
// a category: each kind's extension must land in the category it claims.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "main/store/category_table.h"
#include "platform/engines/carver/carver.h"

namespace {

TEST(CarvedKinds, NamesAreUniqueAndSelectedExactly) {
    std::set<std::string> names;
    for (const auto& k : carver::carved_kinds()) EXPECT_TRUE(names.insert(k.name).second) << k.name;
    EXPECT_EQ(carver::kind_index("jpg"), 0);
    EXPECT_EQ(carver::kind_index("JPG"), -1);
    EXPECT_EQ(carver::kind_index("jp"), -1);
    EXPECT_EQ(carver::kind_index(""), -1);
}

TEST(CarvedKinds, ExtensionFilesIntoTheClaimedCategory) {
    // Later rows win, as in the catalogue's own extension map.
    std::map<std::u16string, int> category;
    for (const category_row& row : category_rows())
        for (auto ext : row.extensions) category[std::u16string(ext)] = row.number;
    for (const auto& k : carver::carved_kinds()) {
        std::string ext = k.ext;
        auto it = category.find(std::u16string(ext.begin(), ext.end()));
        int expected = it == category.end() ? 8 : it->second;
        EXPECT_EQ(k.category, expected) << k.name << " ." << k.ext;
    }
}

}  // namespace
