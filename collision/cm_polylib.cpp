// Windings: allocation, the base square on a plane, cutting and bounds.
#include "collision/cm_polylib.h"

#include <cmath>
#include <cstddef>

#include "core/core.h"

static int WindingBytes(int points) {
  return static_cast<int>(offsetof(winding_t, p) + sizeof(vector3_t) * points);
}

winding_t *AllocWinding(int points) {
  // The zone hands out zeroed blocks.
  return static_cast<winding_t *>(Z_Malloc(WindingBytes(points)));
}

void FreeWinding(winding_t *w) {
  if (w->numpoints == WINDING_FREED_MARKER) Com_Error(ERROR_FATAL, "FreeWinding: freed a freed winding");
  w->numpoints = WINDING_FREED_MARKER;
  // The zone stops a release of a block it already holds as free.
  Z_Free(w);
}

winding_t *CopyWinding(const winding_t *w) {
  winding_t *c = AllocWinding(w->numpoints);
  memcpy(c, w, WindingBytes(w->numpoints));
  return c;
}

winding_t *BaseWindingForPlane(const vector3_t normal, float dist) {
  // The axis the normal leans on most; the first of equals wins.
  float max = -MAX_MAP_BOUNDS;
  int x = -1;
  for (int i = 0; i < 3; i++) {
    const float v = std::fabs(normal[i]);
    if (v > max) {
      x = i;
      max = v;
    }
  }
  if (x == -1) Com_Error(ERROR_DROP, "BaseWindingForPlane: no axis found");

  vector3_t vup = {0, 0, 0};
  if (x == 2) {
    vup[0] = 1;
  } else {
    vup[2] = 1;
  }
  const float v = DotProduct(vup, normal);
  VectorMA(vup, -v, normal, vup);
  VectorNormalize2(vup, vup);

  vector3_t org, vright;
  VectorScale(normal, dist, org);
  CrossProduct(vup, normal, vright);
  VectorScale(vup, MAX_MAP_BOUNDS, vup);
  VectorScale(vright, MAX_MAP_BOUNDS, vright);

  winding_t *w = AllocWinding(4);
  VectorSubtract(org, vright, w->p[0]);
  VectorAdd(w->p[0], vup, w->p[0]);
  VectorAdd(org, vright, w->p[1]);
  VectorAdd(w->p[1], vup, w->p[1]);
  VectorAdd(org, vright, w->p[2]);
  VectorSubtract(w->p[2], vup, w->p[2]);
  VectorSubtract(org, vright, w->p[3]);
  VectorSubtract(w->p[3], vup, w->p[3]);
  w->numpoints = 4;
  return w;
}

void ChopWindingInPlace(winding_t **inout, const vector3_t normal, float dist, float epsilon) {
  winding_t *in = *inout;
  const int n = in->numpoints;
  if (n < 0 || n > MAX_POINTS_ON_WINDING) Com_Error(ERROR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");

  float dists[MAX_POINTS_ON_WINDING + 1];
  int sides[MAX_POINTS_ON_WINDING + 1];
  int counts[3] = {0, 0, 0};
  for (int i = 0; i < n; i++) {
    const float dot = DotProduct(in->p[i], normal) - dist;
    dists[i] = dot;
    if (dot > epsilon) {
      sides[i] = WINDING_SIDE_FRONT;
    } else if (dot < -epsilon) {
      sides[i] = WINDING_SIDE_BACK;
    } else {
      sides[i] = WINDING_SIDE_ON;
    }
    counts[sides[i]]++;
  }
  sides[n] = sides[0];
  dists[n] = dists[0];

  if (!counts[WINDING_SIDE_FRONT]) {
    FreeWinding(in);
    *inout = nullptr;
    return;
  }
  if (!counts[WINDING_SIDE_BACK]) return;

  // Room for the points kept plus the crossings, with slack for points
  // that rounding puts on the plane.
  const int maxpts = n + 4;
  winding_t *f = AllocWinding(maxpts);
  // Every write is checked first, so a cut never runs past its block.
  auto room = [&]() {
    if (f->numpoints >= maxpts) {
      FreeWinding(f);
      Com_Error(ERROR_DROP, "ClipWinding: points exceeded estimate");
    }
    if (f->numpoints >= MAX_POINTS_ON_WINDING) {
      FreeWinding(f);
      Com_Error(ERROR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
    }
  };

  for (int i = 0; i < n; i++) {
    const float *p1 = in->p[i];
    if (sides[i] == WINDING_SIDE_ON) {
      room();
      VectorCopy(p1, f->p[f->numpoints]);
      f->numpoints++;
      continue;
    }
    if (sides[i] == WINDING_SIDE_FRONT) {
      room();
      VectorCopy(p1, f->p[f->numpoints]);
      f->numpoints++;
    }
    if (sides[i + 1] == WINDING_SIDE_ON || sides[i + 1] == sides[i]) continue;

    // The point where the edge crosses the plane; exact on axial planes.
    const float *p2 = in->p[(i + 1) % n];
    const float dot = dists[i] / (dists[i] - dists[i + 1]);
    vector3_t mid;
    for (int j = 0; j < 3; j++) {
      if (normal[j] == 1) {
        mid[j] = dist;
      } else if (normal[j] == -1) {
        mid[j] = -dist;
      } else {
        mid[j] = p1[j] + dot * (p2[j] - p1[j]);
      }
    }
    room();
    VectorCopy(mid, f->p[f->numpoints]);
    f->numpoints++;
  }

  FreeWinding(in);
  *inout = f;
}

void WindingBounds(const winding_t *w, vector3_t mins, vector3_t maxs) {
  mins[0] = mins[1] = mins[2] = MAX_MAP_BOUNDS;
  maxs[0] = maxs[1] = maxs[2] = -MAX_MAP_BOUNDS;
  for (int i = 0; i < w->numpoints; i++) {
    for (int j = 0; j < 3; j++) {
      const float v = w->p[i][j];
      if (v < mins[j]) mins[j] = v;
      if (v > maxs[j]) maxs[j] = v;
    }
  }
}
