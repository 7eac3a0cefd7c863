// The travel handlers: one per reachability type, each issuing one frame of
// a bot's elementary actions towards the end of the link it follows, plus
// the finishing handlers that steer a bot in the air after it started a
// link. They keep their memory in the move state (the jump mark, the
// grapple fields, the time-out they zero to force a new choice).
//
// Mover links carry the mover in the face number: the low 16 bits are the
// inline model number. A bobbing-platform link also carries the axis of
// motion in the high 16 bits (0x1 x, 0x2 y, neither z) and, in the edge
// number, two signed 16-bit coordinates on that axis: the high half the
// platform centre at the start position, the low half at the end position.
#include "botlib/ai/move_travel.h"

#include <cmath>
#include <cstring>

#include "botlib/actions.h"
#include "botlib/ai/fuzzy_weights.h"
#include "botlib/ai/move_ai.h"
#include "botlib/ai/move_travel_parts.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_entities.h"
#include "botlib/nav/nav_mirror.h"
#include "botlib/nav/nav_predict.h"
#include "botlib/nav/nav_reach.h"
#include "botlib/nav/nav_sample.h"
#include "botlib/nav/nav_world.h"

namespace {

// Inline model numbers a mover link may name; anything else is no mover.
constexpr int kMaxMoverModels = 256;

// Engine contents of the liquids the water jump looks for below the bot.
constexpr int kLiquidContents = ENGINE_CONTENTS_WATER | ENGINE_CONTENTS_SLIME | ENGINE_CONTENTS_LAVA;

void ClearResult(move_result_t *result) {
  memset(result, 0, sizeof(*result));
  BotClearMoveResult(result);
}

// to - from with z dropped, normalised; the horizontal distance.
float HorDir(const vector3_t from, const vector3_t to, vector3_t out) {
  out[0] = to[0] - from[0];
  out[1] = to[1] - from[1];
  out[2] = 0;
  return VectorNormalize(out);
}

// to - from normalised, z dropped unless keepz; the length.
float DirTo(const vector3_t from, const vector3_t to, bool keepz, vector3_t out) {
  VectorSubtract(to, from, out);
  if (!keepz) out[2] = 0;
  return VectorNormalize(out);
}

bool Swimming(const move_state_t *ms) { return (ms->moveflags & MOVE_FLAG_SWIMMING) != 0; }

float Min(float a, float b) { return a < b ? a : b; }

void Move(const move_state_t *ms, const vector3_t dir, float speed, move_result_t *result) {
  EA_Move(ms->client, dir, speed);
  VectorCopy(dir, result->movedir);
}

int MoverModel(const aasreach_t *reach) { return BotReachModelNum(reach); }

bool ValidMoverModel(int modelnum) { return modelnum > 0 && modelnum < kMaxMoverModels; }

// The mover's bounds (model bounds moved by its entity's origin) and
// whether an entity carries the model. Without one the zero origin is used.
bool MoverBounds(int modelnum, vector3_t mins, vector3_t maxs, vector3_t origin) {
  VectorClear(mins);
  VectorClear(maxs);
  VectorClear(origin);
  if (!ValidMoverModel(modelnum)) {
    botimport.Print(PRINTTYPE_MESSAGE, "no entity with model %d\n", modelnum);
    return false;
  }
  const bool found = AAS_OriginOfEntityWithModelNum(modelnum, origin) != 0;
  if (!found) {
    botimport.Print(PRINTTYPE_MESSAGE, "no entity with model %d\n", modelnum);
    VectorClear(origin);
  }
  const vector3_t angles = {0, 0, 0};
  AAS_BSPModelMinsMaxsOrigin(modelnum, angles, mins, maxs, nullptr);
  return found;
}

// The centre of the mover's current bounds.
void MoverCenter(const aasreach_t *reach, vector3_t center) {
  vector3_t mins, maxs, origin;
  MoverBounds(MoverModel(reach), mins, maxs, origin);
  for (int k = 0; k < 3; k++) center[k] = origin[k] + (mins[k] + maxs[k]) * 0.5f;
}

// The side correction of a bot climbing a ladder: steps left or right
// when the point 18 ahead of it along the facing strays more than 2 units
// from the ladder line at the bot's height.
void LadderSideCorrection(const move_state_t *ms, const aasreach_t *reach, const vector3_t facing,
                          const vector3_t facingangles, bool bounded) {
  vector3_t p, a, b, line, k, off;
  VectorMA(ms->origin, 18, facing, p);
  VectorSet(a, reach->start[0], reach->start[1], ms->origin[2]);
  VectorSet(b, reach->end[0], reach->end[1], ms->origin[2]);
  VectorSubtract(b, a, line);
  VectorNormalize(line);
  VectorMA(a, -32, line, a);
  VectorMA(b, 32, line, b);
  if (bounded) {
    ProjectPointOntoVectorBounded(p, a, b, k);
  } else {
    ProjectPointOntoVector(p, a, b, k);
  }
  VectorSubtract(k, p, off);
  if (VectorLength(off) > 2) {
    vector3_t right;
    AngleVectors(facingangles, nullptr, right, nullptr);
    if (DotProduct(right, off) <= 0) {
      EA_MoveLeft(ms->client);
    } else {
      EA_MoveRight(ms->client);
    }
  }
}

// The look-up of the hook model, and whether hooks are lasers (no entity).
int HookModelIndex() {
  if (LibVarValue("laserhook", "0") != 0) return 0;
  return AAS_IndexFromModel("models/weapons/grapple/hook/tris.md2");
}

void GrappleRelease(move_state_t *ms) {
  EA_Command(ms->client, "hookoff");
  ms->reachtimeout = 0;
  ms->moveflags &= ~MOVE_FLAG_GRAPPLE_OUT;
  ms->moveflags |= MOVE_FLAG_GRAPPLE_RELEASED;
}

// The elevator's and the bobbing platform's approach from farther than 64
// units, once the mover is known to be where the bot can board it: along
// the link start's direction or straight at the mover's centre at the
// link start height, whichever reaches it.
void BoardMover(move_state_t *ms, aasreach_t *reach, const vector3_t hordir, float dist,
                move_result_t *result) {
  vector3_t center, w, dir;
  MoverBottomCenter(reach, center);
  const float dc = DirTo(ms->origin, center, Swimming(ms), w);
  float d = dist;
  if (dist < 20 || dc < dist || DotProduct(hordir, w) < 0) {
    VectorCopy(w, dir);
    d = dc;
  } else {
    VectorCopy(hordir, dir);
  }
  BotCheckBlocked(ms, dir, 0, result);
  if (!Swimming(ms) && !BotCheckBarrierJump(ms, dir, 50)) Move(ms, dir, 6 * Min(d, 60), result);
  if (Swimming(ms)) result->flags |= MOVE_RESULT_SWIM_VIEW;
}

// Waiting near a mover that is elsewhere: keeps heading for the link start.
void WaitForMover(move_state_t *ms, const vector3_t hordir, float dist, move_result_t *result) {
  BotCheckBlocked(ms, hordir, 0, result);
  if (!Swimming(ms) && !BotCheckBarrierJump(ms, hordir, 50)) {
    const float speed = 6 * Min(dist, 60);
    if (speed > 5) Move(ms, hordir, speed, result);
  }
  if (Swimming(ms)) result->flags |= MOVE_RESULT_SWIM_VIEW;
  result->flags |= MOVE_RESULT_WAITING;
  result->type = 1;
}

// Off the mover within 64 units of the link's end: the ride is over, straight
// at the end (the direction is not normalised), and a new link choice next
// frame. (Near the link's start instead, the bot would stop beside the
// mover for good: boarding happens only farther from the start.)
void ApproachMoverEnd(move_state_t *ms, const aasreach_t *reach, move_result_t *result) {
  vector3_t v;
  VectorSubtract(reach->end, ms->origin, v);
  const float d = VectorLength(v);
  if (Swimming(ms) || !BotCheckBarrierJump(ms, v, 50)) {
    const float speed = 6 * Min(d, 60);
    if (speed > 5) EA_Move(ms->client, v, speed);
  }
  VectorCopy(v, result->movedir);
  if (Swimming(ms)) result->flags |= MOVE_RESULT_SWIM_VIEW;
  ms->reachtimeout = 0;
}

// On the mover but not yet where it leaves for the link end: to its centre.
void StayOnMover(move_state_t *ms, const aasreach_t *reach, move_result_t *result) {
  vector3_t center, hordir;
  MoverCenter(reach, center);
  const float d = HorDir(ms->origin, center, hordir);
  if (d > 10) Move(ms, hordir, 4 * Min(d, 100), result);
}

// The mover is where the link leaves it: off towards the link end.
void LeaveMover(move_state_t *ms, const aasreach_t *reach, move_result_t *result) {
  vector3_t hordir;
  HorDir(ms->origin, reach->end, hordir);
  if (!BotCheckBarrierJump(ms, hordir, 100)) Move(ms, hordir, 400, result);
}

}  // namespace

