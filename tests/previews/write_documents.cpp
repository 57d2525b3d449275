// Writes test documents for the driver scenarios: write_documents KIND
// TITLE PAGES PATH, KIND being pdf, doc or docx.
#include <fstream>
#include <iostream>
#include <string>

#include "tests/titles/document_makers.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: write_documents pdf|doc|docx TITLE PAGES PATH\n";
        return 2;
    }
    const std::string kind = argv[1], title = argv[2];
    std::string bytes;
    if (kind == "pdf") bytes = make_pdf(title, std::stoi(argv[3]));
    else if (kind == "doc") bytes = make_ole2_with_title(title);
    else if (kind == "docx") bytes = make_docx_with_title(title);
    else return 2;
    std::ofstream out(argv[4], std::ios::binary);
    out << bytes;
    return out ? 0 : 1;
}
