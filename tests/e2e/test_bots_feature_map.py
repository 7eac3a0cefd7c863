"""The feature map (tools/fixtures/feature_map.py) with the bot library: the
links it computes include every way of travel the map is built for, every
item is routable from the start and back, and the goal AI finds the map's
items, locations and camp spots; then 8 bots play on it for at most 120 s
of game time and use every way of travel to collect the items.

The navigation file has no links and no clusters; the game drives the
library's frames, so the library computes them over the first frames and
writes the file back. The bots' run is bounded by game time, not by the
clock: the server runs its frames as fast as it can ("fixedtime 50": each
frame is one 50 ms tick), and the test reads the level time at points of
the output ("tg_botlib leveltime"), so that what it sees before a point
happened within that much game time."""

import os
import re
import sys
import time
import unittest

import ovtest
import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures"))
import feature_map  # noqa: E402
from navscene import (BARRIERJUMP, ELEVATOR, FUNCBOB, JUMP, JUMPPAD, LADDER, TELEPORT, WALK,  # noqa: E402
                      WALKOFFLEDGE, NavFile)

NAV = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1", "+set", "tg_navload", "1"]
# Eight bots (the game adds them), their log, the map's item weights, and
# frames as fast as the server runs them. One slot more for a player.
BOTS = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "sv_maxclients", "9",
        "+set", "bot_minplayers", "8", "+set", "tg_botlog", "1",
        "+set", "tg_botitemweights", feature_map.ITEM_WEIGHTS_FILE, "+set", "fixedtime", "50"]
RUN_MS = 120000

# The travel flags of every way of travel on the map, through areas that
# hold air.
TRAVELFLAGS = 0x2 | 0x8 | 0x10 | 0x20 | 0x80 | 0x400 | 0x800 | 0x40000 | 0x1000000 | 0x80000
AREA = feature_map.AREA


def world_files():
    """A base folder with the feature map, the item config and the weights."""
    return svhelp.navworld_base(feature_map.NAME, feature_map.scene(), botfiles=("items.c", "bots/default_c.c"),
                                content={"botfiles/" + feature_map.ITEM_WEIGHTS_FILE: feature_map.ITEM_WEIGHTS})


# The links of the ways of travel that join particular places: the ladder,
# the gap and the map's entities. (The library links a mover's ends with
# any floor within reach, through walls too, so the map keeps other floors
# out of reach of the bobbing platform.)
PLACE_LINKS = {
    LADDER: {("ladder", "ladder2"), ("ladder2", "ladder"), ("ladder2", "ledgelip"), ("ledgelip", "ladder2")},
    JUMP: {("near", "far"), ("far", "near")},
    TELEPORT: {("teleporter", "balcony")},
    ELEVATOR: {("platfloor", "cratefloor"), ("shelf", "cratefloor")},
    JUMPPAD: {("pad", "hall")},
    FUNCBOB: {("bobfloor", "bobtop")},
}
NAMES = {number: name for name, number in feature_map.AREA.items()}

# Travel flags of the ways of travel, by travel type.
FLAG = {BARRIERJUMP: 0x8, JUMP: 0x10, LADDER: 0x20, TELEPORT: 0x400, ELEVATOR: 0x800, FUNCBOB: 0x1000000}

# Each item's area and the ways of travel without which no route leads
# there from the start (the map's reason for each item's place).
ONLY_BY = [("item_cell", "ledge", (LADDER,)), ("item_patch", "balcony", (TELEPORT,)),
           ("item_patch", "balcony", (BARRIERJUMP,)), ("item_crate", "cratefloor", (ELEVATOR,)),
           ("item_orb", "far", (JUMP,))]


def route(srv, src, dest, flags=TRAVELFLAGS):
    m = srv.command("tg_botlib route %d %d %d" % (src, dest, flags), r"^tg botlib route (-?\d+)$")
    return int(m.group(1))


def goal(srv, line, reply):
    return srv.command("tg_botlib %s" % line, r"^tg goal %s (.*)$" % reply).group(1)


# Travel types the bots must use between them, and the elevator or the
# bobbing platform (the first leads to the crate, the second only up and
# back down again).
SEEN_TRAVEL = (WALK, BARRIERJUMP, WALKOFFLEDGE, JUMP, LADDER, TELEPORT, JUMPPAD)
# The avoid time of each map item (its respawn time 25, 15, 30 or 5 s), by
# the names the bots' log gives an item goal: the item's name, or the class
# name of its entity once the library has bound the item to it. Map items
# are numbered 1 to 4; a dropped item, numbered above them, is avoided 5 s.
AVOID = {"Cell": 12.5, "Patch": 30.0, "Crate": 15.0, "Orb": 30.0}
ITEM_NAME = {"item_cell": "Cell", "item_patch": "Patch", "item_crate": "Crate", "item_orb": "Orb"}
MAP_ITEMS = len(feature_map.ITEMS)
DROPPED_AVOID = 5.0


