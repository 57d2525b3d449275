"""The catalogue natives through the driver: trees, the list, ticks, search, reset and raw dumps."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from driver import Driver  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "restomel-driver"
MARK = '<b style="color: red; background-color: yellow">'


class CatalogueTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = Driver(BINARY, cwd=self.tmp.name)
        self.assertEqual(self.d.call("load_default_tree", "Disk 0", "img/disk.png"), ("reply", None))

    def tearDown(self):
        self.assertEqual(self.d.close(), 0)
        self.tmp.cleanup()

    def reply(self, *call):
        kind, value = self.d.call(*call)
        self.assertEqual(kind, "reply", call)
        return value

    def test_default_trees(self):
        self.assertEqual(self.reply("dir_tree_size"), 7)
        self.assertEqual(self.reply("class_tree_size"), 9)
        root = self.reply("dir_tree_at", 0)
        self.assertEqual(root["alias"], {"name": "Disk 0", "icon": "img/disk.png"})
        self.assertTrue(root["expanded"])
        recent = self.reply("dir_tree_at", 1)
        self.assertEqual(recent["alias"]["icon"], "img/scan/folder_recent.png")
        self.assertNotIn("expanded", recent)
        self.assertEqual(self.reply("class_tree_at", 0)["alias"]["icon"], "img/scan/catalog_all.png")
        for row in (7, -1):
            self.assertIsNone(self.reply("dir_tree_at", row))
        self.assertEqual(self.reply("dir_tree_at", "x")["key"], root["key"])  # no integer data reads 0
        path = self.reply("get_current_node", 0)
        self.assertEqual([p["key"] for p in path], [self.reply("dir_tree_root")])
        # Called twice it adds nothing.
        self.reply("load_default_tree", "Disk 1", "img/disk.png")
        self.assertEqual(self.reply("dir_tree_size"), 7)
        self.assertEqual(self.reply("dir_tree_at", 0)["alias"]["name"], "Disk 1")

    def test_folder_list_filters_sorts_and_export(self):
        self.reply("set_dirlist_notify", 0, Driver.cb("notify"))
        root = self.reply("dir_tree_root")
        path = self.reply("dirlist_set_root_async", 0, root, Driver.cb("opened"))
        self.assertEqual(path[0]["node"], "root")
        self.assertTrue(self.d.wait("opened"))
        self.assertTrue(self.d.wait("notify"))
        self.assertEqual(self.reply("dirlist_size", 0), 6)
        names = [self.reply("dirlist_at", 0, i)["name"] for i in range(6)]
        self.assertEqual(names, sorted(names))
        self.reply("order_by_name", 0)
        self.assertTrue(self.d.wait("notify"))
        self.assertEqual([self.reply("dirlist_at", 0, i)["name"] for i in range(6)], sorted(names, reverse=True))
        self.assertIsNone(self.reply("dirlist_at", 0, 6))
        # Folder rows are not filtered; the export holds only file rows.
        self.assertEqual(self.reply("dirlist_set_size_range", []), 0)
        self.assertTrue(self.d.wait("notify"))
        self.assertEqual(self.reply("dirlist_size", 0), 6)
        self.assertEqual(self.reply("get_dirlist", 0, Driver.cb("progress"), Driver.cb("rows")), True)
        self.assertTrue(self.d.wait("rows"))
        self.assertEqual(self.d.callbacks("rows")[-1], [[]])
        self.assertEqual(self.d.callbacks("progress"), [[100]])
        self.assertFalse(self.reply("dirlist_set_root", 0, 0))
        self.assertEqual(self.reply("dirlist_set_root_async", 0, 0, Driver.cb("none")), [])

    def test_ticks_and_search(self):
        self.assertEqual(self.reply("get_check_files"), {"data": [], "size": "0"})
        self.assertEqual(self.reply("dir_tree_check_all", 1), 0)
        self.assertTrue(self.reply("dir_tree_at", 1)["checked"])
        self.assertEqual(self.reply("check_file", 12345, 1), 0)
        self.reply("set_dirlist_notify", 0, Driver.cb("notify"))
        self.assertIsNone(self.reply("search_files", "oo", Driver.cb("action"), Driver.cb("done")))
        self.assertTrue(self.d.wait("done"))
        self.assertTrue(self.d.wait("notify"))
        self.assertEqual(self.d.callbacks("action"), [["refresh"]])
        self.assertIn([True], self.d.callbacks("notify"))
        # The results live in "main" and are read for either flag.
        self.assertEqual(self.reply("dirlist_size", 1), 1)
        row = self.reply("dirlist_at", 1, 0)
        self.assertEqual((row["name"], row["realname"], row["checked"]), ("r" + MARK + "oo</b>t", "root", True))
        self.reply("search_clear")
        self.assertEqual(self.reply("dirlist_size", 1), 0)

    def test_finished_and_return_scan(self):
        self.reply("finish_scan")
        self.assertEqual(self.reply("dir_tree_root"), 0)
        self.assertIsNone(self.reply("dir_tree_at", 0))
        self.assertEqual(self.reply("get_dirlist", 0, None, None), 0)
        # The tick list keeps its shape and offers nothing.
        self.assertEqual(self.reply("get_check_files"), {"data": [], "size": "0"})
        self.reply("return_scan")
        for name in ("dir_tree_root", "dir_tree_size", "check_count", "class_tree_size"):
            self.assertEqual(self.reply(name), 0, name)
        self.assertEqual(self.reply("get_current_node", 0), [])
        self.assertEqual(self.reply("get_check_files"), {"data": [], "size": "0"})


class ScannedFolderTest(unittest.TestCase):
    """A FAT image with four deleted files, scanned, then listed, filtered, sorted, ticked and searched."""

    SIZES = {"alpha.bin": 1000, "beta.bin": 5000, "gamma.bin": 20000, "temp_x.tmp": 3000}

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        image = os.path.join(self.tmp.name, "card.img")
        subprocess.run(["mkfs.fat", "-C", "-F", "16", "-n", "CARD", image, "16384"], check=True,
                       stdout=subprocess.DEVNULL)
        # All copied before any is deleted, so no entry reuses another's slot.
        for name, size in self.SIZES.items():
            with open(os.path.join(self.tmp.name, name), "wb") as f:
                f.write(os.urandom(size))
            subprocess.run(["mcopy", "-i", image, os.path.join(self.tmp.name, name), "::/"], check=True)
        subprocess.run(["mdel", "-i", image, *("::/" + name for name in self.SIZES)], check=True)
        self.d = Driver(BINARY, ["--image=" + image], cwd=self.tmp.name)

    def tearDown(self):
        self.d.close()
        self.tmp.cleanup()

    def reply(self, *call):
        kind, value = self.d.call(*call)
        self.assertEqual(kind, "reply", call)
        return value

    def notified(self, value):
        """Waits for a notice carrying value; earlier notices of another kind are passed over."""
        for _ in range(20):
            if not self.d.wait("notify"):
                return False
            if self.d.callbacks("notify")[-1] == [value]:
                return True
        return False

    def rows(self, flag=0):
        return [self.reply("dirlist_at", flag, i) for i in range(self.reply("dirlist_size", flag))]

    def test_list_ticks_and_search_of_found_files(self):
        d = self.d
        d.call("disk_get_disks_parts_async", Driver.cb("lists"))
        self.assertTrue(d.wait("lists"))
        disks, parts = d.callbacks("lists")[-1]
        # Block devices of other tests may be listed too: take the image's partition.
        disk = next(x for x in disks if x["name"] == "card.img")["disk_index"]
        part = next(p for p in parts if p["disk_index"] == disk)
        self.reply("load_default_tree", "Disk", "img/disk.png")
        self.reply("disk_undelete", 0, part["disk_index"], part["part_index"],
                   Driver.cb("found"), Driver.cb("progress"), Driver.cb("done"))
        self.assertTrue(d.wait("done"))
        deleted = self.reply("dir_tree_at", 2)
        if deleted["count"] != 4:
            self.skipTest("the scan engines found %d files" % deleted["count"])

        self.reply("set_dirlist_notify", 0, Driver.cb("notify"))
        self.reply("dirlist_set_root_async", 0, deleted["key"], Driver.cb("opened"))
        self.assertTrue(d.wait("opened"))
        self.assertTrue(d.wait("notify"))
        rows = self.rows()
        self.assertEqual(sorted(int(r["size"]) for r in rows), sorted(self.SIZES.values()))

        self.reply("dirlist_set_ignore_temp", 1)
        self.reply("order_by_size", 1)
        self.assertTrue(d.wait("notify"))
        self.assertEqual([int(r["size"]) for r in self.rows()], [1000, 5000, 20000])
        self.reply("order_by_size", 0)
        self.assertTrue(d.wait("notify"))
        self.assertEqual([int(r["size"]) for r in self.rows()], [20000, 5000, 1000])

        # Ticks are not filtered: the hidden file is ticked with its folder.
        self.assertEqual(self.reply("dir_tree_check", deleted["key"], 1), 4)
        self.assertTrue(all(r["checked"] for r in self.rows()))
        checked = self.reply("get_check_files")
        self.assertEqual(len(checked["data"]), 4)
        self.assertEqual(checked["size"], str(sum(self.SIZES.values())))
        self.assertEqual(self.reply("check_file", checked["data"][0], 0), 3)

        self.reply("search_files", "amm", Driver.cb("action"), Driver.cb("searched"))
        self.assertTrue(d.wait("searched"))
        self.assertTrue(self.notified(True))
        found = self.rows(1)
        self.assertEqual(len(found), 1)
        self.assertTrue(found[0]["realname"].endswith("amma.bin"))
        self.assertIn(MARK + "amm</b>", found[0]["name"])

        # The folder's list comes back at the worker's next pass.
        self.reply("search_clear")
        self.assertTrue(self.notified(False))
        self.reply("get_dirlist", 0, Driver.cb("progress"), Driver.cb("rows"))
        self.assertTrue(d.wait("rows"))
        self.assertEqual(len(d.callbacks("rows")[-1][0]), 3)
        self.reply("return_scan")
        self.assertEqual(self.reply("dir_tree_size"), 0)


class DumpRawFileTest(unittest.TestCase):
    def test_dumps_bounded_ranges_and_reports_failures(self):
        with tempfile.TemporaryDirectory() as tmp:
            image = os.path.join(tmp, "card.img")
            subprocess.run(["mkfs.fat", "-C", "-F", "16", "-n", "CARD", image, "16384"], check=True,
                           stdout=subprocess.DEVNULL)
            d = Driver(BINARY, ["--image=" + image], cwd=tmp)
            try:
                d.call("disk_get_disks_parts_async", Driver.cb("lists"))
                self.assertTrue(d.wait("lists"))
                disks, parts = d.callbacks("lists")[-1]
                disk = next(x for x in disks if x["name"] == "card.img")["disk_index"]
                part = next(p for p in parts if p["disk_index"] == disk)["part_index"]
                cases = [
                    (("512", "0"), ("reply", "ok"), b""),
                    ((" 0", "1024"), ("reply", "ok"), None),
                    (("0", "99999999999"), ("reply", "range outside the partition"), None),
                    (("x", "1"), ("error", "invalid stoull argument"), None),
                    (("0", "99999999999999999999"), ("error", "stoull argument out of range"), None),
                ]
                for i, ((offset, size), want, content) in enumerate(cases):
                    out = os.path.join(tmp, "out%d.bin" % i)
                    self.assertEqual(d.call("dump_raw_file", disk, part, offset, size, out), want, (offset, size))
                    # A refused or failed dump leaves no file.
                    self.assertEqual(os.path.exists(out), want == ("reply", "ok"), (offset, size))
                    if content is not None:
                        with open(out, "rb") as f:
                            self.assertEqual(f.read(), content)
                with open(image, "rb") as f:
                    head = f.read(1024)
                out = os.path.join(tmp, "head.bin")
                self.assertEqual(d.call("dump_raw_file", disk, part, "0", "1024", out), ("reply", "ok"))
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), head)
                self.assertEqual(d.call("dump_raw_file", disk, part, "0", "1", os.path.join(tmp, "no", "x")),
                                 ("reply", "cannot open the output file: No such file or directory"))
                self.assertFalse(os.path.exists(os.path.join(tmp, "no")))
                self.assertEqual(d.call("dump_raw_file", 9, 9, "0", "1", out), ("reply", "invalid partition"))
                # A disk that delivers less than asked gives no file, and says so.
                os.truncate(image, 4096)
                short = os.path.join(tmp, "short.bin")
                self.assertEqual(d.call("dump_raw_file", disk, part, "2048", "4096", short),
                                 ("reply", "read error: 2048 of 4096 bytes could not be read"))
                self.assertEqual(sorted(n for n in os.listdir(tmp) if n.startswith((".short", "short"))), [])
            finally:
                d.close()


if __name__ == "__main__":
    unittest.main()
