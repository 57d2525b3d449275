/*
 * Runs one recovery: it turns the request's keys into blob handles, loads the record of each
 * handle and passes it to the writer that fits the record's source. Records go one after another
 * in key order and share one session. A key without a record is passed over, while the abort flag
 * or a writer's end_run stops the loop. Both the refused folder and the normal end send the finish
 * to the callback.
 */
#include "main/catalogue/recovery_run.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/catalogue/catalogues.h"
#include "main/catalogue/recovery_paths.h"
#include "main/catalogue/recovery_read_ahead.h"
#include "main/catalogue/recovery_session.h"
#include "main/catalogue/recovery_writers.h"
#include "main/catalogue/script_value_helpers.h"
#include "main/catalogue/translation_hook.h"

namespace {

// A key as a blob handle; 0 (no record) for anything else. Keys from the
// pages may arrive as integral numbers.
uint32_t key_handle(const kit::value& key) {
    int64_t k = 0;
    if (key.has_integer_data()) {
        k = key.get_int64();
    } else if (key.is_float()) {
        const double d = key.get_double();
        // The range test comes before the cast, since casting a double that int64_t cannot hold is
        // undefined. Its negated form also turns NaN away. 7.0 gives 7; 7.5, 0 and 4294967296.0
        // give 0.
        if (!(d >= 1 && d <= double(UINT32_MAX)) || std::floor(d) != d) return 0;
        k = static_cast<int64_t>(d);
    }
    return k > 0 && k <= int64_t{UINT32_MAX} ? static_cast<uint32_t>(k) : 0;
}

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
        return disk_rec_fs_file_int(r.disk, r.part, r.inode, r.size, out, r.name, request.callback, &session,
                                    read_ahead);
    // A source with no writer counts as done, so the run goes on with the next record.
    default: return writer_result::go_on;
    }
}

}  // namespace

void recover_checked_files(const recovery_request& request, const std::atomic<bool>& abort,
                           const std::function<void()>& invalid_folder) {
    // The keys as they are now: the page's array may change while the run goes.
    std::vector<uint32_t> handles;
    if (request.keys.is_array()) {
        // The cap keeps the int32_t index in range: with 2147483648 elements the last index is
        // 2147483647, the largest it can hold.
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(request.keys.length()), int64_t{INT32_MAX} + 1);
        handles.reserve(static_cast<std::size_t>(n));
        for (int64_t i = 0; i < n; ++i)
            handles.push_back(key_handle(value_element(request.keys, static_cast<int32_t>(i))));
    }
    // With no keys nothing is written, so the folder is not tested and the run goes straight to
    // its finish.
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
        // The flag is read here between records only; this loop does not interrupt a writer
        // already at work.
        if (abort.load()) break;
        // Taken before the key is tested, so the read-ahead is asked for each position in turn,
        // even one whose key is 0. The bytes live for this pass of the loop only, and the writer
        // gets a pointer to them.
        const std::optional<std::string> bytes = ahead ? ahead->take(i) : std::nullopt;
        file_node record;
        if (handles[i] == 0 || !file_node_from_blob(handles[i], record)) continue;
        if (recover_record(record, request, prefix, long_prefix, session, bytes ? &*bytes : nullptr) ==
            writer_result::end_run)
            break;
    }
    // The read-ahead is destroyed before the callback hears of the finish.
    ahead.reset();
    send_finish(request.callback);
}

void start_recovery_thread(recovery_request request, const std::atomic<bool>& abort,
                           std::function<void()> invalid_folder) {
    // The thread owns its copies of the request and of invalid_folder, but holds abort by
    // reference: the flag must outlive this detached thread, which cannot be joined.
    std::thread([request = std::move(request), &abort, invalid_folder = std::move(invalid_folder)] {
        recover_checked_files(request, abort, invalid_folder);
    }).detach();
}
