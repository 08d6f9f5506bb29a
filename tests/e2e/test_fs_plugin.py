"""End-to-end tests of the file-system plugin as the main page calls it: the core's own files
(the databases and the lock at the data root in use and at the default one) refused to every
removal with nothing deleted and the records still there; the files that steer the next start
(the saved data root, a queued move) refused to every write; 64 MiB written and read back byte for
byte as raw bytes; a 300 MiB file read whole while the core's memory stays flat; the arguments
header's cap."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_session import Account, Session, main  # noqa: E402
from test_shell import wait_until  # noqa: E402

MIB = 1 << 20
SCRIPT_SECONDS = 150
# The bytes (i * 37 + 11) mod 256 repeat every 256 bytes.
PATTERN = bytes((i * 37 + 11) % 256 for i in range(256))


def pattern_bytes(size):
    return PATTERN * (size // 256)


def tree(folder):
    """Every entry below `folder` (links as themselves) with its inode."""
    found = {}
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(parent, name)
            found[os.path.relpath(path, folder)] = os.lstat(path).st_ino
    return found


def read_text(path):
    with open(path) as f:
        return f.read()


def peak_resident_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM")


class FsPluginTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.account = a = Account()
        cls.addClassCleanup(a.remove)
        # The data root in use lies below $APPCONFIG, away from the default root, which holds a
        # database log of its own: both are the core's.
        cls.places = os.path.join(a.config, "places")
        cls.root = os.path.join(cls.places, "data")
        os.makedirs(cls.root)
        a.write(os.path.join(a.config, "data-location.txt"), cls.root)
        a.write(os.path.join(a.default_root, "vorda_data.db-wal"), b"an older log")
        os.symlink(os.path.join(cls.root, "vorda_data.db"), os.path.join(a.config, "db-link"))
        cls.session = s = Session(a)
        cls.addClassCleanup(s.quit)
        s.wait_ready("index.html")
        # Hundreds of MiB through a loaded machine's web view take longer than WebDriver's 30 s.
        s.driver.switch_to(s.pages["index.html"])
        s.driver.command("POST", "/timeouts", {"script": SCRIPT_SECONDS * 1000})
        answer = s.invoke("storage_add_pin", {"dataJson": json.dumps({"id": "pin-kept"})})
        assert answer == {"ok": "pin-kept"}, answer
        wait_until(lambda: os.path.exists(os.path.join(cls.root, "vorda_data.db-wal")), 20, 0.05)

    def fs(self, script):
        """{"ok": value} or {"error": text} of the async function body `script` given `fs`."""
        driver = self.session.driver
        driver.switch_to(self.session.pages["index.html"])
        return driver.command("POST", "/execute/async", {"args": [], "script": (
            "const done = arguments[arguments.length - 1];"
            f"(async (fs) => {{ {script} }})(window.__VORDA__.fs)"
            ".then(v => done({ok: v}), e => done({error: String(e)}));")},
            timeout=SCRIPT_SECONDS + 10)

    def pins(self):
        answer = self.session.invoke("storage_get_pins")
        self.assertIn("ok", answer, answer)
        return sorted(json.loads(p)["id"] if isinstance(p, str) else p["id"] for p in answer["ok"])

    def test_1_no_removal_reaches_the_core_s_files(self):
        a = self.account
        root, places = self.root, self.places
        cases = [
            (os.path.join(root, "vorda_data.db-wal"), {}),
            (os.path.join(root, "vorda_data.db"), {}),
            (os.path.join(root, ".vorda-doro.lock"), {}),
            (root, {"recursive": True}),
            (root, {}),
            (places, {"recursive": True}),  # a folder holding the database
            (os.path.join(a.config, "db-link"), {}),  # a link to the database
            (os.path.join(root, "map-tiles", ".."), {"recursive": True}),
            (os.path.join(a.default_root, "vorda_data.db-wal"), {}),
            (a.default_root, {"recursive": True}),
        ]
        before = {folder: tree(folder) for folder in (places, a.default_root)}
        for path, options in cases:
            with self.subTest(path=path, options=options):
                got = self.fs(f"return fs.remove({json.dumps(path)}, {json.dumps(options)});")
                self.assertIn("error", got, got)
                self.assertTrue(got["error"].startswith("forbidden path: "), got)
        for folder, entries in before.items():
            self.assertEqual(tree(folder), entries, folder)
        self.assertTrue(os.path.islink(os.path.join(a.config, "db-link")))
        # Existence is not told either; a file beside the databases is the page's own.
        db = os.path.join(root, "vorda_data.db")
        self.assertEqual(self.fs(f"return fs.exists({json.dumps(db)});"),
                         {"error": f"forbidden path: {db}"})
        mine = os.path.join(root, "mine.txt")
        self.assertEqual(self.fs(f"await fs.writeTextFile({json.dumps(mine)}, 'x');"
                                 f"return fs.remove({json.dumps(mine)});"), {"ok": None})
        # The records live on: the kept pin is there and new ones are kept.
        self.assertEqual(self.session.invoke(
            "storage_add_pin", {"dataJson": json.dumps({"id": "pin-after"})}), {"ok": "pin-after"})
        self.assertEqual(self.pins(), ["pin-after", "pin-kept"])

    def test_1b_no_page_steers_the_next_start(self):
        """The saved data root and a queued move as a hostile page would plant them: the home
        folder as the root, a move that copies the user's documents away and deletes them."""
        a = self.account
        home = a.home
        record = json.dumps({"from": os.path.join(home, "Documents"),
                             "to": os.path.join(a.config, "loot"), "delete_old": True})
        location = os.path.join(a.config, "data-location.txt")
        pending = os.path.join(a.config, "pending-migration.json")

        def steering():
            # The data root in use lies below the folder too: its database is the program's.
            return {k: v for k, v in tree(a.config).items() if not k.startswith("places")}

        before = steering()
        saved = read_text(location)
        attempts = [
            f"return fs.writeTextFile({json.dumps(location)}, {json.dumps(home)});",
            f"return fs.writeTextFile({json.dumps(pending)}, {json.dumps(record)});",
            f"return fs.writeTextFile('pending-migration.json.tmp.1', {json.dumps(record)},"
            " {baseDir: '$APPCONFIG'});",
            f"return fs.writeTextFile({json.dumps(a.config + '/places/../data-location.txt')}, '/');",
            f"return fs.remove({json.dumps(a.config)}, {{recursive: true}});",
            f"return fs.readTextFile({json.dumps(location)});",
        ]
        for script in attempts:
            with self.subTest(script=script):
                got = self.fs(script)
                self.assertIn("error", got, got)
                self.assertTrue(got["error"].startswith("forbidden path: "), got)
        # A store is a JSON object of the page's choosing: the very form of a queued move.
        got = self.fs("const s = await window.__VORDA__.store.load('pending-migration.json');"
                      "await s.set('from', '/'); return 'stored';")
        self.assertEqual(got, {"error": "store file name pending-migration.json is reserved for "
                                        "the application"})
        self.assertEqual(steering(), before)
        self.assertEqual(read_text(location), saved)
        self.assertFalse(os.path.exists(pending))
        self.assertEqual(self.session.invoke("migration_status"), {"ok": False})

    def test_2_a_300_mib_file_is_read_whole_without_the_core_holding_it(self):
        path = os.path.join(self.root, "map-tiles", "large.bin")
        size = 300 * MIB
        self.account.write(path, pattern_bytes(size))
        program = next(pid for pid in self.session.driver.browsers()
                       if read_text(f"/proc/{pid}/comm").strip() == "vorda-doro")
        with open(f"/proc/{program}/clear_refs", "w") as f:
            f.write("5")  # the peak resident size starts again from the current one
        before = peak_resident_bytes(program)
        got = self.fs(f"""
          const bytes = await fs.readFile({json.dumps(path)});
          let same = true;
          for (let i = 0; i < bytes.length; i += 4093) same = same && bytes[i] === ((i * 37 + 11) & 255);
          return [bytes.length, same];""")
        growth = peak_resident_bytes(program) - before
        self.assertEqual(got, {"ok": [size, True]})
        # The core hands the file to WebKit a piece at a time. WebKit sends the pieces on to the
        # web process without waiting for the page, so what the page has not taken yet queues in
        # this process too (a localfile fetch of the same file grows it alike, 40 to 180 MiB on
        # a loaded machine); a file held whole would add its size and more.
        self.assertLess(growth, size, f"the core grew by {growth / MIB:.0f} MiB")

    def test_3_64_mib_written_and_read_back_byte_for_byte(self):
        path = os.path.join(self.root, "map-tiles", "written.bin")
        size = 64 * MIB
        got = self.fs(f"""
          const n = {size};
          const data = new Uint8Array(n);
          for (let i = 0; i < n; i++) data[i] = (i * 37 + 11) & 255;
          await fs.writeFile({json.dumps(path)}, data);
          const back = await fs.readFile({json.dumps(path)});
          let same = back.length === n;
          for (let i = 0; same && i < n; i++) same = back[i] === data[i];
          return [back.length, same];""")
        self.assertEqual(got, {"ok": [size, True]})
        with open(path, "rb") as f:
            self.assertTrue(f.read() == pattern_bytes(size), "the file differs from what was sent")

    def test_4_texts_and_names_beyond_ascii_travel_as_sent(self):
        path = os.path.join(self.root, "notes", "Ñame ü €.txt")
        got = self.fs(f"""
          await fs.mkdir({json.dumps(os.path.dirname(path))}, {{recursive: true}});
          await fs.writeTextFile({json.dumps(path)}, 'héllo \\u{{1F30D}}');
          return fs.readTextFile({json.dumps(path)});""")
        self.assertEqual(got, {"ok": "héllo \U0001F30D"})
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), "héllo \U0001F30D")

    def test_5_arguments_beyond_the_header_cap_are_refused(self):
        path = os.path.join(self.root, "x" * (70 * 1024))
        got = self.fs(f"""return window.__VORDA__.core.invoke(
            'plugin:fs|write_file', {{path: {json.dumps(path)}}}, new Uint8Array([1]));""")
        self.assertEqual(got, {"error": "invalid ipc arguments: the Vorda-Arguments header is "
                                        "larger than the limit of 64 KiB"})


if __name__ == "__main__":
    main()
