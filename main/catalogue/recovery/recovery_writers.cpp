#include "main/catalogue/recovery/recovery_writers.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "main/catalogue/recovery/recovery_output.h"
#include "main/catalogue/recovery/recovery_session.h"
#include "main/scan/byte_sinks.h"
#include "main/scan/engine_pairs.h"
#include "main/scan/engine_reads.h"
#include "main/scan/found_sources.h"
#include "platform/base/utf_convert.h"
#include "platform/os/file_identity.h"

namespace {

constexpr uint64_t copy_block = 0x80000;
// Sizes read from disks beyond this are damaged records, not files.
constexpr uint64_t largest_size = static_cast<uint64_t>(INT64_MAX);

// The most bytes a record's source can hold. A recorded size beyond it
// comes from a damaged record: that file fails, the run goes on, and the
// free-space test never sees the size.
struct size_bound {
    uint64_t bytes = largest_size;
    const char* holder = "source";
};

// The partition's length, or the disk's size when the engine gave none.
size_bound bound_of(const part_t& p) {
    if (p.part && p.part->length != 0) return {p.part->length, "partition"};
    if (p.disk && p.disk->size != 0) return {p.disk->size, "disk"};
    return {};
}

// A live file's recorded size may exceed the file (a Recycle Bin item cut
// short), but never the file system that holds it.
size_bound bound_of_volume(int fd) {
    struct statvfs vs {};
    if (::fstatvfs(fd, &vs) != 0 || vs.f_blocks == 0) return {};
    const uint64_t unit = vs.f_frsize ? vs.f_frsize : vs.f_bsize;
    if (unit != 0 && vs.f_blocks > largest_size / unit) return {};
    return {static_cast<uint64_t>(vs.f_blocks) * unit, "file system"};
}

// The engines' other FAT kind, read like the rest.
constexpr int32_t fat_kind_13 = 13;

const char* const refused_text = "the output folder lies on the partition being recovered";

struct copy_outcome {
    uint64_t written = 0;      // bytes that reached the output file, zeros for unreadable ones included
    int write_error = 0;       // errno of a failed write
    int read_error = 0;        // errno of a failed read, when the source tells one
    uint64_t unreadable = 0;   // bytes the source could not give, written as zeros
    bool source_gone = false;  // the disk stopped answering during the copy
};
using copier = std::function<copy_outcome(int fd)>;

std::string error_text(int error) { return std::system_category().message(error); }

bool disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

// A copy that ended early: the bytes read are kept, the rest of the file is
// zeros, and the record is reported as a failure that names the gap, so the
// page keeps it ticked and the user knows which bytes to distrust.

// Why bytes were missing, when the source said.
std::string read_cause(const copy_outcome& got) {
    if (got.source_gone) return " (the disk stopped answering)";
    if (got.read_error) return " (" + error_text(got.read_error) + ")";
    return "";
}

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

// How a file takes its place. A recovery names a clash stem（n）.ext and
// keeps what a damaged source gave; a dump goes to the one path the user
// chose, and a copy that is not whole is not one.
struct output_rules {
    bool clash_names = true;
    bool keep_partial = true;
};

const char* const exists_text = "the output file exists and is not replaced";

// The steps from the output folder on, shared by the writers: folder, free
// space, a new file under a temporary name, the copy, the exact size, the
// file's own name, and a look that it is there. A failed write or a source
// that gave nothing at all leaves no file; a source that gave part of its
// bytes leaves them, zero-filled to the size, reported incomplete (where the
// rules keep partial copies; else it leaves none). Until the file is named it
// is plainly temporary: a run killed mid-copy leaves no part under a name
// that passes for the file.
writer_result write_output(recovery_session& session, record_events& events, const output_plan& plan, uint64_t size,
                           const size_bound& bound, const char* who, const copier& copy, output_rules rules = {}) {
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

// Whether the record's disk stopped answering.
bool disk_gone(const part_t& p) {
    if (!p.disk || !p.disk->faults) return false;
    engine_read_faults f{};
    p.disk->faults(p.disk, &f);
    return f.gone != 0;
}

// The partition of a record in the viewer pair, found by what the scan read;
// reports failed when that disk is gone or when the output would land on a
// scanned partition. A disk that stopped answering gives nothing: each of
// its files fails at once, before an output file is made or a read tried.
std::shared_ptr<part_t> source_part(recovery_session& session, record_events& events, int32_t disk, int32_t part,
                                    const output_plan& out, uint64_t size, writer_result& result) {
    result = writer_result::go_on;
    auto p = found_part(viewer_pair(), disk, part);
    if (!p || !p->part) {
        events.send(recovery_code::failed, "error", "the disk this file was found on is no longer available");
        return nullptr;
    }
    if (session.output_on_source(out.root, *p)) {
        events.send(recovery_code::failed, "error", refused_text);
        result = writer_result::end_run;
        return nullptr;
    }
    if (disk_gone(*p)) {
        copy_outcome nothing;
        nothing.source_gone = true;
        events.send(recovery_code::failed, "error",
                    "read error: 0 of " + std::to_string(size) + " bytes could be read" + read_cause(nothing));
        return nullptr;
    }
    return p;
}

// Whether the file at st is what the disk reads: the image or device
// itself, or the file under a loop device it reads.
bool is_disk_read(const struct stat& st, const engine_disk_identity& disk) {
    os::file_identity read;
    read.known = true;
    read.block = disk.rdev != 0;
    read.rdev = static_cast<dev_t>(disk.rdev);
    read.dev = static_cast<dev_t>(disk.dev);
    read.ino = static_cast<ino_t>(disk.ino);
    const os::file_identity target = os::identity_of_stat(st);
    if (os::same_file(target, read)) return true;
    os::loop_backing under;
    return read.block && os::loop_backing_of(os::loop_name_of(read.rdev), under) && os::same_file(target, under.file);
}

}  // namespace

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

void send_finish(const recovery_callback& callback) {
    if (!callback) return;
    recovery_event e;
    e.what = recovery_event::kind::finish;
    e.code = recovery_code::finished;
    e.action = "finish";
    callback(e);
}

bool reads_by_entry(int32_t kind) {
    return kind == ENGINE_KIND_EXFAT || kind == ENGINE_KIND_FAT12 || kind == ENGINE_KIND_FAT16 ||
           kind == ENGINE_KIND_FAT32 || kind == fat_kind_13;
}

writer_result disk_rec_fs_file_int(int32_t disk, int32_t part, uint64_t inode, uint64_t size, const output_plan& out,
                                   const std::u16string& name, const recovery_callback& callback,
                                   recovery_session* session, const std::string* read_ahead) {
    recovery_session alone;
    recovery_session& run = session ? *session : alone;
    record_events events(out, size, callback);
    events.send(recovery_code::started, "start", "");
    writer_result result;
    auto p = source_part(run, events, disk, part, out, size, result);
    if (!p) return result;
    const int32_t kind = p->part->kind;
    const bool fat = reads_by_entry(kind);
    if (!fat && kind != ENGINE_KIND_NTFS) {
        events.send(recovery_code::failed, "error", "the file system of this partition is not supported");
        return writer_result::go_on;
    }
    // A record of 0 bytes over a file that holds some is damaged (a listing
    // that missed the entry's size): its empty copy would pass for the file.
    if (size == 0 && !names_ntfs_stream(name)) {
        unsigned char first = 0;
        const uint64_t held = fat ? read_fs_file(viewer_pair(), disk, part, static_cast<uint32_t>(inode), 1, &first)
                                  : read_ntfs_file(viewer_pair(), disk, part, inode, 1, &first);
        if (held != 0) {
            events.send(recovery_code::failed, "error", "the record says 0 bytes but the file on the disk holds data");
            return writer_result::go_on;
        }
    }
    return write_output(run, events, out, size, bound_of(*p), "disk_rec_fs_file_int", [&](int fd) {
        if (read_ahead) {
            // Small files only, so no progress events are due.
            const uint64_t n = std::min<uint64_t>(read_ahead->size(), size);
            if (n && !write_all(fd, read_ahead->data(), n)) return copy_outcome{0, errno, 0};
            return copy_outcome{n, 0, 0};
        }
        file_sink_ctx sink;
        sink.fd = fd;
        sink.total = size;
        sink.events = callback;
        if (fat) read_fs_file_to(viewer_pair(), *p, static_cast<uint32_t>(inode), size, sink);
        else if (names_ntfs_stream(name) && inode <= UINT32_MAX)
            read_ntfs_named_to(viewer_pair(), *p, static_cast<uint32_t>(inode), name, sink);
        else read_ntfs_file_to(viewer_pair(), *p, inode, sink);
        return copy_outcome{sink.written, sink.error, 0, sink.unreadable, disk_gone(*p)};
    });
}

writer_result disk_rec_raw_file_int(int32_t disk, int32_t part, uint64_t img_offset, uint64_t size,
                                    const output_plan& out, const std::u16string&, const recovery_callback& callback,
                                    recovery_session* session) {
    recovery_session alone;
    recovery_session& run = session ? *session : alone;
    record_events events(out, size, callback);
    events.send(recovery_code::started, "start", "");
    writer_result result;
    auto p = source_part(run, events, disk, part, out, size, result);
    if (!p) return result;
    return write_output(run, events, out, size, bound_of(*p), "disk_rec_raw_file_int", [&](int fd) {
        const copy_result r =
            copy_raw_to_file(*p, img_offset, hit_stretches(disk, part, img_offset), size, fd, "", callback);
        return copy_outcome{r.written, r.error, 0, r.unreadable, disk_gone(*p)};
    });
}

writer_result disk_rec_recy_file_int(const std::u16string& source, uint64_t size, const output_plan& out,
                                     const std::u16string& name, const recovery_callback& callback,
                                     recovery_session* session) {
    recovery_session alone;
    recovery_session& run = session ? *session : alone;
    record_events events(out, size, callback);
    events.send(recovery_code::started, "start", "");
    const std::string path = base::utf16_to_utf8(source);
    // Only a regular file is read: a link could point anywhere, a pipe or a
    // device would never end.
    unique_fd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(in.get(), F_SETFL, O_RDONLY) != 0) {
        events.send(407, "error", "read source file[" + path + "] error.");
        return writer_result::go_on;
    }
    if (run.output_on_live_source(out.root, st.st_dev)) {
        events.send(recovery_code::failed, "error", refused_text);
        return writer_result::end_run;
    }
    const std::string progress_name = base::utf16_to_utf8(name);
    return write_output(run, events, out, size, bound_of_volume(in.get()), "disk_rec_recy_file_int", [&](int fd) {
        copy_outcome got;
        std::vector<char> block(static_cast<std::size_t>(std::min(copy_block, size ? size : 1)));
        uint64_t since_event = 0;
        while (got.written < size) {
            const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(block.size(), size - got.written));
            const ssize_t n = ::read(in.get(), block.data(), want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) got.read_error = errno;
            if (n <= 0) break;
            if (!write_all(fd, block.data(), static_cast<uint64_t>(n))) {
                got.write_error = errno;
                break;
            }
            got.written += static_cast<uint64_t>(n);
            since_event += static_cast<uint64_t>(n);
            if (callback && since_event >= progress_step) {
                callback(read_event(progress_name, static_cast<uint64_t>(n), size, got.written));
                since_event = 0;
            }
        }
        return got;
    });
}

