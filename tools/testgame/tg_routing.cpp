// The test game's probe of the bot library's travel-time query (trap 321,
// export slot 17), called as a game calls it.
//
// Probe (a sub-command of "tg_botlib"):
//   route from to travelflags [x y z]
//       the travel time from area "from" (from the point x y z in it when
//       given) to area "to" with the travel flags (a number, 0x prefix for
//       hexadecimal), printed as "tg botlib route <time>" (0: no route).
//   block minx miny minz maxx maxy maxz blocking
//       marks the areas of the box as blocked or free for routing, as a game
//       does for a mover (trap 330, export slot 27; blocking a number, 0x
//       prefix for hexadecimal), printed as "tg botlib block".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/game_api.h"
#include "tg_botrecords.h"
#include "tg_common.h"

namespace {

int (*route_syscall)(int, ...);

constexpr auto &Word = TG_Word;

constexpr tg_print_t Say{&route_syscall, 1024};

// Argument n as text, "" when missing.
const char *Arg(int n, char *b, int size) { return TG_Arg(route_syscall, n, b, size); }

void Route() {
  char b[64];
  const int from = atoi(Arg(2, b, sizeof(b)));
  const int to = atoi(Arg(3, b, sizeof(b)));
  const int flags = static_cast<int>(strtol(Arg(4, b, sizeof(b)), nullptr, 0));
  vector3_t origin;
  const bool withOrigin = route_syscall(GAMETRAP_ARGC) > 7;
  for (int k = 0; k < 3; k++) origin[k] = TG_ArgFloat(route_syscall, 5 + k);
  Say("tg botlib route %i\n", route_syscall(TRAP_TRAVEL_TIME, from, withOrigin ? Word(origin) : 0, to, flags));
}

void Block() {
  char b[64];
  vector3_t box[2];
  for (int k = 0; k < 6; k++) box[k / 3][k % 3] = TG_ArgFloat(route_syscall, 2 + k);
  const int blocking = static_cast<int>(strtoul(Arg(8, b, sizeof(b)), nullptr, 0));
  route_syscall(TRAP_ROUTE_BLOCKING, Word(box[0]), Word(box[1]), blocking);
  Say("tg botlib block\n");
}

}  // namespace

bool TG_RoutingCommand(int (*syscall)(int, ...), const char *sub) {
  route_syscall = syscall;
  if (!strcmp(sub, "route")) {
    Route();
    return true;
  }
  if (!strcmp(sub, "block")) {
    Block();
    return true;
  }
  return false;
}
