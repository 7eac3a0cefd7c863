// Map loading: the collision lumps of a map file into the clip map, inline
// models, the temporary box and capsule, and the simple map queries.
//
// A map file is outside input. Every lump range, record count and index
// between records is checked while the lumps are read; a bad file is a
// dropping error that names what is wrong.
#include <climits>
#include <cmath>

#include "collision/cm_local.h"
#include "files/files.h"

clip_map_t cm;
clip_model_t box_model;
plane_t *box_planes;
clip_brush_t *box_brush;
int last_checksum;

cvar_record_t *cm_noAreas;
cvar_record_t *cm_noCurves;
cvar_record_t *cm_playerCurveClip;
cvar_record_t *cm_optimize;

// Inline model numbers must stay below the temporary handles.
constexpr int MAX_INLINE_MODELS = TEMP_CAPSULE_HANDLE;
constexpr int MAX_MAP_AREAS = MAX_MAP_AREA_BYTES * 8;

// The file while a load runs.
static const byte *cmod_base;
static bsp_header_t cmod_header;
// The largest cluster of the leafs plus one, kept wide: the visibility
// data must cover it, and without visibility data it sizes the one row.
static long long cmod_leafClusters;

// ---------------------------------------------------------------------------
// Reading the file
// ---------------------------------------------------------------------------
static int CMod_Int(const byte *p) {
  int v;
  memcpy(&v, p, sizeof(v));
  return LittleLong(v);
}

static float CMod_Float(const byte *p) {
  float v;
  memcpy(&v, p, sizeof(v));
  return LittleFloat(v);
}

static const byte *CMod_LumpData(int lump) { return cmod_base + cmod_header.lumps[lump].fileofs; }
static int CMod_LumpLength(int lump) { return cmod_header.lumps[lump].filelen; }
static int CMod_RecordCount(int lump, int recordSize) { return CMod_LumpLength(lump) / recordSize; }

// A lump must hold a whole number of records.
static int CMod_CheckedCount(int lump, int recordSize, const char *funnyMessage) {
  if (CMod_LumpLength(lump) % recordSize) Com_Error(ERROR_DROP, "%s", funnyMessage);
  return CMod_LumpLength(lump) / recordSize;
}

// first .. first + count - 1 lies inside 0 .. total - 1 (an empty range
// anywhere up to total is fine).
static bool CMod_RangeInside(int first, int count, int total) {
  return first >= 0 && count >= 0 && first <= total - count;
}

static void *CMod_Alloc(long long size) {
  if (size < 0 || size > INT_MAX) Com_Error(ERROR_DROP, "CM_LoadMap: map data too large");
  return Hunk_Alloc(static_cast<int>(size), HUNK_PREFER_HIGH);
}

static const char kFunnyLump[] = "MOD_LoadBmodel: funny lump size";

// ---------------------------------------------------------------------------
// Lump readers, in load order
// ---------------------------------------------------------------------------
static void CMod_LoadShaders() {
  const int count = CMod_CheckedCount(LUMP_SHADERS, BSP_SHADER_SIZE, "CMod_LoadShaders: funny lump size");
  if (count < 1) Com_Error(ERROR_DROP, "Map with no shaders");
  cm.shaders = static_cast<map_shader_t *>(CMod_Alloc(static_cast<long long>(count) * sizeof(map_shader_t)));
  cm.numShaders = count;
  memcpy(cm.shaders, CMod_LumpData(LUMP_SHADERS), static_cast<size_t>(count) * BSP_SHADER_SIZE);
  for (int i = 0; i < count; i++) {
    cm.shaders[i].surfaceFlags = LittleLong(cm.shaders[i].surfaceFlags);
    cm.shaders[i].contentFlags = LittleLong(cm.shaders[i].contentFlags);
  }
}

static void CMod_LoadLeafs() {
  const int count = CMod_CheckedCount(LUMP_LEAFS, BSP_LEAF_SIZE, kFunnyLump);
  if (count < 1) Com_Error(ERROR_DROP, "Map with no leafs");
  cm.leafs = static_cast<clip_leaf_t *>(CMod_Alloc(static_cast<long long>(count) * sizeof(clip_leaf_t)));
  cm.numLeafs = count;
  cmod_leafClusters = 0;

  const int leafBrushCount = CMod_RecordCount(LUMP_LEAFBRUSHES, 4);
  const int leafSurfaceCount = CMod_RecordCount(LUMP_LEAFSURFACES, 4);
  const byte *in = CMod_LumpData(LUMP_LEAFS);
  for (int i = 0; i < count; i++, in += BSP_LEAF_SIZE) {
    clip_leaf_t *out = &cm.leafs[i];
    out->cluster = CMod_Int(in + 0);
    out->area = CMod_Int(in + 4);
    out->firstLeafSurface = CMod_Int(in + 32);
    out->numLeafSurfaces = CMod_Int(in + 36);
    out->firstLeafBrush = CMod_Int(in + 40);
    out->numLeafBrushes = CMod_Int(in + 44);

    // The visibility data, when the map has any, must cover every cluster
    // (checked when it is read). Without it every cluster reads the one
    // all-visible row, so any cluster number is safe.
    if (out->cluster < -1) Com_Error(ERROR_DROP, "CMod_LoadLeafs: leaf %i has a bad cluster %i", i, out->cluster);
    if (out->area < -1 || out->area >= MAX_MAP_AREAS)
      Com_Error(ERROR_DROP, "CMod_LoadLeafs: leaf %i has area %i, a map holds at most %i areas", i, out->area,
                MAX_MAP_AREAS);
    if (!CMod_RangeInside(out->firstLeafBrush, out->numLeafBrushes, leafBrushCount))
      Com_Error(ERROR_DROP, "CMod_LoadLeafs: leaf %i has a bad leaf brush range", i);
    if (!CMod_RangeInside(out->firstLeafSurface, out->numLeafSurfaces, leafSurfaceCount))
      Com_Error(ERROR_DROP, "CMod_LoadLeafs: leaf %i has a bad leaf surface range", i);

    if (out->cluster >= cmod_leafClusters) cmod_leafClusters = out->cluster + 1LL;
    if (out->area >= cm.numAreas) cm.numAreas = out->area + 1;
  }
  // Only the one cluster number INT_MAX does not fit; the visibility step
  // then refuses the map either way (no rows cover it, no row can hold it).
  cm.numClusters = cmod_leafClusters > INT_MAX ? INT_MAX : static_cast<int>(cmod_leafClusters);

  cm.areas = static_cast<clip_area_t *>(CMod_Alloc(static_cast<long long>(cm.numAreas) * sizeof(clip_area_t)));
  cm.areaPortals = static_cast<int *>(CMod_Alloc(static_cast<long long>(cm.numAreas) * cm.numAreas * sizeof(int)));
}

