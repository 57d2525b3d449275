// Output paths and names of recovered files: the long-path rule, hostile
// names from disks, clash names and the folder walk below the output folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "main/recovery/recovery_output.h"
#include "main/recovery/recovery_paths.h"
#include "platform/base/utf_convert.h"

namespace fs = std::filesystem;

namespace {

bool valid_utf8(const std::string& s) { return base::utf16_to_utf8(base::text_to_utf16(s)) == s; }

fs::path fresh_dir(const char* name) {
    fs::path p = fs::temp_directory_path() / (std::string(name) + "." + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

}  // namespace

TEST(OutputPathText, FoldsSeparatorsAsTheRecordPathNeeds) {
    EXPECT_EQ(output_path_text(u"E:\\out", u"Rec", u"//2. Del/docs", u"a_.txt"), u"E:\\out\\Rec\\2. Del\\docs\\a_.txt");
    // A drive root's doubled backslash folds to one; three become two, four two.
    EXPECT_EQ(output_path_text(u"D:\\", u"R", u"//x", u"n"), u"D:\\R\\x\\n");
    EXPECT_EQ(output_path_text(u"F", u"R", u"///x", u"n"), u"F\\R\\\\x\\n");
    EXPECT_EQ(output_path_text(u"F", u"R", u"////x", u"n"), u"F\\R\\\\x\\n");
}

TEST(RecordCleaning, ReplacesForbiddenCharactersOneForOne) {
    EXPECT_EQ(clean_record_name(u"a/b:c.txt"), u"a_b_c.txt");
    EXPECT_EQ(clean_record_name(u"x\\y*?\"<>|"), u"x_y______");
    EXPECT_EQ(clean_record_path(u"//2. Del/x:y"), u"//2. Del/x_y");
}

TEST(PlanOutput, SplitsThePathIntoSafeComponents) {
    struct row {
        std::u16string path, name;
        std::vector<std::string> folders;
        std::string file;
    };
    const row rows[] = {
        {u"//2. Del/docs/", u"a?.txt", {"R", "2. Del", "docs"}, "a_.txt"},
        {u"//2. Del/x:y", u"a/b:c.txt", {"R", "2. Del", "x_y"}, "a_b_c.txt"},
        // Climbing out through the catalogue path or the name goes nowhere.
        {u"//2. Del/../../..", u"..", {"R", "2. Del", "_", "_", "_"}, "_"},
        {u"//./.", u".", {"R", "_", "_"}, "_"},
        {u"//a\\..\\b", u"", {"R", "a", "_", "b"}, "_"},
        {std::u16string(u"//d\0e/", 6), std::u16string(u"n\0\x01\x1f\x7f.txt", 9), {"R", "d_e"}, "n____.txt"},
    };
    for (const auto& r : rows) {
        const output_plan plan = plan_output("/out", u"R", u"Long_", r.path, r.name);
        EXPECT_EQ(plan.folders, r.folders) << base::utf16_to_utf8(r.path);
        EXPECT_EQ(plan.name, r.file) << base::utf16_to_utf8(r.name);
        EXPECT_FALSE(plan.long_form);
    }
    EXPECT_EQ(plan_output("/out/", u"R", u"L", u"//2. Del/", u"a").display(), "/out/R/2. Del/a");
}

TEST(PlanOutput, PathsOf255UnitsGoToTheLongPathFolder) {
    // "\o\R\2. D\" once folded: 10 units before the name.
    const std::u16string base = u"//2. D/";
    for (std::size_t total : {254u, 255u}) {
        const std::u16string name = std::u16string(total - 14, u'é') + u".txt";
        ASSERT_EQ(output_path_text(u"/o", u"R", clean_record_path(base), name).size(), total);
        const output_plan plan = plan_output("/o", u"R", u"Long_", base, name);
        if (total < long_output_path) {
            EXPECT_FALSE(plan.long_form);
            EXPECT_EQ(plan.folders, (std::vector<std::string>{"R", "2. D"}));
            // Cut to 255 bytes at a character boundary, the extension kept.
            EXPECT_EQ(plan.name, base::utf16_to_utf8(std::u16string(125, u'é')) + ".txt");
        } else {
            EXPECT_TRUE(plan.long_form);
            EXPECT_EQ(plan.folders, (std::vector<std::string>{"R", "7. "}));
            EXPECT_EQ(plan.name.substr(0, 5), "Long_");
            EXPECT_LE(plan.name.size(), max_component_bytes);
            EXPECT_TRUE(valid_utf8(plan.name));
            EXPECT_EQ(plan.name.substr(plan.name.size() - 4), ".txt");
        }
    }
}

TEST(SafeComponent, LongNamesAreCutAtCharactersKeepingShortExtensions) {
    struct row {
        std::u16string name;
        std::string ending;
    };
    const row rows[] = {
        {std::u16string(300, u'a') + u".jpeg", ".jpeg"},
        {std::u16string(200, u'文') + u".docx", ".docx"},  // 3 bytes each
        {std::u16string(290, u'b'), "bbbb"},               // no extension
        {u"x." + std::u16string(300, u'e'), "eeee"},       // an extension too long to keep
    };
    for (const auto& r : rows) {
        const std::string out = safe_component(r.name);
        EXPECT_LE(out.size(), max_component_bytes);
        EXPECT_GE(out.size(), max_component_bytes - 3);
        EXPECT_TRUE(valid_utf8(out));
        EXPECT_EQ(out.substr(out.size() - r.ending.size()), r.ending);
    }
}

TEST(ClashName, NumbersTheStemAndKeepsTheExtensionAsItWas) {
    struct row {
        const char* name;
        unsigned long n;
        const char* want;
    };
    const row rows[] = {
        {"a.txt", 1, "a（1）.txt"},
        {"a.txt", 12, "a（12）.txt"},
        {"a.tar.gz", 1, "a.tar（1）.gz"},
        // No extension: no full stop is added.
        {"README", 1, "README（1）"},
        {".bashrc", 2, ".bashrc（2）"},
        // A name that ends in a full stop keeps it.
        {"notes.", 3, "notes（3）."},
    };
    for (const row& r : rows) EXPECT_EQ(clash_name(r.name, r.n), r.want) << r.name;
    // An extension too long to keep goes, and with it its full stop.
    const std::string odd = "x." + std::string(250, 'e');
    const std::string cut = clash_name(odd, 4);
    EXPECT_LE(cut.size(), max_component_bytes);
    EXPECT_TRUE(cut.ends_with("x（4）")) << cut;
    const std::string longest = std::string(251, 'n') + ".txt";
    const std::string c = clash_name(longest, 7);
    EXPECT_LE(c.size(), max_component_bytes);
    EXPECT_EQ(c.substr(c.size() - 11), "（7）.txt");
}

TEST(FreeSpace, NeedsMoreThanTenMebibytesBeyondTheSize) {
    const uint64_t margin = 0xA00000;
    EXPECT_FALSE(has_room_for(100 + margin, 100));
    EXPECT_TRUE(has_room_for(101 + margin, 100));
    EXPECT_FALSE(has_room_for(0, 0));
    // A size from a damaged record never wraps the difference.
    EXPECT_FALSE(has_room_for(UINT64_MAX - 5, UINT64_MAX - 10));
    EXPECT_FALSE(has_room_for(margin, UINT64_MAX));
}

TEST(OutputFolder, NothingIsCreatedThroughLinksOrOverExistingFiles) {
    const fs::path root = fresh_dir("recovery_out");
    const fs::path victim = fresh_dir("recovery_victim");
    fs::create_directories(root / "R");
    fs::create_symlink(victim, root / "R" / "linked");
    output_plan plan;
    plan.root = root.string();
    plan.folders = {"R", "linked", "x"};
    plan.name = "f";
    EXPECT_NE(open_output_folder(plan).error, 0);
    EXPECT_TRUE(fs::is_empty(victim));

    // A folder that is a file already gets a '$' folder beside it, at any depth.
    std::ofstream(root / "R" / "dir1") << "record";
    plan.folders = {"R", "dir1", "dir2"};
    opened_folder f = open_output_folder(plan);
    ASSERT_EQ(f.error, 0);
    EXPECT_TRUE(fs::is_directory(root / "R" / "dir1$" / "dir2"));

    // Clashes: an existing file and a link at the name are left alone. The
    // copy is made under a hidden temporary name, then takes the first free one.
    std::ofstream(root / "R" / "dir1$" / "dir2" / "a.txt") << "first";
    fs::create_symlink(victim / "planted", root / "R" / "dir1$" / "dir2" / "a（1）.txt");
    created_file c = create_temporary_file(f.fd.get(), "a.txt");
    ASSERT_EQ(c.error, 0);
    EXPECT_EQ(c.name.front(), '.');
    EXPECT_TRUE(c.name.ends_with(".partial")) << c.name;
    EXPECT_NE(c.name.find("a.txt"), std::string::npos) << c.name;
    const claimed_name named = claim_output_name(f.fd.get(), c.name, "a.txt");
    ASSERT_EQ(named.error, 0);
    EXPECT_EQ(named.name, "a（2）.txt");
    EXPECT_FALSE(fs::exists(root / "R" / "dir1$" / "dir2" / c.name));
    EXPECT_FALSE(fs::exists(victim / "planted"));
    // Temporary names of the longest names still fit a component, and two
    // copies of one name never share one.
    std::string accented;
    for (int i = 0; i < 126; ++i) accented += "\xc3\xa9";
    for (const std::string& name : {std::string(251, 'n') + ".jpg", accented + ".doc", accented + "x"}) {
        created_file one = create_temporary_file(f.fd.get(), name);
        created_file two = create_temporary_file(f.fd.get(), name);
        ASSERT_EQ(one.error, 0) << name;
        ASSERT_EQ(two.error, 0) << name;
        EXPECT_NE(one.name, two.name);
        EXPECT_LE(one.name.size(), max_component_bytes);
        EXPECT_TRUE(one.name.ends_with(".partial")) << one.name;
    }
    std::string first;
    std::ifstream(root / "R" / "dir1$" / "dir2" / "a.txt") >> first;
    EXPECT_EQ(first, "first");

    // Relative or empty output folders are refused.
    plan.root = "relative/out";
    EXPECT_EQ(open_output_folder(plan).error, EINVAL);
    plan.root.clear();
    EXPECT_EQ(open_output_folder(plan).error, EINVAL);
    fs::remove_all(root);
    fs::remove_all(victim);
}

TEST(OutputFolder, ANewFolderOnAReadOnlyVolumeTellsWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a mount";
    const fs::path dir = fresh_dir("recovery_ro");
    const std::string mnt = (dir / "mnt").string();
    fs::create_directories(mnt);
    ASSERT_EQ(std::system(("mount -t tmpfs -o ro,size=1m tmpfs " + mnt).c_str()), 0);
    struct unmount {
        std::string at;
        fs::path dir;
        ~unmount() {
            if (std::system(("umount " + at).c_str()) == 0) fs::remove_all(dir);
        }
    } guard{mnt, dir};
    output_plan plan;
    plan.name = "f";
    plan.folders = {"R"};
    // The user's folder itself is new, or exists and the folders below it are new.
    for (const std::string& root : {mnt + "/new/out", mnt}) {
        plan.root = root;
        EXPECT_EQ(open_output_folder(plan).error, EROFS) << root;
    }
}

TEST(SourceDevice, AVolumeOnALoopDeviceLiesOnItsImageFromItsOffset) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a loop device and a mount";
    const fs::path dir = fresh_dir("recovery_loop");
    const std::string image = (dir / "disk.img").string(), mnt = (dir / "mnt").string();
    fs::create_directories(mnt);
    // An ext4 volume at 1 MiB of the image, mounted through a loop device with that offset.
    ASSERT_EQ(std::system(("truncate -s 40M " + image + " && mkfs.ext4 -q -F -E offset=1048576 " + image +
                           " 16M && L=$(losetup -f --show -o 1048576 --sizelimit 16777216 " + image +
                           ") && (mount $L " + mnt + " || (losetup -d $L; false)) && losetup -d $L")
                              .c_str()),
              0);
    // Unmounted whatever the checks do; the loop device goes with the mount.
    struct unmount {
        std::string at;
        fs::path dir;
        ~unmount() {
            if (std::system(("umount " + at + " 2>/dev/null").c_str()) == 0) fs::remove_all(dir);
        }
    } guard{mnt, dir};
    dev_t device{};
    ASSERT_TRUE(folder_device(mnt + "/not/yet/made", device));
    EXPECT_TRUE(device_within(device, image, 0, 0));                // the whole disk
    EXPECT_TRUE(device_within(device, image, 4 << 20, 1 << 20));    // a range inside the volume
    EXPECT_FALSE(device_within(device, image, 0, 1 << 20));         // the range before it
    EXPECT_FALSE(device_within(device, image, 17 << 20, 8 << 20));  // a range after it
    EXPECT_FALSE(device_within(device, "/dev/null", 0, 0));

    // The same image reached by identity: through a hard link, and through a
    // loop device over the whole image listed as a disk of its own.
    const std::string link = (dir / "link.raw").string();
    fs::create_hard_link(image, link);
    FILE* losetup = ::popen(("losetup -f --show " + image).c_str(), "r");
    ASSERT_NE(losetup, nullptr);
    char name[64] = {};
    const bool read = std::fgets(name, sizeof name, losetup) != nullptr;
    ::pclose(losetup);
    ASSERT_TRUE(read);
    const std::string loop = std::string(name).substr(0, std::string(name).find('\n'));
    struct detach {
        std::string loop;
        ~detach() { (void)std::system(("losetup -d " + loop).c_str()); }
    } loop_guard{loop};
    struct row {
        const char* what;
        std::string source;
        uint64_t start, length;
        bool refused;
    };
    const row rows[] = {
        {"a hard link, the whole disk", link, 0, 0, true},
        {"a hard link, a range inside the volume", link, 4 << 20, 1 << 20, true},
        {"a hard link, a range after the volume", link, 17 << 20, 8 << 20, false},
        {"a loop device over the image, a range inside the volume", loop, 4 << 20, 1 << 20, true},
        {"a loop device over the image, the range before the volume", loop, 0, 1 << 20, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(output_on_disk_range(mnt + "/not/yet/made", r.source, r.start, r.length), r.refused);
    }
}

TEST(SourceDevice, AFuseMountIsTiedToTheImageItsDriverHolds) {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs root and FUSE";
    if (std::system("command -v fusefat >/dev/null && command -v ntfs-3g >/dev/null") != 0)
        GTEST_SKIP() << "needs fusefat and ntfs-3g";
    const fs::path dir = fresh_dir("recovery_fuse");
    const std::string d = dir.string();
    // Unmounted whatever the checks do; the folder goes only when nothing is mounted in it.
    struct unmount {
        std::string dir;
        ~unmount() {
            (void)std::system(("cd " + dir + " && for m in n f a; do umount $m 2>/dev/null; done").c_str());
            if (std::system(
                    ("cd " + dir + " && ! mountpoint -q n && ! mountpoint -q f && ! mountpoint -q a").c_str()) == 0)
                fs::remove_all(dir);
        }
    } guard{d};
    // Mounted with relative names, as a user in that folder would: the drivers'
    // command lines then name nothing this process can resolve.
    const std::string make =
        "cd " + d +
        " && truncate -s 16M ntfs.img && mkntfs -Q -F -q ntfs.img 2>/dev/null && ln ntfs.img other.raw"
        " && truncate -s 40M fat.img && mkfs.fat -F 32 fat.img >/dev/null 2>&1 && cp fat.img another.img"
        " && mkdir n f a plain && ntfs-3g other.raw n"
        " && fusefat -o rw+ fat.img f >/dev/null 2>&1 && fusefat -o rw+ another.img a >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    struct row {
        const char* what;
        const char* folder;
        const char* source;
        uint64_t start, length;
        bool refused;
    };
    const row rows[] = {
        {"ntfs-3g through a hard link of the image", "n/out", "ntfs.img", 0, 0, true},
        {"the same, any range of it: the driver may read all", "n/out", "ntfs.img", 8 << 20, 1 << 20, true},
        {"fusefat, whose mount source is its own name", "f/out", "fat.img", 0, 0, true},
        {"fusefat of another image", "a/out", "fat.img", 0, 0, false},
        {"a plain folder", "plain/out", "fat.img", 0, 0, false},
        {"ntfs-3g of an image that is not the source", "n/out", "fat.img", 0, 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(output_on_disk_range(d + "/" + r.folder, d + "/" + r.source, r.start, r.length), r.refused);
    }
}
