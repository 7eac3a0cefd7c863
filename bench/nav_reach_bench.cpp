// Cost of the reachability computation on generated grid worlds of 250, 1000
// and 4000 areas (rooms of 128 x 128 x 128 units side by side, every room
// open to its neighbours): the processor time of each pair slice (one
// library frame of the computation) with its 95th percentile and maximum,
// and of the storing frame (per-area ledges, the map-entity kinds, the
// statistics and the store); and, apart, a straight-up jump pad in a pit
// under the first room steering onto the rooms' floors. The world is built
// in memory; the engine trace of the standing box is the area tree's trace
// of the origin (the areas are where an origin can be).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_reach_entities.h"
#include "shared/y_vector.h"

namespace {

constexpr float kCell = 128;

double CpuMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

void QuietPrint(int, const char *, ...) {}
void *Allocate(int size) { return malloc(size); }
void Release(void *block) { free(block); }
char *NoEntities() {
  static char text[] = "{\n\"classname\" \"worldspawn\"\n}\n";
  return text;
}
// A push from the pad (model 1, the pit's bottom) to a point 520 above its
// centre: 912 units a second straight up.
char *PadEntities() {
  static char text[] =
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"trigger_push\"\n\"model\" \"*1\"\n\"target\" \"up\"\n}\n"
      "{\n\"classname\" \"target_position\"\n\"targetname\" \"up\"\n\"origin\" \"64 64 400\"\n}\n";
  return text;
}
void PadModel(int, const vector3_t, vector3_t mins, vector3_t maxs, vector3_t origin) {
  VectorSet(mins, 0, 0, -128);
  VectorSet(maxs, 128, 128, -112);
  VectorClear(origin);
}
int NoContents(const vector3_t) { return 0; }

void AreaTrace(bot_trace_t *trace, const vector3_t start, const vector3_t, const vector3_t, const vector3_t end, int,
               int) {
  memset(trace, 0, sizeof(*trace));
  const aasboxtrace_t t = AAS_TraceClientBBox(start, end, PRESENCETYPE_NORMAL, -1);
  trace->startSolid = trace->allSolid = t.startsolid;
  trace->fraction = t.fraction;
  VectorCopy(t.endpos, trace->endPos);
  if (t.fraction < 1) {
    VectorCopy(aasworld->planes[t.planenum].normal, trace->plane.normal);
    trace->plane.dist = aasworld->planes[t.planenum].dist;
  }
}

// The arrays of a grid world, in the layout of the navigation file.
struct Grid {
  std::vector<aasvertex_t> vertexes;
  std::vector<aasplane_t> planes;
  std::vector<aasedge_t> edges{aasedge_t{{0, 0}}};
  std::vector<int> edgeindex;
  std::vector<aasface_t> faces{aasface_t{}};
  std::vector<int> faceindex;
  std::vector<aasarea_t> areas{aasarea_t{}};
  std::vector<aasareasettings_t> settings{aasareasettings_t{}};
  std::vector<aasnode_t> nodes{aasnode_t{}};
  std::map<std::tuple<float, float, float>, int> vertexIndex;
  std::map<std::pair<int, float>, int> planeIndex;
  std::map<std::pair<int, int>, int> edgeIndex;
  int w = 0, h = 0;
  int pad = 0;  // the jump-pad area in the pit under room (0, 0), or 0

