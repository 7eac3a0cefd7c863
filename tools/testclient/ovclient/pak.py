"""Archive checksums for the pure check.

An archive's checksum is the block checksum of the CRC-32 values (little-
endian words) of its entries with a non-zero uncompressed size, in central
directory order; its pure checksum is the keyed block checksum of the same
words with the map's checksum seed.  A block checksum is the MD4 digest
(RFC 1320) folded into 32 bits by XOR of its four little-endian words; the
keyed form digests the key's four little-endian bytes first.
"""

import struct
import zipfile


def _rol(x, n):
    x &= 0xFFFFFFFF
    return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF


def md4(data):
    data = bytes(data)
    n = len(data)
    msg = data + b"\x80" + b"\0" * ((55 - n) % 64) + struct.pack("<Q", (n * 8) & 0xFFFFFFFFFFFFFFFF)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for off in range(0, len(msg), 64):
        x = struct.unpack_from("<16I", msg, off)
        aa, bb, cc, dd = a, b, c, d

        def f(x_, y, z):
            return (x_ & y) | (~x_ & z)

        def g(x_, y, z):
            return (x_ & y) | (x_ & z) | (y & z)

        def h(x_, y, z):
            return x_ ^ y ^ z

        for k in range(16):
            s = (3, 7, 11, 19)[k % 4]
            if k % 4 == 0:
                a = _rol(a + f(b, c, d) + x[k], s)
            elif k % 4 == 1:
                d = _rol(d + f(a, b, c) + x[k], s)
            elif k % 4 == 2:
                c = _rol(c + f(d, a, b) + x[k], s)
            else:
                b = _rol(b + f(c, d, a) + x[k], s)
        for i, k in enumerate((0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15)):
            s = (3, 5, 9, 13)[i % 4]
            if i % 4 == 0:
                a = _rol(a + g(b, c, d) + x[k] + 0x5A827999, s)
            elif i % 4 == 1:
                d = _rol(d + g(a, b, c) + x[k] + 0x5A827999, s)
            elif i % 4 == 2:
                c = _rol(c + g(d, a, b) + x[k] + 0x5A827999, s)
            else:
                b = _rol(b + g(c, d, a) + x[k] + 0x5A827999, s)
        for i, k in enumerate((0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)):
            s = (3, 9, 11, 15)[i % 4]
            if i % 4 == 0:
                a = _rol(a + h(b, c, d) + x[k] + 0x6ED9EBA1, s)
            elif i % 4 == 1:
                d = _rol(d + h(a, b, c) + x[k] + 0x6ED9EBA1, s)
            elif i % 4 == 2:
                c = _rol(c + h(d, a, b) + x[k] + 0x6ED9EBA1, s)
            else:
                b = _rol(b + h(c, d, a) + x[k] + 0x6ED9EBA1, s)
        a = (a + aa) & 0xFFFFFFFF
        b = (b + bb) & 0xFFFFFFFF
        c = (c + cc) & 0xFFFFFFFF
        d = (d + dd) & 0xFFFFFFFF
    return struct.pack("<4I", a, b, c, d)


def block_checksum(data):
    w = struct.unpack("<4I", md4(data))
    return w[0] ^ w[1] ^ w[2] ^ w[3]


def block_checksum_key(data, key):
    return block_checksum(struct.pack("<I", key & 0xFFFFFFFF) + bytes(data))


def signed32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def _crc_words(path):
    with zipfile.ZipFile(path) as z:
        crcs = [i.CRC for i in z.infolist() if i.file_size != 0]
    return struct.pack("<%dI" % len(crcs), *crcs)


def pak_checksum(path):
    """The plain archive checksum, as a signed 32-bit value."""
    return signed32(block_checksum(_crc_words(path)))


def pak_pure_checksum(path, seed):
    """The archive checksum keyed with `seed`, as a signed 32-bit value."""
    return signed32(block_checksum_key(_crc_words(path), seed))


def pak_entries(path):
    """Lower-case entry names of an archive ('\\' and ':' read as '/')."""
    with zipfile.ZipFile(path) as z:
        return {n.lower().replace("\\", "/").replace(":", "/") for n in z.namelist()}


def cp_arguments(seed, first, second, referenced):
    """The words after "cp <server id>": the two fixed checksums (None to
    leave one out), "@", the referenced checksums and the closing number
    (seed XOR every referenced checksum XOR their count)."""
    words = []
    for c in (first, second):
        if c is not None:
            words.append("%d" % signed32(c))
    words.append("@")
    key = seed
    for c in referenced:
        words.append("%d" % signed32(c))
        key ^= c
    key ^= len(referenced)
    words.append("%d" % signed32(key))
    return words
