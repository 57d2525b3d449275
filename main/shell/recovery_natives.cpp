#include "main/shell/recovery_natives.h"

#include "main/catalogue/recovery/recovery_run.h"
#include "main/shell/lang.h"
#include "main/shell/script_args.h"

namespace {

kit::value start_reply() {
    kit::value m = kit::value::map();
    m.set_item("code", kit::value::integer(200));
    m.set_item("msg", kit::value::from_utf8("start recovering"));
    return kit::value::from_utf8(m.to_json());
}

}  // namespace

kit::value native_disk_rec_array(frame&, const std::vector<kit::value>&) { return start_reply(); }

kit::value native_disk_rec_array2(frame& f, const std::vector<kit::value>& args) {
    recovery_request request;
    request.folder = args.size() > 0 ? as_text8(args[0]) : std::string();
    if (args.size() > 1) request.keys = args[1];
    if (args.size() > 2) request.callback = args[2];
    f.abort_recovery = false;
    frame* owner = &f;
    start_recovery_thread(std::move(request), f.abort_recovery, [owner] {
        if (kit::host* h = owner->host())
            h->message_box(lang::translate8("NAT_ERRINLPATH"), lang::translate8("NAT_ERRINLPATH_T"),
                           kit::mb_ok | kit::mb_icon_error);
    });
    return start_reply();
}
