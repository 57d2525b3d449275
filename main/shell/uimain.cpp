#include "main/shell/uimain.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "crash/crash_guard.h"
#include "main/disks/vfile_table.h"
#include "main/scan/journal_link.h"
#include "main/shell/api_natives.h"
#include "main/shell/command_line.h"
#include "main/shell/debug_logger.h"
#include "main/shell/device_change.h"
#include "main/shell/disk_list_natives.h"
#include "main/shell/frame.h"
#include "main/shell/lang.h"
#include "main/shell/local_data.h"
#include "main/store/catalogues.h"
#include "main/store/translation_hook.h"
#include "main/ui/ui_archive.h"
#include "platform/base/utf_convert.h"
#include "platform/kit/app.h"
#include "platform/kit/webkit_window.h"
#include "platform/net/shared_state.h"
#include "platform/os/child_process.h"
#include "platform/os/deployment_settings.h"
#include "platform/os/disk_access.h"
#include "platform/os/disk_images.h"
#include "platform/os/process_info.h"
#include "platform/os/single_instance.h"
#include "platform/os/system_info.h"

namespace {
constexpr const char* instance_name = "__cm_qd_rc_v1__";
constexpr const char* start_page = "this://app/main.htm";
constexpr const char* page_folder = "res/ui";
constexpr const char* builtin_language = "locales/zh-cn.json";

// The header values of crash reports, from the profile and the channel record.
void store_crash_serials(const kit::value& profile) {
    std::string serial = profile.get_item("serial").to_utf8();
    std::string channel = channel_id();
    {
        std::lock_guard<std::mutex> lock(shared_state_mutex);
        goods_serial = std::move(serial);
    }
    std::lock_guard<std::mutex> lock(shared_state_mutex);
    channel_serial = std::move(channel);
}

// The profile's "i18n" as a number: a flag counts as 0 or 1, any other kind as 0.
int profile_i18n(const kit::value& profile) {
    const kit::value v = profile.get_item("i18n");
    if (v.type() == kit::value_type::boolean) return v.get_bool() ? 1 : 0;
    if (v.type() == kit::value_type::integer || v.type() == kit::value_type::int64) return v.get_int64() != 0;
    return 0;
}

}  // namespace

// The edition comes from the distribution profile: the international one loads
// every language file of the locales folder, the other its built-in file.
void load_start_languages(const kit::value& profile) {
    // The catalogues name their folders in the current language.
    set_translate_hook([](std::string_view key) { return lang::translate(base::text_to_utf16(key)); });
    if (profile_i18n(profile) != 0) {
        {
            std::lock_guard<std::mutex> lock(shared_state_mutex);
            intl_edition = true;
        }
        lang::lang("");
        return;
    }
    std::ifstream beside(std::string(page_folder) + "/" + builtin_language, std::ios::binary);
    if (beside) {
        std::string text{std::istreambuf_iterator<char>(beside), std::istreambuf_iterator<char>()};
        if (!text.empty()) lang::lang(text);
        return;
    }
    auto item = ui_archive::get(builtin_language);
    lang::lang(std::string_view(reinterpret_cast<const char*>(item.data), item.size));
}

int uimain(const std::function<int()>& runner) {
    setup_debug_logger(debug_switch_present());

    kit::webkit_window* window = nullptr;
    frame* window_frame = nullptr;
    auto instance =
        os::single_instance::acquire(instance_name, [&window, &window_frame](const std::vector<std::string>& images) {
            spdlog::debug("another start asked for the window");
            // "Open with" on a disk image while the program runs: the image
            // joins the disk list, which the page lists again.
            bool added = false;
            for (const auto& image : images) {
                const auto known = os::disk_images();
                if (std::find(known.begin(), known.end(), image) != known.end()) continue;
                os::add_disk_image(image);
                spdlog::debug("another start added the disk image {}", image);
                added = true;
            }
            if (added && window_frame) notify_device_change(*window_frame, device_event::arrival);
            if (window) window->present();
        });
    if (!instance) {
        os::single_instance::ask_to_present(instance_name, image_arguments(command_line_args(), start_folder()));
        return 0;
    }

    if (!os::debugger_attached()) {
        std::error_code ec;
        std::filesystem::current_path(os::program_folder(), ec);
    }

    // The channel record is read once, from the program folder.
    read_channel_file();
    prepare_server_api();
    vfile_reset();
    set_journal_worker_launcher(launch_child_process);
    // A disk this user may not open is asked for through the desktop's disk
    // service; with disk images to work on, only once work needs the disk.
    os::allow_disk_access_requests(os::disk_images().empty() ? os::disk_requests::always : os::disk_requests::for_work);

    if (!ui_archive::open_builtin()) spdlog::debug("the UI archive does not open");
    // Pages in res/ui beside the program replace the built-in ones.
    if (std::filesystem::exists(std::string(page_folder) + "/main.htm")) ui_archive::use_folder(page_folder);

    const kit::value profile = load_dist_profile();
    load_start_languages(profile);
    // Both catalogues and their refresh workers exist from start-up on.
    main_catalogue();
    sub_catalogue();

    auto main_frame = std::make_unique<frame>(command_line_args());
    window_frame = main_frame.get();
    start_device_monitor(*main_frame);
    // The first disk list runs while WebKit starts; after the monitor, so a
    // device that comes or goes meanwhile is noticed. Only where the disks
    // open without asking: elsewhere the page asks for access first.
    if (is_user_admin()) start_first_disk_list();
    kit::window_options options;
    options.debug = debug_switch_present();
    options.argv = command_line_args();
    auto main_window = std::make_unique<kit::webkit_window>(main_frame.get(), options);
    window = main_window.get();
    main_frame->attach_host(window);
    main_window->on_closed([] { kit::app_quit(0); });
    main_window->load_url(start_page);
    store_crash_serials(profile);
    main_window->show();
    auto guard = std::make_unique<crash_guard>(
        main_crash_guard_values(deployment_setting(crash_upload_address_setting).value_or("")));

    int exit_code = runner();
    guard.reset();

    main_frame->attach_host(nullptr);
    window = nullptr;
    main_window.reset();
    return exit_code;
}
