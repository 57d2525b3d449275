/*
 * Checks whether data starts with a plausible change-journal record and, if so, publishes it in
 * the shared parse state. The checks all run before the first result is stored, and a refusal
 * clears the USN texts. An accepted record fills those texts, updates the found files when it
 * tells of a deletion, writes a CSV row when rows are switched on, and finally becomes the current
 * record's file number, name and target.
 */
#include "journal/decoders/usn_records.h"

#include <cstdio>

#include "journal/core/debug_outputs.h"
#include "journal/core/decimal_texts.h"
#include "journal/core/journal_time.h"
#include "journal/core/parse_state.h"
#include "journal/core/value_texts.h"
#include "journal/decoders/found_files.h"
#include "platform/base/byte_reader.h"

namespace zentrel {
namespace {

constexpr uint64_t root_folder = 5;
constexpr uint64_t first_user_record = 11;

// A version 2 USN record.
namespace usn_record {
constexpr uint64_t major_version = 4;
constexpr uint64_t minor_version = 6;
constexpr uint64_t file_reference = 8;
// The last two bytes of the 8-byte reference at 8; its first six are the record number. The parent
// reference at 16 is split the same way.
constexpr uint64_t file_sequence_number = 14;
constexpr uint64_t parent_file_reference = 16;
constexpr uint64_t parent_sequence_number = 22;
constexpr uint64_t usn = 24;
constexpr uint64_t time_stamp = 32;
constexpr uint64_t reason = 40;
constexpr uint64_t source_info = 44;
constexpr uint64_t security_id = 48;
constexpr uint64_t file_attributes = 52;
constexpr uint64_t file_name_length = 56;
constexpr uint64_t file_name = 60;  // the name offset field is not trusted
}  // namespace usn_record
constexpr uint64_t directory_attribute = 0x10;

struct reason_name {
    uint32_t flag;
    const char* name;
};

// Table order, not bit order, decides the order of the names in the text. Each name carries its
// own "+", and the last one is cut off after joining.
constexpr reason_name reasons[] = {
    {0x00000100, "FILE_CREATE+"},
    {0x00001000, "RENAME_OLD_NAME+"},
    {0x00002000, "RENAME_NEW_NAME+"},
    {0x00008000, "BASIC_INFO_CHANGE+"},
    {0x00000400, "EA_CHANGE+"},
    {0x00000800, "SECURITY_CHANGE+"},
    {0x00004000, "INDEXABLE_CHANGE+"},
    {0x00010000, "HARD_LINK_CHANGE+"},
    {0x00020000, "COMPRESSION_CHANGE+"},
    {0x00040000, "ENCRYPTION_CHANGE+"},
    {0x00080000, "OBJECT_ID_CHANGE+"},
    {0x00100000, "REPARSE_POINT_CHANGE+"},
    {0x00800000, "INTEGRITY_CHANGE+"},
    {0x00000004, "DATA_TRUNCATION+"},
    {0x00000002, "DATA_EXTEND+"},
    {0x00000001, "DATA_OVERWRITE+"},
    {0x00200000, "STREAM_CHANGE+"},
    {0x00400000, "TRANSACTED_CHANGE+"},
    {0x00000040, "NAMED_DATA_TRUNCATION+"},
    {0x00000020, "NAMED_DATA_EXTEND+"},
    {0x00000010, "NAMED_DATA_OVERWRITE+"},
    {0x01000000, "DESIRED_STORAGE_CLASS_CHANGE+"},
    {0x00000200, "FILE_DELETE+"},
    {0x80000000, "CLOSE+"},
};

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Clearing here keeps the texts of an earlier record from being taken for those of the refused
// one.
bool reject() {
    clear_usn_texts();
    return false;
}

}  // namespace

// Bits without a table entry add nothing, so a field holding only such bits gives an empty text,
// just as a zero field does. For example, 0x80000100 gives "FILE_CREATE+CLOSE".
std::string usn_reason_flags_text(byte_span field) {
    if (field.size() != 4) return {};
    const uint64_t flags = le_integer(field);
    std::string text;
    for (const auto& r : reasons)
        if (flags & r.flag) text += r.name;
    if (!text.empty()) text.pop_back();
    return text;
}

void clear_usn_texts() { state.v.rec.usn = usn_record_texts{}; }

bool decode_usn_records(byte_span data) {
    auto& v = state.v;
    auto& rec = v.rec;
    if (field_at(data, usn_record::major_version, 2) != 2 || field_at(data, usn_record::minor_version, 2) != 0)
        return reject();
    const uint64_t file = field_at(data, usn_record::file_reference, 6);
    const uint64_t file_sequence = field_at(data, usn_record::file_sequence_number, 2);
    if (file == 0 || file_sequence == 0) return reject();
    const uint64_t parent = field_at(data, usn_record::parent_file_reference, 6);
    const uint64_t parent_sequence = field_at(data, usn_record::parent_sequence_number, 2);
    // Parents 0 to 4 and 6 to 10 are refused; 5, the root folder, and everything from 11 up pass.
    if (parent != root_folder && parent < first_user_record) return reject();
    const uint64_t usn = field_at(data, usn_record::usn, 8);
    if (usn == 0) return reject();

    const uint64_t stamp = field_at(data, usn_record::time_stamp, 8);
    const bool converted = utc_to_local_filetime(stamp) != UINT64_MAX;
    const std::string time = filetime_text(stamp);
    if (!converted || time.empty()) return reject();
    char units[8];
    // The stamp counts 100-nanosecond units, so the remainder is the part below a millisecond,
    // padded to four digits: a stamp ending in 1230042 gives "0042".
    std::snprintf(units, sizeof units, "%04u", static_cast<unsigned>(stamp % 10000));

    const std::string reason = usn_reason_flags_text(slice_bytes(data, usn_record::reason, 4));
    // Empty means that no known reason bit is set, or that the data ends before the four bytes do.
    if (reason.empty()) return reject();
    // Since only zeros pass, the CSV row below can write both fields as constants, like the
    // version numbers 2 and 0.
    if (field_at(data, usn_record::source_info, 4) != 0 || field_at(data, usn_record::security_id, 4) != 0)
        return reject();
    const std::string attributes = file_attribute_flags_text(slice_bytes(data, usn_record::file_attributes, 4));
    // A device that is also compressed, encrypted or sparse is taken as a sign that the bytes are
    // no real record.
    if (contains(attributes, "device") && (contains(attributes, "compressed") || contains(attributes, "encrypted") ||
                                           contains(attributes, "sparse_file")))
        return reject();
    const uint64_t name_length = field_at(data, usn_record::file_name_length, 2);
    const byte_span name_field = slice_bytes(data, usn_record::file_name, name_length);
    if (name_length == 0 || name_field.empty() || name_field[0] == 0) return reject();

    auto& usn_texts = rec.usn;
    usn_texts.usn_text = unsigned_decimal_text(usn);
    usn_texts.time_text = time + units;
    usn_texts.reason_text = reason;
    usn_texts.file_name = utf16_text(name_field);

    found_file deleted;
    deleted.MFTReference = file;
    deleted.MFTParentReference = parent;
    deleted.FileName = usn_texts.file_name;
    if (contains(reason, "FILE_DELETE")) {
        // The lookup runs while only the two references and the name are filled in, so the key
        // must not come to depend on the time or size set afterwards.
        const auto stored = v.found_files.find(found_file_key(deleted));
        deleted.TimeStamp = usn_texts.time_text;
        // The USN fields read here hold no file size, so it is taken from the stored entry when
        // there is one.
        if (stored != v.found_files.end()) deleted.RealSize = stored->second.RealSize;
        if (state.report_mode == 0) {
            const bool folder = le_integer(slice_bytes(data, usn_record::file_attributes, 4)) & directory_attribute;
            note_deleted_file(deleted, file_sequence, folder);
        } else if (stored != v.found_files.end()) {
            report_found_file(deleted);
        }
        // Erasing comes last because it invalidates the iterator, which the size copy and the
        // report condition above still use.
        if (stored != v.found_files.end()) v.found_files.erase(stored);
    }

    if (state.usn_rows)
        write_csv_row(state.usn_csv, {wide_to_utf8(base::read_utf16le(base::bytes_of(usn_texts.file_name))),
                                      usn_texts.usn_text, usn_texts.time_text, reason, unsigned_decimal_text(file),
                                      unsigned_decimal_text(file_sequence), unsigned_decimal_text(parent),
                                      unsigned_decimal_text(parent_sequence), attributes, "2", "0", "0x00000000", "0"});

    // The old number must be saved before the next line overwrites it.
    rec.saved_mft_number = rec.current_mft_number;
    rec.current_mft_number = static_cast<int64_t>(file);
    v.remembered_mft_number = rec.current_mft_number;
    rec.record_name = usn_texts.file_name;
    rec.record_sequence_number = file_sequence;
    rec.target_text = "$DATA:$J";
    return true;
}

}  // namespace zentrel
