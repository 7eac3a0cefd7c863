// Patch collision: a curved surface's control grid is refined until every
// curved piece is close to its chord, and each cell of the refined grid
// becomes one quad or two triangle facets, each a convex region bounded by
// its surface plane and border planes.
#include <cmath>

#include "collision/cm_local.h"
#include "collision/cm_polylib.h"

const patch_collide_t *debugPatchCollide;
const patch_facet_t *debugFacet;

// The cell of the first border with corners on both sides, kept for debug
// drawing; set once.
static bool debugBlockStored;
static vector3_t debugBlock[4];

// Working state of the patch being built.
static int numPlanes;
static patch_plane_t planes[MAX_PATCH_PLANES];
static int numFacets;
static patch_facet_t facets[MAX_FACETS];
static patch_grid_t workGrid;
static patch_grid_t transposeScratch;
// Per cell, the plane of each of its two triangles (-1: none).
static int gridPlanes[MAX_GRID_SIZE - 1][MAX_GRID_SIZE - 1][2];

void CM_ClearLevelPatches() {
  debugPatchCollide = nullptr;
  debugFacet = nullptr;
}

static int CM_SignbitsForNormal(const vector3_t normal) {
  int bits = 0;
  for (int j = 0; j < 3; j++) {
    if (normal[j] < 0) bits |= 1 << j;
  }
  return bits;
}

// ---------------------------------------------------------------------------
// Grid refinement
// ---------------------------------------------------------------------------
// The curve through a (interpolated), b (approximated) and c (interpolated)
// needs a split when its midpoint lies 16 or more from the chord's.
static bool CM_NeedsSubdivision(const vector3_t a, const vector3_t b, const vector3_t c) {
  vector3_t cmid, lmid, delta;
  for (int i = 0; i < 3; i++) {
    const float ab = (a[i] + b[i]) * 0.5f;
    const float bc = (b[i] + c[i]) * 0.5f;
    cmid[i] = (ab + bc) * 0.5f;
    lmid[i] = (a[i] + c[i]) * 0.5f;
  }
  VectorSubtract(cmid, lmid, delta);
  return VectorLength(delta) >= PATCH_SUBDIVIDE_DISTANCE;
}

static void CM_RemoveColumn(patch_grid_t *grid, int column) {
  for (int j = 0; j < grid->height; j++) {
    for (int k = column + 1; k < grid->width; k++) VectorCopy(grid->points[k][j], grid->points[k - 1][j]);
  }
  grid->width--;
}

static void CM_SubdivideGridColumns(patch_grid_t *grid) {
  for (int i = 0; i < grid->width - 2;) {
    // Columns i and i + 2 are interpolated, i + 1 approximated.
    int j;
    for (j = 0; j < grid->height; j++) {
      if (CM_NeedsSubdivision(grid->points[i][j], grid->points[i + 1][j], grid->points[i + 2][j])) break;
    }
    if (j == grid->height) {
      // Flat enough everywhere: the approximating column is not needed.
      CM_RemoveColumn(grid, i + 1);
      i++;
      continue;
    }
    if (grid->width + 2 > MAX_GRID_SIZE) {
      // No room for two more columns: keep this piece as it is.
      i += 2;
      continue;
    }

    // Split the curve at its midpoint into two curves of three columns each.
    for (j = 0; j < grid->height; j++) {
      vector3_t prev, mid, next;
      VectorCopy(grid->points[i][j], prev);
      VectorCopy(grid->points[i + 1][j], mid);
      VectorCopy(grid->points[i + 2][j], next);
      for (int k = grid->width - 1; k > i + 1; k--) VectorCopy(grid->points[k][j], grid->points[k + 2][j]);
      for (int l = 0; l < 3; l++) {
        grid->points[i + 1][j][l] = (prev[l] + mid[l]) * 0.5f;
        grid->points[i + 3][j][l] = (mid[l] + next[l]) * 0.5f;
        grid->points[i + 2][j][l] = (grid->points[i + 1][j][l] + grid->points[i + 3][j][l]) * 0.5f;
      }
    }
    grid->width += 2;
    // i stays: the new approximating column i + 1 is tested again.
  }
}

// Two points that differ by at most the point epsilon on every axis.
static bool CM_ComparePoints(const vector3_t a, const vector3_t b) {
  for (int i = 0; i < 3; i++) {
    const float d = a[i] - b[i];
    if (d < -PATCH_POINT_EPSILON || d > PATCH_POINT_EPSILON) return false;
  }
  return true;
}

