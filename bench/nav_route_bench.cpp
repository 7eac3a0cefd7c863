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
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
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

BENCHMARK(BM_RouteWarmInsideCluster);
BENCHMARK(BM_RouteWarmAcrossClusters);
BENCHMARK(BM_RouteColdAcrossClusters);
BENCHMARK(BM_RouteEvictingInsideCluster);

}  // namespace

BENCHMARK_MAIN();
