// The AI parts not built yet (goals, movement) as they answer while
// none of their states or data files exist: no handle names a state, so every handle is reported as out of
// range or empty the way each part reports it, loads fail with their
// result codes, and queries give 0 or nothing. Each AI part replaces its
// share of this file.
#include <cstring>

#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"

namespace {

constexpr int kMaxHandles = 64;
constexpr size_t MOVE_RESULT_BYTES = 52;

// Reports a handle that names no state: outside 1..64, or empty (every
// handle inside is empty here). Always 0.
int NoState(int handle, const char *outOfRange, const char *empty) {
  if (handle <= 0 || handle > kMaxHandles) {
    botimport.Print(PRINTTYPE_FATAL, outOfRange, handle);
  } else {
    botimport.Print(PRINTTYPE_FATAL, empty, handle);
  }
  return 0;
}

int NoMoveState(int handle) { return NoState(handle, "move state handle %d out of range\n", "invalid move state %d\n"); }

}  // namespace

// ---------------------------------------------------------------------------
// Set-up and shutdown
// ---------------------------------------------------------------------------
int BotSetupMoveAI() { return BOTLIB_ERR_NONE; }
void BotShutdownMoveAI() {}
void BotSetBrushModelTypes() {}

// ---------------------------------------------------------------------------
// Movement
// ---------------------------------------------------------------------------
void BotResetMoveState(int movestate) { NoMoveState(movestate); }
void BotMoveToGoal(move_result_t *result, int movestate, bot_goal_record_t *, int) {
  if (result) memset(result, 0, MOVE_RESULT_BYTES);
  NoMoveState(movestate);
}
int BotMoveInDirection(int movestate, const vector3_t, float, int) { return NoMoveState(movestate); }
void BotResetAvoidReach(int movestate) { NoMoveState(movestate); }
void BotResetLastAvoidReach(int movestate) { NoMoveState(movestate); }
int BotReachabilityArea(const vector3_t, int) { return 0; }
int BotMovementViewTarget(int movestate, bot_goal_record_t *, int, float, vector3_t) {
  return NoMoveState(movestate);
}
int BotPredictVisiblePosition(const vector3_t, int, bot_goal_record_t *, int, vector3_t) { return 0; }
int BotAllocMoveState() { return 0; }
void BotFreeMoveState(int handle) { NoMoveState(handle); }
void BotInitMoveState(int handle, move_init_t *) { NoMoveState(handle); }
void BotInitAvoidReach(int handle) { NoMoveState(handle); }

