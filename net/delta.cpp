// Delta coding of entity states, player states and user commands.
//
// A state travels as the difference from a state the peer already holds.
// The tables below fix the order and width of every field on the wire; only
// the rows up to the last changed one are sent, each behind a 1-bit change
// flag. Fields are compared as 32-bit words, so floats compare bit for bit.
//
// Field coding shared by the state coders:
// - an integer field of width b: |b| bits (a negative b is read back
//   sign-extended);
// - a float field: when it is a whole number t with -4096 <= t <= 4095, a 0
//   and 13 bits of t + 4096; otherwise a 1 and the float's 32 bits.
// Entity rows add a zero shortcut in front of that: 0 for a zero value, else
// 1 and the coded value. Player rows have none.
#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "net/huffman_local.h"
#include "net/net.h"

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------
// The offset of each row is taken from the record and checked at compile
// time against the wire table's, so the record and the table cannot drift.
consteval int CheckedOffset(size_t actual, int expected) {
  if ((int)actual != expected) throw "field offset differs from the wire table";
  return expected;
}

#define ES(field, offset, bits) {#field, CheckedOffset(offsetof(entity_state_t, field), offset), bits, 0}
#define PS(field, offset, bits) {#field, CheckedOffset(offsetof(player_state_t, field), offset), bits, 0}

netField_t entityStateFields[ENTITY_STATE_FIELDS] = {
    ES(eType, 4, 8),
    ES(eFlags, 8, 24),
    ES(pos.trType, 12, 8),
    ES(pos.trTime, 16, 32),
    ES(pos.trDuration, 20, 32),
    ES(pos.trBase[0], 24, 0),
    ES(pos.trBase[1], 28, 0),
    ES(pos.trBase[2], 32, 0),
    ES(pos.trDelta[0], 36, 0),
    ES(pos.trDelta[1], 40, 0),
    ES(pos.trDelta[2], 44, 0),
    ES(apos.trType, 48, 8),
    ES(apos.trTime, 52, 32),
    ES(apos.trDuration, 56, 32),
    ES(apos.trBase[0], 60, 0),
    ES(apos.trBase[1], 64, 0),
    ES(apos.trBase[2], 68, 0),
    ES(apos.trDelta[0], 72, 0),
    ES(apos.trDelta[1], 76, 0),
    ES(apos.trDelta[2], 80, 0),
    ES(time, 84, 32),
    ES(time2, 88, 32),
    ES(origin[0], 92, 0),
    ES(origin[1], 96, 0),
    ES(origin[2], 100, 0),
    ES(origin2[0], 104, 0),
    ES(origin2[1], 108, 0),
    ES(origin2[2], 112, 0),
    ES(angles[0], 116, 0),
    ES(angles[1], 120, 0),
    ES(angles[2], 124, 0),
    ES(angles2[0], 128, 0),
    ES(angles2[1], 132, 0),
    ES(angles2[2], 136, 0),
    ES(otherEntityNum, 140, 10),
    ES(otherEntityNum2, 144, 10),
    ES(groundEntityNum, 148, 10),
    ES(loopSound, 160, 8),
    ES(constantLight, 152, 32),
    ES(dl_intensity, 156, 32),
    ES(modelindex, 164, 9),
    ES(modelindex2, 168, 9),
    ES(frame, 176, 16),
    ES(clientNum, 172, 8),
    ES(solid, 180, 24),
    ES(event, 184, 10),
    ES(eventParm, 188, 8),
    ES(eventSequence, 192, 8),
    ES(events[0], 196, 8),
    ES(events[1], 200, 8),
    ES(events[2], 204, 8),
    ES(events[3], 208, 8),
    ES(eventParms[0], 212, 8),
    ES(eventParms[1], 216, 8),
    ES(eventParms[2], 220, 8),
    ES(eventParms[3], 224, 8),
    ES(powerups, 228, 16),
    ES(weapon, 232, 8),
    ES(legsAnim, 236, 10),
    ES(torsoAnim, 240, 10),
    ES(density, 244, 10),
    ES(dmgFlags, 248, 32),
    ES(onFireStart, 252, 32),
    ES(onFireEnd, 256, 32),
    ES(nextWeapon, 260, 8),
    ES(teamNum, 264, 8),
    ES(effect1Time, 268, 32),
    ES(effect2Time, 272, 32),
    ES(effect3Time, 276, 32),
    ES(animMovetype, 284, 4),
    ES(aiState, 280, 2),
};

