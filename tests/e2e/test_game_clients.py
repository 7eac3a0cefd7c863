"""Clients as the test game module handles them: refused or accepted by
name, moved by their user commands, scored by their commands."""

import os
import re
import sys
import unittest

import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "testclient"))
import ovclient  # noqa: E402

SCENE = dict(svhelp.DEFAULT_SCENE)
SCENE["entities"] = [
    {"classname": "worldspawn"},
    {"classname": "info_player_start", "origin": "0 0 40"},
    {"classname": "test_mover", "origin": "100 100 32"},
    {"classname": "test_broadcast", "origin": "-100 -100 32"},
    {"classname": "test_noclient", "origin": "-100 200 32"},
    {"classname": "test_filtered", "origin": "200 -200 32"},
]


class GameClientsTest(ServerTestCase):
    def setUp(self):
        self.srv = svhelp.start_map(self, args=["+set", "sv_pure", "0"], base=svhelp.base_files(scene=SCENE))

    def client(self, name, **kw):
        c = ovclient.Client(("127.0.0.1", self.srv.port), name=name, **kw)
        self.addCleanup(c.close)
        return c

    def scores(self):
        before = len(self.srv.stderr())
        self.srv.send("tg_scores")
        self.srv.wait_for(r"^tg scores done$")
        return {int(m.group(1)): (int(m.group(2)), [float(v) for v in m.group(3).split()])
                for m in re.finditer(r"^tg score (\d+) (-?\d+) origin=(\S+ \S+ \S+)$",
                                     self.srv.stderr()[before:], re.M)}

    def spawned(self):
        return {m.group(2): int(m.group(1))
                for m in re.finditer(r"^tg spawn (\d+) (\w+)$", self.srv.stderr(), re.M)}

    def test_snapshots_follow_the_entity_flags_and_the_filter(self):
        ents = self.spawned()
        c = self.client("viewer")
        c.connect(timeout=15)
        self.assertTrue(c.wait_active(30))
        c.wait_snapshots(10)
        seen = set(c.entity_numbers_seen)
        self.assertIn(ents["test_mover"], seen)
        self.assertIn(ents["test_broadcast"], seen)
        self.assertNotIn(ents["test_noclient"], seen)
        self.assertNotIn(ents["test_filtered"], seen)

    def test_binary_messages_reach_the_module(self):
        c = self.client("talker")
        c.connect(timeout=15)
        self.assertTrue(c.wait_active(30))
        c.binary_out = b"\x07binary"
        c.pump(0.5)
        self.srv.wait_for(r"^tg binary from %d length=7 first=7$" % c.client_num)

    def test_the_module_refuses_by_name(self):
        c = self.client("refuseme")
        with self.assertRaises(ovclient.Refused) as refused:
            c.connect(timeout=15)
        self.assertIn("testgame refuses refuseme", str(refused.exception))
        self.srv.wait_for(r"^tg connect \d+ refused$")

    def test_user_commands_move_the_client_and_commands_score(self):
        # Forward 5 units per command, no vertical move.
        c = self.client("mover", cmd_fn=lambda client, t: ovclient.UserCmd(t, sbytes=(5, 0, 0)))
        c.connect(timeout=15)
        self.assertTrue(c.wait_active(30))
        self.srv.wait_for(r"^tg begin %d$" % c.client_num)
        self.assertTrue(c.wait_until(lambda cl: ovclient.player_to_dict(cl.snapshot.ps)["origin[0]"] > 20, 10),
                        c.report())
        score, origin = self.scores()[c.client_num]
        self.assertEqual(score, 0)
        self.assertGreater(origin[0], 20)
        self.assertEqual(origin[1:], [0.0, 40.0])

        c.command("point 3")
        c.wait_until(lambda cl: any("score 3" in t for t in cl.server_commands), 30)
        self.assertEqual(self.scores()[c.client_num][0], 3)


if __name__ == "__main__":
    unittest.main()
