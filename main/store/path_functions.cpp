/*
 * Cuts and edits paths purely as text, without asking the file system. The splitting functions
 * share last_separator, which takes either slash, and the extension is looked for only in what
 * file_name_of leaves. Results are fresh strings, except that the two replace functions edit their
 * argument in place.
 */
#include "main/store/path_functions.h"

#include <cerrno>
#include <cstdlib>
#include <cwctype>

namespace {

bool is_separator(char16_t c) { return c == u'/' || c == u'\\'; }

std::size_t last_separator(std::u16string_view p) {
    for (std::size_t i = p.size(); i-- > 0;)
        if (is_separator(p[i])) return i;
    return std::u16string_view::npos;
}

bool has_drive(std::u16string_view p) { return p.size() >= 2 && p[1] == u':'; }

// Works unit by unit and leaves surrogates alone, so the result has the same length and offsets as
// the input, which replace_all_nocase relies on.
std::u16string lower_wide(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        if (c < 0xD800 || c > 0xDFFF) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

}  // namespace

std::u16string parent_folder(std::u16string_view path) {
    if (!path.empty() && path.front() == u'.') path.remove_prefix(1);
    std::size_t cut = last_separator(path);
    if (cut == std::u16string_view::npos) return {};
    std::u16string_view head = path.substr(0, cut);
    while (!head.empty() && is_separator(head.back())) head.remove_suffix(1);
    // A root stays a root: "/" itself, or a drive with its separator.
    if (head.empty()) return std::u16string(path.substr(0, 1));
    // For "C:\a" the head is "C:", which alone would not name the drive's root, so three units are
    // kept: "C:\".
    if (head.size() == 2 && head[1] == u':') return std::u16string(path.substr(0, 3));
    return std::u16string(head);
}

std::u16string file_name_of(std::u16string_view path) {
    std::size_t cut = last_separator(path);
    if (cut != std::u16string_view::npos) return std::u16string(path.substr(cut + 1));
    // Without a separator a drive may still stand in front: "C:a" gives "a".
    if (has_drive(path)) return std::u16string(path.substr(2));
    return std::u16string(path);
}

std::u16string get_file_ext(std::u16string_view path) {
    std::u16string name = file_name_of(path);
    std::u16string_view component(name);
    // Anything from a colon on is cut off first, so "a.txt:s" gives "txt".
    component = component.substr(0, component.find(u':'));
    if (component == u"." || component == u"..") return {};
    std::size_t dot = component.rfind(u'.');
    // A dot in front starts a name, not an extension: ".profile" has none.
    if (dot == std::u16string_view::npos || dot == 0) return {};
    return std::u16string(component.substr(dot + 1));
}

std::u16string drive_prefix(std::u16string_view text) {
    std::size_t colon = text.find(u':');
    return colon == std::u16string_view::npos ? std::u16string() : std::u16string(text.substr(0, colon + 1));
}

void replace_all(std::u16string& text, std::u16string_view find, std::u16string_view replacement) {
    if (find.empty()) return;
    for (std::size_t pos = text.find(find); pos != std::u16string::npos; pos = text.find(find, pos)) {
        text.replace(pos, find.size(), replacement);
        // Stepping over the inserted text keeps the loop finite when the replacement contains the
        // search text, as with "a" to "aa".
        pos += replacement.size();
    }
}

void replace_all_nocase(std::u16string& text, std::u16string_view find, std::u16string_view replacement) {
    if (find.empty()) return;
    std::u16string copy = lower_wide(text);
    std::u16string needle = lower_wide(find);
    for (std::size_t pos = copy.find(needle); pos != std::u16string::npos; pos = copy.find(needle, pos)) {
        text.replace(pos, needle.size(), replacement);
        // The lowered copy gets the same edit, so that pos means the same place in both strings.
        copy.replace(pos, needle.size(), replacement);
        pos += replacement.size();
    }
}

uint64_t parse_u64(std::string_view text) {
    std::string s(text);
    const char* begin = s.c_str();
    char* end = nullptr;
    // strtoull leaves errno alone on success, so an old ERANGE would otherwise look like an
    // overflow.
    errno = 0;
    unsigned long long v = std::strtoull(begin, &end, 10);
    if (end == begin || errno == ERANGE) return 0;
    return v;
}
