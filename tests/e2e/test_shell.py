"""End-to-end tests of the desktop program: the real binary on a virtual display, its windows
as the X server shows them, and its pages driven through WebKitWebDriver."""

import argparse
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11  # noqa: E402
from webdriver import Driver, LogLines  # noqa: E402

BINARY = None
TITLE = "Vorda Doro"
IDENTIFIER = "ruz.irozidavo.zevivir"
# The configured content-security policy, before the page's own script hashes are added.
CONFIGURED_POLICY = (
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: https: blob: localfile: localfile://localhost; "
    "connect-src 'self' blob: ipc: ipc://localhost localfile: localfile://localhost "
    "https://vorda-doro.example https://*.vorda-doro.example https://api.mapbox.com "
    "https://*.tiles.mapbox.com https://*.cloudfront.net https://*.digitaloceanspaces.com wss:; "
    "font-src 'self' data:; worker-src 'self' blob:;")
# The page's scripts, hashed in the page itself: inline bodies, script files and module preloads.
PAGE_SCRIPT_HASHES = """
const b64 = (buf) => btoa(String.fromCharCode(...new Uint8Array(buf)));
const hash = async (bytes) => "'sha256-" + b64(await crypto.subtle.digest('SHA-256', bytes)) + "'";
const response = await fetch(location.href);
const policy = response.headers.get('content-security-policy');
const doc = new DOMParser().parseFromString(await response.text(), 'text/html');
const hashes = [];
for (const el of doc.querySelectorAll('script, link[rel=modulepreload]')) {
  const src = el.getAttribute('src') || el.getAttribute('href');
  if (el.tagName === 'SCRIPT' && !src) {
    hashes.push(await hash(new TextEncoder().encode(el.textContent)));
  } else {
    hashes.push(await hash(await (await fetch(src)).arrayBuffer()));
  }
}
return [policy, hashes];
"""


def wait_for_line(log, text, timeout=60.0):
    """The index of the first line of `log()` that holds `text`."""
    def find():
        for i, line in enumerate(log()):
            if text in line:
                return i + 1
        return None
    return wait_until(find, timeout) - 1


