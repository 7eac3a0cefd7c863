// Block checksums: the MD4 message digest (RFC 1320) of a block, folded to
// 32 bits by XOR of its four little-endian words. Archive checksums and the
// keyed pure checksums are built on these.
#include <cstring>

#include "files/files.h"

namespace {

// Each bit of x picks the bit of y where it is 1 and the bit of z where it is 0.
constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// n must be 1 to 31, since a shift by 32 is undefined; the shift tables below hold 3 to 19.
constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t ReadLE32(const byte *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void WriteLE32(byte *p, uint32_t v) {
  p[0] = (byte)v;
  p[1] = (byte)(v >> 8);
  p[2] = (byte)(v >> 16);
  p[3] = (byte)(v >> 24);
}

// One 64-byte block into the state: three rounds of sixteen steps.
void MD4Transform(uint32_t state[4], const byte block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) x[i] = ReadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  static constexpr int r1Shift[4] = {3, 7, 11, 19};
  for (int i = 0; i < 16; i++) {
    // The variables trade places after each step instead of the formula being written four ways;
    // sixteen steps are four full turns, so a to d are back in their own roles when the round
    // ends.
    uint32_t t = Rotl(a + F(b, c, d) + x[i], r1Shift[i & 3]);
    a = d, d = c, c = b, b = t;
  }

  static constexpr int r2Order[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int r2Shift[4] = {3, 5, 9, 13};
  for (int i = 0; i < 16; i++) {
    uint32_t t = Rotl(a + G(b, c, d) + x[r2Order[i]] + 0x5A827999u, r2Shift[i & 3]);
    a = d, d = c, c = b, b = t;
  }

  static constexpr int r3Order[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  static constexpr int r3Shift[4] = {3, 9, 11, 15};
  for (int i = 0; i < 16; i++) {
    uint32_t t = Rotl(a + H(b, c, d) + x[r3Order[i]] + 0x6ED9EBA1u, r3Shift[i & 3]);
    a = d, d = c, c = b, b = t;
  }

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  memset(x, 0, sizeof(x));
}

uint32_t MD4Fold(const byte digest[16]) {
  return ReadLE32(digest) ^ ReadLE32(digest + 4) ^ ReadLE32(digest + 8) ^ ReadLE32(digest + 12);
}

}  // namespace

void MD4Init(md4_context_t *context) {
  context->state[0] = 0x67452301u;
  context->state[1] = 0xEFCDAB89u;
  context->state[2] = 0x98BADCFEu;
  context->state[3] = 0x10325476u;
  context->count[0] = context->count[1] = 0;
  memset(context->buffer, 0, sizeof(context->buffer));
}

void MD4Update(md4_context_t *context, const void *input, unsigned length) {
  if (length == 0) return;
  const byte *in = static_cast<const byte *>(input);
  unsigned index = (context->count[0] >> 3) & 63;

  // The bit count is 64 bits wide, kept as two words.
  uint32_t bitsLow = (uint32_t)length << 3;
  context->count[0] += bitsLow;
  // An unsigned sum smaller than what was added has wrapped: 0xFFFFFFF8 plus 16 gives 8, so a
  // carry goes into the high word. The next line adds the three bits that the shift by 3 pushed
  // out.
  if (context->count[0] < bitsLow) context->count[1]++;
  context->count[1] += (uint32_t)length >> 29;

  unsigned room = 64 - index;
  unsigned i = 0;
  if (length >= room) {
    memcpy(context->buffer + index, in, room);
    MD4Transform(context->state, context->buffer);
    // With 60 bytes waiting and 100 new ones, 4 complete the buffer, one block is read straight
    // from the input at offset 4, and the last 32 wait in the buffer.
    for (i = room; i + 63 < length; i += 64) MD4Transform(context->state, in + i);
    index = 0;
  }
  memcpy(context->buffer + index, in + i, length - i);
}

void MD4Final(byte digest[16], md4_context_t *context) {
  byte bits[8];
  // The count is saved before padding, because MD4Update counts the padding as well.
  WriteLE32(bits, context->count[0]);
  WriteLE32(bits + 4, context->count[1]);

  // Pad to 56 bytes modulo 64 with a 1 bit and zeros, then the bit count.
  static const byte padding[64] = {0x80};
  unsigned index = (context->count[0] >> 3) & 63;
  // The 8 count bytes must end a block: index 10 takes 46 padding bytes, index 60 takes 60 and
  // spills into another block. Index 56 takes all 64, so the 1 bit is always added.
  unsigned padLen = index < 56 ? 56 - index : 120 - index;
  MD4Update(context, padding, padLen);
  MD4Update(context, bits, 8);

  for (int i = 0; i < 4; i++) WriteLE32(digest + 4 * i, context->state[i]);
  memset(context, 0, sizeof(*context));
}

unsigned Com_BlockChecksum(const void *buffer, int length) {
  Y_ASSERT(length >= 0);
  md4_context_t context;
  byte digest[16];
  MD4Init(&context);
  MD4Update(&context, buffer, (unsigned)length);
  MD4Final(digest, &context);
  return MD4Fold(digest);
}

unsigned Com_BlockChecksumKey(const void *buffer, int length, int key) {
  Y_ASSERT(length >= 0);
  md4_context_t context;
  byte digest[16];
  byte keyBytes[4];
  WriteLE32(keyBytes, (uint32_t)key);
  MD4Init(&context);
  // The key is hashed ahead of the block as part of one message, so the order of these two updates
  // decides the checksum. A key of 1 goes in as the bytes 1, 0, 0, 0 on any host.
  MD4Update(&context, keyBytes, 4);
  MD4Update(&context, buffer, (unsigned)length);
  MD4Final(digest, &context);
  return MD4Fold(digest);
}
