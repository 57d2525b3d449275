"""Scans and recoveries of one image while the machine's other disks change: loop devices
attached mid-scan and mid-recovery with the disk lists refreshed as a device-change notice
does, one detached mid-run, and a slow, a failing or a hanging FUSE-backed device beside
the image. Every deleted file of the image comes back byte for byte, whatever the others do,
and nothing waits on them. Needs root (loop devices, FUSE)."""
import contextlib
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "driver"))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import own_devices  # noqa: E402
from image_session import ImageSession  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "restomel-driver"
FAULTY_DEVICE = os.path.join(HERE, "..", "fixtures", "faulty_device.sh")
FAULTY_DISK = os.path.join(os.path.dirname(BINARY), "faulty_disk")
UNMOUNT = os.path.join(HERE, "..", "fixtures", "unmount.sh")
IS_ROOT = os.geteuid() == 0
MTOOLS_ENV = {**os.environ, "MTOOLS_SKIP_CHECK": "1"}
# Far beyond anything a run of these small images needs, far below the hanging device's delay.
WELL_BEFORE_S = 60
# Long enough to stand for a hanging disk; short enough that other programs
# listing the machine's disks meanwhile are not held for long.
HANG_MS = 180000


def run(*args, **kw):
    return subprocess.run(list(args), check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          **kw).stdout.strip()


def contents(seed, count=6):
    rnd = random.Random(seed)
    return {"f%d.bin" % i: rnd.randbytes(rnd.randint(3000, 300000)) for i in range(count)}


class Machine:
    """Loop devices and mounts this test made; all undone by undo(), also on failure."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.loops, self.mounts, self.faulty = [], [], []

    def attach(self, path, read_only=False):
        dev = run("losetup", "-f", "--show", *(["-r"] if read_only else []), path)
        self.loops.append(dev)
        own_devices.show(dev)
        return dev

    def detach(self, dev):
        subprocess.run(["losetup", "-d", dev], check=False)
        self.loops.remove(dev)

    def blank_device(self, name):
        path = os.path.join(self.tmp, name)
        run("truncate", "-s", "4M", path)
        return self.attach(path)

    def mount(self, cmd, where):
        os.makedirs(where, exist_ok=True)
        run(*cmd, where)
        self.mounts.append(where)

    def unmount(self, where):
        run(UNMOUNT, where)
        self.mounts.remove(where)

    def faulty_device(self, name, rule):
        """A read-only loop device over a FUSE disk whose reads obey rule."""
        image = os.path.join(self.tmp, name + "-device.img")
        run("truncate", "-s", "8M", image)
        rules = os.path.join(self.tmp, name + ".rules")
        where = os.path.join(self.tmp, name)
        run(FAULTY_DEVICE, "up", FAULTY_DISK, image, rules, where)
        self.faulty.append((where, rules))
        with open(rules, "w") as f:
            f.write(rule + "\n")
        return self.attach(os.path.join(where, "disk"), read_only=True)

    def undo(self):
        # Healed first, so that no read of theirs still sleeps when they go.
        for where, rules in self.faulty:
            with open(rules, "w"):
                pass
        for m in reversed(self.mounts):
            subprocess.run([UNMOUNT, m], check=False)
        for dev in self.loops:
            subprocess.run(["losetup", "-d", dev], check=False)
        for where, _ in self.faulty:
            subprocess.run([FAULTY_DEVICE, "down", where], check=False)


def write_and_delete(folder, files):
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    os.sync()
    for name in files:
        os.unlink(os.path.join(folder, name))


def make_fat(machine, image, files):
    run("truncate", "-s", "64M", image)
    run("mkfs.fat", "-F", "32", "-n", "CHGFAT", image)
    for name, data in files.items():
        src = image + ".src"
        with open(src, "wb") as f:
            f.write(data)
        run("mcopy", "-i", image, src, "::/" + name, env=MTOOLS_ENV)
        os.unlink(src)
    run("mdel", "-i", image, *("::/" + n for n in files), env=MTOOLS_ENV)


def make_ntfs(machine, image, files):
    run("truncate", "-s", "64M", image)
    run("mkntfs", "-Q", "-F", "-L", "CHGNTFS", image)
    where = image + ".mnt"
    machine.mount(["ntfs-3g", image], where)
    write_and_delete(where, files)
    machine.unmount(where)


def make_exfat(machine, image, files):
    run("truncate", "-s", "64M", image)
    dev = machine.attach(image)
    run("mkfs.exfat", "-L", "CHGEXFAT", dev)
    where = image + ".mnt"
    machine.mount(["mount.exfat-fuse", dev], where)
    write_and_delete(where, files)
    machine.unmount(where)
    machine.detach(dev)


def md5(data):
    return hashlib.md5(data).hexdigest()


def files_below(root):
    out = {}
    for folder, _, names in os.walk(root):
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                out[n] = md5(f.read())
    return out


class Session(ImageSession):
    """The driver over one image; its lists refreshed on demand as a device-change notice does."""

    def __init__(self, image, cwd):
        super().__init__(BINARY, ["--image=" + image], cwd)
        self.image = image
        self.part = self.refresh()[0]

    def refresh(self):
        """The image's partition rows of a fresh listing."""
        return self.parts_named(os.path.basename(self.image))


