// Carves a quick-formatted NTFS volume that ntfs-3g filled the way a user
// does: a fragmented live PDF before deleted pictures and a later PDF, and
// small notes resident in their file records. Every file comes back whole,
// a wrong PDF end hides none of them, and the file records start no junk.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/engines/carver/carver.h"
#include "tests/carver/carver_test_support.h"
#include "tests/support/fd_reader.h"

namespace {

using namespace carver_test;

struct written {
    std::string kind, md5;
    uint64_t size;
    std::string name;
};

class CarveNtfsVolume : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/carver-ntfs-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        image_ = dir_ + "/volume.raw";
        std::string cmd = std::string(PYTHON3) + " " + CARVER_NTFS_FIXTURE_SCRIPT + " " + image_ + " " + dir_ + "/work";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream m(image_ + ".manifest");
        written w;
        while (m >> w.kind >> w.md5 >> w.size >> w.name) files_.push_back(w);
        ASSERT_FALSE(files_.empty());
        carver::fd_reader reader(image_);
        carver::carve_progress progress;
        std::atomic<bool> stop{false};
        carver::carve_options opt;
        opt.block_size = 1u << 20;  // records across block edges too
        ASSERT_EQ(carver::carve(
                      reader, 0, reader.size(), {},
                      [&](const carver::carve_hit& h) {
                          hits_.push_back({h, md5_of(reader, h)});
                      },
                      progress, stop, opt),
                  carver::carve_end::done);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    // The hit's bytes as its runs give them.
    static std::string md5_of(const carver::fd_reader& r, const carver::carve_hit& h) {
        std::vector<unsigned char> bytes;
        for (const carver::byte_run& run : h.runs) {
            std::vector<unsigned char> part(run.last - run.first + 1);
            if (r.read(run.first, part.data(), part.size()) != static_cast<int64_t>(part.size())) return "";
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        return bytes.size() == h.size ? md5_hex(bytes) : "";
    }

    struct hit_bytes {
        carver::carve_hit hit;
        std::string md5;
    };
    static inline std::string dir_, image_;
    static inline std::vector<written> files_;
    static inline std::vector<hit_bytes> hits_;
};

TEST_F(CarveNtfsVolume, EveryFileComesBackWholeOnceWithItsKind) {
    // The pictures and the later PDF lie behind the start of the fragmented
    // PDF, whose first fragment the later PDF's startxref lands in; the
    // notes were resident, one of them across its record's first fixup.
    for (const written& f : files_) {
        SCOPED_TRACE(f.name);
        int found = 0;
        for (const auto& h : hits_) {
            if (h.md5 != f.md5) continue;
            ++found;
            EXPECT_EQ(h.hit.kind_name, f.kind);
            EXPECT_EQ(h.hit.ext, f.kind);
            EXPECT_EQ(h.hit.offset, h.hit.runs.front().first);
        }
        EXPECT_EQ(found, 1);
    }
    size_t most_runs = 0;
    for (const auto& h : hits_) most_runs = std::max(most_runs, h.hit.runs.size());
    EXPECT_GT(most_runs, 1u) << "no note lies across a fixup";
}

TEST_F(CarveNtfsVolume, NothingElseIsFound) {
    // Neither a PDF joined from two files nor text starting in the second
    // sector of a file record.
    std::map<std::string, std::string> names;
    for (const written& f : files_) names[f.md5] = f.name;
    for (const auto& h : hits_)
        EXPECT_TRUE(names.count(h.md5)) << h.hit.kind_name << " junk at " << h.hit.offset << " size " << h.hit.size;
}

}  // namespace
