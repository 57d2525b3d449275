// RIFF containers: WebP, WAV and AVI. The RIFF size gives the end; the chunks
// inside must fill it exactly, and an AVI's AVIX extensions that follow it
// belong to the same file.
#include <algorithm>
#include <cstring>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr kind_info kinds[] = {{"webp", "webp", 2}, {"wav", "wav", 4}, {"avi", "avi", 5}};
enum : unsigned { k_webp, k_wav, k_avi };
constexpr signature sigs[] = {{0, "RIFF"}};

// A chunk: its id and the size of its data, which follows padded to even.
namespace chunk {
constexpr uint64_t id = 0;
constexpr uint64_t size = 4;
constexpr uint64_t header_size = 8;
}  // namespace chunk

// The RIFF chunk's data opens with the form type, then the form's chunks.
namespace riff_header {
constexpr uint64_t form_type = 8;
constexpr uint64_t first_chunk = 12;
}  // namespace riff_header

bool fourcc_ok(const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}

// Walks the chunks of [pos, end); the first chunk id must be `first` when
// given. `last` gets the last chunk's id.
bool chunks_fill(data_window& w, uint64_t pos, uint64_t end, const char* first, uint32_t* last = nullptr) {
    for (unsigned n = 0; pos < end; ++n) {
        if (n > 1000000 || w.stopped()) return false;
        const uint8_t* c = w.span(pos, chunk::header_size);
        if (!c || !fourcc_ok(c)) return false;
        if (n == 0 && first && std::memcmp(c, first, 4) != 0) return false;
        if (last) *last = load_le32(c + chunk::id);
        const uint32_t data_size = load_le32(c + chunk::size);
        pos += chunk::header_size + uint64_t(data_size) + (data_size & 1);
    }
    return pos == end || pos == end + 1;  // some writers leave the last pad byte out
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint8_t* h = w.span(start, riff_header::first_chunk + chunk::size);  // up to the first chunk's size
    if (!h) return false;
    uint64_t size = chunk::header_size + uint64_t(load_le32(h + chunk::size));
    if (size < 20) return false;
    uint64_t end = start + size;
    if (end > w.limit()) return false;
    const uint8_t* form = h + riff_header::form_type;
    const uint64_t chunks = start + riff_header::first_chunk;
    if (std::memcmp(form, "WEBP", 4) == 0) {
        uint32_t last = 0;
        if (std::memcmp(h + riff_header::first_chunk, "VP8", 3) != 0 || !chunks_fill(w, chunks, end, nullptr, &last))
            return false;
        out.kind = k_webp;
        // Ending in the coded image, the chunk sizes only restate the RIFF
        // size: nothing after the header proves the bytes are this picture's.
        if (last == load_le32(reinterpret_cast<const uint8_t*>("VP8 ")) ||
            last == load_le32(reinterpret_cast<const uint8_t*>("VP8L")))
            out.weak_end = true;
    } else if (std::memcmp(form, "WAVE", 4) == 0) {
        if (!chunks_fill(w, chunks, end, nullptr)) return false;
        if (w.find(chunks, std::min(end, start + 4096), "fmt ") == data_window::npos) return false;
        out.kind = k_wav;
        out.weak_end = true;  // samples carry no structure to check
    } else if (std::memcmp(form, "AVI ", 4) == 0) {
        if (!chunks_fill(w, chunks, end, "LIST")) return false;
        // OpenDML files continue in RIFF AVIX chunks.
        for (int ext = 0; ext < 4096; ++ext) {
            const uint8_t* x = w.span(end, riff_header::first_chunk);
            if (!x || std::memcmp(x, "RIFF", 4) != 0 || std::memcmp(x + riff_header::form_type, "AVIX", 4) != 0) break;
            uint64_t next = end + chunk::header_size + load_le32(x + chunk::size);
            if (next > w.limit()) break;
            end = next;
        }
        out.kind = k_avi;
    } else {
        return false;
    }
    out.size = end - start;
    return true;
}

}  // namespace

extern const format_def riff{"riff", kinds, sigs, check};

}  // namespace carver::formats
