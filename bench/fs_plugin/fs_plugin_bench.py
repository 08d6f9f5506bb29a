"""The file-system plugin's transfers and the command channel's round trip, measured in the main
page of the real program (times from performance.now()), each beside its floor in the same
rounds, the order of the sides rotating from round to round:

- fs.readFile and fs.writeFile of 64 MiB beside the page's own fetch of the same file through
  the localfile scheme (what WebKit itself costs to carry 64 MiB into the page); cat and dd of
  the same file beside them, for scale.
- get_app_version beside a fetch of a small asset of the page's own scheme, per call.

Prints medians and ratios (ours / floor: 1.00 is as fast as the floor) and the machine's load.
Run it through the `fs_plugin_bench` target, which provides a virtual display and session bus.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "include"))
from machine_load import machine_load  # noqa: E402
import test_shell  # noqa: E402
from program_session import Account, Session  # noqa: E402

MIB = 1 << 20
SIZE = 64 * MIB
ROUNDS = 9

TRANSFERS = """
const [url, path, written] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  const fs = window.__VORDA__.fs;
  if (!window.__benchData) {
    window.__benchData = new Uint8Array(%(size)d);
    for (let i = 0; i < window.__benchData.length; i++) window.__benchData[i] = (i * 37 + 11) & 255;
  }
  const time = async (f) => { const t = performance.now(); const n = await f(); return [performance.now() - t, n]; };
  const sides = {
    fetch: () => fetch(url).then((r) => r.arrayBuffer()).then((b) => b.byteLength),
    readFile: () => fs.readFile(path).then((b) => b.byteLength),
    writeFile: () => fs.writeFile(written, window.__benchData).then(() => window.__benchData.length),
  };
  const order = %(order)s;
  const out = {};
  for (const name of order) out[name] = await time(sides[name]);
  return out;
})().then(done, (e) => done({error: String(e)}));
"""

ROUND_TRIPS = """
const done = arguments[arguments.length - 1];
(async () => {
  const median = (xs) => { xs.sort((a, b) => a - b); return xs[xs.length >> 1]; };
  // Alternating blocks of 100 calls; the page's clock is coarse, so each block is timed whole.
  const block = async (f) => { const t = performance.now(); for (let i = 0; i < 100; i++) await f(); return (performance.now() - t) / 100; };
  const ipc = () => window.__VORDA__.core.invoke('get_app_version');
  const asset = () => fetch('/index.html').then((r) => r.arrayBuffer());
  for (let i = 0; i < 100; i++) { await ipc(); await asset(); }
  const ours = [], floor = [];
  for (let round = 0; round < 20; round++) {
    if (round % 2) { ours.push(await block(ipc)); floor.push(await block(asset)); }
    else { floor.push(await block(asset)); ours.push(await block(ipc)); }
  }
  return {ipc: median(ours), asset: median(floor)};
})().then(done, (e) => done({error: String(e)}));
"""


def timed(command):
    start = time.monotonic()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return (time.monotonic() - start) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    known = parser.parse_args()
    test_shell.BINARY = os.path.abspath(known.binary)
    print("before:", machine_load(), flush=True)
    account = Account()
    try:
        source = os.path.join(account.default_root, "map-tiles", "bench.bin")
        written = os.path.join(account.default_root, "map-tiles", "bench-written.bin")
        copy = os.path.join(account.home, "dd-copy.bin")
        account.write(source, bytes((i * 37 + 11) % 256 for i in range(256)) * (SIZE // 256))
        session = Session(account)
        try:
            session.wait_ready("index.html")
            session.driver.switch_to(session.pages["index.html"])
            figures = {name: [] for name in ("fetch", "readFile", "writeFile", "cat", "dd",
                                             "dd_fsync")}
            for round_number in range(ROUNDS + 1):
                # Each of the three goes first, second and last equally often.
                names = ["fetch", "readFile", "writeFile"]
                shift = round_number % len(names)
                order = names[shift:] + names[:shift]
                got = session.driver.execute_async(
                    TRANSFERS % {"size": SIZE, "order": json.dumps(order)},
                    "localfile://localhost/map-tiles/bench.bin", source, written)
                if "error" in got:
                    raise SystemExit(f"round failed: {got['error']}")
                for name, (ms, length) in got.items():
                    if length != SIZE:
                        raise SystemExit(f"{name} carried {length} bytes, not {SIZE}")
                    if round_number:  # the first round warms the caches and the page
                        figures[name].append(ms)
                if round_number:
                    figures["cat"].append(timed(f"cat '{source}' > /dev/null"))
                    figures["dd"].append(timed(f"dd if='{source}' of='{copy}' bs=1M"))
                    figures["dd_fsync"].append(
                        timed(f"dd if='{source}' of='{copy}' bs=1M conv=fsync"))
            trips = session.driver.execute_async(ROUND_TRIPS)
        finally:
            session.quit()
    finally:
        account.remove()
    m = {name: statistics.median(values) for name, values in figures.items()}
    print(f"64 MiB, medians of {ROUNDS} rounds (ms): page fetch through localfile (floor) "
          f"{m['fetch']:.1f}; fs.readFile {m['readFile']:.1f}; fs.writeFile {m['writeFile']:.1f}; "
          f"cat {m['cat']:.1f}; dd {m['dd']:.1f}; dd conv=fsync {m['dd_fsync']:.1f}")
    print(f"fs.readFile / floor: {m['readFile'] / m['fetch']:.2f} (target <= 1.5); "
          f"beside cat: {m['readFile'] / m['cat']:.1f}x ({machine_load()})")
    print(f"fs.writeFile / floor: {m['writeFile'] / m['fetch']:.2f} (target <= 1.5); "
          f"beside dd: {m['writeFile'] / m['dd']:.1f}x, dd conv=fsync: "
          f"{m['writeFile'] / m['dd_fsync']:.1f}x ({machine_load()})")
    if "error" in trips:
        raise SystemExit(f"round trips failed: {trips['error']}")
    print(f"round trip, median of 20 blocks of 100 calls (ms): get_app_version {trips['ipc']:.3f}; "
          f"own-scheme asset fetch {trips['asset']:.3f}; ratio {trips['ipc'] / trips['asset']:.2f} "
          f"(target <= 1.1) ({machine_load()})")
    print("after:", machine_load())


if __name__ == "__main__":
    main()
