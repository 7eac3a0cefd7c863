"""The engine services handed to the bot library, as the library itself
uses them while the test game module drives it ("tg_botlib" probes): its
prints of each kind, its memory blocks in the zone under its own tag, the
hunk during set-up, and the map's contents. Each service is checked field
by field against the server's own answers in the server's unit tests."""

import unittest

import svhelp
from ovtest import ServerTestCase

# A floor with its top at z = 0 and a box entity of half-size 8 at 200 0 32.
ENTITIES = [{"classname": "worldspawn"}, {"classname": "test_box", "origin": "200 0 32", "contents": "8"}]
SCENE = {
    "shaders": [{"name": "solid", "surface": 0, "contents": 1}],
    "brushes": [{"mins": [-512, -512, -64], "maxs": [512, 512, 0], "shader": 0}],
    "entities": ENTITIES,
}
BODY = 0x2000000


def botlib_bytes(srv):
    m = srv.command("meminfo", r"^\s*(\d+) bytes \(\s*[\d.]+ MB\) in dynamic botlib$")
    return int(m.group(1))


class BotImportsTest(ServerTestCase):
    def test_the_library_reaches_the_engine_through_its_imports(self):
        srv = svhelp.start_map(self, args=["+set", "sv_pure", "0", "+set", "bot_enable", "1",
                                           "+set", "tg_botlibinit", "1"],
                               base=svhelp.base_files(scene=SCENE))
        # The set-up ran during the game's init, while the hunk still took
        # its input records, and printed its banner as a plain message.
        self.assertRegex(srv.stderr(), r"(?m)^------- BotLib Initialization -------\nloaded weapons.c\n"
                         r"\^3Warning: no item info loaded\nloaded items.c\n"
                         r"(?:\^1Error: counldn't load (?:syn|rnd|match|rchat)\.c\n){4}tg botlib setup 0$")
        # Its library variables live in zone blocks under its tag.
        self.assertGreater(botlib_bytes(srv), 0)

        # Errors and fatal-level texts get their prefixes.
        srv.send("tg_botlib frame 1")
        srv.wait_for(r"^tg botlib frame 0$")
        srv.send("tg_trap 303 0 0")
        srv.wait_for(r"^\^1Fatal: AAS_EntityInfo: \(\*defaultaasworld\) not initialized$")
        srv.send("tg_botlib act 410 500")
        srv.wait_for(r"^\^1Error: EA_Attack: invalid client number 500, \[0, 127\]$")

        # Contents of the world and of the entities, through the library.
        for point, contents in (("200 0 32", BODY), ("0 0 -32", 1), ("0 0 128", 0)):
            with self.subTest(point=point):
                srv.command("tg_botlib contents " + point, r"^tg botlib contents %d$" % contents)

        # The shutdown gives every zone block back.
        srv.command("tg_botlib shutdown", r"^tg botlib shutdown 0$")
        self.assertEqual(botlib_bytes(srv), 0)
        self.assertEqual(srv.quit(), 0)


if __name__ == "__main__":
    unittest.main()
