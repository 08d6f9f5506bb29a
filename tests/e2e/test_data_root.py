"""End-to-end tests of the data root as the pages use it: a queued move run behind the splash
page at start, data files read by byte ranges through the localfile scheme, and a route over
real routing tiles. Each class starts the real binary for a fresh user account of its own."""

import json
import os
import shutil
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_session import (  # noqa: E402
    Account, Session, known_bytes, parse_command_line, read, run_tests)
from test_shell import wait_for_line  # noqa: E402

MIB = 1024 * 1024
TOWN_TILES = None  # a folder of routing tiles, given on the command line


class QueuedMoveTest(unittest.TestCase):
    """A move queued by an earlier run is carried out at the next start, behind the splash
    page, before the main window shows."""

    @classmethod
    def setUpClass(cls):
        cls.account = a = Account()
        cls.addClassCleanup(a.remove)
        # A first run makes the user-data database in the default root and keeps a pin in it.
        first = Session(a)
        try:
            cls.first_root = first.invoke("get_data_directory")
            cls.first_pin = first.invoke("storage_add_pin", {
                "dataJson": json.dumps({"id": "pin-before", "name": "Shelter"})})
        finally:
            first.quit()
        cls.old_root = a.default_root
        cls.new_root = a.path("Moved Data")
        os.makedirs(cls.new_root)
        cls.files = {
            "map-tiles/region.pmtiles": os.urandom(20 * MIB),
            "offline-styles/style.json": b'{"version": 8}',
        }
        for name, data in cls.files.items():
            a.write(os.path.join(cls.old_root, name), data)
        a.write(os.path.join(a.config, "pending-migration.json"), json.dumps(
            {"from": cls.old_root, "to": cls.new_root, "delete_old": True}))
        cls.session = Session(a)
        cls.addClassCleanup(cls.session.quit)

    def test_0_the_first_run_used_the_default_root(self):
        self.assertEqual(self.first_root, {"ok": self.old_root})
        self.assertEqual(self.first_pin, {"ok": "pin-before"})

    def test_1_the_main_window_shows_once_the_move_has_ended(self):
        log = self.session.log
        asked = wait_for_line(log, "ipc show_main_window from splashscreen")
        shown = wait_for_line(log, "window main mapped")
        followed = wait_for_line(log, "ipc migration_status from splashscreen")
        # The databases open on the new root only when the move has ended.
        opened = wait_for_line(log, f"Data directory: {json.dumps(self.new_root)}")
        self.assertLess(followed, asked, log())
        self.assertLess(opened, asked, log())
        self.assertLess(asked, shown, log())
        # A few MiB move faster than the splash page loads, which then finds no move to follow,
        # or finds it running and sees it end before any progress reaches the page. A page that
        # did see progress shows its last one: every byte copied before it asked for the main
        # window.
        splash = self.session.call("splashscreen.html", "[document.getElementById('status')"
                                   ".textContent, document.getElementById('detail').textContent]")
        status, detail = splash["ok"]
        if status != "Starting…":
            self.assertEqual(status, "Moving your data…")
        if detail:
            self.assertRegex(detail, r"^(\d+\.\d) of \1 MiB$")
            self.assertGreaterEqual(float(detail.split()[0]), 20.0)

    def test_2_the_main_page_answers_the_new_root(self):
        self.session.wait_ready("index.html")
        self.assertEqual(self.session.invoke("get_data_directory"), {"ok": self.new_root})
        self.assertEqual(self.session.invoke("migration_status"), {"ok": False})

    def test_3_the_files_are_in_the_new_root_byte_for_byte(self):
        a = self.account
        for name, data in self.files.items():
            self.assertEqual(read(os.path.join(self.new_root, name)), data, name)
            self.assertFalse(os.path.exists(os.path.join(self.old_root, name)), name)
        with open(os.path.join(a.config, "data-location.txt")) as f:
            self.assertEqual(f.read().strip(), self.new_root)
        self.assertFalse(os.path.exists(os.path.join(a.config, "pending-migration.json")))
        self.assertFalse(os.path.exists(os.path.join(a.config, "migration-error.txt")))

    def test_4_storage_works_on_the_moved_database(self):
        s = self.session
        s.wait_ready("index.html")
        self.assertEqual(s.invoke("storage_add_pin", {
            "dataJson": json.dumps({"id": "pin-after", "name": "Water"})}), {"ok": "pin-after"})
        pins = s.invoke("storage_get_pins")
        self.assertIn("ok", pins, pins)
        ids = sorted(json.loads(p)["id"] if isinstance(p, str) else p["id"] for p in pins["ok"])
        self.assertEqual(ids, ["pin-after", "pin-before"])


