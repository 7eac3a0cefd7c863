// Private records of the collision model: the clip map, the trace work
// record and the patch collision records.
#pragma once

#include "collision/collision.h"
#include "core/core.h"

#include <cstring>

struct patch_collide_t;

// ---------------------------------------------------------------------------
// Map file layout
// ---------------------------------------------------------------------------
constexpr int BSP_VERSION = 47;
constexpr int BSP_LUMP_COUNT = 17;
constexpr int BSP_HEADER_SIZE = 8 + 8 * BSP_LUMP_COUNT;  // 144

enum bsp_lump_t {
  LUMP_ENTITIES = 0,
  LUMP_SHADERS = 1,
  LUMP_PLANES = 2,
  LUMP_NODES = 3,
  LUMP_LEAFS = 4,
  LUMP_LEAFSURFACES = 5,
  LUMP_LEAFBRUSHES = 6,
  LUMP_MODELS = 7,
  LUMP_BRUSHES = 8,
  LUMP_BRUSHSIDES = 9,
  LUMP_DRAWVERTS = 10,
  LUMP_SURFACES = 13,
  LUMP_VISIBILITY = 16,
};

// Record sizes in the file.
constexpr int BSP_SHADER_SIZE = 72;
constexpr int BSP_PLANE_SIZE = 16;
constexpr int BSP_NODE_SIZE = 36;
constexpr int BSP_LEAF_SIZE = 48;
constexpr int BSP_MODEL_SIZE = 40;
constexpr int BSP_BRUSH_SIZE = 12;
constexpr int BSP_BRUSHSIDE_SIZE = 8;
constexpr int BSP_DRAWVERT_SIZE = 44;
constexpr int BSP_SURFACE_SIZE = 104;

constexpr int SURFACE_TYPE_PATCH = 2;
constexpr int MAX_PATCH_VERTS = 1024;
// Deepest node chain a map may have: the tree walks recurse once per level.
constexpr int MAX_TREE_DEPTH = 1024;

struct lump_t {
  int fileofs;
  int filelen;
};

// The header as loaded, in host order.
struct bsp_header_t {
  int ident;
  int version;
  lump_t lumps[BSP_LUMP_COUNT];
};

// ---------------------------------------------------------------------------
// The clip map
// ---------------------------------------------------------------------------
struct map_shader_t {
  char shader[64];
  int surfaceFlags;
  int contentFlags;
};
static_assert(sizeof(map_shader_t) == 72, "map_shader_t is the file's record");

struct clip_brush_side_t {
  plane_t *plane;
  int surfaceFlags;
  int shaderNum;
};

struct clip_brush_t {
  int contents;
  vector3_t bounds[2];
  int numSides;
  clip_brush_side_t *sides;
  // Copies of the sides' planes, side by side in side order, so that a
  // sweep reads one short run of memory instead of following each side's
  // pointer to a plane somewhere in the plane array.
  const plane_t *sidePlanes;
  // 6 when the first six sides face exactly -x, +x, -y, +y, -z, +z in that
  // order (a distance from such a side is one coordinate, which the sweeps
  // read directly), else 0.
  int axialSides;
  int shaderNum;
};

// One entry of a leaf's brush list as the sweeps read it: the brush number
// with copies of the brush's contents and bounds, so that deciding whether
// to test a brush reads the list in order and visits the brush record only
// for brushes that pass. Two entries share a cache line.
struct leaf_brush_t {
  int brushNum;
  int contents;
  vector3_t bounds[2];
};
static_assert(sizeof(leaf_brush_t) == 32, "leaf_brush_t: two to a cache line");

// A float's bits as an unsigned integer that orders as the float does:
// from 0 for the negative infinity through negative zero, just below
// positive zero, to KEY_INFINITY for the positive infinity. Not-numbers
// lie above, whatever their sign.
constexpr unsigned KEY_INFINITY = 0xff000001u;
inline unsigned CM_FloatKey(float f) {
  int bits;
  memcpy(&bits, &f, sizeof(bits));
  return static_cast<unsigned>(bits ^ ((bits >> 31) & 0x7fffffff)) + 0x7f800001u;
}

// The keys of a segment's ends on one axis, for the point walk: the lesser
// and the greater key. Where an end is not a number the greater key lies
// above every number's and the lesser is taken as 0, so that neither test
// holds on that axis and the walk splits there as the float tests would.
inline void CM_SegmentKeys(unsigned keyA, unsigned keyB, unsigned *lo, unsigned *hi) {
  const unsigned less = keyA < keyB ? keyA : keyB;
  const unsigned more = keyA < keyB ? keyB : keyA;
  *lo = more > KEY_INFINITY ? 0 : less;
  *hi = more;
}

