#include "bench_env.h"

#include "core/core.h"

void BenchEnv_Core() {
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

void BenchEnv_Hunk(int megs) {
  BenchEnv_Core();
  if (Hunk_Initialized()) return;
  Cvar_Get("dedicated", "1", CVF_READONLY);
  Cvar_Set("com_hunkMegs", va("%i", megs));
  Com_InitHunkMemory();
}
