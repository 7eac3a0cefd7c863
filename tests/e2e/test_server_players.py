"""The server's records and commands with real clients in the slots: the
pure lists a client checks, the status table, the player lines of the
status reply, and the operator's messages to players."""

import os
import re
import sys
import unittest

import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "testclient"))
import ovclient  # noqa: E402
from ovclient import pak  # noqa: E402

LONG_NAME = "a_name_longer_than_16"


class PlayersTest(ServerTestCase):
    def setUp(self):
        self.srv = svhelp.start_map(self)
        self.clients = []

    def join(self, name):
        c = ovclient.Client(("127.0.0.1", self.srv.port), name=name,
                            pure=ovclient.PureConfig(roots=[self.srv.base], fixed_files=svhelp.PURE_FILES))
        self.addCleanup(c.close)
        c.connect()
        self.assertTrue(c.wait_active(), c.report())
        self.clients.append(c)
        return c

    def pump(self, seconds=0.5):
        ovclient.pump_many(self.clients, seconds)

    def test_pure_lists_carry_the_plain_archive_checksums(self):
        archive = os.path.join(self.srv.base, "ovmain", "pak0.pk3")
        self.assertEqual(svhelp.cvar_value(self.srv, "sv_paks"), "%d " % pak.pak_checksum(archive))
        # A client that uses these archives passes the pak check and plays.
        c = self.join("pure")
        self.assertTrue(c.wait_snapshots(3))
        self.assertEqual(c.systeminfo()["sv_paks"], "%d " % pak.pak_checksum(archive))

    def test_status_table_and_player_lines(self):
        ann = self.join("ann")
        long_ = self.join(LONG_NAME)
        # A client that sends its connect request and nothing after it: it
        # never asks for its gamestate and stays connecting.
        quiet = ovclient.Client(("127.0.0.1", self.srv.port), name="quiet")
        self.addCleanup(quiet.close)
        quiet.start()
        self.assertTrue(quiet.wait_until(lambda c: c.state != "challenging"))
        self.assertEqual(quiet.state, "connecting")
        quiet.go_silent()
        # The connection reply shows the slot is taken; silent, the client
        # does not answer it.
        self.assertTrue(ovclient.pump_many(self.clients + [quiet], 10.0,
                                           until=lambda cs: quiet.state == "connected"), quiet.report())
        self.assertEqual(quiet.netchan.outgoing_seq, 1)   # no sequenced message went out
        # Two more snapshots to a playing client: a whole frame, pings
        # included, ran with the slot taken.
        target = ann.snap_count + 2
        self.assertTrue(ovclient.pump_many(self.clients + [quiet], 10.0,
                                           until=lambda cs: ann.snap_count >= target), ann.report())

        self.srv.send("status")
        self.srv.wait_for(r"^map: arena$")
        table = self.srv.wait_for(r"^num score.*\n---.*\n((?:.+\n)*)\n").group(1).splitlines()
        self.assertEqual(len(table), 3, table)

        def row(num, client, ping):
            return (r"^%3d [ \-\d]{4}\d %s %s[ \d]{6}\d %s%5d %5d$" %
                    (num, ping, re.escape(client.name.ljust(16)),
                     re.escape(("127.0.0.1:%d" % client.local_port).ljust(22)), client.qport, 25000))

        self.assertRegex(table[0], row(0, ann, r"[ \d]{3}\d"))
        # A name longer than 16 characters pushes the columns right.
        self.assertRegex(table[1], row(1, long_, r"[ \d]{3}\d"))
        self.assertTrue(table[1].startswith("  1 "), table[1])
        self.assertIn(LONG_NAME + " ", table[1])
        self.assertRegex(table[2], row(2, quiet, "CNCT"))

        udp = svhelp.Udp(self.srv.port)
        self.addCleanup(udp.close)
        reply = udp.ask("getstatus\n")
        players = reply.split("\n", 2)[2]
        lines = players.splitlines()
        self.assertEqual([re.sub(r"^-?\d+ \d+ ", "", l) for l in lines],
                         ['"ann"', '"%s"' % LONG_NAME, '"quiet"'])
        self.assertTrue(lines[2].endswith(' 999 "quiet"'), lines[2])
        info = dict(svhelp.info_pairs(udp.ask("getinfo\n")[len("infoResponse\n"):]))
        self.assertEqual(info["clients"], "3")

    def test_operator_messages_and_userinfo(self):
        ann = self.join("ann")
        bob = self.join("bob")

        self.srv.send("dumpuser ANN")
        self.srv.wait_for(r"^userinfo\n--------\n")
        self.srv.wait_for(r"^name\s+ann$")
        self.srv.command("dumpuser carol", r"^Player carol is not on the server$")

        self.srv.send("sendcmd 1 hello")
        self.assertIsNotNone(bob.wait_command(r"^hello$"))

        self.srv.send('say "quoted words"')
        for c in (ann, bob):
            self.assertIsNotNone(c.wait_command(r'^chat "console: quoted words"$'), c.name)
        self.srv.send("say plain words")
        for c in (ann, bob):
            self.assertIsNotNone(c.wait_command(r'^chat "console: plain words"$'), c.name)

        # A restart sends every client "map_restart" and keeps it in the world.
        self.srv.send("map_restart")
        for c in (ann, bob):
            self.assertIsNotNone(c.wait_command(r"^map_restart"), c.name)
        self.pump(1.0)
        self.srv.send("status")
        self.srv.wait_for(r"^map: arena$")
        table = self.srv.wait_for(r"^num score.*\n---.*\n((?:.+\n)*)\n").group(1)
        self.assertNotIn("CNCT", table)

    def test_shutdown_tells_the_clients(self):
        ann = self.join("ann")
        self.srv.send("killserver")
        self.assertIsNotNone(ann.wait_command(r'^print "killserver"$'))
        self.assertTrue(ann.wait_until(lambda c: "disconnect" in c.server_commands, 5.0),
                        list(ann.server_commands))


if __name__ == "__main__":
    unittest.main()
