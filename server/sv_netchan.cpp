// The server's side of a client's channel: every message is scrambled with
// a rolling key that both ends derive from shared state, the game module's
// pending binary message rides at the end of the next outgoing message, and
// whole messages wait in a queue while the channel is still sending the
// fragments of an earlier, large one.
#include <cstdint>
#include <cstring>

#include "server/server_local.h"

// Messages a slot may hold back while fragments are in flight. Only forced
// sends (map changes, the final command, a resent gamestate) queue at all;
// the bound keeps a client that provokes resends from exhausting the zone.
static constexpr int MAX_QUEUED_MESSAGES = 4;
// Longest stretch of key bytes the scramble precomputes.
static constexpr int KEY_STREAM_MAX = 1024;

// XORs data[start, end) with the rolling key. The key byte changes with
// every position: it takes in the next character of the key text (the text
// starts over after its terminator; characters that a message string could
// not carry count as '.'), doubled at odd positions.
//
// The characters taken form a cycle: from index 0 up to the first
// terminator (or the end of the area), where the walk restarts at text[0]
// and goes on from index 1. So the cycle is text[0..period-1], where the
// period ends at the first terminator after index 0 (for a text that begins
// with its terminator, the walk passes over it, reading on from index 1).
// The character a key text's byte counts as: one a message string could
// not carry counts as '.'.
static inline int SV_KeyCharacter(int c) { return c >= 128 || c == '%' ? '.' : c; }

void SV_Netchan_Scramble(byte *data, int start, int end, int key, const char *text, int textSize) {
  if (start >= end) return;
  if (textSize < 2) {
    int index = 0;
    for (int i = start; i < end; i++) {
      int c = index < textSize ? (byte)text[index] : 0;
      if (!c) {
        c = (byte)text[0];
        index = 1;
      } else {
        index++;
      }
      c = SV_KeyCharacter(c);
      key ^= c << (i & 1);
      data[i] ^= (byte)key;
    }
    return;
  }
  const int period =
      text[0] ? (int)strnlen(text, (size_t)textSize) : 1 + (int)strnlen(text + 1, (size_t)(textSize - 1));
  // Only the key's low byte reaches the data, and a character taken is at
  // most 127, so doubled it stays inside the byte. The characters the
  // bytes take, already mapped, go into cycle: one repeat unit of at least
  // four characters (the period, or a few periods when it is shorter), with
  // three more past its end, so that four can be loaded from any place in
  // it. Then four bytes at a time take their key bytes as prefix XORs of
  // the four characters (those at odd positions doubled) over the key so far.
  byte cycle[MAX_STRING_CHARS + 3];
  const int unit = period >= 4 ? period : period * ((3 + period) / period);
  const int length = end - start;
  const int taken = length < unit ? length : unit + 3;
  if (taken > (int)sizeof(cycle)) {
    int k = 0;
    for (int i = start; i < end; i++) {
      int c = (byte)text[k];
      if (++k == period) k = 0;
      c = SV_KeyCharacter(c);
      key ^= c << (i & 1);
      data[i] ^= (byte)key;
    }
    return;
  }
  // Over 2 * even-unit positions the key comes back to itself: one even
  // repeat (the period, doubled when odd) of characters and position
  // parities XORs the same value S into the key, twice nothing. A message
  // several times longer than that takes its key bytes from one precomputed
  // stretch of 2 * even-unit of them (with three more past its end), four
  // at a time.
  const int evenUnit = (period & 1) ? 2 * period : period;
  if (2 * evenUnit <= KEY_STREAM_MAX && 8 * evenUnit <= length) {
    byte stream[KEY_STREAM_MAX + 3];
    const int cycleLength = 2 * evenUnit;
    uint32_t keyByte = (uint32_t)key & 0xff;
    for (int m = 0, k = 0; m < cycleLength; m++) {
      const uint32_t c = (uint32_t)SV_KeyCharacter((byte)text[k]);
      if (++k == period) k = 0;
      keyByte ^= c << ((start + m) & 1);
      stream[m] = (byte)keyByte;
    }
    for (int r = 0; r < 3; r++) stream[cycleLength + r] = stream[r];
    int m = 0;
    int i = start;
    for (; end - i >= 4; i += 4) {
      uint32_t w, d;
      memcpy(&w, stream + m, 4);
      m += 4;
      if (m >= cycleLength) m -= cycleLength;
      memcpy(&d, data + i, 4);
      d ^= w;
      memcpy(data + i, &d, 4);
    }
    for (; i < end; i++) {
      data[i] ^= stream[m];
      if (++m == cycleLength) m = 0;
    }
    return;
  }
  for (int j = 0, k = 0; j < taken; j++) {
    cycle[j] = (byte)SV_KeyCharacter((byte)text[k]);
    if (++k == period) k = 0;
  }
  uint32_t keyByte = (uint32_t)key & 0xff;
  const uint32_t odd = (start & 1) ? 0x00ff00ffu : 0xff00ff00u;
  int k = 0;
  int i = start;
  for (; end - i >= 4; i += 4) {
    uint32_t w;
    memcpy(&w, cycle + k, 4);
    k += 4;
    if (k >= unit) k -= unit;
    w += w & odd;
    w ^= w << 8;
    w ^= w << 16;
    w ^= keyByte * 0x01010101u;
    keyByte = w >> 24;
    uint32_t d;
    memcpy(&d, data + i, 4);
    d ^= w;
    memcpy(data + i, &d, 4);
  }
  for (; i < end; i++) {
    const uint32_t c = cycle[k];
    if (++k == unit) k = 0;
    keyByte ^= c << (i & 1);
    data[i] ^= (byte)keyByte;
  }
}

