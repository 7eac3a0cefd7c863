// Area sampling over the loaded world's node tree, and the entity link
// heap. Every walk uses a fixed stack; nothing allocates per call.
#include "botlib/nav/nav_sample.h"

#include <cstring>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"

namespace {

// A piece of a line still to be walked and the tree node it enters. A positive nodenum is a node,
// 0 is solid, and a negative one is a negated area number. planenum is the plane crossed at the
// piece's start, or 0 for a piece that still begins at the trace's own start.
struct aastracestep_t {
  vector3_t start;
  vector3_t end;
  int planenum;
  int nodenum;
};

const vector3_t kNormalMins = {-18, -18, -24};
const vector3_t kNormalMaxs = {18, 18, 48};
// The crouching box shares the mins and the width of the standing one but ends 24 units lower, 48
// units tall instead of 72.
const vector3_t kCrouchMaxs = {18, 18, 24};

// Positive in front of the plane, the side of children[0]; negative behind it, the side of
// children[1].
float PlaneDistance(const aasplane_t &plane, const vector3_t p) { return DotProduct(p, plane.normal) - plane.dist; }

// Splits a trace step that crosses a node's plane at mid: the part before
// mid goes into near (the child on the start's side, numbered side), the
// step itself continues from mid into the other child.
void SplitStep(aastracestep_t *step, aastracestep_t *near, const vector3_t mid, int side, const aasnode_t &node) {
  // near must take the start and plane of the step before they are overwritten below. Since near
  // sits above the step on the stack, it is walked first, and areas come up in order from start to
  // end.
  VectorCopy(step->start, near->start);
  VectorCopy(mid, near->end);
  near->planenum = step->planenum;
  near->nodenum = node.children[side];
  VectorCopy(mid, step->start);
  // The far piece begins on this node's plane, so the plane is kept in case the piece turns out to
  // lie in solid.
  step->planenum = node.planenum;
  step->nodenum = node.children[!side];
}

// Takes the head of the free list, which is chained through next_ent. Null when the heap is used
// up. The link's other fields may hold old values, so the caller has to set them.
aasarealink_t *TakeLink() {
  aasarealink_t *link = aasworld->freelinks;
  if (!link) return nullptr;
  aasworld->freelinks = link->next_ent;
  if (aasworld->freelinks) aasworld->freelinks->prev_ent = nullptr;
  return link;
}

// The link must already be out of its area's entity list, because its next_ent and prev_ent are
// reused here for the free list.
void ReturnLink(aasarealink_t *link) {
  link->prev_ent = nullptr;
  link->next_area = nullptr;
  link->prev_area = nullptr;
  link->next_ent = aasworld->freelinks;
  if (aasworld->freelinks) aasworld->freelinks->prev_ent = link;
  aasworld->freelinks = link;
}

}  // namespace

void AAS_PresenceTypeBoundingBox(int presencetype, vector3_t mins, vector3_t maxs) {
  if (!mins || !maxs) return;
  VectorCopy(kNormalMins, mins);
  if (presencetype == PRESENCETYPE_NORMAL) {
    VectorCopy(kNormalMaxs, maxs);
    return;
  }
  if (presencetype != PRESENCETYPE_CROUCH) {
    // An unknown type is reported and then given the crouching box, so maxs is filled either way.
    botimport.Print(PRINTTYPE_FATAL, "AAS_PresenceTypeBoundingBox: unknown presence type\n");
  }
  VectorCopy(kCrouchMaxs, maxs);
}

// The node tree is checked at load to be a tree, so this walk ends.
static int PointAreaNum(const vector3_t point) {
  // The root is node 1. The walk goes down until the number is no longer positive: a child of -5
  // returns area 5, and a child of 0 returns 0 for solid.
  int nodenum = 1;
  while (nodenum > 0) {
    const aasnode_t &node = aasworld->nodes[nodenum];
    const float d = PlaneDistance(aasworld->planes[node.planenum], point);
    // A point exactly on the plane goes to children[1].
    nodenum = d > 0 ? node.children[0] : node.children[1];
  }
  return -nodenum;
}

