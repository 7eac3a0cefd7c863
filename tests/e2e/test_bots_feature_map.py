"""The feature map (tools/fixtures/feature_map.py) with the bot library: the
links it computes include every way of travel the map is built for, every
item is routable from the start and back, and the goal AI finds the map's
items, locations and camp spots.

The navigation file has no links and no clusters; the game drives the
library's frames (probe cvar "tg_navload"), so the library computes them
over the first frames and writes the file back."""

import os
import sys
import unittest

import ovtest
import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures"))
import feature_map  # noqa: E402
import make_navworld  # noqa: E402
from navscene import (BARRIERJUMP, ELEVATOR, FUNCBOB, JUMP, JUMPPAD, LADDER, TELEPORT, WALK,  # noqa: E402
                      WALKOFFLEDGE, NavFile)

BOTFILES = os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures", "botfiles")
NAV = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1", "+set", "tg_navload", "1"]

# The travel flags of every way of travel on the map, through areas that
# hold air.
TRAVELFLAGS = 0x2 | 0x8 | 0x10 | 0x20 | 0x80 | 0x400 | 0x800 | 0x40000 | 0x1000000 | 0x80000
AREA = feature_map.AREA


def world_files():
    """A base folder with the feature map, the item config and the weights."""
    with open(os.path.join(BOTFILES, "items.c"), "rb") as f:
        items = f.read()
    bsp, aas = make_navworld.build(feature_map.scene())
    name = feature_map.NAME
    content = {"botfiles/weapons.c": b"", "botfiles/items.c": items,
               "botfiles/" + feature_map.ITEM_WEIGHTS_FILE: feature_map.ITEM_WEIGHTS,
               "maps/%s.bsp" % name: bsp, "maps/%s.aas" % name: aas}
    for pure in svhelp.PURE_FILES:
        content[pure] = b"library stand-in\n"
    with open(svhelp.game_module_path(), "rb") as f:
        module = f.read()
    return {"ovmain/default.cfg": ovtest.DEFAULT_CFG, "ovmain/yagame.mp.i386.so": module,
            "ovmain/pak0.pk3": svhelp.pk3(content)}


# Travel flags of the ways of travel, by travel type.
FLAG = {BARRIERJUMP: 0x8, JUMP: 0x10, LADDER: 0x20, TELEPORT: 0x400, ELEVATOR: 0x800, FUNCBOB: 0x1000000}

# Each item's area and the ways of travel without which no route leads
# there from the start (the map's reason for each item's place).
ONLY_BY = [("item_cell", "ledge", (LADDER,)), ("item_patch", "balcony", (TELEPORT,)),
           ("item_patch", "balcony", (BARRIERJUMP,)), ("item_crate", "cratefloor", (ELEVATOR, FUNCBOB)),
           ("item_orb", "far", (JUMP,))]


def route(srv, src, dest, flags=TRAVELFLAGS):
    m = srv.command("tg_botlib route %d %d %d" % (src, dest, flags), r"^tg botlib route (-?\d+)$")
    return int(m.group(1))


def goal(srv, line, reply):
    return srv.command("tg_botlib %s" % line, r"^tg goal %s (.*)$" % reply).group(1)


class FeatureMapTest(ServerTestCase):
    def start(self, *args):
        """A server that has loaded the feature map and whose bot library
        has computed its links and routing (the library's progress prints
        run into the end of the spawn's output, so that is not waited for)."""
        srv = self.server(args=svhelp.NO_MASTERS + NAV + list(args) + ["+map", feature_map.NAME],
                          base_files=world_files(), default_cfg=None)
        srv.wait_for(r"^AAS initialized\.$", timeout=60)
        return srv

    def test_links_routes_items_locations_and_camp_spots(self):
        srv = self.start()
        out = srv.stderr()
        self.assertRegex(out, r"(?m)^maps/%s\.aas written succesfully$" % feature_map.NAME)
        with open(os.path.join(srv.home, "ovmain", "maps", "%s.aas" % feature_map.NAME), "rb") as f:
            nav = NavFile(f.read())

        # Every way of travel the map is built for has at least one link.
        links = [(a,) + link for a in range(1, len(feature_map.AREAS) + 1) for link in nav.links(a)]
        types = {link[2] for link in links}
        for kind in (WALK, BARRIERJUMP, JUMP, LADDER, WALKOFFLEDGE, TELEPORT, ELEVATOR, JUMPPAD, FUNCBOB):
            with self.subTest(travel=kind):
                self.assertIn(kind, types, sorted(links))

        # Every area is routable from the start and back: no dead ends.
        for name, area in AREA.items():
            if name in ("bobshaft",):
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


if __name__ == "__main__":
    unittest.main()
