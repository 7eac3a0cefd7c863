#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the project's generators.

Usage: make_seeds.py OUTDIR

OUTDIR/<target>/ receives the seeds of each target (packet, msg, huffman,
pk3, map, vm, tags, services, navfile, chat, entities, botscript, botstruct,
weights, character, ichat, routecache, items): archives from tools/fixtures/make_archives.py, maps from
tools/fixtures/make_map.py and bench/make_bench_map.py, modules assembled by
tools/vmasm, tag files from tools/fixtures/make_tags.py, navigation files from
tools/fixtures/make_nav.py, and messages coded
by the test client's own coders (tools/testclient/ovclient), the bot
script fixtures of tools/fixtures/botscripts, and the bot data fixtures of
tools/fixtures/botfiles. Nothing here is kept in the
repository; every run makes the same files.
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools", "fixtures"))
sys.path.insert(0, os.path.join(ROOT, "tools", "testclient"))

import make_map  # noqa: E402
import make_tags  # noqa: E402
import make_nav  # noqa: E402
from ovclient import delta, huffman, msg  # noqa: E402

# Larger seeds slow every run of a target; archives and maps above this are
# left out.
MAX_SEED = 256 * 1024


def put(outdir, target, name, data):
    folder = os.path.join(outdir, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def oob(text):
    return b"\xff\xff\xff\xff" + text


def connect_packet(userinfo):
    return oob(b"connect " + huffman.compress(b'"' + userinfo + b'"'))


USERINFO = b"\\challenge\\12345\\qport\\4321\\protocol\\84\\name\\seed\\rate\\25000\\snaps\\20"


def packet_seeds(outdir):
    texts = [b"getinfo xyz", b"getstatus abc", b"getchallenge", b"rcon secret status",
             b"krc 1 2 3", b"update x", b"clientAuthotize allow 0"]
    for i, t in enumerate(texts):
        put(outdir, "packet", "oob%d" % i, b"\x00" + oob(t))
        put(outdir, "packet", "stranger%d" % i, b"\x01" + oob(t))
    put(outdir, "packet", "connect", b"\x01" + connect_packet(USERINFO))
    # Bodies of sequenced messages: acknowledgements, reliable commands, a
    # move; then the binary tail the game module receives.
    for i, commands in enumerate([["say hello"], ["userinfo \"\\name\\x\"", "download maps/fuzz.bsp"],
                                  ["cp 1 2 3", "nextdl"], ["disconnect"]]):
        w = msg.Writer()
        w.long(0)
        w.long(1)
        w.long(0)
        for n, c in enumerate(commands):
            w.byte(4)
            w.long(n + 1)
            w.string(c)
        w.byte(2)
        w.byte(2)
        prev = delta.UserCmd()
        for t in (100, 150):
            cmd = delta.UserCmd(time=t, words=(t, 0, 1))
            delta.write_delta_usercmd_key(w, 0x1234, prev, cmd)
            prev = cmd
        w.byte(5)
        put(outdir, "packet", "body%d" % i, b"\x02" + w.getvalue() + b"binary")
    # Reliable commands, one a line.
    for i, lines in enumerate([[b"download maps/fuzz.bsp", b"nextdl 0", b"nextdl 1", b"stopdl"],
                               [b"download ../default.cfg", b"donedl", b"wwwdl bbl8r"],
                               [b'userinfo "\\name\\other\\rate\\1000\\snaps\\40"', b"vdr"],
                               [b"cp 1 2 3 @ 4 5", b"say hello", b"kr_status"], [b"disconnect"]]):
        put(outdir, "packet", "commands%d" % i, b"\x03" + b"\n".join(lines))
    # A fragment of a sequenced message from the client's address.
    put(outdir, "packet", "fragment", b"\x00" + struct.pack("<IHhh", 0x80000002, 4321, 0, 8) + b"12345678")


def msg_seeds(outdir):
    w = msg.Writer()
    for n in (1, 5, 700):
        w.bits(0, 3)
        delta.write_delta_entity(w, None, delta.make_entity(n, origin=(1.0, 2.5, -3.0), eType=2, modelindex=4),
                                 True)
    w.bits(1, 3)
    w.bits(1, 1)
    delta.write_delta_playerstate(w, None, delta.make_player(origin=(10.0, 20.0, 30.0), stats=[100, 0, 5],
                                                             commandTime=1234))
    w.bits(2, 3)
    w.long(0x5a5a)
    delta.write_delta_usercmd_key(w, 0x5a5a, delta.UserCmd(), delta.UserCmd(time=99, words=(1, 2, 3)))
    w.bits(4, 3)
    w.bits(0, 2)
    w.string("a string")
    put(outdir, "msg", "mixed", w.getvalue())
    b = msg.Writer(oob=True)
    b.byte(4)
    b.string("text")
    b.byte(2)
    b.long(-1)
    put(outdir, "msg", "bytes", b.getvalue())


def huffman_seeds(outdir):
    for i, text in enumerate([b'"' + USERINFO + b'"', b"x", bytes(range(256)) * 2]):
        put(outdir, "huffman", "block%d" % i, huffman.compress(text))


def archive_seeds(outdir, scratch):
    folder = os.path.join(scratch, "archives")
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "fixtures", "make_archives.py"), folder],
                   check=True, stdout=subprocess.DEVNULL)
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.endswith(".pk3") and os.path.getsize(path) <= MAX_SEED:
            with open(path, "rb") as f:
                put(outdir, "pk3", name, f.read())


