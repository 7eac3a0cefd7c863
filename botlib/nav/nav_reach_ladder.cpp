// Reachabilities that need more than a shared floor edge: ladders between
// ladder areas or from a ladder's foot, jumps across gaps between grounded
// areas (and designer jump links), and per area the ledges beyond which the
// floor falls away; plus the closest points between two floor edges.
#include <cmath>
#include <cstring>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_reach_local.h"

namespace {

// The area, face and edge lists hold signed references: the absolute value is the index and the
// sign tells the side or direction in use. The ladder, jump and ledge methods strip the sign to
// find a record, but keep it where orientation matters, to pick an edge's starting vertex or the
// plane as seen from an area. Each method looks for a suitable pair of edges, derives a start and
// an end from it, tests the place with box traces, and hands the result to NewLink. That puts the
// link in the source area's list, where AAS_ReachabilityExists can find it for later pairs.
const aasface_t &FaceOf(int faceref) { return aasworld->faces[faceref < 0 ? -faceref : faceref]; }
int FaceRef(const aasarea_t &area, int i) { return aasworld->faceindex[area.firstface + i]; }
int EdgeRef(const aasface_t &face, int i) { return aasworld->edgeindex[face.firstedge + i]; }
int Abs(int n) { return n < 0 ? -n : n; }
int Sign(int ref) { return ref < 0 ? 1 : 0; }
// Returns the masked bit itself rather than 0 or 1, so test the result for nonzero.
int AreaAllowsNormal(int areanum) { return AAS_AreaPresenceType(areanum) & PRESENCETYPE_NORMAL; }

// Takes a link from the heap, fills it and puts it in area1's list. When the heap gives none,
// nothing is listed or counted and the caller gets null, which the callers turn into a result of
// 0.
aasreachlink_t *NewLink(int area1, int area2, int facenum, int edgenum, const vector3_t start, const vector3_t end,
                        int traveltype, float time, int *counter) {
  aasreachlink_t *link = AAS_AllocReachability();
  if (!link) return nullptr;
  link->areanum = area2;
  link->facenum = facenum;
  link->edgenum = edgenum;
  VectorCopy(start, link->start);
  VectorCopy(end, link->end);
  link->traveltype = traveltype;
  link->traveltime = AAS_TruncTime(time);
  AAS_PushReachability(area1, link);
  (*counter)++;
  return link;
}

// Compares absolute values, so edgenum must be passed without its sign; a negative number would
// match nothing.
bool FaceHasEdge(const aasface_t &face, int edgenum) {
  for (int i = 0; i < face.numedges; i++) {
    if (Abs(EdgeRef(face, i)) == edgenum) return true;
  }
  return false;
}

// Accepts planes within about 6 degrees of upright, since a unit normal with a z of 0.1 leans by
// that much.
bool Vertical(const aasplane_t *plane) { return std::fabs(plane->normal[2]) < 0.1f; }

}  // namespace

