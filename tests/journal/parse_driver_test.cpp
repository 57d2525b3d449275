/*
 * Builds small journals of 4096-byte pages in memory, parses them and checks which records come
 * out, at what offsets and with what flags. A record_collector that is alive during the parse
 * picks up the decoded records, though it is no argument of the call, and its on_record hook lets
 * a test throw, abort, pause or stop from inside the walk. Parser state and control are
 * process-wide, so the tests also check that a finished parse leaves them reset for the next one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "journal/core/parse_driver.h"
#include "journal/core/parse_state.h"
#include "journal/core/zentrel.h"
#include "journal_builders.h"
#include "journal_observer.h"

using namespace zentrel;
using namespace journal_test;

namespace {

// Counts over the whole process, so a test that checks it must zero it first. Atomic because
// ParseControl tests pass the callback to a parse on another thread.
std::atomic<int> callback_calls{0};
void count_callback(const char16_t*, const char*, const char*, const char*, const char*, void*) { ++callback_calls; }

bytes concat(const std::vector<bytes>& pages) {
    bytes out;
    for (const auto& p : pages) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Captures and drops stderr, and returns the parser's own result. GoogleTest allows one stderr
// capture at a time, so do not call this while another is open.
int parse(const bytes& journal) {
    testing::internal::CaptureStderr();
    const int result = parse_journal_bytes(journal, 0, nullptr, count_callback);
    testing::internal::GetCapturedStderr();
    return result;
}

// Pages that each stand alone (last LSN = last end LSN), one record each.
bytes standalone_journal(size_t pages) {
    std::vector<bytes> out;
    for (size_t i = 0; i < pages; ++i) {
        // The second page gets LSN 10010, for example; a test can pick out a page's record by this
        // value.
        const uint64_t lsn = 10'000 + 10 * i;
        page_header_values h{lsn, 1, 1, 0, lsn};
        out.push_back(make_rcrd_page(h, make_record(lsn, lsn - 10, 40)));
    }
    return concat(out);
}

// The header values are L (last LSN), C (page count), P (page position), a field left 0 here, and
// E (last end LSN); an n in a row name marks the next page's value. Rule 4 has no slot, so index 3
// means rule 5.
struct rule_row {
    const char* name;
    page_header_values page, next;
    bool expected[6];  // rules 1, 2, 3, 5, 6, 7
};

TEST(ParseDriver, ContinuityRules) {
    // Rule 6 looks at nP - P: 3 - 1 = 2 fires, and so does 0 - 1. In the rule 7 row both positions
    // are 2, so the difference is 0 and rule 6 fires as well. With C = P = 1 and nP = 1 the
    // difference is also 0, yet rule 6 must stay quiet.
    const rule_row rows[] = {
        {"none", {1010, 2, 1, 0, 1000}, {1020, 2, 2, 0, 1030}, {false, false, false, false, false, false}},
        {"rule1 L = E", {1000, 2, 1, 0, 1000}, {1020, 2, 2, 0, 1030}, {true, false, false, false, false, false}},
        {"rule2 L > nL", {1010, 2, 1, 0, 1000}, {950, 2, 2, 0, 1030}, {false, true, false, false, false, false}},
        {"rule3 E > nE", {1010, 2, 1, 0, 1005}, {1020, 2, 2, 0, 1001}, {false, false, true, false, false, false}},
        {"rule3 needs nE", {1010, 2, 1, 0, 1005}, {1020, 2, 2, 0, 0}, {false, false, false, false, false, false}},
        {"rule5 C = P, nP > 1",
         {1010, 1, 1, 0, 1000},
         {1020, 2, 2, 0, 1030},
         {false, false, false, true, false, false}},
        {"rule5 C = P, nP = 1",
         {1010, 1, 1, 0, 1000},
         {1020, 1, 1, 0, 1030},
         {false, false, false, false, false, false}},
        {"rule6 nP - P != 1", {1010, 2, 1, 0, 1000}, {1020, 2, 3, 0, 1030}, {false, false, false, false, true, false}},
        {"rule7 nP = P, C != nC",
         {1010, 3, 2, 0, 1000},
         {1020, 4, 2, 0, 1030},
         {false, false, false, false, true, true}},
        {"rule6 wraps", {1010, 2, 1, 0, 1000}, {1020, 2, 0, 0, 1030}, {false, false, false, false, true, false}},
    };
    for (const auto& r : rows) {
        record_collector seen;
        const bytes journal = concat({make_rcrd_page(r.page, make_record(r.page.last_lsn, 0, 16)),
                                      make_rcrd_page(r.next, make_record(r.next.last_lsn, 0, 16))});
        ASSERT_EQ(parse(journal), 0) << r.name;
        ASSERT_EQ(seen.records.size(), 2u) << r.name;
        const seen_record& first = seen.records[0];
        bool any = false;
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(first.rules[k], r.expected[k]) << r.name << " rule index " << k;
            any = any || r.expected[k];
        }
        EXPECT_EQ(first.chain_break, any) << r.name;
        EXPECT_TRUE(seen.records[1].chain_break) << r.name << ": the last page always breaks";
    }
}

TEST(ParseDriver, NextPageValuesSurviveARestartPage) {
    // Page 1 is a restart page: the values read for page 0 (all zero at the
    // start) stay, so rule 2 (L > 0) fires for page 0.
    record_collector seen;
    const bytes journal = concat({make_rcrd_page({1010, 2, 1, 0, 1000}, make_record(1010, 0, 16)), make_rstr_page(),
                                  make_rcrd_page({1020, 2, 2, 0, 1030}, make_record(1020, 0, 16))});
    ASSERT_EQ(parse(journal), 0);
    ASSERT_EQ(seen.records.size(), 2u);
    // Index 1 is rule 2. Had the values of page 2 been used, 1010 > 1020 would be false and the
    // rule silent.
    EXPECT_TRUE(seen.records[0].rules[1]);
}

// Record A fits page 0; record B starts on page 0 and ends on page 1; C follows it.
struct spanning_journal {
    bytes a = make_record(1000, 0, 3000, 0xA1);
    bytes b = make_record(1010, 1000, 2000, 0xB2);
    bytes c = make_record(1020, 1010, 104, 0xC3);  // records keep 8-byte alignment
    // Members initialise in declaration order, so this must stay below a. A takes 48 + 3000 = 3048
    // bytes, which leaves 4096 - 64 - 3048 = 984 for the head of B; the other 1064 of its 2048
    // bytes go to page 1.
    size_t head_of_b = 4096 - 64 - a.size();       // bytes of B on page 0

    // Page 0 states L = 1010 but E = 1000, since B starts there while A is the last record to end
    // there. On page 1 both are 1020, because C starts and ends on it.
    std::vector<bytes> pages() const {
        bytes body0 = a;
        body0.insert(body0.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(head_of_b));
        bytes body1(b.begin() + static_cast<std::ptrdiff_t>(head_of_b), b.end());
        body1.insert(body1.end(), c.begin(), c.end());
        return {make_rcrd_page({1010, 2, 1, 4095, 1000}, body0), make_rcrd_page({1020, 2, 2, 0, 1020}, body1)};
    }
};

TEST(ParseDriver, CarriesARecordAcrossPages) {
    record_collector seen;
    spanning_journal j;
    ASSERT_EQ(parse(concat(j.pages())), 0);
    ASSERT_EQ(seen.records.size(), 3u);
    EXPECT_EQ(seen.records[0].bytes, j.a);
    EXPECT_EQ(seen.records[1].bytes, j.b) << "the carried head joins its continuation";
    EXPECT_EQ(seen.records[1].record_offset, 4096 - j.head_of_b) << "offset of B's first byte in the journal";
    EXPECT_EQ(seen.records[2].bytes, j.c);
    EXPECT_EQ(seen.records[2].record_offset, 4096 + 64 + (j.b.size() - j.head_of_b));
    for (const auto& r : seen.records) EXPECT_EQ(r.carving_depth, 0u);
}

TEST(ParseDriver, AFailedFixupDropsTheCarriedTail) {
    record_collector seen;
    spanning_journal j;
    std::vector<bytes> pages = j.pages();
    // Byte 1022 is in the last two bytes of the second 512-byte sector, where the fix-up check
    // value sits, so changing it fails the whole page: C is lost along with the rest of B.
    pages[1][1022] ^= 0xFF;  // torn sector 2
    pages.push_back(make_rcrd_page({1030, 1, 1, 0, 1030}, make_record(1030, 0, 8)));
    ASSERT_EQ(parse(concat(pages)), 0);
    ASSERT_EQ(seen.records.size(), 2u);
    EXPECT_EQ(seen.records[0].lsn, 1000u);
    EXPECT_EQ(seen.records[1].lsn, 1030u);
    EXPECT_EQ(seen.records[1].bytes.size(), 56u) << "nothing of B is joined to the later page";
}

TEST(ParseDriver, RunsOfPagesWithTheSameLastLsn) {
    // Pages 0 and 1 carry a tail and share their last LSN; the run of one page
    // shows on page 2 and moves later records of that page by 64 bytes.
    spanning_journal j;
    std::vector<bytes> pages = j.pages();
    const bytes d = make_record(1030, 0, 40, 0xD4), e = make_record(1040, 1030, 40, 0xE5);
    bytes body1(j.b.begin() + static_cast<std::ptrdiff_t>(j.head_of_b), j.b.end());
    body1.insert(body1.end(), j.c.begin(), j.c.end());
    pages[0] =
        make_rcrd_page({1010, 3, 1, 4095, 1000},
                       concat({j.a, bytes(j.b.begin(), j.b.begin() + static_cast<std::ptrdiff_t>(j.head_of_b))}));
    pages[1] = make_rcrd_page({1010, 3, 2, 0, 1005}, body1);
    pages.push_back(make_rcrd_page({1040, 3, 3, 0, 1040}, concat({d, e})));
    record_collector seen;
    ASSERT_EQ(parse(concat(pages)), 0);
    ASSERT_EQ(seen.records.size(), 5u);
    EXPECT_EQ(seen.records[1].equal_lsn_run, 0u) << "page 1: the run is still going";
    EXPECT_EQ(seen.records[3].lsn, 1030u);
    EXPECT_EQ(seen.records[3].equal_lsn_run, 1u) << "page 2 sees the run that ended with page 1";
    EXPECT_EQ(seen.records[3].tail_page_count, 2u);
    // Unused bytes at the end of page 1: 4032 - 1064 - 152 = 2816. They enter each offset below
    // once with either sign and cancel out, which gives 8128 for D and 8192 + 64 + 88 + 64 = 8408
    // for E.
    const uint64_t tail = 4096 - 64 - (j.b.size() - j.head_of_b) - j.c.size();
    EXPECT_EQ(seen.records[3].record_offset, 8192 - 64 * 2 - tail + 64 + tail);
    EXPECT_EQ(seen.records[4].record_offset, 8192 - tail + 64 + tail + d.size() + 64);
}

TEST(ParseDriver, ACarriedRecordThatNeverEndsIsDropped) {
    // A record claiming a megabyte of client data is carried page after page
    // until the cap; the page after the drop is walked from its own start.
    std::vector<bytes> pages;
    const uint16_t count = 100;
    // The seventeen carrying pages hold at most 17 * 4032 = 68544 body bytes, far short of the
    // 1048576 claimed, so the record cannot complete. The last page is filled with 0x22, so
    // leftover 0x11 bytes would show in the comparison.
    pages.push_back(make_rcrd_page({5000, count, 1, 4095, 4999}, make_record(5000, 0, 1 << 20, 0x11)));
    for (uint16_t p = 2; p <= 17; ++p) pages.push_back(make_rcrd_page({5000, count, p, 4095, 4999}, bytes(4032, 0x11)));
    pages.push_back(make_rcrd_page({5000, count, 18, 0, 4999}, make_record(5000, 4990, 24, 0x22)));
    record_collector seen;
    ASSERT_EQ(parse(concat(pages)), 0);
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_EQ(seen.records[0].page_offset, 17u * 4096);
    EXPECT_EQ(seen.records[0].bytes, make_record(5000, 4990, 24, 0x22));
}

TEST(ParseDriver, AShortLastPageIsNotFilledFromTheOneBefore) {
    const bytes page = make_rcrd_page({1000, 1, 1, 0, 1000}, make_record(1000, 0, 16));
    // Both pages are equal, so bytes of the first left in a page buffer would decode as a second
    // record. The 2000 bytes kept even hold that record whole, and still the page must be skipped.
    bytes journal = concat({page, page});
    journal.resize(4096 + 2000);
    record_collector seen;
    ASSERT_EQ(parse(journal), 0);
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_EQ(seen.records[0].page_offset, 0u);
}

TEST(ParseDriver, OnePageAndEmptyJournals) {
    {
        record_collector seen;
        EXPECT_EQ(parse(standalone_journal(1)), 0);
        ASSERT_EQ(seen.records.size(), 1u);
        EXPECT_TRUE(seen.records[0].chain_break);
    }
    callback_calls = 0;
    EXPECT_EQ(parse(bytes{}), 0) << "no pages: nothing to walk";
    EXPECT_EQ(parse(bytes(3 * 4096, 0xFF)), 0);
    EXPECT_EQ(callback_calls, 0);
    EXPECT_TRUE(get_state());
}

TEST(ParseDriver, EveryExitResetsTheState) {
    // Plants leftovers as if an earlier parse had not cleaned up.
    state.v.pending_tail = {1, 2, 3};
    state.v.open_attributes[1][0] = "0x1";
    record_collector seen;
    spanning_journal j;
    ASSERT_EQ(parse(concat(j.pages())), 0);
    EXPECT_TRUE(state.v.pending_tail.empty());
    EXPECT_TRUE(state.v.open_attributes.empty());
    EXPECT_TRUE(state.v.extractions.empty());
    EXPECT_EQ(state.v.lsn_window_fraction, 0.1);
    EXPECT_EQ(state.v.journal_length, 0u);
    EXPECT_EQ(state.v.attribute_type_texts[7], "80000000");
    EXPECT_EQ(state.v.empty_time_text, "0000-00-00 00:00:00");
    EXPECT_TRUE(get_state());

    // Set-up writes the extraction header and the fixed sizes.
    setup_parse_state();
    EXPECT_EQ(extraction_row(0)[0].text, "MFTRef");
    EXPECT_EQ(extraction_row(0)[8].text, "OutputFileName");
    EXPECT_EQ(extraction_row(0)[8].marker, 0);
    EXPECT_EQ(extraction_row(7)[3].marker, -1);
    EXPECT_EQ(state.v.cluster_size, 4096u);
    EXPECT_EQ(state.v.mft_record_size, 1024u);
    // The set-up above ran without a parse, so no parse exit clears the state for the tests that
    // follow.
    reset_parse_state();
}

TEST(ParseDriver, AThrowingRecordIsSkippedAndTheAbortFlagEndsTheParse) {
    // A decoder that throws costs only its own record; one that sets the abort
    // flag ends the parse, and the state is put back either way.
    size_t all = 0;
    {
        record_collector plain;
        ASSERT_EQ(parse(standalone_journal(4)), 0);
        all = plain.records.size();
    }
    ASSERT_GT(all, 2u);
    for (const bool throws : {true, false}) {
        record_collector seen;
        seen.on_record = [throws](const seen_record& r) {
            // 10010 is the record of the second page. It is stored before the hook acts, so a
            // throw still leaves the full count and an abort leaves the two records of pages 0 and
            // 1.
            if (r.lsn != 10'010) return;
            if (throws) throw std::runtime_error("bad record");
            state.v.abort = true;
        };
        EXPECT_EQ(parse(standalone_journal(4)), throws ? 0 : -1) << throws;
        EXPECT_EQ(seen.records.size(), throws ? all : 2u) << throws;
        EXPECT_TRUE(get_state()) << "a parse ends in order either way";
        EXPECT_FALSE(state.v.abort);
    }
}

// Pause, resume and stop arrive from another thread; the parse sees them at
// the next page boundary.
class ParseControl : public ::testing::Test {
protected:
    bytes journal = standalone_journal(6);
    record_collector seen;
    std::atomic<size_t> dispatched{0};

    // Returns once the first record has asked for a pause. The caller must resume or stop the
    // parse before the future goes out of scope, because the destructor of a std::async future
    // waits for its task.
    std::future<int> start_paused_after_first_page() {
        seen.on_record = [this](const seen_record& r) {
            // Set before the counter moves: once the test thread sees dispatched change, the pause
            // is in place and cannot arrive after that thread's own resume or stop.
            if (r.page_offset == 0) set_resp(parse_control_pause);
            ++dispatched;
        };
        auto f =
            std::async(std::launch::async, [this] { return parse_journal_bytes(journal, 0, nullptr, count_callback); });
        while (dispatched == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Gives the parse time to reach the page boundary. If it ignored the pause, it would run
        // on here and dispatched would pass 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return f;
    }
};

TEST_F(ParseControl, PauseThenResume) {
    auto f = start_paused_after_first_page();
    // EXPECT rather than ASSERT up to the resume: a failed ASSERT would return early, and the
    // future's destructor would wait on a parse that stays paused.
    EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(dispatched, 1u) << "paused at the next page boundary";
    EXPECT_FALSE(get_state()) << "answered during a pause";
    set_resp(7);
    set_resp(parse_control_resume);
    EXPECT_EQ(f.get(), 0);
    EXPECT_EQ(dispatched, 6u);
    EXPECT_TRUE(get_state());
}

TEST_F(ParseControl, PauseThenStop) {
    auto f = start_paused_after_first_page();
    // The stop must also wake a parse that is waiting in a pause, or get() would block.
    set_resp(parse_control_stop);
    EXPECT_EQ(f.get(), 1);
    EXPECT_EQ(dispatched, 1u);
    EXPECT_TRUE(get_state());
}

TEST_F(ParseControl, StopDuringAPageEndsAtTheNextBoundary) {
    seen.on_record = [this](const seen_record& r) {
        ++dispatched;
        if (r.page_offset == 2 * 4096) set_resp(parse_control_stop);
    };
    EXPECT_EQ(parse_journal_bytes(journal, 0, nullptr, count_callback), 1);
    EXPECT_EQ(dispatched, 3u);
}

TEST_F(ParseControl, PauseAndResumeWithinAPageAndStaleControlDoNotStopTheParse) {
    seen.on_record = [this](const seen_record&) {
        ++dispatched;
        // The resume has to cancel the pause before the next page boundary. If the pause alone
        // were remembered, the test would hang, as no other thread is there to resume.
        set_resp(parse_control_pause);
        set_resp(parse_control_resume);
    };
    // Requests made before the parse starts must be forgotten, or it would wait or return 1
    // instead of walking all six pages.
    set_resp(parse_control_pause);
    set_resp(parse_control_stop);  // given while no parse runs
    EXPECT_EQ(parse_journal_bytes(journal, 0, nullptr, count_callback), 0);
    EXPECT_EQ(dispatched, 6u);
}

}  // namespace