// ---------------------------------------------------------------------------
// Ground and water
// ---------------------------------------------------------------------------
move_result_t BotTravel_Walk(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t hordir;
  float dist = HorDir(ms->origin, reach->start, hordir);
  BotCheckBlocked(ms, hordir, 1, &result);
  if (dist < 32) dist = HorDir(ms->origin, reach->end, hordir);
  const int presence = AAS_AreaPresenceType(reach->areanum);
  if ((presence & PRESENCETYPE_CROUCH) && !(presence & PRESENCETYPE_NORMAL) && dist < 20) EA_Crouch(ms->client);
  const float gap = BotGapDistance(ms->origin, hordir, ms->entitynum);
  float speed;
  if (ms->moveflags & MOVE_FLAG_WALK) {
    EA_Walk(ms->client);
    speed = gap > 0 ? gap + 20 : 200;
  } else {
    speed = gap > 0 ? 2 * gap + 40 : 400;
  }
  Move(ms, hordir, speed, &result);
  return result;
}

move_result_t BotFinishTravel_Walk(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t hordir;
  const float dist = HorDir(ms->origin, reach->end, hordir);
  Move(ms, hordir, 3 * Min(dist, 100), &result);
  return result;
}

move_result_t BotTravel_Crouch(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t hordir;
  HorDir(ms->origin, reach->end, hordir);
  BotCheckBlocked(ms, hordir, 1, &result);
  EA_Crouch(ms->client);
  Move(ms, hordir, 400, &result);
  return result;
}

