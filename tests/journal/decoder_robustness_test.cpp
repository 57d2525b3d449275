// Every decoder over its input cut at every length and with every byte
// flipped: no crash and no read outside the input (the sanitizer build
// checks the reads). Each input is copied to a buffer of its exact size.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "debug_folder.h"
#include "decoder_fixture.h"
#include "journal/core/log_record_header.h"
#include "journal/core/page_record_walker.h"
#include "journal/core/record_dispatch.h"
#include "journal/decoders/attribute_offset_lists.h"
#include "journal/decoders/attribute_readers.h"
#include "journal/decoders/data_attribute.h"
#include "journal/decoders/file_record_decoder.h"
#include "journal/decoders/i30_entries.h"
#include "journal/decoders/index_operations.h"
#include "journal/decoders/index_root.h"
#include "journal/decoders/open_attribute_tables.h"
#include "journal/decoders/reparse_tag_names.h"
#include "journal/decoders/usn_records.h"
#include "journal/decoders/value_updates.h"
#include "journal_builders.h"
#include "record_builders.h"

using namespace zentrel;
using namespace journal_test;

namespace {

using DecoderRobustness = decoder_test;
using decoder = std::function<void(byte_span)>;

void run_exact(const decoder& d, const uint8_t* data, size_t size) {
    // An empty input still gets one byte of storage, so the pointer is real while the span has
    // size 0.
    const auto copy = std::make_unique<uint8_t[]>(size ? size : 1);
    std::copy(data, data + size, copy.get());
    d(byte_span(copy.get(), size));
}

// Runs the input at size + 1 lengths, from nothing to the whole, then with three flips of each
// byte. The reset comes before each run because decoders leave what they found in the shared
// state. An abort is a failure for the cuts; the flipped inputs are run without that check.
void cut_and_flip(const char* what, const bytes& input, const decoder& d, const std::function<void()>& reset) {
    testing::internal::CaptureStderr();  // refused times are reported there
    for (size_t length = 0; length <= input.size(); ++length) {
        reset();
        run_exact(d, input.data(), length);
        EXPECT_FALSE(state.v.abort) << what << " cut at " << length;
    }
    bytes changed = input;
    for (size_t at = 0; at < input.size(); ++at) {
        // The masks change the lowest bit, the highest bit or all bits: 0x10 becomes 0x11, 0x90 or
        // 0xEF. A length field so becomes slightly wrong as well as far too large.
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            reset();
            changed[at] ^= flip;
            run_exact(d, changed.data(), changed.size());
            // Put back, so that the next input again differs from the original in one byte.
            changed[at] = input[at];
        }
    }
    // Ends the capture; the framework allows one at a time, and the next call starts another.
    testing::internal::GetCapturedStderr();
}

// The 40 bytes are the entry size that the table dump below states in its header.
bytes open_entry(uint32_t type) {
    bytes e(40, 0);
    put_le(e, 8, type, 4);
    put_le(e, 16, 33, 6);
    put_le(e, 24, 500, 8);
    return e;
}

TEST_F(DecoderRobustness, EveryDecoder) {
    index_entry_spec a, b;
    b.flags = 1;
    b.name = u"second|name";
    const bytes entry = make_index_entry(a);
    bytes two = entry;
    const bytes second = make_index_entry(b);
    two.insert(two.end(), second.begin(), second.end());
    // The zeros let a walk run past the last entry into space that holds none, before it meets the
    // end of the buffer.
    two.resize(two.size() + 0x40, 0);
    const bytes buffer = make_index_buffer({entry, second});
    bytes root(32, 0);
    put_le(root, 0, 0x30, 4);
    root.insert(root.end(), two.begin(), two.end());
    bytes dump(24, 0);
    // The header states 40-byte entries and a count of 3, which match the loop below. Flips in
    // these bytes make it claim more or larger entries than really follow.
    put_le(dump, 0, 40, 2);
    put_le(dump, 2, 3, 2);
    for (int i = 0; i < 3; ++i) {
        const bytes e = open_entry(0x80);
        dump.insert(dump.end(), e.begin(), e.end());
    }
    // The 8 is the byte length of the UTF-16 "$I30" after it, and a zero unit closes the name.
    bytes names = {0x40, 0, 8, 0, '$', 0, 'I', 0, '3', 0, '0', 0, 0, 0};

    const auto reset = [this] { SetUp(); };
    const std::pair<const char*, std::pair<bytes, decoder>> cases[] = {
        {"index buffer", {buffer, [](byte_span d) { decode_i30_buffer(d, true, 1); }}},
        {"index root entries", {two, [](byte_span d) { decode_i30_buffer(d, false, 0); }}},
        {"index root value", {root, [](byte_span d) { decode_index_root(d, 1); }}},
        {"single entry", {entry, [](byte_span d) { decode_i30_entry(d, add_index_entry_allocation, 0); }}},
        {"buffer tail", {two, [](byte_span d) { decode_i30_buffer_tail(d, 1); }}},
        {"index operation", {two, [](byte_span d) { op_index_entry(d, write_end_of_index_buffer, 0); }}},
        {"open attribute", {open_entry(0xA0), [](byte_span d) { decode_open_nonresident_attribute(d); }}},
        {"carved open attribute", {open_entry(0xA0), [](byte_span d) { decode_open_nonresident_attribute_2(d); }}},
        {"table dump", {dump, [](byte_span d) { decode_open_attribute_table(d, 1); }}},
        {"carved table dump", {dump, [](byte_span d) { decode_open_attribute_table_2(d, 1); }}},
        {"attribute names",
         {names,
          [](byte_span d) {
              // The reset wipes the state before each run, so the table decoder has to run again
              // inside the case itself.
              decode_open_attribute_table(bytes(64, 0), 0);
              decode_attribute_names_dump(d);
          }}},
        {"reparse tag", {bytes{0x0C, 0, 0, 0xA0}, [](byte_span d) { reparse_tag_name(d); }}},
    };
    for (const auto& [what, c] : cases) cut_and_flip(what, c.first, c.second, reset);
}

