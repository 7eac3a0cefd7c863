// Windings: convex polygons stored as their corners in order, used to check
// that a patch facet is a bounded piece of surface and to test its bevels.
#pragma once

#include "shared/y_vector.h"

constexpr int MAX_POINTS_ON_WINDING = 64;
constexpr float MAX_MAP_BOUNDS = 65535;
// Written into the point count of a released winding.
constexpr int WINDING_FREED_MARKER = static_cast<int>(0xdeaddeadu);

enum winding_side_t {
  WINDING_SIDE_FRONT = 0,
  WINDING_SIDE_BACK = 1,
  WINDING_SIDE_ON = 2,
  WINDING_SIDE_CROSS = 3,
};

// A count followed by that many points; allocated with room for exactly the
// points asked for.
struct winding_t {
  int numpoints;
  vector3_t p[];  // the block holds exactly the points it was made for
};

winding_t *AllocWinding(int points);
void FreeWinding(winding_t *w);
winding_t *CopyWinding(const winding_t *w);
// A square of half size MAX_MAP_BOUNDS lying in the plane.
winding_t *BaseWindingForPlane(const vector3_t normal, float dist);
// Keeps the part in front of the plane; *inout becomes NULL when none is.
void ChopWindingInPlace(winding_t **inout, const vector3_t normal, float dist, float epsilon);
void WindingBounds(const winding_t *w, vector3_t mins, vector3_t maxs);
