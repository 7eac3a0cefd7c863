// Adaptive Huffman coder.
//
// One tree algorithm serves two purposes: the static message coder msgHuff,
// trained once from msg_hData and then fixed, which codes every whole byte
// the message buffer writes in bit mode, and a per-call adaptive code that
// compresses the client's connect request. The bits on the wire follow from
// the exact shape of the trees, so every step, order and tie-break of the
// update below is part of the protocol.
//
// Bit streams: bit n lives in byte n / 8 at bit position n % 8, least
// significant bit first. A code is the path from the root down to a leaf,
// 1 for a right child and 0 for a left one, first step first.
//
// Every routine takes a bound in bits besides the buffer: bits at or past the
// bound are neither stored nor read (reads yield 0 there), while the cursor
// still advances, so a caller can see that a stream ran past its end without
// any memory outside the buffer being touched.
#include <cstdint>
#include <cstring>

#include "core/core.h"
#include "net/net.h"
#include "net/huffman_local.h"

huff_pair_t msgHuff;
bool msgInit = false;

// Occurrence counts that shape the static message code, indexed by byte.
const int msg_hData[256] = {
    250315, 41193, 6292,  7106,  3730,  3750,  6110,  23283, 33317, 6950,  7838,  9714,  9257,  17259, 3949,  1778,
    8288,   1604,  1590,  1663,  1100,  1213,  1238,  1134,  1749,  1059,  1246,  1149,  1273,  4486,  2805,  3472,
    21819,  1159,  1670,  1066,  1043,  1012,  1053,  1070,  1726,  888,   1180,  850,   960,   780,   1752,  3296,
    10630,  4514,  5881,  2685,  4650,  3837,  2093,  1867,  2584,  1949,  1972,  940,   1134,  1788,  1670,  1206,
    5719,   6128,  7222,  6654,  3710,  3795,  1492,  1524,  2215,  1140,  1355,  971,   2180,  1248,  1328,  1195,
    1770,   1078,  1264,  1266,  1168,  965,   1155,  1186,  1347,  1228,  1529,  1600,  2617,  2048,  2546,  3275,
    2410,   3585,  2504,  2800,  2675,  6146,  3663,  2840,  14253, 3164,  2221,  1687,  3208,  2739,  3512,  4796,
    4091,   3515,  5288,  4016,  7937,  6031,  5360,  3924,  4892,  3743,  4566,  4807,  5852,  6400,  6225,  8291,
    23243,  7838,  7073,  8935,  5437,  4483,  3641,  5256,  5312,  5328,  5370,  3492,  2458,  1694,  1821,  2121,
    1916,   1149,  1516,  1367,  1236,  1029,  1258,  1104,  1245,  1006,  1149,  1025,  1241,  952,   1287,  997,
    1713,   1009,  1187,  879,   1099,  929,   1078,  951,   1656,  930,   1153,  1030,  1262,  1062,  1214,  1060,
    1621,   930,   1106,  912,   1034,  892,   1158,  990,   1175,  850,   1121,  903,   1087,  920,   1144,  1056,
    3462,   2240,  4397,  12136, 7758,  1345,  1307,  3278,  1950,  886,   1023,  1112,  1077,  1042,  1061,  1071,
    1484,   1001,  1096,  915,   1052,  995,   1070,  876,   1111,  851,   1059,  805,   1112,  923,   1103,  817,
    1899,   1872,  976,   841,   1127,  956,   1159,  950,   7791,  954,   1289,  933,   1127,  3207,  1020,  927,
    1355,   768,   1040,  745,   952,   805,   1073,  740,   1013,  805,   1008,  796,   996,   1057,  11457, 13504,
};

// The shared bit cursor of the routines that work "at the cursor"; the
// offset-taking routines load it from the caller's offset and store it back.
int huff_cursor = 0;
static int &bloc = huff_cursor;

