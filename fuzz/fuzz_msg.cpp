// The message readers: the input is a message body read twice. In the bit
// coding, three bits at a time choose the next read: an entity delta (its
// number, then the fields, from one of a few kept states), a player-state
// delta, a keyed or plain user-command delta, a string, a float or angle,
// raw data or a plain delta of a fixed width; it ends when the reads pass the
// end. Then the same bytes are read in the byte coding with every byte-wise
// reader.
#include "fuzz_env.h"
#include "net/net.h"

namespace {

constexpr int KEPT = 8;
entity_state_t entities[KEPT];
player_state_t players[2];
user_cmd_t commands[2];

void ReadBitCoded(msg_t *msg) {
  memset(entities, 0, sizeof(entities));
  memset(players, 0, sizeof(players));
  memset(commands, 0, sizeof(commands));
  byte data[MAX_MESSAGE_LENGTH];
  for (int step = 0; step < 256 && msg->readPos <= msg->size; step++) {
    const int op = MSG_ReadBits(msg, 3);
    switch (op) {
      case 0: {
        const int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
        entity_state_t to;
        MSG_ReadDeltaEntity(msg, &entities[number % KEPT], &to, number);
        entities[(number + 1) % KEPT] = to;
        break;
      }
      case 1: {
        player_state_t to;
        const bool fromNone = MSG_ReadBits(msg, 1);
        MSG_ReadDeltaPlayerstate(msg, fromNone ? nullptr : &players[step & 1], &to);
        players[(step + 1) & 1] = to;
        break;
      }
      case 2: {
        const int key = MSG_ReadLong(msg);
        MSG_ReadDeltaUsercmdKey(msg, key, &commands[step & 1], &commands[(step + 1) & 1]);
        break;
      }
      case 3:
        MSG_ReadDeltaUsercmd(msg, &commands[step & 1], &commands[(step + 1) & 1]);
        break;
      case 4:
        switch (MSG_ReadBits(msg, 2)) {
          case 0: MSG_ReadString(msg); break;
          case 1: MSG_ReadBigString(msg); break;
          default: MSG_ReadStringLine(msg); break;
        }
        break;
      case 5:
        switch (MSG_ReadBits(msg, 2)) {
          case 0: MSG_ReadFloat(msg); break;
          case 1: MSG_ReadAngle16(msg); break;
          case 2: MSG_ReadDeltaFloat(msg, 1.5f); break;
          default: MSG_ReadDeltaKeyFloat(msg, 0x5a5a5a5a, -2.0f); break;
        }
        break;
      case 6:
        MSG_ReadData(msg, data, MSG_ReadByte(msg) & 0xff);
        break;
      default: {
        static const int widths[] = {1, 8, 16, 32};
        const int width = widths[MSG_ReadBits(msg, 2) & 3];
        if (MSG_ReadBits(msg, 1)) {
          MSG_ReadDelta(msg, 7, width);
        } else {
          MSG_ReadDeltaKey(msg, 0x1234567, 7, width);
        }
        break;
      }
    }
  }
}

void ReadByteCoded(msg_t *msg) {
  byte data[64];
  for (int step = 0; step < 256 && msg->readPos <= msg->size; step++) {
    switch (MSG_ReadByte(msg) & 7) {
      case 0: MSG_ReadChar(msg); break;
      case 1: MSG_ReadShort(msg); break;
      case 2: MSG_ReadLong(msg); break;
      case 3: MSG_ReadFloat(msg); break;
      case 4: MSG_ReadString(msg); break;
      case 5: MSG_ReadBigString(msg); break;
      case 6: MSG_ReadStringLine(msg); break;
      default: MSG_ReadData(msg, data, sizeof(data)); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    TestEnv_Init();
  }
  if (size > MAX_MESSAGE_LENGTH) return -1;
  static byte buffer[MAX_MESSAGE_LENGTH];
  memcpy(buffer, data, size);
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  msg.size = (int)size;
  MSG_BeginReading(&msg);
  FuzzEnv_Quietly([&] { ReadBitCoded(&msg); });
  MSG_InitOOB(&msg, buffer, sizeof(buffer));
  msg.size = (int)size;
  MSG_BeginReadingOOB(&msg);
  FuzzEnv_Quietly([&] { ReadByteCoded(&msg); });
  return 0;
}
