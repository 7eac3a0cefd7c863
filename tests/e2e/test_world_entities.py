"""The world's entities of the test game: items taken and respawned, dropped
items, teleporters, jump pads, elevators and bobbing platforms, moved and
set off the way the bot library's links for them expect, and entities with
bad keys left inert with a warning.

One room (a floor at z -24, where a standing client's origin is at z 0)
holds every entity; a human test client is put into place with "tg_move"
and touches what its box overlaps at its next user command.
"""

import math
import os
import re
import sys
import time
import unittest

import svhelp
from ovtest import ServerTestCase, scaled

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures"))
import make_navworld  # noqa: E402

SHADERS = [{"name": "solid", "surface": 0, "contents": 1},
           {"name": "trigger", "surface": 0, "contents": 0x40000000}]
SOLID, TRIGGER = 0, 1
CONTENTS_TRIGGER = 0x40000000
TELEPORT_BIT = 0x4
MASK = 0x2010001  # what blocks a walking body: solid, player clip, bodies


def brush(mins, maxs, model, shader):
    return {"mins": list(mins), "maxs": list(maxs), "model": model, "shader": shader}


BRUSHES = [
    brush((200, -24, -24), (248, 24, 40), 1, TRIGGER),      # teleporter
    brush((200, 200, -24), (248, 248, 8), 2, TRIGGER),      # jump pad, centre (224, 224, -8)
    brush((-200, -200, 64), (-152, -152, 72), 3, SOLID),    # plat, placed at its top
    brush((100, -300, 48), (148, -252, 72), 4, SOLID),      # bobbing up and down, centre z 60
    brush((-300, 100, 0), (-252, 148, 8), 5, SOLID),        # bobbing along x, centre x -276
    brush((400, -400, -24), (448, -352, 40), 6, TRIGGER),   # triggers with bad targets
    brush((400, -300, 64), (448, -252, 72), 7, SOLID),      # movers with bad keys
    brush((400, -200, 64), (448, -152, 72), 8, TRIGGER),    # a mover nothing stands on
]

ENTITIES = [
    {"classname": "worldspawn"},
    {"classname": "info_player_start", "origin": "-400 -400 0"},
    {"classname": "item_cell", "origin": "0 -100 40", "wait": "1"},
    {"classname": "item_orb", "origin": "0 100 100"},
    {"classname": "weapon_blaster", "origin": "100 100 0", "modelindex": "9"},
    {"classname": "ammo_bolts", "origin": "150 100 0"},
    {"classname": "item_patch", "origin": "-100 0 40", "spawnflags": "1"},
    {"classname": "trigger_teleport", "model": "*1", "target": "arrival"},
    {"classname": "misc_teleporter_dest", "targetname": "arrival", "origin": "-300 300 40", "angles": "0 90 0"},
    {"classname": "trigger_push", "model": "*2", "target": "apex"},
    {"classname": "target_position", "targetname": "apex", "origin": "424 224 92"},
    {"classname": "func_plat", "model": "*3", "height": "96", "speed": "200"},
    {"classname": "func_bobbing", "model": "*4", "height": "96", "speed": "4"},
    {"classname": "func_bobbing", "model": "*5", "height": "32", "speed": "2", "phase": "0.25", "spawnflags": "1"},
    {"classname": "target_location", "origin": "0 -300 0", "message": "South"},
    {"classname": "info_camp", "origin": "0 300 0", "message": "North"},
    # Bad keys, each left inert.
    {"classname": "item_token", "origin": "300 -100 -32"},
    {"classname": "ammo_shells", "origin": "300 -200 -100"},
    {"classname": "item_crate", "origin": "300 0 40", "modelindex": "-4", "wait": "soon"},
    {"classname": "trigger_teleport", "model": "*6"},
    {"classname": "trigger_teleport", "model": "*6", "target": "nowhere"},
    {"classname": "trigger_teleport", "model": "*6", "target": "apex"},
    {"classname": "trigger_push", "model": "*6", "target": "below"},
    {"classname": "target_position", "targetname": "below", "origin": "424 -376 -100"},
    {"classname": "trigger_push", "target": "apex"},
    {"classname": "trigger_push", "model": "*6", "target": "far"},
    {"classname": "target_position", "targetname": "far", "origin": "1e40 0 0"},
    {"classname": "item_orb", "origin": "nan 0 0"},
    {"classname": "func_plat", "model": "*x"},
    {"classname": "func_plat", "model": "*7", "speed": "-5"},
    {"classname": "func_plat", "model": "*7", "height": "high"},
    {"classname": "func_plat", "model": "*7", "lip": "-3"},
    {"classname": "func_bobbing", "model": "*7", "height": "-3"},
    {"classname": "func_bobbing", "model": "*7", "speed": "inf"},
    {"classname": "func_plat", "model": "*8", "height": "32"},
]

