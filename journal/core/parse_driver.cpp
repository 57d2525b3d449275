/*
 * Runs one parse from set-up to its end: a journal image is cut into pages, and each RCRD page is
 * fixed up, joined with the bytes carried from earlier pages and given to walk_page_records.
 * Volume reads and in-memory images meet in walk_journal once begin_parse has prepared the shared
 * state. The carried tail and the header fields of this and the next page live in state.v, so each
 * page needs its steps in order: fix-up, header fields, continuity rules, walk. Pause, stop and a
 * decoder's abort take effect in the page loop.
 */
#include "journal/core/parse_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "journal/core/debug_outputs.h"
#include "journal/core/ntfs_layouts.h"
#include "journal/core/page_fixup.h"
#include "journal/core/page_record_walker.h"
#include "journal/core/parse_state.h"
#include "journal/core/volume_reader.h"
#include "journal/decoders/found_files.h"

namespace zentrel {
namespace {

constexpr uint64_t page_header_size = 64;
constexpr uint64_t next_page_peek = 512;

std::chrono::steady_clock::time_point parse_start;

// Marks the parse ended and puts the state back; every exit goes through here.
void finish_parse() {
    {
        std::lock_guard lock(state.state_lock);
        state.finished = true;
    }
    reset_parse_state();
}

// Pause and stop are cleared here, so a request made before this call has no effect on the new
// parse. setup_parse_state replaces state.v whole, so no value meant for the parse may be put
// there earlier.
void begin_parse(int report_mode, void* context, parse_result_callback callback,
                 parse_result_callback_ex callback_ex = nullptr) {
    state.context = context;
    {
        std::lock_guard lock(state.control_lock);
        state.pause = false;
        state.stop = false;
    }
    {
        std::lock_guard lock(state.state_lock);
        state.finished = false;
    }
    state.callback = callback;
    state.callback_ex = callback_ex;
    state.report_mode = static_cast<uint8_t>(report_mode);
    parse_start = std::chrono::steady_clock::now();
    // Files an earlier parse left open go before anything is opened; the
    // values are cleared by the set-up.
    close_debug_file(state.raw_dump);
    close_debug_file(state.i30_csv);
    close_debug_file(state.data_runs_csv);
    close_debug_file(state.usn_csv);
    open_raw_dump();
    open_debug_csv();
    setup_parse_state();
    write_debug_csv_headers();
}

// Waits out a pause; true when the parse must end as stopped. Called with the
// control lock held.
bool stop_requested(std::unique_lock<std::mutex>& lock) {
    // The condition is tested before sleeping and after each wake-up, so an unpaused parse passes
    // straight through. While it sleeps the wait releases control_lock, which lets set_resp change
    // the flags.
    state.resume_signal.wait(lock, [] { return state.stop || !state.pause; });
    return state.stop;
}

void read_page_header(byte_span p, uint64_t& l, uint64_t& c, uint64_t& pos, uint64_t& e) {
    l = field_at(p, record_page::last_lsn, 8);
    c = field_at(p, record_page::page_count, 2);
    pos = field_at(p, record_page::page_position, 2);
    e = field_at(p, record_page::last_end_lsn, 8);
}

void apply_continuity_rules(bool last_page) {
    auto& v = state.v;
    const uint64_t last = v.last_lsn, count = v.page_count_field, position = v.page_position, end = v.last_end_lsn;
    const uint64_t next_last = v.next_last_lsn, next_count = v.next_page_count, next_position = v.next_page_position,
                   next_end = v.next_last_end_lsn;
    // Unsigned arithmetic throughout: a next position of 0 wraps and fires rule 6.
    v.last_record_ends_here = last == end;
    v.next_lsn_older = last > next_last;
    v.next_end_lsn_older = end > next_end && next_end != 0;
    // A page at position 4 of 4 ends its run: a next position of 1 keeps the chain, 2 breaks it.
    v.next_not_first_after_last = count == position && next_position > 1;
    // At position 2 of 4, a next position of 3 gives a difference of 1 and passes, while 4 gives 2
    // and breaks the chain. A repeated position gives 0, so this rule also holds whenever rule 7
    // does.
    v.next_position_skips = count != position && next_position - position != 1;
    v.next_position_repeats = count != position && next_position == position && count != next_count;
    v.chain_break = v.last_record_ends_here || v.next_lsn_older || v.next_end_lsn_older ||
                    v.next_not_first_after_last || v.next_position_skips || v.next_position_repeats || last_page;
}

void walk_record_page(bool last_page) {
    auto& v = state.v;
    const byte_span fixed(v.fixed_page);
    apply_continuity_rules(last_page);

    // The carried bytes go between the header and this page's record area, so a record split over
    // pages becomes contiguous. With a tail of 100 bytes the page's own records start at offset
    // 164.
    v.combined.clear();
    v.combined.insert(v.combined.end(), fixed.begin(), fixed.begin() + page_header_size);
    v.combined.insert(v.combined.end(), v.pending_tail.begin(), v.pending_tail.end());
    v.combined.insert(v.combined.end(), fixed.begin() + page_header_size, fixed.end());
    const byte_span tail = walk_page_records(v.combined, v.pending_tail.size());
    if (v.abort) return;

    if (v.chain_break) {
        v.pending_tail.clear();
        v.tail_page_count = 0;
    } else {
        // tail points into combined, so it must be copied before the next page rebuilds that
        // buffer.
        v.pending_tail.assign(tail.begin(), tail.end());
        ++v.tail_page_count;
        // A record that never ends would otherwise grow and be copied every page.
        if (v.pending_tail.size() > max_carried_tail_bytes || v.tail_page_count > max_carried_tail_pages) {
            v.pending_tail.clear();
            v.tail_page_count = 0;
        }
    }
    if (v.last_lsn == v.next_last_lsn && v.tail_page_count != 0) {
        ++v.equal_lsn_count;
        v.equal_lsn_run = 0;
    } else {
        v.equal_lsn_run = v.equal_lsn_count;
        v.equal_lsn_count = 0;
    }
}

}  // namespace

// Returns 0 at the end of the image, 1 after a stop and -1 after an abort. An exception passes to
// the caller, whose handler calls finish_parse.
int walk_journal(byte_span image) {
    auto& v = state.v;
    v.journal_length = image.size();
    write_debug_bytes(state.raw_dump, image);
    // Rounds up without adding to the length first, so a large length cannot overflow: two pages
    // and one byte give 3.
    v.page_count = v.journal_length / journal_page_size + (v.journal_length % journal_page_size ? 1 : 0);

    for (uint64_t i = 0; i < v.page_count; ++i) {
        {
            std::unique_lock lock(state.control_lock);
            if (stop_requested(lock)) {
                // Reporting and clean-up run without control_lock, so set_resp is not held up by
                // them. A stopped parse still reports the files found so far.
                lock.unlock();
                report_deleted_files();
                finish_parse();
                return 1;
            }
        }
        v.page_offset = i * journal_page_size;
        const byte_span page = slice_bytes(image, v.page_offset, journal_page_size);
        // A short last page is padded with zeros, never with an earlier page.
        std::copy(page.begin(), page.end(), v.page_buffer.begin());
        std::fill(v.page_buffer.begin() + static_cast<std::ptrdiff_t>(page.size()), v.page_buffer.end(), 0);
        const byte_span buffer(v.page_buffer);

        // Restart pages steer nothing: page size and record area are fixed.
        if (std::memcmp(buffer.data(), "RCRD", 4) != 0) continue;
        if (!apply_fixup(buffer, v.fixed_page)) {
            // A record running through a page that cannot be fixed up has a gap, so its carried
            // start is dropped as well.
            v.pending_tail.clear();
            continue;
        }
        read_page_header(v.fixed_page, v.last_lsn, v.page_count_field, v.page_position, v.last_end_lsn);
        const bool last_page = i + 1 == v.page_count;
        // On the last page the next-page fields keep their earlier values; last_page itself breaks
        // the chain there.
        if (!last_page) {
            const byte_span next = slice_bytes(image, v.page_offset + journal_page_size, next_page_peek);
            if (next.size() >= 4 && std::memcmp(next.data(), "RCRD", 4) == 0)
                read_page_header(next, v.next_last_lsn, v.next_page_count, v.next_page_position, v.next_last_end_lsn);
        }
        walk_record_page(last_page);
        // Unlike a stop, an abort ends the parse without reporting deleted files.
        if (v.abort) {
            finish_parse();
            return -1;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - parse_start;
    std::fprintf(stderr, "%gs\n", elapsed.count());
    // A file is reported once its latest deletion record has been seen.
    report_deleted_files();
    finish_parse();
    return 0;
}

int parse_journal_bytes(byte_span image, int report_mode, void* context, parse_result_callback callback) {
    // Set-up is inside the try too, so a throw while files are opened still sets the finished flag
    // and closes them.
    try {
        begin_parse(report_mode, context, callback);
        return walk_journal(image);
    } catch (...) {
        finish_parse();
        return -1;
    }
}

}  // namespace zentrel

using namespace zentrel;

namespace {

int parse_volume(const char* devicePath, uint64_t volumeOffset, uint64_t volumeLength, int reportMode, void* context,
                 parse_result_callback callback, parse_result_callback_ex callback_ex) {
    try {
        // A refused call returns before anything is stored, so the finished flag and the volume
        // fields keep their earlier values.
        if (!devicePath || (!callback && !callback_ex)) return -1;
        state.device_path = devicePath;
        state.volume_offset = volumeOffset;
        state.volume_length = volumeLength;
        begin_parse(reportMode, context, callback, callback_ex);
        const byte_vector image = read_logfile(state.device_path, volumeOffset, volumeLength);
        // Handled here because walk_journal would see zero pages and return 0, hiding the failed
        // read.
        if (image.empty()) {
            std::fputs("读取$LogFile文件内容失败\n", stderr);
            finish_parse();
            return -1;
        }
        return walk_journal(image);
    } catch (...) {
        // The clean-up can throw as well, and no exception may leave through the C interface.
        try {
            finish_parse();
        } catch (...) {
        }
        return -1;
    }
}

}  // namespace

extern "C" int get_resp(const char* devicePath, uint64_t volumeOffset, uint64_t volumeLength, int reportMode,
                        void* context, parse_result_callback callback) {
    return parse_volume(devicePath, volumeOffset, volumeLength, reportMode, context, callback, nullptr);
}

extern "C" int get_resp_ex(const char* devicePath, uint64_t volumeOffset, uint64_t volumeLength, int reportMode,
                           void* context, parse_result_callback_ex callback) {
    return parse_volume(devicePath, volumeOffset, volumeLength, reportMode, context, nullptr, callback);
}
