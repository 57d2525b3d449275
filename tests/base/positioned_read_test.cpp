/*
 * Checks positioned_read against a real file: the bytes, the error code, and that the descriptor's
 * own offset stays put. End of file must show as a short count with error 0, while a bad
 * descriptor or a pipe must give an errno value.
 */
#include "platform/base/positioned_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// A file of known bytes, removed at the end.
struct temp_file {
    std::string path = "/tmp/positioned_read_XXXXXX";
    int fd = -1;
    // mkstemp writes the chosen name into path, which the destructor later unlinks. A failed or
    // short write leaves fd at -1, which the test asserts on.
    explicit temp_file(const std::string& bytes) {
        fd = mkstemp(path.data());
        if (fd >= 0 && write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
            close(fd);
            fd = -1;
        }
    }
    ~temp_file() {
        if (fd >= 0) close(fd);
        unlink(path.c_str());
    }
};

TEST(PositionedRead, TellsTheEndFromAnErrorAndLeavesTheOffsetAlone) {
    temp_file f("0123456789");
    ASSERT_GE(f.fd, 0);
    // Starts away from 0, so that a rewound offset would show at the end as well as an advanced
    // one.
    ASSERT_EQ(lseek(f.fd, 3, SEEK_SET), 3);
    struct read_case {
        const char* name;
        uint64_t offset, count;
        std::string bytes;
    };
    const read_case cases[] = {
        {"whole", 0, 10, "0123456789"},
        {"inside", 4, 3, "456"},
        {"past the end is short, not an error", 7, 8, "789"},
        {"at the end is empty", 10, 4, ""},
    };
    for (const auto& c : cases) {
        std::string out(c.count, '\0');
        const base::read_outcome r = base::positioned_read(f.fd, out.data(), c.count, c.offset);
        EXPECT_EQ(r.error, 0) << c.name;
        EXPECT_EQ(out.substr(0, r.bytes), c.bytes) << c.name;
    }
    EXPECT_EQ(lseek(f.fd, 0, SEEK_CUR), 3) << "the shared offset moved";

    char buf[4];
    const base::read_outcome bad = base::positioned_read(-1, buf, sizeof buf, 0);
    EXPECT_EQ(bad.bytes, 0u);
    EXPECT_EQ(bad.error, EBADF);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // Pipes cannot seek, so a read at an offset fails at once rather than waiting for data.
    EXPECT_EQ(base::positioned_read(pipe_ends[0], buf, sizeof buf, 0).error, ESPIPE);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

}  // namespace
