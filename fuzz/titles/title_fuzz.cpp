// Title and page reading over arbitrary bytes, as carved files give them,
// and the record name a title becomes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "main/scan/title_extraction.h"
#include "main/store/path_functions.h"
#include "platform/titles/title_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size >= title_input_limit) return 0;
    static std::vector<char> out(title_output_size);
    const auto n = static_cast<uint32_t>(size);
    // Inputs that look like one kind go to its reader, so seeds mutate
    // inside their own format; the rest go to any.
    const char* kinds[] = {"pdf", "doc", "docx"};
    const char* ext = kinds[data[0] % 3];
    if (size >= 2 && data[0] == '%') ext = "pdf";
    if (size >= 2 && data[0] == 0xD0 && data[1] == 0xCF) ext = "doc";
    if (size >= 2 && data[0] == 'P' && data[1] == 'K') ext = "docx";
    if (const char16_t* title = extract_title_bytype(data, n, ext, out.data())) {
        const std::u16string wide_ext(ext, ext + std::char_traits<char>::length(ext));
        const std::u16string name = titled_name(title, wide_ext, &get_file_ext);
        lower_ascii(get_file_ext(name));
    }
    if (get_pdf_page_count(data, n) > 0) {
        uint32_t png_size = 0;
        if (void* png = pdf_to_png_into_mem(data, n, 0, 0.25, &png_size)) KVTITLE_FREE(png);
    }
    return 0;
}
