"""The headless driver: replies, errors, callbacks from worker threads, waits."""
import os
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
        self.assertEqual(self.d.call("hash_get", "k"), ("error", "not available"))
        self.assertEqual(self.d.call("no_such_native")[0], "error")
        locales = self.d.call("get_locales")[1]
        self.assertEqual(locales["default"], "zh-cn")
        self.assertEqual(locales["zh-cn"]["NAT_DDELETED"], "已删除的文件")

    def test_set_locale_writes_lang_ini_in_the_working_folder(self):
        self.assertEqual(self.d.call("set_locale", "en"), ("reply", "en"))
        with open(os.path.join(self.tmp.name, "lang.ini"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "en")

    def test_callbacks_and_waits(self):
        self.assertEqual(self.d.call("$driver.callback", Driver.cb("done"), 7, "тест", {"size": "5000000000"}),
                         ("reply", "called"))
        self.assertTrue(self.d.wait("done", 5000))
        self.assertEqual(self.d.callbacks("done"), [[7, "тест", {"size": "5000000000"}]])
        # Counting restarts after each wait: nothing new has come.
        self.assertFalse(self.d.wait("done", 200))
        self.d.call("$driver.callback", Driver.cb("done"))
        self.d.call("$driver.callback", Driver.cb("done"))
        self.assertTrue(self.d.wait("done", 5000))

    def test_bad_input_is_answered(self):
        self.d._send("not an object")
        self.assertEqual(self.d._read(), {"error": "bad input"})


if __name__ == "__main__":
    unittest.main()
