"""End-to-end tests that the windows stay live while large answers and large command bodies go
through them: the splash page pings `get_app_version` (answered on the main thread, so its
latency is the program's) while a 1 GiB data file streams to the main page, while a 300 MB
command body from the main page is refused, while a 64 MB key is refused by the credential
store's rule and while a query waits for a database; and the page that reads a large data file
pings itself while it reads, so that its own answers are timed behind the file's pieces."""

import json
import os
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_session import Account, Session, main  # noqa: E402
from test_shell import wait_until  # noqa: E402

GIB = 1 << 30
MIB = 1 << 20
PING_BOUND_MS = 3000  # today's stalls were 12 to 128 s; a loaded machine stays far below this

# A sanitizer build of the program (the suites' CMake says which in VORDA_SANITIZE) holds memory
# of the sanitizer's own and runs slower; the bounds below grow by that much and no more.
SANITIZE = os.environ.get("VORDA_SANITIZE", "")


def asan_quarantine():
    """The freed blocks AddressSanitizer keeps from reuse: 256 MiB unless its options say."""
    for option in os.environ.get("ASAN_OPTIONS", "").split(":"):
        if option.startswith("quarantine_size_mb="):
            return int(option.split("=", 1)[1]) * MIB
    return 256 * MIB


# The growth of the program's peak while it streams 1 GiB: 256 MiB of its own; under
# AddressSanitizer also the quarantine, and the shadow (a byte for every eight) of both: 576 MiB.
# A program that holds the file (1 GiB, with its shadow 1.125 GiB) still goes far over.
PEAK_GROWTH_BOUND = ((256 * MIB + asan_quarantine()) * 9 // 8 if SANITIZE == "address"
                     else 256 * MIB)

# How much longer the reads of OwnPingsTest take in a sanitizer build, measured in the same
# session as the plain build's (the 256 MiB range: 14.1 s plain, 19.4 s ASan, 24.3 s TSan). A page
# that the transfer holds sends no ping for the whole read, ten seconds and more: far over.
SLOWDOWN = {"address": 1.4, "thread": 1.7}.get(SANITIZE, 1.0)
OWN_PING_BOUND_MS = 1000 * SLOWDOWN

# The other window's page pings: its web process is not the one that the work keeps busy, so
# the time it measures is the main thread's.
PING_PAGE = "splashscreen.html"

# Starts `work` in the page without waiting for it. Its result lands in the origin's local
# storage, which the ping page reads: a page busy with the work answers WebDriver's own commands
# (switching to it, running a script in it) only after seconds, so the test never addresses it
# while the work runs. Each run's result carries the run's own token: the other window's web
# process sees the storage change late, and may still show the last run's result for a while.
START = """const token = %(token)s;
const land = result => localStorage.setItem('__work', JSON.stringify({token, result}));
(%(work)s)().then(v => land({ok: v}), e => land({error: String(e)}));
return true;"""

LANDED = "return localStorage.getItem('__work')"


def start(session, work):
    """Starts `work` in the current page; gives a function that gives its result once it landed."""
    token = os.urandom(8).hex()
    session.driver.execute(START % {"token": json.dumps(token), "work": work})

    def landed():
        seen = session.driver.execute(LANDED)
        seen = seen and json.loads(seen)
        return seen["result"] if seen and seen["token"] == token else None

    return landed


STREAM = """async () => {
  const r = await fetch('localfile://localhost/map-tiles/world.pmtiles',
                        {headers: {Range: 'bytes=0-'}});
  const reader = r.body.getReader();
  let count = 0;
  let last = -1;  // the file is sparse: every byte is 0; the last of each piece stands for it
  let turn = performance.now();
  for (;;) {
    const {done, value} = await reader.read();
    if (done) break;
    count += value.length;
    last = Math.max(last, value[value.length - 1]);
    // Pieces already queued resolve without leaving the page's microtasks: give the page's
    // other work a turn now and then.
    if (performance.now() - turn > 200) {
      await new Promise(resolve => setTimeout(resolve, 0));
      turn = performance.now();
    }
  }
  return {status: r.status, count, last};
}"""

LONG_KEY = """async () => {
  try {
    await window.__VORDA__.core.invoke('keyvault_get', {key: 'k'.repeat(64 * 1000 * 1000)});
    return 'answered';
  } catch (e) {
    return String(e);
  }
}"""

SEARCH = """async () => {
  await window.__VORDA__.core.invoke('sqlite_search_open', {dbName: 'held', localPath: %(path)s});
  return window.__VORDA__.core.invoke('sqlite_search_query',
                                       {dbName: 'held', sql: 'SELECT x FROM t', params: []});
}"""

