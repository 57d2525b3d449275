"""Numbers the program and the pages both use have one name and one value
on each side: the recovery event codes (recovery_events.h,
js/recovery_codes.js), the scan's stages (scan_state.h) and the carver's
steps (engine_api.h) against js/scan_modes.js; and no page compares a code
or a stage to a bare number."""
import os
import re
import sys
import unittest

ROOT = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..")
HEADER = os.path.join(ROOT, "main", "recovery", "recovery_events.h")
APP = os.path.join(ROOT, "main", "ui", "app")
MODULE = os.path.join(APP, "js", "recovery_codes.js")
SCAN_STATE = os.path.join(ROOT, "main", "scan", "scan_state.h")
ENGINE_API = os.path.join(ROOT, "platform", "engines", "engine_api.h")
SCAN_MODULE = os.path.join(APP, "js", "scan_modes.js")


def header_codes():
    text = open(HEADER, encoding="utf-8").read()
    block = re.search(r"namespace recovery_code \{(.*?)\}", text, re.S).group(1)
    return {name: int(value) for name, value in
            re.findall(r"inline constexpr int32_t (\w+) = (\d+);", block)}


def page_table(path, name):
    text = open(path, encoding="utf-8").read()
    block = re.search(name + r" = Object\.freeze\(\{(.*?)\}\)", text, re.S).group(1)
    return {key: int(value) for key, value in re.findall(r"(\w+): (\d+)", block)}


def program_enum(path, prefix):
    text = open(path, encoding="utf-8").read()
    return {name.lower(): int(value) for name, value in re.findall(prefix + r"(\w+) = (\d+)", text)}


class SharedCodes(unittest.TestCase):
    def test_recovery_codes_agree(self):
        program = header_codes()
        self.assertGreaterEqual(len(program), 8)
        self.assertEqual(page_table(MODULE, "RECOVERY_CODE"), program)

    def test_scan_stages_and_carver_steps_agree(self):
        stages = program_enum(SCAN_STATE, "scan_mode_")
        self.assertIn("deep", stages)
        self.assertEqual(page_table(SCAN_MODULE, "SCAN_MODE"), stages)
        steps = program_enum(ENGINE_API, "ENGINE_RAW_STEP_")
        self.assertIn("carving", steps)
        self.assertEqual(page_table(SCAN_MODULE, "CARVER_STEP"), steps)

    def test_no_page_compares_a_code_to_a_bare_number(self):
        bare = re.compile(r"\.(code|step|raw_step)\)?\s*[!=]==?\s*\d+\b")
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
