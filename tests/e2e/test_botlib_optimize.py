"""The navigation optimizer as a game meets it: the library variables
"forcewrite" and "nooptimize" come from the game module at its init call
(cvar "tg_navvars"), the world's set-up in the first frames writes the file
back to the home folder. The written file is decoded independently
(tools/fixtures/read_nav.py) and compared with the one the scene gave.

The world: a room of two areas, a doorway and a ladder shaft whose far wall
and back wall are ladders, so the optimised file keeps a few faces. Its
travel times (route probe "tg_botlib route") are the same before and after
optimising."""

import json
import os
import subprocess
import sys
import unittest

import svhelp
import test_botlib_nav as nav
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures"))
import make_navworld  # noqa: E402
import navfile  # noqa: E402

READ_NAV = os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures", "read_nav.py")

FACE_LADDER = 2
REACH_WALK, REACH_LADDER, REACH_JUMPPAD = 2, 6, 18
# Travel flags of the route probe: walking alone, and walking, ladders and
# jump pads (all through air).
WALK_ONLY = 0x2 | 0x80000
EVERY_LINK = WALK_ONLY | 0x20 | 0x40000

AREAS = [
    {"mins": [-256, -128, 0], "maxs": [-128, 128, 64]},
    {"mins": [-128, -128, 0], "maxs": [0, 128, 64]},
    {"mins": [0, -32, 0], "maxs": [64, 32, 64]},
    {"mins": [64, -32, 0], "maxs": [128, 32, 256], "ladder": ["+x", "-y"]},
]


def flat(lumps):
    """The index lumps as plain lists of signed numbers."""
    for name in ("edgeindex", "faceindex"):
        lumps[name] = [r[0] for r in lumps[name]]
    return lumps


def build_scene():
    """The scene with its links; the ladder link names the shaft's ladder
    face and that face's first edge (negated), the jump pad link carries
    speeds in those fields."""
    scene = {"areas": AREAS, "clusters": True}
    plain = flat(navfile.decode(make_navworld.build(scene)[1])["lumps"])
    area4 = plain["areas"][4]
    refs = plain["faceindex"][area4[2]:area4[2] + area4[1]]
    ladder = next(r for r in refs if plain["faces"][abs(r)][1] & FACE_LADDER)
    edge = plain["edgeindex"][plain["faces"][abs(ladder)][3]]
    links = [(1, 2), (2, 1), (2, 3), (3, 2), (3, 4), (4, 3)]
    scene["reachability"] = [{"from": a, "to": b, "type": REACH_WALK, "time": 40, "facenum": 1, "edgenum": 1}
                             for a, b in links]
    scene["reachability"].append({"from": 4, "to": 3, "type": REACH_LADDER, "time": 100, "facenum": ladder,
                                  "edgenum": -edge})
    scene["reachability"].append({"from": 1, "to": 4, "type": REACH_JUMPPAD, "time": 300, "facenum": 700,
                                  "edgenum": 250})
    return scene


SCENE = build_scene()


def decode(path):
    out = subprocess.run([sys.executable, READ_NAV, path], check=True, capture_output=True, text=True).stdout
    return flat(json.loads(out)["lumps"])


def outline(lumps, faceref):
    """A face's flags, plane, sides and vertex positions in edge order."""
    face = lumps["faces"][abs(faceref)]
    points = []
    for e in lumps["edgeindex"][face[3]:face[3] + face[2]]:
        v = lumps["edges"][abs(e)][1 if e < 0 else 0]
        points.append(lumps["vertexes"][v])
    return [face[0], face[1], face[4], face[5], points]


def ladder_faces(lumps):
    """Per area, its ladder faces with the sign of their entries."""
    out = []
    for area in lumps["areas"]:
        refs = lumps["faceindex"][area[2]:area[2] + area[1]]
        out.append([(r < 0, outline(lumps, r)) for r in refs if lumps["faces"][abs(r)][1] & FACE_LADDER])
    return out


def file_size(path):
    return os.path.getsize(path)


