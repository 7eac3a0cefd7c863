"""The game module's calls and system calls, driven through the test game
module's console probes ("tg_*" commands, answered by "tg ..." lines)."""

import os
import struct
import unittest

import svhelp
from ovtest import ServerTestCase


def float_bits(text):
    return int(text, 16)


class GameLifecycleTest(ServerTestCase):
    def test_init_restart_and_shutdown_calls(self):
        srv = svhelp.start_map(self, args=["+set", "sv_pure", "0"])
        # The map text of a lone worldspawn is four tokens.
        out = srv.stderr()
        self.assertRegex(out, r"tg init time=0 restart=0 tokens=4 mapentities=1 entities=64\n")

        srv.send("map_restart 0")
        srv.wait_for(r"^tg shutdown restart=1$")
        m = srv.wait_for(r"^tg init time=(\d+) restart=1 tokens=4 mapentities=1")
        self.assertGreater(int(m.group(1)), 0)  # server time goes on

        srv.send("quit")
        srv.wait_for(r"^tg shutdown restart=0$")
        self.assertEqual(srv.wait_exit(), 0)

    def test_console_commands_reach_the_module_only_while_a_map_runs(self):
        srv = self.server(svhelp.NO_MASTERS, base_files=svhelp.base_files(), default_cfg=None)
        srv.wait_for("Common Initialization Complete")
        srv.send("tg_info")  # no map: nobody takes the line
        svhelp.sync(srv)
        self.assertNotIn("tg info", srv.stderr())
        srv.send("map arena")
        srv.wait_for(svhelp.SPAWN_END, timeout=20)
        srv.command("tg_info", r"^tg info entities=64 tokens=4 mapentities=1$")

    def test_missing_module_is_fatal(self):
        files = svhelp.base_files()
        del files["ovmain/yagame.mp.i386.so"]
        srv = self.server(svhelp.NO_MASTERS + ["+map", "arena"], base_files=files, default_cfg=None)
        srv.wait_for("VM_Create on game failed", timeout=20)
        self.assertNotEqual(srv.wait_exit(), 0)


