// The message buffer: a cursor pair over a caller's byte array, in byte mode
// (plain little-endian bytes) or bit mode (a bit stream whose whole bytes are
// coded with the static message coder).
//
// Wire layout of a bit-mode value of width w: the low (w % 8) bits first,
// one at a time from the least significant up, then each remaining whole
// byte of the value, least significant byte first, as its Huffman code.
// After every bit-mode write size = bitPos / 8 + 1, and after every bit-mode
// read readPos = bitPos / 8 + 1.
//
// Reads never touch memory at or past size (the bytes received): bytes and
// bits there read as 0, and the typed readers turn a read that has passed
// size into their failure value.
#include <cstring>

#include "core/core.h"
#include "net/huffman_local.h"
#include "net/net.h"

// ---------------------------------------------------------------------------
// Set-up and modes
// ---------------------------------------------------------------------------
void MSG_Init(msg_t *buf, byte *data, int length) {
  if (!msgInit) MSG_initHuffman();
  memset(buf, 0, sizeof(*buf));
  buf->data = data;
  buf->maxsize = length;
}

void MSG_InitOOB(msg_t *buf, byte *data, int length) {
  MSG_Init(buf, data, length);
  buf->oob = 1;
}

void MSG_Clear(msg_t *buf) {
  buf->size = 0;
  buf->overflowed = 0;
  buf->bitPos = 0;
}

void MSG_Bitstream(msg_t *buf) { buf->oob = 0; }

void MSG_Uncompressed(msg_t *buf) {
  buf->oob = 1;
  buf->bitPos = (buf->bitPos + 7) & ~7;
}

void MSG_BeginReading(msg_t *msg) {
  msg->readPos = 0;
  msg->bitPos = 0;
  msg->oob = 0;
}

void MSG_BeginReadingOOB(msg_t *msg) {
  msg->readPos = 0;
  msg->bitPos = 0;
  msg->oob = 1;
}

void MSG_BeginReadingUncompressed(msg_t *msg) {
  msg->oob = 1;
  msg->bitPos = (msg->bitPos + 7) & ~7;
}

void MSG_Copy(msg_t *copy, byte *buffer, int length, const msg_t *src) {
  if (length < src->size) {
    Com_Error(ERROR_DROP, "MSG_Copy: can't copy %d into a smaller %d msg_t buffer", src->size, length);
  }
  *copy = *src;
  copy->data = buffer;
  // The copy's room is its own array, whatever the source's was.
  copy->maxsize = length;
  if (src->size > 0) memcpy(buffer, src->data, src->size);
}

// ---------------------------------------------------------------------------
// Bits
// ---------------------------------------------------------------------------
// The part of the array that holds received (or written) bytes.
static int MSG_ValidBytes(const msg_t *msg) {
  int n = msg->size < msg->maxsize ? msg->size : msg->maxsize;
  return n > 0 ? n : 0;
}

// An out-of-band message's byte at pos: zero outside the received bytes.
static inline unsigned MSG_OobByteAt(const msg_t *msg, int pos, int valid) {
  return pos >= 0 && pos < valid ? msg->data[pos] : 0;
}

void MSG_WriteBits(msg_t *msg, int value, int bits) {
  msg->bitsRequested += bits;
  if (msg->maxsize - msg->size < 32) {
    msg->overflowed = 1;
    return;
  }
  // Widths come from our own code and field tables, never from a packet.
  Y_ASSERT(bits != 0 && bits >= -31 && bits <= 32);
  if (bits == 0 || bits < -31 || bits > 32) Com_Error(ERROR_DROP, "MSG_WriteBits: bad bits %i", bits);
  if (bits < 0) bits = -bits;
  unsigned v = (unsigned)value;

  if (msg->oob) {
    byte *out = msg->data + msg->size;
    if (bits == 8) {
      out[0] = (byte)v;
      msg->size += 1;
    } else if (bits == 16) {
      out[0] = (byte)v;
      out[1] = (byte)(v >> 8);
      msg->size += 2;
    } else if (bits == 32) {
      out[0] = (byte)v;
      out[1] = (byte)(v >> 8);
      out[2] = (byte)(v >> 16);
      out[3] = (byte)(v >> 24);
      msg->size += 4;
    } else {
      Y_ASSERT(bits == 8 || bits == 16 || bits == 32);
      Com_Error(ERROR_DROP, "can't read %d bits\n", bits);
    }
    msg->bitPos += bits;
    return;
  }

  if (bits < 32) v &= (1u << bits) - 1;
  const int maxoffset = msg->maxsize * 8;
  const int raw = bits & 7;
  Huff_putValue(v, raw, bits >> 3, msg->data, &msg->bitPos, maxoffset);
  msg->size = (msg->bitPos >> 3) + 1;
}

