// Runs a fuzz target without libFuzzer: every seed file given (files or
// folders), then seeded random mutations of the seeds in turn until a time
// budget is spent: as a test it takes about as long on a small loaded
// machine as on a fast one.
//   TARGET [--seconds=N] SEED...
// Without --seconds only the seeds run; the tests get theirs from CMake's
// RESTOMEL_FUZZ_SECONDS. That variable in the environment overrides
// --seconds, for long runs (scripts/fuzz_long.sh).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Seconds (fractions too), or -1 when the text is not a number of them.
double parse_seconds(const char* text) {
    char* end = nullptr;
    const double s = std::strtod(text, &end);
    return end != text && *end == '\0' && s >= 0 ? s : -1;
}

void mutate(std::vector<uint8_t>& data, std::mt19937_64& rng) {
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
}
}  // namespace

int main(int argc, char** argv) {
    double seconds = 0;
    std::vector<std::vector<uint8_t>> seeds;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
            seconds = parse_seconds(argv[i] + 10);
            if (seconds < 0) {
                std::fprintf(stderr, "bad %s\n", argv[i]);
                return 2;
            }
            continue;
        }
        std::filesystem::path p(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec))
                if (e.is_regular_file()) seeds.push_back(read_file(e.path()));
        } else if (std::filesystem::is_regular_file(p, ec)) {
            seeds.push_back(read_file(p));
        }
    }
    if (const char* env = std::getenv("RESTOMEL_FUZZ_SECONDS"); env && *env) {
        seconds = parse_seconds(env);
        if (seconds < 0) {
            std::fprintf(stderr, "bad RESTOMEL_FUZZ_SECONDS=%s\n", env);
            return 2;
        }
    }
    seeds.emplace_back();

    // Every seed as it is, whatever the budget.
    std::size_t runs = 0;
    for (const auto& seed : seeds) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        ++runs;
    }
    const std::size_t seed_runs = runs;

    // Then mutations, one seed after another, until the time is up.
    using clock = std::chrono::steady_clock;
    const auto deadline =
        clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    std::mt19937_64 rng(12345);
    for (std::size_t next = 0; clock::now() < deadline; next = (next + 1) % seeds.size()) {
        std::vector<uint8_t> data = seeds[next];
        mutate(data, rng);
        LLVMFuzzerTestOneInput(data.data(), data.size());
        ++runs;
    }
    std::printf("replayed %zu seeds and %zu mutations in a budget of %g s\n", seed_runs, runs - seed_runs, seconds);
    return 0;
}
