// Carves a generated image holding real files of every kind between noise,
// with truncated and overwritten copies, and checks each file comes back
// whole with its exact size and MD5, damaged copies never pass as whole, and
// nothing is found where no file starts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/engines/carver/carver.h"
#include "tests/carver/carver_test_support.h"
#include "tests/support/fd_reader.h"

namespace {

using namespace carver_test;

// One row of the manifest: where a file was put in the image, its full size and digest, and what
// the carver should make of it. The tests act on the expect values "whole", "reject", "cut" and
// "damaged".
struct placed {
    std::string kind;
    uint64_t offset, size;
    std::string md5, expect;
};

// The image is built and carved once for the whole suite. The tests only read the shared results,
// and those needing other settings run their own pass through carve_with.
class CarveImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/carver-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        image_ = dir_ + "/image.raw";
        // The script gets the image path and a work directory, and has to leave the manifest
        // beside the image under the same name plus ".manifest".
        std::string cmd = std::string(PYTHON3) + " " + CARVER_FIXTURE_SCRIPT + " " + image_ + " " + dir_ + "/work";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream m(image_ + ".manifest");
        placed p;
        while (m >> p.kind >> p.offset >> p.size >> p.md5 >> p.expect) manifest_.push_back(p);
        // The tests loop over the manifest, so an empty one would let several of them pass without
        // checking anything.
        ASSERT_FALSE(manifest_.empty());
        reader_ = new carver::fd_reader(image_);
        all_hits_ = carve_with({}, {});
    }
    static void TearDownTestSuite() {
        delete reader_;
        std::filesystem::remove_all(dir_);
    }

    // Carves the whole image and checks the end state and both progress counters on every pass.
    // The callback appends without a lock, so it relies on carve not calling it from two threads
    // at once. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    static std::vector<carver::carve_hit> carve_with(const std::vector<bool>& enabled, carver::carve_options opt) {
        std::vector<carver::carve_hit> hits;
        carver::carve_progress progress;
        std::atomic<bool> stop{false};
        auto end = carver::carve(
            *reader_, 0, reader_->size(), enabled, [&](const carver::carve_hit& h) { hits.push_back(h); }, progress,
            stop, opt);
        EXPECT_EQ(end, carver::carve_end::done);
        EXPECT_EQ(progress.scanned.load(), reader_->size());
        EXPECT_EQ(progress.hits.load(), hits.size());
        return hits;
    }

    static std::string md5_at(uint64_t offset, uint64_t size) {
        std::vector<unsigned char> buf(size);
        // A short read gives an empty string, which matches no digest in the manifest, so the
        // caller's comparison fails.
        if (reader_->read(offset, buf.data(), size) != static_cast<int64_t>(size)) return "";
        return md5_hex(buf);
    }

    static std::map<uint64_t, carver::carve_hit> by_offset(const std::vector<carver::carve_hit>& hits) {
        std::map<uint64_t, carver::carve_hit> m;
        // emplace keeps the first hit at an offset and drops later ones there.
        for (const auto& h : hits) m.emplace(h.offset, h);
        return m;
    }

    static inline std::string dir_, image_;
    static inline std::vector<placed> manifest_;
    static inline carver::fd_reader* reader_ = nullptr;
    static inline std::vector<carver::carve_hit> all_hits_;
};

TEST_F(CarveImage, EveryFileFoundWholeWithItsKindSizeAndMd5) {
    auto hits = by_offset(all_hits_);
    for (const placed& p : manifest_) {
        if (p.expect != "whole") continue;
        SCOPED_TRACE(p.kind + " at " + std::to_string(p.offset));
        auto it = hits.find(p.offset);
        // Has to be ASSERT, since the iterator is dereferenced next.
        ASSERT_NE(it, hits.end()) << "not found";
        const carver::carve_hit& h = it->second;
        EXPECT_EQ(h.kind_name, p.kind);
        EXPECT_EQ(h.size, p.size);
        ASSERT_EQ(h.runs.size(), 1u);
        EXPECT_EQ(h.runs[0].first, p.offset);
        // last is inclusive: a file of 100 bytes at 4096 ends at 4195.
        EXPECT_EQ(h.runs[0].last, p.offset + h.size - 1);
        EXPECT_EQ(md5_at(h.offset, h.size), p.md5);
    }
}

