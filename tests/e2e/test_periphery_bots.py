"""Bot services the game module reaches through its traps (raw trap probes
of the test game module): set-up and the bot frame under bot_enable, bot
client slots, console messages (trap 210) and snapshot entities (trap 209),
and the debug polygon records."""

import unittest

import svhelp
from ovtest import ServerTestCase


def trap(srv, *words):
    m = srv.command("tg_trap " + " ".join(str(w) for w in words), r"^tg trap %d result=(-?\d+)$" % words[0])
    return int(m.group(1))


class BotTest(ServerTestCase):
    def test_bot_enable_is_read_once_at_start(self):
        srv = svhelp.start_map(self)
        srv.command("tg_botsetup", r"^tg botsetup 0$")
        srv.send("bot_enable 1")
        srv.command("tg_botsetup", r"^tg botsetup 0$")
        srv.command("tg_botframes", r"^tg botframes 0$")

        enabled = svhelp.start_map(self, args=["+set", "bot_enable", "1"])
        frames = int(enabled.command("tg_botframes", r"^tg botframes (\d+)$").group(1))
        self.assertGreater(frames, 0)

    def test_bot_slots_and_their_messages(self):
        srv = svhelp.start_map(self, args=["+set", "sv_maxclients", "4"])
        self.assertEqual(trap(srv, 36, 0), 1)  # slot 0 is never given out this way
        self.assertEqual(trap(srv, 36, 3), 3)
        self.assertEqual(trap(srv, 36, 3), -1)  # taken
        self.assertEqual(trap(srv, 36, 4), -1)  # past the slots
        self.assertEqual(trap(srv, 36, 0), 2)
        self.assertEqual(trap(srv, 36, 0), -1)  # full but for slot 0

        # Two reliable commands for bot 1 (after whatever the server sent it
        # on its own): two messages, then none.
        for _ in range(50):
            if trap(srv, 210, 1, 0, 0) == 0:
                break
        srv.command('tg_say 1 "print \\"one\\""', r"^tg said$")
        srv.command('tg_say 1 "print \\"two\\""', r"^tg said$")
        self.assertEqual([trap(srv, 210, 1, 0, 0) for _ in range(2)], [1, 1])
        # The server may queue commands of its own for the bot meanwhile
        # (configstring changes): the queue still runs dry.
        self.assertTrue(any(trap(srv, 210, 1, 0, 0) == 0 for _ in range(50)))
        self.assertEqual(trap(srv, 210, 9, 0, 0), 0)  # no such slot

        for index in (-1, 5000):
            self.assertEqual(trap(srv, 209, 1, index), -1)
        self.assertEqual(trap(srv, 209, 77, 0), -1)

        # A freed slot can be taken again.
        self.assertEqual(trap(srv, 37, 3), 0)
        self.assertEqual(trap(srv, 36, 3), 3)
        srv.send("tg_trap 37 99")
        srv.wait_for(r"^ERROR: SV_BotFreeClient: bad clientNum: 99$")
        self.assertEqual(srv.quit(), 0)

    def test_debug_polygons(self):
        srv = svhelp.start_map(self)
        numbers = [int(srv.command("tg_poly", r"^tg poly (\d+)$").group(1)) for _ in range(3)]
        self.assertEqual(numbers, [1, 2, 3])
        trap(srv, 42, 2)
        trap(srv, 42, 0)      # not a record: ignored
        trap(srv, 42, 99999)  # past the table: ignored
        self.assertEqual(int(srv.command("tg_poly", r"^tg poly (\d+)$").group(1)), 2)
        self.assertEqual(int(srv.command("tg_poly -5", r"^tg poly (\d+)$").group(1)), 4)
        self.assertEqual(srv.quit(), 0)


if __name__ == "__main__":
    unittest.main()
