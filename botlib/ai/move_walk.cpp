// Walking or swimming in a free direction, the barrier-jump check and the
// gap distance, the reachability area of a point, and the route queries
// built on the move state: the point some distance ahead on the route and
// the first route point visible from a goal.
#include <cmath>
#include <cstring>

#include "botlib/ai/move_ai.h"
#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_entities.h"
#include "botlib/nav/nav_mirror.h"
#include "botlib/nav/nav_predict.h"
#include "botlib/nav/nav_reach.h"
#include "botlib/nav/nav_route.h"
#include "botlib/nav/nav_sample.h"

namespace {

// Tests whether a bot can step off in a free direction, and answers where a point or a bot stands
// in the area graph. BotMoveInDirection splits swimming from walking; walking tries a barrier jump
// first, then looks for a gap, then predicts the move and issues commands only when the prediction
// holds. The area lookups widen their search in stages until an area with reachabilities turns up.
// The two route queries step link by link through BotGetReachabilityToGoal, BotMovementViewTarget
// with the avoid data of the move state and BotPredictVisiblePosition with a blank set of its own.
constexpr int kWorldEntity = 1022;
// Size of the area list on the stack, also passed to the area queries as their limit.
constexpr int kMaxListAreas = 100;
// Links a view-target walk follows at most, so that a routing cycle cannot
// hold the frame.
constexpr int kMaxViewTargetLinks = 100;
// Bounds BotPredictVisiblePosition, which gives up with 0 after this many links.
constexpr int kMaxVisibleLinks = 20;

void HorizontalDir(const vector3_t dir, vector3_t hordir) {
  hordir[0] = dir[0];
  hordir[1] = dir[1];
  hordir[2] = 0;
  VectorNormalize(hordir);
}

float HorizontalDistance(const vector3_t a, const vector3_t b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1];
  return sqrtf(dx * dx + dy * dy);
}

// Traces a line rather than a box, as both extents are zero; passent is the entity the trace
// ignores.
bot_trace_t PointTrace(const vector3_t start, const vector3_t end, int passent) {
  const vector3_t zero = {0, 0, 0};
  return AAS_Trace(start, zero, zero, end, passent, MOVE_TRACE_MASK);
}

}  // namespace

// ---------------------------------------------------------------------------
// Barrier jump and gaps
// ---------------------------------------------------------------------------
int BotCheckBarrierJump(move_state_t *ms, const vector3_t dir, float speed) {
  vector3_t up, hordir, end;
  VectorCopy(ms->origin, up);
  up[2] += sv_maxbarrier;
  const aasboxtrace_t rise = AAS_TraceClientBBox(ms->origin, up, PRESENCETYPE_NORMAL, ms->entitynum);
  // With less headroom than one step the bot could not get onto anything higher than it can walk
  // up anyway.
  if (rise.startsolid || rise.endpos[2] - ms->origin[2] < sv_maxstep) return 0;
  HorizontalDir(dir, hordir);
  // Looks ahead half of one think's travel: speed 400 and a thinktime of 0.1 give 20 units.
  VectorMA(ms->origin, 0.5f * speed * ms->thinktime, hordir, end);
  end[2] = rise.endpos[2];
  const aasboxtrace_t across = AAS_TraceClientBBox(rise.endpos, end, PRESENCETYPE_NORMAL, ms->entitynum);
  if (across.startsolid) return 0;
  VectorCopy(across.endpos, end);
  end[2] = ms->origin[2];
  const aasboxtrace_t down = AAS_TraceClientBBox(across.endpos, end, PRESENCETYPE_NORMAL, ms->entitynum);
  // A fraction of 1 means nothing lies above the starting height, and a landing lower than
  // sv_maxstep is an ordinary step; neither needs a jump.
  if (down.startsolid || down.fraction >= 1 || down.endpos[2] - ms->origin[2] < sv_maxstep) return 0;
  EA_Jump(ms->client);
  EA_Move(ms->client, hordir, speed);
  ms->moveflags |= MOVE_FLAG_BARRIERJUMP;
  return 1;
}