SCENE = {"areas": [{"mins": [-512, -512, 0], "maxs": [512, 512, 256]}], "brushes": BRUSHES, "shaders": SHADERS,
         "entities": ENTITIES}

def ps(client):
    return svhelp.import_ovclient().player_to_dict(client.snapshot.ps)


BAD_KEYS = [
    ("item_token", "in solid"),
    ("ammo_shells", "no floor below"),
    ("item_crate", "bad modelindex"),
    ("item_crate", "bad wait"),
    ("trigger_teleport", "without target"),
    ("trigger_teleport", "target nowhere not found"),
    ("trigger_teleport", "target apex is a target_position, not a misc_teleporter_dest"),
    ("trigger_push", "target below is not above the trigger"),
    ("trigger_push", "without model"),
    ("func_plat", "bad model"),
    ("func_plat", "bad origin, lip, height, speed or wait: the plat stays where it is"),
    ("trigger_push", "target far has a bad origin or angles"),
    ("target_position", "bad origin or angles"),
    ("item_orb", "bad origin"),
    ("func_bobbing", "bad height, speed or phase: the platform stays where it is"),
    ("func_plat", "its brushes are not solid: traces pass through it"),
]

VEC = r"(-?[\d.e+-]+) (-?[\d.e+-]+) (-?[\d.e+-]+)"


