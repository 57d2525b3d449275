// A check in front of TSK's exFAT metadata: the name it copies is never empty.
#include "platform/engines/exfat_entry_guard.h"

#include <tsk/fs/tsk_exfatfs.h>
#include <tsk/libtsk.h>

#include <algorithm>

namespace engines {
namespace {

constexpr uint8_t file_type = 0x05, stream_type = 0x40, name_type = 0x41;  // low 7 bits of the type byte
constexpr unsigned name_bytes_per_entry = 30;

bool is_type(const FATFS_DENTRY& d, uint8_t type) { return (d.data[0] & 0x7F) == type; }

// The entry TSK takes after `from`: the next slot, or for the last slot of an
// allocated cluster the first slot of the cluster the FAT chains to. The same
// steps and tests as TSK's own search, so the count found is the one it finds.
bool next_entry(FATFS_INFO* fatfs, TSK_INUM_T from, bool want_stream, TSK_INUM_T& at, FATFS_DENTRY& d) {
    auto matches = [&] { return want_stream ? exfatfs_is_file_stream_dentry(&d, fatfs) != 0 : is_type(d, name_type); };
    const TSK_DADDR_T sector = FATFS_INODE_2_SECT(fatfs, from);
    const TSK_DADDR_T cluster = FATFS_SECT_2_CLUST(fatfs, sector);
    const int8_t cluster_alloc = exfatfs_is_cluster_alloc(fatfs, cluster);
    if (cluster_alloc == -1) return false;
    at = from + 1;
    if (fatfs_inum_is_in_range(fatfs, at) && fatfs_dentry_load(fatfs, &d, at) == 0 && matches()) return true;
    if (cluster_alloc != 1) return false;
    const uint64_t ssize = fatfs->ssize;
    const uint64_t last_slot = FATFS_CLUST_2_SECT(fatfs, cluster) * ssize + fatfs->csize * ssize - sizeof(FATFS_DENTRY);
    if (sector * ssize + FATFS_INODE_2_OFF(fatfs, from) != last_slot) return false;
    TSK_DADDR_T next = 0;
    if (fatfs_getFAT(fatfs, cluster, &next) != 0 || next == 0) return false;
    at = FATFS_SECT_2_INODE(fatfs, FATFS_CLUST_2_SECT(fatfs, next));
    return fatfs_inum_is_in_range(fatfs, at) && fatfs_dentry_load(fatfs, &d, at) == 0 && matches();
}

// The safe count for the set whose file entry is `file` at inum, found the way
// TSK will walk it when it copies the set's metadata.
unsigned safe_count_of(FATFS_INFO* fatfs, TSK_INUM_T inum, const FATFS_DENTRY& file, uint8_t is_alloc) {
    const unsigned count = file.data[1];
    TSK_INUM_T at = 0;
    FATFS_DENTRY stream{};
    // Without its stream extension TSK copies no name at all.
    bool found = next_entry(fatfs, inum, true, at, stream) && fatfs_dentry_load(fatfs, &stream, at) == 0 &&
                 fatfs->is_dentry(fatfs, &stream, FATFS_DATA_UNIT_ALLOC_STATUS_ENUM(is_alloc), is_alloc) &&
                 (file.data[0] >> 7) == (stream.data[0] >> 7) && is_type(stream, stream_type);
    unsigned names = 0;
    FATFS_DENTRY name{};
    for (TSK_INUM_T prev = at; found && names + 1 < count; prev = at, ++names)
        if (!next_entry(fatfs, prev, false, at, name)) break;
    tsk_error_reset();  // the probes above may leave TSK's error set
    if (!found) return count;
    return safe_secondary_count(count, stream.data[3], names);
}

void set_no_name_error(TSK_INUM_T inum) {
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_FS_INODE_COR);
    tsk_error_set_errstr("exFAT entry set %" PRIuINUM " has no name", inum);
}

TSK_RETVAL_ENUM copy_with_count(FATFS_INFO* fatfs, TSK_INUM_T inum, const FATFS_DENTRY& dentry, uint8_t is_alloc,
                                TSK_FS_FILE* file, unsigned count) {
    FATFS_DENTRY copy = dentry;
    copy.data[1] = uint8_t(count);
    return exfatfs_dinode_copy(fatfs, inum, &copy, is_alloc, file);
}

TSK_RETVAL_ENUM guarded_copy(FATFS_INFO* fatfs, TSK_INUM_T inum, FATFS_DENTRY* dentry, uint8_t is_alloc,
                             TSK_FS_FILE* file) {
    if (!dentry || !is_type(*dentry, file_type)) return exfatfs_dinode_copy(fatfs, inum, dentry, is_alloc, file);
    const unsigned safe = safe_count_of(fatfs, inum, *dentry, is_alloc);
    if (safe == dentry->data[1]) return exfatfs_dinode_copy(fatfs, inum, dentry, is_alloc, file);
    if (safe == 0) {
        set_no_name_error(inum);
        return TSK_COR;  // an inode walk skips it
    }
    return copy_with_count(fatfs, inum, *dentry, is_alloc, file, safe);
}

// TSK's lookup by address copies the set itself; the same steps, with the
// safe count, for the sets the check changes.
uint8_t guarded_lookup(FATFS_INFO* fatfs, TSK_FS_FILE* file, TSK_INUM_T inum) {
    FATFS_DENTRY d{};
    const bool file_entry = file && file->meta && fatfs_inum_is_in_range(fatfs, inum) &&
                            FATFS_INODE_2_SECT(fatfs, inum) <= fatfs->fs_info.last_block &&
                            fatfs_dentry_load(fatfs, &d, inum) == 0 && is_type(d, file_type);
    tsk_error_reset();
    if (!file_entry) return exfatfs_inode_lookup(fatfs, file, inum);
    const int8_t sector_alloc = fatfs_is_sectalloc(fatfs, FATFS_INODE_2_SECT(fatfs, inum));
    if (sector_alloc == -1 ||
        !fatfs->is_dentry(fatfs, &d, FATFS_DATA_UNIT_ALLOC_STATUS_ENUM(sector_alloc), uint8_t(sector_alloc)))
        return exfatfs_inode_lookup(fatfs, file, inum);
    const auto is_alloc = uint8_t(sector_alloc);
    const unsigned safe = safe_count_of(fatfs, inum, d, is_alloc);
    if (safe == d.data[1]) return exfatfs_inode_lookup(fatfs, file, inum);
    if (safe == 0) {
        set_no_name_error(inum);
        return 1;
    }
    switch (copy_with_count(fatfs, inum, d, is_alloc, file, safe)) {
    case TSK_OK: return 0;
    case TSK_COR: tsk_error_reset(); return 0;  // a name it could not convert; the rest stands, as in TSK
    default: return 1;
    }
}

}  // namespace

