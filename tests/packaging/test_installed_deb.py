"""The .deb's program as a user starts it: from its desktop entry, with the package's files in a
folder of their own (not /usr), on a virtual display. It finds its engine host and the engine
package beside itself, routes over the fixture town, and keeps the engine package's libraries out
of its own process: only the engine host maps them, and only from the package."""

import glob
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import test_shell  # noqa: E402
from program_session import IDENTIFIER, Account, Session  # noqa: E402
from releases import OPTIONS, main, release_file  # noqa: E402


def mapped_files(pid):
    """The real paths of the files mapped into process `pid`."""
    with open(f"/proc/{pid}/maps") as f:
        paths = {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
    return {os.path.realpath(p) for p in paths if p.startswith("/")}


def program_of_entry(entry, root):
    """The program that the entry's Exec line starts, looked up on a PATH of the package's own."""
    with open(entry) as f:
        exec_line = next(line for line in f.read().splitlines() if line.startswith("Exec="))
    command = [word for word in shlex.split(exec_line[len("Exec="):]) if not word.startswith("%")]
    found = shutil.which(command[0], path=os.path.join(root, "usr", "bin"))
    assert found, exec_line
    return found, command[1:]


class InstalledDeb(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vorda-deb-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        deb = release_file("this", "*.deb")
        subprocess.run(["dpkg-deb", "-x", deb, cls.root], check=True)
        cls.program_dir = os.path.join(cls.root, "usr", "lib", "vorda-doro")
        cls.engine_package = os.path.join(cls.program_dir, "routing-engine")
        entry = os.path.join(cls.root, "usr", "share", "applications", IDENTIFIER + ".desktop")
        program, arguments = program_of_entry(entry, cls.root)
        assert not arguments, arguments
        test_shell.BINARY = program
        cls.account = a = Account()
        cls.addClassCleanup(a.remove)
        shutil.copytree(OPTIONS.town_tiles, os.path.join(a.default_root, "routing-tiles"))
        cls.session = Session(a)
        cls.addClassCleanup(cls.session.quit)
        cls.session.wait_ready("index.html")
        (cls.program_pid,) = cls.session.driver.browsers()

    def engine_host(self):
        for task in os.listdir(f"/proc/{self.program_pid}/task"):
            with open(f"/proc/{self.program_pid}/task/{task}/children") as f:
                for pid in f.read().split():
                    if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "vorda-doro-engine-host":
                        return int(pid)
        self.fail("no engine host below the program")

    def test_a_it_runs_from_the_package_as_a_deb(self):
        self.assertEqual(os.readlink(f"/proc/{self.program_pid}/exe"),
                         os.path.join(self.program_dir, "vorda-doro"))
        self.assertEqual(self.session.invoke("get_app_version"), {"ok": OPTIONS.version})
        self.assertEqual(self.session.invoke("plugin:app|bundle_type"), {"ok": "deb"})

    def test_b_it_routes_with_the_engine_beside_it(self):
        s = self.session
        self.assertEqual(s.invoke("init_routing"), {"ok": True})
        answer = s.invoke("get_route", {"request": {
            "start_lat": 50.0, "start_lon": 10.0, "end_lat": 50.01, "end_lon": 10.018,
            "costing": "car"}})
        self.assertIn("ok", answer, answer)
        self.assertGreater(answer["ok"]["summary"]["length_km"], 0)
        host = self.engine_host()
        self.assertEqual(os.readlink(f"/proc/{host}/exe"),
                         os.path.join(self.program_dir, "vorda-doro-engine-host"))
        # The installed host confined itself once it had loaded the engine from beside it.
        with open(f"/proc/{host}/status") as f:
            status = dict(line.split(":\t", 1) for line in f.read().splitlines() if ":\t" in line)
        self.assertEqual((status["NoNewPrivs"], status["Seccomp"]), ("1", "2"))

    def test_c_the_engine_libraries_stay_in_the_engine_host(self):
        self.assertEqual(self.session.invoke("init_routing"), {"ok": True})
        package = os.path.realpath(self.engine_package) + os.sep
        (library_dir,) = glob.glob(os.path.join(self.engine_package, "linux", "*", "lib"))
        bundled = set(os.listdir(library_dir)) | {"valhalla_node.node"}

        program = mapped_files(self.program_pid)
        self.assertEqual([p for p in program if p.startswith(package)], [])
        self.assertEqual([p for p in program if os.path.basename(p) in
                          {"libssl.so.1.1", "libcrypto.so.1.1", "valhalla_node.node"}], [])

        host = mapped_files(self.engine_host())
        named = {p for p in host if os.path.basename(p) in bundled}
        self.assertIn("valhalla_node.node", {os.path.basename(p) for p in named})
        self.assertIn("libssl.so.1.1", {os.path.basename(p) for p in named})
        # A library of the package's name taken from the system would mean the engine runs
        # against another build of it than the one it came with.
        self.assertEqual(sorted(p for p in named if not p.startswith(package)), [])


if __name__ == "__main__":
    main("--releases", "--version", "--town-tiles")
