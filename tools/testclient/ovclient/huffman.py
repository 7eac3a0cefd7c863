"""Huffman coding of the game protocol.

Two coders share one adaptive tree algorithm:

* the static message coder: a tree trained once from a fixed frequency
  table and never changed again; every whole byte of a bit-mode message is
  written with its code (see msg.py).  Encoding and decoding here go through
  precomputed tables: symbol -> (code bits, length) and the next 11 stream
  bits -> (symbol, length).
* the adaptive block coder that compresses the connect request: a fresh
  tree per block, updated after every byte.

Bit streams are least significant bit first: bit n lives in byte n // 8 at
position n % 8.  A code is the path from the root, 1 for a right child and
0 for a left one, first step first.
"""

import hashlib
import json
import os
import tempfile

NYT = 256
INTERNAL = 257
MAX_NODES = 768

# Frequencies the static coder is trained from, index = byte value.
FREQUENCIES = (
    250315, 41193, 6292, 7106, 3730, 3750, 6110, 23283, 33317, 6950, 7838, 9714, 9257, 17259, 3949, 1778,
    8288, 1604, 1590, 1663, 1100, 1213, 1238, 1134, 1749, 1059, 1246, 1149, 1273, 4486, 2805, 3472,
    21819, 1159, 1670, 1066, 1043, 1012, 1053, 1070, 1726, 888, 1180, 850, 960, 780, 1752, 3296,
    10630, 4514, 5881, 2685, 4650, 3837, 2093, 1867, 2584, 1949, 1972, 940, 1134, 1788, 1670, 1206,
    5719, 6128, 7222, 6654, 3710, 3795, 1492, 1524, 2215, 1140, 1355, 971, 2180, 1248, 1328, 1195,
    1770, 1078, 1264, 1266, 1168, 965, 1155, 1186, 1347, 1228, 1529, 1600, 2617, 2048, 2546, 3275,
    2410, 3585, 2504, 2800, 2675, 6146, 3663, 2840, 14253, 3164, 2221, 1687, 3208, 2739, 3512, 4796,
    4091, 3515, 5288, 4016, 7937, 6031, 5360, 3924, 4892, 3743, 4566, 4807, 5852, 6400, 6225, 8291,
    23243, 7838, 7073, 8935, 5437, 4483, 3641, 5256, 5312, 5328, 5370, 3492, 2458, 1694, 1821, 2121,
    1916, 1149, 1516, 1367, 1236, 1029, 1258, 1104, 1245, 1006, 1149, 1025, 1241, 952, 1287, 997,
    1713, 1009, 1187, 879, 1099, 929, 1078, 951, 1656, 930, 1153, 1030, 1262, 1062, 1214, 1060,
    1621, 930, 1106, 912, 1034, 892, 1158, 990, 1175, 850, 1121, 903, 1087, 920, 1144, 1056,
    3462, 2240, 4397, 12136, 7758, 1345, 1307, 3278, 1950, 886, 1023, 1112, 1077, 1042, 1061, 1071,
    1484, 1001, 1096, 915, 1052, 995, 1070, 876, 1111, 851, 1059, 805, 1112, 923, 1103, 817,
    1899, 1872, 976, 841, 1127, 956, 1159, 950, 7791, 954, 1289, 933, 1127, 3207, 1020, 927,
    1355, 768, 1040, 745, 952, 805, 1073, 740, 1013, 805, 1008, 796, 996, 1057, 11457, 13504,
)