static void CMod_LoadLeafBrushes() {
  const int count = CMod_CheckedCount(LUMP_LEAFBRUSHES, 4, kFunnyLump);
  // One spare entry for the temporary box.
  cm.leafBrushes = static_cast<int *>(CMod_Alloc((static_cast<long long>(count) + 1) * sizeof(int)));
  cm.numLeafBrushes = count;
  const int brushCount = CMod_RecordCount(LUMP_BRUSHES, BSP_BRUSH_SIZE);
  const byte *in = CMod_LumpData(LUMP_LEAFBRUSHES);
  for (int i = 0; i < count; i++) {
    cm.leafBrushes[i] = CMod_Int(in + 4 * i);
    if (cm.leafBrushes[i] < 0 || cm.leafBrushes[i] >= brushCount)
      Com_Error(ERROR_DROP, "CMod_LoadLeafBrushes: bad brush number %i", cm.leafBrushes[i]);
  }
}

static void CMod_LoadLeafSurfaces() {
  const int count = CMod_CheckedCount(LUMP_LEAFSURFACES, 4, kFunnyLump);
  cm.leafSurfaces = static_cast<int *>(CMod_Alloc(static_cast<long long>(count) * sizeof(int)));
  cm.numLeafSurfaces = count;
  const int surfaceCount = CMod_RecordCount(LUMP_SURFACES, BSP_SURFACE_SIZE);
  const byte *in = CMod_LumpData(LUMP_LEAFSURFACES);
  for (int i = 0; i < count; i++) {
    cm.leafSurfaces[i] = CMod_Int(in + 4 * i);
    if (cm.leafSurfaces[i] < 0 || cm.leafSurfaces[i] >= surfaceCount)
      Com_Error(ERROR_DROP, "CMod_LoadLeafSurfaces: bad surface number %i", cm.leafSurfaces[i]);
  }
}

static void CMod_LoadPlanes() {
  const int count = CMod_CheckedCount(LUMP_PLANES, BSP_PLANE_SIZE, kFunnyLump);
  if (count < 1) Com_Error(ERROR_DROP, "Map with no planes");
  // 12 spare planes for the temporary box.
  cm.planes = static_cast<plane_t *>(CMod_Alloc((static_cast<long long>(count) + 12) * sizeof(plane_t)));
  cm.numPlanes = count;
  const byte *in = CMod_LumpData(LUMP_PLANES);
  for (int i = 0; i < count; i++, in += BSP_PLANE_SIZE) {
    plane_t *out = &cm.planes[i];
    int bits = 0;
    for (int j = 0; j < 3; j++) {
      out->normal[j] = CMod_Float(in + 4 * j);
      if (out->normal[j] < 0) bits |= 1 << j;
    }
    out->dist = CMod_Float(in + 12);
    if (out->normal[0] == 1.0f) {
      out->type = PLANE_X;
    } else if (out->normal[1] == 1.0f) {
      out->type = PLANE_Y;
    } else if (out->normal[2] == 1.0f) {
      out->type = PLANE_Z;
    } else if (out->normal[0] == 0 && out->normal[1] == 0 && out->normal[2] == 0) {
      out->type = 4;
    } else {
      out->type = PLANE_NON_AXIAL;
    }
    out->signbits = static_cast<byte>(bits);
  }
}

static void CMod_LoadBrushSides() {
  const int count = CMod_CheckedCount(LUMP_BRUSHSIDES, BSP_BRUSHSIDE_SIZE, kFunnyLump);
  // 6 spare sides for the temporary box.
  cm.brushSides = static_cast<clip_brush_side_t *>(
      CMod_Alloc((static_cast<long long>(count) + 6) * sizeof(clip_brush_side_t)));
  cm.sidePlanes = static_cast<plane_t *>(CMod_Alloc((static_cast<long long>(count) + 6) * sizeof(plane_t)));
  cm.numBrushSides = count;
  const byte *in = CMod_LumpData(LUMP_BRUSHSIDES);
  for (int i = 0; i < count; i++, in += BSP_BRUSHSIDE_SIZE) {
    clip_brush_side_t *out = &cm.brushSides[i];
    const int planeNum = CMod_Int(in + 0);
    if (planeNum < 0 || planeNum >= cm.numPlanes)
      Com_Error(ERROR_DROP, "CMod_LoadBrushSides: bad plane number %i", planeNum);
    out->plane = &cm.planes[planeNum];
    cm.sidePlanes[i] = *out->plane;
    out->shaderNum = CMod_Int(in + 4);
    if (out->shaderNum < 0 || out->shaderNum >= cm.numShaders)
      Com_Error(ERROR_DROP, "CMod_LoadBrushSides: bad shaderNum: %i", out->shaderNum);
    out->surfaceFlags = cm.shaders[out->shaderNum].surfaceFlags;
  }
}

