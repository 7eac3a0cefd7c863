#!/usr/bin/env python3
"""Builds the demo base folder that the README's run command serves.

Usage: make_base.py <base folder> <game module>

The folder gets ovmain/default.cfg, ovmain/pak0.pk3 (the generated map
"maps/demo.bsp" and stand-ins of the client-game and interface libraries,
which a pure server and its clients' pak check look for in the archives)
and a copy of the game module as ovmain/yagame.mp.i386.so.
"""

import io
import os
import shutil
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import make_map  # noqa: E402

MAP_NAME = "demo"

DEFAULT_CFG = """// Demo server settings
set sv_hostname "Demo server"
set sv_maxclients 8
"""

# Two rooms joined by a doorway, each its own cluster and area, with the
# entities the game module knows: a mover, one sent to everyone, one never
# sent, one its snapshot filter refuses, and a start point.
SCENE = {
    "brushes": [
        {"mins": [-1024, -512, -64], "maxs": [1024, 512, 0]},    # floor
        {"mins": [-1024, -512, 256], "maxs": [1024, 512, 320]},  # ceiling
        {"mins": [-1088, -512, 0], "maxs": [-1024, 512, 256]},   # outer walls
        {"mins": [1024, -512, 0], "maxs": [1088, 512, 256]},
        {"mins": [-1024, -576, 0], "maxs": [1024, -512, 256]},
        {"mins": [-1024, 512, 0], "maxs": [1024, 576, 256]},
        {"mins": [-16, -512, 0], "maxs": [16, -64, 256]},         # the wall between the rooms
        {"mins": [-16, 64, 0], "maxs": [16, 512, 256]},
    ],
    "cells": [
        {"mins": [-1024, -512, 0], "maxs": [0, 512, 256], "cluster": 0, "area": 0},
        {"mins": [0, -512, 0], "maxs": [1024, 512, 256], "cluster": 1, "area": 1},
    ],
    "vis": {"rows": [[0, 1], [0, 1]]},
    "entities": [
        {"classname": "worldspawn", "message": "Demo"},
        {"classname": "info_player_start", "origin": "-512 0 24"},
        {"classname": "test_mover", "origin": "-256 128 32"},
        {"classname": "test_broadcast", "origin": "512 -256 32"},
        {"classname": "test_noclient", "origin": "512 256 32"},
        {"classname": "test_filtered", "origin": "-512 -256 32"},
    ],
}


def build_pak():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("maps/%s.bsp" % MAP_NAME, make_map.build_map(SCENE))
        for library in ("cgame.mp.i386.so", "ui.mp.i386.so"):
            z.writestr(library, b"library stand-in: %s\n" % library.encode())
    return out.getvalue()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_base.py <base folder> <game module>")
    base, module = sys.argv[1], sys.argv[2]
    game = os.path.join(base, "ovmain")
    os.makedirs(game, exist_ok=True)
    with open(os.path.join(game, "default.cfg"), "w") as f:
        f.write(DEFAULT_CFG)
    with open(os.path.join(game, "pak0.pk3"), "wb") as f:
        f.write(build_pak())
    shutil.copyfile(module, os.path.join(game, "yagame.mp.i386.so"))
    print("demo base folder ready in %s (map %s)" % (base, MAP_NAME))


if __name__ == "__main__":
    main()
