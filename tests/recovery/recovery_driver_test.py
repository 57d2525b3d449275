"""Recovery through the headless driver: scan a real or generated image, tick
its found files, copy them out with disk_rec_array2 and compare every copy
with the original's MD5; name clashes, hostile names, the long-path rule,
a full output volume, an unreadable source, abort between files, an
output folder on the volume being recovered, and a run killed mid-copy."""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "driver"))
from driver import Driver  # noqa: E402
from image_session import ImageSession  # noqa: E402

# Waits while a mount is busy: tests beside this one list every mounted volume.
UNMOUNT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "unmount.sh")

BINARY = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "restomel-driver"
FIXTURES = os.path.join(HERE, "..", "fixtures", "make_fs_images.sh")
# The engine tests' disk images, when CTest hands their folder over (read
# only: what is mounted or changed is a copy); otherwise this test makes its own.
FS_IMAGES = os.environ.get("RESTOMEL_FS_IMAGES")
FAULTY_DEVICE = os.path.join(HERE, "..", "fixtures", "faulty_device.sh")
FAULTY_DISK = os.path.join(os.path.dirname(BINARY), "faulty_disk")
CARVER_NTFS = os.path.join(HERE, "..", "fixtures", "make_carver_ntfs_image.py")
TESTDATA = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "testdata"))
IS_ROOT = os.geteuid() == 0
MTOOLS_ENV = {**os.environ, "MTOOLS_SKIP_CHECK": "1"}
REFUSED = "the output folder lies on the partition being recovered"
FORBIDDEN = set('<>:"\\|?*') | {chr(c) for c in range(32)} | {"\x7f"}

# The real NTFS image's deleted files (its README): name -> MD5.
NTFS_MD5 = {
    "res1.dat": "9036637712b491904cd0bfbdbe648453",
    "sing1.dat": "59b20779f69ff9f0ac5fcd2c38835a79",
    "mult1.dat": "ffd27bd782bdce67750b6b9ee069d2ef",
    "frag1.dat": "7a3bc5b763bef201202108f4ba128149",
    "frag2.dat": "0e80ab84ef0087e60dfc67b88a1cf13e",
    "mult2.dat": "59cf0e9cd107bc1e75afb7374f6e05bb",
    "frag3.dat": "21121699487f3fbbdb9a4b3391b6d3e0",
    "sing2.dat": "c229626f6a71b167ad7e50c4f2fccdb1",
    "mult1.dat_ADS": "ba1b9eedb1c091ddca253d35dde8f616",  # the named stream mult1.dat:ADS
}


