#!/usr/bin/env python3
"""Carver benchmark: on a generated image of at least 1 GiB (thousands of
deleted files of every carved kind), runs our carver (carve_bench, through
the library) and PhotoRec (batch mode, whole image) in the same run and
prints one line per figure: "name: value unit (ratio x.xx vs baseline)",
PhotoRec being the baseline. A file counts as found whole when a recovered
file starts where the generator placed one and has its MD5; every other
output is junk. Both tools read the image from a warm page cache.
With --driver RESTOMEL_DRIVER the same image is also deep-scanned as the
program does it: a whole-disk scan through the headless driver, timed from
the start call to the done callback (which includes the driver's fixed
waits for late sources), hits read back from the catalogue.
Usage: run_carver_bench.py CARVE_BENCH_BINARY [WORKDIR] [--driver RESTOMEL_DRIVER]"""
import collections, hashlib, os, re, shutil, subprocess, sys, time

here = os.path.dirname(os.path.abspath(__file__))


def ratio(a, b):
    return f"{a / b:.2f}" if b else ("inf" if a else "1.00")


def driver_scan(driver_binary, image):
    """Hits of a whole-disk scan through the driver as (offset, md5), and its seconds."""
    sys.path.insert(0, os.path.join(here, "..", "..", "tests", "driver"))
    from driver import Driver
    d = Driver(driver_binary, ["--image=" + image])
    try:
        d.call("disk_get_disks_parts_async", Driver.cb("lists"))
        if not d.wait("lists", 30000):
            raise RuntimeError("no disk list")
        disks, _ = d.callbacks("lists")[-1]
        disk = next(x for x in disks if x["name"] == os.path.basename(image))["disk_index"]
        t0 = time.monotonic()
        d.call("disk_whole_undelete", disk, 0, Driver.cb("f"), Driver.cb("p"), Driver.cb("done"))
        if not d.wait("done", 3600 * 1000):
            raise RuntimeError("the scan did not end")
        seconds = time.monotonic() - t0
        hits = []
        rows = [d.call("dir_tree_at", i)[1] for i in range(d.call("dir_tree_size")[1])]
        top = next(r for r in rows if r and r["name"].startswith("5. "))
        if not top["expanded"]:
            d.call("dir_tree_toggle", top["key"])
        rows = [d.call("dir_tree_at", i)[1] for i in range(d.call("dir_tree_size")[1])]
        start = next(i for i, r in enumerate(rows) if r and r["key"] == top["key"])
        # The catalogue's worker rebuilds a shown folder's list only for a page that listens.
        d.call("set_dirlist_notify", 0, Driver.cb("notify"))
        with open(image, "rb") as f:
            for r in rows[start + 1:]:
                if not r or r["level"] <= top["level"]:
                    break
                d.call("dirlist_set_root", 0, r["key"])
                # The list is rebuilt by the catalogue's worker: export it once it holds the folder.
                for _ in range(600):
                    d.call("get_dirlist", 0, Driver.cb("gp"), Driver.cb("rows"))
                    d.wait("rows", 600000)
                    if len(d.callbacks("rows")[-1][0]) >= r["count"]:
                        break
                    time.sleep(0.2)
                for x in d.callbacks("rows")[-1][0]:
                    if x["folder"]:
                        continue
                    f.seek(int(x["img_offset"]))
                    hits.append((int(x["img_offset"]), hashlib.md5(f.read(int(x["size"]))).hexdigest()))
        return hits, seconds
    finally:
        d.close()


