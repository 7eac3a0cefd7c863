"""The goal AI's lookups through the game module's traps on a generated
world with items, map locations and camp spots: the library set-up reads
the item config, the map load builds the level items from the map's
entities, and the game asks for level item, map location and camp spot
goals by name and number."""

import unittest

import svhelp
from ovtest import ServerTestCase

BOTS = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1", "+set", "tg_navload", "1"]

# Two rooms of two areas each, joined by a doorway area (area 3, y -32..32).
ROOMS = [
    ((-256, -128, 0), (-160, 128, 64)),
    ((-160, -128, 0), (-64, 128, 64)),
    ((-64, -32, 0), (64, 32, 64)),
    ((64, -128, 0), (160, 128, 64)),
    ((160, -128, 0), (256, 128, 64)),
]


def entity(classname, origin=None, **keys):
    # Not solid: the test game's map entities are solid boxes by default,
    # and an item must not stand in its own way when dropped to the floor.
    e = {"classname": classname, "contents": "0"}
    if origin:
        e["origin"] = "%d %d %d" % origin
    e.update(keys)
    return e


# Map items numbered in this order: Cell 1, Patch 2, Crate 3; a floating
# crate is left out. The second camp spot lies in the wall beside the door.
ENTITIES = [
    entity("worldspawn"),
    entity("info_player_start", (-200, 0, 32)),
    entity("item_cell", (-200, 0, 32)),
    entity("item_patch", (200, 0, 32)),
    entity("item_crate", (100, 0, 32), spawnflags="1"),
    entity("item_crate", (120, 0, 32)),
    entity("target_location", (0, 0, 32), message="Door"),
    entity("target_location", (-200, 64, 32), message="West"),
    entity("info_camp", (200, 64, 32), message="Corner"),
    entity("info_camp", (0, 120, 32), message="Wall"),
]


def walk(a, b):
    return {"from": a, "to": b, "type": 2, "time": 50}


SCENE = {
    "areas": [{"mins": list(lo), "maxs": list(hi)} for lo, hi in ROOMS],
    "reachability": [walk(a, b) for a, b in ((1, 2), (2, 1), (2, 3), (3, 2), (3, 4), (4, 3), (4, 5), (5, 4))],
    "clusters": True,
    "entities": ENTITIES,
}


class BotGoalsTest(ServerTestCase):
    def goal(self, srv, line, reply):
        return srv.command("tg_botlib %s" % line, r"^tg goal %s (.*)$" % reply).group(1)

    def test_lookups_by_name_and_the_camp_spot_walk(self):
        base = svhelp.navworld_base("goals", SCENE, botfiles=("items.c",))
        srv = svhelp.start_map(self, map_name="goals", args=BOTS, base=base)
        self.assertRegex(srv.stderr(), r"(?m)^loaded items.c$")
        self.assertRegex(srv.stderr(), r"(?m)^found 3 level items$")
        self.assertNotRegex(srv.stderr(), r"item_\w+ in solid")
        self.assertRegex(srv.stderr(), r"(?m)^camp spot at 0.0 120.0 32.0 in solid$")
        cases = [
            # The first matching item numbered above the index; case is ignored.
            ("goalitem -1 crate", "item", "3 area=4 entity=0"),
            ("goalitem 3 Crate", "item", "-1 area=0 entity=0"),
            ("goalitem 0 CELL", "item", "1 area=1 entity=0"),
            ("goalitem -1 Token", "item", "-1 area=0 entity=0"),
            ("goalloc door", "loc", "1 area=3"),
            ("goalloc West", "loc", "1 area=1"),
            ("goalloc attic", "loc", "0 area=0"),
            # One camp spot survives: num + 1, then 0.
            ("goalcamp 0", "camp", "1 area=5"),
            ("goalcamp 1", "camp", "0 area=0"),
            ("goalname 2", "name", "Patch"),
        ]
        for line, reply, expected in cases:
            with self.subTest(query=line):
                self.assertEqual(self.goal(srv, line, reply), expected)
        srv.quit()


if __name__ == "__main__":
    unittest.main()
