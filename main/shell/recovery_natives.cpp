/*
 * Turns a page's call into a recovery request and hands it to a recovery thread, so the page has
 * its reply before the outcome is known. Later news reaches the page through the callback that
 * recovery_page_events wraps.
 */
#include "main/shell/recovery_natives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "main/recovery/recovery_run.h"
#include "main/shell/lang.h"
#include "main/shell/recovery_page_events.h"
#include "main/shell/script_args.h"

namespace {

// A key as a blob handle; 0 (no record) for anything else. Keys from the
// pages may arrive as integral numbers.
uint32_t key_handle(const kit::value& key) {
    int64_t k = 0;
    if (key.has_integer_data()) {
        k = key.get_int64();
    } else if (key.is_float()) {
        const double d = key.get_double();
        // Written as a negated range test so that NaN fails it too, and placed before the cast,
        // which needs a value in range. 7.0 gives 7; 3.5 and 0.0 give 0.
        if (!(d >= 1 && d <= double(UINT32_MAX)) || std::floor(d) != d) return 0;
        k = static_cast<int64_t>(d);
    }
    return k > 0 && k <= int64_t{UINT32_MAX} ? static_cast<uint32_t>(k) : 0;
}

kit::value start_reply() {
    kit::value m = kit::value::map();
    m.set_item("code", kit::value::integer(recovery_code::done));
    m.set_item("msg", kit::value::from_utf8("start recovering"));
    return kit::value::from_utf8(m.to_json());
}

}  // namespace

std::vector<uint32_t> recovery_key_handles(const kit::value& keys) {
    std::vector<uint32_t> out;
    if (!keys.is_array()) return out;
    // Element indexes are 32-bit, as the pages number them.
    const std::size_t n = std::min<std::size_t>(keys.length(), std::size_t{INT32_MAX} + 1);
    out.reserve(n);
    // The array holds its elements either as plain integers or as values. A bad key keeps its
    // place as 0, so results line up with the page's array: [5, "x", 7.0] gives 5, 0, 7.
    if (const std::vector<int32_t>* ints = keys.compact_ints()) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(key_handle(kit::value::integer((*ints)[i])));
    } else if (const kit::value::array_items* items = keys.items()) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(key_handle((*items)[i]));
    }
    return out;
}

kit::value native_disk_rec_array(frame&, const std::vector<kit::value>&) { return start_reply(); }

kit::value native_disk_rec_array2(frame& f, const std::vector<kit::value>& args) {
    recovery_request request;
    request.folder = args.size() > 0 ? as_text8(args[0]) : std::string();
    if (args.size() > 1) request.keys = recovery_key_handles(args[1]);
    if (args.size() > 2) request.callback = recovery_page_events(args[2]);
    // Cleared before the thread starts, or an abort left from an earlier run could end this one.
    // The thread gets this flag and the frame by reference, so the frame must outlive it.
    f.abort_recovery = false;
    frame* owner = &f;
    start_recovery_thread(std::move(request), f.abort_recovery, [owner] {
        if (kit::host* h = owner->host())
            h->message_box(lang::translate8("NAT_ERRINLPATH"), lang::translate8("NAT_ERRINLPATH_T"),
                           kit::mb_ok | kit::mb_icon_error);
    });
    return start_reply();
}
