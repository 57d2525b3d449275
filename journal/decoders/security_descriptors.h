// Self-relative security descriptors, their SIDs and access-control lists,
// decoded into the parse state's descriptor and ACL views (the view of the
// last descriptor met; nothing else reads them). Every field is cut with
// slice_bytes and read with le_integer, so nothing is read past the data.
#pragma once

#include <cstdint>
#include <string>

#include "journal/core/byte_fields.h"
#include "journal/core/parse_state.h"

namespace zentrel {

// A self-relative security descriptor; the four offsets count from its start.
namespace security_descriptor_relative {
constexpr uint64_t revision = 0;
constexpr uint64_t control = 2;
constexpr uint64_t owner = 4;
constexpr uint64_t group = 8;
constexpr uint64_t sacl = 12;
constexpr uint64_t dacl = 16;
}  // namespace security_descriptor_relative

// 0 when decoded, -1 when refused (an offset above 65536, an ACL of another
// revision than 2 or 4, or no owner, group, SACL or DACL at all).
int decode_security_descriptor(byte_span descriptor);

// -1 for a revision other than 2 or 4, 1 for an ACL without ACEs, 0 otherwise.
int decode_acl(byte_span acl, acl_texts& view);

// "S-1-..." of the SID the bytes begin with; empty when it is refused.
std::string sid_text(byte_span bytes);
// The authority bytes as a big-endian number when it is a listed authority, else -1.
int64_t identifier_authority_value(byte_span authority);
// Also stores the value in the descriptor view's control_value.
std::string control_flags_text(byte_span control);
std::string ace_type_name(uint64_t type);
std::string ace_flags_text(uint8_t flags);
std::string object_ace_flags_text(byte_span flags);
bool ace_has_basic_layout(uint8_t type);

}  // namespace zentrel
