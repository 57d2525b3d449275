"""Full scan of an NTFS image through the headless driver against
`fls -r -d` on the same image, in the same run.
usage: scan_bench.py RESTOMEL_DRIVER NTFS_IMAGE [EXPECTED_DELETED]"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "driver"))
from driver import Driver  # noqa: E402


def fls_baseline(image):
    start = time.monotonic()
    out = subprocess.run(["fls", "-r", "-d", "-p", image], check=True, capture_output=True, text=True).stdout
    return time.monotonic() - start, sum(1 for line in out.splitlines() if line.strip())


def driver_scan(binary, image):
    with tempfile.TemporaryDirectory() as tmp:
        d = Driver(binary, ["--image=" + image], cwd=tmp)
        try:
            d.call("disk_get_disks_parts_async", Driver.cb("lists"))
            d.wait("lists", 60000)
            part = d.callbacks("lists")[-1][1][0]
            start = time.monotonic()
            d.call("disk_undelete", 0, part["disk_index"], part["part_index"],
                   Driver.cb("found"), Driver.cb("progress"), Driver.cb("done"))
            # The last progress map comes when the engine stages are over; the
            # done call follows the driver's fixed waits for late sources.
            while True:
                d.wait("progress", 600000)
                maps = d.callbacks("progress")
                if maps and maps[-1][0]["progress"]["step"] == 0:
                    stages = time.monotonic() - start
                    break
            d.wait("done", 600000)
            total = time.monotonic() - start
            found = int(d.callbacks("done")[-1][0]["total_num"])
        finally:
            d.close()
    return stages, total, found


def main():
    binary, image = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    expected = int(sys.argv[3]) if len(sys.argv) > 3 else None
    base_time, base_found = fls_baseline(image)
    stages, total, found = driver_scan(binary, image)
    print(f"fls_full_listing: {base_time:.3f} s (ratio 1.00 vs baseline)")
    print(f"scan_engine_stages: {stages:.3f} s (ratio {stages / base_time:.2f} vs baseline)")
    print(f"scan_to_done_callback: {total:.3f} s (ratio {total / base_time:.2f} vs baseline)")
    print(f"fls_deleted_entries: {base_found} entries (ratio 1.00 vs baseline)")
    print(f"scan_found_records: {found} records (ratio {found / max(base_found, 1):.2f} vs baseline)")
    if expected:
        print(f"scan_found_vs_expected: {found} records (ratio {found / expected:.2f} vs baseline)")


if __name__ == "__main__":
    main()