// ---------------------------------------------------------------------------
// Bits
// ---------------------------------------------------------------------------
// Writing bit 0 of a byte first clears that byte, so a buffer needs no
// clearing before bits go into it.
static void Huff_addBit(int bit, byte *fout, int maxoffset) {
  if (bloc >= 0 && bloc < maxoffset) {
    if ((bloc & 7) == 0) fout[bloc >> 3] = 0;
    fout[bloc >> 3] |= (byte)((bit & 1) << (bloc & 7));
  }
  bloc++;
}

static int Huff_readBit(const byte *fin, int maxoffset) {
  int bit = 0;
  if (bloc >= 0 && bloc < maxoffset) bit = (fin[bloc >> 3] >> (bloc & 7)) & 1;
  bloc++;
  return bit;
}

void Huff_putBit(int bit, byte *fout, int *offset, int maxoffset) {
  bloc = *offset;
  Huff_addBit(bit, fout, maxoffset);
  *offset = bloc;
}

int Huff_getBit(const byte *fin, int *offset, int maxoffset) {
  bloc = *offset;
  int bit = Huff_readBit(fin, maxoffset);
  *offset = bloc;
  return bit;
}

// Several bits at once, with exactly the effect of as many single-bit calls.
// When all the bits lie inside the bound the bytes are handled whole: the
// first byte keeps its bits below the cursor (and is cleared when the bits
// start on its bit 0), the following ones are cleared and set.
void Huff_putBits(unsigned bits, int length, byte *fout, int *offset, int maxoffset) {
  if (length > 16) length = 16;
  const int pos = *offset;
  if (length > 0 && pos >= 0 && length <= maxoffset - pos) {
    const int shift = pos & 7;
    const uint32_t v = (bits & ((1u << length) - 1)) << shift;
    byte *p = fout + (pos >> 3);
    p[0] = shift ? (byte)(p[0] | v) : (byte)v;
    if (shift + length > 8) p[1] = (byte)(v >> 8);
    if (shift + length > 16) p[2] = (byte)(v >> 16);
    bloc = pos + length;
  } else {
    bloc = pos;
    for (int i = 0; i < length; i++) Huff_addBit((int)(bits >> i) & 1, fout, maxoffset);
  }
  *offset = bloc;
}

