"""Signals end the process with their message and status."""

import signal
import time
import unittest

import ovtest
from ovtest import ServerTestCase


class SignalTest(ServerTestCase):
    def test_termination_signals_exit_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig=sig):
                srv = self.server(["+set", "com_watchdog", "0", "+seta", "archived_probe", "1"])
                srv.wait_for("Common Initialization Complete")
                time.sleep(0.2)
                srv.signal(sig)
                self.assertEqual(srv.wait_exit(), 0)
                self.assertEqual(srv.stdout(), "Received signal %d, exiting...\n" % sig)

    def test_fault_signal_exits_non_zero(self):
        srv = self.server(["+set", "developer", "1"])
        srv.wait_for("Common Initialization Complete")
        srv.send("crash")
        self.assertNotEqual(srv.wait_exit(), 0)
        self.assertEqual(srv.stdout(), "Received signal 11, exiting...\n")


if __name__ == "__main__":
    unittest.main()
