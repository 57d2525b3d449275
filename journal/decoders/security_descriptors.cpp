#include "journal/decoders/security_descriptors.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "journal/core/decimal_texts.h"
#include "journal/core/value_texts.h"

namespace zentrel {

namespace {

constexpr uint64_t max_descriptor_offset = 0x10000;  // 65536 itself is accepted
constexpr uint64_t max_sub_authorities = 15;

namespace sid {
constexpr uint64_t revision = 0;
constexpr uint64_t sub_authority_count = 1;
constexpr uint64_t identifier_authority = 2;
constexpr uint64_t sub_authority = 8;
constexpr uint64_t sub_authority_size = 4;
}  // namespace sid

namespace acl {
constexpr uint64_t revision = 0;
constexpr uint64_t ace_count = 4;
constexpr uint64_t first_ace = 8;
}  // namespace acl

// An ACE's header and mask, then the SID of a basic ACE or the object fields
// and SID of an object ACE.
namespace ace {
constexpr uint64_t type = 0;
constexpr uint64_t flags = 1;
constexpr uint64_t size = 2;
constexpr uint64_t mask = 4;
constexpr uint64_t basic_sid = 8;
constexpr uint64_t object_flags = 8;
constexpr uint64_t object_type = 12;
constexpr uint64_t inherited_object_type = 28;
constexpr uint64_t object_sid = 44;
}  // namespace ace

// The texts one ACE gives; the object fields only for the object layout.
struct ace_entries {
    std::string type, flags, mask, object_flags, object_type, inherited_object_type, sid;
};

// Stores an entry into a list `times` times over: the ACL's first ACE sets
// the list, every later ACE appends ":" and its entry. Repeats are copied by
// doubling the part already written, so a run of 65535 costs a few copies.
void store(std::string& list, bool first, const std::string& entry, uint64_t times) {
    if (times == 0) return;
    if (first) {
        list = entry;
        if (--times == 0) return;
    }
    const uint64_t unit = entry.size() + 1;
    const uint64_t start = list.size();
    list.reserve(start + times * unit);
    list += ':';
    list += entry;
    for (uint64_t have = 1; have < times;) {
        const uint64_t more = std::min(have, times - have);
        list.append(list, start, more * unit);  // capacity reserved: no reallocation under the source
        have += more;
    }
}

void clear_view(acl_texts& view) {
    view.revision.clear();
    view.ace_count = 0;
    for (std::string* list :
         {&view.ace_type_list, &view.ace_flags_list, &view.access_mask_list, &view.object_flags_list,
          &view.object_type_list, &view.inherited_object_type_list, &view.sid_list})
        list->clear();
}

}  // namespace

int64_t identifier_authority_value(byte_span authority) {
    // The bytes as a big-endian number; an authority cut short by the end of
    // the data is read from the bytes there are (none gives 0).
    uint64_t value = 0;
    for (uint8_t b : slice_bytes(authority, 0, 6)) value = value << 8 | b;
    switch (value) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19: return static_cast<int64_t>(value);
    default: return -1;
    }
}

std::string sid_text(byte_span bytes) {
    if (field_at(bytes, sid::revision, 1) != 1) return {};
    const uint64_t count = field_at(bytes, sid::sub_authority_count, 1);
    if (count > max_sub_authorities) return {};
    std::string text =
        "S-1-" + decimal_text(identifier_authority_value(slice_bytes(bytes, sid::identifier_authority, 6)));
    if (count == 0) return {};
    // Sub-authorities cut short by the end of the data read as le_integer gives them.
    for (uint64_t i = 0; i < count; ++i) {
        text += '-';
        text += unsigned_decimal_text(field_at(bytes, sid::sub_authority + sid::sub_authority_size * i, 4));
    }
    return text;
}

