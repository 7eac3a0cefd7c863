// Delta coding of entity states, player states and user commands.
//
// Expected streams are written down as the sequence of bit-mode writes
// (value, width) that the coding rules give for a change; the bytes those
// writes make are built with the separate layout model of huff_reference.h
// and compared with what the coders produce. A few streams are also spelled
// out as literal bytes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "huff_reference.h"
#include "net/net.h"
#include "test_env.h"

namespace {

// One expected bit-mode write. The value may hold more bits than width when a row cuts it, so the
// tables list it already cut: 0x1FF in an 8-bit row is written down as {0xFF, 8}.
struct W {
  uint32_t value;
  int width;
};
using Writes = std::vector<W>;

// Joins two pieces of an expected stream. The left side is taken by value, so a chain such as head
// + zeros + field grows a private copy and leaves the named pieces unchanged.
Writes operator+(Writes a, const Writes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A run of n one-bit zeros, one for each unchanged row or unset group flag. With n = 0, as for a
// change in row 0, it is an empty list and adds nothing.
Writes Zeros(int n) { return Writes(n, W{0, 1}); }

uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof(u));
  return u;
}

// A message over its own 4096-byte buffer. The coders write straight into data, which ExpectStream
// reads back, so the vector must not be resized while msg is in use.
struct Msg {
  // The filler is not zero, so a coder that left stale bits in a byte it had started would show up
  // in the byte comparison.
  std::vector<byte> data = std::vector<byte>(4096, 0xAA);
  msg_t msg;
  Msg() {
    TestEnv_Init();
    MSG_Init(&msg, data.data(), (int)data.size());
  }
};

// The coder's output must be exactly the bytes of the listed writes.
void ExpectStream(const Msg &m, const Writes &writes) {
  // The listed writes are replayed through the model with the code built from msg_hData, so an
  // expected stream can be given as values and widths instead of hand-packed bits.
  huffref::Bits model;
  for (const W &w : writes) huffref::PutValue(model, huffref::Trained(msg_hData), w.value, w.width);
  // The exact bit position is compared as well as the bytes, since extra zero bits at the end of
  // the last byte would leave the bytes the same.
  EXPECT_EQ(m.msg.bitPos, model.count);
  // An empty list stands for a coder that wrote nothing. The message must then still have size 0,
  // and there are no bytes to compare.
  if (model.count == 0) {
    EXPECT_EQ(m.msg.size, 0);
    return;
  }
  EXPECT_EQ(m.msg.size, model.MessageSize());
  EXPECT_EQ(std::vector<byte>(m.data.begin(), m.data.begin() + model.bytes.size()), model.bytes);
}

// Stores a raw 32-bit word at a byte offset of a state record. Going through memcpy lets one
// helper set both int and float fields, and plant NaN patterns without a float conversion touching
// them. The field at that offset must be four bytes wide.
void SetWord(void *record, int offset, uint32_t word) { memcpy(static_cast<byte *>(record) + offset, &word, 4); }
// The counterpart of SetWord. Results are compared as words because a float comparison would
// reject a NaN that came back intact and accept -0.0 in place of 0.
uint32_t GetWord(const void *record, int offset) {
  uint32_t word;
  memcpy(&word, static_cast<const byte *>(record) + offset, 4);
  return word;
}