static void CMod_LoadBrushes() {
  const int count = CMod_CheckedCount(LUMP_BRUSHES, BSP_BRUSH_SIZE, kFunnyLump);
  // 1 spare brush for the temporary box.
  cm.brushes = static_cast<clip_brush_t *>(CMod_Alloc((static_cast<long long>(count) + 1) * sizeof(clip_brush_t)));
  cm.brushCheck = static_cast<int *>(CMod_Alloc((static_cast<long long>(count) + 1) * sizeof(int)));
  cm.numBrushes = count;
  const byte *in = CMod_LumpData(LUMP_BRUSHES);
  for (int i = 0; i < count; i++, in += BSP_BRUSH_SIZE) {
    clip_brush_t *out = &cm.brushes[i];
    const int firstSide = CMod_Int(in + 0);
    out->numSides = CMod_Int(in + 4);
    if (!CMod_RangeInside(firstSide, out->numSides, cm.numBrushSides))
      Com_Error(ERROR_DROP, "CMod_LoadBrushes: brush %i has a bad side range", i);
    out->sides = &cm.brushSides[firstSide];
    out->sidePlanes = &cm.sidePlanes[firstSide];
    out->shaderNum = CMod_Int(in + 8);
    if (out->shaderNum < 0 || out->shaderNum >= cm.numShaders)
      Com_Error(ERROR_DROP, "CMod_LoadBrushes: bad shaderNum: %i", out->shaderNum);
    out->contents = cm.shaders[out->shaderNum].contentFlags;
    // The bounds come from the six axial sides every brush begins with.
    if (out->numSides < 6) Com_Error(ERROR_DROP, "CMod_LoadBrushes: brush %i has %i sides, fewer than 6", i, out->numSides);
    for (int j = 0; j < 3; j++) {
      out->bounds[0][j] = -out->sides[j * 2 + 0].plane->dist;
      out->bounds[1][j] = out->sides[j * 2 + 1].plane->dist;
    }
    out->axialSides = 6;
    for (int k = 0; k < 6; k++) {
      const float *n = out->sidePlanes[k].normal;
      for (int j = 0; j < 3; j++) {
        const float want = j != (k >> 1) ? 0.0f : (k & 1) ? 1.0f : -1.0f;
        if (n[j] != want) out->axialSides = 0;
      }
    }
  }
}

static void CMod_LoadSubmodels() {
  const int count = CMod_CheckedCount(LUMP_MODELS, BSP_MODEL_SIZE, "CMod_LoadSubmodels: funny lump size");
  if (count < 1) Com_Error(ERROR_DROP, "Map with no models");
  if (count > MAX_INLINE_MODELS) Com_Error(ERROR_DROP, "MAX_SUBMODELS exceeded");
  cm.subModels = static_cast<clip_model_t *>(CMod_Alloc(static_cast<long long>(count) * sizeof(clip_model_t)));
  cm.numSubModels = count;

  const int surfaceCount = CMod_RecordCount(LUMP_SURFACES, BSP_SURFACE_SIZE);
  const byte *in = CMod_LumpData(LUMP_MODELS);
  long long extraBrushes = 0, extraSurfaces = 0;
  for (int i = 0; i < count; i++) {
    const byte *rec = in + i * BSP_MODEL_SIZE;
    const int firstSurface = CMod_Int(rec + 24), numSurfaces = CMod_Int(rec + 28);
    const int firstBrush = CMod_Int(rec + 32), numBrushes = CMod_Int(rec + 36);
    if (!CMod_RangeInside(firstBrush, numBrushes, cm.numBrushes))
      Com_Error(ERROR_DROP, "CMod_LoadSubmodels: model %i has a bad brush range", i);
    if (!CMod_RangeInside(firstSurface, numSurfaces, surfaceCount))
      Com_Error(ERROR_DROP, "CMod_LoadSubmodels: model %i has a bad surface range", i);
    if (i) {
      extraBrushes += numBrushes;
      extraSurfaces += numSurfaces;
    }
  }

  // The inline models' lists go after the map's own entries (and after the
  // spare entry of the temporary box), so a model's leaf reaches them by the
  // same first/count ranges as a map leaf.
  int *leafBrushes = static_cast<int *>(CMod_Alloc((cm.numLeafBrushes + 1 + extraBrushes) * sizeof(int)));
  memcpy(leafBrushes, cm.leafBrushes, static_cast<size_t>(cm.numLeafBrushes) * sizeof(int));
  cm.leafBrushes = leafBrushes;
  int *leafSurfaces = static_cast<int *>(CMod_Alloc((cm.numLeafSurfaces + extraSurfaces) * sizeof(int)));
  memcpy(leafSurfaces, cm.leafSurfaces, static_cast<size_t>(cm.numLeafSurfaces) * sizeof(int));
  cm.leafSurfaces = leafSurfaces;
  int nextBrush = cm.numLeafBrushes + 1, nextSurface = cm.numLeafSurfaces;

  for (int i = 0; i < count; i++, in += BSP_MODEL_SIZE) {
    clip_model_t *out = &cm.subModels[i];
    for (int j = 0; j < 3; j++) {
      // Spread the bounds a little.
      out->mins[j] = CMod_Float(in + 4 * j) - 1;
      out->maxs[j] = CMod_Float(in + 12 + 4 * j) + 1;
    }
    if (i == 0) continue;  // the world's leaf stays empty: traces walk the tree

    const int firstSurface = CMod_Int(in + 24), numSurfaces = CMod_Int(in + 28);
    const int firstBrush = CMod_Int(in + 32), numBrushes = CMod_Int(in + 36);
    out->leaf.firstLeafBrush = nextBrush;
    out->leaf.numLeafBrushes = numBrushes;
    for (int j = 0; j < numBrushes; j++) leafBrushes[nextBrush++] = firstBrush + j;
    out->leaf.firstLeafSurface = nextSurface;
    out->leaf.numLeafSurfaces = numSurfaces;
    for (int j = 0; j < numSurfaces; j++) leafSurfaces[nextSurface++] = firstSurface + j;
  }
}