  int Vertex(float x, float y, float z) {
    const auto key = std::make_tuple(x, y, z);
    auto it = vertexIndex.find(key);
    if (it != vertexIndex.end()) return it->second;
    vertexes.push_back(aasvertex_t{{x, y, z}});
    return vertexIndex[key] = static_cast<int>(vertexes.size()) - 1;
  }
  // The plane of +axis at dist; the opposite plane is the number XOR 1.
  int Plane(int axis, float dist) {
    const auto key = std::make_pair(axis, dist);
    auto it = planeIndex.find(key);
    if (it != planeIndex.end()) return it->second;
    aasplane_t p{};
    p.normal[axis] = 1;
    p.dist = dist;
    p.type = axis;
    planes.push_back(p);
    aasplane_t n = p;
    VectorNegate(p.normal, n.normal);
    n.dist = -dist;
    planes.push_back(n);
    return planeIndex[key] = static_cast<int>(planes.size()) - 2;
  }
  int Edge(int a, int b) {
    const auto key = std::make_pair(std::min(a, b), std::max(a, b));
    auto it = edgeIndex.find(key);
    int e;
    if (it != edgeIndex.end()) {
      e = it->second;
    } else {
      edges.push_back(aasedge_t{{a, b}});
      e = edgeIndex[key] = static_cast<int>(edges.size()) - 1;
    }
    return edges[e].v[0] == a ? e : -e;
  }
  // A rectangle whose edges run clockwise seen from where the stored normal
  // points: for each edge a -> b, (b - a) x normal points into the face.
  int Face(int planenum, int flags, std::vector<std::array<float, 3>> corners, int front, int back) {
    const float *normal = planes[planenum].normal;
    vector3_t centre = {0, 0, 0};
    for (const auto &c : corners) {
      for (int k = 0; k < 3; k++) centre[k] += c[k] / static_cast<float>(corners.size());
    }
    vector3_t d, sep, to;
    for (int k = 0; k < 3; k++) d[k] = corners[1][k] - corners[0][k];
    CrossProduct(d, normal, sep);
    for (int k = 0; k < 3; k++) to[k] = centre[k] - corners[0][k];
    if (DotProduct(to, sep) < 0) std::reverse(corners.begin(), corners.end());
    aasface_t f{};
    f.planenum = planenum;
    f.faceflags = flags;
    f.numedges = static_cast<int>(corners.size());
    f.firstedge = static_cast<int>(edgeindex.size());
    f.frontarea = front;
    f.backarea = back;
    for (size_t i = 0; i < corners.size(); i++) {
      const auto &a = corners[i], &b = corners[(i + 1) % corners.size()];
      edgeindex.push_back(Edge(Vertex(a[0], a[1], a[2]), Vertex(b[0], b[1], b[2])));
    }
    faces.push_back(f);
    return static_cast<int>(faces.size()) - 1;
  }
  int Area(int x, int y) const { return y * w + x + 1; }

  int Node(int planenum, int front, int back) {
    nodes.push_back(aasnode_t{planenum, {front, back}});
    return static_cast<int>(nodes.size()) - 1;
  }
  // The tree over cells [x0, x1) x [y0, y1): halves on cell sides, then
  // the floor and ceiling of the one cell left.
  int Tree(int x0, int x1, int y0, int y1) {
    if (x1 - x0 > 1 || y1 - y0 > 1) {
      const int num = Node(0, 0, 0);
      if (x1 - x0 >= y1 - y0) {
        const int mid = (x0 + x1) / 2;
        nodes[num].planenum = Plane(0, mid * kCell);
        const int front = Tree(mid, x1, y0, y1), back = Tree(x0, mid, y0, y1);
        nodes[num].children[0] = front;
        nodes[num].children[1] = back;
      } else {
        const int mid = (y0 + y1) / 2;
        nodes[num].planenum = Plane(1, mid * kCell);
        const int front = Tree(x0, x1, mid, y1), back = Tree(x0, x1, y0, mid);
        nodes[num].children[0] = front;
        nodes[num].children[1] = back;
      }
      return num;
    }
    const int ceiling = Node(Plane(2, kCell), 0, -Area(x0, y0));
    const int below = (pad && x0 == 0 && y0 == 0) ? Node(Plane(2, -kCell), -pad, 0) : 0;
    return Node(Plane(2, 0), ceiling, below);
  }

