#pragma once
// One folder of a catalogue tree.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

struct tree_node {
    // Keys point into the catalogue's name pool.
    using child_map = std::map<std::u16string_view, tree_node*>;
    static constexpr uint32_t no_link = UINT32_MAX;

    int32_t count = 0;    // files in this folder and all below it
    int32_t ticked = 0;   // of those, the ticked ones
    int32_t visible = 0;  // tree rows below this node while expanded, else 0
    bool expanded = false;
    uint8_t level = 0;     // depth; wraps past 255
    bool checked = false;  // ticked as a folder, last
    // Ordinal order of UTF-16 code units; made with the first child, since
    // most folders have none.
    std::unique_ptr<child_map> children;
    // The files filed directly here: a list threaded through the catalogue's
    // file links, in insertion order.
    uint32_t first_file = no_link;
    uint32_t last_file = no_link;
    uint32_t file_count = 0;
    tree_node* parent = nullptr;
    child_map::iterator self{};  // this node's entry in parent->children
    uint32_t index = 0;          // slot in the catalogue's node table

    std::u16string_view name() const;
    const child_map& kids() const;
    bool has_children() const { return children && !children->empty(); }

    // Expands a collapsed node or collapses an expanded one, keeping the
    // visible counts of the expanded ancestors true. Rows of a node under a
    // collapsed ancestor are not shown, so the change stops there.
    void toggle();

    // Adds delta to the visible rows of each expanded ancestor, stopping at
    // the first collapsed one.
    void add_visible_upward(int32_t delta);
};
