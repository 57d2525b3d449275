// Recovery throughput: the deleted files of a generated NTFS image (about
// 1 GiB, large and small files) recovered by the recovery run, against cp
// of the same files from the volume before deletion, mounted with ntfs-3g,
// in the same run. Caches are dropped before each copy when allowed.
//   recovery_bench DELETED_IMG LIVE_IMG MANIFEST OUTDIR
// (images from make_bench_image.sh; needs root for the mount)
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "main/disks/engine_pairs.h"
#include "main/recovery/recovery_run.h"
#include "main/store/catalogues.h"
#include "main/store/file_node.h"
#include "platform/base/utf_convert.h"
#include "platform/os/disk_images.h"
#include "platform/os/drive_table.h"

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

// Gives the command's exit status, or -1 when it did not end by a normal exit, so callers need
// only compare with 0.
int run(const std::string& command) {
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Makes one shell word of any text: a quote inside closes the quoted part, adds an escaped quote
// and opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void drop_caches() {
    ::sync();
    // The kernel drops only clean pages, hence the sync first. Without the right to write here the
    // stream fails silently and the run goes on with warm caches.
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

// path below "data" -> MFT entry of the deleted file, from fls.
std::map<std::string, uint64_t> deleted_entries(const std::string& image) {
    std::map<std::string, uint64_t> out;
    FILE* p = ::popen(("fls -r -d -p -F " + quoted(image)).c_str(), "r");
    if (!p) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        // "r/r * 64-128-2:\tdata/large/big0.bin"
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        const auto tab = s.find('\t');
        const auto star = s.find("* ");
        // Only lines with both the deleted mark and a tab before the path are used.
        if (tab == std::string::npos || star == std::string::npos) continue;
        std::string path = s.substr(tab + 1);
        if (path.rfind("data/", 0) != 0) continue;
        // The key loses its leading "data/" and the number is read up to the first dash, so the
        // line above gives "large/big0.bin" -> 64. The manifest must name its files in the same
        // form, or the lookup in main() misses them. If a path comes twice, the later line wins.
        out[path.substr(5)] = std::strtoull(s.c_str() + star + 2, nullptr, 10);
    }
    ::pclose(p);
    return out;
}

