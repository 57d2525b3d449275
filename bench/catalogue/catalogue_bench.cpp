// Inserting synthetic found files into both catalogues: records per second,
// resident bytes per record, and the walk over the first 1,000 files of a
// folder of a million. Each figure is measured in a forked child so that
// resident memory starts clean; the baseline is the plain design of one
// heap block per blob and a map of path to handle vectors per catalogue.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "main/store/blob_codec.h"
#include "main/store/category_table.h"
#include "main/store/file_tree.h"
#include "platform/base/utf_convert.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Takes the second field of statm, the resident size in pages, and scales it by the page size. The
// file exists on Linux only.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Widens byte by byte, one UTF-16 unit for each char, which is right only for ASCII; the
// generator's strings are all ASCII.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The order matters: make_record picks by n % 10, so multiples of 10 are jpg, which both walk
// functions rely on.
const char* const exts[] = {"jpg", "png", "pdf", "docx", "mp4", "zip", "txt", "mp3", "xlsx", "dat"};

// Fills r as the n-th found file; returns its folder path.
std::u16string make_record(bool deep, std::size_t n, file_node& r) {
    std::string ext = exts[n % 10];
    // The batches reuse their records, so fields left by an earlier fill must be cleared first.
    r = file_node{};
    r.ext = w(ext);
    r.date = "2023-05-01 10:00:00";
    // The product is reduced before 1000 is added, so sizes run from 1000 to 5000999: n = 200000
    // gives 7400000 % 5000000 + 1000 = 2401000.
    r.size = 1000 + n * 37 % 5000000;
    r.type = u"Synthetic document type";
    if (deep) {
        std::string name = ext + "_" + std::to_string(n) + "." + ext;
        r.name = w(name);
        // Sector number and img_offset agree at 512 bytes a sector: n = 3 gives sector 6144 and
        // offset 3145728.
        r.raw_path = w("Sector " + std::to_string(n * 2048) + " " + name);
        r.from = 3;
        r.inode = ~uint64_t{0};
        r.img_offset = n * 1048576;
        r.aux_text = u"5. Files without names";
        // This shape has just ten folders, one per extension, so each grows very long.
        return u"//5. Files without names/" + r.ext + u"/";
    }
    // Many small folders, the opposite of the deep shape: neighbouring records share one in runs
    // of up to 16, and there are at most 10 * 100 * 63 = 63000. n = 1234567 lands in user2,
    // project34, part48.
    std::string folder = "Users/user" + std::to_string(n / 100000 % 10) + "/Documents/project" +
                         std::to_string(n / 1000 % 100) + "/part" + std::to_string(n / 16 % 63) + "/";
    std::string name = "report_" + std::to_string(n) + "_final." + ext;
    r.name = w(name);
    r.raw_path = w("C:\\" + folder + name);
    r.from = 2;
    r.disk = 0;
    r.part = 1;
    r.inode = n + 64;
    r.aux_text = u"2. Deleted files";
    return u"//2. Deleted files/" + w(folder);
}

struct figures {
    double seconds = 0;
    double resident_per_record = 0;
    // Filled in by run_catalogues only; it stays 0 for the baseline.
    double blob_per_record = 0;
};

// Records are made in batches outside the timed part, so the figures are
// the catalogues' own and not the synthetic generator's.
struct batch {
    static constexpr std::size_t size = 4096;
    std::vector<file_node> records{size};
    std::vector<std::u16string> paths{size};
    // Returns how many records were made; entries past that keep old contents and must not be
    // used. With count 10000 the calls give 4096, 4096 and 1808. first must not exceed count,
    // since the subtraction is unsigned.
    std::size_t fill(bool deep, std::size_t first, std::size_t count) {
        std::size_t n = std::min(size, count - first);
        for (std::size_t i = 0; i < n; ++i) paths[i] = make_record(deep, first + i, records[i]);
        return n;
    }
};

