// The page walker's LSN window and the record carver: which records are
// decoded, with which carving depth and limit, and how often.
#include <gtest/gtest.h>

#include <map>

#include "journal/core/page_record_walker.h"
#include "journal/core/parse_state.h"
#include "journal_builders.h"
#include "journal_observer.h"

using namespace zentrel;
using namespace journal_test;

namespace {

// Tests that loop over rows call SetUp again themselves, since the carving depth and call count
// live in shared state and would carry over.
class PageRecordWalker : public ::testing::Test {
protected:
    void SetUp() override {
        reset_parse_state();
        setup_parse_state();
        state.v.chain_break = true;
    }
    void TearDown() override { reset_parse_state(); }
};

// With the default client length a record takes 64 bytes, which the offsets in the tests rely on.
bytes record(uint64_t lsn, uint64_t previous = 0, uint32_t client = 16) { return make_record(lsn, previous, client); }

bytes join(const std::vector<bytes>& parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A combined buffer with no carried tail: page header, then the records.
bytes page_of(uint64_t last_lsn, const std::vector<bytes>& records) {
    // Both LSN fields get the same value, and the next record offset points just behind the body.
    // No update sequence is applied, so the records stay exactly as given.
    bytes b(64, 0);
    put_le(b, 8, last_lsn, 8);
    put_le(b, 32, last_lsn, 8);
    const bytes body = join(records);
    put_le(b, 24, 64 + body.size(), 2);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// With limit 1000 the walk accepts a first record from 900 to 1000 whose previous LSN is 0 or in
// range. Otherwise the page goes to the carver, which raises the depth to 1: it still finds 1050
// but not 1100 or 899. The second record, 995, must be decoded in every case.
TEST_F(PageRecordWalker, WindowOfTheFirstRecord) {
    struct row {
        const char* what;
        uint64_t first_lsn, first_previous;
        size_t decoded;
        uint64_t depth;
    };
    const row rows[] = {
        {"at the limit", 1000, 990, 2, 0},
        {"previous LSN 0", 1000, 0, 2, 0},
        {"exactly 0.9 x limit", 900, 0, 2, 0},
        {"just above the limit: found by the search", 1050, 0, 2, 1},
        {"at 1.1 x limit: the search skips it", 1100, 0, 1, 1},
        {"below 0.9 x limit", 899, 0, 1, 1},
        {"previous LSN out of range", 1000, 10, 1, 1},
    };
    for (const auto& r : rows) {
        SetUp();
        // Created inside the loop, so each row starts with an empty list.
        record_collector seen;
        const bytes b = page_of(1000, {record(r.first_lsn, r.first_previous), record(995, 990)});
        EXPECT_TRUE(walk_page_records(b, 0).empty()) << r.what;
        ASSERT_EQ(seen.records.size(), r.decoded) << r.what;
        EXPECT_EQ(seen.records.back().lsn, 995u) << r.what;
        for (const auto& s : seen.records) {
            EXPECT_EQ(s.carving_depth, r.depth) << r.what;
            EXPECT_EQ(s.lsn_limit, 1000u) << r.what;
        }
    }
}

TEST_F(PageRecordWalker, RecordsAreNotPaddedAndOffsetsFollow) {
    record_collector seen;
    state.v.page_offset = 8192;
    const bytes b = page_of(1000, {record(990, 0, 13), record(995, 990, 8)});
    walk_page_records(b, 0);
    ASSERT_EQ(seen.records.size(), 2u);
    EXPECT_EQ(seen.records[0].record_offset, 8192u + 64);
    // The first record takes 48 + 13 = 61 bytes and the next begins directly after it, not at the
    // next multiple of 8.
    EXPECT_EQ(seen.records[1].record_offset, 8192u + 64 + 61);
}

// The call is counted before the length matters: 39 bytes yield no record, yet both counters reach
// 1.
TEST_F(PageRecordWalker, CarvingShortBytesOnlyCounts) {
    record_collector seen;
    carve_records(bytes(39, 0), 1000, 0);
    EXPECT_TRUE(seen.records.empty());
    EXPECT_EQ(state.v.carving_depth, 1u);
    EXPECT_EQ(state.v.carve_call_count, 1u);
}

TEST_F(PageRecordWalker, CarvedRecordsUseTheirOwnLsnAndBaseOffset) {
    record_collector seen;
    const bytes b = join({bytes(16, 0xEE), record(1000), record(1002, 1000), record(1004, 1002)});
    carve_records(b, 1010, 4096);
    ASSERT_EQ(seen.records.size(), 3u);
    EXPECT_EQ(seen.records[0].record_offset, 4096u + 16) << "the skipped bytes are never decoded";
    for (const auto& s : seen.records) {
        // The limit passed on is each record's own LSN, not the 1010 given to the call.
        EXPECT_EQ(s.lsn_limit, s.lsn);
        EXPECT_EQ(s.carving_depth, 1u);
    }
}

TEST_F(PageRecordWalker, ANearHeadIsDecodedOnce) {
    // 1050 lies near the window of 1000 but not in it: each such head starts
    // one nested carving that begins at itself.
    record_collector seen;
    const bytes b = join({record(1050), record(1000), record(1052), record(999)});
    carve_records(b, 1000, 0);
    ASSERT_EQ(seen.records.size(), 4u);
    const uint64_t order[] = {1050, 1000, 1052, 999};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(seen.records[i].lsn, order[i]);
    // The first call plus one nested call each for 1050 and 1052; 1000 and 999 lie in the window
    // and start none.
    EXPECT_EQ(state.v.carve_call_count, 3u);
    EXPECT_EQ(state.v.carving_depth, 3u);
}

TEST_F(PageRecordWalker, NestedCarvingDecodesLaterRecordsFirst) {
    // A far head (5000) nests a carving that finds 999 further on; the record
    // at 5000 follows with the cursor the nested carving left, and 999 is not
    // decoded again.
    record_collector seen;
    const bytes b = join({record(1000), record(5000), record(999)});
    carve_records(b, 1000, 0);
    ASSERT_EQ(seen.records.size(), 3u);
    EXPECT_EQ(seen.records[0].lsn, 1000u);
    EXPECT_EQ(seen.records[1].lsn, 999u);
    EXPECT_EQ(seen.records[2].lsn, 5000u);
    // The nested carving has moved the limit to 999, and the outer record is dispatched with that
    // value although its own LSN is 5000.
    EXPECT_EQ(seen.records[2].lsn_limit, 999u);
    EXPECT_EQ(state.v.carve_call_count, 2u);
}

TEST_F(PageRecordWalker, CarvingCallsAreCapped) {
    std::vector<bytes> records;
    // LSNs run from 1050 to 1089 and repeat, all near the window of 1000 but outside it, so every
    // head asks for a nested carving.
    for (int i = 0; i < 2000; ++i) records.push_back(record(1050 + static_cast<uint64_t>(i % 40)));
    record_collector seen;
    carve_records(join(records), 1000, 0);
    // The cap counts the outer call too, so 1799 nested calls remain, each decoding one record;
    // the other heads are left alone.
    EXPECT_EQ(state.v.carve_call_count, 1800u);
    EXPECT_EQ(seen.records.size(), 1799u);
    std::map<uint64_t, int> decoded;
    // Counts by offset because LSNs repeat here; a second decoding of the same place would make
    // the count 2.
    for (const auto& s : seen.records) EXPECT_EQ(++decoded[s.record_offset], 1);
}

TEST_F(PageRecordWalker, ACarvedRecordCutAtTheEndIsDecodedShort) {
    record_collector seen;
    bytes b = join({record(1000), record(1001, 0, 100)});
    b.resize(b.size() - 50);
    carve_records(b, 1000, 0);
    ASSERT_EQ(seen.records.size(), 2u);
    // The second record needs 48 + 100 = 148 bytes and loses 50. It is handed on with the 98 that
    // exist, while its header still states 100 client bytes.
    EXPECT_EQ(seen.records[1].bytes.size(), 98u);
}

}  // namespace
