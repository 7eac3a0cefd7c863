"""Server start-up, map spawn and shutdown with the test game module."""

import re
import unittest

import svhelp
from ovtest import ServerTestCase


def cvarlist(srv, pattern="*"):
    """{name: (flag letters, value)} from the "cvarlist" command."""
    srv.send("cvarlist %s" % pattern)
    srv.wait_for(r"^\d+ cvar indexes$")
    out = {}
    for m in re.finditer(r'^([SURIALC ]{7}) (\S+) "(.*)"$', srv.stderr(), re.M):
        out[m.group(2)] = (m.group(1), m.group(3))
    return out


class StartupTest(ServerTestCase):
    # name, default, flags as cvarlist shows them: Serverinfo Userinfo
    # Readonly Init Archive Latch Cheat
    CVARS = [
        ("timelimit", "0", "S      "),
        ("protocol", "84", "S R    "),
        ("mapname", "nomap", "S R    "),
        ("sv_privateClients", "0", "S      "),
        ("sv_hostname", "Orvale Server", "S   A  "),
        ("sv_maxclients", "24", "S    L "),
        ("sv_floodProtect", "1", "S   A  "),
        ("g_maxlives", "0", "S   AL "),
        ("g_needpass", "0", "S R    "),
        ("sv_cheats", "1", "  R    "),
        ("sv_serverid", "0", "  R    "),
        ("sv_pure", "1", "       "),
        ("sv_paks", "", "  R    "),
        ("rconPassword", "", "       "),
        ("sv_fps", "20", "       "),
        ("sv_timeout", "240", "       "),
        ("sv_zombietime", "2", "       "),
        ("sv_allowDownload", "1", "    A  "),
        ("sv_master2", "", "    A  "),
        ("sv_rcon5", "", "    A  "),
        ("sv_protocol", "84", "    A  "),
        ("sv_autoUpdate", "1", "   IA  "),
        ("sv_guidkickmsg", "You have been kicked because don't have OVKEY", "    A  "),
        ("sv_maxGetstatusPerMinute", "120", "    A  "),
        ("sv_punkbuster", "0", "  R    "),
        ("sv_reconnectlimit", "3", "       "),
        ("sv_tempbanmessage", "You have been kicked and are temporarily banned from joining this server.", "       "),
        ("sv_killserver", "0", "       "),
        ("g_minGameClients", "8", "S      "),
        ("gamestate", "-1", "  R    "),
        ("g_voteFlags", "0", "S R    "),
        ("g_antilag", "1", "S   A  "),
        ("sv_dl_maxRate", "42000", "    A  "),
        ("sv_packetloss", "0", "      C"),
        ("sv_fullmsg", "Server is full.", "    A  "),
        ("bot_enable", "0", "       "),
    ]

    def test_cvars_have_their_defaults_and_flags(self):
        srv = self.server()
        srv.wait_for("Common Initialization Complete")
        listed = cvarlist(srv)
        for name, default, flags in self.CVARS:
            with self.subTest(cvar=name):
                self.assertIn(name, listed)
                self.assertEqual(listed[name], (flags, default))
        # The system-info class holds the pure setting and the cheat flag.
        srv.command("systeminfo", r"^System info settings:$")
        srv.wait_for(r"^sv_cheats\s+1$")
        self.assertEqual(srv.quit(), 0)


