// Leaf, contents, visibility and area queries.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "cm_fixture.h"
#include "test_env.h"
#include "wire_hash.h"

namespace {

// n cells of 64 units along x from x = -160, each its own cluster and area,
// followed by the given scene keys.
std::string CellScene(int n, const std::string &rest) {
  std::string s = R"({"cells": [)";
  for (int i = 0; i < n; i++) {
    const int x = -160 + 64 * i;
    s += (i ? "," : "") + std::string("{\"mins\": [") + std::to_string(x) + ", -64, -64], \"maxs\": [" +
         std::to_string(x + 64) + ", 64, 64], \"cluster\": " + std::to_string(i) + ", \"area\": " + std::to_string(i) + "}";
  }
  s += "]";
  if (!rest.empty()) s += ", " + rest;
  return s + "}";
}

const char kContentsKeys[] = R"(
  "shaders": [{"name": "solid", "contents": 1}, {"name": "water", "contents": 8}],
  "brushes": [{"mins": [0, 0, 0], "maxs": [40, 40, 40]},
              {"mins": [20, 0, 0], "maxs": [60, 40, 40], "shader": 1},
              {"mins": [10, -5, -5], "maxs": [30, 5, 5], "model": 1}],
  "vis": {"rows": [[0, 1], [1, 2], [2, 3], [3, 4], [4]]})";

class CmQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::string map = MakeMap(CellScene(5, kContentsKeys));
    LoadMapData(map);
  }
  static int ClusterAt(float x, float y, float z) {
    const vector3_t p = {x, y, z};
    return CM_LeafCluster(CM_PointLeafnum(p));
  }
};

TEST_F(CmQuery, PointToLeaf) {
  struct Case {
    float x;
    int cluster;
  } cases[] = {
      {-128, 0}, {-96.01f, 0}, {-96, 1},  // a point on a node plane belongs to its front
      {0, 2},    {159, 4},     {200, -1},
  };
  for (const Case &c : cases) EXPECT_EQ(ClusterAt(c.x, 0, 0), c.cluster) << c.x;

  const vector3_t p = {0, 0, 0};
  c_pointcontents = 0;
  CM_PointLeafnum(p);
  CM_PointContents(p, 0);
  CM_PointContents(p, 1);  // a model needs no descent
  EXPECT_EQ(c_pointcontents, 2);
}

TEST_F(CmQuery, BoxToLeafs) {
  const vector3_t mins = {-150, -10, -10}, maxs = {150, 10, 10};
  int list[16], last = -5;
  ASSERT_EQ(CM_BoxLeafnums(mins, maxs, list, 16, &last), 5);
  // First children first: the front of each plane is the higher x.
  for (int i = 0; i < 5; i++) EXPECT_EQ(CM_LeafCluster(list[i]), 4 - i);
  EXPECT_EQ(last, list[4]);

  // A full list still follows the walk to the last leaf with a cluster.
  int two[2];
  last = -5;
  ASSERT_EQ(CM_BoxLeafnums(mins, maxs, two, 2, &last), 2);
  EXPECT_EQ(two[0], list[0]);
  EXPECT_EQ(two[1], list[1]);
  EXPECT_EQ(last, list[4]);

  // Outside every cell: no leaf has a cluster.
  const vector3_t omins = {180, -10, -10}, omaxs = {190, 10, 10};
  EXPECT_GE(CM_BoxLeafnums(omins, omaxs, list, 16, &last), 1);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(CM_LeafCluster(list[0]), -1);
}

TEST_F(CmQuery, BoxToBrushes) {
  clip_brush_t *list[8];
  const vector3_t mins = {10, 10, 10}, maxs = {50, 20, 20};
  ASSERT_EQ(CM_BoxBrushes(mins, maxs, list, 8), 2);  // each brush once, whatever leafs hold it
  EXPECT_NE(list[0], list[1]);
  // Touching a brush's face is no overlap.
  const vector3_t tmins = {60, 10, 10}, tmaxs = {70, 20, 20};
  EXPECT_EQ(CM_BoxBrushes(tmins, tmaxs, list, 8), 0);
  EXPECT_EQ(CM_BoxBrushes(mins, maxs, list, 1), 1);
}

