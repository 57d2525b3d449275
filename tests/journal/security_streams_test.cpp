// Security descriptors and their ACLs, the $SDS entries and $SII/$SDH index
// blocks of $Secure, and quota record updates: the texts of well-formed
// data, the walks' steps and stops, and hostile offsets, lengths and counts
// that must stay inside the data and end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "debug_folder.h"
#include "decoder_fixture.h"
#include "journal/core/log_record_header.h"
#include "journal/core/record_dispatch.h"
#include "journal/decoders/file_record_decoder.h"
#include "journal/decoders/quota_updates.h"
#include "journal/decoders/secure_streams.h"
#include "journal/decoders/security_descriptors.h"
#include "journal_builders.h"
#include "record_builders.h"

using namespace zentrel;
using namespace journal_test;

namespace {

using SecurityDescriptors = decoder_test;
using SecureStreams = decoder_test;
using QuotaUpdates = decoder_test;

// ---- builders ---------------------------------------------------------------

bytes sid(uint64_t authority, const std::vector<uint32_t>& subs, uint8_t revision = 1, int count = -1) {
    // Byte 1 holds the sub-authority count. Passing count makes it disagree with the
    // sub-authorities that really follow, for SIDs that claim more data than they have.
    bytes b = {revision, static_cast<uint8_t>(count < 0 ? subs.size() : static_cast<size_t>(count))};
    // The authority is the one big-endian field of a SID: 5 is stored as 00 00 00 00 00 05. The
    // sub-authorities after it are little-endian.
    for (int i = 5; i >= 0; --i) b.push_back(static_cast<uint8_t>(authority >> (8 * i)));
    for (uint32_t s : subs) {
        const size_t at = b.size();
        b.resize(at + 4);
        put_le(b, at, s, 4);
    }
    return b;
}

// A basic ACE is an 8-byte head (type, flags, size, mask) with the SID at 8. With a 12-byte SID
// such as S-1-1-0 the size field says 20. Passing size replaces that value without changing the
// bytes, so size 0 gives an ACE that does not move the walk on.
bytes basic_ace(uint8_t type, uint8_t flags, uint32_t mask, const bytes& sid_bytes, int size = -1) {
    bytes b(8, 0);
    b[0] = type;
    b[1] = flags;
    put_le(b, 2, size < 0 ? 8 + sid_bytes.size() : static_cast<size_t>(size), 2);
    put_le(b, 4, mask, 4);
    b.insert(b.end(), sid_bytes.begin(), sid_bytes.end());
    return b;
}

// Sixteen rising bytes. The decoder's text shows them in stored order, so guid(0x00) reads
// {00010203-0405-0607-0809-0a0b0c0d0e0f}, without the byte swap that GUID texts usually apply to
// the first three groups.
bytes guid(uint8_t first) {
    bytes g(16);
    for (size_t i = 0; i < 16; ++i) g[i] = static_cast<uint8_t>(first + i);
    return g;
}

// Both GUIDs are written whatever object_flags says, at 12 and 28, so the SID always starts at 12
// + 16 + 16 = 44.
bytes object_ace(uint8_t type, uint8_t flags, uint32_t mask, uint32_t object_flags, const bytes& sid_bytes) {
    bytes b(12, 0);
    b[0] = type;
    b[1] = flags;
    put_le(b, 2, 44 + sid_bytes.size(), 2);
    put_le(b, 4, mask, 4);
    put_le(b, 8, object_flags, 4);
    const bytes g1 = guid(0x00), g2 = guid(0x10);
    b.insert(b.end(), g1.begin(), g1.end());
    b.insert(b.end(), g2.begin(), g2.end());
    b.insert(b.end(), sid_bytes.begin(), sid_bytes.end());
    return b;
}

// The 8-byte header holds the revision, the size with the header included, and the ACE count.
// Passing count makes the header claim more ACEs than the ACL holds; the size stays true.
bytes acl(const std::vector<bytes>& aces, uint8_t revision = 2, int count = -1) {
    bytes b(8, 0);
    b[0] = revision;
    for (const auto& a : aces) b.insert(b.end(), a.begin(), a.end());
    put_le(b, 2, b.size(), 2);
    put_le(b, 4, count < 0 ? aces.size() : static_cast<size_t>(count), 2);
    return b;
}

// A self-relative descriptor: header, then owner, group, SACL and DACL in
// this order (each left out when empty).
bytes descriptor(uint16_t control, const bytes& owner, const bytes& group, const bytes& sacl, const bytes& dacl) {
    bytes b(20, 0);
    b[0] = 1;
    put_le(b, 2, control, 2);
    // The order must match the offset fields at 4, 8, 12 and 16. A part that is left out keeps
    // offset 0, which stands for "not present". With a 16-byte owner and a group, the owner lands
    // at 20 and the group at 36.
    const bytes* parts[] = {&owner, &group, &sacl, &dacl};
    for (size_t i = 0; i < 4; ++i) {
        if (parts[i]->empty()) continue;
        put_le(b, 4 + 4 * i, b.size(), 4);
        b.insert(b.end(), parts[i]->begin(), parts[i]->end());
    }
    return b;
}

// A $SDS entry: hash, security id, stream offset, length, descriptor; padded
// to 16 bytes unless told.
bytes sds_entry(const bytes& desc, int length = -1, bool pad = true) {
    // The descriptor starts at 20, so its own fields move by 20 within an entry: control at 22,
    // the SACL offset at 32, the DACL offset at 36. Several tests patch these places directly.
    bytes b(20, 0);
    put_le(b, 0, 0x12345678, 4);
    put_le(b, 4, 0x100, 4);
    // The length field counts header and descriptor but not the padding. An empty descriptor gives
    // length 40 in an entry padded to 48 bytes.
    put_le(b, 16, length < 0 ? 20 + desc.size() : static_cast<size_t>(length), 4);
    b.insert(b.end(), desc.begin(), desc.end());
    if (pad) b.resize((b.size() + 15) / 16 * 16, 0);
    return b;
}

// Adds no padding between the parts, so $SDS entries must already have the size that the walk will
// step over.
bytes joined(const std::vector<bytes>& parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// This SID has two sub-authorities and takes 16 bytes; the three below have one each and take 12.
// The offsets and cut positions in the tests rest on these sizes.
const bytes administrators = sid(5, {32, 544});
const bytes local_system = sid(5, {18});
const bytes everyone = sid(1, {0});
const bytes creator_owner = sid(3, {0});

// A full view to tell untouched views from refilled ones.
acl_texts marked_view() {
    // Revision 9 and count 7 appear in none of the ACLs built by the tests that use this view, so
    // a view that still equals this one was not written to.
    acl_texts v;
    v.revision = {9};
    v.ace_count = 7;
    v.ace_type_list = v.ace_flags_list = v.access_mask_list = v.object_flags_list = v.object_type_list =
        v.inherited_object_type_list = v.sid_list = "earlier";
    return v;
}

// Compares field by field. A field added to acl_texts has to be added here too, or the checks for
// untouched views would not notice a change to it.
bool same(const acl_texts& a, const acl_texts& b) {
    return a.revision == b.revision && a.ace_count == b.ace_count && a.ace_type_list == b.ace_type_list &&
           a.ace_flags_list == b.ace_flags_list && a.access_mask_list == b.access_mask_list &&
           a.object_flags_list == b.object_flags_list && a.object_type_list == b.object_type_list &&
           a.inherited_object_type_list == b.inherited_object_type_list && a.sid_list == b.sid_list;
}

// Every cut and byte flip of input through d, each in a buffer of its exact
// size (the sanitizer build checks the reads); no abort flag.
using decoder = std::function<void(byte_span)>;
// Runs every length from 0 to the full size, then three changes of each byte. The cuts also check
// the abort flag; the flipped runs check no result and only have to end without reading outside
// their buffer. reset runs before each call, so no run sees the state of another.
void cut_and_flip(const char* what, const bytes& input, const decoder& d, const std::function<void()>& reset) {
    const auto run_exact = [&](const uint8_t* data, size_t size) {
        // A heap buffer of just this size lets the sanitizer catch a read one byte past the end,
        // which a span into the larger input would hide. Empty input gets one byte and a span of
        // size 0.
        const auto copy = std::make_unique<uint8_t[]>(size ? size : 1);
        std::copy(data, data + size, copy.get());
        d(byte_span(copy.get(), size));
    };
    // GoogleTest allows one stderr capture at a time, so neither d nor reset may start its own.
    testing::internal::CaptureStderr();  // refused times are reported there
    for (size_t length = 0; length <= input.size(); ++length) {
        reset();
        run_exact(input.data(), length);
        EXPECT_FALSE(state.v.abort) << what << " cut at " << length;
    }
    bytes changed = input;
    for (size_t at = 0; at < input.size(); ++at) {
        // The lowest bit, the highest bit and all bits: small steps in counts and offsets, large
        // ones, and a changed type or signature.
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            reset();
            changed[at] ^= flip;
            run_exact(changed.data(), changed.size());
            // Restored from the input, so each run differs from it in one byte only.
            changed[at] = input[at];
        }
    }
    testing::internal::GetCapturedStderr();
}

// ---- names and flag texts ---------------------------------------

TEST_F(SecurityDescriptors, ControlFlagTexts) {
    // 0x8014 is 0x8000 + 0x10 + 0x04, named from the lowest bit up. The bits 0x1000 and 0x2000
    // have no name here: 0x3000 gives an empty text and 0xFFFF gives 14 names, not 16.
    const std::pair<uint16_t, const char*> cases[] = {
        {0x8014, "SE_DACL_PRESENT+SE_SACL_PRESENT+SE_SELF_RELATIVE"},
        {0x3000, ""},
        {0x0000, ""},
        {0x0001, "SE_OWNER_DEFAULTED"},
        {0x8004, "SE_DACL_PRESENT+SE_SELF_RELATIVE"},
        {0x4C00, "SE_DACL_AUTO_INHERITED+SE_SACL_AUTO_INHERITED+SE_RM_CONTROL_VALID"},
        {0xFFFF,
         "SE_OWNER_DEFAULTED+SE_GROUP_DEFAULTED+SE_DACL_PRESENT+SE_DACL_DEFAULTED+SE_SACL_PRESENT+"
         "SE_SACL_DEFAULTED+SE_DACL_UNTRUSTED+SE_SERVER_SECURITY+SE_DACL_AUTO_INHERIT_REQ+"
         "SE_SACL_AUTO_INHERIT_REQ+SE_DACL_AUTO_INHERITED+SE_SACL_AUTO_INHERITED+SE_RM_CONTROL_VALID+"
         "SE_SELF_RELATIVE"},
    };
    for (const auto& [value, text] : cases) {
        bytes b(2);
        put_le(b, 0, value, 2);
        EXPECT_EQ(control_flags_text(b), text) << value;
        // control_flags_text also stores the number in the view, a side effect that the other
        // tests read as control_value.
        EXPECT_EQ(state.v.security_descriptor_view.control_value, value);
    }
    // Short control bytes read as le_integer gives them.
    EXPECT_EQ(control_flags_text(bytes{0x04}), "SE_DACL_PRESENT");
    EXPECT_EQ(control_flags_text({}), "");
    // Empty input stores 0 and does not keep the value of the call before.
    EXPECT_EQ(state.v.security_descriptor_view.control_value, 0);
}

TEST_F(SecurityDescriptors, AceTypeNamesEndAtTheKnownRangeAndLayoutsFollowTheType) {
    // The ends of the known range and a few from its middle; past it, UNKNOWN.
    const std::pair<uint64_t, const char*> known[] = {{0, "ACCESS_ALLOWED_ACE_TYPE"},
                                                      {5, "ACCESS_ALLOWED_OBJECT_ACE_TYPE"},
                                                      {17, "SYSTEM_MANDATORY_LABEL_ACE_TYPE"},
                                                      {20, "SYSTEM_PROCESS_TRUST_LABEL_ACE_TYPE"}};
    for (const auto& [code, name] : known) EXPECT_EQ(ace_type_name(code), name) << code;
    for (uint64_t code : {21u, 22u, 100u, 255u}) EXPECT_EQ(ace_type_name(code), "UNKNOWN") << code;

    // Types 3, 4, 8, 14 and 16 are in neither list; AclWithEveryBasicAceType covers them and
    // expects their SID at offset 8.
    for (uint8_t t : {0, 1, 2, 9, 10, 13, 17, 18, 19, 20}) EXPECT_TRUE(ace_has_basic_layout(t)) << int{t};
    for (uint8_t t : {5, 6, 7, 11, 12, 15}) EXPECT_FALSE(ace_has_basic_layout(t)) << int{t};
}

TEST_F(SecurityDescriptors, AceFlagTexts) {
    // No flags at all gives ZERO, while flags without a name, such as 0x04 or 0x24, give an empty
    // text. The names come in a fixed order that is not the bit order: for 0x03,
    // CONTAINER_INHERIT_ACE (0x02) stands before OBJECT_INHERIT_ACE (0x01).
    EXPECT_EQ(ace_flags_text(0x00), "ZERO");
    EXPECT_EQ(ace_flags_text(0x03), "CONTAINER_INHERIT_ACE+OBJECT_INHERIT_ACE");
    EXPECT_EQ(ace_flags_text(0x41), "OBJECT_INHERIT_ACE+SUCCESSFUL_ACCESS_ACE_FLAG");
    EXPECT_EQ(ace_flags_text(0x04), "");
    EXPECT_EQ(ace_flags_text(0x24), "");
    EXPECT_EQ(ace_flags_text(0x13), "CONTAINER_INHERIT_ACE+INHERITED_ACE+OBJECT_INHERIT_ACE");
    EXPECT_EQ(ace_flags_text(0xFF),
              "CONTAINER_INHERIT_ACE+FAILED_ACCESS_ACE_FLAG+INHERIT_ONLY_ACE+INHERITED_ACE+OBJECT_INHERIT_ACE+"
              "SUCCESSFUL_ACCESS_ACE_FLAG");
}

TEST_F(SecurityDescriptors, ObjectAceFlagTexts) {
    // The value is matched as a whole and not bit by bit, so 3, with both bits set, is UNKNOWN and
    // not the two names joined.
    const std::pair<uint32_t, const char*> cases[] = {{0, "ACE_NO_VALID_OBJECT_TYPE_PRESENT"},
                                                      {1, "ACE_OBJECT_TYPE_PRESENT"},
                                                      {2, "ACE_INHERITED_OBJECT_TYPE_PRESENT"},
                                                      {3, "UNKNOWN"},
                                                      {0x100, "UNKNOWN"}};
    for (const auto& [value, text] : cases) {
        bytes b(4);
        put_le(b, 0, value, 4);
        EXPECT_EQ(object_ace_flags_text(b), text) << value;
    }
    EXPECT_EQ(object_ace_flags_text(bytes{1, 0, 0}), "ACE_NO_VALID_OBJECT_TYPE_PRESENT") << "3 bytes read as 0";
}

// ---- SIDs -------------------------------------------------------------------

TEST_F(SecurityDescriptors, WellKnownSids) {
    // Covers each listed authority (0 to 5 and 15 to 19) and lengths from one to six
    // sub-authorities.
    const std::pair<bytes, const char*> cases[] = {
        {administrators, "S-1-5-32-544"},
        {local_system, "S-1-5-18"},
        {everyone, "S-1-1-0"},
        {creator_owner, "S-1-3-0"},
        {sid(0, {0}), "S-1-0-0"},
        {sid(2, {0}), "S-1-2-0"},
        {sid(4, {1}), "S-1-4-1"},
        {sid(15, {2, 1}), "S-1-15-2-1"},
        {sid(16, {12288}), "S-1-16-12288"},
        {sid(17, {1}), "S-1-17-1"},
        {sid(18, {1}), "S-1-18-1"},
        {sid(19, {2}), "S-1-19-2"},
        {sid(5, {21, 1004336348, 1177238915, 682003330, 500}), "S-1-5-21-1004336348-1177238915-682003330-500"},
        {sid(5, {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464}),
         "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
    };
    for (const auto& [b, text] : cases) EXPECT_EQ(sid_text(b), text);
}

TEST_F(SecurityDescriptors, SidEdgeCases) {
    EXPECT_EQ(sid_text(sid(5, {0xFFFFFFFF})), "S-1-5-4294967295") << "never negative";
    // An unlisted authority is shown as -1, which gives two dashes in a row: "S-1-" then "-1" then
    // "-7".
    EXPECT_EQ(sid_text(sid(9, {7})), "S-1--1-7") << "unlisted authority";
    // The low byte is 5, but the whole 6-byte number counts, so this is not authority 5.
    EXPECT_EQ(sid_text(sid(0x010000000005, {7})), "S-1--1-7");
    // Fifteen sub-authorities are the most a SID may have; one more gives the empty text, not a
    // shortened one.
    std::vector<uint32_t> fifteen(15, 1), sixteen(16, 1);
    EXPECT_EQ(sid_text(sid(5, fifteen)), "S-1-5-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1");
    EXPECT_EQ(sid_text(sid(5, sixteen)), "");
    EXPECT_EQ(sid_text(sid(5, {})), "") << "no sub-authority";
    EXPECT_EQ(sid_text(sid(5, {18}, 2)), "") << "revision 2";
    EXPECT_EQ(sid_text(sid(5, {18}, 0)), "");
    EXPECT_EQ(sid_text({}), "");
    EXPECT_EQ(sid_text(bytes{1}), "") << "count missing reads 0";

    // Bytes after the SID are ignored.
    bytes longer = local_system;
    longer.insert(longer.end(), 8, 0xEE);
    EXPECT_EQ(sid_text(longer), "S-1-5-18");

    // A count running past the end: the missing sub-authorities read as
    // le_integer gives them (a 2-byte rest reads as its value, none as 0).
    EXPECT_EQ(sid_text(sid(5, {32, 544}, 1, 4)), "S-1-5-32-544-0-0");
    // The last sub-authority is stored as 01 02 03 00. Cutting one byte at a time leaves 3 bytes,
    // read as 0, then 2 bytes, read as 0x0201 = 513, then 1 byte, read as 1, then nothing, read as
    // 0.
    bytes cut = sid(5, {32, 0x030201});
    cut.resize(cut.size() - 1);
    EXPECT_EQ(sid_text(cut), "S-1-5-32-0") << "3 bytes read as 0";
    cut.resize(cut.size() - 1);
    EXPECT_EQ(sid_text(cut), "S-1-5-32-513") << "2 bytes read as their value";
    cut.resize(cut.size() - 1);
    EXPECT_EQ(sid_text(cut), "S-1-5-32-1");
    cut.resize(cut.size() - 1);
    EXPECT_EQ(sid_text(cut), "S-1-5-32-0");
    EXPECT_EQ(sid_text(sid(5, {}, 1, 15)), "S-1-5-0-0-0-0-0-0-0-0-0-0-0-0-0-0-0");
    // An authority cut short is read from the bytes there are.
    EXPECT_EQ(sid_text(bytes{1, 1, 0, 0, 5}), "S-1-5-0");
    EXPECT_EQ(sid_text(bytes{1, 1}), "S-1-0-0");
}

TEST_F(SecurityDescriptors, IdentifierAuthorities) {
    for (int64_t a : {0, 1, 2, 3, 4, 5, 15, 16, 17, 18, 19}) {
        bytes b(6);
        for (int i = 0; i < 6; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(a >> (8 * (5 - i)));
        EXPECT_EQ(identifier_authority_value(b), a);
    }
    // 0x050000000000 is stored as 05 00 00 00 00 00, which would be 5 if read little-endian, so
    // this value fails when the byte order is mixed up.
    for (uint64_t a : {6ull, 9ull, 14ull, 20ull, 0x100ull, 0x050000000000ull, 0xFFFFFFFFFFFFull}) {
        bytes b(6);
        for (int i = 0; i < 6; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(a >> (8 * (5 - i)));
        EXPECT_EQ(identifier_authority_value(b), -1) << a;
    }
}

// ---- ACLs -------------------------------------------------------------------

TEST_F(SecurityDescriptors, AclWithEveryBasicAceType) {
    std::vector<bytes> aces;
    std::string types, sids, masks;
    // 21 and 200 lie past the known names. They are listed as UNKNOWN, yet their mask and SID are
    // still read in the basic layout.
    for (uint8_t t : {0, 1, 2, 3, 4, 8, 9, 10, 13, 14, 16, 17, 18, 19, 20, 21, 200}) {
        aces.push_back(basic_ace(t, 0, 0x001F01FF, local_system));
        types += (types.empty() ? "" : ":") + ace_type_name(t);
        sids += sids.empty() ? "S-1-5-18" : ":S-1-5-18";
        masks += masks.empty() ? "0xff011f00" : ":0xff011f00";
    }
    acl_texts view;
    // decode_acl returns 0 when it walked the ACEs, 1 when the ACL has none, and -1 when the
    // revision is refused.
    EXPECT_EQ(decode_acl(acl(aces, 2), view), 0);
    EXPECT_EQ(view.revision, bytes{2});
    EXPECT_EQ(view.ace_count, aces.size());
    EXPECT_EQ(view.ace_type_list, types);
    EXPECT_EQ(view.sid_list, sids);
    EXPECT_EQ(view.access_mask_list, masks) << "mask bytes in stored order";
    // Basic ACEs add nothing to the three object lists, not even a separator.
    EXPECT_EQ(view.object_flags_list, "");
    EXPECT_EQ(view.object_type_list, "");
    EXPECT_EQ(view.inherited_object_type_list, "");
}

TEST_F(SecurityDescriptors, AclWithEveryObjectAceType) {
    std::vector<bytes> aces;
    // t % 3 gives the object flags 2, 0, 1, 2, 0, 0 for the six types, which is the order of the
    // names expected below. This ACL has revision 4, which is accepted as well as 2.
    for (uint8_t t : {5, 6, 7, 11, 12, 15}) aces.push_back(object_ace(t, 0x02, 0x00000100, t % 3, everyone));
    acl_texts view;
    EXPECT_EQ(decode_acl(acl(aces, 4), view), 0);
    EXPECT_EQ(view.revision, bytes{4});
    EXPECT_EQ(view.ace_type_list,
              "ACCESS_ALLOWED_OBJECT_ACE_TYPE:ACCESS_DENIED_OBJECT_ACE_TYPE:SYSTEM_AUDIT_OBJECT_ACE_TYPE:"
              "ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:"
              "SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE");
    EXPECT_EQ(view.ace_flags_list,
              "CONTAINER_INHERIT_ACE:CONTAINER_INHERIT_ACE:CONTAINER_INHERIT_ACE:"
              "CONTAINER_INHERIT_ACE:CONTAINER_INHERIT_ACE:CONTAINER_INHERIT_ACE");
    EXPECT_EQ(view.object_flags_list,
              "ACE_INHERITED_OBJECT_TYPE_PRESENT:ACE_NO_VALID_OBJECT_TYPE_PRESENT:ACE_OBJECT_TYPE_PRESENT:"
              "ACE_INHERITED_OBJECT_TYPE_PRESENT:ACE_NO_VALID_OBJECT_TYPE_PRESENT:ACE_NO_VALID_OBJECT_TYPE_PRESENT");
    const std::string g1 = "{00010203-0405-0607-0809-0a0b0c0d0e0f}", g2 = "{10111213-1415-1617-1819-1a1b1c1d1e1f}";
    std::string g1s, g2s, sids;
    for (int i = 0; i < 6; ++i) {
        g1s += (i ? ":" : "") + g1;
        g2s += (i ? ":" : "") + g2;
        sids += i ? ":S-1-1-0" : "S-1-1-0";
    }
    // Both GUIDs are listed for every ACE, also where the flags say that no object type is
    // present.
    EXPECT_EQ(view.object_type_list, g1s);
    EXPECT_EQ(view.inherited_object_type_list, g2s);
    EXPECT_EQ(view.sid_list, sids) << "the SID at 44 whatever the object flags say";
    EXPECT_EQ(view.access_mask_list, "0x00010000:0x00010000:0x00010000:0x00010000:0x00010000:0x00010000");
}

TEST_F(SecurityDescriptors, ObjectListsBeginWithTheSeparatorAfterABasicFirstAce) {
    acl_texts view;
    // The separator depends on the place of the ACE in the ACL, not on whether the list is still
    // empty. The second ACE therefore writes ":" and its text into the object lists, the basic
    // third writes nothing, and the fourth again ":" and its text. Positions in the object lists
    // do not match those in the type list.
    const bytes a = acl({basic_ace(0, 0x10, 0x001200A9, administrators), object_ace(5, 0, 0x10, 1, local_system),
                         basic_ace(1, 0x01, 0x1, everyone), object_ace(6, 0, 0x20, 2, creator_owner)});
    EXPECT_EQ(decode_acl(a, view), 0);
    EXPECT_EQ(view.object_flags_list, ":ACE_OBJECT_TYPE_PRESENT:ACE_INHERITED_OBJECT_TYPE_PRESENT");
    EXPECT_EQ(view.object_type_list, ":{00010203-0405-0607-0809-0a0b0c0d0e0f}:{00010203-0405-0607-0809-0a0b0c0d0e0f}");
    EXPECT_EQ(view.sid_list, "S-1-5-32-544:S-1-5-18:S-1-1-0:S-1-3-0");
    EXPECT_EQ(view.ace_flags_list, "INHERITED_ACE:ZERO:OBJECT_INHERIT_ACE:ZERO");
    EXPECT_EQ(view.access_mask_list, "0xa9001200:0x10000000:0x01000000:0x20000000");
}

TEST_F(SecurityDescriptors, AclRevisionsAndEmptyAcls) {
    // Starts from a filled view to show that decode_acl empties it even when there is no ACE to
    // decode.
    acl_texts view = marked_view();
    EXPECT_EQ(decode_acl(acl({}, 2), view), 1);
    EXPECT_EQ(view.revision, bytes{2});
    EXPECT_EQ(view.ace_count, 0u);
    EXPECT_TRUE(same(view,
                     [] {
                         acl_texts v;
                         v.revision = {2};
                         return v;
                     }()))
        << "every list emptied";

    // Only 2 and 4 are accepted. With another revision the view keeps the revision byte, and the
    // count and lists are empty although the ACL holds a well-formed ACE.
    for (uint8_t revision : {0, 1, 3, 5, 0xFF}) {
        view = marked_view();
        EXPECT_EQ(decode_acl(acl({basic_ace(0, 0, 1, everyone)}, revision), view), -1) << int{revision};
        EXPECT_EQ(view.revision, bytes{revision});
        EXPECT_EQ(view.ace_count, 0u);
        EXPECT_EQ(view.sid_list, "");
    }
    view = marked_view();
    // Without data there is no revision byte to keep, so the field ends up empty, not 0.
    EXPECT_EQ(decode_acl({}, view), -1);
    EXPECT_TRUE(view.revision.empty());
}

TEST_F(SecurityDescriptors, ZeroSizedAceRepeatsItsEntries) {
    acl_texts view;
    // One ACE of size 0 under a count of 3. The walk never moves on and lists the same ACE three
    // times; it ends because the count bounds it, not because the data runs out.
    bytes a = acl({basic_ace(1, 0x03, 0x7, everyone, 0)}, 2, 3);
    EXPECT_EQ(decode_acl(a, view), 0);
    EXPECT_EQ(view.ace_type_list, "ACCESS_DENIED_ACE_TYPE:ACCESS_DENIED_ACE_TYPE:ACCESS_DENIED_ACE_TYPE");
    EXPECT_EQ(view.ace_flags_list,
              "CONTAINER_INHERIT_ACE+OBJECT_INHERIT_ACE:CONTAINER_INHERIT_ACE+OBJECT_INHERIT_ACE:"
              "CONTAINER_INHERIT_ACE+OBJECT_INHERIT_ACE");
    EXPECT_EQ(view.access_mask_list, "0x07000000:0x07000000:0x07000000");
    EXPECT_EQ(view.sid_list, "::") << "the SID is read with the ACE's size: 0 bytes";

    // A zero size after a first ACE that moved the walk.
    a = acl({basic_ace(0, 0, 1, everyone), object_ace(5, 0, 2, 1, everyone)}, 2, 4);
    // Offset 30 is the size field of the second ACE: 8 bytes of ACL header, 20 bytes of first ACE,
    // and 2 more to the field.
    put_le(a, 8 + 20 + 2, 0, 2);
    EXPECT_EQ(decode_acl(a, view), 0);
    EXPECT_EQ(view.ace_type_list,
              "ACCESS_ALLOWED_ACE_TYPE:ACCESS_ALLOWED_OBJECT_ACE_TYPE:ACCESS_ALLOWED_OBJECT_ACE_TYPE:"
              "ACCESS_ALLOWED_OBJECT_ACE_TYPE");
    EXPECT_EQ(view.object_flags_list, ":ACE_OBJECT_TYPE_PRESENT:ACE_OBJECT_TYPE_PRESENT:ACE_OBJECT_TYPE_PRESENT");
    // The first ACE gives its SID, and the object ACE repeated three times gives three empty ones,
    // so only their separators show.
    EXPECT_EQ(view.sid_list, "S-1-1-0:::");
}

TEST_F(SecurityDescriptors, AceCountLargerThanTheAcl) {
    // The ACEs past the data read as zeros: ACCESS_ALLOWED with no flags,
    // mask or SID, and a zero size that keeps the walk where it is.
    acl_texts view;
    // Twenty-eight bytes of ACL hold one ACE of the three claimed. For the other two the mask has
    // no bytes, so its text is the bare "0x".
    EXPECT_EQ(decode_acl(acl({basic_ace(1, 0, 0x1, everyone)}, 2, 3), view), 0);
    EXPECT_EQ(view.ace_count, 3u);
    EXPECT_EQ(view.ace_type_list, "ACCESS_DENIED_ACE_TYPE:ACCESS_ALLOWED_ACE_TYPE:ACCESS_ALLOWED_ACE_TYPE");
    EXPECT_EQ(view.ace_flags_list, "ZERO:ZERO:ZERO");
    EXPECT_EQ(view.access_mask_list, "0x01000000:0x:0x");
    EXPECT_EQ(view.sid_list, "S-1-1-0::");

    // The largest count over an ACL of its header only: the zero entries past
    // the data repeat only as often as 8-byte ACEs would fit in what is there.
    EXPECT_EQ(decode_acl(acl({}, 2, 0xFFFF), view), 0);
    // The view keeps the count that the header claims, even though the lists stop much earlier.
    EXPECT_EQ(view.ace_count, 0xFFFFu);
    // The bound is the ACL's bytes divided by 8, plus one: 8 / 8 + 1 = 2 entries. This keeps a
    // count of 65535 from filling the lists with 65535 texts.
    EXPECT_EQ(view.ace_type_list, "ACCESS_ALLOWED_ACE_TYPE:ACCESS_ALLOWED_ACE_TYPE");
    EXPECT_EQ(view.sid_list, ":");
    std::vector<uint8_t> padded = acl({}, 2, 0xFFFF);
    padded.resize(800);
    EXPECT_EQ(decode_acl(padded, view), 0);
    // 800 / 8 + 1 = 101 entries, which have 100 separators between them.
    EXPECT_EQ(std::count(view.ace_type_list.begin(), view.ace_type_list.end(), ':'), 100);
}

TEST_F(SecurityDescriptors, AceFieldsCutByTheEndOfTheData) {
    acl_texts view;
    // A SID whose count runs past the ACE and the ACL.
    bytes a = acl({basic_ace(0, 0, 0x1, sid(5, {32}, 1, 15))});
    EXPECT_EQ(decode_acl(a, view), 0);
    EXPECT_EQ(view.sid_list, "S-1-5-32-0-0-0-0-0-0-0-0-0-0-0-0-0-0");
    // An object ACE cut inside its GUIDs.
    a = acl({object_ace(5, 0, 0x1, 1, everyone)});
    // Keeps 20 bytes of the ACE: the 12-byte head and the first 8 bytes of the first GUID. The
    // second GUID and the SID lie wholly past the end and read as empty.
    a.resize(8 + 20);
    EXPECT_EQ(decode_acl(a, view), 0);
    EXPECT_EQ(view.object_flags_list, "ACE_OBJECT_TYPE_PRESENT");
    EXPECT_EQ(view.object_type_list, "0001020304050607") << "a cut GUID is shown as its hex";
    EXPECT_EQ(view.inherited_object_type_list, "");
    EXPECT_EQ(view.sid_list, "");
    // An ACE cut inside its mask.
    a = acl({basic_ace(0, 0, 0x04030201, everyone)});
    // Keeps 6 bytes of the ACE, which end after the mask bytes 01 and 02.
    a.resize(8 + 6);
    EXPECT_EQ(decode_acl(a, view), 0);
    EXPECT_EQ(view.access_mask_list, "0x0102");
}

// ---- descriptors ------------------------------------------------------------

TEST_F(SecurityDescriptors, WholeDescriptor) {
    const bytes sacl = acl({basic_ace(2, 0xC0, 0x000D0116, everyone)});
    const bytes dacl =
        acl({basic_ace(0, 0x13, 0x001F01FF, local_system), basic_ace(1, 0x10, 0x00010000, everyone),
             object_ace(5, 0x02, 0x00000100, 1, administrators), basic_ace(17, 0, 0x1, sid(16, {12288}))});
    // 0x8C14 is 0x8000 + 0x0800 + 0x0400 + 0x10 + 0x04. The DACL mixes basic and object ACEs, so
    // its lists differ in length.
    const bytes d = descriptor(0x8C14, administrators, local_system, sacl, dacl);
    EXPECT_EQ(decode_security_descriptor(d), 0);
    // A reference, so it also shows what the second descriptor further down writes.
    const auto& view = state.v.security_descriptor_view;
    EXPECT_EQ(view.control_text,
              "SE_DACL_PRESENT+SE_SACL_PRESENT+SE_DACL_AUTO_INHERITED+SE_SACL_AUTO_INHERITED+SE_SELF_RELATIVE");
    EXPECT_EQ(view.control_value, 0x8C14);
    EXPECT_EQ(view.owner_sid_text, "S-1-5-32-544");
    EXPECT_EQ(view.group_sid_text, "S-1-5-18");

    const auto& s = state.v.sacl_view;
    EXPECT_EQ(s.ace_count, 1u);
    EXPECT_EQ(s.ace_type_list, "SYSTEM_AUDIT_ACE_TYPE");
    EXPECT_EQ(s.ace_flags_list, "FAILED_ACCESS_ACE_FLAG+SUCCESSFUL_ACCESS_ACE_FLAG");
    EXPECT_EQ(s.access_mask_list, "0x16010d00");
    EXPECT_EQ(s.sid_list, "S-1-1-0");

    const auto& a = state.v.dacl_view;
    EXPECT_EQ(a.revision, bytes{2});
    EXPECT_EQ(a.ace_count, 4u);
    EXPECT_EQ(a.ace_type_list,
              "ACCESS_ALLOWED_ACE_TYPE:ACCESS_DENIED_ACE_TYPE:ACCESS_ALLOWED_OBJECT_ACE_TYPE:"
              "SYSTEM_MANDATORY_LABEL_ACE_TYPE");
    EXPECT_EQ(a.ace_flags_list,
              "CONTAINER_INHERIT_ACE+INHERITED_ACE+OBJECT_INHERIT_ACE:INHERITED_ACE:CONTAINER_INHERIT_ACE:ZERO");
    EXPECT_EQ(a.access_mask_list, "0xff011f00:0x00000100:0x00010000:0x01000000");
    // Two basic ACEs come before the object ACE, yet the list starts with a single separator: the
    // skipped ACEs leave no empty places.
    EXPECT_EQ(a.object_flags_list, ":ACE_OBJECT_TYPE_PRESENT") << "one separator, whatever came before";
    EXPECT_EQ(a.object_type_list, ":{00010203-0405-0607-0809-0a0b0c0d0e0f}");
    EXPECT_EQ(a.inherited_object_type_list, ":{10111213-1415-1617-1819-1a1b1c1d1e1f}");
    EXPECT_EQ(a.sid_list, "S-1-5-18:S-1-1-0:S-1-5-32-544:S-1-16-12288");

    // A descriptor without a SACL leaves the SACL view as the last one left it.
    const acl_texts sacl_before = state.v.sacl_view;
    EXPECT_EQ(decode_security_descriptor(descriptor(0x8004, everyone, {}, {}, acl({basic_ace(0, 0, 1, everyone)}))), 0);
    EXPECT_TRUE(same(state.v.sacl_view, sacl_before));
    EXPECT_EQ(state.v.dacl_view.sid_list, "S-1-1-0");
    EXPECT_EQ(view.group_sid_text, "") << "every call starts the SID texts anew";
}

TEST_F(SecurityDescriptors, RefusedDescriptors) {
    state.v.sacl_view = marked_view();
    state.v.dacl_view = marked_view();
    auto& view = state.v.security_descriptor_view;

    // An offset above 65536: -1, control set, SIDs empty, ACL views untouched.
    view.owner_sid_text = view.group_sid_text = "earlier";
    bytes d = descriptor(0x8014, administrators, local_system, acl({}), acl({}));
    // One above the limit. The SACL and DACL are well formed, and decoding them would empty the
    // marked views, so views that stay marked show that the offsets are checked before either ACL
    // is read.
    put_le(d, 4, 65537, 4);
    EXPECT_EQ(decode_security_descriptor(d), -1);
    EXPECT_EQ(view.control_text, "SE_DACL_PRESENT+SE_SACL_PRESENT+SE_SELF_RELATIVE");
    EXPECT_EQ(view.owner_sid_text, "");
    EXPECT_EQ(view.group_sid_text, "");
    EXPECT_TRUE(same(state.v.sacl_view, marked_view()));
    EXPECT_TRUE(same(state.v.dacl_view, marked_view()));
    // The offset fields of the group, the SACL and the DACL; one that is too large is enough to
    // refuse the whole descriptor.
    for (size_t at : {8u, 12u, 16u}) {
        d = descriptor(0x8014, administrators, local_system, acl({}), acl({}));
        put_le(d, at, 0xFFFFFFFF, 4);
        EXPECT_EQ(decode_security_descriptor(d), -1) << at;
        EXPECT_TRUE(same(state.v.dacl_view, marked_view())) << at;
    }

    // 65536 itself is accepted; past the data it reads as nothing.
    d = descriptor(0x8000, administrators, {}, {}, {});
    put_le(d, 8, 65536, 4);
    // An owner alone is enough for 0: neither ACL has to be present.
    EXPECT_EQ(decode_security_descriptor(d), 0);
    EXPECT_EQ(view.owner_sid_text, "S-1-5-32-544");
    EXPECT_EQ(view.group_sid_text, "");

    // An owner offset past the end of the data gives the empty text.
    d = descriptor(0x8000, administrators, {}, {}, {});
    // An owner offset within the limit but past the data does not refuse the descriptor, unlike a
    // DACL offset at the same place further down, where the missing revision gives -1.
    put_le(d, 4, d.size(), 4);
    EXPECT_EQ(decode_security_descriptor(d), 0);
    EXPECT_EQ(view.owner_sid_text, "");

    // No owner, group, SACL or DACL.
    EXPECT_EQ(decode_security_descriptor(descriptor(0x8000, {}, {}, {}, {})), -1);
    EXPECT_EQ(decode_security_descriptor({}), -1);
    EXPECT_EQ(view.control_text, "");

    // A SACL of another revision: -1 before the DACL is read.
    EXPECT_EQ(decode_security_descriptor(descriptor(0x8014, everyone, everyone, acl({basic_ace(0, 0, 1, everyone)}, 3),
                                                    acl({basic_ace(0, 0, 1, local_system)}))),
              -1);
    EXPECT_EQ(state.v.sacl_view.revision, bytes{3});
    EXPECT_TRUE(same(state.v.dacl_view, marked_view()));
    // The SIDs are read before the ACLs, so the owner text is set even though the call returns -1.
    // A caller that gets -1 must not take the view for empty.
    EXPECT_EQ(view.owner_sid_text, "S-1-1-0");

    // A DACL offset at the end of the data: no revision, -1.
    d = descriptor(0x8004, everyone, {}, {}, {});
    put_le(d, 16, d.size(), 4);
    EXPECT_EQ(decode_security_descriptor(d), -1);
    EXPECT_TRUE(state.v.dacl_view.revision.empty());

    // An ACL with no ACE: 1 from the ACL, 0 from the descriptor.
    EXPECT_EQ(decode_security_descriptor(descriptor(0x8004, {}, {}, {}, acl({}))), 0);
    EXPECT_EQ(state.v.dacl_view.ace_count, 0u);
    EXPECT_EQ(state.v.dacl_view.sid_list, "");
}

TEST_F(SecurityDescriptors, ResetClearsTheViews) {
    decode_security_descriptor(descriptor(0x8014, everyone, everyone, acl({basic_ace(2, 0, 1, everyone)}),
                                          acl({basic_ace(0, 0, 1, everyone)})));
    EXPECT_EQ(state.v.dacl_view.sid_list, "S-1-1-0");
    // The views outlive single records, so the reset between parses has to clear all three, or a
    // descriptor of the last parse would show up in the next.
    reset_parse_state();
    EXPECT_EQ(state.v.security_descriptor_view.control_text, "");
    EXPECT_EQ(state.v.security_descriptor_view.control_value, 0);
    EXPECT_EQ(state.v.security_descriptor_view.owner_sid_text, "");
    EXPECT_TRUE(same(state.v.sacl_view, acl_texts{}));
    EXPECT_TRUE(same(state.v.dacl_view, acl_texts{}));
}

TEST_F(SecurityDescriptors, FileRecordsAndAttributeRecordsHandTheirDescriptorOver) {
    const bytes d = descriptor(0x8004, administrators, local_system, {}, acl({basic_ace(0, 0x03, 1, everyone)}));
    file_record_spec f;
    // The descriptor goes in as the resident value of an attribute of type 0x50,
    // $SECURITY_DESCRIPTOR, after the standard information (0x10).
    f.attributes = {make_attribute({0x10, {}, standard_information_value(5)}), make_attribute({0x50, {}, d})};
    EXPECT_NE(decode_file_record(make_file_record(f), 1), -1);
    EXPECT_EQ(state.v.security_descriptor_view.owner_sid_text, "S-1-5-32-544");
    EXPECT_EQ(state.v.dacl_view.ace_flags_list, "CONTAINER_INHERIT_ACE+OBJECT_INHERIT_ACE");
    EXPECT_NE(state.v.rec.target_text.find("$SECURITY_DESCRIPTOR(1)"), std::string::npos);

    // Redo and undo data are both handed over. SetUp clears the view in between, so the second
    // pass cannot succeed on what the first one left.
    for (uint64_t redo : {1u, 0u}) {
        SetUp();
        decode_attribute_record(make_attribute({0x50, {}, d}), redo);
        EXPECT_EQ(state.v.rec.target_text, "SECURITY_DESCRIPTOR");
        EXPECT_EQ(state.v.security_descriptor_view.group_sid_text, "S-1-5-18") << redo;
    }

    // A non-resident or empty value is not handed over.
    SetUp();
    attribute_spec non_resident;
    non_resident.type = 0x50;
    non_resident.non_resident = true;
    // One mapping pair: 0x11 announces a 1-byte length (1 cluster) and a 1-byte start (cluster
    // 0x20); the 0 ends the list.
    non_resident.runs = {0x11, 0x01, 0x20, 0x00};
    decode_attribute_record(make_attribute(non_resident), 1);
    decode_attribute_record(make_attribute({0x50, {}, {}}), 1);
    // Still the initial 0. The descriptor above has control 0x8004, so handing one like it over
    // would show here.
    EXPECT_EQ(state.v.security_descriptor_view.control_value, 0);
}

// ---- $SDS entries -----------------------------------------------

TEST_F(SecureStreams, EntriesAreWalkedInSixteenByteSteps) {
    // Lengths 0x74 and 0x80: the first decoded from 0, stepping 0x80.
    const bytes dacl = acl({basic_ace(0, 0x13, 0x001F01FF, local_system), basic_ace(0, 0x13, 0x001F01FF, everyone)});
    bytes first = sds_entry(descriptor(0x8004, administrators, local_system, {}, dacl), 0x74);
    // The descriptor takes 20 + 16 + 12 + 48 = 96 bytes, and with the 20-byte entry header that is
    // 116 = 0x74. The length passed by hand therefore matches the content, and 0x74 rounded up to
    // 16 is the step of 0x80.
    ASSERT_LE(20 + descriptor(0x8004, administrators, local_system, {}, dacl).size(), 0x74u);
    first.resize(0x80, 0);
    const bytes sacl = acl({basic_ace(2, 0x40, 0x00010000, everyone)});
    bytes second = sds_entry(descriptor(0x8010, {}, {}, sacl, {}), 0x80);
    second.resize(0x80, 0);
    decode_sds_entries(joined({first, second}), 1);
    // The second entry has no DACL, so the view of the first one survives it.
    EXPECT_EQ(state.v.dacl_view.sid_list, "S-1-5-18:S-1-1-0") << "from the first entry";
    EXPECT_EQ(state.v.sacl_view.ace_type_list, "SYSTEM_AUDIT_ACE_TYPE") << "from the second, at 0x80";
    EXPECT_EQ(state.v.security_descriptor_view.control_value, 0x8010);
    EXPECT_EQ(state.v.security_descriptor_view.control_text, "") << "entries change only the control value";
}

TEST_F(SecureStreams, ANonSelfRelativeEntryEndsTheWalk) {
    const bytes dacl = acl({basic_ace(0, 0, 1, everyone)});
    const bytes sacl = acl({basic_ace(2, 0, 1, local_system)});
    // Control 0x0004 lacks the self-relative bit 0x8000. Only the second and third entries have a
    // SACL, so a filled SACL view would show that the walk went on.
    const bytes data = joined({sds_entry(descriptor(0x8004, {}, {}, {}, dacl)),
                               sds_entry(descriptor(0x0004, {}, {}, sacl, acl({basic_ace(1, 0, 1, everyone)}))),
                               sds_entry(descriptor(0x8010, {}, {}, sacl, {}))});
    decode_sds_entries(data, 0);
    // The control value is stored before the bit is tested, so it shows the entry that ended the
    // walk.
    EXPECT_EQ(state.v.security_descriptor_view.control_value, 4);
    EXPECT_EQ(state.v.dacl_view.ace_type_list, "ACCESS_ALLOWED_ACE_TYPE") << "the first entry stays";
    EXPECT_TRUE(state.v.sacl_view.revision.empty()) << "neither the second nor the third entry is decoded";

    state.v.sacl_view = marked_view();
    state.v.dacl_view = marked_view();
    EXPECT_EQ(decode_sds_entry(sds_entry(descriptor(0x0004, {}, {}, sacl, dacl))), -1);
    EXPECT_EQ(state.v.security_descriptor_view.control_value, 4);
    EXPECT_TRUE(same(state.v.sacl_view, marked_view()));
    EXPECT_TRUE(same(state.v.dacl_view, marked_view()));
    // Here the result tells only whether the entry is self-relative; decode_security_descriptor
    // gives -1 when owner, group and both ACLs are missing.
    EXPECT_EQ(decode_sds_entry(sds_entry(descriptor(0x8000, {}, {}, {}, {}))), 0) << "no ACL: nothing to refuse";
    EXPECT_TRUE(same(state.v.dacl_view, marked_view()));
}

TEST_F(SecureStreams, ZeroLengths) {
    const bytes dacl = acl({basic_ace(0, 0, 1, everyone)});
    // A zero length at the first entry ends the walk before anything is read.
    decode_sds_entries(sds_entry(descriptor(0x8004, {}, {}, {}, dacl), 0), 1);
    EXPECT_EQ(state.v.security_descriptor_view.control_value, 0);
    EXPECT_TRUE(state.v.dacl_view.revision.empty());

    // Later, a zero length steps 16 bytes. Those 16 bytes cannot hold the
    // control field (at 22), which then reads 0: not self-relative, so the
    // walk ends there and the entry after it is not decoded.
    bytes zero_length = sds_entry(descriptor(0x8000, {}, {}, {}, {}), 0, false);
    zero_length.resize(32, 0);
    const bytes first = sds_entry(descriptor(0x8000, {}, {}, {}, {}));
    decode_sds_entries(joined({first, zero_length, sds_entry(descriptor(0x8004, {}, {}, {}, dacl))}), 1);
    // The first entry stored 0x8000, so the 0 here comes from the second. It starts at 48, because
    // the first has length 40 and steps 48.
    EXPECT_EQ(state.v.security_descriptor_view.control_value, 0) << "the 16-byte entry was read";
    EXPECT_TRUE(state.v.dacl_view.revision.empty());
}

TEST_F(SecureStreams, HostileEntries) {
    // ACL offsets past the entry, into the next entry, and the largest ones.
    bytes e = sds_entry(descriptor(0x8014, {}, {}, acl({}), acl({basic_ace(0, 0, 1, everyone)})));
    // Offsets 32 and 36 of the entry are the SACL and DACL offsets of its descriptor. Adding the
    // 20-byte entry header to 0xFFFFFFEC wraps to 0 in 32 bits, so a sum taken in 32 bits would
    // point back into the entry.
    put_le(e, 32, 0xFFFFFFFF, 4);
    put_le(e, 36, 0xFFFFFFEC, 4);
    state.v.sacl_view = marked_view();
    // An entry whose ACLs are refused still returns 0; only the emptied views tell that nothing
    // was decoded.
    EXPECT_EQ(decode_sds_entry(e), 0);
    EXPECT_TRUE(state.v.sacl_view.revision.empty()) << "refused ACL: emptied view";
    EXPECT_TRUE(state.v.dacl_view.revision.empty());

    // Lengths that run past the data, huge ones, and data that ends inside
    // the length field.
    for (uint32_t length : {0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFF1u, 17u, 1u}) {
        bytes d = sds_entry(descriptor(0x8004, {}, {}, {}, acl({basic_ace(0, 0, 1, everyone)})));
        put_le(d, 16, length, 4);
        decode_sds_entries(d, 1);
        // The three huge lengths are cut at the end of the data, so the entry, which is complete,
        // is decoded as usual.
        EXPECT_EQ(state.v.dacl_view.sid_list, length >= 0x30 ? "S-1-1-0" : "") << length;
        state.v.dacl_view = acl_texts{};
    }
    // Eighteen bytes end inside the length field, which takes 16 to 19.
    decode_sds_entries(bytes(18, 0xFF), 1);
    decode_sds_entries({}, 1);

    // A log record's worth of entries whose SACL and DACL are one ACL of the
    // largest count with a zero-sized object ACE: the repeats stop at what the
    // ACL's bytes could hold, so such data costs no more than real ACEs would.
    bytes ace = object_ace(5, 0xFF, 0xFFFFFFFF, 3, {});
    // Size 0 keeps the walk on the same ACE; with the largest count, only the bound on repeats
    // ends it early.
    put_le(ace, 2, 0, 2);
    // 20 bytes of entry header, 20 of descriptor and 52 of ACL make 92, padded to 96, so 682 of
    // these entries fit into the 65535 bytes filled below.
    bytes worst = sds_entry(descriptor(0x8014, {}, {}, acl({ace}, 2, 0xFFFF), {}));
    put_le(worst, 36, field_at(worst, 32, 4), 4);  // the DACL is the SACL
    bytes many;
    while (many.size() + worst.size() <= 0xFFFF) many.insert(many.end(), worst.begin(), worst.end());
    decode_sds_entries(many, 1);
    EXPECT_EQ(state.v.dacl_view.ace_count, 0xFFFFu);
    // The padding belongs to the ACL's bytes here: 96 - 20 - 20 = 56 bytes, and 56 / 8 + 1 = 8
    // entries. Eight times UNKNOWN with seven separators is 63 characters, which is 8 * 8 - 1.
    const size_t fit = (worst.size() - 20 - field_at(worst, 36, 4)) / 8 + 1;
    EXPECT_EQ(state.v.dacl_view.object_flags_list.size(), fit * 8 - 1) << "UNKNOWN, once per 8 bytes of the ACL";
    EXPECT_EQ(state.v.sacl_view.ace_type_list, state.v.dacl_view.ace_type_list);
}

// ---- $SII and $SDH index buffers ----------------------------------

// An "INDX" block of 4096 bytes whose entries area holds `entries` bytes,
// followed by the 16-byte end entry.
bytes secure_index_block(size_t entries, bool signature = true) {
    // The offsets in the index header at 24 count from that header and not from the start of the
    // block, which is why the entries begin at 24 + 0x28 = 64.
    bytes b(4096, 0);
    if (signature) std::memcpy(b.data(), "INDX", 4);
    put_le(b, 24, 0x28, 4);                 // entries at 24 + 0x28
    put_le(b, 28, 0x28 + entries + 16, 4);  // index length
    put_le(b, 32, 4096 - 24, 4);            // allocated length
    b[36] = 0;                              // leaf
    // Rising bytes instead of real entries: the tests look only at where the area lies and how
    // long it is.
    for (size_t i = 0; i < entries; ++i) b[24 + 0x28 + i] = static_cast<uint8_t>(i);
    return b;
}

TEST_F(SecureStreams, IndexBlocks) {
    // An $SII entry (40 bytes with its key and data) and an $SDH entry (48).
    for (size_t entries : {40u, 48u, 40u * 3}) {
        const bytes block = secure_index_block(entries);
        const byte_span area = decode_secure_index_block(block);
        // The 16-byte end entry is left out: the index length is 0x28 + entries + 16, and only the
        // middle part comes back.
        EXPECT_EQ(area.size(), entries);
        // The result is a view into the block and not a copy, so it is valid only as long as the
        // block is.
        EXPECT_EQ(area.data(), block.data() + 24 + 0x28) << "the area lies inside the block";
    }
    bytes block = secure_index_block(40);
    put_le(block, 28, 0x20, 4);  // length shorter than the offset
    EXPECT_TRUE(decode_secure_index_block(block).empty());
    // Exactly the offset plus the end entry, so what remains is 0 bytes and not a wrapped, huge
    // size.
    put_le(block, 28, 0x28 + 16, 4);  // only the end entry
    EXPECT_TRUE(decode_secure_index_block(block).empty());
    put_le(block, 24, 0xFFFFFFF0, 4);  // entries offset past the block
    put_le(block, 28, 0xFFFFFFFF, 4);
    EXPECT_TRUE(decode_secure_index_block(block).empty());
    put_le(block, 24, 0x28, 4);  // a length past the block is cut at its end
    // The length field still holds 0xFFFFFFFF from above, so the area runs to the end of the
    // block: 4096 - 24 - 40 = 4032 bytes, with nothing taken off for an end entry.
    EXPECT_EQ(decode_secure_index_block(block).size(), 4096u - 24 - 0x28);
    EXPECT_TRUE(decode_secure_index_block({}).empty());
    EXPECT_TRUE(decode_secure_index_block(bytes{'I', 'N', 'D', 'X', 0}).empty());
}

TEST_F(SecureStreams, IndexBuffersKeepNothing) {
    state.v.sacl_view = marked_view();
    const bytes unsigned_block = secure_index_block(40, false);
    // Signed and unsigned blocks in different orders, a buffer shorter than the signature, an
    // empty one, and one a byte longer than a block.
    for (const bytes& data : {joined({secure_index_block(40), secure_index_block(48)}),
                              joined({unsigned_block, secure_index_block(40), unsigned_block}), unsigned_block,
                              secure_index_block(40), bytes{'I', 'N', 'D'}, bytes{}, bytes(4097, 0xFF)}) {
        decode_secure_index_buffer(data);
        EXPECT_FALSE(state.v.abort);
    }
    // The walk over index buffers writes to none of the security views, whatever the blocks hold.
    EXPECT_TRUE(same(state.v.sacl_view, marked_view()));
    EXPECT_EQ(state.v.security_descriptor_view.control_value, 0);
}

TEST_F(SecureStreams, DispatchHandsSdsDataOver) {
    // An OpenNonresidentAttribute row for $SDS of $Secure, then its data.
    bytes open(40, 0);
    // Type 0x80 and MFT record 9: the row becomes the data stream of $Secure that the later record
    // resolves through its target 0x0040.
    put_le(open, 8, 0x80, 4);
    put_le(open, 16, 9, 6);
    put_le(open, 22, 1, 2);
    put_le(open, 24, 500, 8);
    log_record_spec r;
    r.lsn = 1000;
    r.redo_operation = open_nonresident_attribute;
    r.undo_operation = noop;
    r.redo = open;
    r.undo = utf16le(u"$SDS");
    r.target_attribute = 0x0040;
    const bytes opened = make_log_record(r);
    decode_log_record(opened, 1000);

    log_record_spec w;
    w.lsn = 1010;
    // The limit passed to each call is the record's own LSN, so both lie inside the LSN window.
    w.previous_lsn = 1000;
    w.redo_operation = update_nonresident_value;
    w.undo_operation = update_nonresident_value;
    w.redo = sds_entry(descriptor(0x8004, {}, {}, {}, acl({basic_ace(0, 0x03, 0x1F01FF, administrators)})));
    w.undo = bytes(16, 0);
    w.target_attribute = 0x0040;
    decode_log_record(make_log_record(w), 1010);
    EXPECT_FALSE(state.v.abort);
    // The DACL can only come from the redo data, since the undo data is 16 zero bytes. It shows
    // that the name in the open row sent the data to the $SDS walk.
    EXPECT_EQ(state.v.dacl_view.sid_list, "S-1-5-32-544");
}

TEST_F(SecureStreams, EveryCutAndFlip) {
    const bytes d = descriptor(0x8C14, administrators, local_system, acl({basic_ace(2, 0xC0, 1, everyone)}),
                               acl({basic_ace(0, 0x13, 2, local_system), object_ace(5, 2, 3, 1, administrators)}));
    const bytes sds = joined({sds_entry(d), sds_entry(d)});
    const bytes index = joined({secure_index_block(40), secure_index_block(48, false)});
    // Goes through a lambda because SetUp is a member of the fixture and cut_and_flip is a free
    // function.
    const auto reset = [this] { SetUp(); };
    // Each decoder gets a complete, well-formed input, except the quota record, which is 48 equal
    // bytes. At that length all of its fields are read, both times included.
    const std::pair<const char*, std::pair<bytes, decoder>> cases[] = {
        {"descriptor", {d, [](byte_span b) { decode_security_descriptor(b); }}},
        {"acl",
         {bytes(d.begin() + static_cast<std::ptrdiff_t>(field_at(d, 16, 4)), d.end()),
          [](byte_span b) { decode_acl(b, state.v.dacl_view); }}},
        {"sid", {administrators, [](byte_span b) { sid_text(b); }}},
        {"sds", {sds, [](byte_span b) { decode_sds_entries(b, 1); }}},
        {"quota", {bytes(48, 0x11), [](byte_span b) { op_update_record_data(b, 1); }}},
    };
    for (const auto& [what, c] : cases) cut_and_flip(what, c.first, c.second, reset);
    // The index buffer only cut (its flips are all in bytes the walk ignores).
    testing::internal::CaptureStderr();
    // Steps of 7 do not divide the block size, so the cuts fall at changing places within a block.
    // No result is checked: the walk only has to end and stay inside the copy.
    for (size_t length = 0; length <= index.size(); length += 7) {
        const auto copy = std::make_unique<uint8_t[]>(length ? length : 1);
        std::copy(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(length), copy.get());
        decode_secure_index_buffer(byte_span(copy.get(), length));
    }
    testing::internal::GetCapturedStderr();
}

// ---- quota record updates ---------------------------------------

// A quota record: version 2, the flags, bytes used, change time, limits and
// exceeded time; cut to n bytes.
bytes quota_record(size_t n, uint32_t flags = 0x11, uint64_t exceeded = 0) {
    // Always fills all 48 bytes and cuts afterwards, so a field that is missing from a short
    // record was cut off and not just left at zero.
    bytes b(48, 0);
    put_le(b, 0, 2, 4);
    put_le(b, 4, flags, 4);
    put_le(b, 8, 123456789, 8);
    put_le(b, 16, 132000000000001234, 8);  // 2019-04-17 18:40:00.000 UTC
    put_le(b, 24, 0x0000000100000000, 8);
    put_le(b, 32, 0xFFFFFFFFFFFFFFFF, 8);
    put_le(b, 40, exceeded, 8);
    b.resize(n, 0);
    return b;
}

TEST_F(QuotaUpdates, FlagTexts) {
    // 0x00B is 0x001 + 0x002 + 0x008, and 0x008 has no name, so two names come out. Bits above
    // 0xFFF are ignored, as 0xFFFFF008 shows. 0xFF7 sets the 11 bits that have names.
    const std::pair<uint32_t, const char*> cases[] = {
        {0x00B, "Default Limits+Limit Reached"},
        {0x000, ""},
        {0x008, ""},
        {0xFFFFF008, ""},
        {0x011, "Default Limits+Tracking Enabled"},
        {0xFF7,
         "Default Limits+Limit Reached+Id Deleted+Tracking Enabled+Enforcement Enabled+Tracking Requested+"
         "Log Threshold+Log Limit+Out Of Date+Corrupt+Pending Deletes"},
    };
    for (const auto& [value, text] : cases) {
        bytes b(4);
        put_le(b, 0, value, 4);
        EXPECT_EQ(quota_flags_text(b), text) << value;
    }
    EXPECT_EQ(quota_flags_text(bytes{0x01, 0x00, 0x00}), "") << "3 bytes read as 0";
    EXPECT_EQ(quota_flags_text(bytes{0x03}), "Default Limits+Limit Reached");
}

TEST_F(QuotaUpdates, RowFieldsByDataLength) {
    // The first two fields of a row come from the parse state and not from the record, so they are
    // set here.
    state.v.record_offset = 4242;
    state.v.rec.current_lsn = 987654321;
    const std::string change = "2019-04-17 18:40:00.0001234";
    const std::string empty_time = "0000-00-00 00:00:00";
    const std::string warning = "0x0000000001000000", hard = "0xffffffffffffffff";
    struct expected {
        size_t n;
        std::string change, warning, hard, exceeded;
    };
    // The times and limits are tied to exact lengths. At 24 the change time appears, at 32 the
    // warning limit, at 40 the hard limit, at 48 the exceeded time. A length in between, such as
    // 36 or 44, shows none of them although the bytes are there.
    const expected cases[] = {
        {48, change, warning, hard, "0"},       {40, change, warning, hard, empty_time},
        {32, change, warning, "-", empty_time}, {24, change, "-", "-", empty_time},
        {16, empty_time, "-", "-", empty_time}, {36, empty_time, "-", "-", empty_time},
        {44, empty_time, "-", "-", empty_time}, {47, empty_time, "-", "-", empty_time},
    };
    for (const auto& c : cases) {
        // The second argument marks redo data and comes back as the last field. Only the row with
        // 47 bytes is odd and passes 1.
        const auto f = quota_row_fields(quota_record(c.n), c.n % 2);
        ASSERT_EQ(f.size(), 15u);
        EXPECT_EQ(f[0], "4242");
        EXPECT_EQ(f[1], "987654321");
        for (size_t i : {2u, 3u, 4u, 5u, 13u}) EXPECT_EQ(f[i], "-");
        // Version 2 is shown as its four bytes in stored order, as are the limits:
        // 0x0000000100000000 becomes 0x0000000001000000.
        EXPECT_EQ(f[6], "0x02000000");
        EXPECT_EQ(f[7], "Default Limits+Tracking Enabled");
        EXPECT_EQ(f[8], "123456789");
        EXPECT_EQ(f[9], c.change) << c.n;
        EXPECT_EQ(f[10], c.warning) << c.n;
        EXPECT_EQ(f[11], c.hard) << c.n;
        // At 48 bytes an exceeded time of 0 is shown as "0"; the empty time stands for lengths
        // that do not give the field.
        EXPECT_EQ(f[12], c.exceeded) << c.n;
        EXPECT_EQ(f[14], c.n % 2 ? "1" : "0");
    }

    // A longer record (more than 48 bytes) is no length the Part names.
    bytes longer = quota_record(48, 0x11, 132000000000001234);
    longer.resize(56, 0);
    EXPECT_EQ(quota_row_fields(longer, 1)[12], empty_time);
    EXPECT_EQ(quota_row_fields(longer, 1)[10], "-");

    // A set exceeded time.
    EXPECT_EQ(quota_row_fields(quota_record(48, 0x11, 132000000000001234), 1)[12], change);

    // 11 bytes: version and flags, bytes used 0, both times empty, limits "-".
    const auto eleven = quota_row_fields(quota_record(11, 0x0B), 0);
    EXPECT_EQ(eleven[6], "0x02000000");
    EXPECT_EQ(eleven[7], "Default Limits+Limit Reached");
    EXPECT_EQ(eleven[8], "0");
    EXPECT_EQ(eleven[9], empty_time);
    EXPECT_EQ(eleven[12], empty_time);
    EXPECT_EQ(eleven[10], "-");
    EXPECT_EQ(eleven[11], "-");

    const auto none = quota_row_fields({}, 1);
    // An empty record still gives a full row, with "0x" for a version that has no bytes.
    EXPECT_EQ(none[6], "0x");
    EXPECT_EQ(none[7], "");
    EXPECT_EQ(none[8], "0");
}

TEST_F(QuotaUpdates, TimesWithoutALocalTime) {
    // Both times are too large to convert: the exceeded time has all bits set, the change time
    // only the top one. The length of 48 makes the row convert both.
    bytes b = quota_record(48, 0x11, 0xFFFFFFFFFFFFFFFF);
    put_le(b, 16, 0x8000000000000000, 8);
    testing::internal::CaptureStderr();
    const auto f = quota_row_fields(b, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(f[9], "0000-00-00 00:00:00");
    EXPECT_EQ(f[12], "0000-00-00 00:00:00");
    const std::string line = "Error converting UTC to local file time.\n";
    EXPECT_EQ(err, line + line + line + line) << "two lines per time";

    // Other lengths convert nothing.
    testing::internal::CaptureStderr();
    // At 20 bytes no time is shown, so none is converted and nothing is reported, although all
    // bytes are 0xFF.
    quota_row_fields(bytes(20, 0xFF), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(QuotaUpdates, RowsAreDroppedEvenWithTheDebugOutputsOn) {
    debug_folder folder;
    // Taken before the calls, so a file opened by either of them would raise the count.
    const auto before = folder.files();
    // A full record as redo and a short one as undo; neither may leave a line in a file that is
    // already open.
    op_update_record_data(quota_record(48), 1);
    op_update_record_data(quota_record(24), 0);
    EXPECT_EQ(folder.files().size(), before.size()) << "the quota stream is never opened";
    for (const auto& name : before) {
        const auto lines = folder.lines(name);
        EXPECT_EQ(lines.size(), 1u) << name << ": the header row only";
    }
}

TEST_F(QuotaUpdates, DispatchCallsTheHandlerForRedoAndUndo) {
    for (uint16_t op : {update_record_data_root, update_record_data_allocation}) {
        log_record_spec r;
        r.lsn = 1000;
        r.redo_operation = op;
        r.undo_operation = op;
        r.redo = quota_record(48);
        r.undo = quota_record(40);
        r.target_attribute = 0x0040;
        // Keeps whatever the handler may report about times out of the test output.
        testing::internal::CaptureStderr();
        decode_log_record(make_log_record(r), 1000);
        testing::internal::GetCapturedStderr();
        // The rows are dropped, so the abort flag is what can be checked after the record has gone
        // through the dispatch.
        EXPECT_FALSE(state.v.abort) << op;
    }
}

}  // namespace
