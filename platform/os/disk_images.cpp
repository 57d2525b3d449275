/*
 * Collects distinct image paths in order of first addition, shared between threads.
 */
#include "platform/os/disk_images.h"

#include <mutex>

namespace os {

namespace {
std::mutex images_mutex;  // guards images
std::vector<std::string> images;
}  // namespace

void add_disk_image(const std::string& path) {
    std::lock_guard<std::mutex> lock(images_mutex);
    // Compares spelling only: "a.img" and "./a.img" are both kept.
    for (const auto& p : images)
        if (p == path) return;
    images.push_back(path);
}

std::vector<std::string> disk_images() {
    std::lock_guard<std::mutex> lock(images_mutex);
    // Copied under the lock; later additions don't reach the caller's list.
    return images;
}

}  // namespace os
