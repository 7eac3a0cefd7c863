"""Helpers for end-to-end tests that run the real ovded process.

A Server gets a temporary base folder (with ovmain/default.cfg unless told
otherwise), a temporary home folder and a temporary HOME, starts ovded with
the given command-line arguments, collects standard output and standard
error in the background, and can send console lines, wait for text, and
stop the process. Every wait has a time limit.

OV_TIME_FACTOR (default 1) stretches those limits for slower builds (the
sanitizer build runs several times slower); what is waited for stays the
same. A sanitizer report on the server's standard error fails the test
once the process has ended.
"""

import atexit
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

OVDED = os.environ.get("OVDED") or os.path.join(
    os.environ.get("OV_BINARY_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "default")),
    "ovded")

TIME_FACTOR = max(1.0, float(os.environ.get("OV_TIME_FACTOR") or 1))

# What AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer print
# when they find a fault.
SANITIZER_REPORT = re.compile(r"^==\d+==ERROR: \w+Sanitizer|^SUMMARY: \w+Sanitizer|: runtime error: ", re.M)


def scaled(seconds):
    """A time limit stretched by OV_TIME_FACTOR."""
    return seconds * TIME_FACTOR


DEFAULT_CFG = "// default settings for tests\n"

# The five master servers emptied: nothing a test starts looks a name up or
# sends a heartbeat off the machine. A test of masters sets its own local
# ones after these. ('""' is one empty word once the command line is joined.)
NO_MASTERS = [w for i in range(1, 6) for w in ("+set", "sv_master%d" % i, '""')]


# -- clean-up that survives failures and terminating signals -----------------

_exit_cleanups = []
_cleanup_pid = os.getpid()  # a forked child (a client swarm) undoes nothing
_handled_signals = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
_handlers_installed = [False]


def _run_exit_cleanups():
    if os.getpid() != _cleanup_pid:
        return
    while _exit_cleanups:
        fn = _exit_cleanups.pop()
        try:
            fn()
        except Exception:  # noqa: BLE001 - the others must still run
            pass


def _on_signal(sig, frame):
    _run_exit_cleanups()
    signal.signal(sig, signal.SIG_DFL)
    os.kill(os.getpid(), sig)


def at_exit(fn):
    """Runs fn when the test process ends, whether the tests pass, fail or
    the process is ended by SIGTERM, SIGINT or SIGHUP; for what a test
    changes outside its own folders (network namespaces, addresses, mounts,
    processes). Returns fn, for cancel_at_exit once it has been undone."""
    if fn not in _exit_cleanups:
        _exit_cleanups.append(fn)
    if not _handlers_installed[0] and threading.current_thread() is threading.main_thread():
        _handlers_installed[0] = True
        for sig in _handled_signals:
            signal.signal(sig, _on_signal)
    return fn


def cancel_at_exit(fn):
    if fn in _exit_cleanups:
        _exit_cleanups.remove(fn)


atexit.register(_run_exit_cleanups)


def free_udp_port():
    """A UDP port that is free on 127.0.0.1 right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Calls predicate() until it gives a true value, which is returned;
    raises AssertionError after timeout seconds. For conditions that can
    only be polled (a figure the server prints on request, a file)."""
    deadline = time.monotonic() + scaled(timeout)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (scaled(timeout), what))
        time.sleep(interval)


class _Collector(threading.Thread):
    """Reads one stream of the process into a growing text."""

    def __init__(self, stream, cond):
        super().__init__(daemon=True)
        self.stream = stream
        self.cond = cond
        self.data = b""

    def run(self):
        while True:
            chunk = os.read(self.stream.fileno(), 65536)
            if not chunk:
                break
            with self.cond:
                self.data += chunk
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def text(self):
        return self.data.decode("latin-1")