// The leaves and brushes of many random boxes, pinned as a hash recorded
// before the walk read axial planes itself: corners on the node planes and
// brush faces, boxes turned inside out, signed zeros, infinities and NaN.
TEST_F(CmQuery, BoxWalksOverRandomBoxesArePinned) {
  std::mt19937 rng(22004);
  static const float kEdges[] = {-160, -96, -32, 0, 20, 32, 40, 60, 96, 160, 64, -64, 5, -5};
  auto coordinate = [&]() -> float {
    const unsigned r = rng() % 100;
    if (r < 40) return kEdges[rng() % (sizeof(kEdges) / sizeof(kEdges[0]))];
    if (r < 43) return -0.0f;
    if (r < 45) return INFINITY;
    if (r < 47) return -INFINITY;
    if (r < 49) return NAN;
    return (float)((int)(rng() % 4001) - 2000) * 0.1f;
  };
  Hash hash;
  for (int round = 0; round < 20000; round++) {
    vector3_t mins, maxs;
    for (int i = 0; i < 3; i++) {
      mins[i] = coordinate();
      maxs[i] = rng() % 4 ? mins[i] + (float)(rng() % 200) : coordinate();
    }
    int leafs[8], last = -5;
    const int count = CM_BoxLeafnums(mins, maxs, leafs, 1 + (int)(rng() % 8), &last);
    hash.Add(count);
    hash.Add(last);
    hash.Add(leafs, sizeof(int) * (size_t)count);
    clip_brush_t *brushes[4];
    const int brushCount = CM_BoxBrushes(mins, maxs, brushes, 1 + (int)(rng() % 4));
    hash.Add(brushCount);
    for (int i = 0; i < brushCount; i++) hash.Add(brushes[i]->bounds, sizeof(brushes[i]->bounds));
  }
  EXPECT_EQ(hash.h, 0xfca64832f86d84a8ull) << std::hex << hash.h;
}

TEST_F(CmQuery, PointContents) {
  struct Case {
    vector3_t p;
    clip_handle_t model;
    int contents;
  } cases[] = {
      {{30, 20, 20}, 0, 9},  // inside two overlapping brushes
      {{10, 10, 10}, 0, 1},  {{50, 20, 20}, 0, 8}, {{100, 0, 0}, 0, 0},
      {{20, 0, 0}, 1, 1},    {{30, 0, 0}, 1, 1},  // on a side is inside
      {{30.01f, 0, 0}, 1, 0}, {{30, 20, 20}, 1, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(CM_PointContents(c.p, c.model), c.contents) << c.p[0] << " " << c.model;
}

TEST_F(CmQuery, TransformedPointContents) {
  const vector3_t origin = {500, 0, 0};
  const vector3_t boxMins = {-40, -2, -2}, boxMaxs = {40, 2, 2};
  struct Case {
    vector3_t p;
    clip_handle_t model;
    vector3_t angles;
    int contents;
  } cases[] = {
      {{520, 0, 0}, 1, {0, 0, 0}, 1},
      {{500, 20, 0}, 1, {0, 0, 0}, 0},
      {{500, 20, 0}, 1, {0, 90, 0}, 1},  // yaw turns the model's x onto the world's y
      {{520, 0, 0}, 1, {0, 90, 0}, 0},
      {{500, 0, -20}, 1, {90, 0, 0}, 1},  // pitch turns it downwards
      // The temporary box and capsule are never turned.
      {{520, 0, 0}, TEMP_BOX_HANDLE, {0, 90, 0}, CONTENT_FLAG_BODY},
      {{500, 20, 0}, TEMP_BOX_HANDLE, {0, 90, 0}, 0},
      {{500, 20, 0}, TEMP_CAPSULE_HANDLE, {0, 90, 0}, 0},
  };
  for (const Case &c : cases) {
    CM_TempBoxModel(boxMins, boxMaxs, c.model == TEMP_CAPSULE_HANDLE);
    c_pointcontents = 0;
    EXPECT_EQ(CM_TransformedPointContents(c.p, c.model, origin, c.angles), c.contents)
        << c.p[0] << " " << c.p[1] << " " << c.p[2] << " model " << c.model << " yaw " << c.angles[1];
    EXPECT_EQ(c_pointcontents, 0);
  }
}

TEST_F(CmQuery, ClusterVisibility) {
  EXPECT_EQ(cm.vised, 1);
  struct Case {
    int cluster;
    byte row;
  } cases[] = {{0, 0x03}, {2, 0x0C}, {4, 0x10}, {-1, 0x03}, {5, 0x03}};
  for (const Case &c : cases) EXPECT_EQ(CM_ClusterPVS(c.cluster)[0], c.row) << c.cluster;

  // Without visibility data every cluster gets the all-visible row.
  LoadMapData(MakeMap(CellScene(3, "")));
  EXPECT_EQ(cm.vised, 0);
  EXPECT_EQ(CM_ClusterPVS(2), cm.visibility);
  EXPECT_EQ(CM_ClusterPVS(2)[0], 0xFF);
}

class CmAreas : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::string map = MakeMap(CellScene(10, ""));
    LoadMapData(map);
    Cvar_Set("cm_noAreas", "0");
  }
  void TearDown() override { Cvar_Set("cm_noAreas", "0"); }
  static std::string Bits(int area) {
    byte buf[MAX_MAP_AREA_BYTES] = {};
    const int n = CM_WriteAreaBits(buf, area);
    std::string s;
    for (int i = 0; i < n; i++) s += std::to_string(buf[i]) + (i + 1 < n ? "," : "");
    return s;
  }
};

