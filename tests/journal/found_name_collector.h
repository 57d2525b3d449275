// Collects what a parse hands to its result callback.
#pragma once

#include <string>
#include <vector>

namespace journal_test {

// Copies each reported result into strings of its own, so a test can inspect them after the parse,
// which hands the collector's address back to the static callback as its context.
struct reported_name {
    std::u16string name;
    std::string parent, reference, time, size;
};

struct name_collector {
    std::vector<reported_name> names;

    // self must point to a living name_collector, since the cast is unchecked.
    static void callback(const char16_t* name, const char* parent, const char* reference, const char* time,
                         const char* size, void* self) {
        static_cast<name_collector*>(self)->names.push_back({name, parent, reference, time, size});
    }
    bool has(const std::u16string& name, const std::string& parent) const {
        for (const auto& n : names)
            if (n.name == name && n.parent == parent) return true;
        return false;
    }
};

}  // namespace journal_test