class WorldEntitiesTest(svhelp.ClientsMixin, ServerTestCase):
    def setUp(self):
        base = svhelp.base_files(maps=("world",), scene=make_navworld.map_scene(SCENE))
        self.srv = svhelp.start_map(self, map_name="world", args=["+set", "sv_pure", "0"], base=base)
        self.spawned = [(int(m.group(1)), m.group(2))
                        for m in re.finditer(r"^tg spawn (\d+) (\w+)$", self.srv.stderr(), re.M)]

    def entity(self, classname, nth=0):
        return [n for n, c in self.spawned if c == classname][nth]

    def infos(self, *numbers):
        """What "worldinfo" tells of each entity, all at one moment."""
        before = len(self.srv.stderr())
        self.srv.command("tg_botlib worldinfo %s" % " ".join(map(str, numbers)),
                         r"^tg world info %d .*$" % numbers[-1])
        found = {}
        for m in re.finditer(r"^tg world info (\d+) (\S+) linked=(\d) origin=%s ground=(\d+) contents=(-?\d+) "
                             r"etype=(\d+) modelindex=(\d+)$" % VEC, self.srv.stderr()[before:], re.M):
            found[int(m.group(1))] = {"linked": int(m.group(3)), "origin": [float(v) for v in m.group(4, 5, 6)],
                                      "ground": int(m.group(7)), "contents": int(m.group(8)),
                                      "etype": int(m.group(9)), "modelindex": int(m.group(10))}
        return [found[n] for n in numbers]

    def info(self, n):
        return self.infos(n)[0]

    def walker(self):
        c = self.active(self.srv, "walker")
        self.assertEqual(c.client_num, 0)
        return c

    def until(self, c, pattern, since, timeout=20.0):
        """Runs the client until the server has printed the pattern after
        the stderr position since; the match."""
        regex = re.compile(pattern, re.M)
        deadline = time.monotonic() + scaled(timeout)
        while True:
            m = regex.search(self.srv.stderr(), since)
            if m:
                return m
            self.assertLess(time.monotonic(), deadline, "no %r in\n%s" % (pattern, self.srv.stderr()[-3000:]))
            c.pump(0.05)

    def mark(self):
        return len(self.srv.stderr())

    def place(self, x, y, z):
        """Moves the client's entity there; its next command touches what
        is there. The stderr position before the move."""
        before = self.mark()
        self.srv.command("tg_move 0 %g %g %g" % (x, y, z), r"^tg moved 0 linked=1$")
        return before

    def assertVector(self, got, expected, places=3):
        for g, e in zip(got, expected):
            self.assertAlmostEqual(float(g), e, places=places, msg="%s != %s" % (got, expected))

    def test_items_rest_on_the_floor_are_taken_and_come_back(self):
        # (class, origin at rest, model index, ground): dropped onto the floor
        # at z -24 by their boxes (16, 12, 16 below the origin; a trace stops
        # 0.125 off a surface), the floating one left where it is, the one
        # in solid and the one outside the world too.
        cases = [
            ("item_cell", [0, -100, -7.875], 3, 1022),
            ("item_orb", [0, 100, -11.875], 6, 1022),
            ("weapon_blaster", [100, 100, -7.875], 9, 1022),
            ("ammo_bolts", [150, 100, -7.875], 0, 1022),
            ("item_patch", [-100, 0, 40], 4, 1023),
            ("item_token", [300, -100, -32], 0, 1023),
            ("ammo_shells", [300, -200, -100], 0, 1023),
        ]
        for classname, origin, modelindex, ground in cases:
            with self.subTest(item=classname):
                info = self.info(self.entity(classname))
                self.assertEqual((info["linked"], info["etype"], info["contents"]), (1, 2, CONTENTS_TRIGGER))
                self.assertEqual((info["modelindex"], info["ground"]), (modelindex, ground))
                self.assertVector(info["origin"], origin)
                # No solid trace hits an item.
                m = self.srv.command("tg_trace %g %g 100 %g %g -15 8 8 8 1023 %d" % tuple(origin[:2] * 2 + [MASK]),
                                     r"^tg trace fraction=(\S+) .* entity=(\d+) ")
                self.assertEqual((m.group(1), m.group(2)), ("1.0000", "1023"))

        # Taken by a client's box; back after its respawn time: the "wait"
        # key's 1 s for the cell, the table's 5 s for the orb.
        c = self.walker()
        for classname, respawn in (("item_cell", 1000), ("item_orb", 5000)):
            with self.subTest(pickup=classname):
                n = self.entity(classname)
                origin = self.info(n)["origin"]
                since = self.place(origin[0] + 20, origin[1], 0)
                taken = self.until(c, r"^tg world pickup 0 %d %s time=(\d+)$" % (n, classname), since)
                self.place(-400, -400, 0)
                if respawn > 1000:
                    self.assertEqual(self.info(n)["linked"], 0)
                back = self.until(c, r"^tg world respawn %d time=(\d+)$" % n, taken.end(), timeout=30)
                waited = int(back.group(1)) - int(taken.group(1))
                self.assertGreaterEqual(waited, respawn)
                self.assertLessEqual(waited, respawn + 50)
                self.assertEqual(self.info(n)["linked"], 1)

    def test_dropped_items_fall_rest_and_go(self):
        c = self.walker()
        # Falls from 200 onto the floor: the patch's box is 8 below its origin.
        since = self.mark()
        m = self.srv.command("tg_botlib dropitem item_patch 0 0 200 30", r"^tg world drop (\d+) item_patch ")
        n = int(m.group(1))
        self.assertGreater(n, max(e for e, _ in self.spawned))
        rest = self.until(c, r"^tg world rest %d ground=(\d+) origin=%s time=\d+$" % (n, VEC), since)
        self.assertEqual(rest.group(1), "1022")
        self.assertVector(rest.group(2, 3, 4), [0, 0, -15.875])
        info = self.info(n)
        self.assertEqual((info["linked"], info["etype"], info["modelindex"], info["ground"]), (1, 2, 4, 1022))
        # Its box falls 208 units under gravity 800: about 0.72 s.
        since = self.mark()
        m = self.srv.command("tg_botlib dropitem item_crate 300 300 200",
                             r"^tg world drop (\d+) item_crate time=(\d+)$")
        crate, dropped = int(m.group(1)), int(m.group(2))
        rest = self.until(c, r"^tg world rest %d ground=1022 origin=300 300 -7.875 time=(\d+)$" % crate, since)
        self.assertTrue(650 <= int(rest.group(1)) - dropped <= 800, (dropped, rest.group(0)))
        # Falling, it rests on nothing: one dropped outside the world falls
        # until its wait is over.
        m = self.srv.command("tg_botlib dropitem item_orb -300 -300 -100 2", r"^tg world drop (\d+) item_orb ")
        void = int(m.group(1))
        first = self.info(void)
        c.pump(0.2)
        second = self.info(void)
        self.assertEqual((first["ground"], second["ground"]), (1023, 1023))
        self.assertLess(second["origin"][2], first["origin"][2])

        # Taken like any item, and gone for good: its entity serves the next
        # drop.
        since = self.place(0, 20, 0)
        self.until(c, r"^tg world pickup 0 %d item_patch time=\d+$" % n, since)
        self.place(-400, -400, 0)
        since = self.mark()
        m = self.srv.command("tg_botlib dropitem item_orb 50 50 0 1", r"^tg world drop (\d+) item_orb ")
        self.assertEqual(int(m.group(1)), n)
        # Removed after its wait of 1 s without being taken.
        self.until(c, r"^tg world remove %d time=\d+$" % n, since)
        self.assertEqual(self.info(n)["linked"], 0)

        self.srv.command("tg_botlib dropitem info_camp 0 0 0", r"^tg world warning info_camp -1: not an item class$")
        self.srv.command("tg_botlib dropitem item_orb 1e30 0 0", r"^tg world warning item_orb -1: bad origin$")

    def test_teleporter_sends_the_client_to_its_destination(self):
        c = self.walker()
        bits = [ps(c)["eFlags"] & TELEPORT_BIT]
        for k in range(2):
            with self.subTest(teleport=k):
                since = self.place(224, 0, 0)
                m = self.until(c, r"^tg world teleport 0 origin=%s velocity=%s$" % (VEC, VEC), since)
                # The destination's origin 1 higher, 300 along its yaw of 90.
                self.assertVector(m.group(1, 2, 3), [-300, 300, 41])
                self.assertVector(m.group(4, 5, 6), [0, 300, 0])
                self.assertVector(self.info(0)["origin"], [-300, 300, 41])
                # Each teleport toggles the bit.
                self.assertTrue(c.wait_until(lambda cl: ps(cl)["eFlags"] & TELEPORT_BIT != bits[-1], 10), c.report())
                self.assertEqual(ps(c)["origin[1]"], 300)
                bits.append(ps(c)["eFlags"] & TELEPORT_BIT)
                c.pump(0.2)

    def test_jump_pad_pushes_towards_its_target(self):
        c = self.walker()
        # Trigger centre m = (224, 224, -8), target d = (424, 224, 92):
        # t = sqrt(100 / 400) = 0.5, push (200 / 0.5 * 1.1, 0, 800 * 0.5),
        # the velocity of the library's jump-pad link for this geometry
        # (facenum 400, edgenum 440).
        since = self.place(224, 224, 0)
        m = self.until(c, r"^tg world push 0 velocity=%s$" % VEC, since)
        self.assertVector(m.group(1, 2, 3), [440, 0, 400])
        self.assertTrue(c.wait_until(lambda cl: abs(ps(cl)["velocity[2]"] - 400) < 0.01, 10), c.report())
        # Once per entry: standing in the trigger pushes no more, leaving and
        # coming back pushes again.
        c.pump(0.5)
        self.place(-400, -400, 0)
        c.pump(0.2)
        self.assertEqual(len(re.findall(r"^tg world push 0 ", self.srv.stderr(), re.M)), 1)
        since = self.place(224, 224, 0)
        self.until(c, r"^tg world push 0 velocity=", since)

    def mover_lines(self, n, text):
        """(time, origin) of each logged frame of the mover."""
        return [(int(m.group(5)), [float(v) for v in m.group(2, 3, 4)])
                for m in re.finditer(r"^tg world mover %d (\S+) origin=%s time=(\d+)$" % (n, VEC), text, re.M)]

    def test_plat_rises_with_its_rider_waits_and_returns(self):
        c = self.walker()
        plat = self.entity("func_plat")
        info = self.info(plat)
        # At rest at the bottom: the top position (offset 0) less the height
        # 96, so its top surface is level with the floor, where the library's
        # elevator link starts (platbottom = 72 + 2 - 96).
        self.assertEqual((info["etype"], info["modelindex"]), (4, 3))
        self.assertVector(info["origin"], [0, 0, -96])
        self.place(-176, -176, 0)
        since = self.mark()
        self.srv.command("set tg_worldlog 1", r"^tg world mover %d -96 " % plat)
        self.srv.command("tg_botlib worldground 0 %d" % plat, r"^tg world ground 0 %d time=\d+$" % plat)
        self.until(c, r"^tg world mover %d 0 origin=0 0 0 time=\d+$" % plat, since)
        # The rider went up with it, 96 units.
        self.assertVector(self.info(0)["origin"], [-176, -176, 96])
        left = self.srv.command("tg_botlib worldground 0 1023", r"^tg world ground 0 1023 time=(\d+)$")
        self.until(c, r"^tg world mover %d -96 origin=0 0 -96 time=\d+$" % plat, left.end())
        self.srv.send("set tg_worldlog 0")
        lines = self.mover_lines(plat, self.srv.stderr()[since:])
        z = [o[2] for _, o in lines]
        first_top = z.index(0)
        last_top = len(z) - 1 - z[::-1].index(0)
        last_bottom = first_top - 1 - z[first_top - 1::-1].index(-96)
        up = lines[last_bottom:first_top + 1]
        down = lines[last_top:last_top + 1 + z[last_top:].index(-96)]
        # Up and down at 200 units a second; down only 1 s after the rider
        # left; not carried down any more.
        # The last step stops at the end.
        for phase, sign in ((up, 1), (down, -1)):
            self.assertGreater(len(phase), 5)
            steps = [(sign * (o1[2] - o0[2]), (t1 - t0) * 0.2) for (t0, o0), (t1, o1) in zip(phase, phase[1:])]
            for step, full in steps[:-1]:
                self.assertAlmostEqual(step, full, places=2)
            self.assertTrue(0 < steps[-1][0] <= steps[-1][1] + 0.01, steps)
        self.assertTrue(1000 <= down[1][0] - int(left.group(1)) <= 1100, (down[:2], left.group(0)))
        self.assertVector(self.info(0)["origin"], [-176, -176, 96])

    def test_bobbing_platforms_follow_their_sine(self):
        c = self.walker()
        up, side = self.entity("func_bobbing", 0), self.entity("func_bobbing", 1)
        self.place(124, -276, 0)
        self.srv.command("tg_botlib worldground 0 %d" % up, r"^tg world ground 0 %d " % up)
        since = self.mark()
        self.srv.command("set tg_worldlog 1", r"^tg world mover %d " % up)
        samples = [self.infos(0, up)]
        for _ in range(2):
            c.pump(0.5)
            samples.append(self.infos(0, up))
        self.srv.send("set tg_worldlog 0")
        svhelp.sync(self.srv)
        text = self.srv.stderr()[since:]
        # Offsets height x sin(2 pi (t / period + phase)) on the axis, so the
        # centre runs between the library's two link positions, the model's
        # centre -/+ height (60 -/+ 96 on z, -276 -/+ 32 on x).
        for n, axis, height, period, phase in ((up, 2, 96, 4000, 0), (side, 0, 32, 2000, 0.25)):
            lines = self.mover_lines(n, text)
            self.assertGreater(len(lines), 5)
            for t, origin in lines:
                expected = [0, 0, 0]
                expected[axis] = height * math.sin(2 * math.pi * (t / period + phase))
                self.assertVector(origin, expected, places=2)
        # The rider moved with the platform: it stays at the same height
        # above it, while the platform moved.
        heights = [rider["origin"][2] - mover["origin"][2] for rider, mover in samples]
        self.assertGreater(max(abs(mover["origin"][2] - samples[0][1]["origin"][2]) for _, mover in samples), 5)
        for h in heights:
            self.assertAlmostEqual(h, heights[0], places=2)

    def test_bad_keys_warn_and_leave_the_entity_inert(self):
        for classname, what in BAD_KEYS:
            with self.subTest(entity=classname, warning=what):
                self.assertRegex(self.srv.stderr(),
                                 r"(?m)^tg world warning %s -?\d+: %s$" % (classname, re.escape(what)))
        # Marks are no entities: nothing stands where they are.
        for x, y in ((0, -300), (0, 300), (-300, 300), (424, 224)):
            m = self.srv.command("tg_trace %d %d 100 %d %d -15 8 8 8 -1 -1" % (x, y, x, y),
                                 r"^tg trace fraction=(\S+) .* entity=(\d+) ")
            self.assertEqual((m.group(1), m.group(2)), ("1.0000", "1023"))

        # The entities of the other tests are all good.
        working = (self.entity("func_plat"), self.entity("func_bobbing", 0), self.entity("func_bobbing", 1))
        good = set(working) | {self.entity(name) for name in ("item_cell", "item_orb", "weapon_blaster",
                                                              "ammo_bolts", "item_patch", "trigger_push")}
        good.add(self.entity("trigger_teleport"))
        warned = {int(n) for n in re.findall(r"^tg world warning \S+ (\d+):", self.srv.stderr(), re.M)}
        self.assertFalse(warned & good, warned & good)

        c = self.walker()
        # An inert mover stays where the map put it.
        inert = [n for n, cl in self.spawned if cl in ("func_plat", "func_bobbing") and n not in working][:5]
        c.pump(0.3)
        for n, info in zip(inert, self.infos(*inert)):
            self.assertVector(info["origin"], [0, 0, 0])
        # The triggers with bad targets share one brush: the client standing
        # in it is neither teleported nor pushed.
        self.place(424, -376, 0)
        c.pump(0.5)
        self.assertVector(self.info(0)["origin"], [424, -376, 0])
        self.assertNotRegex(self.srv.stderr(), r"(?m)^tg world (teleport|push) 0 ")


