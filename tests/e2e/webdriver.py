"""A small W3C WebDriver client over loopback HTTP, for WebKitWebDriver."""

import json
import os
import signal
import socket
import subprocess
import threading
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class LogLines:
    """The lines of a text stream, collected on a thread as they come."""

    def __init__(self, stream):
        self.lines = []
        self._lock = threading.Lock()
        self._stream = stream
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self._stream:
            if isinstance(line, bytes):
                line = line.decode(errors="replace")
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def __call__(self):
        with self._lock:
            return list(self.lines)


class Driver:
    """Runs WebKitWebDriver on a loopback port and holds one session."""

    def __init__(self, binary, args, env, timeout=60):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # The browser writes to the driver's error stream: read it, so that a full pipe never
        # stops the program, and keep it for the tests that follow its log.
        self.log = LogLines(self.process.stderr)
        deadline = time.monotonic() + 10
        while True:
            try:
                self._request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        value = self._request("POST", "/session", caps, timeout=timeout)
        self.session = value["sessionId"]

    def _request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def command(self, method, path, body=None, timeout=30):
        return self._request(method, f"/session/{self.session}{path}", body, timeout)

    def handles(self):
        return self.command("GET", "/window/handles")

    def switch_to(self, handle):
        self.command("POST", "/window", {"handle": handle})

    def execute(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` calls arguments[arguments.length - 1] with its result."""
        return self.command("POST", "/execute/async", {"script": script, "args": list(args)})

    def run_promise(self, script):
        """{"ok": value} or {"error": text} of the promise that the expression `script` gives."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            f"Promise.resolve().then(() => {script}).then(v => done({{ok: v}}),"
            " e => done({error: String(e)}));")

    def browsers(self):
        """Ids of the programs that the driver started."""
        try:
            with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children") as f:
                return [int(pid) for pid in f.read().split()]
        except OSError:
            return []

    def quit(self):
        browsers = self.browsers()
        try:
            self.command("DELETE", "")
        except Exception:
            pass
        # The driver closes the program on its own time; stopped before that, it would leave the
        # program running, where the next test would meet its windows and files.
        deadline = time.monotonic() + 10
        while any(alive(pid) for pid in browsers) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        for pid in filter(alive, browsers):
            os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + 10
        while any(alive(pid) for pid in browsers) and time.monotonic() < deadline:
            time.sleep(0.05)


def alive(pid):
    """Whether the process runs still (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False
