"""The test client's own coders and its connection logic, without the
server: Huffman vectors, the bit layout of the message buffer, delta
coding of hand-built states, fragments, the body scramble, archive
checksums, and whole sessions against a scripted peer on 127.0.0.1."""

import io
import os
import random
import re
import socket
import struct
import sys
import threading
import time
import unittest
from unittest import mock
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("OV_SOURCE_DIR", os.path.join(HERE, "..", "..")),
                                "tools", "testclient"))

import ovclient  # noqa: E402
from ovclient import delta, huffman, pak  # noqa: E402
from ovclient.client import tokenize  # noqa: E402
from ovclient.msg import MsgError, Reader, Writer  # noqa: E402
from ovclient.netchan import Netchan, NetchanError  # noqa: E402


def read_fields(data, widths):
    """Reads the given widths in order from a bit-mode message."""
    r = Reader(data)
    return [r.bits(w) for w in widths], r


class HuffmanTest(unittest.TestCase):
    def test_trained_codes(self):
        # (byte, expected bits in stream order)
        cases = [(0, "01"), (255, "001001")]
        for byte, path in cases:
            bits, length = huffman.ENCODE[byte]
            self.assertEqual(length, len(path), byte)
            self.assertEqual("".join(str((bits >> i) & 1) for i in range(length)), path, byte)
        self.assertEqual(huffman.CODES[247][1], 11)
        self.assertEqual(huffman.CODES[huffman.NYT][1], 11)
        lengths = [length for _, length in huffman.CODES]
        self.assertEqual((min(lengths[:256]), max(lengths[:256])), (2, 11))
        # A complete prefix code: the Kraft sum of all 257 leaves is exactly 1.
        self.assertEqual(sum(2 ** (11 - n) for n in lengths), 2 ** 11)

    def test_cached_table_matches_training(self):
        self.assertEqual(huffman.static_codes(use_cache=False), huffman.CODES)

    def test_bit_mode_bytes_vectors(self):
        w = Writer()
        w.byte(0)
        self.assertEqual((w.getvalue(), w.bitpos, w.size), (b"\x02", 2, 1))
        w.byte(255)
        self.assertEqual((w.getvalue()[0], w.bitpos, w.size), (0x92, 8, 2))
        # every byte value, and the NYT symbol's value on reading
        w = Writer()
        for b in range(256):
            w.byte(b)
        r = Reader(w.getvalue())
        self.assertEqual([r.byte() for _ in range(256)], list(range(256)))
        nyt, length = huffman.CODES[huffman.NYT]
        self.assertEqual(Reader(nyt.to_bytes(2, "little")).bits(8), 256)

    def test_adaptive_block(self):
        block = huffman.compress(b"abc")
        self.assertEqual(block.hex(), "0003868c3006")
        self.assertEqual(huffman.decompress(block), b"abc")
        self.assertEqual(huffman.compress(b""), b"")
        self.assertEqual(huffman.decompress(b""), b"")
        rnd = random.Random(7)
        for data in (bytes(rnd.randrange(256) for _ in range(600)), b"\\name\\x" * 40, bytes(300)):
            self.assertEqual(huffman.decompress(huffman.compress(data)), data)
        # A count the bits do not cover: the decoded bytes, then zeros up to
        # the count; the room after the offset bounds the count.
        body = huffman.compress(b"connect-data" * 4)[2:42]
        out = huffman.decompress(b"\x13\x88" + body)
        self.assertEqual(len(out), 5000)
        self.assertEqual(out[:48], b"connect-data" * 4)
        self.assertEqual(out[60:], bytes(5000 - 60))
        self.assertEqual(len(huffman.decompress(b"\x13\x88" + body, room=100)), 100)


class MessageTest(unittest.TestCase):
    def test_mode_switch_and_sizes(self):
        w = Writer()
        w.short(0x1234)
        w.uncompressed()
        self.assertEqual(w.size, 3)
        w.byte(0xAB)
        self.assertEqual(w.getvalue()[3], 0xAB)
        r = Reader(w.getvalue())
        self.assertEqual(r.short(), 0x1234)
        r.begin_uncompressed()
        self.assertEqual(r.byte(), 0xAB)

    def test_sign_handling(self):
        w = Writer(oob=True)
        w.short(-1)
        self.assertEqual(w.getvalue(), b"\xff\xff")
        self.assertEqual(Reader(w.getvalue(), oob=True).bits(16), -1)
        w = Writer()
        w.short(-1)
        self.assertEqual(Reader(w.getvalue()).bits(16), 65535)
        self.assertEqual(Reader(w.getvalue()).bits(-16), -1)
        for value, expected in ((0x1FF, -1), (0x0FF, 255)):
            w = Writer()
            w.bits(value, 9)
            self.assertEqual(Reader(w.getvalue()).bits(-9), expected)

    def test_room_and_widths(self):
        for room, overflowed in ((31, True), (32, False)):
            w = Writer(maxsize=room)
            w.byte(1)
            self.assertEqual(w.overflowed, overflowed, room)
        for width in (0, 33):
            with self.assertRaises(MsgError):
                Writer().bits(1, width)
            w = Writer(maxsize=10)
            w.bits(1, width)          # no room: skipped silently
            self.assertTrue(w.overflowed)
        with self.assertRaises(MsgError):
            Writer(oob=True).bits(1, 12)

    def test_reads_past_the_end(self):
        r = Reader(b"")
        self.assertEqual((r.byte(), r.short(), r.long(), r.float()), (-1, -1, -1, -1.0))
        self.assertEqual(Reader(b"").data_bytes(3), b"\xff\xff\xff")

    def test_strings(self):
        cases = [("a" * 1023, 1024), ("a" * 1024, 1), ("", 1)]
        for text, count in cases:
            w = Writer()
            w.string(text)
            r = Reader(w.getvalue())
            got = [r.byte() for _ in range(count)]
            self.assertEqual(got[-1], 0, len(text))
            self.assertEqual(r.bitpos, w.bitpos)
        w = Writer()
        w.string(b"caf\xe9")
        self.assertEqual(Reader(w.getvalue()).string(), "caf.")