std::string control_flags_text(byte_span control) {
    static const std::pair<uint16_t, const char*> flags[] = {
        {0x0001, "SE_OWNER_DEFAULTED+"},       {0x0002, "SE_GROUP_DEFAULTED+"},
        {0x0004, "SE_DACL_PRESENT+"},          {0x0008, "SE_DACL_DEFAULTED+"},
        {0x0010, "SE_SACL_PRESENT+"},          {0x0020, "SE_SACL_DEFAULTED+"},
        {0x0040, "SE_DACL_UNTRUSTED+"},        {0x0080, "SE_SERVER_SECURITY+"},
        {0x0100, "SE_DACL_AUTO_INHERIT_REQ+"}, {0x0200, "SE_SACL_AUTO_INHERIT_REQ+"},
        {0x0400, "SE_DACL_AUTO_INHERITED+"},   {0x0800, "SE_SACL_AUTO_INHERITED+"},
        {0x4000, "SE_RM_CONTROL_VALID+"},      {0x8000, "SE_SELF_RELATIVE+"}};
    const auto value = static_cast<uint16_t>(le_integer(control) & 0xFFFF);
    state.v.security_descriptor_view.control_value = value;
    std::string text;
    for (const auto& [bit, name] : flags)
        if (value & bit) text += name;
    if (!text.empty()) text.pop_back();
    return text;
}

std::string ace_type_name(uint64_t type) {
    static const char* const names[] = {"ACCESS_ALLOWED_ACE_TYPE",
                                        "ACCESS_DENIED_ACE_TYPE",
                                        "SYSTEM_AUDIT_ACE_TYPE",
                                        "SYSTEM_ALARM_ACE_TYPE",
                                        "ACCESS_ALLOWED_COMPOUND_ACE_TYPE",
                                        "ACCESS_ALLOWED_OBJECT_ACE_TYPE",
                                        "ACCESS_DENIED_OBJECT_ACE_TYPE",
                                        "SYSTEM_AUDIT_OBJECT_ACE_TYPE",
                                        "SYSTEM_ALARM_OBJECT_ACE_TYPE",
                                        "ACCESS_ALLOWED_CALLBACK_ACE_TYPE",
                                        "ACCESS_DENIED_CALLBACK_ACE_TYPE",
                                        "ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE",
                                        "ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE",
                                        "SYSTEM_AUDIT_CALLBACK_ACE_TYPE",
                                        "SYSTEM_ALARM_CALLBACK_ACE_TYPE",
                                        "SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE",
                                        "SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE",
                                        "SYSTEM_MANDATORY_LABEL_ACE_TYPE",
                                        "SYSTEM_RESOURCE_ATTRIBUTE_ACE_TYPE",
                                        "SYSTEM_SCOPED_POLICY_ID_ACE_TYPE",
                                        "SYSTEM_PROCESS_TRUST_LABEL_ACE_TYPE"};
    return type < std::size(names) ? names[type] : "UNKNOWN";
}

std::string ace_flags_text(uint8_t flags) {
    if (flags == 0) return "ZERO";
    static const std::pair<uint8_t, const char*> names[] = {
        {0x02, "CONTAINER_INHERIT_ACE+"}, {0x80, "FAILED_ACCESS_ACE_FLAG+"}, {0x08, "INHERIT_ONLY_ACE+"},
        {0x10, "INHERITED_ACE+"},         {0x01, "OBJECT_INHERIT_ACE+"},     {0x40, "SUCCESSFUL_ACCESS_ACE_FLAG+"}};
    std::string text;
    for (const auto& [bit, name] : names)
        if (flags & bit) text += name;
    if (!text.empty()) text.pop_back();
    return text;
}

std::string object_ace_flags_text(byte_span flags) {
    switch (le_integer(flags) & 0xFFFFFFFF) {
    case 0: return "ACE_NO_VALID_OBJECT_TYPE_PRESENT";
    case 1: return "ACE_OBJECT_TYPE_PRESENT";
    case 2: return "ACE_INHERITED_OBJECT_TYPE_PRESENT";
    default: return "UNKNOWN";
    }
}

bool ace_has_basic_layout(uint8_t type) {
    switch (type) {
    case 5:
    case 6:
    case 7:
    case 11:
    case 12:
    case 15: return false;
    default: return true;  // the types of neither list (3, 4, 8, 14, 16, above 20) read as basic ACEs too
    }
}

