#include "journal/core/page_record_walker.h"

#include "journal/core/log_record_header.h"
#include "journal/core/ntfs_layouts.h"
#include "journal/core/parse_state.h"
#include "journal/core/record_dispatch.h"

namespace zentrel {
namespace {

constexpr uint64_t record_area = 64;
constexpr uint64_t max_carve_calls = 1800;  // per page: bounds the work on hostile pages

struct lsn_window {
    uint64_t limit;
    double low, high;
};

lsn_window window_of(uint64_t limit) {
    const double f = state.v.lsn_window_fraction;
    const auto m = static_cast<double>(limit);
    return {limit, (1 - f) * m, (1 + f) * m};
}

bool in_window(const lsn_window& w, uint64_t lsn, uint64_t prev, uint64_t undo) {
    if (lsn > w.limit || prev > w.limit || undo > w.limit) return false;
    auto ok = [&](uint64_t v) { return static_cast<double>(v) >= w.low; };
    return ok(lsn) && (prev == 0 || ok(prev)) && (undo == 0 || ok(undo));
}

bool near_window(const lsn_window& w, uint64_t lsn, uint64_t prev, uint64_t undo) {
    auto ok = [&](uint64_t v) {
        const auto d = static_cast<double>(v);
        return d > w.low && d < w.high;
    };
    return ok(lsn) && (prev == 0 || ok(prev)) && (undo == 0 || ok(undo));
}

bool head_in_window(const lsn_window& w, byte_span b, uint64_t at) {
    return in_window(w, field_at(b, at + log_record::this_lsn, 8), field_at(b, at + log_record::client_previous_lsn, 8),
                     field_at(b, at + log_record::client_undo_next_lsn, 8));
}

bool head_near_window(const lsn_window& w, byte_span b, uint64_t at) {
    return near_window(w, field_at(b, at + log_record::this_lsn, 8),
                       field_at(b, at + log_record::client_previous_lsn, 8),
                       field_at(b, at + log_record::client_undo_next_lsn, 8));
}

}  // namespace

void carve_records(byte_span b, uint64_t lsn_limit, uint64_t base) {
    auto& v = state.v;
    ++v.carving_depth;
    ++v.carve_call_count;
    if (b.size() < 40) return;
    const double f = v.lsn_window_fraction;
    const auto m = static_cast<double>(static_cast<int64_t>(lsn_limit));
    const lsn_window w{lsn_limit, (1 - f) * m, (1 + f) * m};

    // A head outside the window starts a nested carving of the bytes from it
    // on. The nesting is kept as a list of levels waiting for the record at
    // which they nested; each offset is decoded at most once and nests at
    // most once, so no record is decoded twice and a head that is near the
    // window but not in it does not nest into itself.
    auto& marks = v.carve_marks;
    marks.assign(b.size(), 0);
    constexpr uint8_t decoded = 1, nested = 2;
    auto& pending = v.carve_pending;
    pending.clear();
    uint64_t cursor_lsn = field_at(b, log_record::this_lsn, 8);

    const auto search = [&](uint64_t from, uint64_t& found) {
        for (uint64_t o = from; o <= b.size(); o += 8)
            if (head_near_window(w, b, o)) {
                found = o;
                return true;
            }
        return false;
    };
    // Decodes the record at o with the cursor LSN; false when its level ends.
    const auto decode_at = [&](uint64_t o) {
        const uint64_t client_length = field_at(b, o + log_record::client_data_length, 4);
        if (client_length == 0) return false;
        const uint64_t length = log_record_header_size + client_length;
        v.current_record = slice_bytes(b, o, length);
        if (!(marks[o] & decoded)) {
            marks[o] |= decoded;
            v.record_offset = base + o;
            decode_log_record(v.current_record, cursor_lsn);
            if (v.abort) return false;
        }
        return length <= b.size() - o;
    };

    uint64_t o = 0;
    if (!head_in_window(w, b, 0) && !search(0, o)) return;
    for (;;) {
        bool level_goes_on = true;
        while (level_goes_on && o < b.size() && !v.abort) {
            v.record_offset = base + o;
            cursor_lsn = field_at(b, o + log_record::this_lsn, 8);
            if (!head_in_window(w, b, o) && !(marks[o] & nested)) {
                if (v.carve_call_count >= max_carve_calls) break;
                marks[o] |= nested;
                ++v.carving_depth;
                ++v.carve_call_count;
                uint64_t first = o;
                if (b.size() - o >= 40 && search(o, first) && first > o) {
                    // The nested level decodes from its first head on; this
                    // level decodes the record at o when it has ended.
                    pending.push_back(o);
                    o = first;
                    continue;
                }
            }
            level_goes_on = decode_at(o);
            if (level_goes_on) o += log_record_header_size + field_at(b, o + log_record::client_data_length, 4);
        }
        if (v.abort || pending.empty()) return;
        // Back in the level that nested: its record at o, then on.
        o = pending.back();
        pending.pop_back();
        if (decode_at(o)) o += log_record_header_size + field_at(b, o + log_record::client_data_length, 4);
        else o = b.size();
    }
}

byte_span walk_page_records(byte_span b, uint64_t tail_length) {
    auto& v = state.v;
    v.carving_depth = 0;
    v.carve_call_count = 0;
    const uint64_t last_lsn = field_at(b, record_page::last_lsn, 8);
    const uint64_t last_end_lsn = field_at(b, record_page::last_end_lsn, 8);
    const lsn_window w = window_of(last_lsn > last_end_lsn ? last_lsn : last_end_lsn);
    const uint64_t next_record_offset = field_at(b, record_page::next_record_offset, 2);

    uint64_t position = record_area;
    if (!head_in_window(w, b, position)) {
        if (b.size() < record_area) return {};
        bool found = false;
        for (uint64_t o = 0; record_area + o <= b.size(); o += 8) {
            if (head_near_window(w, b, record_area + o)) {
                position = record_area + o;
                found = true;
                break;
            }
        }
        if (!found) return {};
        v.carving_depth = 1;
    }
    const auto rest = [&](uint64_t at) { return b.subspan(at); };
    const uint64_t first_length = log_record_header_size + field_at(b, position + log_record::client_data_length, 4);
    if (!v.chain_break && first_length > b.size() - position) return rest(position);

    for (uint64_t n = 0;; ++n) {
        uint64_t base = v.page_offset - tail_length;
        if (n == 0) base -= record_area * v.tail_page_count;
        else if (v.equal_lsn_run) base += record_area * v.equal_lsn_run;
        v.record_offset = base + position;
        // position - T below the page's next record offset: signed compare.
        if (static_cast<int64_t>(position - tail_length) >= static_cast<int64_t>(next_record_offset)) {
            if (!v.chain_break) return rest(position);
            carve_records(rest(position), w.limit, v.record_offset);
            return {};
        }
        const uint64_t client_length = field_at(b, position + log_record::client_data_length, 4);
        if (client_length == 0) return {};
        const uint64_t length = log_record_header_size + client_length;
        v.current_record = slice_bytes(b, position, length);
        if (length > b.size() - position) {
            if (!v.chain_break) return rest(position);
            carve_records(v.current_record, w.limit, v.record_offset);
            return {};
        }
        decode_log_record(v.current_record, w.limit);
        if (v.abort) return {};
        position += length;
        if (position >= b.size()) return {};
    }
}

}  // namespace zentrel