int AAS_PointAreaNum(const vector3_t point) {
  if (!aasworld->loaded) {
    botimport.Print(PRINTTYPE_ERROR, "AAS_PointAreaNum: aas not loaded\n");
    return 0;
  }
  if (!point) return 0;
  return PointAreaNum(point);
}

int AAS_PointPresenceType(const vector3_t point) {
  if (!aasworld->loaded) return 0;
  const int areanum = PointAreaNum(point);
  // Area 0 stands for solid, so it is answered here and not looked up in the settings.
  if (!areanum) return PRESENCETYPE_NONE;
  return aasworld->areasettings[areanum].presencetype;
}

int AAS_AreaCluster(int areanum) {
  if (areanum <= 0 || areanum >= aasworld->numareas) {
    botimport.Print(PRINTTYPE_ERROR, "AAS_AreaCluster: invalid area number\n");
    return 0;
  }
  // Positive for an area inside one cluster, and a negated portal index for a portal area, so
  // callers have to handle both signs.
  return aasworld->areasettings[areanum].cluster;
}

int AAS_AreaPresenceType(int areanum) {
  if (!aasworld->loaded) return 0;
  if (areanum <= 0 || areanum >= aasworld->numareas) {
    botimport.Print(PRINTTYPE_ERROR, "AAS_AreaPresenceType: invalid area number\n");
    return 0;
  }
  return aasworld->areasettings[areanum].presencetype;
}

void AAS_AreaCenter(int areanum, vector3_t center) {
  // Area 0 passes this check. For an invalid number center is left untouched, so the caller's old
  // values remain.
  if (areanum < 0 || areanum >= aasworld->numareas) {
    botimport.Print(PRINTTYPE_ERROR, "AAS_AreaCenter: invalid areanum\n");
    return;
  }
  if (center) VectorCopy(aasworld->areas[areanum].center, center);
}

int AAS_AreaWaypoint(int areanum, vector3_t point) {
  if (areanum < 0 || areanum >= aasworld->numareas) {
    botimport.Print(PRINTTYPE_ERROR, "AAS_AreaWaypoint: invalid areanum\n");
    return 0;
  }
  if (!aasworld->areawaypoints || !point) return 0;
  VectorCopy(aasworld->areawaypoints[areanum], point);
  // A zero vector is what areas without a waypoint hold, so it returns 0, although the zeros have
  // been copied into point.
  return point[0] != 0 || point[1] != 0 || point[2] != 0;
}

int AAS_TraceAreas(const vector3_t start, const vector3_t end, int *areas, vector3_t *points, int maxareas) {
  // A list the game module sized at 0 or less gets nothing written.
  if (!areas || maxareas <= 0) return 0;
  // Set before the loaded check, so a caller that reads the first entry finds 0 when nothing was
  // crossed.
  areas[0] = 0;
  int numareas = 0;
  if (!aasworld->loaded) return 0;

  aastracestep_t stack[AAS_TRACE_STACK];
  int top = 0;
  VectorCopy(start, stack[0].start);
  VectorCopy(end, stack[0].end);
  stack[0].planenum = 0;
  stack[0].nodenum = 1;
  top = 1;

  while (top > 0) {
    aastracestep_t *step = &stack[top - 1];
    const int nodenum = step->nodenum;
    if (nodenum < 0) {
      areas[numareas] = -nodenum;
      // The point given for an area is where the line enters it; for the first piece that is the
      // start itself.
      if (points) VectorCopy(step->start, points[numareas]);
      numareas++;
      if (numareas >= maxareas) return numareas;
      top--;
      continue;
    }
    if (nodenum == 0) {
      top--;
      continue;
    }
    const aasnode_t &node = aasworld->nodes[nodenum];
    const aasplane_t &plane = aasworld->planes[node.planenum];
    const float front = PlaneDistance(plane, step->start);
    const float back = PlaneDistance(plane, step->end);
    // A line starting on the plane goes down the side of its other end.
    if ((front > 0 && back > 0) || (front == 0 && back > 0)) {
      step->nodenum = node.children[0];
      continue;
    }
    // A line lying wholly in the plane ends up here, on the back side, as PointAreaNum does for a
    // point on a plane.
    if (front <= 0 && back <= 0) {
      step->nodenum = node.children[1];
      continue;
    }
    // A split needs one more slot, so this is checked first. The areas found so far are still
    // returned.
    if (top >= AAS_TRACE_STACK) {
      botimport.Print(PRINTTYPE_ERROR, "AAS_TraceAreas: stack overflow\n");
      return numareas;
    }
    // The two distances lie on opposite sides here, so the divisor is not zero. With front 30 and
    // back -10 the split falls at 30 / 40 = 0.75 of the piece.
    float frac = front / (front - back);
    if (frac < 0) frac = 0;
    if (frac > 1) frac = 1;
    vector3_t mid;
    for (int k = 0; k < 3; k++) mid[k] = step->start[k] + (step->end[k] - step->start[k]) * frac;
    SplitStep(step, &stack[top], mid, front < 0, node);
    top++;
  }
  return numareas;
}

