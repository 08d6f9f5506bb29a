"""The machine's load, printed beside every ratio of the Python benchmarks, worded as the C++
ones word it (machine_load.h): the machine is often shared, and a figure taken while others run
says so."""

import os


def machine_load():
    try:
        with open("/proc/loadavg") as f:
            one, five, fifteen = (float(x) for x in f.read().split()[:3])
    except (OSError, ValueError):
        return "load average unknown"
    return f"load average {one:.2f} {five:.2f} {fifteen:.2f} on {os.cpu_count()} processors"