def main():
    args = sys.argv[1:]
    driver_binary = None
    if "--driver" in args:
        i = args.index("--driver")
        driver_binary = args[i + 1]
        del args[i:i + 2]
    binary = args[0]
    work = args[1] if len(args) > 1 else "/tmp/carver-bench"
    os.makedirs(work, exist_ok=True)
    image = os.path.join(work, "bench.img")
    if not os.path.exists(image + ".manifest"):
        subprocess.run([sys.executable, os.path.join(here, "make_carver_bench_image.py"), image], check=True)
    size = os.path.getsize(image)
    whole = {}
    for line in open(image + ".manifest"):
        kind, off, length, md5, expect = line.split()
        if expect == "whole":
            whole[int(off)] = (kind, md5)
    subprocess.run(["cat", image], stdout=subprocess.DEVNULL, check=True)  # warm the cache

    # Ours.
    hits_tsv = os.path.join(work, "ours.tsv")
    out = subprocess.run([binary, image, hits_tsv], check=True, capture_output=True, text=True)
    ours_s = float(out.stdout.split()[-1])
    ours = [(int(off), md5) for kind, off, length, md5 in (l.split() for l in open(hits_tsv))]

    # PhotoRec.
    pr_dir = os.path.join(work, "photorec")
    shutil.rmtree(pr_dir, ignore_errors=True)
    os.makedirs(pr_dir)
    t0 = time.monotonic()
    subprocess.run(["photorec", "/d", os.path.join(pr_dir, "recup"), "/cmd", image,
                    "partition_none,options,paranoid,fileopt,everything,enable,wholespace,search"],
                   cwd=pr_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    pr_s = time.monotonic() - t0
    theirs = []
    for root, _, names in os.walk(pr_dir):
        for n in names:
            m = re.match(r"f(\d+)", n)
            if not m:
                continue
            with open(os.path.join(root, n), "rb") as f:
                theirs.append((int(m.group(1)) * 512, hashlib.md5(f.read()).hexdigest()))

    def score(found):
        per_kind = collections.Counter()
        junk = 0
        for off, md5 in found:
            w = whole.get(off)
            if w and w[1] == md5:
                per_kind[w[0]] += 1
            else:
                junk += 1
        return per_kind, junk

    ok, oj = score(ours)
    pk, pj = score(theirs)
    mib = size / (1 << 20)
    lines = [
        ("image_size", f"{mib:.0f}", "MiB", None, None),
        ("image_files_whole", len(whole), "files", None, None),
        ("carver_seconds", f"{ours_s:.2f}", "s", ours_s, pr_s),
        ("carver_throughput", f"{mib / ours_s:.1f}", "MiB/s", mib / ours_s, mib / pr_s),
        ("carver_whole_files", sum(ok.values()), "files", sum(ok.values()), sum(pk.values())),
        ("carver_junk_files", oj, "files", oj, pj),
        ("photorec_seconds", f"{pr_s:.2f}", "s", pr_s, pr_s),
        ("photorec_throughput", f"{mib / pr_s:.1f}", "MiB/s", 1, 1),
        ("photorec_whole_files", sum(pk.values()), "files", 1, 1),
        ("photorec_junk_files", pj, "files", 1, 1),
    ]
    if driver_binary:
        dh, ds = driver_scan(driver_binary, image)
        dk, dj = score(dh)
        lines += [
            ("driver_scan_seconds", f"{ds:.2f}", "s", ds, pr_s),
            ("driver_scan_throughput", f"{mib / ds:.1f}", "MiB/s", mib / ds, mib / pr_s),
            ("driver_whole_files", sum(dk.values()), "files", sum(dk.values()), sum(pk.values())),
            ("driver_junk_files", dj, "files", dj, pj),
        ]
    placed = collections.Counter(k for k, _ in whole.values())
    for kind in sorted(placed):
        lines.append((f"whole_{kind}", f"{ok[kind]}/{placed[kind]}", "files", ok[kind], pk[kind]))
        lines.append((f"photorec_whole_{kind}", f"{pk[kind]}/{placed[kind]}", "files", 1, 1))
    for name, value, unit, a, b in lines:
        print(f"{name}: {value} {unit}" + (f" (ratio {ratio(a, b)} vs baseline)" if a is not None else ""))


if __name__ == "__main__":
    main()
