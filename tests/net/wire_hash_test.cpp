// The exact output of the wire coders, pinned as hashes over many seeded
// cases. The hashes were recorded from the coders before their fast paths
// were written; any change of a single bit on the wire, of the cursor, of
// the size, of the overflow flag or of a byte outside the written range
// moves them. The cases reach the corners the fast paths special-case:
// long runs of unchanged rows, changed-and-zero and changed-and-nonzero
// rows, every float form (integral, full, zero and negative zero, NaN),
// starting bit offsets, and buffers that fill up in the middle of a record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "net/huffman_local.h"
#include "net/net.h"
#include "test_env.h"
#include "wire_hash.h"

namespace {

// The whole array (written or not) and every field of the buffer.
void AddMessage(Hash &hash, const msg_t &msg, const std::vector<byte> &array) {
  hash.Add(array.data(), array.size());
  hash.Add(msg.size);
  hash.Add(msg.bitPos);
  hash.Add(msg.overflowed);
  hash.Add(msg.bitsRequested);
  hash.Add(msg.readPos);
  hash.Add(msg.oob);
}

uint32_t FloatBits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof(u));
  return u;
}

// A word for a row: floats in every form the coder tells apart, integers
// zero, small or any pattern, masked to the width or not.
uint32_t RandomWord(std::mt19937 &rng, int bits) {
  if (bits == 0) {
    switch (rng() % 7) {
      case 0: return FloatBits((float)((int)(rng() % 8192) - 4096));
      case 1: return FloatBits((float)(rng() % 100000) / 7.0f);
      case 2: return FloatBits(4096.0f + (float)(rng() % 100));
      case 3: return 0;
      case 4: return FloatBits(-0.0f);
      case 5: return FloatBits(-4097.0f);
      default: return rng();
    }
  }
  switch (rng() % 4) {
    case 0: return 0;
    case 1: return rng() % 4;
    case 2: return rng();
    default: {
      const int w = bits < 0 ? -bits : bits;
      return w >= 32 ? rng() : rng() & ((1u << w) - 1);
    }
  }
}

void SetWord(void *record, int offset, uint32_t word) { memcpy(static_cast<byte *>(record) + offset, &word, 4); }

// Changes `changes` rows, mostly clustered at the front, sometimes anywhere.
void ChangeRows(std::mt19937 &rng, void *record, const netField_t *fields, int count, int changes) {
  for (int k = 0; k < changes; k++) {
    const int row = rng() % 3 == 0 ? (int)(rng() % count) : (int)(rng() % 12);
    SetWord(record, fields[row].offset, RandomWord(rng, fields[row].bits));
  }
}

// A buffer filled with a pattern so that stray writes show.
std::vector<byte> PatternArray(std::mt19937 &rng, int size) {
  std::vector<byte> a(size);
  const byte fill = (byte)rng();
  for (int i = 0; i < size; i++) a[i] = (byte)(fill + i * 7);
  return a;
}

// A few raw writes before the records, so they start at any bit.
void WritePrefix(std::mt19937 &rng, msg_t *msg) {
  for (int n = (int)(rng() % 4); n > 0; n--) {
    const int bits = 1 + (int)(rng() % 20);
    MSG_WriteBits(msg, (int)rng(), bits);
  }
}

int RoomFor(std::mt19937 &rng, int big) {
  switch (rng() % 3) {
    case 0: return big;
    case 1: return 33 + (int)(rng() % 64);  // fills within a record or two
    default: return 33 + (int)(rng() % (big / 4));
  }
}

TEST(WireHash, EntityDeltas) {
  TestEnv_Init();
  std::mt19937 rng(22001);
  Hash hash;
  static entity_state_t from[8], to[8];
  for (int round = 0; round < 4000; round++) {
    std::vector<byte> array = PatternArray(rng, RoomFor(rng, 4096));
    msg_t msg;
    MSG_Init(&msg, array.data(), (int)array.size());
    WritePrefix(rng, &msg);
    for (int i = 0; i < 8; i++) {
      memset(&from[i], 0, sizeof(from[i]));
      from[i].number = (int)(rng() % MAX_ENTITIES);
      ChangeRows(rng, &from[i], entityStateFields, ENTITY_STATE_FIELDS, (int)(rng() % 40));
      to[i] = from[i];
      const int kind = (int)(rng() % 10);
      if (kind == 0) ChangeRows(rng, &to[i], entityStateFields, ENTITY_STATE_FIELDS, 71);
      else if (kind > 2) ChangeRows(rng, &to[i], entityStateFields, ENTITY_STATE_FIELDS, (int)(rng() % 8));
      const int how = (int)(rng() % 12);
      if (how == 0) MSG_WriteDeltaEntity(&msg, &from[i], nullptr, false);
      else if (how == 1) MSG_WriteDeltaEntity(&msg, nullptr, &to[i], true);
      else MSG_WriteDeltaEntity(&msg, &from[i], &to[i], rng() % 2 == 0);
      AddMessage(hash, msg, array);
    }
  }
  EXPECT_EQ(hash.h, 0x3407dc189163ab2bull) << std::hex << hash.h;
}

