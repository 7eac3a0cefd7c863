#!/usr/bin/env python3
"""Builds the demo base folder that the README's run command serves."""

import os
import sys

DEFAULT_CFG = """// Demo server settings
set sv_hostname "Demo server"
"""


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_base.py <base folder>")
    base = sys.argv[1]
    game = os.path.join(base, "ovmain")
    os.makedirs(game, exist_ok=True)
    with open(os.path.join(game, "default.cfg"), "w") as f:
        f.write(DEFAULT_CFG)
    print("demo base folder ready in %s" % base)


if __name__ == "__main__":
    main()
