// The collision model of a map: loading the collision lumps of a map file,
// inline models and the temporary box and capsule, leaf, contents,
// visibility and area queries, and swept box and capsule traces against
// brushes and curved patches.
#pragma once

#include "shared/y_trace.h"
#include "shared/y_vector.h"

// Names a collision model: 0 to the inline model count - 1 are the map's
// inline models (0 the world); the two temporary handles name the shared
// temporary model, rebuilt by every CM_TempBoxModel call.
typedef int clip_handle_t;

constexpr int MAX_SUBMODELS = 512;
constexpr clip_handle_t TEMP_CAPSULE_HANDLE = 510;
constexpr clip_handle_t TEMP_BOX_HANDLE = 511;

// Distance a clipped trace keeps from the surface it hit.
constexpr float TRACE_CLIP_EPSILON = 0.125f;

// Bytes of the snapshot area bits: a map may have at most 8 times as many
// areas.
constexpr int MAX_MAP_AREA_BYTES = 32;

// Per-frame counters printed by com_showtrace.
extern int c_traces, c_brush_traces, c_patch_traces, c_pointcontents;

// ---------------------------------------------------------------------------
// Loading, handles and the temporary model
// ---------------------------------------------------------------------------
// Loads "name" (a path such as "maps/x.bsp"); writes the whole-file checksum.
// Every failure is a dropping error.
void CM_LoadMap(const char *name, int clientLoad, int *checksum);
void CM_ClearMap();

clip_handle_t CM_InlineModel(int index);
clip_handle_t CM_TempBoxModel(const vector3_t mins, const vector3_t maxs, int capsule);
void CM_SetTempBoxModelContents(int contents);
void CM_ModelBounds(clip_handle_t model, vector3_t mins, vector3_t maxs);

int CM_NumClusters();
int CM_NumInlineModels();
char *CM_EntityString();

int CM_LeafCluster(int leafnum);
int CM_LeafArea(int leafnum);

// ---------------------------------------------------------------------------
// Leaf, contents, visibility and area queries
// ---------------------------------------------------------------------------
int CM_PointLeafnum(const vector3_t p);
// Stores up to listsize leaf numbers that the box touches; lastLeaf receives
// the last leaf reached that has a cluster (may be NULL).
int CM_BoxLeafnums(const vector3_t mins, const vector3_t maxs, int *list, int listsize, int *lastLeaf);

int CM_PointContents(const vector3_t p, clip_handle_t model);
int CM_TransformedPointContents(const vector3_t p, clip_handle_t model, const vector3_t origin,
                                const vector3_t angles);

// The visibility row of a cluster: bit j set when cluster j may be seen.
// Every cluster of a leaf has a bit in the row.
byte *CM_ClusterPVS(int cluster);

int CM_AreasConnected(int area1, int area2);
// What CM_AreasConnected(area, b) answers for every b, read once for a
// caller that asks about many areas from the same one; valid until the
// portal states, the map or cm_noAreas change.
struct area_connections_t {
  int everyArea;  // cm_noAreas is set: every pair counts as joined
  int area;
  int known;  // joined holds the answers for 0 <= b < known
  byte joined[MAX_MAP_AREA_BYTES * 8];
};
void CM_AreaConnections(int area, area_connections_t *out);
inline int CM_AreaConnectedFrom(const area_connections_t *c, int b) {
  if (c->everyArea) return 1;
  if (c->area < 0 || b < 0) return 0;
  if (b >= c->known) return CM_AreasConnected(c->area, b);  // a bad number drops there
  return c->joined[b];
}
// Sets the bits of the areas joined to area; returns the byte count. The
// buffer must hold MAX_MAP_AREA_BYTES and be cleared by the caller.
int CM_WriteAreaBits(byte *buffer, int area);
void CM_AdjustAreaPortalState(int area1, int area2, int open);

// ---------------------------------------------------------------------------
// Traces
// ---------------------------------------------------------------------------
// mins and maxs may be NULL (a point).
void CM_BoxTrace(trace_result_t *results, const vector3_t start, const vector3_t end,
                 const vector3_t mins, const vector3_t maxs, clip_handle_t model, int brushmask,
                 int capsule);
void CM_TransformedBoxTrace(trace_result_t *results, const vector3_t start, const vector3_t end,
                            const vector3_t mins, const vector3_t maxs, clip_handle_t model,
                            int brushmask, const vector3_t origin, const vector3_t angles,
                            int capsule);

// Forgets the patch facet that last stopped a trace.
void CM_ClearLevelPatches();
