"""The tracker and authorization clients end to end: the real server with
the test game and the test client, a stand-in tracker on 127.0.0.1 ports
4444 and 4445 and a stand-in authorization service on port 27952, all in a
network namespace of this program's own (the ports are fixed)."""

import os
import re
import socket
import sys
import unittest

import services_stubs
import svhelp
from ovtest import ServerTestCase
from services_stubs import UdpService

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "testclient"))
import ovclient  # noqa: E402

GUID_RED = "A" * 32
GUID_WATCHER = "B" * 32


def esc(text):
    return re.escape(text)


class TrackerAndAuthorizationTest(ServerTestCase):
    def setUp(self):
        services_stubs.require_own_network()
        self.events = UdpService(4444)
        self.addCleanup(self.events.close)
        self.commands = UdpService(4445)
        self.addCleanup(self.commands.close)
        self.auth = UdpService(27952)
        self.addCleanup(self.auth.close)

    def client(self, srv, name, guid, protocol=84):
        seen = []
        c = ovclient.Client(("127.0.0.1", srv.port), name=name, protocol=protocol, userinfo={"cl_guid": guid},
                            on_command=lambda _, s: seen.append(s))
        self.addCleanup(c.close)
        c.connect(timeout=10)
        return c, seen

    def wait_service(self, service, pattern, clients, timeout=10.0):
        """Runs the clients until the service got a matching text."""
        ovclient.pump_many(clients, timeout, until=lambda _: service.has(pattern))
        return service.wait_for(pattern, timeout=0.1)

    def reply(self, srv, text, source=None):
        """A text from the tracker's command port, or from a new port of
        another address."""
        if source is None:
            self.commands.send(text, ("127.0.0.1", srv.port))
            return
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind((source, 0))
            s.sendto(services_stubs.MARKER + text.encode("latin-1"), ("127.0.0.1", srv.port))

    def test_events_commands_replies_statistics_and_bans(self):
        srv = svhelp.start_map(self, args=["+set", "sv_pure", "0", "+set", "sv_trackerHost", "127.0.0.1",
                                           "+set", "sv_authHost", "127.0.0.1"])
        srv.wait_for(r"^Resolving 127\.0\.0\.1:4444$", since_mark=False)
        srv.wait_for(r"^127\.0\.0\.1:4445 resolved to 127\.0\.0\.1:4445$", since_mark=False)
        self.events.wait_for("start")
        self.events.wait_for("map arena")

        # A coloured name is announced cleaned, to the authorization service
        # first, then to the tracker.
        red, red_seen = self.client(srv, "^1Red^7Name", GUID_RED, protocol=82)
        notice = self.auth.wait_for(r"clientconnecting (\d+) (\S+) (\d+) (\S+) (.*)")
        self.assertEqual(notice.groups(), ("0", "127.0.0.1", "82", GUID_RED, "RedName"))
        self.events.wait_for(esc("connect 0 %s RedName" % GUID_RED))
        self.assertTrue(red.wait_active(10), "%r\n%s" % (red.report(), srv.stderr()[-3000:]))
        watcher, watcher_seen = self.client(srv, "spectator", GUID_WATCHER)
        self.events.wait_for(esc("connect 1 %s spectator" % GUID_WATCHER))
        both = [red, watcher]
        self.assertTrue(ovclient.pump_many(both, 10, until=lambda cs: all(c.state == "active" for c in cs)))

        # Player commands go to the command port as formatted; chat only
        # while sv_chatRelay is 1, with the userinfo name.
        red.command("kr_test a b")
        self.wait_service(self.commands, esc("krc\\0\\kr_test\\RedName\\a\\b"), both)
        srv.send("sv_chatRelay 1")
        svhelp.sync(srv)
        red.command("say hello there")
        self.wait_service(self.commands, esc("cc\\0\\^1Red^7Name\\say hello there"), both)

        # Replies by kind; a TAB becomes a line break; another sender is not
        # heard.
        self.reply(srv, "krc 0 0 3 \\xuntrusted", source="127.0.0.2")
        self.reply(srv, "krc 0 0 3 \\xfirst\tsecond")
        m = red.wait_command(r'(?s)^cp "(.*)"\r\n$')
        self.assertIsNotNone(m)
        self.assertEqual(m.group(1), "first\nsecond")
        self.reply(srv, "krc 0 0 7 \\xto the console")
        self.assertIsNotNone(red.wait_command(r'^print\r\n"to the console\r\n"\r\n$'))
        self.reply(srv, "krc 1 1 1 \\xeveryone")
        self.assertTrue(ovclient.pump_many(both, 10, until=lambda cs: all(
            'chat "everyone"\r\n' in s for s in (red_seen, watcher_seen))))
        self.assertFalse(any("untrusted" in s for s in red_seen))

        # The first tick, more than 20 s after start: "p", the count of
        # active players, a line of zeros for the spectator ("P" is '3' for
        # it), and the game's own lines, caught on their way to the query
        # client (the highest-numbered active human).
        self.assertTrue(ovclient.pump_many(both, 40, until=lambda cs: "p" in self.events.all_texts()))
        self.events.wait_for("p", timeout=1)
        self.events.wait_for("wsc 2")
        self.events.wait_for(r"ws 1 0 0 0\\\d+\\0\\3\\0\\spectator")
        self.events.wait_for(r"ws 0 0 11 22\\\d+\\0\\1\\0\\RedName")
        self.events.wait_for(r"ws 1 0 11 22\\\d+\\0\\3\\0\\spectator")
        srv.wait_for(r"^tg statsall 1 lines=2$")
        # Commands arrive in order: once this one is there, a "ws" line
        # would have come before it.
        self.reply(srv, "krc 1 1 2 \\xafter the tick")
        self.assertTrue(ovclient.pump_many(both, 10, until=lambda cs: all(
            'cpm "after the tick"\r\n' in s for s in (red_seen, watcher_seen))))
        self.assertEqual([s for s in red_seen + watcher_seen if s.startswith("ws")], [])

        # A rename is reported with the new name.
        red.set_userinfo("name", "Blue")
        self.wait_service(self.events, esc("name 0 %s Blue" % GUID_RED), both)

        # A bot's connect goes out in the next frame.
        bot = srv.command("tg_trap 36 0", r"^tg trap 36 result=(-?\d+)$").group(1)
        self.assertEqual(bot, "2")
        self.events.wait_for(r"connect 2 unknown .*")

        # Authorization replies are not dispatched while bit 0 of
        # sv_authServer is clear (the default).
        self.auth.send("clientAuthotize noallow 1", ("127.0.0.1", srv.port))
        self.reply(srv, "krc 1 0 2 \\xstill here")
        self.assertIsNotNone(watcher.wait_command(r'^cpm "still here"'))
        self.assertEqual(watcher.state, "active")
        srv.send("sv_authServer 1")
        svhelp.sync(srv)
        # From another port of the service's host.
        self.reply(srv, "clientAuthotize noallow 1", source="127.0.0.1")
        self.assertIsNotNone(watcher.wait_command(r'^disconnect "is globally banned\."'),
                             "%r\n%s" % (watcher.report(), srv.stderr()[-2000:]))
        self.assertIn("print\r\n[err_dialog]You are globally banned banned from the OV servers!", list(watcher.oob_in))
        self.events.wait_for("disconnect 1")

        self.assertEqual(srv.quit(), 0)
        self.events.wait_for("stop")

    def test_unresolved_services_trust_no_one(self):
        srv = svhelp.start_map(self, args=["+set", "sv_trackerHost", "tracker.invalid", "+set", "sv_authHost",
                                           "auth.invalid", "+set", "sv_authServer", "1"])
        srv.wait_for(r"^Couldn't resolve address: tracker\.invalid:4444$", since_mark=False)
        srv.wait_for(r"^Couldn't resolve address: tracker\.invalid:4445$", since_mark=False)
        self.reply(srv, "krc 0 0 3 \\xhello")
        self.auth.send("clientAuthotize noallow 0", ("127.0.0.1", srv.port))
        srv.wait_for(r"^SV_ClientAuthorize: not from authorize server$")
        self.commands.send("update", ("127.0.0.1", srv.port))
        srv.wait_for(r"^\[UPDATE\] tracker\.invalid:4444 resolved to 0\.0\.0\.0:0$")
        srv.wait_for(r"^\[UPDATE\] Got an OOB update message, but not from thrusted source!$")
        self.assertNotIn("krc 0 0 3", srv.stderr())
        self.assertEqual(self.events.all_texts(), [])


if __name__ == "__main__":
    services_stubs.run_in_own_network()
    unittest.main()