class EntityDeltaTest(unittest.TestCase):
    def encode(self, frm, to, force=False):
        w = Writer()
        delta.write_delta_entity(w, frm, to, force)
        return w

    def test_entry_kinds(self):
        e = delta.make_entity(42, eType=3)
        self.assertEqual(self.encode(e, e).bitpos, 0)
        for frm, to, force, fields in ((e, e, True, [42, 0, 0]), (e, None, False, [42, 1])):
            w = self.encode(frm, to, force)
            vals, r = read_fields(w.getvalue(), [10] + [1] * (len(fields) - 1))
            self.assertEqual((vals, r.bitpos), (fields, w.bitpos))
        self.assertEqual(self.encode(None, None).bitpos, 0)
        with self.assertRaises(delta.DeltaError):
            self.encode(None, delta.make_entity(1024))

    def test_last_row_only(self):
        to = delta.make_entity(7, aiState=2)
        w = self.encode(delta.make_entity(7), to)
        vals, r = read_fields(w.getvalue(), [10, 1, 1, 8] + [1] * 70 + [1, 1, 2])
        self.assertEqual(vals[:4], [7, 0, 1, 71])
        self.assertEqual(vals[4:74], [0] * 70)
        self.assertEqual(vals[74:], [1, 1, 2])

    def test_float_forms(self):
        # (value, bits after the number, removal and change flags and lc)
        cases = [
            (1.0, [(1, 1), (1, 1), (0, 1), (4097, 13)]),
            (0.5, [(1, 1), (1, 1), (1, 1), (delta.float_bits(0.5), 32)]),
            (-4096.0, [(1, 1), (1, 1), (0, 1), (0, 13)]),
            (4095.0, [(1, 1), (1, 1), (0, 1), (8191, 13)]),
            (4096.0, [(1, 1), (1, 1), (1, 1), (delta.float_bits(4096.0), 32)]),
            (-0.0, [(1, 1), (0, 1)]),
        ]
        for value, fields in cases:
            to = delta.make_entity(3, **{"origin[0]": value})
            w = self.encode(delta.make_entity(3), to)
            widths = [10, 1, 1, 8] + [1] * 22 + [b for _, b in fields]
            vals, r = read_fields(w.getvalue(), widths)
            self.assertEqual(vals[3], 23, value)
            self.assertEqual(vals[26:], [v for v, _ in fields], value)
            self.assertEqual(r.bitpos, w.bitpos, value)
            r = Reader(w.getvalue())
            n = r.bits(10)
            got = delta.read_delta_entity(r, delta.make_entity(3), n)
            self.assertEqual(delta.bits_float(got[23]), 0.0 if value == 0 else value, value)
        # An integer field changed to 0: changed, then the zero shortcut.
        w = self.encode(delta.make_entity(3, eType=5), delta.make_entity(3))
        self.assertEqual(read_fields(w.getvalue(), [10, 1, 1, 8, 1, 1])[0], [3, 0, 1, 1, 1, 0])

    def test_round_trip_and_merge_bases(self):
        rnd = random.Random(3)
        for _ in range(40):
            frm = [rnd.getrandbits(32) if rnd.random() < 0.3 else 0 for _ in range(72)]
            to = list(frm)
            for idx, bits in (rnd.choice(delta._ENT) for _ in range(rnd.randrange(1, 10))):
                to[idx] = delta.float_bits(rnd.choice([0.0, 2.0, -7.0, 1.5, 1e9])) if bits == 0 \
                    else rnd.getrandbits(abs(bits))
            frm[0] = to[0] = rnd.randrange(1023)
            w = self.encode(frm, to, force=True)
            r = Reader(w.getvalue())
            got = delta.read_delta_entity(r, frm, r.bits(10))
            self.assertEqual(got, to)
        # a count byte above the table is taken as the table size
        w = Writer()
        w.bits(0, 1)
        w.bits(1, 1)
        w.bits(200, 8)
        for _ in range(71):
            w.bits(0, 1)
        self.assertEqual(delta.read_delta_entity(Reader(w.getvalue()), delta.ZERO_ENTITY, 5)[0], 5)