int MSG_ReadBits(msg_t *msg, int bits) {
  Y_ASSERT(bits != 0 && bits >= -32 && bits <= 32);
  bool sign = bits < 0;
  if (sign) bits = -bits;
  unsigned value = 0;
  int valid = MSG_ValidBytes(msg);

  if (msg->oob) {
    int count;
    if (bits == 8 || bits == 16 || bits == 32) {
      count = bits / 8;
    } else {
      Y_ASSERT(bits == 8 || bits == 16 || bits == 32);
      Com_Error(ERROR_DROP, "can't read %d bits\n", bits);
    }
    for (int i = 0; i < count; i++) value |= MSG_OobByteAt(msg, msg->readPos + i, valid) << (8 * i);
    // Two bytes are a signed short even when an unsigned read was asked.
    if (bits == 16) value = (unsigned)(int)(short)(value & 0xffff);
    msg->readPos += count;
    msg->bitPos += bits;
  } else {
    if (bits > 32) Com_Error(ERROR_DROP, "can't read %d bits\n", bits);
    const int maxoffset = valid * 8;
    const int pos = msg->bitPos;
    if (bits < 8 && pos >= 0 && pos <= maxoffset - bits) {
      // Raw bits, all inside the received bytes: taken here, as every path
      // of the coder takes them (the flags of a user command are read so).
      const byte *p = msg->data + (pos >> 3);
      unsigned word = p[0];
      if ((pos & 7) + bits > 8) word |= (unsigned)p[1] << 8;
      value = (word >> (pos & 7)) & ((1u << bits) - 1);
      msg->bitPos = huff_cursor = pos + bits;
      msg->readPos = (msg->bitPos >> 3) + 1;
      if (sign && (value & (1u << (bits - 1)))) value |= ~((1u << bits) - 1);
      return (int)value;
    }
    // HUFF_NYT decodes as 256: its ninth bit lands on the next position.
    value = Huff_getValue(msg->data, &msg->bitPos, bits & 7, bits >> 3, maxoffset);
    msg->readPos = (msg->bitPos >> 3) + 1;
  }

  if (sign && bits < 32 && (value & (1u << (bits - 1)))) value |= ~((1u << bits) - 1);
  return (int)value;
}

// ---------------------------------------------------------------------------
// Typed writers
// ---------------------------------------------------------------------------
void MSG_WriteChar(msg_t *msg, int c) { MSG_WriteBits(msg, c, 8); }
void MSG_WriteByte(msg_t *msg, int c) { MSG_WriteBits(msg, c, 8); }
void MSG_WriteShort(msg_t *msg, int c) { MSG_WriteBits(msg, c, 16); }
void MSG_WriteLong(msg_t *msg, int c) { MSG_WriteBits(msg, c, 32); }

void MSG_WriteFloat(msg_t *msg, float f) {
  int bits;
  memcpy(&bits, &f, sizeof(bits));
  MSG_WriteBits(msg, bits, 32);
}

// An angle times a single-precision scale, truncated toward zero. The
// product of two floats is exact in a double; a product outside the int
// range gives the processor's "integer indefinite" value.
static int MSG_ScaleAngle(float f, float scale) {
  double p = (double)f * (double)scale;
  if (p > -2147483649.0 && p < 2147483648.0) return (int)p;
  return INT32_MIN;
}

void MSG_WriteAngle(msg_t *msg, float f) { MSG_WriteByte(msg, MSG_ScaleAngle(f, 256.0f / 360.0f) & 255); }

void MSG_WriteAngle16(msg_t *msg, float f) {
  MSG_WriteShort(msg, MSG_ScaleAngle(f, 65536.0f / 360.0f) & 65535);
}

// Each byte goes as one 8-bit write would. In bit mode, after the first byte the
// size follows the bit position, so the headroom test of a whole run of
// bytes (each at most 11 bits) can be made at once and the run coded in one
// go; near the end of the room the bytes go one by one.
void MSG_WriteData(msg_t *msg, const void *data, int length) {
  const byte *bytes = static_cast<const byte *>(data);
  int i = 0;
  if (msg->oob && length > 0) {
    // In byte mode a byte is stored while maxsize - size >= 32; the ones
    // after that only count as requested and mark the overflow, as their
    // single writes would.
    int stored = msg->maxsize - 32 - msg->size + 1;
    if (stored < 0) stored = 0;
    if (stored > length) stored = length;
    if (stored > 0) memcpy(msg->data + msg->size, bytes, stored);
    msg->size += stored;
    msg->bitPos += 8 * stored;
    msg->bitsRequested += 8 * length;
    if (stored < length) msg->overflowed = 1;
    return;
  }
  if (!msg->oob && length > 0) {
    MSG_WriteByte(msg, bytes[i++]);
    // A byte is written while bitPos / 8 + 1 <= maxsize - 32.
    const int limit = (msg->maxsize - 32) * 8;
    while (i < length && msg->bitPos < limit) {
      int run = (limit - 1 - msg->bitPos) / 11 + 1;
      if (run > length - i) run = length - i;
      if (run < 8) break;
      Huff_offsetTransmitBytes(&msgHuff.compressor, bytes + i, run, msg->data, &msg->bitPos, msg->maxsize * 8);
      msg->size = (msg->bitPos >> 3) + 1;
      msg->bitsRequested += 8 * run;
      i += run;
    }
  }
  for (; i < length; i++) MSG_WriteByte(msg, bytes[i]);
}

