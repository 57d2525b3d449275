// The update description reader over the documents the update folder may
// serve, good and bad.
#include <gtest/gtest.h>

#include <string>

#include "main/shell/version_xml.h"
#include "platform/base/utf_convert.h"

namespace {

using kit::value;

// The reader takes UTF-16, so the UTF-8 literals of these tests are converted first.
value parse(const std::string& xml) { return parse_version_description(base::text_to_utf16(xml)); }

// Comparing the notes as JSON text checks their number, order and content in one go; it also shows
// an undefined item differently from an array.
std::string notes_of(const value& reply) { return reply.get_item("Release-Notes").to_json(); }

TEST(VersionDescription, ReadsVersionPackageAndNotesInOrder) {
    // Mixes what the reader must skip (a comment, an unknown element, an attribute, a title among
    // the notes) with what it must keep. The empty note has to come back as the text &nbsp; and
    // not vanish, while entities in the other notes are decoded.
    const value r = parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- served by the update folder -->
<version_info>
  <other>ignored</other>
  <current_version>2.1.10.1</current_version>
  <package attr="x">restomel-2.1.10.1</package>
  <release_notes>
    <note>Faster deep scan</note>
    <note/>
    <title>not a note</title>
    <note>Fixes &amp; &lt;more&gt;</note>
    <note>新的预览</note>
  </release_notes>
</version_info>)");
    ASSERT_TRUE(r.is_map());
    EXPECT_EQ(r.get_item("Current-Version").to_utf8(), "2.1.10.1");
    EXPECT_EQ(r.get_item("Package").to_utf8(), "restomel-2.1.10.1");
    EXPECT_EQ(notes_of(r), R"(["Faster deep scan","&nbsp;","Fixes & <more>","新的预览"])");
    // The JSON text opens with a brace and a quote, so the first key's name starts at index 2.
    EXPECT_EQ(r.to_json().find("Current-Version"), 2u);  // keys in the published order
}

TEST(VersionDescription, MissingPiecesAndDefaults) {
    struct row {
        const char* name;
        std::string xml;
        std::string version;  // empty: the reply is false
        std::string package;
        std::string notes;
    };
    // Without a package name, the reply derives one from the version: 3.0 gives update-3.0.zip. A
    // filled current_version and a release_notes element are both required, yet release_notes may
    // be empty. The root must be version_info itself; of two in a row, the first is used.
    const row rows[] = {
        {"no package element",
         "<version_info><current_version>3.0</current_version><release_notes><note>a</note></release_notes></"
         "version_info>",
         "3.0", "update-3.0.zip", R"(["a"])"},
        {"empty package",
         "<version_info><current_version>3.0</current_version><package></package><release_notes><note>a</note></"
         "release_notes></version_info>",
         "3.0", "update-3.0.zip", R"(["a"])"},
        {"no notes: undefined, not an array",
         "<version_info><current_version>3.0</current_version><package>p.zip</package><release_notes/></version_info>",
         "3.0", "p.zip", ""},
        {"first version_info counts",
         "<version_info><current_version>1</current_version><release_notes/></"
         "version_info><version_info><current_version>2</current_version><release_notes/></version_info>",
         "1", "update-1.zip", ""},
        {"empty current_version", "<version_info><current_version/><release_notes/></version_info>", "", "", ""},
        {"no current_version", "<version_info><package>p</package><release_notes/></version_info>", "", "", ""},
        {"no release_notes", "<version_info><current_version>3.0</current_version></version_info>", "", "", ""},
        {"other root", "<version><current_version>3.0</current_version><release_notes/></version>", "", "", ""},
        {"version_info not at the top",
         "<x><version_info><current_version>3.0</current_version><release_notes/></version_info></x>", "", "", ""},
        {"empty text", "", "", "", ""},
        {"malformed", "<version_info><current_version>3.0</current_version><release_notes>", "", "", ""},
        {"unclosed attribute",
         "<version_info a=\"1><current_version>3.0</current_version><release_notes/></version_info>", "", "", ""},
        {"not xml", "HTTP/1.1 404 Not Found", "", "", ""},
        {"nesting past the parser's limit", std::string(5000, '<').insert(0, "<version_info>"), "", "", ""},
    };
    for (const auto& r : rows) {
        const value v = parse(r.xml);
        if (r.version.empty()) {
            // The type is checked along with the value, so an undefined or error reply does not
            // pass for false.
            EXPECT_TRUE(v.is_bool() && !v.get_bool()) << r.name << ": " << v.to_json();
            // A refused description has no fields to compare, so the row ends here.
            continue;
        }
        // ASSERT leaves the whole test at the first reply that is no map, so later rows are not
        // run; the EXPECT checks below let the loop go on.
        ASSERT_TRUE(v.is_map()) << r.name;
        EXPECT_EQ(v.get_item("Current-Version").to_utf8(), r.version) << r.name;
        EXPECT_EQ(v.get_item("Package").to_utf8(), r.package) << r.name;
        // An empty notes column stands for an undefined item. An empty array in the reply would
        // fail here.
        if (r.notes.empty()) EXPECT_TRUE(v.get_item("Release-Notes").is_undefined()) << r.name;
        else EXPECT_EQ(notes_of(v), r.notes) << r.name;
    }
}

TEST(VersionDescription, DeepAndHugeDocuments) {
    // Deep nesting is refused by the parser instead of exhausting the stack.
    std::string deep = "<version_info><current_version>1</current_version><release_notes>";
    // The depth comes from 100000 nested open tags; a parser that recursed once per level without
    // a limit could overflow the stack before the check is reached.
    for (int i = 0; i < 100000; ++i) deep += "<n>";
    EXPECT_TRUE(parse(deep).is_bool());

    // The counterpart to the deep case: 200000 sibling notes stay at one level, so a limit on
    // nesting must not refuse them.
    std::string big = "<version_info><current_version>9.9</current_version><release_notes>";
    for (int i = 0; i < 200000; ++i) big += "<note>line " + std::to_string(i) + "</note>";
    big += "</release_notes></version_info>";
    const value v = parse(big);
    ASSERT_TRUE(v.is_map());
    const value notes = v.get_item("Release-Notes");
    ASSERT_TRUE(notes.is_array());
    EXPECT_EQ(notes.items()->size(), 200000u);
    // Numbering starts at 0, so the last of 200000 notes is 199999; finding its own text there
    // shows that none was lost or moved.
    EXPECT_EQ(notes.get_item(std::size_t{199999}).to_utf8(), "line 199999");
}

}  // namespace
