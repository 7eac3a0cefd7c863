"""Helpers for end-to-end tests of a server running a map.

A base folder holds default.cfg, the test game module and an archive with a
generated map and the files a pure server looks for inside archives (the
client-game library, and the two files of the clients' pak check). Udp
talks connectionless datagrams with the server.
"""

import glob
import io
import os
import re
import socket
import sys
import tempfile
import time
import zipfile

import ovtest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("OV_SOURCE_DIR") or os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "fixtures"))
import make_map  # noqa: E402
import make_nav  # noqa: E402
import make_navworld  # noqa: E402

BOTFILES = os.path.join(SOURCE_DIR, "tools", "fixtures", "botfiles")
MARKER = b"\xff\xff\xff\xff"
# Stand-ins of the libraries whose archives a pure server checks.
PURE_FILES = ("cgame.mp.i386.so", "ui.mp.i386.so")
SPAWN_END = r"^-{35}$"

# A floor and one open room: one cluster, one area.
DEFAULT_SCENE = {
    "brushes": [{"mins": [-512, -512, -64], "maxs": [512, 512, 0]}],
    "cells": [{"mins": [-512, -512, 0], "maxs": [512, 512, 256], "cluster": 0, "area": 0}],
    "entities": [{"classname": "worldspawn"}],
}


def game_module_path():
    """The test game module that the build made."""
    binary_dir = os.environ.get("OV_BINARY_DIR") or os.path.dirname(ovtest.OVDED)
    found = sorted(glob.glob(os.path.join(binary_dir, "**", "yagame.mp.i386.so"), recursive=True))
    if not found:
        raise AssertionError("yagame.mp.i386.so not found below %s" % binary_dir)
    return found[0]


def pk3(files):
    """A zip archive with the given {name: bytes or text} entries."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()


def base_files(maps=("arena",), scene=None, default_cfg=ovtest.DEFAULT_CFG, extra=None, cgame=True):
    """The files of a base folder serving the given maps."""
    scene = scene or DEFAULT_SCENE
    content = {"maps/%s.bsp" % name: make_map.build_map(scene) for name in maps}
    # The bot library's set-up reads its weapon and item configs; empty ones
    # define none.
    content["botfiles/weapons.c"] = b""
    content["botfiles/items.c"] = b""
    if cgame:
        for name in PURE_FILES:
            content[name] = b"library stand-in: " + name.encode() + b"\n"
    with open(game_module_path(), "rb") as f:
        module = f.read()
    files = {
        "ovmain/default.cfg": default_cfg,
        "ovmain/yagame.mp.i386.so": module,
        "ovmain/pak0.pk3": pk3(content),
    }
    files.update(extra or {})
    return files


def archive_base(content):
    """A base folder: default.cfg, the test game module, and an archive with
    the {name: bytes} content and stand-ins of the libraries whose archives
    a pure server checks."""
    content = dict(content)
    for name in PURE_FILES:
        content[name] = b"library stand-in\n"
    with open(game_module_path(), "rb") as f:
        module = f.read()
    return {"ovmain/default.cfg": ovtest.DEFAULT_CFG, "ovmain/yagame.mp.i386.so": module,
            "ovmain/pak0.pk3": pk3(content)}


def navworld_base(name, scene, botfiles=(), content=None):
    """A base folder for a bot world: its archive holds an empty weapon
    config, the named files of the fixture bot files (tools/fixtures/botfiles,
    paths below it), the further content, and the map and navigation file
    that make_navworld builds from scene, as maps/<name>.bsp and .aas."""
    files = {"botfiles/weapons.c": b""}
    for rel in botfiles:
        with open(os.path.join(BOTFILES, rel), "rb") as f:
            files["botfiles/" + rel] = f.read()
    files.update(content or {})
    bsp, aas = make_navworld.build(scene)
    files["maps/%s.bsp" % name] = bsp
    files["maps/%s.aas" % name] = aas
    return archive_base(files)


# No master servers: nothing is looked up or sent outside the machine (every
# ovtest.Server has them already; kept for the tests that name it).
NO_MASTERS = ovtest.NO_MASTERS


def start_map(case, map_name="arena", args=(), base=None, **kw):
    """A server of the test case that has spawned map_name."""
    srv = case.server(args=NO_MASTERS + list(args) + ["+map", map_name], base_files=base or base_files(),
                      default_cfg=None, **kw)
    srv.wait_for(SPAWN_END, timeout=20)
    return srv


_sync_count = [0]


def sync(srv, timeout=10.0):
    """Waits until the server has run every console line sent before."""
    _sync_count[0] += 1
    name = "sync_mark_%d" % _sync_count[0]
    srv.send("set %s 1" % name)
    srv.command(name, r'^"%s" is:"1' % name, timeout)


class Udp:
    """A datagram socket on a loopback address, talking to one server."""

    def __init__(self, port, source="127.0.0.1"):
        self.port = port
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((source, 0))

    def close(self):
        self.sock.close()

    def send_raw(self, data, port=None):
        self.sock.sendto(data, ("127.0.0.1", port or self.port))

    def send(self, text, port=None):
        self.send_raw(MARKER + text.encode("latin-1"), port)

    def replies(self, timeout=10.0, until_quiet=0.3):
        """Datagrams received until none came for until_quiet seconds after
        the first (or timeout in all), marker removed, decoded. A test that
        expects no reply passes the short timeout it waits."""
        out = []
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self.sock.settimeout(min(left, until_quiet) if out else left)
            try:
                data, _ = self.sock.recvfrom(65536)
            except socket.timeout:
                break
            out.append(data[4:].decode("latin-1") if data.startswith(MARKER) else data.decode("latin-1"))
        return out

    def ask(self, text, timeout=10.0, port=None):
        """Sends a request and returns its single reply, or None."""
        self.send(text, port)
        got = self.replies(timeout=timeout, until_quiet=0.2)
        return got[0] if got else None


def import_ovclient():
    """The independent test client package (tools/testclient/ovclient)."""
    path = os.path.join(SOURCE_DIR, "tools", "testclient")
    if path not in sys.path:
        sys.path.insert(0, path)
    import ovclient
    return ovclient


class ClientsMixin:
    """Test-client helpers for a ServerTestCase: each client is closed at
    the end of the test."""

    # Time limits for a machine under heavy load: a wait ends as soon as its
    # condition holds, so they cost nothing when things go well.
    def client(self, srv, name=None, **kw):
        """A test client of the server on 127.0.0.1, not yet connecting."""
        c = import_ovclient().Client(("127.0.0.1", srv.port), name=name, **kw)
        self.addCleanup(c.close)
        return c

    def active(self, srv, name=None, connect_timeout=15, active_timeout=30, **kw):
        """A test client that has connected and decoded its first snapshot.
        It keeps asking for as long as connect_timeout allows: on a loaded
        machine a server can take longer than the client's default five
        tries to answer."""
        kw.setdefault("retries", max(5, int(connect_timeout * 1000 / kw.get("retry_msec", 1000))))
        c = self.client(srv, name, **kw)
        c.connect(timeout=connect_timeout)
        self.assertTrue(c.wait_active(active_timeout), c.report())
        return c


def level_time(srv):
    """The test game's level time in milliseconds ("tg_botlib leveltime"),
    and the length of the output before its reply."""
    m = srv.command("tg_botlib leveltime", r"^tg featuremap time (\d+)$")
    return int(m.group(1)), m.start()


def bot_touches(text):
    """(client, goal number, name, avoid time) of every goal touch in the
    bots' log ("tg_botlog 1")."""
    return [(int(m.group(1)), int(m.group(2)), m.group(3), float(m.group(4)))
            for m in re.finditer(r"^tg bot (\d+) touched (\d+) (\S+) avoid=([\d.]+)$", text, re.M)]


