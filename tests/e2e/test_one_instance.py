"""End-to-end tests of the one-instance rule: a second start hands over to the running program,
which shows its main window, and ends; a log-on start (`--minimized`) shows nothing; either way
the launch that the desktop's startup notification follows is ended; a start that shares no
session bus with the running one is turned away from its data root, and says so in a message;
without a session bus at all the program still starts; a restart is the one instance again."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a11y  # noqa: E402
import x11  # noqa: E402
from program_session import Account, Session, main  # noqa: E402
from test_shell import IDENTIFIER, TITLE, Program, main_window, wait_until  # noqa: E402
from webdriver import WebDriverError, children  # noqa: E402

NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
IN_USE = "is in use by another Vorda Doro process"


def process_tree(pid):
    """`pid` and every process below it: the program behind a launcher."""
    found, pending = set(), [pid]
    while pending:
        found.add(pending[-1])
        pending += children(pending.pop())
    return found


def ended(program, timeout=60):
    """The program's exit code and log once it has ended. A message that it shows meanwhile is
    closed, as its user would close it."""
    deadline = time.monotonic() + timeout
    while program.process.poll() is None:
        if time.monotonic() > deadline:
            raise AssertionError(f"the program did not end: {program.log()}")
        for pid in process_tree(program.process.pid):
            for wid, *_ in x11.viewable(TITLE, pid):
                x11.request_close(wid)
        time.sleep(0.1)
    return program.process.returncode, program.log()


class NoSessionBusTest(unittest.TestCase):
    def test_the_program_starts_and_opens_its_data_root(self):
        p = Program(env=NO_BUS)
        try:
            p.wait_for_line("no session bus")
            p.wait_for_line("Data directory:")
            p.wait_for_line("window splashscreen mapped")
            self.assertIsNone(p.process.poll())
        finally:
            p.stop()


class RestartTest(unittest.TestCase):
    def test_a_restarted_program_takes_its_name_and_data_root_again(self):
        account = Account()
        self.addCleanup(account.remove)
        s = Session(account)
        self.addCleanup(s.quit)
        s.wait_ready("index.html")

        def count(text):
            return sum(text in line for line in s.log())

        wait_until(lambda: count("Data directory:") == 1)
        # The call never answers: the process is replaced by the program started anew, and the
        # driver may lose the page before the script has returned.
        try:
            s.driver.execute("window.__VORDA__.core.invoke('restart_app'); return null;")
        except WebDriverError:
            pass
        wait_until(lambda: count("Data directory:") == 2, 60, 0.1)
        self.assertEqual(count("Starting Vorda Doro Desktop"), 2, s.log())
        self.assertEqual(count("already running") + count(IN_USE), 0, s.log())


def launched(name):
    """The environment of a start from a desktop entry with StartupNotify=true (X11)."""
    return {"DESKTOP_STARTUP_ID": f"vorda-test-{name}_TIME0"}


class SecondStartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.startup = x11.StartupMessages()
        cls.first = Program(env=launched("first"))
        cls.first.wait_for_line("main window nudge done")

    @classmethod
    def tearDownClass(cls):
        cls.first.stop()
        cls.startup.close()

    def launch_ended(self, name):
        """Until the launch `name` is ended: the desktop's busy cursor for it stops."""
        ended = re.compile(f'^remove: .*\\bID="?vorda-test-{name}_TIME0"?( |$)')
        wait_until(lambda: any(ended.match(m) for m in self.startup.read()), 30, 0.1)

    def test_0_the_first_start_ends_its_launch_when_its_window_shows(self):
        self.launch_ended("first")

    def shown(self):
        return x11.viewable(TITLE, self.first.process.pid)

    def hide_main_window(self):
        x11.request_close(main_window(self.first.process.pid)[0])
        wait_until(lambda: not self.shown())

    def asked(self):
        return sum("a second start asked for the main window" in line for line in self.first.log())

    def test_1_a_second_start_shows_the_hidden_main_window_and_ends(self):
        self.hide_main_window()
        code, log = ended(Program(env=launched("second")))
        self.assertEqual(code, 0, log)
        self.assertTrue(any("already running: asked to show the main window" in line
                            for line in log), log)
        self.assertFalse(any(line.endswith(" mapped") for line in log), log)
        self.assertEqual([(w, h) for _, w, h in wait_until(self.shown)], [(1280, 800)])
        self.assertEqual(self.asked(), 1)
        self.launch_ended("second")

    def test_2_a_minimized_second_start_shows_nothing(self):
        self.hide_main_window()
        code, log = ended(Program("--minimized", env=launched("minimized")))
        self.assertEqual(code, 0, log)
        # Nothing shows, and still the launch ends rather than spin until the desktop gives up.
        self.launch_ended("minimized")
        time.sleep(1)
        self.assertFalse(self.shown())
        self.assertEqual(self.asked(), 1)

    def test_3_a_start_without_the_common_bus_is_turned_away_from_the_data_root(self):
        for how, start in [
                ("its own session bus", lambda: Program(launcher=["dbus-run-session", "--"])),
                ("no session bus", lambda: Program(env=NO_BUS))]:
            code, log = ended(start())
            self.assertNotEqual(code, 0, how)
            self.assertTrue(any(IN_USE in line for line in log), (how, log))
            self.assertFalse(any("Data directory:" in line for line in log), (how, log))
        self.assertIsNone(self.first.process.poll(), "the running program ended")

    def test_4_a_data_root_in_use_is_said_in_a_message_until_it_is_closed(self):
        # Another configuration of this user, whose data folder is the running program's.
        account = Account()
        self.addCleanup(account.remove)
        root = os.path.join(os.environ["XDG_DATA_HOME"], IDENTIFIER)
        account.write(os.path.join(account.config, "data-location.txt"), root)
        text = f"The data directory {root} {IN_USE}"
        env = {k: v for k, v in account.env.items() if k != "VORDA_LOG"}

        bus = a11y.Bus()
        self.addCleanup(bus.stop)
        started = time.monotonic()
        p = Program(env=dict(env, **bus.env))
        self.addCleanup(p.stop)
        pid = p.process.pid
        labels, buttons = wait_until(lambda: next(iter(a11y.alerts(pid)), None), 60, 0.1)
        print(f"\nthe message was up {time.monotonic() - started:.1f} s after the start",
              file=sys.stderr)
        self.assertIn(text, labels)
        self.assertEqual(list(buttons), ["Close"])
        # The message alone is on screen, and the program waits for it.
        shown = x11.viewable(TITLE, pid)
        self.assertEqual(len(shown), 1, shown)
        self.assertNotIn(shown[0][1:], [(1280, 800), (1280, 720)])
        time.sleep(0.5)
        self.assertIsNone(p.process.poll(), p.log())
        p.wait_for_line("Failed to setup app: error encountered during setup hook: " + text)

        a11y.press(buttons["Close"])
        self.assertEqual(p.process.wait(10), 101, p.log())
        self.assertFalse(any("Data directory:" in line for line in p.log()), p.log())
        self.assertIsNone(self.first.process.poll(), "the running program ended")

        # Without a display there is nowhere to say it: the start ends at once.
        started = time.monotonic()
        code, log = ended(Program(env=dict(env, DISPLAY="")), 20)
        print(f"without a display it ended after {time.monotonic() - started:.1f} s",
              file=sys.stderr)
        self.assertNotEqual(code, 0, log)


if __name__ == "__main__":
    main()
