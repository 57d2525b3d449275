// Installs the main program's crash reporter and calls the native
// test_crash the way the page does.
#include <memory>

#include "crash/crash_guard.h"
#include "main/shell/frame.h"

int main() {
    auto guard = std::make_unique<crash_guard>(main_crash_guard_values(""));
    if (!guard->installed()) return 3;
    frame f({"restomel", "--eng"});
    for (const auto& m : f.get_passport().methods) {
        if (m.name != "test_crash") continue;
        m.entry({});
        return 0;  // it came back: no crash
    }
    return 4;
}
