"""The test game runs bots: with bot_minplayers it sets the bot library up
itself, adds bot clients up to that many connected clients, and every bot
frame each bot chooses item goals, moves toward them with the library's
movement and touches them. A player joining makes a bot go; the player sees
the bots move in its snapshots.

The world: two rooms joined at a step of 16 units, with three items. Its
navigation file has no links: the library computes them over the first
frames, and the bots choose no goal before that.

The bots play by game time: the server runs its frames as fast as it can
("fixedtime 50", one 50 ms tick a frame, one bot frame each), and every
wait for what the bots do fails once GAME_MS of game time have passed
since the map started (the clock only guards against a server whose time
stopped). The player's
part runs in real time.
"""

import re
import time
import unittest

import ovtest
import svhelp
from ovtest import ServerTestCase


def entity(classname, origin, **keys):
    # Items are no obstacles: not solid.
    e = {"classname": classname, "origin": "%d %d %d" % origin, "contents": "0"}
    e.update(keys)
    return e


# Room A floor at origin height 0, room B a step of 16 higher.
SCENE = {
    "areas": [{"mins": [-384, -128, 0], "maxs": [-64, 128, 128]},
              {"mins": [-64, -128, 16], "maxs": [256, 128, 144]}],
    "entities": [
        {"classname": "worldspawn"},
        entity("info_player_start", (-200, 0, 1)),
        # Cell: respawn 25, avoided 12.5 s; patch: respawn 15, avoided 30 s;
        # crate: respawn 30, avoided 15 s.
        entity("item_cell", (200, 60, 48)),
        entity("item_patch", (-340, -80, 32)),
        entity("item_crate", (150, -90, 48)),
    ],
}

ITEMS = {"item_cell": 12.5, "item_patch": 30.0, "item_crate": 15.0}

# Game time a wait for the bots may take.
GAME_MS = 60000


def world_files():
    return svhelp.navworld_base("rooms", SCENE, botfiles=("items.c", "weights/goal_items_w.c", "bots/default_c.c"))


def args(minplayers, *more):
    return ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "sv_maxclients", "4",
            "+set", "bot_minplayers", str(minplayers), "+set", "tg_botlog", "1",
            "+set", "tg_botitemweights", "weights/goal_items_w.c", "+set", "fixedtime", "50"] + list(more)


def leveltime(srv):
    return svhelp.level_time(srv)[0]


