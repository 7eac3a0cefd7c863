// World sectors: a fixed two-way partition of the map's bounds in which the
// game's linked entities are kept, so that box queries, traces and point
// contents only look at entities near the place asked about. Linking also
// records the clusters and areas an entity touches, for the snapshots.
#include "server/game_api.h"
#include "server/server_local.h"

// SV_ClearWorld cuts the bounds of inline model 0 into a tree of sectors; SV_LinkEntity then works
// out an entity's world bounds and threads its server record onto one sector's list, and
// SV_UnlinkEntity takes it off. SV_AreaEntities walks the tree for candidates, which SV_Trace and
// SV_PointContents test one by one and merge into the world's own result. The sectors and the
// records' worldSector and nextInSector links are the shared state, while sv_linkedEntityBits
// mirrors the game's linked flags. The tree must be built before the first link.
constexpr int SECTOR_TREE_DEPTH = 4;
constexpr int ENTITY_LEAF_LIMIT = 128;
constexpr int SOLID_BRUSH_MODEL = 0xffffff;

// The root is element 0. A depth of 4 gives 1 + 2 + 4 + 8 + 16 = 31 nodes, which the array must
// have room for.
world_sector_t sv_worldSectors[WORLD_SECTOR_COUNT];
int sv_numworldSectors;
// One bit per entity position: position 70 is bit 6 of word 2.
uint32_t sv_linkedEntityBits[MAX_ENTITIES / 32];

