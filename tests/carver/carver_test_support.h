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
    carver::carve(
        r, 0, r.data.size(), {}, [&](const carver::carve_hit& h) { hits.push_back(h); }, progress, stop);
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

// A minimal valid PNG (1x1 grey), written byte by byte from the format's
// public layout.
inline std::string tiny_png() {
    static const uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                                  0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
                                  0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78,
                                  0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x48, 0xAF, 0xA4, 0x71, 0x00,
                                  0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    return {std::begin(png), std::end(png)};
}

}  // namespace carver_test
