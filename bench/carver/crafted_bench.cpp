// Deep-scan time over crafted regions (tests/carver/crafted_regions.h), two
// sizes per format, each against random data of the same size scanned in the
// same run: a scan linear in the disk's size keeps the ratio flat as the size
// doubles. One line per figure.
// Usage: crafted_bench [MIB]   (the smaller size, default 64)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "tests/carver/carver_test_support.h"
#include "tests/carver/crafted_regions.h"

namespace {

// One thread: the figure is the scan's own work, not how the machine shares it.
double scan_seconds(const std::vector<uint8_t>& bytes) {
    carver_test::memory_reader r;
    r.data = bytes;
    carver::carve_options one_thread;
    one_thread.threads = 1;
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {  // the best of five: the machine is shared
        carver::carve_progress progress;
        std::atomic<bool> stop{false};
        const auto t0 = std::chrono::steady_clock::now();
        carver::carve(
            r, 0, r.data.size(), {}, [](const carver::carve_hit&) {}, progress, stop, one_thread);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? size_t(std::atoi(argv[1])) : 64;
    if (mib == 0) {
        std::fprintf(stderr, "usage: crafted_bench [MIB]\n");
        return 2;
    }
    struct format {
        const char* name;
        std::function<std::vector<uint8_t>(size_t)> region;
    };
    const format formats[] = {
        {"pdf", [](size_t n) { return carver_test::crafted_pdf(n); }},
        {"zip", [](size_t n) { return carver_test::crafted_zip(n); }},
        {"tiff", [](size_t n) { return carver_test::crafted_tiff(n); }},
        {"ole2", [](size_t n) { return carver_test::crafted_ole2(n); }},
    };
    std::mt19937_64 rng(1);
    scan_seconds(std::vector<uint8_t>(1u << 20));  // threads and buffers up once, outside the figures
    const size_t sizes[] = {mib << 20, mib << 21};
    double baseline[2];
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> random(sizes[i]);
        for (auto& b : random) b = uint8_t(rng());
        baseline[i] = scan_seconds(random);
        std::printf("random %zu MiB: %.3f s (ratio 1.00 vs baseline)\n", sizes[i] >> 20, baseline[i]);
    }
    for (const format& f : formats) {
        for (int i = 0; i < 2; ++i) {
            const size_t size = sizes[i];
            const double crafted = scan_seconds(f.region(size));
            std::printf("%s crafted %zu MiB: %.3f s (ratio %.2f vs baseline)\n", f.name, size >> 20, crafted,
                        crafted / baseline[i]);
            std::fflush(stdout);
        }
    }
    return 0;
}
