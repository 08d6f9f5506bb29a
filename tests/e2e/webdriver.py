"""A small W3C WebDriver client over loopback HTTP, for WebKitWebDriver."""

import json
import os
import re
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


# The driver is asked directly, never through a proxy that the environment may name.
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(child) for child in f.read().split()]
    except OSError:
        return []


def descendant(pid, name):
    """The first process below `pid` whose command name is `name`."""
    pending = children(pid)
    while pending:
        child = pending.pop(0)
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().strip() == name:
                    return child
        except OSError:
            continue
        pending += children(child)
    raise WebDriverError(f"no {name} below process {pid}")


class WebDriverError(Exception):
    pass


# The first line of a report of AddressSanitizer, LeakSanitizer, ThreadSanitizer or
# UndefinedBehaviorSanitizer, in a sanitizer build of the program.
SANITIZER_REPORT = re.compile(r"(ERROR|WARNING): \w+Sanitizer|: runtime error: ")


class LogLines:
    """The lines of a text stream, collected on a thread as they come."""

    def __init__(self, stream):
        self.lines = []
        self._lock = threading.Lock()
        self._stream = stream
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self._stream:
            if isinstance(line, bytes):
                line = line.decode(errors="replace")
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def __call__(self):
        with self._lock:
            return list(self.lines)

    def wait_closed(self, timeout):
        self._reader.join(timeout)


class Driver:
    """Runs WebKitWebDriver on a port of `host` and holds one session. A `launcher` is a command
    put before the driver (one that enters another namespace or session, say)."""

    def __init__(self, binary, args, env, timeout=60, launcher=(), host="127.0.0.1"):
        self.port = free_port()
        self.base = f"http://{host}:{self.port}"
        self.process = subprocess.Popen(
            [*launcher, "WebKitWebDriver", f"--port={self.port}", f"--host={host}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # The browser writes to the driver's error stream: read it, so that a full pipe never
        # stops the program, and keep it for the tests that follow its log.
        self.log = LogLines(self.process.stderr)
        deadline = time.monotonic() + 30
        while True:
            try:
                self._request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise
                time.sleep(0.05)
        # Behind a launcher the driver is a descendant: it is the one to stop.
        self.driver_pid = (descendant(self.process.pid, "WebKitWebDriver") if launcher
                           else self.process.pid)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        value = self._request("POST", "/session", caps, timeout=timeout)
        self.session = value["sessionId"]

    def _request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with _DIRECT.open(req, timeout=timeout) as r:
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
        return children(self.driver_pid)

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
        # A launcher ends once the driver has, and takes its session bus with it.
        if alive(self.driver_pid):
            os.kill(self.driver_pid, signal.SIGTERM)
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            for pid in filter(alive, {self.driver_pid, self.process.pid}):
                os.kill(pid, signal.SIGKILL)
            self.process.wait(10)
        for pid in filter(alive, browsers):
            os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + 10
        while any(alive(pid) for pid in browsers) and time.monotonic() < deadline:
            time.sleep(0.05)
        # A sanitizer's report fails the suite, also one the program outlived or made at its exit
        # (the report itself stays in this stream otherwise, which no test shows). The stream
        # closes with the driver, which has ended by now.
        self.log.wait_closed(10)
        lines = self.log()
        first = next((i for i, line in enumerate(lines) if SANITIZER_REPORT.search(line)), None)
        if first is not None:
            raise AssertionError("the program's sanitizer reported:\n" +
                                 "\n".join(lines[first:first + 200]))


def alive(pid):
    """Whether the process runs still (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False
