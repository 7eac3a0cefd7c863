"""A lossy soak: sixteen players at a time for a minute of server time, with
packets lost, delayed, reordered and duplicated in both directions (the
server's own simulation settings and the test client's), and players
joining, playing and leaving all through.

It passes when every player decodes every snapshot without a protocol
error, each reliable command is carried out exactly once and answered, no
player is dropped except those that leave (by disconnecting, or by going
silent and timing out on purpose; a leaver whose three disconnect messages
were all lost times out too), and the server's zone and hunk figures are
back where they were once the last has left.

The schedule is drawn from a seed that failure messages show; OV_SOAK_SEED
replays one."""

import os
import random
import re
import selectors
import sys
import time
import unittest

import ovtest
import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "testclient"))
import ovclient  # noqa: E402
from ovclient.client import now_ms  # noqa: E402

SEATS = 16          # players at a time
STAYERS = 4         # seats whose player stays from start to end
SECONDS = 60        # server time played
MAX_CLIENTS = 32    # room for zombies and players timing out
SV_TIMEOUT = 10     # seconds of silence before the server drops a player

# The server's simulation: its sends lose sv_packetloss percent and wait
# sv_packetdelay ms; com_dropsim is the fraction of received packets lost.
SERVER_SIM = {"sv_packetloss": "5", "sv_packetdelay": "30", "com_dropsim": "0.05"}
# The client's simulation (jitter reorders; every client draws its own).
CLIENT_OUT = dict(loss=0.05, delay_msec=10, jitter_msec=40, duplicate=0.05)
CLIENT_IN = dict(loss=0.05, delay_msec=10, jitter_msec=40, duplicate=0.05)

POINT_EVERY_MS = 1500   # a reliable "point" at most this often (the flood guard allows one per 800 ms)
SCORE = re.compile(r'^print "score (\d+)\n"$')
DROP = re.compile(r'^cpm "(\S+)\^7 (.*)\n"$', re.S)

SCENE = dict(svhelp.DEFAULT_SCENE)
SCENE["entities"] = [{"classname": "worldspawn"}, {"classname": "info_player_start", "origin": "0 0 40"}] + [
    {"classname": "test_mover", "origin": "%d 200 32" % (-300 + 100 * i)} for i in range(6)]


# Long configstrings make every gamestate travel in fragments.
BIG_CONFIGSTRINGS = 4