BIG_BODY = """async () => {
  const r = await fetch('ipc://localhost/write_data_file', {
    method: 'POST', headers: {'Content-Type': 'application/json'},
    body: new Uint8Array(300 * 1000 * 1000)});
  return {status: r.status, text: await r.json()};
}"""

PING = """(async () => {
  const t = performance.now();
  const version = await window.__VORDA__.core.invoke('get_app_version');
  return {version, ms: performance.now() - t};
})()"""


# The reading page's own pings, every `every` ms while it reads (none: 0), each timed from its
# call to its answer; a ping still out when the read ends is waited for.
OWN_PINGS = """async () => {
  const pings = [];
  const sent = [];
  let out = 0;
  const timer = %(every)d && setInterval(() => {
    const t = performance.now();
    sent.push(t);
    out++;
    window.__VORDA__.core.invoke('get_app_version').then(() => {
      out--;
      pings.push(performance.now() - t);
    });
  }, %(every)d);
  const started = performance.now();
  sent.push(started);
  const r = await fetch(%(url)s, {headers: %(headers)s});
  let count = 0;
  if (%(whole)s) {
    count = (await r.arrayBuffer()).byteLength;
  } else {
    const reader = r.body.getReader();
    for (;;) {
      const {done, value} = await reader.read();
      if (done) break;
      count += value.length;
    }
  }
  const ended = performance.now();
  const ms = ended - started;
  clearInterval(timer);
  sent.push(ended);
  sent.sort((a, b) => a - b);
  let gap = 0;
  for (let i = 1; i < sent.length; i++) gap = Math.max(gap, sent[i] - sent[i - 1]);
  while (out > 0) await new Promise(resolve => setTimeout(resolve, 20));
  return {status: r.status, count, ms, pings, gap};
}"""


def read_in_page(session, path, headers, whole, every=50):
    """Reads the data file `path` in the main page (whole: as one buffer, else piece by piece)
    while it pings itself; gives its status, byte count, time and ping times, or the error."""
    s = session
    s.driver.switch_to(s.pages["index.html"])
    landed = start(s, OWN_PINGS % {
        "url": json.dumps("localfile://localhost/" + path), "headers": json.dumps(headers),
        "whole": json.dumps(whole), "every": every})
    # The reading page is not addressed while it reads: the other page watches for the end.
    s.driver.switch_to(s.pages[PING_PAGE])
    return wait_until(landed, 600, 0.2)