TEST_F(CmAreas, PortalsJoinAndSplitGroups) {
  ASSERT_EQ(cm.numAreas, 10);
  for (int i = 0; i < 10; i++) EXPECT_EQ(cm.areas[i].floodNum, i + 1);  // each area its own group
  EXPECT_EQ(Bits(2), "4,0");
  EXPECT_EQ(Bits(-1), "255,255");

  CM_AdjustAreaPortalState(2, 5, 1);
  EXPECT_TRUE(CM_AreasConnected(2, 5));
  EXPECT_TRUE(CM_AreasConnected(5, 2));
  EXPECT_FALSE(CM_AreasConnected(2, 3));
  EXPECT_EQ(Bits(5), "36,0");
  CM_AdjustAreaPortalState(2, 5, 0);
  EXPECT_FALSE(CM_AreasConnected(2, 5));
  CM_AdjustAreaPortalState(2, 5, 0);  // closing a closed portal changes nothing
  EXPECT_FALSE(CM_AreasConnected(2, 5));
  EXPECT_EQ(cm.areaPortals[2 * 10 + 5], 0);

  // Opened twice, closed twice.
  CM_AdjustAreaPortalState(8, 9, 1);
  CM_AdjustAreaPortalState(9, 8, 1);
  CM_AdjustAreaPortalState(8, 9, 0);
  EXPECT_TRUE(CM_AreasConnected(8, 9));
  CM_AdjustAreaPortalState(9, 8, 0);
  EXPECT_FALSE(CM_AreasConnected(8, 9));

  // Groups flood through chains and are numbered by their lowest area.
  CM_AdjustAreaPortalState(7, 3, 1);
  CM_AdjustAreaPortalState(7, 9, 1);
  EXPECT_TRUE(CM_AreasConnected(3, 9));
  const int groups[10] = {1, 2, 3, 4, 5, 6, 7, 4, 8, 4};
  for (int i = 0; i < 10; i++) EXPECT_EQ(cm.areas[i].floodNum, groups[i]) << i;
  EXPECT_EQ(Bits(9), "136,2");

  CM_AdjustAreaPortalState(-1, 3, 1);  // no area: nothing happens
  EXPECT_FALSE(CM_AreasConnected(-1, 3));
  Cvar_Set("cm_noAreas", "1");
  EXPECT_TRUE(CM_AreasConnected(-1, 3));
  EXPECT_TRUE(CM_AreasConnected(0, 1));
  EXPECT_EQ(Bits(0), "255,255");
}

