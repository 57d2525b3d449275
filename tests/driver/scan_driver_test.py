"""Scans of generated and real images through the headless driver: done
totals and catalogue rows against what each image holds, pause, resume and
stop mid-scan, a second start while scanning, and a mounted volume whose
Recycle Bin holds "$R"/"$I" pairs written here."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from driver import WAIT_MS, Driver  # noqa: E402

# Waits while a mount is busy: tests beside this one list every mounted volume.
UNMOUNT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "unmount.sh")

BINARY = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "restomel-driver"
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "make_fs_images.sh")
# The engine tests' disk images, when CTest hands their folder over (read
# only: scans open them read-only); otherwise this test makes its own.
FS_IMAGES = os.environ.get("RESTOMEL_FS_IMAGES")
TESTDATA = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "testdata"))
IS_ROOT = os.geteuid() == 0


def scan_session(image, cwd):
    d = Driver(BINARY, ["--image=" + image], cwd=cwd)
    d.call("disk_get_disks_parts_async", Driver.cb("lists"))
    if not d.wait("lists"):
        raise AssertionError("no disk list")
    disks, parts = d.callbacks("lists")[-1]
    # Other block devices (loop devices of tests running beside this one) may
    # be listed too: keep the image's own partitions.
    mine = [x["disk_index"] for x in disks or [] if x["name"] == os.path.basename(image)]
    return d, [p for p in parts or [] if p["disk_index"] in mine]


def tree_rows(d):
    """Every folder row of "main" as (path, count), all folders expanded."""
    expanded = set()
    while True:
        rows = [d.call("dir_tree_at", i)[1] for i in range(d.call("dir_tree_size")[1])]
        closed = [r for r in rows if r and not r.get("expanded", True) and r["key"] not in expanded]
        if not closed:
            break
        for r in closed:
            expanded.add(r["key"])
            d.call("dir_tree_toggle", r["key"])
    out, stack = {}, []
    for r in rows:
        if not r:
            continue
        del stack[r["level"]:]
        stack.append(r["name"])
        out["/".join(stack[1:])] = r["count"]
    return out


def open_png_hits(d):
    """Opens the deep scan's png folder in list 0: its key, None when it did not open."""
    key = next(r for r in (d.call("dir_tree_at", i)[1] for i in range(d.call("dir_tree_size")[1]))
               if r and r["name"] == "png" and r["level"] == 2)["key"]
    d.call("set_dirlist_notify", 0, Driver.cb("notify"))
    d.call("dirlist_set_root_async", 0, key, Driver.cb("opened"))
    opened = d.wait("opened")
    d.wait("notify")
    return key if opened else None


def run_scan(d, part, timeout_ms=WAIT_MS):
    reply = d.call("disk_undelete", 0, part["disk_index"], part["part_index"],
                   Driver.cb("found"), Driver.cb("progress"), Driver.cb("done"))
    assert reply == ("reply", '{"errmsg": "start undeleting"}'), reply
    waited = d.wait("done", timeout_ms)
    assert waited, waited
    return d.callbacks("done")[-1][0]


def wait_not_scanning(d):
    deadline = time.monotonic() + WAIT_MS / 1000
    while time.monotonic() < deadline:
        if d.call("is_scanning") == ("reply", False):
            return
        time.sleep(0.1)
    raise AssertionError("is_scanning still true %.0f s after the scan's end" % (WAIT_MS / 1000))


def deleted_files(manifest, image):
    out = []
    with open(manifest, encoding="utf-8") as f:
        for line in f:
            name, path, size, _, state = line.rstrip("\n").split("\t")
            if name == image and state in ("deleted", "deleted_in_dir", "deleted_fragmented"):
                out.append((path, int(size)))
    return out


