// Movement prediction and the shared physics rules. Inside the prediction
// loop a velocity is the displacement of one frame (velocity times the
// frame time); the results are converted back to units per second. All
// collision is the engine trace with the standing box; the area tree is
// only asked which area a point lies in and which areas a line crosses.
#include "botlib/nav/nav_predict.h"

#include <cmath>
#include <cstring>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_debug.h"
#include "botlib/nav/nav_entities.h"
#include "botlib/nav/nav_sample.h"

namespace {

constexpr int ENGINE_CONTENTS_LIQUID = ENGINE_CONTENTS_LAVA | ENGINE_CONTENTS_SLIME | ENGINE_CONTENTS_WATER;
// Traces a frame may use before the prediction gives up.
constexpr int MAX_FRAME_TRACES = 20;
// Areas listed for the area-entry event per movement trace.
constexpr int ENTER_AREA_LIST = 20;

// The area of a point; 0 while no world is loaded (the prediction runs on
// engine traces and does not need one).
int AreaAt(const vector3_t point) { return aasworld->loaded ? AAS_PointAreaNum(point) : 0; }

// Null without a loaded world or for a number outside the settings array. AreaPresence and
// AreaContents turn that null into 0, so the prediction runs without a world: no area flag then
// raises an event and every presence type comes out as 0.
const aasareasettings_t *Settings(int areanum) {
  if (!aasworld->loaded || !aasworld->areasettings) return nullptr;
  if (areanum < 0 || areanum >= aasworld->numareasettings) return nullptr;
  return &aasworld->areasettings[areanum];
}

int AreaPresence(int areanum) {
  const aasareasettings_t *settings = Settings(areanum);
  return settings ? settings->presencetype : 0;
}

int AreaContents(int areanum) {
  const aasareasettings_t *settings = Settings(areanum);
  return settings ? settings->contents : 0;
}

// Removes the part of v along the unit normal n one axis at a time, each
// with the dot product of the components already changed.
void ClipAxisByAxis(vector3_t v, const vector3_t n) {
  // The dot product is taken anew for each axis, so the order x, y, z affects the result. Against
  // the normal (0, 0, 1) just the z part goes to 0. Against (0.6, 0, 0.8) the vector (10, 0, 0)
  // becomes (6.4, 0, -3.07), where one shared dot product would give -4.8 for z.
  for (int k = 0; k < 3; k++) v[k] -= n[k] * DotProduct(v, n);
}

}  // namespace

// velocity is a frame's displacement while wishspeed is in units per second, hence the division by
// frametime on the way in and the product with it on the way out. wishdir has to be of unit
// length. With frametime 0.1, 30 units along wishdir count as 300 per second; a wishspeed of 400
// leaves 100 to add, which makes 40 units per frame at most.
void AAS_Accelerate(vector3_t velocity, float frametime, const vector3_t wishdir, float wishspeed, float accelerate) {
  const float addspeed = wishspeed - DotProduct(velocity, wishdir) / frametime;
  // Already as fast as wished along wishdir: nothing is added, and nothing is taken away either.
  // Slowing down is left to friction.
  if (addspeed <= 0) return;
  float accelspeed = accelerate * frametime * wishspeed;
  if (accelspeed > addspeed) accelspeed = addspeed;
  for (int k = 0; k < 3; k++) velocity[k] += wishdir[k] * accelspeed * frametime;
}

// Horizontal only; the vertical part is left to gravity, also while swimming. The displacement is
// scaled by new speed over old speed, so its direction stays. With friction 6 and frametime 0.1,
// 300 units per second lose 180 and the displacement is scaled by 0.4.
void AAS_ApplyFriction(vector3_t velocity, float friction, float stopspeed, float frametime) {
  const float speed = sqrtf(velocity[0] * velocity[0] + velocity[1] * velocity[1]) / frametime;
  // A body at rest would divide by zero below.
  if (speed == 0) return;
  // Below stopspeed the loss is that of stopspeed, so a slow body comes to a full stop instead of
  // creeping on: with stopspeed 100, friction 6 and frametime 0.1, a speed of 50 loses 60 and is
  // held at 0.
  const float control = speed < stopspeed ? stopspeed : speed;
  float newspeed = speed - frametime * control * friction;
  if (newspeed < 0) newspeed = 0;
  newspeed /= speed;
  velocity[0] *= newspeed;
  velocity[1] *= newspeed;
}

