#pragma once
// PDF documents through poppler: title, page count, pages as PNG.
#include <cstdint>
#include <string>

std::string pdf_title_utf8(const char* data, uint32_t size);
uint32_t pdf_page_count(const char* data, uint32_t size);
// Empty when the page cannot be drawn.
std::string pdf_page_png(const char* data, uint32_t size, uint32_t page, double scale);