// ---------------------------------------------------------------------------
// Ladder
// ---------------------------------------------------------------------------
int AAS_Reachability_Ladder(int area1, int area2) {
  if (!AAS_AreaLadder(area1) || !AAS_AreaLadder(area2)) return 0;
  const aasarea_t &a1 = aasworld->areas[area1];
  const aasarea_t &a2 = aasworld->areas[area2];

  // The pair of ladder faces with a shared edge whose faces are largest.
  float bestarea1 = -9999, bestarea2 = -9999;
  // A reference of 0 stands for "none yet", which the test after the loops relies on.
  int bestref1 = 0, bestref2 = 0, bestedge = 0;
  for (int i = 0; i < a1.numfaces; i++) {
    const int ref1 = FaceRef(a1, i);
    const aasface_t &f1 = FaceOf(ref1);
    if (!(f1.faceflags & AAS_FACE_LADDER)) continue;
    for (int j = 0; j < a2.numfaces; j++) {
      const int ref2 = FaceRef(a2, j);
      const aasface_t &f2 = FaceOf(ref2);
      if (!(f2.faceflags & AAS_FACE_LADDER)) continue;
      // Keeps the reference as face 1 lists it, sign included, because the edge direction is later
      // read from that sign.
      int shared = 0;
      for (int k = 0; k < f1.numedges && !shared; k++) {
        const int e = EdgeRef(f1, k);
        if (FaceHasEdge(f2, Abs(e))) shared = e;
      }
      if (!shared) continue;
      const float facearea1 = AAS_FaceArea(&f1), facearea2 = AAS_FaceArea(&f2);
      // Both faces must be larger than the best so far. After a pair of 100 and 50, a pair of 200
      // and 40 is passed over, so the order of the faces can decide the result.
      if (facearea1 > bestarea1 && facearea2 > bestarea2) {
        bestarea1 = facearea1;
        bestarea2 = facearea2;
        bestref1 = ref1;
        bestref2 = ref2;
        bestedge = shared;
      }
    }
  }
  if (!bestref1) return 0;

  // U and W are the edge's start and end in face 1's own direction. A negative reference gives
  // Sign 1, so U is vertex 1 and W vertex 0. Without this, the cross product below could point to
  // the wrong side of the edge.
  const float *U = AAS_EdgeVertex(bestedge, Sign(bestedge));
  const float *W = AAS_EdgeVertex(bestedge, 1 - Sign(bestedge));
  vector3_t dir, n, mid, low, high, start, end;
  VectorSubtract(W, U, dir);
  const aasplane_t *plane1 = AAS_SignedFacePlane(bestref1);
  const aasplane_t *plane2 = AAS_SignedFacePlane(bestref2);
  // The result lies in the ladder's plane at right angles to the shared edge. The point 32 units
  // against it serves as area1's start and the one 32 units along it as area2's. On an upright
  // ladder with the edge at height 100 and the direction upwards, low is at 68 and high at 132.
  CrossProduct(plane1->normal, dir, n);
  VectorNormalize(n);
  VectorMiddle(U, W, mid);
  VectorMA(mid, -32, n, low);
  VectorMA(mid, 32, n, high);
  const int edgenum = Abs(bestedge);

  // Climbing from one ladder area into the next.
  if (Vertical(plane1) && Vertical(plane2) && DotProduct(plane1->normal, plane2->normal) > 0.7f &&
      std::fabs(dir[2]) < 0.7f) {
    // The target lies 3 units behind the ladder's plane, so heading for it presses the climber
    // against the ladder.
    VectorMA(high, -3, plane1->normal, end);
    if (!NewLink(area1, area2, bestref1, edgenum, low, end, REACH_LADDER, 10, &reach_ladder)) return 0;
    // The way back mirrors the first link: it starts at high and ends behind area2's face at low.
    VectorMA(low, -3, plane2->normal, end);
    if (!NewLink(area2, area1, bestref2, edgenum, high, end, REACH_LADDER, 10, &reach_ladder)) return 0;
    return 1;
  }
  if (!Vertical(plane1)) return 0;

  // The ladder ends on the floor of area2: climb off at the top, and back
  // down onto the ladder from that floor.
  if (FaceOf(bestref2).faceflags & AAS_FACE_GROUND) {
    // Moves 15 units through the ladder's plane and 16 up, so on an upright ladder the target is
    // 48 units above the shared edge and over the floor behind it.
    VectorMA(high, -15, plane1->normal, end);
    end[2] += 16;
    if (!NewLink(area1, area2, bestref1, edgenum, low, end, REACH_LADDER, 10, &reach_ladder)) return 0;
    // The way down starts above the floor behind the ladder and ends in front of it, 16 units
    // below low.
    VectorMA(high, -15, plane1->normal, start);
    VectorCopy(low, end);
    end[2] -= 16;
    if (!NewLink(area2, area1, bestref2, edgenum, start, end, REACH_LADDER, 100, &reach_walkoffledge)) return 0;
    return 1;
  }

  // The foot of the ladder: the floor below its lowest edge.
  const aasface_t &f1 = FaceOf(bestref1);
  // Compares edges by the height of their middle, so a slanted side edge loses to a level bottom
  // edge that starts at the same corner.
  float lowest = 99999;
  int lowedge = 0;
  vector3_t foot;
  VectorClear(foot);
  for (int k = 0; k < f1.numedges; k++) {
    const int e = EdgeRef(f1, k);
    vector3_t m;
    VectorMiddle(AAS_EdgeVertex(e, 0), AAS_EdgeVertex(e, 1), m);
    if (m[2] < lowest) {
      lowest = m[2];
      lowedge = Abs(e);
      VectorCopy(m, foot);
    }
  }
  const float *storednormal = aasworld->planes[f1.planenum].normal;
  vector3_t p, tstart, tend;
  // The probe stands 5 units off the ladder along the normal. With the foot at height 64 and an
  // upright ladder, the trace runs from 69 down to -36.
  VectorMA(foot, 5, storednormal, p);
  VectorCopy(p, tstart);
  tstart[2] += 5;
  VectorCopy(p, tend);
  tend[2] -= 100;
  const aasboxtrace_t trace = AAS_TraceClientBBox(tstart, tend, PRESENCETYPE_NORMAL, -1);
  vector3_t floorpoint;
  VectorCopy(trace.endpos, floorpoint);
  // One unit up puts the point inside the area rather than on its boundary, where the area lookup
  // could give a neighbour or none.
  floorpoint[2] += 1;
  const int area3 = AAS_PointAreaNum(floorpoint);
  // No link into solid space: a trace that starts there, or a floor point
  // that lies in no area.
  if (trace.startsolid || !area3) return 0;
  const aasarea_t &a3 = aasworld->areas[area3];
  // An area with an upright ladder face of its own continues a ladder instead of being the floor
  // at its foot, so it gets no link here.
  for (int i = 0; i < a3.numfaces; i++) {
    const aasface_t &face = FaceOf(FaceRef(a3, i));
    if ((face.faceflags & AAS_FACE_LADDER) && std::fabs(aasworld->planes[face.planenum].normal[2]) < 0.1f) return 0;
  }
  if (area3 == area1) return 0;
  // The same foot turns up again whenever area1 is paired with another ladder area. Both
  // directions are tested because both links are made together.
  if (AAS_ReachabilityExists(area1, area3) || AAS_ReachabilityExists(area3, area1)) return 0;
  // The link back is a jump onto the ladder, so the height from the top of the probe to the floor
  // point must stay under the jump height. With p at 64 and the trace ending at 40, the compared
  // height is 69 - 41 = 28.
  if ((p[2] + 5) - floorpoint[2] >= AAS_MaxJumpHeight(aassettings.phys_jumpvel)) return 0;
  if (!NewLink(area1, area3, bestref1, lowedge, foot, floorpoint, REACH_LADDER, 10, &reach_ladder)) return 0;
  // The jump aims 5 units behind the ladder's plane and 10 above its foot, so it ends against the
  // ladder and not in front of it.
  VectorMA(foot, -5, storednormal, end);
  end[2] += 10;
  if (!NewLink(area3, area1, bestref1, lowedge, floorpoint, end, REACH_JUMP, 10, &reach_jump)) return 0;
  return 1;
}