@unittest.skipUnless(IS_ROOT, "the fixtures need loop devices and FUSE")
class GeneratedImageScanTest(unittest.TestCase):
    """FAT32, exFAT and NTFS images with files in deleted folders."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.images = FS_IMAGES or cls.tmp
        if not FS_IMAGES:
            made = subprocess.run(["bash", FIXTURES, cls.tmp], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  text=True)
            # What the fixture script said, so a failure on a busy machine can be told apart.
            assert made.returncode == 0, "make_fs_images.sh exit %d: %s" % (made.returncode, made.stderr[-2000:])
        cls.manifest = os.path.join(cls.images, "manifest.tsv")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_every_deleted_file_is_filed_under_the_deleted_folder(self):
        for image in ("fat32.img", "exfat.img", "ntfs.img"):
            with self.subTest(image=image):
                d, parts = scan_session(os.path.join(self.images, image), self.tmp)
                try:
                    done = run_scan(d, parts[0])
                    expected = deleted_files(self.manifest, image)
                    rows = tree_rows(d)
                    self.assertEqual(done["progress"], {"step": 0, "percent": 99.98999786376953})
                    self.assertEqual(int(done["total_num"]), d.call("delete_file_count")[1])
                    self.assertGreaterEqual(int(done["total_num"]), len(expected))
                    deleted_root = next(k for k in rows if k.startswith("2. "))
                    # The rest are deep-scan hits, filed under the no-name folder.
                    carved = sum(n for k, n in rows.items() if k.startswith("5. ") and "/" not in k)
                    self.assertEqual(rows[deleted_root] + carved, int(done["total_num"]))
                    # Every folder that held a deleted file is a folder of the catalogue.
                    for path, _ in expected:
                        folder = os.path.dirname(path).strip("/")
                        if image.startswith("fat") and folder:
                            # A deleted FAT folder's name has lost its first letter.
                            folder = "/".join("_" + c[1:] for c in folder.split("/")) \
                                if path.startswith("/olddir") else folder
                        key = deleted_root + ("/" + folder if folder else "")
                        self.assertIn(key, rows, path)
                        self.assertGreaterEqual(rows[key], 1, path)
                    # A progress map in every stage went out with the intended figures.
                    for (m,) in d.callbacks("progress"):
                        self.assertLessEqual(m["progress"]["percent"], 99.98999786376953)
                finally:
                    self.assertEqual(d.close(), 0)


    def test_whole_disk_scan_files_what_its_partitions_hold(self):
        image = os.path.join(self.images, "mbr.img")
        d, parts = scan_session(image, self.tmp)
        try:
            self.assertEqual(len(parts), 4, parts)
            reply = d.call("disk_whole_undelete", parts[0]["disk_index"], 0,
                           Driver.cb("found"), Driver.cb("progress"), Driver.cb("done"))
            self.assertEqual(reply, ("reply", '{"errmsg": "start undeleting"}'))
            self.assertTrue(d.wait("done"))
            whole = int(d.callbacks("done")[-1][0]["total_num"])
            for (m,) in d.callbacks("progress"):
                self.assertLessEqual(m["progress"]["percent"], 99.98999786376953)
        finally:
            self.assertEqual(d.close(), 0)
        separate = 0
        for i in range(len(parts)):
            # Each session lists the disks anew: other tests' loop devices may
            # come and go, so take this session's own indexes.
            d, now = scan_session(image, self.tmp)
            try:
                separate += int(run_scan(d, now[i])["total_num"])
            finally:
                self.assertEqual(d.close(), 0)
        self.assertEqual(whole, separate)
        self.assertGreaterEqual(whole, sum(len(deleted_files(self.manifest, p))
                                           for p in ("p_fat16.img", "p_ntfs.img", "p_fat32.img", "p_exfat.img")))

    def test_cut_short_and_dead_boot_volumes_are_listed_and_scanned(self):
        # An NTFS partition missing its last 474 KiB, and FAT32 whose boot
        # sector is zeroed (its backup intact): each is listed as one partition
        # and its deleted files are filed by name under the deleted folder.
        for image, rows_of in (("mbr_cut.img", "p_ntfs_cut.img"), ("fat32_zeroboot.img", "fat32.img")):
            with self.subTest(image=image):
                d, parts = scan_session(os.path.join(self.images, image), self.tmp)
                try:
                    self.assertEqual(len(parts), 1, parts)
                    done = run_scan(d, parts[0])
                    rows = tree_rows(d)
                    deleted_root = next(k for k in rows if k.startswith("2. "))
                    names = set()
                    stack = []
                    for r in (d.call("dir_tree_at", i)[1] for i in range(d.call("dir_tree_size")[1])):
                        if not r:
                            continue
                        del stack[r["level"]:]
                        stack.append(r["name"])
                        if not "/".join(stack[1:]).startswith(deleted_root):
                            continue
                        d.call("dirlist_set_root", 0, r["key"])
                        d.call("get_dirlist", 0, Driver.cb("p"), Driver.cb("rows"))
                        self.assertTrue(d.wait("rows"))
                        names |= {x["name"] for x in d.callbacks("rows")[-1][0] if not x["folder"]}
                    expected = {os.path.basename(p) for p, _ in deleted_files(self.manifest, rows_of)}
                    if image.startswith("fat"):
                        # A deleted FAT name has lost its first letter.
                        names = {n[1:].lower() for n in names}
                        expected = {n[1:].lower() for n in expected}
                    else:
                        expected.add("cut.bin")  # its record is whole, its data runs past the end
                    self.assertLessEqual(expected, names)
                    self.assertGreaterEqual(int(done["total_num"]), len(expected))
                finally:
                    self.assertEqual(d.close(), 0)


class RealNtfsImageTest(unittest.TestCase):
    """The Windows XP image: every deleted entry in "main" under its state folder."""

    def test_all_deleted_entries(self):
        with tempfile.TemporaryDirectory() as tmp:
            with zipfile.ZipFile(os.path.join(TESTDATA, "ntfs", "7-undel-ntfs.zip")) as z:
                z.extract("7-undel-ntfs/7-ntfs-undel.dd", tmp)
            d, parts = scan_session(os.path.join(tmp, "7-undel-ntfs", "7-ntfs-undel.dd"), tmp)
            try:
                done = run_scan(d, parts[0])
                rows = tree_rows(d)
                deleted_root = next(k for k in rows if k.startswith("2. "))
                below = {k[len(deleted_root):].lstrip("/"): v for k, v in rows.items()
                         if k.startswith(deleted_root)}
                # Nine deleted files: eight under the deleted folder (the named
                # stream mult1.dat:ADS among them; the deleted folders dir1 and
                # dir2 are folders there, not files), and sing2.dat, whose
                # parent's record was reused, on-path among the orphans.
                recent_root = next(k for k in rows if k.startswith("1. "))
                recent = {k[len(recent_root):].lstrip("/"): v for k, v in rows.items() if k.startswith(recent_root)}
                # The journal's deletions are filed under the recent folder beside them:
                # its eight deleted files whose records are free (the named stream is no
                # journal name) and tracking.log.bak, whose record now holds the live
                # tracking.log; renames and the live names are no rows, each file is one
                # row, and the deleted folders are folders, no files of the total.
                self.assertEqual(recent, {"": 9, "dir1": 2, "dir1/dir2": 1, "dir3": 0, "System Volume Information": 1},
                                 rows)
                self.assertEqual(int(done["total_num"]), 9 + 9, rows)
                self.assertEqual(below, {"": 8, "dir1": 2, "dir1/dir2": 1}, rows)
                names = set()
                for r in (d.call("dir_tree_at", i)[1] for i in range(d.call("dir_tree_size")[1])):
                    if not r or not (r["name"].startswith(("1. ", "2. ")) or r["name"] in ("dir1", "dir2")):
                        continue
                    d.call("dirlist_set_root", 0, r["key"])
                    d.call("get_dirlist", 0, Driver.cb("p"), Driver.cb("rows"))
                    self.assertTrue(d.wait("rows"))
                    names |= {x["name"] for x in d.callbacks("rows")[-1][0] if not x["folder"]}
                self.assertLessEqual({"res1.dat", "sing1.dat", "mult1.dat", "mult1.dat:ADS", "frag1.dat", "frag2.dat",
                                      "mult2.dat", "frag3.dat", "sing2.dat"}, names)
                on_path = [k for k in rows if k.startswith("3. ")]
                self.assertEqual(rows[on_path[0]], 1, rows)
                self.assertTrue(any(k.endswith("/$OrphanFiles") for k in on_path), rows)
            finally:
                self.assertEqual(d.close(), 0)


@unittest.skipUnless(IS_ROOT, "the volume is mounted through FUSE")
class MountedRecycleBinTest(unittest.TestCase):
    """A mounted NTFS volume whose "$Recycle.Bin/S-1-*" holds "$R"/"$I" pairs."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.image = os.path.join(self.tmp, "bin.img")
        self.mnt = os.path.join(self.tmp, "mnt")
        os.mkdir(self.mnt)
        subprocess.run(["truncate", "-s", "16M", self.image], check=True)
        subprocess.run(["mkntfs", "-F", "-Q", "-q", "-L", "BIN", self.image], check=True)
        subprocess.run(["ntfs-3g", self.image, self.mnt], check=True)

    def tearDown(self):
        subprocess.run([UNMOUNT, self.mnt], check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)

    @staticmethod
    def info_v2(path, size, filetime):
        text = path.encode("utf-16-le")
        return struct.pack("<QQQI", 2, size, filetime, len(path) + 1) + text + b"\0\0"

    @staticmethod
    def info_v1(path, size, filetime):
        return struct.pack("<QQQ", 1, size, filetime) + path.encode("utf-16-le") + b"\0" * (520 - 2 * len(path))

    def test_items_are_filed_twice_from_their_records(self):
        bin_dir = os.path.join(self.mnt, "$Recycle.Bin", "S-1-5-21-7")
        os.makedirs(bin_dir)
        ft = 132000000000000000
        with open(os.path.join(bin_dir, "$RAB12CD.txt"), "wb") as f:
            f.write(b"x" * 100)
        with open(os.path.join(bin_dir, "$IAB12CD.txt"), "wb") as f:
            f.write(self.info_v2("C:\\Users\\a\\report.txt", 1234, ft))
        with open(os.path.join(bin_dir, "$RNOINFO.doc"), "wb") as f:
            f.write(b"y" * 10)
        os.makedirs(os.path.join(bin_dir, "$RFOLDER", "src"))
        for n in ("a.c", "src/b.c"):
            with open(os.path.join(bin_dir, "$RFOLDER", n), "wb") as f:
                f.write(b"z" * 5)
        with open(os.path.join(bin_dir, "$IFOLDER"), "wb") as f:
            f.write(self.info_v1("C:\\Projects\\old", 0, ft))
        with open(os.path.join(bin_dir, "desktop.ini"), "wb") as f:
            f.write(b"[x]")
        os.sync()
        d, parts = scan_session(self.image, self.tmp)
        try:
            part = parts[0]
            self.assertTrue(part["mount_point"], part)
            done = run_scan(d, part)
            rows = tree_rows(d)
            # Four live files, each filed under the deleted and the Recycle Bin folders; the deep scan
            # may also carve the small ones that are resident in their file records.
            carved = sum(n for k, n in rows.items() if k.startswith("5. ") and "/" not in k)
            self.assertEqual(int(done["total_num"]) - carved, 8, rows)
            deleted_root = next(k for k in rows if k.startswith("2. "))
            recycle_root = next(k for k in rows if k.startswith("6. "))
            for root in (deleted_root, recycle_root):
                self.assertEqual(rows[root + "/Users/a"], 1)
                self.assertEqual(rows[root + "/Projects/old"], 2)
                self.assertEqual(rows[root + "/Projects/old/src"], 1)
                self.assertEqual(rows[root], 4)
        finally:
            self.assertEqual(d.close(), 0)