# A world whose navigation the bot library completes while the server runs:
# a jump-pad area and the floor it throws onto, and the lower and upper
# floors of a plat, 2000 apart along x. The library prints the push velocity
# and the plat's two heights it makes its links with.
CONTENTS_JUMPPAD = 0x80
LINK_AREAS = [
    {"mins": [0, 0, 0], "maxs": [64, 64, 256], "contents": CONTENTS_JUMPPAD},
    {"mins": [64, 0, 0], "maxs": [640, 64, 256]},
    {"mins": [2000, 0, 0], "maxs": [2128, 64, 128]},
    {"mins": [2128, 0, 96], "maxs": [2256, 64, 224]},
]
LINK_SCENE = {
    "areas": LINK_AREAS, "shaders": SHADERS,
    "brushes": [brush((8, 8, -24), (56, 56, 8), 1, TRIGGER), brush((2072, 8, 64), (2120, 56, 72), 2, SOLID)],
    "entities": [
        {"classname": "worldspawn"},
        {"classname": "trigger_push", "model": "*1", "target": "apex"},
        {"classname": "target_position", "targetname": "apex", "origin": "250 40 130"},
        {"classname": "func_plat", "model": "*2", "height": "88", "speed": "150", "lip": "4"},
    ],
}
BOTS = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1", "+set", "tg_predictload",
        "1"]


