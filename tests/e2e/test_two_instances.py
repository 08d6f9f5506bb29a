"""End-to-end test of sharing between two instances of the real program. Each runs in a network
namespace of its own with its own account, session bus, keyring and avahi-daemon; the namespaces
are joined by a veth pair (tests/p2p/two_peers.sh: A 10.78.0.1, this script's own; B 10.78.0.2).
A offers a pin set, B finds A by service discovery and fetches it with A's pairing data."""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_session import Account, Session, main  # noqa: E402
from test_shell import wait_until  # noqa: E402

ADDRESS_A = "10.78.0.1"
ADDRESS_B = "10.78.0.2"
SESSION_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "session.sh")
KEY = "a1b2c3d4e5f60718293a4b5c6d7e8f90"
FAMILY = "family-e2e"
# Non-ASCII text, so that a byte lost or recoded on the way shows.
PINS = json.dumps({"pins": [{"id": "pin-1", "name": "Schutzraum Süd", "lat": 47.3769, "lng": 8.5417},
                            {"id": "pin-2", "name": "Wasser — Brunnen", "lat": 47.38, "lng": 8.54}]},
                  ensure_ascii=False)


def ok(answer):
    if "ok" not in answer:
        raise AssertionError(answer)
    return answer["ok"]


class TwoInstancesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        peer_b = os.environ.get("P2P_PEER_B")
        if not peer_b:
            raise unittest.SkipTest("runs under tests/p2p/two_peers.sh")
        cls.account = Account()
        cls.addClassCleanup(cls.account.remove)
        cls.a = Session(cls.account)
        cls.addClassCleanup(cls.a.quit)
        # B: in the other namespaces, on a session bus and with an account of session.sh's own.
        cls.b = Session(None, launcher=["nsenter", "-t", peer_b, "-n", "-m", "sh", SESSION_SH],
                        host=ADDRESS_B)
        cls.addClassCleanup(cls.b.quit)
        for session in (cls.a, cls.b):
            session.wait_ready("index.html")

        a = cls.a
        started = ok(a.invoke("start_p2p_server", {"options": {
            "deviceId": "device-a", "deviceName": "Desk A", "familyGroupId": FAMILY}}))
        cls.port = started["port"]
        ok(a.invoke("stage_p2p_share", {"shareId": "pins-e2e", "blob": PINS}))
        cls.pairing = ok(a.invoke("get_p2p_qr_pairing_data", {"options": {"sessionKey": KEY}}))
        ok(a.invoke("start_p2p_discovery", {"options": {}}))
        ok(cls.b.invoke("start_p2p_server", {"options": {
            "deviceId": "device-b", "deviceName": "Desk B", "familyGroupId": FAMILY}}))
        ok(cls.b.invoke("start_p2p_discovery", {"options": {"familyGroupId": FAMILY}}))

    def peers_of_b(self):
        return {p["deviceId"]: p for p in ok(self.b.invoke("get_p2p_discovered_peers"))["peers"]}

    def fetch(self, key):
        return self.b.invoke("fetch_p2p_share", {
            "addresses": self.pairing["addresses"], "port": self.pairing["port"],
            "sessionKey": key})

    def test_1_a_makes_pairing_data_with_its_address(self):
        self.assertEqual(self.pairing["port"], self.port)
        self.assertEqual(self.pairing["addresses"], [ADDRESS_A])
        self.assertEqual((self.pairing["deviceId"], self.pairing["sessionKey"]), ("device-a", KEY))

    def test_2_b_discovers_a(self):
        peer = wait_until(lambda: self.peers_of_b().get("device-a"), 60, 0.2)
        self.assertGreater(peer.pop("lastSeen"), 0)
        self.assertEqual(peer, {
            "deviceId": "device-a", "deviceName": "Desk A", "ipAddress": ADDRESS_A,
            "addresses": [ADDRESS_A], "port": self.port, "familyGroupId": FAMILY,
            "publicKey": None, "deviceType": "desktop"})

    def test_3_b_fetches_the_same_bytes(self):
        peer = wait_until(lambda: self.peers_of_b().get("device-a"), 60, 0.2)
        share = ok(self.b.invoke("fetch_p2p_share", {
            "addresses": peer["addresses"], "port": peer["port"], "sessionKey": KEY}))
        self.assertEqual(share, {"shareId": "pins-e2e", "blob": PINS})

    def test_4_a_cleared_share_is_no_longer_offered(self):
        ok(self.a.invoke("clear_p2p_share"))
        self.assertEqual(self.fetch(KEY), {"error": "That share is no longer being offered"})
        ok(self.a.invoke("stage_p2p_share", {"shareId": "pins-e2e", "blob": PINS}))

    def test_5_an_expired_key_is_not_accepted(self):
        short = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
        ok(self.a.invoke("get_p2p_qr_pairing_data",
                         {"options": {"sessionKey": short, "expiresInSeconds": 1}}))
        time.sleep(2.5)
        self.assertEqual(self.fetch(short),
                         {"error": "The code has expired or was not accepted"})
        # The key of the first code still opens the share.
        self.assertEqual(ok(self.fetch(KEY))["shareId"], "pins-e2e")

    def test_6_a_scanned_code_lists_a_with_its_key(self):
        self.assertEqual(ok(self.b.invoke("add_p2p_peer_from_qr", {"data": self.pairing})),
                         {"success": True})
        peer = self.peers_of_b()["device-a"]
        self.assertEqual((peer["sessionKey"], peer["addresses"], peer["port"]),
                         (KEY, [ADDRESS_A], self.port))


if __name__ == "__main__":
    main()