SCENES = {
    "box": {"brushes": [{"mins": [-64, -64, -16], "maxs": [64, 64, 0]}]},
    "mixed": {
        "shaders": [{"name": "solid", "surface": 0, "contents": 1},
                    {"name": "water", "surface": 0, "contents": 32}],
        "brushes": [{"mins": [-256, -256, -32], "maxs": [256, 256, 0]},
                    {"mins": [0, 0, 0], "maxs": [64, 64, 64],
                     "planes": [{"normal": [0.7071, 0, 0.7071], "dist": 60, "shader": 0}]},
                    {"mins": [-128, -128, 0], "maxs": [-64, -64, 32], "shader": 1},
                    {"mins": [100, 100, 0], "maxs": [120, 120, 40], "model": 1}],
        "patches": [{"shape": {"kind": "grid", "origin": [-200, 0, 10], "size": [64, 64],
                               "width": 3, "height": 3, "bulge": 8}}],
        "faces": [{"mins": [-10, -10, 0], "maxs": [10, 10, 0]}],
        "models": 2,
        "cells": [{"mins": [-256, -256, -32], "maxs": [0, 256, 128], "cluster": 0, "area": 0},
                  {"mins": [0, -256, -32], "maxs": [256, 256, 128], "cluster": 1, "area": 1}],
        "vis": {"rows": [[0, 1], [0, 1]]},
        "entities": [{"classname": "worldspawn"}],
    },
}


def map_seeds(outdir, scratch):
    for name, scene in SCENES.items():
        put(outdir, "map", name + ".bsp", make_map.build_map(json.loads(json.dumps(scene))))
    bench = os.path.join(scratch, "bench.bsp")
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_bench_map.py"), bench], check=True,
                   stdout=subprocess.DEVNULL)
    if os.path.getsize(bench) <= MAX_SEED:
        with open(bench, "rb") as f:
            put(outdir, "map", "bench.bsp", f.read())


MODULES = {
    "small": """
.code
  ENTER 8
  LOCAL 16
  LOAD4
  CONST 1
  ADD
  LEAVE 8
.data
  .word 1, 2, 3
.lit
  .string "text"
.bss
  .space 64
""",
    "jumps": """
.code
start:
  ENTER 8
  CONST 0
  CONST 1
  JUMP_EQ start
  CONST done
  JUMP
done:
  CONST 3
  CONST 4
  MUL_FLOAT
  LEAVE 8
""",
}


def vm_seeds(outdir, scratch):
    folder = os.path.join(scratch, "vm")
    os.makedirs(folder, exist_ok=True)
    sources = [os.path.join(ROOT, "tools", "vmasm", "examples", "workload.asm")]
    for name, text in MODULES.items():
        path = os.path.join(folder, name + ".asm")
        with open(path, "w") as f:
            f.write(text)
        sources.append(path)
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "vmasm", "vmasm.py")] + sources + ["-d", folder],
                   check=True, stdout=subprocess.DEVNULL)
    # The target's input: the module file's byte count, the module file,
    # then its symbol file.
    for name in sorted(os.listdir(folder)):
        if name.endswith(".yvm"):
            with open(os.path.join(folder, name), "rb") as f:
                module = f.read()
            with open(os.path.join(folder, name[:-4] + ".map"), "rb") as f:
                symbols = f.read()
            put(outdir, "vm", name, struct.pack("<I", len(module)) + module + symbols)