std::string dump_raw_range(disk_engine& pair, int32_t disk, int32_t part, uint64_t offset, uint64_t size,
                           const std::string& path) {
    auto p = found_part(pair, disk, part);
    if (!p || !p->part || !p->disk) return "invalid partition";
    const uint64_t start = p->part->start;
    const uint64_t end = start + p->part->length;
    if (offset < start || offset > end || size > end - offset) return "range outside the partition";

    const std::filesystem::path target(path);
    output_plan plan;
    plan.root = target.parent_path().string();
    plan.name = target.filename().string();
    if (!target.is_absolute() || plan.name.empty() || plan.name == "." || plan.name == "..")
        return "cannot open the output file: not the absolute path of a file";
    // The page's dialog chose an existing folder: none is made for a dump.
    struct stat st {};
    if (::stat(plan.root.c_str(), &st) != 0) return "cannot open the output file: " + error_text(errno);
    if (!S_ISDIR(st.st_mode)) return "cannot open the output file: " + error_text(ENOTDIR);
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return "the output path is a link and is not followed";
        if (is_disk_read(st, p->disk->identity)) return "the output file is the disk being read";
        return exists_text;
    }

    recovery_session session;
    if (session.output_on_source(plan.root, *p)) return "the output file would lie on a partition being read";
    if (disk_gone(*p)) {
        copy_outcome nothing;
        nothing.source_gone = true;
        return "read error: 0 of " + std::to_string(size) + " bytes could be read" + read_cause(nothing);
    }
    std::string outcome = "write failed";
    const recovery_callback keep_last = [&outcome](const recovery_event& e) {
        if (e.what == recovery_event::kind::record && e.code != recovery_code::started)
            outcome = e.code == recovery_code::done ? "" : e.msg;
    };
    record_events events(plan, size, keep_last);
    output_rules rules;
    rules.clash_names = false;
    rules.keep_partial = false;
    write_output(
        session, events, plan, size, bound_of(*p), "dump_raw_range",
        [&](int fd) {
            const copy_result r = copy_raw_to_file(*p, offset, hit_stretches(disk, part, offset), size, fd, "", {});
            return copy_outcome{r.written, r.error, 0, r.unreadable, disk_gone(*p)};
        },
        rules);
    return outcome;
}
