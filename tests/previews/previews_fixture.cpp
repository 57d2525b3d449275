#include "tests/previews/previews_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/os/disk_images.h"
#include "platform/os/drive_table.h"

namespace fs = std::filesystem;

std::string scratch_dir() {
    static const std::string dir = [] {
        fs::path d = fs::temp_directory_path() / ("restomel-previews-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d.string();
    }();
    return dir;
}

namespace {
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
}  // namespace

fat_image make_fat_image(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                         const std::string& tail) {
    fat_image image;
    image.path = scratch_dir() + "/" + name;
    fs::remove(image.path);
    if (!run("mkfs.fat -C -F 16 -n PREVIEWS '" + image.path + "' 16384")) return image;
    for (const auto& [file, bytes] : files) {
        const std::string src = scratch_dir() + "/" + file;
        std::ofstream(src, std::ios::binary) << bytes;
        if (!run("mcopy -i '" + image.path + "' '" + src + "' ::/" + file)) return image;
    }
    const std::string all = read_all(image.path);
    for (const auto& [file, bytes] : files) {
        const auto at = all.find(bytes);
        if (at != std::string::npos) image.offsets[file] = at;
    }
    if (!tail.empty()) {
        std::ofstream out(image.path, std::ios::binary | std::ios::app);
        out << tail << std::string((512 - tail.size() % 512) % 512, '\0');
        image.offsets["$tail"] = all.size();
    }
    return image;
}

bool list_image(fat_image& image, disk_engine& pair) {
    os::add_disk_image(image.path);
    os::refresh_drive_table(os::disk_images());
    auto snap = pair.refresh();
    for (const auto& d : snap->disks) {
        if (!d.engine.device_path || image.path != d.engine.device_path) continue;
        for (const auto& p : d.parts) {
            if (!p->part) continue;
            image.disk = d.index;
            image.part = p->index;
            return true;
        }
    }
    return false;
}
