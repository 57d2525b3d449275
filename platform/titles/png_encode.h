#pragma once
// PNG files from 32-bit pixels, written in memory.
#include <cstdint>
#include <string>

// pixels: rows of width premultiplied BGRA words (as cairo and poppler draw them).
std::string encode_png_bgra(const uint8_t* pixels, int width, int height, int stride);