void AAS_AirControl() {}

int AAS_OnGround(const vector3_t origin, int presencetype, int passent) {
  vector3_t mins, maxs, end;
  AAS_PresenceTypeBoundingBox(presencetype, mins, maxs);
  VectorCopy(origin, end);
  end[2] -= 10;
  const bot_trace_t trace = AAS_Trace(origin, mins, maxs, end, passent, ENGINE_MASK_PLAYERSOLID);
  // A box that starts in solid space counts as standing.
  if (trace.startSolid) return 1;
  if (trace.fraction >= 1.0f) return 0;
  if (origin[2] - trace.endPos[2] > 10) return 0;
  // phys_maxsteepness is compared with the z part of the unit normal, so it is a lower bound: 1 is
  // level floor, and a smaller value admits steeper slopes.
  return trace.plane.normal[2] >= aassettings.phys_maxsteepness;
}

// Samples a point 2 units under the origin, the same test the prediction loop makes at the start
// of each frame. A null origin is not swimming.
int AAS_Swimming(const vector3_t origin) {
  if (!origin) return 0;
  vector3_t testorg;
  VectorCopy(origin, testorg);
  testorg[2] -= 2;
  return (AAS_PointContents(testorg) & ENGINE_CONTENTS_LIQUID) != 0;
}

// Moves origin in place, by 100 units at most. The result 1 says that the start was free, not that
// a floor was met: over a deeper drop the origin ends up 100 units lower. On 0 the origin is
// unchanged.
int AAS_DropToFloor(vector3_t origin, const vector3_t mins, const vector3_t maxs) {
  vector3_t end;
  VectorCopy(origin, end);
  end[2] -= 100;
  const bot_trace_t trace = AAS_Trace(origin, mins, maxs, end, 0, ENGINE_MASK_PLAYERSOLID);
  if (trace.startSolid) return 0;
  VectorCopy(trace.endPos, origin);
  return 1;
}

int AAS_AgainstLadder(const vector3_t origin, int areanum) {
  if (!aasworld->loaded) return 0;
  int area = AAS_PointAreaNum(origin);
  if (!area) {
    // A point on an area's border or just inside a wall may belong to no area, so points one unit
    // aside are tried in turn; the caller's areanum is used when these fail too.
    static const float kNudges[4][2] = {{1, 0}, {1, 1}, {-1, 1}, {-1, -1}};
    for (const auto &nudge : kNudges) {
      vector3_t p = {origin[0] + nudge[0], origin[1] + nudge[1], origin[2]};
      area = AAS_PointAreaNum(p);
      if (area) break;
    }
    if (!area) area = areanum;
  }
  if (area <= 0 || area >= aasworld->numareas) return 0;
  const aasareasettings_t &settings = aasworld->areasettings[area];
  if (!(settings.areaflags & AAS_AREA_LADDER)) return 0;
  if (!(settings.presencetype & PRESENCETYPE_NORMAL)) return 0;
  const aasarea_t &a = aasworld->areas[area];
  for (int i = 0; i < a.numfaces; i++) {
    const int facenum = aasworld->faceindex[a.firstface + i];
    const aasface_t &face = aasworld->faces[facenum < 0 ? -facenum : facenum];
    if (!(face.faceflags & AAS_FACE_LADDER)) continue;
    // A negative face reference means that the area lies on the back of the face. Planes are
    // stored in opposite pairs, so flipping the lowest bit of the plane number gives the one
    // facing the other way.
    const aasplane_t &plane = aasworld->planes[face.planenum ^ (facenum < 0 ? 1 : 0)];
    // The cast drops the fraction, so the range is wider than the next test suggests: 6.9 becomes
    // 6 and passes, and a distance fails from 7 units on, to either side.
    const int dist = static_cast<int>(DotProduct(origin, plane.normal) - plane.dist);
    if (dist > 6 || dist < -6) continue;
    if (AAS_PointInsideFace(facenum < 0 ? -facenum : facenum, origin, 2)) return 1;
  }
  return 0;
}

