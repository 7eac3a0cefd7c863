"""Reachabilities and clusters that the bot library computes while the server
runs, on a world holding one of each way of travel: walking on equal floor,
a step, a barrier, a wall too high to jump, ledges of 100, 200 and 300
units, a ladder, water, a jump pad, a teleporter, an elevator, a bobbing
platform and a designer jump. The map and its navigation file come from one
scene of boxes (tools/fixtures/make_navworld.py); the navigation file has no
links and no clusters, so the library computes them a slice per frame,
stores them and writes the file back. The test decodes the written file and
compares its links with travel times worked out by hand below.

The game's init loads the navigation file ("tg_predictload") and the
library's frames are run one at a time ("tg_botlib frame").

Physics used in the hand derivations: gravity g = 800, walk speed 300,
step 18, barrier 49, jump velocity 270. Times are hundredths of a second,
truncated when stored, and every stored time below 4 becomes 4.
  fall delta(h)   = 0.0002 * g * |h| = 0.16 |h|
  fall penalty(h) = +400 when the fall delta exceeds 25, +900 more above 40
  fall time(h)    = |h| * 50 / g + 300
  distance time   = d * 240 / 300 + 500
"""

import os
import re
import sys
import unittest

import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures"))
import make_navworld  # noqa: E402
from navscene import (AREA_LIQUID, BARRIERJUMP, CONTENTS_JUMPPAD, CONTENTS_TELEPORTER,  # noqa: E402
                      CONTENTS_WATER, ELEVATOR, FUNCBOB, JUMP, JUMPPAD, LADDER, SHADER_TRIGGER, SHADER_WATER,
                      SHADERS, SWIM, TELEPORT, WALK, WALKOFFLEDGE, NavFile)

BOTS = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1", "+set", "tg_predictload",
        "1"]


STATISTICS = ["swim", "equal floor", "step", "barrier", "waterjump", "walkoffledge", "jump", "ladder", "walk",
              "teleport", "funcbob", "elevator", "grapple", "rocketjump", "jumppad"]

# Each feature stands on its own island, 2000 units from the next along x,
# farther apart than any jump (2 * 447.41), so no link joins two islands.
ISLAND = 2000


def box(island, x0, x1, z0, z1, y0=0, y1=64, **keys):
    """An area of the scene in origin space: x relative to its island."""
    out = {"mins": [island * ISLAND + x0, y0, z0], "maxs": [island * ISLAND + x1, y1, z1]}
    out.update(keys)
    return out


def at(island, x, y, z):
    return "%g %g %g" % (island * ISLAND + x, y, z)


def brush(island, mins, maxs, model=0, shader=SHADER_TRIGGER):
    return {"mins": [island * ISLAND + mins[0], mins[1], mins[2]],
            "maxs": [island * ISLAND + maxs[0], maxs[1], maxs[2]], "model": model, "shader": shader}


