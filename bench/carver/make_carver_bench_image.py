#!/usr/bin/env python3
"""Builds the carver benchmark image: thousands of deleted files of every
carved kind (real files from the test fixture makers, with varied content),
on a 4 KiB grid between noise, with some truncated copies. Writes IMAGE and
IMAGE.manifest (kind offset size md5 expect), like the test fixture.
Usage: make_carver_bench_image.py IMAGE [MIN_BYTES] [FILES]"""
import hashlib, multiprocessing, os, random, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures"))
import make_carver_image as fx  # noqa: E402

VARIANTS = 8
CLUSTER = 4096


def makers():
    m = [("jpg", lambda x: x.jpg()), ("jpg", lambda x: x.jpg_progressive()), ("png", lambda x: x.png()),
         ("pdf", lambda x: x.pdf()),
         ("jpg", lambda x: x.image_tool("jpg", ("-quality", "92"), "1600x1200")),
         ("png", lambda x: x.image_tool("png", (), "500x400")),
         ("bmp", lambda x: x.image_tool("bmp", ("-type", "TrueColor"), "640x480")),
         ("tif", lambda x: x.image_tool("tif", ("-compress", "lzw"), "800x600")),
         ("wav", big_wav), ("avi", big_avi), ("mp4", big_mp4)]
    return m + list(fx.EXTRA_MAKERS)


def big_wav(x):
    return fx.ff(x, "wav", "-f", "lavfi", "-i", f"sine=frequency={fx.rng.randint(100, 900)}:duration=8", "-ac", "2")


def big_avi(x):
    return fx.ff(x, "avi", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=6", "-c:v", "mpeg4", "-q:v", str(fx.rng.randint(2, 6)))


def big_mp4(x):
    return fx.ff(x, "mp4", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=6", "-c:v", "mpeg4", "-q:v", str(fx.rng.randint(2, 6)))


def make_variant(job):
    index, variant = job
    kind, fn = makers()[index]
    seed = index * 1000 + variant
    fx.rng.seed(seed)
    r = random.Random(seed)
    fx.SINE = ("-f", "lavfi", "-i", f"sine=frequency={r.randint(200, 2000)}:duration={r.choice([1, 2, 4])}")
    fx.VID = ("-f", "lavfi", "-i", f"testsrc=size={r.choice(['96x64', '160x120', '320x240'])}:rate=10:duration={r.choice([1, 2, 5])}")
    work = tempfile.mkdtemp(prefix="carver-bench-")
    try:
        return kind, fn(fx.Maker(work))
    finally:
        os.system(f"rm -rf '{work}'")


def main():
    out = sys.argv[1]
    min_bytes = int(sys.argv[2]) if len(sys.argv) > 2 else (1 << 30) + (64 << 20)
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
    jobs = [(i, v) for i in range(len(makers())) for v in range(VARIANTS)]
    with multiprocessing.Pool(os.cpu_count()) as pool:
        made = pool.map(make_variant, jobs)
    by_kind = {}
    for kind, data in made:
        by_kind.setdefault(kind, []).append(data)
    kinds = sorted(by_kind)
    r = random.Random(7)
    placements = []
    for i in range(files):
        kind = kinds[i % len(kinds)]
        data = r.choice(by_kind[kind])
        expect = "whole"
        if r.random() < 0.08 and len(data) > 4096:
            data = data[: len(data) * 6 // 10]
            expect = "damaged"
        placements.append((kind, data, expect))
    r.shuffle(placements)
    body = sum(len(d) for _, d, _ in placements)
    gap_budget = max(0, min_bytes - body)
    mean_gap = gap_budget / max(1, len(placements)) / CLUSTER
    with open(out, "wb") as img, open(out + ".manifest", "w") as man:
        pos = 0

        def write(b):
            nonlocal pos
            img.write(b)
            pos += len(b)

        write(os.urandom(CLUSTER * 16))
        for kind, data, expect in placements:
            gap = max(1, int(r.expovariate(1 / max(mean_gap, 1))))
            write(os.urandom(gap * CLUSTER) if r.random() < 0.7 else b"\0" * gap * CLUSTER)
            man.write(f"{kind} {pos} {len(data)} {hashlib.md5(data).hexdigest()} {expect}\n")
            write(data)
            write(b"\0" * ((-pos) % CLUSTER))
        write(os.urandom(CLUSTER * 16))
        if pos < min_bytes:
            write(os.urandom(min_bytes - pos))


if __name__ == "__main__":
    main()
