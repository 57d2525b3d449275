// File systems on a failing disk: the volumes of make_bad_sector_images.sh
// served by tests/fixtures/faulty_disk with chosen sectors failing, read as
// the FUSE image file and as a read-only loop device over it. A file keeps
// every byte the disk gives and names every byte it does not; metadata with a
// second copy is read from it; listings go on around a bad record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/engines/engine_pair.h"

using namespace enginetest;

namespace {

const std::string kImages = BAD_IMAGES_DIR;
const std::string kFaultyDisk = FAULTY_DISK_BIN;
const std::string kFaultyDevice = FAULTY_DEVICE_SH;
constexpr uint64_t kSector = 512;
// Through a block device's page cache a bad sector fails the whole folio it
// lies in: pages, or larger blocks that readahead made (64 KiB seen).
constexpr uint64_t kFolio = 128 << 10;

pair& scan_pair() {
    static pair p("Mondry", "Tiskel");
    return p;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

struct range {
    uint64_t first, length;
    bool touches(uint64_t a, uint64_t n) const { return a < first + length && first < a + n; }
};

// One disk failing the given byte ranges, served as a file and, when asked,
// as a read-only loop device over it. The engine keeps its descriptors open
// for the process's life, so the loop device is detached and the mount
// unmounted lazily: both go once the process ends.
struct failing_disk {
    std::string dir, mnt, file, loop;
    std::vector<range> bad;
    failing_disk(const std::string& image, std::vector<range> fail, bool loop_device) : bad(std::move(fail)) {
        char tmpl[] = "/tmp/badsector.XXXXXX";
        dir = mkdtemp(tmpl);
        mnt = dir + "/mnt";
        std::ofstream rules(dir + "/rules");
        for (const auto& r : bad) rules << "fail " << r.first << " " << r.length << "\n";
        rules.close();
        file = trim(run(kFaultyDevice + " up " + kFaultyDisk + " " + image + " " + dir + "/rules " + mnt));
        if (loop_device) loop = trim(run(kFaultyDevice + " loop " + mnt));
    }
    ~failing_disk() {
        if (!loop.empty()) run("losetup -d " + loop + " 2>/dev/null");
        run("umount -l " + mnt + " 2>/dev/null");
        std::filesystem::remove_all(dir);
    }
    std::string path() const { return loop.empty() ? file : loop; }
    bool up() const { return file == mnt + "/disk" && (loop.empty() || loop.rfind("/dev/loop", 0) == 0); }
    // Whether the disk bytes [a, a + n) may fail: through the loop device a
    // bad sector may cost its whole folio.
    bool lost(uint64_t a, uint64_t n) const {
        if (!loop.empty()) {
            const uint64_t first = a / kFolio * kFolio;
            n = (a + n + kFolio - 1) / kFolio * kFolio - first;
            a = first;
        }
        for (const auto& r : bad)
            if (r.touches(a, n)) return true;
        return false;
    }
};

bool can_run() { return ::geteuid() == 0 && ::access("/dev/fuse", R_OK | W_OK) == 0; }

// The disk offset of every 512-byte piece of a file, found by its (random) bytes.
std::vector<uint64_t> sectors_of(const std::string& image, const std::string& file) {
    std::vector<uint64_t> at;
    for (uint64_t off = 0; off < file.size(); off += kSector) {
        const uint64_t n = std::min<uint64_t>(kSector, file.size() - off);
        const char* piece = file.data() + off;
        uint64_t guess = at.empty() ? 0 : at.back() + kSector;
        if (at.empty() || guess + n > image.size() || std::memcmp(image.data() + guess, piece, n) != 0) {
            const void* hit = memmem(image.data(), image.size(), piece, n);
            guess = hit ? uint64_t(static_cast<const char*>(hit) - image.data()) : UINT64_MAX;
        }
        at.push_back(guess);
    }
    return at;
}

// What a read delivered: the bytes, and the pieces the engine said it could not read.
struct delivered {
    std::string bytes;
    std::vector<range> lost;
    void take(const void* data, uint64_t n) {
        if (!data) {
            if (!lost.empty() && lost.back().first + lost.back().length == bytes.size()) lost.back().length += n;
            else lost.push_back({bytes.size(), n});
        }
        append_piece(bytes, data, size_t(n));
    }
    uint64_t lost_bytes() const {
        uint64_t n = 0;
        for (const auto& r : lost) n += r.length;
        return n;
    }
    bool is_lost(uint64_t off) const {
        for (const auto& r : lost)
            if (off >= r.first && off < r.first + r.length) return true;
        return false;
    }
};

uint32_t file_pieces(const void* data, uint32_t size, uint32_t count, void*, void* user2) {
    static_cast<delivered*>(user2)->take(data, uint64_t(size) * count);
    return count;
}
uint32_t ref_pieces(const void* data, uint32_t size, uint32_t count, void* ctx, void* out) {
    static_cast<delivered*>(ctx)->take(data, uint64_t(size) * count);
    if (out) *static_cast<uint64_t*>(out) = uint64_t(size) * count;
    return size * count;
}

// An opened volume of a failing disk, with its files by path.
struct volume {
    engine_disk* disk = nullptr;
    engine_part* part = nullptr;
    part_context ctx{};
    bool ntfs = false, exfat = false;
    std::map<std::string, found> files;

    bool open(const std::string& path, const std::string& kind) {
        auto& pr = scan_pair();
        pr.add_image(path.c_str());
        disk = pr.disk(path);
        if (!disk) return false;
        auto parts = pr.parts(disk);
        if (parts.size() != 2) return false;
        part = parts[1];
        if (pr.td.open_part(disk, part, &ctx) != 0) return false;
        ntfs = kind == "ntfs";
        exfat = kind == "exfat";
        std::vector<uint32_t> stack;
        walk(disk, part, &ctx, ctx.root_id, "", exfat, files, stack);
        return true;
    }
    // NTFS through slot 11 as the program reads by reference, the others through the partition's reader.
    delivered read(const found& f) {
        delivered d;
        if (ntfs) {
            const int64_t n = scan_pair().td.read_by_ref(ctx.volume->word2, f.id, &ref_pieces, f.size, &d);
            EXPECT_EQ(n, int64_t(d.bytes.size()));
        } else {
            engine_entry e{};
            e.id = f.id;
            e.size = f.size;
            EXPECT_EQ(ctx.read_file(disk, part, &ctx, &e, &file_pieces, nullptr, &d), 0);
        }
        return d;
    }
    delivered read(const std::string& path) {
        auto it = files.find(path);
        if (it == files.end()) {
            ADD_FAILURE() << "not listed: " << path;
            return {};
        }
        return read(it->second);
    }
};

struct ntfs_hit {
    std::string path;
    uint32_t id;
    uint64_t size;
};
std::vector<ntfs_hit>* ntfs_sink = nullptr;
void on_ntfs(engine_entry* e) {
    if (ntfs_sink) ntfs_sink->push_back({u16_to_utf8(e->name), e->id, e->size});
}
void on_aux() {}

std::vector<ntfs_hit> ntfs_deleted(part_context& ctx) {
    auto& pr = scan_pair();
    std::vector<ntfs_hit> hits;
    ntfs_sink = &hits;
    pr.td.set_ntfs_callback(&on_ntfs, &on_aux);
    pr.td.ntfs_after_root(&ctx, nullptr);
    ntfs_sink = nullptr;
    return hits;
}

// Deleted paths as fls names them ("del/d01.txt"), its NTFS reserved records left out.
std::set<std::string> fls_deleted(const std::string& path) {
    std::set<std::string> s;
    std::istringstream out(run("fls -r -d -p " + path + " 2>/dev/null"));
    for (std::string line; std::getline(out, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string name = line.substr(tab + 1);
        if (name.rfind("$OrphanFiles/OrphanFile-", 0) != 0) s.insert(name);
    }
    return s;
}

// fls's record number of a deleted path of an intact image.
uint64_t fls_inode(const std::string& image, const std::string& name) {
    std::istringstream out(run("fls -r -d -p " + image));
    for (std::string line; std::getline(out, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.substr(tab + 1) != name) continue;
        const size_t star = line.find("* ");
        if (star != std::string::npos) return std::stoull(line.substr(star + 2));
    }
    return 0;
}

std::set<std::string> deleted_listed(volume& v) {
    std::set<std::string> s;
    if (v.ntfs) {
        for (const auto& h : ntfs_deleted(v.ctx)) s.insert(h.path.rfind("./", 0) == 0 ? h.path.substr(2) : h.path);
    } else {
        for (const auto& [path, f] : v.files)
            if (f.deleted) s.insert(path.substr(1));
    }
    return s;
}

// NTFS layout from the boot sector: where the MFT starts and a record's size.
struct ntfs_layout {
    uint64_t mft = 0, record = 0;
};
ntfs_layout layout_of(const std::string& image) {
    const auto* b = reinterpret_cast<const uint8_t*>(image.data());
    const uint64_t cluster = uint64_t(b[11] | (b[12] << 8)) * b[13];
    uint64_t mft = 0;
    for (int i = 7; i >= 0; --i) mft = (mft << 8) | b[48 + i];
    const int8_t code = int8_t(b[64]);
    return {mft * cluster, code < 0 ? uint64_t(1) << -code : uint64_t(code) * cluster};
}

const char* const kKinds[] = {"fat32", "ntfs", "exfat"};

class BadSectors : public ::testing::Test {
protected:
    void SetUp() override {
        if (!can_run()) GTEST_SKIP() << "needs root and /dev/fuse";
    }
};

}  // namespace

// One bad sector in a 5,000-byte file, one in a 300,000-byte file, and the
// last sector of a PNG holding its last 100 bytes: each file comes out at its
// full size, every byte the disk gave identical to the source, and exactly
// the bytes on bad sectors delivered as unreadable (through the loop device,
// at least those and at most their folios). The files beside the bad sector,
// sharing TSK's cache line with it, come out whole from the image file.
TEST_F(BadSectors, FilesKeepEveryReadableByteAndNameEveryLostOne) {
    for (const char* kind : kKinds) {
        const std::string image_path = kImages + "/" + kind + ".img";
        const std::string image = slurp(image_path);
        const std::string src = kImages + "/src/" + kind + "/";
        std::map<std::string, std::string> source;
        std::map<std::string, std::vector<uint64_t>> where;
        for (const char* name : {"near1.bin", "small.bin", "near2.bin", "big.bin", "pic.png"}) {
            source[name] = slurp(src + name);
            where[name] = sectors_of(image, source[name]);
            for (uint64_t s : where[name]) ASSERT_NE(s, UINT64_MAX) << kind << " " << name << " not in the image";
        }
        ASSERT_EQ(source["pic.png"].size() % kSector, 100u);
        const uint64_t small_bad = where["small.bin"][4];
        const std::vector<range> fail = {
            {small_bad, kSector}, {where["big.bin"][300], kSector}, {where["pic.png"].back(), kSector}};
        // The neighbours lie in the same 64 KiB cache line as the bad sector.
        for (const char* name : {"near1.bin", "near2.bin"}) {
            const uint64_t first = where[name].front(), last = where[name].back();
            EXPECT_LT(std::max(first, small_bad) - std::min(last, small_bad), 65536u) << kind << " " << name;
        }
        for (bool loop : {false, true}) {
            SCOPED_TRACE(std::string(kind) + (loop ? " loop device" : " image file"));
            failing_disk disk(image_path, fail, loop);
            ASSERT_TRUE(disk.up()) << disk.file << " " << disk.loop;
            volume v;
            ASSERT_TRUE(v.open(disk.path(), kind));
            for (const auto& [name, bytes] : source) {
                SCOPED_TRACE(name);
                const delivered d = v.read("/" + name);
                ASSERT_EQ(d.bytes.size(), bytes.size());
                uint64_t must_lose = 0, may_lose = 0;
                for (uint64_t k = 0; k < where[name].size(); ++k) {
                    const uint64_t off = k * kSector, n = std::min<uint64_t>(kSector, bytes.size() - off);
                    bool bad = false;
                    for (const auto& r : fail) bad |= r.touches(where[name][k], n);
                    const bool page_bad = disk.lost(where[name][k], n);
                    must_lose += bad ? n : 0;
                    may_lose += page_bad ? n : 0;
                    for (uint64_t i = off; i < off + n; ++i) {
                        if (d.is_lost(i)) {
                            EXPECT_TRUE(page_bad) << "readable byte " << i << " reported lost";
                            if (!page_bad) break;
                            EXPECT_EQ(d.bytes[i], '\0');
                        } else {
                            EXPECT_FALSE(bad) << "unreadable byte " << i << " delivered as data";
                            if (d.bytes[i] != bytes[i]) {
                                ADD_FAILURE() << "byte " << i << " differs from the source";
                                break;
                            }
                        }
                    }
                }
                std::printf("[ figure ] %s %s %s: %zu of %zu bytes kept\n", kind, loop ? "loop" : "file", name.c_str(),
                            size_t(bytes.size() - d.lost_bytes()), bytes.size());
                EXPECT_GE(d.lost_bytes(), must_lose);
                EXPECT_LE(d.lost_bytes(), may_lose);
                // The image file fails exactly the bad sectors.
                EXPECT_EQ(d.lost_bytes(), loop ? d.lost_bytes() : must_lose);
                const bool neighbour = name == "near1.bin" || name == "near2.bin";
                EXPECT_EQ(must_lose == 0, neighbour);
                // The PNG's last 100 bytes are its bad sector's share of it.
                if (name == "pic.png" && !loop) {
                    EXPECT_EQ(d.lost_bytes(), 100u);
                }
            }
        }
    }
}

// The main boot sector unreadable: FAT32 and exFAT open through their backup
// boot sector, NTFS through the copy in its last sector; files read whole.
TEST_F(BadSectors, UnreadableBootSectorIsReplacedByItsBackup) {
    for (const char* kind : kKinds) {
        SCOPED_TRACE(kind);
        const std::string image_path = kImages + "/" + kind + ".img";
        failing_disk disk(image_path, {{0, kSector}}, false);
        ASSERT_TRUE(disk.up());
        volume v;
        ASSERT_TRUE(v.open(disk.path(), kind));
        const delivered d = v.read("/big.bin");
        EXPECT_EQ(d.lost_bytes(), 0u);
        EXPECT_TRUE(d.bytes == slurp(kImages + "/src/" + kind + "/big.bin"));
    }
}

// Metadata with a second copy: a bad sector in the first FAT is read from the
// second, and the $MFT record itself from $MFTMirr. Every deleted entry the
// intact image shows is listed (fls on the same failing disk lists none) and
// every live file reads whole.
TEST_F(BadSectors, FirstFatAndMftRecordsComeFromTheirCopies) {
    struct row {
        const char* kind;
        bool loop;
    };
    for (const row& r : {row{"fat32", false}, row{"fat32", true}, row{"ntfs", false}, row{"ntfs", true}}) {
        SCOPED_TRACE(std::string(r.kind) + (r.loop ? " loop device" : " image file"));
        const std::string image_path = kImages + "/" + r.kind + ".img";
        const std::string image = slurp(image_path);
        const auto* b = reinterpret_cast<const uint8_t*>(image.data());
        // FAT32: the first sector of FAT1 (it holds the root folder's chain);
        // NTFS: record 0, $MFT, which names where every other record lies.
        const uint64_t bad =
            std::string(r.kind) == "fat32" ? uint64_t(b[14] | (b[15] << 8)) * kSector : layout_of(image).mft;
        volume whole;
        ASSERT_TRUE(whole.open(image_path, r.kind));
        const std::set<std::string> intact = deleted_listed(whole);
        ASSERT_GE(intact.size(), 10u);
        failing_disk disk(image_path, {{bad, kSector}}, r.loop);
        ASSERT_TRUE(disk.up());
        volume v;
        ASSERT_TRUE(v.open(disk.path(), r.kind));
        EXPECT_EQ(deleted_listed(v), intact);
        const std::set<std::string> peer = fls_deleted(disk.path());
        for (const auto& name : peer) EXPECT_TRUE(intact.count(name)) << "only fls lists " << name;
        std::printf("[ figure ] %s %s: deleted entries listed: ours %zu, fls on the same disk %zu of %zu\n", r.kind,
                    r.loop ? "loop" : "file", deleted_listed(v).size(), peer.size(), intact.size());
        for (const char* name : {"small.bin", "big.bin", "pic.png"}) {
            const delivered d = v.read(std::string("/") + name);
            EXPECT_EQ(d.lost_bytes(), 0u) << name;
            EXPECT_TRUE(d.bytes == slurp(kImages + "/src/" + r.kind + "/" + name)) << name;
        }
    }
}

// One unreadable MFT record of a deleted file: the other deleted files are
// still listed (all that fls lists on the same failing disk, and all of the
// intact image but the records the bad sector took) and read whole.
TEST_F(BadSectors, UnreadableMftRecordHidesOnlyItsOwnFile) {
    const std::string image_path = kImages + "/ntfs.img";
    const std::string image = slurp(image_path);
    const ntfs_layout at = layout_of(image);
    const uint64_t inum = fls_inode(image_path, "del/d05.txt");
    ASSERT_GT(inum, 0u);
    const uint64_t record = at.mft + inum * at.record;
    ASSERT_EQ(image.compare(record, 4, "FILE"), 0) << "the MFT is not where the boot sector says";
    const std::set<std::string> intact = fls_deleted(image_path);
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop device" : "image file");
        failing_disk disk(image_path, {{record, at.record}}, loop);
        ASSERT_TRUE(disk.up());
        volume v;
        ASSERT_TRUE(v.open(disk.path(), "ntfs"));
        const std::set<std::string> ours = deleted_listed(v);
        const std::set<std::string> peer = fls_deleted(disk.path());
        for (const auto& name : peer) EXPECT_TRUE(ours.count(name)) << "only fls lists " << name;
        for (const auto& name : intact) {
            const uint64_t n = fls_inode(image_path, name);
            const bool readable = !disk.lost(at.mft + n * at.record, at.record);
            EXPECT_TRUE(ours.count(name) || !readable) << name << " lies on no bad sector";
        }
        EXPECT_FALSE(ours.count("del/d05.txt"));
        std::printf("[ figure ] ntfs %s, one bad MFT record: deleted entries listed: ours %zu, fls %zu of %zu\n",
                    loop ? "loop" : "file", ours.size(), peer.size(), intact.size());
        // The listed deleted files read whole.
        for (const auto& h : ntfs_deleted(v.ctx)) {
            if (h.path.rfind("./del/", 0) != 0) continue;
            delivered d;
            scan_pair().td.read_by_ref(v.ctx.volume->word2, h.id, &ref_pieces, h.size, &d);
            EXPECT_EQ(d.lost_bytes(), 0u) << h.path;
            EXPECT_TRUE(d.bytes == slurp(kImages + "/src/ntfs/" + h.path.substr(2))) << h.path;
        }
    }
}