netField_t playerStateFields[PLAYER_STATE_FIELDS] = {
    PS(commandTime, 0, 32),
    PS(pm_type, 4, 8),
    PS(bobCycle, 8, 8),
    PS(pm_flags, 12, 16),
    PS(pm_time, 16, -16),
    PS(origin[0], 20, 0),
    PS(origin[1], 24, 0),
    PS(origin[2], 28, 0),
    PS(velocity[0], 32, 0),
    PS(velocity[1], 36, 0),
    PS(velocity[2], 40, 0),
    PS(weaponTime, 44, -16),
    PS(weaponDelay, 48, -16),
    PS(grenadeTimeLeft, 52, -16),
    PS(gravity, 56, 16),
    PS(leanf, 60, 0),
    PS(speed, 64, 16),
    PS(delta_angles[0], 68, 16),
    PS(delta_angles[1], 72, 16),
    PS(delta_angles[2], 76, 16),
    PS(groundEntityNum, 80, 10),
    PS(legsTimer, 84, 16),
    PS(torsoTimer, 92, 16),
    PS(legsAnim, 88, 10),
    PS(torsoAnim, 96, 10),
    PS(movementDir, 100, 8),
    PS(eFlags, 104, 24),
    PS(eventSequence, 108, 8),
    PS(events[0], 112, 8),
    PS(events[1], 116, 8),
    PS(events[2], 120, 8),
    PS(events[3], 124, 8),
    PS(eventParms[0], 128, 8),
    PS(eventParms[1], 132, 8),
    PS(eventParms[2], 136, 8),
    PS(eventParms[3], 140, 8),
    PS(clientNum, 160, 8),
    PS(weapons[0], 980, 32),
    PS(weapons[1], 984, 32),
    PS(weapon, 164, 7),
    PS(weaponstate, 168, 4),
    PS(weapAnim, 1152, 10),
    PS(viewangles[0], 176, 0),
    PS(viewangles[1], 180, 0),
    PS(viewangles[2], 184, 0),
    PS(viewheight, 188, -8),
    PS(damageEvent, 192, 8),
    PS(damageYaw, 196, 8),
    PS(damagePitch, 200, 8),
    PS(damageCount, 204, 8),
    PS(mins[0], 988, 0),
    PS(mins[1], 992, 0),
    PS(mins[2], 996, 0),
    PS(maxs[0], 1000, 0),
    PS(maxs[1], 1004, 0),
    PS(maxs[2], 1008, 0),
    PS(crouchMaxZ, 1012, 0),
    PS(crouchViewHeight, 1016, 0),
    PS(standViewHeight, 1020, 0),
    PS(deadViewHeight, 1024, 0),
    PS(runSpeedScale, 1028, 0),
    PS(sprintSpeedScale, 1032, 0),
    PS(crouchSpeedScale, 1036, 0),
    PS(friction, 1048, 0),
    PS(viewlocked, 1040, 8),
    PS(viewlocked_entNum, 1044, 16),
    PS(nextWeapon, 1052, 8),
    PS(teamNum, 1056, 8),
    PS(onFireStart, 1060, 32),
    PS(curWeapHeat, 1436, 8),
    PS(aimSpreadScale, 1164, 8),
    PS(serverCursorHint, 1064, 8),
    PS(serverCursorHintVal, 1068, 8),
    PS(classWeaponTime, 1144, 32),
    PS(identifyClient, 1440, 8),
    PS(identifyClientHealth, 1444, 8),
    PS(aiState, 1448, 2),
};

#undef ES
#undef PS

// Counters of the "changeVectors" report; nothing increments them.
static int pcount[256];

static const entity_state_t zeroEntityState = {};
static const player_state_t zeroPlayerState = {};

static int Field_Get(const void *record, const netField_t *field) {
  int word;
  memcpy(&word, static_cast<const byte *>(record) + field->offset, sizeof(word));
  return word;
}

static void Field_Set(void *record, const netField_t *field, int word) {
  memcpy(static_cast<byte *>(record) + field->offset, &word, sizeof(word));
}

static float WordToFloat(int word) {
  float f;
  memcpy(&f, &word, sizeof(f));
  return f;
}

static int FloatToWord(float f) {
  int word;
  memcpy(&word, &f, sizeof(word));
  return word;
}


// ---------------------------------------------------------------------------
// Writers for the state coders
// ---------------------------------------------------------------------------
// The state coders are written once against two writers that give the same
// stream. CallWriter makes one MSG_WriteBits call per write, with its room
// test before each one; it serves byte-mode buffers, buffers close to full
// and a coder without its tables. RunWriter is taken when the whole record
// surely fits (so no write of the record could fail the room test and every
// bit lies inside the array): it keeps the bit accumulator across writes and
// stores whole words as they fill. A write below 8 bits is raw bits, so a
// run of 1-bit flags (Flags) is the same stream as its single-bit writes.
struct CallWriter {
  msg_t *msg;
  void Bits(int value, int bits) { MSG_WriteBits(msg, value, bits); }
  // count (1..24) 1-bit writes of the bits of value, the first in bit 0.
  void Flags(unsigned value, int count) {
    for (int i = 0; i < count; i++) MSG_WriteBits(msg, (int)((value >> i) & 1), 1);
  }
  void Finish() {}
};

struct RunWriter {
  msg_t *msg;
  byte *p;       // the byte that bit 0 of acc belongs to
  uint32_t acc;  // bits not stored yet (and the bits below the cursor in p[0])
  int n;         // bits in acc, below 32 between writes
  int requested;
  bool wrote;

  explicit RunWriter(msg_t *m) : msg(m), requested(0), wrote(false) {
    const int pos = m->bitPos;
    p = m->data + (pos >> 3);
    n = pos & 7;
    // A started byte keeps what it holds (single-bit writes OR into it); a
    // byte started on its bit 0 is overwritten.
    acc = n ? p[0] : 0;
  }
  // Appends length (1..24) bits; bits holds nothing above them.
  void Put(uint32_t bits, int length) {
    acc |= bits << n;
    n += length;
    if (n >= 32) {
      p[0] = (byte)acc;
      p[1] = (byte)(acc >> 8);
      p[2] = (byte)(acc >> 16);
      p[3] = (byte)(acc >> 24);
      p += 4;
      n -= 32;
      // The n bits that did not fit (none when n is 0: bits is below
      // 2^length).
      acc = bits >> (length - n);
    }
  }
  void Bits(int value, int bits) {
    requested += bits;  // as MSG_WriteBits counts it: a signed width counts negative
    wrote = true;
    if (bits < 0) bits = -bits;
    unsigned v = (unsigned)value;
    if (bits < 32) v &= (1u << bits) - 1;
    const int raw = bits & 7;
    if (raw) {
      Put(v & ((1u << raw) - 1), raw);
      v >>= raw;
    }
    int k = bits >> 3;
    // Two codes of at most HUFF_LOOKUP_BITS go in one append.
    for (; k >= 2; k -= 2) {
      const huff_code_t low = huff_codes[v & 255];
      const huff_code_t high = huff_codes[(v >> 8) & 255];
      Put((uint32_t)low.bits | (uint32_t)high.bits << low.length, low.length + high.length);
      v >>= 16;
    }
    if (k) {
      const huff_code_t code = huff_codes[v & 255];
      Put(code.bits, code.length);
    }
  }
  void Flags(unsigned value, int count) {
    requested += count;
    wrote = true;
    Put(value & ((1u << count) - 1), count);
  }
  // Stores the started bytes and sets the cursor, the size and the count
  // as the single writes would have left them.
  void Finish() {
    for (int i = 0; i < n; i += 8) p[i >> 3] = (byte)(acc >> i);
    const int pos = (int)(p - msg->data) * 8 + n;
    msg->bitPos = pos;
    if (wrote) msg->size = (pos >> 3) + 1;
    msg->bitsRequested += requested;
    huff_cursor = pos;
  }
};