unsigned safe_secondary_count(unsigned count, unsigned name_length, unsigned names_found) {
    // TSK copies min(30, 2 * length - copied) bytes from each name entry into
    // an 8-bit byte counter and converts counter / 2 characters where it stops:
    // after count - 1 name entries, or at the first missing one (when it has
    // seen any). A counter of 0 there is the abort.
    if (count < 2) return 0;
    const unsigned names = std::min(names_found, count - 1);
    if (names == 0) return count;  // stops before the first name entry: converts nothing
    uint8_t copied = 0;
    unsigned last_nonzero = 0;
    for (unsigned j = 1; j <= names; ++j) {
        const int remaining = int(name_length) * 2 - int(copied);
        const auto take = uint8_t(remaining > int(name_bytes_per_entry) ? name_bytes_per_entry : unsigned(remaining));
        copied = uint8_t(copied + take);
        if (copied != 0 && j < names) last_nonzero = j;
    }
    if (copied != 0) return count;
    return last_nonzero ? last_nonzero + 1 : 0;
}

bool guard_exfat_entry_sets(TSK_FS_INFO* fs) {
    if (!fs || fs->ftype != TSK_FS_TYPE_EXFAT) return false;
    auto* fatfs = reinterpret_cast<FATFS_INFO*>(fs);
    // Only a record laid out as this build expects carries TSK's own functions here.
    if (fatfs->dinode_copy != &exfatfs_dinode_copy || fatfs->inode_lookup != &exfatfs_inode_lookup) return false;
    fatfs->dinode_copy = guarded_copy;
    fatfs->inode_lookup = guarded_lookup;
    return true;
}

}  // namespace engines
