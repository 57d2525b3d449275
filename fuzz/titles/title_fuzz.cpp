// Title and page reading over arbitrary bytes, as carved files give them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/titles/title_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size >= title_input_limit) return 0;
    static std::vector<char> out(title_output_size);
    const auto n = static_cast<uint32_t>(size);
    const char* kinds[] = {"pdf", "doc", "docx"};
    extract_title_bytype(data, n, kinds[data[0] % 3], out.data());
    if (get_pdf_page_count(data, n) > 0) {
        uint32_t png_size = 0;
        if (void* png = pdf_to_png_into_mem(data, n, 0, 0.25, &png_size)) KVTITLE_FREE(png);
    }
    return 0;
}