// ---------------------------------------------------------------------------
// Literal streams
// ---------------------------------------------------------------------------
// Worked out from the layout rules and the message codes of the bytes
// involved (first bit first): 0 -> 01, 1 -> 11011, 5 -> 10001000,
// 7 -> 111111, 255 -> 001001. A 10-bit entity number goes as its low two
// bits raw, then the code of number >> 2.
TEST(LiteralStreams, HandComputed) {
  // Each case carries its writer as a plain function pointer, which the lambdas can convert to
  // because they capture nothing. The first bit of a stream is the lowest bit of the first byte,
  // so 1 1 0 1 1 packs as 1 + 2 + 8 + 16 = 0x1B.
  struct Case {
    const char *name;
    void (*write)(msg_t *);
    std::vector<byte> bytes;
    int bits;
  };
  const Case cases[] = {
      // Entity 3 removed: raw 1 1, code of 0 (01), removal 1
      // -> bits 1 1 0 1 1 -> 0x1B.
      {"removal of entity 3",
       [](msg_t *msg) {
         entity_state_t from = {};
         from.number = 3;
         MSG_WriteDeltaEntity(msg, &from, nullptr, false);
       },
       {0x1B},
       5},
      // Entity 1023 forced with no change: raw 1 1, code of 255 (001001),
      // then 0 (kept) and 0 (no changes) -> 1 1 0 0 1 0 0 1 | 0 0.
      {"forced unchanged entity 1023",
       [](msg_t *msg) {
         entity_state_t s = {};
         s.number = 1023;
         MSG_WriteDeltaEntity(msg, &s, &s, true);
       },
       {0x93, 0x00},
       10},
      // Entity 1, eType 0 -> 7: raw 1 0, code of 0 (01), 0 kept, 1 changes,
      // lc 1 (11011), row 0 changed 1, non-zero 1, code of 7 (111111)
      // -> 1 0 0 1 0 1 1 1 | 0 1 1 1 1 1 1 1 | 1 1 1.
      {"entity 1 eType to 7",
       [](msg_t *msg) {
         entity_state_t from = {}, to = {};
         from.number = to.number = 1;
         to.eType = 7;
         MSG_WriteDeltaEntity(msg, &from, &to, false);
       },
       {0xE9, 0xFE, 0x07},
       19},
      // A command 5 ms after an all-zero one with nothing else changed:
      // 1 (short time), code of 5 (10001000), 0 (no field changes)
      // -> 1 1 0 0 0 1 0 0 | 0 0.
      {"user command 5 ms later",
       [](msg_t *msg) {
         user_cmd_t from = {}, to = {};
         to.cmdTime = 5;
         // The key leaves no trace in this stream: the time is sent without it, and with no field
         // changed there is nothing else to mix it into.
         MSG_WriteDeltaUsercmdKey(msg, 0x1234, &from, &to);
       },
       {0x23, 0x00},
       10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Msg m;
    c.write(&m.msg);
    // The bytes alone would not settle the length. {0x23, 0x00} would also fit a stream with more
    // zero bits than the ten expected here.
    EXPECT_EQ(m.msg.bitPos, c.bits);
    EXPECT_EQ(std::vector<byte>(m.data.begin(), m.data.begin() + m.msg.size), c.bytes);
  }
}

// ---------------------------------------------------------------------------
// Entity states
// ---------------------------------------------------------------------------
TEST(EntityDelta, EntryKinds) {
  entity_state_t a = {};
  a.number = 77;
  {
    Msg m;  // unchanged, not forced: nothing at all
    MSG_WriteDeltaEntity(&m.msg, &a, &a, false);
    ExpectStream(m, {});
  }
  {
    Msg m;
    // Forcing turns an unchanged entity into a 12-bit-wide list of writes: its number, 0 for kept
    // and 0 for no changes. The reader needs such an entry when it expects one for every entity.
    MSG_WriteDeltaEntity(&m.msg, &a, &a, true);
    ExpectStream(m, {{77, 10}, {0, 1}, {0, 1}});
  }
  {
    Msg m;
    // A null new state means removal. The number then comes from the old state, and the entry is
    // written even though force is false.
    MSG_WriteDeltaEntity(&m.msg, &a, nullptr, false);
    ExpectStream(m, {{77, 10}, {1, 1}});
  }
  {
    Msg m;  // nothing before and nothing now
    // With neither state there is no number to send, so even the force flag produces no output.
    MSG_WriteDeltaEntity(&m.msg, nullptr, nullptr, true);
    ExpectStream(m, {});
  }
}

// Entry header of an entity whose last changed row is row: number, kept,
// changes, lc, and a 0 for every row before it.
Writes EntityHead(int number, int row) {
  // The count lc is the index of the last changed row plus one, so the reader knows where to stop.
  // Row 70 gives 71 followed by 70 zeros; row 0 gives 1 and no zeros. The changed row's own flag
  // belongs to the caller's field writes.
  return Writes{{(uint32_t)number, 10}, {0, 1}, {1, 1}, {(uint32_t)row + 1, 8}} + Zeros(row);
}

TEST(EntityDelta, FieldCoding) {
  // One changed word in one row. After its change flag an entity row sends a non-zero flag, and a
  // zero ends there. A non-zero integer follows in the row's width. A non-zero float sends one
  // more flag: 0 for a whole number from -4096 to 4095, sent as value + 4096 in 13 bits, or 1 for
  // the raw 32 bits. So 1.0 goes as 4097, 4095 as 8191, and 4096 would need 8192, which no longer
  // fits.
  struct Case {
    const char *name;
    int row;
    uint32_t from, to;
    Writes field;       // after the row's change flag
    // This differs from to where the coding loses something: 0x1FF in an 8-bit row comes back as
    // 0xFF, and -0.0 comes back as 0 because it passes for zero.
    uint32_t readBack;  // the word the reader rebuilds
  };
  const Case cases[] = {
      {"aiState, the last row", 70, 0, 2, {{1, 1}, {1, 1}, {2, 2}}, 2},
      {"animMovetype before it", 69, 0, 9, {{1, 1}, {1, 1}, {9, 4}}, 9},
      {"integer to zero", 1, 5, 0, {{1, 1}, {0, 1}}, 0},
      {"32-bit integer", 20, 0, 0xFFFFFFFF, {{1, 1}, {1, 1}, {0xFFFFFFFF, 32}}, 0xFFFFFFFF},
      {"wide value loses high bits", 0, 0, 0x1FF, {{1, 1}, {1, 1}, {0xFF, 8}}, 0xFF},
      {"float 1.0", 22, 0, Bits(1.0f), {{1, 1}, {1, 1}, {0, 1}, {4097, 13}}, Bits(1.0f)},
      {"float 0.5", 22, 0, Bits(0.5f), {{1, 1}, {1, 1}, {1, 1}, {Bits(0.5f), 32}}, Bits(0.5f)},
      {"float -4096", 5, 0, Bits(-4096.0f), {{1, 1}, {1, 1}, {0, 1}, {0, 13}}, Bits(-4096.0f)},
      {"float 4095", 5, 0, Bits(4095.0f), {{1, 1}, {1, 1}, {0, 1}, {8191, 13}}, Bits(4095.0f)},
      {"float 4096", 5, 0, Bits(4096.0f), {{1, 1}, {1, 1}, {1, 1}, {Bits(4096.0f), 32}}, Bits(4096.0f)},
      {"float -4097", 5, 0, Bits(-4097.0f), {{1, 1}, {1, 1}, {1, 1}, {Bits(-4097.0f), 32}}, Bits(-4097.0f)},
      {"float 1e20", 33, 0, Bits(1e20f), {{1, 1}, {1, 1}, {1, 1}, {Bits(1e20f), 32}}, Bits(1e20f)},
      {"float to zero", 33, Bits(3.0f), 0, {{1, 1}, {0, 1}}, 0},
      {"zero to negative zero", 22, 0, Bits(-0.0f), {{1, 1}, {0, 1}}, 0},
      // Not whole, or outside the int range: the full form, never an
      // undefined float-to-int conversion.
      {"float 4095.5", 5, 0, Bits(4095.5f), {{1, 1}, {1, 1}, {1, 1}, {Bits(4095.5f), 32}}, Bits(4095.5f)},
      {"float -4096.5", 5, 0, Bits(-4096.5f), {{1, 1}, {1, 1}, {1, 1}, {Bits(-4096.5f), 32}}, Bits(-4096.5f)},
      {"float 3e9", 5, 0, Bits(3e9f), {{1, 1}, {1, 1}, {1, 1}, {Bits(3e9f), 32}}, Bits(3e9f)},
      {"float -3e9", 5, 0, Bits(-3e9f), {{1, 1}, {1, 1}, {1, 1}, {Bits(-3e9f), 32}}, Bits(-3e9f)},
      {"NaN", 28, 0, Bits(NAN), {{1, 1}, {1, 1}, {1, 1}, {Bits(NAN), 32}}, Bits(NAN)},
      {"NaN bits other than the default", 28, 0, 0x7FA12345u, {{1, 1}, {1, 1}, {1, 1}, {0x7FA12345u, 32}},
       0x7FA12345u},
      {"negative infinity", 28, 0, Bits(-INFINITY), {{1, 1}, {1, 1}, {1, 1}, {Bits(-INFINITY), 32}},
       Bits(-INFINITY)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The offset is taken from the coder's own table, so this test checks how a row is coded but
    // not whether the table lists the right row; the WireOrder tests do that with offsets of their
    // own.
    const netField_t &field = entityStateFields[c.row];
    entity_state_t from = {}, to;
    from.number = 9;
    SetWord(&from, field.offset, c.from);
    // Copying first makes the chosen row the single difference, which is what lets the expected
    // stream have zeros for every row before it.
    to = from;
    SetWord(&to, field.offset, c.to);

    Msg m;
    MSG_WriteDeltaEntity(&m.msg, &from, &to, false);
    ExpectStream(m, EntityHead(9, c.row) + c.field);

    MSG_BeginReading(&m.msg);
    // The entity number is read by the caller, not by MSG_ReadDeltaEntity, and is handed on as the
    // last argument. Skipping this read would leave the reader ten bits too early.
    EXPECT_EQ(MSG_ReadBits(&m.msg, GENTITYNUM_BITS), 9);
    entity_state_t got;
    MSG_ReadDeltaEntity(&m.msg, &from, &got, 9);
    EXPECT_EQ(GetWord(&got, field.offset), c.readBack);
  }
}

TEST(EntityDelta, ChangeCountsCoverEveryChangedRow) {
  entity_state_t from = {}, to = {};
  to.eType = 1;
  to.aiState = 1;
  // The counts are global and keep growing as other tests write entities, so the test compares
  // differences rather than fixed values.
  int before0 = entityStateFields[0].useCount, before70 = entityStateFields[70].useCount;
  int before1 = entityStateFields[1].useCount;
  Msg m;
  MSG_WriteDeltaEntity(&m.msg, &from, &to, false);
  EXPECT_EQ(entityStateFields[0].useCount, before0 + 1);
  EXPECT_EQ(entityStateFields[70].useCount, before70 + 1);
  // Row 1 lies below the last changed row and gets a 0 flag in the stream, but being passed over
  // must not count as a use.
  EXPECT_EQ(entityStateFields[1].useCount, before1);
}

// A random entity state with values that fit each row's width.
void RandomizeEntityRows(std::mt19937 &rng, entity_state_t *s, int changes) {
  for (int k = 0; k < changes; k++) {
    // Rows are drawn with repetition, so a later draw may overwrite an earlier one and fewer than
    // changes rows may end up different.
    const netField_t &f = entityStateFields[rng() % ENTITY_STATE_FIELDS];
    uint32_t word;
    if (f.bits == 0) {
      switch (rng() % 5) {
        // rng() % 8192 less 4096 covers -4096 to 4095, the full range of the 13-bit form.
        case 0: word = Bits((float)((int)(rng() % 8192) - 4096)); break;  // integral form
        case 1: word = Bits((float)(rng() % 100000) / 7.0f); break;
        case 2: word = Bits((float)(rng() % 100000) + 4096.0f); break;
        case 3: word = 0; break;
        default: word = rng(); break;  // any bit pattern, NaNs included
      }
      // A negative zero reads back as plain zero, which would fail the byte comparison of the
      // round trip although the coder behaved as intended.
      if (word == Bits(-0.0f)) word = 0;
    } else {
      word = rng() % 3 == 0 ? 0 : rng();
      // Bits above the row's width do not travel, so they are cleared here; a 10-bit row keeps
      // word & 0x3FF. Full 32-bit rows are left out because shifting a 32-bit value by 32 is
      // undefined.
      if (f.bits < 32) word &= (1u << f.bits) - 1;
    }
    SetWord(s, f.offset, word);
  }
}

TEST(EntityDelta, RandomRoundTrips) {
  // The fixed seed makes each run draw the same states, so a failing round and entity can be
  // reproduced.
  std::mt19937 rng(1234);
  static byte buffer[65536];
  for (int round = 0; round < 50; round++) {
    // A snapshot's worth of entities against their previous states.
    const int count = 40;
    entity_state_t from[count], to[count];
    for (int i = 0; i < count; i++) {
      memset(&from[i], 0, sizeof(from[i]));
      // This may draw 1023, the same value as the end mark below. That does no harm here because
      // the read loop runs by count and does not stop at the mark.
      from[i].number = (int)(rng() % 1024);
      RandomizeEntityRows(rng, &from[i], 30);
      to[i] = from[i];
      // Zero changes are possible too, which brings unchanged entities into the run.
      RandomizeEntityRows(rng, &to[i], (int)(rng() % 6));
    }
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    // Every entity is forced so that each has an entry. Without that, an unchanged one would write
    // nothing and the read loop, which expects count entries, would fall out of step.
    for (int i = 0; i < count; i++) MSG_WriteDeltaEntity(&msg, &from[i], &to[i], true);
    MSG_WriteBits(&msg, 1023, GENTITYNUM_BITS);
    int end = msg.bitPos;
    ASSERT_FALSE(msg.overflowed);

    MSG_BeginReading(&msg);
    for (int i = 0; i < count; i++) {
      int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
      ASSERT_EQ(number, to[i].number);
      entity_state_t got;
      MSG_ReadDeltaEntity(&msg, &from[i], &got, number);
      // The whole record is compared, so a row that was not sent must also have been carried over
      // from the old state.
      ASSERT_EQ(memcmp(&got, &to[i], sizeof(got)), 0) << "round " << round << " entity " << i;
    }
    EXPECT_EQ(MSG_ReadBits(&msg, GENTITYNUM_BITS), 1023);
    // Matching positions show that the reader used exactly the bits the writer made, which equal
    // values alone would not prove.
    EXPECT_EQ(msg.bitPos, end);
  }
}

TEST(EntityDelta, ReaderSpecialCases) {
  entity_state_t from = {};
  from.number = 12;
  from.eType = 3;
  from.aiState = 1;
  entity_state_t got;

  {  // removal gives a zeroed state numbered 1023
    Msg m;
    // The entity number is left out of these streams because the reader takes it as an argument;
    // they begin at the removal flag.
    MSG_WriteBits(&m.msg, 1, 1);
    MSG_BeginReading(&m.msg);
    MSG_ReadDeltaEntity(&m.msg, &from, &got, 12);
    entity_state_t removed = {};
    removed.number = 1023;
    EXPECT_EQ(memcmp(&got, &removed, sizeof(got)), 0);
  }
  {  // no changes: a copy with the number read by the caller
    Msg m;
    MSG_WriteBits(&m.msg, 0, 1);
    MSG_WriteBits(&m.msg, 0, 1);
    MSG_BeginReading(&m.msg);
    // The number passed in is 40 while the old state says 12, which shows that the argument wins
    // over the copied field.
    MSG_ReadDeltaEntity(&m.msg, &from, &got, 40);
    EXPECT_EQ(got.number, 40);
    EXPECT_EQ(got.eType, 3);
  }
  {  // a count beyond the table reads 71 rows and stops there
    Msg m;
    MSG_WriteBits(&m.msg, 0, 1);
    MSG_WriteBits(&m.msg, 1, 1);
    MSG_WriteBits(&m.msg, 250, 8);
    // Rows 0 to 69 are marked unchanged, so the two bits after the loop fall to row 70, the last
    // one.
    for (int i = 0; i < 70; i++) MSG_WriteBits(&m.msg, 0, 1);
    MSG_WriteBits(&m.msg, 1, 1);
    MSG_WriteBits(&m.msg, 0, 1);  // aiState to 0
    int afterRows = m.msg.bitPos;
    // These extra bits give a reader that went on past row 70 something to consume; the position
    // check against afterRows would then fail.
    MSG_WriteBits(&m.msg, 0x2AB, 10);
    MSG_BeginReading(&m.msg);
    MSG_ReadDeltaEntity(&m.msg, &from, &got, 12);
    EXPECT_EQ(got.aiState, 0);
    EXPECT_EQ(got.eType, 3);
    EXPECT_EQ(m.msg.bitPos, afterRows);
  }
  {  // a truncated entry reads zeros past the end and stays in the tables
    byte data[2] = {0xFF, 0xFF};
    msg_t msg;
    MSG_Init(&msg, data, sizeof(data));
    msg.size = 2;
    MSG_ReadDeltaEntity(&msg, &from, &got, 12);
    EXPECT_EQ(got.number, 1023);
  }
}

TEST(EntityDelta, BadNumbers) {
  Msg m;
  bool dropped = false;
  entity_state_t from = {};
  // The inner wrapper reports whether the call dropped and the outer one collects what was printed
  // meanwhile. The result leaves both lambdas through the captured dropped. 1024 is the first
  // value that does not fit a 10-bit entity number.
  TestEnv_Capture([&] { dropped = TestEnv_Drops([&] { MSG_ReadDeltaEntity(&m.msg, &from, &from, 1024); }); });
  EXPECT_TRUE(dropped);
  EXPECT_STREQ(com_errorMessage, "Bad delta entity number: 1024");

  entity_state_t to = {};
  to.number = -1;
  // The writer ends the process where the reader drops, so this runs as a death test in a child
  // process, checking both the exit code and the message.
  EXPECT_EXIT(MSG_WriteDeltaEntity(&m.msg, &from, &to, false), ::testing::ExitedWithCode(1),
              "MSG_WriteDeltaEntity: Bad entity number: -1");
}

// ---------------------------------------------------------------------------
// Player states
// ---------------------------------------------------------------------------
// The tail of a player state with no array changes: the stats group flag,
// the ammo flag and the four ammoclip group flags.
Writes NoArrays() { return Zeros(6); }

TEST(PlayerDelta, FieldCoding) {
  // Player rows have no non-zero flag. An integer follows its change flag directly, and a float
  // sends one flag to choose between 13 bits and 32 bits. Zero therefore costs the full form: 5.0
  // to 0 is sent as 1, 0 and 4096 in 13 bits. Signed rows cut the value to their width and extend
  // it again on reading, so -40 in 8 bits goes as 0xD8 and returns as -40.
  struct Case {
    const char *name;
    int row;
    uint32_t from, to;
    Writes field;
    uint32_t readBack;
  };
  const Case cases[] = {
      {"commandTime", 0, 0, 12345, {{1, 1}, {12345, 32}}, 12345},
      {"signed pm_time", 4, 0, (uint32_t)-3, {{1, 1}, {0xFFFD, 16}}, (uint32_t)-3},
      {"signed viewheight", 45, 0, (uint32_t)-40, {{1, 1}, {0xD8, 8}}, (uint32_t)-40},
      {"unsigned pm_flags", 3, 0, 0xFFFF, {{1, 1}, {0xFFFF, 16}}, 0xFFFF},
      {"integer to zero, no shortcut", 1, 4, 0, {{1, 1}, {0, 8}}, 0},
      {"float to zero", 42, Bits(5.0f), 0, {{1, 1}, {0, 1}, {4096, 13}}, 0},
      {"negative zero", 42, 0, Bits(-0.0f), {{1, 1}, {0, 1}, {4096, 13}}, 0},
      {"float fraction", 5, 0, Bits(-0.25f), {{1, 1}, {1, 1}, {Bits(-0.25f), 32}}, Bits(-0.25f)},
      {"float beyond the int range", 5, 0, Bits(-3e9f), {{1, 1}, {1, 1}, {Bits(-3e9f), 32}}, Bits(-3e9f)},
      {"NaN", 42, 0, Bits(NAN), {{1, 1}, {1, 1}, {Bits(NAN), 32}}, Bits(NAN)},
      {"last row aiState", 76, 0, 3, {{1, 1}, {3, 2}}, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const netField_t &field = playerStateFields[c.row];
    static player_state_t from, to, got;
    // The records are static and keep what the previous case left in them, so from has to be
    // cleared before one word is set.
    memset(&from, 0, sizeof(from));
    SetWord(&from, field.offset, c.from);
    to = from;
    SetWord(&to, field.offset, c.to);

    Msg m;
    MSG_WriteDeltaPlayerstate(&m.msg, &from, &to);
    // A player state has no number and no removal flag; the stream starts with the row count. The
    // array flags come last and are sent even when no array changed.
    ExpectStream(m, Writes{{(uint32_t)c.row + 1, 8}} + Zeros(c.row) + c.field + NoArrays());

    MSG_BeginReading(&m.msg);
    MSG_ReadDeltaPlayerstate(&m.msg, &from, &got);
    EXPECT_EQ(GetWord(&got, field.offset), c.readBack);
  }
}

TEST(PlayerDelta, Arrays) {
  // A stats group flag covers four arrays in the order stats, persistant, holdable, powerups. Each
  // has its own flag, then a 16-bit mask of changed entries, then their values: 16 bits each, or
  // 32 for powerups. Ammo has a flag over its four groups of 16, while the four ammoclip groups
  // have no flag in common.
  struct Case {
    const char *name;
    void (*change)(player_state_t *);
    Writes arrays;
  };
  const Case cases[] = {
      {"stats[3] only", [](player_state_t *p) { p->stats[3] = 77; },
       Writes{{1, 1}, {1, 1}, {0x0008, 16}, {77, 16}, {0, 1}, {0, 1}, {0, 1}, {0, 1}} + Zeros(4)},
      {"holdable before powerups",
       [](player_state_t *p) {
         // A 16-bit entry holding -2 is sent as 0xFFFE and must come back sign-extended. The mask
         // for entry 0 is 1, and for powerups[15] it is 1 << 15 = 0x8000.
         p->holdable[0] = -2;
         p->powerups[15] = 0x12345678;
       },
       Writes{{1, 1}, {0, 1}, {0, 1}, {1, 1}, {1, 16}, {0xFFFE, 16}, {1, 1}, {0x8000, 16}, {0x12345678, 32},
              {0, 1}} +
           Zeros(4)},
      {"persistant entries in index order",
       [](player_state_t *p) {
         // Entry 9 is set before entry 2, yet the mask 0x0204 has both bits and the values follow
         // from the lowest index up: 6, then 5.
         p->persistant[9] = 5;
         p->persistant[2] = 6;
       },
       Writes{{1, 1}, {0, 1}, {1, 1}, {0x0204, 16}, {6, 16}, {5, 16}, {0, 1}, {0, 1}, {0, 1}} + Zeros(4)},
      {"ammo and ammoclip groups",
       [](player_state_t *p) {
         // Index 17 is entry 1 of group 1, giving the mask 0x0002; index 63 is entry 15 of group
         // 3, giving 0x8000.
         p->ammo[17] = 5;
         p->ammoclip[63] = 9;
       },
       Writes{{0, 1}, {1, 1}, {0, 1}, {1, 1}, {0x0002, 16}, {5, 16}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1},
              {1, 1}, {0x8000, 16}, {9, 16}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    static player_state_t from, to, got;
    memset(&from, 0, sizeof(from));
    to = from;
    c.change(&to);
    Msg m;
    MSG_WriteDeltaPlayerstate(&m.msg, &from, &to);
    // The row count is 0 because array entries are not rows, so no row flags stand between it and
    // the array part.
    ExpectStream(m, Writes{{0, 8}} + c.arrays);
    MSG_BeginReading(&m.msg);
    MSG_ReadDeltaPlayerstate(&m.msg, &from, &got);
    EXPECT_EQ(memcmp(&got, &to, sizeof(got)), 0);
  }
}

void RandomizePlayer(std::mt19937 &rng, player_state_t *p, int changes) {
  for (int k = 0; k < changes; k++) {
    const netField_t &f = playerStateFields[rng() % PLAYER_STATE_FIELDS];
    uint32_t word;
    if (f.bits == 0) {
      switch (rng() % 4) {
        case 0: word = Bits((float)((int)(rng() % 8192) - 4096)); break;
        case 1: word = Bits((float)(rng() % 100000) / 3.0f); break;
        case 2: word = 0; break;
        default: word = rng(); break;
      }
      if (word == Bits(-0.0f)) word = 0;
    } else {
      // A negative width marks a signed row; its size is the number of bits sent.
      int w = f.bits < 0 ? -f.bits : f.bits;
      word = rng();
      if (w < 32) {
        word &= (1u << w) - 1;
        // The random word must already look as it will after reading. In an 8-bit signed row 0xD8
        // has bit 7 set and becomes 0xFFFFFFD8, which is -40; without this the comparison would
        // fail on the upper bits.
        if (f.bits < 0 && (word & (1u << (w - 1)))) word |= ~((1u << w) - 1);  // as the reader extends
      }
    }
    SetWord(p, f.offset, word);
  }
  // Array entries of 16 bits come back sign-extended; powerups are 32 bits.
  int *shorts[] = {p->stats, p->persistant, p->holdable};
  // The cast to short keeps each value within -32768 to 32767, the range that survives being cut
  // to 16 bits and extended again.
  for (int k = (int)(rng() % 4); k > 0; k--) shorts[rng() % 3][rng() % 16] = (short)rng();
  for (int k = (int)(rng() % 3); k > 0; k--) p->powerups[rng() % 16] = (int)rng();
  for (int k = (int)(rng() % 4); k > 0; k--) p->ammo[rng() % 64] = (short)rng();
  for (int k = (int)(rng() % 4); k > 0; k--) p->ammoclip[rng() % 64] = (short)rng();
  // The module's own words never travel.
  p->gameWords1168[rng() % 67] = (int)rng();
  p->gameWord172 = (int)rng();
}

TEST(PlayerDelta, RandomRoundTrips) {
  std::mt19937 rng(99);
  static player_state_t from, to, got;
  memset(&from, 0, sizeof(from));
  static byte buffer[16384];
  for (int round = 0; round < 300; round++) {
    to = from;
    RandomizePlayer(rng, &to, (int)(rng() % 12));
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    // Every tenth round, starting with round 0, codes against no old state. The reader must then
    // be given null as well, since both sides have to start from the same base.
    MSG_WriteDeltaPlayerstate(&msg, round % 10 == 0 ? nullptr : &from, &to);
    int end = msg.bitPos;
    MSG_BeginReading(&msg);
    MSG_ReadDeltaPlayerstate(&msg, round % 10 == 0 ? nullptr : &from, &got);
    ASSERT_EQ(msg.bitPos, end);

    player_state_t expected = to;
    // A null old state acts as an all-zero one, so the words that do not travel are expected to be
    // zero in those rounds and those of from in the others.
    const player_state_t &base = round % 10 == 0 ? player_state_t{} : from;
    expected.gameWord172 = base.gameWord172;
    memcpy(expected.gameWords1168, base.gameWords1168, sizeof(expected.gameWords1168));
    ASSERT_EQ(memcmp(&got, &expected, sizeof(got)), 0) << "round " << round;
    // The decoded state becomes the next base, so changes pile up over the rounds and a null round
    // has many non-zero rows to send.
    from = got;
  }
}

TEST(PlayerDelta, ReaderSpecialCases) {
  static player_state_t from, got;
  memset(&from, 0, sizeof(from));
  from.commandTime = 50;
  from.aiState = 2;
  {  // a count beyond the table reads the 77 rows only
    Msg m;
    MSG_WriteBits(&m.msg, 255, 8);
    for (int i = 0; i < PLAYER_STATE_FIELDS; i++) MSG_WriteBits(&m.msg, 0, 1);
    // These are the six array flags of NoArrays, written in one go; a width below eight is sent as
    // raw bits, so the result is the same as six single zeros.
    MSG_WriteBits(&m.msg, 0, 6);
    int end = m.msg.bitPos;
    MSG_BeginReading(&m.msg);
    MSG_ReadDeltaPlayerstate(&m.msg, &from, &got);
    EXPECT_EQ(memcmp(&got, &from, sizeof(got)), 0);
    EXPECT_EQ(m.msg.bitPos, end);
  }
  {  // a stats mask read past the end counts as all 16 entries, each -1
    Msg m;
    MSG_WriteBits(&m.msg, 0, 8);
    MSG_WriteBits(&m.msg, 1, 1);
    MSG_WriteBits(&m.msg, 1, 1);
    MSG_BeginReading(&m.msg);
    MSG_ReadDeltaPlayerstate(&m.msg, &from, &got);
    for (int i = 0; i < 16; i++) EXPECT_EQ(got.stats[i], -1) << i;
    // The row count of 0 came before the cut, so the rows are still copied from the old state.
    EXPECT_EQ(got.commandTime, 50);
  }
}

// ---------------------------------------------------------------------------
// Wire order and widths
// ---------------------------------------------------------------------------
// The rows as the wire format lists them, by record offset and width (0 a
// float, negative a signed integer). Wire order is not offset order, so a
// row out of place or of the wrong width still round-trips with itself;
// only the stream a lone change produces shows it.
struct wire_row_t {
  int offset;
  int bits;
};

// Written out separately from the coder's own table, so the two can disagree. The array bound
// rejects surplus rows when compiling, but missing ones would be filled with {0, 0}, so an added
// row needs an entry here too. Places where offsets run backwards include 160 before 152, 176
// before 172, and 284 before 280.
const wire_row_t entityWire[ENTITY_STATE_FIELDS] = {
    {4, 8},    {8, 24},   {12, 8},   {16, 32},  {20, 32},  {24, 0},   {28, 0},   {32, 0},   {36, 0},   {40, 0},
    {44, 0},   {48, 8},   {52, 32},  {56, 32},  {60, 0},   {64, 0},   {68, 0},   {72, 0},   {76, 0},   {80, 0},
    {84, 32},  {88, 32},  {92, 0},   {96, 0},   {100, 0},  {104, 0},  {108, 0},  {112, 0},  {116, 0},  {120, 0},
    {124, 0},  {128, 0},  {132, 0},  {136, 0},  {140, 10}, {144, 10}, {148, 10}, {160, 8},  {152, 32}, {156, 32},
    {164, 9},  {168, 9},  {176, 16}, {172, 8},  {180, 24}, {184, 10}, {188, 8},  {192, 8},  {196, 8},  {200, 8},
    {204, 8},  {208, 8},  {212, 8},  {216, 8},  {220, 8},  {224, 8},  {228, 16}, {232, 8},  {236, 10}, {240, 10},
    {244, 10}, {248, 32}, {252, 32}, {256, 32}, {260, 8},  {264, 8},  {268, 32}, {272, 32}, {276, 32}, {284, 4},
    {280, 2},
};

// The same for player states, with signed rows of 16 and 8 bits. Array entries have no rows, as
// they travel by mask after the row part. Offset 172 and the words from 1168 up to 1436 are absent
// as well, matching the words that RandomRoundTrips expects to stay behind.
const wire_row_t playerWire[PLAYER_STATE_FIELDS] = {
    {0, 32},    {4, 8},     {8, 8},     {12, 16},   {16, -16},  {20, 0},    {24, 0},    {28, 0},    {32, 0},
    {36, 0},    {40, 0},    {44, -16},  {48, -16},  {52, -16},  {56, 16},   {60, 0},    {64, 16},   {68, 16},
    {72, 16},   {76, 16},   {80, 10},   {84, 16},   {92, 16},   {88, 10},   {96, 10},   {100, 8},   {104, 24},
    {108, 8},   {112, 8},   {116, 8},   {120, 8},   {124, 8},   {128, 8},   {132, 8},   {136, 8},   {140, 8},
    {160, 8},   {980, 32},  {984, 32},  {164, 7},   {168, 4},   {1152, 10}, {176, 0},   {180, 0},   {184, 0},
    {188, -8},  {192, 8},   {196, 8},   {200, 8},   {204, 8},   {988, 0},   {992, 0},   {996, 0},   {1000, 0},
    {1004, 0},  {1008, 0},  {1012, 0},  {1016, 0},  {1020, 0},  {1024, 0},  {1028, 0},  {1032, 0},  {1036, 0},
    {1048, 0},  {1040, 8},  {1044, 16}, {1052, 8},  {1056, 8},  {1060, 32}, {1436, 8},  {1164, 8},  {1064, 8},
    {1068, 8},  {1144, 32}, {1440, 8},  {1444, 8},  {1448, 2},
};

// A change of one word to 1 (1.0 for floats) at each row's offset.
TEST(WireOrder, EntityRows) {
  for (int row = 0; row < ENTITY_STATE_FIELDS; row++) {
    SCOPED_TRACE(row);
    const wire_row_t &w = entityWire[row];
    entity_state_t from = {}, to;
    from.number = 9;
    to = from;
    // The word goes in at the offset from the list above. If the coder has that field in another
    // row, its count and the number of zeros before the change come out different. The value 1
    // fits even the narrowest row, which has 2 bits.
    SetWord(&to, w.offset, w.bits == 0 ? Bits(1.0f) : 1);
    Msg m;
    MSG_WriteDeltaEntity(&m.msg, &from, &to, false);
    const Writes field = w.bits == 0 ? Writes{{1, 1}, {1, 1}, {0, 1}, {4097, 13}}
                                     : Writes{{1, 1}, {1, 1}, {1, std::abs(w.bits)}};
    ExpectStream(m, EntityHead(9, row) + field);
  }
}

TEST(WireOrder, PlayerRows) {
  for (int row = 0; row < PLAYER_STATE_FIELDS; row++) {
    SCOPED_TRACE(row);
    const wire_row_t &w = playerWire[row];
    static player_state_t from, to;
    memset(&from, 0, sizeof(from));
    to = from;
    SetWord(&to, w.offset, w.bits == 0 ? Bits(1.0f) : 1);
    Msg m;
    MSG_WriteDeltaPlayerstate(&m.msg, &from, &to);
    // The entity form has one more 1 here, the non-zero flag. std::abs is needed because signed
    // rows carry a negative width, which cannot serve as a bit count.
    const Writes field = w.bits == 0 ? Writes{{1, 1}, {0, 1}, {4097, 13}} : Writes{{1, 1}, {1, std::abs(w.bits)}};
    ExpectStream(m, Writes{{(uint32_t)row + 1, 8}} + Zeros(row) + field + NoArrays());
  }
}

// ---------------------------------------------------------------------------
// User commands
// ---------------------------------------------------------------------------
TEST(UserCmd, TimeForms) {
  // A step of 0 to 255 is sent as 1 and the difference in 8 bits; anything else as 0 and the whole
  // new time in 32 bits. From 1000, 1255 gives 255 and still fits, 1256 does not, and 999 would be
  // a negative step.
  struct Case {
    int fromTime, toTime;
    Writes time;
  };
  const Case cases[] = {
      {1000, 1000, {{1, 1}, {0, 8}}},
      {1000, 1255, {{1, 1}, {255, 8}}},
      {1000, 1256, {{0, 1}, {1256, 32}}},
      {1000, 999, {{0, 1}, {999, 32}}},
      {0, -5, {{0, 1}, {(uint32_t)-5, 32}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.toTime);
    user_cmd_t from = {}, to = {}, got;
    from.cmdTime = c.fromTime;
    to.cmdTime = c.toTime;
    Msg m;
    MSG_WriteDeltaUsercmdKey(&m.msg, 77, &from, &to);
    // The closing 0 says that no other field changed. The key 77 does not appear, as the time is
    // not mixed with it.
    ExpectStream(m, c.time + Writes{{0, 1}});
    MSG_BeginReading(&m.msg);
    MSG_ReadDeltaUsercmdKey(&m.msg, 77, &from, &got);
    EXPECT_EQ(got.cmdTime, c.toTime);
  }
}

TEST(UserCmd, KeyedFields) {
  const int key = 0x5A5A1234;
  user_cmd_t from = {}, to = {};
  from.cmdTime = 100;
  to.cmdTime = 140;
  to.cmdWords[1] = 0x00012345;  // only the low 16 bits travel
  to.cmdSignedBytes[2] = -3;
  to.cmdFlagBytes[0] = 0x80;
  to.cmdSmallValue = 6;
  to.cmdLastByte = 200;
  // The new time is mixed into the key, so the time has to be sent first and in the clear for the
  // reader to form the same k. Here 0x5A5A1234 ^ 140 is 0x5A5A12B8. The word 0x2345 then goes as
  // 0x31FD, -3 as 0x45 and 200 as 0x70.
  const uint32_t k = (uint32_t)(key ^ 140);
  Msg m;
  MSG_WriteDeltaUsercmdKey(&m.msg, key, &from, &to);
  // Words, signed bytes, flag bytes, the small value, the last byte; each
  // changed field as its value XOR the key, cut to the field's width.
  ExpectStream(m, Writes{{1, 1}, {40, 8}, {1, 1}} + Writes{{0, 1}, {1, 1}, {(0x12345 ^ k) & 0xFFFF, 16}, {0, 1}} +
                      Writes{{0, 1}, {0, 1}, {1, 1}, {((uint32_t)-3 ^ k) & 0xFF, 8}} +
                      Writes{{1, 1}, {(0x80 ^ k) & 0xFF, 8}, {0, 1}, {0, 1}, {0, 1}} +
                      Writes{{1, 1}, {(6 ^ k) & 7, 3}, {1, 1}, {(200 ^ k) & 0xFF, 8}});

  user_cmd_t got;
  MSG_BeginReading(&m.msg);
  MSG_ReadDeltaUsercmdKey(&m.msg, key, &from, &got);
  EXPECT_EQ(got.cmdWords[1], 0x2345);  // no bits above bit 15
  EXPECT_EQ(got.cmdSignedBytes[2], -3);
  EXPECT_EQ(got.cmdFlagBytes[0], 0x80);
  EXPECT_EQ(got.cmdSmallValue, 6);
  EXPECT_EQ(got.cmdLastByte, 200);
  EXPECT_EQ(got.cmdTime, 140);

  // The wrong key gives other values, never wider than the fields.
  MSG_BeginReading(&m.msg);
  // The flags and the time are not keyed, so the reader stays in step and just decodes wrong
  // values. With every key bit inverted, 0x2345 comes back as its 16-bit complement 0xDCBA, and 6
  // as 1.
  MSG_ReadDeltaUsercmdKey(&m.msg, ~key, &from, &got);
  EXPECT_NE(got.cmdWords[1], 0x2345);
  EXPECT_EQ(got.cmdWords[1] & ~0xFFFF, 0);
  EXPECT_LE(got.cmdSmallValue, 7);
}

void RandomCmd(std::mt19937 &rng, const user_cmd_t &prev, user_cmd_t *cmd) {
  *cmd = prev;
  // Three times in four the time moves 0 to 299 ahead, which reaches both the 8-bit difference and
  // the full form; otherwise it is any int, including earlier and negative times.
  cmd->cmdTime = rng() % 4 ? prev.cmdTime + (int)(rng() % 300) : (int)rng();
  // One command in five keeps all fields but the time, to exercise the short ending without field
  // flags.
  if (rng() % 5 == 0) return;
  for (int i = 0; i < 3; i++) {
    // Words are limited to 16 bits because higher bits are lost on the way and the chain test
    // compares whole commands.
    if (rng() % 2) cmd->cmdWords[i] = (int)(rng() & 0xFFFF);
    if (rng() % 2) cmd->cmdSignedBytes[i] = (signed char)rng();
  }
  for (int i = 0; i < 4; i++) {
    if (rng() % 2) cmd->cmdFlagBytes[i] = (byte)rng();
  }
  // The small value has 3 bits in the stream, hence 0 to 7.
  if (rng() % 2) cmd->cmdSmallValue = (byte)(rng() % 8);
  if (rng() % 2) cmd->cmdLastByte = (byte)rng();
}

// A client move: a run of commands, the first from an all-zero command and
// each later one from the command before it.
TEST(UserCmd, RandomChainsRoundTrip) {
  std::mt19937 rng(5);
  static byte buffer[8192];
  for (bool keyed : {true, false}) {
    for (int round = 0; round < 200; round++) {
      int key = (int)rng();
      user_cmd_t cmds[32];
      user_cmd_t prev = {};
      int count = 1 + (int)(rng() % 32);
      for (int i = 0; i < count; i++) {
        RandomCmd(rng, prev, &cmds[i]);
        prev = cmds[i];
      }
      msg_t msg;
      MSG_Init(&msg, buffer, sizeof(buffer));
      // prev still holds the last generated command, so it is reset to give the writer the same
      // all-zero start that the reader uses.
      prev = {};
      for (int i = 0; i < count; i++) {
        if (keyed) {
          MSG_WriteDeltaUsercmdKey(&msg, key, &prev, &cmds[i]);
        } else {
          MSG_WriteDeltaUsercmd(&msg, &prev, &cmds[i]);
        }
        prev = cmds[i];
      }
      MSG_BeginReading(&msg);
      prev = {};
      for (int i = 0; i < count; i++) {
        user_cmd_t got;
        if (keyed) {
          MSG_ReadDeltaUsercmdKey(&msg, key, &prev, &got);
        } else {
          MSG_ReadDeltaUsercmd(&msg, &prev, &got);
        }
        ASSERT_EQ(memcmp(&got, &cmds[i], sizeof(got)), 0) << keyed << " " << round << " " << i;
        // The reader builds on its own decoded command, as a receiver would. This matches the
        // writer's base because the assertion above has just shown the two to be equal.
        prev = got;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Single-field coders
// ---------------------------------------------------------------------------
TEST(FieldCoders, WritersAndReaders) {
  Msg m;
  // An unchanged value costs a single 0, whatever its width.
  MSG_WriteDelta(&m.msg, 5, 5, 8);
  MSG_WriteDelta(&m.msg, 5, 300, 16);
  MSG_WriteDeltaFloat(&m.msg, 0.0f, -0.0f);  // equal as floats: unchanged
  MSG_WriteDeltaFloat(&m.msg, 1.0f, 2.5f);
  MSG_WriteDeltaKey(&m.msg, 0x0F0F, 7, 7, 8);
  // The key is cut to the field's width before mixing: 0x35 ^ 0x0F = 0x3A goes out in 8 bits. A
  // float takes all 32 bits of the key.
  MSG_WriteDeltaKey(&m.msg, 0x0F0F, 7, 0x35, 8);
  MSG_WriteDeltaKeyFloat(&m.msg, 0x11111111, 1.0f, -3.0f);
  ExpectStream(m, {{0, 1},
                   {1, 1},
                   {300, 16},
                   {0, 1},
                   {1, 1},
                   {Bits(2.5f), 32},
                   {0, 1},
                   {1, 1},
                   {0x35 ^ 0x0F, 8},
                   {1, 1},
                   {Bits(-3.0f) ^ 0x11111111, 32}});

  // Nothing in the stream says which field comes next, so the reads must repeat the order, widths,
  // keys and old values of the writes above.
  MSG_BeginReading(&m.msg);
  EXPECT_EQ(MSG_ReadDelta(&m.msg, 5, 8), 5);
  EXPECT_EQ(MSG_ReadDelta(&m.msg, 5, 16), 300);
  // An unchanged field returns the reader's old value. Comparing bits shows that it is 0.0 and not
  // the -0.0 given to the writer.
  EXPECT_EQ(Bits(MSG_ReadDeltaFloat(&m.msg, 0.0f)), Bits(0.0f));
  EXPECT_EQ(MSG_ReadDeltaFloat(&m.msg, 1.0f), 2.5f);
  EXPECT_EQ(MSG_ReadDeltaKey(&m.msg, 0x0F0F, 7, 8), 7);
  EXPECT_EQ(MSG_ReadDeltaKey(&m.msg, 0x0F0F, 7, 8), 0x35);  // the key cut to 8 bits
  EXPECT_EQ(MSG_ReadDeltaKeyFloat(&m.msg, 0x11111111, 1.0f), -3.0f);
}

// ---------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------
TEST(Statistics, ChangeVectorsPrintsNothing) {
  TestEnv_Init();
  EXPECT_EQ(TestEnv_Capture([] { MSG_ReportChangeVectors_f(); }), "");
  // The same report reached by its console name, which also has to stay silent.
  EXPECT_EQ(TestEnv_Capture([] { Cmd_ExecuteString("changeVectors"); }), "");
}

TEST(Statistics, FieldsByUse) {
  TestEnv_Init();
  int most = 0;
  // Earlier tests in the same run may have raised the counts of other rows, so the highest one is
  // looked up instead of assumed.
  for (const netField_t &f : entityStateFields) most = std::max(most, f.useCount);
  entity_state_t from = {}, to = {};
  Msg m;
  // This makes most + 1 changes to weapon, which puts its count above every other row's whatever
  // it was before, so there is no tie for first place.
  for (int i = 0; i <= most; i++) {
    // The value alternates between 1 and 2, starting from 0, so each pass is a real change; an
    // equal value would write nothing and count nothing.
    to.weapon = (i & 1) + 1;
    // Starting the message over each time keeps the writes within the 4096-byte buffer however
    // many passes are needed.
    MSG_Clear(&m.msg);
    MSG_WriteDeltaEntity(&m.msg, &from, &to, false);
    from = to;
  }
  std::string out = TestEnv_Capture([] { MSG_PrioritiseEntitystateFields(); });
  const std::string head =
      "Entitystate fields in order of priority\nnetField_t entityStateFields[] = {\n{ NETF (weapon), 8 },\n";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - 3), "};\n");
  // Two heading lines, one line for each row and the closing brace: 2 + 71 + 1 = 74.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + ENTITY_STATE_FIELDS + 1);

  out = TestEnv_Capture([] { MSG_PrioritisePlayerStateFields(); });
  // The first 77 characters are the two heading lines and the opening of the first row. Which row
  // leads is left open, since the player counts depend on the tests that ran before.
  EXPECT_EQ(out.substr(0, 77), "Playerstate fields in order of priority\nnetField_t playerStateFields[] = {\n{ ");
  EXPECT_NE(out.find("{ PSF(aiState), 2 },\n"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + PLAYER_STATE_FIELDS + 1);
}

}  // namespace
