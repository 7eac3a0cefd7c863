"""The bot AI through the game module's traps on a running server: bot
clients allocated by the server, each with a character and a chat state;
characters at every skill with the default file's fallbacks, the
interpolated skills and their dump in "botlib.log"; the best fight weapon
for a table of inventories and the weapon and projectile records byte for
byte; genetic selection over eight rankings; the shared caches against
private copies; and the message of every faulty bot data file, with
nothing left allocated after a failed load."""

import os
import re
import struct
import unittest

import svhelp
from ovtest import ServerTestCase

FIXTURES = os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures", "botfiles")


def fixture_files():
    """Our bot data fixtures below the base folder's "botfiles": characters,
    weights and error files as they lie, the chat files at the top (their
    error files below "chat/errors"), the weapon config as "ai/weapons.c"
    (the archive's empty "weapons.c" would hide a plain file of that name)."""
    files = {}
    for root, _, names in os.walk(FIXTURES):
        for name in names:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, FIXTURES)
            if rel == "README.md":
                continue
            if rel == "weapons.c":
                rel = "ai/weapons.c"
            elif rel.startswith("chat" + os.sep) and not rel.startswith(os.path.join("chat", "errors")):
                rel = name
            with open(path, "rb") as f:
                files["ovmain/botfiles/" + rel.replace(os.sep, "/")] = f.read()
    return files


def botai_args(*libvars):
    """Server arguments: bots enabled, the library set up by the game's init
    with the given library variables ("name value" pairs)."""
    pairs = ["weaponconfig", "ai/weapons.c", "rchatfile", "replies.c"] + list(libvars)
    return ["+set", "sv_pure", "0", "+set", "bot_enable", "1", "+set", "tg_botlibinit", "1",
            "+set", "sv_maxclients", "12", "+set", "tg_botaivars", " ".join(pairs)]


def start(case, *libvars, **kw):
    base = svhelp.base_files(extra=fixture_files())
    srv = svhelp.start_map(case, args=botai_args(*libvars), base=base, **kw)
    srv.wait_for(r"^tg botlib setup 0$", since_mark=False)
    return srv


def probe(srv, line, expect, timeout=10.0):
    return srv.command("tg_botlib " + line, expect, timeout)


def probe_text(srv, line, expect, timeout=10.0):
    """The probe's match and everything printed from its start to it."""
    start = len(srv.stderr())
    m = probe(srv, line, expect, timeout)
    return m, srv.stderr()[start:m.end()]


def reload_map(srv, libvars, expect):
    """Loads the map again with the given library variables; what the set-up
    printed."""
    start = len(srv.stderr())
    srv.send("set tg_botaivars " + libvars)
    srv.send("map arena")
    m = srv.wait_for(expect, timeout=30)
    return srv.stderr()[start:m.end()]


def fight(srv, weights, inventory):
    words = " ".join("%d=%d" % kv for kv in sorted(inventory.items()))
    m = probe(srv, "fight %s %s" % (weights, words), r"^tg botai fight load=(-?\d+) weapon=(-?\d+)$")
    return int(m.group(1)), int(m.group(2))


# Error files whose first comment tells the fault rather than the message.
MESSAGES = {"skip_c.c": "couldn't find skill 1 in errors/skip_c.c"}


def first_comment(path):
    name = os.path.basename(path)
    if name in MESSAGES:
        return MESSAGES[name]
    with open(os.path.join(FIXTURES, path)) as f:
        return f.readline()[2:].strip()


def zone(srv):
    return svhelp.memory(srv)["zone"]


