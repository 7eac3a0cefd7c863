"""The frame loop: console lines through the event queue, frame-time
scaling and the hitch warning, the idle watchdog and the idle sleep."""

import os
import re
import time
import unittest

import ovtest
from ovtest import ServerTestCase


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


class ConsoleLinesTest(ServerTestCase):
    def test_lines_from_standard_input_run_as_commands(self):
        srv = self.server()
        srv.wait_for("Common Initialization Complete")
        srv.send("set greeting hello; set other world")
        srv.command("greeting", r'"greeting" is:"hello\^7" default:"hello\^7"')
        srv.command("other", r'"other" is:"world\^7"')
        self.assertEqual(srv.quit(), 0)

    def test_lines_after_end_of_input_are_not_waited_for(self):
        # Standard input closed at once: the server keeps running its frames.
        srv = self.server(["+set", "com_watchdog", "5"], stdin=ovtest.subprocess.DEVNULL)
        srv.wait_for("WARNING: watchdog will trigger in 4 seconds", timeout=10)


class FrameTimeTest(ServerTestCase):
    def hitches(self, srv, seconds, at_least=None):
        """The hitch values printed within the time, or as soon as there are
        at_least of them (frames come slower on a loaded machine)."""
        deadline = time.monotonic() + seconds
        while True:
            values = [int(v) for v in re.findall(r"Hitch warning: (\d+) msec frame time", srv.stderr())]
            if (at_least is not None and len(values) >= at_least) or time.monotonic() > deadline:
                return values
            time.sleep(0.05)

    def test_fixedtime_sets_every_frame_length(self):
        for fixed, expect_hitch in ((700, True), (400, False)):
            with self.subTest(fixedtime=fixed):
                srv = self.server(["+set", "fixedtime", str(fixed)])
                srv.wait_for("Common Initialization Complete")
                values = self.hitches(srv, 5.0 if expect_hitch else 0.5, at_least=4 if expect_hitch else None)
                if expect_hitch:
                    self.assertGreater(len(values), 3)
                    self.assertEqual(set(values), {fixed})
                else:
                    self.assertEqual(values, [])
                srv.quit()

    def test_timescale_multiplies_the_measured_time(self):
        srv = self.server(["+set", "timescale", "600"])
        srv.wait_for("Common Initialization Complete")
        values = self.hitches(srv, 5.0, at_least=4)
        self.assertGreater(len(values), 3)
        self.assertTrue(all(v >= 600 for v in values), values)

    def test_slow_start_up_gives_a_hitch_on_the_first_frame(self):
        # The recommended-settings step measures the processor over a sleep
        # of one second, so the first frame takes at least 1000 ms (exactly
        # 1000 when the rest of the frame takes less than a millisecond).
        srv = self.server(recommended_done=False)
        srv.wait_for(r"Found (high|low) quality video", timeout=15)
        m = srv.wait_for(r"Hitch warning: (\d+) msec frame time", timeout=10)
        self.assertGreaterEqual(int(m.group(1)), 1000)
        self.assertEqual(len(self.hitches(srv, 0.3)), 1)
        self.assertIn("couldn't exec preset_", srv.stderr())


class WatchdogTest(ServerTestCase):
    def test_watchdog_warns_then_quits(self):
        launched = time.monotonic()
        srv = self.server(["+set", "com_watchdog", "5"])
        # The watchdog counts from the first frame, right after start-up
        # (which a slow build makes longer).
        srv.wait_for("Common Initialization Complete")
        started = time.monotonic()
        srv.wait_for("WARNING: watchdog will trigger in 4 seconds", timeout=10)
        warned = time.monotonic() - started
        srv.wait_for("Idle Server with no map - triggering watchdog", timeout=10)
        fired = time.monotonic() - launched
        self.assertEqual(srv.wait_exit(), 0)
        self.assertLess(warned, 3.0)
        self.assertGreater(fired, 4.5)

    def test_watchdog_runs_its_command(self):
        srv = self.server(["+set", "com_watchdog", "4", "+set", "com_watchdog_cmd", '"set fired yes"'])
        srv.wait_for("Idle Server with no map - triggering watchdog", timeout=10)
        srv.command("fired", r'"fired" is:"yes\^7"')
        # The watchdog counts again: warning at once on the next idle frames.
        srv.wait_for("WARNING: watchdog will trigger in 4 seconds", timeout=5)

    def test_watchdog_off(self):
        srv = self.server(["+set", "com_watchdog", "0"])
        srv.wait_for("Common Initialization Complete")
        time.sleep(1.5)
        self.assertNotIn("watchdog", srv.stderr())


class IdleSleepTest(ServerTestCase):
    def test_idle_server_sleeps(self):
        srv = self.server()
        srv.wait_for("Common Initialization Complete")
        time.sleep(0.3)
        before = cpu_seconds(srv.proc.pid)
        time.sleep(2.0)
        used = cpu_seconds(srv.proc.pid) - before
        self.assertLess(used, 0.5, "an idle server should sleep between frames")


if __name__ == "__main__":
    unittest.main()
