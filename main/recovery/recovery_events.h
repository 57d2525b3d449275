#pragma once
// What a recovery tells the page, as plain values: the natives turn each
// event into the JSON text the page's callback gets.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The codes a recovery event carries; js/recovery_codes.js gives the pages
// the same names and numbers.
namespace recovery_code {
inline constexpr int32_t started = 100;      // a record's copy begins
inline constexpr int32_t reading = 101;      // bytes copied so far
inline constexpr int32_t finished = 102;     // the run is over
inline constexpr int32_t done = 200;         // a record copied whole
inline constexpr int32_t failed = 401;       // a record not copied, with the reason
inline constexpr int32_t no_space = 402;     // the target is full: the run ends
inline constexpr int32_t cannot_open = 403;  // the output file could not be made
inline constexpr int32_t incomplete = 405;   // copied with unreadable stretches
}  // namespace recovery_code

struct recovery_event {
    // record: one record's start, end or failure; read: bytes copied so far
    // (reading); finish: the run's end (finished).
    enum class kind { record, read, finish };
    kind what = kind::record;
    int32_t code = 0;
    std::string action;
    std::string msg;
    std::string name;       // UTF-8; record and read events
    std::string file_name;  // the output path as shown; record events
    uint64_t block_size = 0;
    uint64_t total = 0;
    // Read events always; record events from their done event on.
    std::optional<uint64_t> recv_total;
};

// Empty when nobody listens: no event is made then.
using recovery_callback = std::function<void(const recovery_event&)>;

// The reading event: block bytes just written, recv_total in all of total.
recovery_event read_event(const std::string& name, uint64_t block, uint64_t total, uint64_t recv_total);
