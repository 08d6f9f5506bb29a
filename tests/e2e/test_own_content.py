"""End-to-end tests of the boundary around the program's own content: what the windows load,
which pages get the script object, the command channel and the data files; and the pages' own
storage, which lies outside the data root, so that moving the root keeps it. Each class starts
the real binary for a fresh user account of its own."""

import base64
import http.server
import json
import os
import shutil
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_session import IDENTIFIER, Account, Session, known_bytes, main  # noqa: E402
from test_shell import wait_for_line, wait_until  # noqa: E402

REFUSED = "Command get_app_version not allowed by ACL"
# A one-pixel PNG.
DOT_PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")


def install_browser(account):
    """A stand-in for the desktop's browser, the default handler of web addresses in the
    account's XDG folders: it records every address that it is asked to open."""
    record = account.path("opened.txt")
    script = account.path("browser.sh")
    account.write(script, f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    os.chmod(script, 0o755)
    account.write(account.path(".local/share/applications/e2e-browser.desktop"),
                  "[Desktop Entry]\nType=Application\nName=E2E Browser\n"
                  f"Exec={script} %u\n"
                  "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    account.write(account.path(".config/mimeapps.list"),
                  "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
                  "x-scheme-handler/https=e2e-browser.desktop\n")
    return record


def opened(record):
    try:
        with open(record) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


class LoopbackSite:
    """A foreign web site on loopback that records what is asked of it."""

    def __init__(self):
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                body = b"<!doctype html><p>a foreign page</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# Run inside a frame: what of the core it can reach, by raw requests as any script would make.
PROBE = """(async () => {
  const answer = async (url, init) => {
    try {
      const r = await fetch(url, init);
      return [r.status, await r.text()];
    } catch (e) {
      return ['failed', String(e)];
    }
  };
  return {
    text: document.body ? document.body.textContent : null,
    bundle: typeof window.__VORDA__,
    ipcGet: await answer('ipc://localhost/get_app_version'),
    ipcPost: await answer('ipc://localhost/get_app_version', {method: 'POST',
      headers: {'Content-Type': 'application/json'}, body: '{}'}),
    localfile: await answer('localfile://localhost/map-tiles/test.bin'),
  };
})()"""

FETCH_RANGE = """(async () => {
  const r = await fetch('localfile://localhost/map-tiles/test.bin', {headers: {Range: 'bytes=100-199'}});
  const bytes = new Uint8Array(await r.arrayBuffer());
  return [r.status, Array.from(bytes, b => b.toString(16).padStart(2, '0')).join('')];
})()"""

LOAD_IMAGE = """new Promise(resolve => {
  const image = new Image();
  image.onload = () => resolve(image.naturalWidth);
  image.onerror = () => resolve('error');
  image.src = 'localfile://localhost/map-tiles/dot.png';
})"""

# A dedicated worker of the page, as the map's workers are, reading a data file.
WORKER_FETCH = """new Promise(resolve => {
  const source = "fetch('localfile://localhost/map-tiles/test.bin').then(r => r.arrayBuffer())" +
    ".then(b => postMessage(b.byteLength), e => postMessage(String(e)))";
  const worker = new Worker(URL.createObjectURL(new Blob([source])));
  worker.onmessage = e => { worker.terminate(); resolve(e.data); };
})"""


def enter_sandboxed_frame(session, frame_id):
    """Adds a sandboxed frame (scripts allowed, no origin of its own) to the main page and makes
    it the driver's current frame, once its document is complete; returns the frame element."""
    d = session.driver
    d.switch_to(session.pages["index.html"])
    d.execute("const f = document.createElement('iframe'); f.id = arguments[0];"
              "f.sandbox = 'allow-scripts'; f.srcdoc = '<p>sandboxed</p>';"
              "document.body.append(f);", frame_id)
    frame = d.command("POST", "/element", {"using": "css selector", "value": "#" + frame_id})
    d.command("POST", "/frame", {"id": frame})
    wait_until(lambda: d.execute("return document.readyState === 'complete'"), 10)
    return frame


class OwnContentTest(unittest.TestCase):
    """Both windows keep to the own pages, and nothing else reaches the core."""

    @classmethod
    def setUpClass(cls):
        cls.account = a = Account()
        cls.addClassCleanup(a.remove)
        cls.record = install_browser(a)
        cls.site = LoopbackSite()
        cls.addClassCleanup(cls.site.close)
        cls.data = known_bytes(1000)
        a.write(os.path.join(a.default_root, "map-tiles", "test.bin"), cls.data)
        a.write(os.path.join(a.default_root, "map-tiles", "dot.png"), DOT_PNG)
        cls.session = s = Session(a)
        cls.addClassCleanup(s.quit)
        for page in s.pages:
            s.wait_ready(page)

    def mark(self, page):
        """Marks the page's document, so that a later check sees that it was not replaced."""
        self.session.driver.switch_to(self.session.pages[page])
        self.session.driver.execute("window.__e2eMark = arguments[0];", page)

    def assert_still_marked(self, page):
        d = self.session.driver
        d.switch_to(self.session.pages[page])
        self.assertEqual(d.execute("return [location.href, window.__e2eMark || null]"),
                         ["vorda://localhost/" + page, page])

    def test_web_addresses_open_in_the_browser_and_not_in_the_window(self):
        d = self.session.driver
        for page in self.session.pages:
            with self.subTest(page=page):
                self.mark(page)
                followed = f"{self.site.base}/{page}/followed.html"
                d.execute("location.href = arguments[0];", followed)
                wait_until(lambda: followed in opened(self.record), 30)
                # A link that asks for a new window goes the same way.
                clicked = f"{self.site.base}/{page}/clicked.html"
                d.execute("const a = document.createElement('a'); a.href = arguments[0];"
                          "a.target = '_blank'; document.body.append(a); a.click(); a.remove();",
                          clicked)
                wait_until(lambda: clicked in opened(self.record), 30)
                self.assert_still_marked(page)
        self.assertEqual(self.site.requests, [])

    def test_other_navigations_are_refused(self):
        d = self.session.driver
        log = self.session.log
        # (file: addresses WebKit refuses itself, before it asks.)
        targets = ["data:text/html,<p>data</p>", "localfile://localhost/map-tiles/test.bin",
                   "ipc://localhost/get_app_version", "about:blank", "vorda://other/index.html"]
        for page in self.session.pages:
            self.mark(page)
            for target in targets:
                with self.subTest(page=page, target=target):
                    d.execute("location.href = arguments[0];", target)
                    label = "main" if page == "index.html" else "splashscreen"
                    wait_for_line(log, f"window {label}: navigation to {target} refused", 30)
            self.assert_still_marked(page)

    def test_a_sandboxed_frame_reaches_nothing(self):
        d = self.session.driver
        s = self.session
        enter_sandboxed_frame(s, "e2e-sandboxed")
        try:
            probe = d.run_promise(PROBE)
        finally:
            d.command("POST", "/frame/parent", {})
        self.assertIn("ok", probe, probe)
        got = probe["ok"]
        self.assertEqual(got["text"], "sandboxed")
        self.assertEqual(got["bundle"], "undefined")
        self.assertEqual(got["ipcGet"], [400, json.dumps(REFUSED)])
        self.assertEqual(got["ipcPost"], [400, json.dumps(REFUSED)])
        self.assertEqual(got["localfile"], [403, "Forbidden"])
        wait_for_line(s.log, "ipc get_app_version refused: not the own content")

    def test_own_pages_still_invoke_listen_and_read_files(self):
        s = self.session
        for page in s.pages:
            with self.subTest(page=page):
                self.assertEqual(s.invoke("get_app_version", page=page), {"ok": "1.3.0"})
                self.assertEqual(s.call(page, FETCH_RANGE), {"ok": [206, self.data[100:200].hex()]})
                self.assertEqual(s.call(page, LOAD_IMAGE), {"ok": 1})
                self.assertEqual(s.call(page, WORKER_FETCH), {"ok": len(self.data)})
                s.call(page, "window.__VORDA__.event.listen('e2e:own', e => {"
                             " window.__e2eEvent = e.payload; })")
        s.call("index.html", "window.__VORDA__.event.emit('e2e:own', {n: 2})")
        for page in s.pages:
            s.driver.switch_to(s.pages[page])
            got = wait_until(lambda: s.driver.execute("return window.__e2eEvent || null"), 10)
            self.assertEqual(got, {"n": 2}, page)


# The pages' own storage as the interface uses it: a local-storage key and an IndexedDB record.
WRITE_STORAGE = """new Promise((resolve, reject) => {
  localStorage.setItem('e2e-token', arguments[0]);
  const open = indexedDB.open('e2e', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const tx = open.result.transaction('kv', 'readwrite');
    tx.objectStore('kv').put(arguments[1], 'record');
    tx.oncomplete = () => { open.result.close(); resolve(true); };
    tx.onerror = () => reject(tx.error);
  };
})"""

READ_STORAGE = """new Promise((resolve, reject) => {
  const token = localStorage.getItem('e2e-token');
  const open = indexedDB.open('e2e', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const get = open.result.transaction('kv', 'readonly').objectStore('kv').get('record');
    get.onsuccess = () => { open.result.close(); resolve([token, get.result ?? null]); };
    get.onerror = () => reject(get.error);
  };
})"""


def holds_text(folder, text):
    """Whether a file below `folder` holds `text` (as WebKit writes it: UTF-16 or UTF-8)."""
    needles = [text.encode("utf-16-le"), text.encode()]
    for parent, _, files in os.walk(folder):
        for name in files:
            try:
                with open(os.path.join(parent, name), "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if any(n in data for n in needles):
                return True
    return False


class WebDataTest(unittest.TestCase):
    """The pages' storage lives outside the data root: an old-layout folder in the default root
    is moved out once, and a move of the root keeps every value, over two more starts."""

    TOKEN = "token-kept-3f9c"
    RECORD = {"id": "record-kept", "n": 7}

    def setUp(self):
        self.account = a = Account()
        self.addCleanup(a.remove)
        self.web_data = a.path(".local/state", IDENTIFIER, "webkitgtk")
        self.old_web_data = os.path.join(a.default_root, "webkitgtk")
        self.new_root = a.path("Moved Data")
        os.makedirs(self.new_root)

    def start(self):
        s = Session(self.account)
        self.addCleanup(s.quit)
        s.wait_ready("index.html")
        return s

    def storage(self, session):
        answer = session.driver.run_promise(READ_STORAGE)
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def test_the_values_survive_the_old_layout_a_move_and_two_restarts(self):
        expected = [self.TOKEN, self.RECORD]
        s = self.start()
        answer = s.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            f"({WRITE_STORAGE}).then(done, e => done(String(e)));", self.TOKEN, self.RECORD)
        self.assertEqual(answer, True)
        self.assertEqual(self.storage(s), expected)
        # Local storage reaches its file a moment after the call; the program may be ended then.
        wait_until(lambda: holds_text(self.web_data, self.TOKEN), 30, 0.1)
        self.assertFalse(os.path.exists(self.old_web_data))
        s.quit()

        # The folder as an older program kept it, inside the default data root.
        shutil.move(self.web_data, self.old_web_data)
        s = self.start()
        self.assertEqual(self.storage(s), expected)
        self.assertFalse(os.path.exists(self.old_web_data))
        self.assertTrue(holds_text(self.web_data, self.TOKEN))
        wait_for_line(s.log, "web view data moved from")
        self.assertEqual(s.invoke("file_exists", {"relativePath": "webkitgtk"}), {"ok": False})
        queued = s.invoke("set_data_directory", {"newPath": self.new_root, "migrate": True})
        self.assertEqual(queued, {"ok": {"applied_path": self.new_root, "migrated": True,
                                         "restart_required": True}})
        s.quit()

        # The queued move runs at this start, behind the splash page.
        s = self.start()
        wait_for_line(s.log, f"Data directory: {json.dumps(self.new_root)}")
        s.wait_ready("index.html")
        self.assertEqual(self.storage(s), expected)
        self.assertEqual(s.invoke("get_data_directory"), {"ok": self.new_root})
        self.assertFalse(os.path.exists(os.path.join(self.new_root, "webkitgtk")))
        s.quit()

        s = self.start()
        self.assertEqual(self.storage(s), expected)
        self.assertFalse(any("web view data moved" in line for line in s.log()), s.log())
        s.quit()


if __name__ == "__main__":
    main()