static void CMod_LoadNodes() {
  const int count = CMod_CheckedCount(LUMP_NODES, BSP_NODE_SIZE, kFunnyLump);
  if (count < 1) Com_Error(ERROR_DROP, "Map has no nodes");
  cm.nodes = static_cast<clip_node_t *>(CMod_Alloc(static_cast<long long>(count) * sizeof(clip_node_t)));
  cm.pointNodes = static_cast<point_node_t *>(CMod_Alloc(static_cast<long long>(count) * sizeof(point_node_t)));
  cm.numNodes = count;

  // The walks recurse down the tree from node 0, so the nodes must form a
  // tree of bounded depth, numbered in any order: no node is a child twice
  // over or a child of node 0, and no chain of parents runs in a circle.
  // parent[i] is the node that refers to node i (-1: none), depth[i] its
  // level below the root (0: not yet known, -1: not below the root), and
  // walk[i] the number of the walk up the parents that last passed it.
  int *parent = static_cast<int *>(Hunk_AllocateTempMemory(3 * count * static_cast<int>(sizeof(int))));
  int *depth = parent + count;
  int *walk = depth + count;
  for (int i = 0; i < count; i++) {
    parent[i] = -1;
    depth[i] = 0;
    walk[i] = -1;
  }
  depth[0] = 1;

  const byte *in = CMod_LumpData(LUMP_NODES);
  for (int i = 0; i < count; i++, in += BSP_NODE_SIZE) {
    clip_node_t *out = &cm.nodes[i];
    const int planeNum = CMod_Int(in + 0);
    if (planeNum < 0 || planeNum >= cm.numPlanes) Com_Error(ERROR_DROP, "CMod_LoadNodes: bad plane number %i", planeNum);
    out->plane = &cm.planes[planeNum];
    out->type = out->plane->type;
    out->dist = out->plane->dist;
    for (int j = 0; j < 2; j++) {
      const int child = CMod_Int(in + 4 + 4 * j);
      out->children[j] = child;
      if (child < 0) {
        if (-1 - child >= cm.numLeafs) Com_Error(ERROR_DROP, "CMod_LoadNodes: node %i has a bad leaf %i", i, -1 - child);
        continue;
      }
      if (child == 0 || child >= count || parent[child] >= 0)
        Com_Error(ERROR_DROP, "CMod_LoadNodes: node %i has a bad child node %i", i, child);
      parent[child] = i;
    }
  }
  for (int i = 0; i < count; i++) CM_SetPointNode(i);

  // Every node has at most one parent, so following the parents from any
  // node either reaches a node whose depth is known, or a node without a
  // parent, or comes back to a node of the same walk: a cycle.
  for (int i = 1; i < count; i++) {
    int j = i, steps = 0;
    while (!depth[j]) {
      if (walk[j] == i) Com_Error(ERROR_DROP, "CMod_LoadNodes: node %i lies on a cycle of child nodes", j);
      walk[j] = i;
      if (parent[j] < 0) {
        depth[j] = -1;  // referenced by no node: never walked
        break;
      }
      j = parent[j];
      steps++;
    }
    if (depth[j] > 0 && depth[j] + steps > MAX_TREE_DEPTH)
      Com_Error(ERROR_DROP, "CMod_LoadNodes: tree deeper than %i nodes", MAX_TREE_DEPTH);
    int d = depth[j] > 0 ? depth[j] + steps : -1;
    for (int k = i; !depth[k]; k = parent[k]) {
      depth[k] = d;
      if (d > 0) d--;
    }
  }
  Hunk_FreeTempMemory(parent);
}

