"""End-to-end tests of the one-instance rule: a second start hands over to the running program,
which shows its main window, and ends; a log-on start (`--minimized`) shows nothing; either way
the launch that the desktop's startup notification follows is ended; a start that shares no
session bus with the running one is turned away from its data root; without a session bus at all
the program still starts; a restart is the one instance again."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11  # noqa: E402
from program_session import Account, Session, main  # noqa: E402
from test_shell import TITLE, Program, main_window, wait_until  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
IN_USE = "is in use by another Vorda Doro process"


def ended(program, timeout=60):
    code = program.process.wait(timeout)
    return code, program.log()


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


if __name__ == "__main__":
    main()
