"""Movement prediction through the bot library's traps, as a game runs it:
the game's init sets the library up, hands it the map's checksum as
"sv_mapChecksum" (trap 202) and loads the map's navigation file (trap 206);
a library frame follows (trap 205), then predictions ("tg_botlib predict",
trap 323) on the generated map, whose brushes the engine traces the
standing box against. The navigation file carries the map file's checksum,
so the load checks it for real.

The map: a floor at z 0 with, in separate lanes along x, a 16-unit step, a
20-unit step and a pit 200 deep. A standing origin lies 24 above the floor."""

import os
import re
import sys
import unittest

import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures"))
sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "testclient"))
import make_map  # noqa: E402
from ovclient import pak  # noqa: E402

BOTS = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1", "+set", "tg_predictload",
        "1"]

STAND = 24  # origin height above the floor

SCENE = {
    "brushes": [
        # The floor, leaving out the pit (x 256..768, y 300..600).
        {"mins": [-512, -512, -64], "maxs": [1024, 300, 0]},
        {"mins": [-512, 300, -64], "maxs": [256, 600, 0]},
        {"mins": [768, 300, -64], "maxs": [1024, 600, 0]},
        {"mins": [256, 300, -364], "maxs": [768, 600, -300]},
        # The low step and the high one.
        {"mins": [256, -480, 0], "maxs": [768, -320, 16]},
        {"mins": [256, -250, 0], "maxs": [768, 250, 20]},
    ],
    "cells": [{"mins": [-512, -512, -364], "maxs": [1024, 600, 256], "cluster": 0, "area": 0}],
    "entities": [{"classname": "worldspawn"}],
}

# The navigation areas in origin space: the room above the floor and the
# pit below it, each with its own presence bits so the result shows which
# one the body ended in.
NAV_AREAS = [
    {"mins": [-494, -494, STAND], "maxs": [1006, 582, 256], "presencetype": 6},
    {"mins": [274, 318, -300 + STAND], "maxs": [750, 582, STAND], "presencetype": 2},
]

STOP_HITGROUND, STOP_HITGROUNDDAMAGE, STOP_GAP = 0x1, 0x20, 0x40

RESULT = re.compile(r"^tg nav predict (-?\d+) stop=(\d+) frames=(-?\d+) time=(\S+) end=(\S+) (\S+) (\S+) "
                    r"vel=\S+ \S+ \S+ presence=(-?\d+) contents=\S+ fraction=\S+$", re.M)


def nav_file(checksum):
    """The navigation file of NAV_AREAS with the given map checksum."""
    return svhelp.nav_bytes({"areas": NAV_AREAS, "checksum": checksum, "clusters": True, "reachability": []})


def predict(srv, origin, cmdmove, frames, stops, onground=1, velocity=(0, 0, 0)):
    line = "tg_botlib predict %g %g %g %g %g %g %g %g %g %d %d 0.1 %d 0 %d" % (
        tuple(origin) + tuple(velocity) + tuple(cmdmove) + (frames, frames, stops, onground))
    m = srv.command(line, RESULT.pattern)
    return {"result": int(m.group(1)), "stop": int(m.group(2)), "frames": int(m.group(3)),
            "time": float(m.group(4)), "end": [float(m.group(k)) for k in (5, 6, 7)],
            "presence": int(m.group(8))}


class BotLibraryPredictionTest(ServerTestCase):
    def test_fall_steps_and_gap_on_the_engines_map(self):
        checksum = pak.signed32(pak.block_checksum(make_map.build_map(SCENE)))
        base = svhelp.base_files(scene=SCENE, extra={"ovmain/maps/arena.aas": nav_file(checksum)})
        srv = svhelp.start_map(self, args=BOTS, base=base)
        out = srv.stderr()
        self.assertRegex(out, r"(?m)^tg botlib setup 0$")
        self.assertIn('"sv_mapChecksum" is:"%d' % checksum, srv.command("sv_mapChecksum", r"sv_mapChecksum").string)
        self.assertRegex(out, r"(?m)^loaded maps/arena\.aas$")
        self.assertRegex(out, r"(?m)^tg predict load 0$")
        srv.command("tg_botlib frame 1", r"^tg botlib frame 0$")

        with self.subTest("a 64-unit fall lands in frame 3"):
            # 8 units more each frame: 8, 16, 24 leave 16 units, frame 3 lands.
            r = predict(srv, (-300, 0, STAND + 64), (0, 0, 0), 20, STOP_HITGROUND, onground=0)
            self.assertEqual((r["result"], r["stop"], r["frames"]), (1, STOP_HITGROUND, 3))
            self.assertAlmostEqual(r["time"], 0.3, places=5)
            self.assertAlmostEqual(r["end"][2], STAND, delta=0.2)
            self.assertEqual(r["presence"], 6)

        with self.subTest("a 16-unit step is climbed"):
            r = predict(srv, (150, -400, STAND), (300, 0, 0), 10, 0)
            self.assertEqual((r["result"], r["stop"], r["frames"]), (1, 0, 10))
            self.assertGreater(r["end"][0], 256 + 18)
            self.assertGreaterEqual(r["end"][2], STAND + 16 - 0.2)
            self.assertLess(r["end"][2], STAND + 16 + 1.5)

        with self.subTest("a 20-unit step is slid along"):
            r = predict(srv, (150, -200, STAND), (212, 212, 0), 8, 0)
            self.assertEqual((r["result"], r["stop"], r["frames"]), (1, 0, 8))
            # At the face, or a unit off it where a renewed hit pushed it back.
            self.assertGreater(r["end"][0], 256 - 18 - 1.5)
            self.assertLessEqual(r["end"][0], 256 - 18)
            self.assertGreater(r["end"][1], -100)  # it kept moving along the face
            self.assertLess(r["end"][2], STAND + 1.5)

        with self.subTest("walking into the pit stops with the gap event"):
            r = predict(srv, (150, 450, STAND), (300, 0, 0), 10, STOP_GAP)
            self.assertEqual((r["result"], r["stop"]), (1, STOP_GAP))
            # The stop reports where the frame that left the edge began.
            self.assertLess(r["end"][0], 256 + 18)
            self.assertGreater(r["end"][0], 256 + 18 - 40)
            self.assertLess(r["end"][2], STAND + 1.5)

        with self.subTest("falling into the pit hurts"):
            r = predict(srv, (500, 450, STAND), (0, 0, 0), 30, STOP_HITGROUND | STOP_HITGROUNDDAMAGE, onground=0)
            self.assertEqual((r["result"], r["stop"]), (1, STOP_HITGROUNDDAMAGE))
            self.assertEqual(r["presence"], 2)


if __name__ == "__main__":
    unittest.main()
