#pragma once
// Titles of office documents: the summary stream of OLE2 files (doc, xls,
// ppt) and docProps/core.xml of OOXML packages (docx, xlsx, pptx).
#include <cstdint>
#include <string>

void office_titles_init();
std::string ole2_title_utf8(const char* data, uint32_t size);
std::string ooxml_title_utf8(const char* data, uint32_t size);