static void CM_SetGridWrapWidth(patch_grid_t *grid) {
  int j;
  for (j = 0; j < grid->height; j++) {
    if (!CM_ComparePoints(grid->points[0][j], grid->points[grid->width - 1][j])) break;
  }
  grid->wrapWidth = j == grid->height;
}

// Coinciding neighbour columns collapse into one.
static void CM_RemoveDegenerateColumns(patch_grid_t *grid) {
  for (int i = 0; i < grid->width - 1; i++) {
    int j;
    for (j = 0; j < grid->height; j++) {
      if (!CM_ComparePoints(grid->points[i][j], grid->points[i + 1][j])) break;
    }
    if (j != grid->height) continue;
    CM_RemoveColumn(grid, i + 1);
    i--;  // test column i again
  }
}

static void CM_TransposeGrid(patch_grid_t *grid) {
  patch_grid_t *t = &transposeScratch;
  for (int i = 0; i < grid->width; i++) {
    for (int j = 0; j < grid->height; j++) VectorCopy(grid->points[i][j], t->points[j][i]);
  }
  for (int i = 0; i < grid->height; i++) {
    for (int j = 0; j < grid->width; j++) VectorCopy(t->points[i][j], grid->points[i][j]);
  }
  const int w = grid->width;
  grid->width = grid->height;
  grid->height = w;
  const int wrap = grid->wrapWidth;
  grid->wrapWidth = grid->wrapHeight;
  grid->wrapHeight = wrap;
}

// ---------------------------------------------------------------------------
// Planes
// ---------------------------------------------------------------------------
int CM_PlaneEqual(const patch_plane_t *p, const float plane[4], int *flipped) {
  if (std::fabs(p->plane[0] - plane[0]) < PATCH_NORMAL_EPSILON && std::fabs(p->plane[1] - plane[1]) < PATCH_NORMAL_EPSILON &&
      std::fabs(p->plane[2] - plane[2]) < PATCH_NORMAL_EPSILON && std::fabs(p->plane[3] - plane[3]) < PATCH_DIST_EPSILON) {
    *flipped = 0;
    return 1;
  }
  if (std::fabs(p->plane[0] + plane[0]) < PATCH_NORMAL_EPSILON && std::fabs(p->plane[1] + plane[1]) < PATCH_NORMAL_EPSILON &&
      std::fabs(p->plane[2] + plane[2]) < PATCH_NORMAL_EPSILON && std::fabs(p->plane[3] + plane[3]) < PATCH_DIST_EPSILON) {
    *flipped = 1;
    return 1;
  }
  return 0;
}

void CM_SnapVector(vector3_t normal) {
  for (int i = 0; i < 3; i++) {
    if (std::fabs(normal[i] - 1) < PATCH_NORMAL_EPSILON) {
      VectorClear(normal);
      normal[i] = 1;
      return;
    }
    if (std::fabs(normal[i] + 1) < PATCH_NORMAL_EPSILON) {
      VectorClear(normal);
      normal[i] = -1;
      return;
    }
  }
}

static int CM_AddPlane(const float plane[4]) {
  if (numPlanes == MAX_PATCH_PLANES) Com_Error(ERROR_DROP, "MAX_PATCH_PLANES");
  patch_plane_t *p = &planes[numPlanes];
  for (int i = 0; i < 4; i++) p->plane[i] = plane[i];
  p->signbits = CM_SignbitsForNormal(plane);
  return numPlanes++;
}

static int CM_FindPlane2(const float plane[4], int *flipped) {
  for (int i = 0; i < numPlanes; i++) {
    if (CM_PlaneEqual(&planes[i], plane, flipped)) return i;
  }
  *flipped = 0;
  return CM_AddPlane(plane);
}

