// The test game's probes of the goal AI's lookups (the goal traps 532,
// 539, 568 and 569), called as a game calls them.
//
// Probes (sub-commands of "tg_botlib"):
//   goalitem index name   the level item goal named "name" after number
//       "index": "tg goal item <number or -1> area=<area> entity=<entity>"
//   goalloc name          the map location goal: "tg goal loc <1/0> area=<area>"
//   goalcamp num          the camp spot walk: "tg goal camp <next num or 0> area=<area>"
//   goalname number       the item name of a goal number: "tg goal name <name>"
//   goalstate client file a goal state for the client with the item weights
//       of the file: "tg goal state <handle> load=<result>"
//   goalbreed p1 p2 child interbreeds the weights of two states into a third:
//       "tg goal breed done"
//   goalmutate handle     mutates the state's weights: "tg goal mutate done"
//   goalfree handle       releases the state: "tg goal free done"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/game_api.h"
#include "tg_botrecords.h"
#include "tg_common.h"

namespace {

int (*goal_syscall)(int, ...);

constexpr auto &Word = TG_Word;

constexpr tg_print_t Say{&goal_syscall, 1024};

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
    const int r = goal_syscall(TRAP_LEVEL_ITEM_GOAL, index, Word(Arg(3, b, sizeof(b))), Word(&goal));
    Say("tg goal item %d area=%d entity=%d\n", r, goal.areanum, goal.entitynum);
  } else if (!strcmp(sub, "goalloc")) {
    const int r = goal_syscall(TRAP_MAP_LOCATION_GOAL, Word(Arg(2, a, sizeof(a))), Word(&goal));
    Say("tg goal loc %d area=%d\n", r, goal.areanum);
  } else if (!strcmp(sub, "goalcamp")) {
    const int r = goal_syscall(TRAP_CAMP_SPOT_GOAL, atoi(Arg(2, a, sizeof(a))), Word(&goal));
    Say("tg goal camp %d area=%d\n", r, goal.areanum);
  } else if (!strcmp(sub, "goalname")) {
    char name[32] = "";
    goal_syscall(TRAP_GOAL_NAME, atoi(Arg(2, a, sizeof(a))), Word(name), static_cast<int>(sizeof(name)));
    Say("tg goal name %s\n", name);
  } else if (!strcmp(sub, "goalstate")) {
    const int handle = goal_syscall(TRAP_ALLOC_GOAL_STATE, atoi(Arg(2, a, sizeof(a))));
    const int r = goal_syscall(TRAP_LOAD_ITEM_WEIGHTS, handle, Word(Arg(3, b, sizeof(b))));
    Say("tg goal state %d load=%d\n", handle, r);
  } else if (!strcmp(sub, "goalbreed")) {
    char c[128];
    goal_syscall(TRAP_INTERBREED_GOALS, atoi(Arg(2, a, sizeof(a))), atoi(Arg(3, b, sizeof(b))),
                 atoi(Arg(4, c, sizeof(c))));
    Say("tg goal breed done\n");
  } else if (!strcmp(sub, "goalmutate")) {
    // The range argument is not used by the library; 0 is its float bits.
    goal_syscall(TRAP_MUTATE_GOALS, atoi(Arg(2, a, sizeof(a))), 0);
    Say("tg goal mutate done\n");
  } else if (!strcmp(sub, "goalfree")) {
    goal_syscall(TRAP_FREE_GOAL_STATE, atoi(Arg(2, a, sizeof(a))));
    Say("tg goal free done\n");
  } else {
    return false;
  }
  return true;
}