FETCH = """(async () => {
  const r = await fetch(%s, {headers: %s});
  const bytes = new Uint8Array(await r.arrayBuffer());
  return {status: r.status, length: r.headers.get('content-length'),
          hex: Array.from(bytes, b => b.toString(16).padStart(2, '0')).join('')};
})()"""


class LocalfileTest(unittest.TestCase):
    """Data files read from the main page through the localfile scheme."""

    @classmethod
    def setUpClass(cls):
        cls.account = a = Account()
        cls.addClassCleanup(a.remove)
        cls.data = known_bytes(1000)
        a.write(os.path.join(a.default_root, "map-tiles", "test.bin"), cls.data)
        a.write(a.path("outside.bin"), b"not the user's data file")
        os.symlink(a.path("outside.bin"), os.path.join(a.default_root, "map-tiles", "out.bin"))
        cls.session = Session(a)
        cls.addClassCleanup(cls.session.quit)
        cls.session.wait_ready("index.html")

    def fetch(self, path, range_value=None):
        headers = {"Range": range_value} if range_value else {}
        answer = self.session.call("index.html", FETCH % (
            json.dumps("localfile://localhost/" + path), json.dumps(headers)))
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def test_ranges_of_a_data_file(self):
        # The page is of another origin (vorda://localhost): of the answer's headers it reads
        # only the safelisted ones, Content-Length among them but not Content-Range.
        cases = [
            ("bytes=100-199", 206, self.data[100:200]),
            ("bytes=990-5000", 206, self.data[990:]),
            ("bytes=0-0", 206, self.data[:1]),
            ("bytes=1000-1005", 416, b""),
            (None, 200, self.data),
        ]
        for range_value, status, body in cases:
            with self.subTest(range=range_value):
                got = self.fetch("map-tiles/test.bin", range_value)
                self.assertEqual(got["status"], status)
                self.assertEqual(bytes.fromhex(got["hex"]), body)
                if status != 416:
                    self.assertEqual(got["length"], str(len(body)))

    def test_the_three_url_forms_name_the_same_file(self):
        # The short form has the first folder where the host stands.
        self.account.write(os.path.join(self.account.default_root, "map-tiles", "a b.pmtiles"),
                           b"tiles")
        for url in ["localfile://localhost/map-tiles/a%20b.pmtiles",
                    "localfile://map-tiles/a%20b.pmtiles"]:
            with self.subTest(url=url):
                answer = self.session.call("index.html", FETCH % (json.dumps(url), "{}"))
                self.assertIn("ok", answer, answer)
                self.assertEqual(answer["ok"]["status"], 200)
                self.assertEqual(bytes.fromhex(answer["ok"]["hex"]), b"tiles")

    def test_paths_that_leave_the_data_root_are_not_found(self):
        # Each names the file outside the root (HOME/outside.bin) unless refused.
        outside = self.account.path("outside.bin")
        for path in ["..%2F..%2F..%2Foutside.bin", "map-tiles%2F..%2F..%2F..%2F..%2Foutside.bin",
                     "%2e%2e%2f%2e%2e%2f%2e%2e%2foutside.bin", outside, "map-tiles/out.bin"]:
            with self.subTest(path=path):
                got = self.fetch(path, "bytes=0-9")
                self.assertEqual(got["status"], 404)
                self.assertNotIn(b"user's".hex(), got["hex"])


