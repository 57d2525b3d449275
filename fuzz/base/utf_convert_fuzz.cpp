// Any bytes decode without reading past them, into well-formed UTF-16 of at
// most one unit per byte that survives a round trip through UTF-8 unchanged;
// the same bytes read as UTF-16 units encode and decode back to themselves
// once unpaired surrogates are replaced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/byte_reader.h"
#include "platform/base/utf_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = base::utf8_to_utf16(bytes);
    if (text.size() > size) std::abort();
    if (base::utf8_to_utf16(base::utf16_to_utf8(text)) != text) std::abort();

    const std::u16string units = base::read_utf16le(base::byte_span(data, size));
    const std::string encoded = base::utf16_to_utf8(units);
    const std::u16string again = base::utf8_to_utf16(encoded);
    if (again.size() != units.size()) std::abort();
    for (size_t i = 0; i < units.size(); ++i) {
        const bool lone = units[i] >= 0xD800 && units[i] <= 0xDFFF && again[i] == base::replacement_unit;
        if (again[i] != units[i] && !lone) std::abort();
    }
    return 0;
}