// A folder record with every attribute the walk reads.
bytes folder_record() {
    bytes root(32, 0);
    put_le(root, 0, 0x30, 4);
    const bytes entry = make_index_entry({});
    root.insert(root.end(), entry.begin(), entry.end());
    root.resize(root.size() + 0x20, 0);
    attribute_spec data;
    data.name = u"s|1";
    data.non_resident = true;
    data.data_size = data.initialized_size = 5000;
    // 0x21 announces one length byte and two offset bytes: 2 clusters at 0x1234, ended by the
    // zero.
    data.runs = {0x21, 0x02, 0x34, 0x12, 0x00};
    file_record_spec f;
    // The record holds both forms of data, a named non-resident one with runs and an unnamed
    // resident one of 12 bytes, so a single walk meets both.
    f.attributes = {make_attribute({0x10, {}, standard_information_value(5)}),
                    make_attribute({0x30, {}, file_name_value(u"a|b", 1)}), make_attribute({0x90, u"$I30", root}),
                    make_attribute(data), make_attribute({0x80, {}, bytes(12, 1)})};
    return make_file_record(f);
}

// One entry fills the 16 bytes: 8 of header, "EA1" with its zero, and 4 of value. The offset to
// the next entry is 16 too, so a walk lands exactly on the end.
bytes ea_entries() {
    bytes b(8, 0);
    put_le(b, 0, 16, 4);
    b[5] = 3;
    put_le(b, 6, 4, 2);
    const char rest[] = "EA1\0abcd";
    b.insert(b.end(), rest, rest + 8);
    return b;
}

TEST_F(DecoderRobustness, FileRecordsAttributesAndChangeJournal) {
    debug_folder out;  // the rows and extraction files are written too
    attribute_spec data;
    data.name = u"ads";
    data.non_resident = true;
    data.runs = {0x11, 0x01, 0x01, 0x00};
    bytes sizes(24, 0);
    put_le(sizes, 8, 100, 8);
    // SetUp starts the state afresh, so the record number has to be set again after it and before
    // each run.
    const auto reset = [this] {
        SetUp();
        state.v.rec.current_mft_number = 40;
    };
    const std::pair<const char*, std::pair<bytes, decoder>> cases[] = {
        {"file record, redo", {folder_record(), [](byte_span d) { decode_file_record(d, 1); }}},
        {"file record, undo", {folder_record(), [](byte_span d) { decode_file_record(d, 0); }}},
        {"data attribute",
         {make_attribute(data),
          [](byte_span d) {
              decode_attribute_record(d, 1);
              decode_attribute_record(d, 0);
              decode_data_attribute(d, 0, 1);
          }}},
        {"index root attribute",
         {make_attribute({0x90, u"$I30", bytes(40, 0)}), [](byte_span d) { decode_attribute_record(d, 1); }}},
        {"file name",
         {make_attribute({0x30, {}, file_name_value(u"n", 3)}),
          [](byte_span d) {
              decode_attribute_record(d, 1);
              // This decoder is given a file-name attribute, which is well formed but not of its
              // kind.
              decode_standard_information(d, 0);
              read_attribute_parts(d);
          }}},
        {"change-journal record", {make_usn_record({}), [](byte_span d) { decode_usn_records(d); }}},
        {"extended attributes", {ea_entries(), [](byte_span d) { op_update_non_resident_value(d); }}},
        {"sizes and pairs",
         {sizes,
          [](byte_span d) {
              op_set_new_attribute_sizes(d);
              // This decoder and the next get size fields in place of their own format, so even
              // the uncut input is foreign to them.
              op_update_mapping_pairs(d);
              decode_partial_standard_information(d);
          }}},
    };
    for (const auto& [what, c] : cases) cut_and_flip(what, c.first, c.second, reset);
}