@unittest.skipUnless(IS_ROOT, "loop devices and FUSE need root")
class DisksComeAndGoTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    @contextlib.contextmanager
    def machine(self):
        """Each case's devices go before the next case lists the disks."""
        m = Machine(self.tmp)
        try:
            yield m
        finally:
            m.undo()

    def check_recovered(self, events, out, files):
        errors = [e for e in events if e["code"] not in (100, 101, 102, 200)]
        self.assertEqual(errors, [])
        self.assertEqual([e["code"] for e in events].count(200), len(files), events)
        # A deleted FAT short name has lost its first letter: compare contents.
        self.assertEqual(sorted(files_below(out).values()), sorted(md5(b) for b in files.values()))

    def test_every_file_comes_back_while_devices_come_and_go(self):
        for kind, make in (("fat", make_fat), ("ntfs", make_ntfs), ("exfat", make_exfat)):
            with self.subTest(kind=kind), self.machine() as machine:
                files = contents(kind)
                image = os.path.join(self.tmp, kind + ".img")
                make(machine, image, files)
                leaving = machine.blank_device(kind + "-leaving.img")
                s = Session(image, self.tmp)
                try:
                    s.start_scan()
                    # A device comes while the scan runs: it is listed before the
                    # image, so every list index of the image moves.
                    machine.blank_device(kind + "-mid-scan.img")
                    s.refresh()
                    s.wait_scan(WELL_BEFORE_S * 1000)
                    s.refresh()
                    keys = s.tick_folder()
                    self.assertEqual(len(keys), len(files))
                    out = os.path.join(self.tmp, kind + "-out")
                    s.start_recovery(out, keys)
                    machine.blank_device(kind + "-mid-recovery.img")
                    s.refresh()
                    machine.detach(leaving)
                    s.refresh()
                    self.check_recovered(s.wait_recovery(WELL_BEFORE_S * 1000), out, files)
                finally:
                    self.assertEqual(s.close(), 0)

    def test_slow_failing_and_hanging_devices_hold_up_neither_scan_nor_recovery(self):
        rules = (
            ("slow", "slow 0 8388608 3000"),
            ("failing", "fail 0 1048576 1000"),
            ("hanging", "slow 0 8388608 %d" % HANG_MS),
        )
        for name, rule in rules:
            with self.subTest(device=name), self.machine() as machine:
                files = contents(name)
                image = os.path.join(self.tmp, name + ".img")
                make_ntfs(machine, image, files)
                s = Session(image, self.tmp)
                try:
                    # The other device comes after the disk list; nothing of this
                    # image's scan or recovery may read it or wait for it.
                    machine.faulty_device(name, rule)
                    started = time.monotonic()
                    s.start_scan(whole_disk=True)
                    s.wait_scan(WELL_BEFORE_S * 1000)
                    keys = s.tick_folder()
                    self.assertGreaterEqual(len(keys), len(files))
                    out = os.path.join(self.tmp, name + "-out")
                    s.start_recovery(out, keys)
                    events = s.wait_recovery(WELL_BEFORE_S * 1000)
                    self.assertLess(time.monotonic() - started, WELL_BEFORE_S)
                    got = files_below(out)
                    for n, data in files.items():
                        self.assertEqual(got.get(n), md5(data), (n, events))
                finally:
                    self.assertEqual(s.close(), 0)


if __name__ == "__main__":
    unittest.main()