struct clip_node_t {
  plane_t *plane;
  int children[2];  // node number, or -1 - leaf number
  // The plane's type and distance, kept here so that the walks down the
  // tree read the plane itself only for a slanted one.
  int type;
  float dist;
};

// A point walk's copy of a node. For an axial plane it holds where the
// walk's test of one coordinate changes (see CM_SetPointNode): a coordinate
// whose key (CM_FloatKey) is at least frontKey lies a unit or more in front
// of the plane, one whose key is below backEnd more than a unit behind it,
// exactly as the difference from the distance, taken as the walk takes it,
// decides. A slanted node holds its plane instead. Each child is named
// with its type, so that the walk knows which coordinate to test before
// the child's record arrives: node << 3 | the node's type, or
// (-1 - leaf) << 3 | 7.
struct point_node_t {
  int children[2];
  union {
    unsigned frontKey;
    const plane_t *plane;
  };
  unsigned backEnd;
  float dist;
};
static_assert(sizeof(point_node_t) == 20, "point_node_t: the walk reads 20 bytes a node");

struct clip_leaf_t {
  int cluster;
  int area;
  int firstLeafBrush;
  int numLeafBrushes;
  int firstLeafSurface;
  int numLeafSurfaces;
  // The patches among the surfaces, in the same order, with their cull
  // data (cm.leafPatches): a leaf whose surfaces are all flat has none.
  int firstLeafPatch;
  int numLeafPatches;
};
static_assert(sizeof(clip_leaf_t) == 32, "clip_leaf_t: two to a cache line");

struct clip_model_t {
  vector3_t mins, maxs;
  clip_leaf_t leaf;  // the model's own brush and surface lists
};

struct clip_area_t {
  int floodNum;
  int floodValid;
};

struct clip_patch_t {
  int checkCount;
  int surfaceFlags;
  int contents;
  patch_collide_t *pc;
};

// One entry of a leaf's patch list as the sweeps read it: the patch with
// copies of its contents and bounds, so that the cull reads the list in
// order and visits the patch only when it passes.
struct leaf_patch_t {
  clip_patch_t *patch;
  int contents;
  vector3_t bounds[2];
};
static_assert(sizeof(leaf_patch_t) == 32, "leaf_patch_t: two to a cache line");

// Where the walk of a point down the tree to its leaf can start. The
// world's bounds are cut into cubic cells; each holds the node (or -1 -
// leaf) the walk reaches for every point of the cell, grown by a unit, with
// a safety margin, so starting there skips only steps whose outcome is
// already known (see CM_BuildWalkGrid).
constexpr int WALK_GRID_MAX_AXIS_CELLS = 128;
constexpr int WALK_GRID_MAX_CELLS = 1 << 16;  // in all

struct walk_grid_t {
  int count[3];  // cells per axis; 0 when there is no grid
  float cellScale;  // 1 / the cell's size (a power of two)
  // 1.5 * 2^23 - 0.5 less the grid's lower corner in cells, per axis:
  // coordinate * cellScale + cellBias, rounded to a float, holds the
  // coordinate's cell number in its low bits (see CM_WalkGridCell).
  double cellBias[3];
  int *start;  // x fastest, then y, then z
};

struct clip_map_t {
  char name[64];

  int numShaders;
  map_shader_t *shaders;

  int numBrushSides;
  clip_brush_side_t *brushSides;  // followed by 6 spare sides for the box
  // The plane of each side, copied (clip_brush_t::sidePlanes), then the
  // box's six; CM_TempBoxModel keeps the box's copies in step.
  plane_t *sidePlanes;

  int numPlanes;
  plane_t *planes;  // followed by 12 spare planes for the box

  int numNodes;
  clip_node_t *nodes;
  point_node_t *pointNodes;  // the same nodes as the point walk reads them
  int pointRoot;  // node 0 as point_node_t names a child

  int numLeafs;
  clip_leaf_t *leafs;

  // Lump 6, then the spare entry of the box, then the lists of the inline
  // models.
  int numLeafBrushes;
  int *leafBrushes;
  // The same lists with the cull data of each brush (leaf_brush_t), entry
  // for entry; CM_TempBoxModel and CM_SetTempBoxModelContents keep the
  // box's entry in step with its brush.
  leaf_brush_t *leafBrushCull;

