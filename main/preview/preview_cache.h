#pragma once
// Bytes of found files preloaded for previews, by cache id; the pages
// load them through "rec:" URLs and read texts through disk_read_file.
// A reader fills its own buffer and publishes it whole, so a block is never
// seen half filled, and clearing the cache never frees bytes still in use.
#include <cstdint>
#include <memory>
#include <string>

// No cached block is larger than this.
inline constexpr uint32_t preview_block_limit = 10485760;

struct preview_entry;

// One reserved cache entry, as a reader holds it while filling it.
struct preview_slot {
    uint32_t index = 0;                    // position in the cache's list at reservation
    uint32_t capacity = 0;                 // min(asked size, preview_block_limit)
    std::shared_ptr<preview_entry> entry;  // null for none
};

// The entry of id, made with capacity min(size, limit) when id is not
// cached; an existing entry is returned as it is, whatever size is asked.
preview_slot reserve_cached_resource(const std::string& id, uint64_t size);
// Makes bytes (cut to the slot's capacity) the entry's content; they are
// exactly what was read, so a failed read leaves an empty entry. A slot
// whose cache was cleared meanwhile changes nothing visible.
void fill_cached_resource(const preview_slot& slot, std::string bytes);
void fill_cached_resource(const preview_slot& slot, std::shared_ptr<const std::string> bytes);

// nullptr when the id was never preloaded or has nothing filled yet. The
// bytes stay valid while held.
std::shared_ptr<const std::string> get_cached_resource(const std::string& id);
// Reserve and fill in one step.
void put_cached_resource(const std::string& id, std::string bytes);
void clear_cached_resources();
