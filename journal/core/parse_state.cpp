/*
 * Holds the single shared state object and takes it through its cycle: fresh values and fixed
 * sizes before a parse, closed files and load-time values after it.
 */
#include "journal/core/parse_state.h"

#include "journal/core/debug_outputs.h"

namespace zentrel {

parse_state state;

void setup_parse_state() {
    state.v = parse_values{};
    state.v.cluster_size = 4096;
    state.v.mft_record_size = 1024;
    static const char* const columns[] = {"MFTRef",           "EntrySize",       "EntryName",  "Written",       "LSN",
                                          "target_attribute", "MftClusterIndex", "target_vcn", "OutputFileName"};
    auto& header = extraction_row(0);
    // The loop runs over the row's own cells, so the nine titles must cover as many cells as a row
    // has.
    for (size_t i = 0; i < header.size(); ++i) {
        header[i].text = columns[i];
        header[i].marker = 0;
    }
}

void reset_parse_state() {
    close_debug_file(state.raw_dump);
    state.i30_rows = false;
    state.usn_rows = false;
    close_debug_file(state.i30_csv);
    close_debug_file(state.data_runs_csv);
    close_debug_file(state.usn_csv);
    state.v = parse_values{};
}

extraction_row_cells& extraction_row(uint64_t index) { return state.v.extractions[index]; }

}  // namespace zentrel