static_assert(2 * HUFF_LOOKUP_BITS <= 24, "two codes fit in one append");

// True when a record of at most maxBits bits can go through a RunWriter:
// bit mode, the trained coder's table, and room for every write's test.
static bool MSG_RoomForRecord(const msg_t *msg, int maxBits) {
  if (msg->oob || huff_codesTree != &msgHuff.compressor || msg->bitPos < 0) return false;
  const int sizeNow = std::max(msg->size, (msg->bitPos >> 3) + 1);
  return msg->maxsize - sizeNow >= 32 + (maxBits + 7) / 8;
}

// Longest writes: a field's change and zero flags and a full float (1 + 4
// codes of at most HUFF_LOOKUP_BITS), or an integer of 32 bits.
constexpr int MAX_FIELD_BITS = 2 + 1 + 4 * HUFF_LOOKUP_BITS;
constexpr int MAX_ENTITY_BITS = (2 + HUFF_LOOKUP_BITS) + 2 + HUFF_LOOKUP_BITS + ENTITY_STATE_FIELDS * MAX_FIELD_BITS;
// The rows, the array flags, twelve 16-bit masks and every array entry
// (stats, persistant, holdable, ammo and ammoclip in 16 bits, powerups in
// 32).
constexpr int MAX_PLAYER_BITS = HUFF_LOOKUP_BITS + PLAYER_STATE_FIELDS * MAX_FIELD_BITS + 16 +
                                12 * 2 * HUFF_LOOKUP_BITS + (3 * 16 + 64 + 64) * 2 * HUFF_LOOKUP_BITS +
                                16 * 4 * HUFF_LOOKUP_BITS;

// Whether the float in word is a whole number t with -4096 <= t <= 4095
// (negative zero counts as 0; NaNs, infinities and denormals do not), read
// from its bits: a normal float 1.m * 2^k is whole when the mantissa bits
// below 2^0 are clear, and only k <= 12 can lie in the range.
[[gnu::always_inline]] static inline bool FloatFieldIntegral(int word, int *t) {
  const unsigned bits = (unsigned)word;
  const int exponent = (int)((bits >> 23) & 255);
  const unsigned mantissa = bits & 0x7fffff;
  if (exponent == 0) {
    *t = 0;
    return mantissa == 0;
  }
  const int k = exponent - 127;
  if (k < 0 || k > 12) return false;
  if (mantissa & ((1u << (23 - k)) - 1)) return false;
  const int magnitude = (int)((mantissa | 0x800000) >> (23 - k));
  *t = (bits >> 31) ? -magnitude : magnitude;
  return *t >= -4096 && *t <= 4095;
}

// A float in its integral (13-bit) or full (32-bit) form.
template <class Writer>
[[gnu::always_inline]] static inline void WriteFloatField(Writer &w, int word) {
  int t;
  if (FloatFieldIntegral(word, &t)) {
    w.Flags(0, 1);
    w.Bits(t + 4096, 13);
    return;
  }
  w.Flags(1, 1);
  w.Bits(word, 32);
}

// count 0-bit flags, in runs of at most 24.
template <class Writer>
static void WriteZeroFlags(Writer &w, int count) {
  for (; count > 24; count -= 24) w.Flags(0, 24);
  if (count > 0) w.Flags(0, count);
}

static int MSG_ReadFloatField(msg_t *msg) {
  if (MSG_ReadBits(msg, 1) == 0) return FloatToWord((float)(MSG_ReadBits(msg, 13) - 4096));
  return MSG_ReadBits(msg, 32);
}

// Counts the rows whose word differs and returns 1 + the last such row's
// index (0 when none differs).
// The number of rows up to the last changed one; raises the use count of
// each changed row and, with a mask, sets its bit there (the mask starts
// cleared, one bit per row).
static int MSG_ChangedRows(netField_t *fields, int count, const void *from, const void *to,
                           uint32_t *changed = nullptr) {
  int lc = 0;
  for (int i = 0; i < count; i++) {
    if (Field_Get(from, &fields[i]) != Field_Get(to, &fields[i])) {
      fields[i].useCount++;
      if (changed) changed[i >> 5] |= 1u << (i & 31);
      lc = i + 1;
    }
  }
  return lc;
}

constexpr int ROW_MASK_WORDS = (ENTITY_STATE_FIELDS + 31) / 32;
constexpr int ENTITY_STATE_WORDS = (int)(sizeof(entity_state_t) / 4);

// The entity rows are the record's words after the number, each once, in
// another order in a few places: entityRowOfWord gives the row of each word
// (-1 for the number). The record can then be compared word by word in
// memory order, with no table look-up for the unchanged words.
static int8_t entityRowOfWord[ENTITY_STATE_WORDS];

static bool MapEntityRowsToWords() {
  for (int8_t &row : entityRowOfWord) row = -1;
  for (int i = 0; i < ENTITY_STATE_FIELDS; i++) {
    const int offset = entityStateFields[i].offset;
    if (offset % 4 || offset < 4 || offset >= (int)sizeof(entity_state_t) || entityRowOfWord[offset / 4] >= 0) {
      return false;
    }
    entityRowOfWord[offset / 4] = (int8_t)i;
  }
  return true;
}