class PlayerDeltaTest(unittest.TestCase):
    def test_float_zero_and_one_stat(self):
        frm = delta.make_player(leanf=2.0)
        w = Writer()
        delta.write_delta_playerstate(w, frm, delta.make_player())
        vals, _ = read_fields(w.getvalue(), [8] + [1] * 15 + [1, 1, 13])
        self.assertEqual(vals[0], 16)
        self.assertEqual(vals[16:], [1, 0, 4096])

        to = delta.make_player(stats=[0, 0, 0, -3])
        w = Writer()
        delta.write_delta_playerstate(w, delta.make_player(), to)
        vals, r = read_fields(w.getvalue(), [8, 1, 1, 16, -16, 1, 1, 1, 1, 1, 1, 1, 1])
        self.assertEqual(vals, [0, 1, 1, 0x0008, -3, 0, 0, 0, 0, 0, 0, 0, 0])
        self.assertEqual(r.bitpos, w.bitpos)

    def test_round_trip(self):
        rnd = random.Random(11)
        for _ in range(25):
            frm = [rnd.getrandbits(32) if rnd.random() < 0.2 else 0 for _ in range(363)]
            to = list(frm)
            for idx, bits in (rnd.choice(delta._PS) for _ in range(rnd.randrange(0, 12))):
                to[idx] = delta.float_bits(rnd.choice([0.0, 3.0, -0.25])) if bits == 0 else \
                    rnd.getrandbits(abs(bits)) if bits > 0 else (rnd.randrange(-100, 100) & 0xFFFFFFFF)
            for _, base, count in delta.PS_ARRAYS:
                for i in rnd.sample(range(count), rnd.randrange(0, 3)):
                    to[base + i] = rnd.getrandbits(32) if base == delta.PS_POWERUPS[1] \
                        else rnd.randrange(-30000, 30000) & 0xFFFFFFFF
            w = Writer()
            delta.write_delta_playerstate(w, frm, to)
            self.assertEqual(delta.read_delta_playerstate(Reader(w.getvalue()), frm), to)
        w = Writer()
        w.bits(78, 8)
        with self.assertRaises(delta.DeltaError):
            delta.read_delta_playerstate(Reader(w.getvalue()), None)


class UserCmdTest(unittest.TestCase):
    def test_time_forms(self):
        prev = delta.UserCmd(time=1000)
        cases = [(1255, [1, 255]), (1256, [0, 1256]), (999, [0, 999])]
        for t, expected in cases:
            w = Writer()
            delta.write_delta_usercmd_key(w, 0, prev, delta.UserCmd(time=t))
            widths = [1, 8 if expected[0] else 32, 1]
            self.assertEqual(read_fields(w.getvalue(), widths)[0], expected + [0], t)

    def test_keyed_round_trip(self):
        rnd = random.Random(5)
        for _ in range(50):
            key = rnd.getrandbits(32) - (1 << 31)
            frm = delta.UserCmd(time=rnd.randrange(1 << 20))
            to = delta.UserCmd(time=frm.time + rnd.randrange(600),
                               flags=[rnd.randrange(256) for _ in range(4)],
                               words=[rnd.randrange(65536) for _ in range(3)],
                               sbytes=[rnd.randrange(-128, 128) for _ in range(3)],
                               small=rnd.randrange(8), last=rnd.randrange(256))
            w = Writer()
            delta.write_delta_usercmd_key(w, key, frm, to)
            self.assertEqual(delta.read_delta_usercmd_key(Reader(w.getvalue()), key, frm), to)
            # with a wrong key the fields differ, but a 16-bit field stays 16 bits
            got = delta.read_delta_usercmd_key(Reader(w.getvalue()), key ^ 0x7FFF0000 ^ 0x5A5A, frm)
            self.assertTrue(all(0 <= v < 65536 for v in got.words))

    def test_hash_key(self):
        cases = [("ab", 32, 23313), ("ab", 1, 11548), ("", 5, 0), ("ab", 0, 0),
                 ("\xe9z", 32, 11892), ("x" * 40, 32, 516216), ("\xff" * 32, 32, -4300)]
        for text, maximum, expected in cases:
            self.assertEqual(delta.hash_key(text, maximum), expected, (text, maximum))


