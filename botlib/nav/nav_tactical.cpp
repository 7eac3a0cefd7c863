// Place searches: floods over the reachability graph from a start area,
// limited by travel time, distance or a per-frame expansion budget, that use
// the area waypoints as positions and the visibility rows as sight tests.
//
// The floods share the routing's flood records (one per area): a start
// record is processed first, destinations are appended at the end of a
// list and taken from its front.
#include "botlib/nav/nav_tactical.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "botlib/ai/move_ai.h"
#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_mirror.h"
#include "botlib/nav/nav_reach.h"
#include "botlib/nav/nav_route.h"
#include "botlib/nav/nav_routecache.h"
#include "botlib/nav/nav_sample.h"
#include "shared/y_vector.h"

namespace {

// Working arrays, sized for tacticalareas areas; a world with another area
// count gets new ones.
int tacticalareas;
unsigned short *areascratch;
unsigned short *dangervalues;
unsigned short *dangerqueue;
int dangerqueuecount;
unsigned char *vistestcache;

// The hide search's frame budget: the navigation time of its last call and
// the expansions counted since that time changed.
float hidelasttime;
int hidetimeset;
int hideexpansions;

constexpr int kFloodTimeLimit = 5000;
constexpr int kQuickAvoidTime = 999;
constexpr int kHideBudget = 3000;
constexpr int kEntityInAreaPenalty = 1000;
constexpr int kAttackSpotBudget = 200;
constexpr int kAttackCheckCost = 10;
constexpr int kFirstVisSteps = 200;
constexpr float kGoalDropHeight = 300;
constexpr float kGoalMinGroundArea = 300;

// The attack-spot search runs at most once per navigation time value.
float attacklasttime;
int attacktimeset;

// A point handed to the game module's sight question goes as its address
// word (the library runs inside the 32-bit server).
int PointWord(float *p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

template <typename T>
void Reallocate(T *&array, int count) {
  if (array) FreeMemory(array);
  array = static_cast<T *>(GetClearedMemory(count * static_cast<int>(sizeof(T))));
}

// 1 when the working arrays exist for the current world.
int EnsureWork() {
  const int numareas = aasworld->numareas;
  if (numareas <= 0) return 0;
  if (tacticalareas != numareas || !areascratch || !dangervalues || !dangerqueue || !vistestcache) {
    Reallocate(areascratch, numareas);
    Reallocate(dangervalues, numareas);
    Reallocate(dangerqueue, numareas);
    Reallocate(vistestcache, numareas);
    dangerqueuecount = 0;
    tacticalareas = numareas;
    if (!areascratch || !dangervalues || !dangerqueue || !vistestcache) {
      AAS_FreeTacticalWork();
      return 0;
    }
  }
  return 1;
}

int ValidArea(int areanum) { return areanum > 0 && areanum < aasworld->numareas; }

// Whether the searches can run: routing set up (the flood records and the
// route queries) and the working arrays in place.
int SearchReady() { return AAS_RoutingReady() && aasworld->areaUpdateQueue && aasworld->reachability && EnsureWork(); }

int HasVisRows() { return aasworld->areavisibility != nullptr && aasworld->areawaypoints != nullptr; }

int HasVisRow(int areanum) { return HasVisRows() && ValidArea(areanum) && aasworld->areavisibility[areanum]; }

// A reachability the travel flags do not allow, by its travel type or by
// the contents of the area it enters.
int ReachRefused(const aasreach_t &reach, int travelflags) {
  if (AAS_TravelFlagForType(reach.traveltype) & ~travelflags) return 1;
  if (AAS_AreaContentsTravelFlag(reach.areanum) & ~travelflags) return 1;
  return 0;
}

int AreaFlags(int areanum) { return aasworld->areasettings[areanum].areaflags; }

// The flood list of the floods below.
struct FloodList {
  aasrouteupdate_t *first = nullptr;
  aasrouteupdate_t *last = nullptr;

  void Append(aasrouteupdate_t *rec) {
    if (rec->inlist) return;
    rec->inlist = 1;
    rec->next = nullptr;
    rec->prev = last;
    if (last) {
      last->next = rec;
    } else {
      first = rec;
    }
    last = rec;
  }
  aasrouteupdate_t *Take() {
    aasrouteupdate_t *rec = first;
    if (!rec) return nullptr;
    first = rec->next;
    if (first) {
      first->prev = nullptr;
    } else {
      last = nullptr;
    }
    rec->inlist = 0;
    rec->next = rec->prev = nullptr;
    return rec;
  }
};

// Clears the flood records' list marks and returns the start record.
aasrouteupdate_t *StartRecord(int areanum, const vector3_t origin) {
  aasrouteupdate_t *queue = aasworld->areaUpdateQueue;
  for (int i = 0; i < aasworld->numareas; i++) {
    queue[i].inlist = 0;
    queue[i].next = queue[i].prev = nullptr;
  }
  aasrouteupdate_t *start = &queue[areanum];
  start->areanum = areanum;
  VectorCopy(origin, start->start);
  start->traveltime = 0;
  return start;
}

// Travel time of a step from a record over a reachability.
int StepTime(const aasrouteupdate_t &rec, const aasreach_t &reach) {
  return rec.traveltime + reach.traveltime + (AAS_AreaTravelTime(rec.areanum, rec.start, reach.start) & 0xFFFF);
}

void AppendDest(FloodList &list, const aasreach_t &reach, int traveltime) {
  aasrouteupdate_t *rec = &aasworld->areaUpdateQueue[reach.areanum];
  rec->areanum = reach.areanum;
  VectorCopy(reach.end, rec->start);
  rec->traveltime = static_cast<unsigned short>(traveltime);
  list.Append(rec);
}

// The reachabilities of an area, an empty run for a bad area or run.
struct ReachRun {
  int first = 0;
  int count = 0;
};
ReachRun AreaReach(int areanum) {
  ReachRun run;
  if (!ValidArea(areanum)) return run;
  const aasareasettings_t &s = aasworld->areasettings[areanum];
  if (s.firstreachablearea < 0 || s.numreachableareas <= 0 ||
      s.firstreachablearea + s.numreachableareas > aasworld->reachabilitysize) {
    return run;
  }
  run.first = s.firstreachablearea;
  run.count = s.numreachableareas;
  return run;
}

// Floods out from areanum in travel time order, each area reached once,
// over steps the travel flags allow into areas that are neither ladders
// nor disabled, and drops steps beyond the flood's time limit. For every
// other step, visit(dest, traveltime) answers an area to end the flood
// with, 0 to go on from dest, or -1 to go no further from it. The answer
// is 0 when the flood ends without one.
template <typename Visit>
int FloodAreas(int areanum, const vector3_t origin, int travelflags, Visit visit) {
  FloodList list;
  aasrouteupdate_t *rec = StartRecord(areanum, origin);
  areascratch[areanum] = 1;
  for (; rec; rec = list.Take()) {
    const ReachRun run = AreaReach(rec->areanum);
    for (int r = 0; r < run.count; r++) {
      const aasreach_t &reach = aasworld->reachability[run.first + r];
      const int dest = reach.areanum;
      if (!ValidArea(dest) || ReachRefused(reach, travelflags)) continue;
      if (AreaFlags(dest) & (AAS_AREA_LADDER | AAS_AREA_DISABLED)) continue;
      if (areascratch[dest]) continue;
      areascratch[dest] = 1;
      const int t = StepTime(*rec, reach);
      if (t > kFloodTimeLimit) continue;
      const int answer = visit(dest, t);
      if (answer > 0) return answer;
      if (answer == 0) AppendDest(list, reach, t);
    }
  }
  return 0;
}

// Danger queue: entries 1 to dangerqueuecount.
void DangerPQInit() { dangerqueuecount = 0; }

void DangerPQInsert(int areanum) {
  if (dangerqueuecount + 1 >= tacticalareas) return;  // one entry per area at most
  dangerqueue[++dangerqueuecount] = static_cast<unsigned short>(areanum);
}

int DangerPQEmpty() { return dangerqueuecount == 0; }

int DangerPQRemove() {
  int best = 1;
  for (int i = 2; i <= dangerqueuecount; i++) {
    if (dangervalues[dangerqueue[i]] < dangervalues[dangerqueue[best]]) best = i;
  }
  const int areanum = dangerqueue[best];
  dangerqueue[best] = dangerqueue[dangerqueuecount--];
  return areanum;
}

}  // namespace

void AAS_FreeTacticalWork() {
  if (areascratch) FreeMemory(areascratch);
  if (dangervalues) FreeMemory(dangervalues);
  if (dangerqueue) FreeMemory(dangerqueue);
  if (vistestcache) FreeMemory(vistestcache);
  areascratch = dangervalues = dangerqueue = nullptr;
  vistestcache = nullptr;
  dangerqueuecount = 0;
  tacticalareas = 0;
}

void AAS_CalculateDangerZones(const int *dangerspots, int dangerspotcount, float dangerrange) {
  if (!EnsureWork() || !aasworld->areawaypoints) return;
  for (int i = 0; i < tacticalareas; i++) dangervalues[i] = 0xFFFF;
  DangerPQInit();
  for (int i = 0; dangerspots && i < dangerspotcount; i++) {
    const int spot = dangerspots[i];
    if (!ValidArea(spot)) continue;
    // A spot named twice is queued once.
    if (dangervalues[spot] == 0) continue;
    dangervalues[spot] = 0;
    DangerPQInsert(spot);
  }
  const vector3_t *waypoints = aasworld->areawaypoints;
  while (!DangerPQEmpty()) {
    const int areanum = DangerPQRemove();
    const ReachRun run = AreaReach(areanum);
    for (int r = 0; r < run.count; r++) {
      const aasreach_t &reach = aasworld->reachability[run.first + r];
      const int dest = reach.areanum;
      if (!ValidArea(dest)) continue;
      const int d = static_cast<int>(VectorDistance(waypoints[areanum], waypoints[dest])) + dangervalues[areanum];
      if (dangerrange >= d && d < dangervalues[dest]) {
        const int previous = dangervalues[dest];
        dangervalues[dest] = static_cast<unsigned short>(d);
        if (previous == 0xFFFF) DangerPQInsert(dest);
      }
    }
  }
}

int AAS_DangerValue(int areanum) {
  if (!dangervalues || areanum < 0 || areanum >= tacticalareas) return 0xFFFF;
  return dangervalues[areanum];
}

int AAS_Retreat(int *dangerspots, int dangerspotcount, const vector3_t origin, int areanum, const vector3_t, int,
                float minrange, float dangerrange, int travelflags) {
  if (!origin || !HasVisRows() || !ValidArea(areanum) || !SearchReady()) return 0;
  memset(areascratch, 0, tacticalareas * sizeof(areascratch[0]));
  AAS_CalculateDangerZones(dangerspots, dangerspotcount, dangerrange);

  const vector3_t *waypoints = aasworld->areawaypoints;
  int bestarea = 0;
  int bestdanger = 0;
  const int found = FloodAreas(areanum, origin, travelflags, [&](int dest, int) {
    const int danger = dangervalues[dest];
    const float dist = VectorDistance(origin, waypoints[dest]);
    if (HasVisRow(dest) && dist > minrange && (danger > dangerrange || danger == 0xFFFF)) return dest;
    if (danger > bestdanger) {
      bestdanger = danger;
      bestarea = dest;
    }
    return 0;
  });
  return found ? found : bestarea;
}

int AAS_AvoidDangerArea(const vector3_t origin, int areanum, const vector3_t dangerpoint, int, float range,
                        int travelflags) {
  if (!origin || !dangerpoint || !HasVisRows() || !ValidArea(areanum) || !SearchReady()) return 0;
  memset(areascratch, 0, tacticalareas * sizeof(areascratch[0]));

  const vector3_t *waypoints = aasworld->areawaypoints;
  int besttime = 999999;
  int bestarea = 0;
  const int found = FloodAreas(areanum, origin, travelflags, [&](int dest, int t) {
    if (t > besttime) return -1;
    if (HasVisRow(dest) && VectorDistance(dangerpoint, waypoints[dest]) > range) {
      if (t <= kQuickAvoidTime) return dest;
      if (t < besttime) {
        besttime = t;
        bestarea = dest;
      }
    }
    return 0;
  });
  return found ? found : bestarea;
}

int AAS_NearestHideArea(int srcnum, const vector3_t origin, int areanum, int enemynum, const vector3_t enemyorigin,
                        int enemyareanum, int travelflags, float maxdist, const vector3_t distpos) {
  // The game module may pass no positions; there is nothing to search then.
  if (!origin || !enemyorigin || !HasVisRows() || !SearchReady()) return 0;
  if (srcnum < 0) {
    srcnum = ~srcnum;
    hidetimeset = 0;
  }
  const float now = AAS_Time();
  if (hidetimeset && now == hidelasttime) {
    if (hideexpansions > kHideBudget - 1) return 0;
  } else {
    hideexpansions = 0;
  }
  hidelasttime = now;
  hidetimeset = 1;

  memset(areascratch, 0, tacticalareas * sizeof(areascratch[0]));
  memset(vistestcache, 0, tacticalareas * sizeof(vistestcache[0]));
  if (!ValidArea(enemyareanum)) enemyareanum = 0;
  if (enemyareanum) {
    // Asked for its side effect on the caches; the answer is not used.
    int traveltime, reachnum;
    AAS_AreaRouteToGoalArea(areanum, origin, enemyareanum, travelflags, &traveltime, &reachnum);
  }

  vector3_t enemydir;
  VectorSubtract(enemyorigin, origin, enemydir);
  const float enemydist = VectorNormalize(enemydir);
  const float halfdist = enemydist * 0.5f;
  vector3_t enemypos, originpos;
  VectorCopy(enemyorigin, enemypos);
  VectorCopy(origin, originpos);
  const int hidden =
      enemyareanum != 0 &&
      botimport.BotVisibleFromPos(PointWord(enemypos), enemynum, PointWord(originpos), srcnum, 0) == 0;

  if (!ValidArea(areanum)) return 0;
  const vector3_t *waypoints = aasworld->areawaypoints;
  int bestarea = 0;
  int besttime = 0;
  FloodList list;
  aasrouteupdate_t *rec = StartRecord(areanum, origin);
  for (; rec; rec = list.Take()) {
    const ReachRun run = AreaReach(rec->areanum);
    for (int r = 0; r < run.count; r++) {
      const aasreach_t &reach = aasworld->reachability[run.first + r];
      const int dest = reach.areanum;
      if (!ValidArea(dest) || ReachRefused(reach, travelflags)) continue;
      if (AreaFlags(dest) & (AAS_AREA_LADDER | AAS_AREA_DISABLED)) continue;
      if (dest == enemyareanum) continue;
      if (distpos && VectorDistance(reach.end, distpos) > maxdist) continue;

      int t = StepTime(*rec, reach) & 0xFFFF;
      const int expansionsbefore = hideexpansions++;
      if (areascratch[dest] && t > areascratch[dest]) continue;
      areascratch[dest] = static_cast<unsigned short>(t);
      if (dest == bestarea) {
        bestarea = 0;
        besttime = 0;
      } else if (besttime && t >= besttime) {
        continue;
      }

      if (enemydist > 32) {
        // The point of this step's path nearest to the enemy.
        vector3_t p;
        ProjectPointOntoVector(enemyorigin, rec->start, reach.end, p);
        int inside = 1;
        for (int k = 0; k < 3; k++) {
          const float lo = (rec->start[k] < reach.end[k] ? rec->start[k] : reach.end[k]) - 0.1f;
          const float hi = (rec->start[k] > reach.end[k] ? rec->start[k] : reach.end[k]) + 0.1f;
          if (p[k] < lo || p[k] > hi) inside = 0;
        }
        if (!inside) VectorCopy(reach.end, p);
        const float d2 = VectorDistance(p, enemyorigin);
        if (d2 < enemydist && d2 < 256) continue;
        vector3_t v;
        VectorSubtract(reach.end, origin, v);
        if (DotProduct(v, enemydir) > halfdist) continue;
        const float d1 = VectorDistance(rec->start, enemyorigin);
        if (d2 < d1) {
          // Paths that close in on the enemy cost more.
          t = static_cast<unsigned short>(static_cast<int>(t + (d1 - d2) * 10));
          if (besttime && t >= besttime) continue;
        }
      }

      const int t2 = AAS_IsEntityInArea(srcnum, -1, dest) ? t + kEntityInAreaPenalty : t;
      if (hidden && AAS_AreaVisible(enemyareanum, dest)) continue;
      if (besttime && t2 >= besttime) continue;
      if (HasVisRow(dest) && !AAS_AreaVisible(enemyareanum, dest)) {
        if (vistestcache[dest] == 2) {
          bestarea = dest;
          besttime = t2;
        } else if (vistestcache[dest] == 0) {
          vector3_t waypoint;
          VectorCopy(waypoints[dest], waypoint);
          if (botimport.BotVisibleFromPos(PointWord(enemypos), enemynum, PointWord(waypoint), srcnum,
                                          0)) {
            vistestcache[dest] = 1;
          } else {
            vistestcache[dest] = 2;
            bestarea = dest;
            besttime = t2;
          }
        }
      }
      if (expansionsbefore > kHideBudget) continue;
      AppendDest(list, reach, t2);
    }
  }
  return bestarea;
}

int AAS_ListAreasInRange(const vector3_t origin, int areanum, float range, int travelflags, vector3_t *outpoints,
                         int maxareas) {
  if (!origin || !SearchReady() || !aasworld->areawaypoints) return 0;
  memset(areascratch, 0, tacticalareas * sizeof(areascratch[0]));
  if (!ValidArea(areanum) || maxareas <= 0 || !outpoints) return 0;

  const vector3_t *waypoints = aasworld->areawaypoints;
  int count = 0;
  FloodList list;
  aasrouteupdate_t *rec = StartRecord(areanum, origin);
  for (; rec; rec = list.Take()) {
    const ReachRun run = AreaReach(rec->areanum);
    for (int r = 0; r < run.count; r++) {
      const aasreach_t &reach = aasworld->reachability[run.first + r];
      const int dest = reach.areanum;
      if (!ValidArea(dest) || ReachRefused(reach, travelflags)) continue;
      if (areascratch[dest]) continue;
      areascratch[dest] = 1;
      if (VectorDistance(origin, waypoints[dest]) > range) continue;
      if (!(AreaFlags(dest) & (AAS_AREA_LADDER | AAS_AREA_DISABLED)) && AAS_AreaVisible(areanum, dest)) {
        VectorCopy(waypoints[dest], outpoints[count]);
        if (++count >= maxareas) return count;
      }
      AppendDest(list, reach, 0);
    }
  }
  return count;
}

int AAS_FindAttackSpotWithinRange(int srcnum, int rangenum, int enemynum, float rangedist, int travelflags,
                                  float *outpos) {
  if (!outpos || !HasVisRows() || !SearchReady()) return 0;
  const float now = AAS_Time();
  if (attacktimeset && now == attacklasttime) return 0;
  attacklasttime = now;
  attacktimeset = 1;

  aasentityinfo_t srcinfo, rangeinfo, enemyinfo;
  AAS_EntityInfo(srcnum, &srcinfo);
  AAS_EntityInfo(rangenum, &rangeinfo);
  AAS_EntityInfo(enemynum, &enemyinfo);
  const int srcarea = BotFuzzyPointReachabilityArea(srcinfo.origin);
  const int rangearea = BotFuzzyPointReachabilityArea(rangeinfo.origin);
  const int enemyarea = BotFuzzyPointReachabilityArea(enemyinfo.origin);
  if (!ValidArea(srcarea) || !ValidArea(rangearea) || !ValidArea(enemyarea)) return 0;
  memset(areascratch, 0, tacticalareas * sizeof(areascratch[0]));

  // The flood first collects the areas within range in flood order (into
  // the danger queue's array, one entry per area): the travel-time queries
  // below use the same flood records and must not run inside the flood.
  const vector3_t *waypoints = aasworld->areawaypoints;
  int inrange = 0;
  FloodList list;
  aasrouteupdate_t *rec = StartRecord(rangearea, rangeinfo.origin);
  areascratch[rangearea] = 1;
  if (VectorDistance(waypoints[rangearea], rangeinfo.origin) <= rangedist) {
    dangerqueue[inrange++] = static_cast<unsigned short>(rangearea);
  }
  for (; rec; rec = list.Take()) {
    const ReachRun run = AreaReach(rec->areanum);
    for (int r = 0; r < run.count; r++) {
      const aasreach_t &reach = aasworld->reachability[run.first + r];
      const int dest = reach.areanum;
      if (!ValidArea(dest) || ReachRefused(reach, travelflags)) continue;
      if (areascratch[dest]) continue;
      areascratch[dest] = 1;
      if (VectorDistance(waypoints[dest], rangeinfo.origin) > rangedist) continue;
      if (inrange < tacticalareas) dangerqueue[inrange++] = static_cast<unsigned short>(dest);
      AppendDest(list, reach, 0);
    }
  }
  dangerqueuecount = 0;

  // The quickest area from the searcher that the enemy's area sees and the
  // game says an attack can be made from. Each area judged counts one
  // expansion, each question to the game ten more.
  int bestarea = 0;
  int besttime = 0;
  int expansions = 0;
  for (int i = 0; i < inrange && expansions <= kAttackSpotBudget; i++) {
    const int areanum = dangerqueue[i];
    expansions++;
    const int t = AAS_AreaTravelTimeToGoalArea(srcarea, srcinfo.origin, areanum, travelflags);
    if (!t || (bestarea && t >= besttime)) continue;
    if (!AAS_AreaVisible(enemyarea, areanum)) continue;
    expansions += kAttackCheckCost;
    vector3_t waypoint;
    VectorCopy(waypoints[areanum], waypoint);
    if (!botimport.BotCheckAttackAtPos(srcnum, enemynum, PointWord(waypoint), 0, 0)) continue;
    bestarea = areanum;
    besttime = t;
  }
  if (!bestarea) return 0;
  VectorCopy(waypoints[bestarea], outpos);
  return bestarea;
}

int AAS_GetRouteFirstVisPos(const vector3_t srcpos, const vector3_t destpos, int travelflags, vector3_t retpos) {
  if (!srcpos || !destpos || !retpos) return 0;
  const int srcarea = BotFuzzyPointReachabilityArea(srcpos);
  const int destarea = BotFuzzyPointReachabilityArea(destpos);
  if (!ValidArea(srcarea) || !ValidArea(destarea)) return 0;
  if (srcarea == destarea || !HasVisRows() || AAS_AreaVisible(srcarea, destarea)) {
    VectorCopy(srcpos, retpos);
    return 1;
  }
  int curarea = srcarea;
  vector3_t curpos;
  VectorCopy(srcpos, curpos);
  int lasttime = 0;
  for (int step = 0; step < kFirstVisSteps; step++) {
    int traveltime = 0, reachnum = 0;
    if (!AAS_AreaRouteToGoalArea(curarea, curpos, destarea, travelflags, &traveltime, &reachnum)) return 0;
    // A route that does not get shorter would go round for ever.
    if (step && traveltime >= lasttime) return 0;
    lasttime = traveltime;
    aasreach_t reach;
    AAS_ReachabilityFromNum(reachnum, &reach);
    if (reach.areanum == destarea) {
      VectorCopy(curpos, retpos);
      return 1;
    }
    if (AAS_AreaVisible(reach.areanum, destarea)) {
      VectorCopy(reach.end, retpos);
      return 1;
    }
    curarea = reach.areanum;
    VectorCopy(reach.end, curpos);
  }
  return 0;
}

int AAS_RandomGoalArea(int areanum, int travelflags, int *goalareanum, vector3_t goalorigin) {
  if (!goalareanum || !goalorigin || !ValidArea(areanum) || !AAS_RoutingReady()) return 0;
  const int numareas = aasworld->numareas;
  if (numareas < 2) return 0;
  vector3_t start;
  VectorCopy(aasworld->areas[areanum].center, start);
  int n = 1 + rand() % (numareas - 1);
  for (int i = 1; i < numareas; i++) {
    if (++n >= numareas) n = 1;
    if (!AAS_AreaTravelTimeToGoalArea(areanum, start, n, travelflags)) continue;
    vector3_t center;
    VectorCopy(aasworld->areas[n].center, center);
    if (AAS_AreaLiquid(n)) {
      *goalareanum = n;
      VectorCopy(center, goalorigin);
      return 1;
    }
    if (AAS_PointContents(center) & ENGINE_CONTENTS_SOLID) {
      Log_Write("area %d center %f %f %f in solid?", n, center[0], center[1], center[2]);
    }
    vector3_t end;
    VectorCopy(center, end);
    end[2] -= kGoalDropHeight;
    const aasboxtrace_t trace = AAS_TraceClientBBox(center, end, PRESENCETYPE_CROUCH, -1);
    if (trace.startsolid || trace.fraction >= 1 || AAS_PointAreaNum(trace.endpos) != n) continue;
    if (AAS_AreaGroundFaceArea(n) <= kGoalMinGroundArea) continue;
    *goalareanum = n;
    VectorCopy(trace.endpos, goalorigin);
    return 1;
  }
  return 0;
}
