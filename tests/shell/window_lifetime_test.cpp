// Work a native starts on a thread of its own may still run when its window
// goes (a test's window, or the program's at exit); it must leave the
// window's memory alone. A program of its own: the disk list it reads stays
// for the life of the process, and other tests expect none.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "main/shell/frame.h"

namespace {

using kit::value;

value call(frame& f, const std::string& name, std::vector<value> args) {
    for (const auto& m : f.get_passport().methods) {
        if (m.name != name) continue;
        args.resize(static_cast<std::size_t>(m.arity));
        return m.entry(args);
    }
    return value::make_error("missing");
}

struct answer final : kit::function_handle {
    void call(std::vector<value>) override {
        std::lock_guard lock(mutex);
        came = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool came = false;
};

TEST(WindowLifetime, AnAsyncDiskListMayOutliveItsWindow) {
    auto done = std::make_shared<answer>();
    alignas(frame) unsigned char room[sizeof(frame)];
    auto* f = new (room) frame({"restomel"});
    EXPECT_EQ(call(*f, "disk_get_disks_parts_async", {value::function(done)}).to_utf8(), "disk_get_disks_parts_async");
    f->~frame();
    // Whatever the window's memory holds next is no mutex.
    std::memset(room, 0xff, sizeof room);
    std::unique_lock lock(done->mutex);
    EXPECT_TRUE(done->changed.wait_for(lock, std::chrono::minutes(1), [&] { return done->came; }))
        << "the disk list never answered";
}

}  // namespace
