#pragma once
#include <string>
#include <vector>

#include "platform/kit/host.h"

namespace kit {
// The script injected at document start: defines Window.this with the
// window controls and Window.this.<class> with one promise-returning method
// per published native.
std::string bridge_script(const passport& p, const std::vector<std::string>& argv = {});
}  // namespace kit
