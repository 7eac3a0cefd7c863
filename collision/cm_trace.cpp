// Swept box and capsule traces and position tests against brushes and
// patches, through the world tree or one model.
#include <climits>
#include <cmath>

#include "collision/cm_local.h"

int c_traces, c_brush_traces, c_patch_traces;

// Sweeps longer than this on some axis also cull brushes by the line
// planes: their bounds hold many brushes far from the line. Shorter ones
// cull brushes by the bounds alone, where making the planes and the test
// cost more than the brush sweeps they save. Either way the same brushes
// are hit (see CM_TraceThroughLeaf).
constexpr float LINE_CULL_LENGTH = 256;

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------
// The precision at which the compiled general sweep holds its distances,
// fractions and far ends: an optimized build keeps them in the
// floating-point unit's registers at its full precision, an unoptimized
// one stores each as a float. The point sweep and its bounds, written
// apart from the general form, name this type so that they give its
// results bit for bit in either build.
#ifdef __OPTIMIZE__
using held_float_t = long double;
#else
using held_float_t = float;
#endif

// The box around the part of the sweep that is still to be tested.
static void CM_CalcTraceBounds(trace_work_t *tw, float margin) {
#pragma GCC unroll 3
  for (int i = 0; i < 3; i++) {
    const float far = tw->start[i] + tw->trace.fraction * tw->dir[i];
    float lo, hi;
    if (tw->sphere.use) {
      hi = std::fabs(tw->sphere.offset[i]) + tw->sphere.radius;
      lo = -hi;
    } else {
      lo = tw->size[0][i];
      hi = tw->size[1][i];
    }
    if (tw->start[i] < tw->end[i]) {
      tw->bounds[0][i] = tw->start[i] + lo;
      tw->bounds[1][i] = far + hi;
    } else {
      tw->bounds[0][i] = far + lo;
      tw->bounds[1][i] = tw->start[i] + hi;
    }
    tw->bounds[0][i] -= margin;
    tw->bounds[1][i] += margin;
  }
}

// The same for a point, whose size rows are zero: adding them changes no
// value, so each bound is the start or the far end (held as the general
// form holds it), moved out by a unit. The bound at the start never moves;
// which bound on an axis is the far one is fixed by the direction of the
// sweep, so it is noted once (CM_SetPointTraceBounds) and a hit recomputes
// only the far bounds, without comparing anything.
static void CM_CalcPointTraceBounds(trace_work_t *tw) {
  const held_float_t fraction = tw->trace.fraction;
  float *const bounds = &tw->bounds[0][0];
#pragma GCC unroll 3
  for (int i = 0; i < 3; i++) {
    const held_float_t far = static_cast<held_float_t>(tw->start[i]) + fraction * tw->dir[i];
    bounds[tw->farBound[i]] = static_cast<float>(far + tw->farStep[i]);
  }
}

// Notes the far bound of each axis: the maxs row where the sweep moves up
// the axis, else the mins row (also where it does not move: the far end is
// then the start). Alone where the general set-up has set the bounds.
static void CM_SetPointFarBounds(trace_work_t *tw) {
  static const float kStep[2] = {-1, 1};
#pragma GCC unroll 3
  for (int i = 0; i < 3; i++) {
    const int forward = tw->start[i] < tw->end[i];
    tw->farBound[i] = i + 3 * forward;
    tw->farStep[i] = kStep[forward];
  }
}

// Both bounds of a point's sweep: the start's, a unit behind the start
// (exact before the rounding to a float), and the far ones.
static void CM_SetPointTraceBounds(trace_work_t *tw) {
  CM_SetPointFarBounds(tw);
  float *const bounds = &tw->bounds[0][0];
#pragma GCC unroll 3
  for (int i = 0; i < 3; i++) {
    bounds[3 - tw->farBound[i] + 2 * i] = static_cast<float>(static_cast<held_float_t>(tw->start[i]) - tw->farStep[i]);
  }
  CM_CalcPointTraceBounds(tw);
}

// Boxes that touch count as overlapping.
static inline bool CM_BoundsIntersect(const vector3_t mins, const vector3_t maxs, const vector3_t mins2,
                                      const vector3_t maxs2) {
  return !(maxs[0] < mins2[0] || maxs[1] < mins2[1] || maxs[2] < mins2[2] || mins[0] > maxs2[0] ||
           mins[1] > maxs2[1] || mins[2] > maxs2[2]);
}

// The same test the other way round, as one expression without branches.
static inline bool CM_BoundsApart(const vector3_t mins, const vector3_t maxs, const vector3_t mins2,
                                  const vector3_t maxs2) {
  return (maxs[0] < mins2[0]) | (maxs[1] < mins2[1]) | (maxs[2] < mins2[2]) | (mins[0] > maxs2[0]) |
         (mins[1] > maxs2[1]) | (mins[2] > maxs2[2]);
}

// The two planes through the sweep line, at right angles to it and to each
// other, and how far the moving volume reaches along each.
static void CM_SetLinePlanes(trace_work_t *tw) {
  tw->linesReady = 1;
  vector3_t dir;
  VectorCopy(tw->dir, dir);
  VectorNormalize(dir);
  MakeNormalVectors(dir, tw->linePlanes[0].normal, tw->linePlanes[1].normal);
  for (int i = 0; i < 2; i++) {
    plane_t *p = &tw->linePlanes[i];
    p->dist = DotProduct(p->normal, tw->start);
    p->type = PLANE_NON_AXIAL;
    p->signbits = 0;
    if (tw->isPoint) {
      tw->lineRadius[i] = 1;
      continue;
    }
    // How far the moving volume reaches along the plane's normal: no box
    // corner goes further than the sum over the axes.
    float reach = 0, capsuleReach = 0;
    for (int j = 0; j < 3; j++) {
      const float n = std::fabs(p->normal[j]);
      const float lo = std::fabs(tw->size[0][j]), hi = std::fabs(tw->size[1][j]);
      reach += n * (lo > hi ? lo : hi);
      // A capsule sweep grows every side of a brush by the radius and the
      // end-sphere offset, so it reaches as far as the box of those sizes.
      // That is the box itself for a player capsule, but more when the
      // box is narrower on y than on x or the capsule is tilted; the cull
      // must not skip what the sweep would hit.
      capsuleReach += n * (std::fabs(tw->sphere.offset[j]) + tw->sphere.radius);
    }
    if (tw->lineCapsule && capsuleReach > reach) reach = capsuleReach;
    tw->lineRadius[i] = reach + 1;
  }
}

