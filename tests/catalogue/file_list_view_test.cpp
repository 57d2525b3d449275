/*
 * Follows a list's rows from the blob to the screen. The first tests take the parts alone: parsing
 * dates, reading single fields of a blob, filtering a record and sorting rows. The rest drive a
 * file_list_view, where set_root shows a quick first screen and a later pass, run by refresh or
 * the worker, builds the full, filtered and sorted list. A pass does nothing until a callback is
 * set, which lets the tests look at the first screen undisturbed. Catalogues, views and options
 * are shared, so the order of set_notify, set_root and option changes matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "list_test_support.h"
#include "main/store/blob_codec.h"
#include "main/store/blob_fields.h"

namespace {

// Adding 100 keeps each number at three digits for the small counts used here, so the names sort
// as text in the order of their numbers: 0 gives "f100" and 39 gives "f139".
std::u16string num(int i) {
    std::u16string s = u"f";
    for (char c : std::to_string(100 + i)) s += static_cast<char16_t>(c);
    return s;
}

// Fields before the bad one are kept and the others stay zero. In "2023-05-01x12" the x stops the
// reading, so the 12 never becomes an hour. A year too large for its field counts as bad, which
// leaves all six at zero.
TEST(ParseDateTime, ReadsFieldsUntilTheFirstBadOne) {
    struct row {
        std::string text;
        date_fields want;
    } rows[] = {
        {"2023-05-01 00:00:01", {2023, 5, 1, 0, 0, 1}},
        {"2023/05/01 12:30:45", {2023, 5, 1, 12, 30, 45}},
        {"2023-05", {2023, 5, 0, 0, 0, 0}},
        {"2023-05-01x12", {2023, 5, 1, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0}},
        {"/", {0, 0, 0, 0, 0, 0}},
        {"99999999999-01-01 00:00:00", {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(parse_date_time(std::string_view(r.text)), r.want) << r.text;
        // The texts are plain ASCII, so widening each char gives the same text for the UTF-16
        // overload.
        std::u16string wide(r.text.begin(), r.text.end());
        EXPECT_EQ(parse_date_time(std::u16string_view(wide)), r.want) << r.text;
    }
}

TEST(BlobFields, SingleFieldsMatchTheWholeDecode) {
    const file_node full{.key = 3,
                         .name = u"name\u4e2d",
                         .path = u"p",
                         .raw_path = u"raw",
                         .date = "2023-05-01 00:00:00",
                         .size = 0x123456789ull,
                         .type = u"T",
                         .ext = u"tmp",
                         .src = u"s",
                         .aux_text = u"a"};
    std::vector<uint8_t> blob;
    ASSERT_TRUE(encode_file_node(full, blob));
    std::u16string name;
    uint64_t size = 0;
    EXPECT_TRUE(blob_name(blob.data(), blob.size(), name));
    EXPECT_TRUE(blob_size(blob.data(), blob.size(), size));
    EXPECT_EQ(name, full.name);
    EXPECT_EQ(size, full.size);
    // The reader may skip what the sort key does not need, so the row's text is compared under
    // each key. Date, size and extension must be there whatever the key is, because the filters
    // read them.
    for (int32_t key : {sort_none, sort_name, sort_date, sort_size, sort_type, sort_path}) {
        file_node r;
        ASSERT_TRUE(blob_list_fields(blob.data(), blob.size(), key, r)) << key;
        EXPECT_EQ(make_row(1, r, key).text, make_row(1, full, key).text) << key;
        EXPECT_EQ(std::tie(r.date, r.size, r.ext), std::tie(full.date, full.size, full.ext));
    }
    // Every cut of the blob is refused, never read past.
    for (std::size_t cut = 0; cut + 1 < blob.size(); ++cut) {
        file_node r;
        // With sort_path the reader has to get as far as the raw path, the blob's last field, so a
        // blob cut inside that field is refused too.
        EXPECT_FALSE(blob_list_fields(blob.data(), cut, sort_path, r)) << cut;
    }
}

TEST(ListFilters, EachFilterKeepsOrDrops) {
    // Both bounds are exclusive: exactly midnight on 1 May is dropped and one second later is
    // kept. A record without a date fails while this filter is on.
    auto with_dates = [](list_options o) {
        o.date_from = parse_date_time(std::string_view("2023-05-01 00:00:00"));
        o.date_to = parse_date_time(std::string_view("2023-05-02 00:00:00"));
        o.date_filter = true;
        return o;
    };
    // A size passes when one of the ranges holds it. With the filter on and no ranges given,
    // nothing can pass, so even 5 bytes are dropped.
    auto with_sizes = [](list_options o, std::vector<std::pair<uint64_t, uint64_t>> r) {
        o.size_ranges = std::move(r);
        o.size_filter = true;
        return o;
    };
    list_options zero;
    zero.ignore_zero = true;
    // The whole extension is compared without regard to case: TMP and Tmp go, while tmp2 and
    // ".tmp" stay.
    list_options temp;
    temp.ignore_temp = true;
    // A leading dollar sign is not enough to hide a file; where it lies counts too. "$Quota" below
    // $Extend goes, "$5 note.txt" in a user's folder stays, and so does a recycled file. Case and
    // the kind of slash make no difference.
    list_options sys;
    sys.ignore_system = true;
    // A folder called Cache counts only inside a browser's or the system's own data, so music kept
    // in E:/Music/Cache/ stays. The name is matched as the end of the path, which is why a file
    // named Cache directly in AppData is dropped.
    list_options cache;
    cache.ignore_cache = true;
    const std::vector<std::pair<uint64_t, uint64_t>> overlapping{{0, 524288}, {524288, 1048576}};
    // Each row turns on one filter at most, so a wrong result points to the filter at fault. Two
    // rows give a record that one path filter would drop to the other one, which must keep it.
    struct row {
        const char* what;
        list_options options;
        file_node record;
        bool keep;
    } rows[] = {
        {"from is strict", with_dates({}), {.date = "2023-05-01 00:00:00"}, false},
        {"a second later", with_dates({}), {.date = "2023-05-01 00:00:01"}, true},
        {"to is strict", with_dates({}), {.date = "2023-05-02 00:00:00"}, false},
        {"no date", with_dates({}), {.date = ""}, false},
        {"date filter off", {}, {.date = ""}, true},
        {"in both ranges", with_sizes({}, overlapping), {.size = 524288}, true},
        {"above all ranges", with_sizes({}, overlapping), {.size = 1048577}, false},
        {"no ranges", with_sizes({}, {}), {.size = 5}, false},
        {"zero size", zero, {.size = 0}, false},
        {"non-zero size", zero, {.size = 1}, true},
        {"TMP", temp, {.ext = u"TMP"}, false},
        {"Tmp", temp, {.ext = u"Tmp"}, false},
        {"tmp2", temp, {.ext = u"tmp2"}, true},
        {".tmp", temp, {.ext = u".tmp"}, true},
        {"$Secure stream", sys, {.name = u"$Secure:$SDS", .raw_path = u"C:/"}, false},
        {"$Quota in $Extend", sys, {.name = u"$Quota", .raw_path = u"C:/$Extend/"}, false},
        {"file below $Extend", sys, {.name = u"$Max", .raw_path = u"D:\\$EXTEND\\$UsnJrnl\\"}, false},
        {"restore point", sys, {.name = u"{3808876b}", .raw_path = u"C:/System Volume Information/"}, false},
        {"page file", sys, {.name = u"pagefile.sys", .raw_path = u"C:/"}, false},
        {"user's dollar file", sys, {.name = u"$5 note.txt", .raw_path = u"C:/Users/a/"}, true},
        {"recycled file stays", sys, {.name = u"$RAB12.jpg", .raw_path = u"C:/$Recycle.Bin/S-1-5-21/"}, true},
        {"system filter off", cache, {.name = u"$MFT", .raw_path = u"C:/"}, true},
        {"chromium cache",
         cache,
         {.name = u"data_1", .raw_path = u"C:/Users/a/AppData/Local/Google/Chrome/User Data/Default/Cache/Cache_Data/"},
         false},
        {"edge code cache",
         cache,
         {.name = u"index",
          .raw_path = u"C:\\Users\\a\\AppData\\Local\\Microsoft\\Edge\\User Data\\Default\\Code Cache\\js\\"},
         false},
        {"firefox cache2",
         cache,
         {.name = u"0A1B", .raw_path = u"C:/Users/a/AppData/Local/Mozilla/Firefox/Profiles/x.default/cache2/entries/"},
         false},
        {"internet explorer",
         cache,
         {.name = u"a.gif", .raw_path = u"C:/Users/a/AppData/Local/Microsoft/Windows/INetCache/IE/"},
         false},
        {"xp temporary internet files",
         cache,
         {.name = u"b.htm", .raw_path = u"C:/Documents and Settings/a/Local Settings/Temporary Internet Files/"},
         false},
        {"user's own Cache folder", cache, {.name = u"song.mp3", .raw_path = u"E:/Music/Cache/"}, true},
        {"a file named Cache", cache, {.name = u"Cache", .raw_path = u"C:/Users/a/AppData/"}, false},
        {"profile file beside the cache",
         cache,
         {.name = u"Bookmarks", .raw_path = u"C:/Users/a/AppData/Local/Google/Chrome/User Data/Default/"},
         true},
        {"cache filter off",
         sys,
         {.name = u"data_1", .raw_path = u"C:/Users/a/AppData/Local/Google/Chrome/User Data/Default/Cache/"},
         true},
    };
    for (const auto& r : rows) EXPECT_EQ(passes_filters(r.options, r.record), r.keep) << r.what;
}

TEST(ListSort, OrdinalCodeUnitOrderBothWays) {
    auto sorted = [](std::vector<std::u16string> in, int32_t key, bool ascending) {
        std::vector<list_row> rows;
        // ref keeps the position in the input, so after sorting it leads back to the name.
        for (uint32_t i = 0; i < in.size(); ++i) rows.push_back(make_row(i, file_node{.name = in[i]}, key));
        sort_rows(rows, key, ascending);
        std::vector<std::u16string> out;
        for (const auto& r : rows) out.push_back(in[r.ref]);
        return out;
    };
    using v = std::vector<std::u16string>;
    // Code units are compared as numbers, so "B" (0x42) comes before "a" (0x61), and a name comes
    // before longer ones that begin with it.
    EXPECT_EQ(sorted({u"a", u"abc", u"B", u"ab"}, sort_name, true), (v{u"B", u"a", u"ab", u"abc"}));
    EXPECT_EQ(sorted({u"a", u"abc", u"B", u"ab"}, sort_name, false), (v{u"abc", u"ab", u"a", u"B"}));
    // sort_none leaves the rows in the order they were given.
    EXPECT_EQ(sorted({u"c", u"a", u"b"}, sort_none, true), (v{u"c", u"a", u"b"}));

    std::vector<list_row> by_date;
    const char* dates[] = {"2023-05-01 00:00:02", "-1-01-01 00:00:00", "2023-05-01 00:00:01", ""};
    for (uint32_t i = 0; i < 4; ++i) by_date.push_back(make_row(i, file_node{.date = dates[i]}, sort_date));
    sort_rows(by_date, sort_date, true);
    std::vector<uint32_t> order;
    for (const auto& r : by_date) order.push_back(r.ref);
    // Dates are ordered by value, not as text, which would put the empty one first. An empty date
    // parses to all zeros, so the year -1 comes before it.
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 3, 2, 0}));
}

class FileListView : public catalogue_test {};

TEST_F(FileListView, QuickFillShowsAtMost24RowsAndThePassCompletesIt) {
    struct row {
        // With 30 folders the first screen holds folders only. With 3 folders it has room for 21
        // files, and the pass then brings all 33 rows. Seven entries fit at once.
        int folders, files;
        std::size_t first, full;
    } rows[] = {{30, 10, 24, 40}, {3, 30, 24, 33}, {2, 5, 7, 7}};
    for (const auto& r : rows) {
        // The rows share one path, so each needs fresh catalogues: 3 + 30 gives 33 only when the
        // 40 entries of the row before are gone.
        SetUp();
        for (int i = 0; i < r.folders; ++i) main_catalogue().make_path(u"//2. D/top/" + num(i) + u"/");
        for (int i = 0; i < r.files; ++i) add_file(u"//2. D/top/", {.name = num(i)});
        file_list_view& v = list_view(0);
        // Without a callback the worker leaves the first screen alone.
        ASSERT_TRUE(v.set_root(main_catalogue().find_node(u"//2. D/top/")));
        EXPECT_EQ(v.size(), r.first) << r.folders << "/" << r.files;
        auto shown = names(v);
        // Folders come first, so the first file stands right behind them, provided the folders
        // have not already filled the screen.
        if (r.folders < 24 && !shown.empty()) {
            EXPECT_EQ(shown[static_cast<std::size_t>(r.folders)], num(0));
        }
        recorder notify;
        v.set_notify(notify.notice());
        v.refresh();
        EXPECT_EQ(v.size(), r.full) << r.folders << "/" << r.files;
        // The worker may run a pass of its own beside this one, so the number of notices has no
        // fixed upper limit here.
        EXPECT_GE(notify.fn->count(), 1u);
    }
}

TEST_F(FileListView, SetRootRefusesZeroAndStaleKeys) {
    // The key is taken before the reset, after which it must not open whatever has taken its
    // place.
    const uint32_t node = main_catalogue().find_node(u"/");
    EXPECT_FALSE(list_view(0).set_root(0));
    main_catalogue().reset();
    EXPECT_FALSE(list_view(0).set_root(node));
    EXPECT_TRUE(list_view(0).set_root(main_catalogue().root_handle()));
}

// Openings run on threads of their own, in any order: only the newest asked
// for is shown, and an older one that runs late changes neither the list nor
// the options set on it since.
TEST_F(FileListView, AnOpeningAskedBeforeAnotherNeverReplacesIt) {
    add_file(u"//2. A/", {.name = u"a"});
    add_file(u"//2. B/", {.name = u"b1"});
    add_file(u"//2. B/", {.name = u"b2"});
    const uint32_t a = main_catalogue().find_node(u"//2. A/");
    const uint32_t b = main_catalogue().find_node(u"//2. B/");
    file_list_view& v = list_view(0);
    for (bool older_runs_first : {true, false}) {
        SCOPED_TRACE(older_runs_first ? "the older runs first" : "the older runs last");
        // ask_root gives out a ticket when an opening is requested, and set_root compares it when
        // the opening runs. The older ticket loses its force as soon as the newer is asked for, so
        // it is refused even if it runs first.
        const uint64_t older = v.ask_root();
        const uint64_t newer = v.ask_root();
        if (older_runs_first) {
            EXPECT_FALSE(v.set_root(a, older));
        }
        EXPECT_TRUE(v.set_root(b, newer));
        // Set between the two openings, so that a late older one would be caught if it touched the
        // options.
        change_both_options([](list_options& o) {
            o.sort_key = sort_name;
            o.ascending = false;
        });
        if (!older_runs_first) {
            EXPECT_FALSE(v.set_root(a, older));
        }
        EXPECT_EQ(v.shown_node(), b);
        // Still the order of the first screen: the new sorting takes effect only with a pass, and
        // without a callback none rebuilds the list. After the refresh below, the names are
        // reversed.
        EXPECT_EQ(names(v), (std::vector<std::u16string>{u"b1", u"b2"}));
        EXPECT_EQ(v.options().sort_key, sort_name);
        // The pass keeps the newer folder too.
        recorder notify;
        v.set_notify(notify.notice());
        v.refresh();
        // Taking the callback away stops the worker's rebuilding again, which the next round needs
        // to see its own first screen.
        v.set_notify({});
        EXPECT_EQ(v.shown_node(), b);
        EXPECT_EQ(names(v), (std::vector<std::u16string>{u"b2", u"b1"}));
    }
    // An opening asked and run at once is the newest.
    EXPECT_TRUE(v.set_root(a));
    EXPECT_EQ(names(v), (std::vector<std::u16string>{u"a"}));
}

TEST_F(FileListView, NoCallbackNoRebuild) {
    add_file(u"//2. D/", {.name = u"a"});
    file_list_view& v = list_view(0);
    // Names the folder without filling the list as set_root does, so rows can only come from a
    // pass.
    v.set_shown_node(main_catalogue().find_node(u"//2. D/"));
    v.refresh();
    EXPECT_EQ(v.size(), 0u);
    recorder notify;
    v.set_notify(notify.notice());
    v.refresh();
    EXPECT_EQ(v.size(), 1u);
}

TEST_F(FileListView, FolderRowsStayFileRowsFilterAndAHiddenRowDoesNotRenotify) {
    main_catalogue().make_path(u"//2. D/sub/");
    add_file(u"//2. D/", {.name = u"zero", .size = 0});
    add_file(u"//2. D/", {.name = u"temp", .ext = u"TMP"});
    add_file(u"//2. D/", {.name = u"keep"});
    recorder notify;
    file_list_view& v = list_view(0);
    v.set_notify(notify.notice());
    v.set_root(main_catalogue().find_node(u"//2. D/"));
    change_both_options([](list_options& o) {
        o.ignore_zero = true;
        o.ignore_temp = true;
    });
    v.refresh();
    // Size and extension filters apply to files; the folder row stays although it has neither.
    EXPECT_EQ(names(v), (std::vector<std::u16string>{u"sub", u"keep"}));
    EXPECT_TRUE(v.row_at(0)->folder);
    // Two of the four entries are hidden. A pass that compared the rows shown with the entries in
    // the folder would see a difference every time and notify without end.
    const std::size_t notices = notify.fn->count();
    v.refresh();
    v.refresh();
    EXPECT_EQ(notify.fn->count(), notices);
    add_file(u"//2. D/", {.name = u"later"});
    v.refresh();
    // One visible row more makes exactly one further notice, whether the worker or this call runs
    // the pass.
    EXPECT_EQ(notify.fn->count(), notices + 1);
    EXPECT_EQ(notify.fn->calls().back(), "false");
    EXPECT_EQ(v.size(), 3u);
}

// The path filters hide folder rows by the folder's own path in the tree,
// and file rows by their path, in a folder opened and in a search.
TEST_F(FileListView, SystemAndBrowserCacheFiltersHideFoldersAndFiles) {
    main_catalogue().make_path(u"//2. C/$Extend/");
    main_catalogue().make_path(u"//2. C/System Volume Information/");
    main_catalogue().make_path(u"//2. C/Users/");
    main_catalogue().make_path(u"//2. C/AppData/Local/Chromium/User Data/Default/Cache/");
    main_catalogue().make_path(u"//2. C/AppData/Local/Chromium/User Data/Default/Extensions/");
    add_file(u"//2. C/", {.name = u"$MFT", .raw_path = u"C:/"});
    add_file(u"//2. C/", {.name = u"$Secure:$SDS", .raw_path = u"C:/"});
    add_file(u"//2. C/", {.name = u"photo.jpg", .raw_path = u"C:/"});
    // Filed directly in //2. C/ but with a raw path inside a browser cache, which shows that a
    // file row is judged by its raw path and not by the folder it is listed in.
    add_file(u"//2. C/", {.name = u"f_000001", .raw_path = u"C:/AppData/Local/Chromium/User Data/Default/Cache/"});
    recorder notify;
    file_list_view& v = list_view(0);
    v.set_notify(notify.notice());
    // Opens the folder first, then sets the filters and runs a pass. The names are sorted
    // afterwards, so the expected lists do not depend on the order of rows.
    const auto show = [&](std::u16string_view folder, bool sys, bool cache) {
        v.set_root(main_catalogue().find_node(folder));
        change_both_options([&](list_options& o) {
            o.ignore_system = sys;
            o.ignore_cache = cache;
        });
        v.refresh();
        auto n = names(v);
        std::sort(n.begin(), n.end());
        return n;
    };
    using list = std::vector<std::u16string>;
    EXPECT_EQ(show(u"//2. C/", false, false),
              (list{u"$Extend", u"$MFT", u"$Secure:$SDS", u"AppData", u"System Volume Information", u"Users",
                    u"f_000001", u"photo.jpg"}));
    // The system filter hides two folders and two files of the eight entries and leaves the
    // browser's cache file alone.
    EXPECT_EQ(show(u"//2. C/", true, false), (list{u"AppData", u"Users", u"f_000001", u"photo.jpg"}));
    EXPECT_EQ(show(u"//2. C/", false, true), (list{u"$Extend", u"$MFT", u"$Secure:$SDS", u"AppData",
                                                   u"System Volume Information", u"Users", u"photo.jpg"}));
    // The Cache folder is hidden by its own path in the tree, while Extensions beside it stays.
    EXPECT_EQ(show(u"//2. C/AppData/Local/Chromium/User Data/Default/", false, true), (list{u"Extensions"}));
    EXPECT_EQ(show(u"//2. C/AppData/Local/Chromium/User Data/Default/", false, false), (list{u"Cache", u"Extensions"}));
    // Sorted by path, the path is read once for both jobs.
    v.set_root(main_catalogue().find_node(u"//2. C/"));
    change_both_options([](list_options& o) {
        o.ignore_system = true;
        o.ignore_cache = true;
        // Sorting by path and filtering by path need the same field, and using both at once must
        // not lose it for either.
        o.sort_key = sort_path;
    });
    v.refresh();
    auto n = names(v);
    std::sort(n.begin(), n.end());
    EXPECT_EQ(n, (list{u"AppData", u"Users", u"photo.jpg"}));
}

TEST_F(FileListView, RowsAddedBetweenPassesMergeIntoTheSortedList) {
    recorder notify;
    file_list_view& v = list_view(0);
    v.set_notify(notify.notice());
    add_file(u"//2. D/", {.name = u"m", .size = 5});
    v.set_root(main_catalogue().find_node(u"//2. D/"));
    change_both_options([](list_options& o) {
        o.sort_key = sort_size;
        o.ascending = false;
    });
    v.refresh();
    // These come after a pass has already built the list, and out of order, so the next pass has
    // to put them in their places around the 5 instead of appending them.
    for (uint64_t s : {7u, 1u, 9u, 5u}) add_file(u"//2. D/", {.name = u"x", .size = s});
    v.refresh();
    add_file(u"//2. D/", {.name = u"y", .size = 6});
    v.refresh();
    std::vector<uint64_t> sizes;
    for (std::size_t i = 0; i < v.size(); ++i) sizes.push_back(v.row_at(i)->size);
    // The two rows of size 5 both stay: equal sort keys do not make rows duplicates.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{9, 7, 6, 5, 5, 1}));
}

TEST_F(FileListView, TheWorkerRefreshesAndNotifies) {
    recorder notify;
    file_list_view& v = list_view(0);
    // The callback is set before the opening, because the worker would otherwise leave the list at
    // its first screen.
    v.set_notify(notify.notice());
    for (int i = 0; i < 40; ++i) add_file(u"//2. D/", {.name = num(i)});
    v.set_root(main_catalogue().find_node(u"//2. D/"));
    ASSERT_TRUE(notify.fn->wait_for(1));
    // No refresh is called here. The first screen stops at 24 rows, so 40 can only come from the
    // worker's pass.
    EXPECT_EQ(v.size(), 40u);
}

TEST_F(FileListView, SearchModeListIsReadForBothFlags) {
    list_view(0).begin_search();
    // Compares addresses: while view 0 shows search results, readers asking for either flag get
    // that very view. Ending the search gives flag 1 its own view back.
    EXPECT_EQ(&shown_list(1), &list_view(0));
    list_view(0).end_search();
    EXPECT_EQ(&shown_list(1), &list_view(1));
}

}  // namespace