move_result_t BotTravel_BarrierJump(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t hordir;
  const float dist = HorDir(ms->origin, reach->start, hordir);
  BotCheckBlocked(ms, hordir, 1, &result);
  float speed;
  if (dist >= 12) {
    speed = 4 * Min(dist, 90) + 40;
  } else {
    EA_Jump(ms->client);
    HorDir(reach->start, reach->end, hordir);
    speed = 400;
  }
  Move(ms, hordir, speed, &result);
  return result;
}

move_result_t BotFinishTravel_BarrierJump(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  if (ms->velocity[2] < 250) {
    vector3_t across, target, hordir;
    HorDir(reach->start, reach->end, across);
    VectorMA(reach->end, 32, across, target);
    const float dist = HorDir(ms->origin, target, hordir);
    BotCheckBlocked(ms, hordir, 1, &result);
    Move(ms, hordir, 6 * Min(dist, 60), &result);
  } else if (AAS_AreaPresenceType(reach->areanum) & PRESENCETYPE_CROUCH) {
    EA_Crouch(ms->client);
  }
  return result;
}

move_result_t BotTravel_Jump(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t runstart, u;
  AAS_JumpReachRunStart(reach, runstart);
  HorDir(reach->start, runstart, u);
  // The run-up point: as far back along u as the start area reaches, in
  // steps of 10 up to 80.
  int m = 0;
  for (int n = 10; n <= 80; n += 10) {
    vector3_t p;
    VectorMA(reach->start, static_cast<float>(n), u, p);
    p[2] = reach->start[2] + 2;
    if (AAS_PointAreaNum(p) != ms->reachstartarea) break;
    m = n;
  }
  vector3_t runpoint, a, b, hordir;
  VectorMA(reach->start, static_cast<float>(m), u, runpoint);
  const float da = HorDir(reach->start, ms->origin, a);
  const float db = HorDir(runpoint, ms->origin, b);
  if (DotProduct(a, b) < -0.8f || db < 12) {
    HorDir(ms->origin, reach->end, hordir);
    if (da < 24) {
      EA_Jump(ms->client);
    } else if (da < 32) {
      EA_DelayedJump(ms->client);
    }
    Move(ms, hordir, 600, &result);
    ms->jumpedreach = ms->lastreachnum;
  } else {
    HorDir(ms->origin, runpoint, hordir);
    Move(ms, hordir, 5 * Min(db, 80), &result);
  }
  return result;
}

