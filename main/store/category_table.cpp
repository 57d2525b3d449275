/*
 * Maps a file extension to one of eight numbered categories and files record handles under the
 * matching folder of a category tree. The table's rows are flattened once into a hash map from
 * lower-case extension to number and translation key. The map keeps keys and not translated names,
 * so the text is translated at each lookup. Filing goes through that lookup and then builds the
 * folder path from its result.
 */
#include "main/store/category_table.h"

#include <unordered_map>
#include <utility>

#include "main/store/catalogues.h"
#include "main/store/translation_hook.h"

namespace {

using category = std::pair<int, const char*>;

const std::array<category_row, 8>& table() {
    static const std::array<category_row, 8> rows{{
        {1, "NAT_GCAMERA", {u"arw", u"cam", u"cr2", u"crw", u"dcr", u"dng", u"dpx",  u"nef", u"raw", u"rdc", u"rw2",
                            u"sr2", u"x3f", u"x3i", u"raf", u"pef", u"orf", u"lraw", u"iiq", u"r3d", u"fff", u"braw"}},
        {2, "NAT_GIMAGE", {u"bmp", u"bpg",  u"cam", u"cr2", u"crw", u"dcr",  u"dpx", u"gif", u"ico", u"jng",
                           u"jpg", u"jpeg", u"mng", u"mpo", u"mrw", u"mus",  u"nef", u"oci", u"orf", u"pbm",
                           u"pct", u"psb",  u"pef", u"pgm", u"png", u"pnm",  u"ppm", u"psd", u"raw", u"rdc",
                           u"rw2", u"sr2",  u"svg", u"tif", u"wdp", u"webp", u"x3f", u"x3i", u"xv"}},
        {3, "NAT_GDOCUMENT", {u"ai",   u"csv", u"cwk",  u"doc",  u"docx",    u"et",      u"fb2", u"fods", u"odg",
                              u"odp",  u"ods", u"odt",  u"one",  u"pages",   u"pap",     u"ppt", u"pptx", u"pub",
                              u"qbb",  u"qbw", u"qpw",  u"rtf",  u"sda",     u"sdc",     u"sdd", u"sdw",  u"slk",
                              u"sav",  u"snt", u"sxc",  u"sxd",  u"sxi",     u"sxw",     u"tex", u"txt",  u"vsd",
                              u"vsdx", u"wpd", u"wps",  u"xlr",  u"xls",     u"xlsx",    u"wdb", u"wk4",  u"wks",
                              u"asp",  u"bat", u"c",    u"chm",  u"class",   u"cls",     u"dxf", u"f",    u"h",
                              u"html", u"inf", u"ini",  u"json", u"jsonlz4", u"jsp",     u"pcb", u"pdf",  u"php",
                              u"pl",   u"ps",  u"py",   u"stl",  u"stp",     u"torrent", u"vcf", u"xml",  u"vbs",
                              u"log",  u"js",  u"java", u"cc",   u"cpp",     u"hpp"}},
        {4, "NAT_GAUDIO", {u"aif", u"au",  u"caf", u"cda", u"cdd", u"flac", u"fla",  u"iff", u"mid", u"mp",  u"mp3",
                           u"ogg", u"ogm", u"ogv", u"ra",  u"shn", u"wav",  u"webm", u"x4a", u"x4g", u"x4p", u"x4s"}},
        {5, "NAT_GVIDEO", {u"3g2", u"3gp", u"ari",  u"asf", u"wma", u"wmv", u"avi", u"cr3", u"dv",
                           u"flv", u"m2t", u"m2ts", u"m3u", u"m4p", u"mkv", u"mlv", u"mov", u"mp4",
                           u"mpg", u"ram", u"rm",   u"swf", u"tod", u"ts",  u"amv"}},
        {6, "NAT_GARCHIVE", {u"7z",  u"a",   u"ace",  u"apk",     u"arj",    u"bkf",   u"bz2", u"cab",
                             u"dar", u"deb", u"dump", u"ghx",     u"gz",     u"lzh",   u"lzo", u"par2",
                             u"rar", u"rpm", u"stu",  u"tar",     u"tar.gz", u"vbm",   u"wim", u"xar",
                             u"xz",  u"zip", u"iso",  u"html.gz", u"jar",    u"xml.gz"}},
        {7, "NAT_GPROGAME", {u"dll", u"elf", u"exe"}},
        {8, "NAT_GOTHERS", {}},
    }};
    return rows;
}

// Changes just A to Z; other letters stay as they are, so the keys and the looked-up extensions
// must both pass through here to meet.
void lower_ascii(std::u16string& s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
}

// Later rows win for an extension listed twice, so the raw formats that
// rows 1 and 2 share fall in row 2.
const std::unordered_map<std::u16string, category>& extension_map() {
    // A function-local static, so the map is built on the first call whatever the order in which
    // the program's globals start, and table() is built before it in the same way.
    static const auto map = [] {
        std::unordered_map<std::u16string, category> m;
        for (const category_row& row : table())
            for (std::u16string_view e : row.extensions) {
                std::u16string k(e);
                lower_ascii(k);
                m[k] = {row.number, row.key};
            }
        return m;
    }();
    return map;
}

// Forces the build during start-up, so the first record filed does not pay for it.
[[maybe_unused]] const bool built_at_start = (init_category_table(), true);

}  // namespace

const std::array<category_row, 8>& category_rows() { return table(); }

void init_category_table() { extension_map(); }

std::u16string ext_to_category(std::u16string& ext) {
    lower_ascii(ext);
    const auto& map = extension_map();
    auto it = map.find(ext);
    // "ARW" becomes "arw" and is found in row 1, "CR2" is listed in rows 1 and 2 and gives 2,
    // while an empty or unlisted extension falls to 8.
    category c = it != map.end() ? it->second : category{8, "NAT_GOTHERS"};
    // One character is enough because the numbers run from 1 to 8; a category 10 would need real
    // number formatting here.
    std::u16string text(1, static_cast<char16_t>(u'0' + c.first));
    text += u". ";
    text += translate_key(c.second);
    return text;
}

void add_to_category_tree(file_tree& sub, uint32_t handle, std::u16string& ext) {
    // Looked up before an empty extension is replaced: the replacement is translated text meant
    // for display and must not be taken for an extension.
    std::u16string category_text = ext_to_category(ext);
    // The caller's string changes as well, so after the call it holds the name of the folder the
    // file went into.
    if (ext.empty()) ext = translate_key("NAT_ENOEXT");
    // For "JPG" the path becomes "//2. ", the translated image category, then "/jpg/".
    std::u16string path = u"//";
    path += category_text;
    path += u'/';
    path += ext;
    path += u'/';
    sub.append_blob(handle);
    sub.add_blob(path, handle);
}

void add_to_category_tree(uint32_t handle, std::u16string& ext) { add_to_category_tree(sub_catalogue(), handle, ext); }
