"""The bot library's navigation world through the game module's traps, driven
as a game drives it: set-up and the map's checksum ("sv_mapChecksum", trap
202) and the map load in the game's init call, then a library frame and the
entity updates every game frame. The map and its navigation file come from
one scene of boxes (tools/fixtures/make_navworld.py), so the engine's
contents and visibility agree with the navigation areas."""

import copy
import json
import os
import re
import subprocess
import sys
import unittest

import ovtest
import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures"))
import make_map  # noqa: E402
import make_navworld  # noqa: E402
import navfile  # noqa: E402

READ_NAV = os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures", "read_nav.py")

BOTS = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1", "+set", "tg_navload", "1"]

# Two rooms of two areas each, joined by a doorway area; origin space.
ROOMS = [
    ((-256, -128, 0), (-160, 128, 64)),
    ((-160, -128, 0), (-64, 128, 64)),
    ((-64, -32, 0), (64, 32, 64)),
    ((64, -128, 0), (160, 128, 64)),
    ((160, -128, 0), (256, 128, 64)),
]
ENTITIES = ('{\n"classname" "worldspawn"\n"message" "first"\n"message" "last"\n}\n'
            '{\n"classname" "info_player_start"\n"origin" "-200 0 32"\n}\n')


def walk(a, b):
    return {"from": a, "to": b, "type": 2, "time": 50}


SCENE = {
    "areas": [{"mins": list(lo), "maxs": list(hi)} for lo, hi in ROOMS],
    "reachability": [walk(a, b) for a, b in ((1, 2), (2, 1), (2, 3), (3, 2), (3, 4), (4, 3), (4, 5), (5, 4))],
    "clusters": True,
    "entities": ENTITIES,
}


def variant(**changes):
    scene = copy.deepcopy(SCENE)
    scene.update(changes)
    return scene


def lump_offset(scene, lump):
    """Where a lump of the scene's navigation file starts."""
    _, aas = make_navworld.build(scene)
    plain = navfile.scramble(aas[:navfile.HEADER_BYTES])
    return int.from_bytes(plain[12 + 8 * lump:16 + 8 * lump], "little", signed=True)


def world_files(worlds, loose=None):
    """Base files with the maps and navigation files of {name: scene} inside
    the archive, and loose files {path: bytes} in the game folder."""
    content = {"botfiles/weapons.c": b"", "botfiles/items.c": b""}
    for name, scene in worlds.items():
        bsp, aas = make_navworld.build(scene)
        content["maps/%s.bsp" % name] = bsp
        if aas is not None and not scene.get("no_nav"):
            content["maps/%s.aas" % name] = aas
    files = svhelp.archive_base(content)
    for path, data in (loose or {}).items():
        files["ovmain/" + path] = data
    return files


def grown(lo, hi):
    return ([lo[k] + make_navworld.STAND_MINS[k] for k in range(3)],
            [hi[k] + make_navworld.STAND_MAXS[k] for k in range(3)])


def in_open_space(p):
    for lo, hi in ROOMS:
        gmin, gmax = grown(lo, hi)
        if all(gmin[k] < p[k] < gmax[k] for k in range(3)):
            return True
    return False


class FileSizeLimited(ovtest.Server):
    """A server that may not write files longer than limit bytes: a longer
    write fails (the signal such a write raises is ignored)."""

    def __init__(self, limit, **kw):
        self.limit = limit
        super().__init__(**kw)

    def command_line(self):
        return ["sh", "-c", 'trap "" XFSZ; exec prlimit --fsize=%d:%d -- "$@"' % (self.limit, self.limit),
                "sh"] + super().command_line()


class NavProbes:
    def nav(self, srv, line, reply):
        return srv.command("tg_botlib %s" % line, r"^tg nav %s (.*)$" % reply).group(1)

    def assertSpawnPrinted(self, srv, *patterns):
        """Lines the map spawn printed: the game's init call loads the
        library's map and the spawn's first frames finish its set-up."""
        for pattern in patterns:
            self.assertRegex(srv.stderr(), r"(?m)" + pattern)

    def wait_valid(self, srv, ent):
        ovtest.wait_until(lambda: self.nav(srv, "navinfo %d" % ent, "info").startswith("valid=1 "),
                          what="entity %d mirrored" % ent)


