#!/usr/bin/env python3
"""Recovery from a dying disk, ours beside the peers on the same device in
the same run. A FAT32 and an NTFS volume made by the real tools (mtools,
ntfs-3g) hold pictures (ImageMagick) and random files (the originals),
written between files that stay and small files deleted before the last
third of the originals is written into their room, so some of those lie in
pieces; then every original is deleted. A few originals that lie in one
piece get one bad sector each. The volume is served through
faulty_disk and read through a read-only loop device over it (--mode image
reads the served file instead), in three states:
  clean      no bad sector (the baseline of each tool's own time);
  bad        the bad sectors fail at once;
  bad_slow   each failing read takes a second, as a failing disk does (a
             tool's time there is about its failed reads in seconds: a tool
             that tries the same bad sector again and again runs for long).
In each state, one after the other:
  ours         a partition scan (fast and deep) through the headless driver,
               then the recovery of every deleted and every carved file;
  fls          `fls -r -d`: the deleted files listed;
  tsk_recover  every deleted file copied out;
  photorec     paranoid, every kind, the whole space.
Figures: files listed; originals recovered whole, per kind; bytes kept (an
original's bytes found at their place in the best copy any output holds of
it, sector by sector); wall seconds; the device's reads. Each figure is one
line, "name: value unit (ratio x.xx vs baseline)", ours against each peer's
figure from the same run; the peers' own figures follow without a ratio.

Usage: fault_recovery_bench.py RESTOMEL_DRIVER FAULTY_DISK [WORKDIR] [--size-mib N] [--only fat32|ntfs]
                               [--mode loop|image] [--bad N] [--keep]
WORKDIR keeps the volumes between runs (made again when missing)."""
import argparse
import collections
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "driver"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "fixtures"))
import dying_disk as dd  # noqa: E402
from driver import Driver  # noqa: E402

LONG_MS = 3600 * 1000
SECTOR = dd.SECTOR
STATES = (("clean", None), ("bad", 0), ("bad_slow", 1000))


# --- the volumes ------------------------------------------------------------

