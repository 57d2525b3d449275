#pragma once
// Names deep-scan hits of documents after their titles, on a thread of its
// own while the deep scan runs.
#include <cstdint>
#include <functional>

struct file_node;

using title_callback = std::function<void(file_node&)>;

// Before each deep scan; the callback files the renamed copy.
void start_title_extraction(title_callback callback);
// The deep-scan hit callback queues the blob handle of each raw hit.
void queue_title_extraction(int32_t blob_handle);
// Lets the thread finish the queue, then returns once it has ended.
void stop_title_extraction();
void pause_title_extraction(bool paused);
bool title_extraction_running();
