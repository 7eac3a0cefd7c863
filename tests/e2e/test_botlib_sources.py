"""Script source handles of the game module (traps 579 to 583, driven by
the test game's "tg_botlib source" probe): a script with defines, a macro,
a conditional block and a global define added through trap 204 is read
through the server token by token, the first token pushed back once; then
the file name and line, the free, and what a bad handle or name gets."""

import re
import unittest

import svhelp
from ovtest import ServerTestCase

SCRIPT = """#define GREETING "hello"
#define TWICE(x) ((x) * 2)
first GREETING TWICE(21) 0x10 1.5 'c'
#if TWICE(1) == 2
kept
#else
dropped
#endif
PROBE
"""

# type (1 string, 2 literal, 3 number, 4 name, 5 punctuation), integer
# value, text; a string comes without its quotes.
EXPECTED = [(4, 0, "first"), (4, 0, "first"), (1, 0, "hello"), (5, 0, "("), (5, 0, "("), (3, 21, "21"),
            (5, 0, ")"), (5, 0, "*"), (3, 2, "2"), (5, 0, ")"), (3, 16, "0x10"), (3, 1, "1.5"), (2, 0, "'c'"),
            (4, 0, "kept"), (3, 7, "7")]


class BotLibrarySourcesTest(ServerTestCase):
    def test_a_script_read_through_the_server(self):
        srv = svhelp.start_map(self, args=["+set", "sv_pure", "0", "+set", "bot_enable", "1",
                                           "+set", "tg_botlibinit", "1"],
                               base=svhelp.base_files(extra={"ovmain/scripts/probe.c": SCRIPT}))
        srv.command('tg_botlib define "PROBE 7"', r"^tg botlib define 1$")
        srv.command("tg_botlib source scripts/probe.c", r"^tg botlib source 1$")
        end = srv.wait_for(r"^tg botlib free 1$")
        out = srv.stderr()[:end.end()]
        tokens = re.findall(r"^tg botlib token (\d+) \d+ (-?\d+) (\S+) \d+ \d+ (.*)$", out, re.M)
        self.assertEqual([(int(t), int(i), text) for t, i, _, text in tokens], EXPECTED)
        self.assertIn("tg botlib token 3 2056 1 1.5 3 0 1.5", out)  # a float keeps its fraction
        self.assertRegex(out, r"(?m)^tg botlib file 1 scripts/probe.c \d+$")

        # The handle is free again; a bad handle frees nothing.
        srv.command("tg_trap 580 1", r"^tg trap 580 result=0$")
        srv.command("tg_trap 580 99", r"^tg trap 580 result=0$")
        # Missing files and names that climb out of the game folder open
        # nothing.
        srv.command("tg_botlib source scripts/missing.c", r"^tg botlib source 0$")
        srv.send("tg_botlib source ../probe.c")
        srv.wait_for(r"^tg botlib source 0$")
        self.assertEqual(srv.quit(), 0)


if __name__ == "__main__":
    unittest.main()