class SpawnTest(ServerTestCase):
    def test_spawn_steps_and_published_lists(self):
        srv = svhelp.start_map(self)
        err = srv.stderr()
        steps = ["------ Server Initialization ------", "Server: arena", "Hunk_Clear: reset the hunk ok",
                 "tg init time=0 restart=0", "-" * 35]
        start = err.find(steps[0])
        positions = [err.find(s, start) for s in steps]
        self.assertTrue(all(p >= 0 for p in positions), positions)
        self.assertEqual(positions, sorted(positions))
        self.assertNotIn("WARNING: sv_pure set but no PK3 files loaded", err)

        self.assertEqual(svhelp.cvar_value(srv, "mapname"), "arena")
        self.assertRegex(svhelp.cvar_value(srv, "sv_mapChecksum"), r"^-?\d+$")
        self.assertRegex(svhelp.cvar_value(srv, "sv_serverid"), r"^-?\d+$")
        self.assertNotEqual(svhelp.cvar_value(srv, "sv_serverid"), "0")
        self.assertEqual(svhelp.cvar_value(srv, "sv_pakNames"), "ovmain/pak0")
        # The plain checksums of the loaded archives, and the map's archive
        # among the referenced ones.
        paks = svhelp.cvar_value(srv, "sv_paks")
        self.assertRegex(paks, r"^(-?\d+ )+$")
        self.assertEqual(svhelp.cvar_value(srv, "sv_referencedPaks"), paks)
        self.assertEqual(svhelp.cvar_value(srv, "sv_referencedPakNames"), "ovmain/pak0")
        self.assertEqual(svhelp.cvar_value(srv, "nextmap"), "map_restart 0")
        self.assertEqual(srv.quit(), 0)

    def test_pure_server_needs_archives_and_the_client_game_library(self):
        # Without the client-game library in an archive a pure spawn fails.
        srv = self.server(["+map", "arena"], base_files=svhelp.base_files(cgame=False), default_cfg=None)
        srv.wait_for(r"Failed to locate cgame DLL for pure server mode", timeout=20)
        srv.wait_for(r"----- Server Shutdown -----")
        srv.command("status", r"^Server is not running\.$")
        srv.quit()

        # Not pure: no lists, no archive needed for the library.
        srv = svhelp.start_map(self, args=["+set", "sv_pure", "0"], base=svhelp.base_files(cgame=False))
        self.assertEqual(svhelp.cvar_value(srv, "sv_paks"), "")
        self.assertEqual(svhelp.cvar_value(srv, "sv_pakNames"), "")
        srv.quit()

    def test_maxclients_is_bounded_at_the_first_map(self):
        for value, expected in (("0", "1"), ("-4", "1"), ("64", "64"), ("65", "64"), ("1000", "64")):
            with self.subTest(sv_maxclients=value):
                srv = svhelp.start_map(self, args=["+set", "sv_maxclients", value])
                self.assertEqual(svhelp.cvar_value(srv, "sv_maxclients"), expected)
                srv.quit()

    def test_map_commands(self):
        srv = svhelp.start_map(self, base=svhelp.base_files(maps=("arena", "yard")))
        srv.command("map nowhere", r"^Can't find map maps/nowhere\.bsp$")
        srv.command("status", r"^map: arena$")
        self.assertEqual(svhelp.cvar_value(srv, "sv_cheats"), "0")

        srv.send("devmap yard")
        srv.wait_for("^Server: yard$")
        srv.wait_for(svhelp.SPAWN_END)
        self.assertEqual(svhelp.cvar_value(srv, "sv_cheats"), "1")
        self.assertEqual(svhelp.cvar_value(srv, "gamestate"), "-1")

        srv.send("map arena")
        srv.wait_for("^Server: arena$")
        srv.wait_for(svhelp.SPAWN_END)
        self.assertEqual(svhelp.cvar_value(srv, "sv_cheats"), "0")
        srv.quit()


class ShutdownTest(ServerTestCase):
    def test_killserver_restartserver_and_quit(self):
        srv = svhelp.start_map(self)
        for command in ("killserver", "restartserver"):
            with self.subTest(command=command):
                srv.send(command)
                srv.wait_for(r"^----- Server Shutdown -----$")
                srv.wait_for(r"^-{27}$")
                self.assertEqual(svhelp.cvar_value(srv, "sv_running"), "0")
                srv.command("status", r"^Server is not running\.$")
                # A second stop without a map prints nothing of the kind.
                mark = len(srv.stderr())
                srv.send(command)
                svhelp.sync(srv)
                self.assertNotIn("Server Shutdown", srv.stderr()[mark:])
                srv.send("map arena")
                srv.wait_for(svhelp.SPAWN_END, timeout=20)

        srv.send("quit")
        srv.wait_for(r"^----- Server Shutdown -----$")
        self.assertEqual(srv.wait_exit(), 0)

    def test_dropping_error_ends_the_map_and_the_server_goes_on(self):
        srv = svhelp.start_map(self, args=["+set", "developer", "1"])
        srv.send("error drop")
        srv.wait_for(r"^ERROR: Testing drop error$")
        srv.wait_for(r"^----- Server Shutdown -----$")
        srv.command("status", r"^Server is not running\.$")
        srv.send("map arena")
        srv.wait_for(svhelp.SPAWN_END, timeout=20)
        srv.command("status", r"^map: arena$")
        self.assertEqual(srv.quit(), 0)


if __name__ == "__main__":
    unittest.main()
