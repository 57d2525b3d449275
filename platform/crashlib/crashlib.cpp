#include "platform/crashlib/crashlib.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/crashlib/report_folder.h"

namespace crashlib {

namespace {

constexpr int caught_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
constexpr std::size_t caught_count = sizeof caught_signals / sizeof caught_signals[0];

// A callback stuck in a damaged process (a lock held by the crashed thread)
// must not keep it alive: past this the library ends the process.
constexpr unsigned watchdog_seconds = 60;

// Written by install/uninstall and add_file on the program's threads, read
// by the crashing thread; crash_owner keeps two reports from running at once.
std::atomic<bool> installed{false};
report_settings settings{};
std::atomic<crash_callback> callback{nullptr};
std::atomic<void*> callback_user{nullptr};
attachment attachments[max_attachments];
std::atomic<std::size_t> attachment_count{0};
char last_error[256] = "";

struct sigaction previous_actions[caught_count];
std::terminate_handler previous_terminate = nullptr;
void* alt_stack_memory = nullptr;
std::size_t alt_stack_size = 0;
stack_t previous_alt_stack{};

// Thread id of the report in progress, 0 when none.
std::atomic<long> crash_owner{0};
// Signal the process dies by when the watchdog fires; 0 when no crash runs.
std::atomic<int> fatal_signal{0};
std::atomic<bool> own_report_done{false};
std::atomic<const exception_info*> current_info{nullptr};

// The stack of the report in progress.
uintptr_t stack_buffer[max_stack];
uintptr_t walk_buffer[max_stack + 16];

long thread_id() { return syscall(SYS_gettid); }

void set_error(const char* text) { copy_text(last_error, sizeof last_error, text); }

struct walk_state {
    uintptr_t* out;
    std::size_t capacity;
    std::size_t count;
};

_Unwind_Reason_Code walk_step(_Unwind_Context* context, void* arg) {
    auto* state = static_cast<walk_state*>(arg);
    if (state->count >= state->capacity) return _URC_END_OF_STACK;
    int before = 0;
    uintptr_t ip = _Unwind_GetIPInfo(context, &before);
    if (ip == 0) return _URC_END_OF_STACK;
    state->out[state->count++] = ip;
    return _URC_NO_REASON;
}

std::size_t walk(uintptr_t* out, std::size_t capacity) {
    walk_state state{out, capacity, 0};
    _Unwind_Backtrace(walk_step, &state);
    return state.count;
}

// The stack from the faulting instruction outward: the walk starts in the
// handler, so everything before the interrupted frame is dropped.
std::size_t stack_from_fault(uintptr_t fault_pc) {
    std::size_t n = walk(walk_buffer, sizeof walk_buffer / sizeof walk_buffer[0]);
    for (std::size_t i = 0; i < n; ++i) {
        if (walk_buffer[i] != fault_pc) continue;
        std::size_t kept = 0;
        for (std::size_t j = i; j < n && kept < max_stack; ++j) stack_buffer[kept++] = walk_buffer[j];
        return kept;
    }
    stack_buffer[0] = fault_pc;
    return fault_pc != 0 ? 1 : 0;
}

// The stack of the caller of the library function that calls this one.
__attribute__((noinline)) std::size_t stack_from_caller(std::size_t skip) {
    std::size_t n = walk(walk_buffer, sizeof walk_buffer / sizeof walk_buffer[0]);
    std::size_t kept = 0;
    for (std::size_t j = skip + 1; j < n && kept < max_stack; ++j) stack_buffer[kept++] = walk_buffer[j];
    return kept;
}

uintptr_t context_pc(const ucontext_t* uc) {
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

uintptr_t context_sp(const ucontext_t* uc) {
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_ESP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
    (void)uc;
    return 0;
#endif
}

uint32_t code_of(int sig, const siginfo_t* si, const ucontext_t* uc) {
    switch (sig) {
    case SIGSEGV: {
        // A fault just below the stack pointer is the stack running out.
        uintptr_t addr = reinterpret_cast<uintptr_t>(si->si_addr);
        uintptr_t sp = uc != nullptr ? context_sp(uc) : 0;
        if (sp != 0 && addr + 65536 >= sp && addr <= sp + 4096) return code_stack_overflow;
        return code_access_violation;
    }
    case SIGBUS: return si->si_code == BUS_ADRALN ? code_datatype_misalignment : code_in_page_error;
    case SIGILL:
        return si->si_code == ILL_PRVOPC || si->si_code == ILL_PRVREG ? code_priv_instruction
                                                                      : code_illegal_instruction;
    case SIGFPE:
        switch (si->si_code) {
        case FPE_INTDIV: return code_int_divide_by_zero;
        case FPE_INTOVF: return code_int_overflow;
        case FPE_FLTDIV: return code_flt_divide_by_zero;
        case FPE_FLTOVF: return code_flt_overflow;
        case FPE_FLTUND: return code_flt_underflow;
        case FPE_FLTRES: return code_flt_inexact_result;
        case FPE_FLTSUB: return code_array_bounds_exceeded;
        default: return code_flt_invalid_operation;
        }
    case SIGTRAP: return si->si_code == TRAP_TRACE ? code_single_step : code_breakpoint;
    default: return code_fatal_app_exit;
    }
}

// Takes the crash for this thread. False for a crash inside a crash report
// of this same thread; a crash of another thread waits for the report in
// progress (a fatal one never lets go: the process ends first).
bool take_crash() {
    const long self = thread_id();
    for (;;) {
        long expected = 0;
        if (crash_owner.compare_exchange_strong(expected, self)) return true;
        if (expected == self) return false;
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void release_crash() { crash_owner.store(0); }

void own_report_once(const exception_info& info) {
    if (own_report_done.exchange(true)) return;
    write_own_report(settings, info, attachments, attachment_count.load());
}

// Runs the callback, then the library's own report.
void run_report(const exception_info& info) {
    own_report_done = false;
    current_info = &info;
    int go_on = 1;
    if (crash_callback cb = callback.load()) {
        callback_info ci{sizeof(callback_info), callback_user.load(), &info};
        go_on = cb(&ci);
    }
    if (go_on != 0) own_report_once(info);
    current_info = nullptr;
    // Files belong to the report they were added for.
    attachment_count = 0;
}

void restore_default(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

void die_by(int sig) {
    restore_default(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void on_watchdog(int) {
    int sig = fatal_signal.load();
    if (sig == 0) return;
    if (const exception_info* info = current_info) own_report_once(*info);
    die_by(sig);
}

void arm_watchdog(int sig) {
    fatal_signal = sig;
    struct sigaction sa {};
    sa.sa_handler = on_watchdog;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK;
    sigaction(SIGALRM, &sa, nullptr);
    alarm(watchdog_seconds);
}

// Reports a crash whose stack is in stack_buffer, under the watchdog of
// the signal the process will die by.
void report_crash(exception_record& record, const ucontext_t* context, std::size_t frames, int32_t type,
                  int watchdog_signal) {
    exception_pointers pointers{&record, context, stack_buffer, frames};
    exception_info info{};
    info.size = sizeof info;
    info.pointers = &pointers;
    info.exception_type = type;
    info.code = record.code;
    arm_watchdog(watchdog_signal);
    run_report(info);
    alarm(0);
}

void on_signal(int sig, siginfo_t* si, void* raw_context) {
    const auto* uc = static_cast<const ucontext_t*>(raw_context);
    if (!installed.load() || !take_crash()) {
        // A fault while reporting one: keep what can still be kept and die
        // by the first fault, without another callback.
        if (const exception_info* info = current_info) own_report_once(*info);
        int first = fatal_signal.load();
        die_by(first != 0 ? first : sig);
    }
    exception_record record{code_of(sig, si, uc), sig, si};
    report_crash(record, uc, stack_from_fault(uc != nullptr ? context_pc(uc) : 0), type_signal, sig);
    // The signal is blocked here; it ends the process as the handler returns,
    // and a fault of an instruction would strike again anyway.
    restore_default(sig);
    raise(sig);
}

void on_terminate() {
    if (installed.load() && take_crash()) {
        exception_record record{code_cpp_exception, 0, nullptr};
        report_crash(record, nullptr, stack_from_caller(1), type_terminate, SIGABRT);
    }
    // The default handler names the exception on standard error and aborts;
    // that abort is not a second crash.
    restore_default(SIGABRT);
    if (previous_terminate != nullptr && previous_terminate != on_terminate) previous_terminate();
    std::abort();
}

bool set_up_alt_stack() {
    alt_stack_size = 256 * 1024;
    void* memory = mmap(nullptr, alt_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = alt_stack_size;
    if (sigaltstack(&ss, &previous_alt_stack) != 0) {
        munmap(memory, alt_stack_size);
        return false;
    }
    alt_stack_memory = memory;
    return true;
}

void sanitize_id(char* id) {
    for (char* p = id; *p; ++p) {
        bool plain =
            (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '.' || *p == '-';
        if (!plain) *p = '_';
    }
}

}  // namespace

int install(const install_info* info) {
    if (info == nullptr || info->size != sizeof(install_info)) {
        set_error("invalid install record");
        return 1;
    }
    if (installed.load()) {
        set_error("already installed");
        return 1;
    }
    if (info->app_id == nullptr || info->app_id[0] == 0 || info->report_folder == nullptr ||
        info->report_folder[0] == 0) {
        set_error("application id or report folder missing");
        return 1;
    }
    report_settings s{};
    copy_text(s.app_id, sizeof s.app_id, info->app_id);
    sanitize_id(s.app_id);
    copy_text(s.app_version, sizeof s.app_version, info->app_version);
    // Fixed now: a later change of the current folder must not move reports.
    if (info->report_folder[0] == '/') {
        copy_text(s.folder, sizeof s.folder, info->report_folder);
    } else {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr || std::strlen(cwd) + std::strlen(info->report_folder) + 2 > PATH_MAX) {
            set_error("report folder cannot be resolved");
            return 1;
        }
        copy_text(s.folder, sizeof s.folder, cwd);
        std::strcat(s.folder, "/");
        std::strcat(s.folder, info->report_folder);
    }
    // Made now so that files meant for a report can be written there first.
    mkdir(s.folder, 0700);
    s.flags = info->flags;
    s.minidump_type = info->minidump_type;
    settings = s;

    if (!set_up_alt_stack()) {
        set_error("no signal stack");
        return 1;
    }
    // The first walk may load unwind tables; do it now, not in a handler.
    stack_from_caller(0);

    struct sigaction sa {};
    sa.sa_sigaction = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (std::size_t i = 0; i < caught_count; ++i) sigaction(caught_signals[i], &sa, &previous_actions[i]);
    previous_terminate = std::set_terminate(on_terminate);
    installed = true;
    return 0;
}

int uninstall() {
    if (!installed.exchange(false)) {
        set_error("not installed");
        return 1;
    }
    for (std::size_t i = 0; i < caught_count; ++i) sigaction(caught_signals[i], &previous_actions[i], nullptr);
    std::set_terminate(previous_terminate);
    previous_terminate = nullptr;
    if (alt_stack_memory != nullptr) {
        stack_t current{};
        sigaltstack(nullptr, &current);
        // Only undo our own stack, and never while running on it.
        if (current.ss_sp == alt_stack_memory && (current.ss_flags & SS_ONSTACK) == 0) {
            sigaltstack(&previous_alt_stack, nullptr);
            munmap(alt_stack_memory, alt_stack_size);
        }
        alt_stack_memory = nullptr;
    }
    callback = nullptr;
    callback_user = nullptr;
    attachment_count = 0;
    return 0;
}

int last_error_text(char* buffer, int length) {
    if (buffer == nullptr || length <= 0) return 0;
    copy_text(buffer, static_cast<std::size_t>(length), last_error);
    return static_cast<int>(std::strlen(buffer));
}

int set_crash_callback(crash_callback cb, void* user) {
    if (!installed.load()) {
        set_error("not installed");
        return 1;
    }
    callback_user = user;
    callback = cb;
    return 0;
}

int report_exception(const exception_info* info) {
    if (!installed.load()) {
        set_error("not installed");
        return 1;
    }
    if (info == nullptr || info->size < offsetof(exception_info, reserved)) {
        set_error("invalid exception record");
        return 1;
    }
    if (!take_crash()) {
        set_error("a report is in progress on this thread");
        return 1;
    }
    exception_info copy = *info;
    exception_record record{info->code, 0, nullptr};
    exception_pointers pointers{&record, nullptr, stack_buffer, 0};
    if (copy.pointers == nullptr) {
        pointers.stack_size = stack_from_caller(1);
        copy.pointers = &pointers;
    }
    run_report(copy);
    release_crash();
    return 0;
}

int add_file(const char* path, const char* name, const char* description, uint32_t flags) {
    if (!installed.load()) {
        set_error("not installed");
        return 1;
    }
    if (path == nullptr || path[0] == 0 || std::strlen(path) >= PATH_MAX) {
        set_error("invalid file path");
        return 1;
    }
    std::size_t n = attachment_count.load();
    for (std::size_t i = 0; i < n; ++i)
        if (std::strcmp(attachments[i].path, path) == 0) return 0;
    if (n >= max_attachments) {
        set_error("too many files");
        return 1;
    }
    attachment& a = attachments[n];
    copy_text(a.path, sizeof a.path, path);
    if (plain_file_name(name)) {
        copy_text(a.name, sizeof a.name, name);
    } else {
        // Keeps copies inside the report's own folder.
        copy_text(a.name, sizeof a.name, "file");
        a.name[4] = static_cast<char>('0' + n);
        a.name[5] = 0;
    }
    copy_text(a.description, sizeof a.description, description);
    a.flags = flags;
    attachment_count = n + 1;
    return 0;
}

}  // namespace crashlib
