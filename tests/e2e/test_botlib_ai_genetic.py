"""Mutation and interbreeding of the bots' goal weights through the game
module's traps: bot clients from the server, each with a goal state whose
item weights come from our weight files; interbreeding two states into a
third, a state with itself, and states whose weights differ in shape or
count; mutation; bad handles; and the cached config that every state loading
one file shares while "bot_reloadcharacters" is 0, against the private
copies that are read and released per state otherwise."""

import os
import unittest

import svhelp
import test_botlib_ai as ai
from ovtest import ServerTestCase

W = "weights/"
BREED_ERROR = "^1Error: cannot interbreed weight configs, "


def start(case):
    with open(os.path.join(ai.FIXTURES, "items.c"), "rb") as f:
        items = f.read()
    # The item config beside the archive's empty one, so the weights index
    # real item classes.
    extra = dict(ai.fixture_files())
    extra["ovmain/botfiles/ai/items.c"] = items
    base = svhelp.base_files(extra=extra)
    srv = svhelp.start_map(case, args=ai.botai_args("itemconfig", "ai/items.c"), base=base)
    srv.wait_for(r"^tg botlib setup 0$", since_mark=False)
    return srv


def goal_state(srv, client, weights):
    m = ai.probe(srv, "goalstate %d %s" % (client, weights), r"^tg goal state (\d+) load=(-?\d+)$")
    return int(m.group(1)), int(m.group(2))


def breed(srv, p1, p2, child):
    """What the library printed for one interbreeding."""
    return ai.probe_text(srv, "goalbreed %d %d %d" % (p1, p2, child), r"^tg goal breed done$")[1]


def printed(text):
    """The library's error and warning lines of a probe's output."""
    return [line for line in text.splitlines() if line.startswith(("^1", "^3"))]


class BotGeneticTest(ServerTestCase):
    def bots(self, srv, count):
        srv.send("tg_botlib bots %d bots/tester_c.c 1 ichat.c tester" % count)
        return [int(srv.wait_for(r"^tg botai bot (\d+) character=\d+ chat=\d+ load=0$").group(1))
                for _ in range(count)]

    def test_interbreeding_and_mutation_of_goal_weights(self):
        srv = start(self)
        clients = self.bots(srv, 6)
        files = ["breed_a_w.c", "breed_b_w.c", "breed_a_w.c", "breed_flat_w.c", "breed_fixed_w.c",
                 "breed_long_w.c"]
        states = {}
        for client, name in zip(clients, files):
            handle, load = goal_state(srv, client, W + name)
            self.assertEqual(load, 0, name)
            states.setdefault(name, handle)
        a, b, flat, fixed, long_ = (states[n] for n in ("breed_a_w.c", "breed_b_w.c", "breed_flat_w.c",
                                                         "breed_fixed_w.c", "breed_long_w.c"))
        short = goal_state(srv, 0, W + "short_w.c")[0]
        cases = [
            ("two parents into a third", (a, b, a), []),
            ("a config with itself", (b, b, b), []),
            ("unequal count", (a, short, b), [BREED_ERROR + "unequal numweights"]),
            # The cell differs in the first weight; the patch and crate still
            # blend, so each weight reports once at most.
            ("a nested switch against a plain return", (a, flat, b), [BREED_ERROR + "unequal child"]),
            ("a balance against a fixed weight", (a, fixed, b), [BREED_ERROR + "unequal balance"]),
            ("a longer switch first", (long_, a, b), [BREED_ERROR + "unequal next"]),
            # A balance in the second and third where the first is fixed.
            ("only the first config's shape counts", (fixed, a, a), []),
            ("bad handles, each reported", (0, a, 70),
             ["^1Fatal: goal state handle 0 out of range", "^1Fatal: goal state handle 70 out of range"]),
        ]
        for what, handles, messages in cases:
            with self.subTest(what):
                self.assertEqual(printed(breed(srv, *handles)), messages)
        for handle, messages in ((a, []), (short, []), (0, ["^1Fatal: goal state handle 0 out of range"])):
            text = ai.probe_text(srv, "goalmutate %d" % handle, r"^tg goal mutate done$")[1]
            self.assertEqual(printed(text), messages)
        srv.quit()

    def test_shared_cache_and_private_copies(self):
        srv = start(self)
        clients = self.bots(srv, 3)
        live = os.path.join(srv.base, "ovmain", "botfiles", "weights", "live_w.c")
        with open(os.path.join(ai.FIXTURES, "weights", "breed_a_w.c")) as f:
            with open(live, "w") as out:
                out.write(f.read())
        first, load = goal_state(srv, clients[0], W + "live_w.c")
        self.assertEqual(load, 0)
        # The file changes to a single weight; a second bot still gets the
        # cached three, the very record of the first: breeding the two is
        # breeding a config with itself, and mutating either mutates both.
        with open(live, "w") as out:
            out.write('weight "item_cell" { return balance(1, 0, 2); }\n')
        second = goal_state(srv, clients[1], W + "live_w.c")[0]
        self.assertEqual(printed(breed(srv, first, second, second)), [])
        ai.probe(srv, "goalmutate %d" % second, r"^tg goal mutate done$")
        self.assertEqual(printed(breed(srv, first, second, first)), [])

        # With "bot_reloadcharacters" set the third bot reads the file anew
        # into a copy of its own, which no longer breeds with the cached one;
        # releasing its state gives all of that copy back, while the cached
        # record stays for the two others.
        ai.probe(srv, "var bot_reloadcharacters 1", r"^tg botlib var 0$")
        before = ai.zone(srv)
        third = goal_state(srv, clients[2], W + "live_w.c")[0]
        self.assertGreater(ai.zone(srv), before)
        self.assertEqual(printed(breed(srv, first, third, first)), [BREED_ERROR + "unequal numweights"])
        ai.probe(srv, "goalmutate %d" % third, r"^tg goal mutate done$")
        ai.probe(srv, "goalfree %d" % third, r"^tg goal free done$")
        self.assertEqual(ai.zone(srv), before)
        # Releasing a state leaves the cached record to the others: a new
        # state reading the file while the variable is 0 gets it again.
        ai.probe(srv, "goalfree %d" % first, r"^tg goal free done$")
        ai.probe(srv, "var bot_reloadcharacters 0", r"^tg botlib var 0$")
        fourth = goal_state(srv, clients[2], W + "live_w.c")[0]
        self.assertEqual(printed(breed(srv, second, fourth, second)), [])
        srv.quit()


if __name__ == "__main__":
    unittest.main()
