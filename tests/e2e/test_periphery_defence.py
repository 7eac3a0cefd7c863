"""The server's defences: the status-query flood guard against a sender
outside the server's networks (a network namespace joined by a veth pair)
with a stand-in firewall tool, the defence log, and temporary bans."""

import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

import ovtest
import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "testclient"))
import ovclient  # noqa: E402

STAMP = r"\[\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}\] "
DASHES = "-" * 79
OPENING = [DASHES, "Start server defence logging", DASHES]
CLOSING = [DASHES, "End server defence log", DASHES]


def log_lines(path):
    """The defence log's lines without their time stamps (each must have one)."""
    with open(path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    out = []
    for line in lines:
        m = re.match(STAMP, line)
        if not m:
            raise AssertionError("line without a time stamp: %r" % line)
        out.append(line[m.end():])
    return out


NS_PREFIX = "ovp"


def _run_ip(*args):
    return subprocess.run(["ip"] + list(args), capture_output=True, text=True, timeout=10)


def _remove_leftovers():
    """Removes the namespaces and links of earlier test processes that were
    killed before they could remove them (their names carry the process
    number; only those of processes that are gone are touched)."""
    try:
        listed = _run_ip("netns", "list").stdout + _run_ip("-o", "link", "show").stdout
    except (OSError, subprocess.TimeoutExpired):
        return
    for pid in set(int(p) for p in re.findall(r"\b%s(\d+)[ab]?\b" % NS_PREFIX, listed)):
        try:
            os.kill(pid, 0)
            continue
        except ProcessLookupError:
            pass
        except OSError:
            continue
        _run_ip("link", "del", "%s%da" % (NS_PREFIX, pid))
        _run_ip("netns", "del", "%s%d" % (NS_PREFIX, pid))


class Namespace:
    """A network namespace with one veth pair to this one: a /32 address on
    each end and a route to the other, so that the namespace's address lies
    in none of the host's networks. Names and addresses come from the
    process number, so that test runs side by side do not meet; close()
    removes everything again, and runs at exit and on a terminating signal
    as well when the test cannot."""

    def __init__(self):
        _remove_leftovers()
        pid = os.getpid()
        n = pid % 65534 + 1
        self.name = "%s%d" % (NS_PREFIX, pid)
        self.host_if, self.ns_if = self.name + "a", self.name + "b"
        self.host_ip = "198.18.%d.%d" % (n >> 8, n & 255)
        self.ns_ip = "198.19.%d.%d" % (n >> 8, n & 255)
        ovtest.at_exit(self.close)
        steps = [
            ["netns", "add", self.name],
            ["link", "add", self.host_if, "type", "veth", "peer", "name", self.ns_if],
            ["link", "set", self.ns_if, "netns", self.name],
            ["addr", "add", self.host_ip + "/32", "dev", self.host_if],
            ["link", "set", self.host_if, "up"],
            ["route", "add", self.ns_ip + "/32", "dev", self.host_if],
            ["-n", self.name, "addr", "add", self.ns_ip + "/32", "dev", self.ns_if],
            ["-n", self.name, "link", "set", self.ns_if, "up"],
            ["-n", self.name, "route", "add", self.host_ip + "/32", "dev", self.ns_if],
        ]
        for step in steps:
            try:
                r = _run_ip(*step)
            except (OSError, subprocess.TimeoutExpired) as e:
                self.close()
                raise unittest.SkipTest("cannot create a network namespace: %s" % e)
            if r.returncode != 0:
                self.close()
                raise unittest.SkipTest("cannot create a network namespace (ip %s): %s" %
                                        (" ".join(step), r.stderr.strip()))

    def close(self):
        ovtest.cancel_at_exit(self.close)
        for step in (["link", "del", self.host_if], ["netns", "del", self.name]):
            try:
                _run_ip(*step)
            except (OSError, subprocess.TimeoutExpired):
                pass

    def status_queries(self, port, count, gap=0.0):
        """Sends count getstatus requests from inside the namespace, then a
        getinfo request, which the flood guard does not limit; the server
        answers in order, so the status replies before the info reply are
        all there will be. Gives the number answered."""
        script = textwrap.dedent("""
            import socket, sys, time
            host, port, count, gap, source = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((source, 0))
            for i in range(count):
                s.sendto(b"\\xff\\xff\\xff\\xffgetstatus %d\\n" % i, (host, port))
                time.sleep(gap)
            s.sendto(b"\\xff\\xff\\xff\\xffgetinfo end\\n", (host, port))
            s.settimeout(60)
            answered = 0
            while True:
                data, _ = s.recvfrom(65536)
                if data.startswith(b"\\xff\\xff\\xff\\xffstatusResponse\\n"):
                    answered += 1
                elif data.startswith(b"\\xff\\xff\\xff\\xffinfoResponse\\n"):
                    break
            print(answered)
        """)
        r = subprocess.run(["ip", "netns", "exec", self.name, sys.executable, "-c", script, self.host_ip, str(port),
                            str(count), str(gap), self.ns_ip], capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise AssertionError("sender failed: %s" % r.stderr)
        return int(r.stdout)


class FirewallStandIn:
    """A folder with a stand-in `iptables` that appends each argument it
    gets as a line to a log, then "--"."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="ovfw-")
        self.log = os.path.join(self.dir, "calls.log")
        tool = os.path.join(self.dir, "iptables")
        with open(tool, "w") as f:
            f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\n' \"$a\" >> '%s'; done\n"
                    "printf -- '--\\n' >> '%s'\n" % (self.log, self.log))
        os.chmod(tool, stat.S_IRWXU)

    def env(self):
        return {"PATH": self.dir + os.pathsep + os.environ.get("PATH", "")}

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [c.strip("\n").split("\n") for c in f.read().split("--\n") if c]

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class FloodGuardTest(ServerTestCase):
    def test_status_flood_from_outside_the_servers_networks(self):
        ns = Namespace()
        self.addCleanup(ns.close)
        tool = FirewallStandIn()
        self.addCleanup(tool.close)
        srv = svhelp.start_map(self, env=tool.env(), args=[
            "+set", "net_ip", ns.host_ip, "+set", "sv_maxGetstatusPerMinute", "5",
            "+set", "sv_maxGetstatusBeforeIPTABLES", "8", "+set", "sv_defence", "3",
            "+set", "sv_defenceLog", "defence.log"])

        # Off by default: everything is answered.
        self.assertEqual(ns.status_queries(srv.port, 8), 8)

        srv.send("sv_maxGetstatusCheck 1")
        svhelp.cvar_value(srv, "sv_maxGetstatusCheck")
        self.assertEqual(ns.status_queries(srv.port, 12), 5)
        srv.wait_for(r"^\[ANTI-FLOOD\] %s was flooding the server with getstatus packets \(6/5\) release in \d+ "
                     r"seconds\.$" % re.escape(ns.ns_ip))
        srv.wait_for(r"^\[ANTI-FLOOD\] User %s crossed the line with 9 packtes, inserting into iptables\.$" %
                     re.escape(ns.ns_ip))
        self.assertEqual(tool.calls(), [["-A", "INPUT", "-j", "DROP", "-s", ns.ns_ip]])
        self.assertEqual(srv.quit(), 0)

        lines = log_lines(os.path.join(srv.home, "ovmain", "defence.log"))
        self.assertEqual(lines[:3], OPENING)
        self.assertEqual(lines[-3:], CLOSING)
        self.assertEqual(len(lines), 8, lines)
        self.assertTrue(lines[3].startswith("[ANTI-FLOOD] %s was flooding the server" % ns.ns_ip), lines)
        self.assertTrue(lines[4].startswith("[ANTI-FLOOD] User %s crossed the line" % ns.ns_ip), lines)


class DefenceLogTest(ServerTestCase):
    LONG = "getstatus " + "c" * 129 + "\n"

    def test_log_opens_on_demand_and_closes_with_the_map(self):
        srv = svhelp.start_map(self, args=["+set", "sv_defence", "2", "+set", "sv_defenceLog", "defence.log"])
        udp = svhelp.Udp(srv.port)
        self.addCleanup(udp.close)
        log = os.path.join(srv.home, "ovmain", "defence.log")
        self.assertFalse(os.path.exists(log))

        line = "SVC_Status: challenge length from 127.0.0.1:%d exceeded, dropping request" % udp.sock.getsockname()[1]
        self.assertIsNone(udp.ask(self.LONG, timeout=0.6))
        srv.wait_for(r"^Logging server defences to defence\.log$")
        self.assertEqual(log_lines(log), OPENING + [line])
        self.assertNotIn(line, srv.stderr())  # bit 0 is not set

        srv.send("sv_defence 3")
        svhelp.cvar_value(srv, "sv_defence")
        udp.ask(self.LONG, timeout=0.6)
        srv.wait_for("^" + re.escape(line) + "$")
        srv.command("killserver", r"^Server attack log closed\.$")
        self.assertEqual(log_lines(log), OPENING + [line, line] + CLOSING)

        # The next message after the shutdown opens it again.
        srv.send("map arena")
        srv.wait_for(svhelp.SPAWN_END, timeout=20)
        udp.ask(self.LONG, timeout=0.6)
        srv.wait_for(r"^Logging server defences to defence\.log$")
        self.assertEqual(log_lines(log), OPENING + [line, line] + CLOSING + OPENING + [line])
        self.assertEqual(srv.quit(), 0)

    def test_log_that_cannot_be_opened(self):
        srv = svhelp.start_map(self, args=["+set", "sv_defence", "2", "+set", "sv_defenceLog", "taken"])
        os.makedirs(os.path.join(srv.home, "ovmain", "taken"), exist_ok=True)
        udp = svhelp.Udp(srv.port)
        self.addCleanup(udp.close)
        for _ in range(2):  # one warning per message: each one tries again
            udp.ask(self.LONG, timeout=0.6)
            srv.wait_for(r"^WARNING: Couldn't open server defence logfile taken$")
        self.assertEqual(srv.quit(), 0)


class TempBanTest(ServerTestCase):
    def test_kicked_address_is_refused_until_the_ban_ends(self):
        srv = svhelp.start_map(self, args=["+set", "sv_pure", "0"])
        client = ovclient.Client(("127.0.0.1", srv.port), name="kicked")
        self.addCleanup(client.close)
        client.connect(timeout=10)
        self.assertTrue(client.wait_until(lambda cl: cl.gamestates > 0, 30), client.report())
        port = client.local_port
        srv.command("tg_drop %d gone 3" % client.client_num, r"^tg dropped$")
        client.pump(0.5)
        client.close()

        def challenge_reply(source_port):
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind(("127.0.0.1", source_port))
                s.settimeout(2)
                s.sendto(b"\xff\xff\xff\xffgetchallenge\n", ("127.0.0.1", srv.port))
                return s.recvfrom(65536)[0][4:].decode("latin-1")

        banned = "print\nYou have been kicked and are temporarily banned from joining this server.\n"
        self.assertEqual(challenge_reply(port), banned)
        # The same host from another source port is not banned.
        other = challenge_reply(0)
        self.assertTrue(other.startswith("challengeResponse "), other)
        time.sleep(3.2)
        self.assertTrue(challenge_reply(port).startswith("challengeResponse "))


if __name__ == "__main__":
    unittest.main()
