"""The self-update end to end: a copy of ovded runs from a temporary base
folder, an "update" notice comes from the tracker's address (or another
one), and a stand-in update host (Python's http.server) serves a good
signed build or one of the ways a host can fail. Runs in a network
namespace of its own (the tracker's port is fixed)."""

import filecmp
import http.server
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

import ovtest
import services_stubs
import svhelp

PATH = "/ov/server/ov300"
SIGNTOOL = os.path.join(os.environ.get("OV_BINARY_DIR") or os.path.dirname(ovtest.OVDED), "signtool", "signtool")


class UpdateHost:
    """An HTTP host for PATH and PATH + ".sig" whose answers follow `mode`."""

    def __init__(self):
        self.mode = "good"
        self.body = b""
        self.signature = b""
        self.requests = []
        self.release = threading.Event()
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, code, body, length=None, extra=None):
                self.send_response(code)
                for k, v in (extra or {}).items():
                    self.send_header(k, v)
                if length is not False:
                    self.send_header("Content-Length", str(len(body) if length is None else length))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                host.requests.append(self.path)
                mode = host.mode
                if self.path == PATH + ".sig":
                    if mode == "no_signature":
                        self.answer(404, b"no signature here\n")
                    else:
                        self.answer(200, host.signature)
                    return
                if self.path != PATH:
                    self.answer(404, b"unknown\n")
                elif mode in ("good", "text", "x86_64", "wrong_signature", "no_signature"):
                    self.answer(200, host.body)
                elif mode == "404":
                    self.answer(404, b"<html>not found</html>\n")
                elif mode == "500":
                    self.answer(500, b"<html>server error</html>\n" + host.body[:4096])
                elif mode == "short":
                    self.answer(200, host.body[:len(host.body) // 2], length=len(host.body))
                elif mode == "no_length":
                    self.answer(200, host.body, length=False)
                elif mode == "oversize":
                    self.answer(200, host.body[:65536], length=64 * 1024 * 1024 + 1)
                elif mode == "redirect":
                    self.answer(302, b"moved\n", extra={"Location": "/elsewhere"})
                elif mode == "stall":
                    self.answer(200, host.body[:100], length=len(host.body))
                    self.wfile.flush()
                    host.release.wait(30)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def run(*args):
    r = subprocess.run(list(args), capture_output=True, timeout=30)
    if r.returncode != 0:
        raise AssertionError("%s failed: %s" % (args, r.stderr.decode(errors="replace")))
    return r.stdout.decode().strip()


class SelfUpdateTest(ovtest.ServerTestCase):
    def setUp(self):
        services_stubs.require_own_network()
        if not os.path.exists(SIGNTOOL):
            raise AssertionError("signtool not built: %s" % SIGNTOOL)
        self.keys = tempfile.mkdtemp(prefix="ovkeys-")
        self.addCleanup(shutil.rmtree, self.keys, True)
        self.secret = os.path.join(self.keys, "secret")
        self.public = run(SIGNTOOL, "keygen", self.secret)
        self.other_secret = os.path.join(self.keys, "other")
        run(SIGNTOOL, "keygen", self.other_secret)
        self.host = UpdateHost()
        self.addCleanup(self.host.close)
        with open(ovtest.OVDED, "rb") as f:
            self.build = f.read()

    def sign(self, data, secret=None):
        path = os.path.join(self.keys, "data")
        with open(path, "wb") as f:
            f.write(data)
        run(SIGNTOOL, "sign", secret or self.secret, path, path + ".sig")
        with open(path + ".sig", "rb") as f:
            return f.read()

    def serve(self, mode, body=None, signature=None):
        self.host.mode = mode
        self.host.body = self.build if body is None else body
        self.host.signature = self.sign(self.host.body) if signature is None else signature

    def settings(self, key=True):
        args = svhelp.NO_MASTERS + ["+set", "sv_pure", "0", "+set", "sv_trackerHost", "127.0.0.1",
                                    "+set", "sv_updateHost", "127.0.0.1:%d" % self.host.port]
        if key:
            args += ["+set", "sv_updateKey", self.public]
        return args + ["+map", "arena"]

    def start_copy(self, key=True):
        """A copy of ovded started from its base folder, which is
        fs_basepath; returns the server and the copy's path."""
        srv = ovtest.Server(args=self.settings(key), base_files=svhelp.base_files(), default_cfg=None, start=False)
        self.addCleanup(srv.close)
        program = os.path.join(srv.base, "ovded")
        shutil.copyfile(ovtest.OVDED, program)
        os.chmod(program, 0o755)
        line = srv.command_line
        srv.command_line = lambda: [program] + line()[1:]
        srv.start()
        srv.wait_for(svhelp.SPAWN_END, timeout=20)
        self.kept = os.path.join(self.keys, "installed")
        shutil.copyfile(program, self.kept)
        return srv, program

    def notice(self, srv, source="127.0.0.1"):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind((source, 0))
            s.sendto(b"\xff\xff\xff\xffupdate ov300 is out", ("127.0.0.1", srv.port))

    def assert_answers(self, srv, timeout=15.0):
        udp = svhelp.Udp(srv.port)
        try:
            reply = udp.ask("getstatus", timeout=timeout)
        finally:
            udp.close()
        self.assertIsNotNone(reply)
        self.assertTrue(reply.startswith("statusResponse\n"), reply)

    def leftovers(self, srv):
        return sorted(n for n in os.listdir(srv.base) if re.fullmatch(r"ovded\.(tmp|old-\d)", n))

    def test_failing_hosts_leave_the_program_unchanged(self):
        srv, program = self.start_copy()

        # Another sender: the resolution and the refusal, nothing else.
        self.notice(srv, source="127.0.0.2")
        srv.wait_for(r"^\[UPDATE\] 127\.0\.0\.1:4444 resolved to 127\.0\.0\.1:4444$")
        srv.wait_for(r"^\[UPDATE\] Got an OOB update message, but not from thrusted source!$")
        self.assert_answers(srv)
        self.assertNotIn("There is an update", srv.output_since_mark())
        self.assertEqual(self.host.requests, [])

        with open("/bin/true", "rb") as f:
            x86_64 = f.read()
        text = b"#!/bin/sh\necho not a program\n"
        failed = r"^\[UPDATE\] Download of http://127\.0\.0\.1:\d+%s failed: (.*)$"
        refused = r"^\[UPDATE\] Not installing the update: (.*)$"
        cases = [
            ("404", {}, failed % PATH, "the host did not answer 200 OK"),
            ("500", {}, failed % PATH, "the host did not answer 200 OK"),
            ("short", {}, failed % PATH, "Transferred a partial file"),
            ("no_length", {}, failed % PATH, "the answer has no Content-Length"),
            ("oversize", {}, failed % PATH, "Maximum file size exceeded"),
            ("redirect", {}, failed % PATH, "the host did not answer 200 OK"),
            ("text", {"body": text}, refused, "the file is not an i386 ELF executable"),
            ("x86_64", {"body": x86_64}, refused, "the file is not an i386 ELF executable"),
            ("wrong_signature", {"signature": self.sign(self.build, self.other_secret)}, refused,
             "the signature does not verify with sv_updateKey"),
            ("no_signature", {}, failed % (PATH + r"\.sig"), "the host did not answer 200 OK"),
            ("stall", {}, failed % PATH, "Timeout was reached"),
        ]
        for mode, serve, pattern, reason in cases:
            with self.subTest(mode=mode):
                self.serve(mode, **serve)
                self.notice(srv)
                srv.wait_for(r"^\[UPDATE\] Auto update is enabled, going to auto-update the server!$")
                if mode == "stall":
                    self.assert_answers(srv, timeout=30)  # answered once the host is given up
                self.assertEqual(srv.wait_for(pattern, timeout=30).group(1), reason)
                self.assert_answers(srv)
                self.assertTrue(filecmp.cmp(program, self.kept, shallow=False))
                self.assertEqual(subprocess.run(["cmp", program, self.kept]).returncode, 0)
                self.assertEqual(self.leftovers(srv), [])

    def test_good_update_replaces_the_program(self):
        srv, program = self.start_copy()
        # Leftovers of an earlier attempt are cleared first.
        for name in ("ovded.tmp", "ovded.old-0", "ovded.old-3"):
            with open(os.path.join(srv.base, name), "wb") as f:
                f.write(b"left over\n")
        new = self.build + b"\0a newer build"
        self.serve("good", body=new)
        self.notice(srv, source="127.0.0.1")
        srv.wait_for(r"^\[UPDATE\] There is an update available for the server!$")
        srv.wait_for(r"^\[UPDATE\] Message was: update ov300 is out$")
        srv.wait_for(r"^\[UPDATE\] Update succeeded, removing rescue binary!$", timeout=30)
        self.assert_answers(srv)
        self.assertEqual(self.host.requests, [PATH, PATH + ".sig"])
        self.assertEqual(subprocess.run(["cmp", program, "-"], input=new).returncode, 0)
        self.assertEqual(stat.S_IMODE(os.stat(program).st_mode), 0o744)
        self.assertEqual(self.leftovers(srv), [])
        self.assertNotIn("We failed at renaming", srv.stderr())

    def test_no_key_no_update_and_a_program_outside_the_base_folder(self):
        srv, program = self.start_copy(key=False)
        self.serve("good")
        self.notice(srv)
        srv.wait_for(r"^\[UPDATE\] sv_updateKey is not set: updates are never installed$")
        self.assert_answers(srv)
        self.assertEqual(self.host.requests, [])
        self.assertEqual(srv.quit(), 0)

        # The build's own program, started with a temporary fs_basepath:
        # there is no program file there to move aside, so nothing is
        # installed anywhere. A rescue copy there may be the only copy of
        # the program left: it is kept.
        other = svhelp.start_map(self, args=self.settings()[:-2])
        rescue = os.path.join(other.base, "ovded.old-0")
        with open(rescue, "wb") as f:
            f.write(b"the only copy\n")
        self.serve("good", body=self.build + b"\0newer")
        self.notice(other)
        for _ in range(5):
            other.wait_for(r"^\[UPDATE\] We failed at renaming current to old, try removing any \*\.old and \*\.tmp "
                           r"and try to update again!$", timeout=30)
        self.assert_answers(other)
        self.assertNotIn("Update succeeded", other.stderr())
        self.assertEqual(sorted(n for n in os.listdir(other.base) if n.startswith("ovded")), ["ovded.old-0"])
        with open(rescue, "rb") as f:
            self.assertEqual(f.read(), b"the only copy\n")
        with open(ovtest.OVDED, "rb") as f:
            self.assertEqual(f.read(), self.build)


if __name__ == "__main__":
    services_stubs.run_in_own_network()
    unittest.main()
