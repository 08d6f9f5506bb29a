"""End-to-end tests of what the desktop learns of the program: the windows' icons from the icon
theme that the package installs, and notifications tied to the application (its desktop entry
and its icon), as a notification service on the session bus receives them."""

import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11  # noqa: E402
from program_session import Account, Session, main  # noqa: E402
from test_shell import IDENTIFIER, TITLE, wait_until  # noqa: E402
from webdriver import LogLines, descendant  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
HICOLOR = os.path.join(HERE, "..", "..", "packaging", "icons", "hicolor")


class DesktopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.account = a = Account()
        cls.addClassCleanup(a.remove)
        # The icons where a user's installation puts them.
        shutil.copytree(HICOLOR, a.path(".local/share/icons/hicolor"))
        cls.session = s = Session(a)
        cls.addClassCleanup(s.quit)
        s.wait_ready("index.html")
        cls.pid = descendant(s.driver.process.pid, "vorda-doro")

    def test_the_windows_carry_every_size_of_the_installed_icon(self):
        # Up to 128 pixels: one X request carries them all, and 256 by 256 alone fills it.
        sizes = sorted(tuple(int(n) for n in folder.split("x")) for folder in os.listdir(HICOLOR))
        sizes = [size for size in sizes if size[0] <= 128]
        self.assertIn((16, 16), sizes)
        windows = [wid for wid, w, h, _ in x11.windows(TITLE, self.pid)
                   if (w, h) in [(1280, 800), (1280, 720)]]
        self.assertEqual(len(windows), 2)
        for wid in windows:
            self.assertEqual(sorted(x11.icon_sizes(wid)), sizes)

    def test_a_notification_names_the_application_its_entry_and_icon(self):
        from gi.repository import Gio, GLib
        server = subprocess.Popen([sys.executable, os.path.join(HERE, "notification_server.py")],
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(server.wait, 10)
        self.addCleanup(server.terminate)
        lines = LogLines(server.stdout)
        wait_until(lambda: "ready" in lines(), 20)

        self.assertEqual(self.session.invoke("plugin:notification|notify", {
            "options": {"title": "Water point", "body": "Brunnen Süd is dry"}}), {"ok": None})
        shown = json.loads(wait_until(lambda: lines()[1:], 20)[0])
        # The hint names the application id that the sender holds on the bus.
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "ListNames", None,
                              GLib.VariantType("(as)"), 0, 5000, None).unpack()[0]
        held = [n for n in names if n.startswith(IDENTIFIER) and bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", GLib.Variant("(s)", (n,)), GLib.VariantType("(s)"), 0, 5000,
            None).unpack()[0] == shown["sender"]]
        self.assertEqual(len(held), 1, (names, shown))
        self.assertEqual({k: shown[k] for k in ("app_name", "summary", "body")},
                         {"app_name": TITLE, "summary": "Water point", "body": "Brunnen Süd is dry"})
        self.assertEqual(shown["hints"]["desktop-entry"], held[0])
        # The application's icon, by its name in the icon theme.
        self.assertEqual(shown["hints"]["image-path"], IDENTIFIER)


if __name__ == "__main__":
    main()