TEST_F(CmAreas, BadAreaNumbers) {
  struct Case {
    std::function<void()> call;
    const char *message;
  } cases[] = {
      {[] { CM_AreasConnected(10, 0); }, "area >= cm.numAreas"},
      {[] { CM_AreasConnected(0, 10); }, "area >= cm.numAreas"},
      {[] { CM_AdjustAreaPortalState(0, 10, 1); }, "CM_ChangeAreaPortalState: bad area number"},
      {[] { CM_AdjustAreaPortalState(10, 0, 0); }, "CM_ChangeAreaPortalState: bad area number"},
  };
  for (const Case &c : cases) {
    std::string message;
    TestEnv_Capture([&] {
      if (TestEnv_Drops(c.call)) message = com_errorMessage;
    });
    EXPECT_EQ(message, c.message);
  }
}

TEST(CmNoMap, QueriesGiveEmptyAnswers) {
  CmTestEnv();
  CM_ClearMap();
  const vector3_t p = {1, 2, 3};
  int list[4], last = -1;
  EXPECT_EQ(CM_PointLeafnum(p), 0);
  EXPECT_EQ(CM_PointContents(p, 0), 0);
  EXPECT_EQ(CM_BoxLeafnums(p, p, list, 4, &last), 0);
  EXPECT_EQ(last, 0);
  trace_result_t tr;
  const vector3_t end = {100, 2, 3};
  CM_TempBoxModel(p, end, 0);
  CM_BoxTrace(&tr, p, end, nullptr, nullptr, TEMP_BOX_HANDLE, -1, 0);
  EXPECT_EQ(tr.fraction, 1.0f);
  EXPECT_EQ(tr.endPos[0], 0.0f);
  EXPECT_EQ(tr.allSolid + tr.startSolid + tr.contents, 0);
}

// ---------------------------------------------------------------------------
// A point's walk to its leaf may start below the root, at the node its cell
// of the walk grid holds; it must find the leaf the walk from the root
// finds.
// ---------------------------------------------------------------------------
// The leaf and contents of p from its cell and from the root; empty when
// they agree.
std::string WalkStartDiffers(const vector3_t p) {
  cm_walkFromRoot = 1;
  const int leaf = CM_PointLeafnum(p), contents = CM_PointContents(p, 0);
  cm_walkFromRoot = 0;
  const int cellLeaf = CM_PointLeafnum(p), cellContents = CM_PointContents(p, 0);
  if (leaf == cellLeaf && contents == cellContents) return "";
  return "leaf " + std::to_string(cellLeaf) + " contents " + std::to_string(cellContents) + " from the cell, leaf " +
         std::to_string(leaf) + " contents " + std::to_string(contents) + " from the root";
}

// Brushes one to a leaf, one of them with a slanted side, and a tree with
// slanted nodes.
const char kWalkScene[] = R"({
  "shaders": [{"name": "solid", "contents": 1}, {"name": "water", "contents": 8}],
  "brushes": [
    {"mins": [-512, -512, -16], "maxs": [512, 512, 0]},
    {"mins": [64.4, -128, 0], "maxs": [96, 128, 128]},
    {"mins": [-200, -64, 0], "maxs": [-100, 64, 100], "planes": [{"normal": [1, 0, 1], "dist": -70.71067811865476}]},
    {"mins": [-50, 200, 0], "maxs": [50, 300, 100], "shader": 1},
    {"mins": [200, -32, 0], "maxs": [232, 32, 64]},
    {"mins": [300, -32, 0], "maxs": [332, 32, 64]},
    {"mins": [-400, 300, 0], "maxs": [-380, 320, 200]}],
  "leaf_size": 1
})";
// The grid's cells are 32 units wide from a multiple of 32: a face at
// x = 64.4 lies a little inside a cell.

