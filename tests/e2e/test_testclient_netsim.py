"""The test client's simulated network (no server needed): loss, delay,
jitter and duplication of one direction, and a client that sends and reads
through it."""

import os
import select
import socket
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("OV_SOURCE_DIR") or os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "testclient"))
import ovclient  # noqa: E402
from ovclient.netsim import Line  # noqa: E402


def run_line(count=200, t_step=10.0, **imp):
    """Pushes count numbered datagrams, one every t_step ms; returns what
    came out and the line."""
    line = Line(ovclient.Impairment(seed=7, **imp))
    out = []
    t = 0.0
    for i in range(count):
        line.push(i, t)
        out += line.take_due(t)
        t += t_step
    out += line.take_due(t + 10000)
    return out, line


class LineTest(unittest.TestCase):
    def test_what_comes_out(self):
        cases = [
            # impairment, check of (out, line)
            ({}, lambda out, line: out == list(range(200))),
            ({"loss": 1.0}, lambda out, line: out == [] and line.lost == 200),
            ({"duplicate": 1.0}, lambda out, line: out == [i for i in range(200) for _ in (0, 1)]),
            ({"loss": 0.3}, lambda out, line: 20 < line.lost < 100 and sorted(out) == out and
             len(out) == 200 - line.lost),
            ({"duplicate": 0.3}, lambda out, line: 20 < line.duplicated < 100 and
             len(out) == 200 + line.duplicated and sorted(set(out)) == list(range(200))),
            # Jitter larger than the spacing reorders, and loses nothing.
            ({"jitter_msec": 50}, lambda out, line: out != list(range(200)) and sorted(out) == list(range(200))),
        ]
        for imp, check in cases:
            with self.subTest(**imp):
                out, line = run_line(**imp)
                self.assertTrue(check(out, line), (out[:20], line.report()))
                self.assertEqual(line.report()["in_flight"], 0)

    def test_delay_holds_until_due(self):
        line = Line(ovclient.Impairment(delay_msec=100, jitter_msec=20, seed=1))
        line.push("a", 1000.0)
        self.assertEqual(line.take_due(1099.9), [])
        due = line.next_due()
        self.assertTrue(1100.0 <= due <= 1120.0, due)
        self.assertEqual(line.take_due(due), ["a"])
        self.assertIsNone(line.next_due())

    def test_bad_settings_are_refused(self):
        for imp in ({"loss": 1.5}, {"duplicate": -0.1}, {"delay_msec": -1}, {"jitter_msec": -5}):
            with self.subTest(**imp):
                with self.assertRaises(ValueError):
                    ovclient.Impairment(**imp)


class ClientThroughLineTest(unittest.TestCase):
    def setUp(self):
        self.peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.peer.bind(("127.0.0.1", 0))
        self.peer.settimeout(2.0)
        self.addCleanup(self.peer.close)

    def client(self, **kw):
        c = ovclient.Client(self.peer.getsockname(), retry_msec=100000, **kw)
        self.addCleanup(c.close)
        return c

    def test_sent_datagrams_wait_for_their_time(self):
        c = self.client(sim_out=ovclient.Impairment(delay_msec=150, duplicate=1.0))
        t = ovclient.client.now_ms()
        c.start()
        c.tick(t)                       # "getchallenge" goes on the line
        self.assertGreaterEqual(c.next_deadline(), t + 150)
        self.peer.settimeout(0.05)
        with self.assertRaises(socket.timeout):
            self.peer.recvfrom(100)
        c.tick(c.next_deadline())       # the client's next run at that time sends both copies
        self.peer.settimeout(2.0)
        got = [self.peer.recvfrom(100)[0] for _ in range(2)]
        self.assertEqual(got, [b"\xff\xff\xff\xffgetchallenge"] * 2)
        self.assertEqual(c.report()["sim"]["out"], {"passed": 1, "lost": 0, "duplicated": 1, "in_flight": 0})

    def test_read_datagrams_wait_for_their_time(self):
        c = self.client(sim_in=ovclient.Impairment(delay_msec=150))
        c.start()
        c.tick()
        _, addr = self.peer.recvfrom(100)
        self.peer.sendto(b"\xff\xff\xff\xffchallengeResponse 1234", addr)
        select.select([c.sock], [], [], 2.0)
        t = ovclient.client.now_ms()
        c.read_socket(t)
        self.assertEqual(c.next_deadline(), t + 150)
        c.tick(t + 149)
        self.assertEqual(c.state, "challenging")
        c.tick(t + 150)
        self.assertEqual(c.state, "connecting")
        self.assertEqual(c.challenge, 1234)

    def test_lost_datagrams_never_leave(self):
        c = self.client(sim_out=ovclient.Impairment(loss=1.0))
        c.start()
        c.tick()
        c.pump(0.1)
        self.peer.settimeout(0.2)
        with self.assertRaises(socket.timeout):
            self.peer.recvfrom(100)
        self.assertEqual(c.report()["packets_out"], 0)


if __name__ == "__main__":
    unittest.main()
