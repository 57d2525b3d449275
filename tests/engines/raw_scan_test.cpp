// The deep-scan slots of the helper table over a real image: kinds list,
// hits through the raw callback, progress, and stop; over a quick-formatted
// NTFS volume, every hit's runs hold exactly a file's bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/engines/engine_pair.h"

namespace {

struct seen_hit {
    std::string name;
    std::string ext;
    uint64_t first, last, size;
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // every run, first and last byte
};
std::vector<seen_hit> hits;

void on_hit(engine_raw_hit* h) {
    engine_run* r = h->runs->next;
    seen_hit seen{h->name, h->ext ? h->ext : "", r->first, r->last, h->size, {}};
    for (engine_run* run = r; run && run != h->runs; run = run->next) seen.runs.emplace_back(run->first, run->last);
    hits.push_back(std::move(seen));
}
void nothing() {}

// A real PNG: the program's own icon.
std::string png_bytes() {
    std::ifstream in(std::string(SOURCE_DIR) + "/main/ui/app/img/app_icon.png", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RawScan, HitsOfAnImageThroughTheHelperSlots) {
    const std::string dir = ::testing::TempDir() + "raw-scan-" + std::to_string(getpid());
    const std::string image = dir + "/raw.img";
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && truncate -s 4M '" + image + "'").c_str()), 0);
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(512 * 100);
        f << png_bytes();
        f.seekp(512 * 3000);
        f << png_bytes();
    }
    enginetest::pair p("Mondry", "Tiskel");
    p.add_image(image.c_str());
    engine_disk* disk = p.disk(image);
    ASSERT_NE(disk, nullptr);
    auto parts = p.parts(disk);
    engine_part* whole = nullptr;
    for (auto* part : parts)
        if (std::string(part->name) == "Whole disk") whole = part;
    ASSERT_NE(whole, nullptr);

    // The kinds list names every carved kind, enabled, and ends with null.
    engine_kind_entry* kinds = p.helper.kinds();
    int count = 0, png_index = -1;
    for (engine_kind_entry* k = kinds; k->kind; ++k, ++count) {
        EXPECT_EQ(k->enabled, 1u);
        if (std::strcmp(*static_cast<const char* const*>(k->kind), "png") == 0) png_index = count;
    }
    EXPECT_GT(count, 20);
    ASSERT_GE(png_index, 0);

    hits.clear();
    p.helper.set_raw_callback(on_hit, nothing);
    ASSERT_EQ(p.helper.raw_target(disk, whole), 0);
    ASSERT_EQ(p.helper.raw_scan(), 0);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].name, "f100.png");
    EXPECT_EQ(hits[0].ext, "png");
    EXPECT_EQ(hits[0].first, 512u * 100);
    EXPECT_EQ(hits[0].size, png_bytes().size());
    EXPECT_EQ(hits[0].last, hits[0].first + hits[0].size - 1);
    EXPECT_EQ(hits[1].name, "f3000.png");
    EXPECT_EQ(p.helper.raw_total(), whole->length);
    EXPECT_EQ(p.helper.raw_done(), whole->length);

    // A kind turned off is not carved; a stop given before the scan is kept.
    kinds[png_index].enabled = 0;
    hits.clear();
    p.helper.raw_target(disk, whole);
    p.helper.raw_scan();
    EXPECT_TRUE(hits.empty());
    kinds[png_index].enabled = 1;
    p.helper.raw_target(disk, whole);
    p.helper.raw_stop();
    p.helper.raw_scan();
    EXPECT_TRUE(hits.empty());
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(RawScan, EveryHitOfAFormattedNtfsVolumeHoldsExactlyAFilesBytes) {
    // A small file resident in its record whose fixup lies inside it comes
    // out in several runs: read in order, they give its bytes, never the two
    // bytes the fixup replaced.
    const std::string dir = ::testing::TempDir() + "raw-scan-ntfs-" + std::to_string(getpid());
    const std::string image = dir + "/volume.raw";
    const std::string cmd = std::string(PYTHON3) + " '" + SOURCE_DIR + "/tests/fixtures/make_carver_ntfs_image.py' '" +
                            image + "' '" + dir + "/work'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::map<std::string, std::string> written;  // md5 -> name
    {
        std::ifstream m(image + ".manifest");
        std::string kind, md5, size, name;
        while (m >> kind >> md5 >> size >> name) written[md5] = name;
    }
    std::ifstream in(image, std::ios::binary);
    const std::string disk_bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    enginetest::pair p("Mondry", "Tiskel");
    p.add_image(image.c_str());
    engine_disk* disk = p.disk(image);
    ASSERT_NE(disk, nullptr);
    engine_part* whole = nullptr;
    for (auto* part : p.parts(disk))
        if (std::string(part->name) == "Whole disk") whole = part;
    ASSERT_NE(whole, nullptr);
    hits.clear();
    p.helper.set_raw_callback(on_hit, nothing);
    ASSERT_EQ(p.helper.raw_target(disk, whole), 0);
    ASSERT_EQ(p.helper.raw_scan(), 0);
    std::map<std::string, int> found;
    for (const seen_hit& h : hits) {
        std::string bytes;
        for (const auto& [first, last] : h.runs) bytes += disk_bytes.substr(first, last - first + 1);
        ASSERT_EQ(bytes.size(), h.size) << h.name;
        const std::string md5 = enginetest::md5(bytes);
        EXPECT_TRUE(written.count(md5)) << h.name << " holds bytes of no file written";
        ++found[written[md5]];
    }
    // Every file written comes through once: on clusters, resident inside one
    // sector, and resident across a fixup.
    for (const auto& [md5, name] : written) EXPECT_EQ(found[name], 1) << name;
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
