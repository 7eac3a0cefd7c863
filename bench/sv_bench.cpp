// The server's own cost with the test game module on the collision
// benchmark's map (bench/make_bench_map.py), 256 linked entities and no
// clients: one server frame (one game tick and everything around it), in
// microseconds, and one box trace through the world and the entities near
// it, found through the world-sector tree, in nanoseconds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_env.h"
#include "server/game_api.h"
#include "server/server_local.h"

namespace {

constexpr int ENTITY_COUNT = 256;
constexpr int TRACE_COUNT = 4096;

struct Trace {
  vector3_t start, end;
};

// Brings the engine up in this process and spawns the map with the
// entities; runs once.
void StartServer() {
  static bool started = false;
  if (started) return;
  started = true;

  BenchEnv_StartServer(
      "bench",
      [](const std::string &mapPath, const std::string &) {
        BenchEnv_Run("python3 '" OV_SOURCE_DIR "/bench/make_bench_map.py' '" + mapPath + "'");
      },
      "+set com_hunkMegs 128", false);
  // A 16 x 16 grid of crate-sized entities over the floor.
  for (int i = 0; i < ENTITY_COUNT; i++) {
    const float x = -1600.0f + 200.0f * (i % 16);
    const float y = -1600.0f + 200.0f * (i / 16);
    Cmd_ExecuteString(va("tg_spawn %f %f 40 16 16 24", x, y));
  }
  BenchEnv_EndServerSetup();
}

int LinkedEntities() {
  int linked = 0;
  for (int i = 0; i < sv.gameEntityCount; i++) linked += SV_GentityNum(i)->linked ? 1 : 0;
  return linked;
}

void BM_ServerFrame(benchmark::State &state) {
  StartServer();
  const int frameMsec = 1000 / sv_fps->integer;
  for (auto _ : state) SV_Frame(frameMsec);
  state.counters["linked"] = LinkedEntities();
}
BENCHMARK(BM_ServerFrame)->Unit(benchmark::kMicrosecond);

void BM_EntityTrace(benchmark::State &state) {
  StartServer();
  // Player-sized boxes moving 64 to 512 units over the entity grid.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-1700.0f, 1700.0f);
  std::uniform_real_distribution<float> length(64.0f, 512.0f);
  std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
  std::vector<Trace> traces(TRACE_COUNT);
  for (Trace &t : traces) {
    t.start[0] = coord(rng);
    t.start[1] = coord(rng);
    t.start[2] = 40.0f;
    const float a = angle(rng), l = length(rng);
    t.end[0] = t.start[0] + l * cosf(a);
    t.end[1] = t.start[1] + l * sinf(a);
    t.end[2] = 40.0f;
  }
  const vector3_t mins = {-15, -15, -24};
  const vector3_t maxs = {15, 15, 32};
  size_t i = 0;
  trace_result_t result;
  for (auto _ : state) {
    const Trace &t = traces[i++ % TRACE_COUNT];
    SV_Trace(&result, t.start, mins, maxs, t.end, NO_ENTITY_NUMBER, CONTENT_FLAG_SOLID | CONTENT_FLAG_BODY, 0);
    benchmark::DoNotOptimize(result.fraction);
  }
}
BENCHMARK(BM_EntityTrace)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