  void Build(int width, int height, bool withPad) {
    w = width;
    h = height;
    if (withPad) pad = w * h + 1;
    Node(Plane(0, 0), 0, 0);  // root: node 1
    struct Side {
      int axis, dx, dy;
      float dist;
    };
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        const int area = Area(x, y);
        const float x0 = x * kCell, x1 = x0 + kCell, y0 = y * kCell, y1 = y0 + kCell;
        aasarea_t a{};
        a.areanum = area;
        a.firstface = static_cast<int>(faceindex.size());
        VectorSet(a.mins, x0, y0, 0);
        VectorSet(a.maxs, x1, y1, kCell);
        VectorSet(a.center, x0 + kCell / 2, y0 + kCell / 2, kCell / 2);
        areas.push_back(a);
        aasareasettings_t s{};
        s.areaflags = AAS_AREA_GROUNDED;
        s.presencetype = PRESENCETYPE_NORMAL | PRESENCETYPE_CROUCH;
        settings.push_back(s);
      }
    }
    // Faces, each written once; then every area's references.
    std::vector<std::vector<int>> refs(areas.size());
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        const int area = Area(x, y);
        const float x0 = x * kCell, x1 = x0 + kCell, y0 = y * kCell, y1 = y0 + kCell;
        refs[area].push_back(Face(Plane(2, 0), AAS_FACE_GROUND | AAS_FACE_SOLID,
                                  {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}}, area, 0));
        refs[area].push_back(Face(Plane(2, kCell) ^ 1, AAS_FACE_SOLID,
                                  {{x0, y0, kCell}, {x1, y0, kCell}, {x1, y1, kCell}, {x0, y1, kCell}}, area, 0));
        const Side sides[4] = {{0, -1, 0, x0}, {0, 1, 0, x1}, {1, 0, -1, y0}, {1, 0, 1, y1}};
        for (const Side &s : sides) {
          const int nx = x + s.dx, ny = y + s.dy;
          std::vector<std::array<float, 3>> corners;
          if (s.axis == 0) {
            corners = {{s.dist, y0, 0}, {s.dist, y1, 0}, {s.dist, y1, kCell}, {s.dist, y0, kCell}};
          } else {
            corners = {{x0, s.dist, 0}, {x1, s.dist, 0}, {x1, s.dist, kCell}, {x0, s.dist, kCell}};
          }
          const bool low = s.dx < 0 || s.dy < 0;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) {
            // Solid: the normal points into this area.
            refs[area].push_back(Face(Plane(s.axis, s.dist) ^ (low ? 0 : 1), AAS_FACE_SOLID, corners, area, 0));
          } else if (!low) {
            // Shared with the neighbour beyond: +axis points into it.
            const int other = Area(nx, ny);
            const int f = Face(Plane(s.axis, s.dist), 0, corners, other, area);
            refs[area].push_back(-f);
            refs[other].push_back(f);
          }
        }
      }
    }
    if (pad) {
      aasarea_t a{};
      a.areanum = pad;
      a.firstface = static_cast<int>(faceindex.size());
      VectorSet(a.mins, 0, 0, -kCell);
      VectorSet(a.maxs, kCell, kCell, 0);
      VectorSet(a.center, kCell / 2, kCell / 2, -kCell / 2);
      areas.push_back(a);
      aasareasettings_t s{};
      s.contents = AAS_CONTENTS_JUMPPAD;
      s.presencetype = PRESENCETYPE_NORMAL | PRESENCETYPE_CROUCH;
      settings.push_back(s);
      refs.emplace_back();
    }
    for (size_t area = 1; area < areas.size(); area++) {
      areas[area].firstface = static_cast<int>(faceindex.size());
      areas[area].numfaces = static_cast<int>(refs[area].size());
      faceindex.insert(faceindex.end(), refs[area].begin(), refs[area].end());
    }
    // Node 1 bounds the grid on all four sides before the cells' tree.
    const int inside = Tree(0, w, 0, h);
    const int maxy = Node(Plane(1, h * kCell), 0, inside);
    const int miny = Node(Plane(1, 0), maxy, 0);
    const int maxx = Node(Plane(0, w * kCell), 0, miny);
    nodes[1] = aasnode_t{Plane(0, 0), {maxx, 0}};
  }
};

template <typename T>
T *Copy(const std::vector<T> &v, int *count) {
  *count = static_cast<int>(v.size());
  T *out = static_cast<T *>(GetClearedMemory(static_cast<int>(v.size() * sizeof(T)) + 1));
  memcpy(out, v.data(), v.size() * sizeof(T));
  return out;
}