AREAS = [
    # Island 0: a row of floors at 0, 0, 10, 40 and 100 (areas 1 to 5).
    box(0, 0, 64, 0, 128), box(0, 64, 128, 0, 128), box(0, 128, 192, 10, 138), box(0, 192, 256, 40, 168),
    box(0, 256, 320, 100, 228),
    # Island 1: floors at 600, 500, 300 and 0, drops of 100, 200, 300 (6 to 9).
    box(1, 0, 64, 600, 728), box(1, 64, 128, 500, 728), box(1, 128, 192, 300, 728), box(1, 192, 320, 0, 728),
    # Island 2: a ladder on the +x wall of two areas stacked (10, 11).
    box(2, 0, 64, 0, 128, ladder=["+x"]), box(2, 0, 64, 128, 256, ladder=["+x"]),
    # Island 3: water: two pools side by side and a small one (12 to 14).
    box(3, 0, 64, 0, 64, contents=CONTENTS_WATER, areaflags=AREA_LIQUID),
    box(3, 64, 128, 0, 64, contents=CONTENTS_WATER, areaflags=AREA_LIQUID),
    box(3, 128, 136, 0, 8, y0=28, y1=36, contents=CONTENTS_WATER, areaflags=AREA_LIQUID),
    # Island 4: a teleporter area and the floor its destination is on (15, 16).
    box(4, 0, 64, 0, 128, contents=CONTENTS_TELEPORTER), box(4, 64, 128, 0, 128),
    # Island 5: a jump-pad area and a long floor to land on (17, 18).
    box(5, 0, 64, 0, 256, contents=CONTENTS_JUMPPAD), box(5, 64, 640, 0, 256),
    # Island 6: the elevator's lower floor and its upper floor 96 higher (19, 20).
    box(6, 0, 128, 0, 128), box(6, 128, 256, 96, 224),
    # Island 7: the bobbing platform's lower floor, its shaft, and the upper
    # floor 192 higher (21 to 23).
    box(7, 0, 128, 0, 128), box(7, 64, 128, 128, 320), box(7, 128, 256, 192, 320),
    # Island 8: two floors with solid rock between them, 402 apart (24, 25).
    box(8, 0, 64, 0, 128), box(8, 402, 466, 0, 128),
    # Island 9: a pool with pools beside it on +x and +y and above it (26 to 29).
    box(9, 0, 64, 0, 64, contents=CONTENTS_WATER, areaflags=AREA_LIQUID),
    box(9, 64, 128, 0, 64, contents=CONTENTS_WATER, areaflags=AREA_LIQUID),
    box(9, 0, 64, 0, 64, y0=64, y1=128, contents=CONTENTS_WATER, areaflags=AREA_LIQUID),
    box(9, 0, 64, 64, 128, contents=CONTENTS_WATER, areaflags=AREA_LIQUID),
]
NUMAREAS = len(AREAS) + 1  # with area 0

BRUSHES = [
    # Water over the pools of islands 3 and 9, grown by the standing box as
    # the open space is.
    brush(3, (-18, -18, -24), (154, 82, 112), shader=SHADER_WATER),
    brush(9, (-18, -18, -24), (146, 146, 176), shader=SHADER_WATER),
    # Model 1: the teleporter's trigger, inside area 15.
    brush(4, (8, 8, -24), (56, 56, 40), model=1),
    # Model 2: the jump pad's trigger on the floor of area 17 (the floor of
    # origin height 0 is at z -24 in the map).
    brush(5, (8, 8, -24), (56, 56, 8), model=2),
    # Model 3: the elevator at its top, level with the upper floor (origin
    # height 96, z 72 in the map).
    brush(6, (72, 8, 64), (120, 56, 72), model=3),
    # Model 4: the bobbing platform, centre at z 60.
    brush(7, (72, 8, 48), (120, 56, 72), model=4),
]

ENTITIES = [
    {"classname": "worldspawn"},
    {"classname": "trigger_teleport", "model": "*1", "target": "arrival"},
    {"classname": "misc_teleporter_dest", "targetname": "arrival", "origin": at(4, 96, 32, 40)},
    {"classname": "trigger_push", "model": "*2", "target": "apex"},
    {"classname": "target_position", "targetname": "apex", "origin": at(5, 232, 32, 92)},
    {"classname": "func_plat", "model": "*3", "height": "96", "speed": "200"},
    {"classname": "func_bobbing", "model": "*4", "height": "96"},
    {"classname": "bot_jump_source", "target": "far", "origin": at(8, 32, 32, 40)},
    {"classname": "bot_jump_dest", "targetname": "far", "origin": at(8, 434, 32, 40)},
]

SCENE = {"areas": AREAS, "brushes": BRUSHES, "shaders": SHADERS, "models": 5, "entities": ENTITIES}


def x(island, v):
    return island * ISLAND + v


