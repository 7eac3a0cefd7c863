"""Connectionless requests of a running server: status and information
queries, the extra socket, unknown requests and stray sequenced packets."""

import unittest

import ovtest
import svhelp
from ovtest import ServerTestCase


class QueryTest(ServerTestCase):
    def setUp(self):
        self.srv = svhelp.start_map(self, args=["+set", "sv_hostname", "Query Test"])
        self.udp = svhelp.Udp(self.srv.port)
        self.addCleanup(self.udp.close)

    def test_status_reply(self):
        reply = self.udp.ask("getstatus 12345\n")
        self.assertIsNotNone(reply)
        head, info, players = reply.split("\n", 2)
        self.assertEqual(head, "statusResponse")
        self.assertEqual(players, "")  # nobody connected
        pairs = svhelp.info_pairs(info)
        self.assertEqual(pairs[-3:], [("challenge", "12345"), ("version", "OV 3.00 - KR 0.7.4 linux-i386"),
                                      ("protocol", "84")])
        keys = dict(pairs)
        self.assertEqual(keys["sv_hostname"], "Query Test")
        self.assertEqual(keys["mapname"], "arena")
        self.assertEqual(keys["sv_maxclients"], "24")

        # Request words are read in any letter case; an empty challenge is
        # not listed.
        reply = self.udp.ask("GETSTATUS\n")
        self.assertTrue(reply.startswith("statusResponse\n"))
        self.assertNotIn("\\challenge\\", reply)

    def test_info_reply(self):
        reply = self.udp.ask("getinfo xyz\n")
        self.assertTrue(reply.startswith("infoResponse\n"), reply)
        pairs = svhelp.info_pairs(reply[len("infoResponse\n"):])
        keys = [k for k, _ in pairs]
        self.assertEqual(pairs[:9], [
            ("challenge", "xyz"), ("protocol", "84"), ("hostname", "Query Test"), ("serverload", "-1"),
            ("mapname", "arena"), ("clients", "0"), ("sv_maxclients", "24"),
            ("gametype", svhelp.cvar_value(self.srv, "g_gametype")), ("pure", "1")])
        self.assertNotIn("minPing", keys)
        self.assertNotIn("game", keys)
        rest = [k for k in keys[9:] if k not in ("weaprestrict", "balancedteams")]
        self.assertEqual(rest, ["sv_allowAnonymous", "friendlyFire", "maxlives", "needpass", "gamename", "g_antilag"])
        self.assertEqual(dict(pairs)["gamename"], "ov")

        # Ping limits and private slots show when set.
        for line in ("sv_minPing 40", "sv_maxPing 300", "sv_privateClients 4"):
            self.srv.send(line)
        svhelp.sync(self.srv)
        pairs = dict(svhelp.info_pairs(self.udp.ask("getinfo\n")[len("infoResponse\n"):]))
        self.assertEqual((pairs["minPing"], pairs["maxPing"], pairs["sv_maxclients"]), ("40", "300", "20"))

    def test_challenge_length_limit(self):
        for request in ("getstatus", "getinfo"):
            for length, answered in ((128, True), (129, False)):
                with self.subTest(request=request, length=length):
                    reply = self.udp.ask("%s %s\n" % (request, "c" * length), timeout=10.0 if answered else 1.0)
                    self.assertEqual(reply is not None, answered)

    def test_unknown_requests_and_stray_packets(self):
        self.assertIsNone(self.udp.ask("hello\n", timeout=0.6))
        self.assertIsNone(self.udp.ask("clientAuthotize accept 0\n", timeout=0.6))
        # A sequenced packet from nobody the server knows.
        self.udp.send_raw(b"\x01\x00\x00\x00\x2a\x00payload")
        self.assertEqual(self.udp.replies(), ["disconnect"])


class ExtraSocketTest(ServerTestCase):
    def test_extra_socket_reports_the_main_port_and_the_other_protocol(self):
        extra = ovtest.free_udp_port()
        srv = svhelp.start_map(self, args=["+set", "net_port_extra", str(extra)])
        udp = svhelp.Udp(srv.port)
        self.addCleanup(udp.close)
        for port, expected in ((extra, [("sv_isf", str(srv.port)), ("protocol", "82")]),
                               (srv.port, [("protocol", "84")])):
            with self.subTest(port=port):
                reply = udp.ask("getinfo c\n", port=port)
                pairs = svhelp.info_pairs(reply[len("infoResponse\n"):])
                self.assertEqual(pairs[1:1 + len(expected)], expected)
                reply = udp.ask("getstatus c\n", port=port)
                info = reply.split("\n")[1]
                self.assertEqual(svhelp.info_pairs(info)[-len(expected):], expected)


class GameCompleteTest(ServerTestCase):
    def test_report_reaches_the_master(self):
        master = svhelp.Udp(0)
        self.addCleanup(master.close)
        master_port = master.sock.getsockname()[1]
        srv = svhelp.start_map(self, args=["+set", "sv_master1", "127.0.0.1:%d" % master_port])
        self.assertIn("heartbeat Orvale-1\n", master.replies())
        srv.send("gameCompleteStatus finished")
        reports = [r for r in master.replies() if r.startswith("gameCompleteStatus\n")]
        self.assertEqual(len(reports), 1, reports)
        head, info, players = reports[0].split("\n", 2)
        keys = dict(svhelp.info_pairs(info))
        self.assertEqual((keys["challenge"], keys["mapname"]), ("finished", "arena"))
        self.assertEqual(players, "")


class NoMapTest(ServerTestCase):
    def test_nothing_is_answered_without_a_map(self):
        srv = self.server()
        srv.wait_for("Common Initialization Complete")
        udp = svhelp.Udp(srv.port)
        self.addCleanup(udp.close)
        self.assertIsNone(udp.ask("getinfo\n", timeout=0.8))
        srv.quit()


if __name__ == "__main__":
    unittest.main()
