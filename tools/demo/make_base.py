#!/usr/bin/env python3
"""Builds the demo base folder that the README's run command serves.

Usage: make_base.py <base folder> <game module>

The folder gets ovmain/default.cfg, ovmain/pak0.pk3 and a copy of the game
module as ovmain/yagame.mp.i386.so. The archive holds the generated map
"maps/demo.bsp" with its navigation file "maps/demo.aas", the bot files of
tools/demo/botfiles/ below "botfiles/" (item and weapon descriptions, the
bots' character, item weights and chat files), and stand-ins of the
client-game and interface libraries, which a pure server and its clients'
pak check look for in the archives.

The navigation file has the areas but no links: with bot_enable the bot
library computes the links at the first load of the map and writes the
finished file to the home folder ("maps/demo.aas written succesfully"),
where the next start finds it before the archive's.

As a module:
  import make_base
  make_base.AREAS, make_base.ITEMS   # the map's areas and items by name
  make_base.area_of(x, y)            # the area number of a point of the
                                     # floor plan, or 0
"""

import io
import os
import shutil
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import make_navworld  # noqa: E402

MAP_NAME = "demo"
BOTFILES = os.path.join(HERE, "botfiles")

# The bots' character and item weights are the game's cvars; the library's
# own files (items.c, weapons.c, the chat files) have its default names.
DEFAULT_CFG = """// Demo server settings
set sv_hostname "Demo server"
set sv_maxclients 8
// The bots' files, below botfiles/ in pak0.pk3; bots play with
// +set bot_enable 1 +set bot_minplayers <players>
set tg_botcharacter "bots/demo_c.c"
set tg_botitemweights "weights/demo_items_w.c"
"""

# Areas in number order, in origin space (where a standing player's origin
# can be: the floors lie 24 lower, the ceiling at 256 is 48 above the top).
# Two rooms of 1024 x 1024 joined by a doorway in the wall at x = 0; the
# east room ends in two steps of 16 along its far wall.
AREAS = [
    ("west", (-1006, -494, 24), (-34, 494, 208)),
    ("door", (-34, -46, 24), (34, 46, 208)),
    ("east", (34, -494, 24), (752, 494, 208)),
    ("step1", (752, -494, 40), (880, 494, 208)),
    ("step2", (880, -494, 56), (1006, 494, 208)),
]
AREA = {name: number for number, (name, _, _) in enumerate(AREAS, start=1)}

START = (-512, 0, 24)

# Items: class, where the map puts it (the game drops it to the floor), the
# area it lies in. The classes are those of botfiles/items.c.
ITEMS = [
    ("item_cell", (-768, 320, 24), "west"),
    ("item_orb", (-768, -320, 24), "west"),
    ("item_patch", (384, -320, 24), "east"),
    ("item_crate", (944, 256, 56), "step2"),
]


def _entity(classname, origin, **keys):
    e = {"classname": classname, "origin": "%g %g %g" % tuple(origin)}
    e.update({k: str(v) for k, v in keys.items()})
    return e


# The entities the game module knows: a start point, a mover, one sent to
# everyone, one never sent and one its snapshot filter refuses. The test
# entities are solid boxes; they float above the players' heads, out of
# the bots' way.
ENTITIES = [
    {"classname": "worldspawn", "message": "Demo"},
    _entity("info_player_start", START),
    _entity("test_mover", (-256, 128, 160)),
    _entity("test_broadcast", (512, -256, 160)),
    _entity("test_noclient", (512, 256, 160)),
    _entity("test_filtered", (-512, -256, 160)),
] + [_entity(classname, origin) for classname, origin, _ in ITEMS]


def scene():
    """The demo map's scene for make_navworld.py."""
    return {"areas": [{"mins": list(mins), "maxs": list(maxs)} for _, mins, maxs in AREAS],
            "entities": [dict(e) for e in ENTITIES]}


def area_of(x, y):
    """The number of the area over the point x, y of the floor plan
    (boundaries included), or 0. No two areas overlap on the floor plan."""
    for number, (_, mins, maxs) in enumerate(AREAS, start=1):
        if mins[0] <= x <= maxs[0] and mins[1] <= y <= maxs[1]:
            return number
    return 0


def bot_files():
    """The demo's bot files as (name in the archive, contents), in name order."""
    out = []
    for folder, _, names in os.walk(BOTFILES):
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, BOTFILES).replace(os.sep, "/")
            with open(path, "rb") as f:
                out.append(("botfiles/" + rel, f.read()))
    return sorted(out)


def build_pak():
    bsp, aas = make_navworld.build(scene())
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("maps/%s.bsp" % MAP_NAME, bsp)
        z.writestr("maps/%s.aas" % MAP_NAME, aas)
        for name, data in bot_files():
            z.writestr(name, data)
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
