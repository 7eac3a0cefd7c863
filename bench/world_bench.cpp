// Entity traces through the world-sector tree: the generated map of the
// collision benchmark (bench/make_bench_map.py) with 256 box entities linked
// over it, as a game module would link them, and no clients.
//
// The figure is the time of one swept trace of a player's box against the
// world and every entity near its move (SV_Trace), cycling through 4096
// precomputed traces 8 to 256 units long from points spread over the map.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_env.h"
#include "test_env.h"
#include "collision/cm_local.h"
#include "server/game_api.h"
#include "server/server_local.h"

namespace {

constexpr int TRACE_COUNT = 4096;
constexpr int ENTITY_COUNT = 256;
constexpr int FIRST_ENTITY = 64;  // after the client entities, as a game lays them out

struct bench_entity_t {
  shared_entity_t r;
  int moduleWords[8];
};

bench_entity_t entities[FIRST_ENTITY + ENTITY_COUNT];

struct Trace {
  vector3_t start, end;
};

void SetUpWorld() {
  static bool done = false;
  if (done) return;
  done = true;

  TestEnv_InitHunk(64);
  Cvar_Get("cm_noAreas", "0", CVF_CHEAT);
  Cvar_Get("cm_noCurves", "0", CVF_CHEAT);

  const std::string data = BenchEnv_BenchMap();

  int checksum;
  CM_LoadMapFromBuffer("maps/bench.bsp", data.data(), static_cast<int>(data.size()), 0, &checksum);
  SV_ClearWorld();

  const int count = FIRST_ENTITY + ENTITY_COUNT;
  for (int i = 0; i < count; i++) {
    entities[i].r.s.number = i;
    entities[i].r.owner = NO_ENTITY_NUMBER;
  }
  SV_LocateGameData(&entities[0].r, count, sizeof(bench_entity_t), nullptr, 0);

  // Boxes of player size, standing on the floor all over the map.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(-1900, 1900);
  for (int i = FIRST_ENTITY; i < count; i++) {
    shared_entity_t *ent = &entities[i].r;
    VectorSet(ent->worldOrigin, pos(rng), pos(rng), 24);
    VectorSet(ent->mins, -15, -15, -24);
    VectorSet(ent->maxs, 15, 15, 32);
    ent->contents = (i & 1) ? CONTENT_FLAG_BODY : CONTENT_FLAG_SOLID;
    SV_LinkEntity(ent);
  }
}

const std::vector<Trace> &Traces() {
  static std::vector<Trace> traces;
  if (traces.empty()) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> pos(-2000, 2000), z(8, 120), len(8, 256), dir(-1, 1);
    for (int i = 0; i < TRACE_COUNT; i++) {
      Trace t;
      VectorSet(t.start, pos(rng), pos(rng), z(rng));
      vector3_t d;
      VectorSet(d, dir(rng), dir(rng), dir(rng) * 0.25f);
      VectorNormalize(d);
      VectorMA(t.start, len(rng), d, t.end);
      traces.push_back(t);
    }
  }
  return traces;
}

const vector3_t kPlayerMins = {-15, -15, -24}, kPlayerMaxs = {15, 15, 32};

void BM_EntityTrace(benchmark::State &state) {
  SetUpWorld();
  const std::vector<Trace> &traces = Traces();
  size_t i = 0;
  int entityHits = 0;
  for (auto _ : state) {
    const Trace &t = traces[i++ & (TRACE_COUNT - 1)];
    trace_result_t tr;
    SV_Trace(&tr, t.start, kPlayerMins, kPlayerMaxs, t.end, NO_ENTITY_NUMBER,
             CONTENT_FLAG_SOLID | CONTENT_FLAG_BODY, 0);
    entityHits += tr.entityNum < WORLD_ENTITY_NUMBER;
    benchmark::DoNotOptimize(tr);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["entity_hit_share"] = static_cast<double>(entityHits) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_EntityTrace);

}  // namespace

BENCHMARK_MAIN();
