"""One disk image or device through restomel-driver, as the scenario tests
drive it: its partitions listed, a scan started and awaited, folders ticked
and a recovery run to its end. A test picks the partition (self.part)."""
import json

from driver import WAIT_MS, Driver

SCAN_STARTED = ("reply", '{"errmsg": "start undeleting"}')
RECOVERY_STARTED = ("reply", '{"code":200,"msg":"start recovering"}')
RECOVERY_FINISHED = 102


class ImageSession:
    def __init__(self, binary, program_args, cwd):
        self.d = Driver(binary, program_args, cwd=cwd)
        self.part = None
        self.lists = 0
        self.runs = 0

    def listing(self):
        """(disks, parts) of a fresh disk list, as a device-change notice asks for one."""
        self.lists += 1
        label = "lists%d" % self.lists
        self.d.call("disk_get_disks_parts_async", Driver.cb(label))
        assert self.d.wait(label), "no disk list"
        disks, parts = self.d.callbacks(label)[-1]
        return disks or [], parts or []

    def parts_named(self, name):
        """The partition rows of the disk listed as name in a fresh listing:
        other tests' loop devices may be listed too."""
        disks, parts = self.listing()
        mine = [x["disk_index"] for x in disks if x["name"] == name]
        return [p for p in parts if p["disk_index"] in mine]

    def start_scan(self, whole_disk=False):
        """Starts the scan of self.part, or of its whole disk."""
        self.d.call("load_default_tree", "Disk", "img/disk.png")
        cbs = (Driver.cb("found"), Driver.cb("progress"), Driver.cb("done"))
        if whole_disk:
            reply = self.d.call("disk_whole_undelete", self.part["disk_index"], 0, *cbs)
        else:
            reply = self.d.call("disk_undelete", 0, self.part["disk_index"], self.part["part_index"], *cbs)
        assert reply == SCAN_STARTED, reply

    def wait_scan(self, timeout_ms=WAIT_MS):
        """What the scan's done callback said."""
        waited = self.d.wait("done", timeout_ms)
        assert waited, waited
        return self.d.callbacks("done")[-1][0]

    def scan(self, timeout_ms=WAIT_MS):
        self.start_scan()
        return self.wait_scan(timeout_ms)

    def tick_folder(self, key=None, on=True):
        """Ticks (or unticks) a folder row of "main", the root by default;
        the keys of every file ticked after it."""
        if key is None:
            key = self.d.call("dir_tree_root")[1]
        self.d.call("dir_tree_check", key, 1 if on else 0)
        return self.d.call("get_check_files")[1]["data"]

    def start_recovery(self, folder, keys):
        self.runs += 1
        reply = self.d.call("disk_rec_array2", folder, keys, Driver.cb("rec%d" % self.runs))
        assert reply == RECOVERY_STARTED, reply

    def wait_recovery(self, timeout_ms=WAIT_MS):
        """The last recovery's events as dicts, once its finish event came."""
        label = "rec%d" % self.runs
        while True:
            events = [json.loads(a[0]) for a in self.d.callbacks(label)]
            if any(e["code"] == RECOVERY_FINISHED for e in events):
                return events
            waited = self.d.wait(label, timeout_ms)
            assert waited, waited

    def recover(self, folder, keys, abort=False, timeout_ms=WAIT_MS):
        """Runs one recovery to its finish event, asked to stop at once when abort."""
        self.start_recovery(folder, keys)
        if abort:
            self.d.call("abort_recovery")
        return self.wait_recovery(timeout_ms)

    def close(self):
        """The driver's exit status."""
        return self.d.close()
