/*
 * Decodes single attributes from raw bytes, either into the texts of the current log record's
 * state or into an attribute_parts that the caller owns. The two state decoders use fixed
 * positions, while read_attribute_parts follows the offsets and lengths in the attribute's own
 * header.
 */
#include "journal/decoders/attribute_readers.h"

#include "journal/core/decimal_texts.h"
#include "journal/core/ntfs_layouts.h"
#include "journal/core/parse_state.h"

namespace zentrel {
namespace {

// Values of both attributes are read at the fixed resident value position.
constexpr uint64_t usn_at = 0x58;
// Counted from the start of the attribute: 0x18 bytes of resident header plus 0x40 into the value
// give 0x58 for the length, then come the namespace byte and the name.
constexpr uint64_t name_length_at = 0x58;
constexpr uint64_t namespace_at = 0x59;
constexpr uint64_t name_at = 0x5A;

}  // namespace

const char* file_name_namespace_text(uint8_t name_space) {
    switch (name_space) {
    case 0: return "POSIX";
    case 1: return "WIN32";
    case 2: return "DOS";
    case 3: return "DOS+WIN32";
    default: return "UNKNOWN";
    }
}

// Steps by whole units, so a 0x7C in the high byte is not taken for a bar: the bytes 7C 00 become
// 3A 00, while 41 7C stay.
void replace_bars(std::string& name) {
    for (size_t i = 0; i + 1 < name.size(); i += 2)
        if (name[i] == '|' && name[i + 1] == 0) name[i] = ':';
}

void decode_standard_information(byte_span bytes, uint64_t offset) {
    state.v.rec.si_usn_text = unsigned_decimal_text(field_at(bytes, offset + usn_at, 8));
}

void decode_file_name(byte_span bytes, uint64_t offset) {
    auto& rec = state.v.rec;
    const uint64_t length = field_at(bytes, offset + name_length_at, 1);
    rec.namespace_text = file_name_namespace_text(static_cast<uint8_t>(field_at(bytes, offset + namespace_at, 1)));
    // The length byte counts UTF-16 units, hence the doubling; a name takes 510 bytes at most. A
    // later $FILE_NAME of the same record overwrites this one.
    rec.record_name = utf16_text(slice_bytes(bytes, offset + name_at, 2 * length));
    replace_bars(rec.record_name);
}

attribute_parts read_attribute_parts(byte_span attribute) {
    attribute_parts parts;
    parts.non_resident = field_at(attribute, attribute_header::non_resident, 1);
    const uint64_t name_length = field_at(attribute, attribute_header::name_length, 1);
    if (name_length > 0) {
        const std::string units =
            utf16_text(slice_bytes(attribute, field_at(attribute, attribute_header::name_offset, 2), 2 * name_length));
        // Dropping the high bytes lets callers compare the name with plain text such as "$I30".
        for (size_t i = 0; i < units.size(); i += 2) parts.name += units[i];
    }
    // A non-resident attribute has no value offset or length in its header, so its value stays
    // empty, which callers test before decoding.
    if (parts.non_resident == 0) {
        const byte_span value = slice_bytes(attribute, field_at(attribute, attribute_header::value_offset, 2),
                                            field_at(attribute, attribute_header::value_length, 4));
        parts.value.assign(value.begin(), value.end());
    }
    return parts;
}

}  // namespace zentrel
