"""Bot chat through the game module's traps: eight bot clients each say an
initial greeting with their variables expanded and random strings
resolved, which a connected test client receives as chat; a heard line is
queued as a console message, matched into its variables and answered by
the reply rule of the highest priority, to everyone or to the team."""

import re
import unittest

import svhelp
from ovtest import ServerTestCase
from test_botlib_ai import probe, start


def heard(client, pattern):
    return any(re.match(pattern, t) for t in client.server_commands)


class BotChatTest(svhelp.ClientsMixin, ServerTestCase):
    def test_eight_bots_greet_and_reply(self):
        srv = start(self)
        watcher = self.active(srv, "watcher")
        srv.send("tg_botlib bots 8 bots/tester_c.c 3 ichat.c Tester")
        bots = [int(srv.wait_for(r"^tg botai bot (\d+) character=[1-9]\d* chat=\d+ load=0$").group(1))
                for _ in range(8)]
        self.assertNotIn(watcher.client_num, bots)

        # Each greets with its own name as variable 0 and a food drawn from
        # the random strings; the tilde never reaches the players.
        srv.send("tg_botlib greet greeting")
        for bot in bots:
            srv.wait_for(r"^tg botai greet %d length=\d+$" % bot)
        for bot in bots:
            pattern = r'^chat "Bot%d: hello Bot%d, have some (pie|cake)!"$' % (bot, bot)
            self.assertTrue(watcher.wait_until(lambda cl: heard(cl, pattern), 30), pattern)
        self.assertFalse(heard(watcher, r".*~"))

        # A heard line: queued, read back, matched and answered by the
        # pattern rule (priority 4) over the word rules (3.9 and 1).
        bot = bots[2]
        for sendto, command in ((1, "tchat"), (0, "chat")):
            with self.subTest(sendto=sendto):
                srv.send("tg_botlib hear %d %d Bob says hi there" % (bot, sendto))
                srv.wait_for(r"^tg botai heard %d handle=%d count=1 text=Bob says hi there$" % (bot, 2 - sendto))
                srv.wait_for(r"^tg botai match 1 type=10 subtype=1 v0=Bob v1=hi there$")
                srv.wait_for(r"^tg botai reply %d 1 length=21$" % bot)
                srv.wait_for(r"^tg botai %s %d so Bob said hi there$" % ("say_team" if sendto else "say", bot))
                pattern = r'^%s "Bot%d: so Bob said hi there"$' % (command, bot)
                self.assertTrue(watcher.wait_until(lambda cl: heard(cl, pattern), 30), pattern)
            # The rule's one line rests for 20 seconds of navigation time,
            # which the library's frame moves on.
            probe(srv, "frame 100", r"^tg botlib frame 0$")

        # A line no rule accepts gets no answer.
        srv.send("tg_botlib hear %d 0 nothing to see" % bot)
        srv.wait_for(r"^tg botai reply %d 0 length=0$" % bot)


if __name__ == "__main__":
    unittest.main()
