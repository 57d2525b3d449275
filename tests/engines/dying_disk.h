#pragma once
// The FUSE fault fixture (tests/fixtures/faulty_disk) over an image, for the
// tests and benchmarks of reads from a dying disk.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/engines/engine_pair.h"

namespace enginetest {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

inline std::string fixtures_dir() { return std::string(SOURCE_DIR) + "/tests/fixtures"; }

inline std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// One mount of the fault fixture over an image, optionally with a read-only
// loop device over its file. The engine library keeps its descriptors for
// the life of the process, so the mount is detached lazily: the fixture
// ends when the test program does.
class dying_disk {
public:
    dying_disk(const std::string& faulty_disk, const std::string& image, bool loop, const std::string& rules) {
        std::string tmpl = temp_dir() + "/dying-disk-XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
        rules_ = dir_ + "/rules";
        set_rules(rules);
        file_ = trimmed(enginetest::run(fixtures_dir() + "/faulty_device.sh up '" + faulty_disk + "' '" + image +
                                        "' '" + rules_ + "' '" + dir_ + "/mnt'"));
        if (file_.empty()) throw std::runtime_error("fault fixture did not mount");
        if (loop) {
            loop_ = trimmed(enginetest::run(fixtures_dir() + "/faulty_device.sh loop '" + dir_ + "/mnt'"));
            if (loop_.rfind("/dev/loop", 0) != 0) throw std::runtime_error("no loop device");
        }
    }
    ~dying_disk() {
        if (!loop_.empty()) enginetest::run("losetup -d '" + loop_ + "' 2>/dev/null");
        if (!file_.empty()) enginetest::run("umount -l '" + dir_ + "/mnt' 2>/dev/null");
        if (enginetest::run("mountpoint -q '" + dir_ + "/mnt' && echo mounted").empty())
            enginetest::run("rm -rf '" + dir_ + "'");
    }
    dying_disk(const dying_disk&) = delete;
    dying_disk& operator=(const dying_disk&) = delete;

    // What the engines read: the loop device, or the fixture's file.
    const std::string& path() const { return loop_.empty() ? file_ : loop_; }

    // The fixture reads its rules again when the file's time changes.
    void set_rules(const std::string& text) {
        const std::string tmp = rules_ + ".new";
        std::ofstream(tmp) << text;
        std::rename(tmp.c_str(), rules_.c_str());
    }

    struct counts {
        uint64_t reads = 0, failed = 0;
    };
    counts read_counts() const {
        counts c;
        std::istringstream in(slurp(rules_ + ".count"));
        std::string word;
        uint64_t n;
        while (in >> word >> n) (word == "reads" ? c.reads : c.failed) = n;
        return c;
    }

    // Drops the loop device's page cache, so the next pass reads the disk.
    void drop_cache() const {
        if (!loop_.empty()) enginetest::run("blockdev --flushbufs '" + loop_ + "'");
    }

private:
    std::string dir_, rules_, file_, loop_;
};

}  // namespace enginetest
