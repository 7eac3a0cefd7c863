// The bot library's navigation world: point-to-area lookups and the relinking
// of moving entities into the areas their boxes touch.
//
// The world is a generated navigation file (tools/fixtures/make_nav.py) of a
// floor of 16 x 16 areas of 128 x 128 units in origin space, loaded through a
// small import table of this program's own (memory from malloc, files from
// the disk, printing to nowhere).
//
// PointAreaNum: one lookup, cycling through 4096 points spread over the
// floor (the figure to read is items_per_second).
// RelinkMovingEntities: one frame in which each of 1024 entities of a
// player's size moves 8 units (and so is unlinked and linked again).
#include <benchmark/benchmark.h>

#include <array>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_mirror.h"
#include "botlib/nav/nav_sample.h"

namespace {

constexpr int GRID = 16;
constexpr float CELL = 128;
constexpr int POINT_COUNT = 4096;
constexpr int ENTITY_COUNT = 1024;

std::string dataDir;
FILE *openFile;

void BenchPrint(int, const char *, ...) {}
void *BenchGetMemory(int size) { return malloc(static_cast<size_t>(size)); }
void BenchFreeMemory(void *block) { free(block); }
void *BenchHunkAlloc(int size) { return calloc(1, static_cast<size_t>(size)); }
char *BenchEntityData() {
  static char text[] = "{\n\"classname\" \"worldspawn\"\n}\n";
  return text;
}
void BenchEntityTrace(bot_trace_t *trace, const vector3_t, const vector3_t, const vector3_t, const vector3_t end, int,
                      int) {
  memset(trace, 0, sizeof(*trace));
  trace->fraction = 1;
  VectorCopy(end, trace->endPos);
}

int BenchOpen(const char *path, int *handle, int mode) {
  *handle = 0;
  if (mode != BOTLIB_FS_READ || openFile) return -1;
  openFile = fopen((dataDir + "/" + path).c_str(), "rb");
  if (!openFile) return -1;
  fseek(openFile, 0, SEEK_END);
  const long size = ftell(openFile);
  fseek(openFile, 0, SEEK_SET);
  *handle = 1;
  return static_cast<int>(size);
}
int BenchRead(void *buffer, int length, int) {
  return static_cast<int>(fread(buffer, 1, static_cast<size_t>(length), openFile));
}
int BenchWrite(const void *, int, int) { return 0; }
void BenchClose(int) {
  if (openFile) fclose(openFile);
  openFile = nullptr;
}
int BenchSeek(int, long offset, int) { return fseek(openFile, offset, SEEK_SET) == 0 ? 0 : -1; }

// Writes the grid's navigation file and loads it; aborts when anything fails.
void SetUpWorld() {
  static bool done = false;
  if (done) return;
  done = true;

  char folder[] = "/tmp/ov-navbench-XXXXXX";
  if (!mkdtemp(folder)) abort();
  dataDir = folder;
  std::string scene = "{\"checksum\": \"any\", \"clusters\": true, \"areas\": [";
  for (int y = 0; y < GRID; y++) {
    for (int x = 0; x < GRID; x++) {
      char area[160];
      snprintf(area, sizeof(area), "%s{\"mins\": [%g, %g, 0], \"maxs\": [%g, %g, 64]}", x || y ? ", " : "",
               x * CELL, y * CELL, (x + 1) * CELL, (y + 1) * CELL);
      scene += area;
    }
  }
  scene += "]}";
  const std::string scenePath = dataDir + "/grid.json";
  FILE *f = fopen(scenePath.c_str(), "wb");
  if (!f || fwrite(scene.data(), 1, scene.size(), f) != scene.size() || fclose(f) != 0) abort();
  if (system(("mkdir -p '" + dataDir + "/maps'").c_str()) != 0) abort();
  const std::string cmd = "python3 '" OV_SOURCE_DIR "/tools/fixtures/make_nav.py' '" + scenePath + "' '" + dataDir +
                          "/maps/grid.aas'";
  if (system(cmd.c_str()) != 0) abort();

  botimport.Print = BenchPrint;
  botimport.GetMemory = BenchGetMemory;
  botimport.FreeMemory = BenchFreeMemory;
  botimport.HunkAlloc = BenchHunkAlloc;
  botimport.BSPEntityData = BenchEntityData;
  botimport.EntityTrace = BenchEntityTrace;
  botimport.FS_FOpenFileByMode = BenchOpen;
  botimport.FS_Read = BenchRead;
  botimport.FS_Write = BenchWrite;
  botimport.FS_FCloseFile = BenchClose;
  botimport.FS_Seek = BenchSeek;
  AAS_Setup();
  if (AAS_LoadMap("grid") != BOTLIB_ERR_NONE) abort();
  remove((dataDir + "/maps/grid.aas").c_str());
  remove(scenePath.c_str());
  rmdir((dataDir + "/maps").c_str());
  rmdir(dataDir.c_str());
  AAS_StartFrame(0);
  AAS_StartFrame(0.05f);  // past the first frame, which relinks everything
}

void PointAreaNum(benchmark::State &state) {
  SetUpWorld();
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> xy(1, GRID * CELL - 1), z(1, 63);
  std::vector<std::array<float, 3>> points(POINT_COUNT);
  for (auto &p : points) p = {xy(rng), xy(rng), z(rng)};
  size_t i = 0;
  int sum = 0;
  for (auto _ : state) {
    sum += AAS_PointAreaNum(points[i].data());
    i = (i + 1) & (POINT_COUNT - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PointAreaNum);

void RelinkMovingEntities(benchmark::State &state) {
  SetUpWorld();
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> xy(40, GRID * CELL - 40);
  static aasentitystate_t states[ENTITY_COUNT];
  for (aasentitystate_t &s : states) {
    memset(&s, 0, sizeof(s));
    s.solid = SOLID_BBOX;
    s.origin[0] = xy(rng);
    s.origin[1] = xy(rng);
    s.origin[2] = 32;
    const vector3_t mins = {-15, -15, -24}, maxs = {15, 15, 32};
    VectorCopy(mins, s.mins);
    VectorCopy(maxs, s.maxs);
  }
  float time = 1;
  int step = 0;
  for (auto _ : state) {
    // Back and forth along x, so every entity moves every frame and stays
    // on the floor.
    const float dx = (step++ & 1) ? -8.0f : 8.0f;
    time += 0.05f;
    AAS_StartFrame(time);
    for (int n = 0; n < ENTITY_COUNT; n++) {
      states[n].origin[0] += dx;
      AAS_UpdateEntity(n, &states[n]);
    }
  }
  state.SetItemsProcessed(state.iterations() * ENTITY_COUNT);
  // Links held at the end: all of them came from the heap, none was refused.
  int links = 0;
  for (int n = 0; n < ENTITY_COUNT; n++) {
    for (aasarealink_t *l = aasworld->entities[n].areas; l; l = l->next_area) links++;
  }
  int free = 0;
  for (aasarealink_t *l = aasworld->freelinks; l; l = l->next_ent) free++;
  state.counters["links"] = links;
  state.counters["free_links"] = free;
}
BENCHMARK(RelinkMovingEntities)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
