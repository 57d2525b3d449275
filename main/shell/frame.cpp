/*
 * Sets a window up from the command line and answers the resource requests of its pages. The
 * constructor publishes the natives, reads the switches, ties the result builders to this window's
 * scan state and registers the disk images; the destructor unties the builders while that state
 * still exists. Requests go to the UI resources first, and "rec:" addresses are then served from
 * the preview cache.
 */
#include "main/shell/frame.h"

#include "main/builders/result_builders.h"
#include "main/preview/preview_cache.h"
#include "main/scan/file_type_filter.h"
#include "main/scan/scan_state.h"
#include "main/shell/command_line.h"
#include "main/shell/script_function_table.h"
#include "main/shell/text_convert.h"
#include "main/ui/resource_loader.h"
#include "platform/base/utf_convert.h"
#include "platform/kit/wildcard.h"
#include "platform/os/disk_images.h"

#include <filesystem>

namespace {
constexpr std::string_view filetype_switch = "--filetype=";
constexpr std::string_view log_switch = "--log";
constexpr std::size_t max_rec_id = 260;

bool begins_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
}  // namespace

frame::frame(const std::vector<std::string>& args) : passport_(make_script_function_table(*this)) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The switch is 11 characters long, so a bare "--filetype=" passes too and sets an empty
        // filter.
        if (arg.size() > 10 && begins_with(arg, filetype_switch)) {
            set_file_filter(arg.substr(filetype_switch.size()));
            continue;
        }
        // Matched as a prefix, so "--logs" also turns the list on.
        if (arg.size() > 4 && begins_with(arg, log_switch)) scan.log_list_enabled = true;
    }
    bind_builders(scan);
    // Relative paths are the user's, from where the program was started: it
    // works in its own folder by now.
    std::string base = start_folder();
    std::error_code ec;
    if (base.empty()) base = std::filesystem::current_path(ec).string();
    for (const auto& image : image_arguments(args, base)) os::add_disk_image(image);
}

frame::~frame() { unbind_builders(scan); }

int frame::on_load_data(kit::load_request& request) {
    load_ui_resource(request);
    const std::u16string url = base::text_to_utf16(request.url);
    if (kit::wildcard_match(u"rec:*", url.c_str(), url.size()) != 0) return kit::load_default;
    // The match above ensures the four characters of "rec:", so substr cannot throw; the id is cut
    // at 260 characters.
    std::string id = wide_to_ansi(std::u16string_view(url).substr(4, max_rec_id)).str();
    trim_spaces(id);
    auto bytes = get_cached_resource(id);
    if (!bytes || bytes->empty()) return kit::load_discard;
    // bytes stays in scope during the call, which keeps the cached data alive while it is handed
    // over.
    request.data_ready(bytes->data(), bytes->size());
    return kit::load_default;
}