// Line cull, for a candidate box already known to overlap the trace
// bounds: false when it lies too far to the side of the sweep line.
static bool CM_TraceThroughLine(trace_work_t *tw, const vector3_t mins, const vector3_t maxs) {
  if (!tw->linesReady) CM_SetLinePlanes(tw);
  vector3_t center, extents;
  for (int i = 0; i < 3; i++) {
    center[i] = (mins[i] + maxs[i]) * 0.5f;
    extents[i] = maxs[i] - center[i];
  }
  for (int i = 0; i < 2; i++) {
    const plane_t *p = &tw->linePlanes[i];
    const float e = DotProduct(center, p->normal) - p->dist;
    const float r = std::fabs(extents[0] * p->normal[0]) + std::fabs(extents[1] * p->normal[1]) +
                    std::fabs(extents[2] * p->normal[2]);
    float gap = 0;
    if (e - r > 0) {
      gap = e - r;
    } else if (e + r < 0) {
      gap = e + r;
    }
    if (std::fabs(gap) > tw->lineRadius[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Position tests
// ---------------------------------------------------------------------------
// The caller has found that the brush's bounds overlap the trace bounds.
static void CM_TestBoxInBrush(trace_work_t *tw, const clip_brush_t *brush) {
  if (!brush->numSides) return;

  // The first six sides are the axial bounds just tested.
  for (int i = 6; i < brush->numSides; i++) {
    const plane_t *plane = &brush->sidePlanes[i];
    float d;
    if (tw->sphere.use) {
      vector3_t startp;
      const float t = DotProduct(tw->sphere.offset, plane->normal);
      if (t > 0) {
        VectorSubtract(tw->start, tw->sphere.offset, startp);
      } else {
        VectorAdd(tw->start, tw->sphere.offset, startp);
      }
      d = DotProduct(startp, plane->normal) - (plane->dist + tw->sphere.radius);
    } else {
      vector3_t corner;
      VectorAdd(tw->start, tw->isPoint ? vec3_origin : tw->offsets[plane->signbits], corner);
      d = DotProduct(corner, plane->normal) - plane->dist;
    }
    if (d > 0) return;  // the start lies in front of this side
  }

  tw->trace.startSolid = tw->trace.allSolid = 1;
  tw->trace.fraction = 0;
  tw->trace.contents = brush->contents;
}

static void CM_TestInLeaf(trace_work_t *tw, const clip_leaf_t *leaf) {
  const leaf_brush_t *const list = cm.leafBrushCull + leaf->firstLeafBrush;
  for (int k = 0; k < leaf->numLeafBrushes; k++) {
    const leaf_brush_t *e = &list[k];
    if (cm.brushCheck[e->brushNum] == cm.checkCount) continue;  // already tested in another leaf
    cm.brushCheck[e->brushNum] = cm.checkCount;
    if (!(e->contents & tw->contents)) continue;
    if (!CM_BoundsIntersect(tw->bounds[0], tw->bounds[1], e->bounds[0], e->bounds[1])) continue;
    CM_TestBoxInBrush(tw, &cm.brushes[e->brushNum]);
    if (tw->trace.allSolid) return;
  }

  if (cm_noCurves && cm_noCurves->integer) return;
  for (int k = 0; k < leaf->numLeafSurfaces; k++) {
    clip_patch_t *patch = cm.surfaces[cm.leafSurfaces[leaf->firstLeafSurface + k]];
    if (!patch) continue;
    if (patch->checkCount == cm.checkCount) continue;
    patch->checkCount = cm.checkCount;
    if (!(patch->contents & tw->contents)) continue;
    if (CM_PositionTestInPatchCollide(tw, patch->pc)) {
      tw->trace.startSolid = tw->trace.allSolid = 1;
      tw->trace.fraction = 0;
      return;
    }
  }
}

static void CM_PositionTest(trace_work_t *tw) {
  int leafs[1024];
  leaf_list_t ll;
  for (int i = 0; i < 3; i++) {
    // The leafs a capsule reaches, when it reaches past its box.
    const float reach = tw->sphere.use ? std::fabs(tw->sphere.offset[i]) + tw->sphere.radius : 0;
    ll.bounds[0][i] = tw->start[i] + (tw->size[0][i] < -reach ? tw->size[0][i] : -reach) - 1;
    ll.bounds[1][i] = tw->start[i] + (tw->size[1][i] > reach ? tw->size[1][i] : reach) + 1;
  }
  ll.count = 0;
  ll.maxCount = 1024;
  ll.list = leafs;
  ll.storeLeafs = CM_StoreLeafs;
  ll.lastLeaf = 0;
  ll.overflowed = 0;

  cm.checkCount++;
  CM_BoxLeafnums_r(&ll, 0);
  cm.checkCount++;

  for (int i = 0; i < ll.count; i++) {
    CM_TestInLeaf(tw, &cm.leafs[leafs[i]]);
    if (tw->trace.allSolid) break;
  }
}

// ---------------------------------------------------------------------------
// Sweeps
// ---------------------------------------------------------------------------
// The end of a sweep whose start lies inside the brush: solid at the start,
// and all along when the end is inside too.
static inline void CM_StartInsideBrush(trace_work_t *tw, bool getout) {
  tw->trace.startSolid = 1;
  if (!getout) {
    tw->trace.allSolid = 1;
    tw->trace.fraction = 0;
  }
}

// The brush stops the sweep at fraction, on its side lead.
static inline void CM_BrushStopsSweep(trace_work_t *tw, const clip_brush_t *brush, int lead, float fraction) {
  tw->trace.fraction = fraction;
  tw->trace.plane = brush->sidePlanes[lead];
  tw->trace.surfaceFlags = brush->sides[lead].surfaceFlags;
  tw->trace.contents = brush->contents;
}

// The kind of moving volume is fixed per trace, so points and boxes get
// loops of their own; capsules take the general one.
enum brush_sweep_t { SWEEP_ANY, SWEEP_POINT, SWEEP_BOX };

template <brush_sweep_t KIND>
static void CM_TraceThroughBrush(trace_work_t *tw, const clip_brush_t *brush) {
  static_assert(KIND != SWEEP_POINT, "points sweep through CM_TracePointThroughBrush");
  if (!brush->numSides) return;
  c_brush_traces++;

  float enterFrac = -1, leaveFrac = 1;
  int lead = -1;
  bool getout = false, startout = false;

  // The sweep hits the brush where it has entered every side's half-space.
  const plane_t *const planes = brush->sidePlanes;
  // On a side facing -a or +a every product with a zero normal component
  // is zero, so the distances below are exactly those of the general form
  // with the zero terms left out. Such a side's distance is the brush's
  // bound on that axis (negated for a side facing -a), read from the brush
  // record instead of the side's plane. Boxes only (points have their own
  // sweep); a capsule measures from an end sphere.
  const int axialSides = KIND == SWEEP_BOX && tw->finite ? brush->axialSides : 0;
  for (int i = 0; i < brush->numSides; i++) {
    const plane_t *plane = &planes[i];
    float d1, d2;
    if (i < axialSides) {
      const int a = i >> 1;
      if (i & 1) {
        // Facing +a: the corner with the mins row on that axis.
        const float dist = brush->bounds[1][a] - tw->size[0][a];
        d1 = tw->start[a] - dist;
        d2 = tw->end[a] - dist;
      } else {
        // Facing -a: the corner with the maxs row on that axis.
        const float dist = -brush->bounds[0][a] + tw->size[1][a];
        d1 = -tw->start[a] - dist;
        d2 = -tw->end[a] - dist;
      }
    } else if (KIND == SWEEP_ANY && tw->sphere.use) {
      // The end sphere nearer to the back of the plane meets it first.
      const float dist = plane->dist + tw->sphere.radius;
      const float t = DotProduct(plane->normal, tw->sphere.offset);
      vector3_t startp, endp;
      if (t > 0) {
        VectorSubtract(tw->start, tw->sphere.offset, startp);
        VectorSubtract(tw->end, tw->sphere.offset, endp);
      } else {
        VectorAdd(tw->start, tw->sphere.offset, startp);
        VectorAdd(tw->end, tw->sphere.offset, endp);
      }
      d1 = DotProduct(startp, plane->normal) - dist;
      d2 = DotProduct(endp, plane->normal) - dist;
    } else {
      // The plane moved out by the box corner furthest against the normal.
      const float dist = plane->dist - DotProduct(tw->offsets[plane->signbits], plane->normal);
      d1 = DotProduct(tw->start, plane->normal) - dist;
      d2 = DotProduct(tw->end, plane->normal) - dist;
    }

    if (d2 > 0) getout = true;  // the end is outside
    if (d1 > 0) startout = true;

    // Staying in front of one side misses the brush.
    if (d1 > 0 && (d2 >= TRACE_CLIP_EPSILON || d2 >= d1)) return;
    // Behind this side all along: it does not limit the sweep.
    if (d1 <= 0 && d2 <= 0) continue;

    if (d1 > d2) {  // entering
      float f = (d1 - TRACE_CLIP_EPSILON) / (d1 - d2);
      if (f < 0) f = 0;
      if (f > enterFrac) {
        enterFrac = f;
        lead = i;
      }
    } else {  // leaving
      float f = (d1 + TRACE_CLIP_EPSILON) / (d1 - d2);
      if (f > 1) f = 1;
      if (f < leaveFrac) leaveFrac = f;
    }
  }

  if (!startout) {
    CM_StartInsideBrush(tw, getout);
    return;
  }

  if (enterFrac < leaveFrac && enterFrac > -1 && enterFrac < tw->trace.fraction) {
    CM_BrushStopsSweep(tw, brush, lead, enterFrac < 0 ? 0 : enterFrac);
  }
}

// A point's sweep through a brush: the general form above with every
// corner offset zero. Its values are held at the precision the general
// form holds them at: the distances and the leaving fraction as
// held_float_t, the entering fraction rounded to a float each time it is
// set. For a brush with the six axial sides first and a finite sweep, a
// side's distance is one coordinate less the brush's bound on that axis
// (which is the side's distance, or its negation): the same value without
// reading the side's plane.
static void CM_TracePointThroughBrush(trace_work_t *tw, const clip_brush_t *brush) {
  const int numSides = brush->numSides;
  if (!numSides) return;
  c_brush_traces++;

  volatile float enterFrac = -1;
  held_float_t leaveFrac = 1;
  int lead = -1;
  bool getout = false, startout = false;

  // Side i with the start's and the end's distances from it; false when
  // the sweep stays in front of it and so misses the brush.
  const auto side = [&](int i, held_float_t d1, held_float_t d2) {
    if (d2 > 0) getout = true;  // the end is outside
    if (d1 > 0) startout = true;

    // Staying in front of one side misses the brush.
    if (d1 > 0 && (d2 >= TRACE_CLIP_EPSILON || d2 >= d1)) return false;
    // Behind this side all along: it does not limit the sweep.
    if (d1 <= 0 && d2 <= 0) return true;

    if (d1 > d2) {  // entering
      held_float_t f = (d1 - TRACE_CLIP_EPSILON) / (d1 - d2);
      if (f < 0) f = 0;
      if (f > enterFrac) {
        enterFrac = static_cast<float>(f);
        lead = i;
      }
    } else {  // leaving
      held_float_t f = (d1 + TRACE_CLIP_EPSILON) / (d1 - d2);
      if (f > 1) f = 1;
      if (f < leaveFrac) leaveFrac = f;
    }
    return true;
  };

  const plane_t *const planes = brush->sidePlanes;
  int first = 0;
  if (tw->finite && brush->axialSides) {
    // The six axial sides, in order: facing -a at the mins bound (the
    // plane's distance is -mins), then facing +a at the maxs bound.
#pragma GCC unroll 3
    for (int a = 0; a < 3; a++) {
      const held_float_t mins = brush->bounds[0][a];
      if (!side(2 * a, -static_cast<held_float_t>(tw->start[a]) + mins, -static_cast<held_float_t>(tw->end[a]) + mins))
        return;
      const held_float_t maxs = brush->bounds[1][a];
      if (!side(2 * a + 1, tw->start[a] - maxs, tw->end[a] - maxs)) return;
    }
    first = 6;
  }
  for (int i = first; i < numSides; i++) {
    const plane_t *plane = &planes[i];
    const held_float_t d1 = static_cast<held_float_t>(tw->start[0]) * plane->normal[0] +
                            static_cast<held_float_t>(tw->start[1]) * plane->normal[1] +
                            static_cast<held_float_t>(tw->start[2]) * plane->normal[2] - plane->dist;
    const held_float_t d2 = static_cast<held_float_t>(tw->end[0]) * plane->normal[0] +
                            static_cast<held_float_t>(tw->end[1]) * plane->normal[1] +
                            static_cast<held_float_t>(tw->end[2]) * plane->normal[2] - plane->dist;
    if (!side(i, d1, d2)) return;
  }

  if (!startout) {
    CM_StartInsideBrush(tw, getout);
    return;
  }

  float enter = enterFrac;
  if (enter < leaveFrac && enter > -1 && enter < tw->trace.fraction) {
    CM_BrushStopsSweep(tw, brush, lead, enter < 0 ? 0 : enter);
  }
}

template <brush_sweep_t KIND>
static void CM_TraceThroughLeaf(trace_work_t *tw, const clip_leaf_t *leaf) {
  const bool optimize = tw->optimize;
  // Read once: the stores below could otherwise stand for any of them.
  const int stamp = cm.checkCount;
  const int contents = tw->contents;
  clip_brush_t *const brushes = cm.brushes;
  int *const brushCheck = cm.brushCheck;
  const leaf_brush_t *const list = cm.leafBrushCull + leaf->firstLeafBrush;
  const int numLeafBrushes = leaf->numLeafBrushes;
  for (int k = 0; k < numLeafBrushes; k++) {
    const leaf_brush_t *e = &list[k];
    // The contents and bounds come first, from the list itself: a brush
    // they skip is skipped again in any later leaf (the bounds only shrink
    // as the sweep gets shorter), so it needs no stamp, and the stamps,
    // spread over the whole map, are read only for the few that pass. The
    // tests are combined without branches: which of them fails is random.
    if (((e->contents & contents) == 0) |
        (optimize & CM_BoundsApart(e->bounds[0], e->bounds[1], tw->bounds[0], tw->bounds[1])))
      continue;
    const int brushNum = e->brushNum;
    if (brushCheck[brushNum] == stamp) continue;  // already swept in another leaf
    brushCheck[brushNum] = stamp;
    // A brush's first six sides are its bounds, so a brush the line cull
    // skips lies more than a unit beyond the moving volume's reach and its
    // sweep would change nothing: the line cull of brushes only saves work,
    // and short sweeps leave it out.
    const clip_brush_t *brush = &brushes[brushNum];
    if (optimize && tw->lineCullBrushes && !CM_TraceThroughLine(tw, brush->bounds[0], brush->bounds[1])) continue;

    const float fraction = tw->trace.fraction;
    if constexpr (KIND == SWEEP_POINT) {
      CM_TracePointThroughBrush(tw, brush);
    } else {
      CM_TraceThroughBrush<KIND>(tw, brush);
    }
    if (!tw->trace.fraction) return;
    if (tw->trace.fraction < fraction) {
      if (KIND == SWEEP_POINT) {
        CM_CalcPointTraceBounds(tw);
      } else {
        CM_CalcTraceBounds(tw, 1);
      }
    }
  }

  if (!leaf->numLeafPatches || tw->noCurves) return;
  const leaf_patch_t *const patches = cm.leafPatches + leaf->firstLeafPatch;
  const int numLeafPatches = leaf->numLeafPatches;
  for (int k = 0; k < numLeafPatches; k++) {
    const leaf_patch_t *e = &patches[k];
    clip_patch_t *patch = e->patch;
    if constexpr (KIND == SWEEP_POINT) {
      // As for the brushes: the contents and bounds from the list first,
      // and a patch they skip needs no stamp. Without the cull every patch
      // is stamped and traced.
      if (((e->contents & contents) == 0) |
          (optimize & CM_BoundsApart(e->bounds[0], e->bounds[1], tw->bounds[0], tw->bounds[1])))
        continue;
      if (patch->checkCount == stamp) continue;
      patch->checkCount = stamp;
    } else {
      // A box reaches more leafs, where the patches it meets are mostly
      // stamped already: the stamp first, then the cull.
      if (patch->checkCount == stamp) continue;
      patch->checkCount = stamp;
      if (!(e->contents & contents)) continue;
      if (optimize && !CM_BoundsIntersect(e->bounds[0], e->bounds[1], tw->bounds[0], tw->bounds[1])) continue;
    }
    if (optimize && !CM_TraceThroughLine(tw, e->bounds[0], e->bounds[1])) continue;

    const float fraction = tw->trace.fraction;
    c_patch_traces++;
    CM_TraceThroughPatchCollide(tw, patch->pc);
    if (tw->trace.fraction < fraction) {
      tw->trace.surfaceFlags = patch->surfaceFlags;
      tw->trace.contents = patch->contents;
      if (!tw->trace.fraction) return;
      if (KIND == SWEEP_POINT) {
        CM_CalcPointTraceBounds(tw);
      } else {
        CM_CalcTraceBounds(tw, 1);
      }
    }
  }
}

static void CM_TraceThroughLeafAny(trace_work_t *tw, const clip_leaf_t *leaf) {
  if (tw->sphere.use) {
    CM_TraceThroughLeaf<SWEEP_ANY>(tw, leaf);
  } else if (tw->isPoint) {
    CM_TraceThroughLeaf<SWEEP_POINT>(tw, leaf);
  } else {
    CM_TraceThroughLeaf<SWEEP_BOX>(tw, leaf);
  }
}

// The point walk's test of a coordinate x against an axial node: x less
// the distance, held as the general sweep holds it, is a unit or more (in
// front) or less than minus a unit (behind). Both differences round the
// exact one, so each test is monotone in x.
static bool CM_PointInFront(float x, float dist) {
  const held_float_t t = static_cast<held_float_t>(x) - dist;
  return t >= 1;
}

static bool CM_PointBehind(float x, float dist) {
  const held_float_t t = static_cast<held_float_t>(x) - dist;
  return t < -1;
}

static float CM_KeyFloat(unsigned key) {
  const int k = static_cast<int>(key - 0x7f800001u);
  const int bits = k ^ ((k >> 31) & 0x7fffffff);
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

// The least key from 0 to KEY_INFINITY at which a test that once it holds
// holds for every greater key (and holds at KEY_INFINITY) is true: from a
// guess, steps that double until the test changes, then a bisection of the
// last step. The guess saves steps, it need not be right.
template <typename TEST>
static unsigned CM_FirstKeyThatHolds(unsigned guess, TEST test) {
  long long lo, hi;  // the test fails at lo (or lo is -1) and holds at hi
  if (guess > KEY_INFINITY) guess = KEY_INFINITY;
  if (test(guess)) {
    hi = guess;
    for (long long step = 1;; step *= 2) {
      lo = hi - step;
      if (lo < 0) {
        lo = -1;
        break;
      }
      if (!test(static_cast<unsigned>(lo))) break;
      hi = lo;
    }
  } else {
    lo = guess;
    for (long long step = 1;; step *= 2) {
      hi = lo + step;
      if (hi >= KEY_INFINITY) {
        hi = KEY_INFINITY;
        break;
      }
      if (test(static_cast<unsigned>(hi))) break;
      lo = hi;
    }
  }
  while (hi - lo > 1) {
    const long long mid = lo + (hi - lo) / 2;
    if (test(static_cast<unsigned>(mid))) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return static_cast<unsigned>(hi);
}

static int CM_PointChild(int child) {
  return child < 0 ? child * 8 + 7 : child * 8 + cm.nodes[child].type;
}

// Where the point walk's tests against an axial node change, searched over
// the keys of every coordinate from the negative to the positive infinity,
// starting near the distance plus or minus a unit: the in-front test holds
// from the least key that passes it up to the infinity (if it holds
// there), the behind test from the negative infinity up to the least key
// that fails it (the infinity less any distance is never less than minus a
// unit). At an infinite distance the tests are monotone still, and for one
// that is not a number neither ever holds. Where a test never holds, its
// key is one no number reaches.
void CM_SetPointNode(int num) {
  const clip_node_t *node = &cm.nodes[num];
  point_node_t *out = &cm.pointNodes[num];
  if (num == 0) cm.pointRoot = CM_PointChild(0);
  out->children[0] = CM_PointChild(node->children[0]);
  out->children[1] = CM_PointChild(node->children[1]);
  const float dist = node->dist;
  out->dist = dist;
  out->backEnd = 0;
  if (node->type >= 3) {
    out->plane = node->plane;
    return;
  }
  const auto inFront = [dist](unsigned key) { return CM_PointInFront(CM_KeyFloat(key), dist); };
  const auto notBehind = [dist](unsigned key) { return !CM_PointBehind(CM_KeyFloat(key), dist); };
  const double d = dist;
  out->frontKey = inFront(KEY_INFINITY) ? CM_FirstKeyThatHolds(CM_FloatKey(static_cast<float>(d + 1)), inFront)
                                        : 0xffffffffu;
  out->backEnd = CM_FirstKeyThatHolds(CM_FloatKey(static_cast<float>(d - 1)), notBehind);
}

// Walks the part of the segment p1 (fraction p1f) to p2 (fraction p2f) that
// lies below node num. Where the segment lies on one side of a plane the
// walk goes down that side in a loop; it recurses only where it splits.
// POINT: the moving volume has no extent, so no plane needs a margin.
template <bool POINT>
static void CM_TraceThroughTree(trace_work_t *tw, int num, float p1f, float p2f, const vector3_t p1in,
                                const vector3_t p2) {
  vector3_t p1;
  VectorCopy(p1in, p1);
  const clip_node_t *const nodes = cm.nodes;
  const point_node_t *const pointNodes = cm.pointNodes;
  unsigned endKeys[3];
  if (POINT) {
#pragma GCC unroll 3
    for (int i = 0; i < 3; i++) endKeys[i] = CM_FloatKey(p2[i]);
  }
  while (true) {
    if (tw->trace.fraction <= p1f) return;  // already hit something nearer

    // Down the side the whole segment lies on, as far as it goes. Nothing
    // is tested on the way, so the test above holds until the next split.
    const clip_node_t *node = nullptr;
    const int *children = nullptr;  // a point walk's node's
    float t1, t2, offset;
    // A point tests an axial node by the integer keys of the segment's
    // ends, which decide as the differences would: a mispredicted branch
    // waits for an integer compare instead of a subtraction and a compare
    // in the floating-point unit.
    unsigned keyLo[3], keyHi[3];
    if (POINT) {
#pragma GCC unroll 3
      for (int i = 0; i < 3; i++) CM_SegmentKeys(CM_FloatKey(p1[i]), endKeys[i], &keyLo[i], &keyHi[i]);
    }
    while (true) {
      if (num < 0) {
        CM_TraceThroughLeafAny(tw, &cm.leafs[-1 - (POINT ? num >> 3 : num)]);
        return;
      }
      if (POINT) {
        const point_node_t *pointNode = &pointNodes[num >> 3];
        const int type = num & 7;
        children = pointNode->children;
        if (type < 3) {
          if (keyLo[type] >= pointNode->frontKey) {
            num = children[0];
            continue;
          }
          if (keyHi[type] < pointNode->backEnd) {
            num = children[1];
            continue;
          }
          const float dist = pointNode->dist;
          t1 = p1[type] - dist;
          t2 = p2[type] - dist;
          offset = 0;
          break;
        }
        const float *normal = pointNode->plane->normal;
        const float dist = pointNode->dist;
        t1 = DotProduct(normal, p1) - dist;
        t2 = DotProduct(normal, p2) - dist;
        offset = 0;
      } else {
        node = &nodes[num];
        const int type = node->type;
        const float dist = node->dist;
        if (type < 3) {
          t1 = p1[type] - dist;
          t2 = p2[type] - dist;
          offset = tw->extents[type];
        } else {
          const float *normal = node->plane->normal;
          t1 = DotProduct(normal, p1) - dist;
          t2 = DotProduct(normal, p2) - dist;
          offset = tw->isPoint ? 0 : tw->maxOffset;
        }
      }

      // Wholly on one side, with room for the moving volume.
      if (t1 >= offset + 1 && t2 >= offset + 1) {
        num = (POINT ? children : node->children)[0];
      } else if (t1 < -offset - 1 && t2 < -offset - 1) {
        num = (POINT ? children : node->children)[1];
      } else {
        break;
      }
    }

    // Split the segment; both parts overlap the plane by the volume's reach.
    int side;
    float frac, frac2;
    if (t1 < t2) {
      const float idist = 1.0f / (t1 - t2);
      side = 1;
      frac2 = (t1 + offset + TRACE_CLIP_EPSILON) * idist;
      frac = (t1 - offset + TRACE_CLIP_EPSILON) * idist;
    } else if (t1 > t2) {
      const float idist = 1.0f / (t1 - t2);
      side = 0;
      frac2 = (t1 - offset - TRACE_CLIP_EPSILON) * idist;
      frac = (t1 + offset + TRACE_CLIP_EPSILON) * idist;
    } else {
      side = 0;
      frac = 1;
      frac2 = 0;
    }

    if (frac < 0) frac = 0;
    if (frac > 1) frac = 1;
    float midf = p1f + (p2f - p1f) * frac;
    vector3_t mid;
#pragma GCC unroll 3
    for (int i = 0; i < 3; i++) mid[i] = p1[i] + frac * (p2[i] - p1[i]);
    CM_TraceThroughTree<POINT>(tw, (POINT ? children : node->children)[side], p1f, midf, p1, mid);

    // Then the far side, from the second split point on.
    if (frac2 < 0) frac2 = 0;
    if (frac2 > 1) frac2 = 1;
    midf = p1f + (p2f - p1f) * frac2;
#pragma GCC unroll 3
    for (int i = 0; i < 3; i++) p1[i] = p1[i] + frac2 * (p2[i] - p1[i]);
    p1f = midf;
    num = (POINT ? children : node->children)[side ^ 1];
  }
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------
// A point through the world without a size, the commonest trace: only
// what its sweep reads is set, and the result is written once. False for
// a point that does not move (a position test), which takes the general
// way. The result is written only after the last read of start and end,
// which may lie in it.
static bool CM_TracePointThroughWorld(trace_result_t *results, const vector3_t start, const vector3_t end,
                                      int brushmask) {
  trace_work_t tw;
#pragma GCC unroll 3
  for (int i = 0; i < 3; i++) {
    tw.start[i] = start[i] + 0.0f;
    tw.end[i] = end[i] + 0.0f;
  }
  if (tw.start[0] == tw.end[0] && tw.start[1] == tw.end[1] && tw.start[2] == tw.end[2]) return false;
  cm.checkCount++;  // a new stamp: each brush and patch is tested once
  c_traces++;

  tw.trace.allSolid = tw.trace.startSolid = 0;
  tw.trace.fraction = 1;
  tw.trace.plane = plane_t{};
  tw.trace.surfaceFlags = tw.trace.contents = 0;
  tw.contents = brushmask;
  tw.optimize = cm_optimize && cm_optimize->integer;
  tw.noCurves = cm_noCurves && cm_noCurves->integer;
  tw.isPoint = 1;
  tw.sphere.use = 0;
  tw.finite = std::isfinite(tw.start[0] + tw.start[1] + tw.start[2] + tw.end[0] + tw.end[1] + tw.end[2]);
#pragma GCC unroll 3
  for (int i = 0; i < 3; i++) tw.dir[i] = tw.end[i] - tw.start[i];
  tw.linesReady = 0;
  tw.lineCapsule = 0;
  tw.lineCullBrushes = std::fabs(tw.dir[0]) > LINE_CULL_LENGTH || std::fabs(tw.dir[1]) > LINE_CULL_LENGTH ||
                       std::fabs(tw.dir[2]) > LINE_CULL_LENGTH;
  CM_SetPointTraceBounds(&tw);
  CM_TraceThroughTree<true>(&tw, cm.pointRoot, 0, 1, tw.start, tw.end);

  const float fraction = tw.trace.fraction;
  vector3_t endPos;
  if (fraction == 1) {
    VectorCopy(end, endPos);
  } else {
    for (int i = 0; i < 3; i++) endPos[i] = start[i] + fraction * (end[i] - start[i]);
  }
  results->allSolid = tw.trace.allSolid;
  results->startSolid = tw.trace.startSolid;
  results->fraction = fraction;
  VectorCopy(endPos, results->endPos);
  results->plane = tw.trace.plane;
  results->surfaceFlags = tw.trace.surfaceFlags;
  results->contents = tw.trace.contents;
  results->entityNum = 0;
  return true;
}

// Whether a trace is a point through the world that may take the way above
// (its handle needs no look-up, and a map is loaded).
static inline bool CM_IsPointThroughWorld(const vector3_t mins, const vector3_t maxs, clip_handle_t model,
                                          int capsule, const trace_sphere_t *sphere) {
  return !mins && !maxs && !model && !capsule && !sphere && cm.numSubModels && cm.numNodes;
}

void CM_Trace(trace_result_t *results, const vector3_t start, const vector3_t end, const vector3_t mins,
              const vector3_t maxs, clip_handle_t model, const vector3_t origin, int brushmask, int capsule,
              const trace_sphere_t *sphere) {
  if (CM_IsPointThroughWorld(mins, maxs, model, capsule, sphere) &&
      CM_TracePointThroughWorld(results, start, end, brushmask))
    return;

  // The world (handle 0) needs no look-up once a map has its models; the
  // look-up still refuses handle 0 when there are none.
  const clip_model_t *cmod = model || !cm.numSubModels ? CM_ClipHandleToModel(model) : nullptr;
  cm.checkCount++;  // a new stamp: each brush and patch is tested once
  c_traces++;

  // Every field of the work record is set below before it is read; only
  // the result starts cleared.
  trace_work_t tw;
  // Field by field: a block clear of the record costs more.
  tw.trace.allSolid = tw.trace.startSolid = 0;
  tw.trace.fraction = 1;
  VectorClear(tw.trace.endPos);
  tw.trace.plane = plane_t{};
  tw.trace.surfaceFlags = tw.trace.contents = tw.trace.entityNum = 0;
  VectorCopy(origin, tw.modelOrigin);
  VectorClear(tw.dir);

  if (!cm.numNodes) {
    *results = tw.trace;
    return;  // no map loaded
  }

  tw.contents = brushmask;
  tw.optimize = cm_optimize && cm_optimize->integer;
  tw.noCurves = cm_noCurves && cm_noCurves->integer;

  if (!mins && !maxs) {
    // A point: the centre offset and both size rows are zero.
#pragma GCC unroll 3
    for (int i = 0; i < 3; i++) {
      tw.size[0][i] = tw.size[1][i] = 0;
      tw.start[i] = start[i] + 0.0f;
      tw.end[i] = end[i] + 0.0f;
    }
  } else {
    if (!mins) mins = vec3_origin;
    if (!maxs) maxs = vec3_origin;
    // Trace the centre of a box that is symmetric about it.
    vector3_t offset;
    for (int i = 0; i < 3; i++) {
      offset[i] = (mins[i] + maxs[i]) * 0.5f;
      tw.size[0][i] = mins[i] - offset[i];
      tw.size[1][i] = maxs[i] - offset[i];
      tw.start[i] = start[i] + offset[i];
      tw.end[i] = end[i] + offset[i];
    }
  }

  if (sphere) {
    tw.sphere = *sphere;
  } else {
    tw.sphere.use = capsule;
    tw.sphere.radius = tw.size[1][0] > tw.size[1][2] ? tw.size[1][2] : tw.size[1][0];
    tw.sphere.halfHeight = tw.size[1][2];
    VectorSet(tw.sphere.offset, 0, 0, tw.size[1][2] - tw.sphere.radius);
  }

  tw.maxOffset = tw.size[1][0] + tw.size[1][1] + tw.size[1][2];
  tw.isPoint = tw.size[0][0] == tw.size[1][0] && tw.size[0][1] == tw.size[1][1] && tw.size[0][2] == tw.size[1][2];
  // A sum of finite values is finite unless it overflows, which only sends
  // the sweeps the general way; an infinity or NaN anywhere shows. Here
  // only box sweeps read it (a point through the world sets its own).
  tw.finite = !tw.isPoint && std::isfinite(tw.start[0] + tw.start[1] + tw.start[2] + tw.end[0] + tw.end[1] +
                                           tw.end[2] + tw.size[0][0] + tw.size[0][1] + tw.size[0][2] +
                                           tw.size[1][0] + tw.size[1][1] + tw.size[1][2]);
  // Corner k takes the maxs row on axis j when bit j of k is set, so the
  // corner numbered by a plane's sign bits lies furthest against its normal.
  // Every corner of a point is the zero vector: the code that would read
  // them reads vec3_origin instead, and they are left unset.
  if (!tw.isPoint) {
    const float x0 = tw.size[0][0], x1 = tw.size[1][0];
    const float y0 = tw.size[0][1], y1 = tw.size[1][1];
    const float z0 = tw.size[0][2], z1 = tw.size[1][2];
    VectorSet(tw.offsets[0], x0, y0, z0);
    VectorSet(tw.offsets[1], x1, y0, z0);
    VectorSet(tw.offsets[2], x0, y1, z0);
    VectorSet(tw.offsets[3], x1, y1, z0);
    VectorSet(tw.offsets[4], x0, y0, z1);
    VectorSet(tw.offsets[5], x1, y0, z1);
    VectorSet(tw.offsets[6], x0, y1, z1);
    VectorSet(tw.offsets[7], x1, y1, z1);
  }

  if (tw.isPoint) {
    VectorClear(tw.extents);
  } else {
    VectorCopy(tw.size[1], tw.extents);
  }
  if (tw.sphere.use && model != TEMP_BOX_HANDLE && model != TEMP_CAPSULE_HANDLE) {
    // A capsule whose radius exceeds the box on y, or a tilted one, reaches
    // past the box: the tree walk must keep every leaf it can touch.
    float sum = 0;
    for (int i = 0; i < 3; i++) {
      const float reach = std::fabs(tw.sphere.offset[i]) + tw.sphere.radius;
      if (reach > tw.extents[i]) tw.extents[i] = reach;
      sum += reach;
    }
    if (sum > tw.maxOffset) tw.maxOffset = sum;
  }

  const bool tempModel = model == TEMP_BOX_HANDLE || model == TEMP_CAPSULE_HANDLE;
  if (tw.start[0] == tw.end[0] && tw.start[1] == tw.end[1] && tw.start[2] == tw.end[2]) {
    // A position test.
    CM_CalcTraceBounds(&tw, 0);
    if (model) {
      if (tempModel) tw.sphere.use = 0;  // the temporary model is always a box
      CM_TestInLeaf(&tw, &cmod->leaf);
    } else {
      CM_PositionTest(&tw);
    }
  } else {
    VectorSubtract(tw.end, tw.start, tw.dir);
    // The line planes are made when a cull first needs them: many
    // traces end before any brush gets that far.
    tw.linesReady = 0;
    tw.lineCapsule = tw.sphere.use;
    tw.lineCullBrushes = std::fabs(tw.dir[0]) > LINE_CULL_LENGTH || std::fabs(tw.dir[1]) > LINE_CULL_LENGTH ||
                         std::fabs(tw.dir[2]) > LINE_CULL_LENGTH;
    CM_CalcTraceBounds(&tw, 1);
    if (tw.isPoint) CM_SetPointFarBounds(&tw);  // a hit recomputes the far bounds alone
    if (model) {
      if (tempModel) tw.sphere.use = 0;
      CM_TraceThroughLeafAny(&tw, &cmod->leaf);
    } else {
      if (tw.isPoint && !tw.extents[0] && !tw.extents[1] && !tw.extents[2]) {
        CM_TraceThroughTree<true>(&tw, cm.pointRoot, 0, 1, tw.start, tw.end);
      } else {
        CM_TraceThroughTree<false>(&tw, 0, 0, 1, tw.start, tw.end);
      }
    }
  }

  if (tw.trace.fraction == 1) {
    VectorCopy(end, tw.trace.endPos);
  } else {
    for (int i = 0; i < 3; i++) tw.trace.endPos[i] = start[i] + tw.trace.fraction * (end[i] - start[i]);
  }
  *results = tw.trace;
}

void CM_BoxTrace(trace_result_t *results, const vector3_t start, const vector3_t end, const vector3_t mins,
                 const vector3_t maxs, clip_handle_t model, int brushmask, int capsule) {
  CM_Trace(results, start, end, mins, maxs, model, vec3_origin, brushmask, capsule, nullptr);
}

void CreateRotationMatrix(const vector3_t angles, vector3_t matrix[3]) {
  // Rows: forward, left (the negated right vector) and up.
  AngleVectors(angles, matrix[0], matrix[1], matrix[2]);
  VectorInverse(matrix[1]);
}

static void CM_RotatePoint(vector3_t point, const vector3_t matrix[3]) {
  vector3_t tvec;
  VectorCopy(point, tvec);
  point[0] = DotProduct(matrix[0], tvec);
  point[1] = DotProduct(matrix[1], tvec);
  point[2] = DotProduct(matrix[2], tvec);
}

void CM_TransformedBoxTrace(trace_result_t *results, const vector3_t start, const vector3_t end,
                            const vector3_t mins, const vector3_t maxs, clip_handle_t model, int brushmask,
                            const vector3_t origin, const vector3_t angles, int capsule) {
  if (!mins) mins = vec3_origin;
  if (!maxs) maxs = vec3_origin;

  // Trace a box symmetric about its centre, in the model's frame.
  vector3_t offset, symSize[2], start_l, end_l;
  for (int i = 0; i < 3; i++) {
    offset[i] = (mins[i] + maxs[i]) * 0.5f;
    symSize[0][i] = mins[i] - offset[i];
    symSize[1][i] = maxs[i] - offset[i];
    start_l[i] = start[i] + offset[i];
    end_l[i] = end[i] + offset[i];
  }
  VectorSubtract(start_l, origin, start_l);
  VectorSubtract(end_l, origin, end_l);

  trace_sphere_t sphere;
  sphere.use = capsule;
  sphere.radius = symSize[1][0] > symSize[1][2] ? symSize[1][2] : symSize[1][0];
  sphere.halfHeight = symSize[1][2];
  const float t = sphere.halfHeight - sphere.radius;

  // The temporary box and capsule are never turned.
  const bool rotated = model != TEMP_BOX_HANDLE && model != TEMP_CAPSULE_HANDLE &&
                       (angles[0] || angles[1] || angles[2]);
  vector3_t matrix[3];
  if (rotated) {
    CreateRotationMatrix(angles, matrix);
    CM_RotatePoint(start_l, matrix);
    CM_RotatePoint(end_l, matrix);
    // The capsule axis in the model's frame, as clients predict it.
    sphere.offset[0] = matrix[0][2] * t;
    sphere.offset[1] = -matrix[1][2] * t;
    sphere.offset[2] = matrix[2][2] * t;
  } else {
    VectorSet(sphere.offset, 0, 0, t);
  }

  trace_result_t trace;
  CM_Trace(&trace, start_l, end_l, symSize[0], symSize[1], model, origin, brushmask, capsule, &sphere);

  if (rotated && trace.fraction != 1.0f) {
    // Turn the hit normal back into the world frame.
    vector3_t transpose[3];
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) transpose[i][j] = matrix[j][i];
    }
    CM_RotatePoint(trace.plane.normal, transpose);
  }

  for (int i = 0; i < 3; i++) trace.endPos[i] = start[i] + trace.fraction * (end[i] - start[i]);
  *results = trace;
}