static const bool entityRowsCoverWords = MapEntityRowsToWords() && ENTITY_STATE_FIELDS == ENTITY_STATE_WORDS - 1;

// MSG_ChangedRows for entity states, always with a mask.
static int MSG_ChangedEntityRows(const entity_state_t *from, const entity_state_t *to, uint32_t *changed) {
  if (!entityRowsCoverWords) return MSG_ChangedRows(entityStateFields, ENTITY_STATE_FIELDS, from, to, changed);
  const byte *a = reinterpret_cast<const byte *>(from);
  const byte *b = reinterpret_cast<const byte *>(to);
  int lc = 0;
#pragma GCC unroll 71
  for (int w = 1; w < ENTITY_STATE_WORDS; w++) {
    uint32_t x, y;
    memcpy(&x, a + 4 * w, 4);
    memcpy(&y, b + 4 * w, 4);
    if (x == y) continue;
    const int row = entityRowOfWord[w];
    entityStateFields[row].useCount++;
    changed[row >> 5] |= 1u << (row & 31);
    if (row >= lc) lc = row + 1;
  }
  return lc;
}

// ---------------------------------------------------------------------------
// Single-field coders
// ---------------------------------------------------------------------------
void MSG_WriteDelta(msg_t *msg, int oldV, int newV, int bits) {
  if (oldV == newV) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  MSG_WriteBits(msg, 1, 1);
  MSG_WriteBits(msg, newV, bits);
}

int MSG_ReadDelta(msg_t *msg, int oldV, int bits) {
  if (MSG_ReadBits(msg, 1)) return MSG_ReadBits(msg, bits);
  return oldV;
}

void MSG_WriteDeltaFloat(msg_t *msg, float oldV, float newV) {
  if (oldV == newV) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  MSG_WriteBits(msg, 1, 1);
  MSG_WriteBits(msg, FloatToWord(newV), 32);
}

float MSG_ReadDeltaFloat(msg_t *msg, float oldV) {
  if (MSG_ReadBits(msg, 1)) return WordToFloat(MSG_ReadBits(msg, 32));
  return oldV;
}

// The key masked to a field's width.
static int KeyBits(int key, int bits) { return bits >= 32 ? key : (int)((unsigned)key & ((1u << bits) - 1)); }

void MSG_WriteDeltaKey(msg_t *msg, int key, int oldV, int newV, int bits) {
  if (oldV == newV) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  MSG_WriteBits(msg, 1, 1);
  MSG_WriteBits(msg, newV ^ key, bits);
}

int MSG_ReadDeltaKey(msg_t *msg, int key, int oldV, int bits) {
  if (MSG_ReadBits(msg, 1)) return MSG_ReadBits(msg, bits) ^ KeyBits(key, bits);
  return oldV;
}

void MSG_WriteDeltaKeyFloat(msg_t *msg, int key, float oldV, float newV) {
  if (oldV == newV) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  MSG_WriteBits(msg, 1, 1);
  MSG_WriteBits(msg, FloatToWord(newV) ^ key, 32);
}

float MSG_ReadDeltaKeyFloat(msg_t *msg, int key, float oldV) {
  if (MSG_ReadBits(msg, 1)) return WordToFloat(MSG_ReadBits(msg, 32) ^ key);
  return oldV;
}

// ---------------------------------------------------------------------------
// User commands
// ---------------------------------------------------------------------------
// The time: 1 and the difference in 8 bits when it lies in 0..255, else 0
// and the whole time in 32 bits.
static void MSG_WriteCmdTime(msg_t *msg, const user_cmd_t *from, const user_cmd_t *to) {
  int delta = (int)((unsigned)to->cmdTime - (unsigned)from->cmdTime);
  if (delta >= 0 && delta < 256) {
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, delta, 8);
  } else {
    MSG_WriteBits(msg, 0, 1);
    MSG_WriteBits(msg, to->cmdTime, 32);
  }
}

static int MSG_ReadCmdTime(msg_t *msg, const user_cmd_t *from) {
  if (MSG_ReadBits(msg, 1)) return (int)((unsigned)from->cmdTime + (unsigned)MSG_ReadBits(msg, 8));
  return MSG_ReadBits(msg, 32);
}

static bool UserCmd_SameFields(const user_cmd_t *a, const user_cmd_t *b) {
  for (int i = 0; i < 3; i++) {
    if (a->cmdWords[i] != b->cmdWords[i] || a->cmdSignedBytes[i] != b->cmdSignedBytes[i]) return false;
  }
  for (int i = 0; i < 4; i++) {
    if (a->cmdFlagBytes[i] != b->cmdFlagBytes[i]) return false;
  }
  return a->cmdSmallValue == b->cmdSmallValue && a->cmdLastByte == b->cmdLastByte;
}

void MSG_WriteDeltaUsercmd(msg_t *msg, const user_cmd_t *from, const user_cmd_t *to) {
  MSG_WriteCmdTime(msg, from, to);
  for (int i = 0; i < 3; i++) MSG_WriteDelta(msg, from->cmdWords[i], to->cmdWords[i], 16);
  for (int i = 0; i < 3; i++) MSG_WriteDelta(msg, from->cmdSignedBytes[i], to->cmdSignedBytes[i], 8);
  for (int i = 0; i < 4; i++) MSG_WriteDelta(msg, from->cmdFlagBytes[i], to->cmdFlagBytes[i], 8);
  MSG_WriteDelta(msg, from->cmdSmallValue, to->cmdSmallValue, 3);
  MSG_WriteDelta(msg, from->cmdLastByte, to->cmdLastByte, 8);
}

