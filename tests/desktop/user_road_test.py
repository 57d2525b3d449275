"""The whole road as an ordinary user (nobody, outside the disk group)
against the real udisks2 and polkitd on a private system bus: the disks
are listed, mounted or not, with their used space; deleted files come back
byte for byte from an unmounted and a mounted disk; a disk the policy
refuses is listed with its reason while the rest work; a drive can be
mounted while the program runs and after a scan; and the window starts
although one disk is refused.

Runs as root under own_devices.sh (its own mount namespace) and Xvfb:
    user_road_test.py DRIVER WINDOW_TEST
DRIVER is restomel-driver, WINDOW_TEST the window's check run as the user."""
import json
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
from driver import Driver  # noqa: E402
import own_devices  # noqa: E402
import private_disk_service  # noqa: E402

DRIVER = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "restomel-driver"
WINDOW_TEST = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else ""
UNMOUNT = os.path.join(HERE, "..", "fixtures", "unmount.sh")
NOBODY = 65534
AS_USER = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
MTOOLS_ENV = {**os.environ, "MTOOLS_SKIP_CHECK": "1"}

# The disks: each a distinct size, so the list's rows are told apart by it.
#   name: (file system, size in MiB, label, mounted while the program runs, refused by the policy)
DISKS = {
    "fat": ("fat", 16, "ROADFAT", False, False),
    "ntfs": ("ntfs", 24, "ROADFREE", False, False),
    "mounted": ("ntfs", 20, "ROADMNT", True, False),
    "refused": ("fat", 12, "ROADNO", False, True),
}


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def make_volume(kind, image, size_mb, label, folder, files, deleted):
    """A volume made by the real tools with files written, then some deleted."""
    with open(image, "wb") as f:
        f.truncate(size_mb << 20)
    sources = {}
    for name, data in files.items():
        sources[name] = os.path.join(folder, "src-" + name)
        with open(sources[name], "wb") as f:
            f.write(data)
    if kind == "fat":
        run("mkfs.fat", "-n", label, image)
        for name in files:
            run("mcopy", "-i", image, sources[name], "::/" + name, env=MTOOLS_ENV)
        for name in deleted:
            run("mdel", "-i", image, "::/" + name, env=MTOOLS_ENV)
    else:
        run("mkntfs", "-Q", "-F", "-L", label, image)
        mnt = tempfile.mkdtemp(dir=folder)
        run("ntfs-3g", image, mnt)
        try:
            for name in files:
                shutil.copyfile(sources[name], os.path.join(mnt, name))
            for name in deleted:
                os.remove(os.path.join(mnt, name))
        finally:
            run("bash", UNMOUNT, mnt)
            os.rmdir(mnt)


def can_mount(device, folder):
    """Whether ntfs-3g mounts device now (it refuses one another program
    holds open exclusively); unmounts again. (mounted, what it said)"""
    mnt = tempfile.mkdtemp(dir=folder)
    r = subprocess.run(["ntfs-3g", device, mnt], capture_output=True, text=True)
    if r.returncode == 0:
        run("bash", UNMOUNT, mnt)
    os.rmdir(mnt)
    return r.returncode == 0, (r.stdout + r.stderr).strip()


def held_devices(pid, devices):
    """Which of devices (paths) the process pid has open now."""
    wanted = {os.stat(d).st_rdev: d for d in devices}
    held = set()
    folder = "/proc/%d/fd" % pid
    for fd in os.listdir(folder):
        try:
            st = os.stat(os.path.join(folder, fd))
        except OSError:
            continue
        if st.st_rdev in wanted and (st.st_mode & 0o170000) == 0o060000:
            held.add(wanted[st.st_rdev])
    return held


def wait_until_released(pid, devices):
    """The devices pid still holds once it let go of them, or a minute passed."""
    until = time.monotonic() + 60
    while held_devices(pid, devices) and time.monotonic() < until:
        time.sleep(0.05)
    return held_devices(pid, devices)


