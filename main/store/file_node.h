#pragma once
// The record of one found file.
#include <cstdint>
#include <string>

struct file_node {
    int32_t key = 0;  // blob handle, or folder handle in a folder row; 0 = none
    int32_t disk = 0;
    int32_t part = 0;
    std::u16string name;
    std::u16string path;
    std::u16string raw_path;
    std::string date;  // narrow text, UTF-8 here
    uint64_t size = 0;
    std::u16string type;
    std::u16string ext;
    int32_t from = 0;
    uint64_t inode = 0;
    std::u16string src;
    uint64_t img_offset = 0;
    std::u16string aux_text;
    bool folder = false;
    bool checked = false;
    bool partial = false;  // a folder row: some of its files ticked
    std::u16string realname;

    bool operator==(const file_node&) const = default;
};
