// The exports other than get_resp: parse control, state, debug switch and the
// raw journal copy.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "journal/core/debug_outputs.h"
#include "journal/core/parse_state.h"
#include "journal/core/volume_reader.h"
#include "journal/core/zentrel.h"

using namespace zentrel;

// Only flags change here. The page loop reads them under control_lock between pages, so a page
// being decoded is finished first. Unknown codes change nothing and still return 0.
extern "C" int set_resp(int resp) {
    try {
        std::lock_guard lock(state.control_lock);
        switch (resp) {
        case parse_control_pause: state.pause = true; break;
        case parse_control_resume:
            state.pause = false;
            state.resume_signal.notify_all();
            break;
        case parse_control_stop:
            state.stop = true;
            // A paused parse sleeps on this signal, so a stop must wake it too; pause may stay
            // set, because stop_requested lets stop win.
            state.resume_signal.notify_all();
            break;
        default: break;
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" bool get_state(void) {
    try {
        std::lock_guard lock(state.state_lock);
        return state.finished;
    } catch (...) {
        return false;
    }
}

extern "C" bool showDebugMessage(bool flag, const char* folder) {
    try {
        // set_debug_folder is called only when flag is true. If it fails, all three switches go
        // off and the caller gets false.
        const bool on = flag && set_debug_folder(folder);
        state.debug = on;
        state.i30_rows = on;
        state.usn_rows = on;
        return on;
    } catch (...) {
        return false;
    }
}

extern "C" int get_logfile(const char* path) {
    try {
        if (!path || !*path) return 0;
        // Written beside the target and renamed over it only when complete;
        // rename replaces a link at path rather than writing through it.
        std::string temp = std::string(path) + ".XXXXXX";
        const int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            std::fputs("文件无法打开\n", stderr);
            return 0;
        }
        // Reads the volume named by the last accepted parse call. An empty image leaves ok false,
        // so nothing is written or renamed.
        const byte_vector image = read_logfile(state.device_path, state.volume_offset, state.volume_length);
        bool ok = !image.empty();
        size_t done = 0;
        while (ok && done < image.size()) {
            const ssize_t n = write(fd, image.data() + done, image.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
        // close stands on the left so that it runs even after a failed write; its own error also
        // prevents the rename.
        ok = close(fd) == 0 && ok;
        if (ok && rename(temp.c_str(), path) == 0) return 1;
        unlink(temp.c_str());
        return 0;
    } catch (...) {
        return 0;
    }
}