class WorldAgreesWithTheLibraryTest(svhelp.ClientsMixin, ServerTestCase):
    def test_jump_pad_and_plat_move_as_the_library_links_them(self):
        bsp, aas = make_navworld.build(LINK_SCENE)
        base = svhelp.base_files(maps=(), extra={"ovmain/maps/links.bsp": bsp, "ovmain/maps/links.aas": aas})
        srv = svhelp.start_map(self, map_name="links", args=BOTS, base=base)
        spawned = {m.group(2): int(m.group(1)) for m in re.finditer(r"^tg spawn (\d+) (\w+)$", srv.stderr(), re.M)}
        # The library's frames compute the links, the entity kinds last.
        for n in range(1, 20):
            srv.command("tg_botlib frame %g" % (n * 0.05), r"tg botlib frame -?\d+\n")
            if "calculating clusters..." in srv.stderr():
                break
        text = srv.stderr()
        push = re.search(r"^found a trigger_push with velocity (\S+) (\S+) (\S+)$", text, re.M)
        heights = re.search(r"^pos2\[2\] = (\S+) pos1\[2\] = (\S+)$", text, re.M)
        self.assertTrue(push and heights, text[-3000:])

        c = self.active(srv, "walker")
        m = srv.command("tg_move 0 32 32 0", r"^tg moved 0 linked=1$")
        regex = re.compile(r"^tg world push 0 velocity=%s$" % VEC, re.M)
        deadline = time.monotonic() + scaled(20)
        while not regex.search(srv.stderr(), m.end()):
            self.assertLess(time.monotonic(), deadline)
            c.pump(0.05)
        got = regex.search(srv.stderr(), m.end()).group(1, 2, 3)
        for g, e in zip(got, push.group(1, 2, 3)):
            self.assertAlmostEqual(float(g), float(e), places=3)

        # The plat rests at the library's lower height and rises to its upper.
        plat = spawned["func_plat"]
        bottom, top = float(heights.group(1)), float(heights.group(2))
        m = srv.command("tg_botlib worldinfo %d" % plat, r"^tg world info %d \S+ linked=1 origin=%s " % (plat, VEC))
        self.assertAlmostEqual(float(m.group(3)), bottom - top, places=3)
        srv.command("tg_botlib worldground 0 %d" % plat, r"^tg world ground 0 %d " % plat)
        srv.command("set tg_worldlog 1", r"^tg world mover %d %g origin=" % (plat, top - top))


if __name__ == "__main__":
    unittest.main()