@unittest.skipIf(private_disk_service.missing(), private_disk_service.missing())
class UserRoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="restomel-road-")
        os.chmod(cls.tmp, 0o755)
        cls.loops, cls.mounts = [], []
        cls.service = private_disk_service.DiskService(cls.tmp)
        try:
            cls._set_up()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def _set_up(cls):
        rng = random.Random(7)
        cls.home = os.path.join(cls.tmp, "home")
        os.mkdir(cls.home, 0o700)
        os.chown(cls.home, NOBODY, NOBODY)
        cls.devices, cls.originals = {}, {}
        for name, (kind, size_mb, label, _, _) in DISKS.items():
            files = {"keep.txt": b"still here\n" * 50,
                     "gone-%s-a.bin" % name: rng.randbytes(70000),
                     "gone-%s-b.bin" % name: rng.randbytes(5000)}
            deleted = [n for n in files if n.startswith("gone-")]
            image = os.path.join(cls.tmp, name + ".img")
            make_volume(kind, image, size_mb, label, cls.tmp, files, deleted)
            cls.originals[name] = {n: files[n] for n in deleted}
            loop = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True,
                                  check=True).stdout.strip()
            cls.loops.append(loop)
            cls.devices[name] = loop
            own_devices.show(loop)
        cls.service.cover()
        for loop in cls.loops:
            private_disk_service.udev_entry(loop)
        cls.mounted_at = os.path.join(cls.tmp, "mounted")
        os.mkdir(cls.mounted_at)
        run("ntfs-3g", cls.devices["mounted"], cls.mounted_at)
        cls.mounts.append(cls.mounted_at)
        # The user may open every disk but one, as a site's policy would say.
        cls.service.rule("10-restomel-road.rules", """
polkit.addRule(function(action, subject) {
    if (subject.user != "nobody") return polkit.Result.NOT_HANDLED;
    if (action.id != "org.freedesktop.udisks2.open-device" &&
        action.id != "org.freedesktop.udisks2.open-device-system") return polkit.Result.NOT_HANDLED;
    return action.lookup("device") == "%s" ? polkit.Result.NO : polkit.Result.YES;
});
""" % cls.devices["refused"])
        cls.service.start(cls.loops)
        cls.user_env = {
            "HOME": cls.home, "XDG_CONFIG_HOME": os.path.join(cls.home, ".config"),
            "XDG_STATE_HOME": os.path.join(cls.home, ".local", "state"),
            "DBUS_SYSTEM_BUS_ADDRESS": private_disk_service.ADDRESS,
        }
        # Without the disk service the user reads none of the disks.
        for loop in cls.loops:
            r = subprocess.run([*AS_USER, "test", "-r", loop])
            assert r.returncode != 0, "the user can read %s without asking" % loop

    @classmethod
    def tearDownClass(cls):
        for mnt in reversed(cls.mounts):
            subprocess.run(["bash", UNMOUNT, mnt], stderr=subprocess.DEVNULL)
        cls.service.stop()
        for loop in cls.loops:
            subprocess.run(["losetup", "-d", loop], stderr=subprocess.DEVNULL)
        # A device still held (a worker of the program ending) is let go by
        # the kernel once its holder ends: wait for that, but not forever.
        deadline = time.monotonic() + private_disk_service.WAIT_S
        while any(cls._backs(loop) for loop in cls.loops) and time.monotonic() < deadline:
            time.sleep(0.05)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def _backs(cls, loop):
        """Whether loop still reads one of this test's images (the number may
        have gone to another program meanwhile)."""
        try:
            with open("/sys/class/block/%s/loop/backing_file" % os.path.basename(loop)) as f:
                return f.read().startswith(cls.tmp + "/")
        except OSError:
            return False

    def session(self):
        """The program's natives as the user, asking the disk service as the program does."""
        return Driver(DRIVER, cwd=self.home, env=self.user_env, prefix=AS_USER, driver_args=["--ask-disk-service"])

    def listed(self, d):
        """The disk list as {disk name: (disk row, [its partition rows])}."""
        d.call("disk_get_disks_parts_async", Driver.cb("lists"))
        self.assertTrue(d.wait("lists"))
        disks, parts = d.callbacks("lists")[-1]
        out = {}
        for name, (_, size_mb, _, _, _) in DISKS.items():
            row = next((x for x in disks or [] if x["size"] == str(size_mb << 20)), None)
            out[name] = (row, [p for p in parts or [] if row and p["disk_index"] == row["disk_index"]])
        return out

    def user_folder(self, name):
        path = os.path.join(self.tmp, name)
        os.mkdir(path, 0o700)
        os.chown(path, NOBODY, NOBODY)
        return path

    def test_disks_are_listed_and_a_refused_one_says_why(self):
        d = self.session()
        self.addCleanup(d.close)
        with self.subTest("start"):
            # What the start page asks: one refused disk does not stop the program.
            self.assertEqual(d.call("is_user_admin"), ("reply", True), d.call("disk_access_refusal"))
        lists = self.listed(d)
        for name, (_, size_mb, label, mounted, refused) in DISKS.items():
            disk, parts = lists[name]
            with self.subTest(disk=name, device=self.devices[name]):
                self.assertIsNotNone(disk, "not listed")
                if refused:
                    # A reason for the user, in whichever field the list carries it.
                    reasons = [v for row in [disk, *parts] for k, v in row.items()
                               if isinstance(v, str) and v and ("reason" in k or "refus" in k or "access" in k)]
                    self.assertTrue(reasons, disk)
                    continue
                part = next((p for p in parts if p["name"].startswith(label)), None)
                self.assertIsNotNone(part, parts)
                total, used = int(part["space_total"]), int(part["space_use"])
                self.assertGreater(used, 0, part)
                self.assertLess(used, total // 2, part)
                self.assertEqual(part["mount_point"].rstrip("/"), self.mounted_at if mounted else "", part)
        with self.subTest("mount while listed"):
            # Whatever the program was handed, it holds nothing that keeps a drive from being mounted.
            ok, said = can_mount(self.devices["ntfs"], self.tmp)
            self.assertTrue(ok, said)

    def test_deleted_files_come_back_byte_for_byte(self):
        for name in ("fat", "ntfs", "mounted"):
            with self.subTest(disk=name):
                d = self.session()
                try:
                    disk, parts = self.listed(d)[name]
                    self.assertIsNotNone(disk, "%s not listed" % self.devices[name])
                    part = next((p for p in parts if p["name"].startswith(DISKS[name][2])), None)
                    self.assertIsNotNone(part, parts)
                    d.call("load_default_tree", "Disk", "img/disk.png")
                    self.assertEqual(d.call("disk_undelete", 0, part["disk_index"], part["part_index"],
                                            Driver.cb("found"), Driver.cb("progress"), Driver.cb("done")),
                                     ("reply", '{"errmsg": "start undeleting"}'))
                    self.assertTrue(d.wait("done"))
                    rows = [d.call("dir_tree_at", i)[1] for i in range(d.call("dir_tree_size")[1])]
                    deleted = next(r for r in rows if r and r["name"].startswith("2. "))
                    self.assertGreaterEqual(d.call("dir_tree_check", deleted["key"], 1)[1], len(self.originals[name]))
                    keys = d.call("get_check_files")[1]["data"]
                    out = self.user_folder("out-" + name)
                    self.assertEqual(d.call("disk_rec_array2", out, keys, Driver.cb("rec")),
                                     ("reply", '{"code":200,"msg":"start recovering"}'))
                    while not any(json.loads(a[0])["code"] == 102 for a in d.callbacks("rec")):
                        self.assertTrue(d.wait("rec"))
                    copies = {}
                    for root, _, names in os.walk(out):
                        for n in names:
                            self.assertEqual(os.stat(os.path.join(root, n)).st_uid, NOBODY, n)
                            with open(os.path.join(root, n), "rb") as f:
                                copies[n] = f.read()
                    for original, data in self.originals[name].items():
                        # A deleted FAT name has lost its first letter.
                        copy = next((c for c in copies if c[1:] == original[1:]), None)
                        self.assertIsNotNone(copy, "%s not among %s" % (original, sorted(copies)))
                        self.assertTrue(copies[copy] == data, "%s differs from the original" % copy)
                    if name == "ntfs":
                        # Once the work is done the program keeps no disk open.
                        self.assertEqual(wait_until_released(d.proc.pid, list(self.devices.values())), set())
                        # Scanned and recovered, the drive can be mounted while the program runs on.
                        ok, said = can_mount(self.devices[name], self.tmp)
                        self.assertTrue(ok, said)
                finally:
                    d.close()

    @unittest.skipUnless(WINDOW_TEST and os.environ.get("DISPLAY"), "needs the window's check and a display")
    def test_the_window_starts_with_a_refused_disk(self):
        # The display's key, readable by the user.
        env = {**os.environ, **self.user_env}
        if os.environ.get("XAUTHORITY"):
            key = os.path.join(self.home, ".Xauthority")
            shutil.copyfile(os.environ["XAUTHORITY"], key)
            os.chown(key, NOBODY, NOBODY)
            env["XAUTHORITY"] = key
        runtime = self.user_folder("runtime")
        env["XDG_RUNTIME_DIR"] = runtime
        labels = ",".join(DISKS[n][2] for n in ("fat", "ntfs", "mounted"))
        # The window says when its list is up and waits while a drive is mounted.
        signals = self.user_folder("signals")
        window = subprocess.Popen([*AS_USER, WINDOW_TEST, "--labels=" + labels, "--signals=" + signals],
                                  cwd=self.home, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            deadline = time.monotonic() + 3 * private_disk_service.WAIT_S
            while not os.path.exists(os.path.join(signals, "listed")) and window.poll() is None:
                self.assertLess(time.monotonic(), deadline, "the window never listed the disks")
                time.sleep(0.05)
            mounted = can_mount(self.devices["ntfs"], self.tmp) if window.poll() is None else None
            with open(os.path.join(signals, "mounted"), "w"):
                pass
            said = window.communicate(timeout=3 * private_disk_service.WAIT_S)[0]
        finally:
            if window.poll() is None:
                window.kill()
                window.wait()
        self.assertEqual(window.returncode, 0, said[-5000:])
        self.assertTrue(mounted[0], mounted[1])

if __name__ == "__main__":
    unittest.main()
