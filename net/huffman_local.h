// The coder's routines inside the network layer. A tree can be coded two
// ways: by walking it node by node, or (for the two trained message trees
// only) through tables built from them once after training. Both give
// exactly the same bits and the same cursor movement; Huff_offsetTransmit,
// Huff_offsetReceive and the run routines below take the tables whenever
// they are handed a trained tree. The walking routines are declared here so
// that the tests and the benchmarks can set the two side by side.
#pragma once

#include <cstdint>

#include "net/net.h"

void Huff_treeTransmit(const huff_tree_t *tree, int ch, byte *fout, int *offset, int maxoffset);
void Huff_treeReceive(const huff_node_t *node, int *ch, const byte *fin, int *offset, int maxoffset);

// True when both trained trees have their tables (built by the training,
// dropped by any later update of a trained tree).
bool Huff_haveTables();

// Several bits at once (length 0..16, the first in bit 0), with exactly the
// effect of as many Huff_putBit or Huff_getBit calls.
void Huff_putBits(unsigned bits, int length, byte *fout, int *offset, int maxoffset);
unsigned Huff_getBits(const byte *fin, int *offset, int length, int maxoffset);

// Runs of symbols, with exactly the effect of count calls of
// Huff_offsetTransmit or Huff_offsetReceive.
void Huff_offsetTransmitBytes(const huff_tree_t *tree, const byte *bytes, int count, byte *fout, int *offset,
                              int maxoffset);
// The decoder keeps each symbol's low eight bits (HUFF_NYT as 0), as a
// byte read of the message buffer does.
void Huff_offsetReceiveBytes(const huff_node_t *node, byte *bytes, int count, const byte *fin, int *offset,
                             int maxoffset);

// ---------------------------------------------------------------------------
// Tables of the trained trees (built by the training in net/huffman.cpp)
// ---------------------------------------------------------------------------
// - the compressor's: per symbol, its code (first bit in bit 0) and length;
// - the decompressor's: indexed by the next HUFF_LOOKUP_BITS bits of the
//   stream, the symbol whose code those bits begin with and its length,
//   and, when the code of a second symbol also fits in those bits, that
//   symbol too, so that runs of short codes go two at a time.
constexpr int HUFF_LOOKUP_BITS = 11;
constexpr uint32_t HUFF_LOOKUP_MASK = (1u << HUFF_LOOKUP_BITS) - 1;

struct huff_code_t {
  uint16_t bits;  // first bit of the code in bit 0
  uint8_t length;
};

// A decoding entry, packed in one word so that a single load yields the
// shift to the next code.
constexpr int LOOKUP_LENGTH = 0;        // 5 bits: length of the codes taken
constexpr int LOOKUP_COUNT = 5;         // 2 bits: symbols taken (1 or 2)
constexpr int LOOKUP_FIRST = 7;         // 9 bits: first symbol
constexpr int LOOKUP_SECOND = 16;       // 9 bits: second symbol, if any
constexpr int LOOKUP_FIRST_LENGTH = 25; // 4 bits: length of the first code

extern huff_code_t huff_codes[HUFF_NYT + 1];
extern uint32_t huff_lookup[1 << HUFF_LOOKUP_BITS];
extern const huff_tree_t *huff_codesTree;   // the tree huff_codes describes, or null
extern const huff_tree_t *huff_lookupTree;  // the tree huff_lookup describes, or null
// The shared cursor of the routines that work at the cursor.
extern int huff_cursor;

inline int Lookup_First(uint32_t e) { return (int)(e >> LOOKUP_FIRST) & 511; }
inline int Lookup_Second(uint32_t e) { return (int)(e >> LOOKUP_SECOND) & 511; }
inline int Lookup_Count(uint32_t e) { return (int)(e >> LOOKUP_COUNT) & 3; }
inline int Lookup_FirstLength(uint32_t e) { return (int)(e >> LOOKUP_FIRST_LENGTH) & 15; }