@unittest.skipUnless(IS_ROOT, "the volume is mounted through FUSE")
class MountedSpecialFolderTest(unittest.TestCase):
    """A volume mounted away from "/" holds the user's documents folder: a messenger scan
    finds the deleted files inside its messenger folder and nothing outside it. (NTFS
    through ntfs-3g: the FAT FUSE driver here names no source the drive table can tie to
    its image, so a FAT image shows as not mounted.)"""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.image = os.path.join(self.tmp, "docs.img")
        self.mnt = os.path.join(self.tmp, "mnt")
        os.mkdir(self.mnt)
        subprocess.run(["truncate", "-s", "16M", self.image], check=True)
        subprocess.run(["mkntfs", "-F", "-Q", "-q", self.image], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["ntfs-3g", self.image, self.mnt], check=True)
        for folder in ("Docs/WeChat Files", "Other"):
            os.makedirs(os.path.join(self.mnt, folder))
        for name in ("Docs/WeChat Files/chat_photo_gone.jpg", "Docs/WeChat Files/chat_notes_kept.txt",
                     "Other/other_photo_gone.jpg"):
            with open(os.path.join(self.mnt, name), "wb") as f:
                f.write(os.urandom(20000))
        for name in ("Docs/WeChat Files/chat_photo_gone.jpg", "Other/other_photo_gone.jpg"):
            os.remove(os.path.join(self.mnt, name))
        os.sync()
        # The user's documents folder lies on the mounted volume.
        self.config = os.path.join(self.tmp, "config")
        os.mkdir(self.config)
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="%s/Docs"\n' % self.mnt)

    def tearDown(self):
        subprocess.run([UNMOUNT, self.mnt], check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_messenger_scan_matches_the_folder_on_its_volume(self):
        d = Driver(BINARY, ["--image=" + self.image], cwd=self.tmp,
                   env={"XDG_CONFIG_HOME": self.config, "HOME": self.tmp})
        try:
            d.call("disk_get_disks_parts_async", Driver.cb("lists"))
            self.assertTrue(d.wait("lists", 20000), "no disk list")
            disks, parts = d.callbacks("lists")[-1]
            mine = [x["disk_index"] for x in disks or [] if x["name"] == os.path.basename(self.image)]
            part = next(p for p in parts if p["disk_index"] in mine)
            self.assertTrue(part["mount_point"], part)
            self.assertEqual(d.call("set_path_filter", "*wechat*")[0], "reply")
            reply = d.call("disk_undelete", 255, part["disk_index"], part["part_index"],
                           Driver.cb("found"), Driver.cb("progress"), Driver.cb("done"))
            self.assertEqual(reply, ("reply", '{"errmsg": "start undeleting"}'))
            self.assertTrue(d.wait("done", 60000), "no done callback")
            rows = tree_rows(d)
            deleted_root = next((k for k in rows if k.startswith("2. ")), None)
            self.assertIsNotNone(deleted_root, rows)
            self.assertEqual(rows.get(deleted_root + "/Docs/WeChat Files"), 1, rows)
            self.assertNotIn(deleted_root + "/Other", rows)
        finally:
            self.assertEqual(d.close(), 0)


class ScanControlTest(unittest.TestCase):
    """Pause, resume, stop and a second start on a FAT image made by mkfs.fat."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.image = os.path.join(self.tmp, "card.img")
        # 2 GiB, sparse: the deep scan's pass over it outlasts the calls that
        # pause, stop or start again while it runs.
        subprocess.run(["mkfs.fat", "-C", "-F", "32", "-n", "CARD", self.image, str(2 << 20)], check=True,
                       stdout=subprocess.DEVNULL)
        env = {**os.environ, "MTOOLS_SKIP_CHECK": "1"}
        src = os.path.join(self.tmp, "f.bin")
        with open(src, "wb") as f:
            f.write(os.urandom(1000))
        subprocess.run(["mmd", "-i", self.image, "::/old"], check=True, env=env)
        for i in range(3):
            subprocess.run(["mcopy", "-i", self.image, src, f"::/old/f{i}.bin"], check=True, env=env)
        subprocess.run(["mdeltree", "-i", self.image, "::/old"], check=True, env=env)
        self.d, self.parts = scan_session(self.image, self.tmp)

    def tearDown(self):
        self.assertEqual(self.d.close(), 0)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self):
        return self.d.call("disk_undelete", 0, self.parts[0]["disk_index"], self.parts[0]["part_index"],
                           Driver.cb("found"), Driver.cb("progress"), Driver.cb("done"))

    def test_second_start_is_refused_and_leaves_the_scan_alone(self):
        self.assertEqual(self.start(), ("reply", '{"errmsg": "start undeleting"}'))
        self.assertEqual(self.start(), ("reply", '{"errmsg": "undeleting"}'))
        own = self.parts[0]["disk_index"]
        self.assertEqual(self.d.call("disk_whole_undelete", own, 0, Driver.cb("f"), Driver.cb("p"), Driver.cb("d")),
                         ("reply", '{"errmsg": "undeleting"}'))
        self.assertEqual(self.d.call("disk_recybin_scan", Driver.cb("f"), Driver.cb("p"), Driver.cb("d")),
                         ("reply", '{"errmsg": "disk_recybin_scan"}'))
        self.assertTrue(self.d.wait("done"))
        done = self.d.callbacks("done")[-1][0]
        self.assertEqual(done["total_num"], "3")
        self.assertNotIn("stopped", done)
        # Over before the done call: a page that hears of the end never
        # finds the scan running.
        self.assertEqual(self.d.call("is_scanning"), ("reply", False))

    def test_disk_list_refresh_during_a_scan(self):
        self.assertEqual(self.start(), ("reply", '{"errmsg": "start undeleting"}'))
        # The partition being scanned is a snapshot the refresh cannot free.
        self.d.call("disk_get_disks_parts_async", Driver.cb("lists"))
        self.assertTrue(self.d.wait("lists"))
        self.assertTrue(self.d.wait("done"))
        self.assertEqual(self.d.callbacks("done")[-1][0]["total_num"], "3")

    def test_pause_and_resume_mid_scan_keep_every_entry(self):
        self.assertEqual(self.start(), ("reply", '{"errmsg": "start undeleting"}'))
        self.assertEqual(self.d.call("disk_pause"), ("reply", ""))
        time.sleep(0.5)
        self.assertEqual(self.d.call("is_scanning"), ("reply", True))
        self.assertEqual(self.d.call("disk_resume"), ("reply", ""))
        self.assertTrue(self.d.wait("done"))
        self.assertEqual(self.d.callbacks("done")[-1][0]["total_num"], "3")

    def test_pause_left_before_a_start_is_lifted(self):
        self.assertEqual(self.d.call("disk_pause"), ("reply", ""))
        self.assertEqual(self.start(), ("reply", '{"errmsg": "start undeleting"}'))
        # A start lifts a pause left from before: the scan runs to its end.
        self.assertTrue(self.d.wait("done"))
        self.assertEqual(self.d.callbacks("done")[-1][0]["total_num"], "3")

    def test_stop_while_paused_ends_the_scan(self):
        self.assertEqual(self.start(), ("reply", '{"errmsg": "start undeleting"}'))
        self.assertEqual(self.d.call("disk_pause"), ("reply", ""))
        self.assertEqual(self.d.call("disk_stop"), ("reply", "disk_stop"))
        self.assertTrue(self.d.wait("done"))
        # A stopped scan says so, and never claims the last progress of a finish.
        done = self.d.callbacks("done")[-1][0]
        self.assertTrue(done.get("stopped"), done)
        self.assertNotIn("progress", done)
        self.assertEqual(self.d.call("is_scanning"), ("reply", False))
        # Back home, as the page does, so the next scan counts only its own files.
        self.d.call("return_scan")
        # The next scan is not held by the pause the stop found.
        self.assertEqual(self.start(), ("reply", '{"errmsg": "start undeleting"}'))
        self.assertTrue(self.d.wait("done"))
        self.assertEqual(self.d.callbacks("done")[-1][0]["total_num"], "3")

    def test_whole_disk_scan_of_an_unknown_disk_is_refused(self):
        for disk in (-1, 9999):
            with self.subTest(disk=disk):
                reply = self.d.call("disk_whole_undelete", disk, 0, Driver.cb("f"), Driver.cb("p"), Driver.cb("d"))
                self.assertEqual(reply, ("reply", '{"errmsg": "Invalid disk"}'))
                self.assertEqual(self.d.call("is_scanning"), ("reply", False))
        # A known disk still starts.
        reply = self.d.call("disk_whole_undelete", self.parts[0]["disk_index"], 0, Driver.cb("f"), Driver.cb("p"),
                            Driver.cb("d"))
        self.assertEqual(reply, ("reply", '{"errmsg": "start undeleting"}'))
        self.assertTrue(self.d.wait("d"))
        wait_not_scanning(self.d)

    def test_whole_disk_and_recycle_bin_scans_end_with_totals(self):
        # The image's own disk: the machine's disks (and other tests' loop
        # devices) come first in the list, and may be failing ones.
        own = self.parts[0]["disk_index"]
        for name, args in (("disk_whole_undelete", [own, 0]), ("disk_recybin_scan", [])):
            with self.subTest(native=name):
                reply = self.d.call(name, *args, Driver.cb("f"), Driver.cb("p"), Driver.cb("d" + name))
                self.assertIn(reply[1], ('{"errmsg": "start undeleting"}', "disk_recybin_scan"))
                self.assertTrue(self.d.wait("d" + name, 30000))
                done = self.d.callbacks("d" + name)[-1][0]
                self.assertEqual(sorted(done), ["total_num", "total_size"])
                wait_not_scanning(self.d)


class ReturnScanTest(unittest.TestCase):
    """Back to the disk list while a scan runs: the scan is ended before the
    catalogues are emptied, so nothing of it reaches the next scan's results."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.image = os.path.join(self.tmp, "photos.img")
        subprocess.run(["mkfs.fat", "-C", "-F", "32", "-n", "PHOTOS", self.image, "65536"], check=True,
                       stdout=subprocess.DEVNULL)
        env = {**os.environ, "MTOOLS_SKIP_CHECK": "1"}
        # 48 deleted pictures: found by the fast scan and again by the deep scan.
        names = []
        for i in range(48):
            names.append(os.path.join(self.tmp, "p%02d.png" % i))
            with open(names[-1], "wb") as f:
                f.write(png_bytes(24, i + 1))
        subprocess.run(["mmd", "-i", self.image, "::/old"], check=True, env=env)
        subprocess.run(["mcopy", "-i", self.image, *names, "::/old/"], check=True, env=env)
        subprocess.run(["mdeltree", "-i", self.image, "::/old"], check=True, env=env)
        self.d, self.parts = scan_session(self.image, self.tmp)

    def tearDown(self):
        self.assertEqual(self.d.close(), 0)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, label):
        self.d.call("load_default_tree", "Disk", "img/disk.png")
        return self.d.call("disk_undelete", 0, self.parts[0]["disk_index"], self.parts[0]["part_index"],
                           Driver.cb("found"), Driver.cb("progress"), Driver.cb(label))

    def test_return_scan_right_after_a_start_ends_that_scan(self):
        self.assertEqual(self.start("done1"), ("reply", '{"errmsg": "start undeleting"}'))
        self.assertTrue(self.d.wait("done1"))
        wait_not_scanning(self.d)
        single = self.d.call("delete_file_count")[1]
        self.assertGreaterEqual(single, 48)
        self.d.call("return_scan")

        # Back to the disk list at once, before the scan has found anything.
        self.assertEqual(self.start("done2"), ("reply", '{"errmsg": "start undeleting"}'))
        self.d.call("return_scan")
        scanning_after_return = self.d.call("is_scanning")
        wait_not_scanning(self.d)
        self.assertEqual(self.d.call("delete_file_count"), ("reply", 0))

        # The next scan shows its own files only, once each.
        self.assertEqual(self.start("done3"), ("reply", '{"errmsg": "start undeleting"}'))
        self.assertTrue(self.d.wait("done3"))
        wait_not_scanning(self.d)
        self.assertEqual(self.d.call("delete_file_count"), ("reply", single))
        self.assertEqual(self.d.callbacks("done3")[-1][0]["total_num"], str(single))
        # return_scan came back only after the scan had ended.
        self.assertEqual(scanning_after_return, ("reply", False))


