/*
 * Files live items that count as deleted and walks FAT and exFAT directories for the scan. Recycle
 * Bin items are paired with their "$I" partner, which gives the former path, size and deletion
 * time; folder items are walked and each file inside goes through add_folder_file. The directory
 * walks list a folder into a linked chain, hand its entries to a callback and descend, keeping the
 * current path in the shared context and restoring it after each child. No caller may hold the
 * scan mutex, because add_folder_file and the entry callbacks lock it.
 */
#include "main/builders/recycle_bin_walks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "main/builders/result_builders.h"
#include "main/scan/scan_state.h"
#include "main/store/category_table.h"
#include "main/store/path_functions.h"
#include "main/store/shell_type_name.h"
#include "main/store/time_text.h"
#include "main/store/translation_hook.h"
#include "platform/base/byte_reader.h"
#include "platform/base/utf_convert.h"
#include "platform/os/drive_table.h"

namespace {

constexpr std::size_t recycle_info_read = 2048;
constexpr int max_folder_depth = 64;
constexpr int max_walk_depth = 256;
constexpr std::size_t max_dir_path = 510;

bool exists(const std::string& native, bool* is_dir = nullptr) {
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) return false;
    if (is_dir) *is_dir = S_ISDIR(st.st_mode);
    return true;
}

// Steps through the files of a folder first and gathers the subfolders, which are entered only
// after closedir, so one directory handle is open at a time however deep the walk goes. A symbolic
// link is neither a directory nor a regular file to lstat and is passed over, which keeps links
// from forming a loop.
void walk_folder_at(const std::string& native, int depth,
                    const std::function<void(const std::string&, uint64_t)>& step) {
    if (depth > max_folder_depth) return;
    DIR* dir = ::opendir(native.c_str());
    if (!dir) return;
    std::vector<std::string> subfolders;
    while (dirent* d = ::readdir(dir)) {
        if (builders_stopped()) break;
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        std::string path = native + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) subfolders.push_back(std::move(path));
        else if (S_ISREG(st.st_mode)) step(path, static_cast<uint64_t>(st.st_size));
    }
    ::closedir(dir);
    for (const auto& sub : subfolders) {
        if (builders_stopped()) return;
        walk_folder_at(sub, depth + 1, step);
    }
}

// Walks a "$R" folder item: each file's former path is base followed by its
// path inside the item.
void walk_item_folder(const std::string& native_item, const std::u16string& base) {
    walk_folder(native_item, [&](const std::string& file, uint64_t size) {
        // The part after the item keeps its leading slash: item "/m/$R1" and file "/m/$R1/a/b.txt"
        // give "/a/b.txt", so base should not end in a separator.
        std::u16string former = base + base::text_to_utf16(file.substr(native_item.size()));
        const std::u16string src = base::text_to_utf16(file);
        add_folder_file(size, src, former, file_time_text(src));
    });
}

// Swaps the second character of the last path part: "/m/$R1.txt" gives "/m/$I1.txt". A name of one
// character comes back unchanged.
std::string partner_of(const std::string& native_item) {
    auto slash = native_item.rfind('/');
    std::string partner = native_item;
    const std::size_t at = (slash == std::string::npos ? 0 : slash + 1) + 1;
    if (at < partner.size()) partner[at] = 'I';
    return partner;
}

bool second_is_r(const std::string& native_item) {
    auto slash = native_item.rfind('/');
    const std::size_t at = (slash == std::string::npos ? 0 : slash + 1) + 1;
    return at < native_item.size() && native_item[at] == 'R';
}

// The walk stacks of the directory ids a walk is inside; one partition is
// fast-scanned at a time, on one thread.
struct walk_stack {
    std::vector<uint32_t> ids;
};
walk_stack fat_stack, exfat_stack;

// Only the current folder and its ancestors are on the stack, so this breaks cycles but does not
// stop a folder reached twice by separate branches.
bool on_stack(const walk_stack& s, uint32_t id) {
    for (uint32_t x : s.ids)
        if (x == id) return true;
    return false;
}

std::size_t path_length(const part_context* ctx) {
    std::size_t n = 0;
    while (n < 511 && ctx->folder_path[n]) ++n;
    return n;
}

void cut_path(part_context* ctx, std::size_t length) {
    // Clears the rest of the buffer, so path_length finds the new end and no characters of a
    // deeper folder remain.
    std::memset(ctx->folder_path + length, 0, sizeof(ctx->folder_path) - length * sizeof(char16_t));
}

std::size_t name_length(const char16_t* name, std::size_t max) {
    std::size_t n = 0;
    while (n < max && name[n]) ++n;
    return n;
}