def tag_seeds(outdir):
    tags = [("tag_head", (0, 0, 56)), ("tag_weapon", (4, -2, 30), ((0, 1, 0), (-1, 0, 0), (0, 0, 1)))]
    put(outdir, "tags", "two.tag", make_tags.build_tags(tags))
    put(outdir, "tags", "one.tag", make_tags.build_tags(tags[:1]))
    put(outdir, "tags", "none.tag", make_tags.build_tags([]))


def services_seeds(outdir):
    # The reader number, then its text.
    texts = [(0, b"  -12345 rest"), (1, b"krc 3 0 2 \\hello\tworld"), (2, b"krc 1 1 1 \\a\tb\tc"),
             (3, b"7 print \"welcome\""), (4, b"print \"x\""), (5, b"0123456789abcdef" * 4)]
    for reader, text in texts:
        put(outdir, "services", "reader%d" % reader, bytes([reader]) + text)
    # The start of an i386 executable: magic, 32-bit class, little-endian,
    # version, type 2 (executable), machine 3 (386).
    elf = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9) + struct.pack("<HHI", 2, 3, 1) + bytes(32)
    put(outdir, "services", "reader6", bytes([6]) + elf)
    put(outdir, "services", "reader7", bytes([7]) + struct.pack("<iiqq", 0, 200, 1000, 1000))


def navfile_seeds(outdir, scratch):
    # Navigation files of box worlds from the fixture writer.
    scenes = {
        "two": {"areas": [{"mins": [0, 0, 0], "maxs": [256, 256, 64]}, {"mins": [256, 64, 0], "maxs": [512, 192, 64]}],
                "checksum": "any", "clusters": True,
                "reachability": [{"from": 1, "to": 2, "type": 2, "time": 100}, {"from": 2, "to": 1, "type": 2, "time": 100}]},
        "one": {"areas": [{"mins": [0, 0, 0], "maxs": [64, 64, 64]}], "checksum": "any"},
        # No clusters: a corridor area between two rooms, found as a portal.
        "corridor": {"areas": [{"mins": [0, 0, 0], "maxs": [128, 128, 64]}, {"mins": [128, 32, 0], "maxs": [192, 96, 64]},
                               {"mins": [192, 0, 0], "maxs": [320, 128, 64]}],
                     "checksum": "any",
                     "reachability": [{"from": a, "to": b, "type": 2, "time": 100}
                                      for a, b in ((1, 2), (2, 1), (2, 3), (3, 2))]},
    }
    for name, scene in scenes.items():
        path = os.path.join(scratch, name + ".aas")
        make_nav.write(scene, path)
        with open(path, "rb") as f:
            put(outdir, "navfile", name + ".aas", f.read())


def routecache_seeds(outdir):
    # Route cache files of the fuzz target's own world (9 areas, portal 1
    # between clusters 1 and 2 of four routing areas each); its counts and
    # sums are set by the target. One without caches, one with a portal
    # cache and an area cache.
    def record(cluster, area, times, reach):
        n = len(times)
        head = struct.pack("<ifii3ffi", 52 + 3 * n, 1.0, cluster, area, 0.0, 0.0, 0.0, 1.0, 0x80002) + bytes(12)
        return head + struct.pack("<%dH" % n, *times) + bytes(4) + bytes(reach)

    def rows_and_waypoints():
        row = bytes([0, 1, 1, 3, 0, 5])  # area 0 unseen, 1-3 seen, 4-8 unseen
        out = struct.pack("<i", 0)
        for _ in range(1, 9):
            out += struct.pack("<i", len(row)) + row
        for a in range(9):
            out += struct.pack("<3f", 64.0 * a - 32, 32.0, 1.0)
        return out

    header = b"MERC" + struct.pack("<7i", 16, 9, 3, 0, 0, 0, 0)
    put(outdir, "routecache", "empty.rcd", header + struct.pack("<ii", 0, 0) + rows_and_waypoints())
    caches = record(2, 7, [0, 305], [0, 1]) + record(1, 4, [304, 203, 102, 1], [1, 1, 1, 0])
    put(outdir, "routecache", "caches.rcd", header + struct.pack("<ii", 1, 1) + caches + rows_and_waypoints())


def chat_seeds(outdir):
    # The reader number, then a chat file of ours; 4: a heard message, a 0
    # byte and a stored line.
    folder = os.path.join(ROOT, "tools", "fixtures", "botfiles", "chat")
    for reader, name in enumerate(["syn.c", "rnd.c", "match.c", "rchat.c"]):
        with open(os.path.join(folder, name), "rb") as f:
            put(outdir, "chat", "reader%d" % reader, bytes([reader]) + f.read())
    put(outdir, "chat", "reader4", bytes([4]) + b"Bob says  hello there!\0I like \x01rfood\x01, \x01v1\x01")