// Solves the jump as a rise of t seconds to the top and a fall from there to the end's height.
// With zvel 270 and gravity 800, t is 0.3375 and the top is 45.56 units up; a landing at the
// start's height takes 0.675 seconds, so 135 units need a speed of 200. On a result of 0, speed is
// set to phys_maxvelocity.
int AAS_HorizontalVelocityForJump(float zvel, const vector3_t start, const vector3_t end, float *speed) {
  const float gravity = aassettings.phys_gravity;
  const float maxvelocity = aassettings.phys_maxvelocity;
  const float t = zvel / gravity;
  const float height = start[2] + 0.5f * gravity * t * t - end[2];
  // The end lies above the top of the jump. Leaving here also keeps the square root below from a
  // negative number.
  if (height < 0) {
    *speed = maxvelocity;
    return 0;
  }
  const float dx = end[0] - start[0], dy = end[1] - start[1];
  const float dist = sqrtf(dx * dx + dy * dy);
  const float time = t + sqrtf(height / (0.5f * gravity));
  // A jump that takes no time at all: with nothing to cover no speed is
  // needed, anything else would need an endless one.
  if (time == 0) {
    if (dist == 0) {
      *speed = 0;
      return 1;
    }
    *speed = maxvelocity;
    return 0;
  }
  *speed = dist / time;
  if (*speed > maxvelocity) {
    *speed = maxvelocity;
    return 0;
  }
  return 1;
}

// Adds the push of a blast at the spot hit below to the normal jump velocity. Damage falls by half
// a point per unit of distance, then is halved. With the origin 24 units above a flat floor and a
// radiusdamage of 120, the distance is about 29.1, the halved points 52.7 and the upward share
// 0.949, giving about 400 on top of phys_jumpvel.
float AAS_WeaponJumpZVelocity(const vector3_t origin, float radiusdamage) {
  // Looking straight down; the eye height and the muzzle's drop cancel.
  const vector3_t viewangles = {90, 0, 0};
  vector3_t forward, right, start, end, dir;
  AngleVectors(viewangles, forward, right, nullptr);
  for (int k = 0; k < 3; k++) start[k] = origin[k] + 8 * forward[k] + 8 * right[k];
  for (int k = 0; k < 3; k++) end[k] = start[k] + 500 * forward[k];
  const vector3_t nobox = {0, 0, 0};
  const bot_trace_t trace = AAS_Trace(start, nobox, nobox, end, 1, ENGINE_CONTENTS_SOLID);
  vector3_t mid = {origin[0], origin[1], origin[2] + 4}, v;
  VectorSubtract(trace.endPos, mid, v);
  float points = radiusdamage - 0.5f * VectorLength(v);
  // A hit too far away adds nothing, rather than pulling the jump down.
  if (points < 0) points = 0;
  points *= 0.5f;
  VectorSubtract(origin, trace.endPos, dir);
  VectorNormalize(dir);
  return dir[2] * 8 * points + aassettings.phys_jumpvel;
}

float AAS_RocketJumpZVelocity(const vector3_t origin) { return AAS_WeaponJumpZVelocity(origin, 120); }

// Passes the same radius damage as the rocket jump, so both give the same velocity for the same
// origin.
float AAS_BFGJumpZVelocity(const vector3_t origin) { return AAS_WeaponJumpZVelocity(origin, 120); }