uint64_t bytes_below(const fs::path& root) {
    uint64_t total = 0;
    // With the error code a missing folder gives an empty walk, and so 0 bytes, instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DELETED_IMG LIVE_IMG MANIFEST OUTDIR\n", argv[0]);
        return 2;
    }
    // Made absolute because the image is later found by comparing this text with each disk's
    // device path.
    const std::string image = fs::absolute(argv[1]).string(), live = fs::absolute(argv[2]).string();
    const fs::path out = fs::absolute(argv[4]);
    fs::create_directories(out);

    // The records: the manifest's files with their MFT entries.
    const auto entries = deleted_entries(image);
    std::ifstream manifest(argv[3]);
    std::vector<std::pair<std::string, uint64_t>> files;
    for (std::string line; std::getline(manifest, line);) {
        const auto tab = line.find('\t');
        // A manifest line is a path, a tab and the size in bytes. Lines without a tab are skipped;
        // a size that is not a number throws.
        if (tab != std::string::npos) files.emplace_back(line.substr(0, tab), std::stoull(line.substr(tab + 1)));
    }

    // The order matters: the image is added first, then the drive table is rebuilt from the list
    // of images, and only then is the snapshot taken that the loop below searches.
    os::add_disk_image(image);
    os::refresh_drive_table(os::disk_images());
    auto snap = viewer_pair().refresh();
    int disk_index = -1, part_index = -1;
    for (const auto& d : snap->disks) {
        if (!d.engine.device_path || image != d.engine.device_path) continue;
        // Takes the first NTFS partition of the disk. Both indexes stay -1 when there is none,
        // which ends the run below.
        for (std::size_t i = 0; i < d.parts.size(); ++i)
            if (d.parts[i]->part && d.parts[i]->part->kind == ENGINE_KIND_NTFS) {
                disk_index = d.index;
                part_index = static_cast<int>(i);
                break;
            }
    }
    if (part_index < 0) {
        std::fprintf(stderr, "no NTFS partition in %s\n", image.c_str());
        return 1;
    }
    std::vector<uint32_t> keys;
    uint64_t total = 0;
    for (const auto& [rel, size] : files) {
        const auto it = entries.find(rel);
        // A file without a deleted entry is neither requested nor counted in total. If the live
        // volume has it, the final diff reports it as missing.
        if (it == entries.end()) continue;
        file_node r;
        r.disk = disk_index;
        r.part = part_index;
        // "large/big0.bin" becomes the name "big0.bin" in the folder "//2. Deleted/large".
        const auto slash = rel.rfind('/');
        r.name = base::text_to_utf16(rel.substr(slash + 1));
        r.path = base::text_to_utf16("//2. Deleted/" + rel.substr(0, slash));
        r.size = size;
        r.from = 2;
        r.inode = it->second;
        // The recovery request takes the keys of stored nodes, not the nodes themselves.
        keys.push_back(static_cast<uint32_t>(file_node_to_blob(r)));
        total += size;
    }

    // Ours.
    const fs::path ours = out / "ours";
    // Files of an earlier run would count in the bytes written and in the diff. Clearing them and
    // the caches stays outside the timed part.
    fs::remove_all(ours);
    drop_caches();
    std::atomic<bool> abort{false};
    auto t0 = clk::now();
    recover_checked_files(recovery_request{ours.string(), keys, {}}, abort, nullptr);
    // The clock stops before the output is walked for its size.
    const double ours_s = std::chrono::duration<double>(clk::now() - t0).count();
    const uint64_t ours_bytes = bytes_below(ours);

    // cp from the mounted volume before deletion.
    const fs::path mnt = out / "mnt", theirs = out / "cp";
    // cp -r copies into a target folder that already exists, which would give cp/data and put the
    // two trees one level apart in the diff.
    fs::remove_all(theirs);
    fs::create_directories(mnt);
    if (run("ntfs-3g -o ro " + quoted(live) + " " + quoted(mnt.string())) != 0) {
        std::fprintf(stderr, "cannot mount %s\n", live.c_str());
        return 1;
    }
    drop_caches();
    t0 = clk::now();
    // The status is kept, not acted on at once, so that the volume is unmounted before a failed
    // copy ends the run.
    const int cp_rc = run("cp -r " + quoted((mnt / "data").string()) + " " + quoted(theirs.string()));
    const double cp_s = std::chrono::duration<double>(clk::now() - t0).count();
    run("umount " + quoted(mnt.string()));
    if (cp_rc != 0) return 1;

    // The recovered files are expected below NoText/2. Deleted, the folder part given to each
    // node, so "large/big0.bin" has the same relative path on both sides.
    const bool same = run("diff -r -q " + quoted(theirs.string()) + " " +
                          quoted((ours / "NoText" / "2. Deleted").string()) + " >/dev/null") == 0;
    // Both speeds use the manifest's sizes, so the ratio is simply one time over the other: 1024
    // MiB in 4 s against 8 s for cp gives 256 and 128 MiB/s, ratio 2.00.
    const double mib = double(total) / (1 << 20);
    std::printf("recovered_files: %zu files, %.0f MiB (%s, %llu bytes written)\n", keys.size(), mib,
                same ? "identical to cp" : "DIFFERENT from cp", static_cast<unsigned long long>(ours_bytes));
    std::printf("recovery_throughput: %.1f MiB/s (ratio %.2f vs cp %.1f MiB/s)\n", mib / ours_s, cp_s / ours_s,
                mib / cp_s);
    fs::remove_all(ours);
    fs::remove_all(theirs);
    // Plain remove takes only an empty folder, so a volume still mounted here is not emptied.
    fs::remove(mnt);
    return same ? 0 : 1;
}