// Returns the distance along hordir at which the floor drops away, or 0 when no gap shows within
// 96 units. The result is a multiple of 8, except for the 1 given when there is no floor under
// origin itself.
float BotGapDistance(const vector3_t origin, const vector3_t hordir, int entnum) {
  vector3_t start, end;
  VectorCopy(origin, end);
  end[2] -= 60;
  aasboxtrace_t trace = AAS_TraceClientBBox(origin, end, PRESENCETYPE_CROUCH, entnum);
  if (trace.fraction >= 1) return 1;
  // The floor height moves along with the probes, so stairs or a slope going down gently are
  // compared with the previous probe and not with the start.
  float floor = trace.endpos[2] + 1;
  for (int d = 8; d <= 96; d += 8) {
    VectorMA(origin, static_cast<float>(d), hordir, start);
    start[2] = floor + 24;
    VectorCopy(start, end);
    end[2] = floor + 24 - sv_maxbarrier - 48;
    trace = AAS_TraceClientBBox(start, end, PRESENCETYPE_CROUCH, entnum);
    // A probe that starts in solid says nothing about the floor, so the last known height is kept
    // for the next one.
    if (trace.startsolid) continue;
    // The tolerance is one step plus 8 units: with a floor at 100 and a sv_maxstep of 18, a probe
    // ending below 74 counts as a drop.
    if (trace.endpos[2] < floor - sv_maxstep - 8) {
      vector3_t below;
      VectorCopy(trace.endpos, below);
      below[2] -= 20;
      // A drop into water or slime is no gap.
      if (AAS_PointContents(below) & (ENGINE_CONTENTS_WATER | ENGINE_CONTENTS_SLIME)) return 0;
      return static_cast<float>(d);
    }
    floor = trace.endpos[2];
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Walking in a direction
// ---------------------------------------------------------------------------
int BotWalkInDirection(move_state_t *ms, const vector3_t dir, float speed, int type) {
  // In the air there is nothing to predict. During a barrier jump the forward input starts once
  // the upward speed is below 50, and otherwise no command is given.
  if (!(ms->moveflags & MOVE_FLAG_ONGROUND)) {
    // Air control while a barrier jump rises.
    if ((ms->moveflags & MOVE_FLAG_BARRIERJUMP) && ms->velocity[2] < 50) EA_Move(ms->client, dir, speed);
    return 1;
  }
  if (BotCheckBarrierJump(ms, dir, speed)) return 1;
  // The bot is on the ground and no new barrier jump began, so the flag of an earlier one is out
  // of date.
  ms->moveflags &= ~MOVE_FLAG_BARRIERJUMP;

  vector3_t hordir;
  HorizontalDir(dir, hordir);
  // A gap ahead turns a walk into a jump, which then has to pass the stricter landing tests below.
  if (!(type & MOVE_TYPE_JUMP) && BotGapDistance(ms->origin, hordir, ms->entitynum) > 0) type |= MOVE_TYPE_JUMP;
  const bool jumping = (type & MOVE_TYPE_JUMP) != 0;

  vector3_t start, cmdmove;
  VectorCopy(ms->origin, start);
  start[2] += 0.5f;
  VectorScale(hordir, speed, cmdmove);
  constexpr int kStops = STOP_ENTERWATER | STOP_ENTERSLIME | STOP_ENTERLAVA | STOP_HITGROUNDDAMAGE;
  aasclientmove_t move;
  int maxframes;
  if (jumping) {
    cmdmove[2] = 400;
    // Up to 30 steps of 0.1 s give the jump 3 seconds to land; the command itself is applied for
    // the first step alone.
    maxframes = 30;
    AAS_PredictClientMovement(&move, ms->entitynum, start, -1, 1, ms->velocity, cmdmove, 1, maxframes, 0.1f,
                              kStops | STOP_HITGROUND, 0, 0);
  } else {
    // A walk is checked over two steps of 0.1 s, with the command held for both.
    maxframes = 2;
    AAS_PredictClientMovement(&move, ms->entitynum, start, -1, 1, ms->velocity, cmdmove, 2, maxframes, 0.1f, kStops,
                              0, 0);
  }
  // Using up all frames means that the jump met no stop event, so there is no known landing place.
  if (jumping && move.frames >= maxframes) return 0;
  // Water and slime also end the prediction, but do not refuse the move; lava and a damaging
  // landing do.
  if (move.stopevent & (STOP_ENTERLAVA | STOP_HITGROUNDDAMAGE)) return 0;
  if (move.stopevent & STOP_HITGROUND) {
    vector3_t veldir;
    HorizontalDir(move.velocity, veldir);
    // The landing spot must have no gap ahead, first along the velocity the bot would slide on
    // with, then along the direction it asked for.
    if (BotGapDistance(move.endpos, veldir, ms->entitynum) > 0) return 0;
    if (BotGapDistance(move.endpos, hordir, ms->entitynum) > 0) return 0;
  }
  // Refuses a move that is blocked early: at speed 400 and a thinktime of 0.1 the bot must get at
  // least 20 units away horizontally.
  if (HorizontalDistance(move.endpos, ms->origin) < 0.5f * speed * ms->thinktime) return 0;

  if (jumping) EA_Jump(ms->client);
  if (type & MOVE_TYPE_CROUCH) EA_Crouch(ms->client);
  EA_Move(ms->client, hordir, speed);
  return 1;
}

int BotMoveInDirection(int movestate, const vector3_t dir, float speed, int type) {
  move_state_t *ms = BotMoveStateFromHandle(movestate);
  if (!ms || !dir) return 0;
  if (AAS_Swimming(ms->origin)) {
    vector3_t unit;
    // Swimming keeps the vertical part of dir, whereas the walking path flattens it.
    VectorNormalize2(dir, unit);
    EA_Move(ms->client, unit, speed);
    return 1;
  }
  return BotWalkInDirection(ms, dir, speed, type);
}

// ---------------------------------------------------------------------------
// The reachability area of a point
// ---------------------------------------------------------------------------
int BotFirstReachabilityArea(const vector3_t origin, const int *areas, int numareas, int distfromcenter) {
  int best = 0;
  float bestdist = 999999;
  for (int i = 0; i < numareas; i++) {
    if (!AAS_AreaReachability(areas[i])) continue;
    vector3_t center;
    if (!AAS_AreaWaypoint(areas[i], center)) AAS_AreaCenter(areas[i], center);
    const bot_trace_t trace = PointTrace(origin, center, -1);
    if (trace.fraction != 1 || trace.startSolid || trace.allSolid) continue;
    if (!distfromcenter) return areas[i];
    vector3_t d;
    VectorSubtract(center, origin, d);
    float dist = VectorLength(d);
    // Height above origin costs 32 extra per unit, to prefer areas at or below the point: a centre
    // 10 units straight up scores 330 and loses to a level one 100 units away.
    if (center[2] > origin[2]) dist += 32 * (center[2] - origin[2]);
    if (dist < bestdist) {
      bestdist = dist;
      best = areas[i];
    }
  }
  return best;
}

// Tries the exact point, then a vertical line from 30 below to 40 above, then a box of 4 units to
// each side, and last the normal presence box. The order matters, since the first stage with a hit
// decides.
int BotFuzzyPointReachabilityArea(const vector3_t origin) {
  int areas[kMaxListAreas];
  const int areanum = AAS_PointAreaNum(origin);
  if (areanum && AAS_AreaReachability(areanum)) return areanum;

  vector3_t start, end;
  VectorCopy(origin, start);
  start[2] -= 30;
  VectorCopy(origin, end);
  end[2] += 40;
  int numareas = AAS_TraceAreas(start, end, areas, nullptr, kMaxListAreas);
  int found = BotFirstReachabilityArea(origin, areas, numareas, 0);
  if (found) return found;

  vector3_t mins, maxs;
  for (int k = 0; k < 3; k++) {
    mins[k] = origin[k] - 4;
    maxs[k] = origin[k] + 4;
  }
  numareas = AAS_BBoxAreas(mins, maxs, areas, kMaxListAreas);
  found = BotFirstReachabilityArea(origin, areas, numareas, 1);
  if (found) return found;

  AAS_PresenceTypeBoundingBox(PRESENCETYPE_NORMAL, mins, maxs);
  VectorAdd(mins, origin, mins);
  VectorAdd(maxs, origin, maxs);
  numareas = AAS_BBoxAreas(mins, maxs, areas, kMaxListAreas);
  return BotFirstReachabilityArea(origin, areas, numareas, 1);
}

int BotReachabilityArea(const vector3_t origin, int client) {
  if (!origin) return 0;
  vector3_t mins, maxs, end;
  AAS_PresenceTypeBoundingBox(PRESENCETYPE_CROUCH, mins, maxs);
  VectorCopy(origin, end);
  end[2] -= 3;
  const bot_trace_t trace = AAS_Trace(origin, mins, maxs, end, client, MOVE_TRACE_MASK);
  // The bot stands on an entity within 3 units below. If its model is a mover with a reachability,
  // the area that link leads to is returned, because the space on a mover need not lie in a useful
  // area of its own.
  if (!trace.startSolid && trace.fraction < 1 && trace.entityNum != kWorldEntity) {
    const int modelnum = AAS_EntityModelindex(trace.entityNum);
    if (BotModelType(modelnum)) {
      const int reachnum = AAS_NextModelReachability(0, modelnum);
      if (reachnum) {
        aasreach_t reach;
        AAS_ReachabilityFromNum(reachnum, &reach);
        return reach.areanum;
      }
    }
  }
  // On the world, in the air or stuck in solid, the bot's own position is what counts.
  if (trace.fraction >= 1 || trace.startSolid || trace.entityNum == kWorldEntity || trace.entityNum == ENTITYNUM_NONE) {
    return BotFuzzyPointReachabilityArea(origin);
  }
  // Standing on some other entity.
  if (AAS_Swimming(origin)) return BotFuzzyPointReachabilityArea(origin);
  const int areanum = BotFuzzyPointReachabilityArea(origin);
  if (areanum && AAS_AreaReachability(areanum)) return areanum;
  VectorCopy(origin, end);
  // When no area fits the position on top of the entity, the floor up to 800 units below stands in
  // for it.
  end[2] -= 800;
  const aasboxtrace_t down = AAS_TraceClientBBox(origin, end, PRESENCETYPE_CROUCH, -1);
  return BotFuzzyPointReachabilityArea(down.startsolid ? origin : down.endpos);
}

// ---------------------------------------------------------------------------
// Route queries
// ---------------------------------------------------------------------------
int BotMovementViewTarget(int movestate, bot_goal_record_t *goal, int travelflags, float lookahead,
                          vector3_t target) {
  move_state_t *ms = BotMoveStateFromHandle(movestate);
  if (!ms || !goal || !target || !ms->lastreachnum || !(lookahead > 0)) return 0;
  vector3_t pos;
  VectorCopy(ms->origin, pos);
  // Length covered so far, carried across the links: with a lookahead of 300, 100 to the link
  // start and 150 along the link leave 50 for what follows.
  float dist = 0;
  int prevarea = ms->lastareanum;
  int reachnum = ms->lastreachnum;
  for (int links = 0; reachnum && links < kMaxViewTargetLinks; links++) {
    aasreach_t reach;
    AAS_ReachabilityFromNum(reachnum, &reach);
    if (!reach.traveltype) return 0;
    BotAddToTarget(pos, reach.start, lookahead, &dist, target);
    if (dist >= lookahead) return 1;
    // The path does not continue in space past a teleporter, so the bot looks at its entrance.
    if (reach.traveltype == REACH_TELEPORT) {
      VectorCopy(reach.start, target);
      return 1;
    }
    // The span of these three link types is left out of the distance, and the walk resumes at the
    // link end.
    if (reach.traveltype != REACH_ELEVATOR && reach.traveltype != REACH_JUMPPAD && reach.traveltype != REACH_FUNCBOB) {
      BotAddToTarget(reach.start, reach.end, lookahead, &dist, target);
      if (dist >= lookahead) return 1;
    }
    VectorCopy(reach.end, pos);
    if (reach.areanum == goal->areanum) {
      BotAddToTarget(pos, goal->origin, lookahead, &dist, target);
      return 1;
    }
    // The routing call wants the area the bot came from, so the old value is saved before prevarea
    // moves on.
    const int from = prevarea;
    prevarea = reach.areanum;
    reachnum = BotGetReachabilityToGoal(reach.end, reach.areanum, ms->lastgoalareanum, from, &ms->avoidreach,
                                        &ms->avoidreachend, &ms->avoidreachtries, goal, travelflags, travelflags);
  }
  return 0;
}

// Walks the route from origin towards the goal and returns in target the first link start or end
// that has a clear line from the goal. A start already inside the goal's area gives 0.
int BotPredictVisiblePosition(const vector3_t origin, int areanum, bot_goal_record_t *goal, int travelflags,
                              vector3_t target) {
  if (!origin || !goal || !target || !areanum || !goal->areanum) return 0;
  // Local avoid data keeps this query from reading or changing that of a bot.
  int avoidreach = 0, avoidreachtries = 0;
  float avoidreachend = 0;
  vector3_t pos;
  VectorCopy(origin, pos);
  int prevarea = areanum;
  for (int links = 0; links < kMaxVisibleLinks; links++) {
    if (areanum == goal->areanum) return 0;
    const int reachnum = BotGetReachabilityToGoal(pos, areanum, goal->areanum, prevarea, &avoidreach,
                                                  &avoidreachend, &avoidreachtries, goal, travelflags, travelflags);
    if (!reachnum) return 0;
    aasreach_t reach;
    AAS_ReachabilityFromNum(reachnum, &reach);
    if (PointTrace(goal->origin, reach.start, goal->entitynum).fraction >= 1) {
      VectorCopy(reach.start, target);
      return 1;
    }
    // The end of a link into the goal's area is accepted even if the trace is blocked, since the
    // route has arrived.
    if (PointTrace(goal->origin, reach.end, goal->entitynum).fraction >= 1 || reach.areanum == goal->areanum) {
      VectorCopy(reach.end, target);
      return 1;
    }
    prevarea = areanum;
    areanum = reach.areanum;
    VectorCopy(reach.end, pos);
  }
  return 0;
}
