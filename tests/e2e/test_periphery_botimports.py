"""The engine services handed to the bot library, called by the library
stand-in's test hook (trap 208 through the test game's "tg_bothook" probe)
on a map made so that every answer is known: one "botstub import <slot>
<name> ..." line per service, checked against the map."""

import math
import os
import re
import unittest

import svhelp
from ovtest import ServerTestCase

import make_map  # noqa: E402  (on the path once svhelp is loaded)

FLOOR_SURFACE = 16
# A floor (top at z = 0) whose shader carries surface flags, inline model 1
# standing apart, three clusters along x in one area, where the west one
# does not see the east one, and a box entity of half-size 8 at 200 0 32,
# the first map entity (number 64).
ENTITIES = [{"classname": "worldspawn"}, {"classname": "test_box", "origin": "200 0 32", "contents": "8"}]
SCENE = {
    "shaders": [{"name": "solid", "surface": 0, "contents": 1},
                {"name": "floor", "surface": FLOOR_SURFACE, "contents": 1}],
    "brushes": [{"mins": [-512, -512, -64], "maxs": [512, 512, 0], "shader": 1},
                {"mins": [100, -50, 0], "maxs": [120, 50, 40], "model": 1}],
    "cells": [{"mins": [-512, -512, 0], "maxs": [-256, 512, 256], "cluster": 0, "area": 0},
              {"mins": [-256, -512, 0], "maxs": [256, 512, 256], "cluster": 1, "area": 0},
              {"mins": [256, -512, 0], "maxs": [512, 512, 256], "cluster": 2, "area": 0}],
    "vis": {"rows": [[0, 1], [0, 1, 2], [1, 2]]},
    "entities": ENTITIES,
}

CLIP = 0.125  # traces stop this far short of what they hit
# Inline model bounds are the brush's grown by one unit on every side.
MODEL_MINS, MODEL_MAXS = (99, -51, -1), (121, 51, 41)
TURNED = math.sqrt(sum(max(abs(a), abs(b)) ** 2 for a, b in zip(MODEL_MINS, MODEL_MAXS)))
BODY = 0x2000000


def vec(v):
    return " ".join(str(x) for x in v)


# What each service answers, field by field (numbers compared as numbers).
EXPECTED = {
    1: "trace fraction=%f end=0 0 %f normal=0 0 1 dist=0 entity=1022 surface=%d contents=0 expdist=0 side=0 "
       "name=untouched flags=77 solid=0 0" % ((64 - 8 - CLIP) / 128, 8 + CLIP, FLOOR_SURFACE),
    # A placed box keeps the distance of its own plane (half-size 8); a box
    # entity carries no surface flags.
    2: "entitytrace fraction=%f end=200 0 %f normal=0 0 1 dist=8 entity=64 surface=0 contents=0 expdist=0 side=0 "
       "name=untouched flags=77 solid=0 0" % ((100 - 40 - CLIP) / 200, 40 + CLIP),
    # A box entity adds the box's standing contents, not its own.
    3: "pointcontents %d 1 0" % BODY,
    4: "inpvs 1 0",
    5: "entitydata length=%d braces=%d" % (len(make_map.entity_text(ENTITIES)), len(ENTITIES)),
    6: "modelbounds mins=%s maxs=%s origin=0 0 0 turned=%s %s" % (
        vec(MODEL_MINS), vec(MODEL_MAXS), vec([-TURNED] * 3), vec([TURNED] * 3)),
    7: "botclientcommand 1",
    8: "getmemory 1",
    9: "freememory done",
    10: "freezonememory done",
    12: "fopen write=0,1 read=17,1",
    13: 'read 17 "botstub file text" 4 "file"',
    14: "write 17",
    15: "fclose done",
    16: "seek 0",
    17: "debuglinecreate 1",
    18: "debuglinedelete again=1",
    # A vertical line is a strip of half-width 2 along x.
    19: "debuglineshow inuse=0 color=3 points=4 2 0 0 -2 0 0 -2 0 100 2 0 100",
    20: "debugpolygoncreate 2 color=5 points=3 1 2 3 4 5 6 7 8 9",
    21: "getfreedebugpolygon same=1 taken=3",
    22: "debugpolygondelete again=2",
    23: "debugpolygondeletepointer again=3 foreign=1 next=4",
    24: "botvisiblefrompos 112345",
    25: "botcheckattackatpos 212345",
    26: "drawpolygon done",
}