// The plane through three points (-1 when they are collinear); an existing
// plane that faces the same way and holds all three within the plane
// epsilon is shared.
static int CM_FindPlane(const vector3_t p1, const vector3_t p2, const vector3_t p3) {
  float plane[4];
  if (!PlaneFromPoints(plane, p1, p2, p3)) return -1;

  for (int i = 0; i < numPlanes; i++) {
    const float *q = planes[i].plane;
    if (DotProduct(plane, q) < 0) continue;  // facing the other way
    float d = DotProduct(p1, q) - q[3];
    if (d < -PATCH_PLANE_EPSILON || d > PATCH_PLANE_EPSILON) continue;
    d = DotProduct(p2, q) - q[3];
    if (d < -PATCH_PLANE_EPSILON || d > PATCH_PLANE_EPSILON) continue;
    d = DotProduct(p3, q) - q[3];
    if (d < -PATCH_PLANE_EPSILON || d > PATCH_PLANE_EPSILON) continue;
    return i;
  }
  return CM_AddPlane(plane);
}

// The plane of one triangle of a cell, falling back to the other one.
static int CM_GridPlane(int i, int j, int tri) {
  int p = gridPlanes[i][j][tri];
  if (p != -1) return p;
  p = gridPlanes[i][j][!tri];
  if (p != -1) return p;
  Com_Printf("WARNING: CM_GridPlane unresolvable\n");
  return -1;
}

// A plane through one edge of a cell, standing upright on the cell.
static int CM_EdgePlaneNum(const patch_grid_t *grid, int i, int j, int k) {
  const float *p1, *p2;
  int tri;
  bool reversed;
  switch (k) {
    case 0:  // top
      p1 = grid->points[i][j];
      p2 = grid->points[i + 1][j];
      tri = 0;
      reversed = false;
      break;
    case 2:  // bottom
      p1 = grid->points[i][j + 1];
      p2 = grid->points[i + 1][j + 1];
      tri = 1;
      reversed = true;
      break;
    case 3:  // left
      p1 = grid->points[i][j];
      p2 = grid->points[i][j + 1];
      tri = 1;
      reversed = true;
      break;
    case 1:  // right
      p1 = grid->points[i + 1][j];
      p2 = grid->points[i + 1][j + 1];
      tri = 0;
      reversed = false;
      break;
    case 4:  // diagonal of the first triangle
      p1 = grid->points[i + 1][j + 1];
      p2 = grid->points[i][j];
      tri = 0;
      reversed = false;
      break;
    case 5:  // diagonal of the second triangle
      p1 = grid->points[i][j];
      p2 = grid->points[i + 1][j + 1];
      tri = 1;
      reversed = false;
      break;
    default:
      Com_Error(ERROR_DROP, "CM_EdgePlaneNum: bad k");
  }

  const int p = CM_GridPlane(i, j, tri);
  if (p == -1) return -1;
  vector3_t up;
  VectorMA(p1, 4, planes[p].plane, up);
  return reversed ? CM_FindPlane(p2, p1, up) : CM_FindPlane(p1, p2, up);
}

// Sets, for every border, on which side of it the facet's corners lie.
static void CM_SetBorderInward(patch_facet_t *facet, const patch_grid_t *grid, int i, int j, int which) {
  const float *points[4];
  int numPoints;
  switch (which) {
    case -1:
      points[0] = grid->points[i][j];
      points[1] = grid->points[i + 1][j];
      points[2] = grid->points[i + 1][j + 1];
      points[3] = grid->points[i][j + 1];
      numPoints = 4;
      break;
    case 0:
      points[0] = grid->points[i][j];
      points[1] = grid->points[i + 1][j];
      points[2] = grid->points[i + 1][j + 1];
      numPoints = 3;
      break;
    case 1:
      points[0] = grid->points[i + 1][j + 1];
      points[1] = grid->points[i][j + 1];
      points[2] = grid->points[i][j];
      numPoints = 3;
      break;
    default:
      Com_Error(ERROR_FATAL, "CM_SetBorderInward: bad parameter");
  }

  for (int k = 0; k < facet->borderCount; k++) {
    if (facet->borderPlanes[k] == -1) continue;
    const float *plane = planes[facet->borderPlanes[k]].plane;
    int front = 0, back = 0;
    for (int l = 0; l < numPoints; l++) {
      const float d = DotProduct(points[l], plane) - plane[3];
      if (d > PATCH_PLANE_EPSILON) front++;
      if (d < -PATCH_PLANE_EPSILON) back++;
    }
    if (front && !back) {
      facet->borderInward[k] = 1;
    } else if (back && !front) {
      facet->borderInward[k] = 0;
    } else if (!front && !back) {
      facet->borderPlanes[k] = -1;  // flat: the facet cannot be closed by it
    } else {
      Com_DPrintf("WARNING: CM_SetBorderInward: mixed plane sides\n");
      facet->borderInward[k] = 0;
      if (!debugBlockStored) {
        debugBlockStored = true;
        VectorCopy(grid->points[i][j], debugBlock[0]);
        VectorCopy(grid->points[i + 1][j], debugBlock[1]);
        VectorCopy(grid->points[i + 1][j + 1], debugBlock[2]);
        VectorCopy(grid->points[i][j + 1], debugBlock[3]);
      }
    }
  }
}

