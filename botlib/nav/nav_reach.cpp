// Reachabilities from the floors of neighbouring areas (swimming, equal
// floor height, step, barrier jump, water jump, walking down and off a
// ledge), the temporary link heap and its store into the world, the area
// predicates and the best-reachable-area searches.
#include "botlib/nav/nav_reach.h"

#include <cmath>
#include <cstring>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_reach_local.h"

// Derives travel links between pairs of areas and packs them into the world's reachability array.
// A pair test works out start, end and time from shared or facing geometry; MakeLink then takes a
// record from the free list and puts it at the head of the source area's list, and
// AAS_StoreReachability later gives each area one consecutive run in the array. The heap and
// areareachability must exist before a pair test runs, and storing must come before the heap is
// freed, because the links live inside it. Limits and times come from aassettings, so a change
// there alters which links appear. The best-area searches use the loaded world and its area flags,
// not the links.
aasreachlink_t *reachabilityheap;
aasreachlink_t *nextreachability;
int numlreachabilities;
aasreachlink_t **areareachability;
aasjumplink_t *jumplinks;

int reach_swim, reach_equalfloor, reach_step, reach_barrier, reach_waterjump, reach_walkoffledge, reach_jump,
    reach_ladder, reach_walk, reach_teleport, reach_funcbob, reach_elevator, reach_grapple, reach_rocketjump,
    reach_jumppad;

// ---------------------------------------------------------------------------
// Shared geometry of the kinds
// ---------------------------------------------------------------------------
const aasplane_t *AAS_SignedFacePlane(int faceref) {
  // A negative reference means the face is seen from its other side. Planes are paired by number,
  // so the exclusive or picks the partner: planenum 6 gives 7 for a negative reference, and 7
  // gives 6.
  const aasface_t &face = aasworld->faces[faceref < 0 ? -faceref : faceref];
  return &aasworld->planes[face.planenum ^ (faceref < 0 ? 1 : 0)];
}

// Drops the sign of the edge, so which selects a stored end and not an end in walking order.
// Callers that need the direction pass Sign(e) for the first vertex and 1 - Sign(e) for the
// second.
const float *AAS_EdgeVertex(int edgenum, int which) {
  const aasedge_t &edge = aasworld->edges[edgenum < 0 ? -edgenum : edgenum];
  return aasworld->vertexes[edge.v[which]].v;
}

// The two penalties add up. At gravity 800 a fall of 200 has a delta of 32 and costs 400, while a
// fall of 300 has a delta of 48 and costs 400 + 900 = 1300.
float AAS_FallPenalty(float height) {
  const float delta = AAS_FallDelta(height);
  float penalty = 0;
  if (delta > 25) penalty += 400;
  if (delta > 40) penalty += 900;
  return penalty;
}

// Takes the drop with either sign, since the ledge case passes a negative height difference. At
// gravity 800 a drop of -160 gives 160 * 50 / 800 + 300 = 310.
float AAS_FallTime(float drop) { return std::fabs(drop) * 50 / aassettings.phys_gravity + 300; }

float AAS_DistanceTime(float distance) { return distance * 240 / aassettings.phys_maxwalkvelocity + 500; }

// Clamps before the cast so that a large time cannot wrap to a small one. The negated test also
// turns NaN into 0; 712.5 becomes 712.
unsigned short AAS_TruncTime(float time) {
  if (!(time > 0)) return 0;
  if (time >= 65535.0f) return 65535;
  return static_cast<unsigned short>(static_cast<int>(time));
}

// Overwrites link->next, so the record must not be on another list at this point. Inserting at the
// head also fixes the order in which the stored array lists an area's links.
void AAS_PushReachability(int area1, aasreachlink_t *link) {
  link->next = areareachability[area1];
  areareachability[area1] = link;
}

