// Debug drawing of navigation data: areas, faces, reachabilities, crosses,
// arrows and boxes, through the line pool and the engine's polygon entry.
// Area and face numbers come from callers that may pass anything (the test
// hook takes them from the game module), so every number is checked before
// it indexes the world; a bad one prints why and draws nothing for it.
#include "botlib/nav/nav_draw.h"

#include <cstdint>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_reach.h"

namespace {

// The engine's polygon record holds this many points.
constexpr int MAX_POLYGON_POINTS = 128;
// AAS_ShowArea draws at most this many edges.
constexpr int MAX_SHOWN_EDGES = 1024;

// What AAS_ShowReachableAreas remembers between frames.
int lastareanum;
int lastreachnum;
float lasttime;
aasreach_t reach;

bool AreaInRange(int areanum) {
  if (areanum < 0 || areanum >= aasworld->numareas) {
    botimport.Print(PRINTTYPE_ERROR, "area %d out of range [0, %d]\n", areanum, aasworld->numareas);
    return false;
  }
  return true;
}

bool FaceInRange(int facenum) {
  if (facenum < 0 || facenum >= aasworld->numfaces) {
    botimport.Print(PRINTTYPE_ERROR, "facenum %d out of range\n", facenum);
    return false;
  }
  return true;
}

// The unsigned number of a signed reference; INT32_MIN has none and gives
// -1, which every range check refuses.
int RefNum(int ref) {
  if (ref == INT32_MIN) return -1;
  return ref < 0 ? -ref : ref;
}

// The edge-index entry of a face, 0 when the run leaves the index or names
// no edge.
int FaceEdge(const aasface_t &face, int i) {
  const int index = face.firstedge + i;
  if (index < 0 || index >= aasworld->edgeindexsize) return 0;
  const int e = aasworld->edgeindex[index];
  const int n = RefNum(e);
  return n > 0 && n < aasworld->numedges ? e : 0;
}

const float *Vertex(int vertexnum) {
  static const vector3_t origin = {0, 0, 0};
  if (vertexnum < 0 || vertexnum >= aasworld->numvertexes) return origin;
  return aasworld->vertexes[vertexnum].v;
}

// One run of the prediction the reachability display shows.
void PredictAndShow(const aasreach_t *r, const vector3_t velocity, const vector3_t cmdmove, int cmdframes,
                    int stopevent, int stopareanum) {
  aasclientmove_t move;
  AAS_PredictClientMovement(&move, -1, r->start, 0, 1, velocity, cmdmove, cmdframes, 30, 0.1f,
                            stopevent, stopareanum, 1);
}

// Calls visit(facenum, face) for an area's faces in order, with
// groundfacesonly for its ground and ladder faces only. A face number out
// of range is reported and passed over; the walk ends at a reference
// outside the face index or when visit answers false.
template <typename Visit>
void ForEachAreaFace(const aasarea_t &area, int groundfacesonly, Visit visit) {
  for (int i = 0; i < area.numfaces; i++) {
    const int index = area.firstface + i;
    if (index < 0 || index >= aasworld->faceindexsize) return;
    const int facenum = RefNum(aasworld->faceindex[index]);
    if (!FaceInRange(facenum)) continue;
    const aasface_t &face = aasworld->faces[facenum];
    if (groundfacesonly && !(face.faceflags & (AAS_FACE_GROUND | AAS_FACE_LADDER))) continue;
    if (!visit(facenum, face)) return;
  }
}

}  // namespace

debug_polygon_t *AAS_GetDebugPolygon() {
  for (int i = 0; i < MAX_DEBUGPOLYGONS; i++) {
    if (!debugpolygons[i]) {
      debugpolygons[i] = botimport.GetFreeDebugPolygon();
      return debugpolygons[i];
    }
  }
  return nullptr;
}

namespace {

// Draws the three arms of a cross, each 2 * size long, as debug lines and,
// with permanent, as permanent lines too.
void DrawCrossArms(const vector3_t origin, float size, int color, bool permanent) {
  for (int i = 0; i < 3; i++) {
    vector3_t start, end;
    VectorCopy(origin, start);
    VectorCopy(origin, end);
    start[i] -= size;
    end[i] += size;
    AAS_DebugLine(start, end, color);
    if (permanent) AAS_PermanentLine(start, end, color);
  }
}

}  // namespace

void AAS_DrawCross(const vector3_t origin, float size, int color) { DrawCrossArms(origin, size, color, false); }

