/*
 * Turns type codes, flag sets and GUID bytes into display text, and finds table keys by row text.
 * The functions share no state and report unrecognised input through their result: "UNKNOWN", an
 * empty text, plain hex or -1. Codes and flags are read lowest byte first, while GUID bytes are
 * printed in stored order.
 */
#include "journal/core/value_texts.h"

#include <utility>

namespace zentrel {

std::string attribute_type_name(byte_span b) {
    if (b.size() != 2) return "UNKNOWN";
    // The bytes 80 00 make 0x80, and 00 01 make 0x100. 0xF0 has no case and gives "UNKNOWN".
    switch (b[0] | (b[1] << 8)) {
    case 0x10: return "$STANDARD_INFORMATION";
    case 0x20: return "$ATTRIBUTE_LIST";
    case 0x30: return "$FILE_NAME";
    case 0x40: return "$OBJECT_ID";
    case 0x50: return "$SECURITY_DESCRIPTOR";
    case 0x60: return "$VOLUME_NAME";
    case 0x70: return "$VOLUME_INFORMATION";
    case 0x80: return "$DATA";
    case 0x90: return "$INDEX_ROOT";
    case 0xA0: return "$INDEX_ALLOCATION";
    case 0xB0: return "$BITMAP";
    case 0xC0: return "$REPARSE_POINT";
    case 0xD0: return "$EA_INFORMATION";
    case 0xE0: return "$EA";
    case 0x100: return "$LOGGED_UTILITY_STREAM";
    default: return "UNKNOWN";
    }
}

int64_t find_open_attribute(const open_attribute_table& table, const std::string& needle, bool want_zero) {
    for (const auto& [key, row] : table)
        if (row[0].find(needle) != std::string::npos) return want_zero ? 0 : key;
    return -1;
}

std::string stream_flags_text(byte_span flags) {
    const uint64_t v = le_integer(flags) & 0xFFFF;
    // Only the first match is named: 0x8001 gives "COMPRESSED", without "SPARSE".
    if (v & 0x0001) return "COMPRESSED";
    if (v & 0x4000) return "ENCRYPTED";
    if (v & 0x8000) return "SPARSE";
    return {};
}

std::string file_attribute_flags_text(byte_span flags) {
    static const std::pair<uint32_t, const char*> names[] = {
        {0x00000001, "read_only+"},
        {0x00000002, "hidden+"},
        {0x00000004, "system+"},
        {0x00000010, "directory1+"},
        {0x00000020, "archive+"},
        {0x00000040, "device+"},
        {0x00000080, "normal+"},
        {0x00000100, "temporary+"},
        {0x00000200, "sparse_file+"},
        {0x00000400, "reparse_point+"},
        {0x00000800, "compressed+"},
        {0x00001000, "offline+"},
        {0x00002000, "not_content_indexed+"},
        {0x00004000, "encrypted+"},
        {0x00008000, "integrity_stream+"},
        {0x00010000, "virtual+"},
        {0x00020000, "no_scrub_data+"},
        {0x00040000, "ea+"},
        {0x00080000, "pinned+"},
        {0x00100000, "unpinned+"},
        {0x00400000, "recall_on_data_access+"},
        {0x10000000, "directory+"},
        {0x20000000, "index_view+"},
    };
    const uint64_t v = le_integer(flags);
    std::string out;
    // Bits outside the table add nothing. Each name brings its own "+", and the last one is
    // dropped after the loop: 0x21 gives "read_only+archive".
    for (const auto& [bit, text] : names)
        if (v & bit) out += text;
    if (!out.empty()) out.pop_back();
    return out;
}

std::string guid_text(byte_span b, bool braces) {
    // Any other length gives hex without dashes, and without braces even when they are asked for.
    if (b.size() != 16) return bytes_to_hex(b);
    std::string out = braces ? "{" : "";
    out += bytes_to_hex(b.subspan(0, 4)) + "-" + bytes_to_hex(b.subspan(4, 2)) + "-" + bytes_to_hex(b.subspan(6, 2)) +
           "-" + bytes_to_hex(b.subspan(8, 2)) + "-" + bytes_to_hex(b.subspan(10, 6));
    if (braces) out += "}";
    return out;
}

std::string pad_three_digits(const std::string& text) {
    // Must come first: 3 - text.size() is unsigned and would wrap for longer texts.
    if (text.size() >= 3) return text;
    return std::string(3 - text.size(), '0') + text;
}

}  // namespace zentrel
