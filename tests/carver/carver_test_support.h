#pragma once
// What the carver tests share: an image held in memory, a whole pass over
// it, file contents and digests.
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/engines/carver/carver.h"

namespace carver_test {

class memory_reader final : public carver::byte_reader {
public:
    std::vector<uint8_t> data;
    int64_t read(uint64_t off, void* buf, size_t n) const override {
        if (off >= data.size()) return 0;
        n = std::min<size_t>(n, data.size() - off);
        std::memcpy(buf, data.data() + off, n);
        return static_cast<int64_t>(n);
    }
};

// Every hit of one pass over the whole image, every kind enabled.
inline std::vector<carver::carve_hit> carve_all(const memory_reader& r) {
    std::vector<carver::carve_hit> hits;
    carver::carve_progress progress;
    std::atomic<bool> stop{false};
    carver::carve(r, 0, r.data.size(), {}, [&](const carver::carve_hit& h) { hits.push_back(h); },
                  progress, stop);
    return hits;
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string md5_hex(const std::vector<unsigned char>& data) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), d, &len, EVP_md5(), nullptr);
    std::string s;
    char b[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

}  // namespace carver_test