// ---------------------------------------------------------------------------
// Closest points between two edges
// ---------------------------------------------------------------------------
namespace {

// The point of the line through a and b nearest to p, in x and y; its z
// lies on the plane of that line's edge. A plane without a vertical
// component gives no height, so the point takes the height of the edge at
// that place instead.
void LineFoot(const vector3_t p, const vector3_t a, const vector3_t b, const aasplane_t *plane, vector3_t foot) {
  // t is the foot's place along the line, 0 at a and 1 at b. For a = (0, 0), b = (10, 0) and p =
  // (4, 7) it is 40 / 100 = 0.4, which gives (4, 0). A t outside 0 to 1 is not clamped; the caller
  // tests whether the foot lies on the edge.
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  float t;
  // A line without extent in x takes p's y directly. An edge without extent in y either would
  // divide by zero, so its t becomes 0.
  if (dx == 0) {
    foot[0] = a[0];
    foot[1] = p[1];
    t = dy != 0 ? (p[1] - a[1]) / dy : 0;
  } else {
    t = ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / (dx * dx + dy * dy);
    foot[0] = a[0] + t * dx;
    foot[1] = a[1] + t * dy;
  }
  // Solves the plane equation, normal times point equals dist, for z.
  if (plane->normal[2] != 0) {
    foot[2] = (plane->dist - plane->normal[0] * foot[0] - plane->normal[1] * foot[1]) / plane->normal[2];
  } else {
    foot[2] = a[2] + t * (b[2] - a[2]);
  }
}

// Widens the range (r1, r2) of equally short connections by x.
void Widen(const vector3_t x, vector3_t r1, vector3_t r2) {
  // A point replaces the end it is nearer to if it lies outside the range. For a range from 0 to
  // 10 on a line, 14 moves r2 and -3 moves r1, while 6 changes nothing. A range that is still one
  // point has its r1 moved.
  const float d1 = Distance(r1, x), d2 = Distance(r2, x), d12 = Distance(r1, r2);
  if (d2 < d1) {
    if (d1 > d12) VectorCopy(x, r2);
  } else {
    if (d12 < d2) VectorCopy(x, r1);
  }
}

// Collapses both ranges to one connection, so a shorter distance discards the ties gathered for
// the longer one.
void SinglePair(const vector3_t a, const vector3_t b, vector3_t beststart1, vector3_t bestend1, vector3_t beststart2,
                vector3_t bestend2) {
  VectorCopy(a, beststart1);
  VectorCopy(a, beststart2);
  VectorCopy(b, bestend1);
  VectorCopy(b, bestend2);
}

}  // namespace

