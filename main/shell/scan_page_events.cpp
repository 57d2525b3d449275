#include "main/shell/scan_page_events.h"

#include <string>
#include <system_error>
#include <utility>

#include "main/scan/progress_reporter.h"

namespace {

using kit::value;

value decimal(uint64_t v) { return value::from_utf8(std::to_string(v)); }

// {total_num, total_size} of the catalogue "main", as decimal texts.
void add_totals(value& map, const scan_totals& t) {
    map.set_item("total_num", decimal(t.count));
    map.set_item("total_size", decimal(t.size));
}

// The stage-0 entry at the cap that the partition driver's end carries.
value last_step() {
    value step = value::map();
    step.set_item("step", value::integer(0));
    step.set_item("percent", value::number(static_cast<double>(progress_cap)));
    return step;
}

void call_if_function(const value& cb, value arg) {
    if (cb.is_function()) cb.call1(std::move(arg));
}

class page_events final : public scan_event_sink {
public:
    page_events(value found, value progress, value done)
        : found_(std::move(found)), progress_(std::move(progress)), done_(std::move(done)) {}

    void progress(const scan_progress& p) override { call_if_function(progress_, scan_progress_map(p)); }

    void last_progress(const scan_totals& totals) override {
        call_if_function(progress_, scan_end_map(scan_end{true, totals}));
    }

    void done(const scan_end& end) override { call_if_function(done_, scan_end_map(end)); }

private:
    // Found results reach the page through the lists; the callback is only held.
    value found_;
    value progress_;
    value done_;
};

}  // namespace

std::shared_ptr<scan_event_sink> page_scan_events(value found, value progress, value done) {
    return std::make_shared<page_events>(std::move(found), std::move(progress), std::move(done));
}

value scan_progress_map(const scan_progress& p) {
    value progress = value::map();
    progress.set_item("step", value::integer(p.step));
    progress.set_item("raw_step", value::integer(p.raw_step));
    progress.set_item("percent", value::number(static_cast<double>(p.percent)));
    progress.set_item("progress_current", decimal(p.current));
    progress.set_item("last_progress_current", value::from_utf8("0"));
    value map = value::map();
    map.set_item("progress", progress);
    add_totals(map, p.totals);
    return map;
}

value scan_end_map(const scan_end& end) {
    value map = value::map();
    if (end.last_progress) map.set_item("progress", last_step());
    add_totals(map, end.totals);
    if (end.stopped) map.set_item("stopped", value::boolean(true));
    // Only a scan that met faults says so; the page tells the user.
    if (end.unreadable_sectors == 0 && !end.disk_gone) return map;
    map.set_item("unreadable_sectors", decimal(end.unreadable_sectors));
    map.set_item("disk_gone", value::boolean(end.disk_gone));
    // The system's words for the error; empty when the disk told none.
    map.set_item("read_error",
                 value::from_utf8(end.read_error ? std::system_category().message(end.read_error) : std::string()));
    return map;
}
