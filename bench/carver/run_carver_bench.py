#!/usr/bin/env python3
"""Carver benchmark on volumes made like a user's disk (make_real_volume.py:
NTFS through ntfs-3g, FAT32 through mtools, then quick-formatted), in the
same run on each image:
  ours      a whole-disk deep scan through the headless driver, every
            deep-scan hit ticked and recovered into a folder;
  photorec  PhotoRec in batch mode over the whole image, paranoid, every
            file kind.
A recovered file is a whole original when its MD5 is one in the image's
ground truth; every other recovered file is junk. Time is wall time from
the start of the scan to the last recovered file; memory is the peak
resident set of the tool's process (and its children). Each figure is one
line, "name: value unit (ratio x.xx vs photorec)", ours against PhotoRec's
figure from the same run; PhotoRec's own figures follow without a ratio.

With --free-space, both carve the volume's free space only: ours is the
deep stage of a scan of the volume's partition (its files without names),
PhotoRec runs in its default free-space mode; names end in "_free".

Usage: run_carver_bench.py RESTOMEL_DRIVER [WORKDIR] [--small] [--free-space] [--seed N] [--keep]"""
import argparse
import collections
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "driver"))
from driver import Driver  # noqa: E402

LONG_MS = 3600 * 1000


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def recovered(folder, skip=()):
    """Every regular file below folder as (md5, size)."""
    out = []
    for root, _, names in os.walk(folder):
        for n in names:
            if n in skip:
                continue
            p = os.path.join(root, n)
            if os.path.isfile(p) and not os.path.islink(p):
                out.append((md5_of(p), os.path.getsize(p)))
    return out


def end_driver(d):
    """Closes the driver and reaps it here, for its resource usage; (exit status, peak KiB)."""
    d.proc.stdin.close()
    d.proc.stdout.read()
    _, status, usage = os.wait4(d.proc.pid, 0)
    d.proc.returncode = os.waitstatus_to_exitcode(status)
    return d.proc.returncode, usage.ru_maxrss


def tree(d):
    return [d.call("dir_tree_at", i)[1] for i in range(d.call("dir_tree_size")[1])]


def run_ours(driver, image, work, free_space=False):
    """Whole-disk deep scan (or the partition's scan) and recovery of every hit:
    (files, seconds, scan seconds, peak KiB)."""
    out = os.path.join(work, "ours")
    session = os.path.join(work, "ours-session")
    for p in (out, session):
        shutil.rmtree(p, ignore_errors=True)
        os.makedirs(p)
    d = Driver(driver, ["--image=" + image], cwd=session)
    try:
        d.call("disk_get_disks_parts_async", Driver.cb("lists"))
        if not d.wait("lists", 60000):
            raise RuntimeError("no disk list")
        disks, parts = d.callbacks("lists")[-1]
        disk = next(x for x in disks if x["name"] == os.path.basename(image))["disk_index"]
        t0 = time.monotonic()
        if free_space:
            part = next(p for p in parts if p["disk_index"] == disk)["part_index"]
            reply = d.call("disk_undelete", 0, disk, part, Driver.cb("f"), Driver.cb("p"), Driver.cb("done"))
        else:
            reply = d.call("disk_whole_undelete", disk, 0, Driver.cb("f"), Driver.cb("p"), Driver.cb("done"))
        if reply != ("reply", '{"errmsg": "start undeleting"}'):
            raise RuntimeError("scan not started: %r" % (reply,))
        if not d.wait("done", LONG_MS):
            raise RuntimeError("the scan did not end")
        scan_s = time.monotonic() - t0
        top = next((r for r in tree(d) if r and r["name"].startswith("5. ")), None)
        if top:
            d.call("dir_tree_check", top["key"], 1)
            keys = d.call("get_check_files")[1]["data"]
            reply = d.call("disk_rec_array2", out, keys, Driver.cb("rec"))
            if reply != ("reply", '{"code":200,"msg":"start recovering"}'):
                raise RuntimeError("recovery not started: %r" % (reply,))
            while not any(json.loads(a[0])["code"] == 102 for a in d.callbacks("rec")):
                if not d.wait("rec", LONG_MS):
                    raise RuntimeError("the recovery did not end")
        seconds = time.monotonic() - t0
    except BaseException:
        d.proc.kill()
        d.close()
        raise
    status, peak = end_driver(d)
    if status != 0:
        raise RuntimeError("restomel-driver ended with %d" % status)
    return recovered(out), seconds, scan_s, peak


