/*
 * Keeps the row counts of a folder tree right as nodes open and close: a toggle settles the node's
 * own count, then passes the difference to its expanded ancestors.
 */
#include "main/store/tree_node.h"

std::u16string_view tree_node::name() const {
    if (!parent) return u"root";
    return self->first;
}

const tree_node::child_map& tree_node::kids() const {
    static const child_map none;
    return children ? *children : none;
}

void tree_node::add_visible_upward(int32_t delta) {
    for (tree_node* p = parent; p && p->expanded; p = p->parent) p->visible += delta;
}

void tree_node::toggle() {
    if (!expanded) {
        int32_t a = 0;
        // Two children, one of them expanded with 3 rows below it, give 2 + 3 = 5.
        for (const auto& [n, child] : kids()) a += 1 + (child->expanded ? child->visible : 0);
        visible = a;
        expanded = true;
        add_visible_upward(a);
    } else {
        // Children keep their own state, so expanding again brings the same rows back.
        int32_t a = visible;
        visible = 0;
        expanded = false;
        add_visible_upward(-a);
    }
}
