/*
 * Rebuilds the open attribute tables as rows of text columns that are looked up by key text. A
 * record that opens an attribute gives one row under its target attribute, while a restart table
 * dump gives a row per entry under the entry's offset. fill_row brings the 40-byte and 44-byte
 * forms into the same columns, and write_key keeps the rows and the key index in step. A names
 * dump has to come after the rows it names, since it fills column 12 of existing ones. Regular and
 * carved records share this code but have separate tables in the parse state.
 */
#include "journal/decoders/open_attribute_tables.h"

#include <algorithm>
#include <cstdio>

#include "journal/core/decimal_texts.h"
#include "journal/core/parse_state.h"
#include "journal/core/value_texts.h"

namespace zentrel {
namespace {

// A restart table dump: its header, then entries of entry_size bytes.
namespace restart_table {
constexpr uint64_t entry_size = 0;
constexpr uint64_t number_entries = 2;
// Offsets used as keys count from the start of the dump, header included, so the first entry has
// the key 0x0018.
constexpr uint64_t header_size = 24;
}  // namespace restart_table

// The two forms of an open attribute entry. Both begin with the allocation
// field of restart table entries.
namespace short_entry {  // 40 bytes
constexpr uint64_t allocated_or_next_free = 0;
constexpr uint64_t bytes_per_index_buffer = 4;
constexpr uint64_t attribute_type_code = 8;
constexpr uint64_t dirty_pages_seen = 12;
constexpr uint64_t reserved = 13;
constexpr uint64_t file_reference = 16;
constexpr uint64_t sequence_number = 22;
constexpr uint64_t lsn_of_open_record = 24;
constexpr uint64_t overlay_pointer = 32;
constexpr uint64_t size = 40;
}  // namespace short_entry

namespace long_entry {  // 44 bytes
constexpr uint64_t allocated_or_next_free = 0;
constexpr uint64_t overlay_pointer = 4;
constexpr uint64_t file_reference = 8;
constexpr uint64_t sequence_number = 14;
constexpr uint64_t lsn_of_open_record = 16;
constexpr uint64_t dirty_pages_seen = 24;  // and the name-present flag and reserved bytes
constexpr uint64_t attribute_type_code = 28;
constexpr uint64_t attribute_name = 32;
constexpr uint64_t bytes_per_index_buffer = 40;
constexpr uint64_t size = 44;
}  // namespace long_entry

// An entry of an attribute names dump: the name's UTF-16 bytes, then a zero unit.
namespace attribute_name_entry {
constexpr uint64_t index = 0;
constexpr uint64_t name_length = 2;
constexpr uint64_t name = 4;
constexpr uint64_t terminator_size = 2;
}  // namespace attribute_name_entry
constexpr uint64_t largest_key = 0xFFFF;  // key texts have four hex digits

enum class entry_layout { short40, long44 };

// Holds references to a table and its own key index in the parse state, so that a helper changes
// both together and cannot pair regular rows with carved keys.
struct table_ref {
    open_attribute_table& rows;
    open_attribute_key_index& keys;
};

table_ref regular() { return {state.v.open_attributes, state.v.open_attribute_keys}; }
table_ref carved() { return {state.v.carved_open_attributes, state.v.carved_open_attribute_keys}; }

// "0x" and the stored bytes, most significant first; "0x" for a missing field.
std::string hex_value(byte_span field) {
    std::string out = "0x";
    // Runs from the last byte to the first, so the stored bytes 18 00 00 00 give "0x00000018". The
    // decrement inside the test lets an empty field end the loop at once instead of wrapping the
    // unsigned index.
    for (size_t i = field.size(); i-- > 0;) out += bytes_to_hex(field.subspan(i, 1));
    return out;
}

// Keeps the bytes in stored order, unlike hex_value: a type code stored as 80 00 00 00 gives
// "0x80000000".
std::string hex_stored(byte_span field) { return "0x" + bytes_to_hex(field); }

std::string number(byte_span field) { return unsigned_decimal_text(le_integer(field)); }

// Columns 1 to 11 and 13 of an entry; column 0 and 12 are the caller's.
void fill_row(open_attribute_row& row, byte_span e, entry_layout layout, bool opened) {
    if (layout == entry_layout::short40) {
        // A restart table entry in use is marked 0xFFFFFFFF, so a newly opened attribute gets that
        // mark whatever its own field holds. Rows from a dump show the field as stored.
        row[1] = opened ? "0xFFFFFFFF" : hex_value(slice_bytes(e, short_entry::allocated_or_next_free, 4));
        row[2] = hex_stored(slice_bytes(e, short_entry::dirty_pages_seen, 1));
        row[3] = number(slice_bytes(e, short_entry::bytes_per_index_buffer, 4));
        row[5] = hex_stored(slice_bytes(e, short_entry::attribute_type_code, 4));
        row[6] = hex_stored(slice_bytes(e, short_entry::reserved, 3));
        row[7] = number(slice_bytes(e, short_entry::file_reference, 6));
        row[8] = number(slice_bytes(e, short_entry::sequence_number, 2));
        row[9] = number(slice_bytes(e, short_entry::lsn_of_open_record, 8));
        row[10] = hex_value(slice_bytes(e, short_entry::overlay_pointer, 8));
        row[11] = "-";
        // Column 13 tells later readers which form the entry had: 0 for 40 bytes, 1 for 44.
        row[13] = "0";
    } else {
        row[1] = opened ? "0xFFFFFFFF" : hex_value(slice_bytes(e, long_entry::allocated_or_next_free, 4));
        // In the long form the dirty-pages byte goes out with the three bytes after it in column
        // 6, so this column has no value of its own.
        row[2] = "-";
        row[3] = number(slice_bytes(e, long_entry::bytes_per_index_buffer, 4));
        row[5] = hex_stored(slice_bytes(e, long_entry::attribute_type_code, 4));
        row[6] = hex_stored(slice_bytes(e, long_entry::dirty_pages_seen, 4));
        row[7] = number(slice_bytes(e, long_entry::file_reference, 6));
        row[8] = number(slice_bytes(e, long_entry::sequence_number, 2));
        row[9] = number(slice_bytes(e, long_entry::lsn_of_open_record, 8));
        row[10] = hex_value(slice_bytes(e, long_entry::overlay_pointer, 4));
        row[11] = hex_value(slice_bytes(e, long_entry::attribute_name, 8));
        row[13] = "1";
    }
    row[4] = "-";
}

// Writes column 0 of the row, moving its index entry to the new text.
void write_key(table_ref t, int64_t row_key, const std::string& key_text) {
    auto& row = t.rows[row_key];
    const auto old = t.keys.find(row[0]);
    // The old text is removed just when it still leads to this row; if another row has taken it
    // over since, that row must stay reachable.
    if (old != t.keys.end() && old->second == row_key) t.keys.erase(old);
    row[0] = key_text;
    // If another row held this text, the index now leads to the new row instead.
    t.keys[key_text] = row_key;
}

int64_t open_entry(table_ref t, byte_span redo, bool carved_record) {
    auto& v = state.v;
    try {
        // The size alone decides the form. Data of another length changes neither the table nor
        // the record's MFT number.
        if (redo.size() != short_entry::size && redo.size() != long_entry::size) return -1;
        const entry_layout layout = redo.size() == short_entry::size ? entry_layout::short40 : entry_layout::long44;
        const uint64_t mft = field_at(
            redo, layout == entry_layout::short40 ? short_entry::file_reference : long_entry::file_reference, 6);
        v.rec.current_mft_number = static_cast<int64_t>(mft);
        v.remembered_mft_number = static_cast<int64_t>(mft);
        // Lookup is by exact text, so to meet a row from a dump the target attribute's bytes must
        // give the same four digits as open_attribute_key_text, high byte first.
        const std::string key_text = "0x" + bytes_to_hex(v.rec.target_attribute);
        int64_t row_key = open_attribute_row_key(t.keys, key_text);
        if (row_key < 0) {
            // Rows are numbered from 0 without gaps, so their count is the next free key: after a
            // dump of three entries, rows 0 to 2, the next new attribute gets 3. Removing single
            // rows would break this.
            row_key = static_cast<int64_t>(t.rows.size());
            write_key(t, row_key, key_text);
        }
        fill_row(t.rows[row_key], redo, layout, true);
        if (carved_record)
            v.rec.target_text = attribute_type_name(slice_bytes(
                redo,
                layout == entry_layout::short40 ? short_entry::attribute_type_code : long_entry::attribute_type_code,
                2));
        return row_key;
    } catch (...) {
        // An exception does not leave this function; it turns into the abort flag of the parse
        // state and a result that is no row key.
        v.abort = true;
        return -1;
    }
}

bool first_entry_is_long(byte_span redo) {
    // The first entry's allocation field, and where a short entry holds its type.
    const uint64_t first_field = field_at(redo, restart_table::header_size + long_entry::allocated_or_next_free, 4);
    // At byte 32 of the dump a short entry has its type code, a long one the low bytes of its file
    // reference. An unknown type therefore points to the long form, but the allocation field must
    // also be 0 or the in-use mark; otherwise the short form is kept.
    return attribute_type_name(slice_bytes(redo, restart_table::header_size + short_entry::attribute_type_code, 2)) ==
               "UNKNOWN" &&
           (first_field == 0 || first_field == 0xFFFFFFFF);
}

// Steps by the entry size from the dump's header but reads as many bytes as the layout has. The
// table must be empty beforehand, because rows are numbered from 0 again and would mix with old
// ones.
void decode_dump(table_ref t, byte_span redo, entry_layout layout, bool carved_record) {
    const uint64_t entry_size = field_at(redo, restart_table::entry_size, 2);
    // Three entries of 40 bytes give an extent of 120: the rows get the keys 0x0018, 0x0040 and
    // 0x0068, and the walk ends when r reaches 120.
    const uint64_t extent = entry_size * field_at(redo, restart_table::number_entries, 2);
    const uint64_t entry_bytes = layout == entry_layout::short40 ? short_entry::size : long_entry::size;
    uint64_t r = 0;
    for (int64_t k = 0;; ++k) {
        const uint64_t at = restart_table::header_size + r;
        // The key comes first because write_key sets up the row that fill_row then fills.
        write_key(t, k, open_attribute_key_text(at));
        fill_row(t.rows[k], slice_bytes(redo, at, entry_bytes), layout, false);
        r += entry_size;
        // A zero entry size would never advance; offsets past four hex digits
        // have no key text; entries past the data are not there.
        if (entry_size == 0 || restart_table::header_size + r > largest_key) break;
        if (carved_record) {
            if (r >= extent || r >= redo.size()) break;
        } else {
            // With 104 bytes of data and entries of 40, the third would start at 24 + 80 = 104, so
            // the walk stops after the second.
            if (r >= extent || restart_table::header_size + r >= redo.size()) break;
        }
    }
    if (!carved_record) state.v.open_attribute_dump_lsn = state.v.rec.current_lsn;
}

}  // namespace

std::string open_attribute_key_text(uint64_t offset) {
    char buf[16];
    // The mask keeps the text at four digits, as the exact lookup needs: 24 gives "0x0018".
    // decode_dump stops before offsets that would lose bits here.
    std::snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(offset & 0xFFFF));
    return buf;
}

