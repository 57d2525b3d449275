/*
 * Copies the checked records one after another into the user's folder, then sends the finish
 * event. Each blob handle is turned into a record whose origin picks one of three writers; they
 * share one session for folders, free space and source tests, while a second thread may already
 * hold the bytes of small records. Abort, or a writer returning end_run, stops the loop early.
 */
#include "main/recovery/recovery_run.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/recovery/recovery_paths.h"
#include "main/recovery/recovery_read_ahead.h"
#include "main/recovery/recovery_session.h"
#include "main/recovery/recovery_writers.h"
#include "main/store/catalogues.h"
#include "main/store/translation_hook.h"

namespace {

writer_result recover_record(const file_node& r, const recovery_request& request, std::u16string_view prefix,
                             std::u16string_view long_prefix, recovery_session& session,
                             const std::string* read_ahead) {
    const output_plan out = plan_output(request.folder, prefix, long_prefix, r.path, r.name);
    const std::u16string name = clean_record_name(r.name);
    switch (r.from) {
    case 4: return disk_rec_recy_file_int(r.src, r.size, out, name, request.callback, &session);
    case 3: return disk_rec_raw_file_int(r.disk, r.part, r.img_offset, r.size, out, name, request.callback, &session);
    case 1:
    case 2:
        // The name goes in uncleaned: the writer tests it for an NTFS stream and reads the stream
        // by it.
        return disk_rec_fs_file_int(r.disk, r.part, r.inode, r.size, out, r.name, request.callback, &session,
                                    read_ahead);
    // An origin outside 1 to 4 is passed over without an event.
    default: return writer_result::go_on;
    }
}

}  // namespace

void recover_checked_files(const recovery_request& request, const std::atomic<bool>& abort,
                           const std::function<void()>& invalid_folder) {
    const std::vector<uint32_t>& handles = request.keys;
    if (!handles.empty() && (request.folder.empty() || request.folder.front() != '/')) {
        // A relative folder would put the files wherever the program runs.
        if (invalid_folder) invalid_folder();
        send_finish(request.callback);
        return;
    }
    const std::u16string prefix = translate_key("NAT_RECPREFIX");
    const std::u16string long_prefix = translate_key("NAT_DPATHIVL");
    // Folders, free space and the source tests, learned once for the run.
    recovery_session session;
    std::optional<record_read_ahead> ahead;
    if (handles.size() > 1) ahead.emplace(handles);
    for (std::size_t i = 0; i < handles.size(); ++i) {
        if (abort.load()) break;
        // Comes before the handle check because take(i) also moves the read-ahead window on;
        // without bytes the writer reads the source itself.
        const std::optional<std::string> bytes = ahead ? ahead->take(i) : std::nullopt;
        file_node record;
        if (handles[i] == 0 || !file_node_from_blob(handles[i], record)) continue;
        if (recover_record(record, request, prefix, long_prefix, session, bytes ? &*bytes : nullptr) ==
            writer_result::end_run)
            break;
    }
    // Joins the read-ahead thread, so none of its reads is still running when the finish event
    // goes out.
    ahead.reset();
    send_finish(request.callback);
}

void start_recovery_thread(recovery_request request, const std::atomic<bool>& abort,
                           std::function<void()> invalid_folder) {
    // abort is captured by reference and must outlive the detached thread; the other two are moved
    // in.
    std::thread([request = std::move(request), &abort, invalid_folder = std::move(invalid_folder)] {
        recover_checked_files(request, abort, invalid_folder);
    }).detach();
}
