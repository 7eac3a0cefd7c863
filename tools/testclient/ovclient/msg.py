"""Bit-level message buffers.

A message is in bit mode (values of 1 to 32 bits packed least significant
bit first, every whole byte of a value Huffman-coded with the static coder)
or in byte mode (plain little-endian bytes).  In bit mode the size counts
the byte that holds the next bit: (bit position // 8) + 1, so a byte part
that follows a bit part starts one byte past the byte holding the last bit.
"""

import struct

from . import huffman

_ENCODE = huffman.ENCODE
_DECODE = huffman.DECODE

MAX_MSGLEN = 32768
MAX_STRING_CHARS = 1024
BIG_INFO_STRING = 8192


class MsgError(Exception):
    """A width the message coding does not allow."""


class Writer:
    """Builds one message.  Writes are skipped (and `overflowed` set) when
    fewer than 32 bytes of room are left, as the server's writer does."""

    def __init__(self, maxsize=MAX_MSGLEN, oob=False):
        self.maxsize = maxsize
        self.oob = oob
        self.overflowed = False
        self.data = bytearray()   # whole bytes written
        self.acc = 0              # bits not yet in `data` (bit mode)
        self.accbits = 0
        self.bits_requested = 0

    # position and size -----------------------------------------------------
    @property
    def bitpos(self):
        return len(self.data) * 8 + self.accbits

    @property
    def size(self):
        if self.oob:
            return len(self.data)
        if self.bitpos == 0:
            return 0
        return (self.bitpos >> 3) + 1

    def getvalue(self):
        """The `size` bytes of the message (unused bits are zero)."""
        if self.oob:
            return bytes(self.data)
        if self.bitpos == 0:
            return b""
        return bytes(self.data) + bytes([self.acc & 0xFF])

    def uncompressed(self):
        """Byte mode from here on; byte writes continue at `size`."""
        if not self.oob:
            if self.bitpos:
                self.data.append(self.acc & 0xFF)
            self.acc = 0
            self.accbits = 0
            self.oob = True

    # bit output ---------------------------------------------------------------
    def _put(self, bits, length):
        self.acc |= bits << self.accbits
        self.accbits += length
        while self.accbits >= 8:
            self.data.append(self.acc & 0xFF)
            self.acc >>= 8
            self.accbits -= 8

    def bits(self, value, width):
        self.bits_requested += width
        if self.maxsize - self.size < 32:
            self.overflowed = True
            return
        if width == 0 or width < -31 or width > 32:
            raise MsgError("MSG_WriteBits: bad bits %i" % width)
        w = -width if width < 0 else width
        value &= (1 << w) - 1
        if self.oob:
            if w not in (8, 16, 32):
                raise MsgError("can't read %d bits" % w)
            self.data += value.to_bytes(w // 8, "little")
            return
        raw = w & 7
        if raw:
            self._put(value & ((1 << raw) - 1), raw)
            value >>= raw
        for _ in range(w >> 3):
            code, length = _ENCODE[value & 0xFF]
            self._put(code, length)
            value >>= 8

    def byte(self, v):
        self.bits(v, 8)

    def short(self, v):
        self.bits(v, 16)

    def long(self, v):
        self.bits(v, 32)

    def float(self, f):
        self.bits(struct.unpack("<I", struct.pack("<f", f))[0], 32)

    def data_bytes(self, raw):
        for b in raw:
            self.bits(b, 8)

    def raw(self, raw):
        """Appends bytes in byte mode."""
        if not self.oob:
            raise MsgError("raw bytes need byte mode")
        if self.maxsize - self.size < len(raw):
            self.overflowed = True
            return
        self.data += raw

    def string(self, text, limit=MAX_STRING_CHARS):
        """A text and its terminator; bytes above 127 go out as '.'.  A text
        at or above the limit is written as a lone terminator."""
        if isinstance(text, str):
            text = text.encode("latin-1")
        if text is None or len(text) >= limit:
            self.bits(0, 8)
            return
        for b in text:
            self.bits(0x2E if b > 127 else b, 8)
        self.bits(0, 8)

    def big_string(self, text):
        self.string(text, BIG_INFO_STRING)


def read_bits_at(d, limit, pos, w):
    """(value, new position) of an unsigned bit-mode read of w bits at bit
    `pos` of the padded buffer `d`; bytes from index `limit` on read as zero
    bits."""
    if w == 32 and (pos >> 3) + 12 < limit:
        dec = _DECODE
        i = pos >> 3
        e = dec[((d[i] | (d[i + 1] << 8) | (d[i + 2] << 16)) >> (pos & 7)) & 0x7FF]
        v = e & 0x1FF
        pos += e >> 9
        i = pos >> 3
        e = dec[((d[i] | (d[i + 1] << 8) | (d[i + 2] << 16)) >> (pos & 7)) & 0x7FF]
        v |= (e & 0x1FF) << 8
        pos += e >> 9
        i = pos >> 3
        e = dec[((d[i] | (d[i + 1] << 8) | (d[i + 2] << 16)) >> (pos & 7)) & 0x7FF]
        v |= (e & 0x1FF) << 16
        pos += e >> 9
        i = pos >> 3
        e = dec[((d[i] | (d[i + 1] << 8) | (d[i + 2] << 16)) >> (pos & 7)) & 0x7FF]
        return v | ((e & 0x1FF) << 24), pos + (e >> 9)
    v = 0
    raw = w & 7
    if raw:
        i = pos >> 3
        if i < limit:
            v = ((d[i] | (d[i + 1] << 8)) >> (pos & 7)) & ((1 << raw) - 1)
        pos += raw
    shift = raw
    dec = _DECODE
    for _ in range(w >> 3):
        i = pos >> 3
        if i < limit:
            e = dec[((d[i] | (d[i + 1] << 8) | (d[i + 2] << 16)) >> (pos & 7)) & 0x7FF]
        else:
            e = dec[0]
        v |= (e & 0x1FF) << shift
        pos += e >> 9
        shift += 8
    return v, pos


class Reader:
    """Reads one received message.  Typed readers return their failure
    value (-1, -1.0, 0xFF data bytes) once the read position has passed the
    size; reading past the buffer yields zero bits."""

    __slots__ = ("data", "size", "bitpos", "readpos", "oob", "_limit")

    def __init__(self, data, oob=False):
        self.size = len(data)
        self.data = bytes(data) + b"\0" * 8
        self._limit = self.size + 4
        self.bitpos = 0
        self.readpos = 0
        self.oob = oob

    def begin_uncompressed(self):
        """Byte mode from here on, at `readpos`."""
        self.oob = True
        self.bitpos = self.readpos * 8

    def bitstream(self):
        self.oob = False

    def set_bitpos(self, pos):
        self.bitpos = pos
        self.readpos = (pos >> 3) + 1

    @property
    def past_end(self):
        return self.readpos > self.size

    def remaining_bytes(self):
        return self.data[self.readpos:self.size] if self.readpos < self.size else b""

    def bits(self, width):
        signed = width < 0
        w = -width if signed else width
        d = self.data
        if self.oob:
            p = self.readpos
            if w == 8:
                v = d[p] if p < self.size + 8 else 0
                self.readpos = p + 1
            elif w == 16:
                v = struct.unpack_from("<h", d, p)[0] if p + 2 <= len(d) else 0
                self.readpos = p + 2
            elif w == 32:
                v = struct.unpack_from("<I", d, p)[0] if p + 4 <= len(d) else 0
                self.readpos = p + 4
            else:
                raise MsgError("can't read %d bits" % w)
            self.bitpos += w
        else:
            v, pos = read_bits_at(d, self._limit, self.bitpos, w)
            self.bitpos = pos
            self.readpos = (pos >> 3) + 1
        if signed and v & (1 << (w - 1)):
            v |= -(1 << w)
        return v

    # typed readers -------------------------------------------------------------
    def byte(self):
        v = self.bits(8)
        return -1 if self.readpos > self.size else v

    def char(self):
        v = self.bits(-8)
        return -1 if self.readpos > self.size else v

    def short(self):
        v = self.bits(-16)
        return -1 if self.readpos > self.size else v

    def long(self):
        v = self.bits(32)
        if self.readpos > self.size:
            return -1
        v &= 0xFFFFFFFF
        return v - 0x100000000 if v & 0x80000000 else v

    def float(self):
        v = self.bits(32)
        if self.readpos > self.size:
            return -1.0
        return struct.unpack("<f", struct.pack("<I", v & 0xFFFFFFFF))[0]

    def data_bytes(self, count):
        out = bytearray(count)
        for i in range(count):
            v = self.bits(8)
            out[i] = 0xFF if self.readpos > self.size else v & 0xFF
        return bytes(out)

    def string_bytes(self):
        """The bytes up to the terminator or the end of the message, exactly
        as they travel (no length cut and no character mapping, so that a
        test sees what the server sent)."""
        out = bytearray()
        while True:
            c = self.byte()
            if c <= 0:
                break
            out.append(c & 0xFF)
            if len(out) > MAX_MSGLEN:
                break
        return bytes(out)

    def string(self):
        return self.string_bytes().decode("latin-1")
