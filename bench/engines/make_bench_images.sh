#!/bin/bash
# Builds the engine benchmark images (not part of the tests: takes minutes).
#   ntfs_bench.img  1.2 GiB NTFS (mkntfs + ntfs-3g), FILES files in DIRS folders
#   fat32_bench.img 1.2 GiB FAT32 (mkfs.fat + mtools), the same tree
# Half of the files are deleted: every file with an odd number, and every file
# of each tenth folder together with the folder. expected_*.txt counts them.
set -euo pipefail
OUT=${1:?usage: make_bench_images.sh OUTDIR [DIRS] [FILES_PER_DIR]}
DIRS=${2:-200}
PER=${3:-200}
mkdir -p "$OUT"; OUT=$(cd "$OUT" && pwd)
W=$(mktemp -d "${TMPDIR:-/tmp}/benchimg.XXXXXX")
MNT=""
cleanup() { [ -n "$MNT" ] && mountpoint -q "$MNT" && umount "$MNT"; rm -rf "$W"; }
trap cleanup EXIT

# The tree: small files of varied sizes (1..12 KiB).
mkdir -p "$W/tree"
python3 - "$W/tree" "$DIRS" "$PER" <<'P'
import os, sys, random
root, dirs, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(4)
for d in range(dirs):
    p = os.path.join(root, "d%03d" % d); os.mkdir(p)
    for f in range(per):
        with open(os.path.join(p, "f%05d.dat" % f), "wb") as fh:
            fh.write(os.urandom(random.randint(1, 12) * 1024 - random.randint(0, 1000)))
P

# ---- NTFS
rm -f "$OUT/ntfs_bench.img"; truncate -s 1200M "$OUT/ntfs_bench.img"
mkntfs -F -Q -q -c 4096 -L BENCH "$OUT/ntfs_bench.img" 2>/dev/null
MNT="$W/mnt"; mkdir -p "$MNT"
ntfs-3g -o big_writes "$OUT/ntfs_bench.img" "$MNT"
cp -r "$W/tree/." "$MNT/"
sync
for ((d = 0; d < DIRS; d++)); do
  dd=$(printf 'd%03d' "$d")
  if (( d % 10 == 9 )); then rm -rf "$MNT/$dd"; else rm -f "$MNT/$dd"/f*[13579].dat; fi
done
umount "$MNT"; MNT=""

# ---- FAT32 (one mcopy for the tree, one mdel per folder)
export MTOOLS_SKIP_CHECK=1
rm -f "$OUT/fat32_bench.img"; truncate -s 1200M "$OUT/fat32_bench.img"
mkfs.fat -F 32 -n BENCH "$OUT/fat32_bench.img" >/dev/null
mcopy -s -i "$OUT/fat32_bench.img" "$W/tree/"* ::/
for ((d = 0; d < DIRS; d++)); do
  dd=$(printf 'd%03d' "$d")
  if (( d % 10 == 9 )); then mdeltree -i "$OUT/fat32_bench.img" "::/$dd"
  else mdel -i "$OUT/fat32_bench.img" "::/$dd/f*1.dat" "::/$dd/f*3.dat" "::/$dd/f*5.dat" "::/$dd/f*7.dat" "::/$dd/f*9.dat"; fi
done

# Expected deleted entries: odd files of 9 folders in 10, all files of the
# tenth and the tenth folders themselves.
full=$(( DIRS / 10 ))
echo $(( (DIRS - full) * (PER / 2) + full * PER + full )) > "$OUT/expected_deleted.txt"
echo "bench images in $OUT (expected deleted: $(cat "$OUT/expected_deleted.txt"))"
