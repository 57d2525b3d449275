#include "main/shell/script_function_table.h"

#include "main/shell/frame.h"

namespace {
constexpr const char* app_version_text = "2.1.3.40";
}

kit::passport make_script_function_table(frame& f) {
    kit::passport p;
    p.class_name = "frame";
    p.methods.push_back({"app_version", 0, [](const std::vector<kit::value>&) {
                             return kit::value::from_utf8(app_version_text);
                         }});
    p.methods.push_back({"is_scanning", 0, [&f](const std::vector<kit::value>&) {
                             return kit::value::boolean(f.scanning.load());
                         }});
    return p;
}
