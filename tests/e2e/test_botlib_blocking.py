"""Blocking boxes through the bot library's traps, as a game marks the space
a mover (a door, a platform) takes: "tg_botlib block" passes a box and a
blocking value (trap 330), "tg_botlib route" asks travel times (trap 321).
A blocked area is off for routing until the same box is unblocked, or until
a point box with a negative value switches every area on again.

The navigation world: five areas of 128 units in a row along x above a
floor, cluster 1 = areas 1 and 2, area 3 the portal, cluster 2 = areas 4
and 5 (area 4 a mover's), each linked to the next both ways (time 100) at
the middle of their shared side."""

import os
import sys
import tempfile
import unittest

import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures"))
import make_nav  # noqa: E402

BOTS = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1", "+set", "tg_predictload",
        "1"]

SCENE = {
    "brushes": [{"mins": [-128, -128, -64], "maxs": [768, 192, 0]}],
    "cells": [{"mins": [-128, -128, -64], "maxs": [768, 192, 256], "cluster": 0, "area": 0}],
    "entities": [{"classname": "worldspawn"}],
}

WALK = 0x2 | 0x80000  # walking, through areas that hold air
MOVER = 0x800  # area contents: a mover's space
MOVERS_ONLY = 0x80000000
AVOID = 0x10  # the routing mark of an avoided area


def nav_file():
    areas = [{"mins": [128 * k, 0, 16], "maxs": [128 * (k + 1), 64, 88]} for k in range(5)]
    areas[3]["contents"] = MOVER
    reach = []
    for k in range(1, 5):
        point = [128 * k, 32, 24]
        reach.append({"from": k, "to": k + 1, "type": 2, "time": 100, "start": point, "end": point})
        reach.append({"from": k + 1, "to": k, "type": 2, "time": 100, "start": point, "end": point})
    scene = {"areas": areas, "reachability": reach, "clusters": [[1, 2], [4, 5]], "portals": [3],
             "checksum": "any"}
    with tempfile.TemporaryDirectory(prefix="blocking-") as tmp:
        path = os.path.join(tmp, "arena.aas")
        make_nav.write(scene, path)
        with open(path, "rb") as f:
            return f.read()


def box(first, last):
    """A box well inside areas first..last."""
    return [128 * (first - 1) + 16, 16, 24, 128 * last - 16, 48, 72]


# The free times (derived as in the routing test): 1 -> 3 across area 2,
# 1 -> 5 across the portal and area 4, 5 -> 4 a neighbour (100, 1, and 42
# to cross the goal toward its first link, the one to area 3).
FREE = {(1, 3): 244, (1, 5): 531, (5, 4): 143}


class BotLibraryBlockingTest(ServerTestCase):
    def start(self):
        base = svhelp.base_files(scene=SCENE, extra={"ovmain/maps/arena.aas": nav_file()})
        srv = svhelp.start_map(self, args=BOTS + ["+set", "bot_norcd", "1"], base=base)
        self.assertRegex(srv.stderr(), r"(?m)^tg predict load 0$")
        srv.command("tg_botlib frame 1", r"^tg botlib frame 0$")
        self.assertRegex(srv.stderr(), r"(?m)^AAS initialized\.$")
        return srv

    def block(self, srv, coords, blocking):
        srv.command("tg_botlib block %s 0x%x" % (" ".join(str(c) for c in coords), blocking & 0xFFFFFFFF),
                    r"^tg botlib block$")

    def routes(self, srv):
        out = {}
        for (src, dest) in FREE:
            m = srv.command("tg_botlib route %d %d %d" % (src, dest, WALK), r"^tg botlib route (-?\d+)$")
            out[(src, dest)] = int(m.group(1))
        return out

    def test_a_blocked_corridor_has_no_route_until_unblocked(self):
        srv = self.start()
        self.assertEqual(self.routes(srv), FREE)
        # Each case: the box, the blocking value, and the routes that change
        # (the others keep their times). Unblocking is the same call with
        # bit 0 clear.
        cases = [
            ("the mover's area", box(4, 4), 1, {(1, 5): 0, (5, 4): 0}),
            ("area 2", box(2, 2), 1, {(1, 3): 0, (1, 5): 0}),
            ("movers only: of areas 2 to 4 only the mover's", box(2, 4), MOVERS_ONLY | 1, {(1, 5): 0, (5, 4): 0}),
            # Bit 0 inverted, the other bits choose the mark: entering an
            # avoided area costs 1000 more.
            ("area 2 avoided", box(2, 2), AVOID | 1, {(1, 3): 1244, (1, 5): 1531}),
        ]
        for what, coords, blocking, changed in cases:
            with self.subTest(what):
                self.block(srv, coords, blocking)
                self.assertEqual(self.routes(srv), FREE | changed)
                self.block(srv, coords, blocking & ~1)
                self.assertEqual(self.routes(srv), FREE)

        # A point box with a negative value switches every area on again.
        self.block(srv, box(2, 2), 1)
        self.block(srv, box(4, 4), 1)
        self.assertEqual(self.routes(srv), {(1, 3): 0, (1, 5): 0, (5, 4): 0})
        self.block(srv, [300, 30, 40, 300, 30, 40], -1)
        self.assertEqual(self.routes(srv), FREE)


if __name__ == "__main__":
    unittest.main()
