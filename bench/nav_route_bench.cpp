// Route queries on a generated navigation world of 2000 areas in 20
// clusters: a 50 x 40 grid of square areas, 4-connected, cut into 10 x 10
// blocks (the clusters) that meet only through one portal area in the
// middle of each shared block side (31 portals).
//
// Figures: warm queries (every cache already built) inside one cluster and
// across clusters, in queries per second; and cold queries across clusters
// (every cache freed before each query, so it floods the area caches of
// every cluster and the portal cache), as time per relaxation; and
// queries inside clusters when every query must evict a cache first.
//
// Routing start-up (AAS_InitRouting) with and without the route cache file,
// in milliseconds: without it, start-up traces the waypoints and the sight
// between every two of them and writes the file; with it, start-up reads
// the file back. For start-up the grid gets a floor (a trace down from an
// area's centre lands on it), a node tree over the grid for the point
// lookups, sight up to kSight cells along each axis (the engine's traces are
// stand-ins that cost next to nothing, so the figures are the library's own
// share), and the file lives in memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_route.h"

namespace {

constexpr int kWidth = 50, kHeight = 40, kBlock = 10;
constexpr int kBlocksX = kWidth / kBlock;
constexpr int kAreas = kWidth * kHeight + 1;
constexpr float kSize = 64;

int AreaAt(int x, int y) { return 1 + x + kWidth * y; }
int BlockOf(int x, int y) { return 1 + x / kBlock + kBlocksX * (y / kBlock); }
// A portal cell sits on the low side of a block, in the middle of it.
bool PortalCell(int x, int y) {
  return (x % kBlock == 0 && x > 0 && y % kBlock == kBlock / 2) ||
         (y % kBlock == 0 && y > 0 && x % kBlock == kBlock / 2);
}
// Two neighbouring cells may be linked unless the link crosses block sides
// away from a portal.
bool Linked(int x1, int y1, int x2, int y2) {
  return BlockOf(x1, y1) == BlockOf(x2, y2) || PortalCell(x1, y1) || PortalCell(x2, y2);
}

void Print(int, const char *, ...) {}
void *Alloc(int size) { return malloc(size); }
void Free(void *block) { free(block); }
void NoGround(bot_trace_t *trace, const vector3_t start, const vector3_t, const vector3_t, const vector3_t, int,
              int) {
  memset(trace, 0, sizeof(*trace));
  trace->startSolid = 1;
  trace->entityNum = 1022;
  VectorCopy(start, trace->endPos);
}

// The start-up's engine: a floor at height 0 and sight up to kSight cells.
constexpr int kSight = 12;

void FloorTrace(bot_trace_t *trace, const vector3_t start, const vector3_t, const vector3_t, const vector3_t end,
                int, int) {
  memset(trace, 0, sizeof(*trace));
  trace->entityNum = 1022;
  trace->fraction = 1;
  VectorCopy(end, trace->endPos);
  if (end[2] < 0 && start[2] > 0) {
    trace->fraction = start[2] / (start[2] - end[2]);
    VectorSet(trace->endPos, start[0], start[1], 0);
  } else if (fabsf(end[0] - start[0]) > kSight * kSize || fabsf(end[1] - start[1]) > kSight * kSize) {
    trace->fraction = 0.5f;
  }
}

int AlwaysInPVS(const vector3_t, const vector3_t) { return 1; }

// The route cache file, in memory: handle 1 reads it, handle 2 writes it.
std::string rcdFile;
size_t rcdPosition;
int rcdWrites;

int OpenFile(const char *, int *handle, int mode) {
  if (mode == BOTLIB_FS_WRITE) {
    rcdFile.clear();
    rcdWrites++;
    *handle = 2;
    return 0;
  }
  if (rcdFile.empty()) {
    *handle = 0;
    return -1;
  }
  rcdPosition = 0;
  *handle = 1;
  return static_cast<int>(rcdFile.size());
}
int ReadFile(void *buffer, int length, int) {
  const int n = static_cast<int>(std::min<size_t>(length, rcdFile.size() - rcdPosition));
  memcpy(buffer, rcdFile.data() + rcdPosition, n);
  rcdPosition += n;
  return n;
}
int WriteFile(const void *buffer, int length, int) {
  rcdFile.append(static_cast<const char *>(buffer), length);
  return length;
}
void CloseFile(int) {}

template <class T>
T *Array(int count) {
  return static_cast<T *>(GetClearedMemory(count * static_cast<int>(sizeof(T))));
}

void BuildWorld() {
  aasworld_t &w = *aasworld;
  w.numareas = w.numareasettings = kAreas;
  w.areas = Array<aasarea_t>(kAreas);
  w.areasettings = Array<aasareasettings_t>(kAreas);
  std::vector<aasreach_t> reach(1);
  const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      const int a = AreaAt(x, y);
      w.areas[a].areanum = a;
      VectorSet(w.areas[a].center, (x + 0.5f) * kSize, (y + 0.5f) * kSize, 24);
      aasareasettings_t &s = w.areasettings[a];
      s.presencetype = PRESENCETYPE_NORMAL | PRESENCETYPE_CROUCH;
      s.areaflags = AAS_AREA_GROUNDED;
      s.firstreachablearea = static_cast<int>(reach.size());
      for (int d = 0; d < 4; d++) {
        const int nx = x + dx[d], ny = y + dy[d];
        if (nx < 0 || ny < 0 || nx >= kWidth || ny >= kHeight || !Linked(x, y, nx, ny)) continue;
        aasreach_t r = {};
        r.areanum = AreaAt(nx, ny);
        r.traveltype = 2;
        r.traveltime = 20;
        VectorSet(r.start, (x + 0.5f + dx[d] * 0.5f) * kSize, (y + 0.5f + dy[d] * 0.5f) * kSize, 0);
        VectorCopy(r.start, r.end);
        reach.push_back(r);
        s.numreachableareas++;
      }
    }
  }
  w.reachabilitysize = static_cast<int>(reach.size());
  w.reachability = Array<aasreach_t>(w.reachabilitysize);
  memcpy(w.reachability, reach.data(), reach.size() * sizeof(aasreach_t));

  // Portals in area order; each separates its own block from the block on
  // its low side.
  std::vector<aasportal_t> portals(1);
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      if (!PortalCell(x, y)) continue;
      const int own = BlockOf(x, y);
      const int other = x % kBlock == 0 && y % kBlock == kBlock / 2 ? BlockOf(x - 1, y) : BlockOf(x, y - 1);
      aasportal_t p = {};
      p.areanum = AreaAt(x, y);
      p.frontcluster = other < own ? other : own;
      p.backcluster = other < own ? own : other;
      w.areasettings[p.areanum].cluster = -static_cast<int>(portals.size());
      portals.push_back(p);
    }
  }
  const int numclusters = kBlocksX * (kHeight / kBlock) + 1;
  w.numportals = static_cast<int>(portals.size());
  w.portals = Array<aasportal_t>(w.numportals);
  w.numclusters = numclusters;
  w.clusters = Array<aascluster_t>(numclusters);
  w.portalindex = Array<aasportalref_t>(2 * w.numportals);
  for (int c = 1; c < numclusters; c++) {
    aascluster_t &cluster = w.clusters[c];
    cluster.firstportal = w.portalindexsize;
    int number = 0;
    for (int a = 1; a < kAreas; a++) {
      const int x = (a - 1) % kWidth, y = (a - 1) / kWidth;
      if (PortalCell(x, y) || BlockOf(x, y) != c) continue;
      w.areasettings[a].cluster = c;
      w.areasettings[a].clusterareanum = number++;
    }
    for (int p = 1; p < w.numportals; p++) {
      if (portals[p].frontcluster != c && portals[p].backcluster != c) continue;
      portals[p].clusterareanum[portals[p].frontcluster == c ? 0 : 1] = number++;
      w.portalindex[w.portalindexsize++] = p;
      cluster.numportals++;
    }
    cluster.numareas = cluster.numreachabilityareas = number;
  }
  memcpy(w.portals, portals.data(), portals.size() * sizeof(aasportal_t));

  // The node tree: halve the longer side of each block of cells until one
  // cell (one area) is left; node 0 and plane 0 are unused.
  std::vector<aasnode_t> nodes(1);
  std::vector<aasplane_t> planes(1);
  const auto build = [&](auto &&self, int x0, int x1, int y0, int y1) -> int {
    if (x1 - x0 == 1 && y1 - y0 == 1) return -AreaAt(x0, y0);
    const int n = static_cast<int>(nodes.size());
    nodes.push_back(aasnode_t{});
    aasplane_t plane = {};
    int front, back;
    if (x1 - x0 >= y1 - y0) {
      const int m = (x0 + x1) / 2;
      plane.normal[0] = 1;
      plane.dist = m * kSize;
      plane.type = 0;
      front = self(self, m, x1, y0, y1);
      back = self(self, x0, m, y0, y1);
    } else {
      const int m = (y0 + y1) / 2;
      plane.normal[1] = 1;
      plane.dist = m * kSize;
      plane.type = 1;
      front = self(self, x0, x1, m, y1);
      back = self(self, x0, x1, y0, m);
    }
    nodes[n].planenum = static_cast<int>(planes.size());
    planes.push_back(plane);
    nodes[n].children[0] = front;
    nodes[n].children[1] = back;
    return n;
  };
  build(build, 0, kWidth, 0, kHeight);
  w.numnodes = static_cast<int>(nodes.size());
  w.nodes = Array<aasnode_t>(w.numnodes);
  memcpy(w.nodes, nodes.data(), nodes.size() * sizeof(aasnode_t));
  w.numplanes = static_cast<int>(planes.size());
  w.planes = Array<aasplane_t>(w.numplanes);
  memcpy(w.planes, planes.data(), planes.size() * sizeof(aasplane_t));
  strcpy(w.mapname, "bench");
  w.loaded = w.initialized = 1;
}

