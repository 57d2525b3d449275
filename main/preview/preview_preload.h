#pragma once
// Reading a found file into the preview cache by its source, and the
// answers the preload natives give: the cache id, "invalid", or the id
// with the number of PDF pages drawn as pictures.
#include <cstdint>
#include <memory>
#include <string>

#include "main/preview/preview_cache.h"

// The fields of a found-file row that a preview needs; the natives take
// them from the page's map on the calling thread.
struct preview_record {
    int32_t disk = 0;
    int32_t part = 0;
    int64_t from = 0;
    std::string key;  // the cache id
    uint64_t inode = 0;
    uint64_t img_offset = 0;
    uint64_t size = 0;
    std::string src;  // UTF-8 path, for files read by path
};

// At most this many pages of a PDF are drawn.
inline constexpr uint32_t pdf_preview_pages = 2;

struct preview_fill {
    preview_slot slot;
    std::shared_ptr<const std::string> bytes;  // what was read; null when not valid
};

// Reads the record's first bytes (at most the cache limit) into its entry.
// Not valid (nothing reserved) when the viewer pair does not list the disk
// and partition, except for files read by path.
preview_fill read_found_file(const preview_record& record);

// The key, or "invalid" for nothing read.
std::string preload_resource(const preview_record& record);
// The key, ":" the pages drawn (at most two), ":" the pages the document
// has; the pictures are cached under key + ":" + page.
std::string preload_pdf(const preview_record& record);

// Replies of an out-of-process previewer: the same answers from given bytes.
std::string resource_reply(const std::string& key, const std::string& reply);
std::string pdf_reply(const std::string& key, const std::string& reply);

// True for bytes that can be shown: at least one, and not a block that is
// all 0xCC or all 0xCD (memory that was never written).
bool previewable(const std::string& bytes);