def md5_of(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def md5_bytes(data):
    return hashlib.md5(data).hexdigest()


def units(text):
    return len(text.encode("utf-16-le")) // 2


def files_below(root):
    """Every regular file below root as (relative path, md5); links are not followed."""
    out = []
    for folder, dirs, files in os.walk(root):
        for name in files:
            full = os.path.join(folder, name)
            assert not os.path.islink(full), full
            out.append((os.path.relpath(full, root), md5_of(full)))
    return out


def make_fat(image, files, size_mb=64, deleted=None):
    """A FAT32 image with files {name: bytes} copied in order; the named ones deleted (all by default)."""
    subprocess.run(["truncate", "-s", "%dM" % size_mb, image], check=True)
    subprocess.run(["mkfs.fat", "-F", "32", "-n", "RECFAT", image], check=True, stdout=subprocess.DEVNULL)
    work = image + ".src"
    os.makedirs(work, exist_ok=True)
    for name, data in files.items():
        src = os.path.join(work, "f")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-i", image, src, "::/" + name], check=True, env=MTOOLS_ENV)
    gone = list(files) if deleted is None else deleted
    if gone:
        subprocess.run(["mdel", "-i", image, *("::/" + n for n in gone)], check=True, env=MTOOLS_ENV)
    shutil.rmtree(work)


def patch_long_names(image, renames):
    """Rewrites the characters of deleted long-name entries in place: {old: new}, equal lengths.
    The short name's checksum does not cover them, so the entries stay valid."""
    with open(image, "r+b") as f:
        data = bytearray(f.read())
    spans = [(1, 5), (14, 6), (28, 2)]
    for old, new in renames.items():
        assert len(old) == len(new)
        target = old.encode("utf-16-le")
        done = False
        for at in range(0, len(data) - 32, 32):
            # A short entry with its long-name entries just before it, last part first.
            if data[at + 11] == 0x0F or data[at] == 0:
                continue
            parts, p = [], at - 32
            while p >= 0 and data[p + 11] == 0x0F:
                parts.append(p)
                p -= 32
            chars = [(e + o + 2 * i) for e in parts for o, n in spans for i in range(n)]
            text = b"".join(bytes(data[c:c + 2]) for c in chars)
            if not parts or not text.startswith(target):
                continue
            encoded = new.encode("utf-16-le")
            for i in range(len(new)):
                data[chars[i]:chars[i] + 2] = encoded[2 * i:2 * i + 2]
            done = True
            break
        assert done, old
    with open(image, "wb") as f:
        f.write(data)


class Session(ImageSession):
    """A driver with one image, scanned, its files ticked."""

    def __init__(self, image, cwd, part=0):
        super().__init__(BINARY, ["--image=" + image], cwd)
        self.parts = self.parts_named(os.path.basename(image))
        self.part = self.parts[part]

    def tick(self, row=None):
        """Ticks a folder row of "main" (the root by default) and returns the keys."""
        return self.tick_folder(None if row is None else self.d.call("dir_tree_at", row)[1]["key"])


class EventChecks:
    def assert_well_formed(self, events):
        """One 102, last; each 100 followed by 101s and one 200 or error before the next 100."""
        codes = [e["code"] for e in events]
        self.assertEqual(codes.count(102), 1, codes)
        self.assertEqual(codes[-1], 102, codes)
        open_record = None
        for e in events[:-1]:
            if e["code"] == 100:
                self.assertIsNone(open_record, codes)
                open_record = e
            elif e["code"] == 101:
                self.assertIsNotNone(open_record, codes)
                self.assertLessEqual(e["recv_total"], e["total"])
            else:
                self.assertIsNotNone(open_record, codes)
                self.assertEqual(e["file_name"], open_record["file_name"])
                if e["code"] == 200:
                    self.assertEqual((e["msg"], e["recv_total"]), ("file dumped", e["total"]))
                open_record = None
        self.assertIsNone(open_record, codes)


@unittest.skipUnless(IS_ROOT, "ntfs-3g mounts need root")
class CarvedRecoveryTest(unittest.TestCase, EventChecks):
    """A quick-formatted NTFS volume written through ntfs-3g: only carving finds its files, and every one
    comes back byte for byte, small ones resident in their file records across a fixup among them."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_every_carved_file_is_recovered_whole(self):
        image = os.path.join(self.tmp, "carved.raw")
        subprocess.run([sys.executable, CARVER_NTFS, image, os.path.join(self.tmp, "work")], check=True)
        with open(image + ".manifest") as m:
            written = {line.split()[1]: line.split()[3] for line in m if line.strip()}
        s = Session(image, self.tmp)
        try:
            s.scan()
            out = os.path.join(self.tmp, "out")
            events = s.recover(out, s.tick())
            self.assert_well_formed(events)
            got = {md5 for _, md5 in files_below(out)}
            self.assertEqual({name for md5, name in written.items() if md5 not in got}, set())
        finally:
            self.assertEqual(s.close(), 0)


class RealNtfsRecoveryTest(unittest.TestCase, EventChecks):
    """The Windows XP image: every deleted file byte for byte, fragmented, resident, in deleted folders,
    and the named stream of a deleted file."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        with zipfile.ZipFile(os.path.join(TESTDATA, "ntfs", "7-undel-ntfs.zip")) as z:
            z.extract("7-undel-ntfs/7-ntfs-undel.dd", cls.tmp)
        cls.image = os.path.join(cls.tmp, "7-undel-ntfs", "7-ntfs-undel.dd")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_every_deleted_file_and_a_second_run_beside_it(self):
        s = Session(self.image, self.tmp)
        try:
            s.scan()
            # The deleted folder and the files whose folder is lost; the journal's
            # own folder of recent deletions is left out.
            s.tick(2)
            keys = s.tick(3)
            self.assertEqual(len(keys), 9)
            out = os.path.join(self.tmp, "out")
            events = s.recover(out, keys)
            self.assert_well_formed(events)
            self.assertEqual([e["code"] for e in events].count(200), 9, events)
            got = files_below(out)
            by_name = {}
            for rel, md5 in got:
                by_name.setdefault(os.path.basename(rel), []).append(md5)
            for name, md5 in NTFS_MD5.items():
                self.assertEqual(by_name.get(name), [md5], (name, got))
            # The deleted folders are made as folders, never written as files.
            self.assertTrue(any(rel.endswith(os.path.join("dir1", "dir2", "frag3.dat")) for rel, _ in got), got)
            self.assertEqual(len(got), 9, got)
            for rel, _ in got:
                self.assertFalse([c for c in rel.split(os.sep) if c.endswith("$")], got)
            for rel, _ in got:
                self.assertFalse(set(rel) & FORBIDDEN, rel)

            # The same keys again: every file gets a clash name, the first copies stay as they were.
            again = s.recover(out, keys)
            self.assert_well_formed(again)
            second = dict(files_below(out))
            for rel, md5 in got:
                self.assertEqual(second[rel], md5)
                stem, ext = os.path.splitext(rel)
                self.assertEqual(second[stem + "（1）" + ext], md5, rel)
            self.assertEqual(len(second), 2 * len(got))
        finally:
            self.assertEqual(s.close(), 0)


    def test_recent_rows_are_the_deleted_files_and_recover_whole(self):
        s = Session(self.image, self.tmp)
        try:
            s.scan()
            rows = [s.d.call("dir_tree_at", i)[1] for i in range(s.d.call("dir_tree_size")[1])]
            recent = next(i for i, r in enumerate(rows) if r and r["name"].startswith("1. "))
            keys = s.tick(recent)
            # The journal's deleted files, each once; its folders are no files.
            self.assertEqual(len(keys), 9)
            out = os.path.join(self.tmp, "recent")
            events = s.recover(out, keys)
            self.assert_well_formed(events)
            done = {os.path.basename(e["file_name"]) for e in events if e["code"] == 200}
            failed = {os.path.basename(e["file_name"]): e for e in events if e["code"] not in (100, 101, 102, 200)}
            # Every file whose record is free comes back byte for byte, none as
            # "0 bytes but the file holds data"; tracking.log.bak's record holds
            # the live tracking.log now, so no byte of that file is given for it.
            self.assertEqual(done, {n for n in NTFS_MD5 if n != "mult1.dat_ADS"}, events)
            self.assertEqual(set(failed), {"tracking.log.bak"}, events)
            self.assertIn("0 of 20480 bytes", failed["tracking.log.bak"]["msg"])
            got = files_below(out)
            for rel, md5 in got:
                self.assertEqual(NTFS_MD5[os.path.basename(rel)], md5, rel)
            self.assertTrue(any(rel.endswith(os.path.join("dir1", "dir2", "frag3.dat")) for rel, _ in got), got)
            self.assertEqual(len(got), 8, got)
        finally:
            self.assertEqual(s.close(), 0)


JOURNAL_PAGE = os.path.join(os.path.dirname(BINARY), "journal_page")


def record_sequence(image, record):
    """The sequence number in the header of an NTFS file record, as istat reads it."""
    text = subprocess.run(["istat", image, str(record)], check=True, capture_output=True, text=True).stdout
    return int(text.split("Sequence:")[1].split()[0])


def write_journal_pages(image, lines):
    """Writes the index records of lines (journal_page's input) into the $LogFile from its third page on."""
    pages = subprocess.run([JOURNAL_PAGE], input="\n".join(lines).encode(), check=True, capture_output=True).stdout
    assert pages and len(pages) % 4096 == 0, len(pages)
    fsstat = subprocess.run(["fsstat", image], check=True, capture_output=True, text=True).stdout
    cluster = int(fsstat.split("Cluster Size:")[1].split()[0])
    istat = subprocess.run(["istat", image, "2"], check=True, capture_output=True, text=True).stdout
    runs = istat.split("Type: $DATA")[1].splitlines()[1:]
    clusters = [int(c) for line in runs for c in line.split() if c.isdigit()]
    at = 2 * 4096 // cluster
    span = (len(pages) + cluster - 1) // cluster
    # The pages' clusters follow each other: mkntfs lays the journal out in one run.
    assert clusters[at:at + span] == list(range(clusters[at], clusters[at] + span)), clusters[at:at + span]
    with open(image, "r+b") as f:
        f.seek(clusters[at] * cluster)
        f.write(pages)


@unittest.skipUnless(IS_ROOT, "ntfs-3g mounts need root")
class JournalRowsTest(unittest.TestCase, EventChecks):
    """NTFS volumes written through ntfs-3g, their journal's index records written in after: the
    recent-deletions folder holds exactly the files deleted (no creation, no rename, no name saved
    over, each once, folders as folders, sizes from their records) and each comes back whole."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.image = os.path.join(self.tmp, "journal.img")
        self.mnt = os.path.join(self.tmp, "mnt")
        os.mkdir(self.mnt)
        subprocess.run(["truncate", "-s", "16M", self.image], check=True)
        subprocess.run(["mkntfs", "-F", "-Q", "-q", "-L", "JOURNAL", self.image], check=True,
                       stderr=subprocess.DEVNULL)
        self.mounted = False

    def tearDown(self):
        if self.mounted:
            subprocess.run([UNMOUNT, self.mnt], check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def mount(self):
        subprocess.run(["ntfs-3g", self.image, self.mnt], check=True)
        self.mounted = True

    def unmount(self):
        subprocess.run([UNMOUNT, self.mnt], check=True)
        self.mounted = False

    def write(self, name, data):
        with open(os.path.join(self.mnt, name), "wb") as f:
            f.write(data)
        return os.stat(os.path.join(self.mnt, name)).st_ino

    def recent_keys(self, s):
        rows = [s.d.call("dir_tree_at", i)[1] for i in range(s.d.call("dir_tree_size")[1])]
        recent = [i for i, r in enumerate(rows) if r and r["name"].startswith("1. ")]
        return s.tick(recent[0]) if recent else []

    def test_rows_are_exactly_the_deleted_files_and_recover_whole(self):
        contents = {"keep.txt": os.urandom(3000), "draft.txt": os.urandom(2000), "saved.txt": os.urandom(4000),
                    "gone.bin": os.urandom(5000), "empty.txt": b"", "olddir/inner.bin": os.urandom(7000)}
        self.mount()
        os.mkdir(os.path.join(self.mnt, "olddir"))
        ino = {n: self.write(n, data) for n, data in contents.items()}
        ino["olddir"] = os.stat(os.path.join(self.mnt, "olddir")).st_ino
        self.unmount()
        seq = {n: record_sequence(self.image, i) for n, i in ino.items()}

        self.mount()
        os.rename(os.path.join(self.mnt, "draft.txt"), os.path.join(self.mnt, "renamed.txt"))
        os.remove(os.path.join(self.mnt, "saved.txt"))
        ino["saved.txt (new)"] = self.write("saved.txt", os.urandom(4500))
        for n in ("gone.bin", "empty.txt", "olddir/inner.bin"):
            os.remove(os.path.join(self.mnt, n))
        os.rmdir(os.path.join(self.mnt, "olddir"))
        self.unmount()
        seq["saved.txt (new)"] = record_sequence(self.image, ino["saved.txt (new)"])

        def entry(op, key, name=None, size=None):
            folder = 1 if key == "olddir" else 0
            p, ps = (ino["olddir"], seq["olddir"]) if key.startswith("olddir/") else (5, 5)
            real = len(contents.get(key, b"")) if size is None else size
            return "%s %d %d %d %d %d %d %s" % (op, ino[key], seq[key], p, ps, real, folder,
                                                name or os.path.basename(key))
        lines = [entry("add", n) for n in ("keep.txt", "draft.txt", "saved.txt", "gone.bin", "empty.txt", "olddir",
                                           "olddir/inner.bin")]
        lines += [entry("delete", "draft.txt"), entry("add", "draft.txt", "renamed.txt"),
                  entry("delete", "saved.txt"), entry("add", "saved.txt (new)", "saved.txt", 4500),
                  # The index entry's size was never brought up to date: the record has it.
                  entry("delete", "gone.bin", size=0),
                  entry("delete", "empty.txt"), entry("delete", "olddir/inner.bin"), entry("delete", "olddir")]
        write_journal_pages(self.image, lines)

        s = Session(self.image, self.tmp)
        try:
            s.scan()
            keys = self.recent_keys(s)
            self.assertEqual(len(keys), 3)
            out = os.path.join(self.tmp, "out")
            events = s.recover(out, keys)
            self.assert_well_formed(events)
            sizes = {os.path.basename(e["file_name"]): e["total"] for e in events if e["code"] == 100}
            self.assertEqual(sizes, {"gone.bin": 5000, "empty.txt": 0, "inner.bin": 7000}, events)
            self.assertEqual([e["code"] for e in events].count(200), 3, events)
            got = files_below(out)
            self.assertEqual({os.path.basename(rel): md5 for rel, md5 in got},
                             {"inner.bin": md5_bytes(contents["olddir/inner.bin"]),
                              "gone.bin": md5_bytes(contents["gone.bin"]), "empty.txt": md5_bytes(b"")}, got)
            # The deleted folder is a folder of the tree, its file inside it.
            self.assertTrue(any(rel.endswith(os.path.join("olddir", "inner.bin")) for rel, _ in got), got)
        finally:
            self.assertEqual(s.close(), 0)

    def test_a_volume_with_nothing_deleted_gives_no_rows(self):
        self.mount()
        os.mkdir(os.path.join(self.mnt, "docs"))
        ino = {"a.txt": self.write("a.txt", b"a" * 100), "docs/b.txt": self.write("docs/b.txt", b"b" * 200),
               "docs": os.stat(os.path.join(self.mnt, "docs")).st_ino}
        os.rename(os.path.join(self.mnt, "a.txt"), os.path.join(self.mnt, "c.txt"))
        self.unmount()
        seq = {n: record_sequence(self.image, i) for n, i in ino.items()}
        docs = "%d %d" % (ino["docs"], seq["docs"])
        lines = ["add %d %d 5 5 100 0 a.txt" % (ino["a.txt"], seq["a.txt"]),
                 "add %d %d 5 5 0 1 docs" % (ino["docs"], seq["docs"]),
                 "add %d %d %s 200 0 b.txt" % (ino["docs/b.txt"], seq["docs/b.txt"], docs),
                 # The rename: the old name's entry deleted, the new one added.
                 "delete %d %d 5 5 100 0 a.txt" % (ino["a.txt"], seq["a.txt"]),
                 "add %d %d 5 5 100 0 c.txt" % (ino["a.txt"], seq["a.txt"])]
        write_journal_pages(self.image, lines)
        s = Session(self.image, self.tmp)
        try:
            s.scan()
            self.assertEqual(self.recent_keys(s), [])
        finally:
            self.assertEqual(s.close(), 0)


class FatRecoveryTest(unittest.TestCase, EventChecks):
    """FAT32 images made by mkfs.fat and mtools: hostile names, the path-length rule,
    an unreadable source, abort between files, empty runs."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_hostile_names_stay_below_the_output_folder(self):
        image = os.path.join(self.tmp, "hostile.img")
        hostile = ["../../../../tmp/esc.txt", "..\\..\\..\\..\\evil.txt", "ctl\x01\x1f\x7fchars_here.bin",
                   'win<>:"|?*forbid_list.doc', "..............", "é" * 140 + ".jpeg"]
        # Long names of the same lengths for mtools to write, rewritten afterwards.
        names = {("h%d_" % i + "q" * len(h))[:len(h)]: h for i, h in enumerate(hostile)}
        contents = {n: os.urandom(3000 + 100 * i) for i, n in enumerate(names)}
        make_fat(image, contents)
        patch_long_names(image, names)
        before = sorted(os.listdir(self.tmp))
        s = Session(image, self.tmp)
        try:
            s.scan()
            keys = s.tick()
            self.assertEqual(len(keys), len(names))
            out = os.path.join(self.tmp, "out")
            events = s.recover(out, keys)
            self.assert_well_formed(events)
            got = files_below(out)
            self.assertEqual(sorted(md5 for _, md5 in got), sorted(md5_bytes(b) for b in contents.values()), got)
            for rel, _ in got:
                parts = rel.split(os.sep)
                self.assertFalse(set(rel) & FORBIDDEN, rel)
                self.assertTrue(all(p not in ("", ".", "..") and len(p.encode()) <= 255 for p in parts), rel)
            for e in events:
                if "file_name" in e:
                    self.assertTrue(e["file_name"].startswith(out + "/"), e)
            self.assertEqual(sorted(os.listdir(self.tmp)), sorted(before + ["out"]))
        finally:
            self.assertEqual(s.close(), 0)

    def test_paths_of_254_units_stay_and_of_255_go_to_the_long_path_folder(self):
        image = os.path.join(self.tmp, "long.img")
        name = "n" * 60 + ".txt"
        data = os.urandom(5000)
        make_fat(image, {name: data})
        s = Session(image, self.tmp)
        try:
            s.scan()
            keys = s.tick()
            first = s.recover(os.path.join(self.tmp, "o"), keys)
            rel = first[0]["file_name"][len(os.path.join(self.tmp, "o")) + 1:]
            prefix, state, base = rel.split("/")
            self.assertEqual(base, name)
            fixed = 1 + units(prefix) + 1 + units(state) + 1 + units(name)
            for total in (254, 255):
                pad = total - fixed - units(self.tmp) - 1
                folder = os.path.join(self.tmp, "p" * pad)
                self.assertEqual(units(folder) + fixed, total)
                events = s.recover(folder, keys)
                self.assertEqual([e["code"] for e in events], [100, 200, 102])
                if total == 254:
                    self.assertEqual(md5_of(os.path.join(folder, prefix, state, name)), md5_bytes(data))
                else:
                    (moved,) = os.listdir(os.path.join(folder, prefix, "7. "))
                    self.assertTrue(moved.endswith(name) and moved != name, moved)
                    self.assertEqual(md5_of(os.path.join(folder, prefix, "7. ", moved)), md5_bytes(data))
                    self.assertEqual(events[1]["name"], moved)
        finally:
            self.assertEqual(s.close(), 0)

    def test_unreadable_source_gives_401_and_no_file(self):
        image = os.path.join(self.tmp, "cut.img")
        files = {"pad.bin": os.urandom(40 << 20), "late.bin": os.urandom(200000), "z_last.bin": b""}
        make_fat(image, files, deleted=["late.bin"])
        s = Session(image, self.tmp)
        try:
            s.scan()
            keys = s.tick(2)
            self.assertEqual(len(keys), 1)
            # The file's clusters lie past 40 MiB: cut the image there.
            os.truncate(image, 40 << 20)
            out = os.path.join(self.tmp, "out")
            events = s.recover(out, keys)
            self.assertEqual([e["code"] for e in events], [100, 401, 102], events)
            self.assertIn("read error", events[1]["msg"])
            self.assertEqual(files_below(out), [])
        finally:
            self.assertEqual(s.close(), 0)

    def test_abort_stops_between_files_and_is_cleared_by_the_next_run(self):
        image = os.path.join(self.tmp, "many.img")
        files = {"f%02d.bin" % i: os.urandom(2 << 20) for i in range(24)}
        make_fat(image, files, size_mb=80)
        s = Session(image, self.tmp)
        try:
            s.scan()
            keys = s.tick()
            self.assertEqual(len(keys), 24)
            events = s.recover(os.path.join(self.tmp, "a"), keys, abort=True)
            self.assert_well_formed(events)
            started = [e for e in events if e["code"] == 100]
            self.assertLess(len(started), 24)
            # The file being written when the abort came was finished.
            self.assertEqual(len([e for e in events if e["code"] == 200]), len(started))
            self.assertEqual(len(files_below(os.path.join(self.tmp, "a"))), len(started))

            # An abort left from before is cleared by the next start; an empty list just finishes.
            s.d.call("abort_recovery")
            events = s.recover(os.path.join(self.tmp, "b"), keys)
            self.assertEqual([e["code"] for e in events].count(200), 24)
            self.assertEqual(sorted(md5 for _, md5 in files_below(os.path.join(self.tmp, "b"))),
                             sorted(md5_bytes(b) for b in files.values()))
            self.assertEqual([e["code"] for e in s.recover(os.path.join(self.tmp, "c"), [])], [102])
            # Keys naming no record are skipped.
            self.assertEqual([e["code"] for e in s.recover(os.path.join(self.tmp, "c"), [0, "x", 99999999])], [102])
            self.assertFalse(os.path.exists(os.path.join(self.tmp, "c")))
        finally:
            self.assertEqual(s.close(), 0)

    def test_every_file_lands_whole_under_its_own_name_in_the_order_of_the_keys(self):
        # More files than are read ahead of the run, sized about the largest
        # one read ahead, taken in two orders with keys naming no record among them.
        sizes = [0, 1, 700, 4096, 65536, (256 << 10) - 1, 256 << 10, (256 << 10) + 1, 300000]
        files = {"r%02d.bin" % i: os.urandom(sizes[i % len(sizes)]) for i in range(75)}
        image = os.path.join(self.tmp, "ahead.img")
        make_fat(image, files)
        want = {name[1:]: md5_bytes(data) for name, data in files.items()}
        s = Session(image, self.tmp)
        try:
            s.scan()
            keys = s.tick()
            self.assertEqual(len(keys), len(files))
            orders = [("forward", keys), ("backward", [k for key in reversed(keys) for k in (key, 0, "x")])]
            started = {}
            for label, order in orders:
                out = os.path.join(self.tmp, label)
                events = s.recover(out, order)
                self.assert_well_formed(events)
                self.assertEqual([e["code"] for e in events].count(200), len(files), label)
                started[label] = [os.path.basename(e["file_name"]) for e in events if e["code"] == 100]
                got = {os.path.basename(rel): md5 for rel, md5 in files_below(out)}
                self.assertEqual({n[1:]: m for n, m in got.items()}, want, label)
            self.assertEqual(started["backward"], started["forward"][::-1])
        finally:
            self.assertEqual(s.close(), 0)

    def test_progress_every_five_mebibytes_and_a_relative_folder_refused(self):
        image = os.path.join(self.tmp, "big.img")
        data = os.urandom(12 << 20)
        make_fat(image, {"movie.mp4": data})
        s = Session(image, self.tmp)
        try:
            s.scan()
            keys = s.tick()
            out = os.path.join(self.tmp, "out")
            events = s.recover(out, keys)
            self.assertEqual([e["code"] for e in events], [100, 101, 101, 200, 102])
            self.assertEqual([e["recv_total"] for e in events[1:3]], [5 << 20, 10 << 20])
            self.assertEqual(events[1]["total"], 12 << 20)
            self.assertEqual([md5 for _, md5 in files_below(out)], [md5_bytes(data)])

            # A relative folder would land wherever the program runs: refused with a message.
            events = s.recover("relative/out", keys)
            self.assertEqual([e["code"] for e in events], [102])
            boxes = [e["msgbox"] for e in s.d.events if "msgbox" in e]
            self.assertEqual(len(boxes), 1, s.d.events)
            self.assertEqual(boxes[0]["flags"], 0x10)
            self.assertFalse(os.path.exists(os.path.join(self.tmp, "relative")))
        finally:
            self.assertEqual(s.close(), 0)


@unittest.skipUnless(IS_ROOT, "the fixtures need loop devices, FUSE and mounts")
class GeneratedImageRecoveryTest(unittest.TestCase, EventChecks):
    """FAT32, exFAT and NTFS images made by the real tools; a full output volume; an
    output folder on the volume being recovered."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.images = FS_IMAGES or cls.tmp
        if not FS_IMAGES:
            subprocess.run(["bash", FIXTURES, cls.tmp], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        cls.manifest = {}
        with open(os.path.join(cls.images, "manifest.tsv"), encoding="utf-8") as f:
            for line in f:
                image, path, _, md5, state = line.rstrip("\n").split("\t")
                if state in ("deleted", "deleted_in_dir", "deleted_fragmented"):
                    cls.manifest.setdefault(image, {})[os.path.basename(path)] = md5

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @staticmethod
    def key(image, name):
        # A deleted FAT entry without a long name has lost its first letter.
        return name[1:] if image.startswith("fat") else name

    def test_every_deleted_file_is_recovered_byte_for_byte(self):
        for image in ("fat32.img", "exfat.img", "ntfs.img"):
            with self.subTest(image=image):
                s = Session(os.path.join(self.images, image), self.tmp)
                try:
                    s.scan()
                    keys = s.tick(2)
                    out = os.path.join(self.tmp, "out_" + image)
                    events = s.recover(out, keys)
                    self.assert_well_formed(events)
                    got = {}
                    for rel, md5 in files_below(out):
                        got.setdefault(self.key(image, os.path.basename(rel)), set()).add(md5)
                    for name, md5 in self.manifest[image].items():
                        self.assertIn(md5, got.get(self.key(image, name), set()), (name, sorted(got)))
                finally:
                    self.assertEqual(s.close(), 0)

    def test_full_output_volume_ends_the_run_with_402(self):
        image = os.path.join(self.tmp, "space.img")
        files = {"small.bin": os.urandom(100000), "big.bin": os.urandom(3 << 20), "after.bin": os.urandom(1000)}
        make_fat(image, files)
        out = tempfile.mkdtemp(dir=self.tmp)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=12m", "tmpfs", out], check=True)
        try:
            s = Session(image, self.tmp)
            try:
                s.scan()
                keys = s.tick()
                events = s.recover(out, keys)
                # Short deleted names have lost their first letter.
                self.assertEqual([(e["code"], e.get("name", "")[1:]) for e in events],
                                 [(100, "mall.bin"), (200, "mall.bin"), (100, "ig.bin"), (402, "ig.bin"), (102, "")])
                self.assertEqual(events[3]["msg"], "no space left")
                self.assertEqual([md5 for _, md5 in files_below(out)], [md5_bytes(files["small.bin"])])
            finally:
                self.assertEqual(s.close(), 0)
        finally:
            subprocess.run([UNMOUNT, out], check=False)

    def recycle_bin_volume(self, image, items):
        """A mounted 16 MiB NTFS volume whose Recycle Bin holds items (code, bytes, former name, claimed
        size or None): each as its "$R" file and its "$I" record. The mount point and the bin folder."""
        mnt = tempfile.mkdtemp(dir=self.tmp)
        subprocess.run(["truncate", "-s", "16M", image], check=True)
        subprocess.run(["mkntfs", "-F", "-Q", "-q", image], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["ntfs-3g", image, mnt], check=True)
        bin_dir = os.path.join(mnt, "$Recycle.Bin", "S-1-5-21-7")
        os.makedirs(bin_dir)
        for code, data, former, claimed in items:
            ext = os.path.splitext(former)[1]
            with open(os.path.join(bin_dir, "$R" + code + ext), "wb") as f:
                f.write(data)
            path = "C:\\Users\\a\\" + former
            size = len(data) if claimed is None else claimed
            with open(os.path.join(bin_dir, "$I" + code + ext), "wb") as f:
                f.write(struct.pack("<QQQI", 2, size, 132000000000000000, len(path) + 1)
                        + path.encode("utf-16-le") + b"\0\0")
        os.sync()
        return mnt, bin_dir

    def test_an_absurd_recorded_size_fails_that_file_only(self):
        """An absurd recorded size is that file's error; an item shorter than its record
        keeps its bytes, zero-filled to the recorded size, and is reported incomplete."""
        image = os.path.join(self.tmp, "absurd.img")
        absurd = 504403158265495552
        items = [("AA0001", os.urandom(3000), "aa0001.bin", None), ("BB0002", os.urandom(2000), "bb0002.bin", absurd),
                 ("CC0003", os.urandom(4000), "cc0003.bin", None), ("DD0004", os.urandom(5000), "dd0004.bin", 8000)]
        mnt, _ = self.recycle_bin_volume(image, items)
        try:
            s = Session(image, self.tmp)
            try:
                s.scan()
                keys = s.tick(6)  # the Recycle Bin folder
                self.assertEqual(len(keys), 4)
                out = os.path.join(self.tmp, "out_absurd")
                events = s.recover(out, keys)
                self.assert_well_formed(events)
                codes = [(e["code"], e.get("name")) for e in events if e["code"] != 101]
                self.assertNotIn(402, [c for c, _ in codes], events)
                self.assertEqual(sorted(c for c in codes if c[0] in (200, 401, 405)),
                                 [(200, "aa0001.bin"), (200, "cc0003.bin"), (401, "bb0002.bin"), (405, "dd0004.bin")],
                                 events)
                failed = next(e for e in events if e["code"] == 401)
                self.assertIn(str(absurd), failed["msg"])
                short = next(e for e in events if e["code"] == 405)
                self.assertEqual(short["action"], "error")
                self.assertIn("3000 of 8000 bytes", short["msg"])
                self.assertEqual(sorted(md5 for _, md5 in files_below(out)),
                                 sorted([md5_bytes(items[0][1]), md5_bytes(items[2][1]),
                                         md5_bytes(items[3][1] + bytes(3000))]))
            finally:
                self.assertEqual(s.close(), 0)
        finally:
            subprocess.run([UNMOUNT, mnt], check=False)

    def test_output_on_the_volume_being_recovered_is_refused(self):
        image = os.path.join(self.tmp, "same.img")
        shutil.copy(os.path.join(self.images, "ntfs.img"), image)
        mnt = tempfile.mkdtemp(dir=self.tmp)
        subprocess.run(["ntfs-3g", image, mnt], check=True)
        try:
            s = Session(image, self.tmp)
            try:
                self.assertTrue(s.part["mount_point"], s.part)
                s.scan()
                keys = s.tick(2)
                events = s.recover(os.path.join(mnt, "out"), keys)
                self.assertEqual([e["code"] for e in events], [100, 401, 102], events)
                self.assertIn("partition being recovered", events[1]["msg"])
                self.assertFalse(os.path.exists(os.path.join(mnt, "out")))
            finally:
                self.assertEqual(s.close(), 0)
        finally:
            subprocess.run([UNMOUNT, mnt], check=False)

    @unittest.skipUnless(os.path.exists("/dev/fuse") and shutil.which("fusefat"), "needs FUSE and fusefat")
    def test_output_on_a_fuse_mount_is_judged_by_what_backs_it(self):
        """A FUSE mount is tied to the scanned image by the file its driver holds, not by
        the mount's source text: ntfs-3g through a hard link of the image and fusefat
        (whose source is its own name) are refused and leave the volume as it was; FUSE
        mounts of other images and a plain folder are not, even while the scanned image
        is mounted by the same driver beside them."""
        other_fat = os.path.join(self.tmp, "other_fat.img")
        make_fat(other_fat, {"x.bin": b"x"}, deleted=[])
        other_ntfs = os.path.join(self.tmp, "other_ntfs.img")
        subprocess.run(["truncate", "-s", "16M", other_ntfs], check=True)
        subprocess.run(["mkntfs", "-F", "-Q", "-q", other_ntfs], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # (name, fixture, mounts as (command, folder) with IMG the scanned image and LINK a hard
        # link of it, output folder, outcome). fusefat takes no names beyond ASCII, so its
        # allowed output gets the folder but not the files.
        cases = [
            ("ntfs-3g through a hard link", "ntfs.img", [(["ntfs-3g", "LINK"], "mnt")], "mnt", "refused"),
            ("fusefat of the image", "fat32.img", [(["fusefat", "-o", "rw+", "IMG"], "mnt")], "mnt", "refused"),
            ("fusefat of another image", "fat32.img",
             [(["fusefat", "-o", "ro", "IMG"], "src"), (["fusefat", "-o", "rw+", other_fat], "mnt")], "mnt",
             "allowed"),
            ("ntfs-3g of another image", "ntfs.img",
             [(["ntfs-3g", "-o", "ro", "LINK"], "src"), (["ntfs-3g", other_ntfs], "mnt")], "mnt", "written"),
            ("plain folder", "fat32.img", [], "plain", "written"),
        ]
        for name, fixture, mounts, folder, outcome in cases:
            with self.subTest(name):
                work = tempfile.mkdtemp(dir=self.tmp)
                # A name of its own: other tests' loop devices over their own fixtures are listed too.
                image = os.path.join(work, os.path.basename(work) + "_" + fixture)
                shutil.copy(os.path.join(self.images, fixture), image)
                link = os.path.join(work, "other.raw")
                os.link(image, link)
                deleted_before = subprocess.run(["fls", "-r", "-d", image], check=True, capture_output=True).stdout
                self.assertTrue(deleted_before)
                mounted = []
                try:
                    for command, at in mounts:
                        os.mkdir(os.path.join(work, at))
                        subprocess.run([{"IMG": image, "LINK": link}.get(a, a) for a in command] +
                                       [os.path.join(work, at)], check=True, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
                        mounted.append(os.path.join(work, at))
                    out = os.path.join(work, folder, "out")
                    s = Session(image, work)
                    try:
                        s.scan()
                        events = s.recover(out, s.tick(2))
                    finally:
                        self.assertEqual(s.close(), 0)
                    refusals = [e for e in events if e.get("msg") == REFUSED]
                    if outcome == "refused":
                        self.assertEqual([e["code"] for e in events], [100, 401, 102], events)
                        self.assertEqual(len(refusals), 1)
                        self.assertFalse(os.path.exists(out))
                    else:
                        self.assert_well_formed(events)
                        self.assertEqual(refusals, [])
                        self.assertTrue(os.path.isdir(out))
                    if outcome == "written":
                        self.assertIn(200, [e["code"] for e in events], events)
                        self.assertTrue(files_below(out))
                finally:
                    for at in reversed(mounted):
                        subprocess.run([UNMOUNT, at], check=False)
                # Nothing was written into the scanned volume: its deleted files are all still there.
                deleted_after = subprocess.run(["fls", "-r", "-d", image], check=True, capture_output=True).stdout
                self.assertEqual(deleted_after, deleted_before)

    def test_recycle_bin_files_are_copied_from_the_mounted_volume(self):
        image = os.path.join(self.tmp, "bin.img")
        kept, gone = os.urandom(6 << 20), os.urandom(1000)
        mnt, bin_dir = self.recycle_bin_volume(image, [("AB12CD", kept, "report.txt", None),
                                                       ("XY34EF", gone, "old.txt", None)])
        try:
            s = Session(image, self.tmp)
            try:
                s.scan()
                keys = s.tick(6)  # the Recycle Bin folder
                self.assertEqual(len(keys), 2)
                os.remove(os.path.join(bin_dir, "$RXY34EF.txt"))
                out = os.path.join(self.tmp, "out_bin")
                events = s.recover(out, keys)
                self.assert_well_formed(events)
                by_name = {e["name"]: e["code"] for e in events if e["code"] in (200, 407)}
                self.assertEqual(by_name, {"report.txt": 200, "old.txt": 407}, events)
                self.assertEqual([e["code"] for e in events].count(101), 1)
                self.assertEqual([md5 for _, md5 in files_below(out)], [md5_bytes(kept)])
            finally:
                self.assertEqual(s.close(), 0)
        finally:
            subprocess.run([UNMOUNT, mnt], check=False)


@unittest.skipUnless(IS_ROOT and os.path.exists("/dev/fuse") and os.path.exists(FAULTY_DISK),
                     "needs root, FUSE and the faulty disk fixture")
class KilledRunTest(unittest.TestCase):
    """The program killed while it copies a file from a slow disk leaves nothing under the file's name."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.mnt = os.path.join(self.tmp, "faulty")

    def tearDown(self):
        subprocess.run(["bash", FAULTY_DEVICE, "down", self.mnt], check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_a_run_killed_mid_copy_leaves_no_file_under_its_name(self):
        image = os.path.join(self.tmp, "slow.img")
        data = os.urandom(12 << 20)
        make_fat(image, {"movie.mp4": data})
        rules = os.path.join(self.tmp, "rules")
        disk = subprocess.run(["bash", FAULTY_DEVICE, "up", FAULTY_DISK, image, rules, self.mnt], check=True,
                              capture_output=True, text=True).stdout.strip()
        s = Session(disk, self.tmp)
        try:
            s.scan()
            keys = s.tick()
            self.assertEqual(len(keys), 1)
            # From now on every read of the disk is late: the copy crawls.
            with open(rules, "w") as f:
                f.write("slow 0 %d 20\n" % os.path.getsize(image))
            out = os.path.join(self.tmp, "out")
            reply = s.d.call("disk_rec_array2", out, keys, Driver.cb("rec"))
            self.assertEqual(reply, ("reply", '{"code":200,"msg":"start recovering"}'))
            while not any(json.loads(a[0])["code"] == 101 for a in s.d.callbacks("rec")):
                self.assertTrue(s.d.wait("rec", 60000), ("no progress event", s.d.callbacks("rec")))
            s.d.proc.kill()
            s.d.proc.wait(timeout=60)
            s.d.proc.stdin.close()
            s.d.proc.stdout.close()
        finally:
            if s.d.proc.poll() is None:
                s.close()
        codes = [json.loads(a[0])["code"] for a in s.d.callbacks("rec")]
        self.assertNotIn(200, codes)
        left = [rel for rel, _ in files_below(out)]
        self.assertEqual(len(left), 1, left)
        folder, name = os.path.split(left[0])
        self.assertTrue(name.startswith(".") and name.endswith(".partial"), left)
        self.assertLess(os.path.getsize(os.path.join(out, left[0])), len(data))


if __name__ == "__main__":
    unittest.main()
