// Runs with the journal worker's crash reporter (installed before main, as
// in drovik) and fails as its first argument says.
#include <dlfcn.h>

#include <string>

#include "platform/os/process_info.h"
#include "worker/parser_library.h"
#include "worker/worker_crash.h"

extern "C" __attribute__((noinline)) void probe_fault() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 7;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    prepare_worker_crash_upload();
    if (mode == "failed-parse" || mode == "failed-parse-then-segv") {
        report_failed_parse();
        if (mode == "failed-parse") return 0;
        probe_fault();
    }
    if (mode == "segv") probe_fault();
    if (mode == "parser-crash") {
        void* module = dlopen((os::program_folder() + "/" + parser_library_file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) return 4;
        auto fault = reinterpret_cast<void (*)()>(dlsym(module, "fixture_fault"));
        if (fault == nullptr) return 5;
        fault();
    }
    return 0;
}
