"""The server frame with the test game module: the fixed tick, the game
module's calls at spawn and restart, the configstrings that mirror cvar
classes, the load figure, and the idle sleep with a terminal."""

import os
import pty
import re
import time
import unittest

import ovtest
import svhelp
from ovtest import ServerTestCase

# svs.time once a map is up: six settle frames 100 ms apart, one more frame
# and another 100 ms.
SPAWN_TIME = 700
INIT = r"^tg init time=(\d+) restart=(\d)"


def restart_time(srv):
    """Restarts the map and returns the server time the game module saw."""
    srv.send("map_restart")
    m = srv.wait_for(INIT)
    assert m.group(2) == "1"
    return int(m.group(1))


class TickTest(ServerTestCase):
    def test_game_time_advances_in_whole_ticks(self):
        for fps, tick in (("20", 50), ("30", 33), ("0", 100), ("-5", 100)):
            with self.subTest(sv_fps=fps):
                # The first frame makes up for the time since the clock's
                # base (the start of the second in which the process began),
                # loading included.
                started = time.monotonic()
                srv = svhelp.start_map(self, args=["+set", "sv_fps", fps])
                if int(fps) <= 0:
                    self.assertEqual(svhelp.cvar_value(srv, "sv_fps"), "10")
                time.sleep(1.5)
                t = restart_time(srv)
                elapsed_ms = (time.monotonic() - started) * 1000
                self.assertEqual((t - SPAWN_TIME) % tick, 0, t)
                self.assertGreater(t - SPAWN_TIME, 1300)
                self.assertLess(t - SPAWN_TIME, elapsed_ms + 1500)
                srv.quit()

    def test_spawn_and_restart_calls_into_the_game_module(self):
        srv = svhelp.start_map(self)
        err = srv.stderr()
        init = re.search(r"^tg init time=0 restart=0 ", err, re.M)
        self.assertIsNotNone(init, err[-2000:])
        self.assertLess(init.start(), err.rfind("-" * 35))

        # A restart settles the game again and runs six frames plus one.
        before = restart_time(srv)
        self.assertGreaterEqual(before, SPAWN_TIME)
        srv.wait_for(r"^tg shutdown restart=1$", since_mark=False)
        # Two restarts in one frame restart once.
        srv.send("map_restart; map_restart")
        svhelp.sync(srv)
        svhelp.sync(srv)
        self.assertEqual(len(re.findall(INIT, srv.stderr(), re.M)), 3)

        # A map change unloads the module first.
        srv.send("map arena")
        srv.wait_for(r"^tg shutdown restart=0$")
        srv.wait_for(r"^tg init time=(\d+) restart=0")
        srv.wait_for(svhelp.SPAWN_END)
        srv.send("quit")
        srv.wait_for(r"^tg shutdown restart=0$")
        self.assertEqual(srv.wait_exit(), 0)

    def test_delayed_restart(self):
        srv = svhelp.start_map(self)
        srv.send("map_restart 2")
        srv.send("tg_cs_get 5")
        due = int(srv.wait_for(r'^tg cs 5 "(\d+)"$').group(1))
        started = time.monotonic()
        t = int(srv.wait_for(INIT, timeout=6).group(1))
        self.assertGreater(time.monotonic() - started, 1.5)
        self.assertGreaterEqual(t, due)
        self.assertLess(t, due + 200)


class ConfigstringTest(ServerTestCase):
    def cs(self, srv, index):
        srv.send("tg_cs_get %d" % index)
        return srv.wait_for(r'^tg cs %d "(.*)"$' % index).group(1)

    def test_info_configstrings_follow_their_cvars(self):
        srv = svhelp.start_map(self, args=["+set", "sv_hostname", "First"])
        serverinfo = dict(svhelp.info_pairs(self.cs(srv, 0)))
        self.assertEqual((serverinfo["sv_hostname"], serverinfo["mapname"]), ("First", "arena"))
        systeminfo = dict(svhelp.info_pairs(self.cs(srv, 1)))
        self.assertEqual(systeminfo["sv_pure"], "1")
        self.assertEqual(systeminfo["sv_serverid"], svhelp.cvar_value(srv, "sv_serverid"))
        self.assertEqual(systeminfo["sv_paks"], svhelp.cvar_value(srv, "sv_paks"))
        matchinfo = dict(svhelp.info_pairs(self.cs(srv, 21)))
        self.assertEqual(matchinfo, {"gamestate": "-1", "g_currentRound": "0", "g_nextTimeLimit": "0"})

        # A changed cvar reaches its configstring in the next frame.
        for line, index, key, value in (("sv_hostname Second", 0, "sv_hostname", "Second"),
                                        ("g_currentRound 3", 21, "g_currentRound", "3")):
            srv.send(line)
            ovtest.wait_until(lambda: dict(svhelp.info_pairs(self.cs(srv, index))).get(key) == value,
                              interval=0.1, what="%s in configstring %d" % (line, index))


class LoadTest(ServerTestCase):
    def test_load_figure_appears_after_seven_samples(self):
        # A tick of one millisecond makes the 4200 counted frames quick.
        srv = svhelp.start_map(self, args=["+set", "sv_fps", "1000"])
        udp = svhelp.Udp(srv.port)
        self.addCleanup(udp.close)

        def load():
            reply = udp.ask("getinfo\n")
            return int(dict(svhelp.info_pairs(reply[len("infoResponse\n"):]))["serverload"])

        self.assertEqual(load(), -1)
        deadline = time.monotonic() + 60
        while load() == -1:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.5)
        self.assertGreaterEqual(load(), 0)


class IdleSleepTest(ServerTestCase):
    def test_watchdog_fires_with_a_terminal_on_standard_input(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        srv = self.server(["+set", "com_watchdog", "5"], stdin=slave)
        os.close(slave)
        srv.wait_for("WARNING: watchdog will trigger in 4 seconds", timeout=10)
        srv.wait_for("Idle Server with no map - triggering watchdog", timeout=10)
        self.assertEqual(srv.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
