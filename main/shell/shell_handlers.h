/*
 * Declares the handlers in one common shape: each takes the frame by reference and a read-only
 * list of script values, and answers with a single value. Because the signatures match, the
 * functions can sit in one table of function pointers. The argument list carries its count only at
 * run time, so the compiler does not check how many values a handler receives or of which kind.
 */
#pragma once
// The natives of the application shell: the user's key/value store, the
// taskbar progress, folders, program launching, system information, the
// text scrambler and the pages' test functions.
#include <vector>

#include "platform/kit/value.h"

// A forward declaration is enough for the references below; a source that uses members of frame
// has to include its header itself.
class frame;

using shell_args = std::vector<kit::value>;

kit::value native_hash_set(frame& f, const shell_args& a);
kit::value native_hash_get(frame& f, const shell_args& a);
kit::value native_set_toolbar_progress(frame& f, const shell_args& a);
kit::value native_get_desktop_dir(frame& f, const shell_args& a);
kit::value native_launch_exec(frame& f, const shell_args& a);
kit::value native_get_wechat_path(frame& f, const shell_args& a);
kit::value native_dir_selector(frame& f, const shell_args& a);
// dir_cache_wechat and dir_cache_office.
kit::value native_dir_cache(frame& f, const shell_args& a);
kit::value native_get_os_version(frame& f, const shell_args& a);
kit::value native_x_wrap(frame& f, const shell_args& a);
kit::value native_x_unwrap(frame& f, const shell_args& a);
kit::value native_get_channel_id(frame& f, const shell_args& a);
kit::value native_get_trace_code(frame& f, const shell_args& a);
kit::value native_get_dist_profile(frame& f, const shell_args& a);
kit::value native_get_machine_code(frame& f, const shell_args& a);
kit::value native_is_user_admin(frame& f, const shell_args& a);
kit::value native_disk_access_refusal(frame& f, const shell_args& a);
kit::value native_get_screen_height(frame& f, const shell_args& a);
kit::value native_is_driver_in_disk(frame& f, const shell_args& a);
kit::value native_launch_worker(frame& f, const shell_args& a);
kit::value native_test_code(frame& f, const shell_args& a);
kit::value native_test_data_transfer(frame& f, const shell_args& a);
kit::value native_test_total_items(frame& f, const shell_args& a);
kit::value native_test_get_items(frame& f, const shell_args& a);