move_result_t BotFinishTravel_Jump(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  if (!ms->jumpedreach) return result;
  vector3_t hordir, u;
  const float dist = HorDir(ms->origin, reach->end, hordir);
  HorDir(reach->start, reach->end, u);
  // Past the end point and near it: let the fall finish.
  if (DotProduct(u, hordir) < -0.5f && dist < 24) return result;
  Move(ms, hordir, 800, &result);
  return result;
}

move_result_t BotTravel_WalkOffLedge(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t dir, hordir, across;
  DirTo(ms->origin, reach->start, true, dir);
  BotCheckBlocked(ms, dir, 1, &result);
  const float len = HorDir(reach->start, reach->end, across);
  VectorSubtract(reach->end, reach->start, across);
  across[2] = 0;
  const float dist = HorDir(ms->origin, reach->start, hordir);
  float speed;
  if (dist < 72 && DotProduct(across, hordir) < 0) {
    // Past the start: off the ledge at the speed that lands on the end.
    HorDir(reach->start, reach->end, hordir);
    if (len < 20) {
      speed = 100;
    } else if (!AAS_HorizontalVelocityForJump(0, reach->start, reach->end, &speed)) {
      speed = 400;
    }
    EA_Crouch(ms->client);
  } else if (len >= 20) {
    speed = dist < 128 ? 3.125f * dist : 400;
  } else {
    speed = 4 * Min(dist, 64) + 144;
  }
  BotCheckBlocked(ms, hordir, 1, &result);
  Move(ms, hordir, speed, &result);
  return result;
}

int BotAirControl(const vector3_t origin, const vector3_t velocity, const vector3_t goal, vector3_t dir,
                  float *speed) {
  vector3_t org, vel;
  VectorCopy(origin, org);
  VectorCopy(velocity, vel);
  for (int i = 0; i < 50; i++) {
    vel[2] -= sv_gravity * 0.1f;
    vector3_t next;
    VectorMA(org, 0.1f, vel, next);
    if (vel[2] < 0 && next[2] < goal[2]) {
      // Where the path crosses the goal height within this step.
      const float frac = (goal[2] - org[2]) / (next[2] - org[2]);
      vector3_t cross;
      for (int k = 0; k < 3; k++) cross[k] = org[k] + frac * (next[k] - org[k]);
      VectorSubtract(goal, cross, dir);
      const float dist = VectorNormalize(dir);
      *speed = 13 * Min(dist, 32);
      return 1;
    }
    VectorCopy(next, org);
  }
  VectorClear(dir);
  *speed = 400;
  return 0;
}

move_result_t BotFinishTravel_WalkOffLedge(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t dir, v, target, hordir;
  DirTo(ms->origin, reach->end, true, dir);
  BotCheckBlocked(ms, dir, 1, &result);
  const float dist = HorDir(ms->origin, reach->end, v);
  if (dist <= 16) {
    VectorCopy(reach->end, target);
  } else {
    VectorMA(reach->end, 16, v, target);
  }
  float speed;
  if (!BotAirControl(ms->origin, ms->velocity, target, hordir, &speed)) {
    VectorCopy(v, hordir);
    speed = 400;
  }
  EA_Crouch(ms->client);
  Move(ms, hordir, speed, &result);
  return result;
}

move_result_t BotTravel_Swim(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t dir;
  DirTo(ms->origin, reach->start, true, dir);
  BotCheckBlocked(ms, dir, 1, &result);
  Move(ms, dir, 400, &result);
  vectoangles(dir, result.idealviewangles);
  result.flags |= MOVE_RESULT_SWIM_VIEW;
  return result;
}

