/*
 * Checks the caller's arguments, picks a parser by file extension and hands the result back in
 * plain memory. The parser calls run inside try blocks, so an exception from them becomes nullptr
 * or 0. Titles land in the caller's buffer, PNGs in a heap block that goes back through
 * KVTITLE_FREE.
 */
#include "platform/titles/title_library.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/utf_convert.h"
#include "platform/titles/office_titles.h"
#include "platform/titles/pdf_pages.h"

namespace {

enum class kind { none, pdf, ole2, ooxml };

kind kind_of(const char* ext) {
    if (!ext) return kind::none;
    // Reads at most 16 characters. The longest known extension has four, so one cut short here
    // still matches nothing.
    std::string e(ext, strnlen(ext, 16));
    // tolower is undefined for most negative values, which a plain char may hold, hence unsigned
    // char.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (e == "pdf") return kind::pdf;
    if (e == "doc" || e == "xls" || e == "ppt") return kind::ole2;
    if (e == "docx" || e == "xlsx" || e == "pptx") return kind::ooxml;
    return kind::none;
}

}  // namespace

void KVTITLE_Init() { office_titles_init(); }

bool KVTITLE_issupport(const char* ext) { return kind_of(ext) != kind::none; }

const char16_t* extract_title_bytype(const void* data, uint32_t size, const char* ext, void* out) {
    // The size limit, 52428800, also keeps size within the int that the PDF reader casts it to.
    if (!data || !out || size == 0 || size >= title_input_limit) return nullptr;
    const char* bytes = static_cast<const char*>(data);
    std::string title;
    try {
        switch (kind_of(ext)) {
        case kind::pdf: title = pdf_title_utf8(bytes, size); break;
        case kind::ole2: title = ole2_title_utf8(bytes, size); break;
        case kind::ooxml: title = ooxml_title_utf8(bytes, size); break;
        case kind::none: return nullptr;
        }
    } catch (...) {
        return nullptr;
    }
    if (title.empty()) return nullptr;
    std::u16string wide = base::text_to_utf16(title);
    // One unit is kept for the terminator: 52428800 / 2 - 1 = 26214399 units at most, and longer
    // titles are cut.
    const std::size_t max_units = title_output_size / sizeof(char16_t) - 1;
    if (wide.size() > max_units) wide.resize(max_units);
    auto* dest = static_cast<char16_t*>(out);
    std::memcpy(dest, wide.data(), wide.size() * sizeof(char16_t));
    dest[wide.size()] = 0;
    return dest;
}

uint32_t get_pdf_page_count(const void* data, uint32_t size) {
    if (!data || size == 0 || size >= title_input_limit) return 0;
    try {
        return pdf_page_count(static_cast<const char*>(data), size);
    } catch (...) {
        return 0;
    }
}

void* pdf_to_png_into_mem(const void* data, uint32_t size, uint32_t page, double scale, uint32_t* png_size) {
    // Cleared first so that a failure below leaves a size of 0 beside the null pointer.
    if (png_size) *png_size = 0;
    if (!data || !png_size || size == 0 || size >= title_input_limit) return nullptr;
    std::string png;
    try {
        png = pdf_page_png(static_cast<const char*>(data), size, page, scale);
    } catch (...) {
        return nullptr;
    }
    if (png.empty() || png.size() > UINT32_MAX) return nullptr;
    // Must be malloc, because KVTITLE_FREE releases the block with free.
    void* block = std::malloc(png.size());
    if (!block) return nullptr;
    std::memcpy(block, png.data(), png.size());
    *png_size = static_cast<uint32_t>(png.size());
    return block;
}

void KVTITLE_FREE(void* block) { std::free(block); }
