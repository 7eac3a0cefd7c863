"""The movement calls of the bot library through the game module's traps, on
one generated world (tools/fixtures/make_navworld.py) whose links are
written into its navigation file: the point ahead on a bot's route, the
first route point a goal sees, walking in a direction at ledges over lava
and over a floor, and the test hook's straight-move and route displays.

Coordinates are origin space: a standing bot on a floor of height h has
origin z = h; the map's floor lies 24 below it and the walls 18 beyond an
area's sides. Bots, goals and links stand 1 unit above the floors, inside
their areas rather than on their bottom sides. The bot of the probes is client 0 and thinks every 0.1 s.

The world, areas in scene order (area 1 first):
  Route row (y 0..64, floors at 0): areas 1 to 4 along x, 128 each
  (x 0..512). Links: 1 -> 2 walking at x 128, 2 -> 3 a teleporter from
  (224, 32, 1) to (320, 32, 1), 3 -> 4 walking at x 384, and walks back
  from each area to the one before.
  Sealed cells (y 512..576): 22 areas of 64 units, cell k (1..22, area
  4 + k) at x 128 (k - 1) .. 128 (k - 1) + 64. Grown by the standing box
  the cells keep 28 units of rock between them, so no point of one cell
  sees a point of another. Link k joins cell k to cell k + 1 from
  (128 (k - 1) + 56, 544, 1) to (128 k + 8, 544, 1), and a link back the
  other way.
  Lava ledge (y 1024..1088): area 27 a floor at 64 (x 0..128), area 28
  the pit floor at 0 beyond it (x 128..384), lava in the map up to the
  pit floor's origin height and the area marked as lava.
  Floor ledge (y 1536..1600): the same without lava (areas 29 and 30).
"""

import os
import re
import sys
import unittest

import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures"))
import make_navworld  # noqa: E402

BOTS = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1", "+set", "tg_predictload",
        "1"]

WALK, TELEPORT = 2, 10
AAS_CONTENTS_LAVA = 0x2
ENGINE_CONTENTS_LAVA = 0x8
ONGROUND = 0x2
NORMAL = 2
JUMP_ACTION = 0x8
# The test hook's travel flags, walking and teleporters among them.
TRAVELFLAGS = "0x13C0FBE"
CELLS = 22
# The route display's travel-time line has no line end of its own.
HOOK_DONE = r"tg move hook 0$"


def area(x0, x1, y0, y1, z0, z1, **keys):
    out = {"mins": [x0, y0, z0], "maxs": [x1, y1, z1]}
    out.update(keys)
    return out


def link(a, b, kind, start, end):
    return {"from": a, "to": b, "type": kind, "time": 100, "start": list(start), "end": list(end)}


def cell_link(k):
    return link(4 + k, 5 + k, WALK, (128 * (k - 1) + 56, 544, 1), (128 * k + 8, 544, 1))


AREAS = ([area(128 * i, 128 * (i + 1), 0, 64, 0, 64) for i in range(4)]
         + [area(128 * (k - 1), 128 * (k - 1) + 64, 512, 576, 0, 64) for k in range(1, CELLS + 1)]
         + [area(0, 128, 1024, 1088, 64, 128), area(128, 384, 1024, 1088, 0, 128, contents=AAS_CONTENTS_LAVA),
            area(0, 128, 1536, 1600, 64, 128), area(128, 384, 1536, 1600, 0, 128)])

# Every area with links comes before every area without: the navigation
# writer numbers an area within its cluster by its area number, and the
# library routes only through the first ones, as many as have links.
LINKS = ([link(1, 2, WALK, (128, 32, 1), (128, 32, 1)), link(2, 3, TELEPORT, (224, 32, 1), (320, 32, 1)),
          link(3, 4, WALK, (384, 32, 1), (384, 32, 1))]
         + [link(a + 1, a, WALK, (128 * a, 32, 1), (128 * a, 32, 1)) for a in (1, 2, 3)]
         + [cell_link(k) for k in range(1, CELLS)]
         + [link(5 + k, 4 + k, WALK, (128 * k + 8, 544, 1), (128 * (k - 1) + 56, 544, 1)) for k in range(1, CELLS)])

SCENE = {
    "areas": AREAS,
    "reachability": LINKS,
    "clusters": True,
    "shaders": [{"name": "solid", "surface": 0, "contents": 1},
                {"name": "lava", "surface": 0, "contents": ENGINE_CONTENTS_LAVA}],
    # The lava fills the pit (map floor at -24) up to z 0.
    "brushes": [{"mins": [110, 1006, -24], "maxs": [402, 1106, 0], "shader": 1}],
    "entities": [{"classname": "worldspawn"}, {"classname": "info_player_start", "origin": "64 32 0"}],
}


