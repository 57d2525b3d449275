#pragma once
// The list views and tick sets of the two catalogues, for the natives.
// Built on first use; they live as long as the process because the
// catalogues' workers run their refresh passes.
#include <functional>

#include "main/store/file_list_view.h"
#include "main/store/ticking.h"

// flag 0 is "main", any other value "sub".
file_list_view& list_view(int flag);
// The list the pages read: "main" while it shows search results.
file_list_view& shown_list(int flag);
// The record tick set of "main", the one set of ticked files.
tick_set& record_ticks();
folder_tick_set& folder_ticks(int flag);

// Every option setter applies to both views.
template <typename F>
void change_both_options(F&& f) {
    list_view(0).change_options(f);
    list_view(1).change_options(f);
}

// Runs body on a thread of its own (folder opening, list export, search);
// such threads are waited for by reset_catalogues.
void run_request(std::function<void()> body);

// Leaving the results: ends any search, waits for the request threads,
// resets both catalogues (joining their workers) and clears the lists and
// every tick.
void reset_catalogues();
