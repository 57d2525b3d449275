// Parse speed of the journal page loop, with every record decoded and every
// deleted file reported, over journals held in memory. The
// baseline is the least any page loop does: copy every page and test its
// signature, over the same bytes in the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "journal/core/page_fixup.h"
#include "journal/core/parse_driver.h"
#include "journal/core/record_dispatch.h"
#include "journal/core/volume_reader.h"

using namespace zentrel;
using clock_type = std::chrono::steady_clock;

namespace {

// The parser's report callback: it drops what it is given, so the timings hold no cost of output.
void ignore(const char16_t*, const char*, const char*, const char*, const char*, void*) {}

// A file that cannot be opened gives an empty vector, which measure() prints as unavailable.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the low w bytes of v, lowest byte first: 4064 (0x0FE0) in two bytes becomes E0 0F. The
// vector is not grown, so at + w must lie inside it.
void put(std::vector<uint8_t>& b, size_t at, uint64_t v, size_t w) {
    for (size_t i = 0; i < w; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Pages of ten 400-byte records each, with their update sequence applied.
std::vector<uint8_t> generated_journal(size_t bytes) {
    std::vector<uint8_t> out(bytes, 0);
    uint64_t lsn = 1'000'000;
    for (size_t at = 0; at + 4096 <= bytes; at += 4096) {
        std::vector<uint8_t> page(4096, 0x5C);
        std::memcpy(page.data(), "RCRD", 4);
        size_t pos = 64;
        // lsn runs on across pages, 50 per record, so each record's number is 50 above the one
        // before it.
        for (int r = 0; r < 10; ++r, pos += 400, lsn += 50) {
            std::memset(page.data() + pos, 0, 48);
            put(page, pos, lsn, 8);
            put(page, pos + 8, lsn - 50, 8);
            // 352 bytes follow the 48 zeroed header bytes, which fills the 400-byte step.
            put(page, pos + 24, 352, 4);
        }
        // The loop has already moved lsn past the last record, so lsn - 50 is that record's
        // number: 1,000,450 on the first page.
        put(page, 8, lsn - 50, 8);
        put(page, 20, 1, 2);
        put(page, 22, 1, 2);
        // pos is now 64 + 10 * 400 = 4064, the end of the last record.
        put(page, 24, pos, 2);
        put(page, 32, lsn - 50, 8);
        // The update sequence array starts at byte 40 and has nine entries: the sequence number
        // and one saved value for each of the eight 512-byte sectors.
        put(page, 4, 40, 2);
        put(page, 6, 9, 2);
        put(page, 40, 7, 2);
        // This must come after all other writes to the page. It saves the last two bytes of each
        // sector in the array and puts the number 7 in their place: for k = 1, bytes 510 and 511
        // go to 42 and 43.
        for (size_t k = 1; k <= 8; ++k) {
            page[40 + 2 * k] = page[512 * k - 2];
            page[41 + 2 * k] = page[512 * k - 1];
            put(page, 512 * k - 2, 7, 2);
        }
        std::memcpy(out.data() + at, page.data(), 4096);
    }
    return out;
}

// Gives millions of bytes per second, not MiB: 67,108,864 bytes three times in 0.1 s is about
// 2013. The first run is not timed.
template <typename F>
double mb_per_second(size_t bytes, int repeats, F&& run) {
    run();  // warm
    const auto start = clock_type::now();
    for (int i = 0; i < repeats; ++i) run();
    const std::chrono::duration<double> took = clock_type::now() - start;
    return static_cast<double>(bytes) * repeats / took.count() / 1e6;
}

double baseline(const std::vector<uint8_t>& journal, int repeats) {
    static journal_page page;
    // Writing the count to a volatile keeps the compiler from dropping the signature test.
    static volatile uint64_t sink = 0;
    return mb_per_second(journal.size(), repeats, [&] {
        uint64_t found = 0;
        for (size_t at = 0; at + 4096 <= journal.size(); at += 4096) {
            std::memcpy(page.data(), journal.data() + at, 4096);
            asm volatile("" : : "r"(page.data()) : "memory");  // keep the copy
            found += std::memcmp(page.data(), "RCRD", 4) == 0;
        }
        sink = sink + found;
    });
}

void measure(const char* name, const std::vector<uint8_t>& journal, int repeats) {
    if (journal.empty()) {
        std::printf("%s: unavailable\n", name);
        return;
    }
    const double base = baseline(journal, repeats);
    const double parse =
        mb_per_second(journal.size(), repeats, [&] { parse_journal_bytes(journal, 0, nullptr, ignore); });
    std::printf("%s: %.1f MB/s (ratio %.2f vs baseline)\n", name, parse, parse / base);
    std::printf("%s_baseline_page_copy: %.1f MB/s (ratio 1.00 vs baseline)\n", name, base);
}

}  // namespace

int main() {
    const std::string testdata = JOURNAL_TESTDATA;
    // The page loop reports each parse's time on standard error.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;

    measure("journal_parse_logfile_7", read_file(testdata + "/logfile/LogFile_7.bin"), 200);

    char dir[] = "/tmp/zentrel-bench-XXXXXX";
    // Stays empty when the folder or the unpacking fails, so this journal is printed as
    // unavailable and the bench goes on.
    std::vector<uint8_t> xp;
    if (mkdtemp(dir)) {
        const std::string cmd = "unzip -q -o '" + testdata + "/ntfs/7-undel-ntfs.zip' -d '" + dir + "'";
        if (std::system(cmd.c_str()) == 0) xp = read_logfile(std::string(dir) + "/7-undel-ntfs/7-ntfs-undel.dd", 0, 0);
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    }
    measure("journal_parse_7_undel_ntfs", xp, 20);
    // 64 MiB makes 16,384 pages, or 163,840 records.
    measure("journal_parse_generated_64mib", generated_journal(64u << 20), 3);
    return 0;
}
