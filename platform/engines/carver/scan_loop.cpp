// The sequential pass: one thread reads large blocks in order, worker threads
// look for signatures at every aligned offset of a block and run the format
// checks, and the calling thread hands the confirmed files on in offset order.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/engines/carver/aligned_bytes.h"
#include "platform/engines/carver/carver.h"
#include "platform/engines/carver/data_window.h"
#include "platform/engines/carver/format_def.h"
#include "platform/engines/carver/kind_list.h"

namespace carver {

namespace {

// Bytes read past a block's end, so that signatures near it can be matched.
constexpr size_t block_tail = 4096;
// File-system structures that no file starts inside are at most this long.
constexpr uint64_t max_claim = 4096;

struct sig_entry {
    uint32_t format;
    std::string_view bytes;
};

// Signatures grouped by their offset in the file, then by their first byte.
struct signature_index {
    struct group {
        uint32_t at;
        std::array<std::vector<sig_entry>, 256> by_byte;
    };
    std::vector<group> groups;
    std::vector<uint32_t> everywhere;
    std::vector<bool> format_on;

    explicit signature_index(const std::vector<bool>& kinds_on) {
        auto table = format_table();
        format_on.assign(table.size(), false);
        for (size_t f = 0; f < table.size(); ++f) {
            size_t first = first_kind_of_format(f);
            for (size_t k = 0; k < table[f]->kinds.size(); ++k)
                if (kinds_on[first + k]) format_on[f] = true;
            // Formats without kinds of their own (file-system records) always
            // run: whatever is enabled, nothing starts inside them.
            if (table[f]->kinds.empty()) format_on[f] = true;
            if (!format_on[f]) continue;
            if (table[f]->probe_everywhere) everywhere.push_back(static_cast<uint32_t>(f));
            for (const signature& s : table[f]->signatures) {
                auto g = std::find_if(groups.begin(), groups.end(), [&](const group& x) { return x.at == s.at; });
                if (g == groups.end()) {
                    groups.emplace_back();
                    groups.back().at = s.at;
                    g = groups.end() - 1;
                }
                g->by_byte[static_cast<uint8_t>(s.bytes[0])].push_back({static_cast<uint32_t>(f), s.bytes});
            }
        }
    }
};

struct block {
    size_t index = 0;
    uint64_t base = 0;
    size_t size = 0;                      // bytes this block scans
    size_t data_size = 0;                 // bytes held: size plus a tail beyond
    uint64_t run_start = 0, run_end = 0;  // the run it belongs to; nothing is read past its end
    aligned_bytes data;
};

struct found_hit {
    carve_hit hit;
    bool weak_end = false;
    // Its end is proven and its length plausible: it may cut a file whose
    // end is only claimed or whose length is far past its kind's usual.
    bool strong = false;
    bool over_long = false;
};

struct block_result {
    uint64_t size = 0;  // bytes scanned
    std::vector<found_hit> hits;
};

struct pass_state {
    std::mutex m;  // guards everything below
    std::condition_variable cv;
    std::deque<std::unique_ptr<block>> queue;
    std::map<size_t, block_result> done;
    // Block buffers are reused: fresh ones would be faulted in and cleared
    // for every block.
    std::vector<aligned_bytes> spare_buffers;
    size_t in_flight = 0;  // blocks read and not yet taken by the caller's thread
    size_t blocks_read = 0;
    bool reading_over = false;
    bool quit = false;
};

carve_hit make_hit(int kind, uint64_t offset, found_file& f) {
    const kind_info& k = carved_kinds()[static_cast<size_t>(kind)];
    carve_hit h;
    h.kind = kind;
    h.kind_name = k.name;
    h.ext = k.ext;
    h.category = k.category;
    h.size = f.size;
    if (f.runs.empty()) {
        h.offset = offset;
        h.runs.push_back({offset, offset + f.size - 1});
    } else {
        h.offset = f.runs.front().first;
        h.runs = std::move(f.runs);
    }
    h.title = std::move(f.title);
    return h;
}

// Runs must hold exactly the file's bytes, inside the scanned range.
bool runs_fit(const found_file& f, uint64_t start, uint64_t limit) {
    uint64_t total = 0;
    for (const byte_run& r : f.runs) {
        if (r.last < r.first || r.first < start || r.last >= limit) return false;
        total += r.last - r.first + 1;
    }
    return total == f.size;
}

// Bytes from `at` held by a file-system structure that starts there (0: none).
uint64_t claim_at(data_window& w, uint64_t at) {
    uint64_t claimed = 0;
    for (const format_def* f : format_table()) {
        if (!f->claim) continue;
        for (const signature& s : f->signatures)
            if (w.equals(at + s.at, s.bytes)) claimed = std::max(claimed, f->claim(w, at));
    }
    return claimed;
}

void scan_block(const block& b, const signature_index& index, const std::vector<bool>& kinds_on, uint32_t alignment,
                data_window& w, block_result& out) {
    const uint64_t range_start = b.run_start;
    auto table = format_table();
    w.set_block(b.data.get(), b.base, b.data_size);
    const uint8_t* data = b.data.get();
    std::vector<uint32_t> candidates;
    // Inside a file-system record that began in an earlier block nothing starts.
    uint64_t claimed_until = 0;
    for (uint64_t back = alignment; back < max_claim && back <= b.base - range_start; back += alignment)
        claimed_until = std::max(claimed_until, b.base - back + claim_at(w, b.base - back));
    for (size_t p = 0; p < b.size; p += alignment) {
        if (w.stopped()) return;
        if (b.base + p < claimed_until) continue;
        candidates.clear();
        for (const auto& g : index.groups) {
            if (p + g.at >= b.data_size) continue;
            for (const sig_entry& e : g.by_byte[data[p + g.at]]) {
                if (p + g.at + e.bytes.size() > b.data_size) continue;
                if (std::memcmp(data + p + g.at, e.bytes.data(), e.bytes.size()) == 0) candidates.push_back(e.format);
            }
        }
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        // A file-system structure here: only its own check looks inside it.
        auto claimer = std::find_if(candidates.begin(), candidates.end(), [&](uint32_t f) {
            if (!table[f]->claim) return false;
            const uint64_t c = table[f]->claim(w, b.base + p);
            if (c) claimed_until = b.base + p + c;
            return c != 0;
        });
        if (claimer != candidates.end()) candidates = {*claimer};
        if (b.base + p >= claimed_until)
            candidates.insert(candidates.end(), index.everywhere.begin(), index.everywhere.end());
        for (uint32_t f : candidates) {
            found_file ff;
            if (!table[f]->check(w, b.base + p, ff)) continue;
            if (ff.size == 0) continue;
            int kind = ff.carved_kind;
            if (kind < 0) {
                if (ff.kind >= table[f]->kinds.size()) continue;
                kind = static_cast<int>(first_kind_of_format(f) + ff.kind);
            }
            if (static_cast<size_t>(kind) >= kinds_on.size() || !kinds_on[static_cast<size_t>(kind)]) continue;
            if (!ff.runs.empty() && !runs_fit(ff, b.base + p, w.limit())) continue;
            found_hit h;
            h.weak_end = ff.weak_end;
            h.over_long = table[f]->usual_max && ff.size > table[f]->usual_max;
            // Text has no signature and no structure to prove its end with.
            h.strong = !ff.weak_end && !h.over_long && !table[f]->probe_everywhere;
            h.hit = make_hit(kind, b.base + p, ff);
            out.hits.push_back(std::move(h));
            break;
        }
    }
}

// Sorted, touching and overlapping runs joined, empty ones dropped.
std::vector<byte_run> merged(std::vector<byte_run> runs) {
    std::erase_if(runs, [](const byte_run& r) { return r.last < r.first; });
    std::sort(runs.begin(), runs.end(), [](const byte_run& a, const byte_run& b) { return a.first < b.first; });
    std::vector<byte_run> out;
    for (const byte_run& r : runs) {
        if (!out.empty() && (out.back().last == UINT64_MAX || r.first <= out.back().last + 1))
            out.back().last = std::max(out.back().last, r.last);
        else out.push_back(r);
    }
    return out;
}

}  // namespace

carve_end carve(const byte_reader& reader, uint64_t start, uint64_t length, const std::vector<bool>& enabled,
                const hit_callback& on_hit, carve_progress& progress, const std::atomic<bool>& stop,
                const carve_options& options) {
    std::vector<byte_run> runs;
    if (length) runs.push_back({start, start + length - 1});
    return carve(reader, std::move(runs), enabled, on_hit, progress, stop, options);
}

carve_end carve(const byte_reader& reader, std::vector<byte_run> runs_in, const std::vector<bool>& enabled,
                const hit_callback& on_hit, carve_progress& progress, const std::atomic<bool>& stop,
                const carve_options& options) {
    const std::vector<byte_run> runs = merged(std::move(runs_in));
    const size_t kind_count = carved_kinds().size();
    std::vector<bool> kinds_on = enabled;
    if (kinds_on.empty()) kinds_on.assign(kind_count, true);
    kinds_on.resize(kind_count, false);
    const signature_index index(kinds_on);

    const uint32_t alignment = std::max<uint32_t>(options.alignment, 1);
    size_t block_size = std::max<size_t>(options.block_size, 64u << 10);
    block_size -= block_size % alignment;
    if (block_size == 0) block_size = alignment;
    unsigned threads = options.threads ? options.threads : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // Blocks read but not yet handed on: bounds memory, and keeps the disk
    // idle while the caller's hit callback waits (a paused scan).
    const size_t max_in_flight = threads + 2;

    uint64_t length = 0;
    size_t block_count = 0;
    for (const byte_run& r : runs) {
        const uint64_t n = r.last - r.first + 1;
        length += n;
        block_count += static_cast<size_t>((n + block_size - 1) / block_size);
    }
    progress.total = length;
    progress.scanned = 0;
    progress.hits = 0;

    pass_state st;

    std::thread read_thread([&] {
        // Blocks go run by run; a run's last block ends with the run.
        size_t run = 0;
        uint64_t at = runs.empty() ? 0 : runs[0].first;
        for (size_t i = 0; i < block_count; ++i) {
            if (at > runs[run].last) at = runs[++run].first;
            const uint64_t limit = runs[run].last + 1;
            auto b = std::make_unique<block>();
            {
                std::unique_lock lk(st.m);
                st.cv.wait(lk, [&] { return st.quit || st.in_flight < max_in_flight; });
                if (st.quit) break;
                ++st.in_flight;
                if (!st.spare_buffers.empty()) {
                    b->data = std::move(st.spare_buffers.back());
                    st.spare_buffers.pop_back();
                }
            }
            if (!b->data) b->data = make_aligned_bytes(block_size + block_tail);
            b->index = i;
            b->base = at;
            b->run_start = runs[run].first;
            b->run_end = limit;
            b->size = static_cast<size_t>(std::min<uint64_t>(block_size, limit - b->base));
            at += b->size;
            size_t want = static_cast<size_t>(std::min<uint64_t>(b->size + block_tail, limit - b->base));
            b->data_size = want;
            int64_t got = reader.read(b->base, b->data.get(), want);
            if (got < 0 && reader.lost()) {
                std::lock_guard lk(st.m);
                --st.in_flight;
                st.spare_buffers.push_back(std::move(b->data));
                break;
            }
            // An unreadable stretch reads as zeros: the pass goes on past bad sectors.
            size_t have = got > 0 ? static_cast<size_t>(got) : 0;
            if (have < want) std::memset(b->data.get() + have, 0, want - have);
            std::lock_guard lk(st.m);
            st.queue.push_back(std::move(b));
            ++st.blocks_read;
            st.cv.notify_all();
        }
        std::lock_guard lk(st.m);
        st.reading_over = true;
        st.cv.notify_all();
    });

    std::vector<std::thread> workers;
    // Ends and joins the threads on every way out, a throwing callback too.
    struct joiner {
        pass_state& st;
        std::thread& reader;
        std::vector<std::thread>& workers;
        ~joiner() {
            {
                std::lock_guard lk(st.m);
                st.quit = true;
                st.cv.notify_all();
            }
            reader.join();
            for (auto& t : workers) t.join();
        }
    } join_all{st, read_thread, workers};
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            data_window w(reader, runs.empty() ? 0 : runs[0].last + 1, stop);
            for (;;) {
                std::unique_ptr<block> b;
                {
                    std::unique_lock lk(st.m);
                    st.cv.wait(lk, [&] { return st.quit || !st.queue.empty() || st.reading_over; });
                    if (st.quit || st.queue.empty()) return;
                    b = std::move(st.queue.front());
                    st.queue.pop_front();
                }
                block_result r;
                r.size = b->size;
                w.set_limit(b->run_end);
                scan_block(*b, index, kinds_on, alignment, w, r);
                w.set_block(nullptr, 0, 0);
                size_t idx = b->index;
                std::lock_guard lk(st.m);
                st.spare_buffers.push_back(std::move(b->data));
                st.done.emplace(idx, std::move(r));
                st.cv.notify_all();
            }
        });
    }

    carve_end result = carve_end::done;
    uint64_t covered_until = 0;
    uint64_t scanned = 0;
    // A file whose end is only claimed, or whose length is far past its
    // kind's usual, is held back until the pass is past it, so that a file
    // starting inside it can cut it short: a wrong end costs at most the
    // file itself, never the files behind it.
    found_hit held{};
    bool holding = false;
    auto deliver = [&](const carve_hit& h) {
        progress.hits.fetch_add(1);
        on_hit(h);
    };
    for (size_t next = 0; next < block_count; ++next) {
        block_result r;
        {
            std::unique_lock lk(st.m);
            auto never_read = [&] { return st.reading_over && next >= st.blocks_read; };
            while (!st.done.count(next) && !stop.load() && !never_read())
                st.cv.wait_for(lk, std::chrono::milliseconds(50));
            if (stop.load()) {
                result = carve_end::stopped;
                break;
            }
            if (!st.done.count(next)) {
                result = carve_end::read_failed;
                break;
            }
            r = std::move(st.done[next]);
            st.done.erase(next);
            --st.in_flight;
            st.cv.notify_all();
        }
        for (found_hit& f : r.hits) {
            if (stop.load()) break;
            carve_hit& h = f.hit;
            if (holding && h.offset >= held.hit.offset + held.hit.size) {
                deliver(held.hit);
                holding = false;
            }
            // Inside a held file: a checked header cuts one whose end is
            // only claimed (weak-end kinds are header-checked too, so a
            // second picture inside a truncated one cuts it as well); an
            // over-long one is cut by proven files only, and keeps what it
            // embeds otherwise.
            if (holding && (held.weak_end || f.strong)) {
                carve_hit& c = held.hit;
                c.size = h.offset - c.offset;
                c.runs = {{c.offset, h.offset - 1}};
                deliver(c);
                holding = false;
                covered_until = h.offset;
            }
            if (h.offset < covered_until) continue;  // inside a file already found
            for (const byte_run& run : h.runs) covered_until = std::max(covered_until, run.last + 1);
            if ((f.weak_end || f.over_long) && h.runs.size() == 1) {
                held = std::move(f);
                holding = true;
            } else {
                deliver(h);
            }
        }
        scanned += r.size;
        progress.scanned = scanned;
    }
    if (holding && !stop.load()) deliver(held.hit);
    if (stop.load() && result == carve_end::done && progress.scanned < length) result = carve_end::stopped;
    return result;
}

}  // namespace carver