def tokens(text):
    return re.split(r"[ =]+", text.strip())


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def botlib_bytes(srv):
    m = srv.command("meminfo", r"^\s*(\d+) bytes \(\s*[\d.]+ MB\) in dynamic botlib$")
    return int(m.group(1))


def run_hook(srv, args):
    """Runs the hook; returns the output it caused and {slot: answer}."""
    start = len(srv.stderr())
    srv.send("tg_bothook " + args)
    end = srv.wait_for(r"^tg bothook \S+ result=(-?\d+)$").end()
    out = srv.stderr()[start:end]
    answers = {}
    for m in re.finditer(r"^botstub import (\d+) (.*)$", out, re.M):
        if m.group(1) != "0":
            answers[int(m.group(1))] = m.group(2)
    return out, answers


class BotImportsTest(ServerTestCase):
    def assertAnswer(self, slot, got, expected):
        got_t, want_t = tokens(got), tokens(expected)
        self.assertEqual(len(got_t), len(want_t), "slot %d: %r" % (slot, got))
        for g, w in zip(got_t, want_t):
            if number(w) is not None and number(g) is not None:
                self.assertAlmostEqual(number(g), number(w), delta=1e-3, msg="slot %d: %r" % (slot, got))
            else:
                self.assertEqual(g, w, "slot %d: %r" % (slot, got))

    def test_every_import_answers_from_the_map(self):
        srv = svhelp.start_map(self, args=["+set", "sv_pure", "0", "+set", "developer", "1"],
                               base=svhelp.base_files(scene=SCENE))
        bot = int(srv.command("tg_trap 36 0", r"^tg trap 36 result=(-?\d+)$").group(1))
        self.assertEqual(bot, 1)
        self.assertEqual(botlib_bytes(srv), 0)

        out, answers = run_hook(srv, "imports %d" % bot)
        self.assertIn("botstub imports done\n", out)
        self.assertEqual(sorted(answers), sorted(EXPECTED))
        for slot, expected in EXPECTED.items():
            self.assertAnswer(slot, answers[slot], expected)

        # Each print type, and the types the engine does not know (their
        # text is dropped).
        lines = out.splitlines()
        for line in ("botstub import 0 print type=1", "^3Warning: botstub import 0 print type=2",
                     "^1Error: botstub import 0 print type=3", "^1Fatal: botstub import 0 print type=4"):
            self.assertIn(line, lines)
        self.assertEqual(lines.count("unknown print type"), 2)
        self.assertNotRegex(out, r"type=[06]")
        # The bot's command reached the game; the drawing stub spoke under
        # developer; the file lies below the home folder; the zone blocks
        # are all back.
        self.assertIn("tg command 1 point", lines)
        self.assertIn("BotImport_DrawPolygon stub", lines)
        with open(os.path.join(srv.home, "ovmain", "botstub", "imports.txt")) as f:
            self.assertEqual(f.read(), "botstub file text")
        self.assertEqual(botlib_bytes(srv), 0)

        # Again without a bot client: the same answers (the debug table was
        # left as it was found), and no client command.
        again_out, again = run_hook(srv, "imports")
        self.assertEqual(again.pop(7), "botclientcommand none")
        answers.pop(7)
        self.assertEqual(again, answers)
        self.assertNotIn("tg command", again_out)
        self.assertEqual(srv.quit(), 0)

    def test_hunk_only_before_the_mark_and_the_exit_print_ends_the_map(self):
        srv = svhelp.start_map(self, args=["+set", "sv_pure", "0", "+set", "tg_inithook", "hunk"],
                               base=svhelp.base_files(scene=SCENE))
        # During the game's init the hunk is still open.
        self.assertRegex(srv.stderr(), r"\nbotstub import 11 hunkalloc 1\ntg bothook hunk result=0\n")

        start = len(srv.stderr())
        srv.send("tg_bothook hunk")
        srv.wait_for(r"^ERROR: SV_Bot_HunkAlloc: Alloc with marks already set$")
        self.assertNotIn("hunkalloc", srv.stderr()[start:])

        srv.send("map arena")
        srv.wait_for(svhelp.SPAWN_END, timeout=20)
        srv.command("tg_bothook other", r"^\^1Error: BotExportTest: the bot library is not built$")
        srv.wait_for(r"^tg bothook other result=0$")
        srv.send("tg_bothook exit")
        srv.wait_for(r"^ERROR: \^1Exit: botstub import 0 print type=5$")
        self.assertEqual(srv.quit(), 0)


if __name__ == "__main__":
    unittest.main()
