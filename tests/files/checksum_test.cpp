// MD4 digests and the 32-bit block checksums folded from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/files.h"

namespace {

// Writes the high half of each byte first, so 0x3c becomes "3c" and the text can be compared with
// published digests.
std::string Hex(const byte digest[16]) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; i++) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

// Digest of a message fed to MD4Update in pieces of at most `piece` bytes.
std::string Digest(const std::vector<byte> &msg, size_t piece) {
  // The order is fixed: MD4Init, any number of updates, then MD4Final once. An empty message makes
  // no update at all, so MD4Final must also work directly after MD4Init.
  md4_context_t ctx;
  MD4Init(&ctx);
  for (size_t at = 0; at < msg.size(); at += piece) {
    // The last piece is shorter when the length is not a multiple of the piece size.
    size_t n = std::min(piece, msg.size() - at);
    MD4Update(&ctx, msg.data() + at, (unsigned)n);
  }
  byte digest[16];
  MD4Final(digest, &ctx);
  return Hex(digest);
}

// The terminator is not part of the message, and a zero byte inside the text would end it early.
std::vector<byte> Bytes(const char *text) { return std::vector<byte>(text, text + strlen(text)); }

// Bytes (i * 7 + 3) mod 256: no repeats within a 64-byte block.
std::vector<byte> Pattern(size_t n) {
  // Since 7 is odd, the values repeat only after 256 bytes, so neighbouring blocks differ as well.
  std::vector<byte> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (byte)(i * 7 + 3);
  return v;
}

void ExpectDigestInAnyPieces(const std::vector<byte> &msg, const char *expected) {
  // The first size hands over the message in one call, and 1 fills each block byte by byte. With
  // 13 the fifth piece covers bytes 52 to 64 and so crosses a block border, while 64 gives whole
  // blocks.
  for (size_t piece : {msg.size() + 1, (size_t)1, (size_t)13, (size_t)64}) {
    EXPECT_EQ(Digest(msg, piece), expected) << "pieces of " << piece;
  }
}

TEST(Md4, RfcTestSuite) {
  static const struct {
    const char *message;
    const char *digest;
  } cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    ExpectDigestInAnyPieces(Bytes(c.message), c.digest);
  }
}

// Lengths around the padding boundaries: 55 bytes still take the length in
// the same block, 56 need a second one.
TEST(Md4, BlockBoundaries) {
  // At 64 and 128 bytes no data is left over, so the padding forms a block of its own.
  static const struct {
    size_t length;
    const char *digest;
  } cases[] = {
      {55, "04d44dc3dbdcf7604f259009de6e352f"},  {56, "cdbc435e37e7a468d04702cf9eba65bb"},
      {63, "45a8744e99878276c47927b0164921f4"},  {64, "87733dbe6c3fc125ee30897c751bd9d6"},
      {65, "82dd3042d4378ef1b420f15c61975b8b"},  {128, "15cb31f3af813097fd7a706b860c5e2e"},
      {1000, "9a27d966bf4984d8597862b1c33bfbba"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    ExpectDigestInAnyPieces(Pattern(c.length), c.digest);
  }
}

TEST(Md4, FinalClearsTheContext) {
  md4_context_t ctx;
  MD4Init(&ctx);
  MD4Update(&ctx, "abc", 3);
  byte digest[16];
  MD4Final(digest, &ctx);
  md4_context_t zero;
  // memset also clears padding bytes, which memcmp below would compare.
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);
}

TEST(BlockChecksum, Vectors) {
  // For the empty block the digest words are 0xe0cfd631, 0x31e96ad1, 0xd7593cb7 and 0xc089c0e0;
  // their XOR is 0xC6F640B7.
  static const struct {
    std::vector<byte> block;
    unsigned plain;
  } cases[] = {
      {{}, 0xC6F640B7u},
      {Bytes("abc"), 0x5DA10E2Eu},
      // XOR of the little-endian words of the 64-byte pattern's digest.
      {Pattern(64), 0xbe3d7387u ^ 0x25c13f6cu ^ 0x7c8930eeu ^ 0xd6d91b75u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.block.size());
    EXPECT_EQ(Com_BlockChecksum(c.block.data(), (int)c.block.size()), c.plain);
  }
}

// The keyed checksum digests the key's four little-endian bytes before the
// block.
TEST(BlockChecksum, KeyedEqualsPlainOverKeyAndBlock) {
  // With the key in front, 60 bytes become exactly one MD4 block and 300 bytes span several.
  const std::vector<byte> blocks[] = {{}, Bytes("abc"), Pattern(60), Pattern(300)};
  const int keys[] = {0, 1, -1, 0x12345678, (int)0x80000000u};
  for (const auto &block : blocks) {
    for (int key : keys) {
      SCOPED_TRACE(testing::Message() << block.size() << " bytes, key " << key);
      // Lowest byte first: 0x12345678 gives 78 56 34 12.
      std::vector<byte> message = {(byte)key, (byte)(key >> 8), (byte)(key >> 16), (byte)((unsigned)key >> 24)};
      message.insert(message.end(), block.begin(), block.end());
      EXPECT_EQ(Com_BlockChecksumKey(block.data(), (int)block.size(), key),
                Com_BlockChecksum(message.data(), (int)message.size()));
    }
  }
  // A key of 0 still adds four bytes to the message, so it is not the same as having no key.
  EXPECT_NE(Com_BlockChecksumKey("abc", 3, 0), Com_BlockChecksum("abc", 3));
}

}  // namespace
