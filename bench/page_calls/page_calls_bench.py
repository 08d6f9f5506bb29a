"""The window's answers while one large call runs, on the real program on the display it is given
(run it through the `page_calls_bench` target, which provides a virtual one).

Each call runs in the main page while the splash page pings the program with `get_app_version`
every 50 ms: keyvault_get with a 16 MB and a 64 MB key (refused by the credential store's length
rule), a search query of a 300,000,000-character value (refused: past the answer cap) and of a
90,000,000-character value (answered), a 30 MB pin record, and a bulk import of 1,000,000 pins.
Printed per call, over the rounds: its answer, the median and slowest time from the call to its
answer (the page's own building of the argument left out), the pings' median and slowest answer,
and the largest growth of the program's peak resident memory; and the machine's load.
"""

import json
import os
import sqlite3
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "include"))
from machine_load import machine_load  # noqa: E402
from program_session import Account, Session, parse_command_line  # noqa: E402
from test_live_window import PING_PAGE, start, status_value  # noqa: E402
from test_shell import wait_until  # noqa: E402

MIB = 1 << 20

# `build` makes the arguments in the page (not timed); `call` is timed from its start to the
# answer, which gives what it shows: a text's length stands for the text.
TIMED = """async () => {
  const invoke = window.__VORDA__.core.invoke;
  const args = (%(build)s)();
  const t = performance.now();
  try {
    const value = await invoke(%(command)s, args);
    const shown = typeof value === 'string' ? value : JSON.stringify(value);
    const answer = shown.length > 200 ? `${shown.length} characters` : shown;
    return {ms: performance.now() - t, answer};
  } catch (e) {
    return {ms: performance.now() - t, answer: 'error: ' + String(e)};
  }
}"""

KEY = "() => ({key: 'k'.repeat(%d)})"
QUERY = ("() => ({dbName: 'bench', sql: \"SELECT length(v) AS n, v FROM "
         "(SELECT printf('%%.*c', %d, 'x') AS v)\", params: []})")
RECORD = "() => ({dataJson: JSON.stringify({id: 'large', ciphertext: 'x'.repeat(30000000)})})"
IMPORT = """() => {
  const records = [];
  for (let i = 0; i < 1000000; i++) {
    records.push({id: 'pin-' + i, priority: i % 5, isActive: i % 7 !== 0, syncStatus: 'local-only',
                  lastUpdated: 1700000000000 + i, ciphertext: 'x'.repeat(32)});
  }
  return {recordsJson: JSON.stringify(records)};
}"""

CALLS = [
    ("keyvault_get, a 16 MB key", "keyvault_get", KEY % (16 * 1000 * 1000)),
    ("keyvault_get, a 64 MB key", "keyvault_get", KEY % (64 * 1000 * 1000)),
    ("sqlite_search_query, a 300,000,000-character value", "sqlite_search_query",
     QUERY % 300000000),
    ("sqlite_search_query, a 90,000,000-character value", "sqlite_search_query", QUERY % 90000000),
    ("storage_add_pin, a 30 MB record", "storage_add_pin", RECORD),
    ("storage_bulk_import_pins, 1,000,000 pins", "storage_bulk_import_pins", IMPORT),
]

# The other window pings every 50 ms; a ping still out when the call has ended is waited for.
PINGING = """window.__pings = [];
window.__out = 0;
window.__pinger = setInterval(() => {
  const t = performance.now();
  window.__out++;
  window.__VORDA__.core.invoke('get_app_version').then(() => {
    window.__out--;
    window.__pings.push(performance.now() - t);
  });
}, 50);
return true;"""

STOPPED = """(async () => {
  clearInterval(window.__pinger);
  while (window.__out > 0) await new Promise(resolve => setTimeout(resolve, 20));
  return window.__pings;
})()"""


def run_call(session, pid, command, build):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    before = status_value(pid, "VmHWM")
    session.driver.switch_to(session.pages[PING_PAGE])
    session.driver.execute(PINGING)
    session.driver.switch_to(session.pages["index.html"])
    landed = start(session, TIMED % {"build": build, "command": json.dumps(command)})
    session.driver.switch_to(session.pages[PING_PAGE])
    result = wait_until(landed, 600, 0.1)
    pings = session.call(PING_PAGE, STOPPED)
    if "ok" not in result or "ok" not in pings:
        raise SystemExit(f"{command}: {result}, pings {pings}")
    return result["ok"], pings["ok"], status_value(pid, "VmHWM") - before


def main():
    known, _ = parse_command_line("--rounds")
    rounds = int(known.rounds or 3)

    account = Account()
    try:
        os.makedirs(account.default_root, exist_ok=True)
        search = os.path.join(account.default_root, "bench.db")
        sqlite3.connect(search).close()
        session = Session(account)
        try:
            session.wait_ready("index.html")
            pid = session.driver.browsers()[0]
            opened = session.invoke("sqlite_search_open", {"dbName": "bench", "localPath": search})
            if opened != {"ok": None}:
                raise SystemExit(f"sqlite_search_open: {opened}")
            figures = {label: {"ms": [], "pings": [], "growth": [], "answer": None}
                       for label, *_ in CALLS}
            for round_number in range(rounds):
                for label, command, build in CALLS:
                    got, pings, growth = run_call(session, pid, command, build)
                    f = figures[label]
                    f["ms"].append(got["ms"])
                    f["pings"] += pings
                    f["growth"].append(growth)
                    f["answer"] = got["answer"]
                    print(f"round {round_number + 1} {label}: {got['ms']:.0f} ms, slowest ping "
                          f"{max(pings, default=0):.0f} ms", flush=True)
        finally:
            session.quit()
    finally:
        account.remove()

    print(machine_load())
    for label, *_ in CALLS:
        f = figures[label]
        pings = sorted(f["pings"])
        print(f"{label}: answered {f['answer'][:100]!r} in {statistics.median(f['ms']):.0f} ms "
              f"(slowest {max(f['ms']):.0f} ms); {len(pings)} pings: median "
              f"{statistics.median(pings) if pings else 0:.0f} ms, slowest "
              f"{pings[-1] if pings else 0:.0f} ms; peak memory grew up to "
              f"{max(f['growth']) / MIB:.0f} MiB")


if __name__ == "__main__":
    main()
