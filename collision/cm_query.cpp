// Leaf, contents, visibility and area queries against the loaded map.
#include <cmath>

#include "collision/cm_local.h"

int c_pointcontents;

// ---------------------------------------------------------------------------
// Point and box to leafs
// ---------------------------------------------------------------------------
int CM_PointLeafnum_r(const vector3_t p, int num) {
  while (num >= 0) {
    const clip_node_t *node = &cm.nodes[num];
    const plane_t *plane = node->plane;
    float d;
    if (plane->type < 3) {
      d = p[plane->type] - plane->dist;
    } else {
      d = DotProduct(plane->normal, p) - plane->dist;
    }
    num = d < 0 ? node->children[1] : node->children[0];
  }
  c_pointcontents++;  // one descent
  return -1 - num;
}

int CM_PointLeafnum(const vector3_t p) {
  if (!cm.numNodes) return 0;  // no map loaded
  return CM_PointLeafnum_r(p, 0);
}

void CM_StoreLeafs(leaf_list_t *ll, int nodenum) {
  const int leafNum = -1 - nodenum;
  // Remember the last leaf with a cluster, stored or not.
  if (cm.leafs[leafNum].cluster != -1) ll->lastLeaf = leafNum;
  if (ll->count >= ll->maxCount) {
    ll->overflowed = 1;
    return;
  }
  static_cast<int *>(ll->list)[ll->count++] = leafNum;
}

void CM_StoreBrushes(leaf_list_t *ll, int nodenum) {
  const clip_leaf_t *leaf = &cm.leafs[-1 - nodenum];
  clip_brush_t **list = static_cast<clip_brush_t **>(ll->list);
  for (int k = 0; k < leaf->numLeafBrushes; k++) {
    const int brushNum = cm.leafBrushes[leaf->firstLeafBrush + k];
    if (cm.brushCheck[brushNum] == cm.checkCount) continue;  // already listed
    cm.brushCheck[brushNum] = cm.checkCount;
    clip_brush_t *b = &cm.brushes[brushNum];
    bool overlap = true;
    for (int i = 0; i < 3; i++) {
      if (b->bounds[0][i] >= ll->bounds[1][i] || b->bounds[1][i] <= ll->bounds[0][i]) overlap = false;
    }
    if (!overlap) continue;
    if (ll->count >= ll->maxCount) {
      ll->overflowed = 1;
      return;
    }
    list[ll->count++] = b;
  }
}

// The side of an axial plane (normal exactly +1 on its axis and zero on the
// others, sign bit of its axis clear) a box lies on, as BoxOnPlaneSide finds
// it: with every other bound finite the zero terms of its sums are zeros,
// and the sums are the box's own bounds on the axis. Other planes, or -1.
static inline int CM_AxialBoxSide(const float *const bounds[2], const plane_t *plane) {
  const int axis = plane->type;
  if (axis >= 3) return -1;
  // The normal's bits: 1.0f on the axis and, as the magnitudes sum to its
  // bits alone, zeros of either sign on the other two.
  uint32_t n[3];
  memcpy(n, plane->normal, sizeof(n));
  const uint32_t unit = 0x3f800000u;
  if (n[axis] != unit || (n[0] & 0x7fffffffu) + (n[1] & 0x7fffffffu) + (n[2] & 0x7fffffffu) != unit ||
      ((plane->signbits >> axis) & 1)) {
    return -1;
  }
  int sides = bounds[1][axis] >= plane->dist ? 1 : 0;
  if (!(bounds[0][axis] >= plane->dist)) sides |= 2;
  return sides;
}

