"""Reachabilities computed by the bot library while the server runs: the game's
init loads the map's navigation file ("tg_predictload"; the arrays come from
the hunk, so the load belongs to the spawn) and the library's frames are
run one at a time ("tg_botlib frame"). A generated navigation file without
links takes one frame per area (N areas counting area 0: the pairs of areas
1 to N - 1 in frames 1 to N - 1, the store in frame N, initialisation in
frame N + 1), prints the progress, the statistics and "calculating
clusters...", and is written back with its links, a teleporter's among
them; loading the written file initialises in the first frame."""

import os
import re
import sys
import unittest

import svhelp
from ovtest import ServerTestCase

import navfile  # noqa: E402

BOTS = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1", "+set", "tg_predictload",
        "1"]

REACH_WALK, REACH_TELEPORT = 2, 10

# Areas 1 to 4 in a row, area 5 a teleporter area at the end of it whose
# trigger (model 1) sends to area 1; numareas is 6.
NAV_SCENE = {
    "areas": [{"mins": [64 * i, 0, 0], "maxs": [64 * i + 64, 64, 128]} for i in range(4)] +
             [{"mins": [256, 0, 0], "maxs": [320, 64, 128], "contents": 64}],
    "checksum": "any",
}
MAP_SCENE = dict(
    svhelp.DEFAULT_SCENE,
    brushes=svhelp.DEFAULT_SCENE["brushes"] + [{"mins": [264, 8, 8], "maxs": [312, 56, 56], "model": 1}],
    models=2,
    entities=[{"classname": "worldspawn"},
              {"classname": "trigger_teleport", "model": "*1", "target": "home"},
              {"classname": "misc_teleporter_dest", "targetname": "home", "origin": "32 32 40"}],
)

STATISTICS = ["swim", "equal floor", "step", "barrier", "waterjump", "walkoffledge", "jump", "ladder", "walk",
              "teleport", "funcbob", "elevator", "grapple", "rocketjump", "jumppad"]


class BotLibraryReachabilityTest(ServerTestCase):
    def frame(self, srv, n):
        """Runs one library frame; the text it printed."""
        before = len(srv.stderr())
        m = srv.command("tg_botlib frame %g" % (n * 0.05), r"tg botlib frame -?\d+\n")
        return srv.stderr()[before:m.start()]

    def test_links_are_computed_a_slice_per_frame_and_written_back(self):
        base = svhelp.base_files(scene=MAP_SCENE, extra={"ovmain/maps/arena.aas": svhelp.nav_bytes(NAV_SCENE)})
        srv = svhelp.start_map(self, args=BOTS, base=base)
        self.assertRegex(srv.stderr(), r"(?m)^tg predict load 0$")

        progress = ["  33.3%", "  50.0%", "  66.6%", "  83.3%"]
        for n in range(1, 5):
            with self.subTest(frame=n):
                text = self.frame(srv, n)
                self.assertIn("\r" + progress[n - 1], text)
                self.assertEqual("calculating reachability..." in text, n == 1)
        text = self.frame(srv, 5)
        self.assertIn("\r 100.0%", text)
        self.assertIn("please wait while storing reachability...", text)
        self.assertNotIn("calculating clusters", text)

        text = self.frame(srv, 6)
        found = [re.search(r"(?m)^ *(\d+) reach %s$" % name, text) for name in STATISTICS]
        self.assertTrue(all(found), text)
        starts = [m.start() for m in found]
        self.assertEqual(starts, sorted(starts))
        self.assertEqual(int(found[1].group(1)), 7)  # equal floor
        self.assertEqual(int(found[9].group(1)), 1, text)  # teleport
        self.assertIn("calculating clusters...", text)
        self.assertNotIn("AAS initialized.", text)

        text = self.frame(srv, 7)
        self.assertIn("maps/arena.aas written succesfully", text)
        self.assertIn("AAS initialized.", text)

        written = os.path.join(srv.home, "ovmain", "maps", "arena.aas")
        with open(written, "rb") as f:
            nav = navfile.decode(f.read())
        reach = nav["lumps"]["reachability"]
        settings = nav["lumps"]["areasettings"]
        links = []
        for area in range(1, 6):
            first, count = settings[area][6], settings[area][5]
            for r in reach[first:first + count]:
                links.append((area, r[0], r[9], r[10]))
        # Per area newest first; the teleporter area only leaves through its
        # trigger, which lands on area 1's floor.
        self.assertEqual(links, [(1, 2, REACH_WALK, 4), (2, 3, REACH_WALK, 4), (2, 1, REACH_WALK, 4),
                                 (3, 4, REACH_WALK, 4), (3, 2, REACH_WALK, 4), (4, 5, REACH_WALK, 4),
                                 (4, 3, REACH_WALK, 4), (5, 1, REACH_TELEPORT, 50)])
        tele = reach[settings[5][6]]
        self.assertEqual(tele[3:6], [288.0, 32.0, 32.0])
        self.assertEqual(tele[6:8], [32.0, 32.0])

        # The written file has its links: after a new spawn the first frame
        # initialises.
        srv.command("map arena", r"^tg predict load 0$", timeout=20)
        srv.wait_for(svhelp.SPAWN_END, timeout=20)
        text = self.frame(srv, 8)
        self.assertIn("AAS initialized.", text)
        self.assertNotIn("calculating reachability", text)
        self.assertNotIn("written", text)


if __name__ == "__main__":
    unittest.main()