figures run_catalogues(bool deep, std::size_t count) {
    blob_arena arena;
    file_tree main_tree("main", arena);
    file_tree sub_tree("sub", arena);
    batch b;
    // Fills the batch once before memory is read, so that its own strings are largely in place and
    // not charged to the catalogues. The loop makes the same records again.
    b.fill(deep, 0, count);
    std::size_t before = resident_bytes();
    clock_type::duration spent{};
    for (std::size_t first = 0; first < count;) {
        std::size_t n = b.fill(deep, first, count);
        auto t0 = clock_type::now();
        for (std::size_t i = 0; i < n; ++i) {
            file_node& r = b.records[i];
            uint32_t h = main_tree.add(r, b.paths[i]);
            // The category tree files the handle that main_tree.add returned, so the main insert
            // has to come first.
            add_to_category_tree(sub_tree, h, r.ext);
        }
        spent += clock_type::now() - t0;
        first += n;
    }
    figures f;
    f.seconds = std::chrono::duration<double>(spent).count();
    // Read while the trees and arena are still alive, and before the blob loop below allocates its
    // buffer.
    f.resident_per_record = double(resident_bytes() - before) / double(count);
    std::vector<uint8_t> bytes;
    double blob = 0;
    for (uint32_t i = 0; i < arena.size(); ++i) {
        arena.bytes(arena.handle_at(i), bytes);
        blob += double(bytes.size());
    }
    // Average encoded size; main subtracts it from the resident figure to get the overhead.
    f.blob_per_record = blob / double(count);
    return f;
}

// Keeps the same batches, warm-up fill and timed section as run_catalogues, so the two results
// differ by the storage design alone.
figures run_baseline(bool deep, std::size_t count) {
    std::vector<std::unique_ptr<std::vector<uint8_t>>> blobs;
    std::map<std::u16string, std::vector<uint32_t>> main_tree, sub_tree;
    batch b;
    b.fill(deep, 0, count);
    std::size_t before = resident_bytes();
    clock_type::duration spent{};
    for (std::size_t first = 0; first < count;) {
        std::size_t n = b.fill(deep, first, count);
        auto t0 = clock_type::now();
        for (std::size_t i = 0; i < n; ++i) {
            file_node& r = b.records[i];
            // Keys start at 1, so key k belongs to blobs[k - 1]: first = 4096 and i = 0 give 4097.
            auto key = static_cast<uint32_t>(first + i + 1);
            r.key = static_cast<int32_t>(key);
            auto blob = std::make_unique<std::vector<uint8_t>>();
            encode_file_node(r, *blob);
            // Asks for the spare capacity left by encoding to be released, so that growth slack
            // does not inflate the baseline's memory.
            blob->shrink_to_fit();
            blobs.push_back(std::move(blob));
            main_tree[b.paths[i]].push_back(key);
            std::u16string ext = r.ext;
            sub_tree[u"//" + ext_to_category(ext) + u"/" + ext + u"/"].push_back(key);
        }
        spent += clock_type::now() - t0;
        first += n;
    }
    figures f;
    f.seconds = std::chrono::duration<double>(spent).count();
    f.resident_per_record = double(resident_bytes() - before) / double(count);
    return f;
}

// Seconds to decode the first 1,000 files of a folder of a million.
double walk_catalogue() {
    blob_arena arena;
    file_tree tree("main", arena);
    file_node r;
    for (std::size_t i = 0; i < 1000000; ++i) {
        make_record(true, i * 10, r);  // all jpg
        tree.add(r, u"//5. Files without names/jpg/");
    }
    // The fastest of several walks: one walk is too short to time alone.
    double best = 1e9;
    for (int round = 0; round < 11; ++round) {
        auto t0 = clock_type::now();
        std::size_t decoded = 0;
        uint32_t handle = tree.find_node(u"//5. Files without names/jpg/");
        // Held from resolve to the end of the round, so the folder pointer is used only under the
        // lock. It is released after the time is taken.
        auto lock = tree.read_lock();
        const tree_node* folder = tree.resolve(handle);
        if (!folder) return 0.0;
        tree.for_each_file(*folder, [&](uint32_t h) {
            file_node row;
            arena.load(h, row);
            // True for the first 999 files and false at the thousandth, which ends the walk.
            return ++decoded < 1000;
        });
        best = std::min(best, std::chrono::duration<double>(clock_type::now() - t0).count());
    }
    return best;
}

