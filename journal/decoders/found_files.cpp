/*
 * Collects the files found during a parse, hands them to the caller's callback and remembers which
 * name belongs to which MFT reference. Deleted files are gathered under reference and sequence
 * number while records are decoded and reported together afterwards, because a later record can
 * still change their name or size. The name table serves records that carry no name of their own:
 * record_reference_name fills it and known_reference_name reads it, comparing LSNs.
 */
#include "journal/decoders/found_files.h"

#include "journal/core/decimal_texts.h"
#include "journal/core/parse_state.h"
#include "platform/base/byte_reader.h"

namespace zentrel {

// The '+' keeps the numbers apart: reference 45 with parent 5 gives "45+5+", reference 4 with
// parent 55 gives "4+55+". Storing a file under a key already present replaces the earlier one.
std::string found_file_key(const found_file& file) {
    std::string key = unsigned_decimal_text(file.MFTReference);
    key += '+';
    key += unsigned_decimal_text(file.MFTParentReference);
    key += '+';
    key += file.FileName;
    return key;
}

void store_found_file(const found_file& file) { state.v.found_files[found_file_key(file)] = file; }

namespace {

// The texts are locals, so the pointers handed out end with the call. When both callbacks are set,
// the one with details is used.
void report(const found_file& file, const parse_result_details& details) {
    if (!state.callback && !state.callback_ex) return;
    const std::u16string name = base::read_utf16le(base::bytes_of(file.FileName));
    const std::string parent = decimal_text(static_cast<int64_t>(file.MFTParentReference));
    const std::string reference = decimal_text(static_cast<int64_t>(file.MFTReference));
    const std::string size = unsigned_decimal_text(file.RealSize);
    if (state.callback_ex)
        state.callback_ex(name.c_str(), parent.c_str(), reference.c_str(), file.TimeStamp.c_str(), size.c_str(),
                          &details, state.context);
    else
        state.callback(name.c_str(), parent.c_str(), reference.c_str(), file.TimeStamp.c_str(), size.c_str(),
                       state.context);
}

}  // namespace

void report_found_file(const found_file& file) { report(file, parse_result_details{0, 0}); }

// The sequence number in the key keeps apart files that used the same MFT record one after
// another. The highest LSN decides the name, and on equal LSNs the later call wins.
void note_deleted_file(const found_file& file, uint64_t sequence, bool folder) {
    const uint64_t lsn = state.v.rec.current_lsn;
    auto [it, added] = state.v.deleted_files.try_emplace({file.MFTReference, sequence});
    deleted_file& kept = it->second;
    if (added || lsn >= kept.lsn) {
        const uint64_t known_size = kept.file.RealSize;
        kept.file = file;
        // A size of 0 does not erase a known one: after "a" with 4096 bytes at LSN 700, "b" with
        // size 0 at LSN 900 is kept as "b" with 4096.
        if (kept.file.RealSize == 0) kept.file.RealSize = known_size;
        kept.lsn = lsn;
    } else if (kept.file.RealSize == 0) {
        kept.file.RealSize = file.RealSize;
    }
    // Once one record has named a folder, it stays a folder.
    kept.folder = kept.folder || folder;
}

// Run it once, after the walk: the entries are not removed, so a second call would report them
// again.
void report_deleted_files() {
    for (const auto& [key, d] : state.v.deleted_files)
        report(d.file, parse_result_details{key.second, d.folder ? 1 : 0});
}

void record_reference_name(uint64_t reference, uint64_t lsn, std::string_view name) {
    auto& v = state.v;
    const std::string text = decimal_text(static_cast<int64_t>(reference));
    const auto found = v.reference_name_keys.find(text);
    // A negative row number counts as no row, so the reference gets a new one.
    if (found == v.reference_name_keys.end() || found->second < 0) {
        const auto row = static_cast<int64_t>(v.next_row_index);
        v.reference_names[row] = {text, std::string(name), decimal_text(static_cast<int64_t>(lsn))};
        v.reference_name_keys[text] = row;
        ++v.next_row_index;
        return;
    }
    auto& row = v.reference_names[found->second];
    // A record at LSN 900 that repeats a name first seen at 700 must not move the LSN up, or
    // known_reference_name would no longer give that name to the record at 900.
    if (row[1] == name) return;  // the first record that carried the name keeps its LSN
    row = {text, std::string(name), decimal_text(static_cast<int64_t>(lsn))};
}

std::string known_reference_name() {
    auto& v = state.v;
    if (v.next_row_index == 0) return {};
    const auto found = v.reference_name_keys.find(decimal_text(v.rec.current_mft_number));
    if (found == v.reference_name_keys.end()) return {};
    const auto row = v.reference_names.find(found->second);
    if (row == v.reference_names.end()) return {};
    try {
        // The name must come from an earlier record: one stored at LSN 700 is returned at 900 but
        // not at 700 itself. An LSN text that cannot be read sets the abort flag, so callers test
        // that as well as an empty result.
        if (decimal_value(row->second[2]) < static_cast<int64_t>(v.rec.current_lsn)) return row->second[1];
    } catch (...) {
        v.abort = true;
    }
    return {};
}

}  // namespace zentrel
