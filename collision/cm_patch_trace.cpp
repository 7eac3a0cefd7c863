// Patch collision: swept box, capsule and point traces and position tests
// against the facets of one patch. Each facet acts like a small convex
// brush: its surface plane and its borders, pushed out by the size of the
// moving volume.
#include <climits>
#include <cmath>

#include "collision/cm_local.h"

static cvar_record_t *r_debugSurfaceUpdate;

// Remembers the facet that stopped a trace while r_debugSurfaceUpdate is set.
static void CM_UpdateDebugSelection(const patch_collide_t *pc, const patch_facet_t *facet) {
  if (!r_debugSurfaceUpdate) r_debugSurfaceUpdate = Cvar_Get("r_debugSurfaceUpdate", "1", 0);
  if (r_debugSurfaceUpdate->integer) {
    debugPatchCollide = pc;
    debugFacet = facet;
  }
}

// The enter and leave test of one facet plane for a move whose distances
// from it are d1 at the start and d2 at the end.
static inline int CM_CheckFacetDistances(float d1, float d2, float *enterFrac, float *leaveFrac, int *hit) {
  *hit = 0;
  // Staying in front of the plane misses the facet.
  if (d1 > 0 && (d2 >= TRACE_CLIP_EPSILON || d2 >= d1)) return 0;
  // Behind it all along: it does not limit the move.
  if (d1 <= 0 && d2 <= 0) return 1;

  if (d1 > d2) {  // entering
    float f = (d1 - TRACE_CLIP_EPSILON) / (d1 - d2);
    if (f < 0) f = 0;
    if (f > *enterFrac) {
      *enterFrac = f;
      *hit = 1;
    }
  } else {  // leaving
    float f = (d1 + TRACE_CLIP_EPSILON) / (d1 - d2);
    if (f > 1) f = 1;
    if (f < *leaveFrac) *leaveFrac = f;
  }
  return 1;
}

int CM_CheckFacetPlane(const float *plane, const vector3_t start, const vector3_t end, float *enterFrac,
                       float *leaveFrac, int *hit) {
  const float d1 = DotProduct(start, plane) - plane[3];
  const float d2 = DotProduct(end, plane) - plane[3];
  return CM_CheckFacetDistances(d1, d2, enterFrac, leaveFrac, hit);
}

// A facet plane moved out by the moving volume: the surface plane as
// stored, a border reversed when the facet lies in front of it. For a box
// the plane moves by the box corner its sign bits pick; for a capsule by
// the radius, measured from the end sphere nearer to the back of the plane.
// Gives the moved plane and the distances of the start and the end from it.
static inline void CM_AdjustFacetPlane(const trace_work_t *tw, const patch_plane_t *pp, bool border, bool reversed,
                                       float plane[4], float *d1, float *d2) {
  if (reversed) {
    plane[0] = -pp->plane[0];
    plane[1] = -pp->plane[1];
    plane[2] = -pp->plane[2];
    plane[3] = -pp->plane[3];
  } else {
    plane[0] = pp->plane[0];
    plane[1] = pp->plane[1];
    plane[2] = pp->plane[2];
    plane[3] = pp->plane[3];
  }
  if (tw->sphere.use) {
    plane[3] += tw->sphere.radius;
    vector3_t startp, endp;
    const float t = DotProduct(plane, tw->sphere.offset);
    if (t > 0) {
      VectorSubtract(tw->start, tw->sphere.offset, startp);
      VectorSubtract(tw->end, tw->sphere.offset, endp);
    } else {
      VectorAdd(tw->start, tw->sphere.offset, startp);
      VectorAdd(tw->end, tw->sphere.offset, endp);
    }
    *d1 = DotProduct(startp, plane) - plane[3];
    *d2 = DotProduct(endp, plane) - plane[3];
    return;
  }
  const float offset = DotProduct(tw->offsets[pp->signbits], plane);
  if (border) {
    plane[3] += std::fabs(offset);
  } else {
    plane[3] -= offset;
  }
  *d1 = DotProduct(tw->start, plane) - plane[3];
  *d2 = DotProduct(tw->end, plane) - plane[3];
}

