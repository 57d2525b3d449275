"""Previews of found files through the headless driver: a FAT32 partition
made by sfdisk, mkfs.fat and mtools holds a text, a picture, a PDF and a
docx; after a scan, the file-system and deep-scan rows are preloaded and
read back ("rec:" bytes and disk_read_file text), and the documents appear
under the folder of titled files, named after their titles."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DRIVER = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "restomel-driver"
WRITE_DOCUMENTS = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "write_documents"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "driver"))
from driver import Driver  # noqa: E402
from scan_driver_test import partitioned_fat32, png_bytes, run_scan, tree_rows  # noqa: E402

# 8019 bytes; byte 5120 falls inside a three-byte character.
TEXT = ("head of the notes:\n" + "预览 preview line\n" * 400).encode("utf-8")


def expected_text(data, note):
    """The reply: UTF-8 cut at a character boundary after 5120 bytes, and the note."""
    if len(data) <= 5120:
        return data.decode("utf-8")
    cut = 5120
    while data[cut] & 0xC0 == 0x80:
        cut -= 1
    return data[:cut].decode("utf-8") + "......[" + note + "]"


class PreviewScenario(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.image = os.path.join(cls.tmp, "previews.img")
        partitioned_fat32(cls.image, "PREVIEWS")
        cls.files = {"notes.txt": TEXT, "pic.png": png_bytes(48, 5)}
        for name, data in cls.files.items():
            with open(os.path.join(cls.tmp, name), "wb") as f:
                f.write(data)
        for kind, title, pages, name in (("pdf", "Plan 2.0 final", "3", "plan.pdf"),
                                         ("docx", "  Annual report ", "0", "annual.docx")):
            path = os.path.join(cls.tmp, name)
            subprocess.run([WRITE_DOCUMENTS, kind, title, pages, path], check=True)
            with open(path, "rb") as f:
                cls.files[name] = f.read()
        for name in cls.files:
            subprocess.run(["mcopy", "-i", cls.image + "@@1M", os.path.join(cls.tmp, name), "::/" + name], check=True)
        # Every file deleted: found by the file-system scan, and again by the
        # deep scan, which carves the free space they left.
        for name in cls.files:
            subprocess.run(["mdel", "-i", cls.image + "@@1M", "::/" + name], check=True)

        cls.d = Driver(DRIVER, ["--image=" + cls.image], cwd=cls.tmp)
        d = cls.d
        d.call("disk_get_disks_parts_async", Driver.cb("lists"))
        assert d.wait("lists"), "no disk list"
        disks, parts = d.callbacks("lists")[-1]
        disk = next(x for x in disks if x["name"] == "previews.img")["disk_index"]
        part = next(p for p in parts if p["disk_index"] == disk and p["format"] == "FAT32")
        run_scan(d, part)
        cls.folders = tree_rows(d)
        cls.rows = {}
        for r in (d.call("dir_tree_at", i)[1] for i in range(d.call("dir_tree_size")[1])):
            if r and r["level"] >= 1:
                cls.rows.setdefault(r["name"], []).extend(cls.list_folder(r["key"]))

    @classmethod
    def list_folder(cls, key):
        d = cls.d
        d.call("set_dirlist_notify", 0, Driver.cb("notify"))
        d.call("dirlist_set_root_async", 0, key, Driver.cb("opened"))
        assert d.wait("opened")
        # A folder's first listing always ends with a notice; its rows are read after it.
        waited = d.wait("notify")
        assert waited, waited
        return [x for x in (d.call("dirlist_at", 0, i)[1] for i in range(d.call("dirlist_size", 0)[1]))
                if x and not x.get("folder")]

    @classmethod
    def tearDownClass(cls):
        assert cls.d.close() == 0
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def rows_of(self, state, ext=None):
        """Rows under the state folder "N. ..." (and its extension folder)."""
        out = []
        for name, rows in self.rows.items():
            for r in rows:
                if r["path"].startswith("//%d. " % state) and (ext is None or r["ext"] == ext):
                    out.append(r)
        unique = {r["key"]: r for r in out}
        return list(unique.values())

    def preload(self, native, row, label):
        reply = self.d.call(native, row, Driver.cb(label))
        self.assertEqual(reply, ("reply", ""))
        self.assertTrue(self.d.wait(label))
        args = self.d.callbacks(label)[-1]
        # Each answer names the request's own key, so a page can drop a late one.
        self.assertEqual(args[1:], [True, str(row["key"])])
        return args[0]

    def load(self, url):
        out = self.d.call("$driver.load", url)[1]
        return out["code"], bytes.fromhex(out["hex"]) if out["hex"] is not None else None

    def check_row(self, row, data):
        key = str(row["key"])
        if row["ext"] == "pdf":
            self.assertEqual(self.preload("preload_pdf_async", row, "pdf%s" % key), key + ":2:3")
            for page in (0, 1):
                code, png = self.load("rec: %s:%d" % (key, page))
                self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(self.load("rec: %s:2" % key)[1], None)
            self.assertEqual(self.load("rec: " + key)[1], data)
            return
        self.assertEqual(self.preload("preload_resource_async", row, "res%s" % key), key)
        self.assertEqual(self.load("rec: " + key)[1], data)
        if row["ext"] == "txt":
            text = self.d.call("disk_read_file", key)[1]
            note = text[text.rindex("......[") + 7:-1]
            self.assertNotIn(note, ("", "NoText"))
            self.assertEqual(text, expected_text(TEXT, note))

    def test_file_system_rows_preview(self):
        rows = self.rows_of(2)
        # A deleted FAT entry has lost its first character.
        by_name = {r["name"][1:]: r for r in rows}
        for name in ("notes.txt", "pic.png", "plan.pdf"):
            self.assertIn(name[1:], by_name)
            self.assertEqual(by_name[name[1:]]["from"], 1)
            self.check_row(by_name[name[1:]], self.files[name])

    def test_deep_scan_rows_preview(self):
        seen = set()
        for ext, name in (("png", "pic.png"), ("pdf", "plan.pdf")):
            rows = self.rows_of(5, ext)
            self.assertEqual(len(rows), 1, ext)
            self.assertEqual(rows[0]["from"], 3)
            self.check_row(rows[0], self.files[name])
            seen.add(ext)
        self.assertEqual(seen, {"png", "pdf"})

    def test_documents_are_filed_under_their_titles(self):
        titled = {r["name"]: r for r in self.rows_of(4)}
        self.assertEqual(sorted(titled), ["Annual report.docx", "Plan 2.0 final.pdf"])
        for name, folder in (("Annual report.docx", "docx"), ("Plan 2.0 final.pdf", "pdf")):
            self.assertTrue(titled[name]["path"].endswith("/" + folder), titled[name]["path"])
            self.assertEqual(titled[name]["from"], 3)
        # The titled copy previews like the hit it was made from.
        self.check_row(titled["Plan 2.0 final.pdf"], self.files["plan.pdf"])
        self.assertEqual(self.folders[next(k for k in self.folders if k.startswith("4. ") and k.endswith("/pdf"))], 1)

    def test_unknown_rows(self):
        row = dict(self.rows_of(5, "png")[0])
        row["disk"] = 4096
        row["key"] = 999999
        self.assertEqual(self.preload("preload_resource_async", row, "bad"), "invalid")
        self.assertEqual(self.load("rec: 999999"), (1, None))
        self.assertEqual(self.d.call("disk_read_file", "999999"), ("reply", ""))


if __name__ == "__main__":
    unittest.main()
