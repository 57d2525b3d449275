// Runs the main window's natives without a window, for tests: JSON lines in
// ({"id", "call", "args"}, {"wait", "timeout_ms"}, {"sleep_ms"}), replies
// and callback calls out. Program options follow "--"; before it,
// --ask-disk-service lets the natives ask the desktop's disk service for
// disks this user may not open, as the program does.
#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/disks/vfile_table.h"
#include "main/scan/journal_link.h"
#include "main/shell/debug_logger.h"
#include "main/shell/frame.h"
#include "main/shell/local_data.h"
#include "main/shell/uimain.h"
#include "main/ui/ui_archive.h"
#include "platform/kit/app.h"
#include "platform/kit/value.h"
#include "platform/os/child_process.h"
#include "platform/os/disk_access.h"
#include "tests/driver/headless_host.h"

namespace {

using kit::value;

std::mutex out_mutex;  // guards stdout and the callback counts
std::condition_variable callback_seen;
std::map<std::string, long> calls_of;     // callback label -> calls so far
std::map<std::string, long> waited_upto;  // callback label -> calls consumed by waits

void emit(const std::string& line) {
    std::lock_guard<std::mutex> lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class labelled_callback final : public kit::function_handle {
public:
    explicit labelled_callback(std::string label) : label_(std::move(label)) {}
    void call(std::vector<value> args) override {
        value list = value::array();
        for (auto& a : args) list.append(std::move(a));
        value event = value::map();
        event.set_item("cb", value::from_utf8(label_));
        event.set_item("args", list);
        std::string line = event.to_json();
        std::lock_guard<std::mutex> lock(out_mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        ++calls_of[label_];
        callback_seen.notify_all();
    }

private:
    std::string label_;
};

value decode(const value& v) {
    if (v.is_array()) {
        value out = value::array();
        for (const auto& item : *v.items()) out.append(decode(item));
        return out;
    }
    if (!v.is_map()) return v;
    if (v.length() == 1 && v.get_item("$cb").is_string())
        return value::function(std::make_shared<labelled_callback>(v.get_item("$cb").to_utf8()));
    value out = value::map();
    for (const auto& [k, item] : *v.entries()) out.set_item(value::string(k).to_utf8(), decode(item));
    return out;
}

value run_call(frame& f, const std::string& name, std::vector<value> args) {
    // Exercises callbacks from a worker thread: {"call": "$driver.callback", "args": [cb, ...]}.
    if (name == "$driver.callback") {
        value cb = args.empty() ? value() : args[0];
        std::vector<value> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
        std::thread([cb, rest] { cb.call_with(rest); }).detach();
        return value::from_utf8("called");
    }
    // What the window answers a page's resource URL: {"code", "hex"} (hex
    // null without data). {"call": "$driver.load", "args": ["rec: 12"]}.
    if (name == "$driver.load") {
        kit::load_request r;
        r.url = args.empty() ? std::string() : args[0].to_utf8();
        value out = value::map();
        out.set_item("code", value::integer(f.on_load_data(r)));
        std::string hex;
        for (unsigned char c : r.data) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
        out.set_item("hex", r.has_data ? value::from_utf8(hex) : value::null());
        return out;
    }
    for (const auto& m : f.get_passport().methods) {
        if (m.name != name) continue;
        args.resize(static_cast<std::size_t>(m.arity));
        return m.entry(args);
    }
    return value::make_error("no such function: " + name);
}

void handle_line(frame& f, const std::string& line) {
    value msg = value::parse(std::string_view(line));
    if (!msg.is_map()) {
        emit(R"({"error":"bad input"})");
        return;
    }
    if (msg.get_item("call").is_string()) {
        value id = msg.get_item("id");
        std::vector<value> args;
        value raw = decode(msg.get_item("args"));
        if (raw.is_array()) args = *raw.items();
        value result;
        // Natives run on the UI thread, one at a time, in arrival order.
        kit::run_on_ui_and_wait([&] { result = run_call(f, msg.get_item("call").to_utf8(), args); });
        value out = value::map();
        out.set_item("id", id);
        if (result.is_error()) out.set_item("error", value::string(result.get_string()));
        else out.set_item("reply", result.is_undefined() ? value::null() : result);
        emit(out.to_json());
    } else if (msg.get_item("wait").is_string()) {
        const std::string label = msg.get_item("wait").to_utf8();
        value t = msg.get_item("timeout_ms");
        const int timeout = t.has_integer_data() ? t.get_int() : 10000;
        std::unique_lock<std::mutex> lock(out_mutex);
        bool seen = callback_seen.wait_for(lock, std::chrono::milliseconds(timeout),
                                           [&] { return calls_of[label] > waited_upto[label]; });
        if (seen) waited_upto[label] = calls_of[label];
        lock.unlock();
        value out = value::map();
        out.set_item(seen ? "waited" : "timeout", value::from_utf8(label));
        emit(out.to_json());
    } else if (msg.get_item("sleep_ms").has_integer_data()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(msg.get_item("sleep_ms").get_int()));
    } else {
        emit(R"({"error":"bad input"})");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> program_args{"restomel"};
    bool after = false;
    for (int i = 1; i < argc; ++i) {
        if (after) program_args.emplace_back(argv[i]);
        else if (std::string(argv[i]) == "--") after = true;
        else if (std::string(argv[i]) == "--ask-disk-service")
            os::allow_disk_access_requests(os::disk_requests::always);
    }
    setup_debug_logger();
    // As the program does: raw-hit reads start clear, journal scans start the worker.
    vfile_reset();
    set_journal_worker_launcher(launch_child_process);
    ui_archive::open_builtin();
    load_start_languages(load_dist_profile());

    frame f(program_args);
    headless_host host(emit);
    f.attach_host(&host);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            handle_line(f, line);
        }
        kit::post_to_ui([loop] { g_main_loop_quit(loop); });
    });
    g_main_loop_run(loop);
    reader.join();
    f.attach_host(nullptr);
    g_main_loop_unref(loop);
    // Threads of the natives are never joined: end without destroying what they use.
    std::fflush(nullptr);
    std::_Exit(0);
}
