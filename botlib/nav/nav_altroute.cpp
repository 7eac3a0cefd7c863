// Alternative route goals: portal areas that lie within three times the
// direct travel time (+ 5 seconds) of both the start and the goal, grouped
// by shared faces; each group offers the area nearest to its middle when its
// routes to the start and to the goal leave through different neighbours.
#include <cstring>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_route.h"
#include "botlib/nav/nav_tactical.h"
#include "shared/y_vector.h"

namespace {

aasmidrangearea_t *midrangeareas;
int *clusterareas;
int numclusterareas;
// Depth-first walk of a group: per level the area and its next face
// (2 x numareas entries, in the block of clusterareas).
int *floodstack;
int altareas;  // the area count the arrays were made for

constexpr float kGoalRaise = 30;

void FreeArrays() {
  if (midrangeareas) FreeMemory(midrangeareas);
  if (clusterareas) FreeMemory(clusterareas);
  midrangeareas = nullptr;
  clusterareas = nullptr;
  floodstack = nullptr;
  numclusterareas = 0;
  altareas = 0;
}

// The area on the other side of a face of an area, 0 for none.
int FaceNeighbour(int areanum, int faceref) {
  const int facenum = faceref < 0 ? -faceref : faceref;
  if (facenum <= 0 || facenum >= aasworld->numfaces) return 0;
  const aasface_t &face = aasworld->faces[facenum];
  const int other = face.frontarea == areanum ? face.backarea : face.frontarea;
  return other > 0 && other < altareas ? other : 0;
}

// Adds to the group every valid area that shares a face with one of it,
// in the order of a recursive walk (each area before the areas found
// through it).
void FloodCluster(int areanum) {
  int depth = 0;
  floodstack[0] = areanum;
  floodstack[1] = 0;
  while (depth >= 0) {
    const int area = floodstack[2 * depth];
    const int face = floodstack[2 * depth + 1]++;
    const aasarea_t &a = aasworld->areas[area];
    if (face >= a.numfaces || a.firstface < 0 || a.firstface + face >= aasworld->faceindexsize) {
      depth--;
      continue;
    }
    const int other = FaceNeighbour(area, aasworld->faceindex[a.firstface + face]);
    if (!other || !midrangeareas[other].valid) continue;
    midrangeareas[other].valid = 0;
    clusterareas[numclusterareas++] = other;
    depth++;
    floodstack[2 * depth] = other;
    floodstack[2 * depth + 1] = 0;
  }
}

}  // namespace

void AAS_InitAlternativeRouting() {
  FreeArrays();
  // A new map: the searches' working arrays come back on first use.
  AAS_FreeTacticalWork();
  const int numareas = aasworld->numareas;
  if (numareas <= 0) return;
  midrangeareas = static_cast<aasmidrangearea_t *>(GetMemory(numareas * static_cast<int>(sizeof(aasmidrangearea_t))));
  // The group list and, after it, the walk's stack in one block.
  clusterareas = static_cast<int *>(GetMemory(3 * numareas * static_cast<int>(sizeof(int))));
  floodstack = clusterareas ? clusterareas + numareas : nullptr;
  if (!midrangeareas || !clusterareas) {
    FreeArrays();
    return;
  }
  altareas = numareas;
}

void AAS_ShutdownAlternativeRouting() {
  FreeArrays();
  AAS_FreeTacticalWork();
}

int AAS_AlternativeRouteGoals(const vector3_t start, const vector3_t goal, int travelflags,
                              aasaltgoal_t *altroutegoals, int maxaltroutegoals, int) {
  if (!altroutegoals || maxaltroutegoals <= 0 || !start || !goal) return 0;
  if (!midrangeareas || altareas != aasworld->numareas || !AAS_RoutingReady() || !aasworld->areawaypoints) {
    return 0;
  }
  const int startarea = AAS_PointAreaNum(start);
  if (!startarea) return 0;
  int goalarea = AAS_PointAreaNum(goal);
  if (!goalarea) {
    const vector3_t raised = {goal[0], goal[1], goal[2] + kGoalRaise};
    goalarea = AAS_PointAreaNum(raised);
    if (!goalarea) return 0;
  }

  const int directtime = AAS_AreaTravelTimeToGoalArea(startarea, start, goalarea, travelflags);
  const int limit = directtime * 3 + 500;
  memset(midrangeareas, 0, altareas * sizeof(aasmidrangearea_t));
  int nummidrange = 0;
  for (int i = 1; i < altareas; i++) {
    const int contents = aasworld->areasettings[i].contents;
    if (!(contents & (AAS_CONTENTS_CLUSTERPORTAL | AAS_CONTENTS_AUTOPORTAL))) continue;
    if (!AAS_AreaReachability(i)) continue;
    const int s = AAS_AreaTravelTimeToGoalArea(startarea, start, i, travelflags);
    if (!s || s > limit) continue;
    const int g = AAS_AreaTravelTimeToGoalArea(i, nullptr, goalarea, travelflags);
    if (!g || g > limit) continue;
    midrangeareas[i].valid = 1;
    midrangeareas[i].starttime = static_cast<unsigned short>(s);
    midrangeareas[i].goaltime = static_cast<unsigned short>(g);
    Log_Write("%d midrange area %d\r\n", nummidrange, i);
    nummidrange++;
  }

  int numaltroutegoals = 0;
  for (int i = 1; i < altareas; i++) {
    if (!midrangeareas[i].valid) continue;
    midrangeareas[i].valid = 0;
    numclusterareas = 0;
    clusterareas[numclusterareas++] = i;
    FloodCluster(i);

    vector3_t mid = {0, 0, 0};
    for (int j = 0; j < numclusterareas; j++) VectorAdd(mid, aasworld->areas[clusterareas[j]].center, mid);
    VectorScale(mid, 1.0f / numclusterareas, mid);
    float bestdist = 999999;
    int bestarea = 0;
    for (int j = 0; j < numclusterareas; j++) {
      const float dist = VectorDistance(mid, aasworld->areas[clusterareas[j]].center);
      if (dist < bestdist) {
        bestdist = dist;
        bestarea = clusterareas[j];
      }
    }
    if (!bestarea) continue;

    const float *waypoint = aasworld->areawaypoints[bestarea];
    int goaltime, goalreach, starttime, startreach;
    if (!AAS_AreaRouteToGoalArea(bestarea, waypoint, goalarea, travelflags, &goaltime, &goalreach)) continue;
    if (!AAS_AreaRouteToGoalArea(bestarea, waypoint, startarea, travelflags, &starttime, &startreach)) continue;
    // Both ways leave through the same neighbour: no way around.
    if (aasworld->reachability[goalreach].areanum == aasworld->reachability[startreach].areanum) continue;

    aasaltgoal_t &alt = altroutegoals[numaltroutegoals];
    VectorCopy(waypoint, alt.origin);
    alt.areanum = bestarea;
    alt.starttraveltime = midrangeareas[bestarea].starttime;
    alt.goaltraveltime = midrangeareas[bestarea].goaltime;
    alt.extratraveltime = static_cast<unsigned short>(alt.starttraveltime + alt.goaltraveltime - directtime);
    alt.padding = 0;
    if (++numaltroutegoals >= maxaltroutegoals) return numaltroutegoals;
  }
  return numaltroutegoals;
}