// Each frame applies gravity, friction and the command, moves the box, then tests the events of
// the place reached. Returns 1 both for a stop and for a run through all maxframes;
// move->stopevent tells them apart, being 0 for the latter. Returns 0 for missing vectors, a start
// stuck in solid space or a frame that uses up its traces.
int AAS_PredictClientMovement(aasclientmove_t *move, int entnum, const vector3_t origin, int hitent, int onground,
                              const vector3_t velocity, const vector3_t cmdmove, int cmdframes, int maxframes,
                              float frametime, int stopevent, int stopareanum, int visualize) {
  if (!move) return 0;
  // The game module may pass no vectors; there is nothing to predict then.
  if (!origin || !velocity || !cmdmove) {
    memset(move, 0, sizeof(*move));
    return 0;
  }
  if (visualize) {
    AAS_ClearShownPolygons();
    AAS_ClearShownDebugLines();
  }
  if (frametime <= 0) frametime = 0.1f;
  const float jumpstep = aassettings.phys_jumpvel * frametime;
  // Area 0 stands for no area here, so neither area event can be asked for without a number.
  if (!stopareanum) stopevent &= ~(STOP_ENTERAREA | STOP_HITGROUNDAREA);
  memset(move, 0, sizeof(*move));
  bot_trace_t trace;
  memset(&trace, 0, sizeof(trace));

  vector3_t mins, maxs;
  AAS_PresenceTypeBoundingBox(PRESENCETYPE_NORMAL, mins, maxs);

  // A start overlapping solid space is raised 8 units at a time, twice at
  // most.
  vector3_t org;
  VectorCopy(origin, org);
  org[2] += 0.25f;
  // Traces at 0.25, 8.25 and 16.25 units above the given origin; if the last still starts solid,
  // the prediction fails.
  for (int raised = 0;; raised += 8) {
    const bot_trace_t start = AAS_Trace(org, mins, maxs, org, entnum, ENGINE_MASK_PLAYERSOLID);
    if (!start.startSolid) break;
    if (raised >= 16) {
      move->stopevent = 0;
      return 0;
    }
    org[2] += 8;
  }

  vector3_t vel;
  VectorScale(velocity, frametime, vel);
  int jumpframe = -1;
  int haveslideplane = 0;
  vector3_t lastslideplane = {0, 0, 0};

  // Fills the result of a stop in frame n and reports success.
  auto stop = [&](int event, int n, const vector3_t endpos, int presencetype, const bot_trace_t *last,
                  float endcontents) {
    // vel is captured by reference, so the velocity reported is the one at the moment of the stop.
    // n is the index of the frame being run: an event in the first frame reports 0 frames and a
    // time of 0.
    VectorCopy(endpos, move->endpos);
    VectorScale(vel, 1.0f / frametime, move->velocity);
    if (last) memcpy(&move->trace, last, sizeof(bot_trace_t));
    move->presencetype = presencetype;
    move->stopevent = event;
    move->endcontents = endcontents;
    move->time = n * frametime;
    move->frames = n;
    return 1;
  };

  for (int n = 0; n < maxframes; n++) {
    vector3_t below;
    VectorCopy(org, below);
    below[2] -= 2;
    const int swimming = (AAS_PointContents(below) & ENGINE_CONTENTS_LIQUID) != 0;

    const float gravity = swimming ? aassettings.phys_swimgravity : aassettings.phys_gravity;
    // At a frametime of 0.1 and gravity 800 this takes 8 units off the frame's displacement, which
    // is 80 units per second.
    vel[2] -= gravity * 0.1f * frametime;

    if (swimming) {
      AAS_ApplyFriction(vel, aassettings.phys_swimfriction, aassettings.phys_stopspeed, frametime);
    } else if (onground) {
      AAS_ApplyFriction(vel, aassettings.phys_groundfriction, aassettings.phys_stopspeed, frametime);
    }

    if (cmdframes < 0) {
      // Moving to a point: the wished velocity is set outright every frame.
      vector3_t wish;
      VectorSubtract(cmdmove, org, wish);
      VectorNormalize(wish);
      VectorScale(wish, aassettings.phys_maxwalkvelocity * frametime, wish);
      vel[0] = wish[0];
      vel[1] = wish[1];
      // Out of liquid the vertical part stays with gravity, so a target higher up does not lift
      // the body.
      if (swimming) vel[2] = wish[2];
    } else if (n < cmdframes) {
      vector3_t wishdir;
      VectorCopy(cmdmove, wishdir);
      float maxspeed = aassettings.phys_maxwalkvelocity;
      float accelerate;
      if (swimming) {
        maxspeed = aassettings.phys_maxswimvelocity;
        accelerate = aassettings.phys_swimaccelerate;
      } else if (!onground) {
        wishdir[2] = 0;
        accelerate = aassettings.phys_airaccelerate;
      } else {
        if (cmdmove[2] < -300) maxspeed = aassettings.phys_maxcrouchvelocity;
        if (cmdmove[2] > 1) {
          // Assigned, not added, so the gravity taken off at the top of the frame is lost and has
          // to be subtracted again. With a jump velocity of 270, gravity 800 and frametime 0.1
          // this gives 27 + 5 - 8 = 24 units for the frame.
          vel[2] = jumpstep + 5 - gravity * 0.1f * frametime;
          jumpframe = n;
          accelerate = aassettings.phys_airaccelerate;
        } else {
          accelerate = aassettings.phys_walkaccelerate;
        }
        // Cleared before normalising, so the wished speed is the horizontal length alone. A
        // command with nothing but a jump in it has speed 0 and adds no sideways motion.
        wishdir[2] = 0;
      }
      float wishspeed = VectorNormalize(wishdir);
      if (wishspeed > maxspeed) wishspeed = maxspeed;
      AAS_Accelerate(vel, frametime, wishdir, wishspeed, accelerate);
    }

    // The frame's movement, sliding along or stepping up what it hits.
    vector3_t lastorg, left, end;
    VectorCopy(org, lastorg);
    VectorCopy(vel, left);
    int traces = 0;
    for (;;) {
      VectorAdd(org, left, end);
      trace = AAS_Trace(org, mins, maxs, end, entnum, ENGINE_MASK_PLAYERSOLID);
      traces++;
      if (visualize) AAS_DebugLine(org, trace.endPos, 1);
      const int hit = trace.fraction < 1.0f;

      // This stop and the blocked one report org as it was before the trace, not the point of
      // contact, which is in the copied trace.
      if ((stopevent & STOP_HITENTITY) && hit && trace.entityNum == hitent) {
        return stop(STOP_HITENTITY, n, org, AreaPresence(AreaAt(org)), &trace, 0);
      }
      if (stopevent & STOP_ENTERAREA) {
        int areas[ENTER_AREA_LIST];
        vector3_t points[ENTER_AREA_LIST];
        const int numareas = AAS_TraceAreas(org, trace.endPos, areas, points, ENTER_AREA_LIST);
        for (int i = 0; i < numareas; i++) {
          if (areas[i] == stopareanum) {
            return stop(STOP_ENTERAREA, n, points[i], AreaPresence(areas[i]), &trace, 0);
          }
        }
      }
      if ((stopevent & STOP_BLOCKED) && hit) {
        vector3_t dir;
        VectorCopy(vel, dir);
        VectorNormalize(dir);
        // The dot product of two unit vectors: below -0.8 the body runs within about 37 degrees of
        // straight into the surface. Shallower hits go on to slide.
        if (DotProduct(dir, trace.plane.normal) < -0.8f) {
          return stop(STOP_BLOCKED, n, org, AreaPresence(AreaAt(org)), &trace, 0);
        }
      }
      // Past the traces a frame may use the body is taken to be stuck.
      if (traces > MAX_FRAME_TRACES) return 0;

      VectorCopy(trace.endPos, org);
      if (!hit) break;

      const float *normal = trace.plane.normal;
      if ((stopevent & STOP_HITGROUNDAREA) && normal[2] > 0.7f) {
        vector3_t p;
        VectorCopy(org, p);
        // Raised off the surface so that the point lies in the area above the floor and not on its
        // border. A negative stopareanum accepts any area but 0.
        p[2] += 0.5f;
        const int area = AreaAt(p);
        if ((stopareanum < 0 && area) || area == stopareanum) {
          return stop(STOP_HITGROUNDAREA, n, p, AreaPresence(area), &trace, 0);
        }
      }

      int stepped = 0;
      // Only an exactly vertical surface can be a step, and not in the two frames after a jump: a
      // jump in frame 3 allows stepping again from frame 6.
      if (normal[2] == 0 && (jumpframe == -1 || n - jumpframe > 2)) {
        vector3_t start, stepend;
        // Begins a quarter unit into the wall at full step height and traces down to the present
        // height, to find the top of the step. A start in solid space means that the wall is
        // higher than a step.
        for (int k = 0; k < 3; k++) start[k] = org[k] - 0.25f * normal[k];
        start[2] += aassettings.phys_maxstep;
        VectorCopy(start, stepend);
        stepend[2] = org[2];
        const bot_trace_t steptrace = AAS_Trace(start, mins, maxs, stepend, entnum, ENGINE_MASK_PLAYERSOLID);
        if (!steptrace.startSolid && steptrace.plane.normal[2] > 0.7f) {
          // Only the height of org changes here; the rest of the horizontal move is left for the
          // next trace, which runs at the height of the step.
          left[0] = end[0] - steptrace.endPos[0];
          left[1] = end[1] - steptrace.endPos[1];
          left[2] = 0;
          vel[2] = 0;
          if (visualize && steptrace.endPos[2] - org[2] > 0.125f) {
            const vector3_t top = {org[0], org[1], steptrace.endPos[2]};
            AAS_DebugLine(org, top, 3);
          }
          org[2] = steptrace.endPos[2];
          stepped = 1;
        }
      }
      if (!stepped) {
        // What is left of the frame's move is the part the trace did not
        // make; sliding goes on with that part only, so a frame never
        // carries the body further than its velocity does.
        VectorScale(left, 1.0f - trace.fraction, left);
        ClipAxisByAxis(left, normal);
        // Hitting the same plane twice in a row means that clipping alone did not free the body,
        // so it is pushed one unit along the normal. The last plane is kept across frames.
        if (haveslideplane && DotProduct(lastslideplane, normal) > 0.99f) VectorAdd(left, normal, left);
        VectorCopy(normal, lastslideplane);
        haveslideplane = 1;
        vector3_t old;
        VectorCopy(vel, old);
        ClipAxisByAxis(vel, normal);
        if (normal[2] > 0.7f) onground = 1;
        if (stopevent & STOP_HITGROUNDDAMAGE) {
          float delta = 0;
          // onground is already set if this surface is walkable, so this branch is for steep
          // surfaces hit in the air and takes the whole falling speed. On the ground the change
          // made by clipping counts.
          if (old[2] < 0 && vel[2] > old[2] && !onground) {
            delta = old[2];
          } else if (onground) {
            delta = vel[2] - old[2];
          }
          if (delta != 0 && !swimming) {
            const float fall = delta * 10;
            // The factor 10 turns a displacement of 0.1 seconds into units per second. The limit
            // is passed above about 632 units per second, that is 63.2 units per frame.
            if (fall * fall * 0.0001f > 40) {
              return stop(STOP_HITGROUNDDAMAGE, n, org, AreaPresence(AreaAt(org)), &trace, 0);
            }
          }
        }
      }
    }

    // Liquids at the feet, while not moving up fast.
    if (vel[2] <= 10) {
      vector3_t feet;
      VectorCopy(org, feet);
      feet[2] -= 22;
      const int pc = AAS_PointContents(feet);
      const int areanum = AreaAt(org);
      const int areacontents = AreaContents(areanum);
      int events = 0;
      if ((pc & ENGINE_CONTENTS_LAVA) || (areacontents & AAS_CONTENTS_LAVA)) events |= STOP_ENTERLAVA;
      if ((pc & ENGINE_CONTENTS_SLIME) || (areacontents & AAS_CONTENTS_SLIME)) events |= STOP_ENTERSLIME;
      if ((pc & ENGINE_CONTENTS_WATER) || (areacontents & AAS_CONTENTS_WATER)) events |= STOP_ENTERWATER;
      events &= stopevent;
      // Several liquid bits can be reported at once. endcontents holds the point's contents only,
      // so it may lack the liquid when the area's flag raised the event. The trace in the result
      // stays cleared.
      if (events) return stop(events, n, org, AreaPresence(areanum), nullptr, static_cast<float>(pc));
    }

    vector3_t down;
    VectorCopy(org, down);
    down[2] -= 10;
    const bot_trace_t ground = AAS_Trace(org, mins, maxs, down, entnum, ENGINE_MASK_PLAYERSOLID);
    // Also decides the friction and acceleration of the next frame; the caller's onground counts
    // for the first frame only.
    onground = ground.startSolid || (ground.fraction < 1.0f && org[2] - ground.endPos[2] <= 10 &&
                                     ground.plane.normal[2] >= 0.7f);
    if (onground) {
      if (stopevent & STOP_HITGROUND) return stop(STOP_HITGROUND, n, org, AreaPresence(AreaAt(org)), &trace, 0);
    } else if (stopevent & STOP_LEAVEGROUND) {
      return stop(STOP_LEAVEGROUND, n, org, AreaPresence(AreaAt(org)), &trace, 0);
    } else if (stopevent & STOP_GAP) {
      vector3_t deep;
      VectorCopy(org, deep);
      deep[2] -= 48 + aassettings.phys_maxbarrier;
      const bot_trace_t gap = AAS_Trace(org, mins, maxs, deep, -1, ENGINE_MASK_PLAYERSOLID);
      // A drop counts as a gap when it is more than a step and one unit deep. One that ends in
      // water or slime does not count, while one that ends in lava does.
      if (!gap.startSolid && gap.endPos[2] < org[2] - aassettings.phys_maxstep - 1 &&
          !(AAS_PointContents(gap.endPos) & (ENGINE_CONTENTS_WATER | ENGINE_CONTENTS_SLIME))) {
        // Reports where the frame began, the last place before the body went over the edge.
        // AAS_JumpReachRunStart relies on this for a run start that has ground under it.
        return stop(STOP_GAP, n, lastorg, AreaPresence(AreaAt(org)), &trace, 0);
      }
    }

    // Looks only at where the frame ended; a pad or teleporter area crossed within a single frame
    // raises no event.
    const int areacontents = AreaContents(AreaAt(org));
    if ((stopevent & STOP_TOUCHJUMPPAD) && (areacontents & AAS_CONTENTS_JUMPPAD)) {
      return stop(STOP_TOUCHJUMPPAD, n, org, AreaPresence(AreaAt(org)), &trace, 0);
    }
    if ((stopevent & STOP_TOUCHTELEPORTER) && (areacontents & AAS_CONTENTS_TELEPORTER)) {
      return stop(STOP_TOUCHTELEPORTER, n, org, AreaPresence(AreaAt(org)), &trace, 0);
    }
  }

  VectorCopy(org, move->endpos);
  VectorScale(vel, 1.0f / frametime, move->velocity);
  move->stopevent = 0;
  move->presencetype = AreaPresence(AreaAt(org));
  move->time = maxframes * frametime;
  move->frames = maxframes;
  return 1;
}

