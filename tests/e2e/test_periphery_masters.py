"""Reports to master servers (stand-in UDP listeners on 127.0.0.1): the
heartbeat on its schedule through both sockets, the flatline, names
resolved again after a change, and the game-complete report."""

import socket
import threading
import time
import unittest

import ovtest
import svhelp
from ovtest import ServerTestCase

HEARTBEAT = b"\xff\xff\xff\xffheartbeat Orvale-1\n"
FLATLINE = b"\xff\xff\xff\xffheartbeat OVFlatline-1\n"


class Master:
    """A stand-in master server: keeps every datagram with its arrival time
    and its sender's port."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.got = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                data, sender = self.sock.recvfrom(65536)
            except OSError:
                return
            with self.cond:
                self.got.append((time.monotonic(), data, sender[1]))
                self.cond.notify_all()

    def wait(self, count, timeout=10.0):
        """The first count datagrams, once they have come."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(self.got) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("master on %d got %d of %d datagrams: %r" %
                                         (self.port, len(self.got), count, self.got))
                self.cond.wait(left)
            return list(self.got[:count])

    def quiet(self, seconds):
        """Every datagram that came after waiting the given time."""
        time.sleep(seconds)
        with self.cond:
            return list(self.got)

    def close(self):
        self.sock.close()


def master_args(*names, extra=None, dedicated=2):
    args = ["+set", "dedicated", str(dedicated)]
    for i in range(5):
        args += ["+set", "sv_master%d" % (i + 1), (names[i] if i < len(names) else "") or '""']
    if extra:
        args += ["+set", "net_port_extra", str(extra)]
    return args


class MasterTest(ServerTestCase):
    def masters(self, count):
        out = [Master() for _ in range(count)]
        for m in out:
            self.addCleanup(m.close)
        return out

    def test_heartbeats_through_both_sockets_on_schedule_and_flatline(self):
        a, b = self.masters(2)
        extra = ovtest.free_udp_port()
        srv = svhelp.start_map(self, args=master_args("127.0.0.1:%d" % a.port, "", "127.0.0.1:%d" % b.port,
                                                      extra=extra) + ["+set", "timescale", "20"])
        srv.wait_for(r"^127\.0\.0\.1:%d resolved to 127\.0\.0\.1:%d$" % (a.port, a.port))
        for m in (a, b):
            first = m.wait(2)
            self.assertEqual([d for _, d, _ in first], [HEARTBEAT, HEARTBEAT])
            self.assertEqual(sorted(p for _, _, p in first), sorted([srv.port, extra]))

        # 300 seconds of server time pass in about 15 s at timescale 20 (a
        # loaded machine only makes it longer).
        start = a.got[0][0]
        third = a.wait(3, timeout=60)[2]
        self.assertEqual(third[1], HEARTBEAT)
        self.assertGreater(third[0] - start, 10)

        # The heartbeat command sends at once and restarts the period; each
        # master counts its own datagrams before the flatline is counted.
        srv.send("heartbeat")
        for m in (a, b):
            self.assertEqual([d for _, d, _ in m.wait(6, timeout=60)[2:]], [HEARTBEAT] * 4)
        srv.send("timescale 1")
        svhelp.cvar_value(srv, "dedicated")  # every line before has run
        before = {m: len(m.got) for m in (a, b)}

        srv.send("quit")
        self.assertEqual(srv.wait_exit(), 0)
        for m in (a, b):
            last = m.wait(before[m] + 2)[-2:]
            self.assertEqual([d for _, d, _ in last], [FLATLINE, FLATLINE])
            self.assertEqual(sorted(p for _, _, p in last), sorted([srv.port, extra]))

    def test_changed_names_are_resolved_again(self):
        a, b = self.masters(2)
        srv = svhelp.start_map(self, args=master_args("127.0.0.1:%d" % a.port))
        self.assertEqual([p for _, _, p in a.wait(1)], [srv.port])  # once: no extra port

        srv.send("sv_master1 127.0.0.1:%d" % b.port)
        srv.send("sv_master2 255.255.255.255")
        srv.send("heartbeat")
        srv.wait_for(r"^Resolving 127\.0\.0\.1:%d$" % b.port)
        srv.wait_for(r"^Sending heartbeat to 127\.0\.0\.1:%d$" % b.port)
        srv.wait_for(r"^Resolving 255\.255\.255\.255$")
        srv.wait_for(r"^Couldn't resolve address: 255\.255\.255\.255$")
        self.assertEqual(b.wait(1)[0][1], HEARTBEAT)
        self.assertEqual(svhelp.cvar_value(srv, "sv_master2"), "")

        # Unchanged names are not resolved again.
        srv.send("heartbeat")
        srv.wait_for(r"^Sending heartbeat to 127\.0\.0\.1:%d$" % b.port)
        self.assertEqual(len(b.wait(2)), 2)
        self.assertNotIn("Resolving", srv.output_since_mark())
        self.assertEqual(len(a.got), 1)

    def test_game_complete_report(self):
        a, = self.masters(1)
        extra = ovtest.free_udp_port()
        srv = svhelp.start_map(self, args=master_args("127.0.0.1:%d" % a.port, extra=extra))
        a.wait(2)
        srv.command("gameCompleteStatus", r"^Sending gameCompleteStatus to 127\.0\.0\.1:%d$" % a.port)
        reports = a.wait(4)[2:]
        self.assertEqual(sorted(p for _, _, p in reports), sorted([srv.port, extra]))
        for _, data, _ in reports:
            head, info, players = data[4:].decode("latin-1").split("\n", 2)
            self.assertEqual(head, "gameCompleteStatus")
            self.assertEqual(dict(svhelp.info_pairs(info))["mapname"], "arena")
            self.assertEqual(players, "")

    def test_nothing_unless_public(self):
        a, = self.masters(1)
        srv = svhelp.start_map(self, args=master_args("127.0.0.1:%d" % a.port, dedicated=1))
        srv.send("heartbeat")
        srv.send("gameCompleteStatus")
        svhelp.cvar_value(srv, "dedicated")  # every line before has run
        self.assertEqual(a.quiet(1.5), [])
        self.assertEqual(srv.quit(), 0)
        self.assertEqual(a.quiet(0.5), [])
        self.assertNotIn("Sending", srv.stderr())


if __name__ == "__main__":
    unittest.main()
