/*
 * Turns the crash library's exception data into a plain text report. capture() stores the code and
 * resolves each stack address to module, function and source line; text() then formats what was
 * stored and changes nothing, so capture() has to run first. The machine type is settled when the
 * report is made, and a type of 0 leaves the report without a call stack.
 */
#include "crash/crash_report.h"

#include <sys/utsname.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/crashlib/stack_symbols.h"

namespace {

constexpr uint32_t machine_amd64 = 0x8664;
constexpr uint32_t machine_i386 = 0x14C;

// Windows exception codes with their names. A code that is not listed still gets its number in the
// report, but no name line.
const std::pair<uint32_t, const char*> exception_names[] = {
    {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
    {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000003, "EXCEPTION_BREAKPOINT"},
    {0x80000004, "EXCEPTION_SINGLE_STEP"},
    {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
    {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
    {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
    {0x80000001, "EXCEPTION_GUARD_PAGE"},
    {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
    {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
    {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
    {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
    {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
    {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
    {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
    {0xC0000008, "EXCEPTION_INVALID_HANDLE"},
};

// For short pieces only: the result must fit in 63 characters, because the length used is the one
// snprintf asked for. The longest pattern here, two 64-bit addresses in brackets, needs 39. A
// formatting error gives an empty string.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

uint32_t crash_machine_type() {
    // When the variable is set it decides alone: an unknown value gives 0 and the running system
    // is not asked.
    if (const char* arch = std::getenv("PROCESSOR_ARCHITECTURE")) {
        std::string_view a(arch, strnlen(arch, 256));
        if (a == "EM64T" || a == "AMD64") return machine_amd64;
        if (a == "x86") return machine_i386;
        return 0;
    }
    utsname u{};
    if (uname(&u) != 0) return 0;
    std::string_view m = u.machine;
    if (m == "x86_64") return machine_amd64;
    // Matches i386, i486, i586 and i686.
    if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") return machine_i386;
    return 0;
}

std::string file_name_part(std::string_view path) {
    // Takes both kinds of separator, so Windows and Unix paths work: "/usr/lib/libc.so.6" gives
    // "libc.so.6". A path that ends in a separator gives an empty name.
    std::size_t cut = path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

crash_report::crash_report(frame_line_form form) : machine(crash_machine_type()), form_(form) {
    for (const auto& [c, name] : exception_names) names.emplace(c, name);
}

int crash_report::capture(const crashlib::exception_pointers* pointers) {
    // Clearing first lets one report be used for several crashes. The code is set before the early
    // returns, so it is reported even when the stack cannot be walked.
    frames.clear();
    code = pointers != nullptr && pointers->record != nullptr ? pointers->record->code : 0;
    if (pointers == nullptr || pointers->stack == nullptr || machine == 0) return 1;
    crashlib::stack_symbols symbols;
    if (!symbols.ready()) return 1;
    for (std::size_t i = 0; i < pointers->stack_size; ++i) {
        const uint64_t pc = pointers->stack[i];
        // A zero address ends the stack early, and frames past max_frames are left out.
        if (pc == 0 || frames.size() >= max_frames) break;
        // Every address after the first is where a call returns to.
        crashlib::code_location where = symbols.locate(static_cast<uintptr_t>(pc), i > 0);
        stack_frame f;
        f.pc = pc;
        // Base and name are stored together or not at all; otherwise the base stays 0 and text()
        // writes UnknownModule with the bare address.
        if (where.module_base != 0 && !where.module_path.empty()) {
            f.module_base = where.module_base;
            f.module = file_name_part(where.module_path);
        }
        f.function = where.function;
        if (!where.source_file.empty()) {
            f.file = file_name_part(where.source_file);
            f.line = where.line;
        }
        frames.push_back(std::move(f));
    }
    return 1;
}

std::string crash_report::text() const {
    std::string t = format("Exception Code: 0x%x", code) + "\r\n";
    if (auto it = names.find(code); it != names.end()) t += "Exception: " + it->second + "\r\n";
    for (const stack_frame& f : frames) {
        t += f.module.empty() ? "UnknownModule" : f.module;
        t += ' ';
        if (form_ == frame_line_form::module_offset) {
            if (f.module_base != 0) {
                // For base 0x400000 and pc 0x401234 this gives (0x00400000+0x00001234), and the
                // full address 0x401234 follows with no space between.
                t += format("(0x%08llx+0x%08llx)", static_cast<unsigned long long>(f.module_base),
                            static_cast<unsigned long long>(f.pc - f.module_base));
            } else {
                t += format("(0x%llx)", static_cast<unsigned long long>(f.pc));
            }
        }
        t += format("0x%llx", static_cast<unsigned long long>(f.pc));
        // Function and source are left out when unknown, so a line may end after the address.
        if (!f.function.empty()) t += ' ' + f.function;
        if (!f.file.empty()) t += ' ' + f.file + '[' + std::to_string(f.line) + ']';
        t += "\r\n";
    }
    return t;
}
