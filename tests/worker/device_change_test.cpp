// The folding of device changes into one pending notification, and the
// three natives the pages use for it.
#include <gtest/gtest.h>

#include <memory>

#include "main/shell/device_change.h"
#include "main/shell/frame.h"

namespace {

struct counting_function final : kit::function_handle {
    int calls = 0;
    void call(std::vector<kit::value>) override { ++calls; }
};

TEST(DeviceChange, ActionsThatCount) {
    EXPECT_EQ(device_event_of_action("add"), device_event::arrival);
    EXPECT_EQ(device_event_of_action("remove"), device_event::removal);
    EXPECT_EQ(device_event_of_action("change"), device_event::other);
    EXPECT_EQ(device_event_of_action("bind"), device_event::other);
    EXPECT_EQ(device_event_of_action(nullptr), device_event::other);
}

TEST(DeviceChange, ChangesFoldUntilThePageCollectsThem) {
    frame f({"restomel"});
    // Before any callback: the flag is set, nothing is called.
    notify_device_change(f, device_event::arrival);
    EXPECT_TRUE(native_try_device_changed(f, {}).get_bool());
    EXPECT_TRUE(native_try_device_changed(f, {}).get_bool());  // reading leaves it
    EXPECT_TRUE(native_new_device_changed(f, {}).get_bool());
    EXPECT_FALSE(native_try_device_changed(f, {}).get_bool());

    auto counter = std::make_shared<counting_function>();
    EXPECT_TRUE(native_on_device_change(f, {kit::value::function(counter)}).get_bool());

    struct step {
        device_event event;
        bool collect_after;
        int expected_calls;
        bool expected_pending;
    };
    const step steps[] = {
        {device_event::other, false, 0, false},  // a configuration change: nothing
        {device_event::arrival, false, 1, true},
        {device_event::removal, false, 1, true},  // folded into the pending one
        {device_event::arrival, true, 1, false},
        {device_event::removal, false, 2, true},  // after collection, a new notification
    };
    for (const auto& s : steps) {
        notify_device_change(f, s.event);
        if (s.collect_after) native_new_device_changed(f, {});
        EXPECT_EQ(counter->calls, s.expected_calls);
        EXPECT_EQ(native_try_device_changed(f, {}).get_bool(), s.expected_pending);
    }

    // A value that is not a function is kept but never called.
    native_new_device_changed(f, {});
    native_on_device_change(f, {kit::value::from_utf8("not a function")});
    notify_device_change(f, device_event::arrival);
    EXPECT_EQ(counter->calls, 2);
    EXPECT_TRUE(native_try_device_changed(f, {}).get_bool());
}

}  // namespace