class BotRun:
    """What the bots' log says, up to a point of the output."""

    def __init__(self, text):
        self.bots = {int(c) for c in re.findall(r"^tg bot add (\d+)$", text, re.M)}
        self.touched = [(client, number, ITEM_NAME.get(name, name), avoid)
                        for client, number, name, avoid in svhelp.bot_touches(text)]
        self.travel = {int(t) for t in re.findall(r"^tg bot \d+ travel (\d+)$", text, re.M)}
        # The avoid time each choice of a map item set.
        self.chosen = {(ITEM_NAME.get(m.group(2), m.group(2)), float(m.group(3)))
                       for m in re.finditer(r"^tg bot \d+ goal (\d+) \d+ (\S+) avoid=([\d.]+)$", text, re.M)
                       if int(m.group(1)) <= MAP_ITEMS}

    def items_touched(self, client):
        return {number for c, number, _, _ in self.touched if c == client and number <= MAP_ITEMS}

    def missing(self):
        """What the run has not shown yet: empty when done."""
        out = []
        if len(self.bots) < 8:
            out.append("bots: %s" % sorted(self.bots))
        out += ["bot %d touched %s" % (c, sorted(self.items_touched(c))) for c in sorted(self.bots)
                if len(self.items_touched(c)) < 2]
        out += ["travel %d" % t for t in SEEN_TRAVEL if t not in self.travel]
        if not self.travel & {ELEVATOR, FUNCBOB}:
            out.append("travel %d or %d" % (ELEVATOR, FUNCBOB))
        # The cell is avoided for 12.5 s, the patch and the orb for 30 s:
        # the time left at the touch is below that, and above 15 s for a
        # patch or an orb after any trip shorter than 15 s.
        touched = [(name, avoid) for _, number, name, avoid in self.touched if number <= MAP_ITEMS]
        if not any(name == "Cell" for name, _ in touched):
            out.append("a cell touched")
        if not any(name in ("Patch", "Orb") and avoid > 15 for name, avoid in touched):
            out.append("a patch or orb touched with more than 15 s of avoid time left")
        # Both avoid times set at a choice: 12.5 s and 30 s.
        for avoid in (12.5, 30.0):
            if not any(a == avoid for _, a in self.chosen):
                out.append("an item chosen with avoid time %.1f" % avoid)
        return out


