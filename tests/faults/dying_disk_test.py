"""The whole road on a dying disk: real FAT32, NTFS and exFAT volumes served
through faulty_disk (FUSE) as an image file and as a read-only loop device,
scanned and recovered through the headless driver, each case beside the peer
tool on the same device in the same run:
  files on and beside bad sectors: never "file dumped" for a file with a bad
    sector, the exact count of bad bytes, every other byte kept (at least what
    icat keeps), neighbours whole; the deep scan finds the intact pictures
    PhotoRec finds, kind by kind;
  a bad file record (NTFS) or a bad first FAT sector (FAT32): the other
    deleted files are listed (at least what fls lists);
  a disk that vanishes mid-scan: the scan ends promptly and says so;
  one bad sector: the device's read count for the scan stays near the clean
    figure.
Usage: dying_disk_test.py RESTOMEL_DRIVER FAULTY_DISK [unittest arguments]"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "driver"))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import dying_disk as dd  # noqa: E402
from driver import WAIT_MS, Driver  # noqa: E402
from image_session import ImageSession  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "restomel-driver"
FAULTY = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "faulty_disk"
CANNOT = dd.can_fault()
MODES = ("image", "loop")
SECTOR = dd.SECTOR


def md5_bytes(data):
    return hashlib.md5(data).hexdigest()


def zeroed(data, spans):
    """data with the (file offset, length) spans zero-filled."""
    out = bytearray(data)
    for at, n in spans:
        out[at:at + n] = bytes(n)
    return bytes(out)


class Session(ImageSession):
    """A driver over one faulty device, as an image file or through its loop device."""

    def __init__(self, device, mode, cwd, args=()):
        target = ["--image=" + device.path] if mode == "image" else []
        super().__init__(BINARY, [*args, *target], cwd)
        self.device = device
        try:
            self.part = self._find(device, mode)
        except BaseException:
            self.d.proc.kill()
            self.d.close()
            raise

    def _find(self, device, mode):
        # Other tests attach and detach loop devices all the time, and ours is
        # named by its backing file: a list taken while one came or went is
        # taken again.
        name = "disk" if mode == "image" else device.path
        for _ in range(5):
            disks, parts = self.listing()
            mine = [x["disk_index"] for x in disks if x["name"] == name]
            found = [p for p in parts if mine and p["disk_index"] == mine[0]]
            if len(mine) == 1 and len(found) == 1:
                return found[0]
        raise AssertionError("%s not listed with one partition: %r %r" % (name, disks, parts))

    def rows(self):
        """Every folder row of "main", all folders expanded."""
        expanded = set()
        while True:
            rows = [self.d.call("dir_tree_at", i)[1] for i in range(self.d.call("dir_tree_size")[1])]
            closed = [r for r in rows if r and not r.get("expanded", True) and r["key"] not in expanded]
            if not closed:
                return [r for r in rows if r]
            for r in closed:
                expanded.add(r["key"])
                self.d.call("dir_tree_toggle", r["key"])

    def top(self, number):
        """The key of the top folder numbered number ("2. " deleted, "5. " no name)."""
        return next(r["key"] for r in self.rows() if r["level"] == 1 and r["name"].startswith("%d. " % number))

    def names_below(self, number):
        """The names of the files filed below top folder number, at any depth."""
        names, inside = set(), False
        for r in self.rows():
            if r["level"] == 1:
                inside = r["name"].startswith("%d. " % number)
            if not inside or r["level"] == 0:
                continue
            self.d.call("dirlist_set_root", 0, r["key"])
            self.d.call("get_dirlist", 0, Driver.cb("p"), Driver.cb("listed"))
            assert self.d.wait("listed"), "no file list"
            names |= {x["name"] for x in self.d.callbacks("listed")[-1][0] or [] if not x["folder"]}
        return names

    def recover_top(self, number, out):
        """Ticks top folder number alone and recovers it into out; the events as dicts."""
        self.tick_folder(on=False)
        return self.recover(out, self.tick_folder(self.top(number)))


def outcomes(events):
    """{listed name: (code, message, output path)} of each file's last event."""
    out = {}
    for e in events:
        if e["code"] not in (100, 101, 102):
            out[e["name"]] = (e["code"], e.get("msg", ""), e.get("file_name", ""))
    return out


def fls_deleted(target):
    """{name: inode} of the deleted entries fls lists on target (reserved NTFS records left out)."""
    r = subprocess.run(["fls", "-r", "-d", "-p", target], capture_output=True, text=True)
    out = {}
    for line in r.stdout.splitlines():
        m = re.match(r"^\S+ \* ([0-9-]+)(?:\(realloc\))?:\t(.*)$", line)
        if m and "$OrphanFiles" not in m.group(2):
            out[os.path.basename(m.group(2))] = m.group(1)
    return out