// Walks the line from start to end through the tree as a plain line; the presence type matters
// only for the entity tests in each area. It stops at the first entity hit or solid leaf. If the
// world is not loaded the result has fraction 0 and no entity.
aasboxtrace_t AAS_TraceClientBBox(const vector3_t start, const vector3_t end, int presencetype, int passent) {
  aasboxtrace_t trace;
  memset(&trace, 0, sizeof(trace));
  trace.ent = ENTITYNUM_NONE;
  if (!aasworld->loaded) return trace;

  aastracestep_t stack[AAS_TRACE_STACK];
  VectorCopy(start, stack[0].start);
  VectorCopy(end, stack[0].end);
  stack[0].planenum = 0;
  stack[0].nodenum = 1;
  int top = 1;

  vector3_t delta;
  VectorSubtract(end, start, delta);
  const float length = VectorLength(delta);

  while (top > 0) {
    aastracestep_t *step = &stack[top - 1];
    const int nodenum = step->nodenum;
    if (nodenum < 0) {
      const int areanum = -nodenum;
      // A negative passent turns entity tests off. Otherwise only the piece inside this area is
      // tested, against the entities linked to it.
      if (passent >= 0 && AAS_AreaEntityCollision(areanum, step->start, step->end, presencetype, passent, &trace)) {
        if (!trace.startsolid) {
          vector3_t v;
          VectorSubtract(trace.endpos, start, v);
          // The collision was found on one piece, so the fraction is worked out again over the
          // whole line: a hit 40 units along a 100 unit line gives 0.4.
          trace.fraction = length > 0 ? VectorLength(v) / length : 0;
        } else {
          trace.fraction = 0;
        }
        return trace;
      }
      trace.lastarea = areanum;
      top--;
      continue;
    }
    if (nodenum == 0) {
      // The exact comparison works because a piece that was never split off still carries a copy
      // of the original start. Solid there means the trace began in solid.
      if (step->start[0] == start[0] && step->start[1] == start[1] && step->start[2] == start[2]) {
        trace.startsolid = 1;
        trace.fraction = 0;
        VectorCopy(start, trace.endpos);
      } else {
        trace.startsolid = 0;
        vector3_t v;
        VectorSubtract(step->start, start, v);
        // Measured to the solid's edge, while endpos below is pulled back 0.125 units along the
        // line, so the two differ slightly.
        trace.fraction = length > 0 ? VectorLength(v) / length : 0;
        vector3_t dir;
        VectorCopy(delta, dir);
        VectorNormalize(dir);
        VectorMA(step->start, -0.125f, dir, trace.endpos);
      }
      trace.ent = ENTITYNUM_NONE;
      trace.area = 0;
      trace.planenum = step->planenum;
      // Planes come in pairs that face opposite ways and differ in the lowest bit. The one facing
      // against the movement is reported.
      if (DotProduct(delta, aasworld->planes[trace.planenum].normal) > 0) trace.planenum ^= 1;
      return trace;
    }
    const aasnode_t &node = aasworld->nodes[nodenum];
    const aasplane_t &plane = aasworld->planes[node.planenum];
    const float front = PlaneDistance(plane, step->start);
    const float back = PlaneDistance(plane, step->end);
    // Unlike in AAS_TraceAreas, a piece with both ends on the plane goes to the front here.
    if (front >= 0 && back >= 0) {
      step->nodenum = node.children[0];
      continue;
    }
    if (front < 0 && back < 0) {
      step->nodenum = node.children[1];
      continue;
    }
    if (top >= AAS_TRACE_STACK) {
      botimport.Print(PRINTTYPE_ERROR, "AAS_TraceBoundingBox: stack overflow\n");
      trace.fraction = 0;
      trace.ent = ENTITYNUM_NONE;
      return trace;
    }
    // Puts the split 0.125 units before the plane, on the start's side. For front 10 and back -10
    // that is 9.875 / 20 = 0.49375, and the same with the signs swapped.
    float frac = front < 0 ? (front + 0.125f) / (front - back) : (front - 0.125f) / (front - back);
    // A start closer than 0.125 to the plane would give a negative value: front 0.1 and back -9.9
    // give -0.0025, which becomes 0.001 so the split still moves forward.
    if (frac < 0) frac = 0.001f;
    if (frac > 1) frac = 0.999f;
    vector3_t mid;
    for (int k = 0; k < 3; k++) mid[k] = step->start[k] + (step->end[k] - step->start[k]) * frac;
    SplitStep(step, &stack[top], mid, front < 0, node);
    top++;
  }
  // The stack ran empty, so the line met neither entity nor solid. lastarea keeps the area of the
  // last piece walked.
  trace.fraction = 1;
  VectorCopy(end, trace.endpos);
  trace.startsolid = 0;
  trace.ent = ENTITYNUM_NONE;
  trace.area = 0;
  trace.planenum = 0;
  return trace;
}