// Walks every subtree the box touches: loops down while the box lies on one
// side of a plane and recurses only where it straddles one. finite: every
// bound of the box is finite, so axial planes are read directly.
static void CM_BoxLeafnumsWalk(leaf_list_t *ll, int nodenum, bool finite) {
  const float *const bounds[2] = {ll->bounds[0], ll->bounds[1]};
  while (true) {
    if (nodenum < 0) {
      ll->storeLeafs(ll, nodenum);
      return;
    }
    const clip_node_t *node = &cm.nodes[nodenum];
    int s = finite ? CM_AxialBoxSide(bounds, node->plane) : -1;
    if (s < 0) s = BoxOnPlaneSide(ll->bounds[0], ll->bounds[1], node->plane);
    if (s == 1) {
      nodenum = node->children[0];
    } else if (s == 2) {
      nodenum = node->children[1];
    } else {
      CM_BoxLeafnumsWalk(ll, node->children[0], finite);
      nodenum = node->children[1];
    }
  }
}

void CM_BoxLeafnums_r(leaf_list_t *ll, int nodenum) {
  bool finite = true;
  for (int i = 0; i < 3; i++) {
    finite = finite && std::isfinite(ll->bounds[0][i]) && std::isfinite(ll->bounds[1][i]);
  }
  CM_BoxLeafnumsWalk(ll, nodenum, finite);
}

int CM_BoxLeafnums(const vector3_t mins, const vector3_t maxs, int *list, int listsize, int *lastLeaf) {
  cm.checkCount++;
  leaf_list_t ll;
  VectorCopy(mins, ll.bounds[0]);
  VectorCopy(maxs, ll.bounds[1]);
  ll.count = 0;
  ll.maxCount = listsize;
  ll.list = list;
  ll.storeLeafs = CM_StoreLeafs;
  ll.lastLeaf = 0;
  ll.overflowed = 0;
  if (cm.numNodes) CM_BoxLeafnums_r(&ll, 0);
  if (lastLeaf) *lastLeaf = ll.lastLeaf;
  return ll.count;
}

int CM_BoxBrushes(const vector3_t mins, const vector3_t maxs, clip_brush_t **list, int listsize) {
  cm.checkCount++;
  leaf_list_t ll;
  VectorCopy(mins, ll.bounds[0]);
  VectorCopy(maxs, ll.bounds[1]);
  ll.count = 0;
  ll.maxCount = listsize;
  ll.list = list;
  ll.storeLeafs = CM_StoreBrushes;
  ll.lastLeaf = 0;
  ll.overflowed = 0;
  if (cm.numNodes) CM_BoxLeafnums_r(&ll, 0);
  return ll.count;
}

// ---------------------------------------------------------------------------
// Point contents
// ---------------------------------------------------------------------------
int CM_PointContents(const vector3_t p, clip_handle_t model) {
  if (!cm.numNodes) return 0;  // no map loaded

  const clip_leaf_t *leaf;
  if (model) {
    leaf = &CM_ClipHandleToModel(model)->leaf;
  } else {
    leaf = &cm.leafs[CM_PointLeafnum_r(p, 0)];
  }

  int contents = 0;
  for (int k = 0; k < leaf->numLeafBrushes; k++) {
    const clip_brush_t *b = &cm.brushes[cm.leafBrushes[leaf->firstLeafBrush + k]];
    // The point is inside when no side has it in front.
    int i;
    for (i = 0; i < b->numSides; i++) {
      const plane_t *plane = b->sides[i].plane;
      const float d = DotProduct(p, plane->normal);
      if (d > plane->dist) break;
    }
    if (i == b->numSides) contents |= b->contents;
  }
  return contents;
}

int CM_TransformedPointContents(const vector3_t p, clip_handle_t model, const vector3_t origin,
                                const vector3_t angles) {
  vector3_t p_l;
  VectorSubtract(p, origin, p_l);

  // The temporary box and capsule are never turned.
  if (model != TEMP_BOX_HANDLE && model != TEMP_CAPSULE_HANDLE && (angles[0] || angles[1] || angles[2])) {
    vector3_t forward, right, up, temp;
    AngleVectors(angles, forward, right, up);
    VectorCopy(p_l, temp);
    p_l[0] = DotProduct(temp, forward);
    p_l[1] = -DotProduct(temp, right);
    p_l[2] = DotProduct(temp, up);
  }
  return CM_PointContents(p_l, model);
}