class AdaptiveTree:
    """One adaptive Huffman tree.

    Nodes are indexes into parallel lists; -1 is "none".  Nodes of equal
    weight are adjacent in the rank list and share a head slot that holds
    the block's leader (the member furthest along `next`).
    """

    __slots__ = ("left", "right", "parent", "next", "prev", "head", "weight", "symbol",
                 "slots", "free_slots", "next_node", "root", "rank_first", "symbol_node")

    def __init__(self):
        n = MAX_NODES
        self.left = [-1] * n
        self.right = [-1] * n
        self.parent = [-1] * n
        self.next = [-1] * n
        self.prev = [-1] * n
        self.head = [-1] * n
        self.weight = [0] * n
        self.symbol = [0] * n
        self.slots = []          # head slot -> leader node
        self.free_slots = []     # released head slots, most recent last
        self.symbol_node = [-1] * 257
        # Node 0 is the lone NYT leaf and the root.
        self.next_node = 1
        self.root = 0
        self.rank_first = 0
        self.symbol[0] = NYT
        self.symbol_node[NYT] = 0

    # -- head slots ---------------------------------------------------------
    def _take_slot(self, node):
        if self.free_slots:
            s = self.free_slots.pop()
            self.slots[s] = node
        else:
            s = len(self.slots)
            self.slots.append(node)
        return s

    def _release_slot(self, s):
        self.slots[s] = -1
        self.free_slots.append(s)

    # -- structure changes --------------------------------------------------
    def _swap_tree(self, first, second):
        left, right, parent = self.left, self.right, self.parent
        p1 = parent[first]
        p2 = parent[second]
        if p1 != -1:
            if left[p1] == first:
                left[p1] = second
            else:
                right[p1] = second
        else:
            self.root = second
        if p2 != -1:
            if left[p2] == second:
                left[p2] = first
            else:
                right[p2] = first
        else:
            self.root = first
        parent[first] = p2
        parent[second] = p1

    def _swap_list(self, a, b):
        nx, pv = self.next, self.prev
        nx[a], nx[b] = nx[b], nx[a]
        pv[a], pv[b] = pv[b], pv[a]
        if nx[a] == a:
            nx[a] = b
        if nx[b] == b:
            nx[b] = a
        if nx[a] != -1:
            pv[nx[a]] = a
        if nx[b] != -1:
            pv[nx[b]] = b
        if pv[a] != -1:
            nx[pv[a]] = a
        if pv[b] != -1:
            nx[pv[b]] = b

    def _increment(self, node):
        # The rule is recursive (a node, then its parent, then a fix-up of
        # the node once the parent is done); the fix-ups run here in reverse
        # order of the climb, which is the order the recursion unwinds in.
        nx, pv, hd, wt, par, slots = self.next, self.prev, self.head, self.weight, self.parent, self.slots
        climbed = []
        while node != -1:
            w = wt[node]
            n = nx[node]
            if n != -1 and wt[n] == w:
                leader = slots[hd[node]]
                if leader != par[node]:
                    self._swap_tree(leader, node)
                self._swap_list(leader, node)
            p = pv[node]
            if p != -1 and wt[p] == w:
                slots[hd[node]] = p
            else:
                self._release_slot(hd[node])
            w += 1
            wt[node] = w
            n = nx[node]
            if n != -1 and wt[n] == w:
                hd[node] = hd[n]
            else:
                hd[node] = self._take_slot(node)
            up = par[node]
            if up == -1:
                break
            climbed.append((node, up))
            node = up
        for node, up in reversed(climbed):
            if pv[node] == up:
                self._swap_list(node, up)
                if slots[hd[node]] == node:
                    slots[hd[node]] = up

    def add_ref(self, byte):
        """Counts one occurrence of `byte`."""
        leaf = self.symbol_node[byte]
        if leaf != -1:
            self._increment(leaf)
            return
        nx, pv, hd, wt, par = self.next, self.prev, self.head, self.weight, self.parent
        nyt = self.rank_first
        lf = self.next_node
        inner = lf + 1
        if inner >= MAX_NODES:
            raise ValueError("huffman tree full")
        self.next_node += 2

        self.symbol[inner] = INTERNAL
        wt[inner] = 1
        nx[inner] = nx[nyt]
        if nx[nyt] != -1:
            pv[nx[nyt]] = inner
            if wt[nx[nyt]] == 1:
                hd[inner] = hd[nx[nyt]]
            else:
                hd[inner] = self._take_slot(inner)
        else:
            hd[inner] = self._take_slot(inner)
        nx[nyt] = inner
        pv[inner] = nyt

        self.symbol[lf] = byte
        wt[lf] = 1
        nx[lf] = inner
        pv[inner] = lf
        hd[lf] = hd[inner]
        nx[nyt] = lf
        pv[lf] = nyt
        self.left[lf] = self.right[lf] = -1

        p = par[nyt]
        if p != -1:
            if self.left[p] == nyt:
                self.left[p] = inner
            else:
                self.right[p] = inner
        else:
            self.root = inner
        self.right[inner] = lf
        self.left[inner] = nyt
        par[inner] = p
        par[nyt] = inner
        par[lf] = inner
        self.symbol_node[byte] = lf
        if p != -1:
            self._increment(p)

    # -- codes --------------------------------------------------------------
    def code_of(self, node):
        """(bits, length) of the path to `node`, first step in bit 0."""
        path = []
        par, right = self.parent, self.right
        while par[node] != -1:
            p = par[node]
            path.append(1 if right[p] == node else 0)
            node = p
        bits = 0
        for i, b in enumerate(reversed(path)):
            bits |= b << i
        return bits, len(path)

    def transmit(self, byte, out):
        """Writes the code of `byte` (the NYT code and 8 raw bits, most
        significant first, when the byte has not been seen) to `out`."""
        leaf = self.symbol_node[byte]
        if leaf != -1:
            out.put(*self.code_of(leaf))
        else:
            out.put(*self.code_of(self.symbol_node[NYT]))
            for i in range(7, -1, -1):
                out.put((byte >> i) & 1, 1)

    def receive(self, bits):
        """Decodes one symbol from the bit source `bits`; None when a child
        to walk to is missing."""
        node = self.root
        if node == -1:
            return None
        while self.symbol[node] == INTERNAL:
            node = self.right[node] if bits.get() else self.left[node]
            if node == -1:
                return None
        return self.symbol[node]


