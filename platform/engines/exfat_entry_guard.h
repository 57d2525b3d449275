#pragma once
// TSK's exFAT reader aborts the process (an assertion in its name conversion)
// when it builds the metadata of a file entry set whose name comes to zero
// characters: a stream extension saying name length 0, or a 128-character name
// whose byte count wraps its 8-bit counter. One byte of a deleted entry is
// enough, and the orphan search meets every such set on the volume.
#include <cstdint>

struct TSK_FS_INFO;

namespace engines {

// How many secondary entries TSK may be told a set has so that the name it
// copies is never empty: count itself when it is safe, a smaller count that
// stops at a non-empty name, or 0 when no count is safe. name_length is the
// stream extension's, names_found how many name entries follow the stream in a
// row (TSK stops at the first that is not one).
unsigned safe_secondary_count(unsigned count, unsigned name_length, unsigned names_found);

// Routes the metadata of every exFAT file entry set of fs through a check that
// hands TSK a copy of the file entry with a safe count (bytes on disk and file
// contents are untouched), and declines sets with no safe count. False when fs
// is not an exFAT volume of the TSK build this was compiled against.
bool guard_exfat_entry_sets(TSK_FS_INFO* fs);

}  // namespace engines
