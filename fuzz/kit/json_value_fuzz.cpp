// The pages' messages arrive as JSON text: any text parses to a value or to
// nothing, never a crash. What parses writes back to JSON that parses again
// to the same text, and the bridge's reads of a message ("m" the function
// name, "a" its arguments, "$fn" a page function) work on whatever came.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/kit/value.h"

namespace {

// Walks a value the way the bridge decodes arguments, touching every item.
void visit(const kit::value& v, int depth) {
    if (depth > 600) std::abort();  // the parser's depth limit was not kept
    if (v.is_array()) {
        if (const auto* items = v.items())
            for (const auto& item : *items) visit(item, depth + 1);
        return;
    }
    if (!v.is_map()) {
        (void)v.to_utf8();
        return;
    }
    if (v.length() == 1) (void)v.get_item("$fn").has_integer_data();
    if (const auto* entries = v.entries())
        for (const auto& [key, item] : *entries) visit(item, depth + 1);
}

void check(const kit::value& v) {
    if (v.is_undefined()) return;
    (void)v.get_item("m").to_utf8();
    visit(v.get_item("a"), 0);
    visit(v, 0);
    const std::string once = v.to_json();
    const kit::value again = kit::value::parse(std::string_view(once));
    if (again.is_undefined() || again.to_json() != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(kit::value::parse(std::string_view(reinterpret_cast<const char*>(data), size)));
    // The same bytes read as UTF-16 text, as the natives hand it on.
    std::u16string wide(size / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    check(kit::value::parse(std::u16string_view(wide)));
    return 0;
}
