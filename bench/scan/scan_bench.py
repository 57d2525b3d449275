#!/usr/bin/env python3
"""The whole road of a scan, ours against The Sleuth Kit and the carving
library, in the same run, on volumes the bench makes itself:
  ntfs   about 1 GiB, written through ntfs-3g: a few thousand small files in
         nested folders, every other one deleted (live and deleted
         interleaved on disk);
  fat32  the same tree on FAT32, written and deleted through mtools.
For each volume:
  (a) a partition scan through the headless driver with no carved kinds
      (--filetype=), from the start to the done callback, against
      `fls -r -d`;
  (b) that scan plus the recovery of every found file, against tsk_recover;
      every deleted original must come out byte-identical in both;
  (a cold) (a) again from an empty page cache, both sides, against
      `fls -r -d` (drop_caches where writable, else the image's own pages
      are evicted; skipped when neither can be done);
  (c) a whole-disk deep scan through the driver, against carve_bench (the
      carving library alone) over the same image, as throughput.
Each figure is one line, "name: value unit (ratio x.xx vs baseline)"; each
time is the best of --repeat runs of that side, taken in turn with the other.

Usage: scan_bench.py RESTOMEL_DRIVER CARVE_BENCH [WORKDIR] [--files N] [--size-mib N] [--only ntfs|fat32]
                    [--repeat N]
       scan_bench.py RESTOMEL_DRIVER --image NTFS_IMAGE   (part (a) alone on a given image)
WORKDIR keeps the images between runs (made again when missing)."""
import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "driver"))
from driver import Driver  # noqa: E402

LONG_MS = 3600 * 1000
# Waits while the mount is busy (anything listing mounted volumes beside us).
UNMOUNT = os.path.join(HERE, "..", "..", "tests", "fixtures", "unmount.sh")
MTOOLS_ENV = {**os.environ, "MTOOLS_SKIP_CHECK": "1"}


def md5_bytes(data):
    return hashlib.md5(data).hexdigest()


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def files_below(folder):
    out = []
    for root, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(root, n)
            if os.path.isfile(p) and not os.path.islink(p):
                out.append(p)
    return out


# --- the volumes ------------------------------------------------------------