class NetchanTest(unittest.TestCase):
    def test_fragment_sizes(self):
        cases = [(1299, [None]), (1300, [1300, 0]), (2600, [1300, 1300, 0]),
                 (2601, [1300, 1300, 1]), (32768, [1300] * 25 + [268])]
        for length, parts in cases:
            ch = Netchan(0x4321)
            packets = ch.transmit(bytes(length))
            self.assertEqual(ch.outgoing_seq, 2)
            if parts == [None]:
                self.assertEqual([len(p) for p in packets], [length + 6])
                continue
            self.assertEqual([struct.unpack_from("<HHH", p, 4)[2] for p in packets], parts)
            for p in packets:
                self.assertEqual(struct.unpack_from("<IH", p), (1 | 0x80000000, 0x4321))
        with self.assertRaises(NetchanError):
            Netchan(1).transmit(bytes(32769))

    def test_receiving(self):
        rnd = random.Random(2)
        payload = bytes(rnd.randrange(256) for _ in range(3000))
        sender, receiver = Netchan(77), Netchan(0, server_side=True)
        frags = sender.transmit(payload)
        self.assertIsNone(receiver.process(frags[0]))
        self.assertIsNone(receiver.process(frags[1]))
        self.assertEqual(receiver.process(frags[2]), (1, payload))
        # out of order, dropped packets, and a message that lost a fragment
        self.assertIsNone(receiver.process(frags[2]))
        sender.outgoing_seq = 5
        self.assertEqual(receiver.process(sender.transmit(b"x")[0]), (5, b"x"))
        self.assertEqual(receiver.dropped, 3)
        lost = sender.transmit(payload)
        self.assertIsNone(receiver.process(lost[0]))
        self.assertIsNone(receiver.process(lost[2]))
        self.assertEqual(receiver.fragment_errors, 1)
        self.assertEqual(receiver.process(sender.transmit(b"y")[0]), (7, b"y"))
        # a fragment claiming more bytes than the datagram holds
        bad = struct.pack("<IHHH", 8 | 0x80000000, 77, 0, 1300) + b"z" * 10
        self.assertIsNone(receiver.process(bad))
        self.assertEqual(receiver.fragment_errors, 2)


def reference_scramble(data, start, key, text):
    """The rolling key, byte by byte, as a check of the fast version."""
    data = bytearray(data)
    t = bytearray(1024)
    t[:len(text)] = text
    j = 0
    for i in range(start, len(data)):
        c = t[j]
        if c == 0:
            c = t[0]
            j = 1
        else:
            j += 1
        if c >= 128 or c == 0x25:
            c = 0x2E
        key = (key ^ (c << (i & 1))) & 0xFF
        data[i] ^= key
    return bytes(data)


class ScrambleTest(unittest.TestCase):
    def test_against_reference(self):
        rnd = random.Random(9)
        texts = [b"", b"say hi", b"cs 1 \"\\sv_serverid\\3\"\n", b"100%\xe9done", b"x" * 1023]
        for text in texts:
            for start in (4, 12, 16, 18):
                data = bytes(rnd.randrange(256) for _ in range(rnd.randrange(0, 3000)))
                key = rnd.randrange(256)
                out = bytearray(data)
                ovclient.scramble(out, start, key, text)
                self.assertEqual(bytes(out), reference_scramble(data, start, key, text), (text, start))
                ovclient.scramble(out, start, key, text)
                self.assertEqual(bytes(out), data)

    def test_edges(self):
        self.assertEqual(bytes(ovclient.scramble(bytearray(b"abcd"), 4, 0x55, b"t")), b"abcd")
        self.assertEqual(bytes(ovclient.scramble(bytearray(b"abcde"), 4, 0, b"t"))[:4], b"abcd")
        a = ovclient.scramble(bytearray(64), 4, 3, b"a%b\xffc")
        self.assertEqual(a, ovclient.scramble(bytearray(64), 4, 3, b"a.b.c"))


class PakTest(unittest.TestCase):
    def test_block_checksums(self):
        self.assertEqual(pak.block_checksum(b""), 0xC6F640B7)
        self.assertEqual(pak.block_checksum(b"abc"), 0x5DA10E2E)
        for n in (55, 56, 63, 64, 65):
            data = bytes(range(n))
            self.assertEqual(pak.block_checksum_key(data, 0x01020304),
                             pak.block_checksum(b"\x04\x03\x02\x01" + data))

    def test_archive_checksums_and_cp_words(self):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            z.writestr("maps/a.bsp", b"map data")
            z.writestr("empty.txt", b"")
            z.writestr("scripts/b.txt", b"more")
        path = os.path.join(self.tmp(), "p.pk3")
        with open(path, "wb") as f:
            f.write(buf.getvalue())
        words = struct.pack("<II", zlib.crc32(b"map data"), zlib.crc32(b"more"))
        self.assertEqual(pak.pak_checksum(path), pak.signed32(pak.block_checksum(words)))
        self.assertEqual(pak.pak_pure_checksum(path, -5), pak.signed32(pak.block_checksum_key(words, -5)))
        self.assertEqual(pak.cp_arguments(77, 1, 2, []), ["1", "2", "@", "77"])
        self.assertEqual(pak.cp_arguments(77, None, -2, [5, 9]), ["-2", "@", "5", "9", str(77 ^ 5 ^ 9 ^ 2)])
        cfg = ovclient.PureConfig(roots=[os.path.dirname(path)], fixed_files=["MAPS/A.BSP", "nothing"])
        si = {"sv_pakNames": "x/p", "sv_referencedPakNames": "x/p x/p"}
        os.makedirs(os.path.join(os.path.dirname(path), "x"))
        os.rename(path, os.path.join(os.path.dirname(path), "x", "p.pk3"))
        got = cfg.words(123, si)
        pure = pak.pak_pure_checksum(os.path.join(os.path.dirname(path), "x", "p.pk3"), 123)
        self.assertEqual(got, ["%d" % pure, "@", "%d" % pure, "%d" % pak.signed32(123 ^ pure ^ 1)])

    def tmp(self):
        import tempfile
        d = tempfile.mkdtemp(prefix="ovclient-test-")
        self.addCleanup(__import__("shutil").rmtree, d, True)
        return d