TEST_F(CarveImage, DamagedCopiesAreRejectedOrCutShort) {
    auto hits = by_offset(all_hits_);
    for (const placed& p : manifest_) {
        SCOPED_TRACE(p.kind + " " + p.expect + " at " + std::to_string(p.offset));
        auto it = hits.find(p.offset);
        if (p.expect == "reject") {
            EXPECT_EQ(it, hits.end());
        }
        // A cut or damaged copy may also be missed altogether. If it is found, a cut one must be
        // shorter than the original and a damaged one no longer than it.
        if (it == hits.end()) continue;
        if (p.expect == "cut") {
            EXPECT_LT(it->second.size, p.size);
        }
        if (p.expect == "damaged") {
            EXPECT_LE(it->second.size, p.size);
        }
    }
}

TEST_F(CarveImage, NothingFoundWhereNoFileStarts) {
    std::set<uint64_t> starts;
    // Damaged copies count as starts too, so this test fails only for hits inside noise or in the
    // middle of a file.
    for (const placed& p : manifest_) starts.insert(p.offset);
    for (const auto& h : all_hits_)
        EXPECT_TRUE(starts.count(h.offset)) << h.kind_name << " junk at " << h.offset << " size " << h.size;
}

TEST_F(CarveImage, EveryCarvedKindHasAFixture) {
    std::set<std::string> kinds;
    for (const placed& p : manifest_)
        if (p.expect == "whole") kinds.insert(p.kind);
    // A kind added to the carver fails here until the fixture script places a whole file of it.
    for (const auto& k : carver::carved_kinds()) EXPECT_TRUE(kinds.count(k.name)) << k.name;
}

TEST_F(CarveImage, FiletypeFilterLimitsTheKinds) {
    // One flag for each kind, in the order of kind_index.
    std::vector<bool> on(carver::carved_kinds().size(), false);
    on[static_cast<size_t>(carver::kind_index("jpg"))] = true;
    on[static_cast<size_t>(carver::kind_index("png"))] = true;
    auto hits = by_offset(carve_with(on, {}));
    for (const auto& [off, h] : hits) EXPECT_TRUE(h.kind_name == "jpg" || h.kind_name == "png") << h.kind_name;
    for (const placed& p : manifest_) {
        if (p.expect == "whole" && (p.kind == "jpg" || p.kind == "png")) {
            EXPECT_TRUE(hits.count(p.offset)) << p.offset;
        }
    }
    // A full list of false turns every kind off, unlike the empty list used elsewhere, which
    // leaves them all on.
    EXPECT_TRUE(carve_with(std::vector<bool>(carver::carved_kinds().size(), false), {}).empty());
}

TEST_F(CarveImage, BlockSizeAndThreadCountDoNotChangeTheHits) {
    // Small blocks put many files across block edges.
    for (unsigned threads : {1u, 3u}) {
        carver::carve_options opt;
        // 65536 bytes.
        opt.block_size = 64u << 10;
        opt.threads = threads;
        auto hits = carve_with({}, opt);
        // Guards the indexing below. Hits are compared position by position, so three threads must
        // also deliver them in the same order as the default pass.
        ASSERT_EQ(hits.size(), all_hits_.size());
        for (size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i].offset, all_hits_[i].offset);
            EXPECT_EQ(hits[i].size, all_hits_[i].size);
            EXPECT_EQ(hits[i].kind, all_hits_[i].kind);
        }
    }
}

}  // namespace
