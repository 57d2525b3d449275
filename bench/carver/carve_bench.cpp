// Carves an image once through the library, timed, then lists every hit with
// its MD5 (read back after the timed pass) for the comparison script.
// Usage: carve_bench IMAGE HITS_TSV
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/engines/carver/carver.h"
#include "tests/support/fd_reader.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: carve_bench IMAGE HITS_TSV\n");
        return 2;
    }
    carver::fd_reader reader(argv[1]);
    std::vector<carver::carve_hit> hits;
    carver::carve_progress progress;
    std::atomic<bool> stop{false};
    auto t0 = std::chrono::steady_clock::now();
    carver::carve(
        reader, 0, reader.size(), {}, [&](const carver::carve_hit& h) { hits.push_back(h); }, progress, stop);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) return 1;
    std::vector<unsigned char> buf;
    for (const auto& h : hits) {
        // A hit's bytes lie in its runs, in order (one run for most files).
        buf.clear();
        for (const auto& run : h.runs) {
            const std::size_t at = buf.size();
            buf.resize(at + (run.last - run.first + 1));
            reader.read(run.first, buf.data() + at, buf.size() - at);
        }
        if (h.runs.empty()) {
            buf.resize(h.size);
            reader.read(h.offset, buf.data(), buf.size());
        }
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_Digest(buf.data(), buf.size(), d, &len, EVP_md5(), nullptr);
        std::fprintf(out, "%s %llu %llu ", h.kind_name.c_str(), static_cast<unsigned long long>(h.offset),
                     static_cast<unsigned long long>(h.size));
        for (unsigned i = 0; i < len; ++i) std::fprintf(out, "%02x", d[i]);
        std::fprintf(out, "\n");
    }
    std::fclose(out);
    std::printf("%.3f\n", seconds);
    return 0;
}
