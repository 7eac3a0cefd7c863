// Collision model throughput on one core, against a generated map of about
// 2000 brushes and 50 patches (bench/make_bench_map.py).
//
// Figures are items per second: point, box (a player's box) and capsule
// traces, and point-contents queries. The traces are the kind entities
// make: from points spread over the map, 8 to 256 units long in any
// direction, a quarter of them straight down. Each run cycles through the
// same 4096 precomputed traces.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "collision/cm_local.h"
#include "bench_env.h"
#include "test_env.h"
#include "core/core.h"

namespace {

constexpr int TRACE_COUNT = 4096;

struct Trace {
  vector3_t start, end;
};

void LoadBenchMap() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;

  TestEnv_InitHunk(64);

  const std::string data = BenchEnv_BenchMap();

  int checksum;
  CM_LoadMapFromBuffer("maps/bench.bsp", data.data(), static_cast<int>(data.size()), 0, &checksum);
  fprintf(stderr, "bench map: %d brushes, %d surfaces, %d nodes, %d leafs\n", cm.numBrushes, cm.numSurfaces,
          cm.numNodes, cm.numLeafs);
}

const std::vector<Trace> &Traces() {
  static std::vector<Trace> traces;
  if (traces.empty()) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> pos(-2000, 2000), z(8, 300), len(8, 256), dir(-1, 1);
    for (int i = 0; i < TRACE_COUNT; i++) {
      Trace t;
      VectorSet(t.start, pos(rng), pos(rng), z(rng));
      vector3_t d;
      if (i % 4 == 0) {
        VectorSet(d, 0, 0, -1);
      } else {
        VectorSet(d, dir(rng), dir(rng), dir(rng) * 0.5f);
        VectorNormalize(d);
      }
      VectorMA(t.start, len(rng), d, t.end);
      traces.push_back(t);
    }
  }
  return traces;
}

void RunTraces(benchmark::State &state, const float *mins, const float *maxs, int capsule) {
  LoadBenchMap();
  const std::vector<Trace> &traces = Traces();
  size_t i = 0;
  int hits = 0;
  for (auto _ : state) {
    const Trace &t = traces[i++ & (TRACE_COUNT - 1)];
    trace_result_t tr;
    CM_BoxTrace(&tr, t.start, t.end, mins, maxs, 0, CONTENT_FLAG_SOLID, capsule);
    hits += tr.fraction < 1;
    benchmark::DoNotOptimize(tr);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

const vector3_t kPlayerMins = {-15, -15, -24}, kPlayerMaxs = {15, 15, 32};

void BM_PointTrace(benchmark::State &state) { RunTraces(state, nullptr, nullptr, 0); }
void BM_BoxTrace(benchmark::State &state) { RunTraces(state, kPlayerMins, kPlayerMaxs, 0); }
void BM_CapsuleTrace(benchmark::State &state) { RunTraces(state, kPlayerMins, kPlayerMaxs, 1); }

void BM_PointContents(benchmark::State &state) {
  LoadBenchMap();
  const std::vector<Trace> &traces = Traces();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CM_PointContents(traces[i++ & (TRACE_COUNT - 1)].start, 0));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PointTrace);
BENCHMARK(BM_BoxTrace);
BENCHMARK(BM_CapsuleTrace);
BENCHMARK(BM_PointContents);

}  // namespace

BENCHMARK_MAIN();