TEST(CmPointWalkStart, PointsFromTheirCellFindTheLeafOfTheRoot) {
  LoadMapData(TiltNodes(MakeMap(kWalkScene)));
  ASSERT_GT(cm.numNodes, 4);
  ASSERT_GT(cm.walkGrid.count[0], 1);
  // Node 1 is slanted: points just in front of and behind its plane.
  const plane_t *slanted = cm.nodes[1].plane;
  ASSERT_GE(slanted->type, 3);
  vector3_t onPlane;
  VectorScale(slanted->normal, slanted->dist, onPlane);
  const float nan = NAN, inf = INFINITY;
  struct Case {
    const char *what;
    vector3_t p;
    enum { CELL, ROOT, EITHER } walk;  // where the grid starts it
  } cases[] = {
      {"in the open", {-300, -300, 200}, Case::CELL},
      {"inside a brush", {210, 10, 30}, Case::CELL},
      {"inside the water", {0, 250, 50}, Case::EITHER},
      {"on a cell edge", {-256, -320, 128}, Case::CELL},
      {"on a brush's face", {64.4f, 0, 50}, Case::EITHER},
      {"in front of a face near a cell edge", {64.6f, 0, 50}, Case::EITHER},
      {"behind a face near a cell edge", {64.2f, 0, 50}, Case::EITHER},
      {"just behind a face on a cell edge", {64.02f, 0, 50}, Case::EITHER},
      {"in the cell below that edge", {63.9f, 0, 50}, Case::EITHER},
      {"outside the grid", {5000, 0, 50}, Case::ROOT},
      {"below the grid", {0, 0, -5000}, Case::ROOT},
      {"not a number", {nan, 10, 30}, Case::ROOT},
      {"infinite", {10, -inf, 30}, Case::ROOT},
      {"huge", {3e38f, 10, 30}, Case::ROOT},
      {"on the slanted plane", {}, Case::EITHER},
      {"a little in front of the slanted plane", {}, Case::EITHER},
      {"a little behind the slanted plane", {}, Case::EITHER},
  };
  const size_t n = std::size(cases);
  const float offsets[] = {0, 0.01f, -0.01f};
  for (int k = 0; k < 3; k++) VectorMA(onPlane, offsets[k], slanted->normal, cases[n - 3 + k].p);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.walk == Case::CELL) {
      EXPECT_NE(CM_PointWalkStart(c.p), 0);
    } else if (c.walk == Case::ROOT) {
      EXPECT_EQ(CM_PointWalkStart(c.p), 0);
    }
    EXPECT_EQ(WalkStartDiffers(c.p), "");
  }
}

// Random points through random brushes under a tree with slanted nodes,
// and points at distances from slanted node planes around the safety
// margin.
TEST(CmPointWalkStart, RandomPointsFromTheirCellFindTheLeafOfTheRoot) {
  std::mt19937 rng(2468);
  std::uniform_real_distribution<float> pos(-560, 560), z(-40, 280), size(8, 96);
  std::string brushes;
  for (int i = 0; i < 80; i++) {
    const float x = pos(rng), y = pos(rng), h = z(rng);
    char buf[256];
    snprintf(buf, sizeof(buf), R"(%s{"mins": [%.2f, %.2f, %.2f], "maxs": [%.2f, %.2f, %.2f], "shader": %d})",
             i ? "," : "", x, y, h, x + size(rng), y + size(rng), h + size(rng), i % 5 == 0 ? 1 : 0);
    brushes += buf;
  }
  LoadMapData(TiltNodes(MakeMap(R"({"shaders": [{"name": "solid", "contents": 1}, {"name": "water", "contents": 8}],
                                    "brushes": [)" + brushes + "]}")));
  int differ = 0, fromCell = 0, total = 0;
  auto check = [&](const vector3_t p) {
    total++;
    fromCell += CM_PointWalkStart(p) != 0;
    const std::string d = WalkStartDiffers(p);
    if (!d.empty() && differ++ < 5) ADD_FAILURE() << d << " at " << p[0] << "," << p[1] << "," << p[2];
  };
  for (int i = 0; i < 20000; i++) {
    const vector3_t p = {pos(rng), pos(rng), z(rng)};
    check(p);
  }
  const float distances[] = {-1.6f, -0.6f, -0.3f, -0.01f, 0, 0.01f, 0.3f, 0.6f, 1.6f};
  for (int i = 0; i < cm.numNodes; i++) {
    const plane_t *p = cm.nodes[i].plane;
    if (p->type < 3) continue;
    for (int j = 0; j < 36; j++) {
      const vector3_t base = {pos(rng), pos(rng), z(rng)};
      vector3_t q;
      VectorMA(base, distances[j % 9] - (DotProduct(base, p->normal) - p->dist), p->normal, q);
      check(q);
    }
  }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(fromCell, total / 2);  // the grid does start walks below the root
}

}  // namespace
