"""End-to-end tests of the scoped plugins as pages call them: file-system reads inside the scope
and the refusals around it, HTTP refusals and https fetches to an allowed host (a loopback TLS
server with a throwaway CA, reached through the test-only settings): a large body byte for byte,
a head too large, a cancelled transfer; and an update check that a plain-http service address
refuses before anything is sent."""

import argparse
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_shell  # noqa: E402
from program_session import IDENTIFIER, Account, Session  # noqa: E402
from test_shell import wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TLS_SERVER = os.path.join(HERE, "..", "shell_plugins", "tls_server.py")
HOST = "api.vorda-doro.example"
SECURE_TEXT = "The configured updater endpoint must use a secure protocol like `https`."


def make_certificates(folder, alt_name=f"DNS:{HOST}"):
    """A throwaway CA and a leaf for `alt_name` (HOST) signed by it; answers (ca, cert, key)."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    p = lambda name: os.path.join(folder, name)  # noqa: E731
    with open(p("leaf.ext"), "w") as f:
        f.write(f"subjectAltName={alt_name}\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    run = lambda *args: subprocess.run(["openssl", *args], check=True,  # noqa: E731
                                       capture_output=True)
    run("req", "-x509", *ec, "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2",
        "-subj", "/CN=vorda-e2e-ca", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=keyCertSign,cRLSign")
    run("req", *ec, "-keyout", p("leaf.key"), "-out", p("leaf.csr"), "-subj", "/CN=vorda-e2e-leaf")
    run("x509", "-req", "-in", p("leaf.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-out", p("leaf.pem"), "-days", "2", "-extfile", p("leaf.ext"))
    return p("ca.pem"), p("leaf.pem"), p("leaf.key")


def program_pid(home):
    """The program run for the account whose home is `home`."""
    binary = os.path.realpath(test_shell.BINARY)
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") != binary:
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"HOME={home}".encode() in f.read().split(b"\0"):
                    return int(pid)
        except OSError:
            continue
    return None


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


class ScopedPluginsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.mkdtemp(prefix="vorda-e2e-tls-")
        cls.addClassCleanup(shutil.rmtree, cls.certs, True)
        ca, cert, key = make_certificates(cls.certs)
        cls.server = subprocess.Popen([sys.executable, TLS_SERVER, cert, key],
                                      stdout=subprocess.PIPE, text=True)
        cls.addClassCleanup(cls.server.kill)
        cls.port = port = int(cls.server.stdout.readline())

        cls.account = a = Account()
        cls.addClassCleanup(a.remove)
        a.env.update(VORDA_TEST_CA_FILE=ca, VORDA_TEST_CONNECT_TO=f"{HOST}:443:127.0.0.1:{port}",
                     VORDA_API_BASE="http://127.0.0.1:9")
        a.write(os.path.join(a.config, "notes", "hello.txt"), "hello from the app folder")
        web_cache = a.path(".cache", IDENTIFIER, "webkitgtk")
        a.write(os.path.join(web_cache, "entry"), "web data")
        os.makedirs(a.config, exist_ok=True)
        os.symlink("/etc", os.path.join(a.config, "out"))
        cls.session = s = Session(a)
        cls.addClassCleanup(s.quit)
        for page in s.pages:
            s.wait_ready(page)

    def read(self, path):
        return self.session.invoke("plugin:fs|read_text_file", {"path": path})

    def test_a_file_in_the_app_folder_is_read_and_the_paths_around_it_are_refused(self):
        a = self.account
        inside = os.path.join(a.config, "notes", "hello.txt")
        got = self.session.call("index.html",
                                f"window.__VORDA__.fs.readTextFile({inside!r})")
        self.assertEqual(got, {"ok": "hello from the app folder"})
        refused = [
            "/etc/passwd",
            os.path.join(a.config, "..", "..", "..", "etc", "passwd"),
            os.path.join(a.config, "out", "passwd"),
            os.path.join(a.path(".cache", IDENTIFIER, "webkitgtk"), "entry"),
        ]
        for path in refused:
            with self.subTest(path=path):
                self.assertEqual(self.read(path), {"error": f"forbidden path: {path}"})

    def test_only_allowed_https_hosts_are_fetched(self):
        script = f"""(async () => {{
          const r = await window.__VORDA__.http.fetch('https://{HOST}/hello');
          return [r.status, await r.text()];
        }})()"""
        self.assertEqual(self.session.call("index.html", script), {"ok": [200, "hello"]})
        for url in ["https://evil.example/", f"http://{HOST}/hello", "https://vorda-doro.example.evil.org/"]:
            with self.subTest(url=url):
                got = self.session.invoke("plugin:http|fetch", {"url": url})
                self.assertEqual(got, {"error": f"url not allowed on the configured scope: {url}"})

    def open_stalls(self):
        """The stalled answers the TLS server still has open (asked directly, on loopback)."""
        context = ssl.create_default_context(cafile=os.path.join(self.certs, "ca.pem"))
        context.check_hostname = False
        with urllib.request.urlopen(f"https://127.0.0.1:{self.port}/stalls", context=context,
                                    timeout=10) as answer:
            return int(answer.read())

    def test_a_fetch_of_64_mib_arrives_byte_for_byte(self):
        size = 64 << 20
        script = f"""(async () => {{
          const r = await window.__VORDA__.http.fetch('https://{HOST}/pattern?n={size}');
          const bytes = new Uint8Array(await r.arrayBuffer());
          let first_wrong = -1;
          for (let i = 0; i < bytes.length; i++) if (bytes[i] !== i % 251) {{ first_wrong = i; break; }}
          return [r.status, bytes.length, first_wrong];
        }})()"""
        self.assertEqual(self.session.call("index.html", script), {"ok": [200, size, -1]})

    def test_a_head_too_large_fails_the_fetch_within_seconds_and_keeps_no_thread(self):
        pid = program_pid(self.account.home)
        self.assertIsNotNone(pid)
        before = thread_count(pid)
        script = f"""(async () => {{
          const started = performance.now();
          const ends = await Promise.all(Array.from({{length: 50}}, () =>
            window.__VORDA__.http.fetch('https://{HOST}/long-head').then(() => 'answered',
                                                                          e => String(e))));
          return [ends, performance.now() - started];
        }})()"""
        ends, ms = self.session.call("index.html", script)["ok"]
        for end in ends:
            self.assertIn("header", end)
        self.assertLess(ms, 10000)
        # Threads the calls started end once idle; a couple of the web view's own may come and go.
        wait_until(lambda: thread_count(pid) <= before + 2, 30, 0.5)

    def test_cancel_ends_the_transfer_and_frees_it(self):
        script = f"""(async () => {{
          const invoke = window.__VORDA__.core.invoke;
          const end = (p) => p.then(() => 'answered', e => String(e));
          const rid = await invoke('plugin:http|fetch', {{url: 'https://{HOST}/stall'}});
          const head = await invoke('plugin:http|fetch_send', {{rid}});
          const reading = end(invoke('plugin:http|fetch_read_body', {{rid}}));
          await new Promise((r) => setTimeout(r, 200));
          const cancelled = await invoke('plugin:http|fetch_cancel', {{rid}});
          return [head.status, cancelled, await reading,
                  await end(invoke('plugin:http|fetch_read_body', {{rid}}))];
        }})()"""
        got = self.session.call("index.html", script)
        self.assertEqual(got["ok"][:3], [200, None, "the request was cancelled"])
        self.assertIn("unknown resource id", got["ok"][3])
        # The connection is closed: the server's stalled answer ends long before its minute.
        wait_until(lambda: self.open_stalls() == 0, 10, 0.2)

    def test_a_request_body_goes_as_raw_bytes(self):
        script = f"""(async () => {{
          const body = new Uint8Array(256).map((_, i) => i);
          const r = await window.__VORDA__.http.fetch('https://{HOST}/echo', {{method: 'POST', body}});
          return (await r.json()).body;
        }})()"""
        got = self.session.call("index.html", script)
        self.assertEqual(got, {"ok": bytes(range(256)).decode("latin-1")})

    def test_an_update_check_over_plain_http_is_refused_before_sending(self):
        got = self.session.call("index.html", "window.__VORDA__.updater.check()")
        self.assertEqual(got, {"error": SECURE_TEXT})


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    known, rest = parser.parse_known_args()
    test_shell.BINARY = os.path.abspath(known.binary)
    unittest.main(argv=[sys.argv[0], "-v", *rest])