def plan_tree(count, seed):
    """(relative path, bytes, deleted) for count files in nested folders; every
    other file of a folder is deleted, so live and deleted clusters interleave."""
    rng = random.Random(seed)
    folders = []
    for a in range(max(1, count // 300)):
        for b in range(3):
            folders.append("Docs%02d/Part%d" % (a, b) if b else "Docs%02d" % a)
    out = []
    for i in range(count):
        folder = folders[i % len(folders)]
        # Mostly small files, a few resident-sized ones, some larger.
        size = rng.choice([rng.randint(100, 600), rng.randint(1000, 16000), rng.randint(16000, 120000)])
        words = (b"line %d of file %d in %s\n" % (i, i, folder.encode())) * 8
        data = (words + rng.randbytes(size))[:size]
        out.append((folder + "/file%05d.dat" % i, data, i % 2 == 1))
    return out


def write_tree(root, tree):
    for rel, data, _ in tree:
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)


def make_ntfs(image, tree, size_mib):
    subprocess.run(["truncate", "-s", "%dM" % size_mib, image], check=True)
    subprocess.run(["mkntfs", "-Q", "-F", "-L", "BENCH", image], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    mnt = tempfile.mkdtemp(prefix="scan-bench-mnt-")
    subprocess.run(["ntfs-3g", image, mnt], check=True)
    try:
        write_tree(mnt, tree)
        for rel, _, deleted in tree:
            if deleted:
                os.unlink(os.path.join(mnt, rel))
    finally:
        subprocess.run([UNMOUNT, mnt], check=True)
        os.rmdir(mnt)


def make_fat32(image, tree, size_mib):
    subprocess.run(["truncate", "-s", "%dM" % size_mib, image], check=True)
    subprocess.run(["mkfs.fat", "-F", "32", "-n", "BENCH", image], check=True, stdout=subprocess.DEVNULL)
    stage = tempfile.mkdtemp(prefix="scan-bench-fat-")
    try:
        write_tree(stage, tree)
        tops = sorted(os.listdir(stage))
        subprocess.run(["mcopy", "-s", "-i", image] + [os.path.join(stage, t) for t in tops] + ["::/"],
                       check=True, env=MTOOLS_ENV)
        gone = ["::/" + rel for rel, _, deleted in tree if deleted]
        for i in range(0, len(gone), 500):
            subprocess.run(["mdel", "-i", image] + gone[i:i + 500], check=True, env=MTOOLS_ENV)
    finally:
        shutil.rmtree(stage, ignore_errors=True)


def volume(work, kind, count, size_mib, seed=22):
    """The image and the md5s of its deleted originals; made when missing."""
    image = os.path.join(work, "%s_%d_%d.img" % (kind, count, size_mib))
    truth = image + ".deleted.json"
    if not (os.path.exists(image) and os.path.exists(truth)):
        tree = plan_tree(count, seed)
        (make_ntfs if kind == "ntfs" else make_fat32)(image + ".part", tree, size_mib)
        os.replace(image + ".part", image)
        with open(truth, "w") as f:
            json.dump([md5_bytes(data) for _, data, deleted in tree if deleted], f)
    with open(truth) as f:
        return image, json.load(f)


# --- the runs ---------------------------------------------------------------

def timed(args, **kw):
    t0 = time.monotonic()
    out = subprocess.run(args, check=True, capture_output=True, **kw)
    return time.monotonic() - t0, out.stdout


def fls_run(image):
    seconds, out = timed(["fls", "-r", "-d", "-p", image])
    return seconds, sum(1 for line in out.splitlines() if line.strip())


def tsk_recover_run(image, out):
    shutil.rmtree(out, ignore_errors=True)
    seconds, _ = timed(["tsk_recover", image, out])
    return seconds


def open_driver(binary, image, session, extra=()):
    d = Driver(binary, ["--image=" + image, *extra], cwd=session)
    d.call("disk_get_disks_parts_async", Driver.cb("lists"))
    if not d.wait("lists", 60000):
        raise RuntimeError("no disk list")
    disks, parts = d.callbacks("lists")[-1]
    disk = next(x for x in disks if x["name"] == os.path.basename(image))["disk_index"]
    return d, disk, [p for p in parts if p["disk_index"] == disk]


def wait_done(d, label="done"):
    if not d.wait(label, LONG_MS):
        raise RuntimeError("no done callback")


def recovery_events(d, label):
    """The event codes of one recovery run, up to its 102 event. Each line is
    read and parsed once, as a page would take it. No wait goes to the driver
    per event: its answer would share the run's output and thread time, a cost
    of the harness and not of the run. A watchdog ends a run that never ends."""
    codes = []
    watchdog = threading.Timer(LONG_MS / 1000, d.proc.kill)
    watchdog.start()
    try:
        while True:
            msg = d._read()
            if msg.get("cb") == label:
                codes.append(json.loads(msg["args"][0])["code"])
                if codes[-1] == 102:
                    return codes
    except EOFError:
        raise RuntimeError("the recovery did not end")
    finally:
        watchdog.cancel()


def partition_scan(binary, image, work, recover_to=None):
    """(a) and (b): seconds to the done callback, records found, last-progress
    seconds, and, with recover_to, seconds to the end of the recovery."""
    session = tempfile.mkdtemp(prefix="scan-bench-session-", dir=work)
    d, _, parts = open_driver(binary, image, session, ["--filetype="])
    try:
        part = parts[0]
        d.call("load_default_tree", "Disk", "img/disk.png")
        # The last run's copies are removed before the clock starts, as for
        # tsk_recover: removing them is no part of either side.
        if recover_to is not None:
            shutil.rmtree(recover_to, ignore_errors=True)
        t0 = time.monotonic()
        reply = d.call("disk_undelete", 0, part["disk_index"], part["part_index"],
                       Driver.cb("found"), Driver.cb("progress"), Driver.cb("done"))
        if reply != ("reply", '{"errmsg": "start undeleting"}'):
            raise RuntimeError("scan not started: %r" % (reply,))
        wait_done(d)
        scan_s = time.monotonic() - t0
        # The last progress map marks the end of the engine stages.
        found = int(d.callbacks("done")[-1][0]["total_num"])
        recover_s = None
        if recover_to is not None:
            key = d.call("dir_tree_root")[1]
            d.call("dir_tree_check", key, 1)
            keys = d.call("get_check_files")[1]["data"]
            reply = d.call("disk_rec_array2", recover_to, keys, Driver.cb("rec"))
            if reply != ("reply", '{"code":200,"msg":"start recovering"}'):
                raise RuntimeError("recovery not started: %r" % (reply,))
            codes = recovery_events(d, "rec")
            recover_s = time.monotonic() - t0
            if any(c >= 400 for c in codes):
                print("# recovery errors: %d" % sum(1 for c in codes if c >= 400))
    finally:
        d.close()
        shutil.rmtree(session, ignore_errors=True)
    return scan_s, found, recover_s


def whole_disk_deep_scan(binary, image, work):
    session = tempfile.mkdtemp(prefix="scan-bench-session-", dir=work)
    d, disk, _ = open_driver(binary, image, session)
    try:
        t0 = time.monotonic()
        reply = d.call("disk_whole_undelete", disk, 0, Driver.cb("f"), Driver.cb("p"), Driver.cb("done"))
        if reply != ("reply", '{"errmsg": "start undeleting"}'):
            raise RuntimeError("scan not started: %r" % (reply,))
        wait_done(d)
        return time.monotonic() - t0
    finally:
        d.close()
        shutil.rmtree(session, ignore_errors=True)


def carver_alone(carve_bench, image, work):
    hits = os.path.join(work, "carve_hits.tsv")
    t0 = time.monotonic()
    subprocess.run([carve_bench, image, hits], check=True, stdout=subprocess.DEVNULL)
    seconds = time.monotonic() - t0
    os.unlink(hits)
    return seconds


def whole_originals(folder, truth):
    have = {md5_of(p) for p in files_below(folder)}
    return sum(1 for m in set(truth) if m in have)


def ratio(a, b):
    return "%.2f" % (a / b) if b else "inf"


def line(name, value, unit, a, b):
    print("%s: %s %s (ratio %s vs baseline)" % (name, value, unit, ratio(a, b)), flush=True)


def drop_caches(image):
    """Empties the page cache before a cold run: all of it through
    drop_caches, or, where that is not writable (a container), the image's
    own pages. Returns how, or None when neither can be done."""
    subprocess.run(["sync"], check=False)
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return "drop_caches"
    except OSError:
        pass
    try:
        fd = os.open(image, os.O_RDONLY)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)
        return "image pages"
    except (OSError, AttributeError):
        return None


def cold_listing(args, kind, image):
    """(a cold): the partition scan and fls -r -d, each from an empty page
    cache, taken in turn."""
    how = drop_caches(image)
    if how is None:
        print("# %s (a cold) skipped: the page cache cannot be emptied here" % kind, flush=True)
        return
    if how != "drop_caches":
        print("# %s (a cold): drop_caches is not writable; the image's own pages are evicted before each "
              "run (programs and libraries stay cached)" % kind, flush=True)
    fls_s, scan_s = float("inf"), float("inf")
    for _ in range(args.repeat):
        drop_caches(image)
        fls_s = min(fls_s, fls_run(image)[0])
        drop_caches(image)
        scan_s = min(scan_s, partition_scan(args.driver, image, args.workdir)[0])
    line(kind + ".fls_listing_cold", "%.3f" % fls_s, "s", fls_s, fls_s)
    line(kind + ".scan_to_done_cold", "%.3f" % scan_s, "s", scan_s, fls_s)
    line(kind + ".scan_cold_vs_goal", "%.3f" % scan_s, "s", scan_s, 1.5 * fls_s)


def bench_volume(args, kind):
    image, truth = volume(args.workdir, kind, args.files, args.size_mib)
    mib = os.path.getsize(image) / (1 << 20)
    print("# %s: %s, %d files, %d deleted" % (kind, image, args.files, len(truth)), flush=True)
    # Page cache warm for both sides.
    fls_run(image)

    fls_s, scan_s = float("inf"), float("inf")
    for _ in range(args.repeat):
        t, fls_n = fls_run(image)
        fls_s = min(fls_s, t)
        t, found, _ = partition_scan(args.driver, image, args.workdir)
        scan_s = min(scan_s, t)
    line(kind + ".fls_listing", "%.3f" % fls_s, "s", fls_s, fls_s)
    line(kind + ".scan_to_done", "%.3f" % scan_s, "s", scan_s, fls_s)
    line(kind + ".scan_vs_goal", "%.3f" % scan_s, "s", scan_s, 1.2 * fls_s + 0.1)
    line(kind + ".fls_deleted_entries", fls_n, "entries", fls_n, fls_n)
    line(kind + ".scan_found_records", found, "records", found, fls_n)
    cold_listing(args, kind, image)

    tsk_out = os.path.join(args.workdir, kind + "_tsk_out")
    our_out = os.path.join(args.workdir, kind + "_our_out")
    tsk_s, rec_s = float("inf"), float("inf")
    for _ in range(args.repeat):
        tsk_s = min(tsk_s, tsk_recover_run(image, tsk_out))
        rec_s = min(rec_s, partition_scan(args.driver, image, args.workdir, recover_to=our_out)[2])
    tsk_files, our_files = len(files_below(tsk_out)), len(files_below(our_out))
    line(kind + ".tsk_recover", "%.3f" % tsk_s, "s", tsk_s, tsk_s)
    line(kind + ".scan_and_recovery", "%.3f" % rec_s, "s", rec_s, tsk_s)
    line(kind + ".tsk_recover_files", tsk_files, "files", tsk_files, tsk_files)
    line(kind + ".recovered_files", our_files, "files", our_files, tsk_files)
    unique = len(set(truth))
    tsk_whole, our_whole = whole_originals(tsk_out, truth), whole_originals(our_out, truth)
    line(kind + ".tsk_whole_originals", tsk_whole, "of %d" % unique, tsk_whole, unique)
    line(kind + ".our_whole_originals", our_whole, "of %d" % unique, our_whole, unique)
    shutil.rmtree(tsk_out, ignore_errors=True)
    shutil.rmtree(our_out, ignore_errors=True)

    if args.carve_bench:
        carve_s, deep_s = float("inf"), float("inf")
        for _ in range(args.repeat):
            carve_s = min(carve_s, carver_alone(args.carve_bench, image, args.workdir))
            deep_s = min(deep_s, whole_disk_deep_scan(args.driver, image, args.workdir))
        line(kind + ".carver_alone", "%.1f" % (mib / carve_s), "MiB/s", mib / carve_s, mib / carve_s)
        line(kind + ".whole_disk_deep_scan", "%.1f" % (mib / deep_s), "MiB/s", mib / deep_s, mib / carve_s)
        line(kind + ".deep_scan_vs_goal", "%.1f" % (mib / deep_s), "MiB/s", mib / deep_s, 0.9 * mib / carve_s)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("driver")
    ap.add_argument("carve_bench", nargs="?")
    ap.add_argument("workdir", nargs="?", default="/tmp/scan-bench")
    ap.add_argument("--image", help="part (a) alone on this NTFS image")
    ap.add_argument("--files", type=int, default=3000)
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--only", choices=("ntfs", "fat32"))
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    args.driver = os.path.abspath(args.driver)
    if args.image:
        image = os.path.abspath(args.image)
        work = tempfile.mkdtemp(prefix="scan-bench-")
        try:
            fls_run(image)
            fls_s, fls_n = fls_run(image)
            scan_s, found, _ = partition_scan(args.driver, image, work)
            line("fls_listing", "%.3f" % fls_s, "s", fls_s, fls_s)
            line("scan_to_done", "%.3f" % scan_s, "s", scan_s, fls_s)
            line("scan_found_records", found, "records", found, fls_n)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return
    args.carve_bench = os.path.abspath(args.carve_bench) if args.carve_bench else None
    os.makedirs(args.workdir, exist_ok=True)
    for kind in ("ntfs", "fat32"):
        if args.only in (None, kind):
            bench_volume(args, kind)


if __name__ == "__main__":
    main()
