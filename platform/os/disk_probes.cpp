// Probes of disks on threads of their own, with a time bound.
#include "platform/os/disk_probes.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace os {

struct probe_slot {
    std::string disk, kind;
    std::chrono::milliseconds bound{};
    std::chrono::steady_clock::time_point due;
    std::mutex mu;  // guards done and result
    std::condition_variable cv;
    bool done = false;
    std::shared_ptr<void> result;
};

namespace {

// The probes running now, by disk; a probe removes itself when it ends.
// Never destroyed: a late probe may end while the process exits.
std::mutex running_mu;  // guards running and quiet_until
auto& running = *new std::multimap<std::string, std::shared_ptr<probe_slot>>;
// A disk whose probe ended late stays not responding a while longer: the
// program's table and the engines' own are built seconds apart, and a disk
// that answers in one and not in the other moves every letter after it.
auto& quiet_until = *new std::map<std::string, std::chrono::steady_clock::time_point>;

bool late(const probe_slot& s, std::chrono::steady_clock::time_point now) { return now >= s.due; }

// Under running_mu.
bool quiet(const std::string& disk, std::chrono::steady_clock::time_point now) {
    auto it = quiet_until.find(disk);
    if (it == quiet_until.end()) return false;
    if (now < it->second) return true;
    quiet_until.erase(it);
    return false;
}

void finish(const std::shared_ptr<probe_slot>& slot, std::shared_ptr<void> result) {
    {
        std::lock_guard lock(running_mu);
        const auto now = std::chrono::steady_clock::now();
        if (late(*slot, now)) {
            auto& until = quiet_until[slot->disk];
            until = std::max(until, now + 2 * slot->bound);
        }
        auto [first, last] = running.equal_range(slot->disk);
        for (auto it = first; it != last; ++it)
            if (it->second == slot) {
                running.erase(it);
                break;
            }
    }
    {
        std::lock_guard lock(slot->mu);
        slot->result = std::move(result);
        slot->done = true;
    }
    slot->cv.notify_all();
}

}  // namespace

std::shared_ptr<probe_slot> start_disk_probe(const std::string& disk, const std::string& kind,
                                             std::function<std::shared_ptr<void>()> work,
                                             std::chrono::milliseconds bound) {
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<probe_slot> slot;
    {
        std::lock_guard lock(running_mu);
        if (quiet(disk, now)) return nullptr;
        auto [first, last] = running.equal_range(disk);
        for (auto it = first; it != last; ++it) {
            // A read still pending past its bound: the disk does not answer,
            // and another read would only queue behind it.
            if (late(*it->second, now)) return nullptr;
            if (it->second->kind == kind) slot = it->second;
        }
        if (slot) return slot;
        slot = std::make_shared<probe_slot>();
        slot->disk = disk;
        slot->kind = kind;
        slot->bound = bound;
        slot->due = now + bound;
        running.emplace(disk, slot);
    }
    try {
        std::thread([slot, work = std::move(work)] {
            std::shared_ptr<void> result;
            try {
                result = work();
            } catch (...) {
                result = nullptr;
            }
            finish(slot, std::move(result));
        }).detach();
    } catch (...) {
        finish(slot, nullptr);  // no thread to be had: no answer
    }
    return slot;
}

std::shared_ptr<void> wait_disk_probe(const std::shared_ptr<probe_slot>& slot,
                                      std::chrono::steady_clock::time_point deadline) {
    if (!slot) return nullptr;
    std::unique_lock lock(slot->mu);
    slot->cv.wait_until(lock, deadline, [&] { return slot->done; });
    return slot->done ? slot->result : nullptr;
}

bool disk_not_responding(const std::string& disk) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(running_mu);
    if (quiet(disk, now)) return true;
    auto [first, last] = running.equal_range(disk);
    for (auto it = first; it != last; ++it)
        if (late(*it->second, now)) return true;
    return false;
}

}  // namespace os