def png_bytes(width, seed):
    """A small valid PNG (CRC-checked chunks) whose pixels depend on seed."""
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes((x * seed + y) & 0xFF for x in range(width * 3)) for y in range(width))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, width, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def partitioned_fat32(image, label):
    """A 40 MiB disk image whose one FAT32 partition starts at 1 MiB (mtools: image + "@@1M")."""
    with open(image, "wb") as f:
        f.truncate(40 << 20)
    subprocess.run(["sfdisk", "-q", image], input="start=2048, type=c\n", text=True, check=True)
    subprocess.run(["mkfs.fat", "-F", "32", "-n", label, "--offset", "2048", image],
                   check=True, stdout=subprocess.DEVNULL)


@unittest.skipUnless(IS_ROOT, "mtools on a partition of a disk image")
class DeepScanTest(unittest.TestCase):
    """The carver's hits of a partition that starts 1 MiB into its disk: two
    deleted pictures, filed under the no-name folder by kind; the live one is
    listed by name and not carved (only the free space is)."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.image = os.path.join(self.tmp, "deep.img")
        partitioned_fat32(self.image, "DEEP")
        self.pictures = {"gone.png": png_bytes(40, 3), "lost.png": png_bytes(48, 5), "kept.png": png_bytes(56, 7)}
        self.deleted = {n: b for n, b in self.pictures.items() if n != "kept.png"}
        for name, data in self.pictures.items():
            with open(os.path.join(self.tmp, name), "wb") as f:
                f.write(data)
            subprocess.run(["mcopy", "-i", self.image + "@@1M", os.path.join(self.tmp, name), "::/" + name],
                           check=True)
        subprocess.run(["mdel", "-i", self.image + "@@1M", "::/gone.png", "::/lost.png"], check=True)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_hits_are_filed_by_kind_read_back_and_listed(self):
        d = Driver(BINARY, ["--log", "--image=" + self.image], cwd=self.tmp)
        try:
            d.call("disk_get_disks_parts_async", Driver.cb("lists"))
            self.assertTrue(d.wait("lists"))
            disks, parts = d.callbacks("lists")[-1]
            disk = next(x for x in disks if x["name"] == "deep.img")["disk_index"]
            part = next(p for p in parts if p["disk_index"] == disk and p["format"] == "FAT32")
            done = run_scan(d, part)
            rows = tree_rows(d)
            folder = next(k for k in rows if k.startswith("5. ") and k.endswith("/png"))
            self.assertEqual(rows[folder], 2)
            self.assertEqual(rows[next(k for k in rows if k.startswith("2. "))] + 2, int(done["total_num"]))

            key = open_png_hits(d)
            self.assertIsNotNone(key)
            hits = [d.call("dirlist_at", 0, i)[1] for i in range(d.call("dirlist_size", 0)[1])]
            self.assertEqual(len(hits), 2)
            wanted = sorted(self.deleted.values())
            got = []
            self.assertEqual(sorted(int(h["size"]) for h in hits), sorted(len(x) for x in wanted))
            for hit in hits:
                offset, size = int(hit["img_offset"]), int(hit["size"])
                # A lettered partition is read as its own volume: offsets and
                # the sector in the name count from the partition's start.
                self.assertEqual(hit["name"], "png_%d.png" % (offset // 512))
                with open(self.image, "rb") as f:
                    f.seek((1 << 20) + offset)
                    self.assertIn(f.read(size), wanted)
                self.assertEqual((hit["from"], hit["inode"], hit["ext"], hit["date"]),
                                 (3, str(2**64 - 1), "png", "/"))
                out = os.path.join(self.tmp, "dump%d.bin" % offset)
                self.assertEqual(d.call("dump_raw_file", hit["disk"], hit["part"], str(offset), str(size), out),
                                 ("reply", "ok"))
                with open(out, "rb") as f:
                    got.append(f.read())
            self.assertEqual(sorted(got), wanted)
            with open(os.path.join(self.tmp, "list.txt"), "rb") as f:
                self.assertEqual(sorted(f.read().split(b"\r\n")),
                                 sorted([b""] + [h["name"].encode() for h in hits]))

            # Ticked and recovered, the hits come out byte for byte under their folder.
            self.assertEqual(d.call("dir_tree_check", key, 1)[0], "reply")
            keys = d.call("get_check_files")[1]["data"]
            self.assertEqual(len(keys), 2)
            out = os.path.join(self.tmp, "out")
            os.mkdir(out)
            self.assertEqual(d.call("disk_rec_array2", out, keys, Driver.cb("rec")),
                             ("reply", '{"code":200,"msg":"start recovering"}'))
            while not any(json.loads(a[0])["code"] == 102 for a in d.callbacks("rec")):
                self.assertTrue(d.wait("rec"))
            codes = [json.loads(a[0])["code"] for a in d.callbacks("rec")]
            self.assertEqual(codes.count(200), 2, codes)
            copies = []
            for root, _, names in os.walk(out):
                for n in names:
                    self.assertTrue(n.startswith("png_") and n.endswith(".png"), n)
                    with open(os.path.join(root, n), "rb") as f:
                        copies.append(f.read())
            self.assertEqual(sorted(copies), wanted)
        finally:
            self.assertEqual(d.close(), 0)

    def test_the_hit_list_of_a_read_only_program_folder_goes_to_the_state_folder(self):
        # As an installed program runs: its folder (the working folder) is a
        # read-only mount, so the list goes to the user's state folder.
        program = os.path.join(self.tmp, "program")
        state = os.path.join(self.tmp, "state")
        os.mkdir(program)
        subprocess.run(["mount", "--bind", program, program], check=True)
        try:
            subprocess.run(["mount", "-o", "remount,bind,ro", program], check=True)
            d = Driver(BINARY, ["--log", "--image=" + self.image], cwd=program,
                       env={"XDG_STATE_HOME": state, "HOME": os.path.join(self.tmp, "home")})
            try:
                d.call("disk_get_disks_parts_async", Driver.cb("lists"))
                self.assertTrue(d.wait("lists", 20000))
                disks, parts = d.callbacks("lists")[-1]
                disk = next(x for x in disks if x["name"] == "deep.img")["disk_index"]
                run_scan(d, next(p for p in parts if p["disk_index"] == disk and p["format"] == "FAT32"))
            finally:
                self.assertEqual(d.close(), 0)
            with open(os.path.join(state, "restomel", "list.txt"), "rb") as f:
                lines = f.read().split(b"\r\n")
            self.assertEqual(lines[-1], b"")
            self.assertEqual(len(lines[:-1]), 2, lines)
            for line in lines[:-1]:
                self.assertRegex(line, rb"^png_[0-9]+\.png$")
            self.assertEqual(os.stat(os.path.join(state, "restomel")).st_mode & 0o7777, 0o700)
        finally:
            subprocess.run(["umount", "-l", program], check=False)

    def test_a_stop_during_the_deep_scan_ends_it(self):
        d = Driver(BINARY, ["--image=" + self.image], cwd=self.tmp)
        try:
            d.call("disk_get_disks_parts_async", Driver.cb("lists"))
            self.assertTrue(d.wait("lists"))
            disks, parts = d.callbacks("lists")[-1]
            disk = next(x for x in disks if x["name"] == "deep.img")["disk_index"]
            part = next(p for p in parts if p["disk_index"] == disk and p["format"] == "FAT32")
            d.call("disk_undelete", 0, part["disk_index"], part["part_index"],
                   Driver.cb("found"), Driver.cb("progress"), Driver.cb("done"))
            self.assertEqual(d.call("disk_stop_rawscan"), ("reply", "disk_stop_rawscan"))
            self.assertEqual(d.call("disk_stop"), ("reply", "disk_stop"))
            self.assertTrue(d.wait("done"))
            self.assertFalse(os.path.exists(os.path.join(self.tmp, "list.txt")))
        finally:
            self.assertEqual(d.close(), 0)


@unittest.skipUnless(IS_ROOT, "mkntfs and mkfs.fat on parts of a disk image")
class UnformattedPartitionTest(unittest.TestCase):
    """A GPT numbered against disk order (sgdisk): FAT16, a partition with no
    file system holding a picture, NTFS, an empty partition. All four are
    listed in disk order, as mmls finds them; the unformatted one is scanned
    by the carver alone."""

    # (GPT entry number, first sector, sectors, what it holds)
    LAYOUT = ((3, 2048, 32768, "fat"), (1, 34816, 8192, "raw"), (4, 43008, 40960, "ntfs"), (2, 83968, 16384, "raw"))

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.image = os.path.join(self.tmp, "parts.img")
        with open(self.image, "wb") as f:
            f.truncate(64 << 20)
        args = []
        for number, start, sectors, _ in self.LAYOUT:
            args += ["-n", "%d:%d:%d" % (number, start, start + sectors - 1)]
        subprocess.run(["sgdisk", "-o", *args, self.image], check=True, stdout=subprocess.DEVNULL)
        fat = self.LAYOUT[0]
        subprocess.run(["mkfs.fat", "-F", "16", "-n", "FATPART", "--offset", str(fat[1]), self.image,
                        str(fat[2] // 2)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ntfs = self.LAYOUT[2]
        volume = os.path.join(self.tmp, "ntfs.part")
        with open(volume, "wb") as f:
            f.truncate(ntfs[2] * 512)
        subprocess.run(["mkntfs", "-Q", "-F", "-q", "-L", "NTFSPART", volume], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.picture = png_bytes(48, 5)
        with open(self.image, "r+b") as out:
            with open(volume, "rb") as f:
                out.seek(ntfs[1] * 512)
                out.write(f.read())
            out.seek(self.LAYOUT[1][1] * 512 + 65536)
            out.write(self.picture)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_listed_in_disk_order_and_the_unformatted_one_is_carved(self):
        mmls = subprocess.run(["mmls", self.image], check=True, stdout=subprocess.PIPE, text=True).stdout
        starts = [int(line.split()[2]) for line in mmls.splitlines()
                  if line[:3].isdigit() and "Meta" not in line and "Unallocated" not in line]
        self.assertEqual(starts, [start for _, start, _, _ in self.LAYOUT])
        d, parts = scan_session(self.image, self.tmp)
        try:
            self.assertEqual([(p["format"], p["name"].split("(")[0], int(p["space_total"])) for p in parts],
                             [("FAT", "FATPART", 32768 * 512), ("UNK", "", 8192 * 512),
                              ("NTFS", "NTFSPART", 40960 * 512), ("UNK", "", 16384 * 512)])
            self.assertEqual([p["noname"] for p in parts], [False, True, False, True])
            done = run_scan(d, parts[1])
            self.assertEqual(done["progress"], {"step": 0, "percent": 99.98999786376953})
            self.assertEqual(int(done["total_num"]), 1)
            rows = tree_rows(d)
            folder = next(k for k in rows if k.startswith("5. ") and k.endswith("/png"))
            self.assertEqual(rows[folder], 1)
            key = open_png_hits(d)
            self.assertIsNotNone(key)
            hit = d.call("dirlist_at", 0, 0)[1]
            out = os.path.join(self.tmp, "hit.bin")
            self.assertEqual(d.call("dump_raw_file", hit["disk"], hit["part"], hit["img_offset"], hit["size"], out),
                             ("reply", "ok"))
            with open(out, "rb") as f:
                self.assertEqual(f.read(), self.picture)
        finally:
            self.assertEqual(d.close(), 0)


if __name__ == "__main__":
    unittest.main()
