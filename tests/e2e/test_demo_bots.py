"""The demo with bots: the base folder that tools/demo/make_base.py builds,
started with bot_enable 1 and bot_minplayers 4 as the README shows. Four
bots join and roam the demo map; the navigation links the library computes
at the first start are written to the home folder and read back, without
computing them again, at the next start."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import ovtest
import svhelp
from ovtest import ServerTestCase

DEMO = os.path.join(svhelp.SOURCE_DIR, "tools", "demo")
sys.path.insert(0, DEMO)
import make_base  # noqa: E402

BOTS = 4
ARGS = ["+set", "bot_enable", "1", "+set", "bot_minplayers", str(BOTS), "+set", "tg_botlog", "1", "+map",
        make_base.MAP_NAME]
# Game time the bots get to show that they roam.
GAME_TIME_MS = 90000
SPAWN_END = svhelp.SPAWN_END
ENT_LINE = re.compile(r"^tg ent (\d+) player linked=1 .* absmin=(\S+) (\S+) \S+ absmax=(\S+) (\S+) \S+$", re.M)


class DemoBotsTest(ServerTestCase):
    def setUp(self):
        # One folder for both starts, so that the second finds what the first
        # wrote to the home folder.
        self.tmp = tempfile.mkdtemp(prefix="ovded-demo-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        subprocess.run([sys.executable, os.path.join(DEMO, "make_base.py"), os.path.join(self.tmp, "base"),
                        svhelp.game_module_path()], check=True, capture_output=True, timeout=60)

    def start(self):
        srv = self.server(args=ARGS, default_cfg=None, tmp=self.tmp)
        srv.wait_for(SPAWN_END, timeout=30)
        return srv

    def bots_added(self, srv):
        """The client numbers of the bots, once all of them are in (the first
        join before the end of the map's spawn)."""
        def added():
            found = sorted(int(n) for n in re.findall(r"(?m)^tg bot add (\d+)$", srv.stderr()))
            return found if len(found) >= BOTS else None
        bots = ovtest.wait_until(added, timeout=30, what="%d bots" % BOTS)
        self.assertEqual(len(set(bots)), BOTS, bots)
        return bots

    @staticmethod
    def level_time(srv):
        return int(srv.command("tg_botlib leveltime", r"^tg featuremap time (\d+)$").group(1))

    @staticmethod
    def bot_areas(srv):
        """The area of each client now, from the centre of its box."""
        first = len(srv.stderr())
        srv.send("tg_info")
        end = srv.wait_for(r"^tg info entities=").start()
        areas = {}
        for m in ENT_LINE.finditer(srv.stderr(), first, end):
            x = (float(m.group(2)) + float(m.group(4))) / 2
            y = (float(m.group(3)) + float(m.group(5))) / 2
            areas[int(m.group(1))] = make_base.area_of(x, y)
        return areas

    def test_four_bots_roam_and_the_second_start_reuses_the_navigation_file(self):
        srv = self.start()
        bots = self.bots_added(srv)

        # Each bot touches an item goal and roams beyond the start room: it is
        # seen in at least three of the map's five areas.
        seen = {b: set() for b in bots}
        begin = self.level_time(srv)

        def touched(b):
            return re.search(r"(?m)^tg bot %d touched " % b, srv.stderr()) is not None

        def roamed(b):
            return len(seen[b] - {0}) >= 3 and touched(b)

        while True:
            for b, area in self.bot_areas(srv).items():
                if b in seen:
                    seen[b].add(area)
            if all(roamed(b) for b in bots):
                break
            now = self.level_time(srv)
            self.assertLess(now - begin, GAME_TIME_MS,
                            "bots that did not roam within %d s of game time: %s" %
                            (GAME_TIME_MS // 1000, {b: sorted(seen[b]) for b in bots if not roamed(b)}))
            svhelp.sync(srv)

        out = srv.stderr()
        self.assertRegex(out, r"(?m)^calculating reachability\.\.\.$")
        self.assertRegex(out, r"(?m)^maps/demo\.aas written succesfully$")
        self.assertNotRegex(out, r"(?m)^(counldn't load|couldn't load|.* in solid at )")
        self.assertEqual(srv.quit(), 0)
        self.assertTrue(os.path.isfile(os.path.join(srv.home, "ovmain", "maps", "demo.aas")))

        # The second start loads the written file: no new links; the bots
        # come back and choose goals on it.
        srv = self.start()
        srv.wait_for(r"^AAS initialized\.$", timeout=30, since_mark=False)
        self.bots_added(srv)
        srv.wait_for(r"^tg bot \d+ goal \d+ [1-9]\d* item_", timeout=30)
        self.assertNotIn("calculating reachability", srv.stderr())
        self.assertEqual(srv.quit(), 0)


if __name__ == "__main__":
    unittest.main()