// Loads a grid world of the given number of rooms (with the jump pad when
// asked) and prepares a new computation on it.
void StartComputation(int numareas, bool withPad = false) {
  static int loadedAreas = -1;
  static bool loadedPad = false;
  if (loadedAreas != numareas || loadedPad != withPad) {
    memset(&botimport, 0, sizeof(botimport));
    botimport.Print = QuietPrint;
    botimport.GetMemory = Allocate;
    botimport.FreeMemory = Release;
    botimport.BSPEntityData = withPad ? PadEntities : NoEntities;
    botimport.BSPModelMinsMaxsOrigin = PadModel;
    botimport.Trace = AreaTrace;
    botimport.PointContents = NoContents;
    AAS_DumpAASData();
    AAS_InitSettings();
    AAS_LoadBSPFile();
    // The most nearly square grid of exactly that many rooms.
    int width = 1;
    for (int d = 1; d * d <= numareas; d++) {
      if (numareas % d == 0) width = d;
    }
    const int height = numareas / width;
    Grid grid;
    grid.Build(width, height, withPad);
    aasworld->vertexes = Copy(grid.vertexes, &aasworld->numvertexes);
    aasworld->planes = Copy(grid.planes, &aasworld->numplanes);
    aasworld->edges = Copy(grid.edges, &aasworld->numedges);
    aasworld->edgeindex = Copy(grid.edgeindex, &aasworld->edgeindexsize);
    aasworld->faces = Copy(grid.faces, &aasworld->numfaces);
    aasworld->faceindex = Copy(grid.faceindex, &aasworld->faceindexsize);
    aasworld->areas = Copy(grid.areas, &aasworld->numareas);
    aasworld->areasettings = Copy(grid.settings, &aasworld->numareasettings);
    aasworld->nodes = Copy(grid.nodes, &aasworld->numnodes);
    aasworld->loaded = 1;
    AAS_InitAASLinkHeap();
    AAS_InitAASLinkedEntities();
    loadedAreas = numareas;
    loadedPad = withPad;
  }
  AAS_FreeReachabilityWork();
  if (aasworld->reachability) FreeMemory(aasworld->reachability);
  aasworld->reachability = nullptr;
  aasworld->reachabilitysize = 0;
  AAS_InitReachability();
}

bool PairsDone() { return aasworld->reachabilityprogress >= aasworld->numareas; }

void BM_ReachabilitySlice(benchmark::State &state) {
  StartComputation(static_cast<int>(state.range(0)));
  std::vector<double> slices;
  for (auto _ : state) {
    if (PairsDone()) {
      state.PauseTiming();
      // The storing frame, then a new computation.
      AAS_ContinueInitReachability(0);
      StartComputation(static_cast<int>(state.range(0)));
      state.ResumeTiming();
    }
    const double t0 = CpuMilliseconds();
    AAS_ContinueInitReachability(0);
    slices.push_back(CpuMilliseconds() - t0);
  }
  std::sort(slices.begin(), slices.end());
  if (!slices.empty()) {
    state.counters["p95_ms"] = slices[slices.size() * 95 / 100];
    state.counters["max_ms"] = slices.back();
  }
  state.counters["areas"] = aasworld->numareas - 1;
}
BENCHMARK(BM_ReachabilitySlice)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_ReachabilityStoringFrame(benchmark::State &state) {
  int links = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StartComputation(static_cast<int>(state.range(0)));
    while (aasworld->reachabilityprogress <= aasworld->numareas) AAS_ContinueInitReachability(0);
    state.ResumeTiming();
    AAS_ContinueInitReachability(0);
    links = aasworld->reachabilitysize - 1;
  }
  state.counters["links"] = links;
}
BENCHMARK(BM_ReachabilityStoringFrame)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_JumpPadSteering(benchmark::State &state) {
  StartComputation(static_cast<int>(state.range(0)), true);
  int links = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StartComputation(static_cast<int>(state.range(0)), true);
    const int before = reach_jumppad;
    state.ResumeTiming();
    AAS_Reachability_JumpPad();
    links = reach_jumppad - before;
  }
  state.counters["links"] = links;
}
BENCHMARK(BM_JumpPadSteering)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
