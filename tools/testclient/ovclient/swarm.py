"""Many clients at once: one selector loop per process, and optionally
several processes (decoding snapshots in pure Python is the costly part)."""

import multiprocessing
import random
import selectors
import time

from .client import Client, now_ms

FINAL_STATES = ("disconnected", "refused", "failed")


class Swarm:
    """Runs a list of clients in one loop.

    Each client starts `stagger_msec` after the previous one, plays for
    `seconds` once it is active (or gives up `connect_timeout` seconds after
    its start), sends its `commands` once active, then ends: "disconnect"
    sends the disconnect command, "silent" stops sending.  After the last
    client ended the loop goes on for `linger` seconds so that the server's
    last messages are read.
    """

    def __init__(self, clients, seconds=10.0, stagger_msec=20, end="disconnect", commands=(),
                 connect_timeout=15.0, linger=1.0):
        self.clients = list(clients)
        self.seconds = seconds
        self.stagger_msec = stagger_msec
        self.end = end
        self.commands = list(commands)
        self.connect_timeout = connect_timeout
        self.linger = linger

    def run(self):
        sel = selectors.DefaultSelector()
        for c in self.clients:
            sel.register(c.sock, selectors.EVENT_READ, c)
        t0 = now_ms()
        start_at = {id(c): t0 + i * self.stagger_msec for i, c in enumerate(self.clients)}
        started = set()
        ended = set()
        commanded = set()
        all_ended_at = None
        try:
            while True:
                t = now_ms()
                for c in self.clients:
                    k = id(c)
                    if k not in started:
                        if t >= start_at[k]:
                            started.add(k)
                            c.start()
                        else:
                            continue
                    if k not in ended:
                        if c.state == "active" and k not in commanded:
                            commanded.add(k)
                            for text in self.commands:
                                c.command(text)
                        if c.state in FINAL_STATES:
                            ended.add(k)
                        elif c.active_ms is not None and t >= c.active_ms + self.seconds * 1000.0:
                            ended.add(k)
                            if self.end == "silent":
                                c.go_silent()
                            else:
                                c.disconnect()
                        elif c.active_ms is None and t >= start_at[k] + self.connect_timeout * 1000.0:
                            ended.add(k)
                            c.error("not active after %.1f s (state %s)" % (self.connect_timeout, c.state))
                            if c.state in ("connected", "primed"):
                                c.disconnect()
                            elif c.state in ("challenging", "connecting"):
                                c.refusal = c.refusal or "no answer"
                                c.state = "failed"
                    c.tick(t)
                if len(ended) == len(self.clients):
                    if all_ended_at is None:
                        all_ended_at = t
                    elif t >= all_ended_at + self.linger * 1000.0:
                        break
                wait = 50.0
                for c in self.clients:
                    if id(c) not in started:
                        wait = min(wait, start_at[id(c)] - t)
                        continue
                    dl = c.next_deadline()
                    if dl is not None:
                        wait = min(wait, dl - t)
                for key, _ in sel.select(max(0.0, wait) / 1000.0):
                    key.data.read_socket()
        finally:
            sel.close()
        return [c.report() for c in self.clients]


def pump_many(clients, seconds, until=None):
    """Runs several clients in one loop for `seconds`, or until
    until(clients) holds (then True is returned; False on time-out)."""
    sel = selectors.DefaultSelector()
    for c in clients:
        sel.register(c.sock, selectors.EVENT_READ, c)
    end = now_ms() + seconds * 1000.0
    try:
        while True:
            if until is not None and until(clients):
                return True
            t = now_ms()
            if t >= end:
                return until is None
            wait = min(50.0, end - t)
            for c in clients:
                c.tick(t)
                dl = c.next_deadline()
                if dl is not None:
                    wait = min(wait, dl - t)
            stop = None if until is None else (lambda _c: until(clients))
            for key, _ in sel.select(max(0.0, wait) / 1000.0):
                if key.data.read_socket(until=stop):
                    return True
    finally:
        sel.close()


def _worker(server, names, qports, kwargs, plan, queue):
    clients = [Client(server, name=n, qport=q, **kwargs) for n, q in zip(names, qports)]
    try:
        reports = Swarm(clients, **plan).run()
    finally:
        for c in clients:
            c.close()
    queue.put(reports)


def run_clients(server, count, seconds=10.0, procs=1, name_prefix="ovclient", stagger_msec=20,
                end="disconnect", commands=(), connect_timeout=15.0, linger=1.0, **client_kwargs):
    """Runs `count` clients against `server` and returns their reports in
    client order.  With procs > 1 the clients are spread over that many
    processes (each with its own loop).  Without a `qport` among the
    client options each client gets one of its own: two clients of one
    address with the same qport are one client to the server, which lets
    the later one take the earlier one's slot over."""
    names = ["%s%d" % (name_prefix, i) for i in range(count)]
    if "qport" in client_kwargs:
        qports = [client_kwargs.pop("qport")] * count
    else:
        first = random.randrange(65535)
        qports = [(first + i) % 65535 + 1 for i in range(count)]
    plan = {"seconds": seconds, "stagger_msec": stagger_msec * max(1, procs), "end": end,
            "commands": commands, "connect_timeout": connect_timeout, "linger": linger}
    if procs <= 1:
        clients = [Client(server, name=n, qport=q, **client_kwargs) for n, q in zip(names, qports)]
        plan["stagger_msec"] = stagger_msec
        try:
            return Swarm(clients, **plan).run()
        finally:
            for c in clients:
                c.close()
    try:
        ctx = multiprocessing.get_context("fork")
    except ValueError:
        ctx = multiprocessing.get_context()
    queue = ctx.Queue()
    groups = [(names[i::procs], qports[i::procs]) for i in range(procs)]
    workers = []
    for i, (g, q) in enumerate(groups):
        if not g:
            continue
        p = ctx.Process(target=_worker, args=(server, g, q, client_kwargs, plan, queue), daemon=True)
        p.start()
        workers.append(p)
        time.sleep(stagger_msec / 1000.0)
    reports = []
    for _ in workers:
        reports.extend(queue.get())
    for p in workers:
        p.join()
    order = {n: i for i, n in enumerate(names)}
    reports.sort(key=lambda r: order.get(r["name"], 0))
    return reports


def summarize(reports):
    """Totals over client reports."""
    s = {"clients": len(reports)}
    states = {}
    for r in reports:
        states[r["state"]] = states.get(r["state"], 0) + 1
    s["states"] = states
    for key in ("snapshots", "snapshots_invalid", "snapshots_delta", "snapshot_bytes", "error_count",
                "dropped_in", "fragment_errors", "user_commands_sent", "bytes_in", "bytes_out"):
        s[key] = sum(r.get(key, 0) for r in reports)
    s["entities_max"] = max((r["entities_max"] for r in reports), default=0)
    s["reached_active"] = sum(1 for r in reports if "active_msec" in r)
    return s