def expected_links(nav):
    """(from, to, type, time, facenum, edgenum) worked out from the rules."""
    y0, y1 = 0, 64

    def line(island, xv, z):
        return (x(island, xv), y0, z), (x(island, xv), y1, z)

    return [
        # Equal floor both ways: time 1, stored as 4; edgenum the signed entry
        # of the shared floor edge in the source area's floor.
        (1, 2, WALK, 4, 0, nav.floor_entry(1, *line(0, 64, 0))),
        (2, 1, WALK, 4, 0, nav.floor_entry(2, *line(0, 64, 0))),
        # Step up 10 (below the step height 18): time 0, stored as 4;
        # edgenum the number of the source's floor edge.
        (2, 3, WALK, 4, 0, nav.edge(*line(0, 128, 0))),
        # Walking down 10 (less than a step): time 1, stored as 4.
        (3, 2, WALK, 4, 0, nav.edge(*line(0, 128, 10))),
        # A barrier of 30 (0 < 30 < 49): the fixed barrier-jump time 900.
        (3, 4, BARRIERJUMP, 900, 0, nav.edge(*line(0, 192, 10))),
        # Down 30, a step or more: walk off the ledge, fall time
        # 30 * 50 / 800 + 300 = 301.875 -> 301; fall delta 4.8, no penalty.
        (4, 3, WALKOFFLEDGE, 301, 0, nav.edge(*line(0, 192, 40))),
        # Down 60: 60 * 50 / 800 + 300 = 303.75 -> 303; delta 9.6.
        (5, 4, WALKOFFLEDGE, 303, 0, nav.edge(*line(0, 256, 100))),
        # Ledge of 100: 100 * 50 / 800 + 300 = 306.25 -> 306; delta 16.
        (6, 7, WALKOFFLEDGE, 306, 0, nav.edge(*line(1, 64, 600))),
        # Ledge of 200: 312.5 + 400 (delta 32 > 25) = 712.5 -> 712.
        (7, 8, WALKOFFLEDGE, 712, 0, nav.edge(*line(1, 128, 500))),
        # Ledge of 300: 318.75 + 400 + 900 (delta 48 > 40) = 1618.75 -> 1618.
        (8, 9, WALKOFFLEDGE, 1618, 0, nav.edge(*line(1, 192, 300))),
        # The ladder: both ladder faces vertical and parallel, sharing their
        # edge at height 128: one link each way, time 10, facenum the source's
        # ladder face entry, edgenum the shared edge.
        (10, 11, LADDER, 10, nav.ladder_face(10), nav.edge(*line(2, 64, 128))),
        (11, 10, LADDER, 10, nav.ladder_face(11), nav.edge(*line(2, 64, 128))),
        # Swimming through the shared face: time 1 + 200, as the destination's
        # volume by the stored-plane rule is below 800 for each of these
        # pools. For area 13 (first face the one shared with 12, at x = 64,
        # so c.x = 64): x terms (128 - 64) * 64 for the face to 14 and
        # (-128 + 64) * 4032 for the wall beside it, the y and z walls
        # -64 * 4096 each whichever corner c is: total / 3 < 0. Area 12 (first
        # face the wall at x = 0): 64 * 4096 - 2 * 64 * 4096 < 0. Area 14
        # (first face the one shared with 13): -3 * 8 * 64 / 3 = -512.
        (12, 13, SWIM, 201, nav.shared_face(12, 13), 0),
        (13, 12, SWIM, 201, nav.shared_face(12, 13), 0),
        (13, 14, SWIM, 201, nav.shared_face(13, 14), 0),
        (14, 13, SWIM, 201, nav.shared_face(13, 14), 0),
        # Into pool 26 the time stays 1 (stored as 4): its first face is its
        # wall at x = 0, whose first edge (as the writer winds it) starts at
        # c = (0, 0, 64); its open faces at x = 64 and y = 64 add 64 * 4096
        # each, its floor gives (0 - 64) * 4096 and the rest 0, so the volume
        # is 64 * 4096 / 3 >= 800. Out of it into 27, 28 and 29 (first face
        # the one shared with 26, the walls on the other sides -64 * 4096
        # each), 201.
        (27, 26, SWIM, 4, nav.shared_face(26, 27), 0),
        (28, 26, SWIM, 4, nav.shared_face(26, 28), 0),
        (29, 26, SWIM, 4, nav.shared_face(26, 29), 0),
        (26, 27, SWIM, 201, nav.shared_face(26, 27), 0),
        (26, 28, SWIM, 201, nav.shared_face(26, 28), 0),
        (26, 29, SWIM, 201, nav.shared_face(26, 29), 0),
        # The teleporter: time 50, facenum and edgenum 0; back from the
        # destination floor onto the teleporter area's floor, equal floor.
        (15, 16, TELEPORT, 50, 0, 0),
        (16, 15, WALK, 4, 0, nav.floor_entry(16, *line(4, 64, 0))),
        # The jump pad: trigger centre m = (32, 32, -8), target 100 higher and
        # 200 along x: t = sqrt(100 / (0.5 * 800)) = 0.5, push (200 / 0.5 *
        # 1.1, 0, 800 * 0.5) = (440, 0, 400); a direct flight, time 200,
        # facenum the vertical speed 400, edgenum the horizontal speed 440.
        (17, 18, JUMPPAD, 200, 400, 440),
        (18, 17, WALK, 4, 0, nav.floor_entry(18, *line(5, 64, 0))),
        # The elevator: height 96 at speed 200: 96 * 100 / 200 = 48; facenum
        # the model 3, edgenum the height.
        (19, 20, ELEVATOR, 48, 3, 96),
        # Off the upper floor, 96 down: 96 * 50 / 800 + 300 = 306; delta 15.36.
        (20, 19, WALKOFFLEDGE, 306, 0, nav.edge(*line(6, 128, 96))),
        # The bobbing platform, vertical (spawnflags 0): centre z 60, height
        # 96, so boarded at 60 - 96 = -36 and left at 60 + 96 = 156; its top
        # at those ends is level with the floors of 21 (origin height 0) and
        # 23 (192). Time 300, facenum (0 << 16) | 4, edgenum (-36 << 16) |
        # (156 & 0xFFFF).
        (21, 23, FUNCBOB, 300, 4, (-36 << 16) | 156),
        # Off the upper floor down the shaft, 192: 192 * 50 / 800 + 300 = 312
        # + 400 (delta 30.72 > 25) = 712.
        (23, 21, WALKOFFLEDGE, 712, 0, nav.edge(*line(7, 128, 192))),
        # The designer jump: both ends dropped to the floor, 402 apart on
        # level floors: 402 * 240 / 300 + 500 = 821.6 -> 821, no fall penalty.
        (24, 25, JUMP, 821, 0, 0),
    ]


