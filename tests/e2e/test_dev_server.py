"""A development build loads its pages from the development server, and the rules of the
program's own content hold for that origin: the script object, the commands, the data scheme
and the content-security policy. A stand-in serves the built interface on the server's port.
Runs in a network namespace of its own (tests/p2p/in_netns.sh), where the port is the test's."""

import functools
import http.server
import os
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_session import Account, Session, parse_command_line, run_tests  # noqa: E402

DEV_SERVER = None
PAGES = None  # the folder of the built interface


class Server:
    """A loopback HTTP server of the files of `folder` that notes every path asked for."""

    def __init__(self, address, port, folder):
        self.paths = []
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                server.paths.append(self.path)

        self.httpd = http.server.ThreadingHTTPServer(
            (address, port), functools.partial(Handler, directory=folder))
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class DevServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        address = urllib.parse.urlsplit(DEV_SERVER)
        cls.dev = Server("127.0.0.1", address.port, PAGES)
        cls.addClassCleanup(cls.dev.close)
        cls.elsewhere = Server("127.0.0.1", 0, PAGES)
        cls.addClassCleanup(cls.elsewhere.close)
        cls.account = Account()
        cls.addClassCleanup(cls.account.remove)
        cls.session = Session(cls.account)
        cls.addClassCleanup(cls.session.quit)

    def test_both_windows_show_the_development_servers_pages(self):
        for page in ["index.html", "splashscreen.html"]:
            self.assertEqual(self.session.call(page, "location.href"),
                             {"ok": DEV_SERVER + page})
            self.assertIn("/" + page, self.dev.paths)

    def test_its_pages_have_the_script_object_and_call_commands(self):
        for page in ["index.html", "splashscreen.html"]:
            self.assertEqual(self.session.invoke("get_app_version", page=page), {"ok": "1.3.0"})

    def test_its_pages_read_data_files(self):
        # Refused content gets 403; the own content the answer for the file, here 404.
        status = self.session.call(
            "index.html", "fetch('localfile://localhost/no-such-file').then(r => r.status)")
        self.assertEqual(status, {"ok": 404})

    def test_the_configured_policy_holds_for_its_pages(self):
        target = f"http://127.0.0.1:{self.elsewhere.port}/index.html"
        answer = self.session.call(
            "index.html", f"fetch('{target}').then(() => 'fetched', e => 'blocked')")
        self.assertEqual(answer, {"ok": "blocked"})
        self.assertEqual(self.elsewhere.paths, [])


if __name__ == "__main__":
    known, rest = parse_command_line("--dev-server", "--pages")
    DEV_SERVER, PAGES = known.dev_server, known.pages
    run_tests(rest)
