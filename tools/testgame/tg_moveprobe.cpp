// The test game's probes of the bot library's movement calls (traps 548 to
// 557 and 573) and of the test hook at a given position (trap 208), called
// as a game calls them. The bot of every probe is client 0 and entity 0,
// thinking every 0.1 seconds with zero view angles and view offset.
//
// Probes (sub-commands of "tg_botlib"; vectors are three numbers):
//   movealloc
//       a move state: "tg move alloc <handle>" (0: none left)
//   moveinit handle origin velocity presence moveflags area
//       fills the state from those (trap 557): "tg move init done"
//   movegoal handle area origin travelflags
//       one movement frame toward the goal of that area and origin (trap
//       549): "tg move goal failure=<f> traveltype=<t> flags=<bits>
//       blocked=<b> dir=<x> <y> <z>"
//   moveview handle area origin travelflags lookahead
//       the point lookahead units ahead on the state's route to the goal
//       (trap 554): "tg move view <result> target=<x> <y> <z>"
//   movevisible origin area goalarea goalorigin travelflags
//       the first point of the route from origin and area to the goal that
//       the goal's origin sees (trap 573):
//       "tg move visible <result> target=<x> <y> <z>"
//   movedir handle dir speed type
//       clears the bot's actions (trap 429, twice: a jump of an earlier
//       probe would hold back this one's), walks in the direction (trap
//       550) and reads the actions back (trap 428):
//       "tg move dir <result> actions=<bits> dir=<x> <y> <z> speed=<s>"
//   movefree handle
//       releases the state (trap 556): "tg move free done"
//   movehook flags origin
//       the library's test hook at that position (trap 208), where
//       "tg_bothook" always uses the spawn point: "tg move hook <result>"
// Travel flags are read as C numbers (0x... allowed). Targets the library
// did not write print as -1 -1 -1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/game_api.h"
#include "tg_botrecords.h"
#include "tg_common.h"

namespace {

int (*move_syscall)(int, ...);

constexpr int TG_BOT_CLIENT = 0;
constexpr float TG_THINKTIME = 0.1f;

constexpr auto &Word = TG_Word;
constexpr auto &Bits = TG_Bits;

constexpr tg_print_t Say{&move_syscall, 1024};

float ArgFloat(int n) { return TG_ArgFloat(move_syscall, n); }

int ArgInt(int n) {
  char b[64];
  return static_cast<int>(strtol(TG_Arg(move_syscall, n, b, static_cast<int>(sizeof(b))), nullptr, 0));
}

void ArgVector(int n, vector3_t v) {
  for (int k = 0; k < 3; k++) v[k] = ArgFloat(n + k);
}

// A goal of an area and origin, belonging to no entity.
void ArgGoal(int n, tg_goal_t *goal) {
  memset(goal, 0, sizeof(*goal));
  goal->areanum = ArgInt(n);
  ArgVector(n + 1, goal->origin);
  goal->entitynum = -1;
}

void Init() {
  tg_move_init_t init;
  memset(&init, 0, sizeof(init));
  const int handle = ArgInt(2);
  ArgVector(3, init.origin);
  ArgVector(6, init.velocity);
  init.presencetype = ArgInt(9);
  init.moveflags = ArgInt(10);
  init.areanum = ArgInt(11);
  init.entitynum = TG_BOT_CLIENT;
  init.client = TG_BOT_CLIENT;
  init.thinktime = TG_THINKTIME;
  move_syscall(TRAP_INIT_MOVE_STATE, handle, Word(&init));
  Say("tg move init done\n");
}

void Goal() {
  tg_goal_t goal;
  ArgGoal(3, &goal);
  tg_move_result_t result;
  memset(&result, 0x55, sizeof(result));
  move_syscall(TRAP_MOVE_TO_GOAL, Word(&result), ArgInt(2), Word(&goal), ArgInt(7));
  Say("tg move goal failure=%d traveltype=%d flags=%d blocked=%d dir=%g %g %g\n", result.failure, result.traveltype,
      result.flags, result.blocked, result.movedir[0], result.movedir[1], result.movedir[2]);
}

void View() {
  tg_goal_t goal;
  ArgGoal(3, &goal);
  vector3_t target = {-1, -1, -1};
  const int r = move_syscall(TRAP_VIEW_TARGET, ArgInt(2), Word(&goal), ArgInt(7), Bits(ArgFloat(8)), Word(target));
  Say("tg move view %d target=%g %g %g\n", r, target[0], target[1], target[2]);
}

void Visible() {
  vector3_t origin, target = {-1, -1, -1};
  ArgVector(2, origin);
  tg_goal_t goal;
  ArgGoal(6, &goal);
  const int r = move_syscall(TRAP_VISIBLE_POSITION, Word(origin), ArgInt(5), Word(&goal), ArgInt(10), Word(target));
  Say("tg move visible %d target=%g %g %g\n", r, target[0], target[1], target[2]);
}

void Direction() {
  vector3_t dir;
  ArgVector(3, dir);
  move_syscall(TRAP_EA_RESET_INPUT, TG_BOT_CLIENT, 0);
  move_syscall(TRAP_EA_RESET_INPUT, TG_BOT_CLIENT, 0);
  const int r = move_syscall(TRAP_MOVE_IN_DIRECTION, ArgInt(2), Word(dir), Bits(ArgFloat(6)), ArgInt(7));
  tg_bot_input_t in;
  memset(&in, 0x55, sizeof(in));
  move_syscall(TRAP_EA_GET_INPUT, TG_BOT_CLIENT, Bits(TG_THINKTIME), Word(&in));
  Say("tg move dir %d actions=%d dir=%g %g %g speed=%g\n", r, in.actionflags, in.dir[0], in.dir[1], in.dir[2],
      in.speed);
}

void Hook() {
  vector3_t origin, angles = {0, 0, 0};
  ArgVector(3, origin);
  Say("tg move hook %d\n", move_syscall(GAMETRAP_BOTLIB_TEST, ArgInt(2), Word(""), Word(origin), Word(angles)));
}

}  // namespace

bool TG_MoveprobeCommand(int (*syscall)(int, ...), const char *sub) {
  move_syscall = syscall;
  if (!strcmp(sub, "movealloc")) {
    Say("tg move alloc %d\n", move_syscall(TRAP_ALLOC_MOVE_STATE));
  } else if (!strcmp(sub, "moveinit")) {
    Init();
  } else if (!strcmp(sub, "movegoal")) {
    Goal();
  } else if (!strcmp(sub, "moveview")) {
    View();
  } else if (!strcmp(sub, "movevisible")) {
    Visible();
  } else if (!strcmp(sub, "movedir")) {
    Direction();
  } else if (!strcmp(sub, "movefree")) {
    move_syscall(TRAP_FREE_MOVE_STATE, ArgInt(2));
    Say("tg move free done\n");
  } else if (!strcmp(sub, "movehook")) {
    Hook();
  } else {
    return false;
  }
  return true;
}
