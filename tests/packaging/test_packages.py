"""The release packages that scripts/package made (make_releases.sh): the .deb passes Debian's
checks and installs what a desktop needs, the tarball is one version folder the updater accepts,
and its signature and feed entry are what the updater verifies."""

import base64
import glob
import json
import os
import platform
import re
import subprocess
import tarfile
import tempfile
import unittest

from releases import OPTIONS, main, release_file
from test_icons import IDENTIFIER, THEME_SIZES, png_size

PROGRAM_DIR = "usr/lib/vorda-doro"


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


class Deb(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.deb = release_file("this", "*.deb")
        cls.root = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.root.cleanup)
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root.name], check=True)

    def path(self, *parts):
        return os.path.join(self.root.name, *parts)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_lintian_finds_no_error(self):
        # --fail-on error: warnings are reported but pass; the overrides name what is allowed.
        checked = run("lintian", "--fail-on", "error", "--no-tag-display-limit", self.deb)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_control_fields(self):
        self.assertEqual(os.path.basename(self.deb),
                         f"vorda-maps-desktop_{OPTIONS.version}_{self.field('Architecture')}.deb")
        self.assertEqual(self.field("Package"), "vorda-maps-desktop")
        self.assertEqual(self.field("Version"), OPTIONS.version)
        # The program's own libraries come from Debian; the engine's travel inside the package.
        depends = self.field("Depends")
        for library in ["libwebkit2gtk-4.1-0", "libssl3", "libjemalloc2", "libseccomp2"]:
            self.assertIn(library, depends)
        self.assertNotIn("libssl1.1", depends)

    def test_the_program_and_what_it_finds_beside_itself(self):
        self.assertEqual(os.readlink(self.path("usr/bin/vorda-doro")), "../lib/vorda-doro/vorda-doro")
        for program in ["vorda-doro", "vorda-doro-engine-host"]:
            self.assertTrue(os.access(self.path(PROGRAM_DIR, program), os.X_OK), program)
        with open(self.path(PROGRAM_DIR, "bundle-type")) as f:
            self.assertEqual(f.read(), "deb\n")
        engine = self.path(PROGRAM_DIR, "routing-engine")
        with open(os.path.join(engine, "package.json")) as f:
            self.assertEqual(json.load(f)["version"], "3.6.1")
        self.assertTrue(glob.glob(os.path.join(engine, "linux", "*", "valhalla_node.node")))
        self.assertTrue(glob.glob(os.path.join(engine, "linux", "*", "lib", "libssl.so.1.1")))

    def test_the_desktop_entry(self):
        entry = self.path("usr/share/applications", IDENTIFIER + ".desktop")
        checked = run("desktop-file-validate", entry)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        with open(entry) as f:
            lines = f.read().splitlines()
        for line in ["Exec=vorda-doro %U", f"Icon={IDENTIFIER}", f"StartupWMClass={IDENTIFIER}",
                     "Categories=Utility;Maps;", "Name=Vorda Doro"]:
            self.assertIn(line, lines)

    def test_the_icons_the_entry_names(self):
        for size in THEME_SIZES:
            icon = self.path(f"usr/share/icons/hicolor/{size}x{size}/apps/{IDENTIFIER}.png")
            self.assertEqual(png_size(icon), (size, size))
        self.assertTrue(os.path.isfile(
            self.path(f"usr/share/icons/hicolor/scalable/apps/{IDENTIFIER}.svg")))

    def test_the_metainfo(self):
        metainfo = self.path("usr/share/metainfo", IDENTIFIER + ".metainfo.xml")
        # --no-net: the validator would otherwise fetch the addresses the file names.
        checked = run("appstreamcli", "validate", "--no-net", "--explain", metainfo)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        with open(metainfo) as f:
            text = f.read()
        self.assertIn(f'<launchable type="desktop-id">{IDENTIFIER}.desktop</launchable>', text)
        self.assertRegex(text, rf'<release version="{re.escape(OPTIONS.version)}" date="\d{{4}}-\d\d-\d\d"/>')


class Tarball(unittest.TestCase):

    def test_each_release_is_one_version_folder_the_updater_accepts(self):
        for kind, version in [("this", OPTIONS.version), ("next", OPTIONS.next_version)]:
            tarball = release_file(kind, "*.tar.gz")
            self.assertEqual(os.path.basename(tarball),
                             f"vorda-doro-{version}-linux-{platform.machine()}.tar.gz")
            with tarfile.open(tarball) as archive:
                members = {m.name: m for m in archive.getmembers()}
                read = lambda name: archive.extractfile(members[name]).read()  # noqa: E731
                # The installer keeps files and folders only, and names at the top.
                odd = [n for n, m in members.items() if not (m.isfile() or m.isdir())]
                self.assertEqual(odd, [], kind)
                self.assertFalse([n for n in members if n.startswith(("/", "./", "../"))], kind)
                self.assertEqual(read("VERSION"), f"{version}\n".encode(), kind)
                self.assertEqual(read("bundle-type"), b"tarball\n", kind)
                for program in ["vorda-doro", "vorda-doro-engine-host", "vorda-doro-install"]:
                    self.assertTrue(members[program].mode & 0o100, f"{kind} {program}")
                self.assertIn("routing-engine/package.json", members)
                self.assertIn(f"share/icons/hicolor/256x256/apps/{IDENTIFIER}.png", members)

    def test_the_signature_and_the_feed_entry(self):
        public_key = os.path.join(OPTIONS.releases, "keys", "release.pub")
        for kind, version in [("this", OPTIONS.version), ("next", OPTIONS.next_version)]:
            tarball = release_file(kind, "*.tar.gz")
            checked = run("minisign", "-V", "-p", public_key, "-m", tarball)
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
            # The updater requires the trusted comment to name the version.
            self.assertIn(f"version:{version}", checked.stdout.strip().split("\t"))
            with open(tarball + ".json") as f:
                entry = json.load(f)
            with open(tarball + ".minisig", "rb") as f:
                signature = base64.b64encode(f.read()).decode()
            self.assertEqual(entry["version"], version)
            self.assertEqual(entry["notes"], f"The {kind} release")
            self.assertRegex(entry["pub_date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            self.assertEqual(entry["platforms"], {f"linux-{platform.machine()}-tarball": {
                "signature": signature,
                "url": "https://api.vorda-doro.example/releases/" + os.path.basename(tarball)}})


class PackageStep(unittest.TestCase):

    def test_a_key_that_the_program_would_not_trust_is_refused_before_building(self):
        with tempfile.TemporaryDirectory() as folder:
            other = os.path.join(folder, "other")
            subprocess.run(["minisign", "-G", "-W", "-p", other + ".pub", "-s", other + ".key"],
                           check=True, capture_output=True)
            root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
            made = run(os.path.join(root, "scripts", "package"), "--key", other + ".key",
                       "--pubkey", os.path.join(OPTIONS.releases, "keys", "release.pub"),
                       "--build-dir", os.path.join(folder, "tree"), "--out",
                       os.path.join(folder, "out"))
            self.assertNotEqual(made.returncode, 0)
            self.assertIn("does not belong to", made.stderr)
            self.assertFalse(os.path.exists(os.path.join(folder, "tree")))


if __name__ == "__main__":
    main("--releases", "--version", "--next-version")
