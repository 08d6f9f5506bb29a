"""What assistive technologies read of the program's windows (AT-SPI): the texts and buttons of
a message, which the X server does not show."""

import os
import subprocess

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

BUS_CONFIG = "/usr/share/defaults/at-spi2/accessibility.conf"


class Bus:
    """An accessibility bus of the test's own, which starts the registry when it is first asked:
    a program with its bridge on (`env`) and this process meet there, whatever another session
    on the display has left in the display's pointer to its bus. Once per process."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["dbus-daemon", f"--config-file={BUS_CONFIG}", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, text=True)
        self.address = self.process.stdout.readline().strip()
        self.env = {"AT_SPI_BUS_ADDRESS": self.address, "NO_AT_BRIDGE": "0"}
        # Started here, not by the bus: a registry that the bus starts finds its bus the way
        # other programs of the display do.
        self.registry = subprocess.Popen(["/usr/libexec/at-spi2-registryd"],
                                         env=dict(os.environ, **self.env))
        # Read once, when this process first connects.
        os.environ["AT_SPI_BUS_ADDRESS"] = self.address
        try:
            Atspi.init()
        finally:
            del os.environ["AT_SPI_BUS_ADDRESS"]

    def stop(self):
        self.registry.terminate()
        self.registry.wait(10)
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


def _below(node, depth=0):
    yield node
    if depth > 12:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from _below(child, depth + 1)


def alerts(pid):
    """The messages that process `pid` shows: for each, the texts of its labels and its buttons
    by name."""
    found = []
    try:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None or app.get_process_id() != pid:
                continue
            for node in _below(app):
                if node.get_role() != Atspi.Role.ALERT:
                    continue
                inside = list(_below(node))
                found.append(([n.get_name() for n in inside if n.get_role() == Atspi.Role.LABEL],
                              {n.get_name(): n for n in inside
                               if n.get_role() == Atspi.Role.PUSH_BUTTON}))
    except GLib.Error:
        return []  # the program is still coming up, or has just gone
    return found


def press(button):
    """Presses a button as a screen reader's user does."""
    button.do_action(0)