class RouteTest(unittest.TestCase):
    """A route over the fixture town's tiles, asked for from the main page."""

    @classmethod
    def setUpClass(cls):
        cls.account = a = Account()
        cls.addClassCleanup(a.remove)
        shutil.copytree(TOWN_TILES, os.path.join(a.default_root, "routing-tiles"))
        cls.session = Session(a)
        cls.addClassCleanup(cls.session.quit)
        cls.session.wait_ready("index.html")

    def test_a_route_between_two_streets_of_the_town(self):
        s = self.session
        self.assertEqual(s.invoke("init_routing"), {"ok": True})
        self.assertEqual(s.invoke("is_routing_ready"), {"ok": True})
        answer = s.invoke("get_route", {"request": {
            "start_lat": 50.0, "start_lon": 10.0,  # Elm Street at Church Lane
            "end_lat": 50.01, "end_lon": 10.018,  # Cedar Street
            "costing": "car"}})
        self.assertIn("ok", answer, answer)
        route = answer["ok"]
        self.assertEqual(list(route), ["trip", "summary", "shape", "maneuvers"])
        self.assertTrue(route["trip"]["legs"])
        self.assertGreater(route["summary"]["length_km"], 0)
        self.assertGreater(route["summary"]["time_seconds"], 0)
        self.assertEqual(route["shape"], route["trip"]["legs"][0]["shape"])
        self.assertTrue(route["shape"])
        self.assertGreaterEqual(len(route["maneuvers"]), 2)
        self.assertTrue(all(m["instruction"] for m in route["maneuvers"]))

    def test_a_point_far_from_the_tiles_is_the_engine_s_error(self):
        s = self.session
        s.invoke("init_routing")
        answer = s.invoke("get_route", {"request": {
            "start_lat": 10.0, "start_lon": 10.0, "end_lat": 50.01, "end_lon": 10.018,
            "costing": "car"}})
        self.assertTrue(answer.get("error", "").startswith("Routing failed: "), answer)

    def engine_host(self):
        """The engine host: the program's child that is not one of WebKit's processes."""
        for browser in self.session.driver.browsers():
            for task in os.listdir(f"/proc/{browser}/task"):
                with open(f"/proc/{browser}/task/{task}/children") as f:
                    for pid in f.read().split():
                        with open(f"/proc/{pid}/comm") as comm:
                            if not comm.read().startswith("WebKit"):
                                return int(pid)
        return None

    def test_b_a_paused_engine_stalls_neither_the_window_nor_shutdown(self):
        s = self.session
        self.assertEqual(s.invoke("init_routing"), {"ok": True})
        host = self.engine_host()
        self.assertIsNotNone(host)
        os.kill(host, signal.SIGSTOP)
        # shutdown_routing lets the running route finish: it answers once the route has, and the
        # window answers meanwhile.
        result = s.call("index.html", """(async () => {
            const core = window.__VORDA__.core;
            const pending = window.__pausedRoute = {shutdownAnswered: false};
            pending.route = core.invoke('get_route', {request: {
                start_lat: 50.0, start_lon: 10.0, end_lat: 50.01, end_lon: 10.018, costing: 'car'}})
                .then((v) => ({ok: v}), (e) => ({error: String(e)}));
            await new Promise((done) => setTimeout(done, 500));
            const calls = [];
            const timed = async (command) => {
                const start = performance.now();
                const answer = await core.invoke(command);
                calls.push([command, answer, performance.now() - start]);
            };
            await timed('get_app_version');
            await timed('is_routing_ready');
            pending.shutdown = core.invoke('shutdown_routing').then((v) => {
                pending.shutdownAnswered = true;
                return {ok: v};
            }, (e) => ({error: String(e)}));
            await new Promise((done) => setTimeout(done, 500));
            await timed('is_routing_ready');
            await timed('get_app_version');
            return {calls, shutdownAnswered: pending.shutdownAnswered};
        })()""")["ok"]
        answers = [(command, answer) for command, answer, _ in result["calls"]]
        self.assertEqual(answers, [("get_app_version", "1.3.0"), ("is_routing_ready", True),
                                   ("is_routing_ready", False), ("get_app_version", "1.3.0")])
        for command, _, took in result["calls"]:
            self.assertLess(took, 1000, f"{command} waited for the paused engine")
        self.assertFalse(result["shutdownAnswered"], "shutdown answered before the route ended")
        os.kill(host, signal.SIGCONT)
        ended = s.call("index.html", """(async () => {
            const pending = window.__pausedRoute;
            return {route: await pending.route, shutdown: await pending.shutdown};
        })()""")["ok"]
        self.assertIn("ok", ended["route"], ended["route"])
        self.assertGreater(ended["route"]["ok"]["summary"]["length_km"], 0)
        self.assertEqual(ended["shutdown"], {"ok": None})
        self.assertEqual(s.invoke("is_routing_ready"), {"ok": False})

if __name__ == "__main__":
    known, rest = parse_command_line("--town-tiles")
    TOWN_TILES = known.town_tiles
    run_tests(rest)