// The cached entity writer against the plain one, write for write: two
// copies of the same array get the same entries, one through each writer,
// and must stay equal in every byte and field, the use counts included.
// A small pool of states makes most entries repeat (often at another bit
// offset, with bits already set above the cursor, or in a buffer about to
// fill); a long stage of distinct large entries fills the cache's store.
TEST(WireHash, CachedEntityEntriesEqualPlainCoding) {
  TestEnv_Init();
  std::mt19937 rng(22004);
  static entity_state_t pool[24];
  for (entity_state_t &s : pool) {
    memset(&s, 0, sizeof(s));
    s.number = (int)(rng() % 6);
    ChangeRows(rng, &s, entityStateFields, ENTITY_STATE_FIELDS, (int)(rng() % 3 == 0 ? 71 : rng() % 12));
  }
  int uses[ENTITY_STATE_FIELDS];
  auto useCounts = [&] {
    for (int i = 0; i < ENTITY_STATE_FIELDS; i++) uses[i] = entityStateFields[i].useCount;
  };
  auto usesAdded = [&] {
    std::vector<int> added(ENTITY_STATE_FIELDS);
    for (int i = 0; i < ENTITY_STATE_FIELDS; i++) added[i] = entityStateFields[i].useCount - uses[i];
    return added;
  };
  MSG_ClearEntityDeltaCache();
  for (int round = 0; round < 3000; round++) {
    if (rng() % 50 == 0) MSG_ClearEntityDeltaCache();
    std::vector<byte> plainArray = PatternArray(rng, RoomFor(rng, 8192));
    std::vector<byte> cachedArray = plainArray;
    msg_t plain, cached;
    MSG_Init(&plain, plainArray.data(), (int)plainArray.size());
    MSG_Init(&cached, cachedArray.data(), (int)cachedArray.size());
    const unsigned prefixSeed = rng();
    std::mt19937 a(prefixSeed), b(prefixSeed);
    WritePrefix(a, &plain);
    WritePrefix(b, &cached);
    if (rng() % 4 == 0) {
      // Bits above the cursor in its byte, as a rewound message holds them.
      plain.bitPos = cached.bitPos = plain.bitPos | 5;
      plainArray[plain.bitPos >> 3] |= 0xe0;
      cachedArray[cached.bitPos >> 3] |= 0xe0;
    }
    for (int i = 0; i < 12; i++) {
      entity_state_t to = pool[rng() % 24];
      const entity_state_t *from = &pool[rng() % 24];
      const int kind = (int)(rng() % 8);
      if (kind == 0) from = nullptr;
      if (kind == 1) from = &to;  // nothing changed
      const bool force = rng() % 2 == 0;
      useCounts();
      MSG_WriteDeltaEntity(&plain, from, &to, force);
      const std::vector<int> plainUses = usesAdded();
      useCounts();
      MSG_WriteDeltaEntityCached(&cached, from, &to, force);
      ASSERT_EQ(usesAdded(), plainUses) << round << " " << i;
      ASSERT_EQ(cachedArray, plainArray) << round << " " << i;
      ASSERT_EQ(cached.size, plain.size);
      ASSERT_EQ(cached.bitPos, plain.bitPos);
      ASSERT_EQ(cached.bitsRequested, plain.bitsRequested);
      ASSERT_EQ(cached.overflowed, plain.overflowed);
    }
  }

  // More distinct entries than the store keeps, each written twice.
  std::vector<byte> plainArray(1 << 22), cachedArray(1 << 22);
  msg_t plain, cached;
  MSG_Init(&plain, plainArray.data(), (int)plainArray.size());
  MSG_Init(&cached, cachedArray.data(), (int)cachedArray.size());
  MSG_ClearEntityDeltaCache();
  for (int i = 0; i < 6000; i++) {
    entity_state_t from, to;
    memset(&from, 0, sizeof(from));
    from.number = i % MAX_ENTITIES;
    to = from;
    ChangeRows(rng, &to, entityStateFields, ENTITY_STATE_FIELDS, i % 3 ? 2 : 71);
    for (int twice = 0; twice < 2; twice++) {
      MSG_WriteDeltaEntity(&plain, &from, &to, false);
      MSG_WriteDeltaEntityCached(&cached, &from, &to, false);
    }
  }
  ASSERT_FALSE(plain.overflowed);
  EXPECT_EQ(cached.bitPos, plain.bitPos);
  EXPECT_EQ(cached.bitsRequested, plain.bitsRequested);
  EXPECT_TRUE(cachedArray == plainArray);
}

