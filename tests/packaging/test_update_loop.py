"""The updater's whole loop with the real release packages: this version's tarball installed into
a new account by its own installer, the next version's tarball and feed entry served by a loopback
HTTPS server; the installed program finds the update, verifies and installs it, its restart runs
the next version from `current`, and the installed installer removes it all again.

The packages are release builds, which trust only the system's CA list: the driver and the program
run in a mount namespace that the test makes for them, where that list also holds the test's
throwaway CA. Nothing outside that namespace sees the change."""

import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import test_shell  # noqa: E402
from program_session import IDENTIFIER, Account, Session  # noqa: E402
from test_scoped_plugins import make_certificates  # noqa: E402
from test_shell import wait_until  # noqa: E402
from webdriver import WebDriverError  # noqa: E402
from releases import OPTIONS, main, release_file  # noqa: E402

TLS_SERVER = os.path.join(HERE, "..", "updater", "tls_server.py")
CA_LIST = "/etc/ssl/certs/ca-certificates.crt"


def program_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:  # between the two programs
        return ""


def tarball(kind):
    return release_file(kind, "*.tar.gz")


class UpdateLoop(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vorda-update-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        ca, cert, key = make_certificates(cls.work, "IP:127.0.0.1")
        trusted = os.path.join(cls.work, "ca-certificates.crt")
        with open(trusted, "wb") as out:
            for part in [CA_LIST, ca]:
                with open(part, "rb") as f:
                    out.write(f.read())
        # unshare's new namespace keeps its mounts to itself (private propagation).
        cls.launcher_command = ("unshare", "-m", "--fork", "sh", "-c",
                                f'mount --bind "$0" {CA_LIST} && exec "$@"', trusted)

        routes = os.path.join(cls.work, "routes.json")
        with open(routes, "w") as f:
            json.dump({}, f)
        cls.requests = os.path.join(cls.work, "requests.log")
        cls.server = subprocess.Popen([sys.executable, TLS_SERVER, cert, key, routes, cls.requests],
                                      stdout=subprocess.PIPE, text=True)
        cls.addClassCleanup(cls.server.stdout.close)
        cls.addClassCleanup(cls.server.wait)
        cls.addClassCleanup(cls.server.kill)
        cls.base = f"https://127.0.0.1:{int(cls.server.stdout.readline())}"
        # The feed of this machine's platform: the next release's entry, its package beside it.
        next_tarball = tarball("next")
        with open(next_tarball + ".json") as f:
            entry = json.load(f)
        for package in entry["platforms"].values():
            package["url"] = f"{cls.base}/releases/{os.path.basename(next_tarball)}"
        feed = f"/api/v1/desktop/updates/linux/x86_64/{OPTIONS.version}/tarball"
        with open(routes, "w") as f:
            json.dump({feed: {"body": json.dumps(entry)},
                       f"/releases/{os.path.basename(next_tarball)}": {
                           "file": next_tarball, "type": "application/octet-stream"}}, f)
        cls.feed = feed

        cls.account = a = Account()
        cls.addClassCleanup(a.remove)
        a.env["VORDA_API_BASE"] = cls.base
        cls.install_root = a.path(".local", "share", "vorda-doro")
        cls.launcher = a.path(".local", "bin", "vorda-doro")

    def install_this_release(self):
        """What a user does with the downloaded tarball: takes its installer out and runs it."""
        package = tarball("this")
        with tarfile.open(package) as archive:
            archive.extract("vorda-doro-install", self.work)
        installed = subprocess.run([os.path.join(self.work, "vorda-doro-install"), package],
                                   env=self.account.env, capture_output=True, text=True)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertEqual(os.readlink(os.path.join(self.install_root, "current")),
                         f"versions/{OPTIONS.version}")
        self.assertEqual(os.readlink(self.launcher),
                         os.path.join(self.install_root, "current", "vorda-doro"))
        entry = self.account.path(".local", "share", "applications", IDENTIFIER + ".desktop")
        checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout)
        icon = self.account.path(".local", "share", "icons", "hicolor", "256x256", "apps",
                                 IDENTIFIER + ".png")
        self.assertTrue(os.path.isfile(icon))

    def test_the_installed_release_updates_itself_and_restarts_into_the_next(self):
        self.install_this_release()
        test_shell.BINARY = self.launcher
        session = Session(self.account, launcher=self.launcher_command)
        self.addCleanup(session.quit)
        session.wait_ready("index.html")
        (pid,) = session.driver.browsers()
        self.assertEqual(session.invoke("plugin:app|bundle_type"), {"ok": "tarball"})

        found = session.call("index.html", """(async () => {
            const update = await window.__VORDA__.updater.check();
            await update.downloadAndInstall();
            return update.version;
        })()""")
        self.assertEqual(found, {"ok": OPTIONS.next_version})
        with open(self.requests) as f:
            self.assertEqual(f.read().splitlines()[0], self.feed)
        self.assertEqual(os.readlink(os.path.join(self.install_root, "current")),
                         f"versions/{OPTIONS.next_version}")

        # The restart replaces the process: the same id runs the next version's program.
        try:
            session.driver.execute("window.__VORDA__.process.relaunch(); return true;")
        except WebDriverError:
            pass  # the program may be gone before the driver has its answer
        next_program = os.path.join(self.install_root, "versions", OPTIONS.next_version, "vorda-doro")
        wait_until(lambda: program_of(pid) == next_program, 30, 0.1)
        start_line = f"Starting Vorda Doro Desktop v{OPTIONS.next_version}"
        wait_until(lambda: any(start_line in line for line in session.log()), 30, 0.1)

        # The log-on start, turned on at the first start, names `current`, not a version folder.
        autostart = self.account.path(".config", "autostart", IDENTIFIER + ".desktop")
        with open(autostart) as f:
            lines = f.read().splitlines()
        program = os.path.join(self.install_root, 'current', 'vorda-doro')
        self.assertIn(f"Exec={program} --minimized", lines)
        # Once the installation is removed, the session starts nothing.
        self.assertIn(f"TryExec={program}", lines)

        # Removed again as the README says, it leaves the user's folders and nothing else: not
        # the two versions, nor the entries, icons and manual page, nor the downloaded update.
        session.quit()
        removed = subprocess.run([os.path.join(self.install_root, "current", "vorda-doro-install"),
                                  "--uninstall"], env=self.account.env, capture_output=True,
                                 text=True)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        users = [os.path.join(base, IDENTIFIER) + os.sep
                 for base in [".config", ".local/share", ".local/state", ".cache"]]
        ours = []
        for top, dirs, files in os.walk(self.account.home):
            for name in files + [d for d in dirs if os.path.islink(os.path.join(top, d))]:
                path = os.path.relpath(os.path.join(top, name), self.account.home)
                if ("vorda" in path or IDENTIFIER in path) and not path.startswith(tuple(users)):
                    ours.append(path)
        self.assertEqual(ours, [])


if __name__ == "__main__":
    main("--releases", "--version", "--next-version")