// A border plane turned so that the facet lies in front of it.
static void CM_InwardPlane(const patch_facet_t *facet, int k, float out[4]) {
  const float *plane = planes[facet->borderPlanes[k]].plane;
  if (facet->borderInward[k]) {
    for (int i = 0; i < 4; i++) out[i] = plane[i];
  } else {
    for (int i = 0; i < 4; i++) out[i] = -plane[i];
  }
}

// A facet is valid when its borders close off a bounded piece of its plane.
static bool CM_ValidateFacet(const patch_facet_t *facet) {
  if (facet->surfacePlane == -1) return false;

  const float *surface = planes[facet->surfacePlane].plane;
  winding_t *w = BaseWindingForPlane(surface, surface[3]);
  for (int j = 0; j < facet->borderCount && w; j++) {
    if (facet->borderPlanes[j] == -1) {
      FreeWinding(w);
      return false;
    }
    float plane[4];
    CM_InwardPlane(facet, j, plane);
    ChopWindingInPlace(&w, plane, plane[3], 0.1f);
  }
  if (!w) return false;  // the borders cut it away

  vector3_t bounds[2];
  WindingBounds(w, bounds[0], bounds[1]);
  FreeWinding(w);
  for (int j = 0; j < 3; j++) {
    if (bounds[1][j] - bounds[0][j] > MAX_MAP_BOUNDS) return false;  // a border was missing
    if (bounds[0][j] >= MAX_MAP_BOUNDS) return false;
    if (bounds[1][j] <= -MAX_MAP_BOUNDS) return false;
  }
  return true;
}

// The last border slot is kept for the facet's reversed surface plane.
static bool CM_RoomForBevel(const patch_facet_t *facet) {
  if (facet->borderCount < MAX_FACET_BORDERS - 1) return true;
  Com_Printf("ERROR: too many bevels\n");
  return false;
}