class GameTrapsTest(ServerTestCase):
    def setUp(self):
        tag = struct.pack("<4siii", b"TAGS", 1, 2, 0)
        for name, origin in ((b"tag_head", (1, 2, 3)), (b"tag_weapon", (4, 5, 6))):
            tag += struct.pack("<64s3f9f", name, *origin, 1, 0, 0, 0, 1, 0, 0, 0, 1)
        bad = struct.pack("<4siii", b"TAGS", 2, 0, 0)
        self.srv = svhelp.start_map(self, args=["+set", "sv_pure", "0"], base=svhelp.base_files(
            extra={"ovmain/tags/model.tag": tag, "ovmain/tags/old.tag": bad}))

    def probe(self, line, pattern, timeout=10):
        return self.srv.command(line, pattern, timeout)

    def test_unserved_trap_is_a_dropping_error_that_ends_the_map(self):
        self.srv.send("tg_trap 51")
        self.srv.wait_for(r"^ERROR: Bad game system trap: 51$")
        self.srv.wait_for(r"^-{27}$")
        before = len(self.srv.stderr())
        self.srv.send("tg_info")
        svhelp.sync(self.srv)
        self.assertNotIn("tg info", self.srv.stderr()[before:])

    def test_module_error_trap(self):
        self.srv.send("tg_error \"the rules broke\"")
        self.srv.wait_for(r"^ERROR: the rules broke$")
        self.srv.wait_for(r"^tg shutdown restart=0$")

    def test_float_traps_answer_bit_patterns(self):
        cases = [
            ("atan2 1 0", 0x3FC90FDB),
            ("sqrt 2", 0x3FB504F3),
            ("sin 0", 0x00000000),
            ("cos 0", 0x3F800000),
            ("floor -1.5", 0xC0000000),
            ("ceil -1.5", 0xBF800000),
            ("ceil 2", 0x40000000),
        ]
        for args, bits in cases:
            with self.subTest(args):
                m = self.probe("tg_float %s" % args, r"^tg float \w+ bits=0x([0-9a-f]{8})")
                self.assertEqual(float_bits(m.group(1)), bits)

    def test_memory_and_vector_traps(self):
        self.probe("tg_mem", r"^tg mem memset=x{15} memcpy=xxxx strncpy=ab,0,z sameaddress=1$")
        m = self.probe("tg_vec 0 90 0", r"^tg vec forward=(\S+) (\S+) (\S+) .* snap=(\S+) (\S+) (\S+) "
                                        r"matrix=(\S+) (\S+) (\S+)$")
        self.assertAlmostEqual(float(m.group(1)), 0, places=3)
        self.assertAlmostEqual(float(m.group(2)), 1, places=3)
        self.assertEqual([float(m.group(i)) for i in (4, 5, 6)], [2, 2, -1])  # ties to even
        self.assertEqual([float(m.group(i)) for i in (7, 8, 9)], [1, 4, 9])

    def test_cvar_traps(self):
        self.probe("tg_cvar sv_hostname", r'^tg cvar sv_hostname integer=0 text="Orvale Server" latched=')
        self.probe("tg_cvarreg tg_fresh 5 7", r'^tg cvarreg text="7" integer=7$')
        self.assertEqual(svhelp.cvar_value(self.srv, "tg_fresh"), "7")

    def test_file_traps_write_below_the_home_folder(self):
        self.probe("tg_file notes.txt hello", r'^tg file wrote=5 length=5 read="hello"')
        with open(os.path.join(self.srv.home, "ovmain", "notes.txt")) as f:
            self.assertEqual(f.read(), "hello")

    def test_configstring_and_serverinfo_traps(self):
        self.probe('tg_cs_set 800 "a b"', r'^tg cs 800 "a b"$')
        self.probe("tg_cs_get 801", r'^tg cs 801 ""$')
        m = self.probe("tg_serverinfo", r"^tg serverinfo (.*)$")
        self.assertIn(("mapname", "arena"), svhelp.info_pairs(m.group(1)))

    def test_tag_traps(self):
        self.probe("tg_tag tags/model.tag TAG_WEAPON", r"^tg tag file=1 found=1 origin=4 5 6 axis0=1 0 0 axis2=0 0 1$")
        self.probe("tg_tag TAGS/Model.tag tag_missing", r"^tg tag file=1 found=0 ")
        self.probe("tg_tag tags/old.tag tag_head", r"^tg tag file=0 found=0 ")
        self.assertIn("^3WARNING: SV_LoadTag: tags/old.tag has wrong version (2 should be 1)", self.srv.stderr())

    def test_binary_message_traps(self):
        self.probe("tg_binary 0 10", r"^tg binary state=1$")
        self.probe("tg_binstate 64", r"^tg binstate 0$")
        self.srv.send("tg_binary 0 -1")
        self.srv.wait_for(r"^ERROR: SV_SendBinaryMessage: bad length -1$")

    def test_oversized_binary_message_and_bad_client(self):
        self.srv.send("tg_binary 0 32769")
        self.srv.wait_for(r"^ERROR: SV_SendBinaryMessage: bad length 32769$")
        srv = svhelp.start_map(self, args=["+set", "sv_pure", "0"])
        srv.send("tg_binary 24 1")  # 24 slots: 0..23
        srv.wait_for(r"^ERROR: SV_SendBinaryMessage: bad client 24$")

    def test_null_address_is_refused(self):
        self.srv.send("tg_trap 579 0")
        self.srv.wait_for(r"^ERROR: SV_GameSystemCalls: trap 579: null address$")

    def test_raw_trap_results(self):
        cases = [
            ("9", 2),          # the argument count of "tg_trap 9"
            ("31 0 0", 1),     # an area is joined to itself
            ("49 0 0", 0),     # sounds are not registered on a server
            ("584", 0),        # no operation
            ("586 64", 0),     # binary state of a slot that is not there
            ("211 64 0", 0),   # bot command for a slot that is not there: ignored
            ("42 5000", 0),    # debug polygon that is not there: ignored
        ]
        for words, result in cases:
            with self.subTest(words):
                self.probe("tg_trap %s" % words, r"^tg trap %s result=%d$" % (words.split()[0], result))

    def test_sound_length_trap_drops(self):
        self.srv.send("tg_trap 50 1")
        self.srv.wait_for(r"^ERROR: null_snddma: S_GetSoundLength$")

    def test_command_text_trap(self):
        self.srv.send('tg_exec "set tg_exec_done yes"')
        svhelp.sync(self.srv)
        self.assertEqual(svhelp.cvar_value(self.srv, "tg_exec_done"), "yes")

    def test_time_and_server_command_traps(self):
        m = self.probe("tg_time", r"^tg time ms=(-?\d+) real=(\d+) year=(\d+)$")
        self.assertGreaterEqual(int(m.group(3)), 2020)
        self.probe('tg_say 64 "print nobody"', r"^tg said$")
        self.probe('tg_say -1 "print \\"to all\\n\\""', r"^tg said$")
        self.assertIn("broadcast: print", self.srv.stderr())


class BotTrapsTest(ServerTestCase):
    def test_bot_library_traps_without_bots(self):
        srv = svhelp.start_map(self, args=["+set", "sv_pure", "0"])
        srv.command("tg_botsetup", r"^tg botsetup 0$")  # bots are disabled
        # The library is bound but not set up: its entries answer as such.
        srv.send("tg_trap 303 0 0")
        srv.wait_for(r"^\^1Fatal: AAS_EntityInfo: \(\*defaultaasworld\) not initialized$")
        srv.wait_for(r"^tg trap 303 result=0$")
        srv.send("tg_trap 307 1")
        srv.wait_for(r"^\^1Fatal: AAS_SetCurrentWorld: index out of range$")
        srv.command("tg_trap 573 0", r"^tg trap 573 result=0$")
        srv.send("tg_trap 205 0")
        srv.wait_for(r"^\^1Error: BotStartFrame: bot library used before being setup$")
        srv.wait_for(r"^tg trap 205 result=1$")
        # bot_enable is read once at start-up: the bot frame stays off.
        srv.send("set bot_enable 1")
        srv.command("tg_botsetup", r"^tg botsetup 0$")
        srv.command("tg_botframes", r"^tg botframes 0$")

    def test_enabled_bots_set_up_the_library_and_run_bot_frames(self):
        srv = svhelp.start_map(self, args=["+set", "sv_pure", "0", "+set", "bot_enable", "1",
                                           "+set", "tg_botlibinit", "1"])
        self.assertRegex(srv.stderr(), r"(?m)^------- BotLib Initialization -------\nloaded weapons.c\n"
                         r"\^3Warning: no item info loaded\nloaded items.c\n"
                         r"(?:\^1Error: counldn't load (?:syn|rnd|match|rchat)\.c\n){4}tg botlib setup 0$")
        m = srv.command("tg_botframes", r"^tg botframes (\d+)$")
        self.assertGreater(int(m.group(1)), 0)


if __name__ == "__main__":
    unittest.main()
