#pragma once
// What a recovery tells the page, as plain values: the natives turn each
// event into the JSON text the page's callback gets.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct recovery_event {
    // record: one record's start, end or failure; read: bytes copied so far
    // (code 101); finish: the run's end (code 102).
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

// The code 101 event: block bytes just written, recv_total in all of total.
recovery_event read_event(const std::string& name, uint64_t block, uint64_t total, uint64_t recv_total);