# -- a scripted peer ----------------------------------------------------------------

class ScriptedServer(threading.Thread):
    """Answers the handshake and decodes every client message by the
    server's rules; the test sends server messages through `send`."""

    CHALLENGE = -559038737

    def __init__(self, refuse=None, answer_challenge=True, early_gamestate=False):
        super().__init__(daemon=True)
        self.early_gamestate = early_gamestate
        self.early_sent = False
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.05)
        self.address = self.sock.getsockname()
        self.refuse = refuse
        self.answer_challenge = answer_challenge
        self.cond = threading.Condition()
        self.stopped = False
        self.oob = []
        self.userinfo = None
        self.peer = None
        self.chan = None
        self.messages = []
        self.ring = [b""] * 256          # reliable server commands by number & 255
        self.command_seq = 0             # last queued server command
        self.client_cmd_seq = 0          # last executed client command
        self.client_cmd_text = b""
        self.executed = []
        self.seed = 0x1234567
        self.start()

    def stop(self):
        self.stopped = True
        self.join(2)
        self.sock.close()

    def run(self):
        while not self.stopped:
            try:
                data, addr = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            with self.cond:
                self.handle(data, addr)
                self.cond.notify_all()

    def handle(self, data, addr):
        if data[:4] == b"\xff\xff\xff\xff":
            if data[4:11] == b"connect":
                data = data[:12] + huffman.decompress(data[12:])
            text = data[4:].decode("latin-1")
            self.oob.append(text)
            if text == "getchallenge" and self.answer_challenge:
                self.sock.sendto(b"\xff\xff\xff\xffchallengeResponse %d" % self.CHALLENGE, addr)
            elif text.startswith("connect "):
                self.userinfo = ovclient.info_parse(re.match(r'connect "(.*)"$', text, re.S).group(1))
                if self.refuse:
                    self.sock.sendto(b"\xff\xff\xff\xffprint\n" + self.refuse.encode(), addr)
                    return
                self.peer = addr
                self.chan = Netchan(int(self.userinfo["qport"]), server_side=True)
                self.sock.sendto(b"\xff\xff\xff\xffconnectResponse", addr)
                if self.early_gamestate:
                    # Right behind the reply, before the client could ask.
                    self.send(self.gamestate({1: "\\sv_serverid\\5"}, []))
                    self.early_sent = True
            return
        got = self.chan.process(data) if self.chan else None
        if got is None:
            return
        payload = bytearray(got[1])
        head = Reader(payload)
        sid, ack, cack = head.long(), head.long(), head.long()
        ovclient.scramble(payload, 12, (sid ^ ack ^ self.CHALLENGE) & 0xFF, self.ring[cack & 255])
        r = Reader(payload)
        m = {"seq": got[0], "server_id": r.long(), "ack": r.long(), "command_ack": r.long(),
             "commands": [], "moves": None, "op": None}
        while True:
            op = r.byte()
            if op == 4:
                n, text = r.long(), r.string_bytes()
                m["commands"].append((n, text.decode("latin-1")))
                if n == self.client_cmd_seq + 1:
                    self.client_cmd_seq = n
                    self.client_cmd_text = text
                    self.executed.append(text.decode("latin-1"))
            elif op in (2, 3):
                m["op"] = op
                count = r.byte()
                key = self.seed ^ m["ack"] ^ delta.hash_key(self.ring[m["command_ack"] & 255], 32)
                prev, cmds = delta.ZERO_CMD, []
                for _ in range(count):
                    prev = delta.read_delta_usercmd_key(r, key, prev)
                    cmds.append(prev)
                m["moves"] = cmds
                m["end"] = r.byte()
                break
            else:
                m["end"] = op
                break
        self.messages.append(m)

    def wait(self, predicate, timeout=5.0):
        end = time.monotonic() + timeout
        with self.cond:
            while not predicate(self):
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError("scripted server: condition not met")
                self.cond.wait(left)

    def queue(self, text):
        self.command_seq += 1
        self.ring[self.command_seq & 255] = text.encode("latin-1")
        return self.command_seq

    def send(self, body_fn):
        """Sends one server message: the executed-command number, the
        reliable commands the client has not acknowledged, what body_fn
        writes, the end op."""
        with self.cond:
            w = Writer()
            w.long(self.client_cmd_seq)
            first = (self.messages[-1]["command_ack"] if self.messages else 0) + 1
            for n in range(first, self.command_seq + 1):
                w.byte(5)
                w.long(n)
                w.string(self.ring[n & 255])
            if body_fn:
                body_fn(w)
            w.byte(8)
            body = bytearray(w.getvalue())
            seq = self.chan.outgoing_seq
            if len(body) > 4:
                ovclient.scramble(body, 4, (self.CHALLENGE ^ seq) & 0xFF, self.client_cmd_text)
            for p in self.chan.transmit(bytes(body)):
                self.sock.sendto(p, self.peer)
            return seq

    def gamestate(self, configstrings, baselines, client_num=3):
        def body(w):
            w.byte(2)
            w.long(self.command_seq)
            for i, text in sorted(configstrings.items()):
                w.byte(3)
                w.short(i)
                w.big_string(text)
            for st in baselines:
                w.byte(4)
                delta.write_delta_entity(w, None, st, True)
            w.byte(8)
            w.long(client_num)
            w.long(self.seed)
        return body


