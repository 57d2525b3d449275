/*
 * Wraps the GTK main loop and lets other threads hand work to the thread that runs it. app_init
 * records the calling thread as the UI thread, so it has to be called on the one that later runs
 * the loop. Posted functions wait until something iterates the default main context.
 */
#include "platform/kit/app.h"

#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kit {

namespace {
std::thread::id ui_thread_id = std::this_thread::get_id();
int loop_exit_code = 0;
}  // namespace

bool app_init(int& argc, char**& argv) {
    ui_thread_id = std::this_thread::get_id();
    return gtk_init_check(&argc, &argv);
}

int app_run() {
    loop_exit_code = 0;
    gtk_main();
    return loop_exit_code;
}

void app_quit(int exit_code) {
    loop_exit_code = exit_code;
    // gtk_main_quit may only be called while a main loop is running.
    if (gtk_main_level() > 0) gtk_main_quit();
}

bool on_ui_thread() { return std::this_thread::get_id() == ui_thread_id; }

void post_to_ui(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    // The destroy callback frees the boxed function, even if the source is removed before it runs.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_on_ui_and_wait(const std::function<void()>& fn) {
    if (on_ui_thread()) {
        fn();
        return;
    }
    // These locals are captured by reference, which holds because this frame waits until done is
    // set.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post_to_ui([&] {
        fn();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

bool pump_until(const std::function<bool()>& pred, int timeout_ms) {
    const gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!pred()) {
        if (g_get_monotonic_time() >= deadline) return false;
        // Without the short sleep an idle loop would spin on pred.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

}  // namespace kit