// ---------------------------------------------------------------------------
// Visibility
// ---------------------------------------------------------------------------
byte *CM_ClusterPVS(int cluster) {
  if (cluster < 0 || cluster >= cm.numClusters || !cm.vised) return cm.visibility;
  return cm.visibility + cluster * cm.clusterBytes;
}

// ---------------------------------------------------------------------------
// Areas
// ---------------------------------------------------------------------------
static void CM_FloodArea_r(int areaNum, int floodnum) {
  clip_area_t *area = &cm.areas[areaNum];
  if (area->floodValid == cm.floodValid) {
    if (area->floodNum == floodnum) return;
    Com_Error(ERROR_DROP, "FloodArea_r: reflooded");
  }
  area->floodNum = floodnum;
  area->floodValid = cm.floodValid;
  // At most numAreas levels deep: each level marks one more area.
  const int *con = cm.areaPortals + areaNum * cm.numAreas;
  for (int i = 0; i < cm.numAreas; i++) {
    if (con[i] > 0) CM_FloodArea_r(i, floodnum);
  }
}

void CM_FloodAreaConnections() {
  cm.floodValid++;
  int floodnum = 0;
  for (int i = 0; i < cm.numAreas; i++) {
    if (cm.areas[i].floodValid == cm.floodValid) continue;  // already flooded into
    floodnum++;
    CM_FloodArea_r(i, floodnum);
  }
}

void CM_AdjustAreaPortalState(int area1, int area2, int open) {
  if (area1 < 0 || area2 < 0) return;
  if (area1 >= cm.numAreas || area2 >= cm.numAreas) Com_Error(ERROR_DROP, "CM_ChangeAreaPortalState: bad area number");

  int *forward = &cm.areaPortals[area1 * cm.numAreas + area2];
  int *backward = &cm.areaPortals[area2 * cm.numAreas + area1];
  if (open) {
    (*forward)++;
    (*backward)++;
  } else if (*backward) {
    (*forward)--;
    (*backward)--;
    if (*backward < 0) Com_Error(ERROR_DROP, "CM_AdjustAreaPortalState: negative reference count");
  }
  CM_FloodAreaConnections();
}

int CM_AreasConnected(int area1, int area2) {
  if (cm_noAreas && cm_noAreas->integer) return 1;
  if (area1 < 0 || area2 < 0) return 0;
  if (area1 >= cm.numAreas || area2 >= cm.numAreas) Com_Error(ERROR_DROP, "area >= cm.numAreas");
  return cm.areas[area1].floodNum == cm.areas[area2].floodNum;
}

void CM_AreaConnections(int area, area_connections_t *out) {
  out->everyArea = cm_noAreas && cm_noAreas->integer ? 1 : 0;
  out->area = area;
  out->known = 0;
  // An area outside the map leaves every answer to CM_AreasConnected (a
  // drop for any b >= 0).
  if (out->everyArea || area < 0 || area >= cm.numAreas) return;
  const int count = cm.numAreas < (int)sizeof(out->joined) ? cm.numAreas : (int)sizeof(out->joined);
  const int floodnum = cm.areas[area].floodNum;
  for (int i = 0; i < count; i++) out->joined[i] = cm.areas[i].floodNum == floodnum ? 1 : 0;
  out->known = count;
}

int CM_WriteAreaBits(byte *buffer, int area) {
  const int bytes = (cm.numAreas + 7) >> 3;
  if ((cm_noAreas && cm_noAreas->integer) || area == -1) {
    // Every area counts as joined.
    memset(buffer, 0xFF, static_cast<size_t>(bytes));
    return bytes;
  }
  if (area < 0 || area >= cm.numAreas) return bytes;  // no such area: nothing is joined to it
  const int floodnum = cm.areas[area].floodNum;
  for (int i = 0; i < cm.numAreas; i++) {
    if (cm.areas[i].floodNum == floodnum) buffer[i >> 3] |= static_cast<byte>(1 << (i & 7));
  }
  return bytes;
}