move_result_t BotTravel_WaterJump(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t dir, hordir;
  VectorSubtract(reach->end, ms->origin, dir);
  dir[2] += 15 + 80 * (bot_random() - 0.5f);
  VectorNormalize(dir);
  const float h = HorDir(ms->origin, reach->end, hordir);
  EA_MoveForward(ms->client);
  if (h < 40) EA_MoveUp(ms->client);
  vectoangles(dir, result.idealviewangles);
  result.flags |= MOVE_RESULT_VIEW_SET;
  VectorCopy(dir, result.movedir);
  return result;
}

move_result_t BotFinishTravel_WaterJump(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  if (ms->moveflags & MOVE_FLAG_WATERJUMP) return result;
  vector3_t below;
  VectorCopy(ms->origin, below);
  below[2] -= 32;
  if (!(AAS_PointContents(below) & kLiquidContents)) return result;
  vector3_t dir;
  VectorSubtract(reach->end, ms->origin, dir);
  dir[0] += 20 * (bot_random() - 0.5f);
  dir[1] += 20 * (bot_random() - 0.5f);
  dir[2] += 70 + 20 * (bot_random() - 0.5f);
  VectorNormalize(dir);
  Move(ms, dir, 400, &result);
  vectoangles(dir, result.idealviewangles);
  result.flags |= MOVE_RESULT_VIEW_SET;
  return result;
}

move_result_t BotTravel_Teleport(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  if (ms->moveflags & MOVE_FLAG_TELEPORTED) return result;
  vector3_t dir;
  const float dist = DirTo(ms->origin, reach->start, Swimming(ms), dir);
  BotCheckBlocked(ms, dir, 1, &result);
  Move(ms, dir, dist < 30 ? 200 : 400, &result);
  if (Swimming(ms)) result.flags |= MOVE_RESULT_SWIM_VIEW;
  return result;
}

move_result_t BotTravel_JumpPad(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t hordir;
  HorDir(ms->origin, reach->start, hordir);
  BotCheckBlocked(ms, hordir, 1, &result);
  Move(ms, hordir, 400, &result);
  return result;
}

move_result_t BotFinishTravel_JumpPad(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t hordir;
  float speed;
  if (!BotAirControl(ms->origin, ms->velocity, reach->end, hordir, &speed)) {
    HorDir(ms->origin, reach->end, hordir);
    speed = 400;
  }
  BotCheckBlocked(ms, hordir, 1, &result);
  Move(ms, hordir, speed, &result);
  return result;
}

// ---------------------------------------------------------------------------
// Ladders
// ---------------------------------------------------------------------------
move_result_t BotTravel_Ladder(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  const bool grounded = (ms->moveflags & MOVE_FLAG_ONGROUND) && !(ms->moveflags & MOVE_FLAG_AGAINSTLADDER);
  vector3_t u, segstart, segend, p, hordir;
  HorDir(reach->start, reach->end, u);
  VectorMA(reach->start, -24, u, segstart);
  VectorSet(segend, reach->end[0], reach->end[1], reach->start[2]);
  if (reach->end[2] >= reach->start[2]) {
    if (grounded) {
      // To the foot of the ladder, then onto it facing the way up.
      ProjectPointOntoVectorBounded(ms->origin, segstart, segend, p);
      float dist = HorDir(ms->origin, p, hordir);
      if (dist < 16) {
        dist = HorDir(ms->origin, reach->end, hordir);
        vectoangles(hordir, result.idealviewangles);
        result.flags |= MOVE_RESULT_VIEW_SET;
      }
      Move(ms, hordir, 6 * Min(dist, 50) + 100, &result);
    } else {
      vectoangles(u, result.idealviewangles);
      result.flags |= MOVE_RESULT_VIEW_SET;
      const vector3_t still = {0, 0, 0};
      EA_Move(ms->client, still, 0);
      EA_MoveForward(ms->client);
      LadderSideCorrection(ms, reach, u, result.idealviewangles, true);
      DirTo(reach->start, reach->end, true, result.movedir);
    }
    return result;
  }
  if (grounded) {
    // To the top of the ladder, turning round to climb down it backwards.
    ProjectPointOntoVectorBounded(ms->origin, segstart, segend, p);
    const float dist = HorDir(ms->origin, p, hordir);
    float speed = 2 * Min(dist, 150) + 100;
    if (dist < 64) {
      vector3_t back;
      VectorNegate(u, back);
      vectoangles(back, result.idealviewangles);
      result.flags |= MOVE_RESULT_VIEW_SET;
      if (dist < 4) {
        HorDir(ms->origin, reach->end, hordir);
        speed = 100;
        result.idealviewangles[PITCH] = 45;
      }
    }
    Move(ms, hordir, speed, &result);
    return result;
  }
  vector3_t facing, across;
  VectorCopy(u, facing);
  VectorSubtract(reach->end, reach->start, across);
  across[2] = 0;
  if (VectorLength(across) >= 3.1f) VectorNegate(facing, facing);
  vectoangles(facing, result.idealviewangles);
  result.flags |= MOVE_RESULT_VIEW_SET;
  const vector3_t still = {0, 0, 0};
  EA_Move(ms->client, still, 0);
  EA_MoveBack(ms->client);
  LadderSideCorrection(ms, reach, facing, result.idealviewangles, false);
  VectorCopy(u, result.movedir);
  return result;
}