namespace {

// Indexes the settings directly; callers must pass a valid area number.
int AreaFlags(int areanum) { return aasworld->areasettings[areanum].areaflags; }
int AreaContents(int areanum) { return aasworld->areasettings[areanum].contents; }
int AreaAllowsNormal(int areanum) { return AAS_AreaPresenceType(areanum) & PRESENCETYPE_NORMAL; }

// The +300 of equal floor and step links from an area where one can stand
// into one where one cannot.
int CrouchPenalty(int area1, int area2) {
  return (AAS_AreaPresenceType(area1) & PRESENCETYPE_NORMAL) && !(AAS_AreaPresenceType(area2) & PRESENCETYPE_NORMAL)
             ? 300
             : 0;
}

// The boxes of the areas come within margin of each other on x and y.
bool NearOnXY(const aasarea_t &a1, const aasarea_t &a2, float margin) {
  for (int k = 0; k < 2; k++) {
    if (a1.mins[k] > a2.maxs[k] + margin) return false;
    if (a1.maxs[k] < a2.mins[k] - margin) return false;
  }
  return true;
}

// Face and edge references are signed: the absolute value is the number, and the sign gives the
// side of the face or the direction of the edge.
const aasface_t &FaceOf(int faceref) { return aasworld->faces[faceref < 0 ? -faceref : faceref]; }
int FaceRef(const aasarea_t &area, int i) { return aasworld->faceindex[area.firstface + i]; }
int EdgeRef(const aasface_t &face, int i) { return aasworld->edgeindex[face.firstedge + i]; }
int Sign(int ref) { return ref < 0 ? 1 : 0; }

void FillLink(aasreachlink_t *link, int areanum, int facenum, int edgenum, const vector3_t start, const vector3_t end,
              int traveltype, float time) {
  link->areanum = areanum;
  link->facenum = facenum;
  link->edgenum = edgenum;
  VectorCopy(start, link->start);
  VectorCopy(end, link->end);
  link->traveltype = traveltype;
  link->traveltime = AAS_TruncTime(time);
}

// Allocates, fills and pushes one link; 0 when the heap is used up.
int MakeLink(int area1, int area2, int facenum, int edgenum, const vector3_t start, const vector3_t end,
             int traveltype, float time, int *counter) {
  // With no record left the pair yields 0 and its counter stays as it was, so running out of heap
  // loses links without disturbing the lists already built.
  aasreachlink_t *link = AAS_AllocReachability();
  if (!link) return 0;
  FillLink(link, area2, facenum, edgenum, start, end, traveltype, time);
  AAS_PushReachability(area1, link);
  (*counter)++;
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Heap and store
// ---------------------------------------------------------------------------
void AAS_SetupReachabilityHeap() {
  reachabilityheap = static_cast<aasreachlink_t *>(
      GetClearedMemory(AAS_MAX_REACHABILITYSIZE * static_cast<int>(sizeof(aasreachlink_t))));
  numlreachabilities = 0;
  // A failed allocation leaves an empty free list, so AAS_AllocReachability returns null and the
  // pair tests simply make no links.
  if (!reachabilityheap) {
    nextreachability = nullptr;
    return;
  }
  // Threads the records into the free list in address order; the last one ends it.
  for (int i = 0; i < AAS_MAX_REACHABILITYSIZE - 1; i++) reachabilityheap[i].next = &reachabilityheap[i + 1];
  reachabilityheap[AAS_MAX_REACHABILITYSIZE - 1].next = nullptr;
  nextreachability = reachabilityheap;
}

// Frees the records that the per-area lists point to, so those lists must not be walked
// afterwards. Clearing the pointers makes a second call harmless.
void AAS_ShutDownReachabilityHeap() {
  if (reachabilityheap) FreeMemory(reachabilityheap);
  reachabilityheap = nullptr;
  nextreachability = nullptr;
  numlreachabilities = 0;
}

// Reports the limit while taking the last record and still hands that record out; later calls get
// null. The returned record's next still points into the free list until AAS_PushReachability
// overwrites it.
aasreachlink_t *AAS_AllocReachability() {
  if (!nextreachability) return nullptr;
  if (!nextreachability->next) AAS_Error("AAS_MAX_REACHABILITYSIZE");
  aasreachlink_t *link = nextreachability;
  nextreachability = nextreachability->next;
  numlreachabilities++;
  return link;
}

// The caller must first take the link out of its area's list, because next is reused for the free
// list here. Clearing the record keeps the next user from seeing old values.
void AAS_FreeReachability(aasreachlink_t *link) {
  memset(link, 0, sizeof(*link));
  link->next = nextreachability;
  nextreachability = link;
  numlreachabilities--;
}

// Searches the temporary list of area1 only, for a link of whatever travel type; the stored array
// is not consulted.
int AAS_ReachabilityExists(int area1, int area2) {
  for (aasreachlink_t *r = areareachability[area1]; r; r = r->next) {
    if (r->areanum == area2) return 1;
  }
  return 0;
}

// Replaces the previous array. The world's pointer and size are reset before the new allocation,
// so a failure leaves them empty and not pointing at freed memory.
void AAS_StoreReachability() {
  if (aasworld->reachability) FreeMemory(aasworld->reachability);
  aasworld->reachability = nullptr;
  aasworld->reachabilitysize = 0;
  aasreach_t *store =
      static_cast<aasreach_t *>(GetClearedMemory((numlreachabilities + 10) * static_cast<int>(sizeof(aasreach_t))));
  if (!store) {
    // No array: no area may keep a run into the one just freed.
    for (int i = 0; i < aasworld->numareas; i++) {
      aasworld->areasettings[i].firstreachablearea = 0;
      aasworld->areasettings[i].numreachableareas = 0;
    }
    return;
  }
  aasworld->reachability = store;
  // Runs start at index 1 and slot 0 stays zeroed; the 10 spare records in the allocation cover
  // it. If area 0 has no links and area 1 has three, both runs start at 1, area 2 starts at 4, and
  // the size counts slot 0 as well.
  aasworld->reachabilitysize = 1;
  for (int i = 0; i < aasworld->numareas; i++) {
    aasareasettings_t &settings = aasworld->areasettings[i];
    settings.firstreachablearea = aasworld->reachabilitysize;
    settings.numreachableareas = 0;
    for (aasreachlink_t *link = areareachability[i]; link; link = link->next) {
      aasreach_t &r = store[settings.firstreachablearea + settings.numreachableareas];
      r.areanum = link->areanum;
      r.facenum = link->facenum;
      r.edgenum = link->edgenum;
      VectorCopy(link->start, r.start);
      VectorCopy(link->end, r.end);
      r.traveltype = link->traveltype;
      r.traveltime = link->traveltime < 4 ? 4 : link->traveltime;
      settings.numreachableareas++;
    }
    aasworld->reachabilitysize += settings.numreachableareas;
  }
}

void AAS_FreeReachabilityWork() {
  AAS_ShutDownReachabilityHeap();
  if (areareachability) FreeMemory(areareachability);
  areareachability = nullptr;
  if (jumplinks) FreeMemory(jumplinks);
  jumplinks = nullptr;
}

// ---------------------------------------------------------------------------
// Predicates and queries
// ---------------------------------------------------------------------------
int AAS_AreaGrounded(int areanum) { return AreaFlags(areanum) & AAS_AREA_GROUNDED; }
int AAS_AreaLadder(int areanum) { return AreaFlags(areanum) & AAS_AREA_LADDER; }
// Normalised to 0 or 1, whereas the neighbouring predicates return the masked bit itself and
// should only be tested against zero.
int AAS_AreaLiquid(int areanum) { return (AreaFlags(areanum) & AAS_AREA_LIQUID) ? 1 : 0; }
int AAS_AreaLava(int areanum) { return AreaContents(areanum) & AAS_CONTENTS_LAVA; }
int AAS_AreaSlime(int areanum) { return AreaContents(areanum) & AAS_CONTENTS_SLIME; }
int AAS_AreaJumpPad(int areanum) { return AreaContents(areanum) & AAS_CONTENTS_JUMPPAD; }
int AAS_AreaTeleporter(int areanum) { return AreaContents(areanum) & AAS_CONTENTS_TELEPORTER; }
int AAS_AreaDoNotEnter(int areanum) { return AreaContents(areanum) & AAS_CONTENTS_DONOTENTER; }
int AAS_AreaDoNotEnterLarge(int areanum) { return AreaContents(areanum) & AAS_CONTENTS_DONOTENTER_LARGE; }

// Checks the range, unlike the flag predicates. A disabled area reports 0 links although its run
// in the array remains.
int AAS_AreaReachability(int areanum) {
  if (areanum < 0 || areanum >= aasworld->numareas) {
    AAS_Error("AAS_AreaReachability: areanum %d out of range", areanum);
    return 0;
  }
  if (AreaFlags(areanum) & AAS_AREA_DISABLED) return 0;
  return aasworld->areasettings[areanum].numreachableareas;
}

// Takes the first grounded or liquid area in list order. Failing that, the first non-zero area is
// returned even though one cannot stand or swim there; an empty list gives 0.
int AAS_BestReachableLinkArea(aasarealink_t *links) {
  for (aasarealink_t *l = links; l; l = l->next_area) {
    if (AAS_AreaGrounded(l->areanum) || AAS_AreaLiquid(l->areanum)) return l->areanum;
  }
  for (aasarealink_t *l = links; l; l = l->next_area) {
    if (l->areanum) return l->areanum;
  }
  return 0;
}

// Yields 0 for a missing entity table or a number outside it, the same answer as for an entity
// linked to no area.
int AAS_BestReachableEntityArea(int entnum) {
  if (!aasworld->entities || entnum < 0 || entnum >= aasworld->maxentities) return 0;
  return AAS_BestReachableLinkArea(aasworld->entities[entnum].areas);
}

// Tries the point itself, then points around it, then a drop to the floor, and last the areas
// touched by the box. Once the world is loaded, each way out writes goalorigin; the not-loaded
// exit leaves it untouched.
int AAS_BestReachableArea(const vector3_t origin, const vector3_t mins, const vector3_t maxs, vector3_t goalorigin) {
  if (!aasworld->loaded) {
    botimport.Print(PRINTTYPE_ERROR, "AAS_BestReachableArea: aas not loaded\n");
    return 0;
  }
  vector3_t start;
  VectorCopy(origin, start);
  int areanum = AAS_PointAreaNum(start);
  // Inside solid: look around the point, a little higher each round.
  for (int i = 0; !areanum && i < 5; i++) {
    // Each j scans a 3 by 3 grid spaced 4 * j units, so j = 0 tests only the point straight above
    // the origin, and the search reaches 16 units sideways and up. For i = 1, j = 2, k = -1, l = 1
    // the probe is origin + (-8, 8, 4). The area test in all four loops stops them at once,
    // leaving start at the point that succeeded.
    for (int j = 0; !areanum && j < 5; j++) {
      for (int k = -1; !areanum && k <= 1; k++) {
        for (int l = -1; !areanum && l <= 1; l++) {
          VectorSet(start, origin[0] + k * 4.0f * j, origin[1] + l * 4.0f * j, origin[2] + 4.0f * i);
          areanum = AAS_PointAreaNum(start);
        }
      }
    }
  }
  if (areanum) {
    // Drop onto the floor below the point.
    vector3_t raised, end;
    VectorCopy(start, raised);
    // The small lift keeps a point lying exactly on the floor from starting the trace in solid.
    raised[2] += 0.25f;
    VectorCopy(start, end);
    end[2] -= 50;
    const aasboxtrace_t trace = AAS_TraceClientBBox(raised, end, PRESENCETYPE_CROUCH, -1);
    // With no room for the crouching box the point's area is accepted as it is, without the
    // grounded test below.
    if (trace.startsolid) {
      VectorCopy(raised, goalorigin);
      return areanum;
    }
    VectorCopy(trace.endpos, goalorigin);
    areanum = AAS_PointAreaNum(goalorigin);
    // An area reached by the drop counts only if it has ground. Otherwise the box search takes
    // over and the goal goes back to the caller's origin.
    if (areanum && AAS_AreaGrounded(areanum)) return areanum;
  }
  VectorCopy(origin, goalorigin);
  vector3_t absmins, absmaxs;
  VectorAdd(origin, mins, absmins);
  VectorAdd(origin, maxs, absmaxs);
  aasarealink_t *links = AAS_AASLinkEntity(absmins, absmaxs, -1);
  // The choice has to be made before the unlink, which gives up the list being read.
  const int best = AAS_BestReachableLinkArea(links);
  AAS_UnlinkFromAreas(links);
  return best;
}

void AAS_FaceCenter(int facenum, vector3_t center) {
  const aasface_t &face = aasworld->faces[facenum];
  VectorClear(center);
  // A face without edges (only a damaged file has one) has no centre.
  if (face.numedges < 1) return;
  for (int i = 0; i < face.numedges; i++) {
    const int e = EdgeRef(face, i);
    VectorAdd(center, AAS_EdgeVertex(e, 0), center);
    VectorAdd(center, AAS_EdgeVertex(e, 1), center);
  }
  // Around a closed face each corner is added twice, once for each edge that meets there. A square
  // sums 8 points, so the scale is 0.5 / 4 = 1/8.
  const float scale = 0.5f / face.numedges;
  VectorScale(center, scale, center);
}

// Splits the face into a fan of triangles from the first corner, which is right for convex faces.
// The first and last edges touch that corner and are skipped: a 64 by 64 square uses edges 1 and
// 2, two triangles of 2048 each, 4096 in all. Sign(e) is needed to find the true first corner.
float AAS_FaceArea(const aasface_t *face) {
  if (face->numedges < 3) return 0;
  const int first = EdgeRef(*face, 0);
  const float *v0 = AAS_EdgeVertex(first, Sign(first));
  float total = 0;
  for (int k = 1; k < face->numedges - 1; k++) {
    const int e = EdgeRef(*face, k);
    vector3_t d1, d2, cross;
    VectorSubtract(AAS_EdgeVertex(e, Sign(e)), v0, d1);
    VectorSubtract(AAS_EdgeVertex(e, 1 - Sign(e)), v0, d2);
    CrossProduct(d1, d2, cross);
    total += 0.5f * VectorLength(cross);
  }
  return total;
}

float AAS_AreaVolume(int areanum) {
  const aasarea_t &area = aasworld->areas[areanum];
  if (area.numfaces < 1) return 0;
  const aasface_t &first = FaceOf(FaceRef(area, 0));
  if (first.numedges < 1) return 0;
  vector3_t c;
  VectorCopy(AAS_EdgeVertex(EdgeRef(first, 0), 0), c);
  float volume = 0;
  for (int i = 0; i < area.numfaces; i++) {
    const aasface_t &face = FaceOf(FaceRef(area, i));
    const aasplane_t &plane = aasworld->planes[face.planenum];
    volume += (plane.dist - DotProduct(plane.normal, c)) * AAS_FaceArea(&face);
  }
  return volume * 0.33333334f;
}

float AAS_AreaGroundFaceArea(int areanum) {
  const aasarea_t &area = aasworld->areas[areanum];
  float total = 0;
  for (int i = 0; i < area.numfaces; i++) {
    const aasface_t &face = FaceOf(FaceRef(area, i));
    if (face.faceflags & AAS_FACE_GROUND) total += AAS_FaceArea(&face);
  }
  return total;
}

// ---------------------------------------------------------------------------
// Physics formulas and helpers
// ---------------------------------------------------------------------------
float AAS_FallDelta(float height) {
  const float g = aassettings.phys_gravity;
  // Fall time from rest; times gravity it gives the landing speed, so the result equals 2 * g *
  // height * 0.0001. At gravity 800 that is 0.16 per unit, and delta 25 is reached at a height of
  // 156.25.
  const float t = std::sqrt(std::fabs(height) * 2 / g);
  const float delta = t * g;
  return delta * delta * 0.0001f;
}

// Height at the top of the jump, v * v / (2 * g): a jump speed of 270 at gravity 800 gives
// 45.5625.
float AAS_MaxJumpHeight(float jumpvel) {
  const float g = aassettings.phys_gravity;
  const float t = jumpvel / g;
  return 0.5f * g * t * t;
}

// Air time is the rise, jumpvel / g, plus a fall of 450 units, which takes sqrt(900 / g). At
// gravity 800, jump speed 270 and maximum speed 320 that is about 1.398 seconds and 447 units.
float AAS_MaxJumpDistance(float jumpvel) {
  const float g = aassettings.phys_gravity;
  return aassettings.phys_maxvelocity * (std::sqrt(900 / g) + jumpvel / g);
}

// The height from which a fall reaches the fixed landing speed in the formula. At gravity 800 it
// is 187.5, cut to 187; AAS_FallDelta gives about 30 there.
int AAS_FallDamageDistance() {
  const float g = aassettings.phys_gravity;
  const float t = 547.7225341796875f / g;
  return static_cast<int>(0.5f * g * t * t);
}

// The fraction is cut off: 270 / (800 * 0.1) = 3.375 gives 3.
int AAS_BarrierJumpTravelTime() { return static_cast<int>(aassettings.phys_jumpvel / (aassettings.phys_gravity * 0.1f)); }

// Summing into a local vector lets middle be the same vector as a or b.
void VectorMiddle(const vector3_t a, const vector3_t b, vector3_t middle) {
  vector3_t sum;
  VectorAdd(a, b, sum);
  VectorScale(sum, 0.5f, middle);
}

// The differences point in opposite directions when the point lies between the ends, which count
// as inside. For 4 between 0 and 10 the product is 4 * -6 = -24, for 12 it is 12 * 2 = 24. Off the
// line the test accepts the whole sphere that has a-b as its diameter.
int VectorBetweenVectors(const vector3_t point, const vector3_t a, const vector3_t b) {
  vector3_t da, db;
  VectorSubtract(point, a, da);
  VectorSubtract(point, b, db);
  return DotProduct(da, db) <= 0;
}

// Looks past end in the horizontal direction from start, first for solid at 48 units and then for
// a gap at 64.
int AAS_NearbySolidOrGap(const vector3_t start, const vector3_t end) {
  vector3_t dir, p;
  VectorSubtract(end, start, dir);
  dir[2] = 0;
  VectorNormalize(dir);
  VectorMA(end, 48, dir, p);
  if (!AAS_PointAreaNum(p)) {
    // A second try 16 units higher, so a low rise in the floor does not count as solid.
    p[2] += 16;
    if (!AAS_PointAreaNum(p)) return 1;
  }
  // Starts from end again, so the raise above is not carried over. Solid at this distance gives 0;
  // only an area with neither ground nor liquid counts as a gap.
  VectorMA(end, 64, dir, p);
  const int areanum = AAS_PointAreaNum(p);
  return areanum && !AAS_AreaLiquid(areanum) && !AAS_AreaGrounded(areanum);
}

// ---------------------------------------------------------------------------
// Swim
// ---------------------------------------------------------------------------
int AAS_Reachability_Swim(int area1, int area2) {
  if (!AAS_AreaLiquid(area1) || !AAS_AreaLiquid(area2)) return 0;
  if (!AreaAllowsNormal(area2)) return 0;
  const aasarea_t &a1 = aasworld->areas[area1];
  const aasarea_t &a2 = aasworld->areas[area2];
  // A cheap rejection on all three axes before the face-by-face search.
  for (int k = 0; k < 3; k++) {
    if (a1.mins[k] > a2.maxs[k] + 10) return 0;
    if (a1.maxs[k] < a2.mins[k] - 10) return 0;
  }
  for (int i = 0; i < a1.numfaces; i++) {
    const int ref1 = FaceRef(a1, i);
    const int face1 = ref1 < 0 ? -ref1 : ref1;
    for (int j = 0; j < a2.numfaces; j++) {
      const int ref2 = FaceRef(a2, j);
      // Two areas that touch share one face, referenced from opposite sides, so the numbers are
      // compared without their signs.
      if ((ref2 < 0 ? -ref2 : ref2) != face1) continue;
      vector3_t center;
      AAS_FaceCenter(face1, center);
      if (!(AAS_PointContents(center) & (ENGINE_CONTENTS_WATER | ENGINE_CONTENTS_SLIME | ENGINE_CONTENTS_LAVA))) {
        continue;
      }
      vector3_t end;
      VectorMA(center, 2, AAS_SignedFacePlane(ref1)->normal, end);
      float time = 1;
      if (AAS_AreaVolume(area2) < 800) time += 200;
      // The first shared face that qualifies ends the search, so a call makes at most one swim
      // link.
      return MakeLink(area1, area2, face1, 0, center, end, REACH_SWIM, time, &reach_swim);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Equal floor height
// ---------------------------------------------------------------------------
int AAS_Reachability_EqualFloorHeight(int area1, int area2) {
  if (!AAS_AreaGrounded(area1) || !AAS_AreaGrounded(area2)) return 0;
  const aasarea_t &a1 = aasworld->areas[area1];
  const aasarea_t &a2 = aasworld->areas[area2];
  if (!NearOnXY(a1, a2, 10)) return 0;
  // Rejects an area lying wholly above the first; their floors cannot share an edge.
  if (a2.mins[2] > a1.maxs[2]) return 0;

  float bestheight = 99999, bestlength = 0;
  bool found = false;
  aasreachlink_t best;
  memset(&best, 0, sizeof(best));
  for (int i = 0; i < a1.numfaces; i++) {
    const aasface_t &f1 = FaceOf(FaceRef(a1, i));
    if (!(f1.faceflags & AAS_FACE_GROUND)) continue;
    for (int j = 0; j < a2.numfaces; j++) {
      const aasface_t &f2 = FaceOf(FaceRef(a2, j));
      if (!(f2.faceflags & AAS_FACE_GROUND)) continue;
      for (int k = 0; k < f1.numedges; k++) {
        const int e1 = EdgeRef(f1, k);
        for (int l = 0; l < f2.numedges; l++) {
          const int e2 = EdgeRef(f2, l);
          // Only a shared edge counts, which is what makes the floors equal in height there.
          // Floors that merely line up are left to the step test.
          if ((e1 < 0 ? -e1 : e1) != (e2 < 0 ? -e2 : e2)) continue;
          const float *v0 = AAS_EdgeVertex(e1, 0);
          const float *v1 = AAS_EdgeVertex(e1, 1);
          const float length = Distance(v0, v1);
          vector3_t mid, dir, normal, start;
          VectorMiddle(v0, v1, mid);
          // The sign of e1 decides which way the edge runs and so which way the normal points.
          // Swapping the two ends would put start and end on the wrong side of the edge.
          VectorSubtract(AAS_EdgeVertex(e1, Sign(e1)), AAS_EdgeVertex(e1, 1 - Sign(e1)), dir);
          CrossProduct(dir, aasworld->planes[f2.planenum].normal, normal);
          VectorNormalize(normal);
          VectorMA(mid, 0.1f, normal, start);
          const float height = start[2];
          // The lowest edge wins, and within 1 unit of it a longer one does. With a best of height
          // 64 and length 32, an edge at 64.5 of length 100 replaces it, and later edges are then
          // compared with 64.5.
          if (height < bestheight || (height < bestheight + 1 && length > bestlength)) {
            bestheight = height;
            bestlength = length;
            found = true;
            // Keeps the sign of the edge, whereas CompareEdges stores its edge number without one.
            best.edgenum = e1;
            VectorCopy(start, best.start);
            VectorMA(mid, 5, normal, best.end);
            // Lifts the end slightly off the floor plane.
            best.end[2] += 0.125f;
          }
        }
      }
    }
  }
  if (!found) return 0;
  const float time = 1 + CrouchPenalty(area1, area2);
  return MakeLink(area1, area2, 0, best.edgenum, best.start, best.end, REACH_WALK, time, &reach_equalfloor);
}

// ---------------------------------------------------------------------------
// Step, barrier jump, water jump and walking down
// ---------------------------------------------------------------------------
namespace {

// The best edge pair found so far for one kind of surface of area1, floor or water. Start lies on
// the edge of area1 and end on that of area2, both before any inset along the normal. Callers set
// diff to a huge value first so that the first pair wins.
struct floorbest_t {
  bool found;
  // Height of the area2 edge over the area1 edge; negative for a drop.
  float diff;
  float length;
  vector3_t normal;
  vector3_t start;
  vector3_t end;
  int edgenum;
};

// Coordinate of a point along direction t. Both edges are measured with the same t, so their
// positions can be compared directly.
float Position(const vector3_t p, const vector3_t t, float tt) { return DotProduct(p, t) / tt; }

// Swaps the ends of an edge (and their positions along the line) so that
// the first lies before the second.
void SortAlong(vector3_t a, vector3_t b, float *ka, float *kb) {
  if (!(*kb < *ka)) return;
  vector3_t tmp;
  VectorCopy(a, tmp);
  VectorCopy(b, a);
  VectorCopy(tmp, b);
  const float s = *ka;
  *ka = *kb;
  *kb = s;
}

// Compares one floor edge of area1 (U to W, horizontal normal n) with every
// ground edge of area2 in the same vertical plane and keeps the best pair.
void CompareEdges(const float *u0, const float *w0, const vector3_t n, float d, int edgenum, const aasarea_t &a2,
                  floorbest_t *best) {
  const vector3_t up = {0, 0, 1};
  vector3_t t;
  // Horizontal direction along the edge; heights do not affect the positions, so sloping edges can
  // be compared too.
  CrossProduct(up, n, t);
  const float tt = DotProduct(t, t);
  for (int j = 0; j < a2.numfaces; j++) {
    const aasface_t &f2 = FaceOf(FaceRef(a2, j));
    if (!(f2.faceflags & AAS_FACE_GROUND)) continue;
    for (int l = 0; l < f2.numedges; l++) {
      const int e2 = EdgeRef(f2, l);
      vector3_t U, W, A, B;
      VectorCopy(u0, U);
      VectorCopy(w0, W);
      VectorCopy(AAS_EdgeVertex(e2, 0), A);
      VectorCopy(AAS_EdgeVertex(e2, 1), B);
      const float da = DotProduct(n, A) - d, db = DotProduct(n, B) - d;
      // Both ends must lie within 0.1 of the vertical plane through edge 1; a parallel edge
      // further off or one at an angle is no match.
      if (da < -0.1f || da > 0.1f || db < -0.1f || db > 0.1f) continue;
      float m1 = Position(U, t, tt), m2 = Position(W, t, tt);
      SortAlong(U, W, &m1, &m2);
      float k1 = Position(A, t, tt), k2 = Position(B, t, tt);
      SortAlong(A, B, &k1, &k2);
      // Edges that only touch at an end do not overlap: 0..64 against 64..128 is dropped, against
      // 32..96 it leaves 32..64. Passing this test also guarantees that the divisors below are not
      // zero.
      if (m2 <= k1 || k2 <= m1) continue;

      // The two ends of the overlap, each a point on edge 1 and on edge 2.
      vector3_t p1, q1, p2, q2;
      // Nearly identical edges use their own ends, which avoids interpolating over tiny
      // differences.
      if (std::fabs(k1 - m1) < 0.5f && std::fabs(k2 - m2) < 0.5f) {
        VectorCopy(U, p1);
        VectorCopy(A, q1);
        VectorCopy(W, p2);
        VectorCopy(B, q2);
      } else {
        // Where one edge ends inside the other, the other's height is interpolated there. Say edge
        // 1 is flat at height 0 over 0..64 and edge 2 rises from 8 to 24 over 32..96. The overlap
        // starts at 32 with heights 0 and 8, and ends at 64 with heights 0 and 8 + 16 * 32 / 64 =
        // 16.
        if (std::fabs(m1 - k1) < 0.1f) {
          VectorCopy(U, p1);
          VectorCopy(A, q1);
        } else if (k1 <= m1) {
          VectorCopy(U, p1);
          VectorSet(q1, U[0], U[1], A[2] + (B[2] - A[2]) * (m1 - k1) / (k2 - k1));
        } else {
          VectorSet(p1, A[0], A[1], U[2] + (W[2] - U[2]) * (k1 - m1) / (m2 - m1));
          VectorCopy(A, q1);
        }
        if (std::fabs(m2 - k2) < 0.1f) {
          VectorCopy(W, p2);
          VectorCopy(B, q2);
        } else if (k2 <= m2) {
          VectorSet(p2, B[0], B[1], U[2] + (W[2] - U[2]) * (k2 - m1) / (m2 - m1));
          VectorCopy(B, q2);
        } else {
          VectorCopy(W, p2);
          VectorSet(q2, W[0], W[1], A[2] + (B[2] - A[2]) * (m2 - k1) / (k2 - k1));
        }
      }
      const float d1 = q1[2] - p1[2], d2 = q2[2] - p2[2];
      vector3_t start, end;
      float diff;
      // An even rise is crossed at the middle of the overlap; otherwise the end with the smaller
      // rise is used. Rises of 8 and 16 differ by more than 1, so the crossing is at the first end
      // with diff 8.
      if (std::fabs(d1 - d2) < 1) {
        VectorMiddle(p1, p2, start);
        VectorMiddle(q1, q2, end);
        diff = d1;
      } else if (d2 <= d1) {
        VectorCopy(p2, start);
        VectorCopy(q2, end);
        diff = d2;
      } else {
        VectorCopy(p1, start);
        VectorCopy(q1, end);
        diff = d1;
      }
      const float length = Distance(q1, q2);
      // The smallest signed difference wins, so a drop of -40 beats a step up of 10. Within 1 unit
      // the longer overlap is preferred.
      if (diff < best->diff || (diff < best->diff + 1 && length > best->length)) {
        best->found = true;
        best->diff = diff;
        best->length = length;
        VectorCopy(n, best->normal);
        VectorCopy(start, best->start);
        VectorCopy(end, best->end);
        best->edgenum = edgenum < 0 ? -edgenum : edgenum;
      }
    }
  }
}

}  // namespace

int AAS_Reachability_Step_Barrier_WaterJump_WalkOffLedge(int area1, int area2) {
  if (!AAS_AreaGrounded(area1) && !AAS_AreaLiquid(area1)) return 0;
  if (!AAS_AreaGrounded(area2) && !AAS_AreaLiquid(area2)) return 0;
  const aasarea_t &a1 = aasworld->areas[area1];
  const aasarea_t &a2 = aasworld->areas[area2];
  if (!NearOnXY(a1, a2, 10)) return 0;

  floorbest_t ground, water;
  memset(&ground, 0, sizeof(ground));
  memset(&water, 0, sizeof(water));
  // Floor and water surface are tracked apart, because the later cases weigh one against the
  // other.
  ground.diff = water.diff = 99999;
  const vector3_t up = {0, 0, 1};
  const bool liquid = AAS_AreaLiquid(area1);
  for (int i = 0; i < a1.numfaces; i++) {
    const int ref1 = FaceRef(a1, i);
    const aasface_t &f1 = FaceOf(ref1);
    const bool isGround = (f1.faceflags & AAS_FACE_GROUND) != 0;
    if (!isGround) {
      if (!liquid) continue;
      // A face whose other side looks up: the water surface seen from below.
      if (-AAS_SignedFacePlane(ref1)->normal[2] < 0.7f) continue;
    }
    if (f1.numedges < 1) continue;
    for (int k = 0; k < f1.numedges; k++) {
      const int e1 = EdgeRef(f1, k);
      // Picks the ends so that n points the same way for both kinds of surface. A water surface is
      // seen from its other side, so the sign of the face counts together with that of the edge;
      // equal signs give 1.
      const int s = isGround ? Sign(e1) : ((e1 < 0) == (ref1 < 0) ? 1 : 0);
      const float *U = AAS_EdgeVertex(e1, 1 - s);
      const float *W = AAS_EdgeVertex(e1, s);
      vector3_t dir, n;
      VectorSubtract(W, U, dir);
      CrossProduct(dir, up, n);
      VectorNormalize(n);
      const float d = DotProduct(n, U);
      CompareEdges(U, W, n, d, e1, a2, isGround ? &ground : &water);
    }
  }

  const float maxstep = aassettings.phys_maxstep;
  const float maxwaterjump = aassettings.phys_maxwaterjump;
  const float maxbarrier = aassettings.phys_maxbarrier;
  // The first case that fits returns, so their order matters. With no water, a step limit of 18
  // and a barrier limit of 33, a dg of 10 is a walk, 24 a barrier jump, 50 nothing, -10 a walk and
  // -100 a ledge.
  const float dg = ground.diff, dw = water.diff;
  vector3_t start, end;
  // A step up onto a floor at most a step higher.
  if (ground.found && dg >= 0 && dg < maxstep) {
    VectorMA(ground.start, 0.1f, ground.normal, start);
    VectorMA(ground.end, 5, ground.normal, end);
    // The time is 0, or 300 when one has to crouch; the store later raises the 0 to 4.
    return MakeLink(area1, area2, 0, ground.edgenum, start, end, REACH_WALK, 0 + CrouchPenalty(area1, area2),
                    &reach_step);
  }
  // Out of the water onto a ledge above its surface.
  if (water.found) {
    vector3_t test;
    // Probes 2 units back from the ledge and phys_maxwaterjump below it. This point must fall in a
    // liquid area, which rules out ledges too far above the water even if they pass the dw limit.
    VectorMA(water.end, -2, water.normal, test);
    test[2] -= maxwaterjump;
    const int testarea = AAS_PointAreaNum(test);
    if (testarea && AAS_AreaLiquid(testarea) && dw < maxwaterjump + 24 && AreaAllowsNormal(area1) &&
        AreaAllowsNormal(area2)) {
      VectorMA(water.end, 15, water.normal, end);
      return MakeLink(area1, area2, 0, water.edgenum, water.start, end, REACH_WATERJUMP, 700, &reach_waterjump);
    }
  }
  // A water edge that failed its tests does not end the search; the floor cases still get their
  // turn.
  if (!ground.found) return 0;
  // Over a barrier too high to step onto.
  if (dg > 0 && dg < maxbarrier && (!water.found || dg - dw < 16) && AreaAllowsNormal(area1) &&
      AreaAllowsNormal(area2)) {
    // When both pairs use the same ledge, dg - dw is the depth of the water over the floor. With
    // the floor at 0, the water at 20 and the ledge at 30 it is 30 - 10 = 20, too deep to jump
    // from the bottom.
    VectorMA(ground.start, 0.1f, ground.normal, start);
    VectorMA(ground.end, 5, ground.normal, end);
    return MakeLink(area1, area2, 0, ground.edgenum, start, end, REACH_BARRIERJUMP, 900, &reach_barrier);
  }
  // What is left here with no drop is too high or failed a condition above; the cases below rely
  // on dg being negative.
  if (dg >= 0) return 0;
  // Down a drop smaller than a step.
  if (dg > -maxstep) {
    VectorMA(ground.start, 0.1f, ground.normal, start);
    VectorMA(ground.end, 15, ground.normal, end);
    return MakeLink(area1, area2, 0, ground.edgenum, start, end, REACH_WALK, 1, &reach_walk);
  }
  // Off a ledge: the fall beside the edge must be free down to the floor.
  vector3_t tstart, tend;
  VectorMA(ground.end, 2, ground.normal, end);
  VectorSet(tstart, end[0], end[1], ground.start[2]);
  VectorCopy(end, tend);
  // Stops the trace 4 units above the floor, so the landing floor itself does not count as an
  // obstacle.
  tend[2] += 4;
  const aasboxtrace_t trace = AAS_TraceClientBBox(tstart, tend, PRESENCETYPE_NORMAL, -1);
  if (trace.startsolid || trace.fraction < 1) return 0;
  vector3_t landing;
  VectorCopy(trace.endpos, landing);
  landing[2] += 1;
  // The spot above the landing must belong to area2; otherwise the fall would end in some other
  // area.
  if (AAS_PointAreaNum(landing) != area2) return 0;
  float time = AAS_FallTime(dg);
  // Liquid and jump pads take away the cost of a hard landing. At gravity 800 a drop of 200 takes
  // 312.5, plus 400 on plain ground, stored as 712; into water it is 312.
  if (!AAS_AreaLiquid(area2) && !AAS_AreaJumpPad(area2)) time += AAS_FallPenalty(dg);
  return MakeLink(area1, area2, 0, ground.edgenum, ground.start, end, REACH_WALKOFFLEDGE, time, &reach_walkoffledge);
}
