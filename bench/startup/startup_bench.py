#!/usr/bin/env python3
"""Time to content under a virtual X server, beside WebKitGTK's MiniBrowser
and a plain GTK window in the same run.

Every program is started the same way (its own fresh home and runtime folder,
reused across rounds, the first round not counted) and watched the same way:
paint_probe polls the screen and says when the window first shows and when the
unused part of a partition card's usage bar (#e6ebf3) first shows. MiniBrowser
opens a static local page of cards in that colour; the plain window is painted
in it. Restomel lists a small FAT image (--image) beside the machine's disks,
so an ordinary user gets the disk list too.

Idle memory is the proportional set size summed over the program's process
tree (WebKit's web and network processes included), read once the tree has
stopped using CPU.

Each figure is one line, "name: value unit (ratio x.xx vs baseline)".

--earlier PATH adds another build of the program (a copy of an earlier build
folder's bin) to the same run, as restomel_earlier.

Usage: startup_bench.py RESTOMEL PAINT_PROBE PLAIN_WINDOW [--minibrowser PATH] [--earlier PATH] [--rounds N]"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
CARD_COLOUR = "e6ebf3"
# The unused part of a partition's usage bar (5 pixels high); the cards'
# 1-pixel borders and the location cards without a bar do not count.
CARD_BLOCK = (40, 4)
LIMIT_S = 120
SETTLE_LIMIT_S = 30


def line(name, value, unit, baseline=None, baseline_name=None):
    if baseline:
        print("%s: %.3f %s (ratio %.2f vs %s)" % (name, value, unit, value / baseline, baseline_name or "baseline"),
              flush=True)
    else:
        print("%s: %.3f %s" % (name, value, unit), flush=True)


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            c = f.read(1)
            if not c:
                raise RuntimeError("Xvfb did not start")
            number += c
    return proc, ":" + number.decode().strip()


def children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def tree(pid):
    kids = children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def cpu_ticks(pids):
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for l in f:
                    if l.startswith("Pss:"):
                        total += int(l.split()[1])
                        break
        except OSError:
            pass
    return total


def idle_pss_mib(pid):
    """PSS of the tree once it has used no more than a tick of CPU in a second."""
    deadline = time.monotonic() + SETTLE_LIMIT_S
    before = cpu_ticks(tree(pid))
    while time.monotonic() < deadline:
        time.sleep(1)
        now = cpu_ticks(tree(pid))
        if now - before <= 1:
            break
        before = now
    return pss_kib(tree(pid)) / 1024.0


def stop(proc):
    pids = tree(proc.pid)
    for p in reversed(pids):
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass
    proc.wait(timeout=60)


class Program:
    def __init__(self, name, argv, work, display):
        self.name, self.argv = name, argv
        base = os.path.join(work, name)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": display,
            "HOME": os.path.join(base, "home"),
            "XDG_RUNTIME_DIR": os.path.join(base, "run"),
            "XDG_CONFIG_HOME": os.path.join(base, "home", ".config"),
            "XDG_DATA_HOME": os.path.join(base, "home", ".local", "share"),
            "XDG_STATE_HOME": os.path.join(base, "home", ".local", "state"),
            "XDG_CACHE_HOME": os.path.join(base, "home", ".cache"),
            "LANG": os.environ.get("LANG", "C.UTF-8"),
        }
        for d in ("HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(self.env[d], mode=0o700, exist_ok=True)
        self.shown, self.painted, self.pss = [], [], []

    def round(self, probe, display, count, measure_memory):
        watcher = subprocess.Popen([probe, CARD_COLOUR, str(CARD_BLOCK[0]), str(CARD_BLOCK[1]), str(LIMIT_S)],
                                   stdout=subprocess.PIPE, text=True, env={**os.environ, "DISPLAY": display})
        if watcher.stdout.readline().strip() != "ready":
            raise RuntimeError("paint_probe did not start")
        start = time.monotonic()
        proc = subprocess.Popen(self.argv, env=self.env, cwd=self.env["HOME"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        shown = painted = None
        try:
            for l in watcher.stdout:
                word, _, at = l.strip().partition(" ")
                if word == "changed":
                    shown = float(at) - start
                elif word == "painted":
                    painted = float(at) - start
                    break
                elif word == "timeout":
                    break
            watcher.wait(timeout=60)
            if painted is None:
                raise RuntimeError("%s: nothing painted within %d s" % (self.name, LIMIT_S))
            if count:
                self.shown.append(shown if shown is not None else painted)
                self.painted.append(painted)
                if measure_memory:
                    self.pss.append(idle_pss_mib(proc.pid))
        finally:
            if watcher.poll() is None:
                watcher.kill()
                watcher.wait()
            stop(proc)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("restomel")
    ap.add_argument("paint_probe")
    ap.add_argument("plain_window")
    ap.add_argument("--minibrowser", default=MINIBROWSER)
    ap.add_argument("--earlier")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    for tool in ("Xvfb", "mkfs.fat"):
        if not shutil.which(tool):
            sys.exit("startup_bench: needs %s" % tool)
    work = tempfile.mkdtemp(prefix="startup-bench.")
    os.chmod(work, 0o755)
    xvfb = None
    try:
        image = os.path.join(work, "card.img")
        subprocess.run(["mkfs.fat", "-C", "-F", "16", "-n", "CARD", image, str(64 << 10)], check=True,
                       stdout=subprocess.DEVNULL)
        page = os.path.join(work, "page.html")
        shutil.copy(os.path.join(HERE, "static_page.html"), page)
        xvfb, display = start_xvfb()
        plain = Program("plain_window", [args.plain_window], work, display)
        mini = Program("minibrowser", [args.minibrowser, "file://" + page], work, display)
        ours = Program("restomel", [args.restomel, "--image=" + image], work, display)
        earlier = None
        if args.earlier:
            earlier = Program("restomel_earlier", [args.earlier, "--image=" + image], work, display)
        programs = [plain, mini, ours] + ([earlier] if earlier else [])
        who = "root" if os.geteuid() == 0 else "uid %d" % os.geteuid()
        print("user: %s, rounds: %d (+1 not counted), cpus: %d" % (who, args.rounds, len(os.sched_getaffinity(0))),
              flush=True)
        for r in range(args.rounds + 1):
            for p in programs:
                p.round(args.paint_probe, display, r > 0, p is not plain)

        def med(xs):
            return statistics.median(xs)

        line("plain_gtk_window_painted", med(plain.painted), "s")
        line("minibrowser_window_shown", med(mini.shown), "s")
        line("minibrowser_page_painted", med(mini.painted), "s", med(plain.painted), "plain_gtk_window_painted")
        line("restomel_window_shown", med(ours.shown), "s", med(mini.shown), "minibrowser_window_shown")
        line("restomel_disk_list_shown", med(ours.painted), "s", med(mini.painted), "minibrowser_page_painted")
        line("restomel_disk_list_shown_vs_plain", med(ours.painted), "s", med(plain.painted),
             "plain_gtk_window_painted")
        if earlier:
            line("restomel_earlier_window_shown", med(earlier.shown), "s", med(mini.shown), "minibrowser_window_shown")
            line("restomel_earlier_disk_list_shown", med(earlier.painted), "s", med(mini.painted),
                 "minibrowser_page_painted")
            line("restomel_disk_list_shown_vs_earlier", med(ours.painted), "s", med(earlier.painted),
                 "restomel_earlier_disk_list_shown")
        line("minibrowser_idle_pss", med(mini.pss), "MiB")
        line("restomel_idle_pss", med(ours.pss), "MiB", med(mini.pss), "minibrowser_idle_pss")
        if earlier:
            line("restomel_earlier_idle_pss", med(earlier.pss), "MiB", med(mini.pss), "minibrowser_idle_pss")
        for p in programs[1:]:
            print("%s_rounds_painted: %s s" % (p.name, " ".join("%.2f" % x for x in p.painted)), flush=True)
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
