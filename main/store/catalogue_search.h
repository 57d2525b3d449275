#pragma once
// The name search over the catalogue "main": matching folders and files
// become the search results of its list view, their names marked.
#include <functional>
#include <string>
#include <string_view>

#include "main/store/file_list_view.h"
#include "main/store/file_tree.h"
#include "main/store/ticking.h"

// Whether pattern occurs in text (exact, case-sensitive). On a match, text
// becomes its HTML-escaped form with every occurrence, left to right and
// not overlapping, wrapped in the highlight element; names come from disks,
// so nothing of them reaches the page as markup. An empty pattern matches
// nothing.
bool highlight_match(std::u16string& text, std::u16string_view pattern);

// Text safe to place in HTML as character data or an attribute value.
std::u16string escape_html(std::u16string_view text);

// Puts view into search mode and fills its search list from tree, calling
// refreshed (when set) first. A newer search, or a reset, ends an older one
// between batches. An empty pattern does nothing and calls nothing.
void search_catalogue(file_tree& tree, file_list_view& view, const tick_set& ticks, std::u16string_view pattern,
                      const std::function<void()>& refreshed);