// Adds the axial and edge bevels that keep a box from slipping past the
// facet's edges, then the surface plane reversed as the facet's back.
static void CM_AddFacetBevels(patch_facet_t *facet) {
  const float *surface = planes[facet->surfacePlane].plane;
  winding_t *w = BaseWindingForPlane(surface, surface[3]);
  for (int j = 0; j < facet->borderCount && w; j++) {
    if (facet->borderPlanes[j] == facet->surfacePlane) continue;
    float plane[4];
    CM_InwardPlane(facet, j, plane);
    ChopWindingInPlace(&w, plane, plane[3], 0.1f);
  }
  if (!w) return;

  vector3_t mins, maxs;
  WindingBounds(w, mins, maxs);

  // Axial bevels.
  int flipped;
  for (int axis = 0; axis < 3; axis++) {
    for (int dir = -1; dir <= 1; dir += 2) {
      float plane[4] = {0, 0, 0, 0};
      plane[axis] = static_cast<float>(dir);
      plane[3] = dir == 1 ? maxs[axis] : -mins[axis];
      if (CM_PlaneEqual(&planes[facet->surfacePlane], plane, &flipped)) continue;
      // A border whose stored normal already points along this axis and
      // direction takes the bevel's place. The stored normal decides, not
      // the way the trace faces the border: clients predict movement with
      // this rule, so the server must collide near curves as they do, even
      // where a reversed border then stands in for the bevel and a box can
      // stop against the facet's planes a little outside its bounds.
      int i;
      for (i = 0; i < facet->borderCount; i++) {
        const float n = planes[facet->borderPlanes[i]].plane[axis];
        if (dir > 0 ? n >= 0.9999f : n <= -0.9999f) break;
      }
      if (i != facet->borderCount) continue;
      if (!CM_RoomForBevel(facet)) continue;
      facet->borderPlanes[facet->borderCount] = CM_FindPlane2(plane, &flipped);
      facet->borderInward[facet->borderCount] = flipped;
      facet->borderCount++;
    }
  }

  // Edge bevels.
  for (int j = 0; j < w->numpoints; j++) {
    const int k = (j + 1) % w->numpoints;
    vector3_t vec;
    VectorSubtract(w->p[j], w->p[k], vec);
    if (VectorNormalize(vec) < 0.5f) continue;  // too short an edge
    CM_SnapVector(vec);
    bool axial = false;
    for (int l = 0; l < 3; l++) {
      if (vec[l] == 1 || vec[l] == -1) axial = true;
      if (vec[l] == 0 && vec[(l + 1) % 3] == 0) axial = true;
    }
    if (axial) continue;  // the axial bevels cover it

    for (int axis = 0; axis < 3; axis++) {
      for (int dir = -1; dir <= 1; dir += 2) {
        vector3_t vec2 = {0, 0, 0};
        vec2[axis] = static_cast<float>(dir);
        float plane[4];
        CrossProduct(vec, vec2, plane);
        if (VectorNormalize(plane) < 0.5f) continue;
        plane[3] = DotProduct(w->p[j], plane);

        // The whole winding must lie behind the bevel.
        float minBack = 0;
        int l;
        for (l = 0; l < w->numpoints; l++) {
          const float d = DotProduct(w->p[l], plane) - plane[3];
          if (d > 0.1f) break;
          if (d < minBack) minBack = d;
        }
        if (l != w->numpoints) continue;
        if (minBack > -0.1f) break;  // the winding lies in this plane

        if (CM_PlaneEqual(&planes[facet->surfacePlane], plane, &flipped)) continue;
        int i;
        for (i = 0; i < facet->borderCount; i++) {
          if (CM_PlaneEqual(&planes[facet->borderPlanes[i]], plane, &flipped)) break;
        }
        if (i != facet->borderCount) continue;
        if (!CM_RoomForBevel(facet)) continue;

        const int slot = facet->borderCount;
        facet->borderPlanes[slot] = CM_FindPlane2(plane, &flipped);
        for (int m = 0; m < slot; m++) {
          if (facet->borderPlanes[slot] == facet->borderPlanes[m]) Com_Printf("WARNING: bevel plane already used\n");
        }
        facet->borderInward[slot] = flipped;

        // Only a bevel that leaves something of the facet counts.
        winding_t *w2 = CopyWinding(w);
        float newplane[4];
        CM_InwardPlane(facet, slot, newplane);
        ChopWindingInPlace(&w2, newplane, newplane[3], 0.1f);
        if (!w2) continue;  // the slot is reused
        FreeWinding(w2);
        facet->borderCount++;
      }
    }
  }
  FreeWinding(w);

  // The back of the facet.
  facet->borderPlanes[facet->borderCount] = facet->surfacePlane;
  facet->borderInward[facet->borderCount] = 1;
  facet->borderCount++;
}

// ---------------------------------------------------------------------------
// Facets
// ---------------------------------------------------------------------------
enum { EN_TOP, EN_RIGHT, EN_BOTTOM, EN_LEFT };

static patch_facet_t *CM_StartFacet() {
  if (numFacets == MAX_FACETS) Com_Error(ERROR_DROP, "MAX_FACETS");
  patch_facet_t *facet = &facets[numFacets];
  memset(facet, 0, sizeof(*facet));
  return facet;
}

static void CM_FinishFacet(patch_facet_t *facet, int addBevels) {
  if (!CM_ValidateFacet(facet)) return;
  if (addBevels) CM_AddFacetBevels(facet);
  numFacets++;
}

// Narrows the cull box of a facet by one of its planes, as the facet uses
// it, when the plane is axial.
static void CM_AddFacetCullPlane(facet_cull_t *cull, const patch_plane_t *pp, bool reversed) {
  float normal[3], dist;
  for (int i = 0; i < 3; i++) normal[i] = reversed ? -pp->plane[i] : pp->plane[i];
  dist = reversed ? -pp->plane[3] : pp->plane[3];
  for (int a = 0; a < 3; a++) {
    if (normal[(a + 1) % 3] != 0 || normal[(a + 2) % 3] != 0) continue;
    if (normal[a] == 1) {
      if (dist + 1 < cull->bounds[1][a]) cull->bounds[1][a] = dist + 1;
    } else if (normal[a] == -1) {
      if (-dist - 1 > cull->bounds[0][a]) cull->bounds[0][a] = -dist - 1;
    }
  }
}

