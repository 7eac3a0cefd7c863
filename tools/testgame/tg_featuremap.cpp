// The test game's probe of the game time, for tests that run bots on a map
// for a bounded time: the server runs its frames as fast as it can
// ("fixedtime"), and a test reads how much game time has passed at a point
// of the console output.
//
// Probe (a sub-command of "tg_botlib"):
//   leveltime    "tg featuremap time <level time in milliseconds>"
#include <cstring>

#include "tg_game.h"

bool TG_FeatureMapCommand(tg_syscall_t syscall, const char *sub) {
  if (strcmp(sub, "leveltime")) return false;
  char text[64];
  snprintf(text, sizeof(text), "tg featuremap time %i\n", TG_LevelTime());
  syscall(GAMETRAP_PRINT, TG_Word(text));
  return true;
}