def plan(size_mib, seed, work):
    """The volume's history: (first, gaps, live, second), lists of (name,
    kind, bytes). first, the gaps and live are written interleaved; the gaps
    are deleted; second is written into what they left (so some of its files
    lie in pieces); then first and second are deleted. The originals are
    first + second, about half of a size_mib volume; live files stay."""
    rng = random.Random(seed)
    budget = size_mib * (1 << 20) // 2
    originals, used = [], 0
    pics = dd.pictures(os.path.join(work, "pics"), max(8, size_mib // 4), seed)
    for name, kind, data in pics:
        originals.append((name, kind, data))
        used += len(data)
    n = 0
    while used < budget:
        size = rng.choice([3000, 9000, 40000, 150000, 300000, 700000, 1 << 20])
        originals.append(("Record %03d.bin" % n, "bin", rng.randbytes(size)))
        used += size
        n += 1
    rng.shuffle(originals)
    cut = len(originals) * 2 // 3
    first, second = originals[:cut], originals[cut:]
    # The gaps' room must hold the second round, some of it in pieces.
    room = sum(len(d) for _, _, d in second) * 3 // 2
    sizes = [rng.choice([16384, 65536, 196608]) for _ in first]
    scale = max(1.0, room / sum(sizes))
    gaps = [("Gap %03d.tmp" % i, "gap", rng.randbytes(max(4096, int(size * scale) // 4096 * 4096)))
            for i, size in enumerate(sizes)]
    live = [("Kept %03d.dat" % i, "live", rng.randbytes(rng.choice([2000, 20000, 90000, 250000])))
            for i in range(len(first) // 2)]
    return first, gaps, live, second


def fat_free_bytes(image):
    out = subprocess.run(["mdir", "-i", image, "::/"], check=True, capture_output=True, text=True,
                         env=dd.MTOOLS_ENV).stdout
    line = next(l for l in out.splitlines() if "bytes free" in l)
    return int("".join(c for c in line.split("bytes free")[0] if c.isdigit()))


def write_history(fs, path, size_mib, first, gaps, live, second):
    """Makes the volume by the real tools, following plan()'s history. A
    live filler takes the free room before the gaps are deleted, so the
    second round can only go into the gaps, in pieces where they are small."""
    interleaved = []
    for i, f in enumerate(first):
        interleaved.append(f)
        interleaved.append(gaps[i])
        if i % 2 == 1 and i // 2 < len(live):
            interleaved.append(live[i // 2])
    gap_names = [name for name, _, _ in gaps]
    deleted_at_end = [name for name, _, _ in first + second]
    rng = random.Random(len(first))
    margin = 1 << 20  # room for the folder to grow
    work = tempfile.mkdtemp(dir=os.path.dirname(path))
    try:
        if fs == "fat32":
            dd.make_fat32(path, [(n, d) for n, _, d in interleaved], [], size_mb=size_mib)

            def copy_in(name, data):
                src = os.path.join(work, "src")
                with open(src, "wb") as f:
                    f.write(data)
                subprocess.run(["mcopy", "-i", path, src, "::/" + name], check=True, env=dd.MTOOLS_ENV)

            copy_in("Filler.dat", rng.randbytes(max(0, fat_free_bytes(path) - margin)))
            subprocess.run(["mdel", "-i", path, *("::/" + n for n in gap_names)], check=True, env=dd.MTOOLS_ENV)
            for name, _, data in second:
                copy_in(name, data)
            subprocess.run(["mdel", "-i", path, *("::/" + n for n in deleted_at_end)], check=True,
                           env=dd.MTOOLS_ENV)
            return
        if os.path.exists(path):
            os.remove(path)
        dd.run("truncate", "-s", "%dM" % size_mib, path)
        dd.run("mkntfs", "-F", "-Q", "-q", "-L", "DYING", path)
        mnt = os.path.join(work, "mnt")
        os.makedirs(mnt)
        dd.run("ntfs-3g", path, mnt)
        try:
            dd._fill_mounted(mnt, [(n, d) for n, _, d in interleaved], [])
            st = os.statvfs(mnt)
            dd._fill_mounted(mnt, [("Filler.dat", rng.randbytes(max(0, st.f_bavail * st.f_frsize - margin)))],
                             gap_names)
            dd._fill_mounted(mnt, [(n, d) for n, _, d in second], deleted_at_end)
        finally:
            subprocess.run([dd.UNMOUNT, mnt], check=False)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def make_volume(fs, path, size_mib, seed, bad_count):
    """The volume in path, its originals (the deleted files) in path.files/
    and its truth in path.json: files, kinds, how many lie in pieces, and
    the bad sectors as (image offset, file name), each inside a file that
    lies in one piece."""
    truth_path = path + ".json"
    if os.path.exists(truth_path) and os.path.exists(path):
        with open(truth_path) as f:
            return json.load(f)
    work = tempfile.mkdtemp(dir=os.path.dirname(path))
    keep = path + ".files"
    shutil.rmtree(keep, ignore_errors=True)
    os.makedirs(keep)
    try:
        first, gaps, live, second = plan(size_mib, seed, work)
        files = first + second
        write_history(fs, path, size_mib, first, gaps, live, second)
        with open(path, "rb") as f:
            whole = f.read()
        placed = {}
        for name, _, data in files:
            with open(os.path.join(keep, name), "wb") as f:
                f.write(data)
            try:
                placed[name] = dd.locate(whole, data)
            except AssertionError:
                pass  # in pieces: no bad sector of ours goes there
    finally:
        shutil.rmtree(work, ignore_errors=True)
    rng = random.Random(seed + 1)
    sizes = {name: len(data) for name, _, data in files}
    big = sorted(name for name in placed if sizes[name] >= 4 * SECTOR)
    bad = []
    for name in sorted(rng.sample(big, min(bad_count, len(big)))):
        at = rng.randrange(1, sizes[name] // SECTOR - 1) * SECTOR
        bad.append((placed[name] + at, name))
    truth = {"files": [{"name": n, "kind": k, "size": len(d), "md5": hashlib.md5(d).hexdigest()}
                       for n, k, d in files],
             "live": len(live), "in_pieces": len(files) - len(placed), "bad": bad}
    with open(truth_path, "w") as f:
        json.dump(truth, f)
    return truth


class Originals:
    """What the volume held, sector by sector, to score any tool's output."""

    def __init__(self, image, truth):
        self.files = truth["files"]
        self.by_md5 = {t["md5"]: t for t in self.files}
        self.sector_of = {}
        for t in self.files:
            with open(os.path.join(image + ".files", t["name"]), "rb") as f:
                data = f.read()
            for i in range(0, len(data), SECTOR):
                piece = data[i:i + SECTOR]
                if piece.count(0) != len(piece):
                    self.sector_of[self.key(piece)] = (t["name"], i)

    @staticmethod
    def key(piece):
        return hashlib.blake2b(piece, digest_size=12).digest()

    def score(self, outputs):
        """(whole originals per kind, bytes kept) of a tool's output files."""
        whole = collections.Counter()
        kept = collections.defaultdict(set)  # name -> file offsets of its sectors found in place
        seen = set()
        sizes = {t["name"]: t["size"] for t in self.files}
        for path in outputs:
            with open(path, "rb") as f:
                data = f.read()
            t = self.by_md5.get(hashlib.md5(data).hexdigest())
            if t and t["name"] not in seen:
                seen.add(t["name"])
                whole[t["kind"]] += 1
                whole["all"] += 1
            for i in range(0, len(data), SECTOR):
                hit = self.sector_of.get(self.key(data[i:i + SECTOR]))
                if hit and hit[1] == i:
                    kept[hit[0]].add(hit[1])
        kept_bytes = sum(min(SECTOR, sizes[n] - i) for n, offs in kept.items() for i in offs)
        return whole, kept_bytes

    def kinds(self):
        return sorted({t["kind"] for t in self.files})


def files_below(folder, skip=()):
    out = []
    for root, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(root, n)
            if n not in skip and os.path.isfile(p) and not os.path.islink(p):
                out.append(p)
    return out


# --- the tools --------------------------------------------------------------

def run_ours(driver, device, mode, work):
    """Scan and recovery through the headless driver: (listed, outputs, seconds, scan seconds, done map)."""
    out = os.path.join(work, "ours")
    session = os.path.join(work, "ours-session")
    os.makedirs(session)
    d = Driver(driver, ["--image=" + device.path] if mode == "image" else [], cwd=session)
    try:
        name = "disk" if mode == "image" else device.path
        part = None
        for _ in range(5):
            d.call("disk_get_disks_parts_async", Driver.cb("lists"))
            if not d.wait("lists", 60000):
                raise RuntimeError("no disk list")
            disks, parts = d.callbacks("lists")[-1]
            mine = [x["disk_index"] for x in disks or [] if x["name"] == name]
            found = [p for p in parts or [] if mine and p["disk_index"] == mine[0]]
            if found:
                part = found[0]
                break
        if not part:
            raise RuntimeError("%s is not listed" % name)
        t0 = time.monotonic()
        d.call("load_default_tree", "Disk", "img/disk.png")
        reply = d.call("disk_undelete", 0, part["disk_index"], part["part_index"],
                       Driver.cb("f"), Driver.cb("p"), Driver.cb("done"))
        if reply != ("reply", '{"errmsg": "start undeleting"}'):
            raise RuntimeError("scan not started: %r" % (reply,))
        if not d.wait("done", LONG_MS):
            raise RuntimeError("the scan did not end")
        scan_s = time.monotonic() - t0
        done = d.callbacks("done")[-1][0]
        rows = [d.call("dir_tree_at", i)[1] for i in range(d.call("dir_tree_size")[1])]
        tops = {r["name"][:2]: r for r in rows if r and r["level"] == 1}
        listed = tops["2."]["count"] if "2." in tops else 0
        for prefix in ("2.", "5."):
            if prefix in tops:
                d.call("dir_tree_check", tops[prefix]["key"], 1)
        keys = d.call("get_check_files")[1]["data"]
        if keys:
            reply = d.call("disk_rec_array2", out, keys, Driver.cb("rec"))
            if reply != ("reply", '{"code":200,"msg":"start recovering"}'):
                raise RuntimeError("recovery not started: %r" % (reply,))
            while not any(json.loads(a[0])["code"] == 102 for a in d.callbacks("rec")):
                if not d.wait("rec", LONG_MS):
                    raise RuntimeError("the recovery did not end")
        seconds = time.monotonic() - t0
    except BaseException:
        d.proc.kill()
        raise
    finally:
        d.close()
    return listed, files_below(out), seconds, scan_s, done


def timed(args, cwd=None, capture=False):
    t0 = time.monotonic()
    r = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=capture,
                       stdout=None if capture else subprocess.DEVNULL, stderr=None if capture else subprocess.DEVNULL)
    return r, time.monotonic() - t0


def run_fls(target):
    r, seconds = timed(["fls", "-r", "-d", "-p", target], capture=True)
    listed = [l for l in r.stdout.decode(errors="replace").splitlines()
              if l.startswith(("r/r", "-/r")) and "$OrphanFiles" not in l]
    return len(listed), seconds


def run_tsk_recover(target, work):
    folder = os.path.join(work, "tsk_recover")
    os.makedirs(folder)
    _, seconds = timed(["tsk_recover", target, folder])
    return files_below(folder), seconds


def run_photorec(target, work):
    folder = os.path.join(work, "photorec")
    os.makedirs(folder)
    _, seconds = timed(["photorec", "/log", "/d", os.path.join(folder, "recup_dir"), "/cmd", target,
                        "partition_none,options,paranoid,fileopt,everything,enable,wholespace,search"], cwd=folder)
    return files_below(folder, skip=("report.xml", "photorec.ses", "photorec.log")), seconds


# --- the report -------------------------------------------------------------

def ratio(a, b):
    return "%.2f" % (a / b) if b else ("inf" if a else "1.00")


class Report:
    def __init__(self, prefix):
        self.prefix = prefix

    def line(self, label, value, unit, a=None, b=None, baseline=None):
        text = "%s.%s: %s %s" % (self.prefix, label, value, unit)
        if baseline is not None:
            text += " (ratio %s vs %s)" % (ratio(a, b), baseline)
        print(text, flush=True)


def run_state(args, fs, image, truth, originals, state, delay):
    device = dd.FaultyDevice(os.path.abspath(args.faulty), image, args.workdir)
    work = tempfile.mkdtemp(prefix="frbench-run-", dir=args.workdir)
    try:
        if delay is None:
            device.set_rules([])
        else:
            device.set_rules([("fail", at, SECTOR, delay) for at, _ in truth["bad"]])
        target = device.loop() if args.mode == "loop" else device.path
        figures = {}

        def measure(tool, body):
            device.flush()
            before = device.counts()
            failed_before = len(device.failed_reads())
            result = body()
            after = device.counts()
            figures[tool] = (result, after[0] - before[0], after[1] - before[1])
            if args.failed_log and delay is not None:
                with open(os.path.join(args.workdir, "%s.%s.%s.failed" % (fs, state, tool)), "w") as f:
                    for off, n in device.failed_reads()[failed_before:]:
                        f.write("%d %d\n" % (off, n))

        measure("ours", lambda: run_ours(os.path.abspath(args.driver), device, args.mode, work))
        measure("fls", lambda: run_fls(target))
        measure("tsk_recover", lambda: run_tsk_recover(target, work))
        measure("photorec", lambda: run_photorec(target, work))
    finally:
        device.down()

    r = Report("%s.%s" % (fs, state))
    (listed, ours_out, ours_s, scan_s, done), ours_reads, ours_failed = figures["ours"]
    (fls_listed, fls_s), fls_reads, _ = figures["fls"]
    (tsk_out, tsk_s), tsk_reads, _ = figures["tsk_recover"]
    (pr_out, pr_s), pr_reads, _ = figures["photorec"]
    whole_o, kept_o = originals.score(ours_out)
    whole_t, kept_t = originals.score(tsk_out)
    whole_p, kept_p = originals.score(pr_out)
    kinds = ["all"] + originals.kinds()

    r.line("ours.listed", listed, "files", listed, fls_listed, "fls")
    for k in kinds:
        r.line("ours.whole." + k, whole_o[k], "files", whole_o[k], whole_t[k], "tsk_recover")
        r.line("ours.whole." + k, whole_o[k], "files", whole_o[k], whole_p[k], "photorec")
    r.line("ours.bytes_kept", "%.2f" % (kept_o / 1e6), "MB", kept_o, kept_t, "tsk_recover")
    r.line("ours.bytes_kept", "%.2f" % (kept_o / 1e6), "MB", kept_o, kept_p, "photorec")
    r.line("ours.scan_seconds", "%.2f" % scan_s, "s", scan_s, fls_s, "fls")
    r.line("ours.seconds", "%.2f" % ours_s, "s", ours_s, tsk_s, "tsk_recover")
    r.line("ours.seconds", "%.2f" % ours_s, "s", ours_s, pr_s, "photorec")
    r.line("ours.device_reads", ours_reads, "reads", ours_reads, pr_reads, "photorec")
    r.line("ours.failed_reads", ours_failed, "reads")
    r.line("ours.unreadable_sectors_told", done.get("unreadable_sectors", "-"), "sectors")
    r.line("fls.listed", fls_listed, "files")
    r.line("fls.seconds", "%.2f" % fls_s, "s")
    for k in kinds:
        r.line("tsk_recover.whole." + k, whole_t[k], "files")
    r.line("tsk_recover.bytes_kept", "%.2f" % (kept_t / 1e6), "MB")
    r.line("tsk_recover.seconds", "%.2f" % tsk_s, "s")
    for k in kinds:
        r.line("photorec.whole." + k, whole_p[k], "files")
    r.line("photorec.bytes_kept", "%.2f" % (kept_p / 1e6), "MB")
    r.line("photorec.seconds", "%.2f" % pr_s, "s")
    r.line("photorec.device_reads", pr_reads, "reads")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return ours_s


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("driver")
    ap.add_argument("faulty")
    ap.add_argument("workdir", nargs="?", default="/tmp/fault-recovery-bench")
    ap.add_argument("--size-mib", type=int, default=256)
    ap.add_argument("--only", choices=("fat32", "ntfs"))
    ap.add_argument("--mode", choices=("loop", "image"), default="loop")
    ap.add_argument("--bad", type=int, default=6, help="files that get one bad sector each")
    ap.add_argument("--seed", type=int, default=4242)
    ap.add_argument("--keep", action="store_true", help="keep every tool's output")
    ap.add_argument("--failed-log", action="store_true",
                    help="write each tool's failed reads (offset length) to WORKDIR/FS.STATE.TOOL.failed")
    ap.add_argument("--states", default=",".join(s for s, _ in STATES),
                    help="the states to run, comma-separated (default: all)")
    args = ap.parse_args()
    if dd.can_fault():
        sys.exit("fault_recovery_bench: " + dd.can_fault())
    args.workdir = os.path.abspath(args.workdir)
    os.makedirs(args.workdir, exist_ok=True)
    for fs in ("fat32", "ntfs"):
        if args.only and fs != args.only:
            continue
        image = os.path.join(args.workdir, "%s_%d.img" % (fs, args.size_mib))
        truth = make_volume(fs, image, args.size_mib, args.seed, args.bad)
        originals = Originals(image, truth)
        r = Report(fs)
        r.line("image_size", args.size_mib, "MiB")
        r.line("originals", len(truth["files"]), "files")
        r.line("originals_in_pieces", truth.get("in_pieces", 0), "files")
        r.line("live_files", truth.get("live", 0), "files")
        for k in originals.kinds():
            r.line("originals." + k, sum(1 for t in truth["files"] if t["kind"] == k), "files")
        r.line("bad_sectors", len(truth["bad"]), "sectors")
        clean_s = None
        for state, delay in STATES:
            if state not in args.states.split(","):
                continue
            seconds = run_state(args, fs, image, truth, originals, state, delay)
            if state == "clean":
                clean_s = seconds
            elif clean_s is not None:
                Report("%s.%s" % (fs, state)).line("ours.seconds", "%.2f" % seconds, "s", seconds, clean_s,
                                                   "ours clean")


if __name__ == "__main__":
    main()
