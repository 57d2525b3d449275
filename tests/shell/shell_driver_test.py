"""The shell's natives through the headless driver: the key/value store,
test_data_transfer's callbacks, launch_exec, dir_selector and is_driver_in_disk."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "driver"))
from driver import Driver  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "restomel-driver"


class ShellNatives(unittest.TestCase):
    def start(self, program_args=(), env=None):
        self.tmp = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.tmp.name, "data")
        self.d = Driver(BINARY, list(program_args), cwd=self.tmp.name,
                        env={"XDG_DATA_HOME": self.data, **(env or {})})

    def tearDown(self):
        self.assertEqual(self.d.close(), 0)
        self.tmp.cleanup()

    def test_store_round_trip(self):
        self.start()
        self.assertEqual(self.d.call("hash_get", "ignore-verion"), ("reply", ""))
        self.assertEqual(self.d.call("hash_set", "ignore-verion", "2.1.4.0"), ("reply", 0))
        self.assertEqual(self.d.call("hash_set", "名字", "Новый 文件 \"q\" \\"), ("reply", 0))
        self.assertEqual(self.d.call("hash_get", "名字"), ("reply", "Новый 文件 \"q\" \\"))
        self.assertEqual(self.d.call("hash_get", "ignore-verion"), ("reply", "2.1.4.0"))
        with open(os.path.join(self.data, "Tavrin Restomel", "users.dat"), "rb") as f:
            self.assertEqual(f.read().decode("utf-8"),
                             '{\r\n\t"ignore-verion"\t:"2.1.4.0",\r\n\t"名字"\t:"Новый 文件 \\"q\\" \\\\"}')

    def test_data_transfer_calls_back_eight_times(self):
        self.start()
        self.assertEqual(self.d.call("test_data_transfer", Driver.cb("items")), ("reply", ""))
        calls = self.d.callbacks("items")
        self.assertEqual(len(calls), 8)
        for args in calls:
            self.assertEqual(len(args), 1)
            self.assertEqual(len(args[0]), 100000)
            self.assertTrue(all(isinstance(s, str) and s for s in args[0][:10]))

    def test_local_files_and_greeting(self):
        self.start()
        with open(os.path.join(self.tmp.name, "config.ini"), "w") as f:
            f.write("1=TR-77\n")
        self.assertEqual(self.d.call("get_trace_code"), ("reply", "TR-77"))
        self.assertEqual(self.d.call("get_channel_id"), ("reply", "000"))
        self.assertEqual(self.d.call("get_dist_profile"), ("reply", {"dist": "default", "title": "Velmora"}))
        self.assertEqual(self.d.call("test_code"), ("reply", {"aa": "你好呀", "bb": "你好呀"}))
        self.assertEqual(self.d.call("test_total_items"), ("reply", 1000000))

    def test_launch_exec(self):
        self.start()
        self.assertEqual(self.d.call("launch_exec", "", "/bin/true"), ("reply", True))
        self.assertEqual(self.d.call("launch_exec", "", "update.exe \"https://example.test/p.zip\""),
                         ("reply", False))
        # The driver runs in the scratch folder: a shell would make "pwned" there.
        marker = os.path.join(self.tmp.name, "x; touch pwned")
        self.assertEqual(self.d.call("launch_exec", "", '/bin/touch "%s"' % marker), ("reply", True))
        deadline = time.monotonic() + 60
        while not os.path.exists(marker) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(os.path.exists(marker))
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "pwned")))


class FolderChoice(unittest.TestCase):
    def test_cancelled_and_chosen(self):
        with tempfile.TemporaryDirectory() as tmp:
            d = Driver(BINARY, [], cwd=tmp, env={"RESTOMEL_DRIVER_FOLDER": ""})
            try:
                self.assertEqual(d.call("dir_selector", "选择保存路径"), ("reply", ""))
                self.assertIn({"pick_folder": "选择保存路径"}, d.events)
            finally:
                self.assertEqual(d.close(), 0)
            d = Driver(BINARY, [], cwd=tmp, env={"RESTOMEL_DRIVER_FOLDER": tmp})
            try:
                self.assertEqual(d.call("dir_selector", "x"), ("reply", tmp))
            finally:
                self.assertEqual(d.close(), 0)


class DriveInDisk(unittest.TestCase):
    def test_a_drive_of_the_listed_disk(self):
        with tempfile.TemporaryDirectory() as tmp:
            image = os.path.join(tmp, "card.img")
            subprocess.run(["mkfs.fat", "-C", "-F", "16", "-n", "CARD", image, "16384"], check=True,
                           stdout=subprocess.DEVNULL)
            d = Driver(BINARY, ["--image=" + image], cwd=tmp)
            try:
                status, disks = d.call("disk_get_disks")
                self.assertEqual(status, "reply")
                index = next(i for i, x in enumerate(disks) if x["name"] == "card.img")
                part = next(p for p in d.call("disk_get_parts")[1] if p["disk_index"] == disks[index]["disk_index"])
                drive = part["drive"][:2]
                self.assertEqual(d.call("is_driver_in_disk", drive, index), ("reply", True))
                self.assertEqual(d.call("is_driver_in_disk", part["drive"] + "out", index), ("reply", True))
                self.assertEqual(d.call("is_driver_in_disk", drive, len(disks) + 3), ("reply", False))
                self.assertEqual(d.call("is_driver_in_disk", drive, -1), ("reply", False))
                self.assertEqual(d.call("is_driver_in_disk", drive.lower(), index), ("reply", False))
                self.assertEqual(d.call("is_driver_in_disk", "/home", index), ("reply", False))
            finally:
                self.assertEqual(d.close(), 0)


if __name__ == "__main__":
    unittest.main()
