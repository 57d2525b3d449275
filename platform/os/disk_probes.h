#pragma once
// Work on one disk with a time bound: a disk list reads every disk (opens it,
// reads its partition table and boot sectors, asks its mounted file system
// for free space), and one disk that answers slowly or never must not hold
// the others. Each probe runs on a thread of its own; the caller waits for it
// until a deadline and lists the disk as not responding when it is late. A
// probe that is late is left to finish alone, and while it runs nothing else
// is started on that disk: later lists see it as not responding at once,
// and go on doing so for twice the bound after it ends, so that the lists
// built during one refresh agree on which disks answered.
//
// The table of running probes lives in the disk-access shared library, so the
// program and every engine library it loads see the same probes.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace os {

// How long one disk may take to answer a probe. A healthy disk answers a
// probe in milliseconds; the bound leaves room for one busy with a scan on a
// loaded two-core machine, and is short enough that a list with a hung disk
// on the machine is still a matter of seconds.
inline constexpr std::chrono::milliseconds disk_probe_bound{5000};

struct probe_slot;

// Starts work for the disk named by `disk` (a device, image or mount-point
// path) on a thread of its own, unless a probe of the same disk and kind runs
// still within its bound: then that one is shared. Null when the disk does
// not respond (see disk_not_responding). work must not return null.
std::shared_ptr<probe_slot> start_disk_probe(const std::string& disk, const std::string& kind,
                                             std::function<std::shared_ptr<void>()> work,
                                             std::chrono::milliseconds bound = disk_probe_bound);

// The result of a probe once it ends, or null when it has not ended by the
// deadline (or slot is null).
std::shared_ptr<void> wait_disk_probe(const std::shared_ptr<probe_slot>& slot,
                                      std::chrono::steady_clock::time_point deadline);

// True while the disk has a probe running past its bound, or had one that
// ended less than twice its bound ago.
bool disk_not_responding(const std::string& disk);

// Runs work(i) for every disk i of `disks` in parallel, each with the bound;
// gives each result, or null for a disk that did not answer in time. Returns
// within about one bound, however many disks there are. work may outlive the
// call (a late probe): it must hold copies of what it uses, not references.
// kinds[i] names what work(i) reads, so that a probe is shared only by callers
// that read the same.
template <typename T, typename Work>
std::vector<std::shared_ptr<const T>> probe_disks(const std::vector<std::string>& disks,
                                                  const std::vector<std::string>& kinds, Work work,
                                                  std::chrono::milliseconds bound = disk_probe_bound) {
    auto shared = std::make_shared<Work>(std::move(work));
    std::vector<std::shared_ptr<probe_slot>> slots;
    slots.reserve(disks.size());
    for (std::size_t i = 0; i < disks.size(); ++i)
        slots.push_back(start_disk_probe(
            disks[i], kinds[i], [shared, i]() -> std::shared_ptr<void> { return std::make_shared<T>((*shared)(i)); },
            bound));
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::vector<std::shared_ptr<const T>> out;
    out.reserve(disks.size());
    for (const auto& slot : slots) out.push_back(std::static_pointer_cast<const T>(wait_disk_probe(slot, deadline)));
    return out;
}

template <typename T, typename Work>
std::vector<std::shared_ptr<const T>> probe_disks(const std::vector<std::string>& disks, const std::string& kind,
                                                  Work work, std::chrono::milliseconds bound = disk_probe_bound) {
    return probe_disks<T>(disks, std::vector<std::string>(disks.size(), kind), std::move(work), bound);
}

}  // namespace os