def icat(target, inode):
    """(bytes icat gives, whether it reported an error)."""
    r = subprocess.run(["icat", "-r", target, inode], capture_output=True)
    return r.stdout, r.returncode != 0 or bool(r.stderr.strip())


def photorec(target, work):
    """Every file PhotoRec recovers from target, as bytes."""
    folder = tempfile.mkdtemp(prefix="photorec-", dir=work)
    subprocess.run(["photorec", "/log", "/d", os.path.join(folder, "recup_dir"), "/cmd", target,
                    "partition_none,options,paranoid,fileopt,everything,enable,wholespace,search"],
                   cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=WAIT_MS / 1000)
    found = []
    for root, _, names in os.walk(folder):
        if root == folder:
            continue
        for n in names:
            with open(os.path.join(root, n), "rb") as f:
                found.append(f.read())
    shutil.rmtree(folder, ignore_errors=True)
    return found


def read_outputs(events):
    """The bytes of every file a recovery wrote whole or in part."""
    out = []
    for code, _, path in outcomes(events).values():
        if code in (200, 405) and path and os.path.isfile(path):
            with open(path, "rb") as f:
                out.append(f.read())
    return out


@unittest.skipIf(CANNOT, CANNOT)
class FilesOnBadSectorsTest(unittest.TestCase):
    """One volume of each kind: a 5,000-byte file with a bad sector and its two
    neighbours, pictures (one with a bad sector), a 300,000-byte file with one
    bad sector; every file deleted."""

    SMALL, BEFORE, AFTER, BIG = "Small On Bad.bin", "Before Neighbour.bin", "After Neighbour.bin", "Big Partly Bad.bin"
    # Bad 512-byte sectors at these offsets into their files (sector-aligned:
    # clusters are).
    BAD = {SMALL: 2048, BIG: 150016, "Picture 03.png": 1024}

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="dying-files-")
        pics = dd.pictures(os.path.join(cls.tmp, "pics"), 8)
        cls.kind = {name: kind for name, kind, _ in pics}
        cls.files = [(cls.BEFORE, os.urandom(20000)), (cls.SMALL, os.urandom(5000)), (cls.AFTER, os.urandom(20000))]
        cls.files += [(name, data) for name, _, data in pics]
        cls.files += [(cls.BIG, os.urandom(300000))]
        cls.data = dict(cls.files)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def volume(self, fs):
        """The volume, and the fail rules of its bad sectors."""
        image = os.path.join(self.tmp, fs + ".img")
        dd.MAKERS[fs](image, self.files, [name for name, _ in self.files])
        with open(image, "rb") as f:
            whole = f.read()
        at = {name: dd.locate(whole, data) for name, data in self.files}
        return image, [("fail", at[name] + off, SECTOR) for name, off in self.BAD.items()]

    def check_run(self, fs, mode, device, target):
        work = tempfile.mkdtemp(dir=self.tmp)
        self.addCleanup(shutil.rmtree, work, True)
        # The inodes as the volume has them, read from the image itself.
        inodes = fls_deleted(device.image)
        self.assertLessEqual({self.SMALL, self.BIG}, set(inodes), inodes)
        s = Session(device, mode, work)
        try:
            done = s.scan()
            events = s.recover_top(2, os.path.join(work, "files"))
            carved = read_outputs(s.recover_top(5, os.path.join(work, "carved")))
        finally:
            self.assertEqual(s.close(), 0)
        got = outcomes(events)

        def outcome(name):
            self.assertIn(name, got, "not recovered: %r" % sorted(got))
            code, msg, path = got[name]
            content = None
            if code in (200, 405):
                with open(path, "rb") as f:
                    content = f.read()
            return code, msg, content

        with self.subTest(fs=fs, mode=mode, case="a file on a bad sector is never whole"):
            code, msg, content = outcome(self.SMALL)
            self.assertIn(code, (401, 405), msg)
            self.assertIn("512 of 5000 bytes", msg)
            if code == 405:
                self.assertEqual(content, zeroed(self.data[self.SMALL], [(self.BAD[self.SMALL], SECTOR)]))
            _, peer_error = icat(target, inodes[self.SMALL])
            self.assertTrue(peer_error, "icat read the bad sector without an error")

        with self.subTest(fs=fs, mode=mode, case="every byte but the bad sector's kept"):
            code, msg, content = outcome(self.BIG)
            self.assertEqual(code, 405, msg)
            self.assertIn("incomplete: 512 of 300000 bytes", msg)
            want = self.data[self.BIG]
            self.assertEqual(content, zeroed(want, [(self.BAD[self.BIG], SECTOR)]))
            peer, _ = icat(target, inodes[self.BIG])

            def kept(copy):
                return sum(1 for i in range(0, len(want), SECTOR) if copy[i:i + SECTOR] == want[i:i + SECTOR])
            self.assertGreaterEqual(kept(content), kept(peer))

        with self.subTest(fs=fs, mode=mode, case="neighbours of a bad sector whole"):
            for name in (self.BEFORE, self.AFTER):
                code, msg, content = outcome(name)
                self.assertEqual((code, msg), (200, "file dumped"), name)
                self.assertEqual(content, self.data[name], name)

        with self.subTest(fs=fs, mode=mode, case="the deep scan finds what PhotoRec finds"):
            # What PhotoRec finds on the failing device, and on the volume
            # before it failed: a whole picture beside a bad sector is still whole.
            ours = self.intact_among(carved)
            theirs = self.intact_among(photorec(target, work)) | self.clean_photorec
            for kind in ("jpg", "png"):
                self.assertEqual({n for n in theirs - ours if self.kind[n] == kind}, set(), kind)

        with self.subTest(fs=fs, mode=mode, case="the scan tells of the bad sectors"):
            self.assertGreaterEqual(int(done.get("unreadable_sectors", 0)), 1, done)
            self.assertIs(done.get("disk_gone"), False, done)

    def intact_among(self, found):
        """The names of the pictures without a bad sector whose bytes are among found."""
        intact = {md5_bytes(self.data[n]): n for n in self.kind if n not in self.BAD}
        return {intact[m] for m in map(md5_bytes, found) if m in intact}

    def run_fs(self, fs):
        image, rules = self.volume(fs)
        self.clean_photorec = self.intact_among(photorec(image, self.tmp))
        # The fixture holds: PhotoRec finds most of them on the sound volume.
        self.assertGreaterEqual(len(self.clean_photorec), (len(self.kind) - 1) // 2, self.clean_photorec)
        device = dd.FaultyDevice(FAULTY, image, self.tmp)
        try:
            device.set_rules(rules)
            for mode in MODES:
                with self.subTest(fs=fs, mode=mode):
                    target = device.path if mode == "image" else device.loop()
                    self.check_run(fs, mode, device, target)
        finally:
            device.down()

    def test_fat32(self):
        self.run_fs("fat32")

    def test_ntfs(self):
        self.run_fs("ntfs")

    def test_exfat(self):
        self.run_fs("exfat")


@unittest.skipIf(CANNOT, CANNOT)
class MetadataOnBadSectorsTest(unittest.TestCase):
    """One unreadable piece of metadata hides no other deleted file: an NTFS
    file record, the first sector of FAT32's first FAT (the second copy is whole)."""

    NAMES = ["Deleted Note %02d.bin" % i for i in range(11)]

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="dying-meta-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def check(self, image, rules, lost):
        device = dd.FaultyDevice(FAULTY, image, self.tmp)
        try:
            device.set_rules(rules)
            for mode in MODES:
                with self.subTest(image=os.path.basename(image), mode=mode):
                    target = device.path if mode == "image" else device.loop()
                    peer = set(fls_deleted(target))
                    s = Session(device, mode, self.tmp, ["--filetype="])
                    try:
                        s.scan()
                        listed = s.names_below(2)
                    finally:
                        self.assertEqual(s.close(), 0)
                    self.assertEqual(peer - listed, set(), (peer, listed))
                    self.assertEqual(set(self.NAMES) - {lost} - listed, set(), listed)
        finally:
            device.down()

    def test_ntfs_with_one_bad_file_record(self):
        image = os.path.join(self.tmp, "ntfs.img")
        files = [(n, os.urandom(5000)) for n in self.NAMES]
        dd.make_ntfs(image, files, self.NAMES)
        with open(image, "rb") as f:
            record = dd.find_mft_record(f.read(), self.NAMES[5])
        self.check(image, [("fail", record, 1024)], self.NAMES[5])

    def test_fat32_with_its_first_fat_sector_bad(self):
        image = os.path.join(self.tmp, "fat32.img")
        # Long names: the root folder spans several clusters, chained in the first FAT sector.
        files = [(n, os.urandom(5000)) for n in self.NAMES]
        dd.make_fat32(image, files, self.NAMES)
        with open(image, "rb") as f:
            fat, _, copies = dd.fat_layout(f.read(SECTOR))
        self.assertEqual(copies, 2)
        self.check(image, [("fail", fat, SECTOR)], None)


@unittest.skipIf(CANNOT, CANNOT)
class VanishingDiskTest(unittest.TestCase):
    """A 4 GiB FAT32 volume on a slow disk (3 ms a read) that vanishes once the
    scan is under way: the scan ends promptly and says the disk was lost. A
    scan that went on trying the lost disk sector by sector would run for
    minutes."""

    PROMPT_S = 30

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="dying-gone-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.image = os.path.join(self.tmp, "big.img")
        dd.make_fat32(self.image, [("Old/Note %d.bin" % i, os.urandom(3000)) for i in range(4)],
                      ["Old/Note 1.bin"], size_mb=4096)

    def test_gone_mid_scan(self):
        device = dd.FaultyDevice(FAULTY, self.image, self.tmp)
        try:
            for mode in MODES:
                with self.subTest(mode=mode):
                    device.set_rules([("slow", 0, os.path.getsize(self.image), 3)])
                    if mode == "loop":
                        device.loop()
                    s = Session(device, mode, self.tmp)
                    try:
                        before, _ = device.counts()
                        s.start_scan()
                        # Under way: the scan has read a few hundred times.
                        deadline = time.monotonic() + WAIT_MS / 1000
                        while device.counts()[0] < before + 300:
                            self.assertLess(time.monotonic(), deadline, "the scan reads nothing")
                            self.assertEqual(s.d.call("is_scanning"), ("reply", True),
                                             "the scan ended before the disk went")
                            time.sleep(0.05)
                        device.set_rules([("gone",)])
                        gone_at = time.monotonic()
                        waited = s.d.wait("done")
                        self.assertTrue(waited, waited)
                        self.assertLess(time.monotonic() - gone_at, self.PROMPT_S)
                        done = s.d.callbacks("done")[-1][0]
                        self.assertIs(done.get("disk_gone"), True, done)
                    finally:
                        self.assertEqual(s.close(), 0)
        finally:
            device.down()


@unittest.skipIf(CANNOT, CANNOT)
class ReadCountTest(unittest.TestCase):
    """A 64 MiB FAT32 volume of deleted files: a scan past one bad sector
    reads the device about as often as a clean scan: a read error must not
    leave the rest of the scan reading in small pieces, nor end its reading."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="dying-reads-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.image = os.path.join(self.tmp, "reads.img")
        self.files = [("File %02d.bin" % i, os.urandom(1 << 20)) for i in range(48)]
        dd.make_fat32(self.image, self.files, [n for n, _ in self.files], size_mb=64)
        with open(self.image, "rb") as f:
            self.bad = dd.locate(f.read(), self.files[1][1]) + 4096

    def reads_of_a_scan(self, device, mode):
        device.flush()
        s = Session(device, mode, self.tmp)
        try:
            before, _ = device.counts()
            s.scan()
            return device.counts()[0] - before
        finally:
            self.assertEqual(s.close(), 0)

    def test_reads_return_to_the_clean_figure(self):
        device = dd.FaultyDevice(FAULTY, self.image, self.tmp)
        try:
            for mode in MODES:
                with self.subTest(mode=mode):
                    if mode == "loop":
                        device.loop()
                    device.set_rules([])
                    clean = self.reads_of_a_scan(device, mode)
                    device.set_rules([("fail", self.bad, SECTOR)])
                    faulty = self.reads_of_a_scan(device, mode)
                    again = self.reads_of_a_scan(device, mode)
                    print("%s: %d reads clean, %d past one bad sector, %d on the next scan" % (mode, clean, faulty, again),
                          file=sys.stderr)
                    # Fewer reads would be a scan that stopped reading at the bad sector.
                    self.assertGreaterEqual(faulty, clean * 2 // 3 - 50, (clean, faulty))
                    # The request that met the bad sector is read again page by
                    # page by the kernel (up to 256 pages of a 1 MiB read), and
                    # the stretch before a known bad sector goes without
                    # read-ahead; beyond that, reads stay as large as on the
                    # clean disk (a descriptor whose read-ahead stayed cut after
                    # the error reads in pages: fifty times as many reads).
                    self.assertLessEqual(faulty, clean * 3 + 400, (clean, faulty))
                    self.assertLessEqual(again, clean * 3 + 200, (clean, again))
        finally:
            device.down()


if __name__ == "__main__":
    unittest.main()
