#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 for the updater suite.

Usage: tls_server.py CERT KEY ROUTES LOG. Prints its port, then answers each GET from the JSON
file ROUTES (read on every request: {"/path": {"status": 200, "body": "..." | "file": "...",
"type": "..."}}), 404 for other paths, and appends each request's path to LOG.
"""
import json
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

cert, key, routes_path, log_path = sys.argv[1:5]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with open(log_path, "a") as log:
            log.write(self.path + "\n")
        with open(routes_path) as f:
            route = json.load(f).get(self.path)
        status, body, kind = 404, b"", "text/plain"
        if route is not None:
            status = route.get("status", 200)
            kind = route.get("type", "application/json")
            if "file" in route:
                with open(route["file"], "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode()
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
