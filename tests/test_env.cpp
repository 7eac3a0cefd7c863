#include "test_env.h"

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
