// The Huffman coder: the static message code trained from the frequency
// table, and the adaptive block of the compressed connect request. Codes and
// blocks are compared with the separate model in huff_reference.h.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "huff_reference.h"
#include "net/huffman_local.h"
#include "net/net.h"
#include "test_env.h"

namespace {

void Train() {
  TestEnv_Init();
  if (!msgInit) MSG_initHuffman();
}

// The bits written from offset 0 up to end, as '0'/'1' text.
std::string BitText(const byte *buf, int end) {
  std::string s;
  for (int i = 0; i < end; i++) s += ((buf[i / 8] >> (i % 8)) & 1) ? '1' : '0';
  return s;
}

std::string CoderCode(const huff_tree_t *tree, int symbol) {
  byte buf[8] = {};
  int offset = 0;
  Huff_offsetTransmit(tree, symbol, buf, &offset, 64);
  return BitText(buf, offset);
}

TEST(StaticCoder, EverySymbolMatchesTheModelTree) {
  Train();
  const huffref::Tree &ref = huffref::Trained(msg_hData);
  for (int symbol = 0; symbol <= HUFF_NYT; symbol++) {
    SCOPED_TRACE(symbol);
    std::string code = ref.Code(symbol);
    ASSERT_EQ(CoderCode(&msgHuff.compressor, symbol), code);
    ASSERT_EQ(CoderCode(&msgHuff.decompressor, symbol), code);

    // The decoding tree reads the same code back, and exactly its bits.
    huffref::Bits bits;
    bits.PutCode(code);
    bits.Put(1);  // a following bit that must not be consumed
    int offset = 0, decoded = -1;
    Huff_offsetReceive(msgHuff.decompressor.root, &decoded, bits.bytes.data(), &offset, bits.count);
    EXPECT_EQ(decoded, symbol);
    EXPECT_EQ(offset, (int)code.size());
  }
}

TEST(StaticCoder, KnownCodes) {
  Train();
  const struct {
    int symbol;
    const char *code;  // first bit first
  } cases[] = {
      {0, "01"},
      {255, "001001"},
  };
  for (const auto &c : cases) EXPECT_EQ(CoderCode(&msgHuff.compressor, c.symbol), c.code) << c.symbol;
  EXPECT_EQ(CoderCode(&msgHuff.compressor, 247).size(), 11u);
  EXPECT_EQ(CoderCode(&msgHuff.compressor, HUFF_NYT).size(), 11u);
  for (int symbol = 0; symbol < 256; symbol++) {
    size_t length = CoderCode(&msgHuff.compressor, symbol).size();
    EXPECT_TRUE(length >= 2 && length <= 11) << symbol;
  }
}

TEST(StaticCoder, ZeroThenFF) {
  Train();
  byte buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  int offset = 0;
  Huff_offsetTransmit(&msgHuff.compressor, 0, buf, &offset, 32);
  Huff_offsetTransmit(&msgHuff.compressor, 255, buf, &offset, 32);
  EXPECT_EQ(buf[0], 0x92);
  EXPECT_EQ(offset, 8);
}

// The trained trees are coded through tables; walking the tree must give
// the same memory and the same cursor in every case: any start bit, bounds
// that cut a code, bytes that already hold garbage, streams of any bits.
TEST(StaticCoder, TablesMatchTheTreeWalk) {
  Train();
  ASSERT_TRUE(Huff_haveTables());
  std::mt19937 rng(77);
  std::discrete_distribution<int> gameMix(msg_hData, msg_hData + 256);
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(round);
    const int count = 1 + (int)(rng() % 400);
    std::vector<byte> symbols(count);
    for (byte &b : symbols) b = (byte)(round % 2 ? rng() : gameMix(rng));
    const int bytes = count * 2 + 8;
    std::vector<byte> garbage(bytes);
    for (byte &b : garbage) b = (byte)rng();
    const int start = (int)(rng() % 20);
    // Mostly room to spare, sometimes a bound inside the codes or just
    // after the start, on or off a byte boundary.
    int bound = bytes * 8;
    const int cut = (int)(rng() % 6);
    if (cut == 0) bound = start + (int)(rng() % (count * 8 + 1));
    if (cut == 1) bound = start + (int)(rng() % 48);

    // Encoding: one walk per symbol, one table call per symbol, one run.
    std::vector<byte> walked = garbage, looked = garbage, ran = garbage;
    int walkedAt = start, lookedAt = start, ranAt = start;
    for (byte b : symbols) {
      Huff_treeTransmit(&msgHuff.compressor, b, walked.data(), &walkedAt, bound);
      Huff_offsetTransmit(&msgHuff.compressor, b, looked.data(), &lookedAt, bound);
      ASSERT_EQ(lookedAt, walkedAt);
    }
    Huff_offsetTransmitBytes(&msgHuff.compressor, symbols.data(), count, ran.data(), &ranAt, bound);
    ASSERT_EQ(looked, walked);
    ASSERT_EQ(ran, walked);
    ASSERT_EQ(ranAt, walkedAt);

    // Decoding the codes just written and, every other round, bits that
    // are no codes at all, past the bound as well. The stream ends with
    // the bound's last byte, so that a read beyond it shows in the
    // sanitizer build.
    const std::vector<byte> &source = round % 4 < 2 ? walked : garbage;
    const std::vector<byte> stream(source.begin(), source.begin() + (bound + 7) / 8);
    std::vector<int> walkedSymbols(count), lookedSymbols(count);
    std::vector<byte> ranBytes(count);
    walkedAt = lookedAt = ranAt = start;
    for (int i = 0; i < count; i++) {
      Huff_treeReceive(msgHuff.decompressor.root, &walkedSymbols[i], stream.data(), &walkedAt, bound);
      Huff_offsetReceive(msgHuff.decompressor.root, &lookedSymbols[i], stream.data(), &lookedAt, bound);
      ASSERT_EQ(lookedAt, walkedAt) << i;
    }
    Huff_offsetReceiveBytes(msgHuff.decompressor.root, ranBytes.data(), count, stream.data(), &ranAt, bound);
    ASSERT_EQ(lookedSymbols, walkedSymbols);
    // The run keeps the low eight bits, HUFF_NYT as 0.
    ASSERT_EQ(ranBytes, std::vector<byte>(walkedSymbols.begin(), walkedSymbols.end()));
    ASSERT_EQ(ranAt, walkedAt);
    // Bits written into a byte after its bit 0 are ORed with what it held,
    // so only a stream begun on a byte boundary reads back clean.
    if (source == walked && bound == bytes * 8 && start % 8 == 0) {
      ASSERT_EQ(std::vector<byte>(walkedSymbols.begin(), walkedSymbols.end()), symbols);
    }
  }
}

