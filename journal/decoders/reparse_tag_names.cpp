/*
 * Turns a stored reparse tag into a short fixed name by a linear search of one constant table, and
 * falls back to the tag's hexadecimal value when the table lacks it, so an unlisted tag stays
 * identifiable in the result.
 */
#include "journal/decoders/reparse_tag_names.h"

#include <cstdio>
#include <utility>

namespace zentrel {

std::string reparse_tag_name(byte_span tag_bytes) {
    // Searched in this order: the first equal value names the tag.
    static const std::pair<uint32_t, const char*> names[] = {
        {0x00000000, "RESERVED_ZERO"},
        {0x00000001, "RESERVED_ONE"},
        {0x00000002, "RESERVED_TWO"},
        {0x80000005, "DRIVER_EXTENDER"},
        {0x80000006, "HSM2"},
        {0x80000007, "SIS"},
        {0x80000008, "WIM"},
        {0x80000009, "CSV"},
        {0x8000000A, "DFS"},
        {0x8000000B, "FILTER_MANAGER"},
        {0x80000012, "DFSR"},
        {0x80000013, "DEDUP"},
        {0x80000014, "NFS"},
        {0x80000015, "FILE_PLACEHOLDER"},
        {0x80000017, "WOF"},
        {0x80000018, "WCI"},
        {0x80000019, "GLOBAL_REPARSE"},
        {0x8000001B, "APPEXECLINK"},
        {0x8000001E, "HFS"},
        {0x80000020, "UNHANDLED"},
        {0x80000021, "ONEDRIVE"},
        {0x80000023, "AF_UNIX"},
        {0x9000001C, "PROJFS"},
        {0x9000001A, "CLOUD"},
        {0x90001018, "WCI_1"},
        {0x9000101A, "CLOUD_1"},
        {0x9000201A, "CLOUD_2"},
        {0x9000301A, "CLOUD_3"},
        {0x9000401A, "CLOUD_4"},
        {0x9000501A, "CLOUD_5"},
        {0x9000601A, "CLOUD_6"},
        {0x9000701A, "CLOUD_7"},
        {0x9000801A, "CLOUD_8"},
        {0x9000901A, "CLOUD_9"},
        {0x9000A01A, "CLOUD_a"},
        {0x9000B01A, "CLOUD_B"},
        {0x9000C01A, "CLOUD_C"},
        {0x9000D01A, "CLOUD_D"},
        {0x9000E01A, "CLOUD_E"},
        {0x9000F01A, "CLOUD_F"},
        {0x0000A000, "GVFS"},
        {0xA0000003, "MOUNT_POINT"},
        {0xA000000C, "SYMLINK"},
        {0xA0000010, "IIS_CACHE"},
        {0xA0000019, "GLOBAL_REPARSE"},
        {0xA000001D, "LX_SYMLINK"},
        {0xA000001F, "WCI_TOMBSTONE"},
        {0xA0000022, "GVFS_TOMBSTONE"},
        {0xA0000027, "WCI_LINK"},
        {0xA0001027, "WCI_LINK_1"},
        {0xA0000028, "DATALESS_CIM"},
        {0xC0000004, "HSM"},
        {0xA0000014, "APPXSTRM"},
    };
    // The stored bytes are little-endian: 03 00 00 A0 becomes 0xA0000003, which the table names
    // MOUNT_POINT. The cast keeps the low 32 bits, the width of the table's values.
    const auto tag = static_cast<uint32_t>(le_integer(tag_bytes));
    // The whole value must match, not single bits. Two values share the name GLOBAL_REPARSE, so a
    // name cannot always be turned back into its tag.
    for (const auto& [value, name] : names)
        if (value == tag) return name;
    // The fallback takes 17 characters and the terminator, as eight zero-padded digits are the
    // most a 32-bit tag prints: 3 gives "UNKNOWN(00000003)".
    char buf[24];
    std::snprintf(buf, sizeof buf, "UNKNOWN(%08x)", tag);
    return buf;
}

}  // namespace zentrel
