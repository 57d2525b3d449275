"""dump_raw_file through the driver: what it writes, and every target it must
refuse (the image read, an existing file, a link, a mounted volume over the
image) or leave behind (a range the disk does not give).

Usage: raw_dump_test.py RESTOMEL_DRIVER FAULTY_DISK [unittest arguments]"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import dying_disk as dd  # noqa: E402
import own_devices  # noqa: E402
from driver import Driver  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "restomel-driver"
FAULTY = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "faulty_disk"

MIB = 1 << 20
# Where the test's own bytes lie in every image: past the file system's
# tables, inside its one partition.
AT = 2 * MIB
PAYLOAD = hashlib.shake_256(b"raw dump").digest(MIB)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def put_payload(image):
    with open(image, "r+b") as f:
        f.seek(AT)
        f.write(PAYLOAD)


def leftovers(folder):
    """Temporary files of a copy that were never named."""
    return [n for n in os.listdir(folder) if n.endswith(".partial")]


class DumpCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="raw-dump-")
        # Cleanups run last first: the folder goes after every mount and
        # device in it, and those after the driver that reads them.
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.d = None

    def start(self, image):
        """The driver over its own image; the disk and partition of that image."""
        self.d = Driver(BINARY, ["--image=" + image], cwd=self.tmp)
        self.addCleanup(self.stop)
        self.d.call("disk_get_disks_parts_async", Driver.cb("lists"))
        self.assertTrue(self.d.wait("lists"))
        disks, parts = self.d.callbacks("lists")[-1]
        # The image's file name is unique to this test (mkdtemp's tag is in it).
        mine = [x["disk_index"] for x in disks if x["name"] == os.path.basename(image)]
        self.assertEqual(len(mine), 1, disks)
        part = next(p for p in parts if p["disk_index"] == mine[0])
        return mine[0], part["part_index"]

    def stop(self):
        self.assertEqual(self.d.close(), 0)

    def fat_image(self, size_mb=16):
        image = os.path.join(self.tmp, os.path.basename(self.tmp) + ".img")
        dd.run("mkfs.fat", "-C", "-F", "16", image, str(size_mb * 1024))
        put_payload(image)
        return image

    def dump(self, disk, part, offset, size, path):
        kind, reply = self.d.call("dump_raw_file", disk, part, str(offset), str(size), path)
        self.assertEqual(kind, "reply")
        return reply


class RawDumpGuardsTest(DumpCase):
    def test_a_new_file_holds_exactly_the_range(self):
        disk, part = self.start(self.fat_image())
        out = os.path.join(self.tmp, "out", "found.bin")
        os.mkdir(os.path.dirname(out))
        self.assertEqual(self.dump(disk, part, AT + 1, MIB - 1, out), "ok")
        with open(out, "rb") as f:
            self.assertEqual(f.read(), PAYLOAD[1:])
        self.assertEqual(os.listdir(os.path.dirname(out)), ["found.bin"])

    def test_targets_that_exist_or_are_links_are_refused_and_left_alone(self):
        image = self.fat_image()
        disk, part = self.start(image)
        image_sum = digest(image)
        other = os.path.join(self.tmp, "other.bin")
        with open(other, "wb") as f:
            f.write(b"keep me")
        gone = os.path.join(self.tmp, "never-made.bin")
        os.link(image, os.path.join(self.tmp, "hard.img"))
        os.symlink(image, os.path.join(self.tmp, "to-image"))
        os.symlink(other, os.path.join(self.tmp, "to-other"))
        os.symlink(gone, os.path.join(self.tmp, "dangling"))
        is_link = "the output path is a link and is not followed"
        cases = [
            (image, "the output file is the disk being read"),
            ("hard.img", "the output file is the disk being read"),
            (other, "the output file exists and is not replaced"),
            ("to-image", is_link),
            ("to-other", is_link),
            ("dangling", is_link),
            (os.path.join(other, "below"), "cannot open the output file: Not a directory"),
        ]
        for target, want in cases:
            self.assertEqual(self.dump(disk, part, AT, 4096, os.path.join(self.tmp, target)), want, target)
        self.assertEqual(self.dump(disk, part, AT, 4096, "relative.bin"),
                         "cannot open the output file: not the absolute path of a file")
        self.assertEqual(digest(image), image_sum)
        with open(other, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        self.assertFalse(os.path.lexists(gone))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "relative.bin")))
        self.assertEqual(leftovers(self.tmp), [])


@unittest.skipIf(dd.can_fault(), dd.can_fault())
class RawDumpFaultTest(DumpCase):
    def test_a_bad_sector_mid_range_fails_the_dump(self):
        image = self.fat_image()
        device = dd.FaultyDevice(FAULTY, image, self.tmp)
        self.addCleanup(device.down)
        device.set_rules([("fail", AT + MIB // 2, 512)])
        disk, part = self.start(device.path)
        out = os.path.join(self.tmp, "bad.bin")
        reply = self.dump(disk, part, AT, MIB, out)
        m = re.fullmatch(r"read error: (\d+) of %d bytes could not be read" % MIB, reply)
        self.assertTrue(m, reply)
        self.assertTrue(512 <= int(m.group(1)) < MIB, reply)
        self.assertFalse(os.path.lexists(out))
        self.assertEqual(leftovers(self.tmp), [])
        self.assertGreater(device.counts()[1], 0)
        # The range before the bad sector still dumps whole.
        good = os.path.join(self.tmp, "good.bin")
        self.assertEqual(self.dump(disk, part, AT, MIB // 4, good), "ok")
        with open(good, "rb") as f:
            self.assertEqual(f.read(), PAYLOAD[:MIB // 4])


@unittest.skipIf(dd.can_fault(), dd.can_fault())
class RawDumpMountedVolumeTest(DumpCase):
    def test_a_volume_mounted_over_the_image_is_refused(self):
        image = os.path.join(self.tmp, os.path.basename(self.tmp) + ".img")
        subprocess.run(["truncate", "-s", "16M", image], check=True)
        dd.run("mkntfs", "-Q", "-F", "-L", "RAWDUMP", image)
        loop = subprocess.run(["losetup", "-f", "--show", image], check=True, capture_output=True,
                              text=True).stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", loop], check=False)
        own_devices.show(loop)
        mnt = os.path.join(self.tmp, "mnt")
        os.mkdir(mnt)
        dd.run("ntfs-3g", loop, mnt)
        self.addCleanup(subprocess.run, ["bash", dd.UNMOUNT, mnt], check=False)
        disk, part = self.start(image)
        for folder in (mnt, os.path.join(mnt, "below")):
            os.makedirs(folder, exist_ok=True)
            out = os.path.join(folder, "out.bin")
            self.assertEqual(self.dump(disk, part, 0, 4096, out),
                             "the output file would lie on a partition being read", folder)
            self.assertNotIn("out.bin", os.listdir(folder))
            self.assertEqual(leftovers(folder), [])
        # Beside the image, off the volume, the same range is written.
        beside = os.path.join(self.tmp, "beside.bin")
        self.assertEqual(self.dump(disk, part, 0, 4096, beside), "ok")
        with open(image, "rb") as f, open(beside, "rb") as g:
            self.assertEqual(g.read(), f.read(4096))


if __name__ == "__main__":
    unittest.main()