BOTFILES = os.path.join(ROOT, "tools", "fixtures", "botfiles")


def botfile_seeds(outdir):
    # Weight files and character files (the latter behind a skill byte: 1,
    # 2.52, 4 and 9), their error files too; initial chat files.
    def read(*parts):
        with open(os.path.join(BOTFILES, *parts), "rb") as f:
            return f.read()
    for folder in ("weights", "errors"):
        for name in sorted(os.listdir(os.path.join(BOTFILES, folder))):
            if name.endswith("_w.c"):
                put(outdir, "weights", folder + "_" + name, read(folder, name))
    for folder in ("bots", "errors"):
        for name in sorted(os.listdir(os.path.join(BOTFILES, folder))):
            if not name.endswith("_c.c"):
                continue
            for skill in (25, 63, 100, 225):
                put(outdir, "character", "%s_%s_%d" % (folder, name, skill), bytes([skill]) + read(folder, name))
    put(outdir, "ichat", "ichat.c", read("chat", "ichat.c"))
    put(outdir, "items", "items.c", read("items.c"))
    put(outdir, "items", "bad_word", b'iteminfo "a" { name "A" }\nweaponinfo "b" { }\n')
    for name in sorted(os.listdir(os.path.join(BOTFILES, "chat", "errors"))):
        if name.startswith("ichat_"):
            put(outdir, "ichat", name, read("chat", "errors", name))


BOTSCRIPTS = os.path.join(ROOT, "tools", "fixtures", "botscripts")

# Records in the syntax of the structure target's description.
BOTSTRUCT_RECORDS = b"""
record {
  letter 'a' flags 200 number -32768 bounded 100 unsigned 65535
  value 1.5 fraction 0.25 name "first"
  numbers { 1, 2, 3, 4 } values { 0.5, -1, 2 } letters { 'x', 'y' }
  names { "one", "two" }
  sub { count 3 weight -0.5 name "inner" }
  subs { { count 1 }, { weight 1 name "s" } }
}
#define WEIGHT(x) ((x) / 10)
record { number $evalint(WEIGHT(50)) sub { weight 0.1 } subs { } numbers { } }
"""


def botscript_seeds(outdir):
    # The first byte: the reader in bits 5-6 (lexer, memory source, file
    # source, source handle), the lexer flags in the low five bits.
    modes = [0x00, 0x20, 0x40, 0x60, 0x04 | 0x08, 0x30, 0x41]
    for folder, _, names in sorted(os.walk(BOTSCRIPTS)):
        for name in sorted(names):
            if not name.endswith(".c"):
                continue
            with open(os.path.join(folder, name), "rb") as f:
                text = f.read()
            rel = os.path.relpath(os.path.join(folder, name), BOTSCRIPTS).replace(os.sep, "_")
            for mode in modes:
                put(outdir, "botscript", "%02x_%s" % (mode, rel), bytes([mode]) + text)
            put(outdir, "botstruct", rel, text)
    put(outdir, "botstruct", "records", BOTSTRUCT_RECORDS)


def entities_seeds(outdir):
    # Map entity texts as the map generator writes them, and a few damaged.
    good = make_map.entity_text([
        {"classname": "worldspawn", "message": "seed"},
        {"classname": "info_player_start", "origin": "-64 32.5 24", "angle": "180"},
        {"classname": "trigger_push", "origin": "8 16", "speed": "-12.25"}])
    put(outdir, "entities", "good", good)
    put(outdir, "entities", "unterminated", good[:-3])
    put(outdir, "entities", "unquoted", b'{ classname worldspawn }')
    put(outdir, "entities", "comments", b'// c\n{ "a" "b" } /* d */ { }')


def main(argv):
    if len(argv) != 1:
        raise SystemExit(__doc__)
    outdir = argv[0]
    scratch = tempfile.mkdtemp(prefix="ovseeds")
    try:
        packet_seeds(outdir)
        msg_seeds(outdir)
        huffman_seeds(outdir)
        archive_seeds(outdir, scratch)
        map_seeds(outdir, scratch)
        vm_seeds(outdir, scratch)
        tag_seeds(outdir)
        services_seeds(outdir)
        navfile_seeds(outdir, scratch)
        routecache_seeds(outdir)
        chat_seeds(outdir)
        botfile_seeds(outdir)
        botscript_seeds(outdir)
        entities_seeds(outdir)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