void AAS_JumpReachRunStart(const aasreach_t *reach, vector3_t runstart) {
  vector3_t hordir;
  hordir[0] = reach->start[0] - reach->end[0];
  hordir[1] = reach->start[1] - reach->end[1];
  hordir[2] = 0;
  VectorNormalize(hordir);
  vector3_t start;
  VectorCopy(reach->start, start);
  start[2] += 1;
  vector3_t cmdmove;
  VectorScale(hordir, 400, cmdmove);
  const vector3_t still = {0, 0, 0};
  aasclientmove_t move;
  const int ok = AAS_PredictClientMovement(
      &move, -1, start, -1, 1, still, cmdmove, 1, 2, 0.1f,
      STOP_GAP | STOP_HITGROUNDDAMAGE | STOP_ENTERLAVA | STOP_ENTERSLIME | STOP_ENTERWATER, 0, 0);
  // A prediction that could not run leaves the raised start, as a stop in
  // lava or with fall damage does.
  if (!ok || (move.stopevent & (STOP_ENTERLAVA | STOP_HITGROUNDDAMAGE))) {
    VectorCopy(start, runstart);
  } else {
    VectorCopy(move.endpos, runstart);
  }
}

// The angles (0, -1, 0) and (0, -2, 0) are markers for straight up and down, not yaws of -1 and -2
// degrees. They must match exactly; other angles give their forward vector.
void AAS_SetMovedir(const vector3_t angles, vector3_t movedir) {
  static const vector3_t kUp = {0, -1, 0}, kDown = {0, -2, 0};
  static const vector3_t kMoveUp = {0, 0, 1}, kMoveDown = {0, 0, -1};
  if (VectorCompare(angles, kUp)) {
    VectorCopy(kMoveUp, movedir);
  } else if (VectorCompare(angles, kDown)) {
    VectorCopy(kMoveDown, movedir);
  } else {
    AngleVectors(angles, movedir, nullptr, nullptr);
  }
}

void AAS_TestMovementPrediction(int entnum, const vector3_t origin, const vector3_t dir) {
  vector3_t velocity;
  VectorScale(dir, 400, velocity);
  const vector3_t cmdmove = {0, 0, 224};
  aasclientmove_t move;
  AAS_PredictClientMovement(&move, entnum, origin, -1, 1, velocity, cmdmove, 13, 13, 0.1f, STOP_HITGROUND, 0, 1);
  if (move.stopevent & STOP_LEAVEGROUND) botimport.Print(PRINTTYPE_MESSAGE, "leave ground\n");
}
