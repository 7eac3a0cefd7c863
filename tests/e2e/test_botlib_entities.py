"""The map's entity text as the bot library answers it through the game's
traps ("tg_botlib bsp" probes): after the library's map load the generated
map's entities are numbered from 1 (worldspawn first), a key given twice
gives its last value, keys compare with their case, vectors, floats and
integers are read from the values, and a buffer size of 0 gets nothing."""

import unittest

import svhelp
from ovtest import ServerTestCase

BOTS = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1"]

ENTITIES = (
    '{\n"classname" "worldspawn"\n"message" "entity probe"\n}\n'
    '{\n"classname" "info_player_start"\n"origin" "-64 32.5 24"\n"angle" "90"\n"angle" "180"\n}\n'
    '{\n"classname" "trigger_push"\n"origin" "8 16"\n"speed" "-12.25"\n}\n'
)


def lookup(srv, ent, key, size=""):
    m = srv.command("tg_botlib bsp %d %s %s" % (ent, key, size), r"^tg botlib bsp (.*)$")
    return m.group(1)


class BotLibraryEntitiesTest(ServerTestCase):
    def test_key_lookups_on_the_maps_entity_text(self):
        scene = dict(svhelp.DEFAULT_SCENE, entities=ENTITIES)
        srv = svhelp.start_map(self, args=BOTS, base=svhelp.base_files(scene=scene))
        self.assertRegex(srv.stderr(), r"(?m)^tg botlib setup 0$")
        # No navigation file: the load is refused, the entity text is read.
        srv.command("tg_botlib loadmap arena", r"^tg botlib loadmap 6$")

        cases = [
            ((1, "classname"), 'next=2 value=1 "worldspawn" vector=1 0 0 0 float=1 0 int=1 0'),
            ((1, "message"), 'next=2 value=1 "entity probe" vector=1 0 0 0 float=1 0 int=1 0'),
            ((2, "angle"), 'next=3 value=1 "180" vector=1 180 0 0 float=1 180 int=1 180'),
            ((2, "ANGLE"), 'next=3 value=0 "" vector=0 0 0 0 float=0 0 int=0 0'),
            ((2, "origin"), 'next=3 value=1 "-64 32.5 24" vector=1 -64 32.5 24 float=1 -64 int=1 -64'),
            ((3, "origin"), 'next=0 value=1 "8 16" vector=1 8 16 0 float=1 8 int=1 8'),
            ((3, "speed"), 'next=0 value=1 "-12.25" vector=1 -12.25 0 0 float=1 -12.25 int=1 -12'),
            ((1, "classname", 5), 'next=2 value=1 "worl" vector=1 0 0 0 float=1 0 int=1 0'),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(lookup(srv, *args), expected)

        # A zero size writes nothing into the game's buffer.
        self.assertRegex(lookup(srv, 1, "classname", 0), r'^next=2 value=1 "#+" ')
        # Numbers outside the entities are reported.
        self.assertEqual(lookup(srv, 4, "classname"), 'next=0 value=0 "" vector=0 0 0 0 float=0 0 int=0 0')
        self.assertRegex(srv.stderr(), r"(?m)^bsp entity out of range$")
        self.assertEqual(lookup(srv, 0, "classname"), 'next=1 value=0 "" vector=0 0 0 0 float=0 0 int=0 0')


if __name__ == "__main__":
    unittest.main()
