// A fake engine for movement tests: axis-aligned solid boxes that box
// traces sweep against, and liquid boxes that give point contents.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "botlib/botlib.h"
#include "shared/y_vector.h"

namespace fake_solids {

constexpr int kWorld = 1022;
constexpr int kNone = 1023;
// How far a trace stops short of the solid it hits.
constexpr float kEpsilon = 1.0f / 32;

struct Solid {
  vector3_t mins, maxs;
  int entity;
  int contents = 0;  // what a mask selects; 0 for tests that trace every solid
};

struct Liquid {
  vector3_t mins, maxs;
  int contents;
};

inline bool InsideOpen(const vector3_t mins, const vector3_t maxs, const vector3_t p) {
  for (int k = 0; k < 3; k++) {
    if (!(p[k] > mins[k] && p[k] < maxs[k])) return false;
  }
  return true;
}

// The swept box against every solid `counts` accepts: each solid grown by
// the box and met by a point trace; the nearest hit wins, a start inside a
// solid is all solid.
template <class Counts>
void SweepSolids(const std::vector<Solid> &solids, bot_trace_t *trace, const vector3_t start, const vector3_t mins,
                 const vector3_t maxs, const vector3_t end, Counts counts) {
  memset(trace, 0, sizeof(*trace));
  trace->fraction = 1;
  trace->entityNum = kNone;
  VectorCopy(end, trace->endPos);
  const vector3_t zero = {0, 0, 0};
  if (!mins) mins = zero;
  if (!maxs) maxs = zero;
  float best = 1;
  int bestent = kNone;
  vector3_t bestnormal = {0, 0, 0};
  for (const Solid &s : solids) {
    if (!counts(s)) continue;
    vector3_t gmins, gmaxs;
    for (int k = 0; k < 3; k++) {
      gmins[k] = s.mins[k] - maxs[k];
      gmaxs[k] = s.maxs[k] - mins[k];
    }
    if (InsideOpen(gmins, gmaxs, start)) {
      trace->startSolid = 1;
      trace->allSolid = 1;
      trace->fraction = 0;
      VectorCopy(start, trace->endPos);
      trace->entityNum = s.entity;
      return;
    }
    float enter = -1, leave = 2, along = 0;
    int axis = -1;
    bool miss = false;
    for (int k = 0; k < 3 && !miss; k++) {
      const float d = end[k] - start[k];
      if (d == 0) {
        if (!(start[k] > gmins[k] && start[k] < gmaxs[k])) miss = true;
        continue;
      }
      const float t0 = ((d > 0 ? gmins[k] : gmaxs[k]) - start[k]) / d;
      const float t1 = ((d > 0 ? gmaxs[k] : gmins[k]) - start[k]) / d;
      if (t0 > enter) {
        enter = t0;
        axis = k;
        along = (std::fabs(t0 * d) - kEpsilon) / std::fabs(d);
      }
      if (t1 < leave) leave = t1;
    }
    if (miss || axis < 0 || enter >= leave || enter < 0 || enter >= 1) continue;
    if (along < 0) along = 0;
    if (along < best) {
      best = along;
      bestent = s.entity;
      VectorClear(bestnormal);
      bestnormal[axis] = end[axis] > start[axis] ? -1.0f : 1.0f;
    }
  }
  if (bestent == kNone) return;
  trace->fraction = best;
  for (int k = 0; k < 3; k++) trace->endPos[k] = start[k] + (end[k] - start[k]) * best;
  trace->entityNum = bestent;
  VectorCopy(bestnormal, trace->plane.normal);
}

inline int LiquidContents(const std::vector<Liquid> &liquids, const vector3_t p) {
  int contents = 0;
  for (const Liquid &l : liquids) {
    if (InsideOpen(l.mins, l.maxs, p)) contents |= l.contents;
  }
  return contents;
}

}  // namespace fake_solids