def snapshot_body(server_time, delta_num, base, ps, entities, baselines, flags=0):
    """A snapshot op as the server writes it, merging against `base`
    ((player state, entities) or None)."""
    def body(w):
        w.byte(7)
        w.long(server_time)
        w.byte(delta_num)
        w.byte(flags)
        w.byte(2)
        w.byte(0xFE)
        w.byte(0xFF)
        delta.write_delta_playerstate(w, base[0] if base else None, ps)
        old = {e[0]: e for e in (base[1] if base else [])}
        new = {e[0]: e for e in entities}
        for n in sorted(set(old) | set(new)):
            if n in old and n in new:
                delta.write_delta_entity(w, old[n], new[n], False)
            elif n in new:
                delta.write_delta_entity(w, baselines.get(n, delta.ZERO_ENTITY), new[n], True)
            else:
                delta.write_delta_entity(w, old[n], None, True)
        w.bits(1023, 10)
    return body


class SessionTest(unittest.TestCase):
    def setUp(self):
        self.servers = []
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        for s in self.servers:
            s.stop()

    def pair(self, server_kw=None, **client_kw):
        srv = ScriptedServer(**(server_kw or {}))
        self.servers.append(srv)
        client_kw.setdefault("packet_msec", 20)
        c = ovclient.Client(srv.address, **client_kw)
        self.clients.append(c)
        return srv, c

    def run_until(self, c, predicate, timeout=5.0):
        self.assertTrue(c.wait_until(lambda _: predicate(), timeout))

    def test_full_session(self):
        cmd = dict(flags=(1, 2, 3, 4), words=(1000, 2000, 65535), sbytes=(-5, 7, 0), small=5, last=200)
        srv, c = self.pair(name="player one", pure=ovclient.PureConfig(fixed=[111, -222], referenced=[333]),
                           cmd_fn=lambda cl, t: delta.UserCmd(time=t, **cmd), userinfo={"cl_guid": "g"})
        c.connect(5)
        ui = srv.userinfo
        self.assertEqual((ui["challenge"], ui["qport"], ui["name"], ui["cl_guid"], ui["protocol"]),
                         (str(srv.CHALLENGE), str(c.qport), "player one", "g", "84"))
        self.assertEqual(srv.oob[0], "getchallenge")

        # Sequenced messages start at once: no moves before a gamestate.
        self.run_until(c, lambda: srv.messages)
        first = srv.messages[0]
        self.assertEqual((first["seq"], first["server_id"], first["ack"], first["command_ack"], first["op"],
                          first["end"]), (1, 0, 0, 0, None, 5))

        # A gamestate larger than one fragment, after a pending command.
        srv.queue('print "welcome"\n')
        base5 = delta.make_entity(5, origin=(1, 2, 3), modelindex=7)
        cs = {0: "\\sv_hostname\\test", 1: "\\sv_serverid\\777\\sv_pure\\1", 20: "y" * 3000}
        gs_seq = srv.send(srv.gamestate(cs, [base5]))
        self.assertTrue(c.wait_gamestate(5))
        self.assertEqual((c.configstrings, c.baselines, c.client_num, c.checksum_seed, c.server_id, c.srv_seq),
                         (cs, {5: base5}, 3, srv.seed, 777, 1))
        self.assertEqual(c.netchan.fragmented_in, 1)
        self.assertEqual(c.server_commands[-1], 'print "welcome"\n')

        # The pure answer and keyed moves follow, acknowledging the gamestate.
        self.run_until(c, lambda: any(m["moves"] for m in srv.messages))
        m = [m for m in srv.messages if m["moves"]][0]
        self.assertEqual((m["server_id"], m["ack"], m["command_ack"], m["op"], m["end"]), (777, gs_seq, 1, 3, 5))
        self.assertEqual(m["commands"], [(1, "cp 777 111 -222 @ 333 %d" % (srv.seed ^ 333 ^ 1))])
        self.assertEqual(srv.executed, ["cp 777 111 -222 @ 333 %d" % (srv.seed ^ 333 ^ 1)])
        self.assertEqual(len(m["moves"]), 1)
        self.assertEqual(m["moves"][0], delta.UserCmd(time=m["moves"][0].time, **cmd))

        # A full snapshot (baseline and all-zero bases), then a delta from it.
        ps1 = delta.make_player(commandTime=500, origin=(10.0, -20.5, 30.0), stats=[100, 0, 5], pm_time=-7)
        ents1 = [delta.make_entity(5, origin=(1, 2, 4), modelindex=7), delta.make_entity(9, eType=2)]
        s1 = srv.send(snapshot_body(1000, 0, None, ps1, ents1, {5: base5}))
        self.run_until(c, lambda: c.snap_count >= 1)
        f = c.snapshot
        self.assertTrue(f.valid)
        self.assertEqual((f.seq, f.server_time, f.ps, f.entities, f.areabits), (s1, 1000, ps1, ents1, b"\xfe\xff"))
        self.assertEqual(c.state, "active")
        self.assertEqual(delta.player_to_dict(f.ps)["pm_time"], -7)

        ps2 = delta.make_player(commandTime=550, origin=(11.0, -20.5, 30.0), stats=[99, 0, 5], pm_time=-7)
        ents2 = [ents1[0], delta.make_entity(12, eType=4, origin2=(0.5, 0, 0))]
        s2 = srv.chan.outgoing_seq
        srv.send(snapshot_body(1050, s2 - s1, (ps1, ents1), ps2, ents2, {5: base5}))
        self.run_until(c, lambda: c.snap_count >= 2)
        f = c.snapshot
        self.assertEqual((f.valid, f.base_seq, f.ps, f.entities), (True, s1, ps2, ents2))
        self.assertEqual(c.entity_numbers_seen, {5, 9, 12})

        # A delta from a frame the client never got is flagged, not applied.
        srv.send(snapshot_body(1100, 9, (ps1, ents1), ps2, ents2, {}))
        self.run_until(c, lambda: c.snap_count >= 3)
        self.assertFalse(c.snapshot.valid)
        self.assertTrue(any("unknown frame" in e for e in c.errors))

        # Moves are delta moves while a valid snapshot is held.
        srv.send(snapshot_body(1150, 0, None, ps2, ents2, {5: base5}))
        n = len(srv.messages)
        self.run_until(c, lambda: any(m["op"] == 2 for m in srv.messages[n:]))

        # A reliable command repeats until acknowledged, and the server's
        # key text then follows it.
        c.command("say hello")
        self.run_until(c, lambda: sum(1 for m in srv.messages if (2, "say hello") in m["commands"]) >= 3)
        self.assertEqual(srv.executed[-1], "say hello")
        srv.send(None)
        n = len(srv.messages)
        self.run_until(c, lambda: len(srv.messages) > n + 2)
        self.assertEqual(c.rel_ack, 2)
        self.assertFalse(any(m["commands"] for m in srv.messages[n + 1:]))

        # The server's disconnect command ends the session.
        srv.queue('disconnect "bye"\n')
        srv.send(None)
        self.run_until(c, lambda: c.state == "disconnected")
        self.assertEqual(c.disconnect_reason, "bye")
        self.assertEqual(c.error_count, 1, c.errors)
        rep = c.report(full=True)
        self.assertEqual((rep["snapshots"], rep["snapshots_invalid"], rep["gamestates"]), (4, 1, 1))

    def connected(self, **kw):
        srv, c = self.pair(**kw)
        c.connect(5)
        self.run_until(c, lambda: srv.messages)
        srv.send(srv.gamestate({1: "\\sv_serverid\\5"}, []))
        self.assertTrue(c.wait_gamestate(5))
        return srv, c

    def test_waits_stop_at_the_message_they_wait_for(self):
        srv, c = self.pair({"early_gamestate": True})
        c.start()
        self.run_until(c, lambda: c.state == "connecting")
        # The connection reply and a gamestate both wait in the socket.
        srv.wait(lambda s: s.early_sent)
        self.run_until(c, lambda: c.state == "connected")
        self.assertEqual((c.gamestates, c.packets_in), (0, 2))
        # A condition that holds reads nothing more.
        self.assertTrue(c.wait_until(lambda _: True, 0))
        self.assertTrue(ovclient.pump_many([c], 5.0, until=lambda cs: True))
        self.assertEqual(c.packets_in, 2)
        self.assertTrue(c.wait_gamestate(5))
        self.assertEqual((c.gamestates, c.server_id), (1, 5))
        self.assertTrue(c.wait_gamestate(0, count=1))
        self.assertFalse(c.wait_gamestate(0.2))

    def test_disconnect_goes_out_three_times(self):
        srv, c = self.connected()
        c.disconnect()
        self.run_until(c, lambda: c.state == "disconnected")
        srv.wait(lambda s: len([m for m in s.messages if (1, "disconnect") in m["commands"]]) == 3)
        carrying = [m for m in srv.messages if (1, "disconnect") in m["commands"]]
        self.assertTrue(all(m["moves"] is None for m in carrying))
        self.assertEqual(srv.executed, ["disconnect"])

    def test_download(self):
        srv, c = self.connected()
        data = bytes(random.Random(4).randrange(256) for _ in range(4096))
        c.download("x/extra.pk3", done_dl=True)
        self.run_until(c, lambda: "download x/extra.pk3" in srv.executed)

        def block(n, payload, size=None):
            def body(w):
                w.byte(6)
                w.short(n)
                if n == 0:
                    w.long(size)
                w.short(len(payload))
                w.data_bytes(payload)
            return body

        srv.send(block(0, data[:2048], 4096))
        srv.send(block(0, data[:2048], 4096))     # repeated after a stall
        srv.send(block(2, b""))                   # out of order: ignored
        srv.send(block(1, data[2048:]))
        srv.send(block(2, b""))
        self.run_until(c, lambda: "donedl" in srv.executed)
        self.assertEqual(srv.executed, ["download x/extra.pk3", "nextdl 0", "nextdl 1", "nextdl 2", "donedl"])
        d = c.download_state
        self.assertEqual((d["state"], d["size"], bytes(d["data"])), ("done", 4096, data))

        c.download("x/missing.pk3")

        def refusal(w):
            w.byte(6)
            w.short(0)
            w.long(-1)
            w.string("File not found")
        srv.send(refusal)
        self.run_until(c, lambda: c.download_state["state"] == "refused")
        self.assertEqual(c.download_state["refusal"], "File not found")

    def test_refusals(self):
        cases = [({"refuse": "[err_dialog]No or bad challenge for address.\n"},
                  "[err_dialog]No or bad challenge for address.\n"),
                 ({"answer_challenge": False}, "no challenge response")]
        for server_kw, text in cases:
            srv, c = self.pair(server_kw, retry_msec=50, retries=3)
            with self.assertRaises(ovclient.Refused) as ctx:
                c.connect(3)
            self.assertEqual(ctx.exception.text, text)
        self.assertEqual(self.servers[1].oob, ["getchallenge"] * 3)

    def test_swarm_reports(self):
        srv = ScriptedServer()
        self.servers.append(srv)
        reports = ovclient.run_clients(srv.address, 1, seconds=0.2, connect_timeout=0.5, linger=0.1)
        self.assertEqual(len(reports), 1)
        self.assertEqual(reports[0]["state"], "disconnected")
        self.assertTrue(any("not active" in e for e in reports[0]["errors"]))
        self.assertEqual(ovclient.summarize(reports)["clients"], 1)

    def test_swarm_clients_never_share_a_qport(self):
        """Two clients of one address with the same qport are one client to
        the server; even when the random draws agree, every client of a
        swarm, in one process or several, gets a qport of its own."""
        srv = ScriptedServer()
        self.servers.append(srv)
        for procs in (1, 3):
            with mock.patch("random.randrange", return_value=4321):
                reports = ovclient.run_clients(srv.address, 6, seconds=0.1, procs=procs, stagger_msec=1,
                                               connect_timeout=0.3, linger=0.05)
            qports = [r["qport"] for r in reports]
            self.assertEqual(len(set(qports)), 6, (procs, qports))