void AAS_DrawPermanentCross(const vector3_t origin, float size, int color) {
  DrawCrossArms(origin, size, color, true);
}

void AAS_DrawPlaneCross(const vector3_t point, const vector3_t normal, float dist, float size, int color) {
  vector3_t n, p, u, v;
  VectorCopy(normal, n);
  VectorNormalize(n);
  VectorMA(point, dist - DotProduct(point, n), n, p);
  // Any axis not along the normal gives a first direction in the plane.
  const vector3_t x = {1, 0, 0}, z = {0, 0, 1};
  CrossProduct(n, (n[2] > 0.9f || n[2] < -0.9f) ? x : z, u);
  VectorNormalize(u);
  CrossProduct(n, u, v);
  vector3_t start, end;
  VectorMA(p, -size, u, start);
  VectorMA(p, size, u, end);
  AAS_DebugLine(start, end, color);
  VectorMA(p, -size, v, start);
  VectorMA(p, size, v, end);
  AAS_DebugLine(start, end, color);
}

void AAS_DrawArrow(const vector3_t start, const vector3_t end, int linecolor, int arrowcolor) {
  vector3_t dir, side, p1, p2;
  const vector3_t up = {0, 0, 1};
  VectorSubtract(end, start, dir);
  VectorNormalize(dir);
  const float dot = DotProduct(dir, up);
  if (dot > 0.99f || dot < -0.99f) {
    VectorSet(side, 1, 0, 0);
  } else {
    CrossProduct(dir, up, side);
  }
  VectorMA(end, -6, dir, p1);
  VectorCopy(p1, p2);
  VectorMA(p1, 6, side, p1);
  VectorMA(p2, -6, side, p2);
  AAS_DebugLine(start, end, linecolor);
  AAS_DebugLine(p1, end, arrowcolor);
  AAS_DebugLine(p2, end, arrowcolor);
}

void AAS_ShowBoundingBox(const vector3_t origin, const vector3_t mins, const vector3_t maxs) {
  // Corner k takes maxs on axis a when bit a of k is set.
  vector3_t corners[8];
  for (int k = 0; k < 8; k++) {
    for (int a = 0; a < 3; a++) corners[k][a] = origin[a] + ((k >> a) & 1 ? maxs[a] : mins[a]);
  }
  for (int k = 0; k < 8; k++) {
    for (int a = 0; a < 3; a++) {
      if (!((k >> a) & 1)) AAS_DebugLine(corners[k], corners[k | (1 << a)], 1);
    }
  }
}

void AAS_ShowFace(int facenum) {
  if (!FaceInRange(facenum)) return;
  const aasface_t &face = aasworld->faces[facenum];
  static const int colors[4] = {1, 2, 3, 4};
  for (int i = 0; i < face.numedges; i++) {
    const int e = FaceEdge(face, i);
    if (!e) continue;
    const aasedge_t &edge = aasworld->edges[RefNum(e)];
    AAS_DebugLine(Vertex(edge.v[0]), Vertex(edge.v[1]), colors[i & 3]);
  }
  if (face.planenum < 0 || face.planenum >= aasworld->numplanes) return;
  vector3_t center, end;
  AAS_FaceCenter(facenum, center);
  VectorMA(center, 20, aasworld->planes[face.planenum].normal, end);
  AAS_DebugLine(center, end, 1);
}

void AAS_ShowArea(int areanum, int groundfacesonly) {
  if (!AreaInRange(areanum)) return;
  static const int colors[4] = {1, 3, 2, 4};
  static int shown[MAX_SHOWN_EDGES];
  int numshown = 0;
  ForEachAreaFace(aasworld->areas[areanum], groundfacesonly, [&](int, const aasface_t &face) {
    for (int j = 0; j < face.numedges; j++) {
      const int edgenum = RefNum(FaceEdge(face, j));
      if (!edgenum) continue;
      bool seen = false;
      for (int k = 0; k < numshown && !seen; k++) seen = shown[k] == edgenum;
      if (seen) continue;
      if (numshown >= MAX_SHOWN_EDGES) return false;
      shown[numshown] = edgenum;
      const aasedge_t &edge = aasworld->edges[edgenum];
      AAS_DebugLine(Vertex(edge.v[0]), Vertex(edge.v[1]), colors[numshown & 3]);
      numshown++;
    }
    return true;
  });
}

