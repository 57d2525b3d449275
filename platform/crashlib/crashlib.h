#pragma once
// The crash-report library: catches the process's fatal signals and
// uncaught C++ exceptions, hands each crash to the program's callback and
// writes its own report into the report folder. The program reaches it
// only through the operations below.
#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace crashlib {

// Install record, zero-filled by the caller before the fields are set.
// reserved_XX: the field at offset 0xXX of the record's 32-bit layout, left
// zero by callers and read by no version of this library.
struct install_info {
    uint32_t size;       // sizeof(install_info)
    const char* app_id;  // UTF-8 texts, needed only during install
    const char* app_version;
    const char* reserved_0c;
    const char* reserved_10;
    const char* upload_url;  // where the library's own reports belong
    uint32_t reserved_18;
    uint32_t reserved_1c;
    int32_t priorities[3];  // web transport, mail, mail client: 1, -1, -1
    uint32_t reserved_2c;
    uint32_t reserved_30;
    uint32_t flags;
    uint32_t reserved_38;
    uint32_t reserved_3c;
    uint32_t minidump_type;
    const char* report_folder;  // relative to the current folder
    uint8_t reserved_48[32];
};

// Codes of the faults, in the system's numbering the reports use.
inline constexpr uint32_t code_access_violation = 0xC0000005;
inline constexpr uint32_t code_in_page_error = 0xC0000006;
inline constexpr uint32_t code_datatype_misalignment = 0x80000002;
inline constexpr uint32_t code_breakpoint = 0x80000003;
inline constexpr uint32_t code_single_step = 0x80000004;
inline constexpr uint32_t code_illegal_instruction = 0xC000001D;
inline constexpr uint32_t code_priv_instruction = 0xC0000096;
inline constexpr uint32_t code_stack_overflow = 0xC00000FD;
inline constexpr uint32_t code_int_divide_by_zero = 0xC0000094;
inline constexpr uint32_t code_int_overflow = 0xC0000095;
inline constexpr uint32_t code_flt_divide_by_zero = 0xC000008E;
inline constexpr uint32_t code_flt_inexact_result = 0xC000008F;
inline constexpr uint32_t code_flt_invalid_operation = 0xC0000090;
inline constexpr uint32_t code_flt_overflow = 0xC0000091;
inline constexpr uint32_t code_flt_underflow = 0xC0000093;
inline constexpr uint32_t code_array_bounds_exceeded = 0xC000008C;
inline constexpr uint32_t code_fatal_app_exit = 0x40000015;  // abort()
inline constexpr uint32_t code_cpp_exception = 0xE06D7363;   // uncaught C++ exception

// Most return addresses kept of one crash, innermost first.
inline constexpr std::size_t max_stack = 64;

// The system's record of one fault.
struct exception_record {
    uint32_t code;
    int signal;             // 0 when no signal caused it
    const siginfo_t* info;  // null when no signal caused it
};

struct exception_pointers {
    exception_record* record;
    const ucontext_t* context;  // processor state at the fault; null outside a signal
    // The call stack taken on the crashing thread: stack[0] is the faulting
    // instruction, the rest are return addresses.
    const uintptr_t* stack;
    std::size_t stack_size;
};

// Exception types of exception_info; other values are the caller's own.
inline constexpr int32_t type_signal = 1;
inline constexpr int32_t type_terminate = 2;

// The library's exception information record; report_exception takes one
// from the program, zero-filled, with size set.
struct exception_info {
    uint32_t size;
    exception_pointers* pointers;  // null: the library records the caller's stack
    int32_t exception_type;
    uint32_t code;
    uint32_t reserved[7];  // zero; the record's size counts only the fields above
};

// What the crash callback is given.
struct callback_info {
    uint32_t size;
    void* user;
    const exception_info* exception;
};

// Returns 1 to let the library go on with its own report.
using crash_callback = int (*)(const callback_info* info);

// 0 when installed; otherwise last_error_text tells why.
int install(const install_info* info);
// Restores what install replaced; 0 when it was installed.
int uninstall();
// Copies the reason of the last failure, cut to fit and zero-ended.
int last_error_text(char* buffer, int length);
// The callback runs once for a crash, before the library's own report.
int set_crash_callback(crash_callback callback, void* user);
// Reports an exception the program found itself; the process goes on.
int report_exception(const exception_info* info);
// Adds a file to the report in progress (from the crash callback), or else
// to the next one; the report copies it in under name. A name that is not a
// plain file name is replaced.
int add_file(const char* path, const char* name, const char* description, uint32_t flags);

}  // namespace crashlib