inline uint32_t Huff_load32(const byte *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// ---------------------------------------------------------------------------
// Message-buffer values
// ---------------------------------------------------------------------------
// A value's raw (0..7) low bits, then count (0..4) of its bytes as codes of
// the static message coder, with exactly the effect of a Huff_putBits of
// the raw bits and count Huff_offsetTransmit calls, or of a Huff_getBits
// and count Huff_offsetReceive calls (symbol k at bit raw + 8 * k of the
// result, HUFF_NYT as 256 whose ninth bit lands on the next symbol's place).
// They sit here so that the message buffer's per-field calls inline them.
void Huff_putValueSlow(unsigned value, int raw, int count, byte *fout, int *offset, int maxoffset);
unsigned Huff_getValueSlow(const byte *fin, int *offset, int raw, int count, int maxoffset);

// When the tables are there and every bit surely lies inside the bound
// (each code is at most HUFF_LOOKUP_BITS long), the bits gather in a
// register that is stored two bytes at a time once they are complete: the
// first byte keeps its bits below the cursor (and any above, as the
// single-bit writes OR into a started byte), a byte started on its bit 0 is
// cleared, and nothing past the last bit is touched. The register never
// holds more than 15 + HUFF_LOOKUP_BITS bits.
inline void Huff_putValue(unsigned value, int raw, int count, byte *fout, int *offset, int maxoffset) {
  const int pos = *offset;
  if (huff_codesTree != &msgHuff.compressor || pos < 0 ||
      (int64_t)pos + raw + (int64_t)count * HUFF_LOOKUP_BITS > maxoffset) {
    Huff_putValueSlow(value, raw, count, fout, offset, maxoffset);
    return;
  }
  byte *p = fout + (pos >> 3);
  int n = pos & 7;
  uint32_t acc = n ? p[0] : 0;
  if (raw) {
    acc |= (value & ((1u << raw) - 1)) << n;
    n += raw;
    value >>= raw;
  }
  for (int k = 0; k < count; k++) {
    const huff_code_t code = huff_codes[value & 255];
    acc |= (uint32_t)code.bits << n;
    n += code.length;
    value >>= 8;
    if (n >= 16) {
      p[0] = (byte)acc;
      p[1] = (byte)(acc >> 8);
      p += 2;
      acc >>= 16;
      n -= 16;
    }
  }
  if (n > 0) p[0] = (byte)acc;
  if (n > 8) p[1] = (byte)(acc >> 8);
  huff_cursor = (int)(p - fout) * 8 + n;
  *offset = huff_cursor;
}

// Four bytes from byte at, those at or past valid read as 0.
inline uint32_t Huff_load32Within(const byte *fin, int at, int valid) {
  if (at + 4 <= valid) return Huff_load32(fin + at);
  uint32_t v = 0;
  for (int i = 0; at + i < valid && i < 4; i++) v |= (uint32_t)fin[at + i] << (8 * i);
  return v;
}

// Near the end of a bound that falls on a byte boundary (as the received
// bytes do), the same decoding with loads that read the bytes past the
// bound as 0, as the single-bit and look-up readers take those bits.
inline unsigned Huff_getValueNearEnd(const byte *fin, int *offset, int raw, int count, int maxoffset) {
  int pos = *offset;
  const int valid = maxoffset >> 3;
  unsigned value = 0;
  if (raw) {
    value = (Huff_load32Within(fin, pos >> 3, valid) >> (pos & 7)) & ((1u << raw) - 1);
    pos += raw;
  }
  for (int k = 0; k < count; k++) {
    const uint32_t e = huff_lookup[(Huff_load32Within(fin, pos >> 3, valid) >> (pos & 7)) & HUFF_LOOKUP_MASK];
    value |= (unsigned)Lookup_First(e) << (raw + 8 * k);
    pos += Lookup_FirstLength(e);
  }
  huff_cursor = pos;
  *offset = pos;
  return value;
}

// With the tables and nine whole bytes inside the bound at the cursor,
// every four-byte load below stays inside them: the last symbol starts at
// most 7 + 3 * 11 bits past the cursor's byte, and a look-up needs only 11
// bits after a shift of up to 7.
inline unsigned Huff_getValue(const byte *fin, int *offset, int raw, int count, int maxoffset) {
  int pos = *offset;
  if (huff_lookupTree != &msgHuff.decompressor || pos < 0 || (pos >> 3) + 9 > (maxoffset >> 3)) {
    if (huff_lookupTree == &msgHuff.decompressor && pos >= 0 && maxoffset >= 0 && (maxoffset & 7) == 0 &&
        pos <= maxoffset) {
      return Huff_getValueNearEnd(fin, offset, raw, count, maxoffset);
    }
    return Huff_getValueSlow(fin, offset, raw, count, maxoffset);
  }
  unsigned value = 0;
  if (raw) {
    value = (Huff_load32(fin + (pos >> 3)) >> (pos & 7)) & ((1u << raw) - 1);
    pos += raw;
  }
  for (int k = 0; k < count; k++) {
    const uint32_t e = huff_lookup[(Huff_load32(fin + (pos >> 3)) >> (pos & 7)) & HUFF_LOOKUP_MASK];
    value |= (unsigned)Lookup_First(e) << (raw + 8 * k);
    pos += Lookup_FirstLength(e);
  }
  huff_cursor = pos;
  *offset = pos;
  return value;
}
