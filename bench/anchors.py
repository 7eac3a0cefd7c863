#!/usr/bin/env python3
"""Lists each figure of a benchmark program's JSON output beside the anchor
it is compared with, measured in the same run of bench/run.

Usage: anchors.py PROGRAM RESULTS.json MEMCPY.json

Anchors: bench_net's coder figures against its "memcpy" of the same input;
bench_files' FS_Read against "unzip -p" of the same archive and against
zlib inflating its entries from memory; bench_flood's query rates against
the plain receive-and-send loop (BM_QueryRate/0), its processor time
against the echo loop at the same datagram rate (counter echo_cpu_share)
and the flood against the run without one (BM_StatusFlood/0); every other
figure against the memcpy of 16 KiB measured at the start of the run.
"""

import json
import sys


def load(path):
    try:
        with open(path) as f:
            return json.load(f).get("benchmarks", [])
    except (OSError, ValueError):
        return []


def figure(b):
    counters = {k: v for k, v in b.items() if isinstance(v, (int, float)) and k not in (
        "family_index", "per_family_instance_index", "repetitions", "repetition_index", "threads",
        "iterations", "real_time", "cpu_time")}
    text = "%.3f %s" % (b.get("real_time", 0), b.get("time_unit", ""))
    if counters:
        text += " " + " ".join("%s=%.4g" % (k, v) for k, v in sorted(counters.items()))
    return text


def main(argv):
    program, results, anchor_path = argv[1], load(argv[2]), load(argv[3])
    memcpy = [b for b in anchor_path if b["name"].startswith("memcpy/")]
    by_name = {b["name"]: b for b in results}

    def anchor_for(name):
        if program == "bench_net":
            if name.startswith("memcpy/"):
                return None
            kind = name.split("/")[1] if "/" in name else "snapshot"
            return by_name.get("memcpy/" + kind) or (memcpy[0] if memcpy else None)
        if program == "bench_files" and name.startswith("BM_FsRead"):
            return [b for b in results if b["name"].startswith(("BM_UnzipToDevNull", "BM_ZlibInflate"))]
        if program == "bench_flood":
            if name.startswith("BM_QueryRate/") and not name.startswith("BM_QueryRate/0"):
                return [b for b in results if b["name"].startswith("BM_QueryRate/0")]
            if name.startswith("BM_ProcessorTime"):
                return "echo_cpu_share (same entry)"
            if name.startswith("BM_StatusFlood/") and not name.startswith("BM_StatusFlood/0"):
                return [b for b in results if b["name"].startswith("BM_StatusFlood/0")]
            return None
        if program in ("bench_files",):
            return None
        return memcpy[0] if memcpy else None

    print("-- %s: figures and their same-run anchors" % program)
    for b in results:
        anchor = anchor_for(b["name"])
        line = "%s: %s" % (b["name"], figure(b))
        if anchor is None:
            line += "  [anchor itself]" if program != "bench_flood" else ""
        elif isinstance(anchor, str):
            line += "  | anchor: " + anchor
        else:
            for a in anchor if isinstance(anchor, list) else [anchor]:
                line += "  | anchor %s: %s" % (a["name"], figure(a))
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
