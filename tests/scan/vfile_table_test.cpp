// A raw hit's runs read as one file from a disk that records its reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "main/disks/vfile_table.h"
#include "main/scan/scan_state.h"

namespace {

struct read_call {
    uint64_t offset;
    uint32_t bytes;
};

std::vector<unsigned char> disk_bytes(4096);
std::vector<read_call> calls;
// While this is zero or more, calls from that index on lose a byte each, not just the one.
int64_t short_after = -1;  // the read that returns one byte short, or -1

// Stands in for the disk's read: it records each request before clipping it, so calls holds what
// was asked for, not what was delivered.
int64_t fake_read(engine_disk*, void* buffer, uint32_t bytes, uint64_t offset) {
    calls.push_back({offset, bytes});
    // Leaving here also keeps the subtraction below from wrapping round for an offset past the
    // end.
    if (offset >= disk_bytes.size()) return 0;
    uint64_t n = std::min<uint64_t>(bytes, disk_bytes.size() - offset);
    if (short_after >= 0 && static_cast<int64_t>(calls.size()) > short_after && n > 0) --n;
    std::memcpy(buffer, disk_bytes.data() + offset, n);
    return static_cast<int64_t>(n);
}

// Builds a hit whose runs form a circular list, with head as the sentinel. Spans include both
// ends, so {100, 199} is 100 bytes. The links point into this object and its vector, so it must
// stay in place while the hit is in use.
struct runs {
    engine_run head{};
    std::vector<engine_run> nodes;
    engine_raw_hit hit{};
    runs(std::initializer_list<std::pair<uint64_t, uint64_t>> spans, std::vector<uint32_t> used = {})
        : nodes(spans.size()) {
        // A head linked to itself is the empty list, and it lets the first node be appended like
        // the later ones.
        head.next = head.prev = &head;
        std::size_t i = 0;
        for (auto [first, last] : spans) {
            engine_run& r = nodes[i];
            r.first = first;
            r.last = last;
            // Without a used list every run counts as used; a list that is given needs one entry
            // per span.
            r.used = used.empty() ? 1 : used[i];
            // Appends before head, which keeps the runs in the order of the spans.
            r.prev = head.prev;
            r.next = &head;
            head.prev->next = &r;
            head.prev = &r;
            ++i;
        }
        hit.runs = &head;
    }
};

class VfileTable : public ::testing::Test {
protected:
    void SetUp() override {
        // The values wrap at 256, so the byte at offset n is n % 256 and a buffer shows where on
        // the disk it was read.
        std::iota(disk_bytes.begin(), disk_bytes.end(), 0);
        calls.clear();
        short_after = -1;
        disk.read = fake_read;
        vfile_set_reader(&disk);
        // The file's runs, size and position outlast a test, so each one starts from an empty
        // file.
        vfile_reset();
    }
    // The disk is a member of the fixture, so the reader must let go of it before it is destroyed.
    void TearDown() override { vfile_set_reader(nullptr); }
    engine_disk disk{};
};

TEST_F(VfileTable, RunsMapOntoOneFile) {
    runs r({{100, 199}, {500, 599}});
    EXPECT_EQ(vfile_set_runs(&r.hit), 200u);
    EXPECT_EQ(vfile_size(), 200u);
    // The first run covers positions 0 to 99, so position 100 is the first byte of the second run,
    // at disk offset 500.
    ASSERT_EQ(vfile_seek(nullptr, 100, 0), 0);
    unsigned char buf[32];
    EXPECT_EQ(vfile_read(buf, 1, 10), 10u);
    EXPECT_EQ(calls.back().offset, 500u);
    EXPECT_EQ(buf[0], static_cast<unsigned char>(500 % 256));
    EXPECT_EQ(vfile_tell(), 110u);
}

TEST_F(VfileTable, AReadAcrossRunsIsSplitAtTheBoundary) {
    runs r({{100, 199}, {500, 599}});
    vfile_set_runs(&r.hit);
    // Position 90 is disk offset 190: ten bytes reach the run's end at 199, and the other ten come
    // from 500 on.
    vfile_seek(nullptr, 90, 0);
    unsigned char buf[20];
    EXPECT_EQ(vfile_read(buf, 1, 20), 20u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].offset, 190u);
    EXPECT_EQ(calls[0].bytes, 10u);
    EXPECT_EQ(calls[1].offset, 500u);
    EXPECT_EQ(calls[1].bytes, 10u);
    EXPECT_EQ(buf[9], static_cast<unsigned char>(199));
    EXPECT_EQ(buf[10], static_cast<unsigned char>(500 % 256));
}

TEST_F(VfileTable, ReadsStopAtTheEndAndCountWholeElements) {
    runs r({{0, 99}});
    vfile_set_runs(&r.hit);
    vfile_seek(nullptr, 95, 0);
    unsigned char buf[16];
    // 10 bytes wanted, 5 left: two whole 2-byte elements and a half.
    EXPECT_EQ(vfile_read(buf, 2, 5), 2u);
    // All five bytes are read and the position passes them, although the half element is left out
    // of the returned count.
    EXPECT_EQ(calls.back().bytes, 5u);
    EXPECT_EQ(vfile_tell(), 100u);
    EXPECT_EQ(vfile_read(buf, 1, 1), 0u);
    // A short engine read is reported as such.
    vfile_seek(nullptr, 0, 0);
    // Set to the number of calls so far, so the next read is the first to come up short.
    short_after = static_cast<int64_t>(calls.size());
    EXPECT_EQ(vfile_read(buf, 1, 10), 9u);
}

