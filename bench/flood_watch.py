#!/usr/bin/env python3
"""The player's side of the status-flood benchmark (bench/flood_bench.cpp).

Usage: flood_watch.py PORT SECONDS

Connects one headless test client to the server on 127.0.0.1:PORT, prints
"ready" once it receives snapshots, then plays for SECONDS and prints the
arrival time of every snapshot in that time on one line (seconds of the
monotonic clock, which the benchmark's own clock shares).
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testclient"))
import ovclient  # noqa: E402


def main(argv):
    port, seconds = int(argv[1]), float(argv[2])
    arrivals = []
    with ovclient.Client(("127.0.0.1", port), name="watcher", snaps=20) as c:
        c.connect(timeout=15)
        if not (c.wait_active(15) and c.wait_snapshots(5, 15)):
            print("failed", c.report(), flush=True)
            return 1
        c.on_snapshot = lambda client, frame: arrivals.append(time.monotonic())
        print("ready", flush=True)
        c.pump(seconds)
        c.disconnect()
        c.pump(0.2)
    print(" ".join("%.6f" % t for t in arrivals), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