// ---------------------------------------------------------------------------
// Weapon jumps
// ---------------------------------------------------------------------------
move_result_t BotTravel_RocketJump(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t hordir;
  const float dist = HorDir(ms->origin, reach->start, hordir);
  if (dist < 5) {
    HorDir(ms->origin, reach->end, hordir);
    EA_Jump(ms->client);
    EA_Attack(ms->client);
    Move(ms, hordir, 800, &result);
    ms->jumpedreach = ms->lastreachnum;
  } else {
    Move(ms, hordir, 5 * Min(dist, 80), &result);
  }
  // Looking straight down with the rocket launcher for the shot.
  vector3_t view;
  vectoangles(hordir, view);
  view[PITCH] = 90;
  EA_View(ms->client, view);
  EA_SelectWeapon(ms->client, 5);
  result.weapon = 5;
  result.flags |= MOVE_RESULT_VIEW_APPLIED | MOVE_RESULT_WEAPON_SET;
  VectorCopy(view, result.idealviewangles);
  return result;
}

move_result_t BotTravel_BFGJump(move_state_t *, aasreach_t *) {
  move_result_t result;
  ClearResult(&result);
  return result;
}

move_result_t BotFinishTravel_WeaponJump(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  if (!ms->jumpedreach) return result;
  vector3_t hordir;
  HorDir(ms->origin, reach->end, hordir);
  Move(ms, hordir, 800, &result);
  return result;
}

// ---------------------------------------------------------------------------
// Grapple
// ---------------------------------------------------------------------------
int GrappleState(move_state_t *, aasreach_t *reach) {
  const int hookmodel = HookModelIndex();
  // A model index of 0 is no model: nothing in the mirror is a hook then.
  if (hookmodel <= 0) return 0;
  for (int ent = AAS_NextEntity(0); ent; ent = AAS_NextEntity(ent)) {
    aasentityinfo_t info;
    AAS_EntityInfo(ent, &info);
    if (info.modelindex != hookmodel) continue;
    if (!VectorCompare(info.origin, info.lastvisorigin)) return 1;
    if (Distance(info.origin, reach->end) < 32) return 2;
  }
  return 0;
}