# The table above is every link of the world. Among the pairs it leaves
# without one: a wall of 60 is above the barrier height 49 and the jump
# height 45.56; the ledges cannot be climbed; the shaft above the bobbing
# platform's lower floor (22) has no floor; area 25 is only landed on.


# Clustering of the feature world, by hand. Every area admits both presence
# types, so a candidate portal is one grounded area whose open faces lie on
# two planes, one on each side, next to no portal: 2 (between 1 and 3), 4
# (3 and 5; 3 borders portal 2), 7 (6 and 8) and the pool 13 (12 and 14):
# "4 possible portals". Attempt 0: clusters flood through the links from
# the lowest seed; nothing links area 8 or 9 to area 7 (the ledges only go
# down), so portal 7 gets no back cluster and is demoted. Attempt 1 keeps
# 2, 4 and 13 (portal records 1 to 3, "4 portals created" with the
# placeholder) and makes the clusters, each with its areas that have links
# and its portal sides:
#   1 {1} + side 2: 2       2 {3} + sides 2, 4: 3    3 {5} + side 4: 2
#   4 {6 7 8 9}: 3 (9 has no links)                  5 {10 11}: 2
#   6 {12} + side 13: 2     7 {14} + side 13: 2      8 {15 16}: 2
#   9 {17 18}: 2           10 {19 20}: 2            11 {21 23}: 2
#  12 {24 25}: 1 (25 is only landed on)             13 {26 27 28 29}: 4
# 22 has no cluster (no link in or out); pool 26 has open faces on three
# planes. "14 clusters created"; the sum 29 and the squares 71 give
# 3 * (71 + 4 * 29).
FEATURE_CLUSTERS = [2, 3, 2, 3, 2, 2, 2, 2, 2, 2, 2, 1, 4]
FEATURE_CLUSTERING = ("     0 forced portals\n\r     4 possible portals\n\r     0 removed portal areas\r     0\r     1\n"
                      "     4 portals created\n    14 clusters created\n" +
                      "".join("cluster %d has %d reachability areas\n" % (c + 1, k)
                              for c, k in enumerate(FEATURE_CLUSTERS)) +
                      "    29 total reachability areas\n   561 AAS memory/CPU usage (the lower the better)\n")
# Portal records: (area, front cluster, back cluster).
FEATURE_PORTALS = [(2, 1, 2), (4, 2, 3), (13, 6, 7)]

