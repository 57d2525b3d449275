// Engine benchmark: the full deleted-file listing of the engines (through the
// scan pair's tables, as the fast scan calls them) against `fls -r -d -p` on
// the same image, in the same run. Prints time, ratio and found/expected.
//   engine_bench NTFS_IMAGE FAT32_IMAGE [EXPECTED_DELETED]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/engines/engine_pair.h"

using namespace enginetest;
using clk = std::chrono::steady_clock;

namespace {

std::set<std::string>* ntfs_out = nullptr;
void on_ntfs(engine_entry* e) {
    std::string p = u16_to_utf8(e->name);
    if (p.rfind("./", 0) == 0) p = p.substr(2);
    ntfs_out->insert(p);
}
void on_aux() {}

// fls -r -d -p: one line per deleted name, "type * inode:\tpath".
// fls runs as a user would start it: without the TZ the engine library sets
// (see fs_volume.cpp); with_tz gives it the same zone setting as the engines.
std::set<std::string> run_fls(const std::string& img, double& seconds, size_t& realloc, bool with_tz = false) {
    auto t0 = clk::now();
    std::string out = run(std::string(with_tz ? "" : "env -u TZ ") + "fls -r -d -p " + img);
    seconds = std::chrono::duration<double>(clk::now() - t0).count();
    std::set<std::string> s;
    realloc = 0;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        if (nl == std::string::npos) nl = out.size();
        std::string line = out.substr(pos, nl - pos);
        pos = nl + 1;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string path = line.substr(tab + 1);
        const std::string tag = " (realloc)";
        if (path.size() > tag.size() && path.compare(path.size() - tag.size(), tag.size(), tag) == 0) {
            ++realloc;
            continue;  // the name's record now holds another file: not a deleted record
        }
        s.insert(path);
    }
    return s;
}

void fat_walk(engine_disk* d, engine_part* p, part_context* ctx, uint32_t id, const std::string& path,
              std::set<std::string>& out, std::vector<uint32_t>& stack) {
    if (stack.size() >= 256) return;
    engine_entry head{};
    head.next = head.prev = &head;
    if (ctx->list_dir(d, p, ctx, id, &head) != 0) return;
    stack.push_back(id);
    for (engine_entry* e = head.next; e != &head; e = e->next) {
        std::string name = entry_name(e, false);
        std::string full = path.empty() ? name : path + "/" + name;
        if (e->flags & 1) out.insert(full);
        bool dir = (e->mode & 0xF000) == 0x4000, on = false;
        for (auto s : stack) on |= s == e->id;
        if (dir && e->id >= 2 && !on) fat_walk(d, p, ctx, e->id, full, out, stack);
    }
    stack.pop_back();
}

void report(const char* fs, double ours, double fls, const std::set<std::string>& mine,
            const std::set<std::string>& theirs, size_t realloc, long expected) {
    size_t common = 0;
    for (const auto& s : mine) common += theirs.count(s);
    std::printf("%s_deleted_listing: %.3f s (ratio %.2f vs fls -r -d %.3f s)\n", fs, ours, ours / fls, fls);
    std::printf("%s_deleted_found: %zu entries (fls %zu, same path %zu, fls realloc names %zu, generator %ld)\n", fs,
                mine.size(), theirs.size(), common, realloc, expected);
    int shown = 0;
    for (const auto& s : theirs)
        if (!mine.count(s) && shown++ < 5) std::printf("  only fls: %s\n", s.c_str());
    shown = 0;
    for (const auto& s : mine)
        if (!theirs.count(s) && shown++ < 5) std::printf("  only engines: %s\n", s.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NTFS_IMAGE FAT32_IMAGE [EXPECTED]\n", argv[0]);
        return 2;
    }
    long expected = argc > 3 ? std::atol(argv[3]) : -1;
    pair pr("Mondry", "Tiskel");
    for (int i = 1; i <= 2; ++i) pr.add_image(argv[i]);

    {  // NTFS: open, root listing, slot 6, slot 14, as run_fast_scan does.
        auto t0 = clk::now();
        engine_disk* d = pr.disk(argv[1]);
        if (!d) return 1;
        engine_part* p = pr.parts(d).at(1);
        part_context ctx{};
        if (pr.td.open_part(d, p, &ctx) != 0) return 1;
        std::set<std::string> mine;
        ntfs_out = &mine;
        pr.td.set_ntfs_callback(&on_ntfs, &on_aux);
        ctx.scan_flag = 1;
        engine_entry head{};
        head.next = head.prev = &head;
        ctx.list_dir(d, p, &ctx, ctx.root_id, &head);
        pr.td.ntfs_after_root(&ctx, &head);
        pr.td.fs_scan();
        double ours = std::chrono::duration<double>(clk::now() - t0).count();
        double fls = 0;
        size_t realloc = 0;
        auto theirs = run_fls(argv[1], fls, realloc);
        report("ntfs", ours, fls, mine, theirs, realloc, expected);
    }
    {  // FAT32: open and the recursive folder walk.
        auto t0 = clk::now();
        engine_disk* d = pr.disk(argv[2]);
        if (!d) return 1;
        engine_part* p = pr.parts(d).at(1);
        part_context ctx{};
        if (pr.td.open_part(d, p, &ctx) != 0) return 1;
        std::set<std::string> mine;
        std::vector<uint32_t> stack;
        fat_walk(d, p, &ctx, ctx.root_id, "", mine, stack);
        pr.td.fs_scan();
        double ours = std::chrono::duration<double>(clk::now() - t0).count();
        double fls = 0;
        size_t realloc = 0;
        auto theirs = run_fls(argv[2], fls, realloc);
        report("fat32", ours, fls, mine, theirs, realloc, expected);
        double fls_tz = 0;
        run_fls(argv[2], fls_tz, realloc, true);
        std::printf("fat32_deleted_listing_vs_fls_with_tz: %.3f s (ratio %.2f vs fls -r -d with TZ set %.3f s)\n", ours,
                    ours / fls_tz, fls_tz);
    }
    return 0;
}
