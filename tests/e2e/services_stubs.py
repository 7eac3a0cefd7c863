"""Stand-ins of the outside services for end-to-end tests: a UDP service
that records the datagrams it gets and can answer (the tracker's two ports,
the authorization service), and the network namespace these tests run in.

The services' ports are fixed (4444, 4445, 27952), so tests that run side by
side cannot share a loopback: run_in_own_network() runs the test program
again inside a new network namespace of its own, which holds nothing but
its loopback and disappears with the program's processes, also when a test
fails. Nothing the tests send can leave the machine, and a host name look-up
finds no name server to ask. Where no namespace can be made, every test
skips with the reason.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

MARKER = b"\xff\xff\xff\xff"
_INSIDE = "OV_SERVICES_NETNS"
_no_network = None  # why this program has no namespace of its own


def run_in_own_network():
    """Call first in __main__. Outside the namespace: runs this program
    again inside a new one and exits with its status. Inside: brings the
    loopback up and returns. When no namespace can be made it returns too,
    and require_own_network() skips every test."""
    global _no_network
    if os.environ.get(_INSIDE) == "1":
        r = subprocess.run(["ip", "link", "set", "lo", "up"], capture_output=True, text=True)
        if r.returncode != 0:
            _no_network = "ip link set lo up: %s" % r.stderr.strip()
        return
    unshare = shutil.which("unshare")
    if not unshare:
        _no_network = "no unshare tool"
        return
    try:
        probe = subprocess.run([unshare, "--net", "true"], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired) as e:
        _no_network = str(e)
        return
    if probe.returncode != 0:
        _no_network = probe.stderr.strip() or "unshare --net failed"
        return
    env = dict(os.environ)
    env[_INSIDE] = "1"
    rc = subprocess.call([unshare, "--net", "--", sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:],
                         env=env)
    sys.exit(rc)


def require_own_network():
    """Skips the calling test when the program runs without a namespace of
    its own (the fixed ports could clash with another test, or a service)."""
    if _no_network is not None or os.environ.get(_INSIDE) != "1":
        raise unittest.SkipTest("cannot make a network namespace for the services' fixed ports: %s" %
                                (_no_network or "not started through run_in_own_network"))


class UdpService:
    """A UDP socket on (ip, port) whose received connectionless texts are
    kept in order, read by a background thread."""

    def __init__(self, port, ip="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((ip, port))
        self.cond = threading.Condition()
        self.texts = []  # (text, sender address)
        self.marks = 0
        self.closed = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                data, addr = self.sock.recvfrom(65536)
            except OSError:
                break
            text = data[4:] if data.startswith(MARKER) else data
            with self.cond:
                self.texts.append((text.decode("latin-1"), addr))
                self.cond.notify_all()

    def close(self):
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(5)

    def send(self, text, to):
        self.sock.sendto(MARKER + text.encode("latin-1"), to)

    def all_texts(self):
        with self.cond:
            return [t for t, _ in self.texts]

    def wait_for(self, pattern, timeout=10.0):
        """Waits for a text received after the last one an earlier wait
        matched that matches the pattern in full; returns the match."""
        regex = re.compile(pattern, re.S)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i in range(self.marks, len(self.texts)):
                    m = regex.fullmatch(self.texts[i][0])
                    if m:
                        self.marks = i + 1
                        return m
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("timed out waiting for %r; received %r" %
                                         (pattern, [t for t, _ in self.texts]))
                self.cond.wait(min(left, 0.2))

    def has(self, pattern):
        """Whether a text after the last match matches the pattern in full."""
        regex = re.compile(pattern, re.S)
        with self.cond:
            return any(regex.fullmatch(t) for t, _ in self.texts[self.marks:])

    def since_mark(self):
        with self.cond:
            return [t for t, _ in self.texts[self.marks:]]
