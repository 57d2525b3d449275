/*
 * Looks up each entry point on its own, so a missing export leaves just that pointer null.
 */
#include "worker/parser_library.h"

#include <dlfcn.h>

parser_library load_parser_library(const std::string& folder) {
    parser_library bound;
    // With an empty folder the path would be /libzentrel.so, in the root directory.
    if (folder.empty()) return bound;
    // Never unloaded: the bound entries live as long as the process.
    void* module = dlopen((folder + "/" + parser_library_file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return bound;
    bound.get_resp = reinterpret_cast<decltype(&::get_resp)>(dlsym(module, "get_resp"));
    bound.get_resp_ex = reinterpret_cast<decltype(&::get_resp_ex)>(dlsym(module, "get_resp_ex"));
    bound.set_resp = reinterpret_cast<decltype(&::set_resp)>(dlsym(module, "set_resp"));
    return bound;
}