int decode_acl(byte_span a, acl_texts& view) {
    clear_view(view);
    const byte_span revision = slice_bytes(a, acl::revision, 1);
    view.revision.assign(revision.begin(), revision.end());
    if (revision.size() != 1 || (revision[0] != 2 && revision[0] != 4)) return -1;
    // The ACL size at 2 is not used: the walk follows the ACE count.
    view.ace_count = field_at(a, acl::ace_count, 2);
    if (view.ace_count == 0) return 1;

    uint64_t r = 0;  // at most 65535 sizes of at most 65535: no wrap
    for (uint64_t i = 0; i < view.ace_count; ++i) {
        const uint64_t p = acl::first_ace + r;
        const auto type = static_cast<uint8_t>(field_at(a, p + ace::type, 1));
        const bool basic = ace_has_basic_layout(type);
        const uint64_t size = field_at(a, p + ace::size, 2);
        ace_entries e;
        e.type = ace_type_name(type);
        e.flags = ace_flags_text(static_cast<uint8_t>(field_at(a, p + ace::flags, 1)));
        e.mask = "0x" + bytes_to_hex(slice_bytes(a, p + ace::mask, 4));
        if (basic) {
            e.sid = sid_text(slice_bytes(a, p + ace::basic_sid, size));
        } else {
            // Fixed positions, whatever the object flags say.
            e.object_flags = object_ace_flags_text(slice_bytes(a, p + ace::object_flags, 4));
            e.object_type = guid_text(slice_bytes(a, p + ace::object_type, 16), true);
            e.inherited_object_type = guid_text(slice_bytes(a, p + ace::inherited_object_type, 16), true);
            e.sid = sid_text(slice_bytes(a, p + ace::object_sid, size));
        }
        // A size of 0 keeps the walk on this ACE (also past the end of the
        // data, where every field reads 0): each remaining ACE gives the same
        // entries, so they are stored all at once. No ACL holds more ACEs than
        // its bytes fit at 8 each, so the repeats stop there: a hostile count
        // cannot make one record cost seconds and megabytes.
        const uint64_t fit = a.size() / 8 + 1;
        const uint64_t times = size == 0 ? std::min(view.ace_count, std::max(fit, i + 1)) - i : 1;
        const bool first = i == 0;
        store(view.ace_type_list, first, e.type, times);
        store(view.ace_flags_list, first, e.flags, times);
        store(view.access_mask_list, first, e.mask, times);
        if (!basic) {
            store(view.object_flags_list, first, e.object_flags, times);
            store(view.object_type_list, first, e.object_type, times);
            store(view.inherited_object_type_list, first, e.inherited_object_type, times);
        }
        store(view.sid_list, first, e.sid, times);
        if (size == 0) break;
        r += size;
    }
    return 0;
}

int decode_security_descriptor(byte_span d) {
    auto& view = state.v.security_descriptor_view;
    view.control_text.clear();
    view.owner_sid_text.clear();
    view.group_sid_text.clear();
    // The revision (byte 0) is not tested.
    view.control_text = control_flags_text(slice_bytes(d, security_descriptor_relative::control, 2));

    namespace layout = security_descriptor_relative;
    constexpr uint64_t offset_fields[] = {layout::owner, layout::group, layout::sacl, layout::dacl};
    uint64_t offsets[4];
    for (uint64_t i = 0; i < 4; ++i) {
        offsets[i] = field_at(d, offset_fields[i], 4);
        if (offsets[i] > max_descriptor_offset) return -1;
    }
    const auto [owner, group, sacl, dacl] = offsets;
    if (owner != 0) view.owner_sid_text = sid_text(slice_bytes(d, owner, d.size()));
    if (group != 0) view.group_sid_text = sid_text(slice_bytes(d, group, d.size()));
    if (sacl != 0 && decode_acl(slice_bytes(d, sacl, d.size()), state.v.sacl_view) == -1) return -1;
    if (dacl != 0 && decode_acl(slice_bytes(d, dacl, d.size()), state.v.dacl_view) == -1) return -1;
    return owner == 0 && group == 0 && sacl == 0 && dacl == 0 ? -1 : 0;
}

}  // namespace zentrel
