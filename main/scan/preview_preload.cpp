/*
 * Reads a found file into memory for a preview and caches it under the row's key. A row is first
 * parsed into a preview_record, then read_found_file picks the reader by the record's from value
 * and fills a reserved cache slot. The preload functions build on that read, while the reply
 * functions cache bytes the caller already has. PDFs are also drawn to PNG pages, each cached
 * under its own key.
 */
#include "main/scan/preview_preload.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "main/scan/engine_pairs.h"
#include "main/scan/engine_reads.h"
#include "main/scan/found_sources.h"
#include "main/scan/recycle_bin_scan.h"
#include "platform/titles/title_library.h"

namespace {

// Decimal text as the rows carry 64-bit fields; numbers are taken as well.
uint64_t unsigned_of(const kit::value& v) {
    if (v.has_integer_data()) return static_cast<uint64_t>(v.get_int64());
    if (v.is_float()) {
        const double d = v.get_double();
        // The upper bound lies just below 2^64, so the cast stays in range; NaN fails both
        // comparisons and gives 0.
        return d > 0 && d < 1.8e19 ? static_cast<uint64_t>(d) : 0;
    }
    const std::string text = v.to_utf8();
    uint64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Reading stops at the first character that is no digit, so "12x" gives 12, while text with no
    // leading digit or too large a number gives 0.
    return ec == std::errc() ? out : 0;
}

int64_t signed_of(const kit::value& v) {
    if (v.has_integer_data()) return v.get_int64();
    // 9e18 lies below 2^63, which keeps the cast defined.
    if (v.is_float() && std::isfinite(v.get_double()) && std::fabs(v.get_double()) < 9e18)
        return static_cast<int64_t>(v.get_double());
    const std::string text = v.to_utf8();
    int64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() ? out : 0;
}

int32_t index_of(const kit::value& v) {
    const int64_t n = signed_of(v);
    // An index that does not fit becomes -1, which listed then refuses, instead of being cut down
    // to some other valid index.
    return n < INT32_MIN || n > INT32_MAX ? -1 : static_cast<int32_t>(n);
}

bool listed(const preview_record& r) {
    disk_engine& pair = viewer_pair();
    return pair.loaded() && r.disk >= 0 && r.part >= 0 && found_part(pair, r.disk, r.part) != nullptr;
}

// Draws the first pages of pdf and caches them under key + ":" + page;
// returns how many pages count (drawn or not).
uint32_t cache_pdf_pages(const std::string& key, const std::string* pdf, double scale) {
    if (!pdf || pdf->empty() || pdf->size() >= title_input_limit) return 0;
    const auto size = static_cast<uint32_t>(pdf->size());
    const uint32_t pages = std::min(get_pdf_page_count(pdf->data(), size), pdf_preview_pages);
    for (uint32_t i = 0; i < pages; ++i) {
        uint32_t png_size = 0;
        void* png = pdf_to_png_into_mem(pdf->data(), size, i, scale, &png_size);
        // A page that cannot be drawn leaves a gap: later pages keep their own numbers and the
        // returned count still includes it.
        if (!png) continue;
        // Copied first, because the library's buffer is released on the next line.
        std::string bytes(static_cast<const char*>(png), png_size);
        KVTITLE_FREE(png);
        put_cached_resource(key + ":" + std::to_string(i), std::move(bytes));
    }
    return pages;
}

}  // namespace

preview_record preview_record_of(const kit::value& row) {
    preview_record r;
    r.disk = index_of(row.get_item("disk"));
    r.part = index_of(row.get_item("part"));
    r.from = signed_of(row.get_item("from"));
    r.key = row.get_item("key").to_utf8();
    r.inode = unsigned_of(row.get_item("inode"));
    r.img_offset = unsigned_of(row.get_item("img_offset"));
    r.size = unsigned_of(row.get_item("size"));
    r.src = row.get_item("src").to_utf8();
    return r;
}

// Refuses empty bytes and a block made up wholly of 0xCC or wholly of 0xCD; one differing byte is
// enough to pass.
bool previewable(const std::string& bytes) {
    if (bytes.empty()) return false;
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first != 0xCC && first != 0xCD) return true;
    return std::any_of(bytes.begin(), bytes.end(), [&](char c) { return static_cast<unsigned char>(c) != first; });
}

preview_fill read_found_file(const preview_record& r) {
    preview_fill out;
    // Kind 4 is read by its path in src, so it needs no listed partition. For the others the
    // result stays without bytes, which callers must test for.
    if (r.from != 4 && !listed(r)) return out;
    out.slot = reserve_cached_resource(r.key, r.size);
    std::string buffer(out.slot.capacity, '\0');
    uint64_t got = 0;
    if (!buffer.empty()) {
        disk_engine& pair = viewer_pair();
        switch (r.from) {
        case 1:
            // A larger inode would be cut to 32 bits and name a different file, so nothing is read
            // for it.
            if (r.inode <= UINT32_MAX)
                got = read_fs_file(pair, r.disk, r.part, static_cast<uint32_t>(r.inode), buffer.size(), buffer.data());
            break;
        case 2: got = read_ntfs_file(pair, r.disk, r.part, r.inode, buffer.size(), buffer.data()); break;
        case 3: got = read_raw(pair, r.disk, r.part, r.img_offset, buffer.size(), buffer.data()); break;
        case 4: got = read_plain_file(r.src, buffer.size(), buffer.data()); break;
        default: break;
        }
    }
    // Only what was read is kept: no stale or unwritten bytes reach a preview.
    buffer.resize(static_cast<std::size_t>(std::min<uint64_t>(got, buffer.size())));
    // The caller and the cache slot share this one block, so the bytes are not copied again.
    out.bytes = std::make_shared<const std::string>(std::move(buffer));
    fill_cached_resource(out.slot, out.bytes);
    return out;
}

std::string preload_resource(const preview_record& r) {
    preview_fill f = read_found_file(r);
    return f.bytes && previewable(*f.bytes) ? r.key : std::string("invalid");
}

// The number after the key is a page count: "k:3" means the pages to look up are "k:0" to "k:2",
// and "k:0" means there are none.
std::string preload_pdf(const preview_record& r) {
    preview_fill f = read_found_file(r);
    return r.key + ":" + std::to_string(cache_pdf_pages(r.key, f.bytes.get(), 1.0));
}

// Caches only bytes that pass the preview test, so a refused reply leaves an earlier entry under
// the key as it was.
std::string resource_reply(const std::string& key, const std::string& reply) {
    if (!previewable(reply)) return "invalid";
    put_cached_resource(key, reply);
    return key;
}

// Same key and count form as preload_pdf, but drawn at half its scale and without caching the PDF
// itself.
std::string pdf_reply(const std::string& key, const std::string& reply) {
    return key + ":" + std::to_string(cache_pdf_pages(key, &reply, 0.5));
}
