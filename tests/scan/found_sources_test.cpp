// Finding the partition a scan read in another engine pair, by what it is:
// without listing the machine's disks, and alike for every concurrent reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "main/disks/engine_pairs.h"
#include "main/scan/found_sources.h"
#include "main/scan/source_location.h"
#include "platform/os/disk_images.h"
#include "platform/os/drive_table.h"

namespace {

struct scanned_image {
    std::string path;
    std::shared_ptr<part_t> volume;  // the FAT volume, as the scan pair lists it
    std::shared_ptr<part_t> whole;   // the whole-disk entry over the same bytes
};

// A table-less FAT16 image: its volume and its whole disk share one range.
scanned_image scan_listed_image(const std::string& name) {
    const std::string dir = ::testing::TempDir() + "found-sources-" + std::to_string(getpid());
    scanned_image out;
    out.path = dir + "/" + name;
    EXPECT_EQ(std::system(
                  ("mkdir -p '" + dir + "' && mkfs.fat -C -F 16 -n FOUND '" + out.path + "' 16384 >/dev/null").c_str()),
              0);
    os::add_disk_image(out.path);
    os::refresh_drive_table(os::disk_images());
    auto snap = scan_pair().refresh();
    for (const auto& d : snap->disks)
        if (d.engine.device_path && out.path == d.engine.device_path)
            for (const auto& p : d.parts) {
                if (p->part && p->part->kind == ENGINE_KIND_FAT16) out.volume = p;
                if (p->part && p->part->kind == ENGINE_KIND_NONE) out.whole = p;
            }
    return out;
}

TEST(FoundSources, APairThatNeverListedFindsTheSourceWithoutListing) {
    const scanned_image image = scan_listed_image("never-listed.img");
    ASSERT_TRUE(image.volume && image.whole) << "the scan pair did not list the image";
    register_found_source(*image.volume);
    register_found_source(*image.whole);

    auto pair = make_mft_pair();
    ASSERT_TRUE(pair->loaded());
    const auto volume = found_part(*pair, image.volume->disk_index, image.volume->index);
    ASSERT_TRUE(volume);
    // The volume, never the whole disk over the same bytes: only the volume
    // has a file system to read the scan's records through.
    EXPECT_EQ(volume->part->kind, ENGINE_KIND_FAT16);
    EXPECT_EQ(pair->open(*volume), 0);
    const auto whole = found_part(*pair, image.whole->disk_index, image.whole->index);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->part->kind, ENGINE_KIND_NONE);
    // Opened by itself: the pair's lists are as empty as before.
    EXPECT_TRUE(pair->snapshot()->disks.empty());

    // Where the bytes lie is the image itself, whatever letter lists it.
    source_identity id;
    ASSERT_TRUE(identity_of(*image.volume, id));
    source_location at;
    ASSERT_TRUE(locate_source(id, image.volume->disk->device_path, at));
    EXPECT_EQ(at.path, image.path);
    EXPECT_EQ(at.first, 0u);
    EXPECT_EQ(at.length, image.volume->part->length);
    clear_found_sources();
}

TEST(FoundSources, LookupsDuringAListingAllFindTheSource) {
    const scanned_image image = scan_listed_image("during-listing.img");
    ASSERT_TRUE(image.volume);
    register_found_source(*image.volume);

    for (int round = 0; round < 3; ++round) {
        auto pair = make_mft_pair();
        ASSERT_TRUE(pair->loaded());
        std::thread listing([&] { pair->refresh(); });
        std::vector<std::thread> readers;
        std::vector<int> kinds(8, -1);
        for (std::size_t i = 0; i < kinds.size(); ++i)
            readers.emplace_back([&, i] {
                if (auto p = found_part(*pair, image.volume->disk_index, image.volume->index)) kinds[i] = p->part->kind;
            });
        for (auto& t : readers) t.join();
        listing.join();
        for (int kind : kinds) EXPECT_EQ(kind, ENGINE_KIND_FAT16) << "round " << round;
    }
    clear_found_sources();
}

}  // namespace
