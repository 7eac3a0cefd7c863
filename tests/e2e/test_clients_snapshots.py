"""Snapshots as the independent test client decodes them: the states the
game module holds, visibility by clusters and areas, the entity flags and
the game's filter, entities coming and going between delta frames, large
gamestates in fragments with messages queued behind them, idle messages,
the rate rules on the local network with sv_lanForceRate 0, and the
bandwidth statistics."""

import os
import re
import sys
import unittest

import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "testclient"))
import ovclient  # noqa: E402

# Four cells along x: A and B in area 0, C and D in area 1. A sees A and B;
# B sees A, B and C; C sees B, C, D; D sees C and D.
CELL_SCENE = {
    "brushes": [{"mins": [-512, -256, -64], "maxs": [512, 256, 0]}],
    "cells": [{"mins": [-512, -256, 0], "maxs": [-256, 256, 256], "cluster": 0, "area": 0},
              {"mins": [-256, -256, 0], "maxs": [0, 256, 256], "cluster": 1, "area": 0},
              {"mins": [0, -256, 0], "maxs": [256, 256, 256], "cluster": 2, "area": 1},
              {"mins": [256, -256, 0], "maxs": [512, 256, 256], "cluster": 3, "area": 1}],
    "vis": {"rows": [[0, 1], [0, 1, 2], [1, 2, 3], [2, 3]]},
    "entities": [
        {"classname": "worldspawn"},
        {"classname": "info_player_start", "origin": "-384 0 40"},
        {"classname": "thing_b", "origin": "-128 0 32"},
        {"classname": "thing_c", "origin": "128 0 32"},
        {"classname": "thing_d", "origin": "384 0 32"},
        {"classname": "test_broadcast", "origin": "384 100 32"},
        {"classname": "test_noclient", "origin": "-128 100 32"},
        {"classname": "test_filtered", "origin": "-128 -100 32"},
        {"classname": "test_mover", "origin": "-200 -150 32"},
        # Straddles the border of the two areas: opening it joins them.
        {"classname": "door", "origin": "0 0 32", "mins": "-8 -8 -8", "maxs": "8 8 8"},
    ],
}