// ---------------------------------------------------------------------------
// Start nodes of point walks
// ---------------------------------------------------------------------------
// A point's walk to its leaf goes down child 0 where the point lies at or
// in front of a node's plane and down child 1 where it lies behind. A cell
// whose box, grown by a unit, lies wholly in front of the plane (or wholly
// behind it) by a safety margin sends every point of the cell that way,
// whatever the float rounding of the walk: the margin is half a unit plus
// a bound on that rounding (five roundings of terms no larger than the sum
// of the magnitudes of the products and the distance, taken sixteen times
// over). The descent stops at the first node that does not qualify, so the
// cell holds a node the walk from the root reaches for each of its points.
static int CM_WalkGridDescend(const double box[2][3]) {
  int num = 0;
  for (int steps = 0; num >= 0 && steps < MAX_TREE_DEPTH; steps++) {
    const clip_node_t *node = &cm.nodes[num];
    const double dist = node->dist;
    double lo = -dist, hi = -dist, size = std::fabs(dist);
    if (node->type < 3) {
      // The walk reads the one coordinate, whatever the normal holds.
      const int a = node->type;
      lo += box[0][a];
      hi += box[1][a];
      size += std::fabs(box[0][a]) > std::fabs(box[1][a]) ? std::fabs(box[0][a]) : std::fabs(box[1][a]);
    } else {
      for (int j = 0; j < 3; j++) {
        const double n = node->plane->normal[j];
        lo += n * (n > 0 ? box[0][j] : box[1][j]);
        hi += n * (n > 0 ? box[1][j] : box[0][j]);
        size += std::fabs(n) * (std::fabs(box[0][j]) > std::fabs(box[1][j]) ? std::fabs(box[0][j]) : std::fabs(box[1][j]));
      }
    }
    if (!std::isfinite(size) || !std::isfinite(lo) || !std::isfinite(hi)) break;
    const double margin = 0.5 + size * (1.0 / (1 << 20));
    if (lo >= margin) {
      num = node->children[0];
    } else if (hi < -margin) {
      num = node->children[1];
    } else {
      break;
    }
  }
  return num;
}

void CM_BuildWalkGrid() {
  walk_grid_t *g = &cm.walkGrid;
  memset(g, 0, sizeof(*g));
  if (cm.numSubModels < 1 || cm.numNodes < 1) return;
  const clip_model_t *world = &cm.subModels[0];
  // Far out coordinates keep the walk at the root: the grid stays small and
  // its cell numbers exact.
  constexpr double kReach = 1 << 20;
  for (int i = 0; i < 3; i++) {
    const double lo = world->mins[i], hi = world->maxs[i];
    if (!(lo >= -kReach && hi <= kReach && lo <= hi)) return;
  }

  // Cells of 32 units, or wider when an axis would need more than
  // WALK_GRID_MAX_AXIS_CELLS of them or the grid more than
  // WALK_GRID_MAX_CELLS.
  double size = 32;
  int count[3];
  double origin[3];
  while (true) {
    bool fits = true;
    for (int i = 0; i < 3; i++) {
      origin[i] = std::floor(world->mins[i] / size) * size;
      count[i] = static_cast<int>(std::floor((world->maxs[i] - origin[i]) / size)) + 1;
      if (count[i] > WALK_GRID_MAX_AXIS_CELLS) fits = false;
    }
    if (fits && count[0] * count[1] * count[2] <= WALK_GRID_MAX_CELLS) break;
    size *= 2;
  }

  int *cells = static_cast<int *>(CMod_Alloc(static_cast<long long>(count[0] * count[1] * count[2]) *
                                             static_cast<long long>(sizeof(int))));
  g->start = cells;
  for (int z = 0; z < count[2]; z++) {
    for (int y = 0; y < count[1]; y++) {
      for (int x = 0; x < count[0]; x++) {
        const int c[3] = {x, y, z};
        double box[2][3];
        for (int i = 0; i < 3; i++) {
          box[0][i] = origin[i] + c[i] * size - 1;
          box[1][i] = origin[i] + (c[i] + 1) * size + 1;
        }
        *cells++ = CM_WalkGridDescend(box);
      }
    }
  }
  for (int i = 0; i < 3; i++) {
    g->cellBias[i] = 12582911.5 - origin[i] / size;
    g->count[i] = count[i];
  }
  g->cellScale = static_cast<float>(1 / size);
}

static void CMod_LoadEntityString() {
  const int length = CMod_LumpLength(LUMP_ENTITIES);
  cm.entityString = static_cast<char *>(CMod_Alloc(static_cast<long long>(length) + 1));
  cm.numEntityChars = length;
  memcpy(cm.entityString, CMod_LumpData(LUMP_ENTITIES), static_cast<size_t>(length));
  cm.entityString[length] = 0;
}

static void CMod_LoadVisibility() {
  const int length = CMod_LumpLength(LUMP_VISIBILITY);
  if (!length) {
    // No visibility data: one row in which every cluster is visible.
    const long long rowBytes = (cmod_leafClusters + 31) & ~31LL;
    cm.visibility = static_cast<byte *>(CMod_Alloc(rowBytes));
    cm.clusterBytes = static_cast<int>(rowBytes);
    memset(cm.visibility, 0xFF, static_cast<size_t>(cm.clusterBytes));
    return;
  }
  if (length < 8) Com_Error(ERROR_DROP, "CMod_LoadVisibility: lump of %i bytes has no room for its header", length);

  const byte *in = CMod_LumpData(LUMP_VISIBILITY);
  const int numClusters = CMod_Int(in + 0);
  const int clusterBytes = CMod_Int(in + 4);
  if (numClusters < 0 || clusterBytes < 0 ||
      static_cast<long long>(numClusters) * clusterBytes > length - 8)
    Com_Error(ERROR_DROP, "CMod_LoadVisibility: %i rows of %i bytes do not fit the lump", numClusters, clusterBytes);
  // Every cluster needs its bit in every row, and every leaf cluster a row.
  if (static_cast<long long>(clusterBytes) * 8 < numClusters)
    Com_Error(ERROR_DROP, "CMod_LoadVisibility: rows of %i bytes cannot hold %i clusters", clusterBytes, numClusters);
  if (numClusters < cmod_leafClusters)
    Com_Error(ERROR_DROP, "CMod_LoadVisibility: %lld clusters in the leafs but %i in the visibility data",
              cmod_leafClusters, numClusters);

  cm.vised = 1;
  cm.numClusters = numClusters;
  cm.clusterBytes = clusterBytes;
  const long long size = static_cast<long long>(numClusters) * clusterBytes;
  cm.visibility = static_cast<byte *>(CMod_Alloc(size));
  memcpy(cm.visibility, in + 8, static_cast<size_t>(size));
}