void AAS_ShowFacePolygon(int facenum, int color, int flip) {
  if (!FaceInRange(facenum)) return;
  const aasface_t &face = aasworld->faces[facenum];
  float points[MAX_POLYGON_POINTS * 3];
  int numpoints = 0;
  for (int k = 0; k < face.numedges && numpoints < MAX_POLYGON_POINTS; k++) {
    const int e = FaceEdge(face, flip ? face.numedges - 1 - k : k);
    if (!e) continue;
    const aasedge_t &edge = aasworld->edges[RefNum(e)];
    VectorCopy(Vertex(edge.v[e < 0 ? 1 : 0]), &points[numpoints * 3]);
    numpoints++;
  }
  botimport.DrawPolygon(color, numpoints, points);
}

void AAS_ShowAreaPolygons(int areanum, int color, int groundfacesonly) {
  if (!AreaInRange(areanum)) return;
  ForEachAreaFace(aasworld->areas[areanum], groundfacesonly, [&](int facenum, const aasface_t &face) {
    AAS_ShowFacePolygon(facenum, color, face.frontarea != areanum);
    return true;
  });
}

void AAS_ShowReachability(const aasreach_t *r) {
  if (!r) return;
  AAS_ShowAreaPolygons(r->areanum, 5, 1);
  AAS_DrawArrow(r->start, r->end, 3, 4);

  vector3_t dir, velocity, cmdmove;
  VectorSubtract(r->end, r->start, dir);
  dir[2] = 0;
  VectorNormalize(dir);
  float speed = 0;
  switch (r->traveltype) {
    case REACH_JUMP:
    case REACH_WALKOFFLEDGE: {
      // The speed written is what is wanted; the answer only says whether
      // it stayed within the limit.
      AAS_HorizontalVelocityForJump(aassettings.phys_jumpvel, r->start, r->end, &speed);
      VectorScale(dir, speed, velocity);
      VectorSet(cmdmove, 0, 0, aassettings.phys_jumpvel);
      PredictAndShow(r, velocity, cmdmove, 3,
                     STOP_HITGROUND | STOP_ENTERWATER | STOP_ENTERSLIME | STOP_ENTERLAVA | STOP_HITGROUNDDAMAGE, 0);
      if (r->traveltype == REACH_JUMP) {
        vector3_t runstart;
        AAS_JumpReachRunStart(r, runstart);
        AAS_DrawCross(runstart, 4, 3);
      }
      break;
    }
    case REACH_ROCKETJUMP:
    case REACH_JUMPPAD: {
      if (r->traveltype == REACH_ROCKETJUMP) {
        const float zvel = AAS_RocketJumpZVelocity(r->start);
        AAS_HorizontalVelocityForJump(zvel, r->start, r->end, &speed);
        VectorSet(velocity, 0, 0, zvel);
        VectorScale(dir, speed, cmdmove);
      } else {
        // A jump pad link carries its horizontal speed in edgenum and its
        // vertical speed in facenum.
        VectorScale(dir, static_cast<float>(r->edgenum), velocity);
        velocity[2] = static_cast<float>(r->facenum);
        VectorClear(cmdmove);
      }
      PredictAndShow(r, velocity, cmdmove, 30,
                     STOP_ENTERWATER | STOP_ENTERSLIME | STOP_ENTERLAVA | STOP_HITGROUNDDAMAGE | STOP_TOUCHJUMPPAD |
                         STOP_HITGROUNDAREA,
                     r->areanum);
      break;
    }
    default:
      break;
  }
}

void AAS_ShowReachableAreas(int areanum) {
  if (areanum != lastareanum) {
    lastareanum = areanum;
    lastreachnum = 0;
  }
  if (areanum < 0 || areanum >= aasworld->numareasettings) return;
  const aasareasettings_t &settings = aasworld->areasettings[areanum];
  if (!settings.numreachableareas) return;
  if (lastreachnum >= settings.numreachableareas) lastreachnum = 0;
  if (AAS_Time() - lasttime > 1.5f) {
    const int index = settings.firstreachablearea + lastreachnum;
    if (index < 0 || index >= aasworld->reachabilitysize) return;
    reach = aasworld->reachability[index];
    lastreachnum++;
    lasttime = AAS_Time();
    botimport.Print(PRINTTYPE_MESSAGE, "(traveltime: %i)\n", reach.traveltime);
  }
  AAS_ShowReachability(&reach);
}

void AAS_PrintTravelType(int) {}
