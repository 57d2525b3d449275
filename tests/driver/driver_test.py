"""The headless driver: replies, errors, callbacks from worker threads, waits."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from driver import Driver  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "restomel-driver"


class DriverTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = Driver(BINARY, ["--log"], cwd=self.tmp.name)

    def tearDown(self):
        self.assertEqual(self.d.close(), 0)
        self.tmp.cleanup()

    def test_replies_and_errors(self):
        self.assertEqual(self.d.call("app_version"), ("reply", "2.1.3.40"))
        self.assertEqual(self.d.call("is_scanning"), ("reply", False))
        self.assertEqual(self.d.call("parse_xml_version", "k"), ("reply", False))
        self.assertEqual(self.d.call("no_such_native")[0], "error")
        locales = self.d.call("get_locales")[1]
        self.assertEqual(locales["default"], "zh-cn")
        self.assertEqual(locales["zh-cn"]["NAT_DDELETED"], "已删除的文件")

    def test_set_locale_writes_lang_ini_in_the_working_folder(self):
        self.assertEqual(self.d.call("set_locale", "zh-cn"), ("reply", "zh-cn"))
        with open(os.path.join(self.tmp.name, "lang.ini"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "zh-cn")
        # This edition has no English table: the switch is refused, the
        # recovery folder keeps its name.
        self.assertEqual(self.d.call("set_locale", "en"), ("reply", "zh-cn"))
        with open(os.path.join(self.tmp.name, "lang.ini"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "zh-cn")

    def test_callbacks_and_waits(self):
        self.assertEqual(self.d.call("$driver.callback", Driver.cb("done"), 7, "тест", {"size": "5000000000"}),
                         ("reply", "called"))
        self.assertTrue(self.d.wait("done"))
        self.assertEqual(self.d.callbacks("done"), [[7, "тест", {"size": "5000000000"}]])
        # Counting restarts after each wait: nothing new has come.
        self.assertFalse(self.d.wait("done", 200))
        self.d.call("$driver.callback", Driver.cb("done"))
        self.d.call("$driver.callback", Driver.cb("done"))
        self.assertTrue(self.d.wait("done"))

    def test_bad_input_is_answered(self):
        self.d._send("not an object")
        self.assertEqual(self.d._read(), {"error": "bad input"})


class DiskListTest(unittest.TestCase):
    """Disk and partition lists of a FAT image given with --image."""

    def test_lists_through_the_async_native(self):
        with tempfile.TemporaryDirectory() as tmp:
            image = os.path.join(tmp, "card.img")
            subprocess.run(["mkfs.fat", "-C", "-F", "16", "-n", "CARD", image, "16384"], check=True,
                           stdout=subprocess.DEVNULL)
            d = Driver(BINARY, ["--image=" + image], cwd=tmp)
            try:
                self.assertEqual(d.call("disk_get_disks_parts_async", Driver.cb("lists")),
                                 ("reply", "disk_get_disks_parts_async"))
                self.assertTrue(d.wait("lists"))
                disks, parts = d.callbacks("lists")[-1]
                disk = next(x for x in disks if x["name"] == "card.img")
                self.assertEqual(disk["size"], str(16384 * 1024))
                part = next(p for p in parts if p["disk_index"] == disk["disk_index"])
                self.assertTrue(part["name"].startswith("CARD("))
                self.assertEqual(part["format"], "FAT")
                self.assertRegex(part["drive"], r"^[A-Z]+:\\$")
                # The synchronous forms answer the same lists.
                self.assertEqual(d.call("disk_get_parts"), ("reply", parts))
            finally:
                self.assertEqual(d.close(), 0)

    def test_without_engine_libraries_the_lists_are_empty(self):
        # The engines load from the program's own folder only: a driver copied
        # alone finds no engines, starts all the same and lists nothing.
        with tempfile.TemporaryDirectory() as tmp:
            image = os.path.join(tmp, "card.img")
            subprocess.run(["mkfs.fat", "-C", "-F", "16", "-n", "CARD", image, "16384"], check=True,
                           stdout=subprocess.DEVNULL)
            alone = os.path.join(tmp, "alone")
            os.mkdir(alone)
            shutil.copy2(BINARY, alone)
            d = Driver(os.path.join(alone, os.path.basename(BINARY)), ["--image=" + image], cwd=tmp)
            try:
                self.assertEqual(d.call("app_version"), ("reply", "2.1.3.40"))
                d.call("disk_get_disks_parts_async", Driver.cb("lists"))
                self.assertTrue(d.wait("lists"))
                # An unloaded scan pair gives no disk list and an empty partition text.
                self.assertEqual(d.callbacks("lists")[-1], [None, ""])
                self.assertEqual(d.call("disk_get_parts"), ("reply", ""))
            finally:
                self.assertEqual(d.close(), 0)


if __name__ == "__main__":
    unittest.main()
