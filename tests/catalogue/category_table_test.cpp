/*
 * Checks how a file's extension decides the folder it is filed under, and the type description the
 * system gives for it. ext_to_category looks the extension up in a fixed table of eight rows and
 * builds the folder name from the row's number and a translated text. add_to_category_tree uses
 * that to file a record two levels deep, by category and then by extension. The texts come through
 * a global hook, which the fixture sets before each of its tests and clears afterwards.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "main/store/category_table.h"
#include "main/store/shell_type_name.h"
#include "main/store/translation_hook.h"
#include "platform/base/utf_convert.h"

namespace {

// Returns the key itself in brackets, so the expected names show which text was asked for and
// depend on no language.
std::u16string bracket(std::string_view key) { return u"<" + base::text_to_utf16(key) + u">"; }

class Categories : public ::testing::Test {
protected:
    void SetUp() override { set_translate_hook(&bracket); }
    // The hook outlives the test, and CategoriesWithoutLanguage relies on finding none set.
    void TearDown() override { set_translate_hook(nullptr); }
};

TEST_F(Categories, ExtensionsMapToTheirFolders) {
    struct row {
        std::u16string ext;
        std::u16string folder;
        std::u16string ext_after;
    };
    const row rows[] = {
        {u"JPG", u"2. <NAT_GIMAGE>", u"jpg"},  {u"cr2", u"2. <NAT_GIMAGE>", u"cr2"},
        {u"nef", u"2. <NAT_GIMAGE>", u"nef"},  {u"dng", u"1. <NAT_GCAMERA>", u"dng"},
        {u"ARW", u"1. <NAT_GCAMERA>", u"arw"}, {u"", u"8. <NAT_GOTHERS>", u""},
        {u"xyz", u"8. <NAT_GOTHERS>", u"xyz"}, {u"tar.gz", u"6. <NAT_GARCHIVE>", u"tar.gz"},
        {u"gz", u"6. <NAT_GARCHIVE>", u"gz"},  {u"\u00c9bc", u"8. <NAT_GOTHERS>", u"\u00c9bc"},
        {u"c", u"3. <NAT_GDOCUMENT>", u"c"},   {u"Mp3", u"4. <NAT_GAUDIO>", u"mp3"},
        {u"ts", u"5. <NAT_GVIDEO>", u"ts"},    {u"exe", u"7. <NAT_GPROGAME>", u"exe"},
    };
    for (const row& r : rows) {
        std::u16string ext = r.ext;
        EXPECT_EQ(ext_to_category(ext), r.folder) << base::utf16_to_utf8(r.ext);
        EXPECT_EQ(ext, r.ext_after);
    }
}

TEST_F(Categories, TableHoldsTheListedExtensions) {
    // The last row lists nothing, since it takes whatever the others do not, including an empty
    // extension.
    const std::size_t sizes[] = {22, 39, 78, 22, 25, 30, 3, 0};
    std::set<std::u16string_view> distinct;
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(category_rows()[i].number, static_cast<int>(i + 1));
        EXPECT_EQ(category_rows()[i].extensions.size(), sizes[i]) << i;
        distinct.insert(category_rows()[i].extensions.begin(), category_rows()[i].extensions.end());
    }
    // The sizes add up to 219, so 14 of the entries repeat an extension already listed.
    EXPECT_EQ(distinct.size(), 205u);
    // Every listed extension lands in the last row that lists it.
    for (const category_row& row : category_rows())
        for (std::u16string_view e : row.extensions) {
            std::u16string ext(e);
            std::u16string folder = ext_to_category(ext);
            int last = row.number;
            for (const category_row& later : category_rows())
                for (std::u16string_view l : later.extensions)
                    if (l == e) last = std::max(last, later.number);
            // The folder name begins with the row's number, a single digit as there are eight
            // rows.
            EXPECT_EQ(folder[0], u'0' + last) << base::utf16_to_utf8(e);
        }
}

TEST_F(Categories, RecordsFileUnderCategoryAndExtension) {
    blob_arena arena;
    file_tree sub("sub", arena);
    std::u16string jpg = u"JPG", none, odd = u"xyz";
    // The extension is passed by reference and comes back as the name of the folder used: lowered,
    // or replaced by the text for no extension when empty.
    add_to_category_tree(sub, 7, jpg);
    add_to_category_tree(sub, 8, none);
    add_to_category_tree(sub, 9, odd);
    EXPECT_EQ(jpg, u"jpg");
    EXPECT_EQ(none, u"<NAT_ENOEXT>");
    EXPECT_EQ(sub.files_of(sub.find_node(u"//2. <NAT_GIMAGE>/jpg/"), 0, 9), std::vector<uint32_t>{7});
    EXPECT_EQ(sub.files_of(sub.find_node(u"//8. <NAT_GOTHERS>/<NAT_ENOEXT>/"), 0, 9), std::vector<uint32_t>{8});
    // The count of a category takes in its subfolders: here the file without an extension and the
    // one with xyz.
    EXPECT_EQ(sub.info(sub.find_node(u"//8. <NAT_GOTHERS>/"))->count, 2);
    EXPECT_EQ(sub.blob_count(), 3u);
    // The arena is empty, so the handles 7, 8 and 9 name no blob that could add a size.
    EXPECT_EQ(sub.total_size(), 0u);
}

TEST(CategoriesWithoutLanguage, MissingTextsShowNoText) {
    std::u16string ext = u"png";
    // Without a hook the name still gets its number, with a fixed text in place of the
    // translation.
    EXPECT_EQ(ext_to_category(ext), u"2. NoText");
}

TEST(ShellTypeName, KnownTypesHaveADescriptionUnknownOnesNone) {
    EXPECT_FALSE(shell_type_name(u".png").empty());
    EXPECT_FALSE(shell_type_name(u".PDF").empty());
    EXPECT_FALSE(shell_type_name(u".png").empty());  // from the cache
    // The second round asks for the same unknown types again, and a repeated question must not
    // turn up a description.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(shell_type_name(u".qqzzxk").empty());
        EXPECT_TRUE(shell_type_name(u"./etc").empty());
    }
}

}  // namespace
