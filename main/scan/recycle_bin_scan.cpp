/*
 * Finds what users deleted through the Recycle Bin by walking the live folder tree, and reads
 * bytes back from live files or straight from a partition's disk. The scan goes from partition to
 * user bin to item and hands each match to the installed recycle_item hook, on the caller's
 * thread. Pause and stop are honoured between partitions and between items. The two readers are
 * independent of that walk and report trouble only through a smaller byte count.
 */
#include "main/scan/recycle_bin_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "main/scan/scan_hooks.h"

namespace {

// False when a stop came while waiting.
bool pause_point(scan_state& state) {
    state.wait_while_paused();
    // Read after the wait, so a stop set during a long pause is seen before any more work is done.
    return !state.stop.load();
}

std::vector<std::string> list_names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that is missing or cannot be opened counts as empty, so a volume without a bin
    // passes quietly.
    if (!dir) return names;
    while (dirent* d = ::readdir(dir)) {
        std::string n = d->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    ::closedir(dir);
    return names;
}

// Windows account SIDs do not exist here: every "S-1-*" folder is a user's bin.
std::vector<std::string> user_bins(const std::string& mount_point) {
    std::vector<std::string> bins;
    const std::string root = mount_point + (mount_point.ends_with('/') ? "" : "/") + "$Recycle.Bin";
    for (const auto& n : list_names(root)) {
        if (n.rfind("S-1-", 0) != 0) continue;
        struct stat st {};
        const std::string path = root + "/" + n;
        // lstat does not follow links, so a symlink with a matching name is left out even if it
        // leads to a folder.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) bins.push_back(path);
    }
    // readdir promises no order; sorting fixes the order of the bins, while items inside a bin
    // stay in directory order.
    std::sort(bins.begin(), bins.end());
    return bins;
}

std::mutex read_buffer_mutex;  // guards read_buffer
// Shared by all callers: disk range reads run one at a time, as the lock is held across the disk
// reads too.
std::vector<unsigned char> read_buffer;
constexpr uint64_t read_block = 0x80000;

}  // namespace

int scan_recycle_bins(scan_state& state, const std::vector<std::shared_ptr<const part_t>>& parts) {
    const auto& item = installed_scan_hooks().recycle_item;
    for (const auto& part : parts) {
        if (!pause_point(state)) return 0;
        if (!part || part->root_path.empty() || part->mount_point.empty()) continue;
        for (const auto& bin : user_bins(part->mount_point)) {
            for (const auto& name : list_names(bin)) {
                if (!pause_point(state)) return 0;
                // Only the second character is tested: "$RAB12.txt" passes, while its metadata
                // twin "$IAB12.txt" and "desktop.ini" are skipped.
                if (name.size() < 2 || name[1] != 'R') continue;
                const std::string path = bin + "/" + name;
                struct stat st {};
                // Neither links nor devices: only files and folders are items.
                if (::lstat(path.c_str(), &st) != 0) continue;
                if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
                if (item) item(path, part->root_path, S_ISDIR(st.st_mode));
            }
        }
    }
    return 1;
}

uint64_t read_plain_file(const std::string& native_path, uint64_t max, void* destination) {
    if (native_path.empty() || !destination) return 0;
    struct stat st {};
    if (::stat(native_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    // Bounded by both sizes: a 10-byte file with max 4096 reads 10, and max 4 reads 4.
    const uint64_t limit = std::min<uint64_t>(max, static_cast<uint64_t>(st.st_size));
    std::FILE* f = std::fopen(native_path.c_str(), "rb");
    if (!f) return 0;
    const std::size_t n = std::fread(destination, 1, static_cast<std::size_t>(limit), f);
    std::fclose(f);
    return n;
}

uint32_t read_disk_range(const part_t& part, void* destination, uint64_t offset, uint64_t length) {
    if (!part.disk || !part.disk->read || !destination) return 0;
    std::lock_guard<std::mutex> lock(read_buffer_mutex);
    read_buffer.resize(read_block);
    auto* out = static_cast<unsigned char*>(destination);
    uint64_t copied = 0;
    // Whole blocks first, then the remainder: a length of 0x90000 takes one read of 0x80000 and a
    // last one of 0x10000.
    for (uint64_t i = 0; i < length / read_block; ++i) {
        const int64_t got = part.disk->read(part.disk, read_buffer.data(), uint32_t(read_block), offset);
        if (got <= 0) return uint32_t(copied);
        // Caps the count at the buffer's size; a short read moves offset and copied on by just
        // what arrived.
        const uint64_t n = std::min<uint64_t>(uint64_t(got), read_block);
        std::memcpy(out + copied, read_buffer.data(), n);
        offset += n;
        copied += n;
    }
    const uint64_t rest = length % read_block;
    if (rest != 0) {
        const int64_t got = part.disk->read(part.disk, read_buffer.data(), uint32_t(rest), offset);
        // The remainder counts only when it arrives complete; a short last read adds nothing.
        if (got == int64_t(rest)) {
            std::memcpy(out + copied, read_buffer.data(), rest);
            copied += rest;
        }
    }
    return uint32_t(copied);
}
