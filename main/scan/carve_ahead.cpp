#include "main/scan/carve_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/disks/engine_pairs.h"
#include "main/scan/fast_scan.h"
#include "main/scan/scan_hooks.h"

namespace {

// A hit as the engine handed it, owning its bytes: the engine's record lives
// only for the call.
struct held_hit {
    std::string name;
    engine_run head{};
    bool head_linked = false;  // head.next named a chain (null or a run)
    std::vector<engine_run> chain;
    bool chain_closed = true;  // the last run led back to the head
    uint32_t time = 0;
    uint64_t size = 0;
    const char* ext = nullptr;  // the engine's kind table: lives as long as the library
};

// Chains come from the libraries: never follow one forever.
constexpr std::size_t chain_guard = 4096;

std::mutex mu;  // guards everything below
std::condition_variable room;
std::condition_variable pass_over;  // passing went false
std::thread worker;
std::vector<held_hit> held;
std::atomic<bool> holding{false};
std::atomic<bool> passing{false};  // the pass has not returned yet
bool dropping = false;
std::size_t held_limit = carve_ahead_hold_limit;
// The scan of the pass that runs. The carver's hit callback carries no
// context: set at each start, before the callback is handed over.
std::atomic<scan_state*> pass_state{nullptr};

held_hit copy_of(const engine_raw_hit& hit) {
    held_hit h;
    h.name.assign(hit.name, strnlen(hit.name, sizeof hit.name));
    h.time = hit.time;
    h.size = hit.size;
    h.ext = hit.ext;
    if (const engine_run* head = hit.runs) {
        h.head = *head;
        h.head.next = h.head.prev = nullptr;
        h.head_linked = head->next != nullptr;
        const engine_run* run = head->next;
        for (std::size_t guard = 0; run && run != head && guard < chain_guard; ++guard) {
            engine_run r = *run;
            r.next = r.prev = nullptr;
            h.chain.push_back(r);
            if (!run->next) h.chain_closed = false;
            run = run->next;
        }
    }
    return h;
}

// Hands a held hit to the builder as the engine's record, links as they were.
void deliver(held_hit& h, engine_raw_cb to) {
    engine_raw_hit hit{};
    std::memcpy(hit.name, h.name.data(), std::min(h.name.size(), sizeof hit.name - 1));
    hit.time = h.time;
    hit.size = h.size;
    hit.ext = h.ext;
    engine_run* head = &h.head;
    head->next = head->prev = nullptr;
    if (h.head_linked) {
        head->next = head->prev = head;
        engine_run* prev = head;
        for (engine_run& r : h.chain) {
            r.prev = prev;
            prev->next = &r;
            prev = &r;
        }
        prev->next = h.chain_closed ? head : nullptr;
        head->prev = prev;
    }
    hit.runs = head;
    to(&hit);
}

// The pass's hit callback: held while the pass runs ahead, passed on after.
void on_hit(engine_raw_hit* hit) {
    if (!hit) return;
    // A paused scan holds the carver here as the builder would.
    if (scan_state* s = pass_state.load()) s->wait_while_paused();
    std::unique_lock lock(mu);
    room.wait(lock, [] { return !holding || dropping || held.size() < held_limit; });
    if (dropping) return;
    if (holding) {
        held.push_back(copy_of(*hit));
        return;
    }
    lock.unlock();
    // Released: the held hits all went out before this one could get here.
    if (auto to = installed_scan_hooks().raw_entry) to(hit);
}

void ignore_aux() {}
void ignore_hit(engine_raw_hit*) {}

// Until the pass has returned. A pass another caller is joining counts as
// running: a new pass set up beside it would clear the carver's stop under
// it, and its hits would be held as the new pass's.
void join_worker(std::unique_lock<std::mutex>& lock) {
    if (!worker.joinable()) {
        pass_over.wait(lock, [] { return !passing.load(); });
        return;
    }
    std::thread t = std::move(worker);
    lock.unlock();
    t.join();
    lock.lock();
}

}  // namespace

bool start_carve_ahead(scan_state& state, const part_t& target, std::size_t hold_limit) {
    cancel_carve_ahead();
    disk_engine& pair = scan_pair();
    if (!pair.loaded() || !target.disk || !target.part) return false;
    const helper_func_tbl_t& h = pair.helper();
    if (!h.set_raw_callback || !h.raw_target || !h.raw_scan) return false;
    if (!deep_scan_has_kinds()) return false;
    std::unique_lock lock(mu);
    join_worker(lock);
    held.clear();
    dropping = false;
    held_limit = std::max<std::size_t>(hold_limit, 1);
    pass_state = &state;
    h.set_raw_callback(&on_hit, &ignore_aux);
    if (h.set_secondary_raw_callback) h.set_secondary_raw_callback(&ignore_hit, &ignore_aux);
    if (h.raw_target(target.disk, target.part) != 0) return false;
    holding = true;
    passing = true;
    worker = std::thread([scan = h.raw_scan] {
        scan();
        std::lock_guard over(mu);
        passing = false;
        pass_over.notify_all();
    });
    return true;
}

void release_carve_ahead() {
    std::unique_lock lock(mu);
    if (!worker.joinable()) return;
    // Delivered under the lock: the carver's next hit waits for the last
    // held one.
    if (auto to = installed_scan_hooks().raw_entry; to && !dropping)
        for (auto& h : held) deliver(h, to);
    held.clear();
    held.shrink_to_fit();
    holding = false;
    room.notify_all();
    join_worker(lock);
}

void cancel_carve_ahead() {
    std::unique_lock lock(mu);
    if (!worker.joinable() && !passing) return;
    dropping = true;
    held.clear();
    holding = false;
    room.notify_all();
    disk_engine& pair = scan_pair();
    if (pair.loaded() && pair.helper().raw_stop) pair.helper().raw_stop();
    join_worker(lock);
    dropping = false;
}

bool carve_ahead_holding() { return holding.load(); }

bool carve_ahead_passing() { return passing.load(); }

std::size_t carve_ahead_held() {
    std::lock_guard lock(mu);
    return held.size();
}

void drop_carve_ahead_hits() {
    std::lock_guard lock(mu);
    if (!holding) return;
    dropping = true;
    held.clear();
    room.notify_all();
}
