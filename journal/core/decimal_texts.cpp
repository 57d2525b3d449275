/*
 * Converts 64-bit integers to decimal text and parses such text back, reporting bad input by
 * exception.
 */
#include "journal/core/decimal_texts.h"

#include <charconv>
#include <stdexcept>

namespace zentrel {

std::string decimal_text(int64_t value) {
    // The longest results, INT64_MIN and UINT64_MAX, take 20 characters, so to_chars cannot run
    // out of room. It adds no NUL; r.ptr marks the end.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string unsigned_decimal_text(uint64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

int64_t decimal_value(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const size_t first = i;
    uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before multiplying, so magnitude never wraps.
        if (magnitude > (UINT64_MAX - digit) / 10) throw std::out_of_range("decimal text out of range");
        magnitude = magnitude * 10 + digit;
    }
    if (i == first) throw std::invalid_argument("not a decimal text");
    // The negative side reaches one further, to 2^63.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) throw std::out_of_range("decimal text out of range");
    // Negating as unsigned avoids the signed overflow that INT64_MIN would cause.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace zentrel
