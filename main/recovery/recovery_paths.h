#pragma once
// Where a recovered file goes: the output path built from the user's folder,
// the record's catalogue path and its name, as components that are safe to
// create below the output folder whatever the disk's names hold.
#include <string>
#include <string_view>
#include <vector>

// Output paths of this many UTF-16 units or more go to the "7. " folder.
inline constexpr std::size_t long_output_path = 255;
// Longest component the file systems here take, in bytes.
inline constexpr std::size_t max_component_bytes = 255;

struct output_plan {
    std::string root;                  // the user's folder, as the page passed it
    std::vector<std::string> folders;  // below root, the prefix folder first
    std::string name;                  // the file's name
    bool long_form = false;            // moved to the "7. " folder

    // root + "/" + folders + name, as the events show it.
    std::string display() const;
};

// The record path with the Windows-forbidden characters other than the
// separators made '_', and the name with those and the separators made '_'
// (one for one).
std::u16string clean_record_path(std::u16string_view path);
std::u16string clean_record_name(std::u16string_view name);

// The output path as the page's folder text, the prefix folder, the record's
// cleaned path and cleaned name give it, separators '\' and doubled ones
// folded; its length decides the "7. " form.
std::u16string output_path_text(std::u16string_view folder, std::u16string_view prefix, std::u16string_view path,
                                std::u16string_view name);

// The plan for one record: prefix and long_prefix are the texts of the
// recovery folder and of the long-path name prefix.
output_plan plan_output(const std::string& folder, std::u16string_view prefix, std::u16string_view long_prefix,
                        std::u16string_view record_path, std::u16string_view record_name);

// One path component made safe to create: NUL, control characters, the
// separators and the characters Windows forbids become '_'; an empty, "." or
// ".." component becomes "_"; longer than max_bytes it is cut at a character
// boundary, keeping a short extension.
std::string safe_component(std::u16string_view text, std::size_t max_bytes = max_component_bytes);
// Cuts a UTF-8 name to max_bytes, keeping its extension when that is short.
std::string shorten_name(const std::string& name, std::size_t max_bytes = max_component_bytes);

// The name of the n-th clash candidate: stem（n）.ext, or stem（n） for a
// name without extension, shortened to fit.
std::string clash_name(const std::string& name, unsigned long n);
