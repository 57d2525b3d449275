"""Scale run: NTFS volumes written through ntfs-3g and FAT32 volumes written
through mtools, each holding N small files in nested folders with about half
of them deleted (whole folders and single files). On each volume, in the same
run with the page cache warm: `fls -r -d`, `tsk_recover`, and ours through
the headless driver (a scan with no carved kinds, then every found file
recovered). Prints the cost per deleted file, the growth between sizes of
one kind (1.00 is linear), our peak memory, and checks every file we
recovered against tsk_recover's copy of it byte for byte.

usage: scale_bench.py RESTOMEL_DRIVER [--sizes ntfs:50000,ntfs:200000,fat32:50000]
                      [--work DIR] [--keep]
Generated images are kept in the work folder and reused by later runs."""
import argparse
import collections
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "driver"))
from driver import Driver  # noqa: E402

# Bumped whenever the generated content changes, so cached images are remade.
LAYOUT_VERSION = 1
FILES_PER_FOLDER = 100
FOLDERS_PER_TOP = 10
MEMORY_LIMIT_MB = 300
MTOOLS_ENV = {**os.environ, "MTOOLS_SKIP_CHECK": "1"}


# ---- the volumes -------------------------------------------------------------

def layout(count):
    """(folder, name, size, deleted, whole folder deleted) for every file, the same on every run:
    top folders of ten subfolders of 100 files; subfolders 0 and 1 of each top are deleted
    whole, every other file of subfolders 2-7 alone; a third of the names are long names."""
    rng = random.Random(count)
    rows = []
    for i in range(count):
        top, sub = i // (FILES_PER_FOLDER * FOLDERS_PER_TOP), (i // FILES_PER_FOLDER) % FOLDERS_PER_TOP
        folder = "t%04d/s%d" % (top, sub)
        name = ("A long name of file number %d.txt" % i) if i % 3 == 0 else ("f_%d.log" % i)
        whole = sub < 2
        deleted = whole or (2 <= sub < 8 and i % 2 == 0)
        rows.append((folder, name, rng.randint(1, 8000), deleted, whole))
    return rows


def content(i, size):
    """A file's bytes: its number, then seeded noise, so no two files are alike."""
    head = b"%d:" % i
    return (head + random.Random(i).randbytes(size))[:size]


def write_tree(root, rows):
    for i, (folder, name, size, _, _) in enumerate(rows):
        path = os.path.join(root, folder)
        if i % FILES_PER_FOLDER == 0:
            os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, name), "wb") as f:
            f.write(content(i, size))


