/*
 * Gives recovered documents a name taken from the title stored inside them. start_title_extraction
 * runs one detached thread; producers queue blob handles, and for each handle the thread decodes
 * the record, reads its bytes, asks the title library for a title and passes the renamed record to
 * the callback. The queue, the flags and the source are shared under queue_mutex, which is
 * released while a document is being read. The source has to be installed before handles are
 * taken, since a handle met without one is dropped. A stop returns once the thread has drained the
 * queue and ended.
 */
#include "main/scan/title_extraction.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "main/disks/engine_pairs.h"
#include "main/scan/engine_reads.h"
#include "main/store/file_node.h"
#include "platform/base/utf_convert.h"
#include "platform/titles/title_library.h"

namespace {

using namespace std::chrono_literals;

// The title queue: handles, flags and the source, all guarded by
// queue_mutex; the producer and the flag setters notify queue_changed.
std::mutex queue_mutex;
std::condition_variable queue_changed;
std::condition_variable thread_ended;
std::deque<int32_t> queue;
bool paused = false;
bool stopping = false;
bool running = false;
title_record_source source;

// What one extraction's thread owns: its callback and its two buffers.
struct extraction {
    title_callback callback;
    std::unique_ptr<char[]> data{new char[title_input_limit]};
    std::unique_ptr<char[]> title{new char[title_output_size]};
};

void extract_title(extraction& x, const title_record_source& src, int32_t handle) {
    if (!src.decode || !src.file_ext || !src.folder || !x.callback) return;
    file_node record;
    if (!src.decode(handle, record)) return;
    const std::string ext = base::utf16_to_utf8(record.ext);
    // Empty records and those of title_input_limit bytes or more are skipped, so the requested
    // size always fits the data buffer.
    if (!KVTITLE_issupport(ext.c_str()) || record.size == 0 || record.size >= title_input_limit) return;
    const uint64_t got = read_raw(tags_pair(), record.disk, record.part, record.img_offset, record.size, x.data.get());
    if (got == 0) return;
    // Only the bytes read are the document: the rest of the buffer is an
    // earlier record's.
    const char16_t* title = extract_title_bytype(x.data.get(), static_cast<uint32_t>(got), ext.c_str(), x.title.get());
    if (!title) return;
    // Counts to the first zero unit or to the size of the title buffer, so a title without a
    // terminator still ends.
    std::size_t length = 0;
    while (length < title_output_size / sizeof(char16_t) && title[length]) ++length;
    std::u16string name = titled_name(std::u16string_view(title, length), record.ext, src.file_ext);
    if (name.empty()) return;
    // Has to come before name is moved away. An extension of "DOCX" under the folder "//4. Tags"
    // gives "//4. Tags/docx".
    record.path = src.folder() + u"/" + lower_ascii(src.file_ext(name));
    record.name = std::move(name);
    x.callback(record);
}

void extraction_thread(std::shared_ptr<extraction> x) {
    std::unique_lock<std::mutex> lock(queue_mutex);
    for (;;) {
        queue_changed.wait(lock, [] { return !queue.empty() || stopping || paused; });
        // A stop lifts the pause: the queue is finished either way.
        const bool held = paused && !stopping;
        // Ends only on an empty queue, so handles queued before the stop are still worked through.
        if (queue.empty() && stopping) break;
        if (!held && !queue.empty()) {
            const int32_t handle = queue.front();
            queue.pop_front();
            // Copied under the lock, because install_title_record_source may replace it while the
            // document is read unlocked.
            const title_record_source src = source;
            lock.unlock();
            try {
                extract_title(*x, src, handle);
            } catch (const std::exception& e) {
                spdlog::debug("extract title: {}", e.what());
            }
            lock.lock();
        } else if (held) {
            // A pause satisfies the outer wait at once, so without this second wait the loop would
            // spin until the pause ends.
            queue_changed.wait_for(lock, 200ms, [] { return !paused || stopping; });
        }
    }
    x.reset();  // frees both buffers
    spdlog::debug("extract tags done!");
    // Cleared after the buffers are freed, so a start waiting on it never has two sets of them
    // allocated.
    running = false;
    thread_ended.notify_all();
}

}  // namespace

std::u16string lower_ascii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

std::u16string titled_name(std::u16string_view title, std::u16string_view ext,
                           const std::function<std::u16string(std::u16string_view)>& file_ext) {
    // With "  Report " first is 2 and last is 7, so six characters remain; with ext "docx" the
    // result is "Report.docx". A title of spaces alone gives an empty name.
    const std::size_t first = title.find_first_not_of(u' ');
    if (first == std::u16string_view::npos) return {};
    const std::size_t last = title.find_last_not_of(u' ');
    std::u16string name(title.substr(first, last - first + 1));
    if (!file_ext || lower_ascii(file_ext(name)) != ext) {
        name += u'.';
        name += ext;
    }
    return name;
}

void install_title_record_source(title_record_source s) {
    std::lock_guard<std::mutex> lock(queue_mutex);
    source = std::move(s);
}

void start_title_extraction(title_callback callback) {
    // One extraction at a time: an earlier one finishes its queue first.
    stop_title_extraction();
    std::shared_ptr<extraction> x;
    try {
        x = std::make_shared<extraction>();
    } catch (const std::bad_alloc&) {
        spdlog::debug("extract tags: no memory for the buffers");
        return;
    }
    x->callback = std::move(callback);
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        // Drops handles queued since the last thread ended, and their storage too.
        std::deque<int32_t>().swap(queue);
        paused = false;
        stopping = false;
        running = true;
    }
    try {
        std::thread(extraction_thread, std::move(x)).detach();
    } catch (const std::system_error& e) {
        spdlog::debug("extract tags: {}", e.what());
        std::lock_guard<std::mutex> lock(queue_mutex);
        // No thread exists to clear this, and the next stop would wait on it for ever.
        running = false;
    }
}

void queue_title_extraction(int32_t blob_handle) {
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        queue.push_back(blob_handle);
    }
    queue_changed.notify_one();
}

void stop_title_extraction() {
    std::unique_lock<std::mutex> lock(queue_mutex);
    stopping = true;
    while (running) {
        queue_changed.notify_all();
        thread_ended.wait_for(lock, 200ms, [] { return !running; });
    }
}

void pause_title_extraction(bool pause) {
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        paused = pause;
    }
    queue_changed.notify_all();
}

bool title_extraction_running() {
    std::lock_guard<std::mutex> lock(queue_mutex);
    return running;
}