namespace {

// The position of gEnt in the game's entity array, or -1 when it is not one
// of its records.
int SV_EntityPosition(const shared_entity_t *gEnt) {
  if (!sv.gameEntities || sv.gameEntityStride <= 0) return -1;
  const ptrdiff_t offset = reinterpret_cast<const byte *>(gEnt) - reinterpret_cast<const byte *>(sv.gameEntities);
  // Usually the entity's own number says where it is, without a division.
  const int number = gEnt->s.number;
  // The number alone proves nothing: it is used only when the offset it implies is the offset
  // found.
  if (number >= 0 && number < sv.gameEntityCount && number < MAX_ENTITIES &&
      offset == static_cast<ptrdiff_t>(number) * sv.gameEntityStride) {
    return number;
  }
  // With a stride of 500, offset 1500 is position 3, but 1250 points into the middle of a record
  // and yields -1.
  if (offset < 0 || offset % sv.gameEntityStride) return -1;
  const ptrdiff_t position = offset / sv.gameEntityStride;
  return position < sv.gameEntityCount && position < MAX_ENTITIES ? static_cast<int>(position) : -1;
}

void SV_MarkLinked(const shared_entity_t *gEnt, bool linked) {
  const int position = SV_EntityPosition(gEnt);
  if (position < 0) return;
  const uint32_t bit = 1u << (position & 31);
  if (linked) {
    sv_linkedEntityBits[position >> 5] |= bit;
  } else {
    sv_linkedEntityBits[position >> 5] &= ~bit;
  }
}

// The argument block of a box query.
struct area_query_t {
  const float *mins;
  const float *maxs;
  int *list;
  int count;
  int maxCount;
};

// The working record of a trace against the entities near its move.
struct entity_clip_query_t {
  vector3_t moveMins, moveMaxs;  // encloses the whole move
  const float *boxMins;
  const float *boxMaxs;
  const float *start;
  vector3_t end;
  trace_result_t trace;
  int passEntity;
  int contentMask;
  int capsule;
};

// Claims its element before recursing, which puts the root first. Leaves have axis -1 and no
// children.
world_sector_t *SV_CreateworldSector(int depth, const vector3_t mins, const vector3_t maxs) {
  world_sector_t *anode = &sv_worldSectors[sv_numworldSectors++];
  if (depth == SECTOR_TREE_DEPTH) {
    anode->axis = -1;
    anode->children[0] = anode->children[1] = nullptr;
    return anode;
  }

  vector3_t size;
  VectorSubtract(maxs, mins, size);
  anode->axis = size[1] >= size[0] ? 1 : 0;  // z is never split; a tie splits on y
  anode->splitDistance = 0.5f * (maxs[anode->axis] + mins[anode->axis]);

  vector3_t mins1, maxs1, mins2, maxs2;
  VectorCopy(mins, mins1);
  VectorCopy(mins, mins2);
  VectorCopy(maxs, maxs1);
  VectorCopy(maxs, maxs2);
  // Child 0 takes the upper half: bounds of -1024 to 3072 split at 1024, and child 0 covers 1024
  // to 3072. Linking and queries depend on this order.
  mins1[anode->axis] = anode->splitDistance;
  maxs2[anode->axis] = anode->splitDistance;
  anode->children[0] = SV_CreateworldSector(depth + 1, mins1, maxs1);
  anode->children[1] = SV_CreateworldSector(depth + 1, mins2, maxs2);
  return anode;
}

// A size packed for clients: truncated toward zero, clamped to 1..255.
int SV_PackedSize(float value) {
  if (!(value >= 1.0f)) return 1;  // also NaN
  if (value >= 256.0f) return 255;
  return static_cast<int>(value);
}

// Each visited node tests its own list, because entities that straddle its split are kept there
// and not in a child.
void SV_AreaEntities_r(world_sector_t *node, area_query_t *ap) {
  server_entity_t *next;
  for (server_entity_t *check = node->entityList; check; check = next) {
    next = check->nextInSector;
    const int number = static_cast<int>(check - sv.serverEntities);
    // SV_GEntityForSvEntity without a call while the number is the game's
    // (it drops otherwise).
    const shared_entity_t *gcheck =
        sv.gameEntities && (unsigned)number < (unsigned)sv.gameEntityCount
            ? reinterpret_cast<const shared_entity_t *>(reinterpret_cast<const byte *>(sv.gameEntities) +
                                                        static_cast<size_t>(sv.gameEntityStride) * (size_t)number)
            : SV_GEntityForSvEntity(check);
    if (!gcheck->linked) continue;
    if (gcheck->absMin[0] > ap->maxs[0] || gcheck->absMin[1] > ap->maxs[1] || gcheck->absMin[2] > ap->maxs[2] ||
        gcheck->absMax[0] < ap->mins[0] || gcheck->absMax[1] < ap->mins[1] || gcheck->absMax[2] < ap->mins[2]) {
      continue;
    }
    // Ends the visit of this node only: calls further up may still enter their other child and
    // print this again, but nothing is written past maxCount.
    if (ap->count >= ap->maxCount) {
      Com_Printf("SV_AreaEntities: MAXCOUNT\n");
      return;
    }
    ap->list[ap->count++] = number;
  }

  if (node->axis == -1) return;
  // Both children are entered when the box straddles the split. The strict comparisons lose
  // nothing, as an entity in a child lies strictly to one side: with a split at 1024, a point at
  // 1024 needs neither child.
  if (ap->maxs[node->axis] > node->splitDistance) SV_AreaEntities_r(node->children[0], ap);
  if (ap->mins[node->axis] < node->splitDistance) SV_AreaEntities_r(node->children[1], ap);
}

void SV_ClipMoveToEntities(entity_clip_query_t *clip) {
  int touchlist[MAX_ENTITIES];
  const int num = SV_AreaEntities(clip->moveMins, clip->moveMaxs, touchlist, MAX_ENTITIES);

  // A pass entity that names no entity of the game's array (the bot
  // library passes -1) skips nothing, like NO_ENTITY_NUMBER.
  const bool skipPass = clip->passEntity != NO_ENTITY_NUMBER && sv.gameEntities && clip->passEntity >= 0 &&
                        clip->passEntity < sv.gameEntityCount;
  int passOwner = -1;
  if (skipPass) {
    passOwner = SV_GentityNum(clip->passEntity)->owner;
    // Left as NO_ENTITY_NUMBER, it would match each entity whose owner field holds the same value,
    // and those would be skipped.
    if (passOwner == NO_ENTITY_NUMBER) passOwner = -1;
  }

  for (int i = 0; i < num; i++) {
    if (clip->trace.allSolid) return;
    const int number = touchlist[i];
    shared_entity_t *touch = SV_GentityNum(number);

    if (skipPass) {
      if (number == clip->passEntity) continue;
      if (touch->owner == clip->passEntity) continue;
      // Siblings are skipped too. If pass entity 70 is owned by 3, other entities owned by 3 are
      // passed through, but entity 3 is not skipped for being the owner.
      if (touch->owner == passOwner) continue;
    }
    if (!(clip->contentMask & touch->contents)) continue;

    const clip_handle_t clipHandle = SV_ClipHandleForEntity(touch);
    if (clipHandle == 0) continue;
    // All boxes share one temporary model, so its contents are set for this entity just before its
    // trace.
    if (clipHandle == TEMP_BOX_HANDLE) CM_SetTempBoxModelContents(touch->contents);

    const float *angles = touch->isBrushModel ? touch->worldAngles : vec3_origin;
    trace_result_t trace;
    CM_TransformedBoxTrace(&trace, clip->start, clip->end, clip->boxMins, clip->boxMaxs, clipHandle,
                           clip->contentMask, touch->worldOrigin, angles, clip->capsule);

    if (trace.allSolid) {
      clip->trace.allSolid = 1;
      trace.entityNum = number;
    } else if (trace.startSolid) {
      clip->trace.startSolid = 1;
      trace.entityNum = number;
    }
    // A tie keeps the earlier hit, so the world wins over an entity at the same distance.
    if (trace.fraction < clip->trace.fraction) {
      // The nearer trace replaces the whole record, so an earlier solid start is carried over:
      // starting inside one entity and hitting another at 0.5 reports the second with startSolid
      // set.
      const int oldStart = clip->trace.startSolid;
      trace.entityNum = number;
      clip->trace = trace;
      clip->trace.startSolid |= oldStart;
    }

    // The temporary box goes back to its standing contents, not to what it
    // held before.
    if (clipHandle == TEMP_BOX_HANDLE) CM_SetTempBoxModelContents(CONTENT_FLAG_BODY);
  }
}

}  // namespace

