// The test game's probe of the bot library's hide-area search (trap 325,
// export slot 28), called as a game calls it, and the game's answer to the
// library's sight question (whether a position can be seen from the
// enemy's).
//
// Probe (a sub-command of "tg_botlib"):
//   hide area enemyarea [travelflags]
//       the nearest area hidden from an enemy standing on the waypoint of
//       "enemyarea" (entity 1), for entity 0 on the waypoint of "area",
//       with no distance bound; printed as "tg botlib hide <area>" (0: none).
//       Travel flags default to walking through air (0x80002).
//
// Sight answer: while the cvar "tg_hidefromx" is empty, every position is
// visible (the game's default answer). When it holds a number, a position
// whose x is at least that number is hidden and every other one visible,
// and each question is printed as "tg sight <x> <y> <z> <answer>" (1
// visible, 0 hidden).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/game_api.h"
#include "tg_botrecords.h"
#include "tg_common.h"

namespace {

int (*tactical_syscall)(int, ...);

constexpr int TG_WALK_FLAGS = 0x80002;

constexpr auto &Word = TG_Word;
constexpr auto &FloatWord = TG_Bits;

constexpr tg_print_t Say{&tactical_syscall, 1024};

// Argument n as text, "" when missing.
const char *Arg(int n, char *b, int size) { return TG_Arg(tactical_syscall, n, b, size); }

void Hide() {
  char b[64];
  const int area = atoi(Arg(2, b, sizeof(b)));
  const int enemyarea = atoi(Arg(3, b, sizeof(b)));
  const char *flagsText = Arg(4, b, sizeof(b));
  const int flags = flagsText[0] ? static_cast<int>(strtol(flagsText, nullptr, 0)) : TG_WALK_FLAGS;
  vector3_t origin = {0, 0, 0}, enemy = {0, 0, 0};
  tactical_syscall(TRAP_AREA_WAYPOINT, area, Word(origin));
  tactical_syscall(TRAP_AREA_WAYPOINT, enemyarea, Word(enemy));
  Say("tg botlib hide %i\n", tactical_syscall(TRAP_HIDE_AREA, 0, Word(origin), area, 1, Word(enemy), enemyarea, flags,
                                              FloatWord(99999.0f), 0));
}

}  // namespace

bool TG_TacticalCommand(int (*syscall)(int, ...), const char *sub) {
  tactical_syscall = syscall;
  if (!strcmp(sub, "hide")) {
    Hide();
    return true;
  }
  return false;
}

int TG_TacticalSight(int (*syscall)(int, ...), int posWord, int defaultAnswer) {
  tactical_syscall = syscall;
  char value[64];
  value[0] = 0;
  syscall(GAMETRAP_CVAR_STRING_BUFFER, Word("tg_hidefromx"), Word(value), static_cast<int>(sizeof(value)));
  const float *pos = reinterpret_cast<const float *>(static_cast<intptr_t>(posWord));
  if (!value[0] || !pos) return defaultAnswer;
  const int visible = pos[0] < static_cast<float>(atof(value)) ? 1 : 0;
  Say("tg sight %g %g %g %i\n", pos[0], pos[1], pos[2], visible);
  return visible;
}
