"""The bot library bound by the server and driven by the test game module
("tg_botlib" probes): set-up during the game's init, elementary actions on
a bot's input record, chat and item commands arriving as the bot's own
client commands, refused client numbers, the map restart without
navigation data, and the shutdown with the map."""

import unittest

import svhelp
from ovtest import ServerTestCase

BOTS = ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1"]


def trap(srv, *words):
    m = srv.command("tg_trap " + " ".join(str(w) for w in words), r"^tg trap %d result=(-?\d+)$" % words[0])
    return int(m.group(1))


def input_record(srv, client, think=0):
    m = srv.command("tg_botlib input %d %s" % (client, think), r"^tg botlib input (.*)$")
    return m.group(1)


class BotLibraryActionsTest(ServerTestCase):
    def test_actions_and_commands_of_a_bot(self):
        srv = svhelp.start_map(self, args=BOTS)
        out = srv.stderr()
        self.assertIn("------- BotLib Initialization -------\n", out)
        self.assertRegex(out, r"(?m)^tg botlib setup 0$")
        bot = trap(srv, 36, 0)
        self.assertEqual(bot, 1)

        # Chat and item commands: the game module receives them as commands
        # of the bot's own client slot.
        commands = [(400, "hello there", "say hello there"), (401, "team talk", "say_team team talk"),
                    (402, "medkit", "use medkit"), (403, "flag", "drop flag"), (404, "5", "invuse 5"),
                    (405, "6", "invdrop 6"), (407, "point 3", "point 3")]
        for number, text, line in commands:
            with self.subTest(trap=number):
                srv.send('tg_botlib act %d %d "%s"' % (number, bot, text))
                srv.wait_for(r"^tg cmdline %d %s$" % (bot, line))
                srv.wait_for(r"^tg botlib act %d done$" % number)

        # Buttons, movement, view and weapon go into the input record.
        for number in (410, 414, 420):  # attack, jump, forward
            srv.command("tg_botlib act %d %d" % (number, bot), r"^tg botlib act %d done$" % number)
        srv.command("tg_botlib move %d 1 0 0 1000" % bot, r"^tg botlib move done$")
        srv.command("tg_botlib view %d 10 20 30" % bot, r"^tg botlib view done$")
        srv.command("tg_botlib weapon %d 5" % bot, r"^tg botlib weapon done$")
        self.assertEqual(input_record(srv, bot, 0.5),
                         "think=0.5 dir=1 0 0 speed=400 view=10 20 30 flags=41 weapon=5")

        # A new frame keeps view and weapon and marks the jump with 0x80,
        # which refuses the next jump.
        srv.command("tg_botlib reset %d" % bot, r"^tg botlib reset done$")
        srv.command("tg_botlib act 414 %d" % bot, r"^tg botlib act 414 done$")
        self.assertEqual(input_record(srv, bot), "think=0 dir=0 0 0 speed=0 view=10 20 30 flags=128 weapon=5")

        # Client numbers outside the library's clients reach no record.
        srv.send("tg_botlib act 410 128")
        srv.wait_for(r"^\^1Error: EA_Attack: invalid client number 128, \[0, 127\]$")
        srv.send("tg_botlib input -1")
        srv.wait_for(r"^\^1Error: EA_GetInput: invalid client number -1, \[0, 127\]$")
        srv.wait_for(r"^tg botlib input think=0 dir=0 0 0 speed=0 view=0 0 0 flags=0 weapon=0$")

        # Library variables through the game's traps; no room, no copy.
        srv.command("tg_botlib var probe_var 42", r"^tg botlib var 0$")
        srv.command("tg_botlib get PROBE_VAR", r'^tg botlib get 0 "42"$')
        srv.command("tg_botlib get probe_var 2", r'^tg botlib get 0 "4"$')
        srv.command("tg_botlib get probe_var 0", r'^tg botlib get 0 "#+"$')
        srv.command("tg_botlib get maxclients", r'^tg botlib get 0 "128"$')

        # Frames run; a map restart restarts the library's map in place,
        # with no navigation data loaded.
        srv.command("tg_botlib frame 1.5", r"^tg botlib frame 0$")
        srv.send("map_restart 0")
        srv.wait_for(r"^tg botlib restart 0$", timeout=20)
        srv.command("tg_botlib frame 2", r"^tg botlib frame 0$")

        # The library goes with the map.
        self.assertEqual(srv.quit(), 0)
        self.assertRegex(srv.stderr(), r"(?m)^tg botlib shutdown 0$")

    def test_refusals_before_setup_and_a_late_setup(self):
        srv = svhelp.start_map(self, args=["+set", "sv_pure", "0", "+set", "bot_enable", "1"])
        srv.send("tg_botlib act 410 0")
        srv.wait_for(r"^\^1Error: EA_Attack: bot library used before being setup$")
        srv.send("tg_botlib frame 1")
        srv.wait_for(r"^\^1Error: BotStartFrame: bot library used before being setup$")
        srv.wait_for(r"^tg botlib frame 1$")
        srv.send("tg_botlib shutdown")
        srv.wait_for(r"^\^1Error: BotLibShutdown: bot library used before being setup$")
        srv.wait_for(r"^tg botlib shutdown 1$")
        # A token record the module hands over must lie in its memory.
        srv.send("tg_trap 581 1 -256")
        srv.wait_for(r"^ERROR: SV_GameSystemCalls: trap 581: a block of 1048 bytes outside the module's memory$")
        srv.send("map arena")
        srv.wait_for(svhelp.SPAWN_END, timeout=20)
        # Once the map runs the hunk takes no more: the set-up's input
        # records cannot be allocated.
        srv.send("tg_botlib setup")
        srv.wait_for(r"^ERROR: SV_Bot_HunkAlloc: Alloc with marks already set$")
        self.assertEqual(srv.quit(), 0)


if __name__ == "__main__":
    unittest.main()