int64_t open_attribute_row_key(const open_attribute_key_index& index, const std::string& key_text) {
    const auto found = index.find(key_text);
    return found == index.end() ? -1 : found->second;
}

int64_t decode_open_nonresident_attribute(byte_span redo) { return open_entry(regular(), redo, false); }
int64_t decode_open_nonresident_attribute_2(byte_span redo) { return open_entry(carved(), redo, true); }

void decode_open_attribute_table(byte_span redo, uint64_t fallback) {
    // A fallback of 1 lets the first entry choose the form; other values go straight to the short
    // form. The long decoder ignores its second argument, so the choice is made once.
    if (fallback == 1 && first_entry_is_long(redo)) return decode_open_attribute_table_alt(redo, 0);
    decode_dump(regular(), redo, entry_layout::short40, false);
}

void decode_open_attribute_table_alt(byte_span redo, uint64_t) {
    decode_dump(regular(), redo, entry_layout::long44, false);
}

void decode_open_attribute_table_2(byte_span redo, uint64_t fallback) {
    if (fallback == 1 && first_entry_is_long(redo)) return decode_open_attribute_table_2_alt(redo, 0);
    decode_dump(carved(), redo, entry_layout::short40, true);
}

void decode_open_attribute_table_2_alt(byte_span redo, uint64_t) {
    decode_dump(carved(), redo, entry_layout::long44, true);
}

