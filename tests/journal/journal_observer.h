// Collects what the page walker hands to the record dispatch during a parse.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "journal/core/parse_state.h"
#include "journal/core/record_dispatch.h"

namespace journal_test {

// A snapshot of one dispatched record. The bytes and state values are copied because the shared
// parse state moves on with the next record.
struct seen_record {
    uint64_t lsn = 0;
    uint64_t lsn_limit = 0;
    uint64_t page_offset = 0;
    uint64_t record_offset = 0;
    uint64_t carving_depth = 0;
    uint64_t tail_page_count = 0;
    uint64_t equal_lsn_run = 0;
    std::vector<uint8_t> bytes;
    bool rules[6] = {};  // 1, 2, 3, 5, 6, 7
    bool chain_break = false;
};

// Registers its own address for its whole lifetime and clears the observer on destruction. Copying
// is deleted because the registration points at this one object.
struct record_collector {
    std::vector<seen_record> records;
    std::function<void(const seen_record&)> on_record;

    record_collector() { zentrel::set_record_observer(&record_collector::observe, this); }
    ~record_collector() { zentrel::set_record_observer(nullptr, nullptr); }
    record_collector(const record_collector&) = delete;
    record_collector& operator=(const record_collector&) = delete;

    static void observe(zentrel::byte_span record, uint64_t limit, void* self) {
        const auto& v = zentrel::state.v;
        seen_record s;
        s.lsn = zentrel::field_at(record, 0, 8);
        s.lsn_limit = limit;
        s.page_offset = v.page_offset;
        s.record_offset = v.record_offset;
        s.carving_depth = v.carving_depth;
        s.tail_page_count = v.tail_page_count;
        s.equal_lsn_run = v.equal_lsn_run;
        s.bytes.assign(record.begin(), record.end());
        // The order must match the numbers noted at the field: there is no rule 4, so index 3
        // holds rule 5 and index 5 holds rule 7.
        const bool rules[6] = {v.last_record_ends_here,     v.next_lsn_older,      v.next_end_lsn_older,
                               v.next_not_first_after_last, v.next_position_skips, v.next_position_repeats};
        std::copy(std::begin(rules), std::end(rules), s.rules);
        s.chain_break = v.chain_break;
        auto* c = static_cast<record_collector*>(self);
        c->records.push_back(s);
        // The callback gets a reference into the vector; the next record may move the elements, so
        // it must not be kept.
        if (c->on_record) c->on_record(c->records.back());
    }
};

}  // namespace journal_test
