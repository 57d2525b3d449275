#pragma once
// What the recovery tests share: seeded file contents and reading a copy back.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace recovery_test {

// n bytes from a generator seeded with seed (with n when none is given).
inline std::string random_bytes(std::size_t n, uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}
inline std::string random_bytes(std::size_t n) { return random_bytes(n, n); }

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace recovery_test
