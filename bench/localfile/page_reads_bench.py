"""A page of the real program reading large data files through localfile, on the display it is
given (run it through the `localfile_page_bench` target, which provides a virtual one).

Forms: a 480 MB file whole (fetch, then arrayBuffer(); and fetch, then a reader loop) and the
whole of a 1 GiB file as the range bytes=0- (a reader loop). The files hold real bytes and are
read once before the clock, so that every read comes from the page cache (a sparse file would
time the kernel's zero-fill). In each round every form runs twice back to back: once while the
page pings itself with `get_app_version` every 50 ms, once with no pings (the transport alone),
the two in turn going first. Printed per form: the median MB/s of both sides and their ratio, and
the pings' median, 95th percentile and slowest answer over all rounds, beside the median of 200
pings of the idle page in the same rounds, with the machine's load.
"""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "include"))
from machine_load import machine_load  # noqa: E402
import test_shell  # noqa: E402
from program_session import Account, Session  # noqa: E402
from test_live_window import PING, read_in_page  # noqa: E402

MB = 1000 * 1000
GIB = 1 << 30

FORMS = [
    ("480 MB whole, arrayBuffer()", "map-tiles/whole.bin", {}, True),
    ("480 MB whole, reader loop", "map-tiles/whole.bin", {}, False),
    ("1 GiB range bytes=0-, reader loop", "map-tiles/world.pmtiles", {"Range": "bytes=0-"}, False),
]


def write_real_bytes(path, size):
    """`size` bytes that are not all alike (one random mebibyte over and over), then read once."""
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for written in range(0, size, len(block)):
            f.write(block[:size - written])
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def percentile(sorted_values, fraction):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * fraction))]


def read(session, path, headers, whole, every):
    result = read_in_page(session, path, headers, whole, every)
    if "ok" not in result:
        raise SystemExit(f"{path}: {result}")
    return result["ok"]


def idle_pings(session, count):
    times = []
    for _ in range(count):
        ping = session.call("index.html", PING)
        times.append(ping["ok"]["ms"])
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    test_shell.BINARY = os.path.abspath(args.binary)

    account = Account()
    try:
        for name, size in [("whole.bin", 480 * MB), ("world.pmtiles", GIB)]:
            path = os.path.join(account.default_root, "map-tiles", name)
            account.write(path, b"")
            write_real_bytes(path, size)
        session = Session(account)
        try:
            session.wait_ready("index.html")
            pinged = {label: [] for label, *_ in FORMS}
            alone = {label: [] for label, *_ in FORMS}
            pings = {label: [] for label, *_ in FORMS}
            idle = []
            for round_number in range(args.rounds):
                idle += idle_pings(session, 200)
                for label, path, headers, whole in FORMS:
                    for every in ((50, 0) if round_number % 2 == 0 else (0, 50)):
                        got = read(session, path, headers, whole, every)
                        rate = got["count"] / MB / (got["ms"] / 1000)
                        if every:
                            pinged[label].append(rate)
                            pings[label] += got["pings"]
                        else:
                            alone[label].append(rate)
                    print(f"round {round_number + 1} {label}: {pinged[label][-1]:.1f} MB/s "
                          f"pinged, {alone[label][-1]:.1f} MB/s alone", flush=True)
        finally:
            session.quit()
    finally:
        account.remove()

    print(machine_load())
    print(f"idle page's ping: median {statistics.median(idle):.1f} ms")
    for label, *_ in FORMS:
        times = sorted(pings[label])
        with_pings, without = statistics.median(pinged[label]), statistics.median(alone[label])
        print(f"{label}: {with_pings:.1f} MB/s while pinging, {without:.1f} MB/s alone "
              f"(ratio {with_pings / without:.2f}, {machine_load()}); {len(times)} pings: median "
              f"{statistics.median(times):.0f} ms, p95 {percentile(times, 0.95):.0f} ms, "
              f"max {times[-1]:.0f} ms")


if __name__ == "__main__":
    main()