int AAS_AreaEntityCollision(int areanum, const vector3_t start, const vector3_t end, int presencetype, int passent,
                            aasboxtrace_t *trace) {
  vector3_t boxmins, boxmaxs;
  AAS_PresenceTypeBoundingBox(presencetype, boxmins, boxmaxs);
  bot_trace_t bsptrace;
  memset(&bsptrace, 0, sizeof(bsptrace));
  bsptrace.fraction = 1;
  bsptrace.entityNum = ENTITYNUM_NONE;
  int collision = 0;
  if (!aasworld->arealinkedentities) return 0;
  for (aasarealink_t *link = aasworld->arealinkedentities[areanum]; link; link = link->next_ent) {
    // The moving entity is itself linked into the areas it touches and must not block its own
    // trace.
    if (link->entnum == passent) continue;
    if (AAS_EntityCollision(link->entnum, start, boxmins, boxmaxs, end, 0x10001, &bsptrace)) collision = 1;
  }
  if (!collision) return 0;
  // trace is written only when there was a collision. The fraction is not copied, because it would
  // refer to this piece; AAS_TraceClientBBox computes it for the whole line.
  trace->startsolid = bsptrace.startSolid;
  trace->ent = bsptrace.entityNum;
  VectorCopy(bsptrace.endPos, trace->endpos);
  trace->area = 0;
  trace->planenum = 0;
  return 1;
}

// Tests the point against each edge of the face, using a direction that lies in the face's plane
// and is perpendicular to the edge. The distance from the plane itself is not tested, so a point
// above or below the face counts as inside when it projects into it.
int AAS_PointInsideFace(int facenum, const vector3_t point, float epsilon) {
  if (!aasworld->loaded) return 0;
  if (facenum <= 0 || facenum >= aasworld->numfaces) return 0;
  const aasface_t &face = aasworld->faces[facenum];
  const aasplane_t &plane = aasworld->planes[face.planenum];
  for (int i = 0; i < face.numedges; i++) {
    const int edgenum = aasworld->edgeindex[face.firstedge + i];
    const aasedge_t &edge = aasworld->edges[edgenum < 0 ? -edgenum : edgenum];
    // A negative edge number means the edge is walked backwards, from v[1] to v[0]. This keeps the
    // edges going round the face in one direction, so the inner side has the same sign at each
    // edge.
    const float *a = aasworld->vertexes[edge.v[edgenum < 0]].v;
    const float *b = aasworld->vertexes[edge.v[edgenum >= 0]].v;
    vector3_t ab, sep, ap;
    VectorSubtract(b, a, ab);
    CrossProduct(ab, plane.normal, sep);
    VectorSubtract(point, a, ap);
    // sep is not scaled to unit length, so epsilon applies to distance times edge length, and the
    // same value allows less distance at a longer edge.
    if (DotProduct(ap, sep) < -epsilon) return 0;
  }
  return 1;
}

