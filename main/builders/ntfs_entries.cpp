/*
 * Turns each entry of an NTFS scan into a tree folder or a file record. The path is cleaned first,
 * then its start picks the state folder: recycle bin, deleted, or a letter bucket for a path
 * without a root. Loose "$R" items go to the recycle walk instead. Text work is done without the
 * scan mutex, which is taken just before the catalogues are changed.
 */
#include "main/builders/ntfs_entries.h"

#include <mutex>

#include "main/builders/recycle_bin_walks.h"
#include "main/builders/result_builders.h"
#include "main/scan/scan_state.h"
#include "main/store/catalogues.h"
#include "main/store/file_node.h"
#include "main/store/path_functions.h"
#include "main/store/shell_type_name.h"
#include "main/store/translation_hook.h"

namespace {
constexpr std::u16string_view recycle_root = u"/$Recycle.Bin";
}

std::u16string on_path_bucket(char16_t c) {
    if (c >= u'0' && c <= u'9') return u"/0-9/";
    if ((c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f')) return u"/A-F/";
    if ((c >= u'G' && c <= u'L') || (c >= u'g' && c <= u'l')) return u"/G-L/";
    if ((c >= u'M' && c <= u'R') || (c >= u'm' && c <= u'r')) return u"/M-R/";
    if ((c >= u'S' && c <= u'Z') || (c >= u's' && c <= u'z')) return u"/S-Z/";
    // Other characters, including letters outside A to Z, share the translated bucket.
    return u"/" + translate_key("NAT_DNOTPAHOT") + u"/";
}

void on_ntfs_entry(engine_entry* entry) {
    if (!entry || !entry->name) return;
    scan_state* s = builders_state();
    if (!s || !builder_prologue(*s)) return;
    std::u16string t;
    for (std::size_t i = 0; i < 4096 && entry->name[i]; ++i) t.push_back(entry->name[i]);
    // "./docs/a.txt" becomes "/docs/a.txt"; the recycle-bin test below needs the leading slash.
    if (!t.empty() && t[0] == u'.') t.erase(0, 1);

    auto part = s->current_part();
    const std::u16string root = part ? part->root_path : std::u16string{};
    const bool in_recycle_bin = t.compare(0, recycle_root.size(), recycle_root) == 0;
    const auto slash = t.rfind(u'/');
    const std::u16string_view last =
        slash == std::u16string::npos ? std::u16string_view(t) : std::u16string_view(t).substr(slash + 1);
    if (last.size() >= 2 && last[0] == u'$' && last[1] == u'R' && !in_recycle_bin) {
        // Must run before the mutex is taken: it files through add_folder_file, which locks the
        // same std::mutex itself. With root "C:\" the path passed is of the form "C:/x/$R1.txt".
        read_recycle_info(root.substr(0, 2) + t, (entry->mode & 0xF000) == 0x4000);
        return;
    }
    const std::string date = entry_time_text(entry->times[1]);
    std::u16string drive = drive_prefix(root);
    std::u16string state = deleted_state_text();
    std::u16string ext = get_file_ext(t);
    if (in_recycle_bin) {
        // With a filter set, the main entry stays under the deleted state; the second entry below
        // still goes to the recycle-bin state.
        if (path_filter().empty()) state = recycle_state_text();
        replace_all_nocase(t, u"$Recycle.Bin/", u"");
    }
    const std::u16string parent = parent_folder(t);
    // A parent without a leading slash, such as "docs", is not tied to the root: it goes to
    // "/A-F/" and skips the path filter.
    const bool on_path = !parent.empty() && parent[0] != u'/';
    if (on_path) {
        state = state_text(3, "NAT_DONPATH") + on_path_bucket(parent[0]);
        drive += u"/";
    }
    if (drive.empty() || drive.back() != u'/') drive += u"/";
    if (!on_path && !match_path_filter(t)) return;
    const std::u16string path = state + (parent.empty() ? u"/" : parent);
    std::u16string raw = parent;
    if (!raw.empty() && (raw[0] == u'/' || raw[0] == u'\\')) raw.erase(0, 1);
    const auto name_at = t.find_last_of(u"/\\");
    const std::u16string name = name_at == std::u16string::npos ? t : t.substr(name_at + 1);
    if ((entry->mode & 0xF000) == 0x4000) {
        // A folder record holds no file bytes: the folder is made, so an
        // emptied folder still shows, and its files land inside it.
        std::u16string folder = path;
        while (!folder.empty() && folder.back() == u'/') folder.pop_back();
        std::lock_guard<std::mutex> lock(s->mutex);
        main_catalogue().make_path(folder + u"/" + name);
        return;
    }
    // A named stream "file:stream" is typed by the stream's own name.
    const auto colon = name.rfind(u':');
    if (colon != std::u16string::npos) ext = get_file_ext(name.substr(colon + 1));

    file_node r;
    r.disk = part ? part->disk_index : -1;
    r.part = part ? part->index : -1;
    r.name = name;
    r.aux_text = state;
    r.raw_path = drive + raw;
    r.date = date;
    r.size = entry->size;
    r.ext = ext;
    r.type = ext.empty() ? translate_key("FD_FILE") : shell_type_name(u"." + ext);
    if (r.type.empty()) r.type = translate_key("FD_FILE");
    r.from = 2;
    r.inode = entry->id;
    std::lock_guard<std::mutex> lock(s->mutex);
    file_record(r, path);
    if (in_recycle_bin) {
        // key is cleared so the copy does not carry the first record's key into add; applying
        // parent_folder to parent again drops the lowest folder.
        file_node second = r;
        second.key = 0;
        second.aux_text = recycle_state_text() + u"/";
        std::u16string folder = parent_folder(parent);
        if (!folder.empty() && folder[0] == u'/') folder.erase(0, 1);
        // "main" only: the category view has its one entry already.
        main_catalogue().add(second, second.aux_text + folder);
    }
}
