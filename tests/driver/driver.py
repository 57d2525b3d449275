"""Runs restomel-driver and speaks its JSON lines, for scenario tests."""
import json
import os
import subprocess


# How long a wait may take before the test gives up. Waits end as soon as
# their callback comes, so this only matters on a loaded machine or when the
# callback never comes: a minute is far beyond either.
WAIT_MS = 60000


class Waited:
    """The outcome of a wait: true when the callback came; when it did not,
    its text says what was awaited and for how long."""

    def __init__(self, label, timeout_ms, came):
        self.label, self.timeout_ms, self.came = label, timeout_ms, came

    def __bool__(self):
        return self.came

    def __repr__(self):
        if self.came:
            return "<callback %r came>" % self.label
        return "<no %r callback in %.1f s>" % (self.label, self.timeout_ms / 1000)


class Driver:
    def __init__(self, binary, program_args=(), cwd=None, env=None, prefix=(), driver_args=()):
        """prefix: a command the driver runs under (another user's, say);
        driver_args: the driver's own options, before the program's."""
        self.proc = subprocess.Popen(
            [*prefix, binary, *driver_args, "--", *program_args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            cwd=cwd, env={**os.environ, **(env or {})}, text=True, encoding="utf-8")
        self.next_id = 0
        self.events = []  # callback calls and other lines seen while waiting for replies

    def _send(self, obj):
        self.proc.stdin.write(json.dumps(obj, ensure_ascii=False) + "\n")
        self.proc.stdin.flush()

    def _read(self):
        line = self.proc.stdout.readline()
        if not line:
            raise EOFError("driver ended")
        return json.loads(line)

    def call(self, name, *args):
        """Returns ("reply", value) or ("error", text)."""
        self.next_id += 1
        self._send({"id": self.next_id, "call": name, "args": list(args)})
        while True:
            msg = self._read()
            if msg.get("id") == self.next_id:
                return ("error", msg["error"]) if "error" in msg else ("reply", msg["reply"])
            self.events.append(msg)

    def wait(self, label, timeout_ms=WAIT_MS):
        """True when callback label was called since the last wait on it."""
        self._send({"wait": label, "timeout_ms": timeout_ms})
        while True:
            msg = self._read()
            if msg.get("waited") == label:
                return Waited(label, timeout_ms, True)
            if msg.get("timeout") == label:
                return Waited(label, timeout_ms, False)
            self.events.append(msg)

    def callbacks(self, label):
        return [e["args"] for e in self.events if e.get("cb") == label]

    @staticmethod
    def cb(label):
        return {"$cb": label}

    def close(self):
        self.proc.stdin.close()
        rest = [json.loads(l) for l in self.proc.stdout.read().splitlines() if l.strip()]
        self.events.extend(rest)
        return self.proc.wait(timeout=WAIT_MS / 1000)
