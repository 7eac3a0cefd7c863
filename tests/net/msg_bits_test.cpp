// The bit-mode value writer and reader against plain single-bit and
// tree-walk versions of the same layout, over long seeded random runs that
// cover every width, a cursor in the middle of a started byte, the headroom
// rule and a cursor near the end of the room or of the received bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "net/huffman_local.h"
#include "net/net.h"
#include "test_env.h"

namespace {

// Raw bits one at a time, then each whole byte by walking the trained tree.
void SlowWriteBits(msg_t *msg, int value, int bits) {
  msg->bitsRequested += bits;
  if (msg->maxsize - msg->size < 32) {
    msg->overflowed = 1;
    return;
  }
  if (bits < 0) bits = -bits;
  unsigned v = (unsigned)value;
  if (bits < 32) v &= (1u << bits) - 1;
  const int maxoffset = msg->maxsize * 8;
  const int raw = bits & 7;
  for (int i = 0; i < raw; i++) Huff_putBit((int)(v >> i) & 1, msg->data, &msg->bitPos, maxoffset);
  v >>= raw;
  for (int k = 0; k < bits / 8; k++) {
    Huff_treeTransmit(&msgHuff.compressor, (int)((v >> (8 * k)) & 255), msg->data, &msg->bitPos, maxoffset);
  }
  msg->size = (msg->bitPos >> 3) + 1;
}

int SlowReadBits(msg_t *msg, int bits) {
  const bool sign = bits < 0;
  if (sign) bits = -bits;
  int valid = msg->size < msg->maxsize ? msg->size : msg->maxsize;
  if (valid < 0) valid = 0;
  const int maxoffset = valid * 8;
  const int raw = bits & 7;
  unsigned value = 0;
  for (int i = 0; i < raw; i++) value |= (unsigned)Huff_getBit(msg->data, &msg->bitPos, maxoffset) << i;
  for (int i = raw; i < bits; i += 8) {
    int symbol = 0;
    Huff_treeReceive(msgHuff.decompressor.root, &symbol, msg->data, &msg->bitPos, maxoffset);
    value |= (unsigned)symbol << i;
  }
  msg->readPos = (msg->bitPos >> 3) + 1;
  if (sign && bits < 32 && (value & (1u << (bits - 1)))) value |= ~((1u << bits) - 1);
  return (int)value;
}

int RandomWidth(std::mt19937 &rng) {
  int bits = (int)(rng() % 63) - 30;  // -30..32
  return bits == 0 ? 32 : (bits == -30 ? -31 : bits);
}

// A value that often has whole bytes outside the trained code's common ones.
int RandomValue(std::mt19937 &rng) {
  switch (rng() % 4) {
    case 0: return (int)(rng() % 256);
    case 1: return -(int)(rng() % 256);
    default: return (int)rng();
  }
}

void ExpectSameState(const msg_t &a, const msg_t &b) {
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.bitPos, b.bitPos);
  EXPECT_EQ(a.overflowed, b.overflowed);
  EXPECT_EQ(a.bitsRequested, b.bitsRequested);
  EXPECT_EQ(a.readPos, b.readPos);
}

constexpr int kRoom = 200;

// The coder's tables are built with the first message buffer.
void InitCoder() {
  TestEnv_Init();
  byte one[1];
  msg_t probe;
  MSG_Init(&probe, one, sizeof(one));
}

