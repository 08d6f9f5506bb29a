"""A release build never contacts the development server: its binary holds no such address, and
a start with listeners on that port sees no connection while both pages load and the main window
shows. Runs in a network namespace of its own (tests/p2p/in_netns.sh), where the port is the
test's alone."""

import os
import socket
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_shell  # noqa: E402
from program_session import parse_command_line, run_tests  # noqa: E402
from test_shell import Program  # noqa: E402

DEV_SERVER = None  # the address a development build would load its pages from


class Listeners:
    """Accepts on the port of the development server at every loopback address, and counts."""

    def __init__(self, port):
        self.accepted = []
        self.sockets = []
        for family, address in [(socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")]:
            try:
                s = socket.socket(family, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((address, port))
            except OSError:
                continue  # no IPv6 in this namespace
            s.listen(16)
            self.sockets.append(s)
            threading.Thread(target=self._accept, args=(s,), daemon=True).start()
        assert self.sockets, "no loopback address to listen on"

    def _accept(self, s):
        while True:
            try:
                connection, peer = s.accept()
            except OSError:
                return
            self.accepted.append(peer)
            connection.close()

    def close(self):
        for s in self.sockets:
            s.close()


class ReleaseBuildTest(unittest.TestCase):
    def test_the_binary_names_no_development_server(self):
        with open(test_shell.BINARY, "rb") as f:
            data = f.read()
        address = urllib.parse.urlsplit(DEV_SERVER)
        for text in [DEV_SERVER, address.netloc]:
            self.assertNotIn(text.encode(), data)

    def test_a_start_makes_no_connection_to_the_development_server(self):
        listeners = Listeners(urllib.parse.urlsplit(DEV_SERVER).port)
        self.addCleanup(listeners.close)
        p = Program()
        self.addCleanup(p.stop)
        for line in ["page splashscreen loaded", "page main loaded", "main window nudge done"]:
            p.wait_for_line(line)
        time.sleep(2)
        self.assertEqual(listeners.accepted, [])


if __name__ == "__main__":
    known, rest = parse_command_line("--dev-server")
    DEV_SERVER = known.dev_server
    run_tests(rest)
