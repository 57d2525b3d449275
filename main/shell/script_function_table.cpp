/*
 * Maps the names the pages call to native handlers and hands the whole table to the UI kit as a
 * passport. Each handler gets the frame and the argument vector; the small ones defined here
 * mostly read or set frame fields or pass the call on. A call runs through a closure into
 * guard_native and then the handler, so a C++ exception ends as an error value. The asynchronous
 * disk listing answers through a callback and also leaves its result in the frame's last_lists,
 * under that object's mutex.
 */
#include "main/shell/script_function_table.h"

#include <unistd.h>

#include <exception>
#include <new>

#include "main/shell/api_natives.h"
#include "main/shell/catalogue_natives.h"
#include "main/shell/device_change.h"
#include "main/shell/disk_list_natives.h"
#include "main/shell/frame.h"
#include "main/shell/lang.h"
#include "main/shell/page_settings.h"
#include "main/shell/preview_natives.h"
#include "main/shell/recovery_natives.h"
#include "main/shell/scan_natives.h"
#include "main/shell/script_args.h"
#include "main/shell/shell_handlers.h"
#include "main/shell/version_xml.h"

namespace {

using kit::value;
using args_t = std::vector<value>;
using handler_t = value (*)(frame&, const args_t&);

constexpr const char* app_version_text = "2.1.3.40";

}  // namespace

// Every failure of a handler comes back to the page as an error value.
kit::value guard_native(const std::function<kit::value()>& body) {
    // The order of the handlers matters: std::bad_alloc derives from std::exception, so it must be
    // caught first to get its fixed text. The last clause takes thrown objects of other types,
    // which have no what() to read.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return value::make_error("out of memory");
    } catch (const std::exception& e) {
        return value::make_error(e.what());
    } catch (...) {
        return value::make_error("unknown error");
    }
}