TEST(BitValues, WritesMatchSingleBitsAndTreeWalk) {
  InitCoder();
  ASSERT_TRUE(Huff_haveTables());
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; round++) {
    // Both arrays start with the same noise: a write must OR into a byte it
    // did not start and clear one it starts.
    byte fast[kRoom], slow[kRoom];
    for (byte &b : fast) b = (byte)rng();
    memcpy(slow, fast, sizeof(fast));
    const int maxsize = 40 + (int)(rng() % (kRoom - 40));
    msg_t a, b;
    MSG_Init(&a, fast, maxsize);
    MSG_Init(&b, slow, maxsize);
    // Some runs start with the cursor inside a byte, or far beyond the size
    // so that the codes meet the end of the room.
    switch (round % 3) {
      case 1: a.bitPos = b.bitPos = (int)(rng() % 64); break;
      case 2: a.bitPos = b.bitPos = maxsize * 8 - (int)(rng() % 120); break;
      default: break;
    }
    for (int i = 0; i < 300; i++) {
      const int value = RandomValue(rng);
      const int bits = RandomWidth(rng);
      MSG_WriteBits(&a, value, bits);
      SlowWriteBits(&b, value, bits);
      ExpectSameState(a, b);
      if (round % 3 == 2 && i % 4 == 3) a.size = b.size = (int)(rng() % 16);
      if (::testing::Test::HasFailure()) FAIL() << "round " << round << " write " << i << " bits " << bits;
    }
    ASSERT_EQ(0, memcmp(fast, slow, sizeof(fast))) << "round " << round;
  }
}

TEST(BitValues, ReadsMatchSingleBitsAndTreeWalk) {
  InitCoder();
  ASSERT_TRUE(Huff_haveTables());
  std::mt19937 rng(99);
  for (int round = 0; round < 400; round++) {
    byte data[kRoom];
    for (byte &b : data) b = (byte)rng();
    msg_t w;
    MSG_Init(&w, data, kRoom);
    // Mostly a real stream, with some noise bytes after it.
    const int writes = (int)(rng() % 120);
    for (int i = 0; i < writes; i++) SlowWriteBits(&w, RandomValue(rng), RandomWidth(rng));
    msg_t a = w, b = w;
    // Received sizes short of, at and past the written bytes (past the
    // array too): the readers see zeros outside them.
    const int size = (round % 4 == 0) ? (int)(rng() % (kRoom + 20)) : w.size;
    a.size = b.size = size;
    MSG_BeginReading(&a);
    MSG_BeginReading(&b);
    if (round % 5 == 1) a.bitPos = b.bitPos = (int)(rng() % 40);
    // The widths read need not match the ones written: any bits decode.
    const bool sameWidths = round % 2 == 0;
    std::mt19937 replay = rng;
    for (int i = 0; i < writes + 20; i++) {
      const int bits = sameWidths ? RandomWidth(replay) : RandomWidth(rng);
      const int va = MSG_ReadBits(&a, bits);
      const int vb = SlowReadBits(&b, bits);
      EXPECT_EQ(va, vb);
      ExpectSameState(a, b);
      if (::testing::Test::HasFailure()) FAIL() << "round " << round << " read " << i << " bits " << bits;
    }
  }
}

// The same value at every cursor offset inside a byte and every width, next
// to the end of a received stream so that the look-ups run into the bound.
TEST(BitValues, EveryWidthAtEveryOffsetNearTheEnd) {
  TestEnv_Init();
  std::mt19937 rng(7);
  for (int bits = -31; bits <= 32; bits++) {
    if (bits == 0) continue;
    for (int start = 0; start < 8 * 12; start++) {
      byte data[64];
      for (byte &b : data) b = (byte)rng();
      const int value = (int)rng();
      msg_t w;
      MSG_Init(&w, data, sizeof(data));
      w.bitPos = start;
      SlowWriteBits(&w, value, bits);
      SlowWriteBits(&w, (int)rng(), 32);
      for (int cut = 1; cut <= 12; cut++) {
        msg_t a = w, b = w;
        a.size = b.size = cut;
        MSG_BeginReading(&a);
        MSG_BeginReading(&b);
        a.bitPos = b.bitPos = start;
        EXPECT_EQ(MSG_ReadBits(&a, bits), SlowReadBits(&b, bits)) << bits << " " << start << " " << cut;
        ExpectSameState(a, b);
      }
    }
  }
}

}  // namespace