static void CMod_LoadPatches() {
  const int count = CMod_CheckedCount(LUMP_SURFACES, BSP_SURFACE_SIZE, kFunnyLump);
  cm.numSurfaces = count;
  cm.surfaces = static_cast<clip_patch_t **>(CMod_Alloc(static_cast<long long>(count) * sizeof(clip_patch_t *)));
  const int vertexCount = CMod_CheckedCount(LUMP_DRAWVERTS, BSP_DRAWVERT_SIZE, kFunnyLump);
  const byte *verts = CMod_LumpData(LUMP_DRAWVERTS);

  static vector3_t points[MAX_PATCH_VERTS];
  const byte *in = CMod_LumpData(LUMP_SURFACES);
  for (int i = 0; i < count; i++, in += BSP_SURFACE_SIZE) {
    if (CMod_Int(in + 8) != SURFACE_TYPE_PATCH) continue;

    const int shaderNum = CMod_Int(in + 0);
    if (shaderNum < 0 || shaderNum >= cm.numShaders)
      Com_Error(ERROR_DROP, "CMod_LoadPatches: bad shaderNum: %i", shaderNum);
    const int width = CMod_Int(in + 96);
    const int height = CMod_Int(in + 100);
    if (width < 1 || height < 1) Com_Error(ERROR_DROP, "ParseMesh: bad patch size %i x %i", width, height);
    if (static_cast<long long>(width) * height > MAX_PATCH_VERTS) Com_Error(ERROR_DROP, "ParseMesh: MAX_PATCH_VERTS");
    const int numPoints = width * height;
    const int firstVert = CMod_Int(in + 12);
    if (!CMod_RangeInside(firstVert, numPoints, vertexCount))
      Com_Error(ERROR_DROP, "ParseMesh: surface %i has a bad vertex range", i);

    const byte *v = verts + static_cast<size_t>(firstVert) * BSP_DRAWVERT_SIZE;
    for (int j = 0; j < numPoints; j++, v += BSP_DRAWVERT_SIZE) {
      for (int k = 0; k < 3; k++) points[j][k] = CMod_Float(v + 4 * k);
    }

    clip_patch_t *patch = static_cast<clip_patch_t *>(CMod_Alloc(sizeof(clip_patch_t)));
    patch->surfaceFlags = cm.shaders[shaderNum].surfaceFlags;
    patch->contents = cm.shaders[shaderNum].contentFlags;
    patch->pc = CM_GeneratePatchCollide(width, height, points, 1);
    cm.surfaces[i] = patch;
  }
}

// ---------------------------------------------------------------------------
// The temporary box
// ---------------------------------------------------------------------------
static void CM_InitBoxHull() {
  box_planes = &cm.planes[cm.numPlanes];
  box_brush = &cm.brushes[cm.numBrushes];
  box_brush->numSides = 6;
  box_brush->sides = &cm.brushSides[cm.numBrushSides];
  box_brush->sidePlanes = &cm.sidePlanes[cm.numBrushSides];
  box_brush->axialSides = 0;  // its sides run +x, -x, ...
  box_brush->contents = CONTENT_FLAG_BODY;
  box_brush->shaderNum = 0;

  memset(&box_model, 0, sizeof(box_model));
  box_model.leaf.numLeafBrushes = 1;
  box_model.leaf.firstLeafBrush = cm.numLeafBrushes;
  cm.leafBrushes[cm.numLeafBrushes] = cm.numBrushes;

  for (int i = 0; i < 6; i++) {
    const int axis = i >> 1;
    // Side 2a is the +a face (plane 4a), side 2a+1 the -a face (plane 4a+3).
    clip_brush_side_t *s = &cm.brushSides[cm.numBrushSides + i];
    s->plane = &cm.planes[cm.numPlanes + i * 2 + (i & 1)];
    s->surfaceFlags = 0;
    s->shaderNum = 0;

    // Planes 4a and 4a+2 face +a, planes 4a+1 and 4a+3 face -a.
    plane_t *p = &box_planes[i * 2];
    p->type = static_cast<byte>(axis);
    p->signbits = 0;
    VectorClear(p->normal);
    p->normal[axis] = 1;

    p = &box_planes[i * 2 + 1];
    p->type = static_cast<byte>(3 + axis);
    p->signbits = static_cast<byte>(1 << axis);
    VectorClear(p->normal);
    p->normal[axis] = -1;
  }
  for (int i = 0; i < 6; i++) cm.sidePlanes[cm.numBrushSides + i] = *cm.brushSides[cm.numBrushSides + i].plane;
}

