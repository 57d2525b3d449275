// The volume a journal sync resolves its results through: opened in a pair
// of its own for each sync, found by what the scan read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "main/disks/engine_pairs.h"
#include "main/scan/found_sources.h"
#include "main/scan/journal_volume.h"
#include "platform/os/disk_images.h"
#include "platform/os/drive_table.h"

namespace {

std::string folder_text(const td_func_tbl_t& td, void* volume, uint64_t ref) {
    engine_object* o = td.folder_path ? td.folder_path(volume, ref) : nullptr;
    if (!o || !o->word2) return "<none>";
    std::string out;
    for (const char16_t* c = static_cast<const char16_t*>(o->word2); *c; ++c) out.push_back(char(*c));
    return out;
}

TEST(JournalVolume, EachSyncOpensThePartitionInItsOwnPair) {
    const std::string dir = ::testing::TempDir() + "journal-volume-" + std::to_string(getpid());
    const std::string zip = std::string(RESTOMEL_TESTDATA) + "/ntfs/7-undel-ntfs.zip";
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && unzip -q -o '" + zip + "' -d '" + dir + "'").c_str()), 0);
    const std::string image = dir + "/7-undel-ntfs/7-ntfs-undel.dd";
    os::add_disk_image(image);
    os::refresh_drive_table(os::disk_images());
    auto snap = scan_pair().refresh();
    std::shared_ptr<part_t> scanned;
    for (const auto& d : snap->disks)
        if (d.engine.device_path && image == d.engine.device_path)
            for (const auto& p : d.parts)
                if (p->part && p->part->kind == ENGINE_KIND_NTFS) scanned = p;
    ASSERT_TRUE(scanned) << "the scan pair did not list the image";
    ASSERT_EQ(scan_pair().open(*scanned), 0);
    register_found_source(*scanned);

    const journal_volume first = open_journal_volume(*scanned);
    ASSERT_TRUE(first.pair);
    EXPECT_NE(first.pair.get(), &scan_pair());
    ASSERT_NE(first.volume, nullptr);
    EXPECT_NE(first.volume, scanned->context.volume->word2);
    // Folders of deleted records resolve through the sync's own table; the
    // scan library does not know that volume.
    EXPECT_EQ(folder_text(first.pair->td(), first.volume, 34), "./dir1/dir2");
    EXPECT_EQ(folder_text(first.pair->td(), first.volume, 5), ".");
    EXPECT_EQ(folder_text(scan_pair().td(), first.volume, 34), "<none>");

    // A second sync builds a second pair.
    const journal_volume second = open_journal_volume(*scanned);
    ASSERT_TRUE(second.pair);
    EXPECT_NE(second.pair, first.pair);
    EXPECT_EQ(folder_text(second.pair->td(), second.volume, 33), "./dir1");

    // A partition that is nowhere on the disk: no pair, so no worker is
    // started for it. Its list indexes alone would not tell it apart.
    engine_part elsewhere = *scanned->part;
    elsewhere.start += 4096;
    part_t unknown = *scanned;
    unknown.part = &elsewhere;
    EXPECT_FALSE(open_journal_volume(unknown).pair);
    clear_found_sources();
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