void MSG_ReadDeltaUsercmd(msg_t *msg, const user_cmd_t *from, user_cmd_t *to) {
  user_cmd_t cmd = *from;
  cmd.cmdTime = MSG_ReadCmdTime(msg, from);
  for (int i = 0; i < 3; i++) cmd.cmdWords[i] = MSG_ReadDelta(msg, from->cmdWords[i], 16);
  for (int i = 0; i < 3; i++) cmd.cmdSignedBytes[i] = (signed char)MSG_ReadDelta(msg, from->cmdSignedBytes[i], 8);
  for (int i = 0; i < 4; i++) cmd.cmdFlagBytes[i] = (byte)MSG_ReadDelta(msg, from->cmdFlagBytes[i], 8);
  cmd.cmdSmallValue = (byte)MSG_ReadDelta(msg, from->cmdSmallValue, 3);
  cmd.cmdLastByte = (byte)MSG_ReadDelta(msg, from->cmdLastByte, 8);
  *to = cmd;
}

void MSG_WriteDeltaUsercmdKey(msg_t *msg, int key, const user_cmd_t *from, const user_cmd_t *to) {
  MSG_WriteCmdTime(msg, from, to);
  if (UserCmd_SameFields(from, to)) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  MSG_WriteBits(msg, 1, 1);
  key ^= to->cmdTime;
  for (int i = 0; i < 3; i++) MSG_WriteDeltaKey(msg, key, from->cmdWords[i], to->cmdWords[i], 16);
  for (int i = 0; i < 3; i++) MSG_WriteDeltaKey(msg, key, from->cmdSignedBytes[i], to->cmdSignedBytes[i], 8);
  for (int i = 0; i < 4; i++) MSG_WriteDeltaKey(msg, key, from->cmdFlagBytes[i], to->cmdFlagBytes[i], 8);
  MSG_WriteDeltaKey(msg, key, from->cmdSmallValue, to->cmdSmallValue, 3);
  MSG_WriteDeltaKey(msg, key, from->cmdLastByte, to->cmdLastByte, 8);
}

void MSG_ReadDeltaUsercmdKey(msg_t *msg, int key, const user_cmd_t *from, user_cmd_t *to) {
  user_cmd_t cmd = *from;
  cmd.cmdTime = MSG_ReadCmdTime(msg, from);
  if (MSG_ReadBits(msg, 1)) {
    key ^= cmd.cmdTime;
    for (int i = 0; i < 3; i++) cmd.cmdWords[i] = MSG_ReadDeltaKey(msg, key, from->cmdWords[i], 16);
    for (int i = 0; i < 3; i++) {
      cmd.cmdSignedBytes[i] = (signed char)MSG_ReadDeltaKey(msg, key, from->cmdSignedBytes[i], 8);
    }
    for (int i = 0; i < 4; i++) cmd.cmdFlagBytes[i] = (byte)MSG_ReadDeltaKey(msg, key, from->cmdFlagBytes[i], 8);
    if (MSG_ReadBits(msg, 1)) cmd.cmdSmallValue = (byte)((MSG_ReadBits(msg, 3) ^ key) & 7);
    cmd.cmdLastByte = (byte)MSG_ReadDeltaKey(msg, key, from->cmdLastByte, 8);
  }
  *to = cmd;
}

// ---------------------------------------------------------------------------
// Entity states
// ---------------------------------------------------------------------------
// The rows up to lc: each unchanged row's 0 flag (runs of them as one
// write), a changed row's 1 and, for zero, 0, else 1 (the pair as one
// write) and the coded value. The changed rows are the set bits of
// changed; lc is one past the last of them.
template <class Writer>
static void WriteEntityRows(Writer &w, const entity_state_t *to, const uint32_t *changed) {
  int next = 0;  // the first row not written yet
  for (int mw = 0; mw < ROW_MASK_WORDS; mw++) {
    for (uint32_t m = changed[mw]; m; m &= m - 1) {
      const int i = 32 * mw + __builtin_ctz(m);
      const netField_t *field = &entityStateFields[i];
      const int word = Field_Get(to, field);
      WriteZeroFlags(w, i - next);
      next = i + 1;
      if (field->bits == 0) {
        if (WordToFloat(word) == 0.0f) {
          w.Flags(1, 2);  // changed, zero
        } else {
          w.Flags(3, 2);  // changed, nonzero
          WriteFloatField(w, word);
        }
      } else if (word == 0) {
        w.Flags(1, 2);
      } else {
        w.Flags(3, 2);
        w.Bits(word, field->bits);
      }
    }
  }
}

template <class Writer>
static void WriteDeltaEntity(Writer &w, const entity_state_t *to, bool force, int lc, const uint32_t *changed) {
  if (lc == 0) {
    if (force) {
      w.Bits(to->number, GENTITYNUM_BITS);
      w.Flags(0, 2);  // not removed, no changes
    }
    return;
  }
  w.Bits(to->number, GENTITYNUM_BITS);
  w.Flags(2, 2);  // not removed, changes follow
  w.Bits(lc, 8);
  WriteEntityRows(w, to, changed);
}

void MSG_WriteDeltaEntity(msg_t *msg, const entity_state_t *from, const entity_state_t *to, bool force) {
  if (!to) {
    if (from) {
      MSG_WriteBits(msg, from->number, GENTITYNUM_BITS);
      MSG_WriteBits(msg, 1, 1);
    }
    return;
  }
  if (!from) from = &zeroEntityState;
  if ((unsigned)to->number >= (unsigned)MAX_ENTITIES) {
    Com_Error(ERROR_FATAL, "MSG_WriteDeltaEntity: Bad entity number: %i", to->number);
  }

  uint32_t changed[ROW_MASK_WORDS] = {};
  const int lc = MSG_ChangedEntityRows(from, to, changed);
  if (MSG_RoomForRecord(msg, MAX_ENTITY_BITS)) {
    RunWriter w(msg);
    WriteDeltaEntity(w, to, force, lc, changed);
    w.Finish();
  } else {
    CallWriter w{msg};
    WriteDeltaEntity(w, to, force, lc, changed);
  }
}

