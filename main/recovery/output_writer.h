#pragma once
// Where found bytes become an output file. Every writer (a recovered record,
// a raw dump) takes the one sequence of write_output: size bound, folder,
// free space, a new file under a temporary name, the copy, the exact size,
// the file's own name and a look that it is there, each failure reported
// once and nothing half-written left under a name that passes for the file.
// The copies inside it write through the file sinks below, which count what
// really reached the file and keep the first write error.
#include <cstdint>
#include <functional>
#include <string>

#include "main/recovery/recovery_events.h"
#include "main/recovery/recovery_paths.h"

// Recovery progress every this many bytes written.
inline constexpr uint64_t progress_step = 0x500000;

struct file_sink_ctx {
    int fd = -1;
    uint64_t total = 0;        // the file's size: nothing past it is written
    recovery_callback events;  // progress events, when set
    std::string name;          // UTF-8
    uint64_t since_event = 0;
    uint64_t written = 0;     // bytes that reached the file, zeros for unreadable ones included
    uint64_t unreadable = 0;  // bytes the engine could not read (written as zeros)
    int error = 0;            // errno of the first failed write, 0 when none
};
// Null data is that many unreadable bytes (engine_api.h): zeros keep every
// later byte at its offset.
// For directory-entry reads: user 1 is the context.
uint32_t file_sink(const void* data, uint32_t size, uint32_t count, void* ctx, void* user2);
// For reads by file reference: user 1 is the context, user 2 an optional uint64_t* out.
uint32_t rec_file_sink(const void* data, uint32_t size, uint32_t count, void* ctx, void* out);

// What a copy into the output file got.
struct copy_outcome {
    uint64_t written = 0;      // bytes that reached the output file, zeros for unreadable ones included
    int write_error = 0;       // errno of a failed write
    int read_error = 0;        // errno of a failed read, when the source tells one
    uint64_t unreadable = 0;   // bytes the source could not give, written as zeros
    bool source_gone = false;  // the disk stopped answering during the copy
};
// What a sink's copy got; source_gone as its caller knows it.
copy_outcome outcome_of(const file_sink_ctx& sink, bool source_gone = false);
// Copies into the new output file open at fd.
using copier = std::function<copy_outcome(int fd)>;

// What the run does after a writer.
enum class writer_result { go_on, end_run };

// The events of one record: name, file name, block size 0 and total, with
// the code, action and message of each.
class record_events {
public:
    record_events(const output_plan& plan, uint64_t total, recovery_callback callback);
    void send(int code, const char* action, const std::string& msg);
    // The done event; it and every later one carry recv_total.
    void send_done();
    const recovery_callback& callback() const { return callback_; }

private:
    recovery_event event_;
    recovery_callback callback_;
};

// Sizes read from disks beyond this are damaged records, not files.
inline constexpr uint64_t largest_size = static_cast<uint64_t>(INT64_MAX);

// The most bytes a record's source can hold. A recorded size beyond it
// comes from a damaged record: that file fails, the run goes on, and the
// free-space test never sees the size.
struct size_bound {
    uint64_t bytes = largest_size;
    const char* holder = "source";
};

// How a file takes its place. A recovery names a clash stem（n）.ext and
// keeps what a damaged source gave; a dump goes to the one path the user
// chose, and a copy that is not whole is not one.
struct output_rules {
    bool clash_names = true;
    bool keep_partial = true;
};

inline constexpr const char* exists_text = "the output file exists and is not replaced";

// The system's text for an errno.
std::string error_text(int error);
// Why bytes were missing, when the source said: " (...)" or empty.
std::string read_cause(const copy_outcome& got);

// The steps from the output folder on. A failed write or a source that gave
// nothing at all leaves no file; a source that gave part of its bytes leaves
// them, zero-filled to the size, reported incomplete (where the rules keep
// partial copies; else it leaves none). Until the file is named it is
// plainly temporary: a run killed mid-copy leaves no part under a name that
// passes for the file. who names the writer in debug lines.
class recovery_session;
writer_result write_output(recovery_session& session, record_events& events, const output_plan& plan, uint64_t size,
                           const size_bound& bound, const char* who, const copier& copy, output_rules rules = {});
