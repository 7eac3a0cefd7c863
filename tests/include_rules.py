#!/usr/bin/env python3
"""Checks the include rules between the program's folders.

Reads every #include of the engine folders, the shared headers and the test
game module, and prints one line per include that breaks a rule:

  files/, net/, collision/, modules/  never include server/ or botlib/
  botlib/                             includes only botlib/ and shared/
  shared/                             includes only shared/
  tools/testgame/                     includes only server/game_api.h and shared/
  any folder                          never includes another folder's *_local.h

Every quoted include must also name a file of the source tree, spelled from
the source root. Tests and benchmarks are white-box code and are not checked.

Usage: include_rules.py SOURCE_DIR   exit status 1 when a rule is broken
       include_rules.py --self-test  checks the checker on a small tree
"""

import os
import re
import sys
import tempfile

CHECKED = ["core", "unix", "files", "net", "modules", "collision", "server", "services", "botlib", "shared",
           "tools/testgame"]

# Folder -> what it may include (None: any folder), and what it may never include.
ONLY = {
    "botlib": ["botlib/", "shared/"],
    "shared": ["shared/"],
    "tools/testgame": ["server/game_api.h", "shared/"],
}
NEVER = {folder: ["server/", "botlib/"] for folder in ("files", "net", "collision", "modules")}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_of(relpath):
    for folder in sorted(CHECKED, key=len, reverse=True):
        if relpath.startswith(folder + "/"):
            return folder
    return relpath.split("/", 1)[0]


def source_files(root):
    for folder in CHECKED:
        top = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith((".h", ".cpp")):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def resolve(root, including, spelled):
    """The included file relative to the root, or None when it is outside the tree."""
    if spelled.startswith(".") or "/" not in spelled:
        base = os.path.dirname(os.path.join(root, including))
    else:
        base = root
    full = os.path.normpath(os.path.join(base, spelled))
    rel = os.path.relpath(full, root).replace(os.sep, "/")
    if rel.startswith("../"):
        return None, False
    return rel, os.path.isfile(full)


def check(root):
    problems = []
    for relpath in source_files(root):
        folder = folder_of(relpath)
        with open(os.path.join(root, relpath), encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, spelled = m.groups()
            where = f"{relpath}:{number}"
            if kind == "<" and not os.path.isfile(os.path.join(root, spelled)):
                continue  # a system header (<net/if.h> is not ours)
            if ".." in spelled.split("/") or spelled.startswith("./"):
                problems.append(f'{where}: "{spelled}" is a relative path; spell includes from the source root')
                continue
            target, exists = resolve(root, relpath, spelled)
            if target is None or not exists:
                problems.append(f'{where}: "{spelled}" does not name a file of the source tree')
                continue
            target_folder = folder_of(target)
            if target_folder == folder:
                continue
            allowed = ONLY.get(folder)
            if allowed is not None and not any(target == a or (a.endswith("/") and target.startswith(a))
                                               for a in allowed):
                problems.append(f"{where}: {folder}/ may include only {', '.join(allowed)}, not {target}")
                continue
            if any(target.startswith(n) for n in NEVER.get(folder, [])):
                problems.append(f"{where}: {folder}/ may not include {target}")
                continue
            if os.path.basename(target).endswith("_local.h"):
                problems.append(f"{where}: {target} is private to {target_folder}/")
    return problems


def self_test():
    """Builds a small tree with one breach of each rule and checks that each one is reported,
    with its file and line, and nothing else."""
    files = {
        "core/core.h": '#pragma once\n#include "shared/y_base.h"\n',
        "core/core_local.h": "#pragma once\n",
        "core/ok.cpp": '#include <cstdio>\n#include "core/core_local.h"\n#include "server/server.h"\n',
        "shared/y_base.h": "#pragma once\n#include <cstddef>\n",
        "shared/y_bad.h": '#pragma once\n#include "core/core.h"\n',
        "server/server.h": '#pragma once\n#include "core/core.h"\n',
        "server/game_api.h": '#pragma once\n#include "shared/y_base.h"\n',
        "server/sv.cpp": '#include "server/server.h"\n\n#include "core/core_local.h"\n',
        "files/fs.cpp": '#include "core/core.h"\n#include "server/server.h"\n',
        "net/net.cpp": '  #  include "botlib/botlib.h"\n#include <net/if.h>\n',
        "botlib/botlib.h": '#pragma once\n#include "shared/y_base.h"\n',
        "botlib/nav/aas.cpp": '#include "botlib/botlib.h"\n#include <core/core.h>\n',
        "botlib/ai/ai.cpp": '#include "../../core/core.h"\n#include "botlib/missing.h"\n',
        "tools/testgame/game.cpp": '#include "server/game_api.h"\n#include "shared/y_base.h"\n'
                                   '#include "server/server.h"\n',
    }
    expected = [
        "botlib/ai/ai.cpp:1:",
        "botlib/ai/ai.cpp:2:",
        "botlib/nav/aas.cpp:2:",
        "files/fs.cpp:2:",
        "net/net.cpp:1:",
        "server/sv.cpp:3:",
        "shared/y_bad.h:2:",
        "tools/testgame/game.cpp:3:",
    ]
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        problems = check(root)
    found = sorted(p.split(" ", 1)[0] for p in problems)
    if found != expected:
        print("self-test: expected breaches at", expected)
        print("self-test: reported", *problems, sep="\n  ")
        return 1
    print(f"self-test: {len(expected)} breaches reported, nothing else")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = check(argv[1])
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) break the folder rules (see docs/architecture.md)")
        return 1
    print("include rules hold")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