class BotMovesTest(ServerTestCase):
    def start(self):
        bsp, aas = make_navworld.build(SCENE)
        base = svhelp.base_files(maps=(), extra={"ovmain/maps/moves.bsp": bsp, "ovmain/maps/moves.aas": aas})
        srv = svhelp.start_map(self, map_name="moves", args=BOTS, base=base)
        self.assertRegex(srv.stderr(), r"(?m)^tg predict load 0$")
        srv.command("tg_botlib frame 1", r"^tg botlib frame 0$")
        self.assertRegex(srv.stderr(), r"(?m)^AAS initialized\.$")
        return srv

    def probe(self, srv, line, reply):
        return srv.command("tg_botlib %s" % line, r"^tg move %s (.*)$" % reply).group(1)

    def output(self, srv, line, last):
        """What the server printed from sending the line up to its last line."""
        before = len(srv.stderr())
        m = srv.command(line, last)
        return srv.stderr()[before:m.end()]

    def state(self, srv, origin, velocity=(0, 0, 0), areanum=0):
        handle = self.probe(srv, "movealloc", "alloc")
        self.assertNotEqual(handle, "0")
        self.probe(srv, "moveinit %s %g %g %g %g %g %g %d %d %d" % ((handle,) + tuple(origin) + tuple(velocity) +
                                                                     (NORMAL, ONGROUND, areanum)), "init")
        return handle

    def test_view_target_along_the_route(self):
        srv = self.start()
        bot = self.state(srv, (64, 32, 1), areanum=1)
        # Without a link being followed there is no target.
        self.assertEqual(self.probe(srv, "moveview %s 4 448 32 1 %s 1000" % (bot, TRAVELFLAGS), "view"),
                         "0 target=-1 -1 -1")
        moved = self.probe(srv, "movegoal %s 4 448 32 1 %s" % (bot, TRAVELFLAGS), "goal")
        self.assertRegex(moved, r"^failure=0 traveltype=%d " % WALK)
        cases = [
            # From (64, 32, 1): 64 to the first link (zero long) at x 128,
            # then 96 to the teleporter's start at x 224, where the walk ends
            # however far the look-ahead reaches.
            (4, "448 32 1", 1000, "1 target=224 32 1"),
            (4, "448 32 1", 100, "1 target=164 32 1"),
            (4, "448 32 1", 50, "1 target=114 32 1"),
            (4, "448 32 1", 0, "0 target=-1 -1 -1"),
            # The first link ends in the goal area: the walk ends at the
            # goal's origin, 64 + 64 from the bot.
            (2, "192 32 1", 1000, "1 target=192 32 1"),
            (2, "192 32 1", 100, "1 target=164 32 1"),
        ]
        for goalarea, origin, lookahead, expected in cases:
            with self.subTest(goal=goalarea, lookahead=lookahead):
                self.assertEqual(self.probe(srv, "moveview %s %d %s %s %g" % (bot, goalarea, origin, TRAVELFLAGS,
                                                                              lookahead), "view"), expected)
        self.assertEqual(self.probe(srv, "movefree %s" % bot, "free"), "done")
        self.assertEqual(self.probe(srv, "moveview %s 4 448 32 1 %s 1000" % (bot, TRAVELFLAGS), "view"),
                         "0 target=-1 -1 -1")
        srv.quit()

    def test_first_visible_route_point(self):
        srv = self.start()

        def cell(k, x=32):
            return "%d %g 544 1" % (4 + k, 128 * (k - 1) + x)

        cases = [
            # Goal in cell 21: link 20 ends in the goal area, its end is taken.
            (cell(21), "1 target=2568 544 1"),
            # Goal in cell 22: links 1 to 20 are followed, none seen, and the
            # twentieth ends in cell 21, short of the goal.
            (cell(22), "0 target=-1 -1 -1"),
            # Goal area 7 (cell 3) but its origin in the first cell: the start
            # of link 1 is seen first.
            ("7 40 544 1", "1 target=56 544 1"),
            # Its origin in cell 2: link 1's end is seen, its start is not.
            ("7 160 544 1", "1 target=136 544 1"),
            # The goal's own area: reached before any link.
            (cell(1, 48), "0 target=-1 -1 -1"),
            ("0 2592 544 1", "0 target=-1 -1 -1"),
        ]
        for goal, expected in cases:
            with self.subTest(goal=goal):
                self.assertEqual(self.probe(srv, "movevisible 32 544 1 5 %s %s" % (goal, TRAVELFLAGS), "visible"),
                                 expected)
        # The bot in no area.
        self.assertEqual(self.probe(srv, "movevisible 32 544 1 0 %s %s" % (cell(21), TRAVELFLAGS), "visible"),
                         "0 target=-1 -1 -1")
        srv.quit()

    def test_walking_in_a_direction(self):
        srv = self.start()
        # Speed 400 and think time 0.1: a walk that gets less than 20 units
        # away is refused. Taken moves press jump only over a gap.
        cases = [
            # Open floor ahead: two predicted frames at walking speed 300
            # cover 60 units.
            ("open floor", (32, 32, 1), (0, 0, 0), 1, (1, 0, 0), "1 actions=0 dir=1 0 0 speed=400"),
            # A wall 4 units ahead.
            ("wall", (32, 60, 1), (0, 0, 0), 1, (0, 1, 0), "0 actions=0 dir=0 0 0 speed=0"),
            # Running at 300 off the ledge: the gap ahead makes it a jump;
            # about 0.95 s in the air carry the bot 285 on, onto the pit
            # floor, with floor ahead to the wall. Over lava the fall enters
            # it and the walk is refused.
            ("floor ledge", (64, 1568, 65), (300, 0, 0), 29, (1, 0, 0),
             "1 actions=%d dir=1 0 0 speed=400" % JUMP_ACTION),
            ("lava ledge", (64, 1056, 65), (300, 0, 0), 27, (1, 0, 0), "0 actions=0 dir=0 0 0 speed=0"),
            # Standing at the ledge the jump has no run-up (air control adds
            # 30 units a second): it lands back on the ledge, gap ahead.
            ("standing at a ledge", (64, 1568, 65), (0, 0, 0), 29, (1, 0, 0), "0 actions=0 dir=0 0 0 speed=0"),
        ]
        for name, origin, velocity, areanum, direction, expected in cases:
            with self.subTest(case=name):
                bot = self.state(srv, origin, velocity, areanum)
                self.assertEqual(self.probe(srv, "movedir %s %g %g %g 400 0" % ((bot,) + direction), "dir"),
                                 expected)
                self.probe(srv, "movefree %s" % bot, "free")
        srv.quit()

    def test_hook_straight_move_and_route_displays(self):
        srv = self.start()
        # Route display: flag 1 makes the position in area 4 the goal.
        out = self.output(srv, "tg_botlib movehook 1 448 32 1", HOOK_DONE)
        self.assertRegex(out, r"(?m)^new area 4, cluster 1, presence type \d+$")
        self.assertRegex(out, r"(?m)^new goal 448\.0 32\.0 1\.0 area 4$")
        # From area 1 the route's next link (1 -> 2) is new and is shown.
        out = self.output(srv, "tg_botlib movehook 0 64 32 1", HOOK_DONE)
        self.assertRegex(out, r"(?m)^new area 1, cluster 1, presence type \d+$")
        routed = srv.command("tg_botlib route 1 4 %s 64 32 1" % TRAVELFLAGS, r"^tg botlib route (\d+)$").group(1)
        self.assertNotEqual(routed, "0")
        self.assertIn("\rtravel time to goal (4) = %s  " % routed, out)
        self.assertIn("Travel Type: \n", out)
        # Again from there: only the travel time.
        out = self.output(srv, "tg_botlib movehook 0 64 32 1", HOOK_DONE)
        self.assertIn("\rtravel time to goal (4) = ", out)
        self.assertNotIn("new area", out)
        self.assertNotIn("Travel Type", out)

        # Straight-move display: a line is printed only when the result
        # changes. From (64, 32, 1) the straight line to the goal crosses
        # open floor and enters area 4 at x 384, 320 units or about 21
        # frames of 15 units; from the cell at (416, 544, 1) it runs almost
        # straight at the cell's -y wall and is blocked.
        srv.command("tg_botlib var bot_debug 9", r"^tg botlib var 0$")
        cases = [("64 32 1", "SUCCESS"), ("64 32 1", None), ("416 544 1", "FAILURE"), ("416 544 1", None),
                 ("64 32 1", "SUCCESS")]
        for n, (origin, expected) in enumerate(cases):
            with self.subTest(call=n, origin=origin):
                out = self.output(srv, "tg_botlib movehook 0 %s" % origin, HOOK_DONE)
                self.assertEqual(re.findall(r"(?m)^DirectMove: (.*)$", out), [expected] if expected else [])
                self.assertNotIn("travel time to goal", out)
        srv.quit()


if __name__ == "__main__":
    unittest.main()
