"""Errors and printing as the operator sees them: fatal and dropping errors,
the quick-run rule, the console log and developer printing."""

import os
import time
import unittest

import ovtest
from ovtest import ServerTestCase

BANNER = "********************\nERROR: Testing drop error\n********************\n"


class ErrorTest(ServerTestCase):
    def test_fatal_error_exits_with_status_1(self):
        rc, out, err, _ = ovtest.run(["+set", "developer", "1", "+error"])
        self.assertEqual(rc, 1)
        self.assertTrue(err.endswith("Sys_Error: Testing fatal error\n"), err[-300:])

    def test_drop_error_ends_the_frame_and_the_process_goes_on(self):
        srv = self.server(["+set", "developer", "1"])
        srv.wait_for("Common Initialization Complete")
        srv.send("error drop; set after_drop yes")
        srv.wait_for(r"\*+\nERROR: Testing drop error\n\*+\n")
        srv.command("com_errorMessage", r'"com_errorMessage" is:"Testing drop error\^7"')
        # The rest of the buffer runs in a later frame.
        srv.command("after_drop", r'"after_drop" is:"yes\^7"')
        self.assertEqual(srv.quit(), 0)
        self.assertEqual(srv.stderr().count(BANNER), 1)

    def test_fifth_quick_error_is_fatal(self):
        # Each error ends its frame; the next one runs a frame later, well
        # within 100 ms, so the fifth of the run is fatal. On a loaded
        # machine a frame can come late and restart the count: then the
        # server is still up after the sixth error, and the run is repeated.
        # The clock counts from its first reading and the last error time
        # starts at 0, so an error in the clock's first 100 ms would already
        # count as quick: the run starts once 100 ms have surely passed.
        for attempt in range(4):
            srv = self.server(["+set", "developer", "1"])
            srv.wait_for("Common Initialization Complete")
            time.sleep(0.1)
            srv.send(";".join(["error drop"] * 6))
            try:
                rc = srv.proc.wait(timeout=5)
            except ovtest.subprocess.TimeoutExpired:
                self.assertEqual(srv.quit(), 0)
                continue
            srv.wait_exit()
            self.assertEqual(rc, 1, srv.stderr()[-1500:])
            self.assertEqual(srv.stderr().count(BANNER), 4, srv.stderr()[-1500:])
            self.assertTrue(srv.stderr().endswith("Sys_Error: Testing drop error\n"))
            return
        self.fail("no run of six errors came within 100 ms of each other")

    def test_errors_far_apart_stay_drops(self):
        srv = self.server(["+set", "developer", "1"])
        srv.wait_for("Common Initialization Complete")
        for _ in range(5):
            srv.send("error drop")
            srv.wait_for("ERROR: Testing drop error")
            time.sleep(0.15)
        self.assertEqual(srv.quit(), 0)

    def test_build_script_makes_every_error_fatal(self):
        rc, out, err, _ = ovtest.run(["+set", "developer", "1", "+set", "com_buildScript", "1", "+error", "drop"])
        self.assertEqual(rc, 1)
        self.assertTrue(err.endswith("Sys_Error: Testing drop error\n"))
        self.assertNotIn("ERROR: Testing drop error", err)

    def test_developer_commands_need_developer_at_start_up(self):
        srv = self.server()
        srv.wait_for("Common Initialization Complete")
        srv.send("set developer 1")
        srv.send("error")
        srv.send("cmdlist err*")
        srv.wait_for(r"^0 commands$")
        self.assertEqual(srv.quit(), 0)


class PrintTest(ServerTestCase):
    def log_path(self, srv):
        return os.path.join(srv.home, "ovmain", "ovconsole.log")

    def test_console_log(self):
        for mode in ("1", "2"):
            with self.subTest(logfile=mode):
                srv = self.server(["+set", "logfile", mode])
                srv.wait_for("Common Initialization Complete")
                srv.command("set logged_value abc; logged_value", r'"logged_value" is:"abc')
                if mode == "2":
                    # Unbuffered: the text is in the file while the server
                    # runs (written just after the console shows it).
                    def logged():
                        with open(self.log_path(srv)) as f:
                            return '"logged_value" is:"abc^7"' in f.read()
                    ovtest.wait_until(logged, what="the line in the console log")
                self.assertEqual(srv.quit(), 0)
                with open(self.log_path(srv)) as f:
                    log = f.read()
                self.assertTrue(log.startswith("logfile opened on "), log[:100])
                self.assertRegex(log.splitlines()[0], r"^logfile opened on \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$")
                self.assertEqual(log.splitlines()[1], "")
                # Text printed before start-up registers logfile is not in it.
                self.assertNotIn("OV 3.00 - KR 0.7.4", log)
                self.assertIn('"logged_value" is:"abc^7"', log)

    def test_developer_printing_only_at_exactly_1(self):
        for value, printed in (("1", True), ("2", False), ("0", False)):
            with self.subTest(developer=value):
                srv = self.server(["+set", "developer", value])
                srv.wait_for("Common Initialization Complete")
                srv.command("set dev_probe 1; dev_probe", r'"dev_probe" is:')
                self.assertEqual("Cvar_Set2: dev_probe 1" in srv.stderr(), printed)
                srv.quit()

    def test_developer_printing_hides_password_values(self):
        srv = self.server(["+set", "developer", "1"])
        srv.wait_for("Common Initialization Complete")
        srv.command("set rconPassword sEcReT; set probe 1; probe", r'"probe" is:')
        self.assertIn("Cvar_Set2: probe 1", srv.stderr())
        self.assertNotIn("sEcReT", srv.stderr())


if __name__ == "__main__":
    unittest.main()