clip_handle_t CM_TempBoxModel(const vector3_t mins, const vector3_t maxs, int capsule) {
  VectorCopy(mins, box_model.mins);
  VectorCopy(maxs, box_model.maxs);
  if (box_planes) {
    for (int a = 0; a < 3; a++) {
      box_planes[4 * a + 0].dist = maxs[a];
      box_planes[4 * a + 1].dist = -maxs[a];
      box_planes[4 * a + 2].dist = mins[a];
      box_planes[4 * a + 3].dist = -mins[a];
    }
    for (int i = 0; i < 6; i++) cm.sidePlanes[cm.numBrushSides + i] = *box_brush->sides[i].plane;
    VectorCopy(mins, box_brush->bounds[0]);
    VectorCopy(maxs, box_brush->bounds[1]);
    leaf_brush_t *e = &cm.leafBrushCull[box_model.leaf.firstLeafBrush];
    VectorCopy(mins, e->bounds[0]);
    VectorCopy(maxs, e->bounds[1]);
  }
  return capsule ? TEMP_CAPSULE_HANDLE : TEMP_BOX_HANDLE;
}

void CM_SetTempBoxModelContents(int contents) {
  if (box_brush) {
    box_brush->contents = contents;
    cm.leafBrushCull[box_model.leaf.firstLeafBrush].contents = contents;
  }
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------
// Steps before the file is read; false when the loaded map stands.
static bool CM_BeginLoad(const char *name, int clientLoad, int *checksum) {
  if (!name || !name[0]) Com_Error(ERROR_DROP, "CM_LoadMap: NULL name");

  cm_noAreas = Cvar_Get("cm_noAreas", "0", CVF_CHEAT);
  cm_noCurves = Cvar_Get("cm_noCurves", "0", CVF_CHEAT);
  cm_playerCurveClip = Cvar_Get("cm_playerCurveClip", "1", CVF_ARCHIVE | CVF_CHEAT);
  cm_optimize = Cvar_Get("cm_optimize", "1", CVF_CHEAT);

  Com_DPrintf("CM_LoadMap( %s, %i )\n", name, clientLoad);
  if (!strcmp(cm.name, name) && clientLoad) {
    *checksum = last_checksum;
    return false;
  }
  CM_ClearMap();
  return true;
}

// Reads the lumps of a whole file.
static void CM_LoadFile(const char *name, const byte *buffer, int length, int *checksum) {
  last_checksum = LittleLong(static_cast<int>(Com_BlockChecksum(buffer, length)));
  *checksum = last_checksum;

  if (length < BSP_HEADER_SIZE) Com_Error(ERROR_DROP, "CM_LoadMap: %s is too short for a map header", name);
  int words[BSP_HEADER_SIZE / 4];
  memcpy(words, buffer, sizeof(words));
  for (int &w : words) w = LittleLong(w);
  cmod_header.ident = words[0];
  cmod_header.version = words[1];
  for (int i = 0; i < BSP_LUMP_COUNT; i++) {
    cmod_header.lumps[i].fileofs = words[2 + 2 * i];
    cmod_header.lumps[i].filelen = words[3 + 2 * i];
  }
  if (cmod_header.version != BSP_VERSION)
    Com_Error(ERROR_DROP, "CM_LoadMap: %s has wrong version number (%i should be %i)", name, cmod_header.version,
              BSP_VERSION);

  // Only the lumps that are read need to lie inside the file.
  static const int readLumps[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 16};
  for (int k : readLumps) {
    const lump_t &l = cmod_header.lumps[k];
    if (!CMod_RangeInside(l.fileofs, l.filelen, length))
      Com_Error(ERROR_DROP, "CM_LoadMap: %s has lump %i outside the file", name, k);
  }

  cmod_base = buffer;
  CMod_LoadShaders();
  CMod_LoadLeafs();
  CMod_LoadLeafBrushes();
  CMod_LoadLeafSurfaces();
  CMod_LoadPlanes();
  CMod_LoadBrushSides();
  CMod_LoadBrushes();
  CMod_LoadSubmodels();
  CMod_LoadNodes();
  CM_BuildWalkGrid();
  CMod_LoadEntityString();
  CMod_LoadVisibility();
  CMod_LoadPatches();
  cmod_base = nullptr;
}

// The cull copy of every brush list: the map's leafs, the box's spare
// entry and the inline models' lists. Made before the box is set up, so
// that no box exists without its entry; filled once the box is set.
static int CM_LeafBrushListLength() {
  int total = cm.numLeafBrushes + 1;
  for (int i = 1; i < cm.numSubModels; i++) total += cm.subModels[i].leaf.numLeafBrushes;
  return total;
}

static void CM_AllocLeafBrushCull() {
  cm.leafBrushCull = static_cast<leaf_brush_t *>(
      CMod_Alloc(static_cast<long long>(CM_LeafBrushListLength()) * static_cast<long long>(sizeof(leaf_brush_t))));
}

static void CM_FillLeafBrushCull() {
  const int total = CM_LeafBrushListLength();
  for (int i = 0; i < total; i++) {
    leaf_brush_t *e = &cm.leafBrushCull[i];
    const clip_brush_t *b = &cm.brushes[cm.leafBrushes[i]];
    e->brushNum = cm.leafBrushes[i];
    e->contents = b->contents;
    VectorCopy(b->bounds[0], e->bounds[0]);
    VectorCopy(b->bounds[1], e->bounds[1]);
  }
}

// Each leaf's patch list: the surfaces of its list that are patches, in
// order, with their cull data (the map's leafs and the inline models').
static void CM_MakeLeafPatchLists() {
  long long total = 0;
  const auto count = [](const clip_leaf_t *leaf) {
    int n = 0;
    for (int k = 0; k < leaf->numLeafSurfaces; k++) {
      n += cm.surfaces[cm.leafSurfaces[leaf->firstLeafSurface + k]] != nullptr;
    }
    return n;
  };
  for (int i = 0; i < cm.numLeafs; i++) total += count(&cm.leafs[i]);
  for (int i = 1; i < cm.numSubModels; i++) total += count(&cm.subModels[i].leaf);
  cm.leafPatches = static_cast<leaf_patch_t *>(CMod_Alloc(total * static_cast<long long>(sizeof(leaf_patch_t))));
  cm.numLeafPatches = static_cast<int>(total);
  int next = 0;
  const auto fill = [&next](clip_leaf_t *leaf) {
    leaf->firstLeafPatch = next;
    for (int k = 0; k < leaf->numLeafSurfaces; k++) {
      clip_patch_t *patch = cm.surfaces[cm.leafSurfaces[leaf->firstLeafSurface + k]];
      if (!patch) continue;
      leaf_patch_t *e = &cm.leafPatches[next++];
      e->patch = patch;
      e->contents = patch->contents;
      VectorCopy(patch->pc->bounds[0], e->bounds[0]);
      VectorCopy(patch->pc->bounds[1], e->bounds[1]);
    }
    leaf->numLeafPatches = next - leaf->firstLeafPatch;
  };
  for (int i = 0; i < cm.numLeafs; i++) fill(&cm.leafs[i]);
  for (int i = 1; i < cm.numSubModels; i++) fill(&cm.subModels[i].leaf);
}

static void CM_FinishLoad(const char *name, int clientLoad) {
  CM_AllocLeafBrushCull();
  CM_InitBoxHull();
  CM_FillLeafBrushCull();
  CM_MakeLeafPatchLists();
  CM_FloodAreaConnections();
  if (!clientLoad) Y_strncpyz(cm.name, name, sizeof(cm.name));
}

void CM_LoadMap(const char *name, int clientLoad, int *checksum) {
  if (!CM_BeginLoad(name, clientLoad, checksum)) return;
  void *buffer = nullptr;
  const int length = FS_ReadFile(name, &buffer);
  if (!buffer || length < 0) Com_Error(ERROR_DROP, "Couldn't load %s", name);
  CM_LoadFile(name, static_cast<const byte *>(buffer), length, checksum);
  FS_FreeFile(buffer);
  CM_FinishLoad(name, clientLoad);
}

void CM_LoadMapFromBuffer(const char *name, const void *buffer, int length, int clientLoad, int *checksum) {
  if (!CM_BeginLoad(name, clientLoad, checksum)) return;
  CM_LoadFile(name, static_cast<const byte *>(buffer), length, checksum);
  CM_FinishLoad(name, clientLoad);
}

void CM_ClearMap() {
  memset(&cm, 0, sizeof(cm));
  // The temporary box lived on the cleared records.
  memset(&box_model, 0, sizeof(box_model));
  box_planes = nullptr;
  box_brush = nullptr;
  CM_ClearLevelPatches();
}

// ---------------------------------------------------------------------------
// Checksums of lumps
// ---------------------------------------------------------------------------
unsigned CM_LumpChecksum(const bsp_header_t *header, const byte *base, int lump) {
  const lump_t &l = header->lumps[lump];
  return static_cast<unsigned>(LittleLong(static_cast<int>(Com_BlockChecksum(base + l.fileofs, l.filelen))));
}

unsigned CM_Checksum(const bsp_header_t *header, const byte *base) {
  static const int order[] = {LUMP_SHADERS, LUMP_LEAFS, LUMP_LEAFBRUSHES, LUMP_LEAFSURFACES,
                              LUMP_PLANES,  LUMP_BRUSHSIDES, LUMP_BRUSHES, LUMP_MODELS,
                              LUMP_NODES,   LUMP_SURFACES, LUMP_DRAWVERTS};
  int checksums[11];
  for (int i = 0; i < 11; i++) checksums[i] = LittleLong(static_cast<int>(CM_LumpChecksum(header, base, order[i])));
  return Com_BlockChecksum(checksums, sizeof(checksums));
}

// ---------------------------------------------------------------------------
// Handles and simple queries
// ---------------------------------------------------------------------------
clip_handle_t CM_InlineModel(int index) {
  if (index < 0 || index >= cm.numSubModels) Com_Error(ERROR_DROP, "CM_InlineModel: bad number");
  return index;
}

clip_model_t *CM_ClipHandleToModel(clip_handle_t handle) {
  if (handle < 0) Com_Error(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
  if (handle < cm.numSubModels) return &cm.subModels[handle];
  if (handle == TEMP_BOX_HANDLE || handle == TEMP_CAPSULE_HANDLE) return &box_model;
  if (handle < MAX_SUBMODELS)
    Com_Error(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i < %i < %i", cm.numSubModels, handle, MAX_SUBMODELS);
  Com_Error(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
}

void CM_ModelBounds(clip_handle_t model, vector3_t mins, vector3_t maxs) {
  const clip_model_t *cmod = CM_ClipHandleToModel(model);
  VectorCopy(cmod->mins, mins);
  VectorCopy(cmod->maxs, maxs);
}

int CM_NumClusters() { return cm.numClusters; }
int CM_NumInlineModels() { return cm.numSubModels; }
char *CM_EntityString() { return cm.entityString; }

int CM_LeafCluster(int leafnum) {
  if (leafnum < 0 || leafnum >= cm.numLeafs) Com_Error(ERROR_DROP, "CM_LeafCluster: bad number");
  return cm.leafs[leafnum].cluster;
}

int CM_LeafArea(int leafnum) {
  if (leafnum < 0 || leafnum >= cm.numLeafs) Com_Error(ERROR_DROP, "CM_LeafArea: bad number");
  return cm.leafs[leafnum].area;
}
