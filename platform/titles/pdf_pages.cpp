/*
 * Opens a PDF from the caller's bytes with poppler and reads its title, counts its pages or draws
 * one page as a PNG. Each call takes the lock, opens the document afresh and closes it before the
 * lock is released, so no document is kept between calls.
 */
#include "platform/titles/pdf_pages.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "platform/titles/png_encode.h"

namespace {

// poppler keeps process-wide state of its own: one document at a time.
std::mutex poppler_mutex;

// A page picture never grows past this many pixels, whatever the page claims.
constexpr double max_pixels = 25e6;

void quiet(const std::string&, void*) {}

// The caller must hold poppler_mutex. The document reads data in place, so the bytes must outlive
// it, and size must fit an int. A document still locked by a password counts as unopened.
std::unique_ptr<poppler::document> open(const char* data, uint32_t size) {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(quiet, nullptr); });
    if (!data || size == 0) return nullptr;
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data, static_cast<int>(size)));
    if (!doc || doc->is_locked()) return nullptr;
    return doc;
}

}  // namespace

std::string pdf_title_utf8(const char* data, uint32_t size) {
    std::lock_guard<std::mutex> lock(poppler_mutex);
    auto doc = open(data, size);
    if (!doc) return {};
    poppler::byte_array utf8 = doc->info_key("Title").to_utf8();
    return std::string(utf8.begin(), utf8.end());
}

uint32_t pdf_page_count(const char* data, uint32_t size) {
    std::lock_guard<std::mutex> lock(poppler_mutex);
    auto doc = open(data, size);
    if (!doc) return 0;
    int pages = doc->pages();
    return pages > 0 ? static_cast<uint32_t>(pages) : 0;
}

std::string pdf_page_png(const char* data, uint32_t size, uint32_t page_index, double scale) {
    // Written as !(scale > 0) so that NaN is refused too.
    if (!(scale > 0) || scale > 8) return {};
    std::lock_guard<std::mutex> lock(poppler_mutex);
    auto doc = open(data, size);
    // A negative page count becomes 0 first; cast directly, it would turn into a huge unsigned
    // bound.
    if (!doc || page_index >= static_cast<uint32_t>(std::max(0, doc->pages()))) return {};
    std::unique_ptr<poppler::page> page(doc->create_page(static_cast<int>(page_index)));
    if (!page) return {};
    poppler::rectf box = page->page_rect();
    double dpi = 72.0 * scale;
    const double w = box.width() * scale, h = box.height() * scale;
    if (!(w >= 1 && h >= 1)) return {};
    // Both sides shrink by the same root, which brings the area down to the limit. A 612 by 792
    // point page at scale 8 asks for 4896 by 6336, about 31.0 million pixels, so dpi drops from
    // 576 to about 517.
    if (w * h > max_pixels) dpi *= std::sqrt(max_pixels / (w * h));
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_argb32);
    poppler::image img = renderer.render_page(page.get(), dpi, dpi);
    if (!img.is_valid() || img.format() != poppler::image::format_argb32) return {};
    return encode_png_bgra(reinterpret_cast<const uint8_t*>(img.const_data()), img.width(), img.height(),
                           img.bytes_per_row());
}
