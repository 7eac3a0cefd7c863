"""Routing through the bot library's traps, as a game runs it: the game's
init sets the library up and loads the map's navigation file (tg_predictload);
the first library frame builds routing, the waypoints and visibility rows
(traced by the engine against the generated map) and writes the route cache
file "maps/arena.rcd" below the home folder; travel times are asked with
"tg_botlib route" (trap 321). A second server given that file reads it
instead of tracing, with the same answers; a damaged file is rebuilt.

The navigation world: five areas of 128 units in a row along x above a
floor, cluster 1 = areas 1 and 2, area 3 the portal, cluster 2 = areas 4
and 5, each linked to the next both ways (time 100) at the middle of their
shared side."""

import os
import unittest

import svhelp
from ovtest import ServerTestCase

BOTS = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1", "+set", "tg_predictload",
        "1"]

SCENE = {
    "brushes": [{"mins": [-128, -128, -64], "maxs": [768, 192, 0]}],
    "cells": [{"mins": [-128, -128, -64], "maxs": [768, 192, 256], "cluster": 0, "area": 0}],
    "entities": [{"classname": "worldspawn"}],
}

WALK = 0x2 | 0x80000  # walking, through areas that hold air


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


def route(srv, src, dest, flags=WALK):
    m = srv.command("tg_botlib route %d %d %d" % (src, dest, flags), r"^tg botlib route (-?\d+)$")
    return int(m.group(1))


# Crossing an area from side to side (128 units) costs 42, turning back in
# it 1; a goal area is crossed toward its first link (the one to the lower
# area). 1 -> 2: 100 + 1 (the goal) + 1. 1 -> 5: 244 to the portal area,
# the portal's 245 to area 5, and its largest crossing time 42. 5 -> 1:
# 285 to the portal area (crossed toward area 2 as a goal: 42 more), 245
# and 42.
ROUTES = [((1, 2), 102), ((2, 1), 102), ((4, 5), 102), ((1, 3), 244), ((1, 5), 531), ((5, 1), 572),
          ((1, 1), 1), ((1, 5, 0x2), 0), ((0, 5), 0)]


class BotLibraryRoutingTest(ServerTestCase):
    def start(self, home_files=None):
        base = svhelp.base_files(scene=SCENE, extra={"ovmain/maps/arena.aas": nav_file()})
        srv = svhelp.start_map(self, args=BOTS, base=base, home_files=home_files)
        self.assertRegex(srv.stderr(), r"(?m)^tg predict load 0$")
        before = len(srv.stderr())
        # Routing is built inside the frame call, before it returns.
        srv.command("tg_botlib frame 1", r"^tg botlib frame 0$")
        out = srv.stderr()[before:]
        self.assertRegex(out, r"(?m)^AAS initialized\.$")
        return srv, out

    def check_routes(self, srv):
        for args, expected in ROUTES:
            with self.subTest(route=args):
                self.assertEqual(route(srv, *args), expected)

    def test_routes_and_the_route_cache_file(self):
        srv, out = self.start()
        self.assertRegex(out, r"(?m)^AAS_CreateVisibility: compressed vis size = 44$")
        self.assertRegex(out, r"(?m)^route cache written to maps/arena\.rcd$")
        self.check_routes(srv)
        rcd = os.path.join(srv.home, "ovmain", "maps", "arena.rcd")
        with open(rcd, "rb") as f:
            data = f.read()
        self.assertEqual(data[:8], b"MERC\x10\x00\x00\x00")
        # Header, 6 row lengths, five rows of 4 bytes, 6 waypoints.
        self.assertEqual(len(data), 36 + 6 * 4 + 5 * 4 + 6 * 12)

        # Read, not built again.
        again, out = self.start(home_files={"ovmain/maps/arena.rcd": data})
        self.assertNotIn("AAS_CreateVisibility", out)
        self.assertNotIn("route cache written", out)
        self.check_routes(again)

        # A damaged file is rebuilt and written anew.
        damaged, out = self.start(home_files={"ovmain/maps/arena.rcd": data[:-1]})
        self.assertRegex(out, r"route cache maps/arena\.rcd is damaged: short waypoints")
        self.assertRegex(out, r"(?m)^route cache written to maps/arena\.rcd$")
        with open(os.path.join(damaged.home, "ovmain", "maps", "arena.rcd"), "rb") as f:
            self.assertEqual(f.read(), data)
        self.check_routes(damaged)


if __name__ == "__main__":
    unittest.main()