// Several bits at once against as many single bits.
TEST(BitRoutines, BitGroupsMatchSingleBits) {
  Train();
  std::mt19937 rng(5);
  for (int round = 0; round < 2000; round++) {
    std::vector<byte> single(6), group(6);
    for (byte &b : single) b = (byte)rng();
    group = single;
    const int length = (int)(rng() % 17);
    const int start = (int)(rng() % 30);
    const int bound = (int)(rng() % 49);
    const unsigned bits = rng();
    int singleAt = start, groupAt = start;
    for (int i = 0; i < length; i++) Huff_putBit((int)(bits >> i) & 1, single.data(), &singleAt, bound);
    Huff_putBits(bits, length, group.data(), &groupAt, bound);
    ASSERT_EQ(group, single) << round;
    ASSERT_EQ(groupAt, singleAt) << round;

    unsigned read = 0;
    singleAt = groupAt = start;
    for (int i = 0; i < length; i++) read |= (unsigned)Huff_getBit(single.data(), &singleAt, bound) << i;
    ASSERT_EQ(Huff_getBits(single.data(), &groupAt, length, bound), read) << round;
    ASSERT_EQ(groupAt, singleAt) << round;
  }
}

// Nothing updates the trained trees, but if something did, the tables must
// not go on giving the old codes.
TEST(StaticCoder, UpdatingATrainedTreeDropsItsTables) {
  Train();
  Huff_addRef(&msgHuff.compressor, 200);
  EXPECT_FALSE(Huff_haveTables());
  byte walked[4] = {}, looked[4] = {};
  int walkedAt = 0, lookedAt = 0;
  Huff_treeTransmit(&msgHuff.compressor, 200, walked, &walkedAt, 32);
  Huff_offsetTransmit(&msgHuff.compressor, 200, looked, &lookedAt, 32);
  EXPECT_EQ(lookedAt, walkedAt);
  EXPECT_EQ(memcmp(looked, walked, sizeof(walked)), 0);

  // Training again restores the trees and their tables.
  MSG_initHuffman();
  EXPECT_TRUE(Huff_haveTables());
  EXPECT_EQ(CoderCode(&msgHuff.compressor, 0), "01");
}

