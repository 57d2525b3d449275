#!/usr/bin/env python3
"""Makes an NTFS and a FAT32 volume the way a user fills a disk, then
quick-formats them so that only carving can find what they held.

Files of every carved kind (user_files.py) are written through the real
drivers (ntfs-3g, mtools) into user folders; some pairs are written in
alternation so their clusters interleave; a seeded share is deleted; then
mkntfs -Q / mkfs.fat goes over the volume. The ground truth of every file
(path, md5, size, kind, live/deleted, resident, fragmented) goes into
IMAGE.truth.json beside IMAGE. The pool of files is kept in WORKDIR/pool-*
and reused by later runs with the same seed and size.

Usage: make_real_volume.py WORKDIR [--small] [--seed N] [--only ntfs|fat32]"""
import argparse
import bisect
import concurrent.futures
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import user_files  # noqa: E402

# Share of files by kind: counts, not bytes.
MIX = {"jpg": 14, "png": 4, "gif": 3, "bmp": 2, "tif": 2, "webp": 2, "pdf": 8, "docx": 5, "xlsx": 3, "odt": 3,
       "zip": 3, "7z": 2, "gz": 2, "mp3": 4, "wav": 2, "flac": 2, "mp4": 1, "txt": 12, "csv": 6, "html": 6,
       "json": 5, "xml": 2, "rtf": 1, "sqlite": 1}
FOLDERS = {"jpg": ["Pictures/2019 Holiday", "Pictures/Family", "DCIM/100CAMERA", "Desktop"],
           "png": ["Pictures/Screenshots", "Downloads"], "gif": ["Downloads", "Pictures/Fun"],
           "bmp": ["Pictures/Scans"], "tif": ["Pictures/Scans"], "webp": ["Downloads"],
           "pdf": ["Documents/Invoices", "Documents/Manuals", "Downloads"],
           "docx": ["Documents/Letters", "Documents/Work"], "xlsx": ["Documents/Work"], "odt": ["Documents/Letters"],
           "zip": ["Downloads"], "7z": ["Downloads", "Backup"], "gz": ["Backup"],
           "mp3": ["Music/Albums", "Music/Podcasts"], "wav": ["Music/Recordings"], "flac": ["Music/Albums"],
           "mp4": ["Videos"], "txt": ["Documents/Notes", "Desktop"], "csv": ["Documents/Work"],
           "html": ["Documents/Saved Pages"], "json": ["AppData/Settings"], "xml": ["AppData/Settings"],
           "rtf": ["Documents/Letters"], "sqlite": ["AppData/Profile"]}
# A rough mean size per kind, to plan how many files fill the volume.
MEAN_SIZE = {"jpg": 500e3, "png": 1.2e6, "gif": 400e3, "bmp": 1.5e6, "tif": 2e6, "webp": 150e3, "pdf": 40e3,
             "docx": 40e3, "xlsx": 60e3, "odt": 40e3, "zip": 400e3, "7z": 150e3, "gz": 150e3, "mp3": 500e3,
             "wav": 1.2e6, "flac": 2e6, "mp4": 400e3, "txt": 300e3, "csv": 300e3, "html": 300e3, "json": 300e3,
             "xml": 300e3, "rtf": 300e3, "sqlite": 150e3}
MTOOLS_ENV = {**os.environ, "MTOOLS_SKIP_CHECK": "1"}
NAME_STEMS = {"jpg": "IMG_%04d", "png": "Screenshot %04d", "gif": "anim_%04d", "bmp": "scan_%04d", "tif": "scan_%04d",
              "webp": "image_%04d", "pdf": "document_%04d", "docx": "Letter %04d", "xlsx": "Budget %04d",
              "odt": "Notes %04d", "zip": "download_%04d", "7z": "backup_%04d", "gz": "archive_%04d",
              "mp3": "Track %04d", "wav": "Recording %04d", "flac": "Track %04d", "mp4": "VID_%04d",
              "txt": "notes_%04d", "csv": "export_%04d", "html": "page_%04d", "json": "settings_%04d",
              "xml": "config_%04d", "rtf": "letter_%04d", "sqlite": "places_%04d"}


def plan(seed, fill_bytes):
    """The pool: specs {name, kind, seed} whose planned sizes add up to fill_bytes."""
    rng = random.Random(seed)
    kinds = list(MIX)
    weights = [MIX[k] for k in kinds]
    specs, total = [], 0
    while total < fill_bytes:
        kind = rng.choices(kinds, weights)[0]
        ext = {"sqlite": "sqlite"}.get(kind, kind)
        specs.append({"name": (NAME_STEMS[kind] % len(specs)) + "." + ext, "kind": kind,
                      "seed": rng.randrange(1 << 62)})
        total += MEAN_SIZE[kind]
    return specs


