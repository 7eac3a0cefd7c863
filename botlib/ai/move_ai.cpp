// The movement core: move states by handle, the choice and upkeep of the
// reachability a bot follows towards its goal, the avoided reachability,
// the blocking check, moving inside the goal area, and the table of mover
// models read from the map's entities.
#include "botlib/ai/move_ai.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "botlib/ai/move_travel.h"
#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_debug.h"
#include "botlib/nav/nav_draw.h"
#include "botlib/nav/nav_entities.h"
#include "botlib/nav/nav_mirror.h"
#include "botlib/nav/nav_predict.h"
#include "botlib/nav/nav_reach.h"
#include "botlib/nav/nav_route.h"
#include "botlib/nav/nav_sample.h"

// Each frame the caller copies the bot's position, velocity and area into its state with
// BotInitMoveState, then calls BotMoveToGoal, which picks or keeps one link and hands it to a
// travel handler. The choice rests on what earlier frames left in the move state: last link, last
// area, last goal area, time-out and the one avoided link. On the ground, in water or on a ladder
// a link can be chosen; in the air the current one is only finished, or replaced by a jump pad
// link. The settings and the mover table must be filled by BotSetupMoveAI before the first move.
float sv_maxstep;
float sv_maxbarrier;
float sv_gravity;
int modeltypes[MAX_MODELTYPES];

namespace {

// Slot 0 stays unused, so handle 0 can stand for a failed allocation.
move_state_t *botmovestates[MAX_MOVESTATES + 1];

constexpr int kWorldEntity = 1022;
constexpr int kNoEntity = 1023;

// A trace hits an entity when it did not start in solid and stopped on
// something other than the world or nothing.
bool TraceHitsEntity(const bot_trace_t &trace) {
  return !trace.startSolid && trace.entityNum != kWorldEntity && trace.entityNum != kNoEntity &&
         trace.entityNum != -1;
}

float Distance(const vector3_t a, const vector3_t b) {
  vector3_t d;
  VectorSubtract(a, b, d);
  return VectorLength(d);
}

}  // namespace

int BotModelType(int modelnum) {
  // The number may come straight from an entity's model index, so anything outside the table reads
  // as no mover instead of indexing past it.
  if (modelnum < 0 || modelnum >= MAX_MODELTYPES) return 0;
  return modeltypes[modelnum];
}

// A face number of 0x00030005 gives model 5. OnMover compares this with the model under the bot to
// tell whether the link belongs to that mover.
int BotReachModelNum(const aasreach_t *reach) { return reach->facenum & 0xFFFF; }

move_state_t *BotMoveStateFromHandle(int handle) {
  // Valid handles run from 1 to MAX_MOVESTATES. A handle in range whose slot was freed fails the
  // next test, so callers must check for nullptr in both cases.
  if (handle <= 0 || handle > MAX_MOVESTATES) {
    botimport.Print(PRINTTYPE_FATAL, "move state handle %d out of range\n", handle);
    return nullptr;
  }
  if (!botmovestates[handle]) {
    botimport.Print(PRINTTYPE_FATAL, "invalid move state %d\n", handle);
    return nullptr;
  }
  return botmovestates[handle];
}

// The weapon, movedir and idealviewangles fields are left as they were, which is why callers zero
// the whole record before they call this.
void BotClearMoveResult(move_result_t *result) {
  result->failure = 0;
  result->type = 0;
  result->blocked = 0;
  result->blockentity = -1;
  result->traveltype = 0;
  result->flags = 0;
}

// ---------------------------------------------------------------------------
// Set-up, shutdown, mover models
// ---------------------------------------------------------------------------
namespace {

// The inline model number of a "model" value: the decimal number after its
// first character, 0 for an empty value. Digits beyond the int range
// saturate, so a huge number still reads as out of range.
int ModelNumberFromValue(const char *value) {
  // The first character is skipped unread, so "*12" gives 12 and "*-3" gives -3. A value with no
  // digits after that character gives 0.
  if (!value[0]) return 0;
  const char *p = value + 1;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  long long n = 0;
  while (*p >= '0' && *p <= '9') {
    // Once n has reached INT_MAX no more digits are added. The last step can overshoot to about
    // ten times INT_MAX, which still fits a long long and is cut back below.
    if (n < INT_MAX) n = n * 10 + (*p - '0');
    p++;
  }
  if (n > INT_MAX) n = INT_MAX;
  return negative ? -static_cast<int>(n) : static_cast<int>(n);
}

}  // namespace

