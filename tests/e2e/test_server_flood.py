"""A flood of status queries from the loopback address (a LAN address, which
the flood guard never counts) must not stop the game: while several
processes send "getstatus" as fast as they can, a connected client keeps
receiving its snapshots, and the server keeps answering queries."""

import os
import subprocess
import sys
import time
import unittest

import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "testclient"))
import ovclient  # noqa: E402

SENDERS = 3
FLOOD_SECONDS = 4.0

# One flooding process: sends "getstatus" to 127.0.0.1:PORT for SECONDS from
# its own socket, reads the replies that came in between, and prints
# "<sent> <replies>".
SENDER = r"""
import socket, sys, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.setblocking(False)
packet, target = b"\xff\xff\xff\xffgetstatus\n", ("127.0.0.1", port)
sys.stdout.write("ready\n")
sys.stdout.flush()
sent = replies = 0
end = time.monotonic() + seconds
while time.monotonic() < end:
    for _ in range(64):
        try:
            s.sendto(packet, target)
            sent += 1
        except (BlockingIOError, ConnectionRefusedError):
            pass
    while True:
        try:
            s.recv(65536)
            replies += 1
        except (BlockingIOError, ConnectionRefusedError):
            break
print(sent, replies)
"""


class StatusFloodTest(ServerTestCase):
    def test_snapshots_keep_coming_during_a_status_query_flood(self):
        srv = svhelp.start_map(self)
        client = ovclient.Client(("127.0.0.1", srv.port), name="player", snaps=20,
                                 pure=ovclient.PureConfig(roots=[srv.base], fixed_files=svhelp.PURE_FILES))
        self.addCleanup(client.close)
        client.connect()
        self.assertTrue(client.wait_active(), client.report())
        self.assertTrue(client.wait_snapshots(10), client.report())

        arrivals = []
        client.on_snapshot = lambda c, frame: arrivals.append(time.monotonic())

        senders = []
        for _ in range(SENDERS):
            p = subprocess.Popen([sys.executable, "-c", SENDER, str(srv.port), str(FLOOD_SECONDS)],
                                 stdout=subprocess.PIPE, text=True)
            self.addCleanup(p.kill)
            senders.append(p)
        for p in senders:
            self.assertEqual(p.stdout.readline().strip(), "ready")
        start = time.monotonic()

        # The client runs at its own pace for the whole flood.
        client.pump(FLOOD_SECONDS)
        end = time.monotonic()
        results = []
        for p in senders:
            out, _ = p.communicate(timeout=30)
            results.append(tuple(int(x) for x in out.split()))
        sent = sum(r[0] for r in results)
        replies = sum(r[1] for r in results)

        during = [t for t in arrivals if start <= t <= end]
        gaps = [b - a for a, b in zip([start] + during, during + [end])]
        figures = "%d queries sent, %d answered, %d snapshots in %.1f s, longest gap %.2f s" % (
            sent, replies, len(during), end - start, max(gaps))
        # The snapshot rate is 20 a second; a loaded machine may slow the
        # server and this client a lot, but a starved frame sends none at all.
        self.assertGreaterEqual(len(during), FLOOD_SECONDS, figures)
        self.assertLess(max(gaps), 2.0, figures)
        self.assertGreater(replies, 0, figures)
        self.assertEqual(client.state, "active", figures)

        # Once the flood is over the client plays on as before.
        self.assertTrue(client.wait_snapshots(5), client.report())
        print(figures)


if __name__ == "__main__":
    unittest.main()
