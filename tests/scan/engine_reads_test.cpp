// Reads through the engine pairs from real images, the memory sinks, and the
// file sinks of the output writer that recovery copies go through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "main/disks/engine_pairs.h"
#include "main/recovery/source_copies.h"
#include "main/scan/engine_reads.h"
#include "main/scan/found_sources.h"
#include "platform/base/utf_convert.h"
#include "platform/os/disk_images.h"
#include "platform/os/drive_table.h"

namespace {

std::string md5(const std::string& data) {
    unsigned char digest[16];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
}

std::string scratch(const std::string& name) {
    std::string dir = ::testing::TempDir() + "engine-reads-" + std::to_string(getpid());
    std::system(("mkdir -p '" + dir + "'").c_str());
    return dir + "/" + name;
}

// Lists an image and finds the partition of the given kind in the viewer pair.
std::pair<int, int> listed_partition(const std::string& image, int kind) {
    os::add_disk_image(image);
    os::refresh_drive_table(os::disk_images());
    auto snap = viewer_pair().refresh();
    for (const auto& d : snap->disks)
        if (d.engine.device_path && image == d.engine.device_path)
            for (const auto& p : d.parts)
                if (p->part && p->part->kind == kind) return {d.index, p->index};
    return {-1, -1};
}

TEST(ByteSinks, MemorySinkKeepsToItsLimit) {
    std::string buffer;
    mem_sink_ctx ctx{0, &buffer, 100};
    const std::string piece(60, 'x');
    uint64_t out = 0;
    EXPECT_EQ(mem_sink(piece.data(), 1, 60, &ctx, &out), 60u);
    EXPECT_EQ(mem_sink(piece.data(), 1, 60, &ctx, &out), 40u);
    EXPECT_EQ(out, 40u);
    EXPECT_EQ(mem_sink(piece.data(), 1, 60, &ctx, &out), 0u);
    EXPECT_EQ(buffer.size(), 100u);
}

TEST(ByteSinks, FileSinksWriteExactlyTheSizeAndReportFailures) {
    const std::string path = scratch("sink.bin");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    file_sink_ctx c;
    c.fd = fd;
    c.total = 10;
    const std::string piece(16, 'a');
    uint64_t out = 0;
    EXPECT_EQ(rec_file_sink(piece.data(), 1, 16, &c, &out), 10u);
    EXPECT_EQ(rec_file_sink(piece.data(), 1, 16, &c, &out), 0u);
    EXPECT_EQ(c.written, 10u);
    ::close(fd);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    EXPECT_EQ(in.tellg(), 10);

    file_sink_ctx none;
    none.fd = -1;
    EXPECT_EQ(file_sink(piece.data(), 1, 16, &none, nullptr), 0u);  // a file of size 0 takes nothing

    // A full disk is an error the caller sees, not a silent short file.
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    file_sink_ctx f;
    f.fd = full;
    f.total = 100;
    EXPECT_EQ(file_sink(piece.data(), 1, 16, &f, nullptr), 0u);
    EXPECT_EQ(f.error, ENOSPC);
    EXPECT_EQ(f.written, 0u);
    ::close(full);
}

TEST(ByteSinks, ProgressEveryFiveMebibytes) {
    std::vector<recovery_event> events;
    int fd = ::open("/dev/null", O_WRONLY);
    file_sink_ctx c;
    c.fd = fd;
    c.total = 0x500001;
    c.events = [&](const recovery_event& e) { events.push_back(e); };
    c.name = "a.jpg";
    std::string block(0x80000, 'z');
    for (int i = 0; i < 11; ++i) rec_file_sink(block.data(), 1, static_cast<uint32_t>(block.size()), &c, nullptr);
    ::close(fd);
    ASSERT_EQ(events.size(), 1u);
    const recovery_event& e = events[0];
    EXPECT_EQ(e.what, recovery_event::kind::read);
    EXPECT_EQ(e.code, 101);
    EXPECT_EQ(e.recv_total, 0x500000u);
    EXPECT_EQ(e.total, 0x500001u);
    EXPECT_EQ(e.name, "a.jpg");
    EXPECT_EQ(c.written, 0x500001u);
}

TEST(EngineReads, NtfsFilesByReferenceFromTheRealImage) {
    const std::string dir = scratch("ntfs");
    const std::string zip = std::string(RESTOMEL_TESTDATA) + "/ntfs/7-undel-ntfs.zip";
    ASSERT_EQ(std::system(("unzip -q -o '" + zip + "' -d '" + dir + "'").c_str()), 0);
    const std::string image = dir + "/7-undel-ntfs/7-ntfs-undel.dd";
    auto [disk, part] = listed_partition(image, ENGINE_KIND_NTFS);
    ASSERT_GE(disk, 0);
    // Read as found files are, by what the image is: loop devices of tests
    // running beside this one move the lists between refreshes.
    register_found_source(*viewer_pair().get_part(disk, part));
    struct forget {
        ~forget() { clear_found_sources(); }
    } forget_sources;
    struct row {
        uint64_t ref;
        uint64_t size;
        const char* md5;
    };
    const row rows[] = {
        // res1.dat: the record holds 101 resident bytes, and its MD5 is theirs.
        {37, 101, "9036637712b491904cd0bfbdbe648453"},  {31, 780, "59b20779f69ff9f0ac5fcd2c38835a79"},
        {32, 3801, "ffd27bd782bdce67750b6b9ee069d2ef"}, {29, 1584, "7a3bc5b763bef201202108f4ba128149"},
        {30, 3873, "0e80ab84ef0087e60dfc67b88a1cf13e"}, {36, 1715, "59cf0e9cd107bc1e75afb7374f6e05bb"},
        {35, 2027, "21121699487f3fbbdb9a4b3391b6d3e0"}, {38, 1005, "c229626f6a71b167ad7e50c4f2fccdb1"},
    };
    for (const auto& r : rows) {
        std::string bytes(r.size, '\x55');
        // High bits of a reference (the sequence number) do not change the record.
        const uint64_t ref = r.ref | (uint64_t(7) << 48);
        EXPECT_EQ(read_ntfs_file(viewer_pair(), disk, part, ref, r.size, bytes.data()), r.size) << r.ref;
        EXPECT_EQ(md5(bytes), r.md5) << r.ref;
    }
    // Into a file through the recovery sink.
    const std::string out = scratch("frag2.dat");
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    file_sink_ctx sink;
    sink.fd = fd;
    sink.total = 3873;
    read_ntfs_file_to(viewer_pair(), *viewer_pair().get_part(disk, part), 30, sink);
    ::close(fd);
    EXPECT_EQ(sink.written, 3873u);
    std::ifstream in(out, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(md5(s.str()), "0e80ab84ef0087e60dfc67b88a1cf13e");
    // A found name reads what it names: the record's own data, or its named
    // stream "file:stream"; a stream the record lacks reads nothing.
    struct named {
        std::u16string name;
        uint64_t size;
        const char* md5;
    };
    const named names[] = {
        {u"mult1.dat:ADS", 1234, "ba1b9eedb1c091ddca253d35dde8f616"},
        {u"mult1.dat", 3801, "ffd27bd782bdce67750b6b9ee069d2ef"},
        {u"mult1.dat:gone", 1234, "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const auto& n : names) {
        const std::string stream_out = scratch("stream.bin");
        int sfd = ::open(stream_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        file_sink_ctx stream_sink;
        stream_sink.fd = sfd;
        stream_sink.total = n.size;
        read_ntfs_named_to(viewer_pair(), *viewer_pair().get_part(disk, part), 32, n.name, stream_sink);
        ::close(sfd);
        std::ifstream stream_in(stream_out, std::ios::binary);
        std::stringstream got;
        got << stream_in.rdbuf();
        EXPECT_EQ(md5(got.str()), n.md5) << base::utf16_to_utf8(n.name);
    }
    // A partition in use outlives a refresh of the lists.
    auto held = viewer_pair().get_part(disk, part);
    viewer_pair().refresh();
    viewer_pair().refresh();
    std::string again(780, '\0');
    ASSERT_TRUE(held);
    viewer_pair().open(*held);
    EXPECT_EQ(md5(std::string(again.data(), read_ntfs_file(viewer_pair(), disk, part, 31, 780, again.data()))),
              "59b20779f69ff9f0ac5fcd2c38835a79");
    // Indexes that name nothing read nothing and touch nothing.
    std::string untouched(4, 'k');
    EXPECT_EQ(read_ntfs_file(viewer_pair(), disk, 99, 31, 4, untouched.data()), 0u);
    EXPECT_EQ(untouched, "kkkk");
}

TEST(EngineReads, RawRangesAndEntriesOfAFatImage) {
    const std::string image = scratch("fat.img");
    const std::string file = scratch("note.txt");
    std::ofstream(file) << std::string(5000, 'n') << "end";
    ASSERT_EQ(std::system(("mkfs.fat -C -F 32 '" + image + "' 65536 >/dev/null && mcopy -i '" + image + "' '" + file +
                           "' ::/NOTE.TXT")
                              .c_str()),
              0);
    auto [disk, part] = listed_partition(image, ENGINE_KIND_FAT32);
    ASSERT_GE(disk, 0);
    // The boot sector through a raw read: the partition starts the image.
    std::string boot(512, '\0');
    ASSERT_EQ(read_raw(viewer_pair(), disk, part, 0, 512, boot.data()), 512u);
    EXPECT_EQ(boot.substr(0x52, 5), "FAT32");
    std::string past(1024, '\0');
    EXPECT_EQ(read_raw(viewer_pair(), disk, part, 65536 * 1024 - 512, 1024, past.data()), 512u);

    auto p = viewer_pair().get_part(disk, part);
    ASSERT_EQ(viewer_pair().open(*p), 0);
    engine_entry head{};
    head.next = head.prev = &head;
    ASSERT_EQ(p->context.list_dir(p->disk, p->part, &p->context, p->context.root_id, &head), 0);
    const engine_entry* note = nullptr;
    for (engine_entry* e = head.next; e != &head; e = e->next)
        if (e->size == 5003) note = e;
    ASSERT_NE(note, nullptr);
    std::string bytes(5003, '\0');
    EXPECT_EQ(read_fs_file(viewer_pair(), disk, part, note->id, 5003, bytes.data()), 5003u);
    EXPECT_EQ(bytes.substr(4998), "nnend");
}

}  // namespace
