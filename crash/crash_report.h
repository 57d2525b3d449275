#pragma once
// The text report of one crash: the exception code and its name, and the
// call stack with module, address, function, source file and line.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crashlib/crashlib.h"

struct stack_frame {
    uint64_t pc = 0;
    uint64_t module_base = 0;  // 0 when no module holds pc
    std::string module;        // file name without its folder
    std::string function;
    std::string file;  // source file name without its folder
    uint32_t line = 0;
};

// How a frame line shows its address: the main program adds the module
// base and offset, the journal worker gives the address alone.
enum class frame_line_form { module_offset, address_only };

class crash_report {
public:
    static constexpr std::size_t max_frames = 24;

    explicit crash_report(frame_line_form form = frame_line_form::module_offset);

    // Fills code and frames from the crash; returns 1.
    int capture(const crashlib::exception_pointers* pointers);
    std::string text() const;

    uint32_t code = 0;
    std::vector<stack_frame> frames;
    std::map<uint32_t, std::string> names;
    uint32_t machine = 0;  // 0x8664, 0x14C, or 0: no stack walk

private:
    frame_line_form form_;
};

// The machine type from PROCESSOR_ARCHITECTURE when it is set (compared
// exactly), else from the running system.
uint32_t crash_machine_type();
// The text after the last folder separator, or the whole text.
std::string file_name_part(std::string_view path);
