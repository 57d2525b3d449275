#pragma once
// Disk images named on the command line (--image=PATH, or a path alone);
// they are listed after the block devices, in the order given.
#include <string>
#include <vector>

namespace os {

void add_disk_image(const std::string& path);
std::vector<std::string> disk_images();

}  // namespace os