def entity_origin(client, number):
    """The origin (pos.trBase) of entity number in the client's last
    snapshot, or None."""
    state = client.snapshot.entity(number) if client.snapshot else None
    if state is None:
        return None
    d = import_ovclient().entity_to_dict(state)
    return (d["pos.trBase[0]"], d["pos.trBase[1]"], d["pos.trBase[2]"])


def info_pairs(info):
    """The key/value pairs of an info string, in order."""
    parts = info.split("\\")
    if parts and parts[0] == "":
        parts = parts[1:]
    return list(zip(parts[0::2], parts[1::2]))


def cvar_value(srv, name, timeout=10.0):
    """Asks the console for a cvar and returns its value."""
    m = srv.command(name, r'"%s" is:"([^"]*)\^7" default:"([^"]*)\^7"' % name, timeout)
    return m.group(1)


def memory(srv):
    """The zone, small-zone and hunk figures of "meminfo"."""
    before = len(srv.stderr())
    srv.send("meminfo")
    srv.wait_for(r"in small Zone memory")
    text = srv.stderr()[before:]
    figures = {}
    for key, pattern in (("zone", r"^\s*(\d+) bytes .* in (\d+) zone blocks"),
                         ("small", r"^\s*(\d+) bytes .* in small Zone memory"),
                         ("hunk", r"^\s*(\d+) bytes .* total hunk in use")):
        m = re.search(pattern, text, re.M)
        figures[key] = m.groups() if m else None
    return figures


def nav_bytes(scene):
    """The navigation file the fixture writer makes from a scene, as bytes."""
    with tempfile.TemporaryDirectory(prefix="nav-") as tmp:
        path = os.path.join(tmp, "arena.aas")
        make_nav.write(scene, path)
        with open(path, "rb") as f:
            return f.read()
