#include "main/recovery/recovery_writers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "main/disks/engine_pairs.h"
#include "main/recovery/recovery_output.h"
#include "main/recovery/recovery_session.h"
#include "main/recovery/source_copies.h"
#include "main/scan/engine_reads.h"
#include "main/scan/found_sources.h"
#include "platform/base/utf_convert.h"
#include "platform/os/file_identity.h"

namespace {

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

const char* const refused_text = "the output folder lies on the partition being recovered";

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

void send_finish(const recovery_callback& callback) {
    if (!callback) return;
    recovery_event e;
    e.what = recovery_event::kind::finish;
    e.code = recovery_code::finished;
    e.action = "finish";
    callback(e);
}

// The engines' other FAT kind, read like the rest.
constexpr int32_t fat_kind_13 = 13;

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
        file_sink_ctx sink;
        sink.fd = fd;
        sink.total = size;
        sink.events = callback;
        if (read_ahead) {
            // Small files only, so no progress events come of it.
            const uint64_t n = std::min<uint64_t>(read_ahead->size(), size);
            if (n) rec_file_sink(read_ahead->data(), 1, static_cast<uint32_t>(n), &sink, nullptr);
            return outcome_of(sink);
        }
        if (fat) read_fs_file_to(viewer_pair(), *p, static_cast<uint32_t>(inode), size, sink);
        else if (names_ntfs_stream(name) && inode <= UINT32_MAX)
            read_ntfs_named_to(viewer_pair(), *p, static_cast<uint32_t>(inode), name, sink);
        else read_ntfs_file_to(viewer_pair(), *p, inode, sink);
        return outcome_of(sink, disk_gone(*p));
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
        copy_outcome got =
            copy_raw_to_file(*p, img_offset, hit_stretches(disk, part, img_offset), size, fd, "", callback);
        got.source_gone = disk_gone(*p);
        return got;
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
    return write_output(run, events, out, size, bound_of_volume(in.get()), "disk_rec_recy_file_int",
                        [&](int fd) { return copy_live_file(in.get(), size, fd, progress_name, callback); });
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
            copy_outcome got = copy_raw_to_file(*p, offset, hit_stretches(disk, part, offset), size, fd, "", {});
            got.source_gone = disk_gone(*p);
            return got;
        },
        rules);
    return outcome;
}
