#include "main/recovery/output_writer.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "main/recovery/recovery_output.h"
#include "main/recovery/recovery_session.h"

std::string error_text(int error) { return std::system_category().message(error); }

std::string read_cause(const copy_outcome& got) {
    if (got.source_gone) return " (the disk stopped answering)";
    if (got.read_error) return " (" + error_text(got.read_error) + ")";
    return "";
}

recovery_event read_event(const std::string& name, uint64_t block, uint64_t total, uint64_t recv_total) {
    recovery_event e;
    e.what = recovery_event::kind::read;
    e.code = recovery_code::reading;
    e.action = "read";
    e.name = name;
    e.block_size = block;
    e.total = total;
    e.recv_total = recv_total;
    return e;
}

namespace {

// Writes all bytes (retrying short writes); false with errno set on failure.
bool write_all(int fd, const void* data, uint64_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size > (1u << 30) ? (1u << 30) : size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

// Writes one piece, clipped to the file's size; the bytes that reached the file.
uint64_t put(file_sink_ctx& c, const void* data, uint64_t n) {
    if (c.error) return 0;
    if (c.written + n > c.total) n = c.total > c.written ? c.total - c.written : 0;
    if (n == 0) return 0;
    if (!data) {
        // Unreadable bytes: zeros keep every later byte at its offset.
        static const char zeros[1 << 16] = {};
        for (uint64_t left = n; left > 0;) {
            const uint64_t piece = std::min<uint64_t>(left, sizeof zeros);
            if (!write_all(c.fd, zeros, piece)) {
                c.error = errno;
                return 0;
            }
            left -= piece;
        }
        c.unreadable += n;
    } else if (!write_all(c.fd, data, n)) {
        c.error = errno;
        return 0;
    }
    c.written += n;
    c.since_event += n;
    if (c.events && c.since_event >= progress_step) {
        c.events(read_event(c.name, n, c.total, c.written));
        c.since_event = 0;
    }
    return n;
}

bool disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

// A copy that ended early: the bytes read are kept, the rest of the file is
// zeros, and the record is reported as a failure that names the gap, so the
// page keeps it ticked and the user knows which bytes to distrust.
std::string incomplete_text(uint64_t lost, uint64_t size, const copy_outcome& got) {
    return "incomplete: " + std::to_string(lost) + " of " + std::to_string(size) +
           " bytes could not be read and were written as zeros" + read_cause(got);
}

// Why a file could not be given its place in the folder: a name that vanished
// because the folder itself went says so.
std::string output_cause(int folder_fd, int error) {
    struct stat st {};
    if (error == ENOENT && ::fstat(folder_fd, &st) == 0 && st.st_nlink == 0) return "the output folder was removed";
    if (error == ENOENT) return "the file was removed from the output folder while it was written";
    return error_text(error);
}

// Whether the folder holds the written file, whole, at name: the same inode as
// the descriptor written and its size. Empty when it does, else why not.
std::string check_in_place(int folder_fd, const std::string& name, const struct stat& written, uint64_t size) {
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return output_cause(folder_fd, errno);
    if (st.st_dev != written.st_dev || st.st_ino != written.st_ino)
        return "another file took its name in the output folder";
    if (static_cast<uint64_t>(st.st_size) != size) {
        ::unlinkat(folder_fd, name.c_str(), 0);
        return "the output file held " + std::to_string(st.st_size) + " bytes, not " + std::to_string(size);
    }
    return "";
}

// Removes a copy's temporary file when the copy ends any way but named,
// an exception from the copy included.
class temporary_file {
public:
    temporary_file(int folder_fd, std::string name) : folder_fd_(folder_fd), name_(std::move(name)) {}
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    ~temporary_file() {
        if (!named_) ::unlinkat(folder_fd_, name_.c_str(), 0);
    }
    void named() { named_ = true; }

private:
    int folder_fd_;
    std::string name_;
    bool named_ = false;
};

}  // namespace

uint32_t file_sink(const void* data, uint32_t size, uint32_t count, void* ctx, void*) {
    auto* c = static_cast<file_sink_ctx*>(ctx);
    if (!c || c->total == 0 || size == 0) return 0;
    const uint64_t n = put(*c, data, uint64_t(size) * count);
    return static_cast<uint32_t>(n / size);
}

uint32_t rec_file_sink(const void* data, uint32_t size, uint32_t count, void* ctx, void* out) {
    const uint64_t wanted = uint64_t(size) * count;
    auto* c = static_cast<file_sink_ctx*>(ctx);
    if (!c) return static_cast<uint32_t>(wanted);
    const uint64_t n = put(*c, data, wanted);
    if (out) *static_cast<uint64_t*>(out) = n;
    return static_cast<uint32_t>(n);
}

copy_outcome outcome_of(const file_sink_ctx& sink, bool source_gone) {
    copy_outcome got;
    got.written = sink.written;
    got.write_error = sink.error;
    got.unreadable = sink.unreadable;
    got.source_gone = source_gone;
    return got;
}

record_events::record_events(const output_plan& plan, uint64_t total, recovery_callback callback)
    : callback_(std::move(callback)) {
    event_.name = plan.name;
    event_.file_name = plan.display();
    event_.total = total;
}

void record_events::send(int code, const char* action, const std::string& msg) {
    event_.code = code;
    event_.action = action;
    event_.msg = msg;
    if (callback_) callback_(event_);
}

void record_events::send_done() {
    event_.recv_total = event_.total;
    send(recovery_code::done, "done", "file dumped");
}

writer_result write_output(recovery_session& session, record_events& events, const output_plan& plan, uint64_t size,
                           const size_bound& bound, const char* who, const copier& copy, output_rules rules) {
    if (size > largest_size || size > bound.bytes) {
        const std::string message = "invalid file size: the record claims " + std::to_string(size) +
                                    " bytes, more than its " + bound.holder + " holds (" +
                                    std::to_string(std::min(bound.bytes, largest_size)) + " bytes)";
        spdlog::debug("{}: {}", who, message);
        events.send(recovery_code::failed, "error", message);
        return writer_result::go_on;
    }
    recovery_session::folder folder = session.open_folder(plan);
    if (folder.error) {
        events.send(recovery_code::failed, "error", error_text(folder.error));
        return writer_result::go_on;
    }
    if (!session.has_room(size)) {
        events.send(recovery_code::no_space, "error", "no space left");
        return writer_result::end_run;
    }
    created_file file = create_temporary_file(folder.fd, plan.name);
    if (file.error == ENOENT) {
        // The folder kept open went away since: walk to it afresh.
        session.forget_folders();
        folder = session.open_folder(plan);
        if (!folder.error) file = create_temporary_file(folder.fd, plan.name);
    }
    if (file.error) {
        spdlog::debug("{}: {}", who, error_text(file.error));
        if (disk_full(file.error)) {
            events.send(recovery_code::no_space, "error", "no space left");
            return writer_result::end_run;
        }
        events.send(recovery_code::cannot_open, "error", "open file error: " + error_text(file.error));
        return writer_result::go_on;
    }
    temporary_file temporary(folder.fd, file.name);
    const copy_outcome got = copy(file.fd.get());
    session.spent(got.written);
    // Bytes of the file that did not come from the disk: zeros written in
    // place of unreadable ones, and whatever the copy never reached.
    const uint64_t delivered = std::min(got.written, size);
    const uint64_t lost = std::min(size, got.unreadable + (size - delivered));
    const bool short_copy = lost != 0;
    int error = got.write_error;
    std::string message;
    if (!error && short_copy && lost == size)
        message = "read error: 0 of " + std::to_string(size) + " bytes could be read" + read_cause(got);
    else if (!error && short_copy && !rules.keep_partial)
        message = "read error: " + std::to_string(lost) + " of " + std::to_string(size) + " bytes could not be read" +
                  read_cause(got);
    // The file is new and was written from its start, so a whole copy has
    // its size already; only a short one is zero-filled up to it.
    if (!error && message.empty() && got.written != size && ::ftruncate(file.fd.get(), static_cast<off_t>(size)) != 0)
        error = errno;
    struct stat written {};
    if (!error && message.empty() && ::fstat(file.fd.get(), &written) != 0) error = errno;
    if (!error && message.empty()) error = file.fd.close();
    if (!error && message.empty()) {
        const claimed_name named = claim_output_name(folder.fd, file.name, plan.name, rules.clash_names);
        if (!named.error) {
            temporary.named();
            const std::string wrong = check_in_place(folder.fd, named.name, written, size);
            const int code = !wrong.empty() ? recovery_code::failed
                             : short_copy   ? recovery_code::incomplete
                                            : recovery_code::done;
            if (code == recovery_code::done) {
                events.send_done();
                return writer_result::go_on;
            }
            const std::string text = code == recovery_code::failed ? wrong : incomplete_text(lost, size, got);
            spdlog::debug("{}: {}", who, text);
            events.send(code, "error", text);
            return writer_result::go_on;
        }
        error = named.error;
        message = error == EEXIST && !rules.clash_names ? exists_text : output_cause(folder.fd, error);
    }
    if (message.empty()) message = error_text(error);
    spdlog::debug("{}: {}", who, message);
    if (disk_full(error)) {
        events.send(recovery_code::no_space, "error", "no space left");
        return writer_result::end_run;
    }
    events.send(recovery_code::failed, "error", message);
    return writer_result::go_on;
}