// ===========================================================================
// The tree
// ===========================================================================
void SV_ClearWorld() {
  memset(sv_worldSectors, 0, sizeof(sv_worldSectors));
  sv_numworldSectors = 0;

  vector3_t mins, maxs;
  CM_ModelBounds(CM_InlineModel(0), mins, maxs);
  SV_CreateworldSector(0, mins, maxs);
}

void SV_SectorList_f() {
  for (int i = 0; i < WORLD_SECTOR_COUNT; i++) {
    int count = 0;
    for (const server_entity_t *ent = sv_worldSectors[i].entityList; ent; ent = ent->nextInSector) count++;
    Com_Printf("sector %i: %i entities\n", i, count);
  }
}

// ===========================================================================
// Linking
// ===========================================================================
void SV_ReadLinkedEntities() {
  // Rebuilds the bits from the flags in the game's memory; clearing first leaves positions past
  // the entity count unlinked.
  memset(sv_linkedEntityBits, 0, sizeof(sv_linkedEntityBits));
  if (!sv.gameEntities) return;
  const int count = sv.gameEntityCount < MAX_ENTITIES ? sv.gameEntityCount : MAX_ENTITIES;
  const byte *p = reinterpret_cast<const byte *>(sv.gameEntities);
  for (int e = 0; e < count; e++, p += sv.gameEntityStride) {
    if (reinterpret_cast<const shared_entity_t *>(p)->linked) sv_linkedEntityBits[e >> 5] |= 1u << (e & 31);
  }
}

void SV_UnlinkEntity(shared_entity_t *gEnt) {
  server_entity_t *ent = SV_SvEntityForGentity(gEnt);
  gEnt->linked = 0;
  SV_MarkLinked(gEnt, false);

  world_sector_t *ws = ent->worldSector;
  if (!ws) return;
  ent->worldSector = nullptr;

  if (ws->entityList == ent) {
    ws->entityList = ent->nextInSector;
    return;
  }
  for (server_entity_t *scan = ws->entityList; scan; scan = scan->nextInSector) {
    if (scan->nextInSector == ent) {
      scan->nextInSector = ent->nextInSector;
      return;
    }
  }
  Com_Printf("WARNING: SV_UnlinkEntity: not found in worldSector\n");
}

