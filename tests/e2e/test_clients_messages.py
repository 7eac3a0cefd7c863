"""Client messages read by a running server: reliable command sequencing,
the flood deadline and its exemptions, the engine's own client commands,
user commands repeated by the client, messages around a map restart, and
the pure check ("cp") passing and failing."""

import os
import re
import sys
import unittest

import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "testclient"))
import ovclient  # noqa: E402
from ovclient import pak  # noqa: E402

SCENE = dict(svhelp.DEFAULT_SCENE)
SCENE["entities"] = [{"classname": "worldspawn"}, {"classname": "info_player_start", "origin": "0 0 40"}]


def heard(client, pattern):
    return any(re.match(pattern, t) for t in client.server_commands)


class ClientMessagesTest(svhelp.ClientsMixin, ServerTestCase):
    def start(self, *args, pure=False):
        return svhelp.start_map(self, args=["+set", "sv_pure", "1" if pure else "0"] + list(args),
                                base=svhelp.base_files(scene=SCENE))

    def scores(self, srv):
        before = len(srv.stderr())
        srv.send("tg_scores")
        srv.wait_for(r"^tg scores done$")
        return {int(m.group(1)): (int(m.group(2)), [float(v) for v in m.group(3).split()])
                for m in re.finditer(r"^tg score (\d+) (-?\d+) origin=(\S+ \S+ \S+)$", srv.stderr()[before:], re.M)}

    def test_lost_reliable_commands_drop_the_client(self):
        srv = self.start()
        c = self.active(srv, "gappy")
        # Two numbers skipped: the client takes them as sent and acknowledged.
        c.rel_seq += 2
        c.rel_ack += 2
        c.command("point")
        c.wait_until(lambda cl: cl.state == "disconnected", 30)
        self.assertEqual(c.disconnect_reason, "Lost reliable commands")
        srv.wait_for(r"Client gappy lost 2 clientCommands")

    def test_flood_deadline_and_exemptions(self):
        srv = self.start()
        c = self.active(srv, "talker")
        # Commands of one message arrive together: after the first, others
        # wait for the deadline unless they are exempt.
        c.command("point")
        c.command("point")
        c.command("score")
        c.command("team red")
        c.command("other")
        self.assertTrue(c.wait_until(lambda cl: cl.rel_ack >= cl.rel_seq, 30))
        # The server ran them before it sent the next snapshot.
        n = c.snap_count
        self.assertTrue(c.wait_until(lambda cl: cl.snap_count > n, 30))
        ran_by = c.snapshot.server_time
        self.assertTrue(c.wait_until(lambda cl: heard(cl, r'^print "unknown command team\n"$'), 30))
        self.assertEqual(self.scores(srv)[c.client_num][0], 1)
        self.assertTrue(heard(c, r'^print "unknown command score\n"$'))
        self.assertFalse(heard(c, r'^print "unknown command other\n"$'))

        # Past the deadline (800 ms of server time) the next one goes
        # through again.
        self.assertTrue(c.wait_until(lambda cl: cl.snapshot.server_time >= ran_by + 800, 30))
        c.command("point")
        c.wait_until(lambda cl: heard(cl, r'^print "score 2\n"$'), 30)

        srv.send("sv_floodProtect 0")
        svhelp.sync(srv)
        for _ in range(3):
            c.command("point")
        c.wait_until(lambda cl: heard(cl, r'^print "score 5\n"$'), 30)

    def test_engine_commands_stay_in_the_engine(self):
        srv = self.start("+set", "sv_floodProtect", "0")
        c = self.active(srv, "renamer")
        c.set_userinfo("name", "renamed")
        for text in ("vdr", "stopdl", "kr_stats"):
            c.command(text)
        c.command("point")
        c.wait_until(lambda cl: heard(cl, r'^print "score 1\n"$'), 30)
        for word in ("userinfo", "vdr", "stopdl", "kr_stats"):
            self.assertFalse(heard(c, r'^print "unknown command %s\n"$' % word), word)
        before = len(srv.stderr())
        srv.send("status")
        srv.wait_for(r"^\s+0\s+\S+\s+\d+ renamed\s")
        self.assertNotIn("CNCT", srv.stderr()[before:])

    def test_repeated_user_commands_run_once(self):
        srv = self.start()
        # Five units forward per command; each message also repeats the
        # three commands before it.
        c = self.active(srv, "walker", cmd_backup=3, cmd_fn=lambda client, t: ovclient.UserCmd(t, sbytes=(5, 0, 0)))
        c.pump(1.0)
        c.go_silent()
        # The server has run the last command sent once a snapshot shows its time.
        self.assertTrue(c.wait_until(
            lambda cl: ovclient.player_to_dict(cl.snapshot.ps)["commandTime"] >= cl.last_cmd_time, 5), c.report())
        sent = c.report()["user_commands_sent"]
        self.assertGreater(sent, 10)
        origin = self.scores(srv)[c.client_num][1]
        # The first command only brought the client into the world.
        self.assertEqual(origin[0], 5.0 * (sent - 1))

    def test_map_restart_keeps_clients_in_the_world(self):
        srv = self.start("+set", "developer", "1")
        c = self.active(srv, "stayer")
        c.pump(0.5)
        toggle = c.snapshot.flags & 4
        srv.send("map_restart")
        self.assertTrue(c.wait_until(lambda cl: cl.report()["map_restarts"] == 1, 30))
        self.assertTrue(c.wait_until(lambda cl: cl.snapshot.flags & 4 != toggle, 30), c.report())
        c.pump(1.0)
        report = c.report()
        self.assertEqual(report["gamestates"], 1)
        self.assertEqual(report["snapshots_invalid"], 0)
        self.assertEqual(c.state, "active")
        self.assertNotEqual(c.snapshot.flags & 4, toggle)
        # Nothing after the restart itself (the game's shutdown for it)
        # asks for the gamestate again.
        self.assertIn("tg shutdown restart=1", srv.stderr())
        self.assertNotIn("dropped gamestate, resending", srv.stderr().split("tg shutdown restart=1")[-1])

    def test_pure_check(self):
        srv = self.start(pure=True)
        roots = [srv.base]
        good = self.active(srv, "pure", pure=ovclient.PureConfig(roots=roots, fixed_files=svhelp.PURE_FILES))

        # The words of a correct answer, changed one way or another.
        config = ovclient.PureConfig(roots=roots, fixed_files=svhelp.PURE_FILES)
        fixed = [os.path.join(srv.base, "ovmain", "pak0.pk3")] * 2

        def answer(change):
            def cp(client):
                seed = client.checksum_seed
                sums = [pak.pak_pure_checksum(p, seed) for p in fixed]
                referenced = [pak.pak_pure_checksum(fixed[0], seed)]
                if change == "duplicate":
                    referenced = referenced * 2
                if change == "unknown":
                    referenced = [12345]
                if change == "fixed":
                    sums[1] ^= 1
                words = pak.cp_arguments(seed, sums[0], sums[1], referenced)
                if change == "key":
                    words[-1] = str(int(words[-1]) ^ 1)
                return "cp %d %s" % (client.server_id, " ".join(words))
            return cp

        self.assertTrue(config.words(good.checksum_seed, good.systeminfo()))
        hand = self.active(srv, "byhand", cp=answer(None))
        for change in ("duplicate", "unknown", "fixed", "key"):
            c = self.client(srv, "bad_" + change, cp=answer(change))
            c.connect(timeout=15)
            c.wait_until(lambda cl: cl.state == "disconnected", 30)
            self.assertEqual(c.disconnect_reason, "Unpure client detected. Invalid .PK3 files referenced!", change)

        # Without an answer a client gets no further than its gamestate.
        silent = self.client(srv, "silent")
        silent.connect(timeout=15)
        self.assertTrue(silent.wait_gamestate(30, count=1))
        silent.pump(1.0)
        self.assertEqual(silent.state, "primed")
        self.assertEqual(hand.state, "active")
        self.assertEqual(good.state, "active")


if __name__ == "__main__":
    unittest.main()