void BotSetBrushModelTypes() {
  // Clearing first keeps mover types of an earlier map from staying behind on model numbers this
  // map uses for something else.
  memset(modeltypes, 0, sizeof(modeltypes));
  char classname[128], model[128];
  // Entity number 0 both starts the walk and ends it.
  for (int ent = AAS_NextBSPEntity(0); ent; ent = AAS_NextBSPEntity(ent)) {
    if (!AAS_ValueForBSPEpairKey(ent, "classname", classname, sizeof(classname))) continue;
    if (!AAS_ValueForBSPEpairKey(ent, "model", model, sizeof(model))) continue;
    const int modelnum = ModelNumberFromValue(model);
    // The test must come before the table is written. It runs before the class name is looked at,
    // so the message can name an entity that is no mover at all.
    if (modelnum < 0 || modelnum >= MAX_MODELTYPES) {
      botimport.Print(PRINTTYPE_MESSAGE, "entity %s model number out of range\n", classname);
      continue;
    }
    if (!strcmp(classname, "func_bobbing")) {
      modeltypes[modelnum] = MODELTYPE_FUNC_BOB;
    } else if (!strcmp(classname, "func_plat")) {
      modeltypes[modelnum] = MODELTYPE_FUNC_PLAT;
    }
  }
}

int BotSetupMoveAI() {
  BotSetBrushModelTypes();
  // The second argument is the value used when the variable has not been set. BotCheckBlocked
  // reads sv_maxstep to tell a step from an obstacle.
  sv_maxstep = LibVarValue("sv_step", "18");
  sv_maxbarrier = LibVarValue("sv_maxbarrier", "32");
  sv_gravity = LibVarValue("sv_gravity", "800");
  return BOTLIB_ERR_NONE;
}

void BotShutdownMoveAI() {
  // Each slot is set to nullptr after it is freed, so old handles fail the lookup and a second
  // shutdown finds nothing to free.
  for (int i = 1; i <= MAX_MOVESTATES; i++) {
    if (botmovestates[i]) {
      FreeMemory(botmovestates[i]);
      botmovestates[i] = nullptr;
    }
  }
}

// ---------------------------------------------------------------------------
// Move state handles
// ---------------------------------------------------------------------------
int BotAllocMoveState() {
  // The lowest free slot is taken, so a freed number is soon handed out again and its holder must
  // drop it on freeing. The result is 0 when all slots are taken.
  for (int i = 1; i <= MAX_MOVESTATES; i++) {
    if (!botmovestates[i]) {
      // The memory comes zeroed, so a new state has no last link and no avoided link. If the
      // allocation fails the slot stays nullptr and remains free.
      botmovestates[i] = static_cast<move_state_t *>(GetClearedMemory(sizeof(move_state_t)));
      return botmovestates[i] ? i : 0;
    }
  }
  return 0;
}

void BotFreeMoveState(int handle) {
  // The lookup rejects bad and already freed handles with a message, so a second free does no
  // harm.
  if (!BotMoveStateFromHandle(handle)) return;
  FreeMemory(botmovestates[handle]);
  botmovestates[handle] = nullptr;
}

void BotResetMoveState(int movestate) {
  move_state_t *ms = BotMoveStateFromHandle(movestate);
  // The client and entity numbers go too, so BotInitMoveState has to run again before the next
  // move. The handle itself stays valid.
  if (ms) memset(ms, 0, sizeof(*ms));
}

// Only the inputs of the frame are copied. The last link, the time-out and the avoided link stay,
// because the next move builds on them.
void BotInitMoveState(int handle, move_init_t *initmove) {
  move_state_t *ms = BotMoveStateFromHandle(handle);
  if (!ms || !initmove) return;
  VectorCopy(initmove->origin, ms->origin);
  VectorCopy(initmove->velocity, ms->velocity);
  VectorCopy(initmove->viewoffset, ms->viewoffset);
  ms->entitynum = initmove->entitynum;
  ms->client = initmove->client;
  ms->thinktime = initmove->thinktime;
  ms->presencetype = initmove->presencetype;
  VectorCopy(initmove->viewangles, ms->viewangles);
  ms->areanum = initmove->areanum;
  // These four flags follow the caller in both directions, set or cleared; the rest belong to the
  // movement code and survive. With 0x42 in the state (grapple out, on ground) and 0x100 coming in
  // (walk), the result is 0x140: on ground is dropped and grapple out is kept.
  constexpr int kCopied = MOVE_FLAG_ONGROUND | MOVE_FLAG_TELEPORTED | MOVE_FLAG_WATERJUMP | MOVE_FLAG_WALK;
  ms->moveflags = (ms->moveflags & ~kCopied) | (initmove->moveflags & kCopied);
}

// The link being followed is left alone; BotResetAvoidReach drops that as well.
void BotInitAvoidReach(int handle) {
  move_state_t *ms = BotMoveStateFromHandle(handle);
  if (!ms) return;
  ms->avoidreach = 0;
  ms->avoidreachtries = 0;
  ms->avoidreachend = 0;
}

void BotResetAvoidReach(int movestate) {
  move_state_t *ms = BotMoveStateFromHandle(movestate);
  if (!ms) return;
  ms->avoidreach = 0;
  ms->avoidreachend = 0;
  ms->avoidreachtries = 0;
  // With no last link, the next move on the ground must choose afresh, and with no last area no
  // link is refused for leading back.
  ms->lastareanum = 0;
  ms->lastgoalareanum = 0;
  ms->lastreachnum = 0;
}