void SV_LinkEntity(shared_entity_t *gEnt) {
  server_entity_t *ent = SV_SvEntityForGentity(gEnt);

  if (!gEnt->isBrushModel && VectorCompare(gEnt->worldOrigin, vec3_origin)) {
    Com_DPrintf("WARNING: BBOX entity is being linked at world origin, this is probably a bug\n");
  }
  // A moved entity must leave its old list before nextInSector is overwritten below, or that list
  // would be broken.
  if (ent->worldSector) SV_UnlinkEntity(gEnt);

  // The packed size clients predict against.
  if (gEnt->isBrushModel) {
    gEnt->s.solid = SOLID_BRUSH_MODEL;
    ent->sourceCluster = CM_LeafCluster(CM_PointLeafnum(gEnt->worldOrigin));
  } else if (gEnt->contents & (CONTENT_FLAG_SOLID | CONTENT_FLAG_BODY)) {
    // One byte each for half width, depth below the origin and top height, the last raised by 32
    // so that a top slightly below the origin still fits. Values of 18, -24 and 48 give 18, 24 and
    // 80, packed as 0x501812.
    const int x = SV_PackedSize(gEnt->maxs[0]);
    const int zd = SV_PackedSize(-gEnt->mins[2]);
    const int zu = SV_PackedSize(gEnt->maxs[2] + 32.0f);
    gEnt->s.solid = x | (zd << 8) | (zu << 16);
  } else {
    gEnt->s.solid = 0;
  }

  // World bounds; only brush models rotate.
  if (gEnt->isBrushModel && (gEnt->worldAngles[0] || gEnt->worldAngles[1] || gEnt->worldAngles[2])) {
    // The radius reaches the farthest corner, so the cube built from it holds the model at every
    // rotation: a corner at 3, 4, 0 gives 5.
    const float radius = RadiusFromBounds(gEnt->mins, gEnt->maxs);
    for (int i = 0; i < 3; i++) {
      gEnt->absMin[i] = gEnt->worldOrigin[i] - radius;
      gEnt->absMax[i] = gEnt->worldOrigin[i] + radius;
    }
  } else {
    VectorAdd(gEnt->worldOrigin, gEnt->mins, gEnt->absMin);
    VectorAdd(gEnt->worldOrigin, gEnt->maxs, gEnt->absMax);
  }
  // Widened by one unit so that touching counts.
  for (int i = 0; i < 3; i++) {
    gEnt->absMin[i] -= 1;
    gEnt->absMax[i] += 1;
  }

  // Reset before the early return below, so an entity outside the world keeps no clusters or areas
  // from its last place.
  ent->clusterCount = 0;
  ent->overflowCluster = 0;
  ent->area = -1;
  ent->secondArea = -1;

  int leafs[ENTITY_LEAF_LIMIT];
  int lastLeaf = 0;
  const int num_leafs = CM_BoxLeafnums(gEnt->absMin, gEnt->absMax, leafs, ENTITY_LEAF_LIMIT, &lastLeaf);
  if (!num_leafs) return;  // outside the world: stays unlinked

  for (int i = 0; i < num_leafs; i++) {
    const int area = CM_LeafArea(leafs[i]);
    if (area == -1) continue;
    if (ent->area == -1 || ent->area == area) {
      ent->area = area;
      continue;
    }
    // Two areas are kept; a third replaces the second. Leaf areas 2, 5, 7 end as area 2 and
    // secondArea 7.
    if (ent->secondArea != -1 && ent->secondArea != area && sv.state == SERVER_LOADING) {
      Com_DPrintf("Object %i touching 3 areas at %f %f %f\n", gEnt->s.number, gEnt->absMin[0], gEnt->absMin[1],
                  gEnt->absMin[2]);
    }
    ent->secondArea = area;
  }

  bool stopped = false;
  for (int i = 0; i < num_leafs; i++) {
    const int cluster = CM_LeafCluster(leafs[i]);
    if (cluster == -1) continue;
    ent->clusters[ent->clusterCount++] = cluster;
    if (ent->clusterCount == ENTITY_CLUSTER_LIMIT) {
      stopped = true;
      break;
    }
  }
  // With the list full, the last leaf's cluster is recorded beside it, even when the final leaf
  // filled the list exactly.
  if (stopped) ent->overflowCluster = CM_LeafCluster(lastLeaf);

  gEnt->linkCount++;

  // The node: the deepest one whose half the entity lies strictly inside.
  world_sector_t *node = sv_worldSectors;
  // An entity whose bounds meet the split stays here. With a split at 1024, bounds of 1030 to 1090
  // go to child 0, while 1000 to 1100 remain at this node.
  while (node->axis != -1) {
    if (gEnt->absMin[node->axis] > node->splitDistance) {
      node = node->children[0];
    } else if (gEnt->absMax[node->axis] < node->splitDistance) {
      node = node->children[1];
    } else {
      break;
    }
  }

  ent->worldSector = node;
  ent->nextInSector = node->entityList;
  node->entityList = ent;
  gEnt->linked = 1;
  SV_MarkLinked(gEnt, true);
}

// ===========================================================================
// Queries
// ===========================================================================
int SV_AreaEntities(const vector3_t mins, const vector3_t maxs, int *list, int maxCount) {
  area_query_t ap;
  ap.mins = mins;
  ap.maxs = maxs;
  ap.list = list;
  ap.count = 0;
  ap.maxCount = maxCount;
  if (sv_numworldSectors > 0) SV_AreaEntities_r(sv_worldSectors, &ap);
  return ap.count;
}