void decode_attribute_names_dump(byte_span redo) {
    auto& v = state.v;
    // The length counts bytes, not characters: "$I30" has 8, so the next entry starts 4 + 8 + 2 =
    // 14 bytes on. Even a length of 0 advances by 6, so the loop ends.
    for (uint64_t p = 0; p + attribute_name_entry::name < redo.size();) {
        const uint64_t offset = field_at(redo, p + attribute_name_entry::index, 2);
        const uint64_t length = field_at(redo, p + attribute_name_entry::name_length, 2);
        if (!v.open_attributes.empty()) {
            const int64_t row_key = open_attribute_row_key(v.open_attribute_keys, open_attribute_key_text(offset));
            // A name whose offset has no row is passed over, and the walk goes on with the next
            // one.
            if (row_key >= 0) {
                const std::string name = utf16_text(slice_bytes(redo, p + attribute_name_entry::name, length));
                std::string low;
                // Takes the low byte of each UTF-16 unit, which is enough for ASCII names: 24 00
                // 49 00 33 00 30 00 becomes "$I30".
                for (size_t i = 0; i < name.size(); i += 2) low += name[i];
                v.open_attributes[row_key][12] = low;
            }
        }
        p += attribute_name_entry::name + length + attribute_name_entry::terminator_size;
    }
}

uint64_t open_attribute_table_size() { return state.v.open_attributes.size(); }
uint64_t open_attribute_table_count() { return state.v.carved_open_attributes.size(); }
void open_attribute_table_clear() { state.v.open_attributes.clear(); }

}  // namespace zentrel