// ---------------------------------------------------------------------------
// Kept entity entries
// ---------------------------------------------------------------------------
// An entry's bits depend on nothing but the words of from and to, force
// and the trained coder's codes, and wherever a RunWriter writes them they
// are the same bits at another offset. So an entry is kept only when it
// went through a RunWriter, and is written again only where a RunWriter
// would be taken, through one: the message then changes exactly as if the
// entry had been coded there. The use counts of the changed rows go up as
// the coding would raise them.
constexpr int KEPT_ENTRIES = 4096;
constexpr int KEPT_WORDS = 1 << 16;

struct kept_entry_t {
  entity_state_t from;
  entity_state_t to;
  int next;       // next kept entry of the same entity number, or -1
  int force;
  int bits;       // length of the entry's bits
  int requested;  // what the entry adds to bitsRequested
  int word;       // first word of its bits in keptWords
  int rowCount;
  uint8_t rows[ENTITY_STATE_FIELDS];  // the rows whose words differ
};

static kept_entry_t keptEntries[KEPT_ENTRIES];
static uint32_t keptWords[KEPT_WORDS];
static int keptHeads[MAX_ENTITIES];
static int keptEntryCount;
static int keptWordCount;
static bool keptReady;  // keptHeads set up

void MSG_ClearEntityDeltaCache() {
  if (keptReady && keptEntryCount == 0) return;
  for (int &head : keptHeads) head = -1;
  keptReady = true;
  keptEntryCount = 0;
  keptWordCount = 0;
}

// Entries of one entity number mostly differ in where the entity was, so
// the base position's first two words sort out most of them before the
// whole states are compared.
static const kept_entry_t *KeptEntry(const entity_state_t *from, const entity_state_t *to, bool force) {
  uint64_t place;
  memcpy(&place, from->pos.trBase, sizeof(place));
  for (int k = keptHeads[to->number]; k >= 0; k = keptEntries[k].next) {
    const kept_entry_t &e = keptEntries[k];
    uint64_t kept;
    memcpy(&kept, e.from.pos.trBase, sizeof(kept));
    if (kept != place || e.force != (int)force) continue;
    if (!memcmp(&e.from, from, sizeof(*from)) && !memcmp(&e.to, to, sizeof(*to))) return &e;
  }
  return nullptr;
}

// high << shift with the top shift bits of low below (0 < shift < 32).
static inline uint32_t ShiftInBelow(uint32_t high, uint32_t low, int shift) {
#if defined(__i386__) || defined(__x86_64__)
  __asm__("shldl %%cl, %1, %0" : "+r"(high) : "r"(low), "c"(shift) : "cc");
  return high;
#else
  return high << shift | low >> (32 - shift);
#endif
}

// Writes count (at least 1) kept bits at the message's cursor with the
// effect of a RunWriter writing them: the started byte keeps what it holds
// and takes the first bits ORed in, a byte started on its bit 0 is
// overwritten, the bytes up to the last bit are stored and nothing past
// them. The record headroom leaves room for the 4-byte stores.
static void WriteKeptBits(msg_t *msg, const uint32_t *words, int count, int requested) {
  const int pos = msg->bitPos;
  byte *p = msg->data + (pos >> 3);
  const int shift = pos & 7;
  const int total = shift + count;         // bits from bit 0 of p[0]
  const int wholeWords = (total - 1) >> 5;  // words stored whole; the last one goes byte by byte
  uint32_t last;
  if (shift == 0) {
    for (int k = 0; k < wholeWords; k++) memcpy(p + 4 * k, words + k, 4);
    last = words[wholeWords];
  } else {
    // Output word k is word k shifted up with the top bits of word k - 1
    // below it; the first takes the started byte instead.
    uint32_t prev = 0;
    if (wholeWords > 0) {
      const uint32_t out = (uint32_t)p[0] | words[0] << shift;
      memcpy(p, &out, 4);
      prev = words[0];
    }
    for (int k = 1; k < wholeWords; k++) {
      const uint32_t w = words[k];
      const uint32_t out = ShiftInBelow(w, prev, shift);
      memcpy(p + 4 * k, &out, 4);
      prev = w;
    }
    if (wholeWords == 0) {
      last = (uint32_t)p[0] | words[0] << shift;
    } else {
      last = prev >> (32 - shift);
      if (32 * wholeWords < count) last |= words[wholeWords] << shift;
    }
  }
  // The last 1 to 4 bytes in one store that puts back the bytes after them.
  byte *tail = p + 4 * wholeWords;
  const int tailBytes = (total - 32 * wholeWords + 7) >> 3;
  const uint32_t after = tailBytes == 4 ? 0 : ~0u << (8 * tailBytes);
  uint32_t old;
  memcpy(&old, tail, 4);
  const uint32_t out = (last & ~after) | (old & after);
  memcpy(tail, &out, 4);
  const int end = pos + count;
  msg->bitPos = end;
  msg->size = (end >> 3) + 1;
  msg->bitsRequested += requested;
  huff_cursor = end;
}

// Copies count bits of data from bit start into words (the first in bit 0
// of words[0], unused high bits clear). The record headroom leaves at least
// 32 bytes of the array after the last bit, so the 8-byte loads stay in it.
static void CopyBitsOut(const byte *data, int start, int count, uint32_t *words) {
  const byte *p = data + (start >> 3);
  const int shift = start & 7;
  for (int w = 0; w * 32 < count; w++, p += 4) {
    uint64_t v;
    memcpy(&v, p, sizeof(v));
    words[w] = (uint32_t)(v >> shift);
  }
  if (count & 31) words[(count - 1) >> 5] &= (1u << (count & 31)) - 1;
}

