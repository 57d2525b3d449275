/*
 * Gathers facts that identify the machine, and the user's rights, from stat, /dev/disk, /sys and
 * the group database. The machine code is an MD5 over the root volume's serial and one wired
 * adapter's address, so a change in how either is picked or normalised changes the code.
 * machine_code caches the result; the lookups under it keep no state.
 */
#include "platform/os/system_info.h"

#include <dirent.h>
#include <grp.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <vector>

#include "platform/os/system_description.h"

namespace {

std::string read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string lower_hex_without_separators(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '-' || c == ':') continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // MD5 gives 16 bytes; each becomes two digits, high half first, so 0x3f is written "3f".
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1 || size != 16) return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string system_volume_serial() {
    struct stat root {};
    if (stat("/", &root) != 0) return {};
    const std::string folder = "/dev/disk/by-uuid";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    std::string uuid;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        // stat follows the link to the device node, whose st_rdev equals the st_dev of files on
        // the file system it holds; that match picks the root volume's entry.
        if (stat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == root.st_dev) {
            uuid = e->d_name;
            break;
        }
    }
    closedir(dir);
    std::string serial = lower_hex_without_separators(uuid);
    // A UUID of "00AB-12CD" arrives here as "00ab12cd" and leaves as "ab12cd". One made of zeros
    // alone becomes "0", which keeps it apart from having no serial.
    std::size_t first = serial.find_first_not_of('0');
    if (serial.empty()) return {};
    return first == std::string::npos ? std::string("0") : serial.substr(first);
}

std::string adapter_mac_text() {
    const std::string folder = "/sys/class/net";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    long best_index = LONG_MAX;
    std::string best;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = folder + "/" + e->d_name;
        struct stat st {};
        // Wired adapters of a real device: virtual ones (bridges, container
        // links) come and go and would change the code.
        if (read_first_line(base + "/type") != "1") continue;
        if (stat((base + "/device").c_str(), &st) != 0) continue;
        if (stat((base + "/wireless").c_str(), &st) == 0 || stat((base + "/phy80211").c_str(), &st) == 0) continue;
        std::string address = lower_hex_without_separators(read_first_line(base + "/address"));
        if (address.empty()) continue;
        long index = std::strtol(read_first_line(base + "/ifindex").c_str(), nullptr, 10);
        // readdir promises no order; taking the lowest interface index makes the choice
        // repeatable.
        if (index < best_index) {
            best_index = index;
            best = address;
        }
    }
    closedir(dir);
    return best;
}

// A missing serial or address adds nothing to the text; a digest is still made from the rest.
std::string compute_machine_code() { return md5_hex("!" + system_volume_serial() + adapter_mac_text()); }

std::string machine_code() {
    // UI thread only.
    static std::string cache;
    if (cache.empty()) cache = compute_machine_code();
    return cache;
}

std::string os_version_text() { return system_description(); }

bool is_user_admin() {
    if (geteuid() == 0) return true;
    const group* disk = getgrnam("disk");
    if (!disk) return false;
    // The effective group need not be in the list getgroups returns, so it is compared separately.
    if (getegid() == disk->gr_gid) return true;
    int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    // If this second call fails, n is -1, the loop makes no turn and the answer is false.
    n = getgroups(n, groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<std::size_t>(i)] == disk->gr_gid) return true;
    return false;
}
