#pragma once
// The result builders: found entries become records filed in "main" under a
// state folder and in "sub" by category, all under the scan mutex.
#include <cstdint>
#include <string>
#include <string_view>

#include "main/scan/folder_walker.h"
#include "main/scan/scan_state.h"
#include "main/store/file_node.h"
#include "platform/engines/engine_api.h"

// The scan the builders answer to: its stop, pause, partition, path filter
// and catalogue mutex. The engines' entry and hit callbacks carry no
// context, so it is one pointer, bound by the window that owns the scans for
// the window's life; with none bound the builders file nothing.
void bind_builders(scan_state& state);
// Unbinds state if it is the one bound.
void unbind_builders(scan_state& state);
scan_state* builders_state();
// True when the bound scan was stopped, or none is bound.
bool builders_stopped();

// "//N. " + the translated key: the state folders of "main".
std::u16string state_text(int number, std::string_view key);
std::u16string deleted_state_text();  // "//2. "
std::u16string recycle_state_text();  // "//6. "

// "%Y-%m-%d %H:%M:%S" in UTC, or "/" for no time, a negative one or one
// more than an hour ahead. A wall clock counted as UTC (FAT, exFAT) may be
// written in a zone up to 14 hours ahead of UTC: it may be that much further ahead.
std::string entry_time_text(int32_t seconds, bool wall_clock = false);

// The bound scan's path filter; '\' is kept as '/'.
void store_path_filter(std::u16string_view text);
std::u16string path_filter();
bool match_path_filter(std::u16string_view path);

// Stores record in "main" at path and in "sub" by its extension. The caller
// holds the scan state's mutex. Returns the blob handle.
uint32_t file_record(file_node& record, std::u16string_view path);

// Engine callbacks of the FAT and exFAT walks; ctx->folder_path is the
// directory being listed.
void on_fat_entry(engine_entry* entry, part_context* ctx);
void on_exfat_entry(engine_entry* entry, part_context* ctx);
// The folder walker's entries.
void on_finder_entry(fs_finder::file_t file);
// A record filled completely by its maker.
void add_found_record(file_node record);

// A hit of the deep scan: filed under the no-name state folder by its
// extension and queued for title extraction.
void on_raw_entry(engine_raw_hit* hit);

// The common prologue of the engine callbacks: counts the entry and waits
// out a pause. False when a stop came.
bool builder_prologue(scan_state& state);
