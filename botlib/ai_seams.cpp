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

int NoGoalState(int handle) {
  return NoState(handle, "goal state handle %d out of range\n", "invalid goal state %d\n");
}
int NoMoveState(int handle) { return NoState(handle, "move state handle %d out of range\n", "invalid move state %d\n"); }

}  // namespace

// ---------------------------------------------------------------------------
// Set-up and shutdown
// ---------------------------------------------------------------------------
int BotSetupGoalAI(int) { return BOTLIB_ERR_NONE; }
int BotSetupMoveAI() { return BOTLIB_ERR_NONE; }
void BotShutdownMoveAI() {}
void BotShutdownGoalAI() {}
void BotSetBrushModelTypes() {}

// ---------------------------------------------------------------------------
// Goals
// ---------------------------------------------------------------------------
void BotResetGoalState(int goalstate) { NoGoalState(goalstate); }
void BotResetAvoidGoals(int goalstate) { NoGoalState(goalstate); }
void BotRemoveFromAvoidGoals(int goalstate, int) { NoGoalState(goalstate); }
void BotPushGoal(int goalstate, bot_goal_record_t *) { NoGoalState(goalstate); }
void BotPopGoal(int goalstate) { NoGoalState(goalstate); }
void BotEmptyGoalStack(int goalstate) { NoGoalState(goalstate); }
void BotDumpAvoidGoals(int goalstate) { NoGoalState(goalstate); }
void BotDumpGoalStack(int goalstate) { NoGoalState(goalstate); }
void BotGoalName(int, char *name, int size) {
  if (name && size > 0) name[0] = 0;
}
int BotGetTopGoal(int goalstate, bot_goal_record_t *) { return NoGoalState(goalstate); }
int BotGetSecondGoal(int goalstate, bot_goal_record_t *) { return NoGoalState(goalstate); }
int BotChooseLTGItem(int goalstate, const vector3_t, int *, int) { return NoGoalState(goalstate); }
int BotChooseNBGItem(int goalstate, const vector3_t, int *, int, bot_goal_record_t *, float) {
  return NoGoalState(goalstate);
}
int BotTouchingGoal(const vector3_t, bot_goal_record_t *) { return 0; }
int BotItemGoalInVisButNotVisible(int, const vector3_t, const vector3_t, bot_goal_record_t *) { return 0; }
int BotGetLevelItemGoal(int, const char *, bot_goal_record_t *) { return -1; }
int BotGetNextCampSpotGoal(int, bot_goal_record_t *) { return 0; }
int BotGetMapLocationGoal(const char *, bot_goal_record_t *) { return 0; }
float BotAvoidGoalTime(int goalstate, int) { return static_cast<float>(NoGoalState(goalstate)); }
void BotInitLevelItems() {}
void BotUpdateEntityItems() {}
int BotLoadItemWeights(int goalstate, const char *) {
  NoGoalState(goalstate);
  return BOTLIB_ERR_CANNOT_LOAD_ITEM_WEIGHTS;
}
void BotFreeItemWeights(int goalstate) { NoGoalState(goalstate); }
void BotInterbreedGoalFuzzyLogic(int parent1, int, int) { NoGoalState(parent1); }
void BotSaveGoalFuzzyLogic(int goalstate, const char *) { NoGoalState(goalstate); }
void BotMutateGoalFuzzyLogic(int goalstate, float) { NoGoalState(goalstate); }
int BotAllocGoalState(int) { return 0; }
void BotFreeGoalState(int handle) {
  NoState(handle, "goal state handle %d out of range\n", "invalid goal state handle %d\n");
}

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