clip_handle_t SV_ClipHandleForEntity(const shared_entity_t *ent) {
  if (ent->isBrushModel) return CM_InlineModel(ent->s.modelindex);
  // The handle stands for the shared temporary box, so it has to be used before the next call
  // makes another box.
  return CM_TempBoxModel(ent->mins, ent->maxs, (ent->serverFlags & SERVER_FLAG_CAPSULE) ? 1 : 0);
}

void SV_Trace(trace_result_t *results, const vector3_t start, const vector3_t mins, const vector3_t maxs,
              const vector3_t end, int passEntityNum, int contentMask, int capsule) {
  if (!mins) mins = vec3_origin;
  if (!maxs) maxs = vec3_origin;

  entity_clip_query_t clip;
  memset(&clip, 0, sizeof(clip));

  // The world goes first: its fraction is the one entities have to beat, and a move it stops at
  // the start needs no entity work.
  CM_BoxTrace(&clip.trace, start, end, mins, maxs, 0, contentMask, capsule);
  clip.trace.entityNum = clip.trace.fraction != 1.0f ? WORLD_ENTITY_NUMBER : NO_ENTITY_NUMBER;
  if (clip.trace.fraction == 0.0f || passEntityNum == TRACE_WORLD_ONLY) {
    *results = clip.trace;
    return;  // blocked at the start, or entities not wanted
  }

  clip.contentMask = contentMask;
  clip.start = start;
  VectorCopy(end, clip.end);
  clip.boxMins = mins;
  clip.boxMaxs = maxs;
  clip.passEntity = passEntityNum;
  clip.capsule = capsule;

  // One box around the whole move finds every entity it can reach.
  for (int i = 0; i < 3; i++) {
    // Each axis is ordered by the direction of travel. From 0 to 100 with a box of -15 to 15, the
    // move spans -16 to 116, the extra unit covering contact.
    if (end[i] > start[i]) {
      clip.moveMins[i] = start[i] + mins[i] - 1;
      clip.moveMaxs[i] = end[i] + maxs[i] + 1;
    } else {
      clip.moveMins[i] = end[i] + mins[i] - 1;
      clip.moveMaxs[i] = start[i] + maxs[i] + 1;
    }
  }

  SV_ClipMoveToEntities(&clip);
  *results = clip.trace;
}

void SV_ClipToEntity(trace_result_t *trace, const vector3_t start, const vector3_t mins, const vector3_t maxs,
                     const vector3_t end, int entityNum, int contentMask, int capsule) {
  memset(trace, 0, sizeof(*trace));
  // An entity number outside the game's array touches nothing.
  if (!sv.gameEntities || entityNum < 0 || entityNum >= sv.gameEntityCount) {
    // The cleared record would read as blocked at the start, so a miss must set the full move.
    trace->fraction = 1.0f;
    return;
  }
  const shared_entity_t *touch = SV_GentityNum(entityNum);
  if (!(contentMask & touch->contents)) {
    trace->fraction = 1.0f;
    return;
  }

  const clip_handle_t clipHandle = SV_ClipHandleForEntity(touch);
  const float *angles = touch->isBrushModel ? touch->worldAngles : vec3_origin;
  CM_TransformedBoxTrace(trace, start, end, mins, maxs, clipHandle, contentMask, touch->worldOrigin, angles,
                         capsule);
  if (trace->fraction < 1.0f) trace->entityNum = entityNum;
}

int SV_PointContents(const vector3_t p, int passEntityNum) {
  int contents = CM_PointContents(p, 0);

  int touch[MAX_ENTITIES];
  // The point serves as a box of no size. Linked bounds are a unit wider than the entity, so the
  // test below decides whether the point is really inside.
  const int num = SV_AreaEntities(p, p, touch, MAX_ENTITIES);
  for (int i = 0; i < num; i++) {
    if (touch[i] == passEntityNum) continue;
    const shared_entity_t *hit = SV_GentityNum(touch[i]);
    const clip_handle_t clipHandle = SV_ClipHandleForEntity(hit);
    if (clipHandle == 0) continue;
    // Every entity turns by its angles here, boxes included; the temporary
    // box keeps its standing contents.
    contents |= CM_TransformedPointContents(p, clipHandle, hit->worldOrigin, hit->worldAngles);
  }
  return contents;
}
