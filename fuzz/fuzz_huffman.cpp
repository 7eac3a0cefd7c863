// The connect packet's adaptive Huffman block: the input follows the
// connectionless marker and "connect " and is decoded as the server decodes
// it, then read as the request line and its userinfo. The decoded block is
// also coded again and decoded once more, which must give it back.
#include "fuzz_env.h"
#include "net/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    TestEnv_Init();
  }
  constexpr int OFFSET = 12;
  if (size > MAX_MESSAGE_LENGTH - OFFSET) return -1;
  static byte buffer[MAX_MESSAGE_LENGTH];
  memcpy(buffer, "\xff\xff\xff\xff" "connect ", OFFSET);
  memcpy(buffer + OFFSET, data, size);
  msg_t msg;
  MSG_InitOOB(&msg, buffer, sizeof(buffer));
  msg.size = OFFSET + (int)size;
  FuzzEnv_NoDrop(FuzzEnv_Quietly([&] {
                   Huff_Decompress(&msg, OFFSET);
                   MSG_BeginReadingOOB(&msg);
                   MSG_ReadLong(&msg);
                   char line[MAX_STRING_CHARS];
                   Y_strncpyz(line, MSG_ReadStringLine(&msg), sizeof(line));
                   Cmd_TokenizeString(line);
                   char userinfo[MAX_STRING_CHARS];
                   Y_strncpyz(userinfo, Cmd_Argv(1), sizeof(userinfo));
                   Info_ValueForKey(userinfo, "challenge");
                   Info_ValueForKey(userinfo, "qport");
                 }),
                 "the connect packet's decoding");

  // Coding the decoded block again and decoding that gives the block back.
  static byte decoded[MAX_MESSAGE_LENGTH];
  const int decodedSize = msg.size;
  memcpy(decoded, buffer, (size_t)decodedSize);
  FuzzEnv_NoDrop(FuzzEnv_Quietly([&] { Huff_Compress(&msg, OFFSET); }), "Huff_Compress");
  if (msg.overflowed) return 0;  // the coding would not fit: the message stays as it was
  FuzzEnv_NoDrop(FuzzEnv_Quietly([&] { Huff_Decompress(&msg, OFFSET); }), "Huff_Decompress");
  if (msg.size != decodedSize || memcmp(buffer, decoded, (size_t)decodedSize) != 0) {
    fprintf(stderr, "the block did not survive coding and decoding (%i bytes, %i back)\n", decodedSize, msg.size);
    abort();
  }
  return 0;
}
