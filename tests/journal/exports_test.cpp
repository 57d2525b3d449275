// The worker binds the library by name: the exports must be visible under
// their plain names, and nothing of the parser's insides with them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "journal/core/zentrel.h"

namespace {

TEST(Exports, TheWorkerCanBindEveryExport) {
    void* lib = dlopen(ZENTREL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib) << dlerror();
    for (const char* name : {"get_resp", "set_resp", "get_state", "showDebugMessage", "get_logfile"})
        EXPECT_TRUE(dlsym(lib, name)) << name;
    EXPECT_FALSE(dlsym(lib, "_ZN7zentrel11slice_bytesENSt3__14spanIKhLm18446744073709551615EEEmm"));
    EXPECT_FALSE(dlsym(lib, "_ZN7zentrel5stateE")) << "the parse state stays inside";

    auto* get_resp_fn = reinterpret_cast<decltype(&get_resp)>(dlsym(lib, "get_resp"));
    auto* get_state_fn = reinterpret_cast<decltype(&get_state)>(dlsym(lib, "get_state"));
    int calls = 0;
    auto cb = [](const char16_t*, const char*, const char*, const char*, const char*, void* ctx) {
        ++*static_cast<int*>(ctx);
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_resp_fn("/nonexistent/volume", 0, 0, 0, &calls, cb), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(get_state_fn());
    dlclose(lib);
}

}  // namespace