// The same million jpg records and the same eleven rounds as walk_catalogue, but each row is
// reached through a plain index vector. Indexes start at 0 here, unlike the keys in run_baseline.
double walk_baseline() {
    std::vector<std::unique_ptr<std::vector<uint8_t>>> blobs;
    std::vector<uint32_t> folder;
    file_node r;
    for (std::size_t i = 0; i < 1000000; ++i) {
        make_record(true, i * 10, r);
        auto blob = std::make_unique<std::vector<uint8_t>>();
        encode_file_node(r, *blob);
        blobs.push_back(std::move(blob));
        folder.push_back(static_cast<uint32_t>(i));
    }
    double best = 1e9;
    for (int round = 0; round < 11; ++round) {
        auto t0 = clock_type::now();
        for (std::size_t i = 0; i < 1000; ++i) {
            file_node row;
            const auto& b = *blobs[folder[i]];
            decode_file_node(b.data(), b.size(), row);
        }
        best = std::min(best, std::chrono::duration<double>(clock_type::now() - t0).count());
    }
    return best;
}

// Runs fn in a child and hands back the numbers it wrote.
template <typename F>
std::vector<double> in_child(F fn) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::vector<double> out = fn();
        // At most three doubles, 24 bytes, are sent, which a pipe passes on in one piece, so the
        // parent needs a single read.
        ssize_t ignored = write(fds[1], out.data(), out.size() * sizeof(double));
        (void)ignored;
        // _exit skips the stdio flush, so output buffered in the parent before the fork is not
        // printed a second time by the child.
        _exit(0);
    }
    // The parent must drop its write end, or the read below would never see end of file when a
    // child dies without writing.
    close(fds[1]);
    std::vector<double> out(4);
    ssize_t got = read(fds[0], out.data(), out.size() * sizeof(double));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    // Turns bytes into a count, 24 bytes being 3 doubles. A failed or empty read gives an empty
    // vector, which main tests for.
    out.resize(got > 0 ? static_cast<std::size_t>(got) / sizeof(double) : 0);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes = {1000000, 5000000, 10000000};
    // A size on the command line replaces all three defaults.
    if (argc > 1) sizes = {std::strtoull(argv[1], nullptr, 10)};
    // "profile": one insert run in this process, for a profiler.
    if (argc > 2 && std::string(argv[2]) == "profile") {
        // A third argument, whatever its text, selects the deep shape.
        figures f = run_catalogues(argc > 3, sizes[0]);
        std::printf("profile: %.0f records/s\n", double(sizes[0]) / f.seconds);
        return 0;
    }
    for (bool deep : {true, false}) {
        const char* shape = deep ? "deep_scan" : "file_system";
        for (std::size_t n : sizes) {
            auto cat = in_child([&] {
                figures f = run_catalogues(deep, n);
                return std::vector<double>{f.seconds, f.resident_per_record, f.blob_per_record};
            });
            auto base = in_child([&] {
                figures f = run_baseline(deep, n);
                return std::vector<double>{f.seconds, f.resident_per_record};
            });
            if (cat.size() < 3 || base.size() < 2) return 1;
            // Above 1, this ratio means the catalogues are faster: 0.5 s against 1.0 s gives 2.00.
            // For the memory and walk figures, lower is better.
            double rate = double(n) / cat[0], base_rate = double(n) / base[0];
            std::printf("insert_%s_%zu: %.0f records/s (ratio %.2f vs baseline)\n", shape, n, rate, rate / base_rate);
            std::printf("resident_%s_%zu: %.1f bytes/record (ratio %.2f vs baseline)\n", shape, n, cat[1],
                        cat[1] / base[1]);
            // The catalogue's blob average is taken off both sides, as the baseline stores the
            // same synthetic records. With 150 and 250 resident bytes and a 100-byte blob, the
            // overheads are 50 and 150, ratio 0.33.
            std::printf("overhead_%s_%zu: %.1f bytes/record beyond the %.1f-byte blob (ratio %.2f vs baseline)\n",
                        shape, n, cat[1] - cat[2], cat[2], (cat[1] - cat[2]) / (base[1] - cat[2]));
            std::fflush(stdout);
        }
    }
    // Forked after the insert runs, so each walk builds its million records in a process of its
    // own.
    auto walk = in_child([] { return std::vector<double>{walk_catalogue()}; });
    auto walk_base = in_child([] { return std::vector<double>{walk_baseline()}; });
    if (walk.empty() || walk_base.empty()) return 1;
    std::printf("walk_first_1000_rows_of_1M_folder: %.1f us (ratio %.2f vs baseline)\n", walk[0] * 1e6,
                walk[0] / walk_base[0]);
    return 0;
}