static void CM_SetFacetCull(patch_collide_t *pf) {
  pf->facetCull = static_cast<facet_cull_t *>(
      Hunk_Alloc(pf->facetCount * static_cast<int>(sizeof(*pf->facetCull)), HUNK_PREFER_HIGH));
  for (int i = 0; i < pf->facetCount; i++) {
    const patch_facet_t *facet = &pf->facets[i];
    facet_cull_t *cull = &pf->facetCull[i];
    for (int a = 0; a < 3; a++) {
      cull->bounds[0][a] = -INFINITY;
      cull->bounds[1][a] = INFINITY;
    }
    CM_AddFacetCullPlane(cull, &pf->planes[facet->surfacePlane], false);
    for (int j = 0; j < facet->borderCount; j++)
      CM_AddFacetCullPlane(cull, &pf->planes[facet->borderPlanes[j]], facet->borderInward[j] != 0);
  }
}

static void CM_PatchCollideFromGrid(const patch_grid_t *grid, patch_collide_t *pf, int addBevels) {
  numPlanes = 0;
  numFacets = 0;

  // Both triangle planes of every cell.
  for (int i = 0; i < grid->width - 1; i++) {
    for (int j = 0; j < grid->height - 1; j++) {
      gridPlanes[i][j][0] = CM_FindPlane(grid->points[i][j], grid->points[i + 1][j], grid->points[i + 1][j + 1]);
      gridPlanes[i][j][1] = CM_FindPlane(grid->points[i + 1][j + 1], grid->points[i][j + 1], grid->points[i][j]);
    }
  }

  for (int i = 0; i < grid->width - 1; i++) {
    for (int j = 0; j < grid->height - 1; j++) {
      // Each border is the plane of the neighbouring triangle across that
      // edge, or an upright edge plane where there is none or it is this
      // cell's own plane.
      int borders[4];

      borders[EN_TOP] = -1;
      if (j > 0) {
        borders[EN_TOP] = gridPlanes[i][j - 1][1];
      } else if (grid->wrapHeight) {
        borders[EN_TOP] = gridPlanes[i][grid->height - 2][1];
      }
      if (borders[EN_TOP] == -1 || borders[EN_TOP] == gridPlanes[i][j][0])
        borders[EN_TOP] = CM_EdgePlaneNum(grid, i, j, 0);

      borders[EN_BOTTOM] = -1;
      if (j < grid->height - 2) {
        borders[EN_BOTTOM] = gridPlanes[i][j + 1][0];
      } else if (grid->wrapHeight) {
        borders[EN_BOTTOM] = gridPlanes[i][0][0];
      }
      if (borders[EN_BOTTOM] == -1 || borders[EN_BOTTOM] == gridPlanes[i][j][1])
        borders[EN_BOTTOM] = CM_EdgePlaneNum(grid, i, j, 2);

      borders[EN_LEFT] = -1;
      if (i > 0) {
        borders[EN_LEFT] = gridPlanes[i - 1][j][0];
      } else if (grid->wrapWidth) {
        borders[EN_LEFT] = gridPlanes[grid->width - 2][j][0];
      }
      if (borders[EN_LEFT] == -1 || borders[EN_LEFT] == gridPlanes[i][j][1])
        borders[EN_LEFT] = CM_EdgePlaneNum(grid, i, j, 3);

      borders[EN_RIGHT] = -1;
      if (i < grid->width - 2) {
        borders[EN_RIGHT] = gridPlanes[i + 1][j][1];
      } else if (grid->wrapWidth) {
        borders[EN_RIGHT] = gridPlanes[0][j][1];
      }
      if (borders[EN_RIGHT] == -1 || borders[EN_RIGHT] == gridPlanes[i][j][0])
        borders[EN_RIGHT] = CM_EdgePlaneNum(grid, i, j, 1);

      patch_facet_t *facet = CM_StartFacet();
      if (gridPlanes[i][j][0] == gridPlanes[i][j][1]) {
        if (gridPlanes[i][j][0] == -1) continue;  // degenerate cell
        facet->surfacePlane = gridPlanes[i][j][0];
        facet->borderCount = 4;
        facet->borderPlanes[0] = borders[EN_TOP];
        facet->borderPlanes[1] = borders[EN_RIGHT];
        facet->borderPlanes[2] = borders[EN_BOTTOM];
        facet->borderPlanes[3] = borders[EN_LEFT];
        CM_SetBorderInward(facet, grid, i, j, -1);
        CM_FinishFacet(facet, addBevels);
        continue;
      }

      // Two triangles.
      facet->surfacePlane = gridPlanes[i][j][0];
      facet->borderCount = 3;
      facet->borderPlanes[0] = borders[EN_TOP];
      facet->borderPlanes[1] = borders[EN_RIGHT];
      facet->borderPlanes[2] = gridPlanes[i][j][1];
      if (facet->borderPlanes[2] == -1) {
        facet->borderPlanes[2] = borders[EN_BOTTOM];
        if (facet->borderPlanes[2] == -1) facet->borderPlanes[2] = CM_EdgePlaneNum(grid, i, j, 4);
      }
      CM_SetBorderInward(facet, grid, i, j, 0);
      CM_FinishFacet(facet, addBevels);

      facet = CM_StartFacet();
      facet->surfacePlane = gridPlanes[i][j][1];
      facet->borderCount = 3;
      facet->borderPlanes[0] = borders[EN_BOTTOM];
      facet->borderPlanes[1] = borders[EN_LEFT];
      facet->borderPlanes[2] = gridPlanes[i][j][0];
      if (facet->borderPlanes[2] == -1) {
        facet->borderPlanes[2] = borders[EN_TOP];
        if (facet->borderPlanes[2] == -1) facet->borderPlanes[2] = CM_EdgePlaneNum(grid, i, j, 5);
      }
      CM_SetBorderInward(facet, grid, i, j, 1);
      CM_FinishFacet(facet, addBevels);
    }
  }

  // Copy the working lists out at their used sizes.
  pf->planeCount = numPlanes;
  pf->facetCount = numFacets;
  pf->planes = static_cast<patch_plane_t *>(Hunk_Alloc(numPlanes * static_cast<int>(sizeof(*pf->planes)), HUNK_PREFER_HIGH));
  memcpy(pf->planes, planes, numPlanes * sizeof(*pf->planes));
  pf->facets = static_cast<patch_facet_t *>(Hunk_Alloc(numFacets * static_cast<int>(sizeof(*pf->facets)), HUNK_PREFER_HIGH));
  memcpy(pf->facets, facets, numFacets * sizeof(*pf->facets));
  CM_SetFacetCull(pf);
}