def run_photorec(image, work, free_space=False):
    """PhotoRec over the whole image (or its free space), paranoid, every kind: (files, seconds, peak KiB)."""
    folder = os.path.join(work, "photorec")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    t0 = time.monotonic()
    proc = subprocess.Popen(["photorec", "/d", os.path.join(folder, "recup_dir"), "/cmd", image,
                             "partition_none,options,paranoid,fileopt,everything,enable,%s,search"
                             % ("freespace" if free_space else "wholespace")],
                            cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    seconds = time.monotonic() - t0
    if proc.returncode != 0:
        raise RuntimeError("photorec ended with %d" % proc.returncode)
    return recovered(folder, skip=("report.xml", "photorec.ses", "photorec.log")), seconds, usage.ru_maxrss


def score(files, truth):
    """Originals found (each counted once) by group, and junk files and bytes."""
    by_md5 = {t["md5"]: t for t in truth}
    found = {}
    junk, junk_bytes = 0, 0
    for md5, size in files:
        if md5 in by_md5:
            found[md5] = by_md5[md5]
        else:
            junk += 1
            junk_bytes += size
    return groups(found.values()), junk, junk_bytes


def groups(rows):
    c = collections.Counter()
    for t in rows:
        c["total"] += 1
        c["kind." + t["kind"]] += 1
        c["state." + t["state"]] += 1
        if t["resident"]:
            c["layout.resident"] += 1
        elif t["fragmented"]:
            c["layout.fragmented"] += 1
        else:
            c["layout.contiguous"] += 1
    return c


def ratio(a, b):
    return "%.2f" % (a / b) if b else ("inf" if a else "1.00")


def report(name, truth, ours, theirs, size):
    lines = []

    def figure(label, value, unit, a=None, b=None):
        text = "%s.%s: %s %s" % (name, label, value, unit)
        if a is not None:
            text += " (ratio %s vs photorec)" % ratio(a, b)
        lines.append(text)

    files_o, sec_o, scan_o, peak_o = ours
    files_p, sec_p, peak_p = theirs
    whole_o, junk_o, junk_bytes_o = score(files_o, truth)
    whole_p, junk_p, junk_bytes_p = score(files_p, truth)
    originals = groups(truth)
    mib = size / (1 << 20)
    figure("image_size", "%.0f" % mib, "MiB")
    keys = ["total"] + sorted(k for k in originals if not k.startswith("kind.") and k != "total") + \
        sorted(k for k in originals if k.startswith("kind."))
    for k in keys:
        figure("originals." + k, originals[k], "files")
    for k in keys:
        figure("ours.whole." + k, whole_o[k], "files", whole_o[k], whole_p[k])
    figure("ours.junk_files", junk_o, "files", junk_o, junk_p)
    figure("ours.junk_bytes", "%.1f" % (junk_bytes_o / 1e6), "MB", junk_bytes_o, junk_bytes_p)
    figure("ours.recovered_files", len(files_o), "files", len(files_o), len(files_p))
    figure("ours.scan_seconds", "%.2f" % scan_o, "s")
    figure("ours.wall_seconds", "%.2f" % sec_o, "s", sec_o, sec_p)
    figure("ours.throughput", "%.1f" % (mib / sec_o), "MiB/s", mib / sec_o, mib / sec_p)
    figure("ours.peak_memory", "%.1f" % (peak_o / 1024), "MiB", peak_o, peak_p)
    for k in keys:
        figure("photorec.whole." + k, whole_p[k], "files")
    figure("photorec.junk_files", junk_p, "files")
    figure("photorec.junk_bytes", "%.1f" % (junk_bytes_p / 1e6), "MB")
    figure("photorec.recovered_files", len(files_p), "files")
    figure("photorec.wall_seconds", "%.2f" % sec_p, "s")
    figure("photorec.throughput", "%.1f" % (mib / sec_p), "MiB/s")
    figure("photorec.peak_memory", "%.1f" % (peak_p / 1024), "MiB")
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("driver")
    ap.add_argument("workdir", nargs="?", default="/tmp/carver-bench")
    ap.add_argument("--small", action="store_true", help="96 MiB volumes, for a quick run")
    ap.add_argument("--free-space", action="store_true", help="carve the volume's free space only, both tools")
    ap.add_argument("--seed", type=int, default=20240611)
    ap.add_argument("--keep", action="store_true", help="keep the recovered files of both tools")
    args = ap.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    suffix = "_small" if args.small else ""
    images = [os.path.join(args.workdir, "%s%s.img" % (fs, suffix)) for fs in ("ntfs", "fat32")]
    if not all(os.path.exists(i + ".truth.json") for i in images):
        subprocess.run([sys.executable, os.path.join(HERE, "make_real_volume.py"), args.workdir,
                        "--seed", str(args.seed)] + (["--small"] if args.small else []), check=True,
                       stdout=sys.stderr)
    driver = os.path.abspath(args.driver)
    for image in images:
        with open(image + ".truth.json", encoding="utf-8") as f:
            truth = json.load(f)
        work = tempfile.mkdtemp(prefix="cbench-run-", dir=args.workdir)
        try:
            subprocess.run(["cat", image], stdout=subprocess.DEVNULL, check=True)  # both read a warm cache
            ours = run_ours(driver, image, work, args.free_space)
            theirs = run_photorec(image, work, args.free_space)
            name = os.path.basename(image).split(".")[0] + ("_free" if args.free_space else "")
            for line in report(name, truth, ours, theirs, os.path.getsize(image)):
                print(line, flush=True)
        finally:
            if not args.keep:
                shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