def long_text(index, length=900):
    """A configstring text that the coder cannot shrink much."""
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    return "".join(alphabet[(index * 7 + i * 13 + i // 5) % len(alphabet)] for i in range(length))


def walk(client, t):
    """Back and forth and from side to side."""
    step = 2 if (t // 2000) % 2 else -2
    return ovclient.UserCmd(t, sbytes=(step, step // 2, 0))


# The small-zone figure of "meminfo" sums whole blocks, and a block handed
# out from a free block at most 64 bytes larger than asked keeps the rest
# (first fit from where the last allocation ended). Every join and leave
# sets the serverinfo cvar "P" again and so the serverinfo configstring: both
# texts are copied anew before the old copy is freed, so they move about the
# small zone and may end in a larger hole than they started in (two freed
# 60-byte "P" texts side by side make a 120-byte hole that the next 60-byte
# copy takes whole). Those two blocks may therefore each end up to 64 bytes
# larger or smaller with nothing lost; any other difference, or any in the
# zone or hunk figures, is memory that was not given back.
SMALL_ZONE_MOVERS = 2
SMALL_ZONE_SLACK = 64


def memory_back(end, start):
    """Whether the figures are back: zone and hunk exactly, the small zone
    up to the slack of the blocks that move."""
    if end["zone"] != start["zone"] or end["hunk"] != start["hunk"]:
        return False
    return abs(int(end["small"][0]) - int(start["small"][0])) <= SMALL_ZONE_MOVERS * SMALL_ZONE_SLACK


class Player:
    """One client's visit: joins, plays for a while, sends reliable
    commands whose answers it checks, and leaves."""

    def __init__(self, port, seat, number, rng, play_ms, leave):
        self.seat = seat
        self.number = number
        self.name = "soak%03d" % number
        self.play_ms = play_ms      # server time to play once active; None: until the end
        self.leave = leave          # "disconnect" or "silent"
        self.phase = "joining"
        self.active_time = None     # server time of its first snapshot
        self.points_sent = 0
        self.last_point_ms = None
        self.scores = []
        self.left_ms = None         # wall-clock time it began to leave
        self.drops = []             # (name, reason) of every drop it was told about
        self.client = ovclient.Client(
            ("127.0.0.1", port), name=self.name, qport=1000 + number, cmd_fn=walk,
            retries=40, retry_msec=500, on_command=self.on_command,
            sim_out=ovclient.Impairment(seed=rng.getrandbits(32), **CLIENT_OUT),
            sim_in=ovclient.Impairment(seed=rng.getrandbits(32), **CLIENT_IN))

    def on_command(self, client, text):
        m = SCORE.match(text)
        if m:
            self.scores.append(int(m.group(1)))
        m = DROP.match(text)
        if m:
            self.drops.append((m.group(1), m.group(2), now_ms()))

    def step(self, t, clock, ending):
        """Moves the visit on; clock is the server time seen last."""
        c = self.client
        if self.phase == "joining":
            if c.state == "active":
                self.phase = "playing"
                self.active_time = c.snapshot.server_time
        if self.phase == "playing":
            done = ending if self.play_ms is None else (ending or clock - self.active_time >= self.play_ms)
            if done:
                self.phase = "settling"
            elif self.last_point_ms is None or t - self.last_point_ms >= POINT_EVERY_MS:
                if len(self.scores) == self.points_sent:
                    c.command("point")
                    self.points_sent += 1
                    self.last_point_ms = t
        if self.phase == "settling" and len(self.scores) == self.points_sent:
            # Every command answered: leave.
            self.left_ms = t
            if self.leave == "silent":
                c.go_silent()
                self.phase = "gone"
            else:
                c.disconnect()
                self.phase = "leaving"
        if self.phase == "leaving" and c.state == "disconnected":
            self.phase = "gone"


class SoakLossyTest(ServerTestCase):
    def test_players_come_and_go_on_a_lossy_network(self):
        seed = int(os.environ.get("OV_SOAK_SEED") or random.randrange(1 << 30))
        rng = random.Random(seed)
        srv = self.server(args=svhelp.NO_MASTERS + [
            "+set", "sv_pure", "0", "+set", "sv_maxclients", str(MAX_CLIENTS),
            "+set", "sv_timeout", str(SV_TIMEOUT), "+devmap", "arena"],
            base_files=svhelp.base_files(scene=SCENE, extra={"ovmain/big.cfg": "".join(
                "tg_cs_set %d %s\n" % (100 + i, long_text(i)) for i in range(BIG_CONFIGSTRINGS))}),
            default_cfg=None)
        srv.wait_for(svhelp.SPAWN_END, timeout=20)
        srv.send("exec big.cfg")
        srv.wait_for("execing big.cfg")
        start = svhelp.memory(srv)
        self.assertTrue(all(start.values()), start)
        srv.send("; ".join("set %s %s" % kv for kv in SERVER_SIM.items()))
        for name, value in SERVER_SIM.items():
            self.assertEqual(svhelp.cvar_value(srv, name), value)

        players = []
        seats = [None] * SEATS
        rejoin_at = [0.0] * SEATS
        sel = selectors.DefaultSelector()

        def join(seat, t):
            stayer = seat < STAYERS
            p = Player(srv.port, seat, len(players), rng, None if stayer else rng.randrange(3000, 12000),
                       "disconnect" if stayer or rng.random() < 0.8 else "silent")
            players.append(p)
            seats[seat] = p
            sel.register(p.client.sock, selectors.EVENT_READ, p.client)
            p.client.start()

        def context():
            return "seed %d; players:\n%s" % (seed, "\n".join(
                "%s %s %s score=%s/%d" % (p.name, p.phase, p.client.state, p.scores[-1:], p.points_sent)
                for p in players))

        t0 = now_ms()
        for seat in range(SEATS):
            rejoin_at[seat] = t0 + 100 * seat
        first_time = None
        clock = 0
        # The server time goes at wall-clock pace; the limit only ends a
        # run that cannot make progress.
        give_up = t0 + ovtest.scaled(SECONDS + 90) * 1000.0
        try:
            while True:
                t = now_ms()
                self.assertLess(t, give_up, "the soak did not finish: " + context())
                for p in players:
                    if p.client.snapshot is not None and p.client.snapshot.server_time > clock:
                        clock = p.client.snapshot.server_time
                if first_time is None and any(p.phase != "joining" for p in players):
                    first_time = clock
                ending = first_time is not None and clock - first_time >= SECONDS * 1000
                for seat in range(SEATS):
                    p = seats[seat]
                    if p is not None and p.phase == "gone" and seat >= STAYERS and not ending:
                        seats[seat] = None
                        rejoin_at[seat] = t + rng.uniform(0, 1500)
                    if seats[seat] is None and not ending and t >= rejoin_at[seat]:
                        join(seat, t)
                for p in players:
                    if p.phase != "gone":
                        self.assertNotIn(p.client.state, ("refused", "failed"),
                                         "%s: %s; %s" % (p.name, p.client.refusal, context()))
                        if p.phase in ("joining", "playing", "settling"):
                            self.assertNotEqual(p.client.state, "disconnected",
                                                "%s dropped: %s; %s" % (p.name, p.client.disconnect_reason,
                                                                        context()))
                    p.step(t, clock, ending)
                    p.client.tick(t)
                # The end: everyone has left and what they sent is off the line.
                if ending and all(p.phase == "gone" for p in players) and \
                        all(p.client.report()["sim"]["out"]["in_flight"] == 0 for p in players):
                    break
                wait = 50.0
                for p in players:
                    dl = p.client.next_deadline()
                    if dl is not None:
                        wait = min(wait, dl - t)
                for key, _ in sel.select(max(0.0, wait) / 1000.0):
                    key.data.read_socket()
        finally:
            sel.close()
            for p in players:
                p.client.close()

        # Every player decoded everything it got, and every command was
        # carried out once and answered in order.
        # Every seat that players leave during the game had several.
        for seat in range(STAYERS, SEATS):
            self.assertGreater(sum(1 for p in players if p.seat == seat), 1, context())
        silent = {p.name for p in players if p.leave == "silent"}
        for p in players:
            r = p.client.report()
            self.assertEqual(r["error_count"], 0, (p.name, r["errors"], seed))
            self.assertEqual(r["snapshots_invalid"], 0, (p.name, seed))
            self.assertIsNone(r["refusal"], (p.name, seed))
            self.assertEqual(p.scores, list(range(1, p.points_sent + 1)), (p.name, seed))
            self.assertGreater(r["snapshots"], 0, (p.name, seed))
            self.assertGreater(r["fragmented_messages_in"], 0, (p.name, seed))
            for i in range(BIG_CONFIGSTRINGS):
                self.assertEqual(p.client.configstrings.get(100 + i), long_text(i), (p.name, i, seed))
            if p.play_ms is None:
                self.assertGreater(r["snapshots"], SECONDS * 5, (p.name, seed))
            # The simulation was at work on this player's packets.
            self.assertGreater(r["sim"]["out"]["passed"], 0, (p.name, seed))
            # The drops it was told about are of players that had left.
            for name, reason, heard in p.drops:
                gone = next(q for q in players if q.name == name)
                self.assertIsNotNone(gone.left_ms, (p.name, name, reason, seed))
                self.assertLessEqual(gone.left_ms, heard, (name, reason, seed))
                expected = ("timed out",) if name in silent else ("disconnected", "timed out")
                self.assertIn(reason, expected, (name, seed))
        lost = sum(p.client.report()["sim"]["out"]["lost"] + p.client.report()["sim"]["in"]["lost"]
                   for p in players)
        doubled = sum(p.client.report()["sim"]["out"]["duplicated"] + p.client.report()["sim"]["in"]["duplicated"]
                      for p in players)
        self.assertGreater(lost, 0)
        if os.environ.get("OV_SOAK_VERBOSE"):
            drops = sorted({(n, r) for p in players for n, r, _ in p.drops})
            sys.stderr.write("seed %d: %d players, %d silent, lost %d, doubled %d, points %d, drops %s\n" % (
                seed, len(players), len(silent), lost, doubled, sum(p.points_sent for p in players),
                [d for d in drops if d[1] != "disconnected"]))
        self.assertGreater(doubled, 0)

        # The server dropped everyone, each once per connection.
        def slots_closed():
            events = re.findall(r"^tg (connect|disconnect) (\d+)", srv.stderr(), re.M)
            open_slots = set()
            for kind, num in events:
                if kind == "connect":
                    open_slots.add(num)
                else:
                    open_slots.discard(num)
            return not open_slots, events

        deadline = time.monotonic() + ovtest.scaled(SV_TIMEOUT + 30)
        while not slots_closed()[0]:
            self.assertLess(time.monotonic(), deadline, "slots still in use; seed %d" % seed)
            time.sleep(0.2)
        connects = len(re.findall(r"^tg connect \d+ soak\d+ ", srv.stderr(), re.M))
        self.assertGreaterEqual(connects, len(players))
        for bad in (r"overflowed", r"lost \d+ clientCommands", r"bad command byte", r"^ERROR", r"Server crashed",
                    r"fragmentLength", r"cmdCount"):
            self.assertNotRegex(srv.stderr(), re.compile(bad, re.M), seed)

        # Simulation off; a reply sends what the delay queue still held.
        srv.send("; ".join("set %s 0" % name for name in SERVER_SIM))
        for name in SERVER_SIM:
            self.assertEqual(svhelp.cvar_value(srv, name), "0")
        udp = svhelp.Udp(srv.port)
        self.addCleanup(udp.close)
        self.assertIsNotNone(udp.ask("getinfo soak", timeout=ovtest.scaled(2)))
        # Zombie slots are freed after two seconds.
        deadline = time.monotonic() + ovtest.scaled(15)
        while not memory_back(svhelp.memory(srv), start):
            if time.monotonic() > deadline:
                end = svhelp.memory(srv)
                self.assertTrue(memory_back(end, start), "seed %d: %s at the start, %s at the end" % (seed, start, end))
            time.sleep(0.5)
        self.assertEqual(srv.quit(), 0)


if __name__ == "__main__":
    unittest.main()