def wait_until(condition, timeout=60.0, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out")


class Program:
    """The binary started directly, its log lines collected as they come. `env` adds to the
    environment; a `launcher` is a command put before the binary."""

    def __init__(self, *args, env=None, launcher=()):
        env = dict(os.environ, VORDA_LOG="vorda_doro_desktop=debug", **(env or {}))
        self.process = subprocess.Popen([*launcher, BINARY, *args], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
        self.log = LogLines(self.process.stderr)

    def wait_for_line(self, text, timeout=60.0):
        return wait_for_line(self.log, text, timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(10)


def main_window(pid):
    """The main window of process `pid` as the X server has it (not the 1280 by 720 splash)."""
    for wid, w, h, shown in x11.windows(TITLE, pid):
        if (w, h) != (1280, 720):
            return wid, w, h, shown
    return None


class WindowsTest(unittest.TestCase):
    """Start-up, the splash window and the main window, closing."""

    @classmethod
    def setUpClass(cls):
        cls.program = Program()

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()

    def test_1_only_the_splash_window_is_mapped_at_start(self):
        p = self.program
        splash_mapped = p.wait_for_line("window splashscreen mapped")
        asked = p.wait_for_line("ipc show_main_window from splashscreen")
        main_mapped = p.wait_for_line("window main mapped")
        first_mapped = next(i for i, line in enumerate(p.log()) if line.endswith(" mapped"))
        self.assertEqual(first_mapped, splash_mapped, p.log())
        self.assertLess(asked, main_mapped, "the main window was shown before the splash page asked")

    def test_2_main_window_keeps_its_size_and_the_splash_is_hidden(self):
        p = self.program
        p.wait_for_line("window main mapped")
        p.wait_for_line("window splashscreen unmapped")
        # After the one-pixel nudge the window is back at its size, and stays there.
        p.wait_for_line("main window nudge done")
        shown = wait_until(lambda: x11.viewable(TITLE, p.process.pid))
        self.assertEqual([(w, h) for _, w, h in shown], [(1280, 800)])
        time.sleep(0.15)
        self.assertEqual([(w, h) for _, w, h in x11.viewable(TITLE, p.process.pid)], [(1280, 800)])
        self.assertIsNone(p.process.poll(), "the program ended")

    def test_2_windows_carry_the_identifier_as_their_class(self):
        p = self.program
        p.wait_for_line("window splashscreen unmapped")
        # Both configured windows, and GDK's own leader window beside them.
        found = x11.windows(TITLE, p.process.pid)
        self.assertLessEqual({(1280, 800), (1280, 720)}, {(w, h) for _, w, h, _ in found}, found)
        for wid, *_ in found:
            self.assertEqual(x11.wm_class(wid), (IDENTIFIER, IDENTIFIER))

    def test_2_without_an_installed_icon_the_windows_carry_the_built_in_one(self):
        p = self.program
        p.wait_for_line("window splashscreen unmapped")
        for wid, w, h, _ in x11.windows(TITLE, p.process.pid):
            if (w, h) in [(1280, 800), (1280, 720)]:
                self.assertEqual(x11.icon_sizes(wid), [(16, 16)])

    def test_3_closing_the_main_window_hides_it(self):
        p = self.program
        p.wait_for_line("window main mapped")
        wid = main_window(p.process.pid)[0]
        x11.request_close(wid)
        p.wait_for_line("window main unmapped")
        wait_until(lambda: not x11.viewable(TITLE, p.process.pid))
        time.sleep(0.3)
        self.assertIsNone(p.process.poll(), "closing the main window ended the program")
        self.assertFalse(main_window(p.process.pid)[3])


def directives(policy):
    return [d.strip() for d in policy.split(";") if d.strip()]


class PagesTest(unittest.TestCase):
    """The pages of both windows, driven through an automation session."""

    @classmethod
    def setUpClass(cls):
        cls.driver = Driver(BINARY, ["--automation"], dict(os.environ))
        cls.pages = {}
        for handle in cls.driver.handles():
            cls.driver.switch_to(handle)
            href = wait_until(lambda: cls.driver.execute(
                "return document.readyState === 'complete' ? location.href : null"))
            cls.pages[href.rsplit("/", 1)[-1]] = handle

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def call(self, page, script):
        self.driver.switch_to(self.pages[page])
        return self.driver.run_promise(script)

    def test_both_windows_are_controlled_by_the_session(self):
        self.assertEqual(sorted(self.pages), ["index.html", "splashscreen.html"])

    def test_invoke_answers_the_version_in_both_windows(self):
        for page in self.pages:
            self.assertEqual(self.call(page, "window.__VORDA__.core.invoke('get_app_version')"),
                             {"ok": "1.3.0"})

    def test_concurrent_nudges_leave_the_main_window_at_its_size(self):
        result = self.call("index.html", """(async () => {
            const core = window.__VORDA__.core;
            const before = [window.innerWidth, window.innerHeight];
            const calls = [];
            for (let i = 0; i < 20; i++) calls.push(core.invoke('show_main_window'));
            const start = performance.now();
            const version = await core.invoke('get_app_version');
            const ping = performance.now() - start;
            const answers = await Promise.all(calls);
            await new Promise((done) => setTimeout(done, 1000));
            return {before, after: [window.innerWidth, window.innerHeight], version, ping, answers};
        })()""")["ok"]
        self.assertEqual(result["version"], "1.3.0")
        self.assertLess(result["ping"], 1000, "the main thread stalled during the nudges")
        self.assertEqual(result["answers"], [None] * 20)
        self.assertEqual(result["after"], result["before"])

    def test_a_keyring_that_does_not_answer_stalls_no_other_call(self):
        owner = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method",
             "org.freedesktop.DBus.GetConnectionUnixProcessID", "org.freedesktop.secrets"],
            capture_output=True, text=True, check=True).stdout
        keyring = int(re.search(r"uint32 (\d+)", owner).group(1))
        os.kill(keyring, signal.SIGSTOP)
        try:
            result = self.call("index.html", """(async () => {
                const core = window.__VORDA__.core;
                window.__pendingKey = core.invoke('keyvault_get', {key: 'e2e-paused'})
                    .then((v) => ({ok: v}), (e) => ({error: String(e)}));
                await new Promise((done) => setTimeout(done, 300));
                const start = performance.now();
                const version = await core.invoke('get_app_version');
                return {version, ping: performance.now() - start};
            })()""")["ok"]
        finally:
            os.kill(keyring, signal.SIGCONT)
        self.assertEqual(result["version"], "1.3.0")
        self.assertLess(result["ping"], 1000, "the main thread waited for the keyring")
        # Once the keyring answers again, so does the call that was waiting for it.
        self.assertEqual(self.call("index.html", "window.__pendingKey"), {"ok": {"ok": None}})

    def test_invoke_errors_reach_the_page(self):
        answer = self.call("index.html", "window.__VORDA__.core.invoke('no_such_command')")
        self.assertEqual(answer, {"error": "Command no_such_command not found"})
        # No grant names a plugin that does not exist.
        answer = self.call("index.html", "window.__VORDA__.core.invoke('plugin:nope|x')")
        self.assertEqual(answer, {"error": "Command plugin:nope|x not allowed by ACL"})

    def test_served_policy_is_the_configured_one_plus_the_page_hashes(self):
        for page in self.pages:
            policy, hashes = self.call(page, f"(async () => {{ {PAGE_SCRIPT_HASHES} }})()")["ok"]
            self.assertTrue(hashes, page)
            served = directives(policy)
            configured = directives(CONFIGURED_POLICY)
            self.assertEqual(len(served), len(configured), policy)
            for got, want in zip(served, configured):
                if want.split(" ", 1)[0] != "script-src":
                    self.assertEqual(got, want, page)
                    continue
                self.assertTrue(got.startswith(want + " "), got)
                self.assertEqual(sorted(got[len(want) + 1:].split(" ")), sorted(set(hashes)), page)

    def test_unknown_paths_fall_back_to_the_index_page(self):
        index = self.call("index.html", "fetch('/index.html').then(r => r.text())")["ok"]
        for path in ["/no/such/page", "/", ""]:
            got = self.call("index.html", f"fetch('{path}' || location.origin).then(r => r.text())")
            self.assertEqual(got["ok"], index, path)

    def test_events_reach_every_page(self):
        for page in self.pages:
            self.call(page, "window.__VORDA__.event.listen('e2e:ping', e => { window.__pinged = e.payload; })")
        self.call("index.html", "window.__VORDA__.event.emit('e2e:ping', {n: 1})")
        for page in self.pages:
            self.driver.switch_to(self.pages[page])
            got = wait_until(lambda: self.driver.execute("return window.__pinged || null"), 10)
            self.assertEqual(got, {"n": 1}, page)

    def test_os_facts_are_there_without_a_call(self):
        facts = self.call("index.html", "(() => { const o = window.__VORDA__.os;"
                                        " return [o.type(), o.platform(), o.family(), o.eol()]; })()")
        self.assertEqual(facts, {"ok": ["linux", "linux", "unix", "\n"]})


class TrayHost:
    """sni_watcher.py, a stand-in for the panel's tray host, and the lines it prints."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_watcher.py")

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, self.SCRIPT], stdout=subprocess.PIPE,
                                        text=True)
        self.lines = LogLines(self.process.stdout)
        wait_until(lambda: "ready" in self.lines(), 30)

    def registered_item(self):
        """The bus name of the first item that registers with this host."""
        line = wait_until(lambda: next(
            (line for line in self.lines() if line.startswith("registered ")), None), 30)
        return line.split()[1]

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class TrayTest(unittest.TestCase):
    """The tray icon on a desktop whose panel hosts StatusNotifierItems, where the panel starts
    after the program and later restarts."""

    @classmethod
    def setUpClass(cls):
        from gi.repository import Gio
        cls.program = Program()
        cls.program.wait_for_line("no tray host on the bus")
        cls.host = TrayHost()
        cls.item = cls.host.registered_item()
        cls.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.host.stop()

    def test_0_a_restarted_tray_host_gets_the_item_again(self):
        self.host.stop()
        TrayTest.host = TrayHost()
        self.assertEqual(self.host.registered_item(), self.item)

    def test_0_the_item_is_the_applications_with_its_theme_icon(self):
        from gi.repository import GLib
        item = {name: self.dbus("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                                "(v)")[0]
                for name in ("Id", "IconName", "IconPixmap")}
        self.assertEqual((item["Id"], item["IconName"]), (IDENTIFIER, IDENTIFIER))
        # Where the host's theme has no such icon: the built-in picture.
        self.assertEqual([(w, h, len(pixels)) for w, h, pixels in item["IconPixmap"]],
                         [(16, 16, 1024)])

    def dbus(self, path, interface, method, args, reply_type=None):
        from gi.repository import GLib
        reply = self.bus.call_sync(self.item, path, interface, method, args,
                                   GLib.VariantType(reply_type) if reply_type else None,
                                   0, 5000, None)
        return reply.unpack() if reply else None

    def test_1_activate_shows_the_hidden_main_window(self):
        from gi.repository import GLib
        p = self.program
        p.wait_for_line("window main mapped")
        time.sleep(0.3)  # past the one-pixel nudge of show_main_window
        x11.request_close(main_window(p.process.pid)[0])
        p.wait_for_line("window main unmapped")
        wait_until(lambda: not x11.viewable(TITLE, p.process.pid))
        self.dbus("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                  GLib.Variant("(ii)", (0, 0)))
        wait_until(lambda: x11.viewable(TITLE, p.process.pid))
        time.sleep(0.2)
        self.assertEqual([(w, h) for _, w, h in x11.viewable(TITLE, p.process.pid)], [(1280, 800)])

    def test_2_the_quit_item_ends_the_program_with_code_0(self):
        from gi.repository import GLib
        _, layout = self.dbus("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                              GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        items = {child[1].get("label"): child[0] for child in layout[2]}
        self.assertEqual(list(items), ["Open Vorda Doro", "Quit Vorda Doro"])
        self.dbus("/MenuBar", "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (items["Quit Vorda Doro"], "clicked",
                                          GLib.Variant("i", 0), 0)))
        self.assertEqual(self.program.process.wait(20), 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    known, rest = parser.parse_known_args()
    BINARY = os.path.abspath(known.binary)
    unittest.main(argv=[sys.argv[0], "-v", *rest])
