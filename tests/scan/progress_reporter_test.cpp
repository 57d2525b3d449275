// The shown percent of each stage, from the stage, base, weight and counters.
#include <gtest/gtest.h>

#include "main/scan/fast_scan.h"
#include "main/scan/progress_reporter.h"
#include "main/scan/scan_drivers.h"
#include "main/scan/scan_state.h"

namespace {

// Checks the percent shown for a scan stage, the split of a stage's span among partitions, and the
// cutting of a file-type list. The percent cases share one table: a fast scan shows base + weight
// * done / total, so 20 + 30 * 50 / 200 gives 27.5. The tests share no state.
struct percent_case {
    const char* what;
    int32_t mode, base, weight;
    float stage_pct;
    uint64_t done, total;
    float expected;
};

TEST(ProgressReporter, StagePercents) {
    const percent_case cases[] = {
        {"fast scan share of its weight", scan_mode_fast, 20, 30, 0.0f, 50, 200, 27.5f},
        {"deep scan done is capped below 100", scan_mode_deep, 50, 50, 0.0f, 7, 7, progress_cap},
        {"folder stage of a partition scan is whole at once", scan_mode_folders, 0, 20, 0.0f, 1, 1, 20.0f},
        {"whole-disk folder stage shows its own figure", scan_mode_folders, 0, 100, 15.0f, 1, 1, 15.0f},
        {"journal wait of the second of three partitions", scan_mode_journal_wait, 53, 23, 0.0f, 1, 1, 76.0f},
        {"engine stages over", scan_mode_ending, 10, 10, 0.0f, 0, 0, progress_cap},
        {"engine total of 0 keeps the base", scan_mode_fast, 30, 45, 0.0f, 5, 0, 30.0f},
        {"done past total is only capped", scan_mode_fast, 20, 80, 0.0f, 300, 200, progress_cap},
        {"folder stage is not capped", scan_mode_folders, 90, 20, 0.0f, 1, 1, 110.0f},
    };
    // EXPECT lets the loop go on after a mismatch, and the case's text tells which row failed.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(stage_progress_percent(c.mode, c.base, c.weight, c.stage_pct, c.done, c.total), c.expected)
            << c.what;
}

TEST(ProgressReporter, StageSharesOfMultiPartitionDrivers) {
    // 70 / 3 is 23: bases 30, 53, 76; no partitions keep the whole span.
    EXPECT_EQ(stage_share(70, 3), 23);
    // 45 / 2 is 22.5 and the half is dropped, so the two shares add up to 44, one less than the
    // span.
    EXPECT_EQ(stage_share(45, 2), 22);
    EXPECT_EQ(stage_share(25, 0), 25);
    EXPECT_EQ(stage_share(25, 2), 12);
}

TEST(FileTypeFilter, NamesSplitAtCommas) {
    EXPECT_EQ(file_filter_names("jpg,png"), (std::vector<std::string>{"jpg", "png"}));
    // "--filetype=" alone names one empty kind, which turns every kind off.
    EXPECT_EQ(file_filter_names(""), (std::vector<std::string>{""}));
}

}  // namespace
