"""The remote console: passwords, the sender filter, the limits on wrong
passwords, the capture of output into replies, and a drop while captured."""

import time
import unittest

import svhelp
from ovtest import ServerTestCase

PASSWORD = "s3cret-Pw"
HOSTNAME_LINE = '"sv_hostname" is:"Orvale Server^7" default:"Orvale Server^7"\n'


class RconTest(ServerTestCase):
    def start(self, *args):
        srv = svhelp.start_map(self, args=["+set", "rconPassword", PASSWORD] + list(args))
        return srv

    def socket(self, srv, source="127.0.0.1"):
        udp = svhelp.Udp(srv.port, source)
        self.addCleanup(udp.close)
        return udp

    def rcon(self, udp, text, timeout=10.0):
        udp.send("rcon " + text)
        return "".join(r[len("print\n"):] for r in udp.replies(timeout=timeout) if r.startswith("print\n"))

    def test_password_checks_and_captured_output(self):
        srv = self.start()
        udp = self.socket(srv)
        out = self.rcon(udp, "%s status" % PASSWORD)
        self.assertIn("map: arena\nnum score ping name", out)
        srv.wait_for(r"^Rcon from 127\.0\.0\.1:\d+:\nstatus$")
        # Not shown on the server's console: it went to the sender.
        self.assertNotIn("--- ----- ----", srv.stderr())

        time.sleep(0.6)
        cases = [("wrong status", "Bad rconpassword.\n"), (PASSWORD.upper() + " status", "Bad rconpassword.\n"),
                 (PASSWORD[:-1] + " status", "Bad rconpassword.\n"), (PASSWORD + "x status", "Bad rconpassword.\n")]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.rcon(udp, text), expected)
                time.sleep(0.6)
        srv.wait_for(r"^Bad rcon from 127\.0\.0\.1:\d+:\nstatus$")

        # The command runs at once; its text is the rest of the line.
        self.assertEqual(self.rcon(udp, "%s   sv_hostname   " % PASSWORD), HOSTNAME_LINE)
        time.sleep(0.6)
        # Long output leaves in pieces of at most 239 characters.
        udp.send("rcon %s cvarlist" % PASSWORD)
        pieces = [r for r in udp.replies() if r.startswith("print\n")]
        self.assertGreater(len(pieces), 3)
        self.assertTrue(all(len(p) - len("print\n") <= 239 for p in pieces))
        self.assertIn("cvar indexes", pieces[-1])

        # The password never reaches the console or the log.
        srv.quit()
        self.assertNotIn(PASSWORD, srv.stderr() + srv.stdout())

    def test_no_password_set(self):
        srv = svhelp.start_map(self)
        udp = self.socket(srv)
        self.assertEqual(self.rcon(udp, " status"), "No rconpassword set on the server.\n")
        time.sleep(0.6)
        self.assertEqual(self.rcon(udp, "anything status"), "No rconpassword set on the server.\n")

    def test_sender_filter(self):
        cases = [("127.0.0.1", True), ("127.0.0.*", True), ("127.0.*.*", True), ("127.*.*.*", True),
                 ("127.1.*.*", False), ("127.0.*", False), ("", False)]
        for allowed, admitted in cases:
            with self.subTest(sv_rcon1=allowed):
                srv = self.start("+set", "sv_rconfilter", "1", "+set", "sv_rcon1", allowed)
                udp = self.socket(srv)
                out = self.rcon(udp, "%s sv_hostname" % PASSWORD)
                self.assertEqual(out, HOSTNAME_LINE if admitted else "You are not able to use rcon\n")
                srv.quit()

    def test_wrong_passwords_are_limited_per_source_and_in_total(self):
        srv = self.start()
        first = self.socket(srv, "127.0.0.2")
        # Two packets from one source close together (sent back to back, so
        # a slow machine cannot stretch them 500 ms apart): the second is
        # ignored.
        first.send("rcon bad sv_hostname")
        first.send("rcon %s sv_hostname" % PASSWORD)
        self.assertEqual(first.replies(timeout=1.5), ["print\nBad rconpassword.\n"])
        # Once 500 ms have passed since the first was answered, the source
        # is heard again.
        time.sleep(0.6)
        self.assertEqual(self.rcon(first, "%s sv_hostname" % PASSWORD), HOSTNAME_LINE)

        # Wrong passwords from many sources: only a few a second are taken.
        time.sleep(1.1)
        guessers = [self.socket(srv, "127.0.0.%d" % n) for n in range(10, 20)]
        for g in guessers:
            g.send("rcon guess sv_hostname")
        # The server answers in the order it reads: once a query sent after
        # them is answered, every answer to them is waiting.
        sync = self.socket(srv, "127.0.0.4")
        self.assertIsNotNone(sync.ask("getinfo\n"))
        answered = sum(1 for g in guessers if g.replies(timeout=0.05, until_quiet=0.05))
        self.assertEqual(answered, 4)
        # The right password from another source is answered meanwhile.
        admin = self.socket(srv, "127.0.0.3")
        self.assertEqual(self.rcon(admin, "%s sv_hostname" % PASSWORD), HOSTNAME_LINE)

    def test_drop_during_capture_sends_what_was_captured(self):
        srv = self.start("+set", "developer", "1")
        udp = self.socket(srv)
        out = self.rcon(udp, "%s error drop" % PASSWORD, timeout=3.0)
        self.assertIn("ERROR: Testing drop error", out)
        srv.wait_for(r"^----- Server Shutdown -----$")
        # Printing is back on the console.
        srv.command("status", r"^Server is not running\.$")
        svhelp.sync(srv)
        self.assertEqual(udp.replies(timeout=0.5), [])
        self.assertEqual(srv.quit(), 0)

    def test_killserver_through_the_remote_console_reports_to_the_sender(self):
        srv = self.start()
        udp = self.socket(srv)
        out = self.rcon(udp, "%s killserver" % PASSWORD, timeout=2.0)
        self.assertIn("----- Server Shutdown -----", out)
        srv.command("status", r"^Server is not running\.$")


if __name__ == "__main__":
    unittest.main()