CONTENTS_CLUSTERPORTAL, CONTENTS_AUTOPORTAL, CONTENTS_VIEWPORTAL = 0x8, 0x20, 0x200
PRESENCE_CROUCH = 4

# The second world. Island 0: two rooms joined by a passage where only a
# crouching player fits (areas 1 to 3). Island 1: a hub area that the
# designer made a portal (4 to 7), with a room on three of its sides.
PORTAL_AREAS = [
    box(0, 0, 64, 0, 128), box(0, 64, 128, 0, 128, presencetype=PRESENCE_CROUCH), box(0, 128, 192, 0, 128),
    box(1, -64, 0, 0, 128), box(1, 0, 64, 0, 128, contents=CONTENTS_CLUSTERPORTAL), box(1, 64, 128, 0, 128),
    box(1, 0, 64, 0, 128, y0=64, y1=128),
]
PORTAL_SCENE = {"areas": PORTAL_AREAS}
# By hand: one forced portal (5). The passage 2 has fewer presence types
# than its neighbours, so it is a group of its own; its open faces lie on
# the planes x = 64 and x = 128 with one room on each: "1 possible
# portals". The rooms have one open face each, the hub is a portal already.
# Attempt 0: 1 floods cluster 1 and reaches portal 2 as its front, 3
# cluster 2 as its back; 4, 6 and 7 seed clusters 3, 4 and 5, each linking
# into the hub: the third cluster demotes it and the attempt fails.
# Attempt 1: clusters {1} + side 2, {3} + side 2 and {4 5 6 7}: 2, 2 and 4
# areas with links, sum 8, squares 24, two portal records with the
# placeholder: 3 * (24 + 2 * 8) = 120.
PORTAL_CLUSTERING = ("     1 forced portals\n\r     1 possible portals\n\r     0 removed portal areas\r     0\r     1\n"
                     "     2 portals created\n     4 clusters created\ncluster 1 has 2 reachability areas\n"
                     "cluster 2 has 2 reachability areas\ncluster 3 has 4 reachability areas\n"
                     "     8 total reachability areas\n   120 AAS memory/CPU usage (the lower the better)\n")