TEST(WireHash, PlayerDeltas) {
  TestEnv_Init();
  std::mt19937 rng(22002);
  Hash hash;
  static player_state_t from, to;
  for (int round = 0; round < 3000; round++) {
    std::vector<byte> array = PatternArray(rng, RoomFor(rng, 8192));
    msg_t msg;
    MSG_Init(&msg, array.data(), (int)array.size());
    WritePrefix(rng, &msg);
    memset(&from, 0, sizeof(from));
    ChangeRows(rng, &from, playerStateFields, PLAYER_STATE_FIELDS, (int)(rng() % 60));
    to = from;
    const int kind = (int)(rng() % 10);
    ChangeRows(rng, &to, playerStateFields, PLAYER_STATE_FIELDS, kind == 0 ? 77 : (int)(rng() % 10));
    int *arrays[] = {to.stats, to.persistant, to.holdable, to.powerups};
    for (int k = (int)(rng() % 6); k > 0; k--) arrays[rng() % 4][rng() % 16] = (int)rng();
    for (int k = (int)(rng() % 6); k > 0; k--) to.ammo[rng() % 64] = (int)rng();
    for (int k = (int)(rng() % 6); k > 0; k--) to.ammoclip[rng() % 64] = (int)rng();
    MSG_WriteDeltaPlayerstate(&msg, rng() % 8 == 0 ? nullptr : &from, &to);
    AddMessage(hash, msg, array);
  }
  EXPECT_EQ(hash.h, 0x59966bc486e91b81ull) << std::hex << hash.h;
}

// Whole runs of bytes in both modes, from any cursor, into any room.
TEST(WireHash, WriteData) {
  TestEnv_Init();
  std::mt19937 rng(22003);
  Hash hash;
  std::vector<byte> source(6000);
  for (byte &b : source) b = (byte)(rng() % 3 == 0 ? 0 : rng());
  for (int round = 0; round < 3000; round++) {
    std::vector<byte> array = PatternArray(rng, RoomFor(rng, 8192));
    msg_t msg;
    MSG_Init(&msg, array.data(), (int)array.size());
    const bool byteMode = rng() % 2 == 0;
    if (byteMode) {
      MSG_InitOOB(&msg, array.data(), (int)array.size());
      for (int n = (int)(rng() % 5); n > 0; n--) MSG_WriteByte(&msg, (int)rng());
    } else {
      WritePrefix(rng, &msg);
    }
    for (int pieces = 1 + (int)(rng() % 3); pieces > 0; pieces--) {
      const int length = rng() % 4 == 0 ? (int)(rng() % 16) : (int)(rng() % 3000);
      const int start = (int)(rng() % (source.size() - length));
      MSG_WriteData(&msg, source.data() + start, length);
      AddMessage(hash, msg, array);
    }
  }
  EXPECT_EQ(hash.h, 0x99b376b0606cf597ull) << std::hex << hash.h;
}