void BotResetLastAvoidReach(int movestate) {
  move_state_t *ms = BotMoveStateFromHandle(movestate);
  if (!ms) return;
  // Ends the current avoidance and takes back one try. The link number stays in the slot.
  if (ms->avoidreachend > 0) {
    ms->avoidreachend = 0;
    if (ms->avoidreachtries > 0) ms->avoidreachtries--;
  }
}

// ---------------------------------------------------------------------------
// Choosing the next reachability
// ---------------------------------------------------------------------------
void BotAddToAvoidReach(move_state_t *ms, int number, float avoidtime) {
  const float now = AAS_Time();
  if (ms->avoidreach == number) {
    // Only a repeat before the avoid time has run out counts as a further try; a later one starts
    // again at 1.
    ms->avoidreachtries = ms->avoidreachend > now ? ms->avoidreachtries + 1 : 1;
    ms->avoidreachend = now + avoidtime;
    return;
  }
  // A different link gets the slot only after the old entry has expired. Until then the call
  // changes nothing.
  if (ms->avoidreachend < now) {
    ms->avoidreach = number;
    ms->avoidreachtries = 1;
    ms->avoidreachend = now + avoidtime;
  }
}

// OnMover uses this value as it is; BotMoveToGoal adds a large allowance and a share of the travel
// time. An unknown type is reported and still gets a usable value.
int BotReachabilityTime(const aasreach_t *reach) {
  switch (reach->traveltype) {
    case REACH_WALK:
    case REACH_CROUCH:
    case REACH_BARRIERJUMP:
    case REACH_JUMP:
    case REACH_WALKOFFLEDGE:
    case REACH_SWIM:
    case REACH_WATERJUMP:
    case REACH_TELEPORT:
      return 5;
    case REACH_LADDER:
    case REACH_ROCKETJUMP:
      return 6;
    case REACH_GRAPPLE:
      return 8;
    case REACH_ELEVATOR:
    case REACH_JUMPPAD:
    case REACH_FUNCBOB:
      return 10;
    default:
      botimport.Print(PRINTTYPE_ERROR, "travel type %d not implemented yet\n", reach->traveltype);
      return 8;
  }
}

int BotValidTravel(const aasreach_t *reach, int travelflags) {
  // Both the way of travelling and the contents of the area it leads to must be allowed; one
  // forbidden bit in either refuses the link.
  if (AAS_TravelFlagForType(reach->traveltype) & ~travelflags) return 0;
  if (AAS_AreaContentsTravelFlag(reach->areanum) & ~travelflags) return 0;
  return 1;
}