patch_collide_t *CM_GeneratePatchCollide(int width, int height, const vector3_t *points, int addBevels) {
  if (width <= 2 || height <= 2 || !points)
    Com_Error(ERROR_DROP, "CM_GeneratePatchFacets: bad parameters: (%i, %i, %p)", width, height,
              static_cast<const void *>(points));
  if (!(width & 1) || !(height & 1)) Com_Error(ERROR_DROP, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
  if (width > MAX_GRID_SIZE || height > MAX_GRID_SIZE) Com_Error(ERROR_DROP, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");

  patch_grid_t *grid = &workGrid;
  grid->width = width;
  grid->height = height;
  grid->wrapWidth = 0;
  grid->wrapHeight = 0;
  for (int i = 0; i < width; i++) {
    for (int j = 0; j < height; j++) VectorCopy(points[j * width + i], grid->points[i][j]);
  }

  // Refine the columns, then the rows by way of the transposed grid.
  CM_SetGridWrapWidth(grid);
  CM_SubdivideGridColumns(grid);
  CM_RemoveDegenerateColumns(grid);
  CM_TransposeGrid(grid);
  CM_SetGridWrapWidth(grid);
  CM_SubdivideGridColumns(grid);
  CM_RemoveDegenerateColumns(grid);

  patch_collide_t *pf = static_cast<patch_collide_t *>(Hunk_Alloc(sizeof(*pf), HUNK_PREFER_HIGH));
  ClearBounds(pf->bounds[0], pf->bounds[1]);
  for (int i = 0; i < grid->width; i++) {
    for (int j = 0; j < grid->height; j++) AddPointToBounds(grid->points[i][j], pf->bounds[0], pf->bounds[1]);
  }

  CM_PatchCollideFromGrid(grid, pf, addBevels);

  for (int i = 0; i < 3; i++) {
    pf->bounds[0][i] -= 1;
    pf->bounds[1][i] += 1;
  }
  return pf;
}
