// Stands in for the parser library: get_logfile writes a known journal,
// and fixture_fault crashes inside the library.
#include <cstdio>

extern "C" __attribute__((visibility("default"))) int get_logfile(const char* path) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return 0;
    std::fputs("RSTR raw journal of the fixture", f);
    std::fclose(f);
    return 1;
}

extern "C" __attribute__((visibility("default"), noinline)) void fixture_fault() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 9;
}
