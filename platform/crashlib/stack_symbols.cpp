/*
 * Names an address from two sources: the loader gives the module's base and path, and backward-cpp
 * gives the function, source file and line. Whatever neither source knows keeps its default in the
 * returned code_location.
 */
#include "platform/crashlib/stack_symbols.h"

#include <dlfcn.h>

#define BACKWARD_HAS_DW 1
#define BACKWARD_HAS_UNWIND 1
#include <backward.hpp>

namespace crashlib {

struct stack_symbols::impl {
    backward::TraceResolver resolver;
};

stack_symbols::stack_symbols() : impl_(std::make_unique<impl>()) {}
// Defined here, where impl is complete, because unique_ptr needs the full type to delete it.
stack_symbols::~stack_symbols() = default;

bool stack_symbols::ready() const { return impl_ != nullptr; }

code_location stack_symbols::locate(uintptr_t pc, bool is_return_address) {
    code_location where;
    if (pc == 0) return where;
    // A call can be the last instruction of its function, so its return address may belong to the
    // next one; 0x1005 is looked up as 0x1004.
    uintptr_t lookup = is_return_address ? pc - 1 : pc;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(lookup), &info) != 0 && info.dli_fbase != nullptr) {
        where.module_base = reinterpret_cast<uintptr_t>(info.dli_fbase);
        if (info.dli_fname != nullptr) where.module_path = info.dli_fname;
    }
    backward::ResolvedTrace trace;
    trace.addr = reinterpret_cast<void*>(lookup);
    trace = impl_->resolver.resolve(trace);
    // The loader names the main program by how it was started; the debug
    // session knows its real path.
    if (where.module_base != 0 && !trace.object_filename.empty()) where.module_path = trace.object_filename;
    where.function = trace.object_function;
    if (!trace.source.filename.empty()) {
        where.source_file = trace.source.filename;
        where.line = trace.source.line;
    }
    return where;
}

}  // namespace crashlib