int32_t walk_dir(walk_stack& stack, bool exfat, engine_disk* disk, engine_part* part, part_context* ctx,
                 uint32_t dir_id) {
    if (builders_stopped() || !ctx || !ctx->list_dir) return 0;
    const std::size_t remembered = path_length(ctx);
    if (stack.ids.size() >= max_walk_depth) return 1;
    engine_entry head{};
    // An empty ring: the loop below ends when it comes back to this head, or on a null link.
    head.next = head.prev = &head;
    ctx->list_dir(disk, part, ctx, dir_id, &head);
    stack.ids.push_back(dir_id);
    // The bound is 2^35 bytes (32 GiB), or the partition's length when that is smaller; only the
    // exFAT branch applies it.
    const uint64_t size_limit = std::min<uint64_t>(part ? part->length : 0x800000000ull, 0x800000000ull);
    for (engine_entry* e = head.next; e && e != &head; e = e->next) {
        // break, not return: the id pushed above must still be popped.
        if (builders_stopped()) break;
        if (!e->name) continue;
        if (exfat) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(e->name);
            std::size_t n = 0;
            while (n < 511 && bytes[n]) ++n;
            if (n == 0 || e->size > size_limit || e->times[0] < 0 || e->times[1] < 0 || e->times[2] < 0) continue;
            std::u16string name;
            // The UTF-8 bytes sit in the same buffer the UTF-16 name goes to, so the whole name is
            // converted into a separate string before anything is copied back.
            if (!exfat_name_to_utf16(bytes, n, name)) continue;
            if (name.size() > 255) name.resize(255);
            std::memcpy(e->name, name.data(), name.size() * sizeof(char16_t));
            e->name[name.size()] = 0;
            on_exfat_entry(e, ctx);
        } else {
            // 0xE5 in first place marks a deleted FAT entry and has replaced the real first
            // character, which is lost.
            if (e->name[0] == 0x00E5) e->name[0] = u'_';
            on_fat_entry(e, ctx);
        }
        // The callback has run by now, while folder_path still named the folder that holds the
        // entry. Only folders go further, and ids below 2 name no data cluster in FAT or exFAT.
        if ((e->mode & 0xF000) != 0x4000 || e->id < 2 || on_stack(stack, e->id)) continue;
        const std::size_t nlen = name_length(e->name, 256);
        if (nlen == 2 && e->name[0] == u'.' && e->name[1] == u'.') continue;
        if (nlen == 1 && e->name[0] == u'.') continue;
        const std::size_t len = path_length(ctx);
        // Leaves room for the slash and the name: the closing zero lands at index 510 at most.
        if (len + nlen + 1 > max_dir_path) continue;
        std::size_t at = len;
        // "/" plus "docs" gives "/docs", and "/docs" plus "a" gives "/docs/a"; the root alone gets
        // no second slash.
        if (!(len == 1 && ctx->folder_path[0] == u'/')) ctx->folder_path[at++] = u'/';
        std::memcpy(ctx->folder_path + at, e->name, nlen * sizeof(char16_t));
        ctx->folder_path[at + nlen] = 0;
        walk_dir(stack, exfat, disk, part, ctx, e->id);
        cut_path(ctx, remembered);
    }
    stack.ids.pop_back();
    return 0;
}

}  // namespace

recycle_info parse_recycle_info(const unsigned char* data, std::size_t length) {
    recycle_info info;
    const base::byte_span record(data, data ? length : 0);
    info.version = base::read_u8(record, 0).value_or(0);
    info.size = base::read_le64(record, 8).value_or(0);
    info.deleted_filetime = base::read_le64(record, 16).value_or(0);
    if (info.version == 1) {
        info.former_path = base::read_utf16le(record, 24, record.size(), true);
    } else if (info.version == 2) {
        // The count comes from the disk (it includes the closing zero): never
        // past the bytes read.
        const uint32_t count = base::read_le32(record, 24).value_or(0);
        // A count of 10 reads 9 units; for 0 the path stays empty, as count - 1 would wrap to 2^32
        // - 1.
        if (count > 0) info.former_path = base::read_utf16le(record, 28, count - 1, false);
    }
    return info;
}

bool read_recycle_info_file(const std::string& native_path, std::size_t max_bytes, recycle_info& info) {
    std::FILE* f = std::fopen(native_path.c_str(), "rb");
    if (!f) return false;
    std::vector<unsigned char> buffer(max_bytes);
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
    std::fclose(f);
    info = parse_recycle_info(buffer.data(), n);
    return true;
}

void add_folder_file(uint64_t size, const std::u16string& src, std::u16string former_path, const std::string& date) {
    std::u16string ext = get_file_ext(former_path);
    replace_all(former_path, u"\\", u"/");
    const std::u16string folder = parent_folder(former_path);
    // A folder shorter than a drive prefix such as "C:/" is not filed; substr(3) below would throw
    // on it.
    if (folder.size() < 3) return;
    const std::u16string first_state = deleted_state_text() + u"/";
    const std::u16string below = folder.substr(3);
    file_node r;
    r.disk = r.part = -1;
    r.name = file_name_of(former_path);
    r.raw_path = folder;
    r.date = date;
    r.size = size;
    r.ext = ext;
    if (ext.empty()) {
        r.type = translate_key("NAT_EFILEDESC");
    } else {
        r.type = shell_type_name(u"." + ext);
        if (r.type.empty()) r.type = translate_key("NAT_EFILEDESC");
    }
    r.from = 4;
    r.inode = static_cast<uint64_t>(-2);
    r.src = src;
    r.aux_text = first_state;
    scan_state* s = builders_state();
    if (!s) return;
    std::lock_guard<std::mutex> lock(s->mutex);
    file_record(r, first_state + below + u"/");
    file_node second = r;
    second.key = 0;
    file_record(second, recycle_state_text() + u"/" + below + u"/");
}