// A tree's whole state with its pointers as indices into its own nodes and
// head slots: two trees in the same state give the same list.
std::vector<long> TreeState(const huff_tree_t *tree) {
  std::vector<long> s;
  auto node = [&](const huff_node_t *n) { s.push_back(n ? n - tree->nodes : -1); };
  auto slot = [&](const huff_slot_t *h) { s.push_back(h ? h - tree->headSlots : -1); };
  s.push_back(tree->nextNode);
  s.push_back(tree->nextHeadSlot);
  node(tree->root);
  node(tree->rankFirst);
  node(tree->rankLast);
  for (const huff_node_t *n : tree->symbolNode) node(n);
  for (const huff_slot_t *h = tree->freeHeadSlots; h; h = h->nextFree) slot(h);
  for (int i = 0; i < tree->nextNode; i++) {
    const huff_node_t &n = tree->nodes[i];
    node(n.left), node(n.right), node(n.parent), node(n.next), node(n.prev), slot(n.head);
    if (n.head) node(n.head->node);
    s.push_back(n.weight);
    s.push_back(n.symbol);
  }
  return s;
}

// Both trained trees are in the state a tree fed the frequency table symbol
// by symbol reaches, and stay in step with it under further updates.
TEST(StaticCoder, TrainedTreesEqualATreeFedTheTable) {
  Train();
  static huff_pair_t fed;
  Huff_Init(&fed);
  for (int b = 0; b < 256; b++) {
    for (int j = 0; j < msg_hData[b]; j++) Huff_addRef(&fed.compressor, (byte)b);
  }
  const std::vector<long> want = TreeState(&fed.compressor);
  EXPECT_EQ(TreeState(&msgHuff.compressor), want);
  EXPECT_EQ(TreeState(&msgHuff.decompressor), want);

  std::mt19937 rng(22);
  for (int i = 0; i < 5000; i++) {
    const byte b = (byte)(rng() % 7 == 0 ? rng() : rng() % 3);
    Huff_addRef(&fed.compressor, b);
    Huff_addRef(&msgHuff.decompressor, b);
  }
  EXPECT_EQ(TreeState(&msgHuff.decompressor), TreeState(&fed.compressor));
  MSG_initHuffman();
  EXPECT_TRUE(Huff_haveTables());
}

TEST(BitRoutines, StayInsideTheirBound) {
  Train();
  // Writing: bits at or past the bound are dropped, the cursor advances.
  byte buf[2] = {0x00, 0x5A};
  int offset = 0;
  for (int i = 0; i < 12; i++) Huff_putBit(1, buf, &offset, 8);
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_EQ(buf[1], 0x5A);
  EXPECT_EQ(offset, 12);

  // Reading: bits past the bound read as 0 whatever the memory holds.
  offset = 6;
  int got = 0;
  for (int i = 0; i < 4; i++) got |= Huff_getBit(buf, &offset, 8) << i;
  EXPECT_EQ(got, 0x3);
  EXPECT_EQ(offset, 10);

  // A decode that runs past the bound walks zero bits: the code of 0 is
  // "01", so a stream that holds only "0" before its end decodes as the
  // leftmost leaf reached by zeros, never by touching buf[1].
  byte one[1] = {0x00};
  offset = 0;
  int symbol = -1;
  Huff_offsetReceive(msgHuff.decompressor.root, &symbol, one, &offset, 1);
  const huffref::Tree &ref = huffref::Trained(msg_hData);
  int node = ref.root;
  int steps = 0;
  while (ref.symbol[node] == huffref::INTERNAL) {
    node = ref.left[node];
    steps++;
  }
  EXPECT_EQ(symbol, ref.symbol[node]);
  EXPECT_EQ(offset, steps);
}

TEST(BitRoutines, MissingRootDecodesZeroWithoutMoving) {
  byte buf[1] = {0xFF};
  int offset = 3, symbol = -1;
  Huff_offsetReceive(nullptr, &symbol, buf, &offset, 8);
  EXPECT_EQ(symbol, 0);
  EXPECT_EQ(offset, 3);
}

// ---------------------------------------------------------------------------
// The adaptive block
// ---------------------------------------------------------------------------
struct Block {
  std::vector<byte> storage;
  msg_t msg;
  Block(const std::vector<byte> &content, int maxsize, byte fill = 0) : storage(maxsize, fill) {
    std::copy(content.begin(), content.end(), storage.begin());
    memset(&msg, 0, sizeof(msg));
    msg.oob = 1;
    msg.data = storage.data();
    msg.maxsize = maxsize;
    msg.size = (int)content.size();
  }
  std::vector<byte> Bytes() const { return std::vector<byte>(storage.begin(), storage.begin() + msg.size); }
};

TEST(AdaptiveBlock, ThreeLetters) {
  Train();
  Block b({'a', 'b', 'c'}, 64);
  Huff_Compress(&b.msg, 0);
  EXPECT_EQ(b.Bytes(), (std::vector<byte>{0x00, 0x03, 0x86, 0x8C, 0x30, 0x06}));
  Huff_Decompress(&b.msg, 0);
  EXPECT_EQ(b.Bytes(), (std::vector<byte>{'a', 'b', 'c'}));
}

