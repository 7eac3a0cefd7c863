#!/usr/bin/env python3
"""Writes the collision benchmark's map: about 2000 brushes and 50 patches.

Usage: make_bench_map.py OUT.bsp

A floor of 4096 x 4096 units with walls round it, crates, pillars and
slanted blocks spread over it, some stacked, a few inline models, and
curved patches (arches and pillars) among them. Clusters and areas split
the floor into a 4 x 4 grid.
"""

import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "fixtures"))
import make_map  # noqa: E402

HALF = 2048


def scene(seed=7):
    rng = random.Random(seed)
    brushes = [
        {"mins": [-HALF, -HALF, -32], "maxs": [HALF, HALF, 0]},
        {"mins": [-HALF - 32, -HALF, 0], "maxs": [-HALF, HALF, 512]},
        {"mins": [HALF, -HALF, 0], "maxs": [HALF + 32, HALF, 512]},
        {"mins": [-HALF, -HALF - 32, 0], "maxs": [HALF, -HALF, 512]},
        {"mins": [-HALF, HALF, 0], "maxs": [HALF, HALF + 32, 512]},
    ]
    while len(brushes) < 1990:
        x = rng.uniform(-HALF + 64, HALF - 192)
        y = rng.uniform(-HALF + 64, HALF - 192)
        sx, sy = rng.uniform(16, 128), rng.uniform(16, 128)
        z = 0 if rng.random() < 0.7 else rng.uniform(32, 256)
        sz = rng.uniform(16, 160)
        b = {"mins": [x, y, z], "maxs": [x + sx, y + sy, z + sz], "shader": 0 if rng.random() < 0.9 else 1}
        if rng.random() < 0.3:
            # A slanted top, through the middle of the block.
            nx, ny = rng.uniform(-1, 1), rng.uniform(-1, 1)
            cx, cy, cz = x + sx / 2, y + sy / 2, z + sz / 2
            # make_map normalises the normal: the distance is for the unit one.
            length = (nx * nx + ny * ny + 1) ** 0.5
            b["planes"] = [{"normal": [nx, ny, 1], "dist": (nx * cx + ny * cy + cz) / length}]
        brushes.append(b)
    for m in range(1, 11):
        x, y = rng.uniform(-HALF + 64, HALF - 128), rng.uniform(-HALF + 64, HALF - 128)
        brushes.append({"mins": [x, y, 0], "maxs": [x + 8, y + 96, 128], "model": m})

    patches = []
    for i in range(50):
        x, y = rng.uniform(-HALF + 128, HALF - 384), rng.uniform(-HALF + 128, HALF - 384)
        if i % 5 == 0:
            patches.append({"shader": 2, "shape": {"kind": "cylinder", "center": [x, y, 0], "radius": 48,
                                                    "height": 192, "width": 9, "rows": 3}})
        else:
            patches.append({"shader": 2, "shape": {"kind": "grid", "origin": [x, y, rng.uniform(0, 128)],
                                                    "size": [256, 256], "width": 5, "height": 5,
                                                    "bulge": rng.uniform(32, 160)}})

    cells = []
    step = 2 * HALF // 4
    for i in range(4):
        for j in range(4):
            n = i * 4 + j
            cells.append({"mins": [-HALF + i * step, -HALF + j * step, 0],
                          "maxs": [-HALF + (i + 1) * step, -HALF + (j + 1) * step, 512],
                          "cluster": n, "area": n})
    rows = [[c for c in range(16)] for _ in range(16)]
    return {
        "shaders": [{"name": "solid", "contents": 1}, {"name": "clip", "contents": 0x10000},
                    {"name": "curve", "surface": 4, "contents": 1}],
        "brushes": brushes,
        "patches": patches,
        "cells": cells,
        "vis": {"rows": rows},
        "leaf_size": 4,
    }


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[0], "wb") as f:
        f.write(make_map.build_map(scene()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
