"""The release packages that scripts/package made (make_releases.sh): the .deb passes Debian's
checks and installs what a desktop needs, with the licences of everything it carries; the
programs of both are hardened as Debian's own; the tarball is one version folder the updater
accepts, its installer removes it again, and its signature and feed entry are what the updater
verifies."""

import base64
import fnmatch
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
ENGINE_DIR = PROGRAM_DIR + "/routing-engine"


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def files_below(folder):
    """Every file and link below `folder`, relative to it."""
    found = set()
    for top, dirs, files in os.walk(folder):
        links = [d for d in dirs if os.path.islink(os.path.join(top, d))]
        for name in files + links:
            found.add(os.path.relpath(os.path.join(top, name), folder))
    return found


def copyright_paragraphs(path):
    """The paragraphs of a machine-readable copyright file, each a dict of field to value (the
    continuation lines joined to the first by line breaks)."""
    with open(path, encoding="utf-8") as f:
        blocks = re.split(r"\n[ \t]*\n", f.read().strip("\n"))
    paragraphs = []
    for block in blocks:
        fields, name = {}, None
        for line in block.split("\n"):
            if line[:1] in (" ", "\t"):
                fields[name] += "\n" + line.strip()
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def compile_units(program):
    """(source file, compiler options) of each compile unit of an unstripped ELF file."""
    info = run("readelf", "--debug-dump=info", "--dwarf-depth=1", program).stdout
    units = []
    for unit in info.split("DW_TAG_compile_unit")[1:]:
        # The value follows the form's note, such as "(indirect string, offset: 0x16): ".
        producer = re.search(r"DW_AT_producer\s*:\s*(?:\([^)]*\):\s*)?(.*)", unit)
        name = re.search(r"DW_AT_name\s*:\s*(?:\([^)]*\):\s*)?(.*)", unit)
        if producer and name:
            units.append((name.group(1).strip(), producer.group(1).split()))
    return units


def ours(root):
    """The ELF files below `root` that we build: all but the engine package's."""
    found = []
    for name in sorted(files_below(root)):
        path = os.path.join(root, name)
        if os.path.islink(path) or "routing-engine/" in name:
            continue
        with open(path, "rb") as f:
            if f.read(4) == b"\x7fELF":
                found.append(path)
    return found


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

    def test_lintian_finds_no_error_and_no_warning(self):
        # The overrides name what is allowed (the engine package's own libraries).
        checked = run("lintian", "--fail-on", "error,warning", "--no-tag-display-limit", self.deb)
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
        # Discovery and the secret store work only with these services running.
        recommends = self.field("Recommends")
        for service in ["avahi-daemon", "gnome-keyring"]:
            self.assertIn(service, recommends)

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
        # The program reads no file or address from its command line: no field code.
        for line in ["Exec=vorda-doro", f"Icon={IDENTIFIER}", f"StartupWMClass={IDENTIFIER}",
                     "Categories=Utility;Maps;", "Name=Vorda Doro", "StartupNotify=true"]:
            self.assertIn(line, lines)
        self.assertTrue(any(line.startswith("Keywords=") for line in lines), lines)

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


    def test_the_copyright_covers_every_file_of_the_engine_package(self):
        paragraphs = copyright_paragraphs(self.path("usr/share/doc/vorda-maps-desktop/copyright"))
        stanzas = [p for p in paragraphs if "Files" in p]
        texts = {p["License"].split("\n")[0]: p["License"] for p in paragraphs
                 if "License" in p and "Files" not in p and "Format" not in p}
        for stanza in stanzas:
            self.assertIn("Copyright", stanza, stanza["Files"])
            name, _, text = stanza["License"].partition("\n")
            if text:
                continue  # the licence's text stands in the stanza
            for part in re.split(r" and | or ", name):
                self.assertIn(part, texts, f"{stanza['Files']}: no text of {part}")
        shipped = sorted(files_below(self.path(ENGINE_DIR)))
        self.assertTrue(shipped)
        # The last stanza that matches a file is its licence; "*" is our own.
        matched = set()
        for name in shipped:
            path = f"{ENGINE_DIR}/{name}"
            covering = [s for s in stanzas if any(
                fnmatch.fnmatchcase(path, pattern) for pattern in s["Files"].split())]
            self.assertNotEqual(covering[-1]["Files"], "*", f"no licence named for {path}")
            matched.add(covering[-1]["Files"])
        stale = [s["Files"] for s in stanzas if s["Files"] != "*" and s["Files"] not in matched]
        self.assertEqual(stale, [], "stanzas for files the package no longer carries")


