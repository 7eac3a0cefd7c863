// Clustering of a navigation world built in memory: columns of rooms, each
// room open to the rooms above and below it, and a door area between
// neighbouring rooms of adjacent columns, with links both ways across every
// opening. The doors are found as portals, so each column becomes a cluster.
//
// The figure is the time of one clustering call (portal detection, the
// attempts, numbering and statistics) at about 5000 areas; the aim is
// below 100 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "botlib/lib_services.h"
#include "botlib/nav/nav_cluster.h"

namespace {

void QuietPrint(int, const char *, ...) {}
void *HeapGet(int size) { return malloc(size); }
void HeapFree(void *block) { free(block); }

template <typename T>
T *Cleared(size_t count) {
  return static_cast<T *>(GetClearedMemory(static_cast<int>(count * sizeof(T))));
}

// Builds columns x rows rooms and (columns - 1) x rows doors.
void BuildWorld(int columns, int rows) {
  memset(&botimport, 0, sizeof(botimport));
  botimport.Print = QuietPrint;
  botimport.GetMemory = HeapGet;
  botimport.FreeMemory = HeapFree;

  auto room = [&](int c, int r) { return 1 + c * rows + r; };
  auto door = [&](int c, int r) { return 1 + columns * rows + c * rows + r; };
  const int numareas = 1 + columns * rows + (columns - 1) * rows;

  struct Open {
    int area, other, plane;
  };
  std::vector<Open> open;  // each opening once, seen from its lower area
  for (int c = 0; c < columns; c++) {
    for (int r = 0; r < rows; r++) {
      // Planes: x sides of room column c at 4c and 4c + 1, door sides at
      // 4c + 1 and 4c + 4 (the next room's west side); y planes from 1000.
      if (r + 1 < rows) open.push_back({room(c, r), room(c, r + 1), 2 * (1000 + r)});
      if (c + 1 < columns) {
        open.push_back({room(c, r), door(c, r), 2 * (4 * c + 1)});
        open.push_back({room(c + 1, r), door(c, r), 2 * (4 * (c + 1))});
      }
    }
  }

  aasworld_t &w = *aasworld;
  memset(&w, 0, sizeof(w));
  w.numareas = w.numareasettings = numareas;
  w.areas = Cleared<aasarea_t>(numareas);
  w.areasettings = Cleared<aasareasettings_t>(numareas);
  // Faces: one open face per opening, one solid floor per area.
  w.numfaces = static_cast<int>(open.size()) + numareas;
  w.faces = Cleared<aasface_t>(w.numfaces);
  std::vector<std::vector<int>> areaFaces(numareas);
  std::vector<std::vector<int>> links(numareas);
  int f = 1;
  for (const Open &o : open) {
    w.faces[f] = {o.plane, 0, 0, 0, o.area, o.other};
    areaFaces[o.area].push_back(f);
    areaFaces[o.other].push_back(-f);
    links[o.area].push_back(o.other);
    links[o.other].push_back(o.area);
    f++;
  }
  for (int a = 1; a < numareas; a++) {
    w.faces[f] = {2 * 5000 + 1, AAS_FACE_SOLID | AAS_FACE_GROUND, 0, 0, a, 0};
    areaFaces[a].push_back(f++);
  }
  w.faceindexsize = static_cast<int>(open.size() * 2) + numareas - 1;
  w.faceindex = Cleared<aasfaceref_t>(w.faceindexsize);
  size_t reachCount = 1;
  for (const auto &l : links) reachCount += l.size();
  w.reachabilitysize = static_cast<int>(reachCount);
  w.reachability = Cleared<aasreach_t>(reachCount);
  int fi = 0, ri = 1;
  for (int a = 1; a < numareas; a++) {
    w.areas[a].areanum = a;
    w.areas[a].firstface = fi;
    w.areas[a].numfaces = static_cast<int>(areaFaces[a].size());
    for (int ref : areaFaces[a]) w.faceindex[fi++] = ref;
    aasareasettings_t &s = w.areasettings[a];
    s.areaflags = AAS_AREA_GROUNDED;
    s.presencetype = PRESENCETYPE_NORMAL | PRESENCETYPE_CROUCH;
    s.firstreachablearea = ri;
    s.numreachableareas = static_cast<int>(links[a].size());
    for (int to : links[a]) w.reachability[ri++].areanum = to;
  }
  w.loaded = 1;
}

void BM_ClusterWorld(benchmark::State &state) {
  const int columns = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  BuildWorld(columns, rows);
  aasworld_t &w = *aasworld;
  for (auto _ : state) {
    state.PauseTiming();
    for (int a = 1; a < w.numareas; a++) w.areasettings[a].contents = 0;
    w.numclusters = 0;
    state.ResumeTiming();
    AAS_InitClustering();
  }
  if (w.numclusters != columns + 1) state.SkipWithError("unexpected clusters");
  state.counters["areas"] = w.numareas - 1;
  state.counters["clusters"] = w.numclusters - 1;
  state.counters["portals"] = w.numportals - 1;
  AAS_DumpAASData();
}
BENCHMARK(BM_ClusterWorld)->Args({50, 50})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
