// The test game's probe of the bot library's movement prediction (trap
// 323), called as a game calls it.
//
// While the cvar "tg_predictload" is nonzero and the init call has set the
// bot library up (cvar "tg_botlibinit"), the init call hands the library the
// server's cvar "sv_mapChecksum" as the library variable of that name (trap
// 202) and loads the map named by the cvar "mapname" (trap 206), printing
// "tg predict load <result>". The map must load during the init call: the
// navigation arrays come from the hunk, which takes no allocations once the
// server has set its marks after the spawn.
//
// Probe (a sub-command of "tg_botlib"; vectors are three numbers):
//   predict origin velocity cmdmove cmdframes maxframes frametime stopevent
//           stoparea onground
//       predicts for no entity (entity number -1 skipped, hit entity -1),
//       without drawing, and prints
//       "tg nav predict <result> stop=<event> frames=<n> time=<seconds>
//        end=<x> <y> <z> vel=<x> <y> <z> presence=<bits> contents=<c>
//        fraction=<last trace's fraction>"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/game_api.h"
#include "tg_botrecords.h"
#include "tg_common.h"

namespace {

int (*predict_syscall)(int, ...);

constexpr auto &Word = TG_Word;
constexpr auto &Bits = TG_Bits;

constexpr tg_print_t Say{&predict_syscall, 1024};

float Arg(int n) { return TG_ArgFloat(predict_syscall, n); }

void Predict() {
  vector3_t origin, velocity, cmdmove;
  for (int k = 0; k < 3; k++) {
    origin[k] = Arg(2 + k);
    velocity[k] = Arg(5 + k);
    cmdmove[k] = Arg(8 + k);
  }
  const int cmdframes = static_cast<int>(Arg(11));
  const int maxframes = static_cast<int>(Arg(12));
  const float frametime = Arg(13);
  const int stopevent = static_cast<int>(Arg(14));
  const int stoparea = static_cast<int>(Arg(15));
  const int onground = static_cast<int>(Arg(16));
  static tg_client_move_t move;
  memset(&move, 0x55, sizeof(move));
  const int result = predict_syscall(TRAP_PREDICT, Word(&move), -1, Word(origin), -1, onground, Word(velocity),
                                     Word(cmdmove), cmdframes, maxframes, Bits(frametime), stopevent, stoparea, 0);
  Say("tg nav predict %i stop=%i frames=%i time=%g end=%g %g %g vel=%g %g %g presence=%i contents=%g "
      "fraction=%g\n",
      result, move.stopevent, move.frames, move.time, move.endpos[0], move.endpos[1], move.endpos[2],
      move.velocity[0], move.velocity[1], move.velocity[2], move.presencetype, move.endcontents,
      move.trace.fraction);
}

}  // namespace

void TG_NavpredictInit(int (*syscall)(int, ...)) {
  predict_syscall = syscall;
  if (!syscall(GAMETRAP_CVAR_INTEGER_VALUE, Word("tg_predictload"))) return;
  char checksum[64] = "", mapname[64] = "";
  syscall(GAMETRAP_CVAR_STRING_BUFFER, Word("sv_mapChecksum"), Word(checksum), static_cast<int>(sizeof(checksum)));
  syscall(GAMETRAP_CVAR_STRING_BUFFER, Word("mapname"), Word(mapname), static_cast<int>(sizeof(mapname)));
  syscall(GAMETRAP_BOTLIB_LIBVAR_SET, Word("sv_mapChecksum"), Word(checksum));
  Say("tg predict load %i\n", syscall(GAMETRAP_BOTLIB_LOAD_MAP, Word(mapname)));
}

bool TG_NavpredictCommand(int (*syscall)(int, ...), const char *sub) {
  predict_syscall = syscall;
  if (!strcmp(sub, "predict")) {
    Predict();
    return true;
  }
  return false;
}
