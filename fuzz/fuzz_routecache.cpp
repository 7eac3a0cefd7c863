// Route cache files: the input is read as the route cache of a small fixed
// navigation world (two clusters of three areas joined by a portal area,
// and an area without reachabilities). The header's counts and sums are
// set to the world's, so that every input reaches the records, rows and
// waypoints. A file that is taken is then used: every route and every
// visibility question between the areas, and writing it back.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_route.h"
#include "botlib/nav/nav_routecache.h"
#include "fuzz_botlib_env.h"
#include "fuzz_env.h"

namespace {

constexpr int kAreas = 9;  // 0 .. 8
constexpr int kReach = 13;

// Nothing to stand on: no waypoints, so rebuilding traces nothing further.
void NoGround(bot_trace_t *trace, const vector3_t start, const vector3_t, const vector3_t, const vector3_t, int,
              int) {
  memset(trace, 0, sizeof(*trace));
  trace->startSolid = 1;
  trace->entityNum = 1022;
  VectorCopy(start, trace->endPos);
}

int Visible(const vector3_t, const vector3_t) { return 1; }

template <class T>
T *Array(int count) {
  return static_cast<T *>(GetClearedMemory(count * static_cast<int>(sizeof(T))));
}

// Areas 1 - 2 - 3 (cluster 1), 4 (the portal), 5 - 6 - 7 (cluster 2),
// each linked both ways to the next; area 8 has no links.
void BuildWorld() {
  aasworld_t &w = *aasworld;
  strcpy(w.mapname, "fuzz");
  w.numareas = w.numareasettings = kAreas;
  w.areas = Array<aasarea_t>(kAreas);
  w.areasettings = Array<aasareasettings_t>(kAreas);
  for (int i = 1; i < kAreas; i++) {
    w.areas[i].areanum = i;
    VectorSet(w.areas[i].center, 64.0f * i - 32, 32, 32);
    w.areasettings[i].presencetype = PRESENCETYPE_NORMAL | PRESENCETYPE_CROUCH;
  }
  w.reachabilitysize = kReach;
  w.reachability = Array<aasreach_t>(kReach);
  int r = 1;
  for (int i = 1; i <= 7; i++) {
    w.areasettings[i].firstreachablearea = r;
    for (int to : {i - 1, i + 1}) {
      if (to < 1 || to > 7) continue;
      w.reachability[r].areanum = to;
      w.reachability[r].traveltype = 2;
      w.reachability[r].traveltime = 100;
      r++;
      w.areasettings[i].numreachableareas++;
    }
  }
  w.numportals = 2;
  w.portals = Array<aasportal_t>(2);
  w.portals[1] = {4, 1, 2, {3, 3}};
  w.portalindexsize = 2;
  w.portalindex = Array<aasportalref_t>(2);
  w.portalindex[0] = w.portalindex[1] = 1;
  w.numclusters = 3;
  w.clusters = Array<aascluster_t>(3);
  w.clusters[1] = {4, 4, 1, 0};
  w.clusters[2] = {4, 4, 1, 1};
  for (int i = 1; i <= 3; i++) {
    w.areasettings[i].cluster = 1;
    w.areasettings[i].clusterareanum = i - 1;
    w.areasettings[i + 4].cluster = 2;
    w.areasettings[i + 4].clusterareanum = i - 1;
  }
  w.areasettings[4].cluster = -1;
  w.loaded = w.initialized = 1;
}

void Use() {
  const int flags = TRAVELFLAG_WALK | TRAVELFLAG_AIR;
  const vector3_t origin = {10, 20, 30};
  for (int a = 0; a < kAreas; a++) {
    vector3_t p;
    AAS_AreaWaypoint(a, p);
    for (int b = 0; b < kAreas; b++) {
      AAS_AreaTravelTimeToGoalArea(a, origin, b, flags);
      AAS_AreaReachabilityToGoalArea(a, nullptr, b, flags | TRAVELFLAG_DONOTENTER);
      AAS_AreaVisible(a, b);
    }
  }
  AAS_WriteRouteCache();
}

void PutWord(std::vector<uint8_t> &bytes, size_t at, int value) {
  for (int k = 0; k < 4; k++) bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzEnv_Start();
  BotFuzz_Start(nullptr, 0, "maps/fuzz.rcd");
  botimport.Trace = NoGround;
  botimport.inPVS = Visible;
  BuildWorld();

  std::vector<uint8_t> input(data, data + size);
  if (input.size() >= RC_HEADER_BYTES) {
    const aasworld_t &w = *aasworld;
    PutWord(input, 8, w.numareas);
    PutWord(input, 12, w.numclusters);
    PutWord(input, 16, CRC_ProcessString(reinterpret_cast<const unsigned char *>(w.areas), kAreas * 48));
    PutWord(input, 20, CRC_ProcessString(reinterpret_cast<const unsigned char *>(w.clusters), 3 * 16));
    PutWord(input, 24, CRC_ProcessString(reinterpret_cast<const unsigned char *>(w.reachability), kReach * 44));
  }
  BotFuzz_Start(input.data(), input.size(), "maps/fuzz.rcd");

  FuzzEnv_NoDrop(FuzzEnv_Quietly([] { AAS_InitRouting(); }), "routing set-up");
  FuzzEnv_NoDrop(FuzzEnv_Quietly([] { Use(); }), "routing queries");
  AAS_FreeRoutingCaches();
  AAS_DumpAASData();
  memset(aasworld, 0, sizeof(*aasworld));
  LibVarDeAllocAll();
  BotFuzz_Finish();  // every path closes the file and frees what it read
  return 0;
}
