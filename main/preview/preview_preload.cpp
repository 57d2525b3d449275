/*
 * Reads found files into the preview cache and builds the short answer the page gets.
 * read_found_file picks a read routine by the record's source, publishes what arrived and returns
 * the same block, which preload_resource checks and preload_pdf draws pages from. The reply
 * functions build their answers from bytes handed to them, without reading a disk.
 */
#include "main/preview/preview_preload.h"

#include <algorithm>

#include "main/disks/engine_pairs.h"
#include "main/scan/engine_reads.h"
#include "main/scan/found_sources.h"
#include "main/scan/recycle_bin_scan.h"
#include "platform/titles/title_library.h"

namespace {

bool listed(const preview_record& r) {
    disk_engine& pair = viewer_pair();
    return pair.loaded() && r.disk >= 0 && r.part >= 0 && found_part(pair, r.disk, r.part) != nullptr;
}

// Draws the first pages of pdf and caches them under key + ":" + page;
// answers key, ":" the pages drawn, ":" the pages the document has, so the
// page knows whether there is more to see than it was given.
std::string cache_pdf_pages(const std::string& key, const std::string* pdf, double scale) {
    // A five-page document under key "k" answers "k:2:5", with its pictures at "k:0" and "k:1";
    // null, empty or too large input answers "k:0:0".
    uint32_t total = 0;
    uint32_t pages = 0;
    if (pdf && !pdf->empty() && pdf->size() < title_input_limit) {
        const auto size = static_cast<uint32_t>(pdf->size());
        total = get_pdf_page_count(pdf->data(), size);
        pages = std::min(total, pdf_preview_pages);
        for (uint32_t i = 0; i < pages; ++i) {
            uint32_t png_size = 0;
            void* png = pdf_to_png_into_mem(pdf->data(), size, i, scale, &png_size);
            if (!png) continue;
            // Copied with its explicit size, since PNG data holds zero bytes, and before the drawn
            // buffer is freed.
            std::string bytes(static_cast<const char*>(png), png_size);
            KVTITLE_FREE(png);
            put_cached_resource(key + ":" + std::to_string(i), std::move(bytes));
        }
    }
    return key + ":" + std::to_string(pages) + ":" + std::to_string(total);
}

}  // namespace

bool previewable(const std::string& bytes) {
    if (bytes.empty()) return false;
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first != 0xCC && first != 0xCD) return true;
    return std::any_of(bytes.begin(), bytes.end(), [&](char c) { return static_cast<unsigned char>(c) != first; });
}

preview_fill read_found_file(const preview_record& r) {
    preview_fill out;
    if (r.from != 4 && !listed(r)) return out;
    out.slot = reserve_cached_resource(r.key, r.size);
    // Sized by the slot and not by the record, because an existing entry keeps its first capacity
    // and a large r.size is limited.
    std::string buffer(out.slot.capacity, '\0');
    uint64_t got = 0;
    if (!buffer.empty()) {
        disk_engine& pair = viewer_pair();
        switch (r.from) {
        case 1:
            // The read takes a 32-bit number, and a larger inode would be cut to a different one;
            // nothing is read then and the entry is filled empty.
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
    // The result and the cache share this one block; it never exceeds the capacity, so the fill
    // makes no copy.
    out.bytes = std::make_shared<const std::string>(std::move(buffer));
    fill_cached_resource(out.slot, out.bytes);
    return out;
}

std::string preload_resource(const preview_record& r) {
    preview_fill f = read_found_file(r);
    // A failed read gives an empty string and an unlisted partition gives null; both answer
    // "invalid".
    return f.bytes && previewable(*f.bytes) ? r.key : std::string("invalid");
}

std::string preload_pdf(const preview_record& r) {
    preview_fill f = read_found_file(r);
    return cache_pdf_pages(r.key, f.bytes.get(), 1.0);
}

std::string resource_reply(const std::string& key, const std::string& reply) {
    // Checked before caching, so a rejected reply leaves an earlier entry under this key as it
    // was.
    if (!previewable(reply)) return "invalid";
    put_cached_resource(key, reply);
    return key;
}

// Only the page pictures are cached, not the reply itself, and they are drawn at half the scale
// preload_pdf uses.
std::string pdf_reply(const std::string& key, const std::string& reply) { return cache_pdf_pages(key, &reply, 0.5); }
