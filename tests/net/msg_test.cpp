// The message buffer in byte and bit mode: layout, headroom, failure values
// of the readers, string rules and the reads' bound at the received size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "huff_reference.h"
#include "net/net.h"
#include "test_env.h"

namespace {

struct Msg {
  byte data[256];
  msg_t msg;
  explicit Msg(bool oob = false, int maxsize = 256) {
    TestEnv_Init();
    memset(data, 0xAA, sizeof(data));
    if (oob) {
      MSG_InitOOB(&msg, data, maxsize);
    } else {
      MSG_Init(&msg, data, maxsize);
    }
  }
  std::vector<byte> Bytes() const { return std::vector<byte>(data, data + msg.size); }
};

// ---------------------------------------------------------------------------
// Bit mode
// ---------------------------------------------------------------------------
TEST(BitMode, ZeroThenFF) {
  Msg m;
  MSG_WriteByte(&m.msg, 0);
  EXPECT_EQ(m.data[0], 0x02);
  EXPECT_EQ(m.msg.bitPos, 2);
  EXPECT_EQ(m.msg.size, 1);
  MSG_WriteByte(&m.msg, 255);
  EXPECT_EQ(m.data[0], 0x92);
  EXPECT_EQ(m.msg.bitPos, 8);
  EXPECT_EQ(m.msg.size, 2);
}

// Random writes of every width against the model of the layout: the low
// width % 8 bits raw, then the codes of the whole bytes, lowest first.
TEST(BitMode, LayoutMatchesTheModelAndReadsBack) {
  TestEnv_Init();
  const huffref::Tree &trained = huffref::Trained(msg_hData);
  std::mt19937 rng(7);
  for (int round = 0; round < 200; round++) {
    std::vector<byte> buffer(400);
    msg_t msg;
    MSG_Init(&msg, buffer.data(), (int)buffer.size());
    huffref::Bits model;
    std::vector<std::pair<uint32_t, int>> writes;
    for (int i = 0; i < 20; i++) {
      int width = 1 + (int)(rng() % 32);
      if (width < 32 && rng() % 3 == 0) width = -width;
      uint32_t value = rng();
      if (rng() % 4 == 0) value &= 0xff;  // many small values, as the game sends
      MSG_WriteBits(&msg, (int)value, width);
      huffref::PutValue(model, trained, value, width);
      writes.push_back({value, width});
      ASSERT_EQ(msg.bitPos, model.count);
      ASSERT_EQ(msg.size, model.MessageSize());
    }
    ASSERT_EQ(std::vector<byte>(buffer.begin(), buffer.begin() + model.bytes.size()), model.bytes);

    MSG_BeginReading(&msg);
    for (auto [value, width] : writes) {
      int w = width < 0 ? -width : width;
      uint32_t expected = w < 32 ? value & ((1u << w) - 1) : value;
      if (width < 0 && (expected & (1u << (w - 1)))) expected |= ~((1u << w) - 1);
      ASSERT_EQ((uint32_t)MSG_ReadBits(&msg, width), expected) << "width " << width;
      ASSERT_EQ(msg.readPos, msg.bitPos / 8 + 1);
    }
  }
}

TEST(BitMode, SignedAndUnsignedReads) {
  const struct {
    int value, writeWidth, readWidth, expected;
  } cases[] = {
      {-1, 16, 16, 65535},  {-1, 16, -16, -1},  {0x1FF, 9, -9, -1},   {0x0FF, 9, -9, 255},
      {-5, -7, -7, -5},     {-5, -7, 7, 123},   {0x12345678, 32, 32, 0x12345678},
  };
  for (const auto &c : cases) {
    Msg m;
    MSG_WriteBits(&m.msg, c.value, c.writeWidth);
    MSG_BeginReading(&m.msg);
    EXPECT_EQ(MSG_ReadBits(&m.msg, c.readWidth), c.expected) << c.value << " " << c.readWidth;
  }
}

// A stream holding the code of the NYT leaf: it decodes as the value 256,
// whose ninth bit overlaps the next position of the value.
TEST(BitMode, NotYetTransmittedDecodesAs256) {
  TestEnv_Init();
  const huffref::Tree &trained = huffref::Trained(msg_hData);
  const struct {
    const char *name;
    int rawBits, rawValue;  // raw bits in front of the codes
    std::vector<int> symbols;
    int width;
    uint32_t expected;
  } cases[] = {
      {"alone", 0, 0, {HUFF_NYT}, 8, 256},
      {"signed read", 0, 0, {HUFF_NYT}, -8, 256},
      {"overlapping the next byte", 0, 0, {HUFF_NYT, 2}, 16, 256 | 2 << 8},
      {"after raw bits", 4, 0x9, {HUFF_NYT}, 12, 256 << 4 | 0x9},
      {"in the top byte", 0, 0, {1, 2, 3, HUFF_NYT}, 32, 0x00030201u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    huffref::Bits bits;
    for (int i = 0; i < c.rawBits; i++) bits.Put((c.rawValue >> i) & 1);
    for (int symbol : c.symbols) bits.PutCode(trained.Code(symbol));
    bits.bytes.resize(bits.bytes.size() + 4, 0);
    msg_t msg;
    MSG_Init(&msg, bits.bytes.data(), (int)bits.bytes.size());
    msg.size = (int)bits.bytes.size();
    EXPECT_EQ((uint32_t)MSG_ReadBits(&msg, c.width), c.expected);
    EXPECT_EQ(msg.bitPos, bits.count);
  }
}

TEST(BitMode, SixteenBitsThenUncompressed) {
  Msg m;
  MSG_WriteShort(&m.msg, 0x0505);  // two 8-bit codes
  MSG_Uncompressed(&m.msg);
  EXPECT_EQ(m.msg.bitPos, 16);
  EXPECT_EQ(m.msg.size, 3);
  MSG_WriteByte(&m.msg, 0x77);
  EXPECT_EQ(m.data[3], 0x77);
  EXPECT_EQ(m.msg.size, 4);

  // The reader agrees on where the byte part starts.
  MSG_BeginReading(&m.msg);
  EXPECT_EQ(MSG_ReadShort(&m.msg), 0x0505);
  MSG_BeginReadingUncompressed(&m.msg);
  EXPECT_EQ(m.msg.readPos, 3);
  EXPECT_EQ(MSG_ReadByte(&m.msg), 0x77);
}

TEST(BitMode, UncompressedRoundsTheBitPositionUp) {
  Msg m;
  MSG_WriteBits(&m.msg, 1, 3);
  MSG_Uncompressed(&m.msg);
  EXPECT_EQ(m.msg.bitPos, 8);
  MSG_BeginReading(&m.msg);
  MSG_ReadBits(&m.msg, 3);
  MSG_BeginReadingUncompressed(&m.msg);
  EXPECT_EQ(m.msg.bitPos, 8);
}

// MSG_WriteData and MSG_ReadData code long runs of bytes at once; they must
// leave exactly what one 8-bit write or read per byte leaves, up to the
// headroom limit and past the end of the received bytes.
TEST(BitMode, DataRunsMatchByteByByte) {
  TestEnv_Init();
  std::mt19937 rng(31);
  std::discrete_distribution<int> gameMix(msg_hData, msg_hData + 256);
  const struct {
    const char *name;
    int maxsize;
    bool byteHeader;  // a four-byte header in byte mode first
    int rawBits;      // then a few raw bits
    int length;
  } cases[] = {
      {"plenty of room", 8192, false, 0, 3000},
      {"odd start", 8192, false, 5, 3000},
      {"after a byte-mode header", 8192, true, 0, 3000},
      {"runs into the headroom", 700, false, 3, 1000},
      {"little room from the start", 40, true, 0, 100},
      {"short", 8192, false, 1, 9},
  };
  for (const auto &c : cases) {
    for (bool game : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (game ? ", game bytes" : ", random bytes"));
      std::vector<byte> data(c.length);
      for (byte &b : data) b = (byte)(game ? gameMix(rng) : rng());
      std::vector<byte> runBuffer(c.maxsize, 0x5A), byteBuffer(c.maxsize, 0x5A);
      msg_t run, bytes;
      MSG_Init(&run, runBuffer.data(), c.maxsize);
      MSG_Init(&bytes, byteBuffer.data(), c.maxsize);
      for (msg_t *m : {&run, &bytes}) {
        if (c.byteHeader) {
          MSG_Uncompressed(m);
          MSG_WriteLong(m, 0x01020304);
          MSG_Bitstream(m);
        }
        if (c.rawBits) MSG_WriteBits(m, 0x15, c.rawBits);
      }
      MSG_WriteData(&run, data.data(), c.length);
      for (byte b : data) MSG_WriteByte(&bytes, b);
      EXPECT_EQ(run.size, bytes.size);
      EXPECT_EQ(run.bitPos, bytes.bitPos);
      EXPECT_EQ(run.overflowed, bytes.overflowed);
      EXPECT_EQ(run.bitsRequested, bytes.bitsRequested);
      ASSERT_EQ(runBuffer, byteBuffer);

      // Read back exactly, and on past the end.
      for (int extra : {0, 50}) {
        std::vector<byte> runOut(c.length + extra, 0), byteOut(c.length + extra, 0);
        for (msg_t *m : {&run, &bytes}) {
          MSG_BeginReading(m);
          if (c.byteHeader) {
            MSG_BeginReadingUncompressed(m);
            MSG_ReadLong(m);
            MSG_Bitstream(m);
          }
          if (c.rawBits) MSG_ReadBits(m, c.rawBits);
        }
        MSG_ReadData(&run, runOut.data(), (int)runOut.size());
        for (byte &b : byteOut) b = (byte)MSG_ReadByte(&bytes);
        EXPECT_EQ(run.readPos, bytes.readPos) << extra;
        EXPECT_EQ(run.bitPos, bytes.bitPos) << extra;
        ASSERT_EQ(runOut, byteOut) << extra;
      }
    }
  }

  // Any bits at all, NYT codes and codes cut by the end included, with
  // garbage after the received bytes.
  for (int round = 0; round < 50; round++) {
    const int size = 1 + (int)(rng() % 600);
    std::vector<byte> stream(size + 100);
    for (byte &b : stream) b = (byte)rng();
    msg_t run, bytes;
    MSG_Init(&run, stream.data(), (int)stream.size());
    run.size = size;
    run.bitPos = (int)(rng() % 8);
    bytes = run;
    std::vector<byte> runOut(size + 20), byteOut(size + 20);
    MSG_ReadData(&run, runOut.data(), (int)runOut.size());
    for (byte &b : byteOut) b = (byte)MSG_ReadByte(&bytes);
    EXPECT_EQ(run.readPos, bytes.readPos) << round;
    EXPECT_EQ(run.bitPos, bytes.bitPos) << round;
    ASSERT_EQ(runOut, byteOut) << round;
  }
}

// A channel header in byte mode, then the body in bit mode: the bit
// position follows the byte writes, so the body starts after the header.
TEST(ModeSwitch, ByteHeaderThenBitBody) {
  Msg m(true);
  MSG_WriteLong(&m.msg, 0x01020304);
  EXPECT_EQ(m.msg.bitPos, 32);
  MSG_Bitstream(&m.msg);
  MSG_WriteByte(&m.msg, 200);
  MSG_WriteString(&m.msg, "hi");
  EXPECT_EQ(m.data[0], 0x04);
  EXPECT_EQ(m.data[3], 0x01);

  MSG_BeginReadingOOB(&m.msg);
  EXPECT_EQ(MSG_ReadLong(&m.msg), 0x01020304);
  MSG_Bitstream(&m.msg);
  EXPECT_EQ(MSG_ReadByte(&m.msg), 200);
  EXPECT_STREQ(MSG_ReadString(&m.msg), "hi");
}

// ---------------------------------------------------------------------------
// Byte mode
// ---------------------------------------------------------------------------
TEST(ByteMode, LittleEndianBytes) {
  Msg m(true);
  MSG_WriteShort(&m.msg, -1);
  MSG_WriteLong(&m.msg, 0x11223344);
  MSG_WriteByte(&m.msg, 0x1FE);  // only the low byte
  MSG_WriteFloat(&m.msg, 1.0f);
  EXPECT_EQ(m.Bytes(), (std::vector<byte>{0xFF, 0xFF, 0x44, 0x33, 0x22, 0x11, 0xFE, 0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(m.msg.bitPos, 88);

  MSG_BeginReadingOOB(&m.msg);
  EXPECT_EQ(MSG_ReadBits(&m.msg, 16), -1);  // sign-extended even unsigned
  EXPECT_EQ(MSG_ReadLong(&m.msg), 0x11223344);
  EXPECT_EQ(MSG_ReadByte(&m.msg), 0xFE);
  EXPECT_EQ(MSG_ReadFloat(&m.msg), 1.0f);
  EXPECT_EQ(m.msg.readPos, 11);
  EXPECT_EQ(m.msg.bitPos, 88);
}

// ---------------------------------------------------------------------------
// Headroom and widths
// ---------------------------------------------------------------------------
TEST(Headroom, ThirtyTwoFreeBytesNeeded) {
  for (bool oob : {false, true}) {
    for (int room : {31, 32}) {
      Msg m(oob, 100);
      m.msg.size = 100 - room;
      m.msg.bitPos = m.msg.size * 8;
      MSG_WriteByte(&m.msg, 7);
      bool written = room == 32;
      EXPECT_EQ(m.msg.overflowed, written ? 0 : 1) << oob << " " << room;
      EXPECT_EQ(m.msg.size, written ? 100 - room + 1 : 100 - room) << oob << " " << room;
      EXPECT_EQ(m.msg.bitsRequested, 8);
    }
  }
}

// A width is our own code's contract: builds with assertions stop at the
// faulty call, the others drop with the message.
TEST(Headroom, BadWidths) {
  struct Case {
    bool oob;
    int width;
    const char *error;
  };
  const Case cases[] = {
      {false, 0, "MSG_WriteBits: bad bits 0"},   {false, 33, "MSG_WriteBits: bad bits 33"},
      {false, -32, "MSG_WriteBits: bad bits -32"}, {true, 0, "MSG_WriteBits: bad bits 0"},
      {true, 12, "can't read 12 bits\n"},          {true, -12, "can't read 12 bits\n"},
  };
  for (const Case &c : cases) {
    Msg m(c.oob);
#ifdef OV_ASSERTS
    EXPECT_DEATH(MSG_WriteBits(&m.msg, 1, c.width), "assertion failed") << c.width;
    (void)c.error;
#else
    bool dropped = false;
    TestEnv_Capture([&] { dropped = TestEnv_Drops([&] { MSG_WriteBits(&m.msg, 1, c.width); }); });
    EXPECT_TRUE(dropped) << c.width;
    EXPECT_STREQ(com_errorMessage, c.error);
#endif

    // Without room the write is skipped before the width is looked at.
    Msg full(c.oob, 31);
    EXPECT_FALSE(TestEnv_Drops([&] { MSG_WriteBits(&full.msg, 1, c.width); })) << c.width;
    EXPECT_EQ(full.msg.overflowed, 1);
    EXPECT_EQ(full.msg.bitsRequested, c.width);
  }

  Msg m(true);
  m.msg.size = 8;
#ifdef OV_ASSERTS
  EXPECT_DEATH(MSG_ReadBits(&m.msg, 12), "assertion failed");
#else
  bool dropped = false;
  TestEnv_Capture([&] { dropped = TestEnv_Drops([&] { MSG_ReadBits(&m.msg, 12); }); });
  EXPECT_TRUE(dropped);
  EXPECT_STREQ(com_errorMessage, "can't read 12 bits\n");
#endif
}

// ---------------------------------------------------------------------------
// Reads at and past the end
// ---------------------------------------------------------------------------
TEST(ReadPastEnd, FailureValues) {
  for (bool oob : {false, true}) {
    SCOPED_TRACE(oob ? "byte mode" : "bit mode");
    Msg m(oob);
    MSG_WriteByte(&m.msg, 42);
    if (oob) {
      MSG_BeginReadingOOB(&m.msg);
    } else {
      MSG_BeginReading(&m.msg);
    }
    EXPECT_EQ(MSG_ReadByte(&m.msg), 42);
    // Every read from here starts at the first bit after the received bytes.
    auto again = [&] {
      m.msg.bitPos = m.msg.size * 8;
      m.msg.readPos = m.msg.size;
    };
    again();
    EXPECT_EQ(MSG_ReadByte(&m.msg), -1);
    again();
    EXPECT_EQ(MSG_ReadChar(&m.msg), -1);
    again();
    EXPECT_EQ(MSG_ReadShort(&m.msg), -1);
    again();
    EXPECT_EQ(MSG_ReadLong(&m.msg), -1);
    again();
    EXPECT_EQ(MSG_ReadFloat(&m.msg), -1.0f);
    again();
    EXPECT_EQ(MSG_ReadAngle16(&m.msg), -1 * 360.0f / 65536.0f);
    again();
    byte out[3] = {1, 2, 3};
    MSG_ReadData(&m.msg, out, 3);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[2], 0xFF);
    again();
    EXPECT_STREQ(MSG_ReadString(&m.msg), "");
  }
}

// Bytes after the received size hold garbage: no reader may see it.
TEST(ReadPastEnd, BytesAfterSizeAreNeverRead) {
  TestEnv_Init();
  byte clean[64] = {}, dirty[64];
  memset(dirty, 0xFF, sizeof(dirty));
  for (bool oob : {false, true}) {
    int results[2][6];
    byte *buffers[2] = {clean, dirty};
    for (int b = 0; b < 2; b++) {
      msg_t msg;
      MSG_Init(&msg, buffers[b], 64);
      msg.oob = oob;
      buffers[b][0] = 0x5C;
      msg.size = 1;
      msg.readPos = 0;
      results[b][0] = MSG_ReadBits(&msg, 16);
      results[b][1] = MSG_ReadBits(&msg, 32);
      msg.readPos = msg.bitPos = 0;
      results[b][2] = MSG_ReadBits(&msg, 8);
      results[b][3] = MSG_ReadBits(&msg, 8);
      results[b][4] = msg.bitPos;
      results[b][5] = MSG_ReadLong(&msg);
    }
    for (int i = 0; i < 6; i++) EXPECT_EQ(results[0][i], results[1][i]) << oob << " " << i;
    EXPECT_EQ(results[0][5], -1);
  }
  // In byte mode the raw read of a short that straddles the end holds only
  // the received byte.
  msg_t msg;
  MSG_InitOOB(&msg, dirty, 64);
  dirty[0] = 0x5C;
  msg.size = 1;
  EXPECT_EQ(MSG_ReadBits(&msg, 16), 0x5C);

  // An array that ends with the received byte: reading on past it must not
  // touch the memory after it (the sanitizer build checks this).
  for (bool oob : {false, true}) {
    std::vector<byte> exact(1, 0x5C);
    MSG_Init(&msg, exact.data(), 64);
    msg.oob = oob;
    msg.size = 1;
    for (int i = 0; i < 8; i++) MSG_ReadLong(&msg);
    EXPECT_STREQ(MSG_ReadBigString(&msg), "");
  }
}

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------
TEST(Strings, Writers) {
  TestEnv_Init();
  static byte big[20000];
  struct Case {
    bool bigString;
    std::string text;
    int expectedSize;  // bytes written in byte mode
    const char *printed;
  };
  const Case cases[] = {
      {false, std::string(1023, 'x'), 1024, ""},
      {false, std::string(1024, 'x'), 1, "MSG_WriteString: MAX_STRING_CHARS"},
      {true, std::string(8191, 'x'), 8192, ""},
      {true, std::string(8192, 'x'), 1, "MSG_WriteString: BIG_INFO_STRING"},
      {false, "", 1, ""},
  };
  for (const Case &c : cases) {
    msg_t msg;
    MSG_InitOOB(&msg, big, sizeof(big));
    std::string out = TestEnv_Capture([&] {
      if (c.bigString) {
        MSG_WriteBigString(&msg, c.text.c_str());
      } else {
        MSG_WriteString(&msg, c.text.c_str());
      }
    });
    EXPECT_EQ(msg.size, c.expectedSize) << c.text.size();
    EXPECT_EQ(out, c.printed);
    EXPECT_EQ(big[msg.size - 1], 0);
  }

  Msg m(true);
  MSG_WriteString(&m.msg, nullptr);
  MSG_WriteString(&m.msg, "a\xE9z");
  MSG_WriteBigString(&m.msg, "b\xE9");
  EXPECT_EQ(m.Bytes(), (std::vector<byte>{0, 'a', '.', 'z', 0, 'b', '.', 0}));
}

TEST(Strings, Readers) {
  // The same bytes through each reader.
  const std::string raw = std::string("a%b\xE9\nc") + '\0' + "next";
  struct Case {
    char *(*reader)(msg_t *);
    const char *expected;
    int consumed;
  };
  const Case cases[] = {
      {MSG_ReadString, "a.b.\nc", 7},
      {MSG_ReadBigString, "a.b\xE9\nc", 7},
      {MSG_ReadStringLine, "a.b\xE9", 5},
  };
  for (const Case &c : cases) {
    Msg m(true);
    MSG_WriteData(&m.msg, raw.data(), (int)raw.size());
    MSG_BeginReadingOOB(&m.msg);
    EXPECT_STREQ(c.reader(&m.msg), c.expected);
    EXPECT_EQ(m.msg.readPos, c.consumed);
  }
}

TEST(Strings, ReadersStopAtTheirLimit) {
  TestEnv_Init();
  static byte big[20000];
  struct Case {
    char *(*reader)(msg_t *);
    int limit;
  };
  const Case cases[] = {{MSG_ReadString, 1023}, {MSG_ReadBigString, 8191}, {MSG_ReadStringLine, 1023}};
  for (const Case &c : cases) {
    msg_t msg;
    MSG_InitOOB(&msg, big, sizeof(big));
    std::string text(c.limit + 5, 'y');
    MSG_WriteData(&msg, text.data(), (int)text.size());
    MSG_BeginReadingOOB(&msg);
    EXPECT_EQ(strlen(c.reader(&msg)), (size_t)c.limit);
    EXPECT_EQ(msg.readPos, c.limit);  // the rest stays unread
    EXPECT_EQ(strlen(c.reader(&msg)), 5u);
  }
}

TEST(Strings, EndOfMessageEndsTheText) {
  {
    Msg m(false);
    MSG_WriteData(&m.msg, "abc", 3);
    MSG_BeginReading(&m.msg);
    EXPECT_STREQ(MSG_ReadString(&m.msg), "abc");
  }
  // Out of band, each reader reads past the end once, as a byte read does,
  // and a read after it finds nothing.
  for (char *(*reader)(msg_t *) : {MSG_ReadString, MSG_ReadBigString, MSG_ReadStringLine}) {
    Msg m(true);
    MSG_WriteData(&m.msg, "abc", 3);
    MSG_BeginReadingOOB(&m.msg);
    EXPECT_STREQ(reader(&m.msg), "abc");
    EXPECT_EQ(m.msg.readPos, 4);
    EXPECT_EQ(m.msg.bitPos, 32);
    EXPECT_EQ(MSG_ReadByte(&m.msg), -1);
  }
}

// ---------------------------------------------------------------------------
// Angles and copies
// ---------------------------------------------------------------------------
TEST(Angles, ScaledAndTruncated) {
  const struct {
    float angle;
    int byteValue, shortValue;
  } cases[] = {
      {90.0f, 64, 16384}, {-90.0f, 192, 49152}, {-1.0f, 0, 65354}, {359.9f, 255, 65517}, {720.0f, 0, 0},
      // Products outside the integer range, and NaN, give the processor's
      // "integer indefinite" (only its low bits travel) instead of undefined
      // behaviour.
      {1e30f, 0, 0}, {-1e30f, 0, 0}, {NAN, 0, 0}, {INFINITY, 0, 0},
  };
  for (const auto &c : cases) {
    Msg m(true);
    MSG_WriteAngle(&m.msg, c.angle);
    MSG_WriteAngle16(&m.msg, c.angle);
    MSG_BeginReadingOOB(&m.msg);
    EXPECT_EQ(MSG_ReadByte(&m.msg), c.byteValue) << c.angle;
    EXPECT_EQ(MSG_ReadShort(&m.msg) & 0xFFFF, c.shortValue) << c.angle;
  }
  Msg m(true);
  MSG_WriteShort(&m.msg, 16384);
  MSG_WriteShort(&m.msg, -16384);
  MSG_BeginReadingOOB(&m.msg);
  EXPECT_EQ(MSG_ReadAngle16(&m.msg), 90.0f);
  EXPECT_EQ(MSG_ReadAngle16(&m.msg), -90.0f);
}

TEST(Copy, CopiesAndRefusesSmallerBuffers) {
  Msg m;
  MSG_WriteString(&m.msg, "copy me");
  byte target[64];
  msg_t copy;
  MSG_Copy(&copy, target, sizeof(target), &m.msg);
  EXPECT_EQ(copy.data, target);
  EXPECT_EQ(copy.size, m.msg.size);
  EXPECT_EQ(copy.bitPos, m.msg.bitPos);
  // The copy's room is its own array, smaller or larger than the source's.
  EXPECT_EQ(copy.maxsize, 64);
  MSG_BeginReading(&copy);
  EXPECT_STREQ(MSG_ReadString(&copy), "copy me");
  static byte large[1024];
  MSG_Copy(&copy, large, sizeof(large), &m.msg);
  EXPECT_EQ(copy.maxsize, 1024);

  byte tiny[4];
  bool dropped = false;
  TestEnv_Capture([&] { dropped = TestEnv_Drops([&] { MSG_Copy(&copy, tiny, 4, &m.msg); }); });
  EXPECT_TRUE(dropped);
  EXPECT_EQ(std::string(com_errorMessage),
            "MSG_Copy: can't copy " + std::to_string(m.msg.size) + " into a smaller 4 msg_t buffer");
}

TEST(SetUp, ClearKeepsModeAndReadPosition) {
  Msg m(true);
  MSG_WriteLong(&m.msg, 5);
  m.msg.readPos = 2;
  m.msg.overflowed = 1;
  MSG_Clear(&m.msg);
  EXPECT_EQ(m.msg.size, 0);
  EXPECT_EQ(m.msg.bitPos, 0);
  EXPECT_EQ(m.msg.overflowed, 0);
  EXPECT_EQ(m.msg.readPos, 2);
  EXPECT_EQ(m.msg.oob, 1);
  EXPECT_EQ(m.msg.maxsize, 256);
}

}  // namespace
