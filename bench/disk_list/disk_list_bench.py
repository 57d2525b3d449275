#!/usr/bin/env python3
"""The program's disk list beside lsblk and blkid on the same machine in the
same run: first with a healthy FAT32 image on a loop device, then with a
slow disk (every read answers after 3 s) and a hanging one (every read
answers after ten minutes) beside it, both read-only loop devices over the
FUSE fixture faulty_disk.

Ours is one "disk_get_disks_parts_async" call through the headless driver,
timed from the call to its callback; lsblk lists the block devices; blkid
(no cache) probes every one of them, bounded here at BLKID_LIMIT_S.
Each figure is one line, "name: value unit (ratio x.xx vs baseline)"; the
baselines are named in the figure and printed on their own lines.

Usage: disk_list_bench.py RESTOMEL_DRIVER FAULTY_DISK [--runs N]"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "driver"))
from driver import Driver  # noqa: E402

FAULTY_DEVICE = os.path.join(HERE, "..", "..", "tests", "fixtures", "faulty_device.sh")
BLKID_LIMIT_S = 60
IMAGE_MIB = 64


def sh(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout.strip()


class DelayedDisk:
    """A FAT16 image served by faulty_disk with every read delayed, and a
    read-only loop device over it."""

    def __init__(self, faulty_disk, work, name, delay_ms):
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        image = os.path.join(self.dir, "image.raw")
        sh("mkfs.fat", "-C", "-F", "16", "-n", name.upper()[:11], image, str(16 << 10))
        self.rules = os.path.join(self.dir, "rules")
        with open(self.rules, "w") as f:
            f.write("slow 0 %d %d\n" % (16 << 20, delay_ms))
        self.mnt = os.path.join(self.dir, "mnt")
        self.loop = None
        sh(FAULTY_DEVICE, "up", faulty_disk, image, self.rules, self.mnt)
        self.loop = sh(FAULTY_DEVICE, "loop", self.mnt)

    def heal(self):
        # Pending reads end once the rules change.
        with open(self.rules, "w"):
            pass

    def down(self):
        self.heal()
        if self.loop:
            subprocess.run(["losetup", "-d", self.loop], capture_output=True)
        subprocess.run(["umount", "-l", self.mnt], capture_output=True)


def timed(cmd, limit=None):
    """Wall seconds of a command; (seconds, finished)."""
    start = time.monotonic()
    try:
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=limit)
        return time.monotonic() - start, True
    except subprocess.TimeoutExpired:
        return time.monotonic() - start, False


def our_list(d):
    """Seconds of one disk list through the driver, and the disks it gave."""
    start = time.monotonic()
    d.call("disk_get_disks_parts_async", Driver.cb("lists"))
    if not d.wait("lists", 600000):
        raise RuntimeError("no disk list")
    took = time.monotonic() - start
    disks, parts = d.callbacks("lists")[-1]
    return took, disks or [], parts or []


def line(name, value, unit, baseline=None):
    if baseline:
        ratio = value / baseline
        print("%s: %.3f %s (ratio %s vs baseline)" % (name, value, unit, "%.2f" % ratio if ratio >= 0.01 else "%.4f" % ratio),
              flush=True)
    else:
        print("%s: %.3f %s" % (name, value, unit), flush=True)


def tools(runs, label):
    lsblk = statistics.median(timed(["lsblk"])[0] for _ in range(runs))
    blkid, finished = timed(["blkid", "-c", "/dev/null"], BLKID_LIMIT_S)
    line("lsblk_%s" % label, lsblk, "s")
    line("blkid_%s" % label, blkid, "s" if finished else "s (stopped at the limit, still probing)")
    return lsblk, blkid


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("driver")
    ap.add_argument("faulty_disk")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("disk_list_bench: needs root (loop devices, FUSE)")
    work = tempfile.mkdtemp(prefix="disk-list-bench.")
    healthy_image = os.path.join(work, "healthy.raw")
    sh("mkfs.fat", "-C", "-F", "32", "-n", "HEALTHY", healthy_image, str(IMAGE_MIB << 10))
    healthy = sh("losetup", "-f", "--show", "-r", healthy_image)
    delayed = []
    session = os.path.join(work, "session")
    os.makedirs(session)
    d = None
    try:
        d = Driver(args.driver, [], cwd=session)
        our_list(d)  # the libraries load and the first probes run
        ours_healthy = statistics.median(our_list(d)[0] for _ in range(args.runs))
        lsblk_h, blkid_h = tools(args.runs, "healthy")
        line("disk_list_healthy", ours_healthy, "s", None)
        line("disk_list_healthy_vs_lsblk", ours_healthy, "s", lsblk_h)
        line("disk_list_healthy_vs_blkid", ours_healthy, "s", blkid_h)

        delayed.append(DelayedDisk(args.faulty_disk, work, "slow", 3000))
        delayed.append(DelayedDisk(args.faulty_disk, work, "hanging", 600000))
        first, disks, parts = our_list(d)
        # Later lists: the hanging disk's probe is still pending.
        later = statistics.median(our_list(d)[0] for _ in range(args.runs))
        quiet = [x["name"] for x in disks if x.get("not_responding")]
        lsblk_s, blkid_s = tools(args.runs, "slow_and_hanging")
        line("disk_list_slow_and_hanging_first_vs_healthy", first, "s", ours_healthy)
        line("disk_list_slow_and_hanging_first_vs_lsblk", first, "s", lsblk_s)
        line("disk_list_slow_and_hanging_first_vs_blkid", first, "s", blkid_s)
        line("disk_list_slow_and_hanging_later_vs_healthy", later, "s", ours_healthy)
        line("disk_list_slow_and_hanging_later_vs_lsblk", later, "s", lsblk_s)
        print("disks_not_responding: %d disks (%s)" % (len(quiet), ", ".join(quiet)), flush=True)
        mine = [x["disk_index"] for x in disks if x["name"] == healthy_image]
        listed = [p for p in parts if mine and p["disk_index"] == mine[0]]
        print("healthy_partitions_listed: %d partitions" % len(listed), flush=True)
    finally:
        for x in delayed:
            x.heal()
        if d:
            d.close()
        for x in delayed:
            x.down()
        subprocess.run(["losetup", "-d", healthy], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