TEST_F(VfileTable, EndOfFileAndSeeks) {
    runs r({{0, 9}});
    vfile_set_runs(&r.hit);
    EXPECT_EQ(vfile_eof(), 0u);
    vfile_seek(nullptr, 9, 0);
    EXPECT_EQ(vfile_eof(), 0u);  // one byte is still unread
    struct row {
        int64_t offset;
        int32_t origin;
        int64_t result;
        uint64_t position;
    };
    // The rows run in order on a 10-byte file, each from the position the last one left. A refused
    // seek doesn't move it: after {-4, 1} gives 6, five more would be 11 and seven back would be
    // -1, so both leave 6. Position 10, the end itself, is allowed, and the unknown origin 7 is
    // refused.
    const row rows[] = {
        {0, 2, 0, 10},  {-11, 2, -1, 10}, {1, 2, -1, 10}, {-10, 2, 0, 0}, {-1, 0, -1, 0}, {11, 0, -1, 0},
        {10, 0, 0, 10}, {-4, 1, 0, 6},    {5, 1, -1, 6},  {-7, 1, -1, 6}, {3, 7, -1, 6},
    };
    for (const auto& rw : rows) {
        EXPECT_EQ(vfile_seek(nullptr, rw.offset, rw.origin), rw.result) << rw.offset << "/" << rw.origin;
        EXPECT_EQ(vfile_tell(), rw.position) << rw.offset << "/" << rw.origin;
    }
    vfile_seek(nullptr, 0, 2);
    EXPECT_EQ(vfile_eof(), 1u);
    unsigned char b;
    EXPECT_EQ(vfile_read(&b, 1, 1), 0u);
    vfile_reset();
    EXPECT_EQ(vfile_eof(), 1u);  // an empty file is at its end
}

TEST_F(VfileTable, UnusedRunsAndEmptyLists) {
    // The middle run is marked unused, so it adds nothing to the size and position 10 falls on
    // disk offset 200.
    runs r({{0, 9}, {100, 109}, {200, 209}}, {1, 0, 1});
    EXPECT_EQ(vfile_set_runs(&r.hit), 20u);
    vfile_seek(nullptr, 10, 0);
    unsigned char b;
    vfile_read(&b, 1, 1);
    EXPECT_EQ(calls.back().offset, 200u);

    vfile_reset();
    // Gives the emptied file a size of 50 without passing any data.
    vfile_write(nullptr, 1, 50);
    runs empty({});
    // With no nodes in the list, the head's own range is what gets read: position 0 is disk offset
    // 1000.
    empty.head.first = 1000;
    empty.head.last = 1049;
    EXPECT_EQ(vfile_set_runs(&empty.hit), 50u);  // the size stays as it was
    vfile_seek(nullptr, 0, 0);
    unsigned char buf[50];
    EXPECT_EQ(vfile_read(buf, 1, 50), 50u);
    EXPECT_EQ(calls.back().offset, 1000u);
}

TEST_F(VfileTable, NoReaderReadsNothing) {
    runs r({{0, 9}});
    vfile_set_runs(&r.hit);
    // The runs stay set, so the zero count below comes from the missing reader alone.
    vfile_set_reader(nullptr);
    unsigned char buf[4];
    EXPECT_EQ(vfile_read(buf, 1, 4), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(vfile_table()->read, &vfile_read);
    EXPECT_EQ(vfile_table()->reset2, vfile_table()->reset);
}

}  // namespace

// The table as the helper libraries hold it reads the disk of the partition
// a scan driver is scanning, and nothing once no partition is.
TEST(VfileBinding, ReadsTheDiskOfThePartitionBeingScanned) {
    std::iota(disk_bytes.begin(), disk_bytes.end(), 0);
    calls.clear();
    short_after = -1;
    engine_disk disk{};
    disk.read = &fake_read;
    auto part = std::make_shared<part_t>();
    part->disk = &disk;
    const vfile_tbl_t* table = vfile_table();
    runs r({{300, 399}});
    table->set_runs(&r.hit);
    scan_state state;
    // No reader is set by hand here: making the partition current is what leads the table's reads
    // to its disk.
    state.set_current_part(part);
    unsigned char got[10] = {};
    EXPECT_EQ(table->read(got, 1, 10), 10u);
    EXPECT_TRUE(std::equal(got, got + 10, disk_bytes.begin() + 300));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].offset, 300u);

    state.set_current_part(nullptr);
    // The first read left the position at 10; going back to the start rules out the position as
    // the cause of the empty read.
    table->rewind();
    table->set_runs(&r.hit);
    EXPECT_EQ(table->read(got, 1, 10), 0u);
    EXPECT_EQ(calls.size(), 1u);
}
