// Watches the whole X screen and says when a window first shows and when a
// known colour first covers enough pixels: the same test for every program
// the start-up bench compares. Times are CLOCK_MONOTONIC seconds, the clock
// the bench starts its programs by.
//
//   paint_probe RRGGBB WIDTH HEIGHT TIMEOUT_S
// prints "ready" once it holds the first frame, then "changed T" at the first
// frame that differs from it and "painted T" at the first frame holding a
// WIDTH x HEIGHT block of the colour (or "timeout"). A block, not a count of
// pixels: a card's 1-pixel border is not yet its usage bar.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Frames come often enough for a 10 ms resolution, rarely enough to leave
// the programs under test their CPU.
constexpr long poll_ns = 10'000'000;

// True when the frame holds a block of the colour: per column, the run of
// rows of the colour ending at this row; per row, the run of columns whose
// run is tall enough.
bool has_block(const XImage* img, unsigned long colour, int block_width, int block_height,
               std::vector<int>& column_runs) {
    std::fill(column_runs.begin(), column_runs.end(), 0);
    for (int y = 0; y < img->height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(img->data + static_cast<long>(y) * img->bytes_per_line);
        int wide = 0;
        for (int x = 0; x < img->width; ++x) {
            int& run = column_runs[static_cast<std::size_t>(x)];
            run = (row[x] & 0xFFFFFFu) == colour ? run + 1 : 0;
            wide = run >= block_height ? wide + 1 : 0;
            if (wide >= block_width) return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: paint_probe RRGGBB WIDTH HEIGHT TIMEOUT_S\n");
        return 2;
    }
    const unsigned long colour = std::strtoul(argv[1], nullptr, 16);
    const int block_width = std::atoi(argv[2]);
    const int block_height = std::atoi(argv[3]);
    const double timeout = std::strtod(argv[4], nullptr);

    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "paint_probe: no display\n");
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    const int width = DisplayWidth(dpy, screen);
    const int height = DisplayHeight(dpy, screen);
    if (!XShmQueryExtension(dpy)) {
        std::fprintf(stderr, "paint_probe: no MIT-SHM\n");
        return 1;
    }
    XShmSegmentInfo shm{};
    XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                                  ZPixmap, nullptr, &shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!img || img->bits_per_pixel != 32) {
        std::fprintf(stderr, "paint_probe: needs a 24-bit screen\n");
        return 1;
    }
    shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(img->height),
                       IPC_CREAT | 0600);
    if (shm.shmid < 0) {
        std::perror("paint_probe: shmget");
        return 1;
    }
    shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(dpy, &shm);
    XSync(dpy, False);
    // Gone once both sides detach, also when the probe is killed.
    shmctl(shm.shmid, IPC_RMID, nullptr);

    const std::size_t frame_bytes = static_cast<std::size_t>(img->bytes_per_line) * static_cast<std::size_t>(height);
    XShmGetImage(dpy, root, img, 0, 0, AllPlanes);
    std::vector<char> first(img->data, img->data + frame_bytes);
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<int> column_runs(static_cast<std::size_t>(width));
    const double deadline = now() + timeout;
    bool changed = false;
    while (now() < deadline) {
        XShmGetImage(dpy, root, img, 0, 0, AllPlanes);
        const double at = now();
        if (!changed && std::memcmp(first.data(), img->data, frame_bytes) != 0) {
            changed = true;
            std::printf("changed %.6f\n", at);
            std::fflush(stdout);
        }
        if (has_block(img, colour, block_width, block_height, column_runs)) {
            std::printf("painted %.6f\n", at);
            std::fflush(stdout);
            return 0;
        }
        timespec pause{0, poll_ns};
        nanosleep(&pause, nullptr);
    }
    std::printf("timeout\n");
    return 3;
}
