// Routing: travel flags, the per-cluster area caches and per-goal portal
// caches of travel times, route queries, area enabling for routing and the
// reachability iteration helpers of the movement code. Private to the
// library.
#pragma once

#include <cstddef>

#include "botlib/nav/nav_world.h"

// ---------------------------------------------------------------------------
// Travel flags: one bit per travel type, then bits for the entered area
// ---------------------------------------------------------------------------
constexpr int TRAVELFLAG_INVALID = 0x1;
constexpr int TRAVELFLAG_WALK = 0x2;
constexpr int TRAVELFLAG_CROUCH = 0x4;
constexpr int TRAVELFLAG_BARRIERJUMP = 0x8;
constexpr int TRAVELFLAG_JUMP = 0x10;
constexpr int TRAVELFLAG_LADDER = 0x20;
constexpr int TRAVELFLAG_WALKOFFLEDGE = 0x80;  // 0x40 is not used
constexpr int TRAVELFLAG_SWIM = 0x100;
constexpr int TRAVELFLAG_WATERJUMP = 0x200;
constexpr int TRAVELFLAG_TELEPORT = 0x400;
constexpr int TRAVELFLAG_ELEVATOR = 0x800;
constexpr int TRAVELFLAG_ROCKETJUMP = 0x1000;
constexpr int TRAVELFLAG_GRAPPLE = 0x4000;
constexpr int TRAVELFLAG_JUMPPAD = 0x40000;
constexpr int TRAVELFLAG_FUNCBOB = 0x1000000;
constexpr int TRAVELFLAG_AIR = 0x80000;
constexpr int TRAVELFLAG_WATER = 0x100000;
constexpr int TRAVELFLAG_SLIME = 0x200000;
constexpr int TRAVELFLAG_LAVA = 0x400000;
constexpr int TRAVELFLAG_DONOTENTER = 0x800000;
constexpr int TRAVELFLAG_DONOTENTER_LARGE = 0x2000000;
constexpr int TRAVELFLAG_TEAM_1 = 0x04000000;
constexpr int TRAVELFLAG_TEAM_2 = 0x08000000;
constexpr int TRAVELFLAG_TEAM_3 = 0x10000000;

// Area flags cleared together when an area is enabled: disabled, avoid and
// the four team blocking marks.
constexpr int AAS_AREA_ROUTING_MASK = 0x1F8;
// Request bits that survive only where the cluster's team mask has them.
constexpr unsigned int AAS_CLUSTER_TEAM_BITS = 0x1E000000u;

// The largest stored travel time; sums stop there instead of wrapping.
constexpr int AAS_MAX_TRAVELTIME = 65535;

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------
// A cache of travel times toward one goal, one allocation of `size` bytes:
// this head, `n` travel times from byte 48, 4 bytes of padding, then `n`
// one-byte reachability indexes from byte 52 + 2n (the route cache file
// stores the record in the same layout).
struct aasroutecache_t {
  int size;  // 52 + 3n
  float time;
  int cluster;
  int areanum;
  vector3_t origin;
  float starttraveltime;
  int travelflags;
  aasroutecache_t *prev, *next;
  unsigned char *reachabilities;
  unsigned short traveltimes[];  // n entries in the allocation
};
static_assert(sizeof(void *) != 4 || offsetof(aasroutecache_t, traveltimes) == 48,
              "the travel times of a route cache start at byte 48");
constexpr int AAS_ROUTECACHE_HEAD = 52;

struct aasrouteupdate_t {
  int cluster;
  int areanum;
  vector3_t start;
  unsigned short traveltime;
  unsigned short *crossingtimes;
  int inlist;
  aasrouteupdate_t *next, *prev;
};

struct aasbacklink_t {
  int linknum;  // reachability number
  int areanum;  // the area the reachability starts in
  aasbacklink_t *next;
};

struct aasbacklinklist_t {
  int numlinks;
  aasbacklink_t *first;
};

// Library-wide routing counters.
extern int routingcachesize;
extern int max_routingcachesize;
extern int max_frameroutingupdates;
extern int numareacacheupdates;
extern int numportalcacheupdates;

// ---------------------------------------------------------------------------
// Queries and maintenance (botlib/nav/nav_route.cpp)
// ---------------------------------------------------------------------------
// AAS_InitRouting, AAS_FreeRoutingCaches, AAS_InitTeamDeath and
// AAS_UpdateTeamDeath are declared in nav_world.h; AAS_EnableRoutingArea in
// nav_mirror.h; AAS_AreaTravelTimeToGoalArea, AAS_EnableAllAreas and
// AAS_RecordTeamDeathArea in lib_entries.h.
int AAS_TravelFlagForType(int traveltype);
int AAS_AreaContentsTravelFlag(int areanum);
int AAS_TeamTravelFlagsForAreaFlags(int areaflags);
int AAS_AreaTravelTime(int areanum, const vector3_t start, const vector3_t end);
int AAS_ClusterAreaNum(int cluster, int areanum);
int AAS_AreaRouteToGoalArea(int areanum, const vector3_t origin, int goalareanum, int travelflags, int *traveltime,
                            int *reachnum);
int AAS_AreaReachabilityToGoalArea(int areanum, const vector3_t origin, int goalareanum, int travelflags);
int AAS_AreaTravelTimeToGoalAreaCheckLoop(int areanum, const vector3_t origin, int goalareanum, int travelflags,
                                          int loopareanum);
int AAS_NextAreaReachability(int areanum, int reachnum);
int AAS_NextModelReachability(int num, int modelnum);
void AAS_ReachabilityFromNum(int num, aasreach_t *reach);
// Null when the goal cannot be numbered in the cluster, or (without
// forceupdate) when this frame's relaxation budget is spent.
aasroutecache_t *AAS_GetAreaRoutingCache(int clusternum, int areanum, int travelflags, int forceupdate);
aasroutecache_t *AAS_GetPortalRoutingCache(int clusternum, int areanum, int travelflags);
// Frees the least recently used area cache (never one whose goal is a
// portal area) and the least recently used portal cache; 1 when either
// was freed.
int AAS_FreeOldestCache();
void AAS_RemoveRoutingCacheUsingArea(int areanum);
void AAS_RoutingInfo();
void AAS_CreateAllRoutingCache();
void AAS_CalculateClusterTeamFlags(int clusternum);
float AAS_AreaGroundSteepnessScale(int areanum);
// Whether the routing arrays exist (set up by AAS_InitRouting).
int AAS_RoutingReady();
