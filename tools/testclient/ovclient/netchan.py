"""The sequenced channel, client end.

Outgoing packet: 32-bit little-endian sequence (bit 31 set for a
fragment), the 16-bit qport, for a fragment its 16-bit start and length,
then the payload.  Packets from the server carry no qport.  A message of
1300 bytes or more travels as fragments of 1300 bytes with one sequence;
the last fragment is shorter (possibly empty).
"""

import struct

FRAGMENT_FLAG = 0x80000000
FRAGMENT_LENGTH = 1300
MAX_MESSAGE_LENGTH = 32768
CONNECTIONLESS = b"\xff\xff\xff\xff"


class NetchanError(Exception):
    pass


class Netchan:
    def __init__(self, qport, server_side=False):
        self.qport = qport & 0xFFFF
        self.server_side = server_side     # True: packets carry no qport (the server's end)
        self.outgoing_seq = 1
        self.incoming_seq = 0
        self.dropped = 0                   # packets missed before the last accepted one
        self.dropped_total = 0
        self.out_of_order = 0
        self.fragment_errors = 0
        self.fragments_in = 0
        self.fragmented_in = 0             # whole messages joined from fragments
        self._frag_seq = None
        self._frag_buf = bytearray()

    # -- sending ---------------------------------------------------------------
    def _header(self, seq):
        h = struct.pack("<I", seq & 0xFFFFFFFF)
        if not self.server_side:
            h += struct.pack("<H", self.qport)
        return h

    def transmit(self, payload):
        """The datagrams of one message; the sequence the message carries is
        `outgoing_seq` before the call."""
        n = len(payload)
        if n > MAX_MESSAGE_LENGTH:
            raise NetchanError("Netchan_Transmit: length = %i" % n)
        seq = self.outgoing_seq
        self.outgoing_seq += 1
        if n < FRAGMENT_LENGTH:
            return [self._header(seq) + bytes(payload)]
        packets = []
        start = 0
        while True:
            part = min(FRAGMENT_LENGTH, n - start)
            packets.append(self._header(seq | FRAGMENT_FLAG) + struct.pack("<HH", start, part)
                           + bytes(payload[start:start + part]))
            start += part
            if part < FRAGMENT_LENGTH:
                break
        return packets

    # -- receiving -------------------------------------------------------------
    def process(self, packet):
        """(sequence, body) when `packet` completes a message, else None.
        The body is what follows the sequence (and for fragments the joined
        payload)."""
        if len(packet) < 4:
            return None
        seq = struct.unpack_from("<I", packet, 0)[0]
        pos = 4
        if self.server_side:
            pos += 2
        fragment = bool(seq & FRAGMENT_FLAG)
        seq &= ~FRAGMENT_FLAG
        if fragment:
            if len(packet) < pos + 4:
                self.fragment_errors += 1
                return None
            start, length = struct.unpack_from("<hh", packet, pos)
            pos += 4
        if seq <= self.incoming_seq:
            self.out_of_order += 1
            return None
        self.dropped = seq - (self.incoming_seq + 1)
        if not fragment:
            if self.dropped > 0:
                self.dropped_total += self.dropped
            self.incoming_seq = seq
            return seq, bytes(packet[pos:])
        self.fragments_in += 1
        if seq != self._frag_seq:
            self._frag_seq = seq
            self._frag_buf = bytearray()
        if start != len(self._frag_buf):
            self.fragment_errors += 1
            return None
        if length < 0 or pos + length > len(packet) or start + length > MAX_MESSAGE_LENGTH:
            self.fragment_errors += 1
            return None
        self._frag_buf += packet[pos:pos + length]
        if length == FRAGMENT_LENGTH:
            return None
        body = bytes(self._frag_buf)
        self._frag_buf = bytearray()
        self._frag_seq = None
        if self.dropped > 0:
            self.dropped_total += self.dropped
        self.incoming_seq = seq
        self.fragmented_in += 1
        return seq, body
