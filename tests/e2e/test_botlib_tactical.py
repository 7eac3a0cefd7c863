"""The hide-area search and the library's test hook through the game's traps.
The game's init sets the library up and loads the map's navigation file
(tg_predictload); the first library frame builds routing, the waypoints and
the visibility rows, traced by the engine against the generated map.

The navigation world: five areas of 128 units in a row along x above a
floor, cluster 1 = areas 1 and 2, area 3 the portal, cluster 2 = areas 4
and 5, each linked to the next both ways (time 100) at the middle of their
shared side. Waypoints stand at x = 64, 192, 320, 448, 576 (y 32, z 24.125: the
engine's trace stops just above the floor). A
wall across the map at x 376..392 (between areas 3 and 4) lets areas 1-3
and 4-5 see only each other. The game answers the library's sight question
from the cvar "tg_hidefromx" (a position at or beyond that x is hidden) and
prints each question; left empty, everything is visible."""

import re
import unittest

import svhelp
from ovtest import ServerTestCase

BOTS = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1", "+set", "tg_predictload",
        "1"]

SCENE = {
    "brushes": [{"mins": [-128, -128, -64], "maxs": [768, 192, 0]},
                {"mins": [376, -128, 0], "maxs": [392, 192, 256]}],
    "cells": [{"mins": [-128, -128, -64], "maxs": [768, 192, 256], "cluster": 0, "area": 0}],
    "entities": [{"classname": "worldspawn"}, {"classname": "info_player_start", "origin": "64 32 24"}],
}

# The hook's travel flags (walking, crouching, jumps, ladders, ledges,
# swimming, teleporters, movers, jump pads, air, water, slime).
HOOK_FLAGS = 0x13C0FBE


def nav_file():
    areas = [{"mins": [128 * k, 0, 16], "maxs": [128 * (k + 1), 64, 88]} for k in range(5)]
    reach = []
    for k in range(1, 5):
        point = [128 * k, 32, 24]
        reach.append({"from": k, "to": k + 1, "type": 2, "time": 100, "start": point, "end": point})
        reach.append({"from": k + 1, "to": k, "type": 2, "time": 100, "start": point, "end": point})
    scene = {"areas": areas, "reachability": reach, "clusters": [[1, 2], [4, 5]], "portals": [3],
             "checksum": "any"}
    return svhelp.nav_bytes(scene)


class BotLibraryTacticalTest(ServerTestCase):
    def start(self):
        base = svhelp.base_files(scene=SCENE, extra={"ovmain/maps/arena.aas": nav_file()})
        srv = svhelp.start_map(self, args=BOTS, base=base)
        self.assertRegex(srv.stderr(), r"(?m)^tg predict load 0$")
        srv.command("tg_botlib frame 1", r"^tg botlib frame 0$")
        self.assertRegex(srv.stderr(), r"(?m)^AAS initialized\.$")
        # Rows were built (the wall splits the row of areas in two).
        self.assertRegex(srv.stderr(), r"(?m)^AAS_CreateVisibility: compressed vis size = \d+$")
        return srv

    def run_and_collect(self, srv, line, last):
        """Output from sending the line up to and including the last line."""
        before = len(srv.stderr())
        srv.command(line, last)
        return srv.stderr()[before:]

    def test_hide_search_with_the_games_sight_answer(self):
        srv = self.start()
        # Bot at area 2, enemy at area 1: the rows rule out 4 and 5, the
        # game decides between them.
        cases = [("", 0, []),
                 ("500", 5, ["192 32 24.125 1", "448 32 24.125 1", "576 32 24.125 0"]),
                 ("400", 4, ["192 32 24.125 1", "448 32 24.125 0"])]
        for hidefrom, expected, questions in cases:
            with self.subTest(hidefrom=hidefrom):
                srv.send('set tg_hidefromx "%s"' % hidefrom)
                out = self.run_and_collect(srv, "tg_botlib hide 2 1", r"^tg botlib hide (\d+)$")
                self.assertEqual(re.search(r"(?m)^tg botlib hide (\d+)$", out).group(1), str(expected))
                self.assertEqual(re.findall(r"(?m)^tg sight (.*)$", out), questions)
        # An enemy area outside the world is taken as none; an own area
        # outside it finds nothing.
        srv.send('set tg_hidefromx "500"')
        out = self.run_and_collect(srv, "tg_botlib hide 99 1", r"^tg botlib hide (\d+)$")
        self.assertRegex(out, r"(?m)^tg botlib hide 0$")

    def test_hook_area_route_and_hide_displays(self):
        srv = self.start()
        srv.send("tg_botlib var bot_highlightarea 3")
        out = self.run_and_collect(srv, "tg_bothook area 0", r"tg bothook area result=0$")
        self.assertIn("\rtravel time to goal (0) = 0  origin = 64.000000, 32.000000, 24.000000\n", out)
        self.assertRegex(out, r"(?m)^new area 3, cluster -1, presence type \d+$")
        self.assertRegex(out, r"(?m)^area contents: cluster portal $")
        self.assertRegex(out, r"(?m)^area flags: .*$")
        # Standing on in the same area repeats only the travel time.
        out = self.run_and_collect(srv, "tg_bothook again 0", r"tg bothook again result=0$")
        self.assertIn("\rtravel time to goal (0) = 0  ", out)
        self.assertNotIn("new area", out)

        # Flag 1 makes the shown area the goal.
        srv.send("tg_botlib var bot_highlightarea 5")
        out = self.run_and_collect(srv, "tg_bothook goal 1", r"tg bothook goal result=0$")
        self.assertRegex(out, r"(?m)^new area 5, cluster 2, presence type \d+$")
        self.assertRegex(out, r"(?m)^new goal 64\.0 32\.0 24\.0 area 5$")
        # From area 1 the route display shows the routing's travel time.
        m = srv.command("tg_botlib route 1 5 %d 64 32 24" % HOOK_FLAGS, r"^tg botlib route (\d+)$")
        routed = int(m.group(1))
        self.assertGreater(routed, 0)
        srv.send("tg_botlib var bot_highlightarea 1")
        out = self.run_and_collect(srv, "tg_bothook route 0", r"tg bothook route result=0$")
        self.assertIn("\rtravel time to goal (5) = %d  " % routed, out)
        self.assertRegex(out, r"(?m)^new area 1, cluster 1, presence type \d+$")
        # The next step toward the goal (1 -> 2) is new: its line is printed.
        self.assertIn("Travel Type: \n", out)

        # The hide-area display: flag 1 sets the enemy position; the search
        # from area 1 asks the game about the areas it passes.
        srv.send('set tg_hidefromx "500"')
        srv.send("tg_botlib var bot_testhidepos 1")
        out = self.run_and_collect(srv, "tg_bothook hide 1", r"^tg bothook hide result=0$")
        self.assertRegex(out, r"(?m)^new enemy position 64\.0 32\.0 24\.0 area 1$")
        questions = re.findall(r"(?m)^tg sight (.*)$", out)
        self.assertIn("576 32 24.125 0", questions)
        self.assertNotIn("travel time to goal", out)


if __name__ == "__main__":
    unittest.main()