// Works as one step of a running minimum: bestdist comes in from the edge pairs already examined
// and the returned value must go into the next call. The four output points are left alone when
// nothing as short is found, so the caller has to initialize them.
float AAS_ClosestEdgePoints(const vector3_t p1, const vector3_t p2, const vector3_t p3, const vector3_t p4,
                            const aasplane_t *plane1, const aasplane_t *plane2, vector3_t beststart1,
                            vector3_t bestend1, vector3_t beststart2, vector3_t bestend2, float bestdist) {
  vector3_t f1, f2, f3, f4;
  LineFoot(p1, p3, p4, plane2, f1);
  LineFoot(p2, p3, p4, plane2, f2);
  LineFoot(p3, p1, p2, plane1, f3);
  LineFoot(p4, p1, p2, plane1, f4);

  // Connections from an end point to the foot on the other edge.
  struct candidate_t {
    const float *on1;
    const float *on2;
    bool valid;
  } pairs[4] = {
      {p1, f1, VectorBetweenVectors(f1, p3, p4) != 0},
      {p2, f2, VectorBetweenVectors(f2, p3, p4) != 0},
      {f3, p3, VectorBetweenVectors(f3, p1, p2) != 0},
      {f4, p4, VectorBetweenVectors(f4, p1, p2) != 0},
  };
  bool found = false;
  for (const candidate_t &c : pairs) {
    if (!c.valid) continue;
    const float d = Distance(c.on1, c.on2);
    // Connections within half a unit of the best count as equally short and widen the ranges
    // without changing bestdist. Parallel edges thus yield a whole stretch instead of one
    // arbitrary corner.
    if (bestdist - 0.5f < d && d < bestdist + 0.5f) {
      Widen(c.on1, beststart1, beststart2);
      Widen(c.on2, bestend1, bestend2);
    } else if (d < bestdist) {
      SinglePair(c.on1, c.on2, beststart1, bestend1, beststart2, bestend2);
      bestdist = d;
    }
    // Set for a longer connection too: a foot on either edge is enough to make the comparison of
    // end points needless.
    found = true;
  }
  // With no foot on either edge, the shortest connection must join two end points.
  if (!found) {
    const float *ends[4][2] = {{p1, p3}, {p1, p4}, {p2, p3}, {p2, p4}};
    for (const auto &e : ends) {
      const float d = Distance(e[0], e[1]);
      if (d < bestdist) {
        SinglePair(e[0], e[1], beststart1, bestend1, beststart2, bestend2);
        bestdist = d;
      }
    }
  }
  return bestdist;
}

