"""Start-up and command-channel timings of the desktop program, on the display it is given
(run it through the `startup_bench` target, which provides a virtual one).

- Start-up: from the launch to the splash window's first paint, and to the answer of the main
  page's first command (taken from the program's debug log marks).
- Round trip: median of 1,000 calls of a within-the-call command (get_app_version), and of the
  plugin command plugin:app|version beside it, from the main
  page, beside the baseline of 1,000 fetches of a small asset on the same web view's own scheme
  (the scheme round trip without the dispatcher). The three run in the same rounds of 100 calls
  each, the order rotating from round to round; the ratios are printed with the machine's load.
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "include"))
from machine_load import machine_load  # noqa: E402
from webdriver import Driver  # noqa: E402

MARKS = {"main page first invoke answered": "from main answered"}


def start_up(binary):
    env = dict(os.environ, VORDA_LOG="vorda_doro_desktop=debug")
    launched = time.monotonic()
    process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    seen = {}
    done = threading.Event()

    def read():
        for line in process.stderr:
            for name, text in MARKS.items():
                if name not in seen and text in line:
                    seen[name] = time.monotonic() - launched
            if len(seen) == len(MARKS):
                done.set()

    threading.Thread(target=read, daemon=True).start()
    if not done.wait(60):
        print("start-up marks seen:", seen, file=sys.stderr)
    process.terminate()
    process.wait(10)
    return seen


ROUND_TRIPS = """
const done = arguments[arguments.length - 1];
(async () => {
  const median = (xs) => { xs.sort((a, b) => a - b); return xs[xs.length >> 1]; };
  const sides = {
    ipc: () => window.__VORDA__.core.invoke('get_app_version'),
    plugin: () => window.__VORDA__.core.invoke('plugin:app|version'),
    asset: () => fetch('/index.html').then(r => r.arrayBuffer()),
  };
  const names = Object.keys(sides);
  const calls = {}, totals = {};
  for (const name of names) { calls[name] = []; totals[name] = 0; }
  for (let i = 0; i < 20; i++) for (const name of names) await sides[name]();
  // Ten rounds of 100 calls of each, the order rotating, so that a slow spell hits all three.
  // The page's clock is coarse, so the mean over the whole loop stands beside the median.
  for (let round = 0; round < 10; round++) {
    const shift = round % names.length;
    for (const name of names.slice(shift).concat(names.slice(0, shift))) {
      const start = performance.now();
      for (let i = 0; i < 100; i++) {
        const t = performance.now(); await sides[name](); calls[name].push(performance.now() - t);
      }
      totals[name] += performance.now() - start;
    }
  }
  const out = {};
  for (const name of names) out[name] = {median: median(calls[name]), mean: totals[name] / 1000};
  return out;
})().then(done, e => done({error: String(e)}));
"""


FIRST_PAINT = """
const paint = performance.getEntriesByName('first-contentful-paint')[0];
return paint ? performance.timeOrigin + paint.startTime : null;
"""


def splash_first_paint(binary):
    """Seconds from the launch to the splash page's first contentful paint."""
    launched = time.time()
    driver = Driver(binary, ["--automation"], dict(os.environ))
    try:
        for handle in driver.handles():
            driver.switch_to(handle)
            if driver.execute("return location.href").endswith("splashscreen.html"):
                painted = driver.execute(FIRST_PAINT)
                return None if painted is None else painted / 1000 - launched
    finally:
        driver.quit()
    return None


def round_trips(binary):
    driver = Driver(binary, ["--automation"], dict(os.environ))
    try:
        for handle in driver.handles():
            driver.switch_to(handle)
            if driver.execute("return location.href").endswith("index.html"):
                break
        return driver.execute_async(ROUND_TRIPS)
    finally:
        driver.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    paints = [p * 1000 for p in (splash_first_paint(binary) for _ in range(args.runs)) if p]
    if paints:
        print(f"start-up to the splash page's first paint: median {statistics.median(paints):.0f} ms"
              f" over {len(paints)} runs (min {min(paints):.0f}, max {max(paints):.0f})")
    else:
        print("start-up to the splash page's first paint: not reported by the web view")
    runs = [start_up(binary) for _ in range(args.runs)]
    for name in MARKS:
        times = [r[name] * 1000 for r in runs if name in r]
        if times:
            print(f"start-up to {name}: median {statistics.median(times):.0f} ms "
                  f"over {len(times)} runs (min {min(times):.0f}, max {max(times):.0f})")
        else:
            print(f"start-up to {name}: not reached")
    trips = round_trips(binary)
    for key, what in [("ipc", "ipc round trip of get_app_version from the page"),
                      ("plugin", "ipc round trip of plugin:app|version from the page"),
                      ("asset", "baseline, own-scheme fetch of /index.html from the page")]:
        t = trips[key]
        print(f"{what}: median {t['median'] * 1000:.0f} us, mean {t['mean'] * 1000:.0f} us "
              "over 1000 calls")
    print(f"plugin:app|version against get_app_version: "
          f"{trips['plugin']['mean'] / trips['ipc']['mean']:.2f} x (mean over 1000 calls each) "
          f"({machine_load()})")
    print(f"get_app_version against the own-scheme fetch: "
          f"{trips['ipc']['mean'] / trips['asset']['mean']:.2f} x (mean over 1000 calls each) "
          f"({machine_load()})")


if __name__ == "__main__":
    main()