// A point classifies the planes of the patch and then decides each facet
// by comparisons. Every corner offset of a point is the zero vector, which
// the plane offsets below read as vec3_origin.
//
// A plane is classified when a facet first needs it: the facets are culled
// by their axial planes first, so most planes of a patch are never looked
// at. The classification does not depend on when it is made, and a culled
// facet is one the comparisons would reject: its cull box lies more than
// half a unit beyond one of its planes, facing the way the facet uses it,
// at the start and at the end. The start is then outside that plane and
// the line meets it (if at all) only beyond the end, after the surface; or,
// for the surface plane, the line meets the surface only beyond the end.
struct point_plane_class_t {
  int stamp;  // classified for the patch trace with this number
  bool frontFacing;
  float intersection;
};

static void CM_ClassifyPointPlane(const trace_work_t *tw, const patch_plane_t *pp, point_plane_class_t *c) {
  const float offset = DotProduct(vec3_origin, pp->plane);
  const float d1 = DotProduct(tw->start, pp->plane) - pp->plane[3] + offset;
  const float d2 = DotProduct(tw->end, pp->plane) - pp->plane[3] + offset;
  c->frontFacing = d1 > 0;
  if (d1 == d2) {
    c->intersection = 99999;
  } else {
    c->intersection = d1 / (d1 - d2);
    if (c->intersection <= 0) c->intersection = 99999;
  }
}

static void CM_TracePointThroughPatchCollide(trace_work_t *tw, const patch_collide_t *pc) {
  static point_plane_class_t planeClass[MAX_PATCH_PLANES];
  static int patchTraceCount;
  if (patchTraceCount == INT_MAX) {  // the count would wrap: forget every stamp
    for (point_plane_class_t &c : planeClass) c.stamp = 0;
    patchTraceCount = 0;
  }
  const int stamp = ++patchTraceCount;
  const auto classified = [&](int k) -> const point_plane_class_t & {
    point_plane_class_t &c = planeClass[k];
    if (c.stamp != stamp) {
      c.stamp = stamp;
      CM_ClassifyPointPlane(tw, &pc->planes[k], &c);
    }
    return c;
  };

  vector3_t moveMins, moveMaxs;
  for (int a = 0; a < 3; a++) {
    const bool forward = tw->start[a] < tw->end[a];
    moveMins[a] = forward ? tw->start[a] : tw->end[a];
    moveMaxs[a] = forward ? tw->end[a] : tw->start[a];
  }

  for (int i = 0; i < pc->facetCount; i++) {
    const facet_cull_t *cull = &pc->facetCull[i];
    if (moveMins[0] > cull->bounds[1][0] || moveMins[1] > cull->bounds[1][1] || moveMins[2] > cull->bounds[1][2] ||
        moveMaxs[0] < cull->bounds[0][0] || moveMaxs[1] < cull->bounds[0][1] || moveMaxs[2] < cull->bounds[0][2])
      continue;

    const patch_facet_t *facet = &pc->facets[i];
    const point_plane_class_t &surface = classified(facet->surfacePlane);
    if (!surface.frontFacing) continue;
    const float t = surface.intersection;
    if (t < 0 || t > tw->trace.fraction) continue;

    int j;
    for (j = 0; j < facet->borderCount; j++) {
      const point_plane_class_t &border = classified(facet->borderPlanes[j]);
      if (border.frontFacing != static_cast<bool>(facet->borderInward[j])) {
        if (border.intersection > t) break;  // enters this border's side only after the surface
      } else {
        if (border.intersection < t) break;  // has left it before the surface
      }
    }
    if (j != facet->borderCount) continue;

    CM_UpdateDebugSelection(pc, facet);
    const patch_plane_t *pp = &pc->planes[facet->surfacePlane];
    const float offset = DotProduct(vec3_origin, pp->plane);
    const float d1 = DotProduct(tw->start, pp->plane) - pp->plane[3] + offset;
    const float d2 = DotProduct(tw->end, pp->plane) - pp->plane[3] + offset;
    tw->trace.fraction = (d1 - TRACE_CLIP_EPSILON) / (d1 - d2);
    if (tw->trace.fraction < 0) tw->trace.fraction = 0;
    VectorCopy(pp->plane, tw->trace.plane.normal);
    tw->trace.plane.dist = pp->plane[3];
  }
}