class MalformedInputTest(unittest.TestCase):
    def test_garbage_is_counted_not_raised(self):
        """Mutated, cut and random server messages end up in the error
        count; the client never raises on what it receives."""
        c = ovclient.Client(("127.0.0.1", 9), name="f")
        self.addCleanup(c.close)
        c.challenge, c.state, c.netchan = 5, "connected", Netchan(c.qport)
        chan = Netchan(0, server_side=True)
        w = Writer()
        w.long(0)
        w.byte(2)
        w.long(0)
        w.byte(3)
        w.short(1)
        w.big_string("\\sv_serverid\\5")
        w.byte(4)
        delta.write_delta_entity(w, None, delta.make_entity(5, origin=(1, 2, 3)), True)
        w.byte(8)
        w.long(1)       # client number
        w.long(99)      # checksum seed
        w.byte(7)
        w.long(100)
        for v in (0, 0, 1, 0):
            w.byte(v)
        delta.write_delta_playerstate(w, None, delta.make_player(origin=(1, 2, 3), stats=[1, 2]))
        delta.write_delta_entity(w, delta.make_entity(5), delta.make_entity(5, eType=3), True)
        w.bits(1023, 10)
        w.byte(6)
        w.short(0)
        w.long(10)
        w.short(3)
        w.data_bytes(b"abc")
        w.byte(8)
        good = w.getvalue()
        rnd = random.Random(21)
        for _ in range(3000):
            k = rnd.random()
            if k < 0.4:
                b = bytearray(good)
                for _ in range(rnd.randrange(1, 6)):
                    b[rnd.randrange(len(b))] = rnd.randrange(256)
            elif k < 0.7:
                b = bytearray(good[:rnd.randrange(len(good))])
            else:
                b = bytearray(rnd.randrange(256) for _ in range(rnd.randrange(200)))
            ovclient.scramble(b, 4, (5 ^ chan.outgoing_seq) & 0xFF, b"")
            for p in chan.transmit(bytes(b)):
                c.on_datagram(p, c.server)
            c.on_datagram(b"\xff\xff\xff\xff" + bytes(rnd.randrange(256) for _ in range(20)), c.server)
            if c.state == "disconnected":
                c.state = "connected"
        self.assertGreater(c.error_count, 1000)
        self.assertGreater(c.snap_count, 100)


class TokenizeTest(unittest.TestCase):
    def test_words(self):
        cases = [('disconnect "bye now"\n', ["disconnect", "bye now"]),
                 ("cs 3 \"a b\"", ["cs", "3", "a b"]), ("  ", []), ('print "open', ["print", "open"])]
        for text, words in cases:
            self.assertEqual(tokenize(text), words)
        self.assertEqual(ovclient.info_parse("\\a\\1\\b\\\\c\\3"), {"a": "1", "b": "", "c": "3"})
        info, players = ovclient.parse_status('statusResponse\n\\mapname\\m1\n5 50 "one"\n-1 999 "two"\n')
        self.assertEqual((info, players), ({"mapname": "m1"}, [(5, 50, "one"), (-1, 999, "two")]))


if __name__ == "__main__":
    unittest.main()
