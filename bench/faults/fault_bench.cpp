// Deep scan of a dying disk beside PhotoRec on the same device, in the same
// run: FAT32 volume with pictures, served by the FUSE fault fixture under a
// read-only loop device. Four rounds: clean, one bad sector inside a
// picture, the disk healed (the same disk object reads on), and a bad
// sector inside another picture failing after a second, as a dying disk
// does. Prints the time of each scan against PhotoRec's on the same round,
// device reads (all, and failed) of each, and the intact pictures each found.
//   fault_bench [SIZE_MIB, default 256]   (root; builds its volume with make_fault_images.py)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engines/dying_disk.h"
#include "tests/engines/engine_pair.h"

using namespace enginetest;
using clk = std::chrono::steady_clock;

namespace {

struct placed {
    uint64_t offset, size;
    std::string md5, name;
};

std::vector<std::pair<uint64_t, uint64_t>> hits;
void on_hit(engine_raw_hit* h) { hits.emplace_back(h->runs->next->first, h->size); }
void nothing() {}

double seconds_since(clk::time_point t0) { return std::chrono::duration<double>(clk::now() - t0).count(); }

// Intact pictures among PhotoRec's output (the photorec-* folders of work):
// files whose digest is a picture's.
size_t photorec_found(const std::string& work, const std::vector<placed>& files) {
    std::set<std::string> digests;
    std::error_code ec;
    for (const auto& top : std::filesystem::directory_iterator(work, ec)) {
        if (top.path().filename().string().rfind("photorec-", 0) != 0) continue;
        for (auto it = std::filesystem::recursive_directory_iterator(top.path(), ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) digests.insert(md5(slurp(it->path().string())));
    }
    size_t n = 0;
    for (const auto& f : files) n += digests.count(f.md5);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "fault_bench: needs root (FUSE and loop devices)\n");
        return 2;
    }
    const std::string size_mib = argc > 1 ? argv[1] : "256";
    std::string work = temp_dir() + "/fault-bench-XXXXXX";
    if (!::mkdtemp(work.data())) return 1;
    const int copies = std::max(4, std::atoi(size_mib.c_str()) / 16);
    if (std::system((std::string(PYTHON3) + " '" + fixtures_dir() + "/make_fault_images.py' '" + work + "' " +
                     size_mib + " " + std::to_string(copies))
                        .c_str()) != 0)
        return 1;
    std::vector<placed> files;
    {
        std::istringstream rows(slurp(work + "/manifest.tsv"));
        std::string image, md5sum, name;
        uint64_t offset, size;
        while (rows >> image >> offset >> size >> md5sum >> name)
            if (image == "fat32.img") files.push_back({offset, size, md5sum, name});
    }
    const std::string image = work + "/fat32.img";
    // Two pictures get a bad sector each: the slow round meets a sector the
    // disk object does not know yet.
    const placed first_victim = files[files.size() / 2], second_victim = files[files.size() / 4];
    const std::string bad = "fail " + std::to_string(first_victim.offset + 16 * 512) + " 512";
    const std::string slow_bad = "fail " + std::to_string(second_victim.offset + 16 * 512) + " 512 1000";
    std::vector<placed> intact;
    for (const auto& f : files)
        if (f.offset != first_victim.offset && f.offset != second_victim.offset) intact.push_back(f);

    dying_disk dd(FAULTY_DISK_BIN, image, true, "");
    pair p("Mondry", "Tiskel");
    p.add_image(dd.path().c_str());
    engine_disk* d = p.disk(dd.path());
    engine_part* whole = nullptr;
    if (d)
        for (auto* part : p.parts(d))
            if (std::string(part->name) == "Whole disk") whole = part;
    if (!whole) {
        std::fprintf(stderr, "fault_bench: %s not listed\n", dd.path().c_str());
        return 1;
    }
    p.helper.set_raw_callback(on_hit, nothing);

    struct round {
        const char* name;
        std::string rules;
    };
    const round rounds[] = {{"clean", ""},
                            {"one bad sector", bad + "\n"},
                            {"healed", ""},
                            {"another bad sector failing after 1 s", slow_bad + "\n"}};
    for (const round& r : rounds) {
        dd.set_rules(r.rules);

        dd.drop_cache();
        const uint64_t reads_before = dd.read_counts().reads, failed_before = dd.read_counts().failed;
        hits.clear();
        auto t0 = clk::now();
        p.helper.raw_target(d, whole);
        p.helper.raw_scan();
        const double ours = seconds_since(t0);
        const uint64_t our_reads = dd.read_counts().reads - reads_before;
        const uint64_t our_failed = dd.read_counts().failed - failed_before;
        size_t our_found = 0;
        for (const auto& f : intact)
            for (const auto& h : hits)
                if (h.first == f.offset && h.second == f.size) {
                    ++our_found;
                    break;
                }

        dd.drop_cache();
        const std::string out = work + "/photorec-" + std::to_string(&r - rounds);
        const uint64_t pr_reads_before = dd.read_counts().reads, pr_failed_before = dd.read_counts().failed;
        t0 = clk::now();
        run("photorec /log /d '" + out + "' /cmd '" + dd.path() +
            "' partition_none,options,paranoid,fileopt,everything,enable,wholespace,search >/dev/null 2>&1");
        const double theirs = seconds_since(t0);
        const uint64_t pr_reads = dd.read_counts().reads - pr_reads_before;
        const uint64_t pr_failed = dd.read_counts().failed - pr_failed_before;
        const size_t pr_found = photorec_found(work, intact);
        run("rm -rf '" + work + "'/photorec-*");

        std::printf("deep scan, %s: %.2f s (ratio %.2f vs baseline photorec %.2f s)\n", r.name, ours,
                    theirs > 0 ? ours / theirs : 0.0, theirs);
        std::printf("deep scan, %s, device reads: %llu (ratio %.2f vs baseline photorec %llu)\n", r.name,
                    static_cast<unsigned long long>(our_reads), pr_reads ? double(our_reads) / double(pr_reads) : 0.0,
                    static_cast<unsigned long long>(pr_reads));
        std::printf("deep scan, %s, failed device reads: %llu (photorec %llu)\n", r.name,
                    static_cast<unsigned long long>(our_failed), static_cast<unsigned long long>(pr_failed));
        std::printf("deep scan, %s, intact pictures found: %zu of %zu (photorec %zu)\n", r.name, our_found,
                    intact.size(), pr_found);
        std::fflush(stdout);
    }
    engine_read_faults f{};
    d->faults(d, &f);
    std::printf("bad sectors counted: %llu\n", static_cast<unsigned long long>(f.bad_sectors));
    run("rm -rf '" + work + "'");
    return 0;
}
