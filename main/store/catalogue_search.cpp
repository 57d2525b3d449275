/*
 * Walks the folders of a tree without recursion and gathers the folders and files whose names
 * contain the pattern, each with its name escaped and its matches marked. The rows go in batches
 * to the list view, whose append_search answers whether this search is still the current one; a
 * refusal ends the walk. The tree's read lock is held just while file handles are collected, and
 * the names are read after it is released.
 */
#include "main/store/catalogue_search.h"

#include <vector>

#include "main/store/blob_fields.h"
#include "main/store/catalogues.h"

namespace {

constexpr std::u16string_view mark_open = u"<b style=\"color: red; background-color: yellow\">";
constexpr std::u16string_view mark_close = u"</b>";
// Files handled per hold of the tree's lock, so inserts are not held up.
constexpr std::size_t batch_files = 4096;

}  // namespace

std::u16string escape_html(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        case u'\'': out += u"&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

bool highlight_match(std::u16string& text, std::u16string_view pattern) {
    if (pattern.empty()) return false;
    std::size_t at = text.find(pattern);
    if (at == std::u16string::npos) return false;
    // Matches are found in the plain text and each piece escaped on its own,
    // so escaping can neither create nor split a match.
    const std::u16string marked = std::u16string(mark_open) + escape_html(pattern) + std::u16string(mark_close);
    // For text "a<b<b" and pattern "<b" the result is "a", the marked "&lt;b", then the marked
    // "&lt;b" again. Each search resumes at from, just past the last match, so "aaa" with pattern
    // "aa" gives one match and a plain "a".
    std::u16string out;
    std::size_t from = 0;
    for (; at != std::u16string::npos; at = text.find(pattern, from)) {
        out += escape_html(std::u16string_view(text).substr(from, at - from));
        out += marked;
        from = at + pattern.size();
    }
    out += escape_html(std::u16string_view(text).substr(from));
    text = std::move(out);
    return true;
}

void search_catalogue(file_tree& tree, file_list_view& view, const tick_set& ticks, std::u16string_view pattern,
                      const std::function<void()>& refreshed) {
    if (pattern.empty()) return;
    const uint64_t gen = view.begin_search();
    if (refreshed) refreshed();
    // Taken once from an empty folder row, so search results show the same translated type as
    // folder lists do.
    const std::u16string folder_type = folder_row(0, {}).type;

    std::vector<uint32_t> todo{tree.root_handle()};
    std::vector<uint32_t> handles;
    std::vector<uint8_t> bytes;
    std::u16string name;
    while (!todo.empty()) {
        const uint32_t node = todo.back();
        todo.pop_back();
        auto info = tree.info(node);
        if (!info) continue;
        std::vector<file_node> found;
        std::u16string marked = info->name;
        if (highlight_match(marked, pattern)) {
            file_node row;
            row.key = static_cast<int32_t>(node);
            row.name = std::move(marked);
            row.realname = info->name;
            row.type = folder_type;
            row.folder = true;
            row.checked = info->all_ticked();
            row.partial = info->partly_ticked();
            found.push_back(std::move(row));
        }
        // Position in the node's chain of files, carried from one batch to the next so that the
        // walk resumes after the last handle taken.
        uint32_t last_link = tree_node::no_link;
        for (;;) {
            handles.clear();
            {
                auto lock = tree.read_lock();
                const tree_node* n = tree.resolve(node);
                if (!n) break;
                tree.for_each_file_after(*n, last_link, [&](uint32_t h) {
                    handles.push_back(h);
                    return handles.size() < batch_files;
                });
            }
            if (handles.empty()) break;
            for (uint32_t h : handles) {
                // Only the name is read until it matches.
                if (!tree.arena().bytes(h, bytes) || !blob_name(bytes.data(), bytes.size(), name)) continue;
                // A plain find on the raw name rejects most records before the whole record is
                // decoded and its name escaped.
                if (name.find(pattern) == std::u16string::npos) continue;
                file_node row;
                if (!file_node_from_blob(h, row)) continue;
                row.key = static_cast<int32_t>(h);
                row.checked = ticks.contains(h);
                row.realname = row.name;
                highlight_match(row.name, pattern);
                found.push_back(std::move(row));
            }
            if (!view.append_search(gen, std::move(found))) return;
            // append_search moves the rows out one by one and leaves the vector at its old length,
            // so without this the next batch would add the emptied rows again.
            found.clear();
            // A short batch means the chain has ended. With exactly 4096 files the batch is full,
            // and the next round finds no handles and stops above.
            if (handles.size() < batch_files) break;
        }
        // Delivers a folder match left over when the node has no files, and with no rows at all it
        // still tells whether the search goes on.
        if (!view.append_search(gen, std::move(found))) return;
        const std::vector<uint32_t> kids = tree.children_of(node);
        // Pushed in reverse because the stack pops from its end: children A, B, C are visited in
        // that order, each with its whole subtree first.
        todo.insert(todo.end(), kids.rbegin(), kids.rend());
    }
}
