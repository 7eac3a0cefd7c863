"""The README's commands: scripts/setup as a user without root rights, and
scripts/run starting the demo server. Both run on a copy of the scripts with
stand-ins for what would change the machine (the package manager) or take
long (set-up and the build); the demo server itself is the real one."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

import ovtest
from ovtest import ServerTestCase

SOURCE = os.environ.get("OV_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
BINARY = os.environ.get("OV_BINARY_DIR") or os.path.join(SOURCE, "build", "default")


def write_tool(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/bash\n" + body)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


class SetupScriptTest(unittest.TestCase):
    """scripts/setup with every package missing, run by a plain user. Its
    PATH holds only stand-ins (and grep), so that no real sudo or package
    manager is reached."""

    def run_setup(self, with_sudo):
        tmp = tempfile.mkdtemp(prefix="ovded-setup-")
        self.addCleanup(shutil.rmtree, tmp, True)
        tools = os.path.join(tmp, "bin")
        os.makedirs(tools)
        calls = os.path.join(tmp, "calls")
        os.symlink(shutil.which("grep"), os.path.join(tools, "grep"))
        write_tool(tools, "id", 'if [ "$1" = -u ]; then echo 1000; else echo "uid=1000"; fi\n')
        write_tool(tools, "dpkg", 'if [ "$1" = --print-foreign-architectures ]; then echo i386; fi\n')
        write_tool(tools, "dpkg-query", "exit 1\n")
        write_tool(tools, "apt-get", 'echo "apt-get $*" >> %s\necho "Unpacking $# things (progress)"\n' % calls)
        if with_sudo:
            write_tool(tools, "sudo", 'echo "sudo $1" >> %s\nexec "$@"\n' % calls)
        proc = subprocess.run(["/bin/bash", os.path.join(SOURCE, "scripts", "setup")], capture_output=True,
                              text=True, timeout=60, env={"PATH": tools, "HOME": tmp})
        recorded = open(calls).read().splitlines() if os.path.exists(calls) else []
        return proc, recorded

    def test_without_sudo_it_says_what_to_do_and_fails(self):
        proc, calls = self.run_setup(with_sudo=False)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("sudo is not installed", proc.stderr)
        self.assertIn("as root", proc.stderr)
        self.assertEqual(calls, [])

    def test_the_package_manager_shows_its_progress(self):
        proc, calls = self.run_setup(with_sudo=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        installs = [c for c in calls if c.startswith("apt-get install")]
        self.assertEqual(len(installs), 1, calls)
        self.assertNotIn(" -q", installs[0])
        self.assertIn("sudo apt-get", calls)
        # What the package manager prints reaches the terminal.
        self.assertEqual(proc.stdout.count("(progress)"), 2, proc.stdout)


class RunScript(ovtest.Server):
    """scripts/run in a copy of the project folder whose set-up and build are
    stand-ins: the build folder is the tests' own, the demo folders are new."""

    def command_line(self):
        return ["/bin/bash", os.path.join(self.repo, "scripts", "run")] + self.args


class RunScriptTest(ServerTestCase):
    def demo(self, *args):
        srv = RunScript(start=False)
        self.addCleanup(srv.close)
        srv.repo = os.path.join(srv.tmp, "repo")
        os.makedirs(os.path.join(srv.repo, "scripts"))
        os.makedirs(os.path.join(srv.repo, "build"))
        shutil.copy(os.path.join(SOURCE, "scripts", "run"), os.path.join(srv.repo, "scripts", "run"))
        write_tool(os.path.join(srv.repo, "scripts"), "setup", "exit 0\n")
        os.symlink(os.path.abspath(os.path.join(SOURCE, "tools")), os.path.join(srv.repo, "tools"))
        os.symlink(os.path.abspath(BINARY), os.path.join(srv.repo, "build", "default"))
        tools = os.path.join(srv.tmp, "bin")
        os.makedirs(tools)
        write_tool(tools, "cmake", "exit 0\n")
        srv.extra_env = {"PATH": tools + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")}
        # Loopback only, on a free port, and no master servers at all.
        srv.args = ["+set", "net_ip", "127.0.0.1", "+set", "net_port", str(srv.port), "+set", "com_recommendedSet",
                    "1"] + [a for i in range(1, 6) for a in ("+set", "sv_master%d" % i, "")] + list(args)
        srv.start()
        srv.wait_for(r"Server: demo\n", timeout=30)
        srv.wait_for(r"tg init ")
        return srv

    def test_the_demo_serves_its_map_without_announcing_itself(self):
        srv = self.demo()
        self.assertIn(os.path.join(srv.repo, "build", "demo", "base", "ovmain", "pak0.pk3"), srv.stderr())
        srv.command("dedicated", r'"dedicated" is:"1\^7"')
        self.assertEqual(srv.quit(), 0)
        for name in ("default.cfg", "pak0.pk3", "yagame.mp.i386.so"):
            self.assertTrue(os.path.isfile(os.path.join(srv.repo, "build", "demo", "base", "ovmain", name)), name)

    def test_dedicated_on_the_command_line_takes_the_place_of_the_demo_value(self):
        srv = self.demo("+set", "dedicated", "2")
        srv.command("dedicated", r'"dedicated" is:"2\^7"')
        self.assertEqual(srv.quit(), 0)
        self.assertNotIn("dedicated is read only", srv.stderr())


if __name__ == "__main__":
    unittest.main()
