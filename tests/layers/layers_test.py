"""Every room includes only rooms below it: the rooms of main/ in the order the
README gives, platform/ nothing outside platform/, and the worker, the crash
reports, the journal parser and the RPC schema nothing of main/. A new room of
main/ must be given its place here."""
import os
import re
import sys
import unittest

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# Higher rooms may include lower ones, never the other way round; rooms on one
# level do not include each other.
MAIN_LEVELS = {
    "store": 0, "disks": 0, "ui": 0,
    "scan": 1,
    "preview": 2, "builders": 2, "recovery": 2,
    "shell": 3,
}
# Top-level folders and the top-level folders they may include besides themselves.
OTHERS = {
    "platform": {"platform"},
    "proto": {"platform"},
    "journal": {"platform"},
    "crash": {"platform", "proto"},
    "worker": {"platform", "proto", "crash", "journal"},
}


def room_of(path):
    """("main", room) or (top folder, None) of a path inside the tree."""
    parts = path.split("/")
    if parts[0] == "main" and len(parts) > 2:
        return "main", parts[1]
    return parts[0], None


def wrong_includes():
    found = []
    for top in ["main", *OTHERS]:
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for name in files:
                if not name.endswith((".h", ".cpp", ".c")):
                    continue
                full = os.path.join(folder, name)
                here = os.path.relpath(full, ROOT).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for target in INCLUDE.findall(text):
                    if "/" not in target:
                        continue
                    if not wrong(here, target):
                        continue
                    found.append(f"{here} includes {target}")
    return found


def wrong(here, target):
    top, room = room_of(here)
    ttop, troom = room_of(target)
    if ttop not in ("main", *OTHERS):
        return False  # generated headers and outside libraries
    if top == "main":
        if ttop != "main":
            return False
        if room not in MAIN_LEVELS or troom not in MAIN_LEVELS:
            return True  # a room without a place: give it one above
        return troom != room and MAIN_LEVELS[troom] >= MAIN_LEVELS[room]
    return ttop != top and ttop not in OTHERS[top]


class LayersTest(unittest.TestCase):
    def test_no_room_includes_one_above_it(self):
        self.assertEqual(wrong_includes(), [])

    def test_the_rule_itself(self):
        cases = [
            ("main/scan/a.cpp", "main/store/b.h", False),
            ("main/scan/a.cpp", "main/disks/b.h", False),
            ("main/store/a.cpp", "main/scan/b.h", True),
            ("main/disks/a.cpp", "main/store/b.h", True),
            ("main/scan/a.cpp", "main/recovery/b.h", True),
            ("main/recovery/a.cpp", "main/builders/b.h", True),
            ("main/shell/a.cpp", "main/recovery/b.h", False),
            ("main/newroom/a.cpp", "main/store/b.h", True),
            ("platform/os/a.cpp", "platform/base/b.h", False),
            ("platform/net/a.cpp", "crash/b.h", True),
            ("crash/a.cpp", "platform/net/b.h", False),
            ("worker/a.cpp", "main/scan/b.h", True),
            ("worker/a.cpp", "journal/core/zentrel.h", False),
            ("main/scan/a.cpp", "proker.grpc.pb.h", False),
        ]
        for here, target, want in cases:
            self.assertEqual(wrong(here, target), want, (here, target))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
