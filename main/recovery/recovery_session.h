#pragma once
// What one recovery run learns once and reuses for every file: the output
// folders last opened, the free space of the output volumes, and whether the
// output lies on a partition read from. A run of thousands of small files
// then pays for its bytes, not for walking the same folders, asking for
// free space and looking through mounts again for each file.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "main/recovery/recovery_output.h"
#include "main/scan/found_sources.h"

class recovery_session {
public:
    // The plan's folder, opened (and made) as open_output_folder does; a
    // folder opened for an earlier plan of the run is not walked again (files
    // found in disk order hop between folders). The descriptor stays owned by
    // the session until the next call.
    struct folder {
        int fd = -1;
        int error = 0;
    };
    folder open_folder(const output_plan& plan);
    // Drops the open folders: the next plan walks from the user's folder
    // again (after a folder turned out to be gone).
    void forget_folders();

    // Whether size bytes fit in the folder last opened, by the rule of
    // has_room_for. The volume is asked again whenever the estimate comes
    // near the limit, and after every requery_bytes written to it, so a file
    // that does not fit is still refused before it is written.
    bool has_room(uint64_t size);
    // Bytes just written to the folder last opened.
    void spent(uint64_t size);

    // output_on_partition and the test against every scanned source, each
    // answered once per run for a partition and output folder.
    bool output_on_source(const std::string& root, const part_t& part);
    // Whether the output folder lies on the file system of device (a live
    // source file's st_dev), or on a scanned source.
    bool output_on_live_source(const std::string& root, dev_t device);

    static constexpr uint64_t requery_bytes = 64ull << 20;

private:
    struct level {
        unique_fd fd;
        dev_t device{};
    };
    struct room {
        uint64_t free_bytes = 0;  // at the last query
        uint64_t spent = 0;       // estimated since then
        uint64_t unit = 4096;     // allocation unit
        bool known = false;
    };
    struct verdict {
        source_identity source;
        bool on = false;
    };

    folder walk_to(const output_plan& plan);
    bool on_scanned_source(const std::string& root);

    std::string root_;
    unique_fd root_fd_;
    dev_t root_device_{};
    // Folders opened below root_, by the plan's folder names joined with
    // '\0' (no name holds one); at most kept_folders stay open.
    std::unordered_map<std::string, level> levels_;
    static constexpr std::size_t kept_folders = 256;
    // The folder last opened (root_fd_ when the plan has none), -1 after a failure.
    int last_fd_ = -1;
    dev_t last_device_{};
    std::map<dev_t, room> rooms_;
    std::string verdict_root_;
    std::vector<verdict> verdicts_;
    std::vector<std::shared_ptr<const part_t>> scanned_;
    bool scanned_known_ = false;
    bool on_scanned_ = false;
    // The device of the output folder (or its nearest existing parent).
    dev_t root_output_device_{};
    bool root_device_known_ = false;
};