  // Lump 5, then the lists of the inline models.
  int numLeafSurfaces;
  int *leafSurfaces;
  // The patches of each of those lists (clip_leaf_t::firstLeafPatch).
  int numLeafPatches;
  leaf_patch_t *leafPatches;

  int numSubModels;
  clip_model_t *subModels;

  int numBrushes;
  clip_brush_t *brushes;  // followed by 1 spare brush for the box
  // The check stamp of each brush (and the box's): set to checkCount when a
  // trace or query has dealt with the brush. Kept apart from the records so
  // that the stamps of a whole map share a few cache lines.
  int *brushCheck;

  int numClusters;
  int clusterBytes;
  byte *visibility;
  int vised;

  int numEntityChars;
  char *entityString;

  int numAreas;
  clip_area_t *areas;
  int *areaPortals;  // numAreas x numAreas open-portal counts

  int numSurfaces;
  clip_patch_t **surfaces;  // NULL for every surface that is not a patch

  int floodValid;
  int checkCount;

  walk_grid_t walkGrid;
};

extern clip_map_t cm;
extern clip_model_t box_model;
extern plane_t *box_planes;
extern clip_brush_t *box_brush;
extern int last_checksum;

extern cvar_record_t *cm_noAreas;
extern cvar_record_t *cm_noCurves;
extern cvar_record_t *cm_playerCurveClip;
extern cvar_record_t *cm_optimize;

// Builds cm.walkGrid from the loaded nodes and the world's bounds.
void CM_BuildWalkGrid();

// The cell number of a coordinate. Scaled to cells and added to 1.5 * 2^23
// - 0.5 - the grid's corner, it is exact in a double; rounded to a float,
// whose last bit is then the unit, it is 1.5 * 2^23 plus the cell number
// (the coordinate's cell, or the one below where it lies on an edge: the
// cells' boxes are grown for that). Less the bits of 1.5 * 2^23, any
// coordinate outside the grid, infinite or not a number gives a number
// that fails the unsigned range test.
inline unsigned CM_WalkGridCell(float v, float scale, double bias) {
  const float sum = static_cast<float>(static_cast<double>(v * scale) + bias);
  unsigned bits;
  memcpy(&bits, &sum, sizeof(bits));
  return bits - 0x4b400000u;
}

// The node (or -1 - leaf) where the walk to the leaf of point p may
// start: its cell's, or the root outside the grid.
inline int CM_PointWalkStart(const vector3_t p) {
  const walk_grid_t *g = &cm.walkGrid;
  const float scale = g->cellScale;
  const unsigned x = CM_WalkGridCell(p[0], scale, g->cellBias[0]);
  const unsigned y = CM_WalkGridCell(p[1], scale, g->cellBias[1]);
  const unsigned z = CM_WalkGridCell(p[2], scale, g->cellBias[2]);
  const int *n = g->count;
  if ((x >= static_cast<unsigned>(n[0])) | (y >= static_cast<unsigned>(n[1])) | (z >= static_cast<unsigned>(n[2])))
    return 0;
  return g->start[(static_cast<int>(z) * n[1] + static_cast<int>(y)) * n[0] + static_cast<int>(x)];
}
// Set by tests: every point walk starts at the root.
extern int cm_walkFromRoot;

// Reads a map held in memory (length bytes at buffer) into cm, as
// CM_LoadMap does after reading the file; the buffer stays the caller's.
void CM_LoadMapFromBuffer(const char *name, const void *buffer, int length, int clientLoad,
                          int *checksum);
clip_model_t *CM_ClipHandleToModel(clip_handle_t handle);
unsigned CM_LumpChecksum(const bsp_header_t *header, const byte *base, int lump);
unsigned CM_Checksum(const bsp_header_t *header, const byte *base);

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------
struct leaf_list_t {
  int count;
  int maxCount;
  int overflowed;
  void *list;  // leaf numbers (int), or brush pointers for the brush variant
  vector3_t bounds[2];
  int lastLeaf;
  void (*storeLeafs)(leaf_list_t *ll, int nodenum);
};

int CM_PointLeafnum_r(const vector3_t p, int num);
void CM_BoxLeafnums_r(leaf_list_t *ll, int nodenum);
void CM_StoreLeafs(leaf_list_t *ll, int nodenum);
void CM_StoreBrushes(leaf_list_t *ll, int nodenum);
int CM_BoxBrushes(const vector3_t mins, const vector3_t maxs, clip_brush_t **list, int listsize);
void CM_FloodAreaConnections();