class BotNavigationTest(ServerTestCase, NavProbes):
    def start(self, worlds, first, args=(), loose=None):
        srv = svhelp.start_map(self, map_name=first, args=BOTS + list(args), base=world_files(worlds, loose))
        return srv

    def test_two_room_world_answers_through_the_traps(self):
        srv = self.start({"two": SCENE}, "two")
        self.assertSpawnPrinted(srv, r"^trying to load maps/two.aas$", r"^loaded maps/two.aas$", r"^tg nav load 0$",
                                r"^AAS initialized.$")
        self.assertRegex(self.nav(srv, "navstate", "state"), r"^driven=1 initialized=1 time=[0-9.]+$")

        points = [
            ((-200, 0, 32), 1), ((-100, 0, 32), 2), ((0, 0, 32), 3), ((100, 0, 32), 4), ((200, 0, 32), 5),
            # On a plane between two areas: the back side of the node's plane.
            ((-160, 0, 32), 1), ((-64, 0, 32), 2), ((64, 0, 32), 3), ((160, 0, 32), 4),
            ((0, 0, 64), 3), ((0, 0, 0), 0), ((0, -32, 32), 0), ((0, 32, 32), 3),
            # In the wall beside the doorway, above the ceiling, outside.
            ((0, 100, 32), 0), ((-200, 0, 100), 0), ((999, 0, 32), 0),
        ]
        for p, area in points:
            with self.subTest(point=p):
                self.assertEqual(self.nav(srv, "navpoint %d %d %d" % p, "point"), str(area))

        lines = [
            ((-200, 0, 32), (200, 0, 32), None,
             "5 1@-200,0,32 2@-160,0,32 3@-64,0,32 4@64,0,32 5@160,0,32"),
            ((200, 0, 32), (-100, 0, 32), None, "4 5@200,0,32 4@160,0,32 3@64,0,32 2@-64,0,32"),
            # Starting on a plane, the line goes down the side of its other end.
            ((-64, 0, 32), (0, 0, 32), None, "1 3@-64,0,32"),
            ((-64, 0, 32), (-100, 0, 32), None, "1 2@-64,0,32"),
            ((-200, 0, 32), (200, 0, 32), 2, "2 1@-200,0,32 2@-160,0,32"),
            ((-200, 0, 32), (200, 0, 32), 1, "1 1@-200,0,32"),
            ((-200, 0, 32), (-200, 0, -100), None, "1 1@-200,0,32"),
            ((0, 100, 32), (0, 120, 32), None, "0"),
            # A size of 0 or less writes nothing into the game's list.
            ((-200, 0, 32), (200, 0, 32), 0, "0 untouched"),
            ((-200, 0, 32), (200, 0, 32), -5, "0 untouched"),
        ]
        for start, end, size, expected in lines:
            with self.subTest(line=(start, end, size)):
                args = "%d %d %d %d %d %d" % (start + end) + ("" if size is None else " %d" % size)
                self.assertEqual(self.nav(srv, "navline " + args, "line"), expected)

        boxes = [
            ((-10, -10, 10), (10, 10, 20), None, [3]),
            ((-100, -10, 10), (100, 10, 20), None, [2, 3, 4]),
            ((-300, -300, -100), (300, 300, 200), None, [1, 2, 3, 4, 5]),
            ((-10, 50, 10), (10, 60, 20), None, []),
            ((-100, -10, 10), (100, 10, 20), 1, None),
            ((-100, -10, 10), (100, 10, 20), 0, "untouched"),
            ((-100, -10, 10), (100, 10, 20), -1, "untouched"),
        ]
        for lo, hi, size, expected in boxes:
            with self.subTest(box=(lo, hi, size)):
                args = "%d %d %d %d %d %d" % (lo + hi) + ("" if size is None else " %d" % size)
                words = self.nav(srv, "navbox " + args, "box").split()
                if expected == "untouched":
                    self.assertEqual(words, ["0", "untouched"])
                elif expected is None:
                    self.assertEqual(words[0], "1")
                    self.assertIn(int(words[1]), (2, 3, 4))
                else:
                    self.assertEqual(int(words[0]), len(expected))
                    self.assertEqual(sorted(int(w) for w in words[1:]), expected)

        # Area numbers from the game module are checked: 0 is the placeholder
        # record for the centre and waypoint queries, 6 is past the last area.
        areas = [
            ("navcenter 1", "center", "-208 0 32", None),
            ("navcenter 3", "center", "0 0 32", None),
            ("navcenter 0", "center", "0 0 0", None),
            ("navcenter 6", "center", "12345 12345 12345", "AAS_AreaCenter: invalid areanum"),
            ("navcenter -1", "center", "12345 12345 12345", "AAS_AreaCenter: invalid areanum"),
            ("navwaypoint 0", "waypoint", "0", None),
            ("navwaypoint 5", "waypoint", "1", None),  # routing gave it one
            ("navwaypoint 6", "waypoint", "0", "AAS_AreaWaypoint: invalid areanum"),
            ("navpresence 2", "presence", "-18 -18 -24 18 18 48", None),
            ("navpresence 4", "presence", "-18 -18 -24 18 18 24", None),
            ("navpresence 3", "presence", "-18 -18 -24 18 18 24", "AAS_PresenceTypeBoundingBox: unknown presence type"),
        ]
        for line, reply, expected, message in areas:
            with self.subTest(query=line):
                self.assertEqual(self.nav(srv, line, reply), expected)
                if message:
                    self.assertRegex(srv.stderr(), r"(?m)%s$" % message)

        # Map entities: entity 1 is worldspawn, a key given twice gives its
        # last value.
        srv.command("tg_botlib bsp 1 message", r'^tg botlib bsp next=2 value=1 "last" ')
        srv.command("tg_botlib bsp 1 classname", r'^tg botlib bsp next=2 value=1 "worldspawn" ')
        srv.command("tg_botlib bsp 2 origin", r'^tg botlib bsp next=0 value=1 "-200 0 32" vector=1 -200 0 32 ')

        # The engine sees the same world: open where a standing box fits
        # around an origin of an area, solid a unit further.
        probes = []
        for lo, hi in ROOMS[:3]:
            gmin, gmax = grown(lo, hi)
            mid = [(gmin[k] + gmax[k]) / 2 for k in range(3)]
            for k in range(3):
                for v in (gmin[k] + 1, gmin[k] - 1, gmax[k] - 1, gmax[k] + 1):
                    p = list(mid)
                    p[k] = v
                    probes.append(p)
        for p in probes:
            with self.subTest(contents=p):
                expected = 0 if in_open_space(p) else 1
                srv.command("tg_botlib contents %g %g %g" % tuple(p), r"^tg botlib contents %d$" % expected)
        srv.command("tg_pvs -200 0 32 200 0 32", r"^tg pvs 1 1$")

        # The engine's trace of a standing box stops where the areas end:
        # (start, end, where it stops, or None for "not at all").
        stands = [
            ((-208, 0, 32), (-208, 0, -100), (-208, 0, 0)),
            ((-208, 0, 32), (-208, 0, 200), (-208, 0, 64)),
            ((-250, -120, 32), (-400, -120, 32), (-256, -120, 32)),
            ((-200, 0, 32), (200, 0, 32), None),
            ((-100, 31, 32), (100, 31, 32), None),
            ((-100, 33, 32), (100, 33, 32), (-64, 33, 32)),
            ((200, 100, 32), (-200, 100, 32), (64, 100, 32)),
            ((0, 0, 32), (0, 100, 32), (0, 32, 32)),
        ]
        for start, end, stop in stands:
            with self.subTest(stand=(start, end)):
                m = re.match(r"fraction=(\S+) end=(\S+) (\S+) (\S+) startsolid=0$",
                             self.nav(srv, "navstand %d %d %d %d %d %d" % (start + end), "stand"))
                self.assertIsNotNone(m)
                reached = [float(v) for v in m.groups()[1:]]
                if stop is None:
                    self.assertEqual(float(m.group(1)), 1.0)
                    stop = end
                for k in range(3):
                    self.assertAlmostEqual(reached[k], stop[k], delta=0.25)
        self.assertTrue(self.nav(srv, "navstand 0 100 32 0 100 40", "stand").endswith("startsolid=1"))

    def test_mirrored_entities_are_linked_into_the_areas(self):
        srv = self.start({"two": SCENE}, "two")
        self.assertSpawnPrinted(srv, r"^AAS initialized.$")
        self.assertEqual(self.nav(srv, "navent 100 -200 0 32 16 16 24", "ent"), "100")
        self.wait_valid(srv, 100)
        # The origin before the last update: none yet, or this one from the
        # update of the frame before.
        info = re.sub(r" lastvis=(0 0 0|-200 0 32) ", " ", self.nav(srv, "navinfo 100", "info"))
        self.assertEqual(info, "valid=1 number=100 origin=-200 0 32 mins=-16 -16 -24 maxs=16 16 24 solid=2")
        # Still valid in later frames while the game updates it.
        ovtest.wait_until(lambda: "lastvis=-200 0 32" in self.nav(srv, "navinfo 100", "info"),
                          what="a second update")

        # Each of 819 entities whose box covers the world holds a link in all
        # five areas: 4095 of the 4096 links. The world entity is mirrored but
        # takes no link, so the box query is left exactly one.
        self.assertEqual(self.nav(srv, "navents 0 819 0 0 32 300 200 100", "ents"), "819")
        self.nav(srv, "navent 1022 0 0 32 300 200 100", "ent")
        self.wait_valid(srv, 818)
        self.wait_valid(srv, 1022)
        self.assertNotRegex(srv.stderr(), r"empty aas link heap")
        words = self.nav(srv, "navbox -300 -300 -100 300 300 200", "box").split()
        self.assertEqual(words[0], "1")
        self.assertRegex(srv.stderr(), r"(?m)empty aas link heap$")

        # A map restart keeps the navigation data and drops every link.
        srv.send("map_restart 0")
        srv.wait_for(r"^tg botlib restart 0$")
        self.assertEqual(self.nav(srv, "navpoint 100 0 32", "point"), "4")
        self.assertEqual(self.nav(srv, "navbox -300 -300 -100 300 300 200", "box").split()[0], "5")
        self.assertEqual(self.nav(srv, "navinfo 100", "info").split()[0], "valid=0")
        # Frames go on after the restart.
        self.nav(srv, "navent 7 100 0 32 16 16 24", "ent")
        self.wait_valid(srv, 7)

    def test_refused_files_and_their_result_codes(self):
        stale = "%d" % (make_navworld.map_checksum(make_navworld.build(SCENE)[0]) + 1)
        worlds = {
            "two": SCENE,
            "nofile": variant(no_nav=True),
            "badident": variant(header={"ident": 0x41414141}),
            "stub": variant(header={"truncate": 100}),
            "oldver": variant(header={"version": 7}),
            "newver": variant(header={"version": 9}),
            "stale": variant(checksum=int(stale)),
            "anymap": variant(checksum="any"),
            "minus": variant(checksum=-123),
            "damaged": variant(patch=[{"lump": 5, "record": 1, "word": 4, "value": 99}]),
            "outside": variant(header={"lumps": {"13": [1 << 20, 16]}}),
            # The bounding boxes (never interpreted) read from the cluster
            # lump's place: a seek forward in the archive, then back.
            "unordered": variant(header={"lumps": {"0": [lump_offset(SCENE, 13), 32]}}),
        }
        srv = self.start(worlds, "two")
        self.assertSpawnPrinted(srv, r"^tg nav load 0$")
        cases = [
            ("nofile", 6, r"can't open maps/nofile.aas"),
            ("badident", 9, r"maps/badident.aas is not an AAS file"),
            ("stub", 9, r"maps/stub.aas is not an AAS file"),
            ("oldver", 10, r"aas file maps/oldver.aas is version 7, not 8"),
            ("newver", 10, r"aas file maps/newver.aas is version 9, not 8"),
            ("stale", 10, r"aas file maps/stale.aas is out of date"),
            ("damaged", 11, r"aas file maps/damaged.aas is damaged: bad area in face 1"),
            ("outside", 11, r"aas lump 13 lies outside the file"),
            ("anymap", 0, r"loaded maps/anymap.aas"),
            ("unordered", 0, r"AAS file not sequentially read"),
        ]
        for name, code, message in cases:
            with self.subTest(map=name):
                srv.send("map %s" % name)
                srv.wait_for(r"^AAS shutdown.$")
                srv.wait_for(r"^trying to load maps/%s.aas$" % name)
                srv.wait_for(message)
                srv.wait_for(r"^tg nav load %d$" % code)
                if code == 0:
                    srv.wait_for(r"^AAS initialized.$")
                srv.wait_for(svhelp.SPAWN_END)
                state = self.nav(srv, "navstate", "state")
                if code == 0:
                    self.assertEqual(self.nav(srv, "navpoint 0 0 32", "point"), "3")
                else:
                    self.assertIn("initialized=0", state)
                    srv.command("tg_botlib navpoint 0 0 32", r"AAS_PointAreaNum: aas not loaded$")
                    srv.wait_for(r"^tg nav point 0$")

        # The map's checksum goes to the library as text and is compared as a
        # signed number; the "any map" file loads whatever it is.
        srv.send("set tg_navchecksum -123")
        for name in ("minus", "anymap"):
            srv.send("map %s" % name)
            srv.wait_for(r"^loaded maps/%s.aas$" % name)
            srv.wait_for(r"^tg nav load 0$")
        srv.send("map two")
        srv.wait_for(r"aas file maps/two.aas is out of date$")
        srv.wait_for(r"^tg nav load 10$")

        # A name that "maps/%s.aas" cannot hold is refused, not cut short.
        long_name = "n" * 55
        srv.command("tg_botlib loadmap %s" % long_name, r"^tg botlib loadmap 6$")
        self.assertRegex(srv.stderr(), r"can't open maps/%s.aas: the name is too long" % long_name)
        srv.quit()
        self.assertRegex(srv.stderr(), r"(?m)^AAS shutdown.$")

    def test_each_map_load_gives_back_what_the_last_one_took(self):
        # Without the route cache file every visit builds routing the same
        # way (a visit that reads the file instead of building it leaves
        # the zone split differently, the same blocks in other sizes).
        srv = self.start({"two": SCENE, "other": variant(checksum="any")}, "two",
                         args=["+set", "tg_navvars", "bot_norcd 1"])
        figures = []
        for name in ("other", "two", "other", "two"):
            self.nav(srv, "navents 0 100 0 0 32 300 200 100", "ents")
            self.wait_valid(srv, 99)
            # The library's blocks are in the main zone; the small zone holds
            # cvar texts whose sizes vary from one spawn to the next.
            figures.append({k: v for k, v in svhelp.memory(srv).items() if k != "small"})
            srv.send("map %s" % name)
            srv.wait_for(r"^AAS shutdown.$")
            srv.wait_for(r"^tg nav load 0$")
            srv.wait_for(svhelp.SPAWN_END)
        self.assertEqual(figures[1], figures[3], figures)

    def test_forcewrite_writes_a_file_that_reloads_to_the_same_arrays(self):
        srv = self.start({"two": SCENE}, "two", args=["+set", "tg_navvars", "forcewrite 1"])
        self.assertSpawnPrinted(srv, r"^writing maps/two.aas\n(.*\n)*maps/two.aas written succesfully\n(.*\n)*AAS initialized.$")
        # The decoder reads both files to the same header and records.
        original = os.path.join(srv.tmp, "original.aas")
        with open(original, "wb") as f:
            f.write(make_navworld.build(SCENE)[1])
        written = os.path.join(srv.home, "ovmain", "maps", "two.aas")
        decoded = [json.loads(subprocess.run([sys.executable, READ_NAV, path], check=True, capture_output=True,
                                             text=True).stdout) for path in (original, written)]
        self.assertEqual(decoded[1], decoded[0])
        self.assertEqual(len(decoded[1]["lumps"]["areas"]), 6)

        # Loaded again from the written file, the world answers the same.
        srv.send("map two")
        srv.wait_for(r"^AAS shutdown.$")
        srv.wait_for(r"^loaded maps/two.aas$")
        srv.wait_for(r"^AAS initialized.$")
        self.assertEqual(self.nav(srv, "navline -200 0 32 200 0 32", "line"),
                         "5 1@-200,0,32 2@-160,0,32 3@-64,0,32 4@64,0,32 5@160,0,32")

    def test_a_failed_write_is_reported_and_the_data_stays(self):
        srv = FileSizeLimited(2000, args=svhelp.NO_MASTERS + BOTS + ["+set", "tg_navvars", "forcewrite 1", "+map", "two"],
                              base_files=world_files({"two": SCENE}), default_cfg=None)
        self.addCleanup(srv.close)
        srv.wait_for(svhelp.SPAWN_END, timeout=20)
        self.assertSpawnPrinted(srv, r"^writing maps/two.aas\n(.*\n)*.*couldn't write maps/two.aas\n(.*\n)*AAS initialized.$")
        self.assertNotRegex(srv.stderr(), r"written succesfully")
        self.assertEqual(self.nav(srv, "navline -200 0 32 200 0 32", "line"),
                         "5 1@-200,0,32 2@-160,0,32 3@-64,0,32 4@64,0,32 5@160,0,32")
        # No cut file is left in the home folder, where the next load would
        # find it before the good copy in the base folder.
        self.assertSpawnPrinted(srv, r"^WARNING: couldn't write maps/two.aas: the old file is kept$")
        home_maps = os.path.join(srv.home, "ovmain", "maps")
        # (The route cache file "two.rcd" that routing writes is small enough
        # to be written whole.)
        self.assertEqual([n for n in os.listdir(home_maps) if "two.aas" in n] if os.path.isdir(home_maps) else [], [])


if __name__ == "__main__":
    unittest.main()
