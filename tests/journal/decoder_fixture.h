// A parse state set up as a parse sets it, with the result callback collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "found_name_collector.h"
#include "journal/core/parse_state.h"

namespace journal_test {

class decoder_test : public ::testing::Test {
protected:
    name_collector found;

    void SetUp() override {
        setenv("TZ", "UTC", 1);  // index times are local times
        tzset();
        found.names.clear();
        zentrel::reset_parse_state();
        zentrel::setup_parse_state();
        zentrel::state.callback = name_collector::callback;
        zentrel::state.context = &found;
        zentrel::state.report_mode = 0;
    }
    void TearDown() override {
        zentrel::reset_parse_state();
        zentrel::state.callback = nullptr;
        zentrel::state.context = nullptr;
    }
};

}  // namespace journal_test
