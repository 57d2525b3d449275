#pragma once
// The three writers of a recovery: a file-system entry (FAT, exFAT, NTFS)
// read through the viewer pair, a raw hit read from its disk, and a live
// file (Recycle Bin, special folders) read through the mounted volume. Each
// reports its record with recovery events and leaves the complete file, the
// part its source gave zero-filled to the size (reported incomplete), or none.
// Beside them the raw dump of a byte range to a path the page chose. All
// write through write_output (output_writer.h).
#include <cstdint>
#include <string>

#include "main/disks/disk_engine.h"
#include "main/recovery/output_writer.h"
#include "main/recovery/recovery_paths.h"

// The run's last event, finished "finish".
void send_finish(const recovery_callback& callback);

// A run passes its session, so what it learned for one file serves the
// next; without one, each call stands alone.
class recovery_session;
// name: the record's name as found (an NTFS "file:stream" reads that stream).
// read_ahead: the record's bytes read before, as its source gave them; the
// file system is read now when there are none.
writer_result disk_rec_fs_file_int(int32_t disk, int32_t part, uint64_t inode, uint64_t size, const output_plan& out,
                                   const std::u16string& name, const recovery_callback& callback,
                                   recovery_session* session = nullptr, const std::string* read_ahead = nullptr);
// Whether the file-system writer reads partitions of this kind by directory
// entry (FAT, exFAT) rather than by NTFS file reference.
bool reads_by_entry(int32_t kind);
writer_result disk_rec_raw_file_int(int32_t disk, int32_t part, uint64_t img_offset, uint64_t size,
                                    const output_plan& out, const std::u16string& name,
                                    const recovery_callback& callback, recovery_session* session = nullptr);
writer_result disk_rec_recy_file_int(const std::u16string& source, uint64_t size, const output_plan& out,
                                     const std::u16string& name, const recovery_callback& callback,
                                     recovery_session* session = nullptr);

// size raw bytes at offset of a partition's disk, as pair lists it, into a
// new file at path (absolute, in an existing folder), with the guards and
// steps of the writers above: never onto a partition being read, never
// through a link or over an existing file, under a temporary name until
// whole. Bytes the disk does not give leave no file. Empty when the file was
// written, else why not.
std::string dump_raw_range(disk_engine& pair, int32_t disk, int32_t part, uint64_t offset, uint64_t size,
                           const std::string& path);