def status_value(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0


class LiveWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.account = a = Account()
        cls.addClassCleanup(a.remove)
        world = os.path.join(a.default_root, "map-tiles", "world.pmtiles")
        a.write(world, b"")
        os.truncate(world, GIB)
        cls.session = Session(a)
        cls.addClassCleanup(cls.session.quit)
        cls.session.wait_ready("index.html")
        cls.pid = cls.session.driver.browsers()[0]

    def run_while_pinging(self, work):
        """Starts `work` in the main page, pings until it ends, gives its result and the pings."""
        s = self.session
        s.driver.switch_to(s.pages["index.html"])
        landed = start(s, work)
        pings = []
        while True:
            ping = s.call(PING_PAGE, PING)
            self.assertIn("ok", ping, ping)
            pings.append(ping["ok"]["ms"])
            done = landed()
            if done is not None:
                self.assertIn("ok", done, done)
                return done["ok"], pings

    def assert_live(self, pings):
        self.assertGreater(len(pings), 0)
        self.assertLess(max(pings), PING_BOUND_MS, pings)

    def test_a_1_gib_file_streams_in_flat_memory_and_the_window_answers(self):
        # The kernel's peak of the program's resident memory starts again from now.
        with open(f"/proc/{self.pid}/clear_refs", "w") as f:
            f.write("5")
        before = status_value(self.pid, "VmHWM")
        result, pings = self.run_while_pinging(STREAM)
        self.assertEqual(result, {"status": 206, "count": GIB, "last": 0})
        self.assert_live(pings)
        growth = status_value(self.pid, "VmHWM") - before
        self.assertLess(growth, PEAK_GROWTH_BOUND, f"peak grew {growth / MIB:.0f} MiB")

    def test_a_key_too_long_for_the_store_is_refused_and_the_window_answers(self):
        result, pings = self.run_while_pinging(LONG_KEY)
        self.assertEqual(result, "Attribute 'username' is longer than platform limit of 513 chars")
        self.assert_live(pings)

    def test_a_query_waiting_for_its_database_leaves_the_window_answering(self):
        # Another connection holds the database locked: the query waits for it (up to SQLite's
        # busy timeout of 5 s) on the search databases' side, while the window answers.
        path = os.path.join(self.account.default_root, "held.db")
        holder = sqlite3.connect(path, isolation_level=None)
        self.addCleanup(holder.close)
        holder.executescript("CREATE TABLE t (x); INSERT INTO t VALUES (1);")
        holder.execute("BEGIN EXCLUSIVE")
        s = self.session
        s.driver.switch_to(s.pages["index.html"])
        landed = start(s, SEARCH % {"path": json.dumps(path)})
        ping = s.call(PING_PAGE, PING)
        self.assertIn("ok", ping, ping)
        self.assertIsNone(landed(), "the query ended before the window answered")
        holder.execute("COMMIT")
        self.assertEqual(wait_until(landed, 30, 0.05), {"ok": [{"x": 1}]})

    def test_a_300_mb_command_body_is_refused_and_the_window_answers(self):
        result, pings = self.run_while_pinging(BIG_BODY)
        self.assertEqual(result, {
            "status": 400, "text": "invalid ipc body: larger than the limit of 256 MiB"})
        self.assert_live(pings)
        ping = self.session.call("index.html", PING)
        self.assertEqual(ping["ok"]["version"], "1.3.0")


class OwnPingsTest(unittest.TestCase):
    """The page that reads a large data file through localfile answers its own pings within a
    second (in a sanitizer build, longer by its measured slowdown) while it streams the whole
    file or a range of it; taking the file as one buffer, it still answers within seconds."""

    STREAMED = 256 * MIB  # reads in seconds on a loaded machine, queues seconds of it unpaced
    # The body that arrayBuffer() gathers and then copies on the page's own thread: WebKit's cost,
    # which grows with the body and which a loaded machine stretches past a second
    # (docs/web-channels.md).
    ONE_BUFFER = 96 * 1000 * 1000

    @classmethod
    def setUpClass(cls):
        cls.account = a = Account()
        cls.addClassCleanup(a.remove)
        for name, size in [("streamed.bin", cls.STREAMED), ("one-buffer.bin", cls.ONE_BUFFER),
                           ("world.pmtiles", GIB)]:
            path = os.path.join(a.default_root, "map-tiles", name)
            a.write(path, b"")
            os.truncate(path, size)
        cls.session = Session(a)
        cls.addClassCleanup(cls.session.quit)
        cls.session.wait_ready("index.html")

    def read_while_pinging(self, path, headers, whole):
        result = read_in_page(self.session, path, headers, whole)
        self.assertIn("ok", result, result)
        return result["ok"]

    def assert_answered_within(self, got, bound_ms):
        pings = sorted(got["pings"])
        # The page's own timer kept firing all through the read: a timer that slips under load
        # still sends, a page whose scripts are held sends nothing.
        self.assertLess(got["gap"], bound_ms,
                        f"{len(pings)} pings in {got['ms']:.0f} ms, "
                        f"longest time without one {got['gap']:.0f} ms")
        self.assertLess(pings[-1], bound_ms,
                        f"median {pings[len(pings) // 2]:.0f} ms, "
                        f"slowest {pings[-5:]} over {got['ms']:.0f} ms")

    # Streamed, the pings wait only for what the pacing lets queue: at most 0.5 s here, at rest
    # and beside 16 memory-bound processes, against 1.0 to 6.0 s for the same reads unpaced.
    def test_a_whole_file_read_piece_by_piece(self):
        got = self.read_while_pinging("map-tiles/streamed.bin", {}, False)
        self.assertEqual((got["status"], got["count"]), (200, self.STREAMED))
        self.assert_answered_within(got, OWN_PING_BOUND_MS)

    def test_a_range_of_a_1_gib_file_read_piece_by_piece(self):
        got = self.read_while_pinging("map-tiles/world.pmtiles",
                                      {"Range": f"bytes={GIB - self.STREAMED}-"}, False)
        self.assertEqual((got["status"], got["count"]), (206, self.STREAMED))
        self.assert_answered_within(got, OWN_PING_BOUND_MS)

    def test_a_whole_file_taken_as_one_buffer(self):
        got = self.read_while_pinging("map-tiles/one-buffer.bin", {}, True)
        self.assertEqual((got["status"], got["count"]), (200, self.ONE_BUFFER))
        self.assert_answered_within(got, PING_BOUND_MS)


if __name__ == "__main__":
    main()
