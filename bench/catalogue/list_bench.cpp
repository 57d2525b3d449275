// The list view, ticks and search at scale: a folder of a million files
// (first list, sort change, date filter, a merge of new rows, the calls the
// UI thread makes), tick-all and the ticked-file list on a million, and a
// search over ten million names. Each figure is set against a baseline
// measured here on the same records: decoding every blob once for the list
// and tick figures, an ordered map for the tick set, and whole-record
// decoding for the search.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "main/store/catalogue_search.h"
#include "main/store/catalogue_views.h"
#include "main/store/catalogues.h"
#include "platform/kit/value.h"

namespace {

double thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wall() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time of this thread, so other load on the machine does not count.
// List passes spread large folders over several cores: their figures also
// give the wall time until the list is ready.
double last_wall = 0;
template <typename F>
double timed(F&& f) {
    const double w = wall();
    const double t = thread_cpu();
    f();
    last_wall = wall() - w;
    return thread_cpu() - t;
}

void report(const char* name, double secs, std::size_t records, double baseline) {
    std::printf("%s: %.1f ms cpu, %.1f ms wall (%.1f ns per record) (ratio %.2f vs baseline)\n", name, secs * 1e3,
                last_wall * 1e3, secs * 1e9 / static_cast<double>(records), secs / baseline);
}

void fill(std::size_t n, std::u16string_view folder) {
    file_node r;
    char date[32];
    for (std::size_t i = 0; i < n; ++i) {
        r = file_node{};
        r.name = u"IMG_" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                 std::u16string(1, static_cast<char16_t>(u'a' + (i / 26) % 26)) + u".jpg";
        std::snprintf(date, sizeof date, "20%02zu-%02zu-%02zu 12:00:00", 10 + i % 14, 1 + i % 12, 1 + i % 28);
        r.date = date;
        r.size = (i * 7919) % 5000000;
        r.ext = u"jpg";
        r.type = u"JPG";
        main_catalogue().add(r, folder);
    }
}

double decode_all(uint32_t node) {
    return timed([&] {
        file_node r;
        for (uint32_t h : main_catalogue().files_of(node, 0, SIZE_MAX)) file_node_from_blob(h, r);
    });
}

void list_figures() {
    constexpr std::size_t n = 1'000'000;
    reset_catalogues();
    fill(n, u"//2. D/big/");
    const uint32_t node = main_catalogue().find_node(u"//2. D/big/");
    const double base = decode_all(node);
    std::printf("list_baseline_decode_all: %.1f ms cpu (%.1f ns per record) (ratio 1.00 vs baseline)\n", base * 1e3,
                base * 1e9 / n);

    // The passes are run here, timed, instead of by the catalogue's worker.
    main_catalogue().stop_worker();
    file_list_view& v = list_view(0);
    v.set_notify([](bool) {});
    const double open = timed([&] { v.set_root(node); });
    report("list_open_quick_fill_ui", open, n, base);
    report("list_first_full", timed([&] { v.refresh(); }), n, base);
    change_both_options([](list_options& o) { o.sort_key = sort_name; });
    report("list_sort_by_name", timed([&] { v.refresh(); }), n, base);
    change_both_options([](list_options& o) {
        o.date_from = parse_date_time(std::string_view("2015-01-01 00:00:00"));
        o.date_to = parse_date_time(std::string_view("2020-01-01 00:00:00"));
        o.date_filter = true;
    });
    report("list_date_filter", timed([&] { v.refresh(); }), n, base);
    fill(10'000, u"//2. D/big/");
    report("list_merge_10k_new", timed([&] { v.refresh(); }), n, base);
    double longest = 0;
    for (std::size_t i = 0; i < 10'000; ++i) longest = std::max(longest, timed([&] { v.row_at(i * 97 % v.size()); }));
    std::printf("list_row_at_longest_ui: %.3f ms cpu (ratio %.2f vs baseline)\n", longest * 1e3, longest / base);

    tick_set& ticks = record_ticks();
    const double map_base = timed([&] {
        std::map<uint32_t, bool> m;
        for (uint32_t h : main_catalogue().files_of(node, 0, SIZE_MAX)) m[h] = true;
    });
    report("ticks_baseline_ordered_map", map_base, n, map_base);
    report("ticks_check_all_ui",
           timed([&] { ticks.set_folder(main_catalogue(), main_catalogue().root_handle(), true); }), n, map_base);
    std::vector<uint32_t> ticked;
    report("ticks_check_files_size_ui", timed([&] { ticks.total_size(); }), n, map_base);
    report("ticks_check_files_handles_ui", timed([&] { ticked = ticks.handles(); }), n, map_base);
    report("ticks_check_files_reply_ui", timed([&] {
               std::vector<int32_t> keys(ticked.begin(), ticked.end());
               kit::value data = kit::value::int_array(std::move(keys));
               data.to_json();  // what the bridge sends
           }),
           n, map_base);
    // Filed by category too, as a scan files them: the category folders
    // count the ticks as well.
    ticks.set_folder(main_catalogue(), main_catalogue().root_handle(), false);
    for (uint32_t h : main_catalogue().files_of(node, 0, SIZE_MAX)) sub_catalogue().add_blob(u"//2. Pictures/jpg/", h);
    report("ticks_check_all_counted_in_categories_ui",
           timed([&] { ticks.set_folder(main_catalogue(), main_catalogue().root_handle(), true); }), n, map_base);
    report("ticks_check_category_counted_in_folders_ui",
           timed([&] { ticks.set_folder(sub_catalogue(), sub_catalogue().find_node(u"//2. Pictures/"), false); }), n,
           map_base);
    v.set_notify({});
}

void search_figures() {
    constexpr std::size_t n = 10'000'000;
    reset_catalogues();
    main_catalogue().stop_worker();
    for (int f = 0; f < 10; ++f) fill(n / 10, u"//2. D/f" + std::u16string(1, static_cast<char16_t>(u'0' + f)) + u"/");
    const double base = timed([&] {
        file_node r;
        std::size_t hits = 0;
        for (uint32_t i = 0; i < main_catalogue().arena().size(); ++i)
            if (file_node_from_blob(main_catalogue().arena().handle_at(i), r) &&
                r.name.find(u"Qz") != std::u16string::npos)
                ++hits;
    });
    report("search_baseline_decode_whole", base, n, base);
    report("ticks_check_all_10m_ui",
           timed([&] { record_ticks().set_folder(main_catalogue(), main_catalogue().root_handle(), true); }), n, base);
    report("search_10m_names",
           timed([&] { search_catalogue(main_catalogue(), list_view(0), record_ticks(), u"Qz", {}); }), n, base);
    reset_catalogues();
}

}  // namespace

int main() {
    list_figures();
    search_figures();
}
