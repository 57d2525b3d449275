#pragma once
// Names deep-scan hits of documents after their titles, on a thread of its
// own while the deep scan runs.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct file_node;

using title_callback = std::function<void(file_node&)>;

// Before each deep scan; the callback files the renamed copy.
void start_title_extraction(title_callback callback);
// The deep-scan hit callback queues the blob handle of each raw hit.
void queue_title_extraction(int32_t blob_handle);
// Lets the thread finish the queue, then returns once it has ended. A stop
// also lifts a pause for the thread, so a paused scan can still end.
void stop_title_extraction();
void pause_title_extraction(bool paused);
bool title_extraction_running();

// Which catalogue holds the blobs, and the state folders, are the result
// builders' to say (they sit above the scan), so the shell installs these
// with them. Unset, every queued hit is skipped.
struct title_record_source {
    // The record stored under a blob handle; false when there is none.
    std::function<bool(int32_t handle, file_node& record)> decode;
    // The extension of a name, as the catalogue takes it.
    std::function<std::u16string(std::u16string_view name)> file_ext;
    // The folder of titled records: "//4. " and the title-tag text.
    std::function<std::u16string()> folder;
};
void install_title_record_source(title_record_source source);

// The name a record with extension ext gets from a title: spaces trimmed
// at both ends, and "." + ext appended unless the title already ends in
// that extension (letters compared in lower case). Empty for no name.
std::u16string titled_name(std::u16string_view title, std::u16string_view ext,
                           const std::function<std::u16string(std::u16string_view)>& file_ext);
// Lower-cases A to Z only.
std::u16string lower_ascii(std::u16string_view text);
