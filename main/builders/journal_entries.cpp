#include "main/builders/journal_entries.h"

#include <mutex>
#include <optional>

#include "main/builders/result_builders.h"
#include "main/scan/journal_deletions.h"
#include "main/scan/journal_results.h"
#include "main/scan/scan_state.h"
#include "main/store/catalogues.h"
#include "main/store/file_node.h"
#include "main/store/path_functions.h"
#include "main/store/shell_type_name.h"
#include "main/store/translation_hook.h"

void on_journal_entry(NTFS_USN usn, const td_func_tbl_t& td, void* volume, const journal_target& target) {
    scan_state* s = builders_state();
    if (!s) return;
    const std::u16string name = journal_file_name(usn.FileName);
    std::lock_guard<std::mutex> lock(s->mutex);
    std::optional<std::u16string> parent;
    if (td.folder_path && volume) {
        if (engine_object* o = td.folder_path(volume, parse_u64(usn.MFTParentReference)); o && o->word2) {
            const auto* text = static_cast<const char16_t*>(o->word2);
            std::u16string p;
            for (std::size_t i = 0; i < 4096 && text[i]; ++i) p.push_back(text[i]);
            parent = std::move(p);
        }
    }
    const std::u16string full = journal_full_path(parent, name);
    if (!journal_path_passes(full, path_filter())) return;
    const std::u16string state = state_text(1, "NAT_DDRECENT");
    if (usn.Reserved2 == journal_folder_kind) {
        // A folder holds no bytes of its own: it is made in the tree, so an
        // emptied folder still shows, and is no file of the count.
        main_catalogue().make_path(state + full);
        return;
    }
    const std::u16string folder = parent_folder(full);
    file_node r;
    r.disk = target.disk_index;
    r.part = target.part_index;
    r.name = file_name_of(full);
    r.raw_path = drive_prefix(target.root_path) + folder;
    r.date = journal_date_text(usn.TimeStamp);
    r.size = parse_u64(usn.RealSize);
    r.ext = get_file_ext(name);
    r.type = r.ext.empty() ? translate_key("FD_FILE") : shell_type_name(u"." + r.ext);
    if (r.type.empty()) r.type = translate_key("FD_FILE");
    r.from = 2;
    // No reference: the file's record now holds another file, never to be read for it.
    r.inode = usn.MFTReference.empty() ? journal_no_record : parse_u64(usn.MFTReference);
    r.aux_text = state;
    file_record(r, state + folder);
}