void walk_folder(const std::string& native_folder,
                 const std::function<void(const std::string& native_path, uint64_t size)>& step) {
    walk_folder_at(native_folder, 0, step);
}

void add_recycle_bin_item(const std::string& native_item, std::u16string_view drive_root, bool folder) {
    if (!second_is_r(native_item)) return;
    const std::u16string name = base::text_to_utf16(native_item.substr(native_item.rfind('/') + 1));
    const std::u16string src = base::text_to_utf16(native_item);
    recycle_info info;
    const std::string partner = partner_of(native_item);
    const bool read = exists(partner) && read_recycle_info_file(partner, 1024, info);
    std::string date;
    std::u16string former;
    uint64_t size = 0;
    if (read) {
        date = filetime_to_text(info.deleted_filetime);
        size = info.size;
        former = info.former_path;
    } else if (folder) {
        // Each walked path brings its own slash, so "C:" plus "/a.txt" is wanted here; the file
        // case below keeps the root's backslash and appends the bare name.
        former = std::u16string(drive_root.substr(0, 2));
    } else {
        former = std::u16string(drive_root) + name;
        date = file_time_text(src);
        struct stat st {};
        if (::stat(native_item.c_str(), &st) == 0) size = static_cast<uint64_t>(st.st_size);
    }
    // For a folder the record's date and size go unused: each file inside has its own.
    if (folder) walk_item_folder(native_item, former);
    else add_folder_file(size, src, former, date);
}

namespace {
// The partition being scanned, as a drive table of its own: it knows its
// mount point, while the process-wide table would list every disk again.
std::vector<os::drive> scanned_drive() {
    scan_state* s = builders_state();
    auto part = s ? s->current_part() : nullptr;
    if (!part || part->root_path.empty()) return os::drive_table();
    os::drive d;
    d.letter = base::utf16_to_utf8(part->root_path.substr(0, part->root_path.find(u':')));
    d.mount_point = part->mount_point;
    return {d};
}
}  // namespace

void read_recycle_info(const std::u16string& letter_path, bool folder) {
    const std::u16string name = file_name_of(letter_path);
    if (name.size() < 2 || name[1] != u'R') return;
    const std::string native = os::resolve_drive_path(scanned_drive(), base::utf16_to_utf8(letter_path));
    if (native.empty()) return;  // the volume is not mounted: nothing live to read
    const std::string partner = partner_of(native);
    recycle_info info;
    bool read = false;
    if (exists(partner)) {
        read = read_recycle_info_file(partner, recycle_info_read, info);
    } else if (!folder) {
        // A file without a partner is not filed here, unlike in add_recycle_bin_item; a folder is
        // still walked, under its present path.
        return;
    }
    if (folder) {
        walk_folder(native, [&](const std::string& file, uint64_t size) {
            const std::u16string src = base::text_to_utf16(file);
            std::u16string former =
                (read ? info.former_path : letter_path) + base::text_to_utf16(file.substr(native.size()));
            add_folder_file(size, src, former, file_time_text(src));
        });
        return;
    }
    add_folder_file(info.size, base::text_to_utf16(native), read ? info.former_path : std::u16string{},
                    read ? filetime_to_text(info.deleted_filetime) : std::string{});
}

// The head passed in is ignored; walk_dir lists each folder into a head of its own.
int32_t walk_fat_dir(engine_disk* disk, engine_part* part, part_context* ctx, uint32_t dir_id, engine_entry*) {
    return walk_dir(fat_stack, false, disk, part, ctx, dir_id);
}

int32_t walk_exfat_dir(engine_disk* disk, engine_part* part, part_context* ctx, uint32_t dir_id, engine_entry*) {
    return walk_dir(exfat_stack, true, disk, part, ctx, dir_id);
}

bool exfat_name_to_utf16(const unsigned char* bytes, std::size_t length, std::u16string& out) {
    out.clear();
    const std::string_view name(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
    for (std::size_t at = 0; at < name.size();) {
        const base::utf8_sequence s = base::read_utf8_sequence(name, at);
        // A name cut short by the listing loses only its partial last character.
        if (s.what == base::utf8_sequence::kind::cut) break;
        // out keeps the characters converted so far, so the result must be checked before out is
        // used. Bytes C3 A9 E2 82 give one character and true, as the tail is only cut short.
        if (s.what == base::utf8_sequence::kind::bad) return false;
        base::append_utf16(s.code_point, out);
        at += s.length;
    }
    return true;
}
