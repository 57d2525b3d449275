#pragma once
// Real documents written at test time: PDFs by hand, OLE2 and OOXML through libgsf.
#include <string>

std::string make_pdf(const std::string& title, int pages);
std::string make_ole2_with_title(const std::string& title);
std::string make_docx_with_title(const std::string& title);
