"""The operator console: the line editor on a terminal, and line reading
from a pipe."""

import os
import re
import select
import signal
import subprocess
import termios
import threading
import time
import unittest

import ovtest
from ovtest import ServerTestCase

UP = b"\x1b[A"
DOWN = b"\x1b[B"
ERASE = b"\x7f"
STARTED = "Started tty console (use +set ttycon 0 to disable)\n"


def screen_of(raw):
    """Replays terminal output: returns (finished lines, current line), with
    backspaces and overwriting applied."""
    lines, cur, col = [], [], 0
    for ch in raw.decode("latin-1"):
        if ch == "\n":
            lines.append("".join(cur).rstrip())
            cur, col = [], 0
        elif ch == "\r":
            col = 0
        elif ch == "\b":
            col = max(0, col - 1)
        elif ch >= " ":
            if col < len(cur):
                cur[col] = ch
            else:
                cur.append(ch)
            col += 1
    return lines, "".join(cur).rstrip()


class PtyServer(ovtest.Server):
    """ovded with standard input, output and error on a pseudo-terminal.

    Output and error get their own open of the terminal, so that making
    standard input non-blocking leaves their writes blocking."""

    def start(self):
        self.master, self.slave = os.openpty()
        self.termios_before = termios.tcgetattr(self.slave)
        out = os.open(os.ttyname(self.slave), os.O_RDWR | os.O_NOCTTY)
        env = dict(os.environ)
        env["HOME"] = self.user_home
        env.update(self.extra_env)
        try:
            self.proc = subprocess.Popen(self.command_line(), stdin=self.slave, stdout=out, stderr=out,
                                         env=env, cwd=self.tmp, start_new_session=True)
        finally:
            os.close(out)
        self.cond = threading.Condition()
        self.raw = b""
        self.mark = 0
        self.stopping = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        ovtest.at_exit(self._abandon)

    def _read(self):
        while not self.stopping:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                break
            with self.cond:
                self.raw += chunk
                self.cond.notify_all()

    def type(self, data):
        os.write(self.master, data.encode("latin-1") if isinstance(data, str) else data)

    def text(self):
        return self.raw.decode("latin-1").replace("\r", "")

    def stderr(self):
        # Standard error shares the terminal with standard output.
        return self.text()

    def screen(self):
        return screen_of(self.raw)

    def _wait(self, check, what, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                result = check()
                if result:
                    return result
                left = deadline - time.monotonic()
                if left <= 0:
                    lines, cur = self.screen()
                    raise AssertionError("timed out waiting for %s\n--- screen ---\n%s\n[%s]" %
                                         (what, "\n".join(lines[-40:]), cur))
                self.cond.wait(min(left, 0.1))

    def wait_text(self, pattern, timeout=10.0):
        """Waits for the pattern in the output after the previous match."""
        regex = re.compile(pattern, re.M)

        def check():
            m = regex.search(self.text(), self.mark)
            if m:
                self.mark = m.end()
            return m
        return self._wait(check, repr(pattern), timeout)

    def wait_line(self, expected, timeout=10.0):
        """Waits until the edit line on screen reads exactly `expected`."""
        return self._wait(lambda: self.screen()[1] == expected or None, "edit line %r" % expected, timeout)

    def run_line(self, line, expect, timeout=10.0):
        self.type(line + "\n")
        return self.wait_text(expect, timeout)

    def settle(self, line, attempts=30):
        """Waits until the console has read everything typed so far and the
        edit line reads `line`. An arrow or an unknown sequence drops the
        input that is pending when the console reads it, so no fixed pause
        tells when typing is safe again: probe letters are typed, a new one
        whenever none shows for a while, until the line ends with the last
        one typed (input is read in order, so nothing typed before it is
        pending any more); then they are erased."""
        probes = ""
        for letter in "qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM"[:attempts]:
            self.type(letter)
            probes += letter

            def shown():
                cur = self.screen()[1]
                tail = cur[len(line):]
                return (cur.startswith(line) and tail.endswith(letter) and set(tail) <= set(probes)) and tail
            try:
                tail = self._wait(shown, "probe %r after edit line %r" % (letter, line), 1.0)
                break
            except AssertionError:
                continue
        else:
            raise AssertionError("the console never read probe letters after edit line %r (screen %r)" %
                                 (line, self.screen()[1]))
        self.type(ERASE * len(tail))
        self.wait_line(line)

    def cvar_is(self, name, value):
        self.type(name + "\n")
        self.wait_text(re.escape('"%s" is:"%s^7"' % (name, value)))

    def wait_exit(self, timeout=15.0):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("ovded did not exit within %.0f s\n%s" % (timeout, self.text()[-4000:]))

    def termios_now(self):
        return termios.tcgetattr(self.slave)

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.stopping = True
        self.reader.join(5)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        super().close()


BASE_ARGS = ["+set", "com_watchdog", "0"]


class TerminalConsoleTest(ServerTestCase):
    def pty_server(self, args=()):
        srv = PtyServer(args=BASE_ARGS + list(args))
        self.addCleanup(srv.close)
        srv.wait_text(re.escape(STARTED))
        return srv

    def test_raw_mode_editing_and_restore_on_quit(self):
        srv = self.pty_server()
        now = srv.termios_now()
        self.assertEqual(now[3] & (termios.ICANON | termios.ECHO), 0, "raw mode while running")

        srv.run_line("set zzfoo bar", "")
        srv.cvar_is("zzfoo", "bar")

        # Erase by DEL, by backspace and by the terminal's own erase key;
        # erasing an empty line does nothing.
        erase_key = srv.termios_before[6][termios.VERASE]
        srv.type(ERASE + ERASE + b"set zzfoo qqXYZ" + ERASE + b"\x08" + erase_key)
        srv.wait_line("set zzfoo qq")
        srv.type("\n")
        srv.cvar_is("zzfoo", "qq")

        # 300 characters: the line keeps the first 255.
        srv.type("set zzlong " + "a" * 289)
        srv.wait_line("set zzlong " + "a" * 244)
        srv.type("\n")
        srv.cvar_is("zzlong", "a" * 244)

        # An unknown escape sequence is dropped and the line stays usable.
        srv.type(b"\x1b[Z")
        srv.settle("")  # the pending input is flushed with it
        srv.type("zzfoo\n")
        srv.wait_text(re.escape('"zzfoo" is:"qq^7"'))

        srv.type("quit\n")
        self.assertEqual(srv.wait_exit(), 0)
        srv.wait_text("Shutdown tty console\n")
        self.assertEqual(srv.termios_now(), srv.termios_before)

    def test_terminal_restored_after_sigterm(self):
        srv = self.pty_server()
        srv.type("half typed")
        srv.wait_line("half typed")
        srv.signal(signal.SIGTERM)
        self.assertEqual(srv.wait_exit(), 0)
        srv.wait_text("Shutdown tty console\n")
        self.assertEqual(srv.termios_now(), srv.termios_before)

    def test_history(self):
        srv = self.pty_server()
        # Up with an empty history does nothing.
        srv.type(UP)
        srv.settle("")  # an arrow flushes the pending input

        srv.run_line("set zzh first", "")
        srv.run_line("set zzh second", "")
        srv.type("\n")  # an empty line is history too
        srv.cvar_is("zzh", "second")

        # Newest first: "zzh", the empty line, "set zzh second", "set zzh first".
        srv.type(UP)
        srv.wait_line("zzh")
        srv.settle("zzh")
        for expected in ("", "set zzh second", "set zzh first"):
            srv.type(UP)
            srv.wait_line(expected)
            srv.settle(expected)
        srv.type(UP)  # the oldest: stays
        srv.settle("set zzh first")
        srv.type(DOWN)
        srv.wait_line("set zzh second")
        srv.settle("set zzh second")
        srv.type("\n")
        srv.cvar_is("zzh", "second")

        # Down at the newest line clears it.
        srv.type(UP)
        srv.wait_line("zzh")
        srv.settle("zzh")
        srv.type(DOWN)
        srv.wait_line("")
        srv.settle("")
        # Left and right are ignored and the typed text stays.
        srv.type("set zzh third")
        srv.wait_line("set zzh third")
        srv.type(b"\x1b[D")
        srv.type(b"\x1b[C")
        srv.type("\n")
        srv.cvar_is("zzh", "third")

    def test_tab_completion(self):
        srv = self.pty_server()
        for line in ("set zzuniquevar 1", "set zzmulti_a 1", "set zzmulti_b 2", "set seaaa 1"):
            srv.run_line(line, "")
        srv.cvar_is("seaaa", "1")

        # A unique name gets a blank after it.
        srv.type("zzuniq\t")
        srv.wait_line("zzuniquevar")
        srv.type("7\n")
        srv.cvar_is("zzuniquevar", "7")

        # A slash, the start of a unique name and an argument.
        srv.type("/zzuniq 5")
        srv.wait_line("/zzuniq 5")
        srv.type("\t")
        srv.wait_line("zzuniquevar 5")
        srv.type("\n")
        srv.cvar_is("zzuniquevar", "5")

        # Several matches: the typed line is erased, the prefix and the
        # matches are printed, and the completed line is drawn again.
        srv.type("zzmul")
        srv.wait_line("zzmul")
        srv.type("\t")
        srv.wait_line("zzmulti_")
        lines, _ = srv.screen()
        at = len(lines) - 1 - lines[::-1].index("]\\zzmulti_")
        self.assertEqual(sorted(lines[at + 1:at + 3]), ["    zzmulti_a", "    zzmulti_b"])
        srv.type("b\n")
        srv.cvar_is("zzmulti_b", "2")

        # Commands are listed before cvars.
        srv.type("se\t")
        srv.wait_text(re.escape("]\\se\n"))
        srv.wait_line("se")
        lines, _ = srv.screen()
        listed = lines[len(lines) - 1 - lines[::-1].index("]\\se"):]
        self.assertIn("    set", listed)
        self.assertIn("    seaaa", listed)
        self.assertLess(listed.index("    set"), listed.index("    seaaa"))
        srv.type(ERASE * 2)
        srv.wait_line("")

        # No match: nothing changes.
        srv.type("zznomatch\t")
        srv.settle("zznomatch")

    def test_output_around_a_half_typed_line(self):
        srv = self.pty_server()
        printed = '"zzw" is:"1^7"'
        start = len(srv.text())
        srv.type("set zzw 1; wait 20; zzw\n")
        # Frames pass with time or with input, depending on what the server
        # is doing: keep typing until the delayed output comes.
        typed = ""
        while printed not in srv.text()[start:]:
            self.assertLess(len(typed), 60, "the delayed command never ran")
            srv.type("x")
            typed += "x"
            srv.wait_line(typed)
            time.sleep(0.05)
        srv.wait_line(typed)
        lines, _ = srv.screen()
        self.assertTrue([l for l in lines if l.startswith(printed)], lines[-5:])
        self.assertGreater(len(typed), 0)
        srv.type(ERASE * len(typed) + b"zzw\n")
        srv.wait_text(re.escape(printed))  # the delayed one
        srv.wait_text(re.escape(printed))  # the one just typed

    def test_ttycon_off_reads_lines(self):
        srv = PtyServer(args=BASE_ARGS + ["+set", "ttycon", "0"])
        self.addCleanup(srv.close)
        srv.wait_text("Common Initialization Complete")
        self.assertEqual(srv.termios_now(), srv.termios_before)
        self.assertNotIn("Started tty console", srv.text())
        srv.run_line("set zzoff on", "")
        srv.cvar_is("zzoff", "on")


class PipeConsoleTest(ServerTestCase):
    def pipe_server(self):
        srv = self.server(BASE_ARGS)
        srv.wait_for("stdin is not a tty, tty console mode failed\n")
        return srv

    def write(self, srv, data):
        srv.proc.stdin.write(data.encode("latin-1"))
        srv.proc.stdin.flush()

    def test_lines_arrive_whole(self):
        srv = self.pipe_server()
        self.write(srv, "set zzsplit ab")
        time.sleep(0.5)
        self.write(srv, "cd\nzzsplit\n")
        srv.wait_for(re.escape('"zzsplit" is:"abcd^7"'))

        self.write(srv, "set zz1 a\nset zz2 b\nzz1\nzz2\n")
        srv.wait_for(re.escape('"zz1" is:"a^7"'))
        srv.wait_for(re.escape('"zz2" is:"b^7"'))

    def test_end_of_input(self):
        srv = self.pipe_server()
        # The last line has no line break: it still runs at end of input.
        self.write(srv, "set zzend 1\nzzend")
        time.sleep(0.3)
        srv.proc.stdin.close()
        srv.wait_for(re.escape('"zzend" is:"1^7"'))
        # The server keeps running without input, and stops on a signal.
        time.sleep(0.5)
        self.assertIsNone(srv.proc.poll())
        srv.signal(signal.SIGTERM)
        self.assertEqual(srv.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