class FeatureMapTest(svhelp.ClientsMixin, ServerTestCase):
    def start(self, *args):
        """A server that has loaded the feature map and whose bot library
        has computed its links and routing (the library's progress prints
        run into the end of the spawn's output, so that is not waited for).
        The map is loaded with cheats allowed, so that "fixedtime" can be
        set back to 0."""
        srv = self.server(args=svhelp.NO_MASTERS + list(args) + ["+devmap", feature_map.NAME],
                          base_files=world_files(), default_cfg=None)
        srv.wait_for(r"^AAS initialized\.$", timeout=60)
        return srv

    def test_links_routes_items_locations_and_camp_spots(self):
        srv = self.start(*NAV)
        out = srv.stderr()
        self.assertRegex(out, r"(?m)^maps/%s\.aas written succesfully$" % feature_map.NAME)
        with open(os.path.join(srv.home, "ovmain", "maps", "%s.aas" % feature_map.NAME), "rb") as f:
            nav = NavFile(f.read())

        # Every way of travel the map is built for has its links.
        links = [(NAMES[a], NAMES[to], kind) for a in NAMES for to, kind, _, _, _ in nav.links(a)]
        for kind in (WALK, BARRIERJUMP, WALKOFFLEDGE):
            with self.subTest(travel=kind):
                self.assertIn(kind, {link[2] for link in links}, links)
        for kind, places in PLACE_LINKS.items():
            with self.subTest(travel=kind):
                self.assertEqual({(a, to) for a, to, k in links if k == kind}, places)

        # Every area is routable from the start and back: no dead ends.
        for name, area in AREA.items():
            if name == "bobshaft":
                continue  # air above the bobbing platform: no floor, no links
            with self.subTest(area=name):
                self.assertGreater(route(srv, AREA["hub"], area), 0)
                self.assertGreater(route(srv, area, AREA["hub"]), 0)
        for classname, area, ways in ONLY_BY:
            without = TRAVELFLAGS & ~sum(FLAG[w] for w in ways)
            with self.subTest(item=classname, without=ways):
                self.assertEqual(route(srv, AREA["hub"], AREA[area], without), 0)

        # The goal AI finds the four items in their areas, the two map
        # locations, and the one camp spot outside the rock.
        self.assertRegex(out, r"(?m)^found 4 level items$")
        self.assertNotRegex(out, r"item_\w+ in solid")
        self.assertRegex(out, r"(?m)^camp spot at -100\.0 64\.0 40\.0 in solid$")
        cases = [("goalitem -1 %s" % name, "item", r"%d area=%d entity=0" % (number, AREA[area]))
                 for number, (name, area) in enumerate((("Cell", "ledge"), ("Patch", "balcony"),
                                                        ("Crate", "cratefloor"), ("Orb", "far")), start=1)]
        cases += [("goalloc hub", "loc", "1 area=%d" % AREA["hub"]),
                  ("goalloc Balcony", "loc", "1 area=%d" % AREA["balcony"]),
                  ("goalcamp 0", "camp", "1 area=%d" % AREA["hub"]), ("goalcamp 1", "camp", "0 area=0")]
        for line, reply, expected in cases:
            with self.subTest(query=line):
                self.assertEqual(goal(srv, line, reply), expected)
        srv.quit()

    def test_eight_bots_use_every_way_of_travel(self):
        srv = self.start(*BOTS)
        drop = seen = dropped = None  # level times of the drop and its first sight, its goal number
        probes = []  # (level time before, level time after, goal number found) of the dropped item
        run = None  # the bots' log up to the last point within the run's bound
        now = 0
        # Game time runs as fast as the server can; the clock only guards
        # against a server whose game time stopped.
        deadline = time.monotonic() + ovtest.scaled(240)
        while True:
            before, (now, end) = now, svhelp.level_time(srv)
            self.assertGreaterEqual(now, before)
            self.assertLess(time.monotonic(), deadline, "game time stuck at %d ms" % now)
            if now > RUN_MS:
                break
            run = BotRun(srv.stderr()[:end])
            if drop is None and now >= 20000:
                # A dropped cell in the hub, taken away after 5 s (or when a
                # bot takes it): the library finds it once it rests and
                # forgets it 30 s after that.
                srv.command("tg_botlib dropitem item_cell 400 200 40 5", r"^tg world drop \d+ item_cell")
                drop = now
            if drop is not None:
                # Map items are 1 to 4; a dropped item is numbered above them.
                number = int(goal(srv, "goalitem 4 Cell", "item").split()[0])
                after, _ = svhelp.level_time(srv)
                probes.append((now, after, number))
                if number > 0 and seen is None:
                    seen, dropped = after, number
            if not run.missing() and seen is not None and now > seen + 32000:
                break
        self.assertEqual(run.missing(), [], "within %d ms of game time" % RUN_MS)
        for name, avoid in run.chosen:
            with self.subTest(chosen=(name, avoid)):
                # A goal that becomes the top goal again shows what is left.
                self.assertLessEqual(avoid, AVOID[name])
        for client, number, name, avoid in run.touched:
            with self.subTest(touched=(client, number, name)):
                self.assertLessEqual(avoid, AVOID[name] if number <= MAP_ITEMS else DROPPED_AVOID)

        # The dropped item: a goal from its first sight until 30 s after it,
        # then forgotten (its entity went long before).
        self.assertIsNotNone(seen, "the dropped cell never became a goal")
        self.assertGreater(dropped, 4)
        kept = [after for _, after, number in probes if seen <= after < drop + 30000]
        gone = [before for before, _, number in probes if before > seen + 30100]
        self.assertTrue(kept and max(kept) >= drop + 25000 and gone, probes)
        for before, after, number in probes:
            with self.subTest(time=before):
                if seen <= after < drop + 30000:
                    self.assertEqual(number, dropped)
                elif before > seen + 30100:
                    self.assertEqual(number, -1)

        # A player sees the bots move in its snapshots (in real time now;
        # it takes a bot's slot).
        srv.send("fixedtime 0")
        self.assertEqual(svhelp.cvar_value(srv, "fixedtime"), "0")
        c = self.active(srv, name="player")
        first = {}

        def moved(cl):
            for n in sorted(run.bots):
                origin = svhelp.entity_origin(cl, n)
                if origin is not None and first.setdefault(n, origin) != origin:
                    return True
            return False

        self.assertTrue(c.wait_until(moved, timeout=ovtest.scaled(20)), c.report())
        self.assertTrue(first, "no bot in the player's snapshots")
        srv.quit()


if __name__ == "__main__":
    unittest.main()
