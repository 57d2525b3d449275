// Inserts, list reads, searches, ticks and resets at once; built with
// ThreadSanitizer by CATALOGUE_STRESS_TSAN to catch races between them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "list_test_support.h"
#include "main/store/catalogue_search.h"

namespace {

using namespace std::chrono_literals;

// Runs the scan, the page, searches, ticks and list passes at once for about
// a second; with resets, the results are also left three times meanwhile.
void everything_at_once(bool with_resets) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;

    threads.emplace_back([&] {  // the scan: one inserter, as under the scan mutex
        for (uint64_t i = 0; !stop; ++i) {
            const std::u16string folder = u"//2. D/" + std::u16string(1, static_cast<char16_t>(u'a' + i % 5)) + u"/";
            const uint32_t h = add_file(
                folder, {.name = u"file" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)), .size = i});
            if (h) sub_catalogue().add_blob(u"//1. Cat/", h);
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {  // the page: opening folders and reading rows
        for (int i = 0; !stop; ++i) {
            const int flag = i % 2;
            file_tree& t = flag == 0 ? main_catalogue() : sub_catalogue();
            list_view(flag).set_root(i % 3 == 0 ? t.root_handle()
                                                : t.find_node(flag == 0 ? u"//2. D/a/" : u"//1. Cat/"));
            for (std::size_t r = 0; r < 50; ++r) shown_list(flag).row_at(r);
            shown_list(flag).export_rows();
            change_both_options([&](list_options& o) {
                o.sort_key = i % 6 - 1;
                o.ignore_zero = i % 2;
            });
            std::this_thread::sleep_for(1ms);
        }
    });
    threads.emplace_back([&] {  // searches one after another, as the page starts them
        std::atomic<bool> searching{false};
        for (int i = 0; !stop; ++i) {
            if (!searching.exchange(true))
                run_request([&searching] {
                    search_catalogue(main_catalogue(), list_view(0), record_ticks(), u"file1", {});
                    searching = false;
                });
            std::this_thread::sleep_for(5ms);
            if (i % 4 == 3) list_view(0).end_search();
        }
        while (searching) std::this_thread::sleep_for(1ms);
    });
    threads.emplace_back([&] {  // ticks
        for (int i = 0; !stop; ++i) {
            record_ticks().set_folder(main_catalogue(), main_catalogue().root_handle(), i % 2 == 0);
            record_ticks().set_folder(sub_catalogue(), sub_catalogue().find_node(u"//1. Cat/"), i % 3 == 0);
            // The newest file, often not yet filed by category.
            if (const uint32_t blobs = main_catalogue().arena().size())
                record_ticks().set(main_catalogue().arena().handle_at(blobs - 1), i % 2 == 1);
            record_ticks().handles();
            std::this_thread::sleep_for(2ms);
        }
    });
    threads.emplace_back([&] {  // worker passes beside the catalogues' own
        while (!stop) {
            list_view(0).refresh();
            list_view(1).refresh();
            std::this_thread::sleep_for(1ms);
        }
    });

    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(300ms);
        if (with_resets) reset_catalogues();  // leaving the results while all of the above runs
    }
    stop = true;
    for (auto& t : threads) t.join();
}

TEST(CatalogueStress, EverythingAtOnce) {
    reset_catalogues();
    recorder notify_main, notify_sub;
    list_view(0).set_notify(notify_main.notice());
    list_view(1).set_notify(notify_sub.notice());
    everything_at_once(true);
    // The program stops a scan before it leaves the results, so the counts
    // are held to account over a run without resets: each tick counted once
    // in both trees, whatever ran beside it, every file filed in both.
    reset_catalogues();
    everything_at_once(false);
    const auto ticked = static_cast<int32_t>(record_ticks().count());
    EXPECT_GT(main_catalogue().file_count(), 0);
    EXPECT_EQ(main_catalogue().info(main_catalogue().root_handle())->ticked, ticked);
    EXPECT_EQ(sub_catalogue().info(sub_catalogue().root_handle())->ticked, ticked);
    reset_catalogues();
    list_view(0).set_notify({});
    list_view(1).set_notify({});
    EXPECT_EQ(record_ticks().count(), 0u);
    EXPECT_EQ(main_catalogue().file_count(), 0);
}

}  // namespace