// ---------------------------------------------------------------------------
// Jump
// ---------------------------------------------------------------------------
int AAS_Reachability_Jump(int area1, int area2) {
  if (!AAS_AreaGrounded(area1) || !AAS_AreaGrounded(area2)) return 0;
  if (!AreaAllowsNormal(area1) || !AreaAllowsNormal(area2)) return 0;

  // A designer link is taken as it is.
  if ((aasworld->areasettings[area1].areaflags & AAS_AREA_WEAPONJUMP) && jumplinks &&
      jumplinks[area1].areanum == area2) {
    const aasjumplink_t &jl = jumplinks[area1];
    vector3_t delta;
    VectorSubtract(jl.end, jl.start, delta);
    // The time adds the penalty for the height lost to the time for the straight distance. The
    // link names no face or edge, hence the two zeros passed on.
    const float time = AAS_DistanceTime(VectorLength(delta)) + AAS_FallPenalty(jl.start[2] - jl.end[2]);
    return NewLink(area1, area2, 0, 0, jl.start, jl.end, REACH_JUMP, time, &reach_jump) != nullptr;
  }

  // Twice the jump distance is a coarse bound for sorting out far pairs before the costly edge
  // comparison; the velocity tests and the simulation decide the rest.
  const float maxdist = 2 * AAS_MaxJumpDistance(aassettings.phys_jumpvel);
  const float maxheight = AAS_MaxJumpHeight(aassettings.phys_jumpvel);
  const aasarea_t &a1 = aasworld->areas[area1];
  const aasarea_t &a2 = aasworld->areas[area2];
  for (int k = 0; k < 2; k++) {
    // Compares the boxes in x and y. With a1 ending at 100, a2 starting at 600 and a maxdist of
    // 400, 100 is below 200 and the pair is dropped.
    if (a1.mins[k] > a2.maxs[k] + maxdist) return 0;
    if (a1.maxs[k] < a2.mins[k] - maxdist) return 0;
  }
  // Height is limited upwards alone, because a fall may be far deeper than a jump is high.
  if (a2.mins[2] > a1.maxs[2] + maxheight) return 0;

  // Carried through the edge comparisons below. It keeps this value when no two ground faces were
  // compared, and the distance test then rejects the pair.
  float best = 999999;
  vector3_t beststart1, bestend1, beststart2, bestend2;
  VectorClear(beststart1);
  VectorClear(bestend1);
  VectorClear(beststart2);
  VectorClear(bestend2);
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
          best = AAS_ClosestEdgePoints(AAS_EdgeVertex(e1, 0), AAS_EdgeVertex(e1, 1), AAS_EdgeVertex(e2, 0),
                                       AAS_EdgeVertex(e2, 1), &aasworld->planes[f1.planenum],
                                       &aasworld->planes[f2.planenum], beststart1, bestend1, beststart2, bestend2,
                                       best);
        }
      }
    }
  }
  vector3_t start, end;
  // The middle of the tied stretch takes off and lands away from the corners of facing edges.
  VectorMiddle(beststart1, beststart2, start);
  VectorMiddle(bestend1, bestend2, end);
  // Touching areas need no jump; farther than a jump carries is no link.
  if (best <= 4 || best >= maxdist) return 0;

  float speed;
  int traveltype;
  vector3_t horizontal;
  VectorSubtract(end, start, horizontal);
  horizontal[2] = 0;
  const float hordist = VectorLength(horizontal);
  // Asks first whether a start without upward speed gets there, so a walk off the ledge is
  // preferred to a jump.
  if (AAS_HorizontalVelocityForJump(0, start, end, &speed)) {
    // Adds a fifth as margin: 150 becomes 180.
    speed *= 1.2f;
    traveltype = REACH_WALKOFFLEDGE;
  } else if (best <= 48 && std::fabs(start[2] - end[2]) < 8) {
    // A nearly level gap of at most 48 units is crossed by running over it at this fixed speed.
    speed = 400;
    traveltype = REACH_WALKOFFLEDGE;
  } else {
    if (!AAS_HorizontalVelocityForJump(aassettings.phys_jumpvel, start, end, &speed)) return 0;
    // Ends almost above each other leave no usable horizontal direction for a jump.
    if (hordist < 10) return 0;
    traveltype = REACH_JUMP;
  }

  // Ground right beside either end means the areas are not apart by a gap.
  vector3_t dir;
  VectorSubtract(end, start, dir);
  VectorNormalize(dir);
  for (int side = 0; side < 2; side++) {
    vector3_t t, down;
    // Probes one unit past the start, then one unit before the end, both along the line between
    // them.
    if (side == 0) {
      VectorAdd(start, dir, t);
    } else {
      VectorSubtract(end, dir, t);
    }
    VectorCopy(t, down);
    down[2] -= 100;
    const aasboxtrace_t trace = AAS_TraceClientBBox(t, down, PRESENCETYPE_NORMAL, -1);
    if (trace.startsolid) return 0;
    // A normal z of 0.7 admits slopes up to about 45 degrees. Such ground within the barrier
    // height can be walked or stepped onto, so no jump is made; lava does not count as ground.
    if (trace.fraction < 1 && aasworld->planes[trace.planenum].normal[2] >= 0.7f &&
        !(AAS_PointContents(trace.endpos) & ENGINE_CONTENTS_LAVA) &&
        t[2] - trace.endpos[2] <= aassettings.phys_maxbarrier) {
      return 0;
    }
  }

  // Simulate the jump (or the walk off) and check where it lands.
  vector3_t h, velocity, cmdmove;
  VectorCopy(horizontal, h);
  VectorNormalize(h);
  VectorScale(h, speed, velocity);
  // The upward command is the jump velocity for a jump and 0 for a walk off, where gravity alone
  // moves the player vertically.
  VectorSet(cmdmove, 0, 0, traveltype == REACH_JUMP ? aassettings.phys_jumpvel : 0);
  aasclientmove_t move;
  memset(&move, 0, sizeof(move));
  const int ran = AAS_PredictClientMovement(&move, -1, start, 0, 1, velocity, cmdmove, 3, 30, 0.1f,
                                            STOP_HITGROUND | STOP_ENTERWATER | STOP_ENTERSLIME | STOP_ENTERLAVA |
                                                STOP_HITGROUNDDAMAGE,
                                            0, 0);
  // A prediction that could not run says nothing about the landing.
  if (!ran) return 0;
  // More than 29 frames means the simulation used up its budget of 30 without a stop event, so
  // there is no landing to judge.
  if (move.frames > 29 || (move.stopevent & STOP_ENTERLAVA)) return 0;
  bool lands = false;
  // Looks at the end point and up to 32 units back along the flight in steps of 8, because the
  // simulated move can carry past the edge of a narrow area.
  for (int n = 0; n >= -32 && !lands; n -= 8) {
    vector3_t p;
    VectorMA(move.endpos, static_cast<float>(n), h, p);
    p[2] += 0.125f;
    lands = AAS_PointAreaNum(p) == area2;
  }
  if (!lands) return 0;

  vector3_t delta;
  VectorSubtract(end, start, delta);
  const float drop = start[2] - end[2];
  float time;
  // A walk off that drops farther than it travels sideways is timed as a fall. A drop of 200 over
  // 60 units uses the fall time, a drop of 40 over 60 the distance time.
  if (traveltype == REACH_WALKOFFLEDGE && drop > hordist) {
    time = AAS_FallTime(drop);
  } else {
    time = AAS_DistanceTime(VectorLength(delta));
  }
  // Landing on a jump pad costs no fall penalty.
  if (!AAS_AreaJumpPad(area2)) time += AAS_FallPenalty(drop);
  return NewLink(area1, area2, 0, 0, start, end, traveltype, time,
                 traveltype == REACH_JUMP ? &reach_jump : &reach_walkoffledge) != nullptr;
}