class Server:
    """One ovded process in its own temporary folders."""

    def __init__(self, args=(), base_files=None, home_files=None, default_cfg=DEFAULT_CFG,
                 recommended_done=True, env=None, stdin=subprocess.PIPE, start=True, tmp=None,
                 no_masters=True):
        self.tmp = tmp or tempfile.mkdtemp(prefix="ovded-test-")
        self.own_tmp = tmp is None
        self.base = os.path.join(self.tmp, "base")
        self.home = os.path.join(self.tmp, "home")
        self.user_home = os.path.join(self.tmp, "userhome")
        for d in (self.base, self.home, self.user_home):
            os.makedirs(d, exist_ok=True)
        files = {}
        if default_cfg is not None:
            files["ovmain/default.cfg"] = default_cfg
        files.update(base_files or {})
        for rel, content in files.items():
            self.write_file(self.base, rel, content)
        for rel, content in (home_files or {}).items():
            self.write_file(self.home, rel, content)
        self.args = list(args)
        self.port = free_udp_port()
        self.recommended_done = recommended_done
        self.no_masters = no_masters
        self.extra_env = env or {}
        self.stdin_mode = stdin
        self.proc = None
        if start:
            self.start()

    @staticmethod
    def write_file(root, rel, content):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(path, mode) as f:
            f.write(content)
        return path

    def command_line(self):
        # Loopback only, on a port that was free a moment ago, so that tests
        # running side by side never share a socket; no master servers.
        cmd = [OVDED, "+set", "fs_basepath", self.base, "+set", "fs_homepath", self.home,
               "+set", "net_ip", "127.0.0.1", "+set", "net_port", str(self.port)]
        if self.recommended_done:
            cmd += ["+set", "com_recommendedSet", "1"]
        if self.no_masters:
            cmd += NO_MASTERS
        return cmd + self.args

    def start(self):
        env = dict(os.environ)
        env["HOME"] = self.user_home
        env.update(self.extra_env)
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(self.command_line(), stdin=self.stdin_mode, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, cwd=self.tmp)
        self.out = _Collector(self.proc.stdout, self.cond)
        self.err = _Collector(self.proc.stderr, self.cond)
        self.out.start()
        self.err.start()
        self.marks = {"stdout": 0, "stderr": 0}
        # A test process that is ended leaves no server or folder behind.
        at_exit(self._abandon)

    def _kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def _abandon(self):
        self._kill()
        if self.own_tmp:
            shutil.rmtree(self.tmp, ignore_errors=True)

    # -- output ------------------------------------------------------------
    def stdout(self):
        return self.out.text()

    def stderr(self):
        return self.err.text()

    def _stream(self, name):
        return self.out if name == "stdout" else self.err

    def wait_for(self, pattern, timeout=10.0, stream="stderr", since_mark=True):
        """Waits until the pattern appears in the stream; returns the match.

        With since_mark, only text after the previous successful wait on the
        same stream counts, so that repeated lines are told apart."""
        regex = re.compile(pattern, re.M)
        deadline = time.monotonic() + scaled(timeout)
        collector = self._stream(stream)
        with self.cond:
            while True:
                text = collector.text()
                start = self.marks[stream] if since_mark else 0
                m = regex.search(text, start)
                if m:
                    self.marks[stream] = m.end()
                    return m
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not collector.is_alive()):
                    raise AssertionError(
                        "timed out waiting for %r on %s\n--- stdout ---\n%s\n--- stderr ---\n%s" %
                        (pattern, stream, self.stdout()[-4000:], self.stderr()[-4000:]))
                self.cond.wait(min(left, 0.2))

    def output_since_mark(self, stream="stderr"):
        return self._stream(stream).text()[self.marks[stream]:]

    # -- input -------------------------------------------------------------
    def send(self, line):
        self.proc.stdin.write((line + "\n").encode("latin-1"))
        self.proc.stdin.flush()

    def command(self, line, expect, timeout=10.0):
        """Sends a console line and waits for the expected output."""
        self.send(line)
        return self.wait_for(expect, timeout)

    # -- end ---------------------------------------------------------------
    def wait_exit(self, timeout=15.0):
        try:
            rc = self.proc.wait(timeout=scaled(timeout))
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("ovded did not exit within %.0f s\n--- stderr ---\n%s" %
                                 (scaled(timeout), self.stderr()[-4000:]))
        self.out.join(5)
        self.err.join(5)
        self.check_sanitizers()
        return rc

    def _join_readers(self):
        # Everything the process wrote, once it has ended.
        for collector in (getattr(self, "out", None), getattr(self, "err", None)):
            if collector:
                collector.join(5)

    def check_sanitizers(self):
        """Fails when a sanitizer reported a fault on standard error."""
        self._join_readers()
        m = SANITIZER_REPORT.search(self.stderr())
        if m:
            text = self.stderr()
            raise AssertionError("sanitizer report from ovded:\n%s" % text[max(0, m.start() - 2000):m.start() + 6000])

    def quit(self, timeout=15.0):
        if self.proc.poll() is None:
            try:
                self.send("quit")
            except (BrokenPipeError, OSError):
                pass
        return self.wait_exit(timeout)

    def signal(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)

    def close(self):
        self._kill()
        cancel_at_exit(self._abandon)
        if self.proc:
            self._join_readers()
            for s in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
                if s:
                    try:
                        s.close()
                    except OSError:
                        pass
        if self.own_tmp:
            shutil.rmtree(self.tmp, ignore_errors=True)
        if self.proc:
            self.check_sanitizers()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def run(args=(), timeout=15.0, **kw):
    """Runs ovded to its end with standard input closed; returns
    (exit status, stdout, stderr, server)."""
    srv = Server(args=args, stdin=subprocess.DEVNULL, **kw)
    rc = srv.wait_exit(timeout)
    return rc, srv.stdout(), srv.stderr(), srv


class ServerTestCase(unittest.TestCase):
    """Closes every Server made through self.server() at the end of a test."""

    def server(self, *args, **kw):
        srv = Server(*args, **kw)
        self.addCleanup(srv.close)
        return srv