namespace {

value h_app_version(frame&, const args_t&) { return value::from_utf8(app_version_text); }
// A snapshot of an atomic flag; a scan may start or end right after the answer is made.
value h_is_scanning(frame& f, const args_t&) { return value::boolean(f.scanning.load()); }
value h_sum_of_scaned_files(frame& f, const args_t&) {
    // The count is narrowed to 32 bits for the script integer, so it is exact up to 2,147,483,647.
    // During a scan it is a running figure, not a final one.
    return value::integer(static_cast<int32_t>(f.scan.scanned_entry_count.load()));
}
value h_finish_scan(frame& f, const args_t&) {
    // Only raises the flag and returns an undefined value at once; code that must react to the end
    // has to read finished itself.
    f.finished = true;
    return {};
}
// Faults on purpose (debug menu), so the crash reporter can be seen at work.
value h_test_crash(frame&, const args_t&) {
    // The write raises a signal, not a C++ exception, so guard_native does not turn it into an
    // error value. The two volatiles stop the compiler from assuming it knows the pointer and
    // dropping the write.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    return {};
}
value h_abort_recovery(frame& f, const args_t&) {
    // A request, not a wait: the call returns as soon as the flag is set, so a recovery may still
    // be running when the page gets its answer.
    f.abort_recovery = true;
    return {};
}
// _exit ends the process on the spot: no static destructors or atexit handlers run and stdio
// buffers are not flushed. The page gets no answer, and anything that must be saved has to be
// saved before this call.
value h_terminate(frame&, const args_t&) { _exit(0); }
value h_get_locales(frame&, const args_t&) { return lang::get_locales(); }
value h_set_locale(frame&, const args_t& a) { return value::string(lang::set_locale(as_text(a[0]))); }
value h_set_i18n(frame&, const args_t&) { return value::from_utf8(""); }

value h_disk_get_disks(frame&, const args_t&) { return disk_get_disks(); }
value h_disk_get_parts(frame&, const args_t&) { return disk_get_parts(); }
value h_disk_ask_access(frame&, const args_t& a) { return disk_ask_access(as_text8(a[0])); }
value h_disk_get_disks_parts_async(frame& f, const args_t& a) {
    // Copied out of the arguments, since done may run after this call has returned and the vector
    // is gone.
    value callback = a[0];
    // Captures the last_lists pointer and the callback but not the frame, so running done later
    // does not touch f.
    std::function<void(value, value)> done = [lists = f.last_lists, callback](value disks, value parts) {
        {
            // The lists are stored before the page is called, so natives the callback uses already
            // find the new ones. The lock ends with this block: script code must not run under the
            // mutex, or a callback that leads back to the lists could deadlock.
            std::lock_guard<std::mutex> lock(lists->mutex);
            lists->disks = disks;
            lists->parts = parts;
        }
        // Without a function to call, the fresh lists are still stored above.
        if (callback.is_function()) callback.call2(disks, parts);
    };
    // A first list that can be taken answers the request through done; only when that returns
    // false is a new listing started. done is moved only on that second path, so the first call
    // must get it intact.
    if (!take_first_disk_list(done, f.device_changed.load())) disk_get_disks_parts_async(std::move(done));
    // Just the native's own name; the lists themselves come through the callback.
    return value::from_utf8("disk_get_disks_parts_async");
}

struct entry {
    const char* name;
    // Handlers here index their arguments without checking the size, so this must cover the
    // highest index read: h_set_locale uses a[0] and needs at least 1.
    int arity;
    // A plain function pointer keeps the table constexpr; state comes in through the frame.
    // Handlers are not told the name they were called by, so names that share one, such as
    // dir_cache_wechat and dir_cache_office, behave alike.
    handler_t handler;
    // Lists disks, reads one or asks the drive table (which may probe every
    // disk): run off the window's thread so a slow device cannot freeze it.
    bool reads_disks = false;
};

// In the order the pages know them.
constexpr entry table[] = {
    {"api_request", 5, native_api_request},
    {"app_version", 0, h_app_version},
    {"disk_get_disks", 0, h_disk_get_disks, true},
    {"disk_get_parts", 0, h_disk_get_parts, true},
    {"disk_ask_access", 1, h_disk_ask_access, true},
    {"disk_get_disks_parts_async", 1, h_disk_get_disks_parts_async},
    {"disk_undelete", 7, native_disk_undelete, true},
    {"disk_whole_undelete", 6, native_disk_whole_undelete, true},
    {"disk_stop", 0, native_disk_stop},
    {"disk_stop_rawscan", 0, native_disk_stop_rawscan},
    {"disk_recybin_scan", 3, native_disk_recybin_scan, true},
    {"disk_stop_recybin_scan", 0, native_disk_stop_recybin_scan},
    {"disk_rec_array", 3, native_disk_rec_array},
    {"disk_rec_array2", 3, native_disk_rec_array2},
    {"ipc_preload_resource", 2, native_ipc_preload_resource},
    {"ipc_preload_pdf", 2, native_ipc_preload_pdf},
    {"x_wrap", 1, native_x_wrap},
    {"x_unwrap", 1, native_x_unwrap},
    {"is_scanning", 0, h_is_scanning},
    {"disk_read_file", 1, native_disk_read_file},
    {"disk_recycle_read_file", 1, native_disk_recycle_read_file, true},
    {"hash_set", 2, native_hash_set},
    {"hash_get", 1, native_hash_get},
    {"delete_file_count", 0, native_delete_file_count},
    {"set_toolbar_progress", 1, native_set_toolbar_progress},
    {"disk_pause", 0, native_disk_pause},
    {"disk_resume", 0, native_disk_resume},
    {"set_path_filter", 1, native_set_path_filter},
    {"get_desktop_dir", 0, native_get_desktop_dir, true},
    {"preload_resource_async", 2, native_preload_resource_async},
    {"preload_pdf_async", 2, native_preload_pdf_async},
    {"launch_exec", 2, native_launch_exec, true},
    {"get_wechat_path", 0, native_get_wechat_path},
    {"get_channel_id", 0, native_get_channel_id},
    {"get_machine_code", 0, native_get_machine_code},
    {"get_trace_code", 0, native_get_trace_code},
    {"dir_selector", 1, native_dir_selector, true},
    {"dir_cache_wechat", 0, native_dir_cache, true},
    {"dir_cache_office", 0, native_dir_cache, true},
    {"clear_res_cache", 0, native_clear_res_cache},
    {"sum_of_scaned_files", 0, h_sum_of_scaned_files},
    {"test_data_transfer", 1, native_test_data_transfer},
    {"dir_tree_root", 0, native_dir_tree_root},
    {"dir_tree_size", 0, native_dir_tree_size},
    {"dir_tree_at", 1, native_dir_tree_at},
    {"dir_tree_toggle", 1, native_tree_toggle},
    {"dir_tree_check", 2, native_dir_tree_check},
    {"dir_tree_check_all", 1, native_dir_tree_check_all},
    {"class_tree_root", 0, native_class_tree_root},
    {"class_tree_size", 0, native_class_tree_size},
    {"class_tree_at", 1, native_class_tree_at},
    {"class_tree_toggle", 1, native_tree_toggle},
    {"class_tree_check", 2, native_class_tree_check},
    {"get_current_node", 1, native_get_current_node},
    {"dirlist_set_root", 2, native_dirlist_set_root},
    {"dirlist_set_root_async", 3, native_dirlist_set_root_async},
    {"dirlist_size", 1, native_dirlist_size},
    {"dirlist_at", 2, native_dirlist_at},
    {"get_dirlist", 3, native_get_dirlist},
    {"dirlist_set_date_range", 2, native_dirlist_set_date_range},
    {"dirlist_set_size_range", 1, native_dirlist_set_size_range},
    {"dirlist_set_ignore_zero", 1, native_dirlist_set_ignore_zero},
    {"dirlist_set_ignore_temp", 1, native_dirlist_set_ignore_temp},
    {"dirlist_set_ignore_system", 1, native_dirlist_set_ignore_system},
    {"dirlist_set_ignore_cache", 1, native_dirlist_set_ignore_cache},
    {"clear_date_filter", 0, native_clear_date_filter},
    {"clear_size_filter", 0, native_clear_size_filter},
    {"clear_adv_filter", 0, native_clear_adv_filter},
    {"order_by_name", 1, native_order_by_name},
    {"order_by_date", 1, native_order_by_date},
    {"order_by_size", 1, native_order_by_size},
    {"order_by_type", 1, native_order_by_type},
    {"order_by_path", 1, native_order_by_path},
    {"set_dirlist_notify", 2, native_set_dirlist_notify},
    {"dump_raw_file", 5, native_dump_raw_file, true},
    {"check_folder", 2, native_check_folder},
    {"check_file", 2, native_check_file},
    {"search_files", 3, native_search_files},
    {"search_clear", 0, native_search_clear},
    {"check_count", 0, native_check_count},
    {"get_check_files", 0, native_get_check_files},
    {"load_default_tree", 2, native_load_default_tree},
    {"try_device_changed", 0, native_try_device_changed},
    {"new_device_changed", 0, native_new_device_changed},
    {"on_device_change", 1, native_on_device_change},
    {"finish_scan", 0, h_finish_scan},
    {"return_scan", 0, native_return_scan},
    {"abort_recovery", 0, h_abort_recovery},
    {"terminate", 0, h_terminate},
    {"is_user_admin", 0, native_is_user_admin},
    {"disk_access_refusal", 0, native_disk_access_refusal},
    {"get_dist_profile", 0, native_get_dist_profile},
    {"get_screen_height", 0, native_get_screen_height},
    {"is_driver_in_disk", 2, native_is_driver_in_disk, true},
    {"get_locales", 0, h_get_locales},
    {"set_locale", 1, h_set_locale},
    {"launch_worker", 1, native_launch_worker},
    {"send_crash_report", 1, native_send_crash_report},
    {"set_i18n", 1, h_set_i18n},
    {"get_os_version", 0, native_get_os_version},
    {"parse_xml_version", 1, native_parse_xml_version},
    {"get_page_settings", 0, native_get_page_settings},
    {"test_code", 0, native_test_code},
    {"test_crash", 0, h_test_crash},
    {"test_get_items", 2, native_test_get_items},
    {"test_total_items", 0, native_test_total_items},
};

}  // namespace

// The closures hold f by reference, so the frame must outlive the passport and every copy of its
// methods.
kit::passport make_script_function_table(frame& f) {
    kit::passport p;
    p.class_name = "frame";
    p.methods.reserve(std::size(table));
    for (const auto& e : table) {
        handler_t h = e.handler;
        // The handler pointer is copied into the closure. The inner lambda may capture by
        // reference because guard_native runs it before returning. For "is_scanning" the path is
        // closure, guard_native, h_is_scanning(f, a), then a boolean back to the page.
        p.methods.push_back({e.name, e.arity,
                             [&f, h](const args_t& a) { return guard_native([&] { return h(f, a); }); },
                             e.reads_disks});
    }
    return p;
}
