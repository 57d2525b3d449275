#pragma once
// Converters between the "ANSI" code page (UTF-8 here) and UTF-16, and two
// small text helpers.
#include <string>
#include <string_view>
#include <vector>

// Incoming narrow text (files, the RPC peer) to UTF-16.
class ansi_to_wide {
public:
    explicit ansi_to_wide(const char* text);
    ansi_to_wide(const char* bytes, std::size_t count);
    explicit ansi_to_wide(const std::string& text) : ansi_to_wide(text.data(), text.size()) {}
    const char16_t* c_str() const { return text_.c_str(); }
    std::size_t length() const { return text_.size(); }
    const std::u16string& str() const { return text_; }

private:
    std::u16string text_;
};

// UTF-16 to outgoing narrow text.
class wide_to_ansi {
public:
    explicit wide_to_ansi(const char16_t* text);
    explicit wide_to_ansi(std::u16string_view text);
    const char* c_str() const { return text_.c_str(); }
    std::size_t length() const { return text_.size(); }
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

// Pieces of text between delimiters, read like lines: consecutive
// delimiters give empty pieces, a trailing delimiter no empty last piece,
// an empty text none (or one empty piece with keep_whole).
std::vector<std::string> split_text(const std::string& text, char delimiter, bool keep_whole);

// Removes ' ' (only that character) at both ends.
void trim_spaces(std::string& text);