class NavigationOptimizerTest(ServerTestCase, nav.NavProbes):
    def start(self, navvars):
        return svhelp.start_map(self, map_name="lad", args=nav.BOTS + ["+set", "tg_navvars", navvars],
                                base=nav.world_files({"lad": SCENE}))

    def answers(self, srv):
        """What the point and line queries say along the world."""
        points = [self.nav(srv, "navpoint %d 0 32" % x, "point") for x in range(-240, 128, 24)]
        points.append(self.nav(srv, "navpoint 96 0 200", "point"))
        lines = [self.nav(srv, "navline " + args, "line")
                 for args in ("-200 0 32 100 0 32", "100 0 200 100 0 10", "-200 100 32 -20 -100 32")]
        routes = [self.route(srv, src, dest, flags) for flags in (WALK_ONLY, EVERY_LINK)
                  for src in range(1, 5) for dest in range(1, 5)]
        return points, lines, routes

    def route(self, srv, src, dest, flags):
        m = srv.command("tg_botlib route %d %d %d" % (src, dest, flags), r"^tg botlib route (-?\d+)$")
        return int(m.group(1))

    def test_optimised_file_keeps_ladder_faces_areas_and_links(self):
        srv = self.start("forcewrite 1 nooptimize 0")
        self.assertSpawnPrinted(srv, r"^AAS data optimized.\nwriting maps/lad.aas\n(.*\n)*"
                                     r"maps/lad.aas written succesfully\n(.*\n)*AAS initialized.$")
        optimised_answers = self.answers(srv)
        # Every area reaches every other one with all the links allowed.
        self.assertNotIn(0, optimised_answers[2][16:])
        path = os.path.join(srv.tmp, "original.aas")
        with open(path, "wb") as f:
            f.write(make_navworld.build(SCENE)[1])
        original = decode(path)
        written_path = os.path.join(srv.home, "ovmain", "maps", "lad.aas")
        written = decode(written_path)
        self.assertLess(file_size(written_path), file_size(path))

        with self.subTest("only the ladder faces stay, with what they use"):
            self.assertEqual(ladder_faces(written), ladder_faces(original))
            kept = [f for f in original["faces"] if f[1] & FACE_LADDER]
            self.assertEqual(len(kept), 2)
            self.assertEqual(len(written["faces"]), 1 + len(kept))
            self.assertEqual(len(written["faceindex"]), len(kept))
            edges = {abs(e) for f in kept for e in original["edgeindex"][f[3]:f[3] + f[2]]}
            self.assertEqual(len(written["edges"]), 1 + len(edges))
            used = {tuple(original["vertexes"][v]) for e in edges for v in original["edges"][e]}
            self.assertEqual(sorted(map(tuple, written["vertexes"])), sorted(used))

        with self.subTest("areas, settings and the rest of the file are unchanged"):
            self.assertEqual([a[:1] + a[3:] for a in written["areas"]], [a[:1] + a[3:] for a in original["areas"]])
            for lump in ("bboxes", "planes", "areasettings", "nodes", "portals", "portalindex", "clusters"):
                self.assertEqual(written[lump], original[lump], lump)

        with self.subTest("links keep everything but references to dropped geometry"):
            self.assertEqual(len(written["reachability"]), len(original["reachability"]))
            for old, new in zip(original["reachability"], written["reachability"]):
                self.assertEqual(new[:1] + new[3:], old[:1] + old[3:])
                if old[9] == REACH_LADDER:
                    self.assertEqual(new[1] < 0, old[1] < 0)
                    self.assertEqual(outline(written, new[1]), outline(original, old[1]))
                    self.assertLess(new[2], 0)
                    self.assertEqual([written["vertexes"][v] for v in written["edges"][-new[2]]],
                                     [original["vertexes"][v] for v in original["edges"][-old[2]]])
                elif old[9] == REACH_JUMPPAD:
                    self.assertEqual(new[1:3], [700, 250])
                else:
                    self.assertEqual(new[1:3], [0, 0])

        with self.subTest("the optimised world answers and routes as the original does, also loaded again"):
            plain = self.start("forcewrite 0")
            self.assertNotRegex(plain.stderr(), r"AAS data optimized")
            self.assertEqual(optimised_answers, self.answers(plain))
            plain.quit()
            srv.send("map lad")
            srv.wait_for(r"^AAS shutdown.$")
            srv.wait_for(r"^loaded maps/lad.aas$")
            srv.wait_for(r"^AAS initialized.$")
            self.assertEqual(self.answers(srv), optimised_answers)

    def test_nooptimize_left_at_its_default_writes_the_file_unchanged(self):
        srv = self.start("forcewrite 1")
        self.assertSpawnPrinted(srv, r"^maps/lad.aas written succesfully$")
        self.assertNotRegex(srv.stderr(), r"AAS data optimized")
        path = os.path.join(srv.tmp, "original.aas")
        with open(path, "wb") as f:
            f.write(make_navworld.build(SCENE)[1])
        self.assertEqual(decode(os.path.join(srv.home, "ovmain", "maps", "lad.aas")), decode(path))


if __name__ == "__main__":
    unittest.main()
