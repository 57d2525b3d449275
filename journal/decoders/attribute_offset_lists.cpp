/*
 * Keeps, per MFT record, a comma-separated text of "label?offset" items that tells which attribute
 * starts where. Lookups and edits reach it through find_row, which goes from the decimal record
 * number to a row number and from there to the row: slot 0 holds the number, slot 1 the list. An
 * edit splits the text, changes the items and joins them again, while a whole file record replaces
 * the list. The two op_ functions leave the lists alone: they change the current stream's texts
 * and write a DataRuns row.
 */
#include "journal/decoders/attribute_offset_lists.h"

#include <charconv>
#include <vector>

#include "journal/core/decimal_texts.h"
#include "journal/core/parse_state.h"
#include "journal/decoders/data_attribute.h"

namespace zentrel {
namespace {

// The sizes a set-new-attribute-sizes record carries.
namespace new_attribute_sizes {
constexpr uint64_t data_size = 8;
constexpr uint64_t initialized_size = 16;
}  // namespace new_attribute_sizes

// One "label?offset" item. An item whose offset is not a number is kept as
// it stands and never matched: list contents cannot fail the parse.
struct attribute_item {
    std::string text;
    std::string label;
    uint64_t offset = 0;
    bool numbered = false;
};

// Cuts at commas and skips empty pieces, so a trailing or doubled comma adds no item. The last '?'
// of a piece parts label from offset, which keeps a '?' inside a label: "A?B?56" gives the label
// "A?B" and the offset 56.
std::vector<attribute_item> split_items(const std::string& list) {
    std::vector<attribute_item> items;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        if (end > at) {
            attribute_item item;
            item.text = list.substr(at, end - at);
            const size_t mark = item.text.rfind('?');
            if (mark != std::string::npos) {
                item.label = item.text.substr(0, mark);
                const char* first = item.text.data() + mark + 1;
                const char* last = item.text.data() + item.text.size();
                const auto r = std::from_chars(first, last, item.offset);
                // The digits must fill the rest of the item: "DATA?30x" stops at the x and "DATA?"
                // has no digits, so both stay unnumbered.
                item.numbered = first != last && r.ec == std::errc() && r.ptr == last;
            }
            items.push_back(std::move(item));
        }
        at = end + 1;
    }
    return items;
}

std::string item_text(std::string_view label, uint64_t offset) {
    std::string text(label);
    text += '?';
    text += unsigned_decimal_text(offset);
    return text;
}

// Joins the stored texts, not label and offset, so an edit that moves an item has to rebuild its
// text as well.
std::string join_items(const std::vector<attribute_item>& items) {
    std::string list;
    for (const auto& item : items) {
        list += item.text;
        list += ',';
    }
    return list;
}

// The row of the record number, looked up by its exact decimal key.
// A record whose number is unknown (negative) has no list.
attribute_offset_row* find_row(int64_t mft_number) {
    auto& v = state.v;
    if (mft_number < 0) return nullptr;
    const auto key = v.attribute_offset_keys.find(decimal_text(mft_number));
    if (key == v.attribute_offset_keys.end()) return nullptr;
    const auto row = v.attribute_offsets.find(key->second);
    return row == v.attribute_offsets.end() ? nullptr : &row->second;
}

// Call it after find_row has found nothing: for a key already present it would point the key at a
// fresh row and leave the old row unreachable.
attribute_offset_row& new_row(const std::string& key) {
    auto& v = state.v;
    const uint64_t row_key = v.next_attribute_offset_row++;
    v.attribute_offset_keys[key] = row_key;
    auto& row = v.attribute_offsets[row_key];
    row[0] = key;
    return row;
}

}  // namespace

std::string attribute_label_at(int64_t mft_number, uint64_t offset_in_mft) {
    const attribute_offset_row* row = find_row(mft_number);
    if (!row) return {};
    for (const auto& item : split_items((*row)[1]))
        if (item.numbered && item.offset == offset_in_mft) return item.label;
    return {};
}

void insert_attribute_item(int64_t mft_number, uint64_t offset_in_mft, uint64_t size, std::string_view label) {
    // find_row returns null for a negative number as well as for a missing row, so without this
    // test a row would be made under a negative key.
    if (mft_number < 0) return;
    attribute_offset_row* row = find_row(mft_number);
    if (!row) {
        new_row(decimal_text(mft_number))[1] = item_text(label, offset_in_mft) + ',';
        return;
    }
    auto items = split_items((*row)[1]);
    uint64_t max = 0;
    for (const auto& item : items)
        if (item.numbered && item.offset > max) max = item.offset;
    for (auto& item : items) {
        // Unnumbered items and those before the offset stay as they are. With 96 bytes created at
        // 152, an item at 304 moves to 400.
        if (!item.numbered || item.offset < offset_in_mft) continue;
        item.text =
            item.offset == offset_in_mft ? item_text(label, item.offset) : item_text(item.label, item.offset + size);
    }
    // max was taken before the shift, so beyond it nothing has moved and the new item goes last.
    // In an emptied list max is 0, and an attribute at 56 becomes the sole item.
    if (offset_in_mft > max)
        items.push_back({item_text(label, offset_in_mft), std::string(label), offset_in_mft, true});
    (*row)[1] = join_items(items);
}

void remove_attribute_item(int64_t mft_number, uint64_t offset_in_mft, uint64_t size, std::string_view) {
    attribute_offset_row* row = find_row(mft_number);
    if (!row) return;
    std::vector<attribute_item> kept;
    // Taking out 96 bytes at 152 drops the item at 152, moves one at 304 down to 208 and leaves
    // one at 56 alone.
    for (auto& item : split_items((*row)[1])) {
        if (item.numbered && item.offset == offset_in_mft) continue;
        if (item.numbered && item.offset > offset_in_mft) {
            // A bad undo size would move the item before the record: it is dropped.
            if (item.offset < size) continue;
            item.text = item_text(item.label, item.offset - size);
        }
        kept.push_back(std::move(item));
    }
    (*row)[1] = join_items(kept);
}

void forget_attribute_items() {
    // The row and its key stay, so a later insert finds the row again instead of making a second
    // one.
    if (attribute_offset_row* row = find_row(state.v.rec.current_mft_number)) (*row)[1].clear();
}

// Needs state.v.file_record_number, which decode_file_record sets before it calls here. The list
// from there already ends in a comma; the one added makes an empty piece that split_items skips.
void set_attribute_offsets_row(const std::string& list) {
    const int64_t number = state.v.file_record_number;
    if (number < 0) return;
    attribute_offset_row* row = find_row(number);
    if (!row) row = &new_row(decimal_text(number));
    (*row)[1] = list + ',';
}

void op_update_mapping_pairs(byte_span data) {
    auto& stream = state.v.rec.data_stream;
    stream.mapping_pairs.assign(data.begin(), data.end());
    write_data_runs_row();
}

void op_set_new_attribute_sizes(byte_span data) {
    auto& stream = state.v.rec.data_stream;
    stream.file_size_text = unsigned_decimal_text(field_at(data, new_attribute_sizes::data_size, 8));
    stream.initialized_size_text = unsigned_decimal_text(field_at(data, new_attribute_sizes::initialized_size, 8));
    // Data of 16 bytes ends where the initialized size would begin.
    if (data.size() == 16) stream.flags_text = "COMPRESSED/SPARSE?";
    write_data_runs_row();
}

}  // namespace zentrel
