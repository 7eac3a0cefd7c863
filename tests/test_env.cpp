/*
 * Starts the engine core once per process and lets tests read back printed text and loopback
 * packets. Once a hunk exists, later requests for another size have no effect. Captures share one
 * string and one buffer, cleared at the start, so they must not be nested.
 */
#include "test_env.h"

#include "net/net.h"

#include <cstdlib>

void TestEnv_Init() {
  static bool done = false;
  if (done) return;
  done = true;
  Swap_Init();
  Com_InitSmallZoneMemory();
  Cvar_Init();
  Cbuf_Init();
  Com_InitZoneMemory();
  Cmd_Init();
}

void TestEnv_InitHunk(int megs) {
  TestEnv_Init();
  if (Hunk_Initialized()) return;
  Cvar_Get("dedicated", "1", CVF_READONLY);
  Cvar_Set("com_hunkMegs", va("%i", megs));
  Com_InitHunkMemory();
}

namespace {
std::string captured;
char captureBuffer[65536];
void CaptureFlush(char *text) { captured += text; }
}  // namespace

std::string TestEnv_Capture(void (*fn)(void *), void *arg) {
  captured.clear();
  Com_BeginRedirect(captureBuffer, sizeof(captureBuffer), CaptureFlush);
  fn(arg);
  Com_EndRedirect();
  return captured;
}

std::vector<std::string> TestEnv_LoopPackets() {
  std::vector<std::string> out;
  static byte buffer[MAX_MESSAGE_LENGTH + 64];
  msg_t msg;
  MSG_InitOOB(&msg, buffer, sizeof(buffer));
  net_address_t from;
  while (NET_GetLoopPacket(NET_SIDE_CLIENT, &from, &msg)) {
    std::string packet(reinterpret_cast<char *>(buffer), msg.size);
    // Four 0xff bytes followed by "print" come back as "print"; a packet without that marker is
    // returned whole.
    out.push_back(packet.size() >= 4 && packet.compare(0, 4, "\xff\xff\xff\xff") == 0 ? packet.substr(4) : packet);
  }
  return out;
}
