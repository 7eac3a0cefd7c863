"""Simulated loss, delay and duplication of a client's datagrams.

A client given `sim_out` and/or `sim_in` (each an Impairment) passes what it
sends, or what it receives, through a Line of its own: a datagram is lost
with probability `loss`, else delivered after `delay_msec` plus a uniform
0..`jitter_msec` (so jitter reorders datagrams), and with probability
`duplicate` a second copy follows with its own delay. The client releases
what is due whenever it runs (tick), and its deadline includes the next
release, so loops that sleep until the next deadline wake for it.
"""

import heapq
import random


class Impairment:
    """What one direction of the simulated network does to datagrams."""

    def __init__(self, loss=0.0, delay_msec=0.0, jitter_msec=0.0, duplicate=0.0, seed=None):
        for name, value in (("loss", loss), ("duplicate", duplicate)):
            if not 0.0 <= value <= 1.0:
                raise ValueError("%s must lie in 0..1, not %r" % (name, value))
        if delay_msec < 0 or jitter_msec < 0:
            raise ValueError("delay_msec and jitter_msec must not be negative")
        self.loss = float(loss)
        self.delay_msec = float(delay_msec)
        self.jitter_msec = float(jitter_msec)
        self.duplicate = float(duplicate)
        self.seed = seed

    def __repr__(self):
        return "Impairment(loss=%g, delay_msec=%g, jitter_msec=%g, duplicate=%g)" % (
            self.loss, self.delay_msec, self.jitter_msec, self.duplicate)


class Line:
    """The datagrams of one direction that are still on their way."""

    def __init__(self, impairment, seed=None):
        self.imp = impairment
        self.rng = random.Random(impairment.seed if impairment.seed is not None else seed)
        self.queue = []
        self.count = 0
        self.passed = 0
        self.lost = 0
        self.duplicated = 0

    def push(self, item, t):
        """Puts a datagram on the line at time t (ms)."""
        self.passed += 1
        if self.imp.loss and self.rng.random() < self.imp.loss:
            self.lost += 1
            return
        copies = 1
        if self.imp.duplicate and self.rng.random() < self.imp.duplicate:
            copies = 2
            self.duplicated += 1
        for _ in range(copies):
            due = t + self.imp.delay_msec + (self.rng.uniform(0.0, self.imp.jitter_msec) if self.imp.jitter_msec else 0.0)
            self.count += 1
            heapq.heappush(self.queue, (due, self.count, item))

    def take_due(self, t):
        """The datagrams due at time t, in the order they arrive."""
        out = []
        while self.queue and self.queue[0][0] <= t:
            out.append(heapq.heappop(self.queue)[2])
        return out

    def next_due(self):
        return self.queue[0][0] if self.queue else None

    def report(self):
        return {"passed": self.passed, "lost": self.lost, "duplicated": self.duplicated,
                "in_flight": len(self.queue)}
