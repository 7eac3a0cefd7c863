"""A full server: 64 clients join, move for a minute, and leave; every
snapshot decodes, nobody is dropped on the way, and the memory figures
return to where they were before anyone joined."""

import os
import re
import sys
import unittest

import ovtest
import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "testclient"))
import ovclient  # noqa: E402

SCENE = dict(svhelp.DEFAULT_SCENE)
SCENE["entities"] = [{"classname": "worldspawn"}, {"classname": "info_player_start", "origin": "0 0 40"}] + [
    {"classname": "test_mover", "origin": "%d %d 32" % (-400 + 50 * (i % 16), -300 + 100 * (i // 16))}
    for i in range(32)]

CLIENTS = 64
SECONDS = 60


def walk(client, t):
    """Back and forth and from side to side, every player state changing
    while the players stay on the floor."""
    step = 2 if (t // 2000) % 2 else -2
    return ovclient.UserCmd(t, sbytes=(step, step // 2, 0))


class ClientsLoadTest(ServerTestCase):
    def test_sixty_four_clients_join_play_and_leave(self):
        srv = svhelp.start_map(self, args=["+set", "sv_pure", "0", "+set", "sv_maxclients", str(CLIENTS)],
                               base=svhelp.base_files(scene=SCENE))
        start = svhelp.memory(srv)
        self.assertTrue(all(start.values()), start)

        reports = ovclient.run_clients(("127.0.0.1", srv.port), CLIENTS, seconds=SECONDS, procs=4, stagger_msec=20,
                                       end="disconnect", connect_timeout=30, cmd_fn=walk)
        self.assertEqual(len(reports), CLIENTS)
        # Every client joined and decoded without a fault (checked for all
        # first: a client that never joined explains what the others miss).
        for r in reports:
            self.assertIsNone(r["refusal"], r["name"])
            self.assertEqual(r["error_count"], 0, (r["name"], r["errors"]))
        for r in reports:
            self.assertEqual(r["snapshots_invalid"], 0, r["name"])
            self.assertEqual(r["fragment_errors"], 0, r["name"])
            self.assertGreater(r["snapshots"], SECONDS * 10, r["name"])
            # Everyone sees the 32 movers and the other players.
            self.assertEqual(r["entities_max"], 32 + CLIENTS - 1, r["name"])
        self.assertNotIn("timed out", srv.stderr())
        self.assertNotIn("overflowed", srv.stderr())
        self.assertEqual(len(re.findall(r"^tg disconnect \d+$", srv.stderr(), re.M)), CLIENTS)

        # Zombie slots are freed after two seconds (of server time: later on
        # a loaded machine).
        figures = []
        try:
            ovtest.wait_until(lambda: figures.append(svhelp.memory(srv)) or figures[-1] == start, timeout=60, interval=0.5)
        except AssertionError:
            pass
        self.assertEqual(figures[-1], start)


if __name__ == "__main__":
    unittest.main()
