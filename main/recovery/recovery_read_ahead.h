#pragma once
// Reads the bytes of a run's small file-system records on a thread of its
// own, a few records ahead of the run, so that reading the source and writing
// the copies overlap. It only reads: every check, event and write stays with
// the run, in the run's order, and bytes the run does not take are dropped.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class record_read_ahead {
public:
    // Records larger than this are read by the run as it copies them, with
    // their progress events.
    static constexpr uint64_t largest = 256 << 10;
    // How many records the thread may run ahead of the run.
    static constexpr std::size_t depth = 32;

    explicit record_read_ahead(std::vector<uint32_t> handles);
    ~record_read_ahead();
    record_read_ahead(const record_read_ahead&) = delete;
    record_read_ahead& operator=(const record_read_ahead&) = delete;

    // The bytes of record index as its source gave them (up to its size),
    // when they were read ahead; waits while that very record is being read.
    // The run takes its records in order; those it passed are dropped.
    std::optional<std::string> take(std::size_t index);

private:
    void run();

    const std::vector<uint32_t> handles_;
    std::mutex mutex_;              // guards everything below; the thread and take() share it
    std::condition_variable room_;  // the thread waits for the run to move on
    std::condition_variable read_;  // the run waits for the record being read
    std::map<std::size_t, std::string> ready_;
    std::size_t next_ = 0;   // the next record the thread reads
    std::size_t taken_ = 0;  // records the run has reached
    std::optional<std::size_t> reading_;
    bool waiting_ = false;  // the thread waits for room
    bool stop_ = false;
    std::thread thread_;  // started last, joined first
};