// Each new link sits in two chains: next_ent joins the entities of one area, next_area joins the
// areas of one entity. The returned head of the area chain is what AAS_UnlinkFromAreas needs
// later.
aasarealink_t *AAS_AASLinkEntity(const vector3_t absmins, const vector3_t absmaxs, int entnum) {
  if (!aasworld->loaded) {
    botimport.Print(PRINTTYPE_ERROR, "AAS_LinkEntity: aas not loaded\n");
    return nullptr;
  }
  if (!aasworld->arealinkedentities) return nullptr;
  aasarealink_t *areas = nullptr;
  int stack[AAS_TRACE_STACK];
  int top = 0;
  stack[top++] = 1;
  while (top > 0) {
    const int nodenum = stack[--top];
    if (nodenum < 0) {
      const int areanum = -nodenum;
      // Several leaves can lead to the same area, which gets one link. An entity still linked from
      // before is also skipped and missing from the returned chain, so unlink it before linking it
      // again.
      bool already = false;
      for (aasarealink_t *l = aasworld->arealinkedentities[areanum]; l; l = l->next_ent) {
        if (l->entnum == entnum) {
          already = true;
          break;
        }
      }
      if (already) continue;
      aasarealink_t *link = TakeLink();
      // The links made so far are returned, so the caller can still unlink them.
      if (!link) {
        botimport.Print(PRINTTYPE_FATAL, "empty aas link heap\n");
        return areas;
      }
      link->entnum = entnum;
      link->areanum = areanum;
      link->prev_ent = nullptr;
      link->next_ent = aasworld->arealinkedentities[areanum];
      if (link->next_ent) link->next_ent->prev_ent = link;
      aasworld->arealinkedentities[areanum] = link;
      link->prev_area = nullptr;
      link->next_area = areas;
      if (areas) areas->prev_area = link;
      areas = link;
      continue;
    }
    if (nodenum == 0) continue;
    const aasnode_t &node = aasworld->nodes[nodenum];
    const aasplane_t &plane = aasworld->planes[node.planenum];
    vector3_t farCorner, nearCorner;
    // Picks the box corners farthest along and farthest against the plane's normal. For a plane
    // facing up at height 40 and a box from 10 to 50, they lie at +10 and -30, so both children
    // are visited.
    for (int k = 0; k < 3; k++) {
      farCorner[k] = plane.normal[k] >= 0 ? absmaxs[k] : absmins[k];
      nearCorner[k] = plane.normal[k] >= 0 ? absmins[k] : absmaxs[k];
    }
    const bool pushFront = PlaneDistance(plane, farCorner) >= 0;
    const bool pushBack = PlaneDistance(plane, nearCorner) < 0;
    if (top + pushFront + pushBack > AAS_TRACE_STACK) {
      botimport.Print(PRINTTYPE_ERROR, "AAS_LinkEntity: stack overflow\n");
      return areas;
    }
    if (pushFront) stack[top++] = node.children[0];
    if (pushBack) stack[top++] = node.children[1];
  }
  return areas;
}

aasarealink_t *AAS_LinkEntityClientBBox(const vector3_t absmins, const vector3_t absmaxs, int entnum,
                                        int presencetype) {
  vector3_t mins, maxs, newmins, newmaxs;
  AAS_PresenceTypeBoundingBox(presencetype, mins, maxs);
  // Grows the box by the client's box turned around, so it covers the origins at which the client
  // would touch it. For a standing client, x from 100 to 132 becomes 82 to 150, and z from 0 to 56
  // becomes -48 to 80.
  VectorSubtract(absmins, maxs, newmins);
  VectorSubtract(absmaxs, mins, newmaxs);
  return AAS_AASLinkEntity(newmins, newmaxs, entnum);
}