class Hardening(unittest.TestCase):
    """Every program of ours in both packages is built as Debian builds its own (dpkg-buildflags
    with hardening=+all)."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.root.cleanup)
        subprocess.run(["dpkg-deb", "-x", release_file("this", "*.deb"),
                        os.path.join(cls.root.name, "deb")], check=True)
        with tarfile.open(release_file("this", "*.tar.gz")) as archive:
            archive.extractall(os.path.join(cls.root.name, "tarball"))

    def test_the_shipped_programs_carry_every_protection(self):
        programs = ours(self.root.name)
        names = {os.path.basename(p) for p in programs}
        self.assertEqual(names, {"vorda-doro", "vorda-doro-engine-host", "vorda-doro-install"})
        for program in programs:
            # Debian 12's C start files carry no control-flow property note, and the linker marks
            # a program only when every input has one: no program built on it gets the mark
            # (Debian's own neither). The options below show the protection instead.
            checked = run("hardening-check", "--nocfprotection", program)
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_every_unit_of_ours_is_compiled_with_the_protections(self):
        # What hardening-check cannot tell from a stripped program (its guess at stack clash
        # protection looks for a loop that only variable-sized frames get): the options each unit
        # was compiled with, as the release tree's unstripped programs record them.
        wanted = {"-fstack-protector-strong", "-fstack-clash-protection", "-fPIE", "-O2"}
        wanted.add("-fcf-protection=full" if platform.machine() == "x86_64"
                   else "-mbranch-protection=standard")
        source = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..")) + os.sep
        tree = os.path.join(OPTIONS.releases, "tree")
        for name in ["vorda-doro", "vorda-doro-engine-host", "vorda-doro-install"]:
            # Our sources, and the ones the build writes into the tree.
            units = [(unit, options) for unit, options in compile_units(os.path.join(tree, name))
                     if unit.startswith((source, os.path.realpath(tree) + os.sep))]
            self.assertTrue(units, name)
            for unit, options in units:
                self.assertEqual(wanted - set(options), set(), f"{name}: {unit}")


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
                self.assertIn("share/man/man1/vorda-doro.1.gz", members)

    def test_the_installer_removes_its_installation_and_leaves_the_users_data(self):
        package = release_file("this", "*.tar.gz")
        with tempfile.TemporaryDirectory() as work:
            with tarfile.open(package) as archive:
                archive.extract("vorda-doro-install", work)
            home = os.path.join(work, "home")
            env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
            env["HOME"] = home
            installer = os.path.join(work, "vorda-doro-install")
            installed = run(installer, package, env=env)
            self.assertEqual(installed.returncode, 0, installed.stderr)
            self.assertTrue(os.path.isfile(os.path.join(
                home, ".local/share/man/man1/vorda-doro.1.gz")))
            data = {f".local/share/{IDENTIFIER}/vorda_data.db", f".config/{IDENTIFIER}/settings",
                    f".local/state/{IDENTIFIER}/webkitgtk/storage"}
            for name in data:
                os.makedirs(os.path.dirname(os.path.join(home, name)), exist_ok=True)
                with open(os.path.join(home, name), "w") as f:
                    f.write("the user's")
            # The installed version's own installer, as the README tells the user to run it.
            removed = run(os.path.join(home, ".local/share/vorda-doro/current/vorda-doro-install"),
                          "--uninstall", env=env)
            self.assertEqual(removed.returncode, 0, removed.stderr)
            self.assertEqual(files_below(home), data)
            self.assertIn(os.path.join(home, ".local/share", IDENTIFIER), removed.stdout)
            self.assertIn("stay", removed.stdout)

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
