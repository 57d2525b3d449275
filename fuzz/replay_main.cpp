// Runs a fuzz target without libFuzzer: every seed file given (files or
// folders), then a bounded number of seeded random mutations of each, so
// the targets also run as ordinary tests.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<std::vector<uint8_t>> seeds;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec))
                if (e.is_regular_file()) seeds.push_back(read_file(e.path()));
        } else if (std::filesystem::is_regular_file(p, ec)) {
            seeds.push_back(read_file(p));
        }
    }
    seeds.emplace_back();
    std::mt19937_64 rng(12345);
    std::size_t runs = 0;
    for (const auto& seed : seeds) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        ++runs;
        for (int m = 0; m < 2000; ++m) {
            std::vector<uint8_t> data = seed;
            if (data.empty()) data.resize(1 + rng() % 4096);
            const int flips = 1 + static_cast<int>(rng() % 8);
            for (int f = 0; f < flips; ++f) {
                switch (rng() % 4) {
                case 0: data[rng() % data.size()] = static_cast<uint8_t>(rng()); break;
                case 1: data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
                case 2:
                    data.resize(rng() % (data.size() + 1));
                    if (data.empty()) data.push_back(0);
                    break;
                default: {
                    std::size_t at = rng() % data.size();
                    const uint8_t extremes[] = {0x00, 0xFF, 0x7F, 0x80};
                    data[at] = extremes[rng() % 4];
                }
                }
            }
            LLVMFuzzerTestOneInput(data.data(), data.size());
            ++runs;
        }
    }
    std::printf("replayed %zu inputs\n", runs);
    return 0;
}
