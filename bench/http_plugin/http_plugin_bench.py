"""The http plugin's fetch of 64 MiB from the real program's main page, timed in the page with
performance.now(), beside the floor: the page's own fetch of a 64 MiB file of the data root
through localfile (what WebKit itself costs to carry that many bytes to a page). curl's time for
the same https answer (its own transfer time, -w %{time_total}, without its process start) is
printed beside both. The three run in the same rounds, the order rotating from round to round so
that each side goes first, second and last equally often; medians and ratios are printed with
the machine's load.

The https server is the loopback TLS server of the plugin tests with a throwaway CA, reached
through the test-only settings, as in tests/e2e/test_scoped_plugins.py."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "..", "tests", "e2e")
sys.path.insert(0, E2E)
sys.path.insert(0, os.path.join(HERE, "..", "include"))
from machine_load import machine_load  # noqa: E402
import test_shell  # noqa: E402
from program_session import Account, Session  # noqa: E402
from test_scoped_plugins import HOST, TLS_SERVER, make_certificates  # noqa: E402

SIZE = 64 << 20

TIMED = """(async () => {
  const started = performance.now();
  const r = await %s;
  const length = (await r.arrayBuffer()).byteLength;
  return [length, performance.now() - started];
})()"""


def page_ms(session, fetch_expression):
    got = session.call("index.html", TIMED % fetch_expression)
    if "ok" not in got or got["ok"][0] != SIZE:
        raise RuntimeError(f"fetch failed: {got}")
    return got["ok"][1]


def curl_ms(curl):
    """curl's own time for the transfer, in milliseconds."""
    out = subprocess.run(curl + ["-w", "%{time_total}"], check=True, capture_output=True,
                         text=True).stdout
    return float(out) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()
    test_shell.BINARY = os.path.abspath(args.binary)

    certs = tempfile.mkdtemp(prefix="vorda-bench-tls-")
    account = Account()
    server = session = None
    try:
        ca, cert, key = make_certificates(certs)
        server = subprocess.Popen([sys.executable, TLS_SERVER, cert, key],
                                  stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline())
        account.env.update(VORDA_TEST_CA_FILE=ca,
                           VORDA_TEST_CONNECT_TO=f"{HOST}:443:127.0.0.1:{port}",
                           VORDA_API_BASE="http://127.0.0.1:9")
        account.write(os.path.join(account.default_root, "map-tiles", "bench.bin"),
                      os.urandom(SIZE))
        session = Session(account)
        session.wait_ready("index.html")

        url = f"https://{HOST}/pattern?n={SIZE}"
        plugin = f"window.__VORDA__.http.fetch('{url}')"
        floor = "fetch('localfile://localhost/map-tiles/bench.bin')"
        curl = ["curl", "-s", "-o", "/dev/null", "--cacert", ca, "--connect-to",
                f"{HOST}:443:127.0.0.1:{port}", url]
        sides = {
            "plugin": lambda: page_ms(session, plugin),
            "floor": lambda: page_ms(session, floor),
            "curl": lambda: curl_ms(curl),
        }
        # One of each before the clock: the file and the server's pattern in memory.
        for side in sides.values():
            side()
        names = list(sides)
        times = {name: [] for name in names}
        for round_number in range(args.rounds):
            shift = round_number % len(names)
            for name in names[shift:] + names[:shift]:
                times[name].append(sides[name]())
        median = {k: statistics.median(v) for k, v in times.items()}
        print(f"{args.rounds} rounds, {machine_load()}")
        print(f"http plugin fetch of 64 MiB: median {median['plugin']:.0f} ms")
        print(f"floor, the page's own fetch of 64 MiB through localfile: "
              f"median {median['floor']:.0f} ms")
        print(f"curl of the same https answer (its transfer time): "
              f"median {median['curl']:.0f} ms")
        print(f"http plugin / floor: {median['plugin'] / median['floor']:.2f} x (target <= 1.5)"
              f" ({machine_load()})")
        print(f"http plugin / curl: {median['plugin'] / median['curl']:.2f} x ({machine_load()})")
    finally:
        if session:
            session.quit()
        if server:
            server.kill()
        account.remove()
        shutil.rmtree(certs, ignore_errors=True)


if __name__ == "__main__":
    main()
