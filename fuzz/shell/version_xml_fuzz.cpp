// The update description comes from the network: any text must give a
// reply map or false, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "main/shell/version_xml.h"
#include "platform/base/utf_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string text = base::text_to_utf16(std::string_view(reinterpret_cast<const char*>(data), size));
    const kit::value reply = parse_version_description(text);
    if (reply.is_map()) reply.to_json();
    return 0;
}