// Writes text and its terminator, bytes above 127 as '.'; a text of limit
// characters or more goes as an empty one.
static void MSG_WriteLimitedString(msg_t *msg, const char *s, int limit, const char *warning) {
  if (!s) {
    MSG_WriteByte(msg, 0);
    return;
  }
  int l = (int)strnlen(s, limit);
  if (l >= limit) {
    Com_Printf("%s", warning);
    MSG_WriteByte(msg, 0);
    return;
  }
  for (int i = 0; i < l; i++) {
    byte c = (byte)s[i];
    MSG_WriteByte(msg, c > 127 ? '.' : c);
  }
  MSG_WriteByte(msg, 0);
}

void MSG_WriteString(msg_t *msg, const char *s) {
  MSG_WriteLimitedString(msg, s, MAX_STRING_CHARS, "MSG_WriteString: MAX_STRING_CHARS");
}

void MSG_WriteBigString(msg_t *msg, const char *s) {
  MSG_WriteLimitedString(msg, s, BIG_INFO_STRING, "MSG_WriteString: BIG_INFO_STRING");
}

// ---------------------------------------------------------------------------
// Typed readers
// ---------------------------------------------------------------------------
static bool MSG_PastEnd(const msg_t *msg) { return msg->readPos > msg->size; }

int MSG_ReadChar(msg_t *msg) {
  int c = (signed char)MSG_ReadBits(msg, 8);
  return MSG_PastEnd(msg) ? -1 : c;
}

int MSG_ReadByte(msg_t *msg) {
  int c = (byte)MSG_ReadBits(msg, 8);
  return MSG_PastEnd(msg) ? -1 : c;
}

int MSG_ReadShort(msg_t *msg) {
  int c = (short)MSG_ReadBits(msg, 16);
  return MSG_PastEnd(msg) ? -1 : c;
}

int MSG_ReadLong(msg_t *msg) {
  int c = MSG_ReadBits(msg, 32);
  return MSG_PastEnd(msg) ? -1 : c;
}

float MSG_ReadFloat(msg_t *msg) {
  int bits = MSG_ReadBits(msg, 32);
  if (MSG_PastEnd(msg)) return -1.0f;
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

float MSG_ReadAngle16(msg_t *msg) {
  int c = (short)MSG_ReadBits(msg, 16);
  if (MSG_PastEnd(msg)) c = -1;
  return (float)c * (360.0f / 65536.0f);
}

// Each byte as MSG_ReadByte gives it. In bit mode a run of symbols that
// surely ends inside the received bytes (each at most 11 bits) is decoded
// in one go; the bytes near the end go one by one.
void MSG_ReadData(msg_t *msg, void *data, int length) {
  byte *bytes = static_cast<byte *>(data);
  int i = 0;
  if (!msg->oob) {
    const int end = MSG_ValidBytes(msg) * 8;
    while (i < length && msg->bitPos >= 0 && msg->bitPos < end) {
      int run = (end - 1 - msg->bitPos) / 11;
      if (run > length - i) run = length - i;
      if (run < 8) break;
      Huff_offsetReceiveBytes(msgHuff.decompressor.root, bytes + i, run, msg->data, &msg->bitPos, end);
      msg->readPos = (msg->bitPos >> 3) + 1;
      i += run;
    }
  }
  for (; i < length; i++) bytes[i] = (byte)MSG_ReadByte(msg);
}

// The string readers stop at a zero byte, at the end of the message, or when
// their buffer is full; '%' always becomes '.'.
enum string_rule_t { STRING_PLAIN, STRING_BIG, STRING_LINE };

static char *MSG_ReadLimitedString(msg_t *msg, char *buffer, int size, string_rule_t rule) {
  int l = 0;
  const bool oob = msg->oob;
  const int valid = MSG_ValidBytes(msg);
  do {
    int c;
    if (oob) {
      // MSG_ReadByte's out-of-band read, without its calls (a status query
      // is read so, byte by byte).
      c = (int)MSG_OobByteAt(msg, msg->readPos, valid);
      msg->readPos++;
      msg->bitPos += 8;
      if (MSG_PastEnd(msg)) c = -1;
    } else {
      c = MSG_ReadByte(msg);
    }
    if (c == -1 || c == 0) break;
    if (rule == STRING_LINE && c == '\n') break;
    if (c == '%' || (rule == STRING_PLAIN && c > 127)) c = '.';
    buffer[l++] = (char)c;
  } while (l < size - 1);
  buffer[l] = 0;
  return buffer;
}

char *MSG_ReadString(msg_t *msg) {
  static char string[MAX_STRING_CHARS];
  return MSG_ReadLimitedString(msg, string, sizeof(string), STRING_PLAIN);
}

char *MSG_ReadBigString(msg_t *msg) {
  static char string[BIG_INFO_STRING];
  return MSG_ReadLimitedString(msg, string, sizeof(string), STRING_BIG);
}

char *MSG_ReadStringLine(msg_t *msg) {
  static char string[MAX_STRING_CHARS];
  return MSG_ReadLimitedString(msg, string, sizeof(string), STRING_LINE);
}
