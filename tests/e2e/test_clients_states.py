"""The states a client rebuilds from its snapshots, word by word against
the game module's own records: every travelling word of every entity it
was sent and of its player state, while the game changes most fields every
frame (the test game's "tg_fields"), both through delta frames and through
full frames once the client stops acknowledging."""

import os
import re
import sys
import time
import unittest

import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "testclient"))
import ovclient  # noqa: E402
from ovclient import delta  # noqa: E402

# Two cells that cannot see each other: the broadcast entity stands in the
# other one and arrives only by its flag.
SCENE = {
    "brushes": [{"mins": [-512, -256, -64], "maxs": [512, 256, 0]}],
    "cells": [{"mins": [-512, -256, 0], "maxs": [0, 256, 256], "cluster": 0, "area": 0},
              {"mins": [0, -256, 0], "maxs": [512, 256, 256], "cluster": 1, "area": 1}],
    "vis": {"rows": [[0], [1]]},
    "entities": [
        {"classname": "worldspawn"},
        {"classname": "info_player_start", "origin": "-384 0 40"},
        {"classname": "thing", "origin": "-128 0 32", "angles": "0 90 0"},
        {"classname": "test_mover", "origin": "-200 -150 32"},
        {"classname": "test_broadcast", "origin": "384 100 32"},
        {"classname": "far_thing", "origin": "384 -100 32"},
    ],
}

# Names of the words that travel; the rest are the game module's own.
ENTITY_NAMES = dict([(0, "number")] + [(off // 4, name) for name, off, _ in delta.ENTITY_FIELDS])
PLAYER_NAMES = {off // 4: name for name, off, _ in delta.PLAYER_FIELDS}
for _array, _first, _count in delta.PS_ARRAYS:
    PLAYER_NAMES.update({_first + i: "%s[%d]" % (_array, i) for i in range(_count)})


def differences(names, client, game):
    """(field, client word, game word) for every travelling word that
    differs, in hex."""
    return [(names[i], "%08x" % client[i], "%08x" % game[i]) for i in sorted(names) if client[i] != game[i]]


class ClientsStatesTest(ServerTestCase):
    def probe(self, srv, client_num):
        """Runs "tg_states"; returns (level time, {number: words}, player words)."""
        srv.send("tg_states %d" % client_num)
        end = srv.wait_for(r"^tg states end$")
        text = srv.stderr()[:end.end()]
        block = text[text.rindex("tg states begin"):]
        level_time = int(re.match(r"tg states begin time=(\d+) client=%d$" % client_num, block, re.M).group(1))
        entities = {int(m.group(1)): [int(w, 16) for w in m.group(2).split()]
                    for m in re.finditer(r"^tg state entity (\d+) (.*)$", block, re.M)}
        player = []
        for m in re.finditer(r"^tg state player %d (\d+) (.*)$" % client_num, block, re.M):
            self.assertEqual(int(m.group(1)), len(player))
            player += [int(w, 16) for w in m.group(2).split()]
        self.assertEqual(len(player), delta.PLAYER_WORDS)
        for words in entities.values():
            self.assertEqual(len(words), delta.ENTITY_WORDS)
        return level_time, entities, player

    def paired(self, srv, c, others):
        """The game's states and the client's frame of the same server time
        (probing again when that frame was not sent)."""
        for _ in range(5):
            level_time, entities, player = self.probe(srv, c.client_num)
            deadline = time.monotonic() + 2.0
            while time.monotonic() < deadline:
                frame = next((f for f in c.snapshots if f.server_time == level_time), None)
                if frame is not None or (c.snapshot and c.snapshot.server_time > level_time):
                    break
                ovclient.pump_many([c] + others, 0.05)
            if frame is not None:
                return frame, entities, player
        self.fail("no frame of the probed time arrived")

    def compare(self, frame, entities, player, label):
        self.assertTrue(frame.valid, label)
        self.assertGreater(len(frame.entities), 0, label)
        wrong = []
        for state in frame.entities:
            number = state[0]
            self.assertIn(number, entities, "%s: entity %d is not linked in the game" % (label, number))
            wrong += [("entity %d" % number,) + d for d in differences(ENTITY_NAMES, state, entities[number])]
        wrong += [("player",) + d for d in differences(PLAYER_NAMES, frame.ps, player)]
        self.assertEqual(wrong, [], "%s: (record, field, client, game)" % label)

    def test_client_states_equal_the_game_words(self):
        srv = svhelp.start_map(self, args=["+set", "sv_pure", "0", "+set", "tg_fields", "1"],
                               base=svhelp.base_files(scene=SCENE))
        spawned = {m.group(2): int(m.group(1)) for m in re.finditer(r"^tg spawn (\d+) (\w+)$", srv.stderr(), re.M)}
        clients = []
        for name, fn in (("viewer", lambda cl, t: ovclient.UserCmd(t, sbytes=(3, 2, 0))), ("other", None)):
            c = ovclient.Client(("127.0.0.1", srv.port), name=name, cmd_fn=fn)
            self.addCleanup(c.close)
            c.connect(timeout=15)
            self.assertTrue(c.wait_active(30), name)
            clients.append(c)
        viewer, other = clients
        ovclient.pump_many(clients, 1.0)

        # Silent, the viewer's own commands no longer change its state
        # between the frame it was sent and the probe. The server keeps
        # coding against the last acknowledged frame, then sends whole
        # frames once that one is too old.
        viewer.go_silent()
        other.go_silent()
        ovclient.pump_many(clients, 0.2)
        frame, entities, player = self.paired(srv, viewer, [other])
        self.assertGreater(frame.delta_num, 0, "expected a delta-coded frame")
        self.compare(frame, entities, player, "delta frame")
        seen = set(frame.entity_numbers())
        self.assertEqual(seen, {other.client_num, spawned["thing"], spawned["test_mover"], spawned["test_broadcast"]})
        # The busy fields are really there to compare.
        mover = ovclient.entity_to_dict(frame.entity(spawned["test_mover"]))
        self.assertNotEqual(mover["eventParms[3]"], 0)
        self.assertNotEqual(ovclient.player_to_dict(frame.ps)["viewlocked_entNum"], 0)

        ovclient.pump_many(clients, 2.0)
        frame, entities, player = self.paired(srv, viewer, [other])
        self.assertEqual(frame.delta_num, 0, "expected a whole frame")
        self.compare(frame, entities, player, "whole frame")

        report = viewer.report()
        self.assertEqual(report["snapshots_invalid"], 0)
        self.assertEqual(report["error_count"], 0, report["errors"])


if __name__ == "__main__":
    unittest.main()