// Expects the head of an entity's area chain and gives back each link from there on; null does
// nothing. The pointer must not be used afterwards.
void AAS_UnlinkFromAreas(aasarealink_t *areas) {
  for (aasarealink_t *link = areas, *next; link; link = next) {
    // Saved first, since ReturnLink clears next_area.
    next = link->next_area;
    if (link->prev_ent) {
      link->prev_ent->next_ent = link->next_ent;
    } else {
      // No predecessor means the link is the head of its area's list, so the head itself moves on.
      aasworld->arealinkedentities[link->areanum] = link->next_ent;
    }
    if (link->next_ent) link->next_ent->prev_ent = link->prev_ent;
    ReturnLink(link);
  }
}

int AAS_BBoxAreas(const vector3_t absmins, const vector3_t absmaxs, int *areas, int maxareas) {
  // A list the game module sized at 0 or less gets nothing written.
  if (!areas || maxareas <= 0 || !absmins || !absmaxs) return 0;
  // Borrows the entity linking with number -1 and undoes it before returning. Areas beyond
  // maxareas are dropped from the answer but unlinked all the same.
  aasarealink_t *linkedareas = AAS_AASLinkEntity(absmins, absmaxs, -1);
  int num = 0;
  for (aasarealink_t *link = linkedareas; link && num < maxareas; link = link->next_area) {
    areas[num++] = link->areanum;
  }
  AAS_UnlinkFromAreas(linkedareas);
  return num;
}

// The heap and the per-area heads are general memory: they are made at map
// load and given back at shutdown and before the next map's heads.
void AAS_InitAASLinkHeap() {
  if (!aasworld->linkheap) {
    aasworld->linkheap =
        static_cast<aasarealink_t *>(GetClearedMemory(AAS_LINK_HEAP_SIZE * static_cast<int>(sizeof(aasarealink_t))));
    if (!aasworld->linkheap) return;
    aasworld->linkheapsize = AAS_LINK_HEAP_SIZE;
  } else {
    // A heap kept from before is reused by wiping it, which ends each link handed out earlier;
    // lists still pointing to them must not be followed.
    memset(aasworld->linkheap, 0, aasworld->linkheapsize * sizeof(aasarealink_t));
  }
  aasarealink_t *heap = aasworld->linkheap;
  const int size = aasworld->linkheapsize;
  for (int i = 0; i < size; i++) {
    heap[i].prev_ent = i > 0 ? &heap[i - 1] : nullptr;
    heap[i].next_ent = i < size - 1 ? &heap[i + 1] : nullptr;
  }
  aasworld->freelinks = &heap[0];
}

void AAS_FreeAASLinkHeap() {
  if (aasworld->linkheap) FreeMemory(aasworld->linkheap);
  aasworld->linkheap = nullptr;
  aasworld->linkheapsize = 0;
  aasworld->freelinks = nullptr;
}

void AAS_InitAASLinkedEntities() {
  if (!aasworld->loaded) return;
  // Frees the heads alone. The links they led to stay in the heap and do not go back to the free
  // list here.
  if (aasworld->arealinkedentities) FreeMemory(aasworld->arealinkedentities);
  aasworld->arealinkedentities = static_cast<aasarealink_t **>(
      GetClearedMemory(aasworld->numareas * static_cast<int>(sizeof(aasarealink_t *))));
}

void AAS_FreeAASLinkedEntities() {
  if (aasworld->arealinkedentities) FreeMemory(aasworld->arealinkedentities);
  // With the heads gone, AAS_AASLinkEntity returns null and AAS_AreaEntityCollision reports no
  // hit. AAS_UnlinkFromAreas has no such check, so entities have to be unlinked before this.
  aasworld->arealinkedentities = nullptr;
}