class BotAITest(ServerTestCase):
    def test_bot_clients_with_characters_at_every_skill(self):
        srv = start(self, "log", "1")
        # Eight bot clients from the server, each with a character and a
        # chat state of its own.
        srv.send("tg_botlib bots 8 bots/tester_c.c 2 ichat.c tester")
        bots = [srv.wait_for(r"^tg botai bot (\d+) character=(\d+) chat=(\d+) load=(\d+)$") for _ in range(8)]
        clients = [int(m.group(1)) for m in bots]
        self.assertEqual(clients, list(range(1, 9)))
        self.assertEqual(len({m.group(3) for m in bots}), 8)
        self.assertEqual({m.group(4) for m in bots}, {"0"})
        # One shared character while "bot_reloadcharacters" is 0.
        self.assertEqual(len({m.group(2) for m in bots}), 1)
        self.assertNotEqual(bots[0].group(2), "0")

        # Skills 0 to 5 and 9: float 2 interpolated between 0.5 at skill 1
        # and 0.8 at 4, integer 3 taken from skill 1, float 6 and text 8
        # from the default file, and skill 5 (and above) the default
        # character itself.
        cases = [
            (0, "s:1=Tester f:2=0.5 i:3=12 f:6=0.25 s:8=default text"),
            (1, "s:1=Tester f:2=0.5 i:3=12 f:6=0.25 s:8=default text"),
            (2, "s:1=Tester f:2=0.6 i:3=12 f:6=0.416667 s:8=default text"),
            (3, "s:1=Tester f:2=0.7 i:3=12 f:6=0.583333 s:8=default text"),
            (4, "s:1=Tester f:2=0.8 i:3=48 f:6=0.75 s:8=default text four"),
            (5, "s:1=Default f:2=0.5 i:3=0 f:6=1 s:8=default text five"),
            (9, "s:1=Default f:2=0.5 i:3=0 f:6=1 s:8=default text five"),
        ]
        for skill, expected in cases:
            with self.subTest(skill=skill):
                m = probe(srv, "char bots/tester_c.c %d s:1 f:2 i:3 f:6 s:8" % skill,
                          r"^tg botai char (\d+) (.*)$")
                self.assertNotEqual(m.group(1), "0")
                self.assertEqual(m.group(2), expected)
        srv.quit()
        with open(os.path.join(srv.tmp, "botlib.log")) as f:
            log = f.read()
        # The interpolated characters, each once: the file name runs into
        # the skill line.
        for skill, value in ((2, "0.600000"), (3, "0.700000")):
            self.assertEqual(log.count("bots/tester_c.cskill %d\n{\n" % skill), 1, log)
            self.assertRegex(log, r"bots/tester_c\.cskill %d\n\{\n(?: +\d+ .*\n)* +2 %s\n" % (skill, value))

    def test_best_fight_weapon_and_weapon_records(self):
        srv = start(self)
        cases = [
            ({}, 0),                 # both rate 0
            ({20: 1}, 1),            # the spiker rates 50
            ({21: 1}, 3),            # the lobber 50
            ({20: 1, 21: 1}, 1),     # a tie keeps the lower slot
            ({20: 5, 21: 10}, 3),    # 50 against 80
            ({20: -7, 21: -7}, 0),
        ]
        for inventory, weapon in cases:
            with self.subTest(inventory=inventory):
                self.assertEqual(fight(srv, "weights/weapons_w.c", inventory), (0, weapon))

        def record(n):
            m = probe(srv, "weaponinfo %d" % n, r"^tg botai weaponinfo %d ([0-9a-f]+)$" % n)
            data = bytes.fromhex(m.group(1))
            self.assertEqual(len(data), 552)
            return data

        def text(s):
            return s.encode().ljust(80, b"\0")

        spiker = record(1)
        expected = {
            0: struct.pack("<ii", 1, 1) + text("Spiker") + text("models/spiker.md3"),
            168: struct.pack("<iii", 1, 7, 8) + text("pellet"),
            260: struct.pack("<iffff", 6, 2.5, 1.5, 900, 10) + struct.pack("<9f", 1, 2, 3, 4, 5, 6, 7, 8, 9),
            316: struct.pack("<fiiffff", 11, 12, 13, 0.25, 0.5, 0.75, 1.5),
            # The projectile, the first of the two named "pellet".
            344: text("pellet") + text("models/pellet.md3") +
                 struct.pack("<ififiiifffff", 2, 0.5, 12, 8.5, 3, 4, 5, 1.25, 2.5, 0.75, 0.125, 0.0625),
        }
        for offset, data in expected.items():
            with self.subTest(weapon=1, offset=offset):
                self.assertEqual(spiker[offset:offset + len(data)].hex(), data.hex())
        # The later definition of number 3 replaced the earlier one; an
        # undefined slot copies out as zeros.
        lobber = record(3)
        self.assertEqual(lobber[8:8 + 80], text("Lobber"))
        self.assertEqual(lobber[272:276], struct.pack("<f", 700))
        self.assertEqual(lobber[344 + 168:344 + 172], struct.pack("<i", 80))
        self.assertEqual(record(2), bytes(552))

    def test_genetic_selection_over_eight_rankings(self):
        srv = start(self)
        ranks = [5, 1, 8, -1, 9, 2, 7, 4]
        seen = set()
        for _ in range(12):
            m = probe(srv, "genetic " + " ".join(map(str, ranks)), r"^tg botai genetic (\S+) (\S+) (\S+) (\S+)$")
            result, p1, p2, child = (int(g) for g in m.groups())
            self.assertEqual(result, 1)
            self.assertEqual(len({p1, p2, child}), 3, m.group(0))
            for n in (p1, p2, child):
                self.assertIn(n, range(8))
                self.assertNotEqual(n, 3, "a bot ranked below 0 takes no part")
            seen.add((p1, p2, child))
        self.assertGreater(len(seen), 1, "the draws differ")
        srv.send("tg_botlib genetic 1 -1 -1 2")
        srv.wait_for(r"^\^3Warning: GeneticParentsAndChildSelection: too few valid bots$")
        srv.wait_for(r"^tg botai genetic 0 0 0 0$")

    def test_shared_caches_and_private_copies(self):
        srv = start(self)
        botfiles = os.path.join(srv.base, "ovmain", "botfiles")

        def handles(skill):
            return [probe(srv, "char bots/tester_c.c %d" % skill, r"^tg botai char (\d+)").group(1) for _ in range(2)]

        # While "bot_reloadcharacters" is 0 everything loaded once is shared:
        # the same character, and the weights and chat read before the
        # files changed.
        self.assertEqual(len(set(handles(1))), 1)
        probe(srv, "ichat ichat.c tester", r"^tg botai ichat load=0 greeting=1$")
        self.assertEqual(fight(srv, "weights/weapons_w.c", {20: 5, 21: 10}), (0, 3))
        with open(os.path.join(botfiles, "ichat.c"), "w") as f:
            f.write('chat "tester" { type "greeting" { "one"; "two"; } }\n')
        with open(os.path.join(botfiles, "weights", "weapons_w.c"), "w") as f:
            f.write('weight "Spiker" { return 60; }\nweight "Lobber" { return 10; }\n')
        probe(srv, "ichat ichat.c tester", r"^tg botai ichat load=0 greeting=1$")
        self.assertEqual(fight(srv, "weights/weapons_w.c", {20: 5, 21: 10}), (0, 3))

        # Otherwise each load reads its file again into a copy of its own.
        probe(srv, "var bot_reloadcharacters 1", r"^tg botlib var 0$")
        first, second = handles(1)
        self.assertNotEqual(first, second)
        for h in (first, second):
            probe(srv, "freechar " + h, r"^tg botai freechar done$")
        probe(srv, "ichat ichat.c tester", r"^tg botai ichat load=0 greeting=2$")
        self.assertEqual(fight(srv, "weights/weapons_w.c", {20: 5, 21: 10}), (0, 1))

    def test_every_error_file_gives_its_message(self):
        srv = start(self)
        # Loaded once and cached, so that the fallbacks take nothing new.
        probe(srv, "char bots/default_c.c 1", r"^tg botai char [1-9]")
        probe(srv, "fight weights/weapons_w.c", r"^tg botai fight load=0 ")
        probe(srv, "ichat ichat.c tester", r"^tg botai ichat load=0 greeting=1$")
        before = zone(srv)
        errors = os.path.join(FIXTURES, "errors")
        for name in sorted(os.listdir(errors)):
            message = first_comment(os.path.join("errors", name))
            with self.subTest(file=name):
                if name.endswith("_c.c"):
                    # The default file stands in for the faulty one.
                    _, out = probe_text(srv, "char errors/%s 1" % name, r"^tg botai char \d+$")
                elif name.endswith("_w.c"):
                    m, out = probe_text(srv, "fight errors/" + name, r"^tg botai fight load=(\d+) weapon=(\d+)$")
                    self.assertEqual(m.groups(), ("30", "0"))
                else:
                    continue
                self.assertIn(message, out)
        for name, chat, message in (
                ("chat/errors/ichat_unknown.c", "tester", "^1Error: file chat/errors/ichat_unknown.c, line 3: "
                 "unknown definition talk\n"),
                ("chat/errors/ichat_type.c", "tester", "^1Error: file chat/errors/ichat_type.c, line 2: "
                 "expected type found kind\n"),
                ("chat/errors/ichat_message.c", "tester", "^1Error: file chat/errors/ichat_message.c, line 2: "
                 "unknown message component 2.5\n"),
                ("ichat.c", "nobody", "^1Error: couldn't find chat nobody in ichat.c\n"),
                ("missing.c", "tester", "^1Error: counldn't load missing.c\n")):
            with self.subTest(file=name):
                _, out = probe_text(srv, "ichat %s %s" % (name, chat), r"^tg botai ichat load=27 greeting=0$")
                self.assertIn(message, out)
                self.assertIn("^1Fatal: couldn't load chat %s from %s\n" % (chat, name), out)
        self.assertEqual(zone(srv), before, "a failed load leaves nothing allocated")

    def test_files_read_at_set_up_give_their_messages(self):
        # The weapon config and the four chat files are read when the
        # library is set up: each map load sets it up again with the files
        # the game names.
        chat = {
            "synfile": [("syn_unexpected.c", "unexpected ;"), ("syn_levels.c", "more than 32 context levels"),
                        ("syn_too_many_close.c", "too many }"), ("syn_missing_close.c", "missing }"),
                        ("syn_empty_string.c", "empty string"),
                        ("syn_one_entry.c", "synonym must have at least two entries")],
            "rndfile": [("rnd_unknown.c", 'unknown random "quoted"'),
                        ("rnd_component.c", "unknown message component 1.5"),
                        ("rnd_too_long.c", "chat message too long"),
                        ("rnd_escape.c", "chat message holds an escape byte")],
            "matchfile": [("match_integer.c", "expected integer, found context"),
                          ("match_adjacent.c", "not allowed to have adjacent variables"),
                          ("match_variables.c", "can't have more than 8 match variables"),
                          ("match_invalid.c", "invalid token word")],
            "rchatfile": [("rchat_bracket.c", 'expected [, found "hello"'),
                          ("rchat_key.c", "unknown reply key nobody"), ("rchat_no_keys.c", "unknown reply key ]")],
        }
        rounds = []
        for i in range(max(len(v) for v in chat.values())):
            rounds.append([(var, files[i]) for var, files in chat.items() if i < len(files)])
        srv = start(self)
        for files in rounds:
            names = " ".join("%s chat/errors/%s" % (var, f) for var, (f, _) in files)
            out = reload_map(srv, "weaponconfig ai/weapons.c " + names, r"^tg botlib setup 0$")
            for var, (name, message) in files:
                with self.subTest(file=name):
                    self.assertRegex(out, r"(?m)^\^1Error: file chat/errors/%s, line \d+: %s$"
                                     % (re.escape(name), re.escape(message)))
                    self.assertNotIn("loaded chat/errors/%s\n" % name, out)

        errors = os.path.join(FIXTURES, "errors")
        for name in sorted(n for n in os.listdir(errors) if n.endswith("_wp.c")):
            message = first_comment(os.path.join("errors", name))
            extra = ""
            m = re.match(r"(.*) \(with (\w+) (\S+)\)$", message)
            if m:
                message, extra = m.group(1), " %s %s" % (m.group(2), m.group(3))
            with self.subTest(file=name):
                out = reload_map(srv, "weaponconfig errors/%s%s" % (name, extra), r"^tg botlib setup 31$")
                self.assertIn(message + "\n", out)
                self.assertIn("^1Fatal: couldn't load the weapon config\n", out)


if __name__ == "__main__":
    unittest.main()
