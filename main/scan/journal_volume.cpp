#include "main/scan/journal_volume.h"

#include <spdlog/spdlog.h>

#include "main/disks/engine_pairs.h"
#include "main/scan/found_sources.h"

journal_volume open_journal_volume(const part_t& scanned) {
    std::shared_ptr<disk_engine> pair = make_mft_pair();
    if (!pair->loaded()) return {};
    spdlog::debug("logfile sync disk");
    // The scanned partition alone, by what it is: listing every disk would
    // make the scan wait on the slowest of them.
    auto part = source_in(*pair, scanned);
    if (!part || !part->part || part->part->kind != ENGINE_KIND_NTFS) return {};
    if (pair->open(*part) != 0 || !part->context.volume || !part->context.list_dir) return {};
    // The root listing arms nothing (the copy's scan word is clear); it only
    // reads the root in, as every other user of a volume does first.
    part_context copy = part->context;
    engine_entry listing{};
    listing.next = listing.prev = &listing;
    copy.list_dir(part->disk, part->part, &copy, copy.root_id, &listing);
    journal_volume out;
    out.volume = part->context.volume->word2;
    out.pair = std::move(pair);
    out.part = std::move(part);
    return out;
}
