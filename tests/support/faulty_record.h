#pragma once
// An engine disk record over a real one that fails as a dying disk does:
// reads touching a chosen byte range fail, and from a chosen offset on the
// disk stops answering (its reads hang until the scan stops, at most a
// minute, then fail; or fail at once, as the engines' own records do). Its faults say what its reads met, as the
// engines' own records do. The engines read through the record's read function (the carver does), so a scan run over it
// meets these faults for real.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "platform/engines/engine_api.h"

namespace test_support {

class faulty_record {
public:
    static constexpr uint64_t never = UINT64_MAX;

    // bad: [bad_first, bad_first + bad_length) fails; gone_at: the first
    // read reaching past it finds the disk gone (0: gone from the start).
    // scan_stop: the stop flag of the scan that reads, which ends a hang.
    faulty_record(const engine_disk& real, uint64_t bad_first, uint64_t bad_length, uint64_t gone_at = never,
                  bool hang_when_gone = true, const std::atomic<bool>* scan_stop = nullptr)
        : real_(real),
          bad_first_(bad_first),
          bad_end_(bad_first + bad_length),
          gone_at_(gone_at),
          hang_when_gone_(hang_when_gone),
          scan_stop_(scan_stop) {
        if (gone_at == 0) {
            gone_ = true;
            last_error_ = ENODEV;
        }
        rec_ = real;
        rec_.read = &read_thunk;
        rec_.read_all = nullptr;  // callers fall back to read
        rec_.faults = &faults_thunk;
        std::lock_guard lock(registry_mutex());
        current() = this;
    }
    ~faulty_record() {
        std::lock_guard lock(registry_mutex());
        if (current() == this) current() = nullptr;
    }
    faulty_record(const faulty_record&) = delete;
    faulty_record& operator=(const faulty_record&) = delete;

    engine_disk* record() { return &rec_; }
    bool gone() const { return gone_.load(); }
    // The highest byte any read asked for.
    uint64_t furthest() const { return furthest_.load(); }

private:
    static std::mutex& registry_mutex() {
        static std::mutex m;
        return m;
    }
    // One record at a time: the engines hand the thunks only the record.
    static faulty_record*& current() {
        static faulty_record* r = nullptr;
        return r;
    }
    static faulty_record* of(const engine_disk* d) {
        std::lock_guard lock(registry_mutex());
        faulty_record* r = current();
        return r && d == &r->rec_ ? r : nullptr;
    }

    static int64_t read_thunk(engine_disk* d, void* buffer, uint32_t bytes, uint64_t offset) {
        faulty_record* self = of(d);
        return self ? self->read(buffer, bytes, offset) : -1;
    }
    static void faults_thunk(const engine_disk* d, engine_read_faults* out) {
        *out = engine_read_faults{};
        if (faulty_record* self = of(d)) self->faults(out);
    }

    int64_t read(void* buffer, uint32_t bytes, uint64_t offset) {
        uint64_t seen = furthest_.load();
        while (offset + bytes > seen && !furthest_.compare_exchange_weak(seen, offset + bytes)) {
        }
        if (offset + bytes > gone_at_) gone_ = true;
        if (gone_.load()) {
            // A vanished disk keeps a reader waiting; only the scan's stop
            // ends the wait.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (hang_when_gone_ && !(scan_stop_ && scan_stop_->load()) && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            last_error_ = ENODEV;
            return -1;
        }
        const uint64_t from = std::max(offset, bad_first_), to = std::min<uint64_t>(offset + bytes, bad_end_);
        if (from < to) {
            // A request touching the bad stretch fails its sectors; the bytes
            // before the first one arrive.
            {
                std::lock_guard lock(bad_mutex_);
                for (uint64_t s = from / 512; s * 512 < to; ++s) bad_.insert(s);
            }
            last_error_ = EIO;
            if (from == offset) return -1;
            return real_.read(&real_, buffer, static_cast<uint32_t>(from - offset), offset);
        }
        return real_.read(&real_, buffer, bytes, offset);
    }

    void faults(engine_read_faults* out) {
        std::lock_guard lock(bad_mutex_);
        out->bad_sectors = bad_.size();
        out->gone = gone_.load() ? 1 : 0;
        out->last_error = last_error_.load();
    }

    engine_disk rec_{};
    engine_disk real_;
    const uint64_t bad_first_, bad_end_, gone_at_;
    const bool hang_when_gone_;
    const std::atomic<bool>* const scan_stop_;
    std::atomic<uint64_t> furthest_{0};
    std::atomic<bool> gone_{false};
    std::atomic<int> last_error_{0};
    std::mutex bad_mutex_;  // guards bad_
    std::set<uint64_t> bad_;
};

}  // namespace test_support
