#pragma once
// Names of code addresses for crash reports: the module that holds an
// address, the function and the source line, read from the loaded
// modules' symbol tables and debug information.
#include <cstdint>
#include <memory>
#include <string>

namespace crashlib {

struct code_location {
    uintptr_t module_base = 0;  // 0 when no module holds the address
    std::string module_path;
    std::string function;
    std::string source_file;  // full path as the debug information has it
    uint32_t line = 0;
};

// One symbol session over the modules loaded now; not for signal handlers.
class stack_symbols {
public:
    stack_symbols();
    ~stack_symbols();
    stack_symbols(const stack_symbols&) = delete;
    stack_symbols& operator=(const stack_symbols&) = delete;

    // Whether the session could be opened at all.
    bool ready() const;
    // A return address names the instruction after the call; is_return_address
    // looks up the call itself.
    code_location locate(uintptr_t pc, bool is_return_address);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace crashlib
