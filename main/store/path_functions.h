#pragma once
// Splitting wide paths into folder, name and extension, drive prefixes,
// text replacement and decimal parsing. Paths may use '/' or '\'.
#include <cstdint>
#include <string>
#include <string_view>

std::u16string parent_folder(std::u16string_view path);
std::u16string file_name_of(std::u16string_view path);
std::u16string get_file_ext(std::u16string_view path);
std::u16string drive_prefix(std::u16string_view text);

// Replace every occurrence, going on after each inserted replacement. An
// empty search text changes nothing.
void replace_all(std::u16string& text, std::u16string_view find, std::u16string_view replacement);
// As replace_all, matching with the platform's wide lower-case rule.
void replace_all_nocase(std::u16string& text, std::u16string_view find, std::u16string_view replacement);

// strtoull rules in base 10; 0 when no digit is read or the value overflows.
uint64_t parse_u64(std::string_view text);