def long_text(index, length):
    """A configstring text of the given length that the coder cannot
    shrink much."""
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    return "".join(alphabet[(index * 7 + i * 13 + i // 5) % len(alphabet)] for i in range(length))


def configstring_cfg(first, count, length):
    return "".join("tg_cs_set %d %s\n" % (first + i, long_text(i, length)) for i in range(count))


class ClientsSnapshotsTest(svhelp.ClientsMixin, ServerTestCase):
    def start(self, *args, scene=CELL_SCENE, extra=None):
        return svhelp.start_map(self, args=list(args), base=svhelp.base_files(scene=scene, extra=extra))

    @staticmethod
    def spawned(srv):
        return {m.group(2): int(m.group(1)) for m in re.finditer(r"^tg spawn (\d+) (\w+)$", srv.stderr(), re.M)}

    def seen_now(self, c, seconds=0.6):
        """Entity numbers of the last snapshot after some more frames."""
        c.pump(seconds)
        self.assertTrue(c.snapshot.valid)
        return set(c.snapshot.entity_numbers())

    def test_visibility_flags_filter_and_areas(self):
        srv = self.start("+set", "sv_pure", "0")
        ents = self.spawned(srv)
        c = self.active(srv, "viewer")
        seen = self.seen_now(c)
        self.assertEqual(seen, {ents["thing_b"], ents["test_broadcast"], ents["test_mover"], ents["door"]})
        self.assertEqual(c.snapshot.areabits, b"\xfe")

        # From B, C is in view but behind the closed areas' border.
        srv.send("tg_move %d -200 100 40" % c.client_num)
        seen = self.seen_now(c)
        self.assertNotIn(ents["thing_c"], seen)
        self.assertNotIn(ents["thing_d"], seen)

        srv.send("tg_portal %d 1" % ents["door"])
        seen = self.seen_now(c)
        self.assertIn(ents["thing_c"], seen)
        self.assertNotIn(ents["thing_d"], seen)
        self.assertEqual(c.snapshot.areabits, b"\xfc")

        srv.send("tg_portal %d 0" % ents["door"])
        self.assertNotIn(ents["thing_c"], self.seen_now(c))
        for never in ("test_noclient", "test_filtered"):
            self.assertNotIn(ents[never], c.entity_numbers_seen, never)
        self.assertNotIn(c.client_num, c.entity_numbers_seen)

    def test_states_match_the_game_and_deltas_follow_changes(self):
        srv = self.start("+set", "sv_pure", "0")
        ents = self.spawned(srv)
        c = self.active(srv, "mover", cmd_fn=lambda client, t: ovclient.UserCmd(t, sbytes=(2, 1, 0)))
        watcher = self.active(srv, "watcher")
        ovclient.pump_many([c, watcher], 1.0)

        # Entities come and go between delta-coded frames.
        srv.send("tg_spawn -300 50 32")
        srv.wait_for(r"^tg spawn (\d+) spawned$")
        new = int(re.findall(r"^tg spawn (\d+) spawned$", srv.stderr(), re.M)[-1])
        ovclient.pump_many([c, watcher], 0.6)
        self.assertIn(new, c.snapshot.entity_numbers())
        srv.send("tg_unlink %d" % ents["thing_b"])
        c.command("point 3")
        ovclient.pump_many([c, watcher], 0.6)
        self.assertNotIn(ents["thing_b"], c.snapshot.entity_numbers())
        self.assertIn(new, c.snapshot.entity_numbers())

        c.go_silent()
        ovclient.pump_many([c, watcher], 0.6)
        before = len(srv.stderr())
        srv.send("tg_scores")
        srv.wait_for(r"^tg scores done$")
        game = {int(m.group(1)): (int(m.group(2)), [float(v) for v in m.group(3).split()])
                for m in re.finditer(r"^tg score (\d+) (-?\d+) origin=(\S+ \S+ \S+)$", srv.stderr()[before:], re.M)}
        ps = ovclient.player_to_dict(c.snapshot.ps)
        self.assertEqual([ps["origin[0]"], ps["origin[1]"], ps["origin[2]"]], game[c.client_num][1])
        self.assertEqual(ps["persistant"][0], 3)
        self.assertEqual(ps["clientNum"], c.client_num)

        # The other client sees the mover's entity where the game put it.
        mover = watcher.snapshot.entity(c.client_num)
        self.assertIsNotNone(mover)
        state = ovclient.entity_to_dict(mover)
        self.assertEqual([state["origin[0]"], state["origin[1]"], state["origin[2]"]], game[c.client_num][1])
        spawned = ovclient.entity_to_dict(watcher.snapshot.entity(new))
        self.assertEqual([spawned["origin[0]"], spawned["origin[1]"], spawned["origin[2]"]], [-300.0, 50.0, 32.0])

        for client in (c, watcher):
            report = client.report()
            self.assertEqual(report["snapshots_invalid"], 0)
            self.assertEqual(report["error_count"], 0, report["errors"])
            self.assertGreater(report["snapshots_delta"], 10)

    def test_large_gamestate_in_fragments_and_queued_messages(self):
        extra = {"ovmain/big.cfg": configstring_cfg(100, 20, 900)}
        srv = self.start("+set", "sv_pure", "0", "+set", "sv_lanForceRate", "0", extra=extra)
        srv.send("exec big.cfg")
        srv.wait_for(r'^tg cs 119 "')
        whole = self.active(srv, "whole")
        self.assertGreaterEqual(whole.report()["fragmented_messages_in"], 1)
        for i in range(20):
            self.assertEqual(whole.configstrings.get(100 + i), long_text(i, 900), i)
        whole.close()

        # Fragments leave at the client's rate; a map change forces two
        # messages through while they are in flight, which wait their turn.
        c = self.client(srv, "patient", rate=5000)
        c.connect(timeout=15)
        c.wait_until(lambda cl: cl.report()["packets_in"] > 3, 30)
        self.assertLess(c.report()["gamestates"], 1)
        srv.send("map arena")
        c.wait_until(lambda cl: cl.report()["gamestates"] >= 2 and cl.state == "active", 20)
        report = c.report()
        self.assertGreaterEqual(report["fragmented_messages_in"], 1)
        self.assertEqual(report["fragment_errors"], 0)
        self.assertEqual(report["error_count"], 0, report["errors"])
        self.assertTrue(any(t == "spawnserver" for t in c.server_commands))

    def test_gamestate_too_large_for_a_message(self):
        extra = {"ovmain/huge.cfg": configstring_cfg(100, 70, 990)}
        srv = self.start("+set", "sv_pure", "0", extra=extra)
        srv.send("exec huge.cfg")
        srv.wait_for(r'^tg cs 169 "')
        c = self.client(srv, "crowded")
        c.connect(timeout=15)
        c.wait_until(lambda cl: cl.state == "disconnected", 30)
        self.assertEqual(c.disconnect_reason, "Gamestate overflowed")
        self.assertEqual(c.report()["gamestates"], 0)
        srv.wait_for(r"WARNING: gamestate overflowed for crowded")

    def test_rates_intervals_and_idle_messages(self):
        srv = self.start("+set", "sv_pure", "1", "+set", "sv_lanForceRate", "0", "+set", "developer", "1",
                         "+set", "sv_showAverageBPS", "1")
        pure = ovclient.PureConfig(roots=[srv.base], fixed_files=svhelp.PURE_FILES)
        fast = self.active(srv, "fast", snaps=10, pure=pure)
        slow = self.active(srv, "slow", rate=1000, snaps=20, pure=pure)
        idle = self.client(srv, "idle")
        idle.connect(timeout=15)
        self.assertTrue(idle.wait_gamestate(30, count=1))

        clients = [fast, slow, idle]
        ovclient.pump_many(clients, 0.5)
        counts = [c.report()["messages_in"] for c in clients]
        ovclient.pump_many(clients, 3.0)
        got = [c.report()["messages_in"] - n for c, n in zip(clients, counts)]
        # 10 snapshots a second, by the server's clock (a loaded machine
        # may run late frames together, never make them come sooner); a
        # primed client once a second.
        gaps = [b.server_time - a.server_time for a, b in zip(fast.snapshots, list(fast.snapshots)[1:])]
        self.assertGreater(len(gaps), 20, got)
        self.assertGreaterEqual(min(gaps), 100, gaps)
        self.assertEqual(sorted(gaps)[len(gaps) // 2], 100, gaps)
        self.assertTrue(2 <= got[2] <= 4, got)

        # At 1000 bytes a second each message waits for its own size.
        frames = [f for f in slow.snapshots if f.valid]
        self.assertGreater(len(frames), 5)
        for a, b in zip(frames, frames[1:]):
            self.assertTrue(a.flags & 1, a.to_dict(full=False))
            gap = b.server_time - a.server_time
            self.assertGreaterEqual(gap, a.size + 40, (a.size, a.server_time, b.server_time))
        self.assertFalse(fast.snapshot.flags & 1)
        self.assertEqual(idle.state, "primed")
        srv.wait_for(r"bpspc\(\s*\d+\) bps\(\s*\d+\) pk\(\d+\) ubps\(\s*\d+\) upk\(\d+\) cr\(-?[\d.]+\) acr\(-?[\d.]+\)",
                     since_mark=False)


if __name__ == "__main__":
    unittest.main()