// ---------------------------------------------------------------------------
// Traces
// ---------------------------------------------------------------------------
struct trace_sphere_t {
  int use;
  float radius;
  float halfHeight;
  vector3_t offset;  // centre to the centre of the upper end sphere
};

struct trace_work_t {
  vector3_t start, end;
  vector3_t size[2];     // mins row and maxs row relative to the centre
  vector3_t offsets[8];  // corner k: bit j of k picks the maxs row on axis j
  float maxOffset;
  vector3_t extents;
  vector3_t bounds[2];
  vector3_t modelOrigin;
  int contents;
  int isPoint;
  int optimize;  // cm_optimize and cm_noCurves, read once per trace
  int noCurves;
  trace_result_t trace;
  trace_sphere_t sphere;
  plane_t linePlanes[2];  // made on first use, once linesReady is set
  float lineRadius[2];
  int linesReady;
  int lineCapsule;  // the line planes allow for a capsule
  int lineCullBrushes;  // long sweeps cull brushes by the line planes too
  // Start, end and size are finite, so a product of one of them with a
  // zero normal component is zero and an axial side's distance is exactly
  // the one coordinate (see CM_TraceThroughBrush).
  int finite;
  vector3_t dir;
  // A point's far bound on each axis, as an index into bounds (the maxs
  // row where the sweep moves up the axis), and the unit it lies beyond
  // the far end (+1 or -1).
  int farBound[3];
  float farStep[3];
};

void CM_Trace(trace_result_t *results, const vector3_t start, const vector3_t end,
              const vector3_t mins, const vector3_t maxs, clip_handle_t model,
              const vector3_t origin, int brushmask, int capsule, const trace_sphere_t *sphere);
void CreateRotationMatrix(const vector3_t angles, vector3_t matrix[3]);
// Sets the point walk's copy of node num, once every node is loaded.
void CM_SetPointNode(int num);

// ---------------------------------------------------------------------------
// Patch collision
// ---------------------------------------------------------------------------
constexpr int MAX_GRID_SIZE = 129;
constexpr int MAX_PATCH_PLANES = 2048;
constexpr int MAX_FACETS = 1024;
constexpr int MAX_FACET_BORDERS = 26;
constexpr float PATCH_SUBDIVIDE_DISTANCE = 16;
constexpr float PATCH_POINT_EPSILON = 0.1f;
constexpr float PATCH_PLANE_EPSILON = 0.1f;
constexpr float PATCH_NORMAL_EPSILON = 0.0001f;
constexpr float PATCH_DIST_EPSILON = 0.02f;

struct patch_plane_t {
  float plane[4];  // normal and distance
  int signbits;
};

struct patch_facet_t {
  int surfacePlane;
  int borderCount;
  int borderPlanes[MAX_FACET_BORDERS];
  int borderInward[MAX_FACET_BORDERS];
};

// The box a facet's axial planes (its surface or a border, facing the way
// the facet uses it) confine it to, grown by 1; unbounded on a side with
// no such plane. A moving volume that stays beyond one side of this box,
// by the most it reaches on that axis, lies in front of that plane all
// along and cannot meet the facet.
struct facet_cull_t {
  vector3_t bounds[2];
};

struct patch_collide_t {
  vector3_t bounds[2];
  int planeCount;
  patch_plane_t *planes;
  int facetCount;
  patch_facet_t *facets;
  facet_cull_t *facetCull;  // one per facet, side by side for the cull
};

struct patch_grid_t {
  int width;
  int height;
  int wrapWidth;
  int wrapHeight;
  vector3_t points[MAX_GRID_SIZE][MAX_GRID_SIZE];  // [column][row]
};

// points: width x height control points, row after row.
patch_collide_t *CM_GeneratePatchCollide(int width, int height, const vector3_t *points,
                                         int addBevels);
int CM_PlaneEqual(const patch_plane_t *p, const float plane[4], int *flipped);
void CM_SnapVector(vector3_t normal);

void CM_TraceThroughPatchCollide(trace_work_t *tw, const patch_collide_t *pc);
int CM_PositionTestInPatchCollide(trace_work_t *tw, const patch_collide_t *pc);
int CM_CheckFacetPlane(const float *plane, const vector3_t start, const vector3_t end,
                       float *enterFrac, float *leaveFrac, int *hit);

// The patch and facet that last stopped a trace (debug selection).
extern const patch_collide_t *debugPatchCollide;
extern const patch_facet_t *debugFacet;
