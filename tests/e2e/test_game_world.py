"""World sectors and entity traces as the game module sees them: linking,
traces, contents, visibility through area portals, box queries and the
"sectorlist" command, on a map with two areas joined by a door."""

import re
import unittest

import ovtest
import svhelp
from ovtest import ServerTestCase

# A floor, two areas (x < 0 and x > 0) and a door model standing on the
# line between them.
WORLD_SCENE = {
    "brushes": [
        {"mins": [-512, -512, -64], "maxs": [512, 512, 0]},
        {"mins": [-8, -64, 0], "maxs": [8, 64, 128], "model": 1},
    ],
    "cells": [
        {"mins": [-512, -512, 0], "maxs": [0, 512, 256], "cluster": 0, "area": 0},
        {"mins": [0, -512, 0], "maxs": [512, 512, 256], "cluster": 1, "area": 1},
    ],
    "entities": [
        {"classname": "worldspawn"},
        {"classname": "info_player_start", "origin": "-200 0 40"},
        {"classname": "test_mover", "origin": "100 100 32"},
        {"classname": "test_broadcast", "origin": "-100 -100 32"},
        {"classname": "test_noclient", "origin": "-100 200 32"},
        {"classname": "test_filtered", "origin": "200 -200 32", "contents": "8"},
        {"classname": "func_door", "model": "*1", "origin": "0 0 0"},
    ],
}

BOX_SOLID = 8 | (8 << 8) | (40 << 16)  # a box of half-size 8


