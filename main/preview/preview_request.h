#pragma once
// A preview request for an out-of-process previewer: the found-file row as
// a JSON literal, and what to do with the previewer's reply.
#include <cstdint>
#include <functional>
#include <string>

struct preview_request {
    int32_t kind = 4;
    std::string payload;  // the row as a script JSON literal, no terminator
    std::function<void(const char* bytes, uint32_t size)> completion;
};
