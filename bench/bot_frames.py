#!/usr/bin/env python3
"""Bot frame cost of the test game module's bots on the feature map,
measured in the real server process.

Usage: bot_frames.py [--counts 8,32,64] [--runs 3] [--frames 400]
                     [--settle 100] [--ready-timeout 300] [--no-pin]
                     [--anchor ANCHOR.json]

For each bot count, each run starts a fresh build/default/ovded (127.0.0.1
only, a free port, no master servers) on the feature map
(tools/fixtures/feature_map.py writes it into a temporary base folder,
beside the bot files of tools/fixtures/botfiles), with
the bot library on and the game's "bot_minplayers" at the count. The
server is pinned with taskset to the core that was idlest just before the
start. The run waits for "AAS initialized." (the library has finished
computing the map's links and clusters), for the bots to be in, and for
--settle more bot frames; it then measures over --frames bot frames (one
per server frame, 20 a second):

  per_frame_ms          thread CPU time inside the game's bot frame per bot
                        frame (the game's "tg_botlib botstats" counter;
                        it holds the bots' moves too, which the server
                        thinks from the bot user-command trap)
  per_bot_us            the same per bot
  share_of_50ms_frame   per_frame_ms as a share of a 50 ms server frame
                        (the aim: 64 bots within 25 %)
  process_cpu_per_s     user and system CPU seconds of the whole server
                        process per wall second (bots, their user commands,
                        the game and the server together)

Each figure is the median of the runs. A server gives bots slots 1 to
sv_maxclients - 1 (64 at most), so "64" runs the 63 bots that fit; the line
names the count that ran. With --anchor (bench/run's memcpy figures,
Google Benchmark JSON), each line also shows the machine-wide anchor
measured at the start of the same bench/run.
"""

import argparse
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "fixtures"))
import ovtest  # noqa: E402
import svhelp  # noqa: E402

MAP = "botbench"
BOTFILES = os.path.join(SOURCE_DIR, "tools", "fixtures", "botfiles")
FRAME_MS = 50.0
MAX_SLOTS = 64
STATS = r"^tg bots frames=(\d+) bots=(\d+) usec=(\d+)$"


def feature_map():
    try:
        import feature_map as module
    except ImportError:
        sys.exit("bot_frames.py: tools/fixtures/feature_map.py is missing: no feature map to run the bots on")
    return module


def base_files():
    """The base folder's files: the game module, the feature map with its
    navigation file and item weights (its writer's files), and every bot file
    of the fixtures (loose files: sv_pure is 0)."""
    files = {"ovmain/default.cfg": ovtest.DEFAULT_CFG}
    with open(svhelp.game_module_path(), "rb") as f:
        files["ovmain/yagame.mp.i386.so"] = f.read()
    for folder, _, names in os.walk(BOTFILES):
        for name in names:
            rel = os.path.relpath(os.path.join(folder, name), BOTFILES)
            # The files made to fail a read stay out.
            if "errors" in rel.split(os.sep) or name.endswith(".md"):
                continue
            with open(os.path.join(BOTFILES, rel), "rb") as f:
                files["ovmain/botfiles/" + rel] = f.read()
    with tempfile.TemporaryDirectory(prefix="botbench-") as tmp:
        feature_map().write(tmp, MAP)
        for folder, _, names in os.walk(tmp):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    files["ovmain/" + os.path.relpath(path, tmp)] = f.read()
    return files


def core_times():
    """(idle, total) jiffies per core, from /proc/stat."""
    out = {}
    with open("/proc/stat") as f:
        for line in f:
            m = re.match(r"^cpu(\d+) (.*)$", line)
            if m:
                v = [int(x) for x in m.group(2).split()]
                out[int(m.group(1))] = (v[3] + v[4], sum(v[:8]))
    return out


def idlest_core():
    """The allowed core with the most idle time over the next half second."""
    allowed = os.sched_getaffinity(0)
    before = core_times()
    time.sleep(0.5)
    after = core_times()

    def idle_share(c):
        idle = after[c][0] - before[c][0]
        total = after[c][1] - before[c][1]
        return idle / total if total else 0

    cores = [c for c in allowed if c in before and c in after]
    return max(cores, key=idle_share) if cores else None


class PinnedServer(ovtest.Server):
    """An ovded started through taskset on one core (taskset runs it in its
    own place, so the process number is the server's)."""

    def __init__(self, core, **kw):
        self.core = core
        super().__init__(**kw)

    def command_line(self):
        cmd = super().command_line()
        if self.core is not None:
            cmd = ["taskset", "-c", str(self.core)] + cmd
        return cmd