struct World {
  World() {
    memset(&botimport, 0, sizeof(botimport));
    botimport.Print = Print;
    botimport.GetMemory = Alloc;
    botimport.FreeMemory = Free;
    botimport.Trace = NoGround;
    BuildWorld();
    LibVarSet("bot_norcd", "1");
    LibVarSet("bot_frameroutingupdates", "2000000000");
    AAS_InitRouting();
  }
};

World &TheWorld() {
  static World world;
  return world;
}

int ClusterOf(int area) { return aasworld->areasettings[area].cluster; }

// Start and goal pairs, both ordinary areas, inside one cluster or not;
// goals come from a set of 64 so that their caches stay warm.
std::vector<std::pair<int, int>> Pairs(bool sameCluster) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(1, kAreas - 1);
  std::vector<int> goals;
  while (goals.size() < 64) {
    const int g = pick(rng);
    if (ClusterOf(g) > 0) goals.push_back(g);
  }
  std::vector<std::pair<int, int>> pairs;
  while (pairs.size() < 4096) {
    const int s = pick(rng), g = goals[pairs.size() % goals.size()];
    if (ClusterOf(s) <= 0 || s == g || (ClusterOf(s) == ClusterOf(g)) != sameCluster) continue;
    pairs.emplace_back(s, g);
  }
  return pairs;
}