class GameWorldTest(ServerTestCase):
    def setUp(self):
        self.srv = svhelp.start_map(self, args=["+set", "sv_pure", "0"],
                                    base=svhelp.base_files(scene=WORLD_SCENE))
        self.ents = {m.group(2): int(m.group(1))
                     for m in re.finditer(r"^tg spawn (\d+) (\w+)$", self.srv.stderr(), re.M)}

    def probe(self, line, pattern):
        return self.srv.command(line, pattern)

    def info(self):
        self.srv.send("tg_info")
        self.srv.wait_for(r"^tg info entities=")
        out = {}
        for m in re.finditer(r"^tg ent (\d+) (\w+) linked=(\d) solid=(\d+) flags=(\d+) linkcount=(\d+) "
                             r"absmin=(\S+) (\S+) (\S+) absmax=(\S+) (\S+) (\S+)$", self.srv.stderr(), re.M):
            out[m.group(2)] = {"linked": int(m.group(3)), "solid": int(m.group(4)), "flags": int(m.group(5)),
                               "linkcount": int(m.group(6)),
                               "absmin": [float(m.group(i)) for i in (7, 8, 9)],
                               "absmax": [float(m.group(i)) for i in (10, 11, 12)]}
        return out

    def trace(self, args, kind="trace"):
        m = self.probe("tg_%s %s" % (kind, args), r"^tg %s fraction=(\S+) end=(\S+) (\S+) (\S+) entity=(-?\d+) "
                                                  r"startsolid=(\d) allsolid=(\d)" % kind)
        return float(m.group(1)), int(m.group(5))

    def test_map_entities_are_linked_with_their_packed_size(self):
        info = self.info()
        self.assertEqual(info["test_broadcast"]["solid"], BOX_SOLID)
        self.assertEqual(info["test_broadcast"]["flags"], 0x20)
        self.assertEqual(info["test_noclient"]["flags"], 0x1)
        self.assertEqual(info["func_door"]["solid"], 0xFFFFFF)
        self.assertEqual(info["test_broadcast"]["absmin"], [-109, -109, 23])
        self.assertEqual(info["test_broadcast"]["absmax"], [-91, -91, 41])
        # The mover is linked again in every frame.
        first = info["test_mover"]["linkcount"]
        ovtest.wait_until(lambda: self.info()["test_mover"]["linkcount"] > first, interval=0.1,
                          what="the mover to be linked again")

    def test_traces_report_what_stopped_them(self):
        broadcast = self.ents["test_broadcast"]
        door = self.ents["func_door"]
        cases = [
            ("-300 300 32 -300 300 100", 1.0, 1023),          # nothing
            ("-300 300 32 -300 300 -32", None, 1022),         # the floor
            ("-300 -100 32 -50 -100 32", None, broadcast),    # an entity in open space
            ("-300 -100 32 -50 -100 32 0 0 0 -2", 1.0, 1023),  # world only
            ("-300 -100 32 -50 -100 32 0 0 0 %d" % broadcast, 1.0, 1023),  # pass entity
            ("-100 10 64 100 10 64 4 4 4", None, door),       # the door model
            ("200 -300 32 200 -100 32 0 0 0 1023 %d" % (1 | 0x2000000), 1.0, 1023),  # water, not in the mask
            ("200 -300 32 200 -100 32 0 0 0 1023 8", None, self.ents["test_filtered"]),
        ]
        for args, fraction, entity in cases:
            with self.subTest(args):
                f, e = self.trace(args)
                self.assertEqual(e, entity)
                if fraction is not None:
                    self.assertEqual(f, fraction)
                else:
                    self.assertLess(f, 1.0)
        f, e = self.trace("-300 -100 32 -50 -100 32 4 4 4", kind="capsule")
        self.assertEqual(e, broadcast)

    def test_point_contents_of_world_entities_and_models(self):
        cases = [("0 300 -10", 1), ("-100 -100 32", 0x2000000), ("0 0 64", 1), ("300 300 64", 0)]
        for point, contents in cases:
            with self.subTest(point):
                self.probe("tg_contents %s" % point, r"^tg contents %d$" % contents)
        self.probe("tg_contents -100 -100 32 %d" % self.ents["test_broadcast"], r"^tg contents 0$")

    def test_area_portal_of_the_door_joins_the_areas(self):
        door = self.ents["func_door"]
        a, b = "-200 0 40", "200 0 40"
        self.probe("tg_pvs %s %s" % (a, b), r"^tg pvs 0 1$")
        self.probe("tg_areas 0 1", r"^tg areas 0$")
        self.probe("tg_portal %d 1" % door, r"^tg portal")
        self.probe("tg_pvs %s %s" % (a, b), r"^tg pvs 1 1$")
        self.probe("tg_areas 0 1", r"^tg areas 1$")
        self.probe("tg_portal %d 0" % door, r"^tg portal")
        self.probe("tg_pvs %s %s" % (a, b), r"^tg pvs 0 1$")

    def test_box_queries_and_capacity(self):
        m = self.probe("tg_box -512 -512 -64 512 512 256", r"^tg box count=(\d+) list=(.*)$")
        self.assertEqual(int(m.group(1)), 5)
        self.assertEqual(sorted(int(x) for x in m.group(2).split()), sorted(self.ents.values()))
        self.srv.send("tg_box -101 -101 30 -99 -99 34 0")
        self.srv.wait_for(r"^SV_AreaEntities: MAXCOUNT$")
        self.srv.wait_for(r"^tg box count=0 list=$")

    def test_spawned_unlinked_and_moved_entities(self):
        m = self.probe("tg_spawn 300 300 32", r"^tg spawn (\d+) spawned$")
        n = int(m.group(1))
        self.assertEqual(self.trace("300 100 32 300 400 32")[1], n)
        self.probe("tg_unlink %d" % n, r"^tg unlinked %d linked=0$" % n)
        self.assertEqual(self.trace("300 100 32 300 400 32")[1], 1023)
        self.probe("tg_move %d 300 200 32" % n, r"^tg moved %d linked=1$" % n)
        self.assertEqual(self.trace("300 100 32 300 400 32")[1], n)
        self.probe("tg_contact %d 295 195 30 305 205 34" % n, r"^tg contact 1$")
        self.probe("tg_contact %d 395 195 30 405 205 34" % n, r"^tg contact 0$")

    def test_sectorlist_prints_the_64_records(self):
        self.srv.send("sectorlist")
        self.srv.wait_for(r"^sector 63: 0 entities$")
        lines = re.findall(r"^sector (\d+): (\d+) entities$", self.srv.stderr(), re.M)
        self.assertEqual([int(i) for i, _ in lines], list(range(64)))
        self.assertEqual(sum(int(n) for _, n in lines), 5)
        self.assertTrue(all(n == "0" for _, n in lines[31:]))


if __name__ == "__main__":
    unittest.main()
