#!/usr/bin/env python3
"""Writes the large pk3 archive that the file-system benchmark reads.

Usage: make_bench_archive.py OUTFILE [MEGABYTES]

About MEGABYTES (default 200) of entries of 16 KiB to 1 MiB each: script-like
text, record-structured binary data and random bytes, the last stored as the
zip command stores data that does not compress, the rest deflated. The
content is the same for the same size on every run.
"""

import random
import sys
import zipfile

MIN_ENTRY = 16 * 1024
MAX_ENTRY = 1024 * 1024


def make_words(rng):
    letters = "etaoinshrdlucmfwypvbgkjqxz"
    weights = [12, 9, 8, 8, 7, 7, 6, 6, 6, 4, 4, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1]
    words = set()
    while len(words) < 3000:
        words.add("".join(rng.choices(letters, weights, k=rng.randint(2, 10))))
    return sorted(words) + ["{", "}", "\n", "\n\t", "//", "0", "1", "64", "128", "map", "textures/base"]


def text_entry(rng, words, size):
    out = " ".join(rng.choices(words, k=size // 5 + 16)).encode()
    return out[:size]


def record_entry(rng, pool, size):
    # Fixed-size records drawn from a small pool, each with its own index:
    # compresses somewhat, like model or map data.
    records = rng.choices(pool, k=size // 32 + 1)
    out = b"".join(i.to_bytes(4, "little") + r for i, r in enumerate(records))
    return out[:size]


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit("usage: make_bench_archive.py OUTFILE [MEGABYTES]")
    total = int(sys.argv[2] if len(sys.argv) == 3 else 200) * 1024 * 1024
    rng = random.Random(2024)
    words = make_words(rng)
    pool = [rng.randbytes(28) for _ in range(2048)]

    written = 0
    index = 0
    with zipfile.ZipFile(sys.argv[1], "w") as zf:
        while written < total:
            size = min(rng.randint(MIN_ENTRY, MAX_ENTRY), max(total - written, MIN_ENTRY))
            kind = rng.random()
            if kind < 0.5:
                name, data, method = "scripts/s%04d.txt" % index, text_entry(rng, words, size), zipfile.ZIP_DEFLATED
            elif kind < 0.85:
                name, data, method = "models/m%04d.md3" % index, record_entry(rng, pool, size), zipfile.ZIP_DEFLATED
            else:
                name, data, method = "textures/t%04d.jpg" % index, rng.randbytes(size), zipfile.ZIP_STORED
            zf.writestr(name, data, compress_type=method)
            written += len(data)
            index += 1


if __name__ == "__main__":
    main()