def process_cpu_seconds(pid):
    """User and system CPU seconds of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def botstats(srv):
    m = srv.command("tg_botlib botstats", STATS, timeout=30)
    return int(m.group(1)), int(m.group(2)), int(m.group(3))


def wait_frames(srv, frames, timeout):
    """Polls the counters until the bot frame count reaches frames."""
    deadline = time.monotonic() + timeout
    while True:
        stats = botstats(srv)
        if stats[0] >= frames:
            return stats
        if time.monotonic() > deadline:
            raise RuntimeError("only %d of %d bot frames within %.0f s" % (stats[0], frames, timeout))
        time.sleep(min(0.5, (frames - stats[0]) * FRAME_MS / 1000.0))


def one_run(files, count, args):
    core = None if args.no_pin or not shutil.which("taskset") else idlest_core()
    settings = ["+set", "sv_pure", "0", "+set", "dedicated", "1", "+set", "sv_maxclients", str(MAX_SLOTS),
                "+set", "bot_enable", "1", "+set", "bot_minplayers", str(count),
                "+set", "tg_botitemweights", feature_map().ITEM_WEIGHTS_FILE, "+map", MAP]
    srv = PinnedServer(core, args=settings, base_files=files, default_cfg=None)
    try:
        srv.wait_for(r"^AAS initialized\.$", timeout=args.ready_timeout)
        # The bots come in over a few frames; those that fit.
        wanted = min(count, MAX_SLOTS - 1)
        deadline = time.monotonic() + args.ready_timeout
        while True:
            frames, bots, _ = botstats(srv)
            if bots >= wanted:
                break
            if time.monotonic() > deadline:
                raise RuntimeError("only %d of %d bots came in" % (bots, wanted))
            time.sleep(0.2)
        frames0, bots0, usec0 = wait_frames(srv, frames + args.settle, args.ready_timeout)
        cpu0, wall0 = process_cpu_seconds(srv.proc.pid), time.monotonic()
        frames1, bots1, usec1 = wait_frames(srv, frames0 + args.frames, args.frames * FRAME_MS / 1000.0 * 4 + 30)
        cpu1, wall1 = process_cpu_seconds(srv.proc.pid), time.monotonic()
        if bots1 != bots0:
            raise RuntimeError("the bot count changed from %d to %d while measuring" % (bots0, bots1))
        srv.quit()
    except RuntimeError as e:
        raise RuntimeError("%s\n--- the server's last output ---\n%s" % (e, srv.stderr()[-3000:])) from None
    finally:
        srv.close()
    per_frame_us = (usec1 - usec0) / float(frames1 - frames0)
    return {"bots": bots1, "per_frame_ms": per_frame_us / 1000.0,
            "per_bot_us": per_frame_us / bots1 if bots1 else 0.0,
            "process_cpu_per_s": (cpu1 - cpu0) / (wall1 - wall0), "core": core}


def line(count, results):
    med = {k: statistics.median(r[k] for r in results) for k in ("per_frame_ms", "per_bot_us", "process_cpu_per_s")}
    bots = results[0]["bots"]
    text = "bots=%d per_frame_ms=%.3f per_bot_us=%.1f share_of_50ms_frame=%.2f%% process_cpu_per_s=%.3f" % (
        bots, med["per_frame_ms"], med["per_bot_us"], 100.0 * med["per_frame_ms"] / FRAME_MS,
        med["process_cpu_per_s"])
    if bots != count:
        text += " (%d asked)" % count
    text += " [median of %d; per run per_frame_ms %s]" % (
        len(results), " ".join("%.3f" % r["per_frame_ms"] for r in results))
    return text


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--counts", default="8,32,64")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--frames", type=int, default=400)
    parser.add_argument("--settle", type=int, default=100)
    parser.add_argument("--ready-timeout", type=float, default=300.0)
    parser.add_argument("--no-pin", action="store_true")
    parser.add_argument("--anchor", help="bench/run's anchor JSON (memcpy of 16 KiB)")
    args = parser.parse_args(argv[1:])
    counts = [int(c) for c in args.counts.split(",") if c]
    files = base_files()

    anchor = ""
    if args.anchor:
        import anchors
        memcpy = [b for b in anchors.load(args.anchor) if b["name"].startswith("memcpy/")]
        if memcpy:
            anchor = "  | anchor %s: %s" % (memcpy[0]["name"], anchors.figure(memcpy[0]))
    for count in counts:
        results = [one_run(files, count, args) for _ in range(args.runs)]
        print(line(count, results) + anchor, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
