"""End-to-end test of the sharing server of the real program, run inside a network namespace of
its own (the server binds every interface): started and paired through the page's commands,
then asked over loopback by plain HTTP and a WebSocket client of this file's own."""

import base64
import http.client
import json
import os
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_shell  # noqa: E402
from program_session import Account, Session, main  # noqa: E402

KEY = "00112233445566778899aabbccddeeff"


def get(port, path, key=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    headers = {"Authorization": f"Bearer {key}"} if key else {}
    connection.request("GET", path, headers=headers)
    response = connection.getresponse()
    answer = (response.status, json.loads(response.read()))
    connection.close()
    return answer


class WebSocket:
    """Just enough of a client: the opening handshake and masked text frames."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /transfer HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            head += chunk
        self.status_line = head.split(b"\r\n", 1)[0].decode()
        self.pending = head.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in head else b""

    def send(self, message):
        data = json.dumps(message).encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        else:
            header += bytes([0x80 | 126]) + struct.pack("!H", len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _take(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.pending += chunk
        taken, self.pending = self.pending[:n], self.pending[n:]
        return taken

    def receive(self):
        first, second = self._take(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack("!H", self._take(2))[0]
        elif length == 127:
            length = struct.unpack("!Q", self._take(8))[0]
        payload = self._take(length)
        return first & 0x0F, payload.decode()

    def close(self):
        self.sock.close()


class SharingServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.account = a = Account()
        cls.addClassCleanup(a.remove)
        cls.session = Session(a)
        cls.addClassCleanup(cls.session.quit)
        cls.session.wait_ready("index.html")
        started = cls.session.invoke("start_p2p_server", {"options": {
            "deviceId": "e2e-device", "deviceName": "E2E Desk", "familyGroupId": "fam-1"}})
        cls.started = started["ok"]
        cls.port = cls.started["port"]

    def test_1_the_server_starts_and_pairs(self):
        self.assertEqual(self.started["success"], True, self.started)
        self.assertIsNone(self.started["error"])
        status = self.session.invoke("is_p2p_server_running")["ok"]
        self.assertEqual((status["running"], status["port"]), (True, self.port))
        pairing = self.session.invoke("get_p2p_qr_pairing_data", {"options": {"sessionKey": KEY}})
        data = pairing["ok"]
        # The key order is the dispatcher suites' to check: the page's objects do not keep it.
        self.assertEqual(set(data), {"deviceId", "deviceName", "addresses", "port", "sessionKey",
                                     "familyGroupId", "expiresAt"})
        self.assertEqual((data["deviceId"], data["deviceName"], data["port"], data["sessionKey"],
                          data["familyGroupId"]),
                         ("e2e-device", "E2E Desk", self.port, KEY, "fam-1"))
        self.assertGreater(data["expiresAt"], 0)

    def test_2_the_endpoints_answer(self):
        self.assertEqual(get(self.port, "/health"), (200, {"status": "ok"}))
        self.assertEqual(get(self.port, "/info"), (200, {"protocol": "vadarurer-p2p-v1"}))
        status, info = get(self.port, "/info", KEY)
        self.assertEqual(status, 200)
        self.assertEqual((info["deviceId"], info["familyGroupId"], info["port"]),
                         ("e2e-device", "fam-1", self.port))
        self.assertEqual(get(self.port, "/share", "wrong-key"),
                         (401, {"error": "invalid_or_expired_session"}))
        self.assertEqual(get(self.port, "/share", KEY), (404, {"error": "no_share_staged"}))

    def test_3_the_transfer_channel_authenticates_and_acknowledges(self):
        ws = WebSocket(self.port)
        try:
            self.assertTrue(ws.status_line.startswith("HTTP/1.1 101"), ws.status_line)
            ws.send({"type": "auth", "transferId": "e2e", "payload": {"sessionKey": KEY}})
            self.assertEqual(ws.receive(), (1, '{"transferId":"e2e","type":"auth_ack"}'))
            ws.send({"type": "data", "transferId": "e2e",
                     "payload": {"chunk": "hello", "isLast": True}})
            self.assertEqual(ws.receive(), (1, '{"transferId":"e2e","type":"data_ack"}'))
        finally:
            ws.close()

    def test_4_the_log_holds_no_key(self):
        test_shell.wait_for_line(self.session.log, "[P2P WS] Transfer e2e complete: 5 bytes")
        lines = self.session.log()
        self.assertTrue(any("P2P server listening on port" in line for line in lines))
        self.assertFalse([line for line in lines if KEY in line])


if __name__ == "__main__":
    main()