move_result_t BotTravel_Grapple(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  if (ms->moveflags & MOVE_FLAG_GRAPPLE_RELEASED) {
    EA_Command(ms->client, "hookoff");
    ms->moveflags &= ~MOVE_FLAG_GRAPPLE_OUT;
    return result;
  }
  const float now = AAS_Time();
  if (ms->moveflags & MOVE_FLAG_GRAPPLE_OUT) {
    const int state = GrappleState(ms, reach);
    vector3_t hordir;
    const float dist = HorDir(ms->origin, reach->end, hordir);
    if (state == 0 || (state == 2 && dist >= 48 && dist > ms->lasthookdist - 2)) {
      // The hook is not pulling the bot closer: hold it a moment, then let go.
      if (ms->hookseentime >= now - 0.4f) {
        ms->lasthookdist = dist;
      } else {
        GrappleRelease(ms);
      }
    } else if (dist >= 48) {
      ms->hookseentime = now;
      ms->lasthookdist = dist;
    } else {
      if (ms->lasthookdist - dist < 1) GrappleRelease(ms);
      ms->lasthookdist = dist;
    }
    return result;
  }
  ms->hookseentime = now;
  vector3_t dir, eye, aim;
  const float dist = DirTo(ms->origin, reach->start, Swimming(ms), dir);
  VectorAdd(ms->origin, ms->viewoffset, eye);
  VectorSubtract(reach->end, eye, aim);
  vectoangles(aim, result.idealviewangles);
  result.flags |= MOVE_RESULT_VIEW_SET;
  const float dpitch = AngleDelta(ms->viewangles[PITCH], result.idealviewangles[PITCH]);
  const float dyaw = AngleDelta(ms->viewangles[YAW], result.idealviewangles[YAW]);
  if (dist < 5 && std::fabs(dpitch) < 2 && std::fabs(dyaw) < 2) {
    EA_Command(ms->client, "hookon");
    ms->moveflags |= MOVE_FLAG_GRAPPLE_OUT;
    ms->lasthookdist = 999999;
  } else {
    BotCheckBlocked(ms, dir, 1, &result);
    Move(ms, dir, dist < 70 ? 4 * dist : 400, &result);
  }
  const int area = AAS_PointAreaNum(ms->origin);
  if (area && area != ms->reachstartarea) ms->reachtimeout = 0;
  return result;
}

// ---------------------------------------------------------------------------
// Elevators and bobbing platforms
// ---------------------------------------------------------------------------
int BotOnMover(const vector3_t origin, int entnum, aasreach_t *reach) {
  const int modelnum = MoverModel(reach);
  vector3_t mins, maxs, modelorigin;
  MoverBounds(modelnum, mins, maxs, modelorigin);
  if (!ValidMoverModel(modelnum)) return 0;
  for (int k = 0; k < 3; k++) {
    mins[k] += modelorigin[k];
    maxs[k] += modelorigin[k];
  }
  for (int k = 0; k < 2; k++) {
    mins[k] -= 16;
    maxs[k] += 16;
  }
  // Horizontally only: a bot standing on the platform has its origin above
  // the platform's top; the trace below decides whether it stands on it.
  for (int k = 0; k < 2; k++) {
    if (origin[k] < mins[k] || origin[k] > maxs[k]) return 0;
  }
  const vector3_t boxmins = {-16, -16, -8}, boxmaxs = {16, 16, 8};
  vector3_t top, bottom;
  VectorCopy(origin, top);
  top[2] += 24;
  VectorCopy(origin, bottom);
  bottom[2] -= 48;
  const bot_trace_t trace = AAS_Trace(top, boxmins, boxmaxs, bottom, entnum, ENGINE_MASK_PLAYERSOLID);
  if (trace.startSolid || trace.allSolid) return 0;
  if (trace.entityNum < 0 || trace.entityNum == ENTITYNUM_NONE || trace.entityNum == AAS_WORLD_ENTITY) return 0;
  return AAS_EntityModelNum(trace.entityNum) == modelnum;
}

void MoverBottomCenter(aasreach_t *reach, vector3_t bottomcenter) {
  MoverCenter(reach, bottomcenter);
  bottomcenter[2] = reach->start[2];
}

int MoverDown(aasreach_t *reach) {
  vector3_t mins, maxs, origin;
  if (!MoverBounds(MoverModel(reach), mins, maxs, origin)) return 0;
  return reach->start[2] > origin[2] + maxs[2];
}

move_result_t BotTravel_Elevator(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  if (BotOnMover(ms->origin, ms->entitynum, reach)) {
    // The platform is up when the bot stands at the link end's height
    // (whole units).
    const int dz = static_cast<int>(ms->origin[2] - reach->end[2]);
    if (std::abs(dz) < sv_maxbarrier) {
      LeaveMover(ms, reach, &result);
    } else {
      StayOnMover(ms, reach, &result);
    }
    return result;
  }
  if (Distance(ms->origin, reach->end) < 64) {
    ApproachMoverEnd(ms, reach, &result);
    return result;
  }
  vector3_t hordir;
  const float dist = DirTo(ms->origin, reach->start, Swimming(ms), hordir);
  if (MoverDown(reach)) {
    BoardMover(ms, reach, hordir, dist, &result);
  } else {
    WaitForMover(ms, hordir, dist, &result);
  }
  return result;
}

