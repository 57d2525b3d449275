/*
 * Declares the functions through which page scripts reach the catalogues of a window. Every one
 * has the same shape: the frame it acts on, the script's arguments in order, and one kit::value as
 * the reply, so a single table type can hold them all. Nothing is stored here; what must last from
 * one call to the next has to live in the frame or below it. A change to one signature breaks that
 * common shape, so new inputs belong in args and new outputs in the returned value.
 */
#pragma once
// The natives that serve the catalogues to the pages: the two trees, the
// file list with its filters and sorts, ticks, search, and the reset and
// raw-dump functions of the result view.
#include <vector>

#include "main/shell/frame.h"
#include "platform/kit/value.h"

// The type of args promises no length, so an implementation has to test args.size() or
// args.empty() before it reads an element: indexing past the end of a vector is undefined
// behaviour, not an undefined script value.
kit::value native_set_dirlist_notify(frame& f, const std::vector<kit::value>& args);
kit::value native_dirlist_set_root(frame& f, const std::vector<kit::value>& args);
kit::value native_dirlist_set_root_async(frame& f, const std::vector<kit::value>& args);
kit::value native_dirlist_size(frame& f, const std::vector<kit::value>& args);
kit::value native_dirlist_at(frame& f, const std::vector<kit::value>& args);
kit::value native_get_dirlist(frame& f, const std::vector<kit::value>& args);
kit::value native_dirlist_set_date_range(frame& f, const std::vector<kit::value>& args);
kit::value native_dirlist_set_size_range(frame& f, const std::vector<kit::value>& args);
kit::value native_dirlist_set_ignore_zero(frame& f, const std::vector<kit::value>& args);
kit::value native_dirlist_set_ignore_temp(frame& f, const std::vector<kit::value>& args);
kit::value native_dirlist_set_ignore_system(frame& f, const std::vector<kit::value>& args);
kit::value native_dirlist_set_ignore_cache(frame& f, const std::vector<kit::value>& args);
kit::value native_clear_date_filter(frame& f, const std::vector<kit::value>& args);
kit::value native_clear_size_filter(frame& f, const std::vector<kit::value>& args);
kit::value native_clear_adv_filter(frame& f, const std::vector<kit::value>& args);
kit::value native_order_by_name(frame& f, const std::vector<kit::value>& args);
kit::value native_order_by_date(frame& f, const std::vector<kit::value>& args);
kit::value native_order_by_size(frame& f, const std::vector<kit::value>& args);
kit::value native_order_by_type(frame& f, const std::vector<kit::value>& args);
kit::value native_order_by_path(frame& f, const std::vector<kit::value>& args);
kit::value native_search_clear(frame& f, const std::vector<kit::value>& args);
kit::value native_search_files(frame& f, const std::vector<kit::value>& args);

// The arguments are const and belong to the caller. A native that needs one after it has returned
// must keep a copy of the value, not a reference into args.
kit::value native_check_file(frame& f, const std::vector<kit::value>& args);
kit::value native_dir_tree_check(frame& f, const std::vector<kit::value>& args);
kit::value native_class_tree_check(frame& f, const std::vector<kit::value>& args);
kit::value native_dir_tree_check_all(frame& f, const std::vector<kit::value>& args);
kit::value native_check_count(frame& f, const std::vector<kit::value>& args);
kit::value native_get_check_files(frame& f, const std::vector<kit::value>& args);
kit::value native_check_folder(frame& f, const std::vector<kit::value>& args);

// A frame cannot be copied, so these work on the window's own state. Its atomic flags may be
// polled from other threads, while its plain members need their mutex or the UI thread.
kit::value native_dir_tree_root(frame& f, const std::vector<kit::value>& args);
kit::value native_dir_tree_size(frame& f, const std::vector<kit::value>& args);
kit::value native_dir_tree_at(frame& f, const std::vector<kit::value>& args);
kit::value native_class_tree_root(frame& f, const std::vector<kit::value>& args);
kit::value native_class_tree_size(frame& f, const std::vector<kit::value>& args);
kit::value native_class_tree_at(frame& f, const std::vector<kit::value>& args);
kit::value native_tree_toggle(frame& f, const std::vector<kit::value>& args);
kit::value native_get_current_node(frame& f, const std::vector<kit::value>& args);
kit::value native_load_default_tree(frame& f, const std::vector<kit::value>& args);
kit::value native_return_scan(frame& f, const std::vector<kit::value>& args);
kit::value native_dump_raw_file(frame& f, const std::vector<kit::value>& args);
