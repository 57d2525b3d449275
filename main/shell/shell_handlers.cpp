#include "main/shell/shell_handlers.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "main/disks/drive_on_disk.h"
#include "main/disks/part_lookup.h"
#include "main/scan/fast_scan.h"
#include "main/shell/disk_access_check.h"
#include "main/shell/frame.h"
#include "main/shell/local_data.h"
#include "main/shell/scrambler.h"
#include "main/shell/script_args.h"
#include "main/shell/text_convert.h"
#include "platform/base/utf_convert.h"
#include "platform/kit/screen_size.h"
#include "platform/os/child_process.h"
#include "platform/os/deployment_settings.h"
#include "platform/os/disk_images.h"
#include "platform/os/known_folders.h"
#include "platform/os/launch_command.h"
#include "platform/os/system_info.h"
#include "platform/os/taskbar_progress.h"

namespace {

using kit::value;

constexpr std::size_t scramble_key_size = 7;
constexpr int data_transfer_calls = 8;
constexpr int data_transfer_items = 100000;

// The key of x_wrap and x_unwrap: a deployment's own seven bytes.
std::string scramble_key() {
    auto key = deployment_setting("scramble_key");
    if (!key || key->size() != scramble_key_size)
        throw std::runtime_error("scramble_key is not set to seven bytes in " + std::string(deployment_settings_file));
    return *key;
}

// Scrambled bytes cross to the page one character a byte: UTF-8 cannot
// carry every byte value.
value bytes_as_text(const std::string& bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    for (char c : bytes) text += static_cast<char16_t>(static_cast<unsigned char>(c));
    return value::string(std::move(text));
}

std::string text_as_bytes(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (char16_t c : text) {
        if (c > 0xFF) return wide_to_ansi(text).str();  // not a scrambled form
        bytes += static_cast<char>(c);
    }
    return bytes;
}

std::string wechat_program() {
    std::string found = find_in_path("wechat");
    if (!found.empty()) return found;
    const std::string installed = "/opt/wechat/wechat";
    return access(installed.c_str(), X_OK) == 0 ? installed : std::string();
}

}  // namespace

value native_hash_set(frame&, const shell_args& a) {
    users_store_set(as_text8(a[0]), as_text(a[1]));
    return value::integer(0);
}

value native_hash_get(frame&, const shell_args& a) { return value::from_utf8(users_store_get(as_text8(a[0]))); }

value native_set_toolbar_progress(frame&, const shell_args& a) {
    set_taskbar_progress(as_int(a[0]));
    return value::from_utf8("");
}

value native_get_desktop_dir(frame&, const shell_args&) { return value::from_utf8(desktop_dir()); }

value native_launch_exec(frame&, const shell_args& a) {
    return value::boolean(launch_command_line(wide_to_ansi(as_text(a[1])).str()));
}

value native_get_wechat_path(frame&, const shell_args&) { return value::from_utf8(wechat_program()); }

value native_dir_selector(frame& f, const shell_args& a) {
    kit::host* h = f.host();
    if (!h) return value::from_utf8("");
    std::string chosen = h->pick_folder(as_text8(a[0]));
    return value::from_utf8(chosen.empty() ? chosen : page_path(chosen));
}

// The user's documents folder, the one the special-folder scans search.
value native_dir_cache(frame&, const shell_args&) {
    return value::from_utf8(page_path(base::utf16_to_utf8(documents_dir())));
}

value native_get_os_version(frame&, const shell_args&) { return value::from_utf8(os_version_text()); }

value native_x_wrap(frame&, const shell_args& a) {
    return bytes_as_text(xor_scramble(as_text8(a[0]), scramble_key(), false));
}

value native_x_unwrap(frame&, const shell_args& a) {
    return value::from_utf8(xor_scramble(text_as_bytes(as_text(a[0])), scramble_key(), true));
}

value native_get_channel_id(frame&, const shell_args&) { return value::from_utf8(channel_id()); }

value native_get_trace_code(frame&, const shell_args&) { return value::from_utf8(trace_code()); }

value native_get_dist_profile(frame&, const shell_args&) { return load_dist_profile(); }

value native_get_machine_code(frame&, const shell_args&) { return value::from_utf8(machine_code()); }

// A user without access to the disks can still recover from disk images of
// their own: with images named on the command line the pages go on and
// nothing is asked at start. Anyone else is asked for the disks through the
// desktop's disk service, one disk at a time, and goes on when any of them
// can be read.
value native_is_user_admin(frame&, const shell_args&) {
    if (is_user_admin() || !os::disk_images().empty()) return value::boolean(true);
    return value::boolean(ask_for_disk_access());
}

// The reason shown with the administrator tip; empty when none is known.
value native_disk_access_refusal(frame&, const shell_args&) { return value::from_utf8(disk_access_refusal_text()); }

value native_get_screen_height(frame&, const shell_args&) { return value::integer(kit::screen_height()); }

// The disk is named by the key the page holds its pick by, or by its index
// in the last disk list.
value native_is_driver_in_disk(frame&, const shell_args& a) {
    const int disk_index = a[1].is_string() ? find_disk_by_key(as_text8(a[1])) : as_int(a[1]);
    return value::boolean(is_driver_in_disk(as_text8(a[0]), disk_index));
}

value native_launch_worker(frame&, const shell_args& a) {
    const std::u16string name = as_text(a[0]);
    if (name != u"preview") return value::string(name);
    // The helper's file name is the deployment's; it must name a file in Debug.
    auto helper = deployment_setting("preview_helper");
    if (!helper || helper->empty() || helper->find('/') != std::string::npos || *helper == "." || *helper == "..")
        return value::string(name);
    static std::mutex started_mutex;                             // guards started
    static std::vector<std::unique_ptr<child_process>> started;  // kept for the life of the process
    std::error_code ec;
    auto program = (std::filesystem::current_path(ec) / "Debug" / *helper).string();
    auto child = std::make_unique<child_process>(program, std::vector<std::string>{});
    if (!ec && child->start()) {
        std::lock_guard lock(started_mutex);
        started.push_back(std::move(child));
    }
    return value::string(name);
}

value native_test_code(frame&, const shell_args&) {
    value out = value::map();
    out.set_item("aa", value::string(u"你好呀"));
    out.set_item("bb", value::from_utf8("你好呀"));
    return out;
}

value native_test_data_transfer(frame&, const shell_args& a) {
    value::array_items items;
    items.reserve(data_transfer_items);
    for (int i = 0; i < data_transfer_items; ++i) items.push_back(value::from_utf8("item " + std::to_string(i)));
    value list = value::array_of(std::move(items));
    for (int i = 0; i < data_transfer_calls; ++i) a[0].call1(list);
    return value::from_utf8("");
}

value native_test_total_items(frame&, const shell_args&) { return value::integer(1000000); }

value native_test_get_items(frame&, const shell_args&) { return {}; }