void MSG_WriteDeltaEntityCached(msg_t *msg, const entity_state_t *from, const entity_state_t *to, bool force) {
  if (!to || (unsigned)to->number >= (unsigned)MAX_ENTITIES || !MSG_RoomForRecord(msg, MAX_ENTITY_BITS)) {
    MSG_WriteDeltaEntity(msg, from, to, force);
    return;
  }
  if (!keptReady) MSG_ClearEntityDeltaCache();
  if (!from) from = &zeroEntityState;

  if (const kept_entry_t *e = KeptEntry(from, to, force)) {
    for (int r = 0; r < e->rowCount; r++) entityStateFields[e->rows[r]].useCount++;
    WriteKeptBits(msg, keptWords + e->word, e->bits, e->requested);
    return;
  }

  // The started byte's bits above the cursor (never set by a message
  // written in order) are ORed into the entry's first bits; they are set
  // aside while it is coded so that the kept bits are the entry's alone.
  const int startBit = msg->bitPos;
  const int startRequested = msg->bitsRequested;
  byte *const first = msg->data + (startBit >> 3);
  const byte below = (byte)((1u << (startBit & 7)) - 1);
  const byte above = (startBit & 7) ? (byte)(*first & ~below) : 0;
  *first &= (startBit & 7) ? below : 0xff;
  uint32_t changed[ROW_MASK_WORDS] = {};
  const int lc = MSG_ChangedEntityRows(from, to, changed);
  RunWriter writer(msg);
  WriteDeltaEntity(writer, to, force, lc, changed);
  const bool wrote = writer.wrote;
  writer.Finish();
  const int bits = msg->bitPos - startBit;
  const bool keep = wrote && keptEntryCount < KEPT_ENTRIES && keptWordCount + (bits + 31) / 32 <= KEPT_WORDS;
  if (keep) CopyBitsOut(msg->data, startBit, bits, keptWords + keptWordCount);
  *first |= above;
  if (!keep) return;

  kept_entry_t &e = keptEntries[keptEntryCount];
  e.from = *from;
  e.to = *to;
  e.force = force;
  e.bits = bits;
  e.requested = msg->bitsRequested - startRequested;
  e.word = keptWordCount;
  e.rowCount = 0;
  for (int w = 0; w < ROW_MASK_WORDS; w++) {
    for (uint32_t m = changed[w]; m; m &= m - 1) e.rows[e.rowCount++] = (uint8_t)(32 * w + __builtin_ctz(m));
  }
  keptWordCount += (bits + 31) / 32;
  e.next = keptHeads[to->number];
  keptHeads[to->number] = keptEntryCount++;
}

void MSG_ReadDeltaEntity(msg_t *msg, const entity_state_t *from, entity_state_t *to, int number) {
  if ((unsigned)number >= (unsigned)MAX_ENTITIES) Com_Error(ERROR_DROP, "Bad delta entity number: %i", number);
  if (!from) from = &zeroEntityState;

  entity_state_t state;
  if (MSG_ReadBits(msg, 1) == 1) {
    // Removed.
    memset(&state, 0, sizeof(state));
    state.number = MAX_ENTITIES - 1;
    *to = state;
    return;
  }
  state = *from;
  state.number = number;
  if (MSG_ReadBits(msg, 1) == 0) {
    *to = state;
    return;
  }
  int lc = MSG_ReadBits(msg, 8);
  if (lc > ENTITY_STATE_FIELDS) lc = ENTITY_STATE_FIELDS;
  for (int i = 0; i < lc; i++) {
    const netField_t *field = &entityStateFields[i];
    if (!MSG_ReadBits(msg, 1)) continue;  // unchanged: keeps from's word
    int word = 0;
    if (MSG_ReadBits(msg, 1)) word = field->bits == 0 ? MSG_ReadFloatField(msg) : MSG_ReadBits(msg, field->bits);
    Field_Set(&state, field, word);
  }
  *to = state;
}

// ---------------------------------------------------------------------------
// Player states
// ---------------------------------------------------------------------------
static int ChangeMask(const int *from, const int *to, int count) {
  int mask = 0;
  for (int i = 0; i < count; i++) {
    if (from[i] != to[i]) mask |= 1 << i;
  }
  return mask;
}

// A mask in 16 bits and each entry it names, in increasing index order.
template <class Writer>
static void WriteMaskedEntries(Writer &w, int mask, const int *values, int bits) {
  w.Bits(mask, 16);
  for (int i = 0; i < 16; i++) {
    if (mask & (1 << i)) w.Bits(values[i], bits);
  }
}

// A mask read past the end of the message is -1: all 16 entries follow.
static void MSG_ReadMaskedEntries(msg_t *msg, int *values, bool longs) {
  int mask = MSG_ReadShort(msg);
  for (int i = 0; i < 16; i++) {
    if (mask & (1 << i)) values[i] = longs ? MSG_ReadLong(msg) : MSG_ReadShort(msg);
  }
}