class _BitOut:
    """Least-significant-first bit writer over a bytearray."""

    def __init__(self, start_bit=0):
        self.data = bytearray((start_bit + 7) // 8)
        self.pos = start_bit

    def put(self, bits, length):
        for i in range(length):
            byte = self.pos >> 3
            if byte >= len(self.data):
                self.data.append(0)
            if (bits >> i) & 1:
                self.data[byte] |= 1 << (self.pos & 7)
            self.pos += 1


class _BitIn:
    def __init__(self, data, pos):
        self.data = data
        self.pos = pos

    def get(self):
        byte = self.pos >> 3
        bit = (self.data[byte] >> (self.pos & 7)) & 1 if byte < len(self.data) else 0
        self.pos += 1
        return bit


def compress(block):
    """The adaptive block coding of `block`: a big-endian 16-bit count,
    then the codes from bit 16 on.  The result holds the bytes with bits
    plus one zero byte when the bits end exactly on a byte boundary."""
    n = len(block)
    if n == 0:
        return b""
    tree = AdaptiveTree()
    out = _BitOut(16)
    out.data[0] = (n >> 8) & 0xFF
    out.data[1] = n & 0xFF
    for b in block:
        tree.transmit(b, out)
        tree.add_ref(b)
    length = (out.pos + 8) // 8
    data = bytes(out.data[:length])
    return data + b"\0" * (length - len(data))


def decompress(block, room=None):
    """Decodes an adaptive block.  `room` bounds the count (the room after
    the block's offset in the receiving buffer).  Input that runs out ends
    the output, the rest is zero bytes; a missing child decodes as 0."""
    n = len(block)
    if n <= 0:
        return b""
    count = block[0] * 256 + (block[1] if n > 1 else 0)
    if room is not None:
        count = min(count, room)
    tree = AdaptiveTree()
    bits = _BitIn(block, 16)
    out = bytearray(count)
    for j in range(count):
        if (bits.pos >> 3) > n:
            break
        sym = tree.receive(bits)
        if sym is None:
            sym = 0
        elif sym == NYT:
            sym = 0
            for _ in range(8):
                sym = (sym << 1) | bits.get()
        out[j] = sym
        tree.add_ref(sym)
    return bytes(out)


# -- the static message coder ----------------------------------------------

def train_static_tree(frequencies=FREQUENCIES):
    """The trained tree: every byte value b counted frequencies[b] times,
    in byte order."""
    tree = AdaptiveTree()
    for b, count in enumerate(frequencies):
        tree.add_ref(b)
        leaf = tree.symbol_node[b]
        for _ in range(count - 1):
            tree._increment(leaf)
    return tree


def _codes_from_tree(tree):
    return [tree.code_of(tree.symbol_node[s]) for s in range(257)]


def _cache_path():
    # Training takes a few seconds in pure Python; the resulting code table
    # is cached per version of this file and of the frequency table.
    h = hashlib.sha256()
    with open(__file__, "rb") as f:
        h.update(f.read())
    return os.path.join(tempfile.gettempdir(), "ovclient-huffman-%s.json" % h.hexdigest()[:16])


def static_codes(use_cache=True):
    """[(bits, length)] for the 256 bytes and NYT of the trained coder."""
    path = _cache_path()
    if use_cache:
        try:
            with open(path) as f:
                codes = [tuple(c) for c in json.load(f)]
            if len(codes) == 257:
                return codes
        except (OSError, ValueError, TypeError):
            pass
    codes = _codes_from_tree(train_static_tree())
    if use_cache:
        tmp = "%s.%d.tmp" % (path, os.getpid())
        try:
            with open(tmp, "w") as f:
                json.dump(codes, f)
            os.replace(tmp, path)
        except OSError:
            pass
    return codes


def build_decode_table(codes):
    """Table indexed by the next 11 stream bits: symbol | (length << 9).
    The trained tree is complete, so every index decodes."""
    table = [-1] * 2048
    for sym, (bits, length) in enumerate(codes):
        if length > 11:
            raise ValueError("code longer than 11 bits")
        for hi in range(1 << (11 - length)):
            table[bits | (hi << length)] = sym | (length << 9)
    if -1 in table:
        raise ValueError("static coder is not complete")
    return table


CODES = static_codes()
ENCODE = CODES[:256]
DECODE = build_decode_table(CODES)
