"""Runs restomel-driver and speaks its JSON lines, for scenario tests."""
import json
import os
import subprocess


class Driver:
    def __init__(self, binary, program_args=(), cwd=None, env=None):
        self.proc = subprocess.Popen(
            [binary, "--", *program_args],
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

    def wait(self, label, timeout_ms=10000):
        """True when callback label was called since the last wait on it."""
        self._send({"wait": label, "timeout_ms": timeout_ms})
        while True:
            msg = self._read()
            if msg.get("waited") == label:
                return True
            if msg.get("timeout") == label:
                return False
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
        return self.proc.wait(timeout=30)
