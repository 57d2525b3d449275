#pragma once
// What the recovery tests share: seeded file contents, reading a copy back,
// and the log of the events a run sends.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/kit/value.h"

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

// The events a run sent, each the map the page would parse.
class event_log final : public kit::function_handle {
public:
    void call(std::vector<kit::value> args) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events.push_back(kit::value::parse(args.at(0).get_string()));
    }
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const auto& e : events) out.push_back(e.get_item("code").get_int());
        return out;
    }
    void clear() { events.clear(); }
    std::vector<kit::value> events;

private:
    std::mutex mutex_;
};

}  // namespace recovery_test