def progress_frames(areas):
    """What each frame of the pair computation prints as its progress. A
    slice ends after each area, except that teleporter and jump-pad areas
    never end one; the last area's frame prints 100%."""
    numareas = len(areas) + 1
    frames = []
    for i in range(1, numareas):
        if areas[i - 1].get("contents", 0) & (CONTENTS_TELEPORTER | CONTENTS_JUMPPAD) and i < numareas - 1:
            continue
        p = i + 1
        frames.append(100.0 if p == numareas else (p * 1000 // numareas) * 0.1)
    return frames


class BotLibraryFeatureWorldTest(ServerTestCase):
    def frame(self, srv, n):
        """Runs one library frame; the text it printed."""
        before = len(srv.stderr())
        m = srv.command("tg_botlib frame %g" % (n * 0.05), r"tg botlib frame -?\d+\n")
        return srv.stderr()[before:m.start()]

    def start(self, scene, name):
        bsp, aas = make_navworld.build(scene)
        base = svhelp.base_files(maps=(), extra={"ovmain/maps/%s.bsp" % name: bsp,
                                                 "ovmain/maps/%s.aas" % name: aas})
        srv = svhelp.start_map(self, map_name=name, args=BOTS, base=base)
        self.assertRegex(srv.stderr(), r"(?m)^tg predict load 0$")
        return srv

    def compute(self, srv, scene, name):
        """Runs the frames of the computation and checks what each prints;
        returns the statistics, the clustering's text and the written file."""
        n = 0
        for percent in progress_frames(scene["areas"]):
            n += 1
            with self.subTest(frame=n):
                text = self.frame(srv, n)
                self.assertIn("\r%6.1f%%" % percent, text)
                self.assertEqual("calculating reachability..." in text, n == 1)
                self.assertEqual("please wait while storing reachability..." in text, percent == 100.0)
                self.assertNotIn("reach swim", text)

        # The store: entity kinds, the statistics in their order, the store.
        text = self.frame(srv, n + 1)
        found = [re.search(r"(?m)^ *(\d+) reach %s$" % kind, text) for kind in STATISTICS]
        self.assertTrue(all(found), text)
        starts = [m.start() for m in found]
        self.assertEqual(starts, sorted(starts))
        counts = {kind: int(m.group(1)) for kind, m in zip(STATISTICS, found)}
        self.assertTrue(text.rstrip("\n").endswith("calculating clusters..."), text)
        self.assertNotIn("AAS initialized.", text)

        # Clustering, the write and the initialisation in the next frame.
        text = self.frame(srv, n + 2)
        self.assertIn("maps/%s.aas written succesfully\n" % name, text)
        self.assertIn("AAS initialized.", text)
        clustering = text[:text.index("writing maps/")]
        with open(os.path.join(srv.home, "ovmain", "maps", "%s.aas" % name), "rb") as f:
            nav = NavFile(f.read())

        # The written file has links and clusters: after a new spawn the
        # first frame initialises.
        srv.command("map %s" % name, r"^tg predict load 0$", timeout=20)
        srv.wait_for(svhelp.SPAWN_END, timeout=20)
        text = self.frame(srv, n + 3)
        self.assertIn("AAS initialized.", text)
        for step in ("calculating reachability", "calculating clusters", "portals created", "written"):
            self.assertNotIn(step, text)
        return counts, clustering, nav

    def test_feature_world_links_are_computed_stored_and_reloaded(self):
        srv = self.start(SCENE, "features")
        self.assertRegex(srv.stderr(), r"(?m)^1 weapon jump areas$")
        counts, clustering, nav = self.compute(srv, SCENE, "features")

        got = sorted((area,) + link for area in range(1, NUMAREAS) for link in nav.links(area))
        self.assertEqual(got, sorted(expected_links(nav)))

        # Per area the entity links come first (newest first), the pair
        # links after them; the teleporter and jump-pad areas have no pair
        # links of their own.
        self.assertEqual(nav.links(15), [(16, TELEPORT, 50, 0, 0)])
        self.assertEqual(nav.links(17), [(18, JUMPPAD, 200, 400, 440)])

        # Every link made is counted once, under its kind.
        by_type = {}
        for r in nav.reach[1:]:
            by_type[r[9]] = by_type.get(r[9], 0) + 1
        self.assertEqual(sum(counts.values()), len(nav.reach) - 1, counts)
        self.assertEqual(counts, {"swim": 10, "equal floor": 4, "step": 1, "barrier": 1, "waterjump": 0,
                                  "walkoffledge": 7, "jump": 1, "ladder": 2, "walk": 1, "teleport": 1,
                                  "funcbob": 1, "elevator": 1, "grapple": 0, "rocketjump": 0, "jumppad": 1})

        self.assertEqual(clustering, FEATURE_CLUSTERING)
        self.assertEqual(nav.portals(), FEATURE_PORTALS)
        self.assertEqual([nav.settings[a][3] for a in (2, 4, 7, 13, 22)], [-1, -2, 4, -3, 0])

    def test_passage_portal_is_found_and_a_portal_between_three_clusters_is_dropped(self):
        srv = self.start(PORTAL_SCENE, "portals")
        counts, clustering, nav = self.compute(srv, PORTAL_SCENE, "portals")
        self.assertEqual(clustering, PORTAL_CLUSTERING)
        self.assertEqual(nav.portals(), [(2, 1, 2)])
        # The passage carries the portal bits; the hub keeps only the mark
        # that it was a portal when the detection ended, and is an area of
        # cluster 3 like its rooms.
        contents = [nav.settings[a][0] for a in (2, 5)]
        self.assertEqual(contents, [CONTENTS_CLUSTERPORTAL | CONTENTS_AUTOPORTAL | CONTENTS_VIEWPORTAL,
                                    CONTENTS_VIEWPORTAL])
        self.assertEqual([nav.settings[a][3] for a in range(1, 8)], [1, -1, 2, 3, 3, 3, 3])
        # Into the crouch-only passage the walk costs 300 more (1 + 300);
        # out of it, and through the hub, plain walks.
        self.assertEqual(nav.links(1), [(2, WALK, 301, 0, nav.floor_entry(1, (64, 0, 0), (64, 64, 0)))])
        self.assertEqual(nav.links(2)[0][:3], (3, WALK, 4))


if __name__ == "__main__":
    unittest.main()
