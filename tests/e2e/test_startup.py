"""Start-up: the version answer, the command line, "set" lines, safe mode,
the configuration scripts and the home folder."""

import os
import subprocess
import unittest

import ovtest
from ovtest import ServerTestCase


def cvar_query(name):
    """The console line that shows a cvar, and the pattern of its answer."""
    return name, r'"%s" is:"(.*?)\^7"' % name


class VersionTest(unittest.TestCase):
    def test_version_lines(self):
        for flag in ("--version", "-v"):
            with self.subTest(flag=flag):
                res = subprocess.run([ovtest.OVDED, flag], capture_output=True, timeout=10)
                self.assertEqual(res.returncode, 0)
                lines = res.stdout.decode().split("\n")
                self.assertRegex(lines[0], r"^OV 3\.00 - KR 0\.7\.4  linux-i386 [A-Z][a-z]{2} [ 0-9]\d \d{4}$")
                self.assertEqual(lines[1:], ["Dedicated Server", "", ""])
                self.assertEqual(res.stderr, b"")

    def test_version_only_as_single_argument(self):
        # With other arguments "--version" is an ordinary (unknown) command.
        rc, out, err, _ = ovtest.run(["--version", "+quit"])
        self.assertEqual(rc, 0)
        self.assertNotIn("Dedicated Server", out)
        self.assertIn("--- Common Initialization Complete ---", err)


class CommandLineTest(ServerTestCase):
    def query(self, srv, name):
        line, pattern = cvar_query(name)
        return srv.command(line, pattern).group(1)

    def test_more_than_32_lines_keep_the_rest_in_the_last(self):
        args = []
        for i in range(1, 41):
            args += ["+set", "c%d" % i, "v%d" % i]
        srv = self.server(args)
        srv.wait_for("Common Initialization Complete")
        # Line 0 is empty and the test helper's own "+set" lines come first;
        # line 31, the 32nd, holds all the rest.
        first_joined = 32 - 1 - len(srv.command_line()[1:-len(args)]) // 3
        self.assertEqual(self.query(srv, "c%d" % (first_joined - 1)), "v%d" % (first_joined - 1))
        rest = " +set ".join("c%d v%d" % (i, i) for i in range(first_joined, 41))
        self.assertEqual(self.query(srv, "c%d" % first_joined), rest.split(" ", 1)[1])
        srv.send("c%d" % (first_joined + 1))
        srv.send("set probe done")
        self.assertEqual(self.query(srv, "probe"), "done")
        self.assertNotIn('"c%d" is:' % (first_joined + 1), srv.stderr())

    def test_set_lines_take_effect_three_times(self):
        # Before the scripts: default.cfg runs the command-line value of
        # "early". After them: the command line overrides what the scripts
        # set. As commands in the first frame, in order among the other
        # lines: "vstr cmd" runs x while x still holds its first value.
        cfg = 'vstr early\nset over fromcfg\n'
        srv = self.server(["+set", "early", '"set seen_early yes"', "+set", "over", "fromcmd",
                           "+set", "x", '"set seen first"', "+set", "cmd", '"vstr x"', "+vstr", "cmd",
                           "+set", "x", '"set seen second"'], default_cfg=cfg)
        srv.wait_for("Common Initialization Complete")
        self.assertEqual(self.query(srv, "seen_early"), "yes")
        self.assertEqual(self.query(srv, "over"), "fromcmd")
        self.assertEqual(self.query(srv, "seen"), "first")
        self.assertEqual(self.query(srv, "x"), "set seen second")

    def test_seta_and_upper_case_set_only_run_as_commands(self):
        cfg = 'vstr early_a\nvstr early_b\n'
        srv = self.server(["+seta", "early_a", '"set seen_a yes"', "+SET", "early_b", '"set seen_b yes"'],
                          default_cfg=cfg)
        srv.wait_for("Common Initialization Complete")
        self.assertEqual(self.query(srv, "early_a"), "set seen_a yes")
        self.assertEqual(self.query(srv, "early_b"), "set seen_b yes")
        srv.send("seen_a")
        srv.send("seen_b")
        srv.send("set probe done")
        self.query(srv, "probe")
        self.assertNotIn('"seen_a" is:', srv.stderr())
        self.assertNotIn('"seen_b" is:', srv.stderr())


