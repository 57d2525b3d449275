// A parse state set up as a parse sets it, with the result callback collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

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
    // The names the decoders stored, as the callback would have had them:
    // index entries of live and of gone files alike.
    static std::vector<reported_name> stored_names() {
        std::vector<reported_name> out;
        for (const auto& [key, f] : zentrel::state.v.found_files) {
            std::u16string name;
            for (size_t i = 0; i + 1 < f.FileName.size(); i += 2)
                name.push_back(static_cast<char16_t>(static_cast<uint8_t>(f.FileName[i]) |
                                                     static_cast<uint8_t>(f.FileName[i + 1]) << 8));
            out.push_back({name, std::to_string(f.MFTParentReference), std::to_string(f.MFTReference), f.TimeStamp,
                           std::to_string(f.RealSize)});
        }
        return out;
    }
    void TearDown() override {
        zentrel::reset_parse_state();
        zentrel::state.callback = nullptr;
        zentrel::state.context = nullptr;
    }
};

}  // namespace journal_test