void CM_TraceThroughPatchCollide(trace_work_t *tw, const patch_collide_t *pc) {
  if (tw->isPoint) {
    CM_TracePointThroughPatchCollide(tw, pc);
    return;
  }

  // The box the moving volume's centre keeps to from start to end, grown
  // on each axis by the most any facet plane is moved out along it: the
  // box's half-size on that axis (a plane moves by a corner's offset), or
  // the radius plus the end sphere's offset (a capsule).
  vector3_t moveMins, moveMaxs;
  for (int a = 0; a < 3; a++) {
    float reach;
    if (tw->sphere.use) {
      reach = std::fabs(tw->sphere.offset[a]) + tw->sphere.radius;
    } else {
      const float lo = std::fabs(tw->size[0][a]), hi = std::fabs(tw->size[1][a]);
      reach = lo > hi ? lo : hi;
    }
    const bool forward = tw->start[a] < tw->end[a];
    moveMins[a] = (forward ? tw->start[a] : tw->end[a]) - reach;
    moveMaxs[a] = (forward ? tw->end[a] : tw->start[a]) + reach;
  }

  for (int i = 0; i < pc->facetCount; i++) {
    // Beyond an axial plane of the facet at the start and at the end: in
    // front of it all along, which misses the facet.
    const facet_cull_t *cull = &pc->facetCull[i];
    if (moveMins[0] > cull->bounds[1][0] || moveMins[1] > cull->bounds[1][1] || moveMins[2] > cull->bounds[1][2] ||
        moveMaxs[0] < cull->bounds[0][0] || moveMaxs[1] < cull->bounds[0][1] || moveMaxs[2] < cull->bounds[0][2])
      continue;

    const patch_facet_t *facet = &pc->facets[i];
    float enterFrac = -1, leaveFrac = 1;
    int hitnum = -1, hit;
    float plane[4], bestplane[4] = {0, 0, 0, 0}, d1, d2;

    CM_AdjustFacetPlane(tw, &pc->planes[facet->surfacePlane], false, false, plane, &d1, &d2);
    if (!CM_CheckFacetDistances(d1, d2, &enterFrac, &leaveFrac, &hit)) continue;
    if (hit) memcpy(bestplane, plane, sizeof(bestplane));

    int j;
    for (j = 0; j < facet->borderCount; j++) {
      CM_AdjustFacetPlane(tw, &pc->planes[facet->borderPlanes[j]], true, facet->borderInward[j] != 0, plane, &d1,
                          &d2);
      if (!CM_CheckFacetDistances(d1, d2, &enterFrac, &leaveFrac, &hit)) break;
      if (hit) {
        hitnum = j;
        memcpy(bestplane, plane, sizeof(bestplane));
      }
    }
    if (j < facet->borderCount) continue;
    // Never entered from behind: the last border is the reversed surface.
    if (hitnum == facet->borderCount - 1) continue;

    if (enterFrac < leaveFrac && enterFrac >= 0 && enterFrac < tw->trace.fraction) {
      CM_UpdateDebugSelection(pc, facet);
      tw->trace.fraction = enterFrac;
      VectorCopy(bestplane, tw->trace.plane.normal);
      tw->trace.plane.dist = bestplane[3];
    }
  }
}

int CM_PositionTestInPatchCollide(trace_work_t *tw, const patch_collide_t *pc) {
  if (tw->isPoint) return 0;  // a point is never inside a surface

  for (int i = 0; i < pc->facetCount; i++) {
    const patch_facet_t *facet = &pc->facets[i];
    float plane[4], d1, d2;
    // d1 is the start's distance from the moved plane.
    CM_AdjustFacetPlane(tw, &pc->planes[facet->surfacePlane], false, false, plane, &d1, &d2);
    if (d1 > 0) continue;

    int j;
    for (j = 0; j < facet->borderCount; j++) {
      CM_AdjustFacetPlane(tw, &pc->planes[facet->borderPlanes[j]], true, facet->borderInward[j] != 0, plane, &d1,
                          &d2);
      if (d1 > 0) break;
    }
    if (j < facet->borderCount) continue;
    return 1;  // behind the surface and inside every border
  }
  return 0;
}
