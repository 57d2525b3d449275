#include "main/recovery/recovery_paths.h"

#include "platform/base/utf_convert.h"

namespace {

// Longest extension kept when a name is cut (a longer one is cut with it).
constexpr std::size_t kept_extension_bytes = 32;

bool forbidden_in_path(char16_t c) {
    switch (c) {
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|': return true;
    default: return false;
    }
}

bool separator(char16_t c) { return c == u'/' || c == u'\\'; }

// Cuts UTF-8 text to at most max bytes without splitting a character.
std::string cut_utf8(const std::string& text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The name's extension with its dot ("" when none); a name whose only dot
// is its first character has none.
std::size_t extension_at(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return std::string::npos;
    return dot;
}

}  // namespace

std::string output_plan::display() const {
    std::string out = root;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    for (const auto& f : folders) out += (out == "/" ? "" : "/") + f;
    out += (out == "/" ? "" : "/") + name;
    return out;
}

std::u16string clean_record_path(std::u16string_view path) {
    std::u16string out(path);
    for (char16_t& c : out)
        if (forbidden_in_path(c)) c = u'_';
    return out;
}

std::u16string clean_record_name(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out)
        if (forbidden_in_path(c) || separator(c)) c = u'_';
    return out;
}

std::u16string output_path_text(std::u16string_view folder, std::u16string_view prefix, std::u16string_view path,
                                std::u16string_view name) {
    std::u16string joined;
    joined.reserve(folder.size() + prefix.size() + path.size() + name.size() + 2);
    joined.append(folder).append(u"\\").append(prefix).append(path).append(u"\\").append(name);
    for (char16_t& c : joined)
        if (c == u'/') c = u'\\';
    // Each pair of backslashes becomes one, scanning on after it.
    std::u16string out;
    out.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        if (joined[i] == u'\\' && i + 1 < joined.size() && joined[i + 1] == u'\\') {
            out.push_back(u'\\');
            i += 2;
        } else {
            out.push_back(joined[i++]);
        }
    }
    return out;
}

std::string shorten_name(const std::string& name, std::size_t max_bytes) {
    if (name.size() <= max_bytes) return name;
    const std::size_t dot = extension_at(name);
    if (dot != std::string::npos && name.size() - dot <= kept_extension_bytes && name.size() - dot < max_bytes) {
        const std::string ext = name.substr(dot);
        return cut_utf8(name.substr(0, dot), max_bytes - ext.size()) + ext;
    }
    return cut_utf8(name, max_bytes);
}

std::string safe_component(std::u16string_view text, std::size_t max_bytes) {
    std::u16string clean(text);
    for (char16_t& c : clean)
        if (c < 0x20 || c == 0x7F || forbidden_in_path(c) || separator(c)) c = u'_';
    std::string out = base::utf16_to_utf8(clean);
    if (out.empty() || out == "." || out == "..") return "_";
    out = shorten_name(out, max_bytes);
    return out.empty() ? "_" : out;
}

output_plan plan_output(const std::string& folder, std::u16string_view prefix, std::u16string_view long_prefix,
                        std::u16string_view record_path, std::u16string_view record_name) {
    const std::u16string path = clean_record_path(record_path);
    const std::u16string name = clean_record_name(record_name);
    output_plan plan;
    plan.root = folder;
    plan.folders.push_back(safe_component(prefix));
    const std::u16string text = output_path_text(base::text_to_utf16(folder), prefix, path, name);
    if (text.size() >= long_output_path) {
        plan.long_form = true;
        plan.folders.emplace_back("7. ");
        plan.name = safe_component(std::u16string(long_prefix) + name);
        return plan;
    }
    // Empty components (runs of separators) are folded away as the text above folds them.
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !separator(path[i])) continue;
        if (i > start) plan.folders.push_back(safe_component(std::u16string_view(path).substr(start, i - start)));
        start = i + 1;
    }
    plan.name = safe_component(name);
    return plan;
}

std::string clash_name(const std::string& name, unsigned long n) {
    const std::size_t dot = extension_at(name);
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    // The extension with its dot, as the name had it: none adds no full stop.
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    const std::string number = "\xEF\xBC\x88" + std::to_string(n) + "\xEF\xBC\x89";  // （n）
    std::string tail = number + ext;
    // An extension too long to keep beside a readable stem goes with the cut.
    if (tail.size() + 16 > max_component_bytes) tail = number;
    if (stem.size() + tail.size() <= max_component_bytes) return stem + tail;
    return cut_utf8(stem, max_component_bytes - tail.size()) + tail;
}
