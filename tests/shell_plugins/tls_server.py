"""A loopback HTTPS server for the HTTP plugin's tests.

Usage: tls_server.py CERT KEY. Listens on 127.0.0.1 at a free port and prints the port.
  /hello                  200 "hello" with the header X-Answer: yes
  /big?n=N                200 with N bytes of 'x', sent in pieces
  /pattern?n=N            200 with N bytes, byte i being i % 251, sent in pieces of 1 MiB
  /redirect?code=C&to=U   C with Location: U
  /echo                   200 with the method, Authorization, Cookie and body as JSON
  /stall                  200 head, then nothing for a minute or until the client closes
  /stalls                 200 with the number of /stall answers still open
  /long-head              200 with a header line of 1 MiB
"""
import json
import select
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


PATTERN = bytes(range(251)) * (4 * 1024 * 1024 // 251 + 2)
STALLS = [0]
STALLS_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if url.path == "/hello":
            self.answer(200, b"hello", [("X-Answer", "yes")])
        elif url.path == "/big":
            n = int(query["n"])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            piece = b"x" * 65536
            while n > 0:
                self.wfile.write(piece[: min(n, len(piece))])
                n -= len(piece)
        elif url.path == "/redirect":
            self.answer(int(query.get("code", "302")), b"", [("Location", query["to"])])
        elif url.path == "/echo":
            seen = {
                "method": self.command,
                "authorization": self.headers.get("Authorization"),
                "cookie": self.headers.get("Cookie"),
                "body": body.decode("latin-1"),
            }
            self.answer(200, json.dumps(seen).encode())
        elif url.path == "/pattern":
            n = int(query["n"])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            sent = 0
            while sent < n:
                start = sent % 251
                piece = min(n - sent, 1 << 20)
                self.wfile.write(PATTERN[start:start + piece])
                sent += piece
        elif url.path == "/stalls":
            with STALLS_LOCK:
                self.answer(200, str(STALLS[0]).encode())
        elif url.path == "/long-head":
            self.answer(200, b"never read", [("X-Long", "h" * (1 << 20))])
        elif url.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            with STALLS_LOCK:
                STALLS[0] += 1
            try:
                end = time.monotonic() + 60
                while time.monotonic() < end:
                    readable, _, _ = select.select([self.connection], [], [], 0.1)
                    if readable and not self.connection.recv(1):
                        break
            except OSError:
                pass
            finally:
                with STALLS_LOCK:
                    STALLS[0] -= 1
        else:
            self.answer(404, b"no such path")

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_any


class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that gives up on an answer (a head it refuses, a cancelled body) is expected.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
