/*
 * Loads one engine library with its helper library and gives tests plain containers in place of
 * the engine's linked lists. A pair is constructed first, an image is added through it, and the
 * disk is then looked up by path and its partitions listed. The FAT/exFAT walk and the sinks take
 * engine data from there into maps and strings, which the digest and manifest helpers let a test
 * compare with what a fixture wrote.
 */
#pragma once
// Test-side loader of one engine library pair (dlopen from the test's own
// folder, as the program does) and small helpers over its tables.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engines/engine_api.h"

namespace enginetest {

inline std::string exe_dir() { return std::filesystem::canonical("/proc/self/exe").parent_path().string(); }

// The library handles are not kept or closed, so the table pointers stay valid after the pair is
// gone. Pairs built from the same files share one loaded copy, including its global state.
struct pair {
    td_func_tbl_t td{};
    helper_func_tbl_t helper{};
    engine_add_image_fn add_image = nullptr;
    pair(const std::string& lib, const std::string& helper_lib) {
        void* a = dlopen((exe_dir() + "/lib" + lib + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
        void* b = dlopen((exe_dir() + "/lib" + helper_lib + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!a || !b) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        auto tdf = reinterpret_cast<td_export_fn>(dlsym(a, ENGINE_TD_EXPORT));
        auto hf = reinterpret_cast<helper_export_fn>(dlsym(b, ENGINE_HELPER_EXPORT));
        add_image = reinterpret_cast<engine_add_image_fn>(dlsym(a, ENGINE_ADD_IMAGE_EXPORT));
        if (!tdf || !hf || !add_image) throw std::runtime_error("missing export");
        td = tdf(0);
        helper = hf(0);
        helper.init();
    }
    std::vector<engine_disk*> disks() {
        std::vector<engine_disk*> v;
        for (auto* n = td.list_disks(); n; n = n->next) v.push_back(static_cast<engine_disk*>(n->item));
        return v;
    }
    std::vector<engine_disk*> volumes() {
        std::vector<engine_disk*> v;
        for (auto* n = td.list_volumes(1, 0); n; n = n->next) v.push_back(static_cast<engine_disk*>(n->item));
        return v;
    }
    // The match is on the exact text, so pass the same path that was given to add_image. Null
    // means that no listed disk has it.
    engine_disk* disk(const std::string& path) {
        for (auto* d : disks())
            if (path == d->device_path) return d;
        return nullptr;
    }
    std::vector<engine_part*> parts(engine_disk* d) {
        // Preparation comes before listing, on every call.
        td.prepare_disk(d);
        std::vector<engine_part*> v;
        for (auto* n = helper.list_parts(d); n; n = n->next) v.push_back(static_cast<engine_part*>(n->item));
        return v;
    }
};

// Names of a listing: FAT UTF-16, exFAT UTF-8 bytes.
inline std::string entry_name(const engine_entry* e, bool utf8) {
    std::string out;
    // Here the char16_t pointer really addresses zero-terminated bytes, copied unchanged.
    if (utf8) return std::string(reinterpret_cast<const char*>(e->name));
    for (const char16_t* p = e->name; *p; ++p) {
        char32_t c = *p;
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Testing p[1]
        // keeps a high surrogate at the end of the name from swallowing the terminator.
        if (c >= 0xD800 && c < 0xDC00 && p[1]) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (c < 0x80) out += char(c);
        else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // For example, U+20AC becomes E2 82 AC.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

inline std::string u16_to_utf8(const char16_t* s) {
    engine_entry e{};
    // The cast is harmless because entry_name only reads the name.
    e.name = const_cast<char16_t*>(s);
    return entry_name(&e, false);
}

struct found {
    uint32_t id;
    uint32_t mode;
    uint64_t size;
    bool deleted;
    int32_t mtime;
};

// Walks a FAT/exFAT volume as the program does (stack of ids, depth 256): path -> entry.
inline void walk(engine_disk* d, engine_part* p, part_context* ctx, uint32_t id, const std::string& path, bool utf8,
                 std::map<std::string, found>& out, std::vector<uint32_t>& stack) {
    // The stack holds the ids of the directories now open, so its size is the depth.
    if (stack.size() >= 256) return;
    engine_entry head{};
    // The head is a sentinel linked to itself: an empty listing ends the loop at once, and a full
    // one ends on coming back to it.
    head.next = head.prev = &head;
    // A directory that cannot be listed adds nothing and does not stop the walk of its siblings.
    if (ctx->list_dir(d, p, ctx, id, &head) != 0) return;
    stack.push_back(id);
    for (engine_entry* e = head.next; e != &head; e = e->next) {
        std::string name = entry_name(e, utf8);
        std::string full = path + "/" + name;
        // Entries with the same full path overwrite each other, and the last one listed stays.
        out[full] = {e->id, e->mode, e->size, (e->flags & 1) != 0, e->times[1]};
        bool dir = (e->mode & 0xF000) == 0x4000;
        bool on_stack = false;
        for (auto s : stack) on_stack |= s == e->id;
        // An entry that points back to an open directory, as dot entries do, is recorded but not
        // entered, or the walk would loop.
        if (dir && e->id >= 2 && !on_stack) walk(d, p, ctx, e->id, full, utf8, out, stack);
    }
    stack.pop_back();
}

// Null data is that many unreadable bytes: zeros in their place, as the program's sinks do.
inline void append_piece(std::string& to, const void* data, size_t n) {
    if (data) to.append(static_cast<const char*>(data), n);
    else to.append(n, '\0');
}

// Returns items, as fwrite does, and finds its string in the last argument.
inline uint32_t collect_sink(const void* data, uint32_t size, uint32_t count, void*, void* user2) {
    append_piece(*static_cast<std::string*>(user2), data, size_t(size) * count);
    return count;
}

// Unlike collect_sink, this takes the string from ctx, returns bytes, and also stores the byte
// count through out when that is given.
inline uint32_t ref_sink(const void* data, uint32_t size, uint32_t count, void* ctx, void* out) {
    append_piece(*static_cast<std::string*>(ctx), data, size_t(size) * count);
    if (out) *static_cast<uint64_t*>(out) = uint64_t(size) * count;
    return size * count;
}

inline std::string md5(const std::string& data) {
    unsigned char digest[16];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
}

// Only standard output is returned and the exit status is dropped, so a command that could not
// start looks like one that printed nothing.
inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

struct manifest_row {
    std::string image, path;
    uint64_t size;
    std::string md5, state;
};
inline std::vector<manifest_row> read_manifest(const std::string& dir) {
    std::vector<manifest_row> rows;
    FILE* f = std::fopen((dir + "/manifest.tsv").c_str(), "r");
    if (!f) return rows;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        std::vector<std::string> cols;
        std::string cur;
        for (char* p = line; *p && *p != '\n'; ++p) {
            if (*p == '\t') {
                cols.push_back(cur);
                cur.clear();
            } else cur += *p;
        }
        cols.push_back(cur);
        // Rows without exactly five columns are skipped, while a size that is not a number throws.
        if (cols.size() == 5) rows.push_back({cols[0], cols[1], std::stoull(cols[2]), cols[3], cols[4]});
    }
    std::fclose(f);
    return rows;
}

}  // namespace enginetest