def make_pool(folder, specs, jobs):
    os.makedirs(folder, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        for spec, path in zip(specs, ex.map(lambda s: user_files.make(s, folder), specs)):
            with open(path, "rb") as f:
                spec["md5"] = hashlib.md5(f.read()).hexdigest()
            spec["size"] = os.path.getsize(path)
            spec["source"] = path
    # Two equal files would make a hit count for either: keep the first.
    seen, out = set(), []
    for s in specs:
        if s["md5"] not in seen and s["size"] > 0:
            seen.add(s["md5"])
            out.append(s)
    return out


def layout(specs, seed, capacity):
    """Order, folders, deletions and alternating pairs for one volume: a list of steps."""
    rng = random.Random(seed)
    files = [dict(s) for s in specs]
    rng.shuffle(files)
    used, chosen = 0, []
    for f in files:
        if used + f["size"] > capacity:
            continue
        used += f["size"]
        chosen.append(f)
    for f in chosen:
        f["path"] = rng.choice(FOLDERS[f["kind"]]) + "/" + f["name"]
        f["deleted"] = rng.random() < 0.45
    steps, i = [], 0
    while i < len(chosen):
        a = chosen[i]
        b = chosen[i + 1] if i + 1 < len(chosen) else None
        if b and a["size"] > 64 << 10 and b["size"] > 64 << 10 and rng.random() < 0.12:
            steps.append(("pair", a, b))
            i += 2
        else:
            steps.append(("one", a))
            i += 1
    return chosen, steps


# --- NTFS --------------------------------------------------------------------------------

def write_in_alternation(a_src, a_dst, b_src, b_dst, rng):
    """Appends chunks to two files in turn, each append a separate write, so their clusters interleave."""
    with open(a_src, "rb") as f:
        a = f.read()
    with open(b_src, "rb") as f:
        b = f.read()
    open(a_dst, "wb").close()
    open(b_dst, "wb").close()
    pa = pb = 0
    while pa < len(a) or pb < len(b):
        for data, dst, pos in ((a, a_dst, pa), (b, b_dst, pb)):
            if pos < len(data):
                with open(dst, "ab") as f:
                    f.write(data[pos:pos + (rng.choice((16, 32, 64)) << 10)])
                    os.fsync(f.fileno())
        pa, pb = os.path.getsize(a_dst), os.path.getsize(b_dst)


def fill_ntfs(image, size, chosen, steps, seed):
    """Two sessions: the first writes part of the files and deletes its share; after a remount the
    second writes the rest into the free space, holes included (so files fragment the way they do on a
    used disk, and some files deleted in the first session are overwritten), then deletes its share."""
    subprocess.run(["truncate", "-s", str(size), image], check=True)
    subprocess.run(["mkntfs", "-F", "-Q", "-q", "-L", "Data", image], check=True, stderr=subprocess.DEVNULL)
    rng = random.Random(seed)
    split = len(steps) * 3 // 5
    for session, part in ((1, steps[:split]), (2, steps[split:])):
        mnt = tempfile.mkdtemp(prefix="cbench-ntfs-")
        mounted = False
        try:
            subprocess.run(["ntfs-3g", image, mnt], check=True)
            mounted = True
            written = []
            for step in part:
                for f in step[1:]:
                    os.makedirs(os.path.join(mnt, os.path.dirname(f["path"])), exist_ok=True)
                    f["session"] = session
                    written.append(f)
                if step[0] == "one":
                    shutil.copyfile(step[1]["source"], os.path.join(mnt, step[1]["path"]))
                else:
                    _, a, b = step
                    write_in_alternation(a["source"], os.path.join(mnt, a["path"]), b["source"],
                                         os.path.join(mnt, b["path"]), rng)
            for f in written:
                if f["deleted"]:
                    os.remove(os.path.join(mnt, f["path"]))
        finally:
            if mounted:
                subprocess.run(["umount", mnt], check=True)
            os.rmdir(mnt)


def ntfs_records(image):
    """Every file record with a name: {name: (resident, runs)} where runs counts data extents."""
    out = {}
    with open(image, "rb") as f:
        boot = f.read(512)
        sector = struct.unpack_from("<H", boot, 0x0B)[0]
        cluster = sector * boot[0x0D]
        mft_lcn = struct.unpack_from("<Q", boot, 0x30)[0]
        c = struct.unpack_from("<b", boot, 0x40)[0]
        rec_size = (1 << -c) if c < 0 else c * cluster
        f.seek(mft_lcn * cluster)
        first = fixup(f.read(rec_size), sector)
        mft_runs = data_attr(first)[1]
        for lcn, length in mft_runs:
            f.seek(lcn * cluster)
            chunk = f.read(length * cluster)
            for at in range(0, len(chunk), rec_size):
                rec = chunk[at:at + rec_size]
                if rec[:4] != b"FILE":
                    continue
                rec = fixup(rec, sector)
                name = file_name(rec)
                attr = data_attr(rec)
                if name and attr:
                    out.setdefault(name, attr)
    return out


def fixup(rec, sector):
    rec = bytearray(rec)
    off, count = struct.unpack_from("<HH", rec, 4)
    for i in range(1, count):
        end = i * sector - 2
        if end + 2 <= len(rec):
            rec[end:end + 2] = rec[off + 2 * i:off + 2 * i + 2]
    return bytes(rec)


def attributes(rec):
    at = struct.unpack_from("<H", rec, 0x14)[0]
    while at + 16 <= len(rec):
        kind, length = struct.unpack_from("<II", rec, at)
        if kind == 0xFFFFFFFF or length == 0:
            return
        yield kind, rec[at:at + length]
        at += length


def file_name(rec):
    best = None
    for kind, a in attributes(rec):
        if kind == 0x30 and a[8] == 0:
            v = a[struct.unpack_from("<H", a, 0x14)[0]:]
            n, space = v[0x40], v[0x41]
            name = v[0x42:0x42 + 2 * n].decode("utf-16-le", "replace")
            if space != 2 or best is None:  # the long name over the DOS one
                best = name
    return best


def data_attr(rec):
    """The unnamed $DATA: (True, []) when resident, else (False, [(lcn, clusters), ...])."""
    for kind, a in attributes(rec):
        if kind != 0x80 or a[9] != 0:
            continue
        if a[8] == 0:
            return True, []
        runs, at, lcn = [], struct.unpack_from("<H", a, 0x20)[0], 0
        while at < len(a) and a[at]:
            ln, lo = a[at] & 15, a[at] >> 4
            length = int.from_bytes(a[at + 1:at + 1 + ln], "little")
            if lo:
                lcn += int.from_bytes(a[at + 1 + ln:at + 1 + ln + lo], "little", signed=True)
                runs.append((lcn, length))
            at += 1 + ln + lo
        return False, runs
    return None


def make_ntfs(image, size, specs, seed):
    chosen, steps = layout(specs, seed, int(size * 0.8))
    fill_ntfs(image, size, chosen, steps, seed)
    records = ntfs_records(image)
    # Clusters of everything written in the second session: a file deleted in the first one
    # whose clusters meet these, or whose record was reused, no longer holds its bytes.
    later = sorted((lcn, lcn + n) for f in chosen if f["session"] == 2 and f["name"] in records
                   for lcn, n in records[f["name"]][1])
    starts = [s for s, _ in later]
    kept = []
    for f in chosen:
        if f["name"] not in records:
            continue
        resident, runs = records[f["name"]]
        if f["deleted"] and f["session"] == 1 and any(overlaps(later, starts, lcn, lcn + n) for lcn, n in runs):
            continue
        f["resident"] = resident
        f["fragmented"] = len(runs) > 1
        kept.append(f)
    subprocess.run(["mkntfs", "-F", "-Q", "-q", "-L", "New Volume", image], check=True, stderr=subprocess.DEVNULL)
    return kept


def overlaps(intervals, starts, lo, hi):
    i = bisect.bisect_left(starts, hi)
    return any(e > lo for _, e in intervals[max(0, i - 64):i])


# --- FAT32 -------------------------------------------------------------------------------

def rewind_next_free(image, offset=0):
    """Clears the FSInfo next-free hint, so the driver allocates from the first free cluster again
    (as it does after a remount): later files then fill the holes left by earlier deletions."""
    with open(image, "r+b") as f:
        f.seek(offset)
        boot = f.read(512)
        at = offset + struct.unpack_from("<H", boot, 0x30)[0] * struct.unpack_from("<H", boot, 0x0B)[0]
        f.seek(at + 0x1EC)
        f.write(struct.pack("<I", 0xFFFFFFFF))


def mtools(*args):
    subprocess.run(list(args), check=True, env=MTOOLS_ENV, stdout=subprocess.DEVNULL)


def fill_fat(image, size, chosen, steps, seed):
    """mtools writes whole files: a pair is fragmented by copying spacers, deleting every other
    one and writing the pair into the holes."""
    rng = random.Random(seed)
    subprocess.run(["truncate", "-s", str(size), image], check=True)
    subprocess.run(["mkfs.fat", "-F", "32", "-n", "DATA", "-i", "1A2B3C4D", image], check=True,
                   stdout=subprocess.DEVNULL)
    folders = sorted({os.path.dirname(f["path"]) for f in chosen})
    made = set()
    for d in folders:
        parts = d.split("/")
        for i in range(1, len(parts) + 1):
            p = "/".join(parts[:i])
            if p not in made:
                mtools("mmd", "-i", image, "::/" + p)
                made.add(p)
    spacer_dir = tempfile.mkdtemp(prefix="cbench-spacer-")
    try:
        batch = []

        def flush():
            # mcopy takes many sources for one target folder: group consecutive files by folder.
            i = 0
            while i < len(batch):
                j = i
                while j < len(batch) and os.path.dirname(batch[j]["path"]) == os.path.dirname(batch[i]["path"]):
                    j += 1
                tmp = tempfile.mkdtemp(prefix="cbench-names-")
                srcs = []
                for f in batch[i:j]:
                    link = os.path.join(tmp, f["name"])
                    os.symlink(f["source"], link)
                    srcs.append(link)
                mtools("mcopy", "-i", image, *srcs, "::/" + os.path.dirname(batch[i]["path"]) + "/")
                shutil.rmtree(tmp)
                i = j
            batch.clear()

        for n, step in enumerate(steps):
            if step[0] == "one":
                batch.append(step[1])
                continue
            flush()
            _, a, b = step
            spacers = []
            for k in range(rng.randint(3, 6)):
                p = os.path.join(spacer_dir, "SPC%d_%d.TMP" % (n, k))
                with open(p, "wb") as f:
                    f.write(bytes([k]) * (rng.choice((8, 16, 32)) << 10))
                spacers.append(p)
            mtools("mcopy", "-i", image, *spacers, "::/")
            mtools("mdel", "-i", image, *("::/" + os.path.basename(p) for p in spacers[::2]))
            rewind_next_free(image)
            batch.extend([a, b])
            flush()
            mtools("mdel", "-i", image, *("::/" + os.path.basename(p) for p in spacers[1::2]))
        flush()
    finally:
        shutil.rmtree(spacer_dir)


def fat_chains(image, chosen):
    """{path: extents} from mshowfat, e.g. "<3-42> <83-122>" is two extents."""
    out = {}
    for i in range(0, len(chosen), 200):
        group = chosen[i:i + 200]
        text = subprocess.run(["mshowfat", "-i", image, *("::/" + f["path"] for f in group)], check=True,
                              env=MTOOLS_ENV, capture_output=True, text=True).stdout
        for line in text.splitlines():
            path, _, chain = line.partition(" <")
            out[path[3:]] = chain.count("<") + 1 if chain else 0
    return out


def make_fat32(image, size, specs, seed):
    chosen, steps = layout(specs, seed, int(size * 0.8))
    fill_fat(image, size, chosen, steps, seed)
    chains = fat_chains(image, chosen)
    for f in chosen:
        f["resident"] = False
        f["fragmented"] = chains.get(f["path"], 1) > 1
    gone = ["::/" + f["path"] for f in chosen if f["deleted"]]
    for i in range(0, len(gone), 200):
        mtools("mdel", "-i", image, *gone[i:i + 200])
    # Quick format: new FATs and root folder, the data area left as it was.
    subprocess.run(["mkfs.fat", "-F", "32", "-n", "NEW", "-i", "5E6F7A8B", image], check=True,
                   stdout=subprocess.DEVNULL)
    return chosen


def write_truth(image, chosen):
    rows = [{"path": f["path"], "md5": f["md5"], "size": f["size"], "kind": f["kind"],
             "state": "deleted" if f["deleted"] else "live", "resident": f["resident"],
             "fragmented": f["fragmented"]} for f in chosen]
    with open(image + ".truth.json", "w", encoding="utf-8") as out:
        json.dump(rows, out, indent=1, ensure_ascii=False)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("workdir")
    ap.add_argument("--small", action="store_true", help="96 MiB volumes instead of 1 GiB")
    ap.add_argument("--seed", type=int, default=20240611)
    ap.add_argument("--only", choices=("ntfs", "fat32"))
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()
    size = (96 << 20) if args.small else (1 << 30)
    os.makedirs(args.workdir, exist_ok=True)
    specs = plan(args.seed, size * 0.9)
    pool = make_pool(os.path.join(args.workdir, "pool-%d-%d" % (args.seed, size >> 20)), specs, args.jobs)
    for name, maker, salt in (("ntfs", make_ntfs, 1), ("fat32", make_fat32, 2)):
        if args.only and args.only != name:
            continue
        image = os.path.join(args.workdir, "%s%s.img" % (name, "_small" if args.small else ""))
        chosen = maker(image, size, pool, args.seed * 10 + salt)
        write_truth(image, chosen)
        print(image, len(chosen), "files,", sum(f["deleted"] for f in chosen), "deleted")


if __name__ == "__main__":
    main()