class BotsDriveTest(svhelp.ClientsMixin, ServerTestCase):
    def spawn(self, minplayers, *more):
        """The server on the map; "devmap", so that "fixedtime" can be set
        back to 0 ("map" turns cheats off)."""
        srv = self.server(args=svhelp.NO_MASTERS + args(minplayers, *more) + ["+devmap", "rooms"],
                          base_files=world_files(), default_cfg=None)
        srv.wait_for(svhelp.SPAWN_END, timeout=20)
        return srv

    def start(self, minplayers, *more):
        srv = self.spawn(minplayers, *more)
        self.assertRegex(srv.stderr(), r"(?m)^tg bot setup 0 load=0$")
        return srv

    def until(self, srv, predicate, what):
        """Waits until predicate() holds, within GAME_MS of game time from
        the start of the current map (its init call)."""
        start = int(re.findall(r"^tg init time=(\d+)", srv.stderr(), re.M)[-1])
        deadline = time.monotonic() + ovtest.scaled(120)
        while not predicate():
            now = leveltime(srv)
            self.assertLess(now - start, GAME_MS, "%s within %d ms of game time" % (what, GAME_MS))
            self.assertLess(time.monotonic(), deadline, "game time stuck at %d ms" % now)

    def test_bots_fill_up_choose_items_touch_them_and_make_room(self):
        # A short time-out: bots are heard from every frame and stay.
        srv = self.start(3, "+set", "sv_timeout", "2")
        # Bots are added from the first bot frames on, during the spawn.
        ovtest.wait_until(lambda: all(re.search(r"(?m)^tg bot add %d$" % n, srv.stderr()) for n in (1, 2, 3)),
                          timeout=20, what="three bots")
        self.assertNotRegex(srv.stderr(), r"(?m)^tg bot add (none|[04-9])$")

        # Each bot touches two different items: the first goal is avoided
        # for its time, so it goes on to another one. Goals are chosen only
        # once the links are computed.
        def two_each():
            seen = {}
            for client, number, _, _ in svhelp.bot_touches(srv.stderr()):
                seen.setdefault(client, set()).add(number)
            return all(len(seen.get(c, ())) >= 2 for c in (1, 2, 3))

        self.until(srv, two_each, "two items touched by every bot")
        text = srv.stderr()
        self.assertLess(text.index("AAS initialized."), text.index("goal"))
        goals = re.findall(r"^tg bot (\d+) goal (\d+) (\d+) (\S+) avoid=[\d.]+$", text, re.M)
        self.assertTrue(goals)
        for client, number, area, name in goals:
            with self.subTest(goal=(client, number)):
                self.assertIn(name, ITEMS)
                self.assertIn(int(area), (1, 2))
        for client, number, name, avoid in svhelp.bot_touches(text):
            with self.subTest(touch=(client, number)):
                # Avoided from the choice on for the item's time: what is
                # left at the touch lies below it.
                self.assertIn(name, ITEMS)
                self.assertLessEqual(avoid, ITEMS[name])
        travel = set(re.findall(r"^tg bot \d+ travel (\d+)$", text, re.M))
        self.assertIn("2", travel)  # walking, over the step too
        start = int(re.search(r"^tg init time=(\d+)", text, re.M).group(1))
        self.until(srv, lambda: leveltime(srv) - start > 10000, "10 s of game time")
        self.assertNotRegex(srv.stderr(), r"(?m)^tg disconnect")

        # A player joins: four clients are one too many, the last bot goes.
        # The player sees the other bots move.
        srv.send("sv_timeout 240")
        srv.send("fixedtime 0")
        c = self.active(srv, name="player")
        srv.wait_for(r"^tg bot remove 3$", timeout=20)
        self.assertRegex(srv.stderr(), r"(?m)^tg disconnect 3\ntg bot remove 3$")
        first = {n: svhelp.entity_origin(c, n) for n in (1, 2)}
        self.assertTrue(all(first.values()), first)
        moved = c.wait_until(lambda cl: any(svhelp.entity_origin(cl, n) not in (None, first[n]) for n in (1, 2)),
                             timeout=ovtest.scaled(20))
        self.assertTrue(moved, c.report())
        srv.send("tg_botlib botstats")
        m = srv.wait_for(r"^tg bots frames=(\d+) bots=(\d+) usec=(\d+)$")
        self.assertEqual(int(m.group(2)), 2)
        self.assertGreater(int(m.group(1)), 0)
        srv.quit()

    def test_bots_added_by_probe_and_what_refuses_them(self):
        # The probe cvars set the library up and load the map; no bots until
        # the probe adds them.
        srv = self.spawn(0, "+set", "tg_botlibinit", "1", "+set", "tg_predictload", "1")
        self.assertNotRegex(srv.stderr(), r"(?m)^tg bot setup")
        # Item weights that do not load refuse the bot (a missing character
        # file still gives the default character).
        srv.send("set tg_botitemweights weights/missing_w.c")
        srv.command("tg_botlib addbot", r"^tg bot add none$")
        srv.send("set tg_botitemweights weights/goal_items_w.c")
        cases = [
            ("removebot 2", [r"tg bot remove none"]),
            ("removebot -1", [r"tg bot remove none"]),
            # Slot 0 is never a bot's: three slots are left for bots.
            ("addbot 5", [r"tg bot add 1", r"tg bot add 2", r"tg bot add 3", r"tg bot add none"]),
            ("removebot 2", [r"tg disconnect 2", r"tg bot remove 2"]),
            ("addbot 1 bots/default_c.c 4", [r"tg bot add 2"]),
        ]
        for line, expected in cases:
            with self.subTest(probe=line):
                srv.send("tg_botlib " + line)
                for pattern in expected:
                    # The library's progress lines while it computes the
                    # links end without a line break.
                    srv.wait_for(r"(?:^|%%)%s$" % pattern)
        srv.send("tg_botlib botstats")
        srv.wait_for(r"^tg bots frames=\d+ bots=3 usec=\d+$")
        # The bots play: each touches an item.
        self.until(srv, lambda: {t[0] for t in svhelp.bot_touches(srv.stderr())} >= {1, 2, 3},
                   "an item touched by every bot")
        # Kept over a map restart, they go on.
        srv.send("map_restart 0")
        srv.wait_for(r"^tg botlib restart 0$", timeout=20)
        before = len(srv.stderr())
        self.until(srv, lambda: {t[0] for t in svhelp.bot_touches(srv.stderr()[before:])} >= {1, 2, 3},
                   "an item touched by every bot after the restart")
        srv.quit()

    def test_min_players_with_the_library_of_the_probe_cvars(self):
        srv = self.spawn(2, "+set", "tg_botlibinit", "1", "+set", "tg_predictload", "1")
        self.assertNotRegex(srv.stderr(), r"(?m)^tg bot setup")
        self.until(srv, lambda: {t[0] for t in svhelp.bot_touches(srv.stderr())} >= {1, 2},
                   "an item touched by both bots")
        self.assertNotRegex(srv.stderr(), r"(?m)^tg bot add (none|[03-9])$")
        srv.quit()

    def test_bots_go_on_after_a_map_restart_and_a_new_map(self):
        srv = self.start(2)
        self.until(srv, lambda: {t[0] for t in svhelp.bot_touches(srv.stderr())} >= {1, 2},
                   "an item touched by both bots")
        # A restart keeps the library with its map and the bot clients; the
        # bots get new goal and move states. A new map keeps the bot clients
        # too ("map" turns cheats off: the frames may run in real time then).
        for command, done in (("map_restart 0", r"^tg bot restart 0$"), ("map rooms", r"^tg bot setup 0 load=0$")):
            with self.subTest(command=command):
                srv.send(command)
                srv.wait_for(done, timeout=20)
                before = len(srv.stderr())
                self.until(srv, lambda: {t[0] for t in svhelp.bot_touches(srv.stderr()[before:])} >= {1, 2},
                           "an item touched by both bots again")
                self.assertNotRegex(srv.stderr()[before:], r"(?m)^tg bot add")
        self.assertRegex(srv.stderr(), r"(?m)^tg bot shutdown 0$")
        srv.quit()


if __name__ == "__main__":
    unittest.main()
