"""The http plugin's fetch of 64 MiB from the real program's main page, timed in the page with
performance.now(), beside the floor: the page's own fetch of a 64 MiB file of the data root
through localfile (what WebKit itself costs to carry that many bytes to a page). curl's time for
the same https answer (process start included) is printed beside both. The three alternate in
the same rounds, so a loaded machine slows them alike; medians and ratios are printed.

The https server is the loopback TLS server of the plugin tests with a throwaway CA, reached
through the test-only settings, as in tests/e2e/test_scoped_plugins.py."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "..", "tests", "e2e")
sys.path.insert(0, E2E)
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
        # One of each before the clock: the file and the server's pattern in memory.
        page_ms(session, plugin)
        page_ms(session, floor)
        subprocess.run(curl, check=True)
        times = {"plugin": [], "floor": [], "curl": []}
        for _ in range(args.rounds):
            times["plugin"].append(page_ms(session, plugin))
            times["floor"].append(page_ms(session, floor))
            started = time.monotonic()
            subprocess.run(curl, check=True)
            times["curl"].append((time.monotonic() - started) * 1000)
        median = {k: statistics.median(v) for k, v in times.items()}
        load = os.getloadavg()
        print(f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}, {args.rounds} rounds")
        print(f"http plugin fetch of 64 MiB: median {median['plugin']:.0f} ms")
        print(f"floor, the page's own fetch of 64 MiB through localfile: "
              f"median {median['floor']:.0f} ms")
        print(f"curl of the same https answer (process start included): "
              f"median {median['curl']:.0f} ms")
        print(f"http plugin / floor: {median['plugin'] / median['floor']:.2f} x (target <= 1.5)")
        print(f"http plugin / curl: {median['plugin'] / median['curl']:.2f} x")
    finally:
        if session:
            session.quit()
        if server:
            server.kill()
        account.remove()
        shutil.rmtree(certs, ignore_errors=True)


if __name__ == "__main__":
    main()