TEST_F(DecoderRobustness, WholeRecordsThroughTheDispatch) {
    const auto reset = [this] { SetUp(); };
    // The LSN comes from the record itself. In a cut record field_at works on the bytes that are
    // left, so the lambda needs no length check of its own.
    const auto dispatch = [](byte_span r) { decode_log_record(r, field_at(r, 0, 8)); };
    const auto carve = [](byte_span r) {
        carve_records(r, 1000, 0);
        // The number of carve calls has to stay bounded, or damaged records could keep the search
        // going far beyond the size of the input.
        EXPECT_LE(state.v.carve_call_count, 1800u);
    };
    index_entry_spec e;
    const bytes entry = make_index_entry(e);
    std::vector<bytes> records;
    for (auto [redo, undo] :
         {std::pair{delete_index_entry_allocation, add_index_entry_allocation},
          std::pair{update_nonresident_value, update_nonresident_value},
          std::pair{write_end_of_index_buffer, write_end_of_index_buffer}, std::pair{open_nonresident_attribute, noop},
          std::pair{open_attribute_table_dump, noop}, std::pair{attribute_names_dump, noop}}) {
        log_record_spec r;
        r.lsn = 1000;
        r.redo_operation = redo;
        r.undo_operation = undo;
        // The nonresident update gets a whole index buffer and the rest a bare entry, even the
        // table dumps, whose format differs. Where the undo operation is noop, the undo data is
        // the name "$I30" in UTF-16.
        r.redo = redo == update_nonresident_value ? make_index_buffer({entry}) : entry;
        r.undo = undo == noop ? utf16le(u"$I30") : entry;
        r.target_attribute = 0x0040;
        records.push_back(make_log_record(r));
    }
    const bytes file_record = folder_record();
    const bytes attribute = make_attribute({0x80, u"x", bytes(8, 0)});
    for (auto [redo, undo] :
         {std::pair{initialize_file_record_segment, noop},
          std::pair{deallocate_file_record_segment, initialize_file_record_segment},
          std::pair{create_attribute, delete_attribute}, std::pair{delete_attribute, create_attribute},
          std::pair{update_resident_value, update_resident_value},
          std::pair{set_new_attribute_sizes, set_new_attribute_sizes},
          std::pair{update_mapping_pairs, update_mapping_pairs}}) {
        log_record_spec r;
        r.lsn = 1000;
        r.redo_operation = redo;
        r.undo_operation = undo;
        // Gives three layouts: initialize with noop has the file record as redo and an empty undo;
        // deallocate with initialize has an empty redo and the file record as undo; the other
        // pairs carry the attribute on both sides.
        const bool whole = redo == initialize_file_record_segment || undo == initialize_file_record_segment;
        r.redo = redo == initialize_file_record_segment ? file_record : whole ? bytes{} : attribute;
        r.undo = undo == initialize_file_record_segment ? file_record : undo == noop ? bytes{} : attribute;
        r.offset_in_mft = 56;
        r.target_vcn = 10;
        records.push_back(make_log_record(r));
    }
    {
        // The nonresident update above has index data on both sides; this one brings a
        // change-journal record and no undo operation.
        log_record_spec r;
        r.lsn = 1000;
        r.redo_operation = update_nonresident_value;
        r.undo_operation = noop;
        r.redo = make_usn_record({});
        records.push_back(make_log_record(r));
    }
    bytes all;
    for (const auto& r : records) {
        cut_and_flip("record", r, dispatch, reset);
        all.insert(all.end(), r.begin(), r.end());
    }
    // An input of n bytes takes n + 1 cuts and 3n flips, 2,801 runs at 700 bytes, and each run
    // searches the whole part. The limit keeps that affordable, and min covers a collection that
    // is shorter.
    bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(all.size(), 700)));
    cut_and_flip("carved records", part, carve, reset);
}

}  // namespace