template <class Writer>
static void WriteDeltaPlayerstate(Writer &w, const player_state_t *from, const player_state_t *to, int lc) {
  w.Bits(lc, 8);
  int unchanged = 0;
  for (int i = 0; i < lc; i++) {
    const netField_t *field = &playerStateFields[i];
    const int word = Field_Get(to, field);
    if (Field_Get(from, field) == word) {
      unchanged++;
      continue;
    }
    WriteZeroFlags(w, unchanged);
    unchanged = 0;
    w.Flags(1, 1);
    if (field->bits == 0) {
      WriteFloatField(w, word);
    } else {
      w.Bits(word, field->bits);
    }
  }
  WriteZeroFlags(w, unchanged);

  // stats, persistant, holdable and powerups, behind one flag.
  int statsbits = ChangeMask(from->stats, to->stats, 16);
  int persistantbits = ChangeMask(from->persistant, to->persistant, 16);
  int holdablebits = ChangeMask(from->holdable, to->holdable, 16);
  int powerupbits = ChangeMask(from->powerups, to->powerups, 16);
  if (statsbits || persistantbits || holdablebits || powerupbits) {
    w.Flags(1, 1);
    const struct {
      int mask;
      const int *values;
      int bits;
    } arrays[4] = {
        {statsbits, to->stats, 16},
        {persistantbits, to->persistant, 16},
        {holdablebits, to->holdable, 16},
        {powerupbits, to->powerups, 32},
    };
    for (const auto &a : arrays) {
      if (a.mask) {
        w.Flags(1, 1);
        WriteMaskedEntries(w, a.mask, a.values, a.bits);
      } else {
        w.Flags(0, 1);
      }
    }
  } else {
    w.Flags(0, 1);
  }

  // ammo: four groups of 16 behind one flag.
  int ammobits[4];
  for (int g = 0; g < 4; g++) ammobits[g] = ChangeMask(from->ammo + 16 * g, to->ammo + 16 * g, 16);
  if (ammobits[0] || ammobits[1] || ammobits[2] || ammobits[3]) {
    w.Flags(1, 1);
    for (int g = 0; g < 4; g++) {
      if (ammobits[g]) {
        w.Flags(1, 1);
        WriteMaskedEntries(w, ammobits[g], to->ammo + 16 * g, 16);
      } else {
        w.Flags(0, 1);
      }
    }
  } else {
    w.Flags(0, 1);
  }

  // ammoclip: four groups of 16, without an overall flag.
  for (int g = 0; g < 4; g++) {
    int mask = ChangeMask(from->ammoclip + 16 * g, to->ammoclip + 16 * g, 16);
    if (mask) {
      w.Flags(1, 1);
      WriteMaskedEntries(w, mask, to->ammoclip + 16 * g, 16);
    } else {
      w.Flags(0, 1);
    }
  }
}

void MSG_WriteDeltaPlayerstate(msg_t *msg, const player_state_t *from, const player_state_t *to) {
  if (!from) from = &zeroPlayerState;
  const int lc = MSG_ChangedRows(playerStateFields, PLAYER_STATE_FIELDS, from, to);
  if (MSG_RoomForRecord(msg, MAX_PLAYER_BITS)) {
    RunWriter w(msg);
    WriteDeltaPlayerstate(w, from, to, lc);
    w.Finish();
  } else {
    CallWriter w{msg};
    WriteDeltaPlayerstate(w, from, to, lc);
  }
}

void MSG_ReadDeltaPlayerstate(msg_t *msg, const player_state_t *from, player_state_t *to) {
  if (!from) from = &zeroPlayerState;
  player_state_t state = *from;

  int lc = MSG_ReadBits(msg, 8);
  if (lc > PLAYER_STATE_FIELDS) lc = PLAYER_STATE_FIELDS;
  for (int i = 0; i < lc; i++) {
    const netField_t *field = &playerStateFields[i];
    if (!MSG_ReadBits(msg, 1)) continue;
    Field_Set(&state, field, field->bits == 0 ? MSG_ReadFloatField(msg) : MSG_ReadBits(msg, field->bits));
  }

  if (MSG_ReadBits(msg, 1)) {
    if (MSG_ReadBits(msg, 1)) MSG_ReadMaskedEntries(msg, state.stats, false);
    if (MSG_ReadBits(msg, 1)) MSG_ReadMaskedEntries(msg, state.persistant, false);
    if (MSG_ReadBits(msg, 1)) MSG_ReadMaskedEntries(msg, state.holdable, false);
    if (MSG_ReadBits(msg, 1)) MSG_ReadMaskedEntries(msg, state.powerups, true);
  }
  if (MSG_ReadBits(msg, 1)) {
    for (int g = 0; g < 4; g++) {
      if (MSG_ReadBits(msg, 1)) MSG_ReadMaskedEntries(msg, state.ammo + 16 * g, false);
    }
  }
  for (int g = 0; g < 4; g++) {
    if (MSG_ReadBits(msg, 1)) MSG_ReadMaskedEntries(msg, state.ammoclip + 16 * g, false);
  }
  *to = state;
}

// ---------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------
static void MSG_PrintByUse(const netField_t *fields, int count, const char *title, const char *table,
                           const char *rowFormat) {
  int order[PLAYER_STATE_FIELDS];
  for (int i = 0; i < count; i++) order[i] = i;
  std::sort(order, order + count, [fields](int a, int b) { return fields[a].useCount > fields[b].useCount; });
  Com_Printf("%s", title);
  Com_Printf("%s", table);
  for (int i = 0; i < count; i++) Com_Printf(rowFormat, fields[order[i]].name, fields[order[i]].bits);
  Com_Printf("};\n");
}

void MSG_PrioritiseEntitystateFields() {
  MSG_PrintByUse(entityStateFields, ENTITY_STATE_FIELDS, "Entitystate fields in order of priority\n",
                 "netField_t entityStateFields[] = {\n", "{ NETF (%s), %i },\n");
}

void MSG_PrioritisePlayerStateFields() {
  MSG_PrintByUse(playerStateFields, PLAYER_STATE_FIELDS, "Playerstate fields in order of priority\n",
                 "netField_t playerStateFields[] = {\n", "{ PSF(%s), %i },\n");
}

void MSG_ReportChangeVectors_f() {
  for (int i = 0; i < 256; i++) {
    if (pcount[i]) Com_Printf("%d used %d\n", i, pcount[i]);
  }
}
