"""Joining a running server with the independent test client: challenges,
every refusal of a connect and its text, silence for a connect that comes
too soon, reconnecting in place, the slot values taken from the userinfo,
the client states, drops and time-outs."""

import os
import re
import sys
import time
import unittest

import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "testclient"))
import ovclient  # noqa: E402

SCENE = dict(svhelp.DEFAULT_SCENE)
SCENE["entities"] = [{"classname": "worldspawn"}, {"classname": "info_player_start", "origin": "0 0 40"}]

GUID = "0123456789abcdef0123456789abcdef"


class ClientsConnectTest(svhelp.ClientsMixin, ServerTestCase):
    def start(self, *args):
        return svhelp.start_map(self, args=["+set", "sv_pure", "0"] + list(args),
                                base=svhelp.base_files(scene=SCENE))

    def status_rows(self, srv):
        """Slot -> (ping column, name, rate) from the "status" table."""
        before = len(srv.stderr())
        srv.send("status")
        srv.wait_for(r"^--- ----- ---- ")
        svhelp.sync(srv)
        rows = {}
        for m in re.finditer(r"^\s*(\d+)\s+-?\d+ (CNCT|ZMBI|\s*\d+) (\S+)\s+\d+ \S+\s+\d+\s+(\d+)$",
                             srv.stderr()[before:], re.M):
            rows[int(m.group(1))] = (m.group(2).strip(), m.group(3), int(m.group(4)))
        return rows

    def test_challenges(self):
        srv = self.start()
        a, b = svhelp.Udp(srv.port), svhelp.Udp(srv.port)
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        first = a.ask("getchallenge")
        self.assertRegex(first, r"^challengeResponse \d+$")
        # The same address and port gets the same number until it connects;
        # another port gets its own record.
        self.assertEqual(a.ask("getchallenge"), first)
        other = b.ask("getchallenge")
        self.assertRegex(other, r"^challengeResponse \d+$")
        self.assertNotEqual(other, first)
        srv.send("sv_onlyVisibleClients 2")
        svhelp.sync(srv)
        self.assertEqual(a.ask("getchallenge"), first + " 2")

    def test_refusals(self):
        srv = self.start()
        cases = [
            # (what, console lines, client options, challenge, expected text after "print\n")
            ("bad challenge", [], {}, 12345, "[err_dialog]No or bad challenge for address.\n"),
            ("protocol", ["sv_protocolcheck 1"], {"protocol": 83},
             None, "[err_prot]ERROR: Protocol Mismatch Between Client and Server.The server you are attempting to "
                   "join is running an incompatible version of the game."),
            ("identity", ["sv_protocolcheck 0", "sv_allownoguid 0"], {},
             None, "[err_port] You have been kicked because don't have OVKEY"),
            ("short identity", [], {"userinfo": {"cl_guid": GUID[:31]}},
             None, "[err_port] You have been kicked because don't have OVKEY"),
            ("game module", ["sv_allownoguid 1"], {"name": "refuseme"},
             None, "[err_dialog]testgame refuses refuseme\n"),
        ]
        for what, lines, options, challenge, text in cases:
            for line in lines:
                srv.send(line)
            svhelp.sync(srv)
            options.setdefault("name", "c_" + what.replace(" ", "_"))
            c = self.client(srv, retries=1, **options)
            with self.assertRaises(ovclient.Refused, msg=what) as refused:
                c.connect(timeout=3, challenge=challenge)
            self.assertEqual(refused.exception.text, text, what)

        # With an identity of 32 characters the same requirement lets one in.
        srv.send("sv_allownoguid 0")
        svhelp.sync(srv)
        c = self.client(srv, "identified", userinfo={"cl_guid": GUID})
        c.connect(timeout=15)
        # Ping limits leave the local network alone.
        srv.send("sv_allownoguid 1")
        srv.send("sv_maxPing 1")
        svhelp.sync(srv)
        d = self.client(srv, "lanplayer")
        d.connect(timeout=15)
        self.assertIsNone(d.refusal)

    def test_full_server_and_private_slots(self):
        srv = self.start("+set", "sv_maxclients", "3", "+set", "sv_privateClients", "1",
                         "+set", "sv_privatePassword", "letmein")
        public = [self.client(srv, "public%d" % i) for i in range(2)]
        for c in public:
            c.connect(timeout=15)
        ovclient.pump_many(public, 1.0, until=lambda cs: all(c.state == "active" for c in cs))
        self.assertEqual(sorted(c.client_num for c in public), [1, 2])

        late = self.client(srv, "late", retries=1)
        with self.assertRaises(ovclient.Refused) as refused:
            late.connect(timeout=15)
        self.assertEqual(refused.exception.text, "Server is full.\n")

        friend = self.client(srv, "friend", userinfo={"password": "letmein"})
        friend.connect(timeout=15)
        self.assertTrue(friend.wait_active(30))
        self.assertEqual(friend.client_num, 0)

    def test_reconnect_limit_and_reconnect_in_place(self):
        srv = self.start("+set", "developer", "1")
        first = self.client(srv, "first", qport=4321)
        first.connect(timeout=15)
        self.assertTrue(first.wait_active(30))
        slot = first.client_num
        first.go_silent()

        # The same client (same address and qport) again within three
        # seconds: no answer at all.
        again = self.client(srv, "again", qport=4321, retries=1)
        with self.assertRaises(ovclient.Refused):
            again.connect(timeout=1.5)
        self.assertEqual(len(again.oob_in), 1)
        self.assertRegex(again.oob_in[0], r"^challengeResponse ")
        srv.wait_for(r"reconnect rejected : too soon")

        # Later it takes the slot over in place: no disconnect for the game.
        time.sleep(3.2)
        later = self.client(srv, "later", qport=4321)
        later.connect(timeout=15)
        self.assertTrue(later.wait_active(30))
        self.assertEqual(later.client_num, slot)
        srv.wait_for(r"^127\.0\.0\.1:%d:reconnect$" % later.local_port)
        self.assertNotIn("tg disconnect %d" % slot, srv.stderr())
        self.assertIn("later", self.status_rows(srv)[slot][1])

    def test_states_userinfo_values_and_time_out(self):
        srv = self.start("+set", "developer", "1", "+set", "sv_timeout", "2", "+set", "sv_lanForceRate", "0")
        watcher = self.client(srv, "watcher", rate=500, snaps=40, userinfo={"handicap": "00050"})
        watcher.connect(timeout=15)
        self.assertTrue(watcher.wait_active(30))
        for line in ("Going from CS_FREE to CS_CONNECTED for watcher",
                     "Going from CS_CONNECTED to CS_PRIMED for watcher",
                     "Going from CS_PRIMED to CS_ACTIVE for watcher"):
            srv.wait_for(re.escape(line), since_mark=False)

        before = len(srv.stderr())
        srv.send("dumpuser watcher")
        srv.wait_for(r"^--------$")
        svhelp.sync(srv)
        dump = srv.stderr()[before:]
        self.assertRegex(dump, r"(?m)^handicap\s+0$")
        self.assertRegex(dump, r"(?m)^ip\s+127\.0\.0\.1:%d$" % watcher.local_port)
        self.assertRegex(dump, r"(?m)^cl_guid\s+unknown$")

        # A client that stops after the handshake stays connected, then
        # times out; the others hear of it.
        quiet = svhelp.Udp(srv.port)
        self.addCleanup(quiet.close)
        challenge = quiet.ask("getchallenge").split()[1]
        request = self.client(srv, "unused").connect_packet(
            "\\name\\quiet\\protocol\\84\\qport\\77\\challenge\\" + challenge)
        quiet.send_raw(request)
        self.assertEqual(quiet.replies()[0], "connectResponse")
        rows = self.status_rows(srv)
        quiet_slot = [slot for slot, row in rows.items() if row[1] == "quiet"][0]
        self.assertEqual(rows[quiet_slot][0], "CNCT")
        self.assertNotEqual(rows[watcher.client_num][0], "CNCT")
        self.assertEqual(rows[watcher.client_num][2], 1000)  # rate 500 raised to the minimum
        watcher.wait_command(r'^cpm "quiet\^7 timed out\n"$', timeout=8)
        self.assertNotIn(quiet_slot, self.status_rows(srv))

    def test_drops_reach_the_client_and_the_others(self):
        srv = self.start()
        a = self.client(srv, "leaver")
        b = self.client(srv, "stayer")
        kicked = self.client(srv, "kicked")
        for c in (a, b, kicked):
            c.connect(timeout=15)
        ovclient.pump_many([a, b, kicked], 5, until=lambda cs: all(c.state == "active" for c in cs))

        # Everyone keeps talking, so that no slot goes quiet on the way.
        def heard(client, pattern):
            return any(re.match(pattern, t) for t in client.server_commands)

        a.disconnect()
        ovclient.pump_many([a, b, kicked], 5, until=lambda cs: heard(b, r'^cpm "leaver\^7 disconnected\n"$'))
        self.assertTrue(heard(b, r'^cpm "leaver\^7 disconnected\n"$'))
        srv.wait_for(r"^tg disconnect %d$" % a.client_num)

        srv.send('tg_drop %d "off you go"' % kicked.client_num)
        ovclient.pump_many([b, kicked], 5, until=lambda cs: kicked.state == "disconnected")
        self.assertEqual(kicked.disconnect_reason, "off you go")
        ovclient.pump_many([b], 5, until=lambda cs: heard(b, r'^cpm "kicked\^7 off you go\n"$'))
        self.assertTrue(heard(b, r'^cpm "kicked\^7 off you go\n"$'))

if __name__ == "__main__":
    unittest.main()