move_result_t BotFinishTravel_Elevator(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t center, b, t, dir;
  MoverBottomCenter(reach, center);
  VectorSubtract(center, ms->origin, b);
  VectorSubtract(reach->end, ms->origin, t);
  if (std::fabs(t[2]) <= std::fabs(b[2])) {
    VectorCopy(t, dir);
  } else {
    VectorCopy(b, dir);
  }
  VectorNormalize(dir);
  EA_Move(ms->client, dir, 300);
  return result;
}

int BotFuncBobStartEnd(aasreach_t *reach, vector3_t start, vector3_t end, vector3_t origin) {
  VectorClear(start);
  VectorClear(end);
  VectorClear(origin);
  const int modelnum = MoverModel(reach);
  vector3_t entorigin;
  if (!ValidMoverModel(modelnum) || !AAS_OriginOfEntityWithModelNum(modelnum, entorigin)) {
    botimport.Print(PRINTTYPE_MESSAGE, "BotFuncBobStartEnd: no entity with model %d\n", modelnum);
    return 0;
  }
  const vector3_t angles = {0, 0, 0};
  vector3_t mins, maxs, mid;
  AAS_BSPModelMinsMaxsOrigin(modelnum, angles, mins, maxs, nullptr);
  for (int k = 0; k < 3; k++) mid[k] = (mins[k] + maxs[k]) * 0.5f;
  VectorCopy(mid, start);
  VectorCopy(mid, end);
  VectorCopy(mid, origin);
  const int axisbits = (reach->facenum >> 16) & 0xFFFF;
  const int axis = (axisbits & 0x1) ? 0 : (axisbits & 0x2) ? 1 : 2;
  start[axis] = static_cast<short>((reach->edgenum >> 16) & 0xFFFF);
  end[axis] = static_cast<short>(reach->edgenum & 0xFFFF);
  origin[axis] += entorigin[axis];
  return 1;
}

move_result_t BotTravel_FuncBobbing(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t bobstart, bobend, boborigin;
  BotFuncBobStartEnd(reach, bobstart, bobend, boborigin);
  if (BotOnMover(ms->origin, ms->entitynum, reach)) {
    if (Distance(bobend, boborigin) < 24) {
      LeaveMover(ms, reach, &result);
    } else {
      StayOnMover(ms, reach, &result);
    }
    return result;
  }
  if (Distance(ms->origin, reach->end) < 64) {
    ApproachMoverEnd(ms, reach, &result);
    return result;
  }
  vector3_t hordir;
  const float dist = DirTo(ms->origin, reach->start, Swimming(ms), hordir);
  if (Distance(bobstart, boborigin) < 16) {
    BoardMover(ms, reach, hordir, dist, &result);
  } else {
    WaitForMover(ms, hordir, dist, &result);
  }
  return result;
}

move_result_t BotFinishTravel_FuncBobbing(move_state_t *ms, aasreach_t *reach) {
  move_result_t result;
  ClearResult(&result);
  vector3_t bobstart, bobend, boborigin, dir;
  BotFuncBobStartEnd(reach, bobstart, bobend, boborigin);
  if (Distance(bobend, boborigin) < 16) {
    const float dist = DirTo(ms->origin, reach->end, Swimming(ms), dir);
    const float speed = 6 * Min(dist, 60);
    if (speed > 5) Move(ms, dir, speed, &result);
    if (Swimming(ms)) result.flags |= MOVE_RESULT_SWIM_VIEW;
  } else {
    vector3_t center;
    MoverBottomCenter(reach, center);
    const float dist = DirTo(ms->origin, center, Swimming(ms), dir);
    if (dist > 5) Move(ms, dir, 4 * Min(dist, 100), &result);
  }
  return result;
}
