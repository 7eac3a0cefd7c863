"""Operator commands: listings, talking to players, restarts."""

import re
import time
import unittest

import svhelp
from ovtest import ServerTestCase

STATUS_HEADER = ("num score ping name            lastmsg address               qport rate\n"
                 "--- ----- ---- --------------- ------- --------------------- ----- -----\n")


class WithoutMapTest(ServerTestCase):
    def test_commands_that_need_a_map(self):
        srv = self.server()
        srv.wait_for("Common Initialization Complete")
        for command in ("status", "dumpuser x", "sendcmd 0 x", "say hello", "map_restart"):
            with self.subTest(command=command):
                srv.command(command, r"^Server is not running\.$")
        srv.command("serverinfo", r"^Server info settings:$")
        srv.command("systeminfo", r"^System info settings:$")
        self.assertEqual(srv.quit(), 0)


class WithMapTest(ServerTestCase):
    def setUp(self):
        self.srv = svhelp.start_map(self)

    def test_status_layout_without_clients(self):
        self.srv.send("status")
        m = self.srv.wait_for(r"^map: arena\n((?:.*\n){3})")
        self.assertEqual(m.group(1), STATUS_HEADER + "\n")

    def test_usage_and_missing_players(self):
        srv = self.srv
        for command in ("dumpuser", "dumpuser a b", "sendcmd 0", "sendcmd"):
            with self.subTest(command=command):
                srv.command(command, r"^Usage: info <userid>$")
        srv.command("dumpuser nobody", r"^Player nobody is not on the server$")
        srv.command("sendcmd 64 hello", r"^Bad client slot: 64$")
        # Nobody to talk to: nothing is printed, nothing fails.
        mark = len(srv.stderr())
        srv.send("say hello there")
        svhelp.sync(srv)
        self.assertNotIn("broadcast", srv.stderr()[mark:])

    def test_info_listings(self):
        srv = self.srv
        srv.send("serverinfo")
        srv.wait_for(r"^Server info settings:$")
        srv.wait_for(r"^mapname\s+arena$")
        srv.send("systeminfo")
        srv.wait_for(r"^System info settings:$")
        srv.wait_for(r"^sv_pure\s+1$")
        srv.send("sectorlist")
        srv.wait_for(r"^sector 63: 0 entities$")
        lines = re.findall(r"^sector (\d+): \d+ entities$", srv.stderr(), re.M)
        self.assertEqual(lines, [str(i) for i in range(64)])

    def test_map_restart(self):
        srv = self.srv
        first = svhelp.cvar_value(srv, "sv_serverid")
        srv.send("map_restart")
        svhelp.sync(srv)
        second = svhelp.cvar_value(srv, "sv_serverid")
        self.assertNotEqual(first, second)
        self.assertEqual(svhelp.cvar_value(srv, "sv_serverRestarting"), "0")

        # Delayed: the restart comes about two seconds later.
        start = time.monotonic()
        srv.send("map_restart 2")
        while svhelp.cvar_value(srv, "sv_serverid") == second:
            self.assertLess(time.monotonic() - start, 30.0)
            time.sleep(0.1)
        self.assertGreater(time.monotonic() - start, 1.8)


if __name__ == "__main__":
    unittest.main()
