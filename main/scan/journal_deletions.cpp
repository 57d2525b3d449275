/*
 * Decides whether a deletion read from the NTFS change journal is still a deleted file worth
 * showing. read_live_facts asks the volume for the file's record and for a live file of that name
 * in the parent folder; settle_journal_result drops the entry or corrects its kind, size and
 * reference from those facts.
 */
#include "main/scan/journal_deletions.h"

#include "main/disks/disk_engine.h"
#include "main/store/path_functions.h"

namespace {

// The sequence number a record takes when its file is deleted (0 is skipped).
uint64_t after_deletion(uint64_t sequence) { return sequence >= 0xFFFF ? 1 : sequence + 1; }

}  // namespace

journal_live_facts read_live_facts(const disk_engine& pair, void* volume, const NTFS_USN& usn) {
    journal_live_facts facts;
    const uint64_t reference = parse_u64(usn.MFTReference);
    if (reference != 0) facts.record = pair.ntfs_record(volume, reference);
    facts.live_name = pair.ntfs_live_name(volume, parse_u64(usn.MFTParentReference), usn.FileName);
    return facts;
}

std::optional<NTFS_USN> settle_journal_result(NTFS_USN usn, const journal_live_facts& facts) {
    // Without a sequence number no reuse can be told from the file itself.
    const uint64_t sequence = parse_u64(usn.Reserved1);
    const auto& record = facts.record;
    // A record in use with the same sequence number is still this file, so it was not deleted.
    if (record && record->in_use && (sequence == 0 || record->sequence == sequence)) return std::nullopt;
    if (facts.live_name == 1) return std::nullopt;
    // For journal sequence 5, a free record at 5 or 6 still describes this file; at 7 it has been
    // reused.
    const bool describes = record && !record->in_use && sequence != 0 &&
                           (record->sequence == sequence || record->sequence == after_deletion(sequence));
    const bool folder = usn.Reserved2 == journal_folder_kind || (describes && record->folder);
    if (folder) {
        usn.Reserved2 = journal_folder_kind;
        usn.RealSize = "0";
    } else if (describes) {
        usn.RealSize = std::to_string(record->size);
    }
    // The record no longer stands for this file, so its reference must not lead a reader to other
    // content.
    if (!describes) usn.MFTReference.clear();
    return usn;
}