int BotGetReachabilityToGoal(const vector3_t origin, int areanum, int lastgoalareanum, int lastareanum,
                             int *avoidreach, float *avoidreachend, int *avoidreachtries,
                             const bot_goal_record_t *goal, int travelflags, int movetravelflags) {
  // Area 0 means the position lies in no known area, so there are no links to look through.
  if (!areanum) return 0;
  // When the bot already stands in such an area, or the goal lies in one, refusing these areas
  // would leave no route, so they are allowed for this search.
  if (AAS_AreaDoNotEnter(areanum) || AAS_AreaDoNotEnter(goal->areanum)) {
    travelflags |= TRAVELFLAG_DONOTENTER;
    movetravelflags |= TRAVELFLAG_DONOTENTER;
  }
  if (AAS_AreaDoNotEnterLarge(areanum) || AAS_AreaDoNotEnterLarge(goal->areanum)) {
    travelflags |= TRAVELFLAG_DONOTENTER_LARGE;
    movetravelflags |= TRAVELFLAG_DONOTENTER_LARGE;
  }
  const float now = AAS_Time();
  // A registered link is still offered for its first four tries. From the fifth it is passed over
  // while its avoid time runs.
  const bool avoiding = now <= *avoidreachend && *avoidreachtries > 4;
  int best = 0;
  int besttime = 0;
  // The first pass passes over the avoided link; only when nothing else
  // leads to the goal does the second pass look at that link alone.
  for (int pass = 0; pass < 2 && !best; pass++) {
    if (pass == 1 && !avoiding) break;
    for (int reachnum = AAS_NextAreaReachability(areanum, 0); reachnum;
         reachnum = AAS_NextAreaReachability(areanum, reachnum)) {
      const bool avoided = avoiding && reachnum == *avoidreach;
      if (pass == 0 ? avoided : !avoided) continue;
      aasreach_t reach;
      AAS_ReachabilityFromNum(reachnum, &reach);
      // While the goal area is unchanged, a link back into the area the bot last came from is
      // refused; this stops it from swinging between two areas.
      if (lastgoalareanum == goal->areanum && reach.areanum == lastareanum) continue;
      // The first link is held to movetravelflags, while the rest of the route below uses
      // travelflags. The in-air caller relies on this to ask for a jump pad first and any
      // permitted travel after it.
      if (!BotValidTravel(&reach, movetravelflags)) continue;
      if (!AAS_AreaReachability(reach.areanum)) continue;
      int t = AAS_AreaTravelTimeToGoalArea(reach.areanum, reach.end, goal->areanum, travelflags);
      // A time of 0 means no route leads on from the link's end.
      if (!t) continue;
      // The total is the way to the link's start, the link itself and the route from its end.
      // Parts of 20, 30 and 150 make 200, which loses to another link's 180; on a tie the earlier
      // link stays.
      t += reach.traveltime + AAS_AreaTravelTime(areanum, origin, reach.start);
      if (!best || t < besttime) {
        besttime = t;
        best = reachnum;
      }
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// Blocking check
// ---------------------------------------------------------------------------
void BotCheckBlocked(const move_state_t *ms, const vector3_t dir, int checkbottom, move_result_t *result) {
  vector3_t mins, maxs, end;
  AAS_PresenceTypeBoundingBox(ms->presencetype, mins, maxs);
  // For a mostly level move the box bottom is raised by the step height, so that a step the bot
  // can climb does not count as an obstacle, and the top is lowered a little. Steeper moves, as in
  // swimming or climbing, keep the full box.
  if (fabsf(dir[2]) < 0.7f) {
    mins[2] += sv_maxstep;
    maxs[2] -= 10;
  }
  // The look-ahead is 16 units only if dir has unit length.
  VectorMA(ms->origin, 16, dir, end);
  bot_trace_t trace = AAS_Trace(ms->origin, mins, maxs, end, ms->entitynum, MOVE_BLOCK_MASK);
  if (TraceHitsEntity(trace)) {
    result->blocked = 1;
    result->blockentity = trace.entityNum;
    return;
  }
  // The area under the bot is tested only where it has no reachabilities, and only if nothing
  // blocks the way ahead.
  if (checkbottom && !AAS_AreaReachability(ms->areanum)) {
    // The box is fetched again because the first trace may have used a trimmed one; with a raised
    // bottom the 3-unit drop would not reach what the bot stands on.
    AAS_PresenceTypeBoundingBox(ms->presencetype, mins, maxs);
    VectorCopy(ms->origin, end);
    end[2] -= 3;
    trace = AAS_Trace(ms->origin, mins, maxs, end, ms->entitynum, MOVE_TRACE_MASK);
    if (TraceHitsEntity(trace)) {
      result->blocked = 1;
      result->blockentity = trace.entityNum;
      result->flags |= MOVE_RESULT_ON_OBSTACLE;
    }
  }
}

// ---------------------------------------------------------------------------
// One movement frame
// ---------------------------------------------------------------------------
namespace {

move_result_t BotMoveInGoalArea(move_state_t *ms, const bot_goal_record_t *goal) {
  move_result_t result;
  memset(&result, 0, sizeof(result));
  BotClearMoveResult(&result);
  const bool swimming = (ms->moveflags & MOVE_FLAG_SWIMMING) != 0;
  vector3_t dir;
  VectorSubtract(goal->origin, ms->origin, dir);
  // Flattened before the length is taken, so the distance and the slow-down count only the
  // horizontal part unless the bot swims.
  if (!swimming) dir[2] = 0;
  result.traveltype = swimming ? REACH_SWIM : REACH_WALK;
  const float dist = VectorNormalize(dir);
  float speed;
  if (dist > 100 || (goal->flags & GOAL_FLAG_NO_SLOWDOWN)) {
    speed = 400;
  } else {
    // The speed falls in step with the distance and joins the full 400 at 100 units. At 50 units
    // it is 200; closer than 2.5 units it would be under 10 and becomes 0, so the bot stops
    // instead of creeping around the goal.
    speed = 4 * dist;
    if (speed < 10) speed = 0;
  }
  // The check only fills in the result; the move below is issued even when something is in the
  // way.
  BotCheckBlocked(ms, dir, 1, &result);
  EA_Move(ms->client, dir, speed);
  VectorCopy(dir, result.movedir);
  if (swimming) {
    vectoangles(dir, result.idealviewangles);
    result.flags |= MOVE_RESULT_SWIM_VIEW;
  }
  // With no last link, a bot that leaves the goal area chooses a new one instead of resuming the
  // link that brought it here.
  ms->lastreachnum = 0;
  ms->lastareanum = 0;
  ms->lastgoalareanum = goal->areanum;
  // BotMoveToGoal returns straight after this function, so the position and time of the frame have
  // to be stored here too.
  VectorCopy(ms->origin, ms->lastorigin);
  ms->lastmovetime = AAS_Time();
  return result;
}

// The handler for a travel type while the bot stands, swims or holds a
// ladder; false when the type has none.
bool RunTravel(move_state_t *ms, aasreach_t *reach, move_result_t *result) {
  // The handler's result replaces the whole record, so flags set earlier in the frame are lost
  // unless the caller saves them.
  switch (reach->traveltype) {
    case REACH_WALK: *result = BotTravel_Walk(ms, reach); return true;
    case REACH_CROUCH: *result = BotTravel_Crouch(ms, reach); return true;
    case REACH_BARRIERJUMP: *result = BotTravel_BarrierJump(ms, reach); return true;
    case REACH_JUMP: *result = BotTravel_Jump(ms, reach); return true;
    case REACH_LADDER: *result = BotTravel_Ladder(ms, reach); return true;
    case REACH_WALKOFFLEDGE: *result = BotTravel_WalkOffLedge(ms, reach); return true;
    case REACH_SWIM: *result = BotTravel_Swim(ms, reach); return true;
    case REACH_WATERJUMP: *result = BotTravel_WaterJump(ms, reach); return true;
    case REACH_TELEPORT: *result = BotTravel_Teleport(ms, reach); return true;
    case REACH_ELEVATOR: *result = BotTravel_Elevator(ms, reach); return true;
    case REACH_ROCKETJUMP: *result = BotTravel_RocketJump(ms, reach); return true;
    case REACH_GRAPPLE: *result = BotTravel_Grapple(ms, reach); return true;
    case REACH_JUMPPAD: *result = BotTravel_JumpPad(ms, reach); return true;
    case REACH_FUNCBOB: *result = BotTravel_FuncBobbing(ms, reach); return true;
    default: return false;
  }
}

// The handler for a travel type while the bot is in the air.
bool RunFinishTravel(move_state_t *ms, aasreach_t *reach, move_result_t *result) {
  // Walking, swimming, ladders and the grapple use the same handler as on the ground. Crouch and
  // teleport links have no case here and give false.
  switch (reach->traveltype) {
    case REACH_WALK: *result = BotTravel_Walk(ms, reach); return true;
    case REACH_BARRIERJUMP: *result = BotFinishTravel_BarrierJump(ms, reach); return true;
    case REACH_JUMP: *result = BotFinishTravel_Jump(ms, reach); return true;
    case REACH_LADDER: *result = BotTravel_Ladder(ms, reach); return true;
    case REACH_WALKOFFLEDGE: *result = BotFinishTravel_WalkOffLedge(ms, reach); return true;
    case REACH_SWIM: *result = BotTravel_Swim(ms, reach); return true;
    case REACH_WATERJUMP: *result = BotFinishTravel_WaterJump(ms, reach); return true;
    case REACH_ELEVATOR: *result = BotFinishTravel_Elevator(ms, reach); return true;
    case REACH_ROCKETJUMP: *result = BotFinishTravel_WeaponJump(ms, reach); return true;
    case REACH_GRAPPLE: *result = BotTravel_Grapple(ms, reach); return true;
    case REACH_JUMPPAD: *result = BotFinishTravel_JumpPad(ms, reach); return true;
    case REACH_FUNCBOB: *result = BotFinishTravel_FuncBobbing(ms, reach); return true;
    default: return false;
  }
}

// Standing on a mover: makes the mover's first link the current one unless
// the bot already follows a link of that mover. False (with the result
// marked blocked) when the mover has no link.
bool OnMover(move_state_t *ms, int entnum, int modelnum, int traveltype, const char *missing, int flag,
             move_result_t *result) {
  aasreach_t reach;
  AAS_ReachabilityFromNum(ms->lastreachnum, &reach);
  // A link of the same mover is kept, so a ride in progress is not restarted every frame. The
  // tests cover the link number, the travel type and the model.
  if (!(ms->lastreachnum && reach.traveltype == traveltype && BotReachModelNum(&reach) == modelnum)) {
    const int reachnum = AAS_NextModelReachability(0, modelnum);
    if (!reachnum) {
      // The text serves as the print format and must hold exactly one %d, for the client.
      if (bot_developer) botimport.Print(PRINTTYPE_MESSAGE, missing, ms->client);
      result->blocked = 1;
      result->blockentity = entnum;
      result->flags |= MOVE_RESULT_ON_OBSTACLE;
      return false;
    }
    AAS_ReachabilityFromNum(reachnum, &reach);
    // Writing the link into the state is what hands it on: KeepCurrentLink judges it later in the
    // same frame. The time-out must be renewed with it, or the old link's time would count against
    // the new one.
    ms->lastreachnum = reachnum;
    ms->reachtimeout = AAS_Time() + BotReachabilityTime(&reach);
  }
  result->flags |= flag;
  return true;
}

// Whether the current link is still worth following this frame.
bool KeepCurrentLink(move_state_t *ms, const bot_goal_record_t *goal, int travelflags, const move_result_t *result) {
  const float now = AAS_Time();
  aasreach_t reach;
  AAS_ReachabilityFromNum(ms->lastreachnum, &reach);
  // The permitted travel can change between frames, so a link that was allowed when chosen is
  // tested again.
  if (AAS_TravelFlagForType(reach.traveltype) & ~travelflags) return false;
  switch (reach.traveltype) {
    case REACH_GRAPPLE:
      return now <= ms->reachtimeout && !(ms->moveflags & MOVE_FLAG_GRAPPLE_RELEASED);
    case REACH_ELEVATOR:
    case REACH_FUNCBOB:
      // While the bot rides the bobbing mover the time-out is pushed 5 seconds ahead, so waiting
      // for the far side does not end the link.
      if (result->flags & MOVE_RESULT_ON_FUNCBOB) ms->reachtimeout = now + 5;
      // The bot has arrived in the area the link leads to. Changes of goal or start area are not
      // looked at for movers, since the bot may cross other areas during the ride.
      if (reach.areanum == ms->areanum) return false;
      return now <= ms->reachtimeout;
    default: {
      // A timed-out link is registered for 8 seconds, which raises its tries if it is chosen again
      // and again without success.
      if (now > ms->reachtimeout) BotAddToAvoidReach(ms, ms->lastreachnum, 8);
      // The bot counts as stuck when it moved slower than 5 units a second since the last move.
      // After 0.1 seconds that means less than half a unit. A last move more than half a second
      // old proves nothing and is ignored.
      const bool stuck =
          ms->lastmovetime > now - 0.5f && Distance(ms->lastorigin, ms->origin) < 5 * (now - ms->lastmovetime);
      // The link holds only for the area it was chosen in and the goal area it was chosen for;
      // entering the next area ends it and leads to a new choice.
      return goal->areanum == ms->lastgoalareanum && now <= ms->reachtimeout && ms->areanum == ms->lastareanum &&
             !stuck;
    }
  }
}

void ShowRouteDebug(const move_state_t *ms, const bot_goal_record_t *goal, const aasreach_t *reach) {
  // Earlier drawings are removed first, so only the current route is on show.
  AAS_ClearShownPolygons();
  AAS_ClearShownDebugLines();
  AAS_PrintTravelType(reach->traveltype);
  AAS_ShowAreaPolygons(ms->areanum, 1, 1);
  AAS_ShowAreaPolygons(goal->areanum, 3, 1);
  AAS_ShowReachability(reach);
  AAS_ShowAreaPolygons(reach->areanum, 2, 1);
}

}  // namespace

void BotMoveToGoal(move_result_t *result, int movestate, bot_goal_record_t *goal, int travelflags) {
  if (!result) return;
  // Zeroes the fields BotClearMoveResult does not touch, so an early return leaves no old
  // direction or view angles behind.
  memset(result, 0, sizeof(*result));
  BotClearMoveResult(result);
  move_state_t *ms = BotMoveStateFromHandle(movestate);
  if (!ms) return;
  const float now = AAS_Time();
  aasreach_t reach;

  AAS_ReachabilityFromNum(ms->lastreachnum, &reach);
  // A hook still out while the current link is no grapple link is pulled in. This stands before
  // the goal test so that a bot without a goal lets go as well.
  if (reach.traveltype != REACH_GRAPPLE && ((ms->moveflags & MOVE_FLAG_GRAPPLE_OUT) || ms->hookseentime != 0)) {
    EA_Command(ms->client, "hookoff");
    ms->moveflags &= ~MOVE_FLAG_GRAPPLE_OUT;
    ms->hookseentime = 0;
  }
  if (!goal) {
    result->failure = 1;
    return;
  }

  // These two flags are worked out anew each frame. The on-ground flag is only ever added here;
  // BotInitMoveState is what clears it.
  ms->moveflags &= ~(MOVE_FLAG_SWIMMING | MOVE_FLAG_AGAINSTLADDER);
  if (AAS_OnGround(ms->origin, ms->presencetype, ms->entitynum)) ms->moveflags |= MOVE_FLAG_ONGROUND;

  if (ms->moveflags & MOVE_FLAG_ONGROUND) {
    vector3_t mins, maxs, end;
    AAS_PresenceTypeBoundingBox(ms->presencetype, mins, maxs);
    VectorCopy(ms->origin, end);
    // A drop of 3 units is enough to touch what the bot stands on.
    end[2] -= 3;
    const bot_trace_t trace = AAS_Trace(ms->origin, mins, maxs, end, ms->entitynum, MOVE_TRACE_MASK);
    if (TraceHitsEntity(trace)) {
      const int modelnum = AAS_EntityModelindex(trace.entityNum);
      const int type = BotModelType(modelnum);
      if (type == MODELTYPE_FUNC_PLAT) {
        // A mover without a link ends the frame here with the result marked blocked, before the
        // bookkeeping at the end.
        if (!OnMover(ms, trace.entityNum, modelnum, REACH_ELEVATOR, "client %d: on func_plat without reachability\n",
                     MOVE_RESULT_ON_ELEVATOR, result))
          return;
      } else if (type == MODELTYPE_FUNC_BOB) {
        if (!OnMover(ms, trace.entityNum, modelnum, REACH_FUNCBOB,
                     "client %d: on func_bobbing without reachability\n", MOVE_RESULT_ON_FUNCBOB, result))
          return;
      }
    }
  }

  // Tested only after the mover check, which needs nothing but the on-ground flag. Any one of the
  // three flags is enough to choose a link below.
  if (AAS_Swimming(ms->origin)) ms->moveflags |= MOVE_FLAG_SWIMMING;
  if (AAS_AgainstLadder(ms->origin, ms->areanum)) ms->moveflags |= MOVE_FLAG_AGAINSTLADDER;

  if (ms->moveflags & (MOVE_FLAG_ONGROUND | MOVE_FLAG_SWIMMING | MOVE_FLAG_AGAINSTLADDER)) {
    if (!ms->areanum) {
      result->failure = 1;
      return;
    }
    // No link is needed inside the goal's own area; the bot heads straight for the goal.
    if (ms->areanum == goal->areanum) {
      *result = BotMoveInGoalArea(ms, goal);
      return;
    }
    int reachnum = ms->lastreachnum;
    // This reads the flags OnMover put into the result, so the mover check has to come first.
    if (reachnum && !KeepCurrentLink(ms, goal, travelflags, result)) reachnum = 0;
    if (!reachnum) {
      reachnum = BotGetReachabilityToGoal(ms->origin, ms->areanum, ms->lastgoalareanum, ms->lastareanum,
                                          &ms->avoidreach, &ms->avoidreachend, &ms->avoidreachtries, goal,
                                          travelflags, travelflags);
      // These belong to the old link. A release flag left set would make KeepCurrentLink drop a
      // new grapple link on the next frame.
      ms->moveflags &= ~MOVE_FLAG_GRAPPLE_RELEASED;
      ms->jumpedreach = 0;
      ms->reachstartarea = ms->areanum;
      if (reachnum) {
        AAS_ReachabilityFromNum(reachnum, &reach);
        // The allowance is generous: a walk link with a travel time of 200 gets 5 + 100 + 4 = 109
        // seconds. Blocked frames use it up much faster, as the end of the function shows.
        ms->reachtimeout =
            now + BotReachabilityTime(&reach) + 100 + 0.02f * AAS_AreaTravelTime(ms->areanum, ms->origin, reach.start);
        if (reach.traveltype == REACH_LADDER) {
          ms->reachtimeout += 4;
        } else {
          // Every fresh choice counts as a try, so a link chosen five times in quick succession is
          // passed over. Ladder links are left out and get extra time instead.
          BotAddToAvoidReach(ms, reachnum, 3);
        }
      }
    }
    if (!reachnum) {
      ms->lastreachnum = 0;
      // The area and goal area are stored even without a link.
      ms->lastareanum = ms->areanum;
      ms->lastgoalareanum = goal->areanum;
      result->failure = 1;
    } else {
      ms->lastreachnum = reachnum;
      ms->lastgoalareanum = goal->areanum;
      ms->lastareanum = ms->areanum;
      // Read again because the record may still hold the link from the start of the frame, while
      // OnMover or a kept link can have made another one current.
      AAS_ReachabilityFromNum(reachnum, &reach);
      result->traveltype = reach.traveltype;
      if (goal->flags & GOAL_FLAG_DEBUG) ShowRouteDebug(ms, goal, &reach);
      // What the bot stands on stays in the result the handler returns.
      const int onmover = result->flags & (MOVE_RESULT_ON_ELEVATOR | MOVE_RESULT_ON_FUNCBOB);
      if (RunTravel(ms, &reach, result)) {
        // The handler has overwritten the result, so the travel type and the mover flags are put
        // back.
        result->traveltype = reach.traveltype;
        result->flags |= onmover;
      } else {
        botimport.Print(PRINTTYPE_FATAL, "travel type %d not implemented yet\n", reach.traveltype);
      }
    }
  } else {
    // In the air: look back along the flight for a jump pad the bot went
    // through, and finish the current link.
    vector3_t end;
    // The look-back covers two think times of flight: at 400 units a second and 0.1 seconds that
    // is 80 units behind the bot.
    VectorMA(ms->origin, -2 * ms->thinktime, ms->velocity, end);
    int areas[16];
    const int numareas = AAS_TraceAreas(ms->origin, end, areas, nullptr, 16);
    bool crossedpad = false;
    // The trace runs from the bot backwards, so the last entry is the farthest back and is looked
    // at first.
    for (int i = numareas - 1; i >= 0; i--) {
      if (!AAS_AreaJumpPad(areas[i])) continue;
      crossedpad = true;
      // Only the first link must be a jump pad; the route after it may use all permitted travel.
      int reachnum = BotGetReachabilityToGoal(end, areas[i], ms->lastgoalareanum, ms->lastareanum, &ms->avoidreach,
                                              &ms->avoidreachend, &ms->avoidreachtries, goal, travelflags,
                                              TRAVELFLAG_JUMPPAD);
      // When no pad link leads to the goal, the first jump pad link of the area is taken, since
      // the bot is already in flight. The loop is skipped if the search above found one.
      for (int r = reachnum ? 0 : AAS_NextAreaReachability(areas[i], 0); r && !reachnum;
           r = AAS_NextAreaReachability(areas[i], r)) {
        aasreach_t pad;
        AAS_ReachabilityFromNum(r, &pad);
        if (pad.traveltype == REACH_JUMPPAD) reachnum = r;
      }
      if (reachnum) {
        ms->lastreachnum = reachnum;
        // The pad's area becomes the last area, as if the link had been chosen there.
        ms->lastareanum = areas[i];
        break;
      }
    }
    // A number the navigation data does not know (a state kept across a
    // map load) counts as no link.
    AAS_ReachabilityFromNum(ms->lastreachnum, &reach);
    if (!reach.traveltype) ms->lastreachnum = 0;
    if (crossedpad && !ms->lastreachnum && bot_developer) {
      botimport.Print(PRINTTYPE_MESSAGE, "client %d didn't find jumppad reachability\n", ms->client);
    }
    // Without a link nothing is commanded, and the result does not report a failure.
    if (ms->lastreachnum) {
      result->traveltype = reach.traveltype;
      if (RunFinishTravel(ms, &reach, result)) {
        result->traveltype = reach.traveltype;
      } else {
        botimport.Print(PRINTTYPE_FATAL, "(last) travel type %d not implemented yet\n", reach.traveltype);
      }
    }
  }

  // A blocked frame costs ten think times of the time-out: at 0.1 seconds a frame, a whole second.
  // The link of a bot that stays blocked therefore runs out early and another can be chosen.
  if (result->blocked) ms->reachtimeout -= 10 * ms->thinktime;
  // The stuck test in KeepCurrentLink compares the next frame with this position and time.
  VectorCopy(ms->origin, ms->lastorigin);
  ms->lastmovetime = now;
}

// ---------------------------------------------------------------------------
// Helpers without callers in the system
// ---------------------------------------------------------------------------
const char *vtosf(const vector3_t v) {
  // Eight buffers are used in turn, so up to eight results can appear in one print call; the ninth
  // call overwrites the first. The shared index makes this unfit for use from several threads.
  static char buffers[8][64];
  static int index;
  char *s = buffers[index];
  index = (index + 1) & 7;
  snprintf(s, 64, "(%f %f %f)", v[0], v[1], v[2]);
  return s;
}

int BotVisible(int ent, const vector3_t eye, const vector3_t target) {
  const vector3_t zero = {0, 0, 0};
  const bot_trace_t trace = AAS_Trace(eye, zero, zero, target, ent, MOVE_TRACE_MASK);
  // Visible means that the trace, which has no width, got all the way to the target.
  return trace.fraction >= 1;
}

// Uses the same 3-unit drop as BotMoveToGoal and gives -1 over the world or empty space.
int BotOnTopOfEntity(const move_state_t *ms) {
  vector3_t mins, maxs, end;
  AAS_PresenceTypeBoundingBox(ms->presencetype, mins, maxs);
  VectorCopy(ms->origin, end);
  end[2] -= 3;
  const bot_trace_t trace = AAS_Trace(ms->origin, mins, maxs, end, ms->entitynum, MOVE_TRACE_MASK);
  return TraceHitsEntity(trace) ? trace.entityNum : -1;
}

int Intersection(const float p1[2], const float p2[2], const float p3[2], const float p4[2], float out[2]) {
  const float x1 = p2[0] - p1[0], y1 = p2[1] - p1[1];
  const float x2 = p4[0] - p3[0], y2 = p4[1] - p3[1];
  const float d = x1 * y2 - y1 * x2;
  // Parallel lines and segments of no length give 0 and leave out untouched.
  if (d == 0) return 0;
  // The value is not limited to 0..1, so the crossing may lie outside both segments. For
  // (0,0)-(10,10) and (0,5)-(10,0) it is one third, the crossing is near (3.33, 3.33), and
  // dropping the fractions gives (3, 3).
  const float t = ((p3[0] - p1[0]) * y2 - (p3[1] - p1[1]) * x2) / d;
  out[0] = static_cast<float>(static_cast<int>(p1[0] + t * x1));
  out[1] = static_cast<float>(static_cast<int>(p1[1] + t * y1));
  return 1;
}

// Meant to be called along a path, segment by segment, with dist carrying the length so far.
void BotAddToTarget(const vector3_t start, const vector3_t end, float maxdist, float *dist, vector3_t target) {
  vector3_t dir;
  VectorSubtract(end, start, dir);
  const float len = VectorNormalize(dir);
  if (*dist + len >= maxdist) {
    // The target is cut off at the remaining length. With 80 of 100 units used and a segment of
    // 50, it lies 20 units along the segment and dist becomes 100.
    VectorMA(start, maxdist - *dist, dir, target);
    *dist = maxdist;
  } else {
    VectorCopy(end, target);
    *dist += len;
  }
}
