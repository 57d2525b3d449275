#pragma once
// File-type categories: the table of eight categories with their extensions,
// the category folder text of an extension, and the filing of a stored
// record into the category catalogue "sub".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/store/file_tree.h"

struct category_row {
    int number;
    const char* key;  // i18n key of the category's name
    std::vector<std::u16string_view> extensions;
};

const std::array<category_row, 8>& category_rows();

// Builds the table and the extension map; runs at start-up.
void init_category_table();

// Lower-cases the ASCII letters of ext in place and returns "N. " followed
// by the translated category name; unknown extensions give category 8.
std::u16string ext_to_category(std::u16string& ext);

// Files a handle that "main" has just stored into sub under
// "//<category>/<ext>/". ext is lower-cased in place. The caller holds the
// scan mutex.
void add_to_category_tree(file_tree& sub, uint32_t handle, std::u16string& ext);
void add_to_category_tree(uint32_t handle, std::u16string& ext);
