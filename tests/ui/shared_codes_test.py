"""Numbers the program and the pages both use have one name and one value
on each side: the recovery event codes of recovery_events.h and
js/recovery_codes.js agree, and no page compares a code to a bare number."""
import os
import re
import sys
import unittest

ROOT = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..")
HEADER = os.path.join(ROOT, "main", "scan", "recovery_events.h")
APP = os.path.join(ROOT, "main", "ui", "app")
MODULE = os.path.join(APP, "js", "recovery_codes.js")


def header_codes():
    text = open(HEADER, encoding="utf-8").read()
    block = re.search(r"namespace recovery_code \{(.*?)\}", text, re.S).group(1)
    return {name: int(value) for name, value in
            re.findall(r"inline constexpr int32_t (\w+) = (\d+);", block)}


def page_codes():
    text = open(MODULE, encoding="utf-8").read()
    block = re.search(r"RECOVERY_CODE = Object\.freeze\(\{(.*?)\}\)", text, re.S).group(1)
    return {name: int(value) for name, value in re.findall(r"(\w+): (\d+)", block)}


class SharedCodes(unittest.TestCase):
    def test_recovery_codes_agree(self):
        program = header_codes()
        self.assertGreaterEqual(len(program), 8)
        self.assertEqual(page_codes(), program)

    def test_no_page_compares_a_code_to_a_bare_number(self):
        bare = re.compile(r"\.code\)?\s*[!=]==?\s*\d{3}\b")
        found = []
        for folder, _, files in os.walk(os.path.join(APP, "js")):
            for name in files:
                if not name.endswith(".js"):
                    continue
                path = os.path.join(folder, name)
                for number, line in enumerate(open(path, encoding="utf-8"), 1):
                    if bare.search(line):
                        found.append(f"{name}:{number}: {line.strip()}")
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main()