TEST(AdaptiveBlock, RandomTextsMatchTheModelAndRoundTrip) {
  Train();
  std::mt19937 rng(20240611);
  const int lengths[] = {1, 2, 7, 64, 255, 256, 1000, 5000};
  for (int length : lengths) {
    for (int skew : {2, 16, 256}) {
      SCOPED_TRACE(testing::Message() << "length " << length << " alphabet " << skew);
      std::vector<byte> text(length);
      for (byte &c : text) c = (byte)(rng() % skew * (256 / skew));
      const int offset = 12;
      std::vector<byte> content(offset, 0xFF);
      content.insert(content.end(), text.begin(), text.end());
      Block b(content, 3 * length + 64);

      Huff_Compress(&b.msg, offset);
      std::vector<byte> encoded = b.Bytes();
      std::vector<byte> expected(content.begin(), content.begin() + offset);
      std::vector<byte> refBlock = huffref::Compress(text);
      expected.insert(expected.end(), refBlock.begin(), refBlock.end());
      ASSERT_EQ(encoded, expected);

      Huff_Decompress(&b.msg, offset);
      ASSERT_EQ(b.Bytes(), content);
    }
  }
}

TEST(AdaptiveBlock, TruncatedBlockEndsWithZeros) {
  Train();
  // A real block cut to 40 bytes, claiming 5000 bytes. The decoder produces
  // what the bits give, a 0 where it stops, and zeros up to the count.
  std::string text;
  for (int i = 0; text.size() < 200; i++) text += "connect \"\\name\\player" + std::to_string(i) + "\"";
  std::vector<byte> full = huffref::Compress(std::vector<byte>(text.begin(), text.end()));
  std::vector<byte> block(full.begin(), full.begin() + 40);
  block[0] = 5000 >> 8;
  block[1] = 5000 & 0xff;
  std::vector<byte> expected = huffref::Decompress(block, 5000);
  ASSERT_EQ(expected.size(), 5000u);

  // Bytes after the received ones hold garbage; they must not matter.
  for (byte fill : {0x00, 0xFF}) {
    Block b(block, 6000, fill);
    Huff_Decompress(&b.msg, 0);
    EXPECT_EQ(b.msg.size, 5000);
    EXPECT_EQ(b.Bytes(), expected) << "fill " << (int)fill;
  }
  // The decoded start is the text; the end is zeros.
  EXPECT_EQ(std::string(expected.begin(), expected.begin() + 20), text.substr(0, 20));
  for (size_t i = 200; i < expected.size(); i++) ASSERT_EQ(expected[i], 0) << i;
}

TEST(AdaptiveBlock, EdgeSizes) {
  Train();
  struct Case {
    const char *name;
    std::vector<byte> content;
    int maxsize;
    int offset;
    std::vector<byte> expected;  // the message's bytes afterwards
  };
  const Case cases[] = {
      // Nothing after the offset: both routines leave the message alone.
      {"size equals offset", {1, 2, 3}, 16, 3, {1, 2, 3}},
      // Only the count's first byte arrived: the second reads as 0, and the
      // bits start past the received bytes, so the output is 256 zeros.
      {"one byte", {0x01}, 300, 0, std::vector<byte>(256, 0)},
      // A count larger than the room after the offset is cut to the room.
      {"count cut to room", {0x00, 0x40, 0x86}, 20, 0, huffref::Decompress({0x00, 0x40, 0x86}, 20)},
      {"count of zero", {0x00, 0x00, 0x86}, 20, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Block b(c.content, c.maxsize);
    Huff_Decompress(&b.msg, c.offset);
    EXPECT_EQ(b.Bytes(), c.expected);
  }

  Block b({1, 2, 3}, 16);
  b.msg.size = 3;
  Huff_Compress(&b.msg, 3);
  EXPECT_EQ(b.Bytes(), (std::vector<byte>{1, 2, 3}));
}

TEST(AdaptiveBlock, CompressThatDoesNotFitLeavesTheMessage) {
  Train();
  // Eight distinct bytes need 16 count bits, the NYT codes and 64 raw bits:
  // more than the ten bytes the message has.
  std::vector<byte> content = {1, 2, 3, 4, 5, 6, 7, 8};
  Block b(content, 10);
  Huff_Compress(&b.msg, 0);
  EXPECT_EQ(b.msg.overflowed, 1);
  EXPECT_EQ(b.Bytes(), content);
}

}  // namespace