def make_fat32(image, count):
    rows = layout(count)
    subprocess.run(["truncate", "-s", "%dM" % (128 + count * 10 // 1024), image], check=True)
    subprocess.run(["mkfs.fat", "-F", "32", "-n", "SCALEFAT", image], check=True, stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory(dir=os.path.dirname(image)) as tree:
        write_tree(tree, rows)
        tops = sorted(os.listdir(tree))
        for k in range(0, len(tops), 50):
            subprocess.run(["mcopy", "-s", "-i", image, *(os.path.join(tree, t) for t in tops[k:k + 50]), "::/"],
                           check=True, env=MTOOLS_ENV)
    singles = ["::/%s/%s" % (f, n) for f, n, _, deleted, whole in rows if deleted and not whole]
    folders = sorted({"::/" + f for f, _, _, _, whole in rows if whole})
    for k in range(0, len(singles), 400):
        subprocess.run(["mdel", "-i", image, *singles[k:k + 400]], check=True, env=MTOOLS_ENV)
    for k in range(0, len(folders), 100):
        subprocess.run(["mdeltree", "-i", image, *folders[k:k + 100]], check=True, env=MTOOLS_ENV)


def make_ntfs(image, count):
    rows = layout(count)
    subprocess.run(["truncate", "-s", "%dM" % (256 + count * 8 // 1024), image], check=True)
    subprocess.run(["mkntfs", "-Q", "-F", "-L", "SCALENTFS", image], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    mnt = tempfile.mkdtemp(prefix="scale_mnt.")
    mounted = False
    try:
        subprocess.run(["ntfs-3g", image, mnt], check=True)
        mounted = True
        write_tree(mnt, rows)
        for folder in sorted({f for f, _, _, _, whole in rows if whole}):
            shutil.rmtree(os.path.join(mnt, folder))
        for folder, name, _, deleted, whole in rows:
            if deleted and not whole:
                os.unlink(os.path.join(mnt, folder, name))
    finally:
        if mounted:
            subprocess.run(["umount", mnt], check=True)
        os.rmdir(mnt)


def volume(work, kind, count):
    """The cached image of kind with count files, made when missing."""
    image = os.path.join(work, "%s_%d_v%d.img" % (kind, count, LAYOUT_VERSION))
    if os.path.exists(image):
        return image
    partial = image + ".partial"
    if os.path.exists(partial):
        os.unlink(partial)
    start = time.monotonic()
    (make_ntfs if kind == "ntfs" else make_fat32)(partial, count)
    os.rename(partial, image)
    print("# made %s in %.0f s" % (os.path.basename(image), time.monotonic() - start), flush=True)
    return image


# ---- the three runs ----------------------------------------------------------

def warm(image):
    with open(image, "rb") as f:
        while f.read(1 << 24):
            pass


def run_fls(image):
    start = time.monotonic()
    out = subprocess.run(["fls", "-r", "-d", "-p", image], check=True, capture_output=True, text=True,
                         errors="replace").stdout
    elapsed = time.monotonic() - start
    # Deleted files: a name type of r or - (TSK's orphans) over a regular file record;
    # NTFS's reserved records 16-23 are no deleted files.
    files = [line for line in out.splitlines()
             if line[:3] in ("r/r", "-/r") and "$OrphanFiles/OrphanFile-" not in line]
    return elapsed, len(files)


def run_tsk_recover(image, out):
    start = time.monotonic()
    subprocess.run(["tsk_recover", image, out], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


class Run:
    """Our scan and recovery through the driver; events are counted as they come, not kept."""

    def __init__(self, binary, image, cwd):
        # "--filetype=" turns every carved kind off: the file-system stages alone.
        self.d = Driver(binary, ["--image=" + image, "--filetype="], cwd=cwd)
        self.image = image

    def new_events(self, label):
        got = [e["args"] for e in self.d.events if e.get("cb") == label]
        self.d.events.clear()
        return got

    def part(self):
        self.d.call("disk_get_disks_parts_async", Driver.cb("lists"))
        assert self.d.wait("lists", 60000), "no disk list"
        disks, parts = self.new_events("lists")[-1]
        mine = [x["disk_index"] for x in disks or [] if x["name"] == os.path.basename(self.image)]
        return [p for p in parts or [] if p["disk_index"] in mine][0]

    def scan(self, part):
        self.d.call("load_default_tree", "Disk", "img/disk.png")
        start = time.monotonic()
        reply = self.d.call("disk_undelete", 0, part["disk_index"], part["part_index"], Driver.cb("found"),
                            Driver.cb("progress"), Driver.cb("done"))
        assert reply == ("reply", '{"errmsg": "start undeleting"}'), reply
        while True:
            assert self.d.wait("done", 3600000), "no done callback"
            done = self.new_events("done")
            if done:
                return time.monotonic() - start, int(done[-1][0]["total_num"])

    def recover(self, out):
        key = self.d.call("dir_tree_root")[1]
        self.d.call("dir_tree_check", key, 1)
        keys = self.d.call("get_check_files")[1]["data"]
        start = time.monotonic()
        reply = self.d.call("disk_rec_array2", out, keys, Driver.cb("rec"))
        assert reply == ("reply", '{"code":200,"msg":"start recovering"}'), reply
        codes = collections.Counter()
        errors = collections.Counter()
        while not codes[102]:
            assert self.d.wait("rec", 3600000), "no recovery event"
            for args in self.new_events("rec"):
                e = json.loads(args[0])
                codes[e["code"]] += 1
                if e["code"] >= 400:
                    errors[e["msg"]] += 1
        return time.monotonic() - start, len(keys), codes, errors

    def peak_mb(self):
        with open("/proc/%d/status" % self.d.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def close(self):
        self.d.events.clear()
        self.d.proc.stdin.close()
        self.d.proc.stdout.read()
        return self.d.proc.wait(timeout=120)


# ---- byte-for-byte check against tsk_recover --------------------------------

CLASH = re.compile(r"（\d+）(?=\.[^.]*$|\.$)")
STATE = re.compile(r"^\d\. ")


def digests(root, below_state):
    """relative path -> list of MD5s, with clash numbers removed. Ours: paths below the
    state folders ("2. ..."), a folder kept as "name$" beside a file of its name read
    as "name"; tsk_recover's: paths below its output folder."""
    out = collections.defaultdict(list)
    for folder, dirs, files in os.walk(root):
        for name in files:
            full = os.path.join(folder, name)
            parts = os.path.relpath(full, root).split(os.sep)
            if below_state:
                at = next((i for i, p in enumerate(parts[:-1]) if STATE.match(p)), None)
                if at is None:
                    continue
                parts = [p[:-1] if p.endswith("$") else p for p in parts[at + 1:-1]] + parts[-1:]
            rel = CLASH.sub("", "/".join(parts))
            if rel.endswith("."):
                rel = rel[:-1]
            with open(full, "rb") as f:
                out[rel].append(hashlib.md5(f.read()).hexdigest())
    return out


def compare(ours_root, tsk_root):
    """(identical, differing, only ours, only tsk_recover). A path TSK wrote once for several
    entries of the same name holds the last of them: that one must be among ours."""
    ours = digests(ours_root, True)
    theirs = digests(tsk_root, False)
    identical = differing = only_ours = 0
    for rel, md5s in ours.items():
        if rel not in theirs:
            only_ours += len(md5s)
        elif len(md5s) == 1 and theirs[rel] == md5s:
            identical += 1
        elif theirs[rel][0] in md5s:
            identical += len(md5s)
        else:
            differing += len(md5s)
    only_tsk = sum(1 for rel in theirs if rel not in ours)
    return identical, differing, only_ours, only_tsk


# ---- report -----------------------------------------------------------------

def line(name, value, unit, baseline):
    ratio = value / baseline if baseline else 0.0
    print("%s: %.2f %s (ratio %.2f vs baseline)" % (name, value, unit, ratio), flush=True)


def measure(binary, work, kind, count, keep):
    image = volume(work, kind, count)
    tag = "%s_%dk" % (kind, count // 1000)
    warm(image)
    run_dir = tempfile.mkdtemp(prefix="scale_run.", dir=work)
    try:
        fls_s, fls_files = run_fls(image)
        tsk_out = os.path.join(run_dir, "tsk")
        tsk_s = run_tsk_recover(image, tsk_out)
        run = Run(binary, image, run_dir)
        try:
            scan_s, found = run.scan(run.part())
            rec_s, ticked, codes, errors = run.recover(os.path.join(run_dir, "ours"))
            peak = run.peak_mb()
        finally:
            run.close()
        ours_root = os.path.join(run_dir, "ours")
        identical, differing, only_ours, only_tsk = compare(ours_root, tsk_out)
    finally:
        if not keep:
            shutil.rmtree(run_dir, ignore_errors=True)
    per = 1e6 / max(fls_files, 1)
    figures = {"fls": fls_s, "tsk_recover": tsk_s, "ours": scan_s + rec_s}
    line(tag + "_fls_per_deleted_file", fls_s * per, "us", fls_s * per)
    line(tag + "_tsk_recover_per_deleted_file", tsk_s * per, "us", fls_s * per)
    line(tag + "_ours_scan_per_deleted_file", scan_s * per, "us", fls_s * per)
    line(tag + "_ours_recovery_per_deleted_file", rec_s * per, "us", tsk_s * per)
    line(tag + "_ours_scan_and_recovery_per_deleted_file", (scan_s + rec_s) * per, "us", tsk_s * per)
    line(tag + "_ours_peak_memory", peak, "MB", MEMORY_LIMIT_MB)
    line(tag + "_ours_found_records", found, "records", fls_files)
    line(tag + "_ours_files_done", codes[200], "files", ticked)
    line(tag + "_ours_files_failed", sum(v for c, v in codes.items() if c >= 400), "files", ticked)
    for msg, n in errors.most_common(3):
        print("#   %d failed: %s" % (n, msg))
    line(tag + "_identical_to_tsk_recover", identical, "files", codes[200])
    line(tag + "_differing_from_tsk_recover", differing, "files", codes[200])
    line(tag + "_only_ours", only_ours, "files", codes[200])
    line(tag + "_only_tsk_recover", only_tsk, "files", codes[200])
    return {"count": count, "files": fls_files, "seconds": figures, "peak": peak, "differing": differing,
            "only_tsk": only_tsk}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("driver")
    ap.add_argument("--sizes", default="ntfs:50000,ntfs:200000,ntfs:500000,fat32:50000",
                    help="kind:count pairs, kinds ntfs and fat32")
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "restomel_scale"),
                    help="folder of the cached images and the runs' output")
    ap.add_argument("--keep", action="store_true", help="keep the recovered files of each run")
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root: NTFS volumes are written through an ntfs-3g mount")
    os.makedirs(args.work, exist_ok=True)
    sizes = []
    for item in args.sizes.split(","):
        kind, count = item.split(":")
        if kind not in ("ntfs", "fat32"):
            sys.exit("unknown kind " + kind)
        sizes.append((kind, int(count)))
    results = collections.defaultdict(list)
    for kind, count in sizes:
        results[kind].append(measure(os.path.abspath(args.driver), args.work, kind, count, args.keep))
    # Growth of the cost per file from one size to the next: 1.00 is linear,
    # above it the tool slows down per file as the volume grows.
    for kind, runs in results.items():
        runs.sort(key=lambda r: r["count"])
        for a, b in zip(runs, runs[1:]):
            tag = "%s_%dk_to_%dk" % (kind, a["count"] // 1000, b["count"] // 1000)
            for tool in ("fls", "tsk_recover", "ours"):
                growth = (b["seconds"][tool] / b["files"]) / (a["seconds"][tool] / a["files"])
                line("%s_%s_growth_per_file" % (tag, tool), growth, "x", 1.0)
    bad = [r for runs in results.values() for r in runs if r["differing"] or r["only_tsk"]]
    over = [r for runs in results.values() for r in runs if r["peak"] > MEMORY_LIMIT_MB]
    if bad or over:
        sys.exit("FAILED: %d volumes with files unlike tsk_recover's, %d over %d MB" %
                 (len(bad), len(over), MEMORY_LIMIT_MB))


if __name__ == "__main__":
    main()
