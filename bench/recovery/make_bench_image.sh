#!/bin/bash
# Builds the recovery benchmark images (not part of the tests: takes a minute).
#   recovery_deleted.img  1.4 GiB NTFS whose folder "data" (about 1 GiB: a few
#                         large files and many small ones) was deleted
#   recovery_live.img     the same volume before the deletion, for the cp baseline
#   manifest.tsv          path below "data" <TAB> size
set -euo pipefail
OUT=${1:?usage: make_bench_image.sh OUTDIR}
mkdir -p "$OUT"; OUT=$(cd "$OUT" && pwd)
W=$(mktemp -d "${TMPDIR:-/tmp}/recbench.XXXXXX")
MNT="$W/mnt"; mkdir -p "$MNT"
cleanup() { mountpoint -q "$MNT" && umount "$MNT"; rm -rf "$W"; }
trap cleanup EXIT

python3 - "$W/tree" "$OUT/manifest.tsv" <<'P'
import os, random, sys
root, manifest = sys.argv[1], sys.argv[2]
random.seed(9)
files = [("large/big%d.bin" % i, 96 << 20) for i in range(8)]
files += [("small/d%02d/f%04d.dat" % (i % 32, i), random.randint(4, 252) << 10) for i in range(2048)]
with open(manifest, "w") as m:
    for rel, size in files:
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        m.write("%s\t%d\n" % (rel, size))
P

IMG="$OUT/recovery_deleted.img"
rm -f "$IMG"; truncate -s 1400M "$IMG"
mkntfs -F -Q -q -c 4096 -L RECBENCH "$IMG" 2>/dev/null
ntfs-3g -o big_writes "$IMG" "$MNT"
mkdir "$MNT/data"; cp -r "$W/tree/." "$MNT/data/"
umount "$MNT"
cp --sparse=always "$IMG" "$OUT/recovery_live.img"
ntfs-3g "$IMG" "$MNT"
rm -rf "$MNT/data"
umount "$MNT"
echo "bench images in $OUT"
