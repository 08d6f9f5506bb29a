"""What the end-to-end scripts share: a fresh user account, the real program under an automation
session with its pages by file name, and the command line that names the program."""

import argparse
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_shell  # noqa: E402
from test_shell import IDENTIFIER, wait_until  # noqa: E402
from webdriver import Driver  # noqa: E402

LOG_FILTER = "vorda_doro_desktop=debug"


class Account:
    """A user account never used before: HOME and the XDG folders in a temporary folder. The
    session bus, the keyring and the runtime folder stay those of the log-on."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="vorda-e2e-")
        self.env = dict(os.environ, HOME=self.home, VORDA_LOG=LOG_FILTER,
                        XDG_CONFIG_HOME=self.path(".config"),
                        XDG_DATA_HOME=self.path(".local/share"),
                        XDG_CACHE_HOME=self.path(".cache"),
                        XDG_STATE_HOME=self.path(".local/state"))
        self.config = self.path(".config", IDENTIFIER)
        self.default_root = self.path(".local/share", IDENTIFIER)

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def write(self, path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def known_bytes(size):
    return bytes((i * 37 + 11) % 256 for i in range(size))


class Session:
    """The program under an automation session, with its pages by file name. Without an account
    the program keeps the environment that `launcher` (a command put before the driver) gives
    it; the driver then listens on `host`."""

    def __init__(self, account, launcher=(), host="127.0.0.1"):
        self.account = account
        env = account.env if account else dict(os.environ, VORDA_LOG=LOG_FILTER)
        self.driver = Driver(test_shell.BINARY, ["--automation"], env, launcher=launcher,
                             host=host)
        self.log = self.driver.log
        self.pages = {}
        for handle in self.driver.handles():
            self.driver.switch_to(handle)
            href = wait_until(lambda: self.driver.execute(
                "return document.readyState === 'complete' ? location.href : null"))
            self.pages[href.rsplit("/", 1)[-1]] = handle

    def call(self, page, script):
        self.driver.switch_to(self.pages[page])
        return self.driver.run_promise(script)

    def invoke(self, command, args=None, page="index.html"):
        return self.call(page, f"window.__VORDA__.core.invoke({json.dumps(command)}, "
                               f"{json.dumps(args or {})})")

    def wait_ready(self, page):
        """Waits out a reload of the page: its document complete and the script object there."""
        self.driver.switch_to(self.pages[page])
        wait_until(lambda: self.driver.execute(
            "return document.readyState === 'complete' && !!window.__VORDA__"), 20, 0.05)

    def quit(self):
        self.driver.quit()


def parse_command_line(*options):
    """The script's own `options` (besides --binary) and the arguments left for unittest."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    for option in options:
        parser.add_argument(option)
    known, rest = parser.parse_known_args()
    test_shell.BINARY = os.path.abspath(known.binary)
    return known, rest


def run_tests(rest):
    unittest.main(module="__main__", argv=[sys.argv[0], "-v", *rest])


def main():
    run_tests(parse_command_line()[1])