// The length (0..16) bits at pos, the first in bit 0; bits outside the bound
// read as 0.
static unsigned Huff_peekBits(const byte *fin, int pos, int length, int maxoffset) {
  unsigned v = 0;
  if (pos >= 0 && (pos >> 3) + 3 <= (maxoffset >> 3)) {
    const byte *p = fin + (pos >> 3);
    v = ((unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16) >> (pos & 7);
  } else {
    for (int i = 0; i < length; i++) {
      const int at = pos + i;
      if (at >= 0 && at < maxoffset) v |= (unsigned)((fin[at >> 3] >> (at & 7)) & 1) << i;
    }
  }
  return v & ((1u << length) - 1);
}

unsigned Huff_getBits(const byte *fin, int *offset, int length, int maxoffset) {
  if (length < 0) length = 0;
  if (length > 16) length = 16;
  const unsigned v = Huff_peekBits(fin, *offset, length, maxoffset);
  bloc = *offset + length;
  *offset = bloc;
  return v;
}

// ---------------------------------------------------------------------------
// Tables of the trained trees
// ---------------------------------------------------------------------------
// The trained trees never change after training, so a symbol's code need not
// be walked node by node. Once training is done, each tree gets a table:
// - the compressor's: per symbol, its code (first bit in bit 0) and length;
// - the decompressor's: indexed by the next HUFF_LOOKUP_BITS bits of the
//   stream, the symbol whose code those bits begin with and its length,
//   and, when the code of a second symbol also fits in those bits, that
//   symbol too, so that runs of short codes go two at a time.
// Every code of the trained trees is at most 11 bits long, so one look-up
// decodes any symbol. A table is built only when every code fits, and an
// update of its tree drops it; a tree without a table is walked. Coding by
// table writes and reads exactly the bits the walk does, including the rule
// that bits outside the stream's bound are neither stored nor read.
// (The table layout is in net/huffman_local.h.)
huff_code_t huff_codes[HUFF_NYT + 1];
uint32_t huff_lookup[1 << HUFF_LOOKUP_BITS];
const huff_tree_t *huff_codesTree;
const huff_tree_t *huff_lookupTree;

static void Huff_forgetTables(const huff_tree_t *tree) {
  if (tree == huff_codesTree) huff_codesTree = nullptr;
  if (tree == huff_lookupTree) huff_lookupTree = nullptr;
}

// The code of a node as bits (first bit in bit 0) and length; false when it
// is longer than the tables hold.
static bool Huff_codeOf(const huff_node_t *node, huff_code_t *code) {
  unsigned bits = 0;
  int length = 0;
  for (; node->parent; node = node->parent) {
    if (length == HUFF_LOOKUP_BITS) return false;
    bits = (bits << 1) | (node->parent->right == node ? 1u : 0u);
    length++;
  }
  code->bits = (uint16_t)bits;
  code->length = (uint8_t)length;
  return true;
}

static void Huff_buildCodes(const huff_tree_t *tree) {
  huff_codesTree = nullptr;
  for (int symbol = 0; symbol <= HUFF_NYT; symbol++) {
    huff_codes[symbol] = {0, 0};
    if (tree->symbolNode[symbol] && !Huff_codeOf(tree->symbolNode[symbol], &huff_codes[symbol])) return;
  }
  huff_codesTree = tree;
}

// Each leaf fills every entry whose low bits are its code. The trained tree
// is full (every inner node has two children), so the leaves cover the
// whole table; a table with a gap is not used. A second pass adds the
// following symbol wherever its code fits in the bits after the first.
static void Huff_buildLookup(const huff_tree_t *tree) {
  huff_lookupTree = nullptr;
  if (!tree->root || tree->root->symbol != HUFF_INTERNAL) return;
  memset(huff_lookup, 0, sizeof(huff_lookup));
  int filled = 0;
  for (int symbol = 0; symbol <= HUFF_NYT; symbol++) {
    const huff_node_t *leaf = tree->symbolNode[symbol];
    huff_code_t code;
    if (!leaf) continue;
    if (!Huff_codeOf(leaf, &code)) return;
    for (int high = 0; high < 1 << (HUFF_LOOKUP_BITS - code.length); high++) {
      huff_lookup[code.bits | high << code.length] = (uint32_t)code.length << LOOKUP_LENGTH |
                                                     1u << LOOKUP_COUNT | (uint32_t)symbol << LOOKUP_FIRST |
                                                     (uint32_t)code.length << LOOKUP_FIRST_LENGTH;
      filled++;
    }
  }
  if (filled != 1 << HUFF_LOOKUP_BITS) return;
  for (uint32_t index = 0; index <= HUFF_LOOKUP_MASK; index++) {
    const uint32_t e = huff_lookup[index];
    const int first = Lookup_FirstLength(e);
    // The entry for the bits after the first code, with zeros shifted in at
    // the top; its symbol counts only when its code ends inside our bits.
    const uint32_t next = huff_lookup[index >> first];
    const int second = Lookup_FirstLength(next);
    if (first + second <= HUFF_LOOKUP_BITS) {
      huff_lookup[index] = (uint32_t)(first + second) << LOOKUP_LENGTH | 2u << LOOKUP_COUNT |
                           (uint32_t)Lookup_First(e) << LOOKUP_FIRST |
                           (uint32_t)Lookup_First(next) << LOOKUP_SECOND |
                           (uint32_t)first << LOOKUP_FIRST_LENGTH;
    }
  }
  huff_lookupTree = tree;
}

bool Huff_haveTables() { return huff_codesTree == &msgHuff.compressor && huff_lookupTree == &msgHuff.decompressor; }

// ---------------------------------------------------------------------------
// Tree upkeep
// ---------------------------------------------------------------------------
static void Huff_initTree(huff_tree_t *tree) {
  memset(tree, 0, sizeof(*tree));
  huff_node_t *nyt = &tree->nodes[tree->nextNode++];
  nyt->symbol = HUFF_NYT;
  nyt->weight = 0;
  tree->root = nyt;
  tree->rankFirst = nyt;
  tree->symbolNode[HUFF_NYT] = nyt;
}

// A head slot from the free list when it holds one, else the next unused one.
static huff_slot_t *Huff_takeSlot(huff_tree_t *tree) {
  if (tree->freeHeadSlots) {
    huff_slot_t *slot = tree->freeHeadSlots;
    tree->freeHeadSlots = slot->nextFree;
    return slot;
  }
  return &tree->headSlots[tree->nextHeadSlot++];
}

static void Huff_releaseSlot(huff_tree_t *tree, huff_slot_t *slot) {
  slot->nextFree = tree->freeHeadSlots;
  tree->freeHeadSlots = slot;
}

// Exchanges two nodes' places in the tree. The order of the steps matters
// when both share a parent: the second step sees the first one's change, so
// nothing moves when first is the left child, and the two children trade
// places when first is the right one.
static void Huff_swapInTree(huff_tree_t *tree, huff_node_t *first, huff_node_t *second) {
  huff_node_t *p1 = first->parent;
  huff_node_t *p2 = second->parent;
  if (p1) {
    if (p1->left == first) {
      p1->left = second;
    } else {
      p1->right = second;
    }
  } else {
    tree->root = second;
  }
  if (p2) {
    if (p2->left == second) {
      p2->left = first;
    } else {
      p2->right = first;
    }
  } else {
    tree->root = first;
  }
  first->parent = p2;
  second->parent = p1;
}

// Exchanges two nodes' places in the rank list (adjacent ones included).
static void Huff_swapInList(huff_node_t *a, huff_node_t *b) {
  huff_node_t *t = a->next;
  a->next = b->next;
  b->next = t;
  t = a->prev;
  a->prev = b->prev;
  b->prev = t;
  if (a->next == a) a->next = b;
  if (b->next == b) b->next = a;
  if (a->next) a->next->prev = a;
  if (b->next) b->next->prev = b;
  if (a->prev) a->prev->next = a;
  if (b->prev) b->prev->next = b;
}

// Raises a node's weight by one, moving it to the far end of its weight
// block first so that the rank list stays ordered, then does the same for
// its parent.
static void Huff_increment(huff_tree_t *tree, huff_node_t *node) {
  if (!node) return;
  if (node->next && node->next->weight == node->weight) {
    huff_node_t *leader = node->head->node;
    if (leader != node->parent) Huff_swapInTree(tree, leader, node);
    Huff_swapInList(leader, node);
  }
  if (node->prev && node->prev->weight == node->weight) {
    node->head->node = node->prev;
  } else {
    Huff_releaseSlot(tree, node->head);
  }
  node->weight++;
  if (node->next && node->next->weight == node->weight) {
    node->head = node->next->head;
  } else {
    node->head = Huff_takeSlot(tree);
    node->head->node = node;
  }
  if (node->parent) {
    Huff_increment(tree, node->parent);
    if (node->prev == node->parent) {
      Huff_swapInList(node, node->parent);
      if (node->head->node == node) node->head->node = node->parent;
    }
  }
}

void Huff_addRef(huff_tree_t *tree, byte ch) {
  Huff_forgetTables(tree);
  if (tree->symbolNode[ch]) {
    Huff_increment(tree, tree->symbolNode[ch]);
    return;
  }
  // First occurrence: the NYT leaf splits into an inner node holding the NYT
  // leaf on the left and the new symbol's leaf on the right. 513 of the
  // nodes are enough for every symbol, so the store never runs out.
  huff_node_t *nyt = tree->rankFirst;
  huff_node_t *leaf = &tree->nodes[tree->nextNode];
  huff_node_t *inner = &tree->nodes[tree->nextNode + 1];
  tree->nextNode += 2;

  inner->symbol = HUFF_INTERNAL;
  inner->weight = 1;
  inner->next = nyt->next;
  if (nyt->next) {
    nyt->next->prev = inner;
    if (nyt->next->weight == 1) {
      inner->head = nyt->next->head;
    } else {
      inner->head = Huff_takeSlot(tree);
      inner->head->node = inner;
    }
  } else {
    inner->head = Huff_takeSlot(tree);
    inner->head->node = inner;
  }
  nyt->next = inner;
  inner->prev = nyt;

  leaf->symbol = ch;
  leaf->weight = 1;
  leaf->next = inner;
  inner->prev = leaf;
  leaf->head = inner->head;
  nyt->next = leaf;
  leaf->prev = nyt;
  leaf->left = leaf->right = nullptr;

  if (nyt->parent) {
    if (nyt->parent->left == nyt) {
      nyt->parent->left = inner;
    } else {
      nyt->parent->right = inner;
    }
  } else {
    tree->root = inner;
  }
  inner->right = leaf;
  inner->left = nyt;
  inner->parent = nyt->parent;
  nyt->parent = inner;
  leaf->parent = inner;

  tree->symbolNode[ch] = leaf;
  Huff_increment(tree, inner->parent);
}

void Huff_Init(huff_pair_t *huff) {
  Huff_forgetTables(&huff->compressor);
  Huff_forgetTables(&huff->decompressor);
  Huff_initTree(&huff->compressor);
  Huff_initTree(&huff->decompressor);
}

// ---------------------------------------------------------------------------
// Coding
// ---------------------------------------------------------------------------
// Writes the path from the root down to node at the shared cursor.
static void Huff_send(const huff_node_t *node, const huff_node_t *child, byte *fout, int maxoffset) {
  if (node->parent) Huff_send(node->parent, node, fout, maxoffset);
  if (child) Huff_addBit(node->right == child ? 1 : 0, fout, maxoffset);
}

// Writes a byte's code at the shared cursor; a byte the tree has not seen
// goes as the NYT code and the byte's eight bits, most significant first.
static void Huff_transmit(const huff_tree_t *tree, int ch, byte *fout, int maxoffset) {
  if (tree->symbolNode[ch]) {
    Huff_send(tree->symbolNode[ch], nullptr, fout, maxoffset);
    return;
  }
  Huff_send(tree->symbolNode[HUFF_NYT], nullptr, fout, maxoffset);
  for (int i = 7; i >= 0; i--) Huff_addBit((ch >> i) & 1, fout, maxoffset);
}

void Huff_treeTransmit(const huff_tree_t *tree, int ch, byte *fout, int *offset, int maxoffset) {
  bloc = *offset;
  if (tree->symbolNode[ch]) Huff_send(tree->symbolNode[ch], nullptr, fout, maxoffset);
  *offset = bloc;
}

void Huff_offsetTransmit(const huff_tree_t *tree, int ch, byte *fout, int *offset, int maxoffset) {
  if (tree == huff_codesTree && ch >= 0 && ch <= HUFF_NYT) {
    // A symbol the tree lacks has length 0 and writes nothing, as the walk.
    Huff_putBits(huff_codes[ch].bits, huff_codes[ch].length, fout, offset, maxoffset);
    return;
  }
  Huff_treeTransmit(tree, ch, fout, offset, maxoffset);
}

// Walks from node down to a leaf at the shared cursor. A missing child (or
// root) gives 0 and false; a root that is a leaf reads no bit at all.
static bool Huff_walk(const huff_node_t *node, int *ch, const byte *fin, int maxoffset) {
  while (node && node->symbol == HUFF_INTERNAL) {
    node = Huff_readBit(fin, maxoffset) ? node->right : node->left;
  }
  if (!node) {
    *ch = 0;
    return false;
  }
  *ch = node->symbol;
  return true;
}

int Huff_Receive(const huff_node_t *node, int *ch, const byte *fin, int maxoffset) {
  Huff_walk(node, ch, fin, maxoffset);
  return *ch;
}

void Huff_treeReceive(const huff_node_t *node, int *ch, const byte *fin, int *offset, int maxoffset) {
  bloc = *offset;
  if (Huff_walk(node, ch, fin, maxoffset)) *offset = bloc;
}

// Decodes a symbol from the table: the next HUFF_LOOKUP_BITS bits, those
// outside the bound taken as 0, as the walk takes them.
static void Huff_tableReceive(int *ch, const byte *fin, int *offset, int maxoffset) {
  const int pos = *offset;
  const uint32_t entry = huff_lookup[Huff_peekBits(fin, pos, HUFF_LOOKUP_BITS, maxoffset)];
  *ch = Lookup_First(entry);
  bloc = pos + Lookup_FirstLength(entry);
  *offset = bloc;
}

void Huff_offsetReceive(const huff_node_t *node, int *ch, const byte *fin, int *offset, int maxoffset) {
  if (node && huff_lookupTree && node == huff_lookupTree->root) {
    Huff_tableReceive(ch, fin, offset, maxoffset);
    return;
  }
  Huff_treeReceive(node, ch, fin, offset, maxoffset);
}

// The message-buffer values away from the tables' fast case (see
// net/huffman_local.h): raw bits through Huff_putBits / Huff_getBits, each
// byte as one symbol.
void Huff_putValueSlow(unsigned value, int raw, int count, byte *fout, int *offset, int maxoffset) {
  if (raw) {
    Huff_putBits(value, raw, fout, offset, maxoffset);
    value >>= raw;
  }
  for (int k = 0; k < count; k++, value >>= 8) {
    Huff_offsetTransmit(&msgHuff.compressor, (int)(value & 255), fout, offset, maxoffset);
  }
}

unsigned Huff_getValueSlow(const byte *fin, int *offset, int raw, int count, int maxoffset) {
  unsigned value = 0;
  if (raw) value = Huff_getBits(fin, offset, raw, maxoffset);
  for (int k = 0; k < count; k++) {
    int symbol;
    Huff_offsetReceive(msgHuff.decompressor.root, &symbol, fin, offset, maxoffset);
    value |= (unsigned)symbol << (raw + 8 * k);
  }
  return value;
}

// Runs of symbols. Inside the bound, the table coders keep the bits in a
// register: the encoder gathers codes and stores each two bytes once they
// are complete, the decoder loads four bytes at a time and takes symbols
// from the low bits. Symbols near the bound go one by one.
void Huff_offsetTransmitBytes(const huff_tree_t *tree, const byte *bytes, int count, byte *fout, int *offset,
                              int maxoffset) {
  int i = 0;
  int pos = *offset;
  if (tree == huff_codesTree && pos >= 0 && count > 0) {
    // Codes that surely end inside the bound, each at most the table's width.
    int run = count;
    if ((int64_t)run * HUFF_LOOKUP_BITS > (int64_t)maxoffset - pos) run = (maxoffset - pos) / HUFF_LOOKUP_BITS;
    if (run > 0) {
      byte *p = fout + (pos >> 3);
      int n = pos & 7;
      // Bits before the cursor stay; a byte started on its bit 0 is cleared.
      uint32_t acc = n ? p[0] : 0;
      for (; i < run; i++) {
        const huff_code_t code = huff_codes[bytes[i]];
        acc |= (uint32_t)code.bits << n;
        n += code.length;
        if (n >= 16) {
          p[0] = (byte)acc;
          p[1] = (byte)(acc >> 8);
          p += 2;
          acc >>= 16;
          n -= 16;
        }
      }
      // The bytes still holding bits; nothing past the last bit is touched.
      if (n > 0) p[0] = (byte)acc;
      if (n > 8) p[1] = (byte)(acc >> 8);
      pos = (int)(p - fout) * 8 + n;
      bloc = pos;
      *offset = pos;
    }
  }
  for (; i < count; i++) Huff_offsetTransmit(tree, bytes[i], fout, offset, maxoffset);
}


void Huff_offsetReceiveBytes(const huff_node_t *node, byte *bytes, int count, const byte *fin, int *offset,
                             int maxoffset) {
  int i = 0;
  const int pos = *offset;
  if (node && huff_lookupTree && node == huff_lookupTree->root && pos >= 0 && count >= 4) {
    // Four-byte loads stay inside the bytes wholly within the bound.
    const int last = (maxoffset >> 3) - 4;
    if ((pos >> 3) <= last) {
      const uint32_t *table = huff_lookup;
      const byte *p = fin + (pos >> 3);
      const byte *const pLast = fin + last;
      byte *out = bytes;
      byte *const outLast = bytes + count - 4;
      // buf holds n bits that end where p starts; a refill tops it up to 24
      // to 31 bits, enough for two look-ups of up to two symbols each.
      uint32_t buf = Huff_load32(p) >> (pos & 7);
      p += 3;
      int n = 24 - (pos & 7);
      while (out <= outLast && p <= pLast) {
        buf |= Huff_load32(p) << n;
        p += (31 - n) >> 3;
        n |= 24;
        uint32_t e = table[buf & HUFF_LOOKUP_MASK];
        out[0] = (byte)Lookup_First(e);
        out[1] = (byte)Lookup_Second(e);
        out += Lookup_Count(e);
        buf >>= e & 31;
        n -= (int)(e & 31);
        e = table[buf & HUFF_LOOKUP_MASK];
        out[0] = (byte)Lookup_First(e);
        out[1] = (byte)Lookup_Second(e);
        out += Lookup_Count(e);
        buf >>= e & 31;
        n -= (int)(e & 31);
      }
      i = (int)(out - bytes);
      bloc = (int)(p - fin) * 8 - n;
      *offset = bloc;
    }
  }
  for (; i < count; i++) {
    int symbol;
    Huff_offsetReceive(node, &symbol, fin, offset, maxoffset);
    bytes[i] = (byte)symbol;
  }
}

// ---------------------------------------------------------------------------
// The compressed block: a big-endian byte count, then from bit 16 the codes
// of the bytes in an adaptive tree that counts each byte after coding it.
// ---------------------------------------------------------------------------
constexpr int HUFF_BLOCK_MAX = 65536;
static byte huff_work[HUFF_BLOCK_MAX];

void Huff_Decompress(msg_t *mbuf, int offset) {
  int size = mbuf->size < mbuf->maxsize ? mbuf->size : mbuf->maxsize;
  int n = size - offset;
  if (n <= 0 || offset < 0) return;
  const byte *block = mbuf->data + offset;
  // Only the received bytes are read: the count's second byte and every bit
  // past them read as 0.
  int count = block[0] * 256 + (n > 1 ? block[1] : 0);
  int room = mbuf->maxsize - offset;
  if (count > room) count = room;
  if (count > HUFF_BLOCK_MAX) count = HUFF_BLOCK_MAX;
  memset(huff_work, 0, count);

  huff_tree_t tree;
  Huff_initTree(&tree);
  tree.rankLast = tree.rankFirst;
  bloc = 16;
  int maxoffset = n * 8;
  for (int j = 0; j < count; j++) {
    if ((bloc >> 3) > n) {
      huff_work[j] = 0;
      break;
    }
    int ch;
    Huff_Receive(tree.root, &ch, block, maxoffset);
    if (ch == HUFF_NYT) {
      ch = 0;
      for (int i = 0; i < 8; i++) ch = (ch << 1) | Huff_readBit(block, maxoffset);
    }
    huff_work[j] = (byte)ch;
    Huff_addRef(&tree, (byte)ch);
  }
  memcpy(mbuf->data + offset, huff_work, count);
  mbuf->size = offset + count;
}

// The encoder of the same block. An encoding that would not fit the message
// leaves the message as it was and sets its overflowed flag.
void Huff_Compress(msg_t *mbuf, int offset) {
  int n = mbuf->size - offset;
  if (n <= 0 || offset < 0 || mbuf->size > mbuf->maxsize) return;
  int room = mbuf->maxsize - offset;
  if (room > HUFF_BLOCK_MAX) room = HUFF_BLOCK_MAX;
  const byte *input = mbuf->data + offset;

  huff_tree_t tree;
  Huff_initTree(&tree);
  huff_work[0] = (byte)((n >> 8) & 0xff);
  huff_work[1] = (byte)(n & 0xff);
  bloc = 16;
  int maxoffset = room * 8;
  for (int i = 0; i < n; i++) {
    Huff_transmit(&tree, input[i], huff_work, maxoffset);
    Huff_addRef(&tree, input[i]);
    if (bloc > maxoffset) break;
  }
  // The bytes holding bits, plus one zero byte when the bits end exactly on
  // a byte boundary.
  int length = (bloc + 8) / 8;
  if (length > room) {
    mbuf->overflowed = 1;
    return;
  }
  if ((bloc & 7) == 0) huff_work[bloc >> 3] = 0;
  memcpy(mbuf->data + offset, huff_work, length);
  mbuf->size = offset + length;
}

// ---------------------------------------------------------------------------
// The static message coder
// ---------------------------------------------------------------------------
// Makes "to" an exact copy of from: every pointer into from's nodes or head
// slots points at the same place in to's. Two trees fed the same symbols in
// the same order end in the same state, so the second trained tree is a copy
// of the first instead of a second training.
static void Huff_copyTree(huff_tree_t *to, const huff_tree_t *from) {
  const huff_node_t *const n0 = from->nodes;
  const huff_slot_t *const s0 = from->headSlots;
  auto node = [&](const huff_node_t *n) { return n ? &to->nodes[n - n0] : nullptr; };
  auto slot = [&](const huff_slot_t *s) { return s ? &to->headSlots[s - s0] : nullptr; };
  Huff_forgetTables(to);
  memset(to, 0, sizeof(*to));
  to->nextNode = from->nextNode;
  to->nextHeadSlot = from->nextHeadSlot;
  to->root = node(from->root);
  to->rankFirst = node(from->rankFirst);
  to->rankLast = node(from->rankLast);
  for (int symbol = 0; symbol <= HUFF_NYT; symbol++) to->symbolNode[symbol] = node(from->symbolNode[symbol]);
  to->freeHeadSlots = slot(from->freeHeadSlots);
  for (int i = 0; i < from->nextNode; i++) {
    const huff_node_t &f = from->nodes[i];
    huff_node_t &t = to->nodes[i];
    t.left = node(f.left);
    t.right = node(f.right);
    t.parent = node(f.parent);
    t.next = node(f.next);
    t.prev = node(f.prev);
    t.head = slot(f.head);
    t.weight = f.weight;
    t.symbol = f.symbol;
  }
  // A slot in use holds a node; a free one holds the next free slot.
  for (int i = 0; i < from->nextHeadSlot; i++) to->headSlots[i].node = nullptr;
  for (int i = 0; i < from->nextNode; i++) {
    const huff_slot_t *s = from->nodes[i].head;
    if (s) to->headSlots[s - s0].node = node(s->node);
  }
  for (const huff_slot_t *s = from->freeHeadSlots; s; s = s->nextFree) {
    to->headSlots[s - s0].nextFree = slot(s->nextFree);
  }
}

void MSG_initHuffman() {
  msgInit = true;
  Huff_Init(&msgHuff);
  for (int b = 0; b < 256; b++) {
    for (int j = 0; j < msg_hData[b]; j++) Huff_addRef(&msgHuff.compressor, (byte)b);
  }
  Huff_copyTree(&msgHuff.decompressor, &msgHuff.compressor);
  Huff_buildCodes(&msgHuff.compressor);
  Huff_buildLookup(&msgHuff.decompressor);
}