// ---------------------------------------------------------------------------
// Walking off ledges, per area
// ---------------------------------------------------------------------------
namespace {

// Whether the floor falls away beyond an edge between this area's floor and
// face f2, whose other side is area other.
bool GapBeyond(int other, int face2, int edgenum) {
  // Solid space beyond (area 0) counts as no floor, whatever the file's
  // unused settings record 0 holds.
  if (!other || !AAS_AreaGrounded(other)) return true;
  // The first other face holding the edge decides. An open face there means a drop, a solid one
  // continues the floor if it is ground, and no such face at all counts as no gap.
  const aasarea_t &area = aasworld->areas[other];
  for (int i = 0; i < area.numfaces; i++) {
    const int ref = FaceRef(area, i);
    // The face between the two areas is in both lists and holds the edge itself, so it would
    // answer for the floor beyond.
    if (Abs(ref) == face2) continue;
    const aasface_t &face = FaceOf(ref);
    if (!FaceHasEdge(face, edgenum)) continue;
    if (!(face.faceflags & AAS_FACE_SOLID)) return true;
    return !(face.faceflags & AAS_FACE_GROUND);
  }
  return false;
}

}  // namespace

// Runs after the pair kinds, so it adds links for landings they left out. It looks for an edge
// shared by a ground face and another face of the same area, then drops a box just beyond it.
void AAS_Reachability_WalkOffLedge(int areanum) {
  if (!AAS_AreaGrounded(areanum) || AAS_AreaLiquid(areanum)) return;
  const aasarea_t &area = aasworld->areas[areanum];
  for (int i = 0; i < area.numfaces; i++) {
    const aasface_t &f1 = FaceOf(FaceRef(area, i));
    if (!(f1.faceflags & AAS_FACE_GROUND)) continue;
    for (int k = 0; k < f1.numedges; k++) {
      const int e1 = EdgeRef(f1, k);
      for (int j = 0; j < area.numfaces; j++) {
        const int ref2 = FaceRef(area, j);
        const aasface_t &f2 = FaceOf(ref2);
        if ((f2.faceflags & AAS_FACE_GROUND) || f2.numedges < 1) continue;
        for (int l = 0; l < f2.numedges; l++) {
          if (Abs(EdgeRef(f2, l)) != Abs(e1)) continue;
          // A face separates two areas; this takes the one on the far side, which is 0 for solid
          // space.
          const int other = f2.frontarea == areanum ? f2.backarea : f2.frontarea;
          if (!GapBeyond(other, Abs(ref2), Abs(e1))) continue;

          const float *U = AAS_EdgeVertex(e1, Sign(e1));
          const float *W = AAS_EdgeVertex(e1, 1 - Sign(e1));
          vector3_t edgedir, dir, mid, start, down;
          VectorSubtract(W, U, edgedir);
          // The cross product of the floor's normal and the edge direction gives the horizontal
          // way out over the edge. The vertex order taken from the sign of e1 keeps it from
          // pointing back inside.
          CrossProduct(aasworld->planes[f1.planenum].normal, edgedir, dir);
          VectorNormalize(dir);
          VectorMiddle(U, W, mid);
          VectorMA(mid, 8, dir, start);
          VectorCopy(start, down);
          down[2] -= 1000;
          // The lower crouch box also fits through openings where a standing player would start in
          // solid.
          const aasboxtrace_t trace = AAS_TraceClientBBox(start, down, PRESENCETYPE_CROUCH, -1);
          if (trace.startsolid) continue;
          const int landing = AAS_PointAreaNum(trace.endpos);
          if (!landing || landing == areanum) continue;
          // Several edges can lead to the same landing area; the first one gets the link.
          if (AAS_ReachabilityExists(areanum, landing)) continue;
          if (!AAS_AreaGrounded(landing) && !AAS_AreaLiquid(landing)) continue;
          if (AAS_AreaLava(landing)) continue;
          const float drop = start[2] - trace.endpos[2];
          float time = AAS_FallTime(drop);
          // Liquid and jump pads break the fall, so there the time is the fall time alone.
          if (!AAS_AreaLiquid(landing) && !AAS_AreaJumpPad(landing)) time += AAS_FallPenalty(drop);
          NewLink(areanum, landing, 0, e1, start, trace.endpos, REACH_WALKOFFLEDGE, time, &reach_walkoffledge);
        }
      }
    }
  }
}
