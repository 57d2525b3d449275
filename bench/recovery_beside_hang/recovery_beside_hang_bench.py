"""Recovery of a healthy FAT32 image's deleted files, alone and with a hanging device on the
machine whose listing (a device-change refresh) is under way, and lsblk beside it in the same
run. Prints "name: value unit (ratio x.xx vs baseline)"; the baseline is the recovery alone.

    recovery_beside_hang_bench.py RESTOMEL_DRIVER FAULTY_DISK [--files N] [--hang-s S]
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "driver"))
from driver import Driver  # noqa: E402

FAULTY_DEVICE = os.path.join(HERE, "..", "..", "tests", "fixtures", "faulty_device.sh")
MTOOLS_ENV = {**os.environ, "MTOOLS_SKIP_CHECK": "1"}


def run(*args, **kw):
    return subprocess.run(list(args), check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          **kw).stdout.strip()


def make_image(path, count):
    run("truncate", "-s", "256M", path)
    run("mkfs.fat", "-F", "32", "-n", "BENCH", path)
    rnd = random.Random(7)
    names = []
    for i in range(count):
        src = path + ".src"
        with open(src, "wb") as f:
            f.write(rnd.randbytes(rnd.randint(100000, 4000000)))
        name = "file%03d.bin" % i
        run("mcopy", "-i", path, src, "::/" + name, env=MTOOLS_ENV)
        names.append(name)
    os.unlink(src)
    run("mdel", "-i", path, *("::/" + n for n in names), env=MTOOLS_ENV)


class Session:
    def __init__(self, binary, image, cwd):
        self.d = Driver(binary, ["--image=" + image], cwd=cwd)
        self.image = image
        self.d.call("disk_get_disks_parts_async", Driver.cb("lists"))
        assert self.d.wait("lists"), "no disk list"
        disks, parts = self.d.callbacks("lists")[-1]
        mine = [x["disk_index"] for x in disks or [] if x["name"] == os.path.basename(image)]
        self.part = [p for p in parts or [] if p["disk_index"] in mine][0]

    def scan(self):
        self.d.call("load_default_tree", "Disk", "img/disk.png")
        reply = self.d.call("disk_undelete", 0, self.part["disk_index"], self.part["part_index"],
                            Driver.cb("found"), Driver.cb("progress"), Driver.cb("done"))
        assert reply == ("reply", '{"errmsg": "start undeleting"}'), reply
        assert self.d.wait("done"), "no end of scan"
        key = self.d.call("dir_tree_root")[1]
        self.d.call("dir_tree_check", key, 1)
        return self.d.call("get_check_files")[1]["data"]

    def recover(self, out, keys):
        """Seconds from the request to the finish event, and the files written whole."""
        start = time.monotonic()
        self.d.call("disk_rec_array2", out, keys, Driver.cb("rec"))
        while True:
            events = [json.loads(a[0]) for a in self.d.callbacks("rec")]
            if any(e["code"] == 102 for e in events):
                return time.monotonic() - start, sum(1 for e in events if e["code"] == 200)
            assert self.d.wait("rec", 600000), "no finish event"

    def refresh_lists(self):
        # As a device-change notice does; its answer is not awaited.
        self.d.call("disk_get_disks_parts_async", Driver.cb("relist"))


def timed_lsblk():
    start = time.monotonic()
    subprocess.run(["lsblk"], check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def line(name, value, unit, base):
    print("%s: %.3f %s (ratio %.2f vs baseline)" % (name, value, unit, value / base if base else 0.0), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("driver")
    ap.add_argument("faulty_disk")
    ap.add_argument("--files", type=int, default=40)
    ap.add_argument("--hang-s", type=int, default=30)
    args = ap.parse_args()
    args.driver, args.faulty_disk = os.path.abspath(args.driver), os.path.abspath(args.faulty_disk)
    tmp = tempfile.mkdtemp(prefix="recovery-beside-hang-")
    where, loop = os.path.join(tmp, "hang"), None
    try:
        image = os.path.join(tmp, "healthy.img")
        make_image(image, args.files)

        s = Session(args.driver, image, tmp)
        keys = s.scan()
        alone, whole_alone = s.recover(os.path.join(tmp, "out-alone"), keys)
        lsblk_alone = timed_lsblk()
        s.d.close()

        s = Session(args.driver, image, tmp)
        keys = s.scan()
        other = os.path.join(tmp, "hang-device.img")
        run("truncate", "-s", "64M", other)
        rules = os.path.join(tmp, "hang.rules")
        run(FAULTY_DEVICE, "up", args.faulty_disk, other, rules, where)
        with open(rules, "w") as f:
            f.write("slow 0 67108864 %d\n" % (args.hang_s * 1000))
        loop = run(FAULTY_DEVICE, "loop", where)
        s.refresh_lists()
        beside, whole_beside = s.recover(os.path.join(tmp, "out-beside"), keys)
        lsblk_beside = timed_lsblk()

        line("recovery_alone_%d_files" % len(keys), alone, "s", alone)
        line("recovery_beside_hanging_device", beside, "s", alone)
        line("lsblk_alone", lsblk_alone, "s", alone)
        line("lsblk_beside_hanging_device", lsblk_beside, "s", alone)
        print("files recovered whole: %d alone, %d beside the hanging device, of %d" %
              (whole_alone, whole_beside, len(keys)), flush=True)
        # Healed, so the listing's read under way ends after its delay and the driver can go.
        with open(rules, "w"):
            pass
        s.d.close()
    finally:
        if os.path.exists(os.path.join(where, "disk")):
            if os.path.exists(os.path.join(tmp, "hang.rules")):
                open(os.path.join(tmp, "hang.rules"), "w").close()
            subprocess.run([FAULTY_DEVICE, "down", where, *([loop] if loop else [])], check=False)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
