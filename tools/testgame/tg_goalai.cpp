// The test game's probes of the goal AI's lookups (the goal traps 532,
// 539, 568 and 569), called as a game calls them.
//
// Probes (sub-commands of "tg_botlib"):
//   goalitem index name   the level item goal named "name" after number
//       "index": "tg goal item <number or -1> area=<area> entity=<entity>"
//   goalloc name          the map location goal: "tg goal loc <1/0> area=<area>"
//   goalcamp num          the camp spot walk: "tg goal camp <next num or 0> area=<area>"
//   goalname number       the item name of a goal number: "tg goal name <name>"
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/game_api.h"
#include "tg_common.h"

namespace {

int (*goal_syscall)(int, ...);

// The goal traps: the game's numbers of the library's goal entries.
constexpr int TG_GOALNAME_TRAP = 532;
constexpr int TG_LEVELITEMGOAL_TRAP = 539;
constexpr int TG_CAMPSPOTGOAL_TRAP = 568;
constexpr int TG_MAPLOCATIONGOAL_TRAP = 569;

// A goal as the library lays it out (64 bytes).
struct tg_goal_t {
  float origin[3];
  int areanum;
  float mins[3], maxs[3];
  int entitynum;
  int number;
  int flags;
  int iteminfo;
  int spare[2];
};
static_assert(sizeof(tg_goal_t) == 64, "a goal is 64 bytes");

constexpr auto &Word = TG_Word;

void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  TG_VPrint(goal_syscall, 1024, format, args);
  va_end(args);
}

// Argument n as text, "" when missing.
const char *Arg(int n, char *b, int size) { return TG_Arg(goal_syscall, n, b, size); }

}  // namespace

bool TG_GoalAICommand(int (*syscall)(int, ...), const char *sub) {
  goal_syscall = syscall;
  char a[128], b[128];
  tg_goal_t goal;
  memset(&goal, 0, sizeof(goal));
  if (!strcmp(sub, "goalitem")) {
    const int index = atoi(Arg(2, a, sizeof(a)));
    const int r = goal_syscall(TG_LEVELITEMGOAL_TRAP, index, Word(Arg(3, b, sizeof(b))), Word(&goal));
    Say("tg goal item %d area=%d entity=%d\n", r, goal.areanum, goal.entitynum);
  } else if (!strcmp(sub, "goalloc")) {
    const int r = goal_syscall(TG_MAPLOCATIONGOAL_TRAP, Word(Arg(2, a, sizeof(a))), Word(&goal));
    Say("tg goal loc %d area=%d\n", r, goal.areanum);
  } else if (!strcmp(sub, "goalcamp")) {
    const int r = goal_syscall(TG_CAMPSPOTGOAL_TRAP, atoi(Arg(2, a, sizeof(a))), Word(&goal));
    Say("tg goal camp %d area=%d\n", r, goal.areanum);
  } else if (!strcmp(sub, "goalname")) {
    char name[32] = "";
    goal_syscall(TG_GOALNAME_TRAP, atoi(Arg(2, a, sizeof(a))), Word(name), static_cast<int>(sizeof(name)));
    Say("tg goal name %s\n", name);
  } else {
    return false;
  }
  return true;
}
