#pragma once
// The one UTF-8 <-> UTF-16 conversion. Names come from disks and pages, so
// bad input is the normal case; it is never dropped silently and never read
// past its end. The rule for UTF-8:
// - a lead byte gives the length of its sequence (C0-DF two bytes, E0-EF
//   three, F0-F7 four); any other byte that is not ASCII (a stray
//   continuation byte, F8-FF) is one bad sequence on its own;
// - a byte that should continue a sequence but does not ends it: the lead
//   and the continuation bytes before it are one bad sequence, and decoding
//   goes on at that byte;
// - a sequence cut by the end of the input is one bad sequence;
// - a whole sequence with an overlong form, a surrogate code point or a
//   value past U+10FFFF is one bad sequence.
// Each bad sequence becomes one replacement unit, U+FFFD unless the caller
// names another. In UTF-16 a surrogate that is not half of a pair becomes
// U+FFFD and the unit after it is read anew.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char16_t replacement_unit = 0xFFFD;

// One sequence of UTF-8 at an offset, as the rule above reads it.
struct utf8_sequence {
    enum class kind { valid, bad, cut };
    kind what = kind::bad;
    char32_t code_point = 0;  // for valid sequences
    std::size_t length = 0;   // bytes taken, at least 1 while at < size
};
utf8_sequence read_utf8_sequence(std::string_view bytes, std::size_t at);

// The code point in UTF-16: one unit, or a surrogate pair past U+FFFF.
void append_utf16(char32_t code_point, std::u16string& out);

void utf8_to_utf16(std::string_view bytes, std::u16string& out, char16_t replacement = replacement_unit);
std::u16string utf8_to_utf16(std::string_view bytes, char16_t replacement = replacement_unit);

void utf16_to_utf8(std::u16string_view text, std::string& out);
std::string utf16_to_utf8(std::u16string_view text);

// A text to be shown, from a C string, a page or a disk: it ends at its first
// NUL, a leading U+FEFF is dropped, and each bad sequence becomes '?', as the
// pages show them. A null pointer gives nothing.
void text_to_utf16(const char* bytes, std::size_t count, std::u16string& out);
std::u16string text_to_utf16(std::string_view text);

}  // namespace base