// The trained message tables, code for code, and the trees they came from.
TEST(WireHash, TrainedCoder) {
  TestEnv_Init();
  if (!msgInit) MSG_initHuffman();
  ASSERT_TRUE(Huff_haveTables());
  Hash codes;
  for (int symbol = 0; symbol <= HUFF_NYT; symbol++) {
    codes.Add(huff_codes[symbol].bits);
    codes.Add(huff_codes[symbol].length);
  }
  EXPECT_EQ(codes.h, 0x22cc49e0c29bcefaull) << std::hex << codes.h;
  Hash lookup;
  lookup.Add(huff_lookup, sizeof(huff_lookup));
  EXPECT_EQ(lookup.h, 0xfd888337c65e9c5cull) << std::hex << lookup.h;
  // Each tree's code of every symbol, walked leaf to root, and its weights.
  for (const huff_tree_t *tree : {&msgHuff.compressor, &msgHuff.decompressor}) {
    Hash walk;
    for (int symbol = 0; symbol <= HUFF_NYT; symbol++) {
      const huff_node_t *node = tree->symbolNode[symbol];
      if (!node) {
        walk.Add(-1);
        continue;
      }
      walk.Add(node->weight);
      for (; node->parent; node = node->parent) walk.Add(node->parent->right == node ? 1 : 0);
      walk.Add(2);
    }
    EXPECT_EQ(walk.h, 0x6a31af122c7824d7ull) << std::hex << walk.h;
  }
}

// The adaptive coder of the connect request shares the tree update.
TEST(WireHash, AdaptiveCoder) {
  TestEnv_Init();
  std::mt19937 rng(22005);
  Hash hash;
  for (int round = 0; round < 300; round++) {
    std::vector<byte> array(4096, 0);
    const int length = 12 + (int)(rng() % 1200);
    for (int i = 0; i < length; i++) array[i] = (byte)(rng() % 4 == 0 ? rng() : 'a' + rng() % 20);
    msg_t msg;
    MSG_InitOOB(&msg, array.data(), (int)array.size());
    msg.size = length;
    Huff_Compress(&msg, 12);
    AddMessage(hash, msg, array);
  }
  EXPECT_EQ(hash.h, 0x80ba085becdc8853ull) << std::hex << hash.h;
}

// The float form the state coders choose, against the arithmetic rule
// (a whole number in -4096..4095 goes in 13 bits), over every whole number
// near the range, both zeros, denormals, infinities, NaNs and many words
// with exponents around the range's.
TEST(WireHash, FloatFormsFollowTheArithmeticRule) {
  TestEnv_Init();
  std::vector<uint32_t> words = {0u, 0x80000000u, 1u, 0x807fffffu, 0x7f800000u, 0xff800000u, 0x7fc00000u, 0xffffffffu};
  for (int t = -5000; t <= 5000; t++) {
    words.push_back(FloatBits((float)t));
    words.push_back(FloatBits((float)t + 0.5f));
  }
  std::mt19937 rng(22006);
  for (int i = 0; i < 200000; i++) {
    const uint32_t exponent = 110 + rng() % 40;
    words.push_back((rng() & 0x80000000u) | exponent << 23 | (rng() % 3 ? rng() & 0x7fffff & ~((1u << (rng() % 23)) - 1) : rng() & 0x7fffff));
  }
  static player_state_t from, to;
  std::vector<byte> got(256), want(256);
  for (const uint32_t word : words) {
    memset(&from, 0, sizeof(from));
    to = from;
    SetWord(&to, playerStateFields[5].offset, word);  // origin[0]
    if (word == 0) continue;  // no change
    msg_t m;
    MSG_Init(&m, got.data(), (int)got.size());
    MSG_WriteDeltaPlayerstate(&m, &from, &to);

    msg_t r;
    MSG_Init(&r, want.data(), (int)want.size());
    MSG_WriteBits(&r, 6, 8);
    for (int i = 0; i < 5; i++) MSG_WriteBits(&r, 0, 1);
    MSG_WriteBits(&r, 1, 1);
    float f;
    memcpy(&f, &word, sizeof(f));
    const bool integral = f >= -4096.0f && f <= 4095.0f && (float)(int)f == f;
    MSG_WriteBits(&r, integral ? 0 : 1, 1);
    MSG_WriteBits(&r, integral ? (int)f + 4096 : (int)word, integral ? 13 : 32);
    for (int i = 0; i < 6; i++) MSG_WriteBits(&r, 0, 1);  // arrays, ammo, four ammoclip groups
    ASSERT_EQ(m.bitPos, r.bitPos) << std::hex << word;
    ASSERT_EQ(memcmp(got.data(), want.data(), r.size), 0) << std::hex << word;
  }
}

}  // namespace
