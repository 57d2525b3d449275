#include "tests/ui/ui_harness.h"

#include "main/shell/uimain.h"
#include "main/ui/ui_archive.h"

ui_harness::ui_harness(std::vector<std::string> args) {
    ui_archive::open_builtin();
    load_start_languages();
    args.insert(args.begin(), "restomel");
    frame_ = std::make_unique<frame>(args);
    kit::window_options options;
    options.argv = args;
    window_ = std::make_unique<kit::webkit_window>(frame_.get(), options);
    frame_->attach_host(window_.get());
    window_->show();
}

ui_harness::~ui_harness() {
    frame_->attach_host(nullptr);
    window_.reset();
}

bool ui_harness::open_start_page() {
    window_->load_url("this://app/main.htm");
    return wait_for("return !!document.body && document.body.dataset.ready === '1'");
}
