#pragma once
// The application loop of the UI kit: start-up with the command line, the
// loop itself, and posting work to the UI thread from any thread.
#include <functional>

namespace kit {

// Initialises GTK with the program's arguments; false when no display.
bool app_init(int& argc, char**& argv);
int app_run();
void app_quit(int exit_code = 0);
bool on_ui_thread();
// Queues fn on the UI thread; never runs it inline, so a reply already
// under way reaches the page first.
void post_to_ui(std::function<void()> fn);
// Runs fn on the UI thread and waits for it (inline when already there).
void run_on_ui_and_wait(const std::function<void()>& fn);
// Runs the loop until pred holds or timeout_ms passes; true when it held.
bool pump_until(const std::function<bool()>& pred, int timeout_ms);

}  // namespace kit