// Outgoing: the first four bytes stay clear; the key starts from the
// challenge and the sequence number the channel gives this message.
static void SV_Netchan_Encode(client_slot_t *cl, msg_t *msg, const char *text) {
  if (msg->size <= 4 || SV_GameIsSinglePlayer()) return;
  const int key = (cl->challenge ^ cl->netchan.nextSendSeq) & 0xff;
  SV_Netchan_Scramble(msg->data, 4, msg->size, key, text, MAX_STRING_CHARS);
}

// Incoming: the three acknowledgements that open the body are read, in the
// message's bit coding, without moving the read position; the key starts
// from two of them and the challenge, the key text is the reliable command
// the third one names. The twelve bytes after the channel header stay clear.
static void SV_Netchan_Decode(client_slot_t *cl, msg_t *msg) {
  const int readPos = msg->readPos;
  const int bitPos = msg->bitPos;
  const int oob = msg->oob;

  MSG_Bitstream(msg);
  const int serverId = MSG_ReadLong(msg);
  const int messageAck = MSG_ReadLong(msg);
  const int commandAck = MSG_ReadLong(msg);

  msg->readPos = readPos;
  msg->bitPos = bitPos;
  msg->oob = oob;

  const int key = (serverId ^ messageAck ^ cl->challenge) & 0xff;
  const char *text = cl->serverCommandRing[commandAck & (MAX_RELIABLE_COMMANDS - 1)];
  const int end = msg->size < msg->maxsize ? msg->size : msg->maxsize;
  SV_Netchan_Scramble(msg->data, readPos + 12, end, key, text, MAX_STRING_CHARS);
}

void SV_Netchan_FreeQueue(client_slot_t *cl) {
  queued_message_t *q = cl->fragmentQueueHead;
  while (q) {
    queued_message_t *next = q->next;
    Z_Free(q);
    q = next;
  }
  cl->fragmentQueueHead = nullptr;
  cl->fragmentQueueTail = nullptr;
}

void SV_Netchan_TransmitNextFragment(client_slot_t *cl) {
  if (cl->netchan.sendingFragments) Netchan_TransmitNextFragment(&cl->netchan);
  // Once the large message is out, the waiting ones follow in order, each
  // scrambled with the sequence number it now gets and the text saved when
  // it was queued.
  while (!cl->netchan.sendingFragments && cl->fragmentQueueHead) {
    queued_message_t *q = cl->fragmentQueueHead;
    cl->fragmentQueueHead = q->next;
    if (!cl->fragmentQueueHead) cl->fragmentQueueTail = nullptr;
    SV_Netchan_Encode(cl, &q->message, q->commandText);
    Netchan_Transmit(&cl->netchan, q->message.size, q->message.data);
    Z_Free(q);
  }
}

static int SV_Netchan_QueueLength(const client_slot_t *cl) {
  int count = 0;
  for (const queued_message_t *q = cl->fragmentQueueHead; q; q = q->next) count++;
  return count;
}

void SV_Netchan_Transmit(client_slot_t *cl, msg_t *msg) {
  MSG_WriteByte(msg, SERVER_OP_END);

  if (cl->pendingBinaryLength > 0) {
    MSG_Uncompressed(msg);
    // Byte writes need 32 bytes of headroom each, so the whole binary must
    // fit below that margin or it waits for a later message.
    if (cl->pendingBinaryLength <= MAX_MESSAGE_LENGTH && msg->size + cl->pendingBinaryLength <= msg->maxsize - 32) {
      MSG_WriteData(msg, cl->pendingBinary, cl->pendingBinaryLength);
      cl->pendingBinaryLength = 0;
      cl->pendingBinaryOverflow = 0;
    } else {
      cl->pendingBinaryOverflow = 1;
    }
  }

  // Behind fragments in flight, or behind messages already waiting, the
  // message joins the queue so that everything leaves in order.
  if (cl->netchan.sendingFragments || cl->fragmentQueueHead) {
    if (SV_Netchan_QueueLength(cl) < MAX_QUEUED_MESSAGES) {
      queued_message_t *q = static_cast<queued_message_t *>(Z_Malloc((int)sizeof(queued_message_t)));
      MSG_Copy(&q->message, q->data, (int)sizeof(q->data), msg);
      memcpy(q->commandText, cl->clientCommandText, sizeof(q->commandText));
      q->next = nullptr;
      if (cl->fragmentQueueTail) {
        cl->fragmentQueueTail->next = q;
      } else {
        cl->fragmentQueueHead = q;
      }
      cl->fragmentQueueTail = q;
    }
    SV_Netchan_TransmitNextFragment(cl);
    return;
  }

  SV_Netchan_Encode(cl, msg, cl->clientCommandText);
  Netchan_Transmit(&cl->netchan, msg->size, msg->data);
}

int SV_Netchan_Process(client_slot_t *cl, msg_t *msg) {
  if (!Netchan_Process(&cl->netchan, msg)) return 0;
  if (!SV_GameIsSinglePlayer()) SV_Netchan_Decode(cl, msg);
  return 1;
}