class ScriptsTest(ServerTestCase):
    HOME_CFG = {"ovmain/ovconfig.cfg": "set from_saved yes\n"}
    BASE = {"ovmain/autoexec.cfg": "set from_autoexec yes\n", "ovmain/language.cfg": "set from_language yes\n"}

    def query(self, srv, name):
        line, pattern = cvar_query(name)
        return srv.command(line, pattern).group(1)

    def test_scripts_run_in_order(self):
        base = {"ovmain/language.cfg": "set from_language yes\n",
                "ovmain/autoexec.cfg": "set from_autoexec yes\n"}
        srv = self.server(base_files=base, home_files=self.HOME_CFG, default_cfg="set from_default yes\n")
        srv.wait_for("Common Initialization Complete")
        err = srv.stderr()
        execs = [line for line in err.splitlines() if line.startswith(("execing", "couldn't exec"))]
        self.assertEqual(execs[:4], ["execing default.cfg", "execing language.cfg", "execing ovconfig.cfg",
                                     "execing autoexec.cfg"])
        for name in ("from_default", "from_language", "from_saved", "from_autoexec"):
            self.assertEqual(self.query(srv, name), "yes")

    def test_safe_mode_skips_the_saved_configuration(self):
        for word in ("safe", "cvar_restart", "SAFE"):
            with self.subTest(word=word):
                srv = self.server(["+" + word], base_files=self.BASE, home_files=self.HOME_CFG)
                srv.wait_for("Common Initialization Complete")
                self.assertEqual(self.query(srv, "from_autoexec"), "yes")
                self.assertEqual(self.query(srv, "from_language"), "yes")
                srv.send("from_saved")
                srv.send("set probe done")
                self.query(srv, "probe")
                self.assertNotIn('"from_saved" is:', srv.stderr())
                self.assertNotIn("execing ovconfig.cfg", srv.stderr())
                srv.quit()

    def test_a_second_safe_line_runs_as_a_command(self):
        srv = self.server(["+safe", "+cvar_restart"], base_files=self.BASE, home_files=self.HOME_CFG)
        srv.wait_for("Common Initialization Complete")
        # The second line was not blanked: it runs in the first frame and
        # removes the user-created cvars.
        srv.send("set probe done")
        self.query(srv, "probe")
        srv.send("from_autoexec")
        srv.send("set probe2 done")
        self.query(srv, "probe2")
        self.assertNotIn('"from_autoexec" is:', srv.stderr())

    def test_missing_scripts_are_reported(self):
        srv = self.server()
        srv.wait_for("couldn't exec language.cfg")
        srv.wait_for("couldn't exec autoexec.cfg")
        self.assertEqual(srv.quit(), 0)

    def test_missing_default_cfg_is_fatal(self):
        rc, out, err, _ = ovtest.run(default_cfg=None)
        self.assertEqual(rc, 1)
        self.assertIn("Sys_Error: Couldn't load default.cfg - I am missing essential files - "
                      "verify your installation?\n", err)


class HomeFolderTest(ServerTestCase):
    def test_home_folder_is_made_below_HOME(self):
        srv = ovtest.Server(start=False)
        self.addCleanup(srv.close)
        srv.command_line = lambda: [ovtest.OVDED, "+set", "fs_basepath", srv.base, "+set", "com_recommendedSet",
                                    "1", "+quit"]
        srv.stdin_mode = subprocess.DEVNULL
        srv.start()
        self.assertEqual(srv.wait_exit(), 0)
        self.assertTrue(os.path.isdir(os.path.join(srv.user_home, ".ovdask")))

    def test_home_folder_that_cannot_be_made_is_fatal(self):
        srv = ovtest.Server(start=False)
        self.addCleanup(srv.close)
        blocker = os.path.join(srv.tmp, "not-a-folder")
        with open(blocker, "w") as f:
            f.write("x")
        srv.extra_env = {"HOME": blocker}
        srv.command_line = lambda: [ovtest.OVDED, "+set", "fs_basepath", srv.base, "+quit"]
        srv.stdin_mode = subprocess.DEVNULL
        srv.start()
        self.assertEqual(srv.wait_exit(), 1)
        self.assertRegex(srv.stderr(), r'Sys_Error: Unable to create directory "%s/\.ovdask", error is .*\(\d+\)'
                         % blocker)


class StandardDescriptorsTest(ServerTestCase):
    def test_closed_standard_error_is_not_reused_by_a_file(self):
        # Started with standard error closed, the console log must not take
        # descriptor 2: printed text would then land in the log twice.
        srv = ovtest.Server(["+set", "logfile", "2", "+set", "marker_cvar", "1", "+marker_cvar", "+quit"],
                            stdin=subprocess.DEVNULL, start=False)
        self.addCleanup(srv.close)
        proc = subprocess.Popen(srv.command_line(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                preexec_fn=lambda: os.close(2), env=dict(os.environ, HOME=srv.user_home),
                                cwd=srv.tmp)
        out, _ = proc.communicate(timeout=15)
        self.assertEqual(proc.returncode, 0)
        with open(os.path.join(srv.home, "ovmain", "ovconsole.log")) as f:
            log = f.read()
        self.assertEqual(log.count('"marker_cvar" is:"1^7"'), 1, log)


if __name__ == "__main__":
    unittest.main()
