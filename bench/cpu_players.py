#!/usr/bin/env python3
"""The players of the processor-time benchmark (bench/flood_bench.cpp).

Usage: cpu_players.py PORT COUNT SECONDS

Connects COUNT headless test clients to the server on 127.0.0.1:PORT, prints
"ready" once every one of them is in the world, plays for SECONDS (each
sends its commands and reads its snapshots at 20 a second), disconnects
them and prints "done".
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testclient"))
from ovclient.client import Client  # noqa: E402
from ovclient.swarm import pump_many  # noqa: E402


def main(argv):
    port, count, seconds = int(argv[1]), int(argv[2]), float(argv[3])
    clients = [Client(("127.0.0.1", port), name="cpu%d" % i, snaps=20) for i in range(count)]
    for c in clients:
        c.start()
    if not pump_many(clients, 90, until=lambda cs: all(c.state == "active" for c in cs)):
        print("failed", [c.state for c in clients], flush=True)
        return 1
    print("ready", flush=True)
    pump_many(clients, seconds)
    for c in clients:
        c.disconnect()
    pump_many(clients, 0.3)
    print("done", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
