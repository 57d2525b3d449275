#pragma once
// The title and PDF library: the title stored inside a document's bytes,
// and PDF pages drawn as PNG pictures. Input bytes come from disks and are
// hostile: every entry point bounds what it reads and fails cleanly.
#include <cstdint>

// Bytes at or above this are never looked at.
inline constexpr uint32_t title_input_limit = 0x3200000;
// Size of the output buffer extract_title_bytype writes into.
inline constexpr uint32_t title_output_size = 0x3200000;

void KVTITLE_Init();
// True for the extensions (without dot) whose titles can be read.
bool KVTITLE_issupport(const char* ext);
// The document's title as NUL-terminated UTF-16 inside out (title_output_size
// bytes), or nullptr when it has none or the bytes are not such a document.
const char16_t* extract_title_bytype(const void* data, uint32_t size, const char* ext, void* out);
// Pages of a PDF held in memory; 0 when it does not open.
uint32_t get_pdf_page_count(const void* data, uint32_t size);
// One page drawn at scale (1.0 is 72 dots per inch) as a PNG block owned by
// the caller until KVTITLE_FREE; nullptr when the page cannot be drawn.
void* pdf_to_png_into_mem(const void* data, uint32_t size, uint32_t page, double scale, uint32_t* png_size);
void KVTITLE_FREE(void* block);
