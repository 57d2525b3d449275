// The used space of an unmounted NTFS volume when its boot sector or $Bitmap
// claims sizes the volume cannot hold: an answer at once, never a walk
// through the claim.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "platform/os/volume_usage.h"

namespace {

uint64_t le(const std::string& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(b[at + size_t(i)]);
    return v;
}
void put_le(std::string& b, size_t at, int n, uint64_t v) {
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// A 2 MiB volume made by mkntfs, read once.
const std::string& fresh_volume() {
    static const std::string image = [] {
        char dir[] = "/tmp/volume_usage.XXXXXX";
        if (!mkdtemp(dir)) return std::string();
        const std::string path = std::string(dir) + "/ntfs.img";
        std::string bytes;
        if (std::system(("truncate -s 2M " + path + " && mkntfs -Q -F -q " + path + " >/dev/null 2>&1").c_str()) == 0) {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::filesystem::remove_all(dir);
        return bytes;
    }();
    return image;
}

std::optional<uint64_t> used(const std::string& image) {
    return os::used_bytes_of_volume(
        [&](uint64_t off, void* buf, size_t n) -> int64_t {
            if (off >= image.size()) return 0;
            n = size_t(std::min<uint64_t>(n, image.size() - off));
            std::memcpy(buf, image.data() + off, n);
            return int64_t(n);
        },
        image.size());
}

// Where the parts a case changes live in the image.
struct layout {
    uint64_t cluster_bytes, clusters;
    size_t data_attr;  // the $DATA attribute of $Bitmap (record 6)
    size_t runs;       // its mapping pairs
};

layout find_layout(const std::string& b) {
    layout l{};
    const uint64_t bps = le(b, 11, 2), spc = uint8_t(b[13]);
    l.cluster_bytes = bps * spc;
    l.clusters = le(b, 40, 8) / spc;
    const int8_t per_record = int8_t(b[64]);
    const uint64_t record = per_record > 0 ? uint64_t(per_record) * l.cluster_bytes : uint64_t(1) << -per_record;
    const size_t at = size_t(le(b, 48, 8) * l.cluster_bytes + 6 * record);
    for (size_t a = at + le(b, at + 20, 2); a + 8 < at + record;) {
        const uint64_t type = le(b, a, 4), len = le(b, a + 4, 4);
        if (type == 0xFFFFFFFF || len == 0) break;
        if (type == 0x80) {
            l.data_attr = a;
            l.runs = a + le(b, a + 32, 2);
            break;
        }
        a += size_t(len);
    }
    return l;
}

TEST(VolumeUsage, NtfsClaimsBeyondTheVolume) {
    const std::string& fresh = fresh_volume();
    ASSERT_FALSE(fresh.empty()) << "mkntfs failed";
    const layout l = find_layout(fresh);
    ASSERT_NE(l.data_attr, 0u);
    ASSERT_EQ(uint8_t(fresh[l.runs]), 0x11) << "one run of one cluster expected from mkntfs";

    const uint64_t huge_sectors = uint64_t(1) << 59;
    const uint64_t whole_volume = l.clusters * l.cluster_bytes;
    // Replaces $Bitmap's runs with one sparse run of `clusters` clusters.
    const auto sparse_run = [&](std::string& b, uint64_t clusters) {
        b[l.runs] = 0x08;
        put_le(b, l.runs + 1, 8, clusters);
        b[l.runs + 9] = 0;
        put_le(b, l.data_attr + 4, 4, le(b, l.data_attr + 4, 4) + 8);  // room for the longer run
    };
    struct kase {
        const char* name;
        std::function<void(std::string&)> patch;
        std::optional<uint64_t> expected;  // nullopt: no answer; else the exact answer
        bool any_sane = false;             // an answer within the volume, value unchecked
    };
    const kase cases[] = {
        {"as made", [](std::string&) {}, std::nullopt, true},
        {"boot sector claims 2^59 sectors", [&](std::string& b) { put_le(b, 40, 8, huge_sectors); }, std::nullopt},
        // Before the bounds, counted in 1 MiB pieces of zeros: days.
        {"2^59 sectors and a sparse bitmap of 2^40 clusters",
         [&](std::string& b) {
             put_le(b, 40, 8, huge_sectors);
             sparse_run(b, uint64_t(1) << 40);
         },
         std::nullopt},
        {"sparse bitmap run longer than the volume", [&](std::string& b) { sparse_run(b, l.clusters * 64); },
         std::nullopt},
        // A sparse bitmap is all clear: every cluster free, nothing read.
        {"sparse bitmap run of the volume's clusters", [&](std::string& b) { sparse_run(b, l.clusters); },
         fresh.size() - whole_volume},
        {"bitmap size claims 2^40 bytes", [&](std::string& b) { put_le(b, l.data_attr + 48, 8, uint64_t(1) << 40); },
         std::nullopt},
        {"bitmap run starts at the volume's end",
         [&](std::string& b) {
             b[l.runs] = 0x21;
             b[l.runs + 1] = 1;
             put_le(b, l.runs + 2, 2, l.clusters);
             b[l.runs + 4] = 0;
         },
         std::nullopt},
    };
    for (const kase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = fresh;
        c.patch(image);
        const auto answer = used(image);
        if (c.any_sane) {
            ASSERT_TRUE(answer.has_value());
            EXPECT_GT(*answer, 0u);
            EXPECT_LE(*answer, image.size());
        } else {
            EXPECT_EQ(answer, c.expected);
        }
    }
}

}  // namespace
