"""Broadcast reliable commands when one client falls too far behind: a
client that never acknowledges overflows its command ring during a
broadcast and is dropped, while the clients after it in the slot order keep
every broadcast text and stay connected."""

import os
import sys
import unittest

import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "testclient"))
import ovclient  # noqa: E402

LINES = 270  # more than the 256 commands a client may have pending
BATCH = 30   # lines per console burst; the active client keeps up between them


class BroadcastOverflowTest(ServerTestCase):
    def setUp(self):
        self.srv = svhelp.start_map(self)

    def join(self, name):
        c = ovclient.Client(("127.0.0.1", self.srv.port), name=name,
                            pure=ovclient.PureConfig(roots=[self.srv.base], fixed_files=svhelp.PURE_FILES))
        self.addCleanup(c.close)
        c.connect()
        self.assertTrue(c.wait_active(), c.report())
        return c

    def test_silent_client_overflows_and_the_next_slot_keeps_every_broadcast(self):
        silent = self.join("silent")
        active = self.join("active")
        self.assertEqual((silent.client_num, active.client_num), (0, 1))
        received = []
        active.on_command = lambda c, text: received.append(text)
        # Slot 0 stops sending, so it never acknowledges another command.
        silent.go_silent()

        def said(n):
            return 'chat "console: line %d"' % n

        for start in range(0, LINES, BATCH):
            last = min(start + BATCH, LINES) - 1
            for n in range(start, last + 1):
                self.srv.send("say line %d" % n)
            ovclient.pump_many([silent, active], 15.0,
                               until=lambda _: said(last) in received or active.state != "active")
            self.assertEqual(active.state, "active",
                             "slot 1 left after line %d: %r\n%s" % (last, active.disconnect_reason, active.report()))
            self.assertIn(said(last), received, active.report())

        self.srv.wait_for(r"^===== pending server commands =====$")
        # A little more time: anything wrongly queued behind the last line
        # would arrive now.
        ovclient.pump_many([silent, active], 0.5)

        self.assertEqual([t for t in received if t.startswith("chat ")], [said(n) for n in range(LINES)])
        self.assertEqual([t for t in received if t.startswith("disconnect")], [])
        self.assertIn('cpm "silent^7 Server command overflow\n"', received)
        self.assertEqual(active.state, "active")
        self.assertIsNone(active.disconnect_reason)

        # The server still serves slot 1 and no longer counts slot 0.
        before = active.snap_count
        self.assertTrue(active.wait_snapshots(before + 5), active.report())
        self.srv.send("status")
        table = self.srv.wait_for(r"^num score.*\n---.*\n((?:.+\n)*)\n").group(1).splitlines()
        self.assertEqual([row.split()[0] for row in table if "ZMBI" not in row], ["1"], table)


if __name__ == "__main__":
    unittest.main()