void Warm(benchmark::State &state, bool sameCluster) {
  TheWorld();
  const auto pairs = Pairs(sameCluster);
  const int flags = TRAVELFLAG_WALK | TRAVELFLAG_AIR;
  for (const auto &p : pairs) {
    if (!AAS_AreaTravelTimeToGoalArea(p.first, nullptr, p.second, flags)) state.SkipWithError("no route");
  }
  size_t i = 0;
  for (auto _ : state) {
    const auto &p = pairs[i++ & (pairs.size() - 1)];
    benchmark::DoNotOptimize(AAS_AreaTravelTimeToGoalArea(p.first, nullptr, p.second, flags));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RouteWarmInsideCluster(benchmark::State &state) { Warm(state, true); }
void BM_RouteWarmAcrossClusters(benchmark::State &state) { Warm(state, false); }

void BM_RouteColdAcrossClusters(benchmark::State &state) {
  TheWorld();
  const auto pairs = Pairs(false);
  const int flags = TRAVELFLAG_WALK | TRAVELFLAG_AIR;
  size_t i = 0;
  int64_t relaxations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Every cluster borders a portal: dropping the caches that use each
    // portal area drops every cache.
    for (int p = 1; p < aasworld->numportals; p++) AAS_RemoveRoutingCacheUsingArea(aasworld->portals[p].areanum);
    aasworld->frameroutingupdates = 0;
    const auto &p = pairs[i++ & (pairs.size() - 1)];
    state.ResumeTiming();
    benchmark::DoNotOptimize(AAS_AreaTravelTimeToGoalArea(p.first, nullptr, p.second, flags));
    relaxations += aasworld->frameroutingupdates;
  }
  state.counters["time_per_relaxation"] =
      benchmark::Counter(static_cast<double>(relaxations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["relaxations_per_query"] =
      benchmark::Counter(static_cast<double>(relaxations) / static_cast<double>(state.iterations()));
}

// Queries inside clusters under a budget of one area cache: every query
// first evicts the cache of the previous goal, then floods its own.
void BM_RouteEvictingInsideCluster(benchmark::State &state) {
  TheWorld();
  const auto pairs = Pairs(true);
  const int flags = TRAVELFLAG_WALK | TRAVELFLAG_AIR;
  const int saved = max_routingcachesize;
  max_routingcachesize = AAS_ROUTECACHE_HEAD + 3 * aasworld->clusters[1].numreachabilityareas;
  size_t i = 0;
  for (auto _ : state) {
    aasworld->frameroutingupdates = 0;
    const auto &p = pairs[i++ & (pairs.size() - 1)];
    benchmark::DoNotOptimize(AAS_AreaTravelTimeToGoalArea(p.first, nullptr, p.second, flags));
  }
  max_routingcachesize = saved;
  state.SetItemsProcessed(state.iterations());
}

// Routing start-up. Each run restores the other benchmarks' set-up (no
// file, no sight) when it ends.
void StartUp(benchmark::State &state, bool withFile) {
  TheWorld();
  botimport.Trace = FloorTrace;
  botimport.inPVS = AlwaysInPVS;
  botimport.FS_FOpenFileByMode = OpenFile;
  botimport.FS_Read = ReadFile;
  botimport.FS_Write = WriteFile;
  botimport.FS_FCloseFile = CloseFile;
  LibVarSet("bot_norcd", "0");
  rcdFile.clear();
  if (withFile) AAS_InitRouting();
  const int writes = rcdWrites;
  for (auto _ : state) {
    if (!withFile) rcdFile.clear();
    AAS_InitRouting();
  }
  const int written = rcdWrites - writes;
  if (withFile ? written != 0 : written != static_cast<int>(state.iterations())) {
    state.SkipWithError("the route cache file was not used as expected");
  }
  if (!aasworld->areavisibility || !aasworld->areavisibility[1]) state.SkipWithError("no sight rows");
  state.counters["file_bytes"] = static_cast<double>(rcdFile.size());
  botimport.Trace = NoGround;
  LibVarSet("bot_norcd", "1");
  AAS_InitRouting();
}

void BM_RoutingStartWithoutCacheFile(benchmark::State &state) { StartUp(state, false); }
void BM_RoutingStartWithCacheFile(benchmark::State &state) { StartUp(state, true); }

BENCHMARK(BM_RouteWarmInsideCluster);
BENCHMARK(BM_RouteWarmAcrossClusters);
BENCHMARK(BM_RouteColdAcrossClusters);
BENCHMARK(BM_RouteEvictingInsideCluster);
BENCHMARK(BM_RoutingStartWithoutCacheFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoutingStartWithCacheFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
