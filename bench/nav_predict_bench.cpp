// Movement prediction cost: one jump predicted for 30 frames of 0.1 s over
// a generated map (tools/fixtures/make_map.py: a floor, a wall across the
// path and a 16-unit step before it), with the collision model's box trace
// as the engine trace. The jump starts at walking speed toward the wall,
// lands, steps up, hits the wall and slides along it; no stop event is
// asked for, so every run simulates all 30 frames.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_env.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_predict.h"
#include "botlib/nav/nav_world.h"
#include "collision/cm_local.h"
#include "test_env.h"

namespace {

const char *kScene = R"({"brushes": [
  {"mins": [-1024, -1024, -64], "maxs": [1024, 1024, 0]},
  {"mins": [256, -1024, 0], "maxs": [1024, 1024, 16]},
  {"mins": [400, -200, 16], "maxs": [432, 1024, 256]}],
  "entities": [{"classname": "worldspawn"}]})";

void CollisionTrace(bot_trace_t *trace, const vector3_t start, const vector3_t mins, const vector3_t maxs,
                    const vector3_t end, int, int contentmask) {
  trace_result_t tr;
  CM_BoxTrace(&tr, start, end, mins, maxs, 0, contentmask, 0);
  memset(trace, 0, sizeof(*trace));
  trace->allSolid = tr.allSolid;
  trace->startSolid = tr.startSolid;
  trace->fraction = tr.fraction;
  VectorCopy(tr.endPos, trace->endPos);
  trace->plane = tr.plane;
  trace->surface.flags = tr.surfaceFlags;
  trace->contents = tr.contents;
  trace->entityNum = tr.fraction < 1 ? 1022 : 1023;
}

int CollisionContents(const vector3_t p) { return CM_PointContents(p, 0); }

void QuietPrint(int, const char *, ...) {}

void LoadMap() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  TestEnv_InitHunk(16);
  char dir[] = "/tmp/predictbench.XXXXXX";
  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    exit(1);
  }
  const std::string scene = std::string(dir) + "/scene.json", bsp = std::string(dir) + "/jump.bsp";
  std::ofstream(scene) << kScene;
  BenchEnv_Run("python3 '" OV_SOURCE_DIR "/tools/fixtures/make_map.py' '" + scene + "' '" + bsp + "'");
  std::ifstream in(bsp, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  const std::string bytes = data.str();
  BenchEnv_Run("rm -rf '" + std::string(dir) + "'");
  int checksum;
  CM_LoadMapFromBuffer("maps/jump.bsp", bytes.data(), static_cast<int>(bytes.size()), 0, &checksum);

  memset(&botimport, 0, sizeof(botimport));
  botimport.Print = QuietPrint;
  botimport.Trace = CollisionTrace;
  botimport.PointContents = CollisionContents;
  AAS_InitSettings();
}

void BM_JumpPrediction30Frames(benchmark::State &state) {
  LoadMap();
  const vector3_t origin = {0, 0, 24}, velocity = {300, 0, 0};
  const vector3_t cmdmove = {0, 0, aassettings.phys_jumpvel};
  int frames = 0;
  for (auto _ : state) {
    aasclientmove_t move;
    AAS_PredictClientMovement(&move, -1, origin, -1, 1, velocity, cmdmove, 3, 30, 0.1f, 0, 0, 0);
    frames += move.frames;
    benchmark::DoNotOptimize(move);
  }
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_JumpPrediction30Frames);

}  // namespace

BENCHMARK_MAIN();
