// Box, point and capsule traces against brushes and inline models.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "cm_fixture.h"
#include "test_env.h"

namespace {

const char kTraceScene[] = R"({
  "shaders": [{"name": "solid", "contents": 1}, {"name": "slick", "surface": 2, "contents": 1},
              {"name": "water", "contents": 8}],
  "brushes": [
    {"mins": [-512, -512, -16], "maxs": [512, 512, 0], "sides": [0, 0, 0, 0, 0, 1]},
    {"mins": [64, -128, 0], "maxs": [96, 128, 128]},
    {"mins": [-200, -64, 0], "maxs": [-100, 64, 100], "planes": [{"normal": [1, 0, 1], "dist": -70.71067811865476}]},
    {"mins": [-50, 200, 0], "maxs": [50, 300, 100], "shader": 2},
    {"mins": [200, -32, 0], "maxs": [232, 32, 64]},
    {"mins": [300, -32, 0], "maxs": [332, 32, 64]},
    {"mins": [0, 0, 0], "maxs": [8, 64, 64], "model": 1}]
})";

const float kSqrtHalf = std::sqrt(0.5f);

class CmTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::string map = MakeMap(kTraceScene);
    LoadMapData(map);
    Cvar_Set("cm_optimize", "1");
  }
  static trace_result_t Box(const vector3_t start, const vector3_t end, float half, int mask = -1, int capsule = 0,
                            clip_handle_t model = 0) {
    const vector3_t mins = {-half, -half, -half}, maxs = {half, half, half};
    trace_result_t tr;
    CM_BoxTrace(&tr, start, end, half ? mins : nullptr, half ? maxs : nullptr, model, mask, capsule);
    return tr;
  }
};

// A clipped trace keeps TRACE_CLIP_EPSILON from the surface along its
// normal, for points, boxes and capsules alike.
TEST_F(CmTrace, StopsInFrontOfAWall) {
  struct Case {
    const char *what;
    float half;
    int capsule;
  } cases[] = {{"point", 0, 0}, {"box", 16, 0}, {"capsule", 16, 1}};
  for (const Case &c : cases) {
    const vector3_t start = {0, 0, 40}, end = {200, 0, 40};
    const trace_result_t tr = Box(start, end, c.half, -1, c.capsule);
    EXPECT_NEAR(64 - (tr.endPos[0] + c.half), TRACE_CLIP_EPSILON, 1e-3) << c.what;
    EXPECT_NEAR(tr.fraction, (64 - c.half - TRACE_CLIP_EPSILON) / 200, 1e-6) << c.what;
    EXPECT_EQ(tr.endPos[1], 0.0f);
    EXPECT_EQ(tr.plane.normal[0], -1.0f) << c.what;
    EXPECT_EQ(tr.plane.dist, -64.0f);
    EXPECT_EQ(tr.contents, 1);
    EXPECT_EQ(tr.allSolid + tr.startSolid, 0);
  }

  // Down onto the floor, whose top side has its own surface flags.
  const vector3_t start = {0, -100, 40}, end = {0, -100, -40};
  const trace_result_t tr = Box(start, end, 0);
  EXPECT_NEAR(tr.endPos[2], TRACE_CLIP_EPSILON, 1e-4);
  EXPECT_EQ(tr.plane.normal[2], 1.0f);
  EXPECT_EQ(tr.plane.type, PLANE_Z);
  EXPECT_EQ(tr.surfaceFlags, 2);
}

TEST_F(CmTrace, NothingHitReachesTheEndExactly) {
  const vector3_t start = {0.1f, -100.3f, 40.7f}, end = {10.9f, -90.1f, 41.3f};
  const trace_result_t tr = Box(start, end, 8);
  trace_result_t empty;
  memset(&empty, 0, sizeof(empty));
  empty.fraction = 1;
  VectorCopy(end, empty.endPos);
  EXPECT_EQ(memcmp(&tr, &empty, sizeof(tr)), 0);
}

TEST_F(CmTrace, StartAndAllSolid) {
  struct Case {
    const char *what;
    vector3_t start, end;
    int mask;
    int startSolid, allSolid;
    float fraction;  // -1: below 1 but above 0
    int contents;
  } cases[] = {
      {"position test in a wall", {80, 0, 40}, {80, 0, 40}, -1, 1, 1, 0, 1},
      {"position test in water, water ignored", {0, 250, 40}, {0, 250, 40}, 1, 0, 0, 1, 0},
      {"position test in water", {0, 250, 40}, {0, 250, 40}, 8, 1, 1, 0, 8},
      {"leaves the brush it starts in", {216, 0, 32}, {264, 0, 32}, -1, 1, 0, 1, 0},
      {"leaves it and hits the next one", {216, 0, 32}, {400, 0, 32}, -1, 1, 0, -1, 1},
      {"starts and ends inside", {205, 0, 32}, {225, 0, 32}, -1, 1, 1, 0, 0},
      {"through water, water ignored", {0, 150, 40}, {0, 350, 40}, 1, 0, 0, 1, 0},
      {"into water", {0, 150, 40}, {0, 350, 40}, 8, 0, 0, -1, 8},
  };
  for (const Case &c : cases) {
    const trace_result_t tr = Box(c.start, c.end, 0, c.mask);
    EXPECT_EQ(tr.startSolid, c.startSolid) << c.what;
    EXPECT_EQ(tr.allSolid, c.allSolid) << c.what;
    if (c.fraction < 0) {
      EXPECT_GT(tr.fraction, 0.0f) << c.what;
      EXPECT_LT(tr.fraction, 1.0f) << c.what;
    } else {
      EXPECT_EQ(tr.fraction, c.fraction) << c.what;
    }
    EXPECT_EQ(tr.contents, c.contents) << c.what;
    if (tr.fraction == 0) {
      EXPECT_EQ(memcmp(tr.endPos, c.start, sizeof(vector3_t)), 0) << c.what;
    }
  }
  // The sweep that left its first brush stops at the second one's face.
  const vector3_t start = {216, 0, 32}, end = {400, 0, 32};
  EXPECT_NEAR(Box(start, end, 0).endPos[0], 300 - TRACE_CLIP_EPSILON, 1e-3);
}

// The capsule of a player box: radius 15 (the smaller of the x and z half
// sizes), end spheres 13 above and below the centre.
TEST_F(CmTrace, CapsuleRestsOnASlopeWithItsLowerSphere) {
  const vector3_t mins = {-15, -15, -24}, maxs = {15, 15, 32};
  const vector3_t start = {-150, 0, 200}, end = {-150, 0, 0};
  const vector3_t n = {kSqrtHalf, 0, kSqrtHalf};
  const float dist = -100 * kSqrtHalf;

  trace_result_t box, capsule;
  CM_BoxTrace(&box, start, end, mins, maxs, 0, -1, 0);
  CM_BoxTrace(&capsule, start, end, mins, maxs, 0, -1, 1);
  ASSERT_LT(box.fraction, 1.0f);
  ASSERT_LT(capsule.fraction, 1.0f);
  EXPECT_NEAR(box.plane.normal[0], kSqrtHalf, 1e-6);

  // The box corner furthest against the slope stops 0.125 in front of it.
  vector3_t corner = {box.endPos[0] - 15, box.endPos[1] - 15, box.endPos[2] - 24};
  EXPECT_NEAR(DotProduct(corner, n) - dist, TRACE_CLIP_EPSILON, 2e-3);
  // The centre of the capsule's lower sphere stops radius + 0.125 in front.
  vector3_t lower = {capsule.endPos[0], capsule.endPos[1], capsule.endPos[2] + 4 - 13};
  EXPECT_NEAR(DotProduct(lower, n) - dist, 15 + TRACE_CLIP_EPSILON, 2e-3);
  EXPECT_LT(capsule.endPos[2], box.endPos[2]);

  // A flat box: the radius is its height, not its width.
  const vector3_t fmins = {-20, -20, -10}, fmaxs = {20, 20, 10};
  CM_BoxTrace(&capsule, start, end, fmins, fmaxs, 0, -1, 1);
  EXPECT_NEAR(DotProduct(capsule.endPos, n) - dist, 10 + TRACE_CLIP_EPSILON, 2e-3);
}

TEST_F(CmTrace, TemporaryModelIsTracedAsABox) {
  const vector3_t bmins = {-8, -8, -8}, bmaxs = {8, 8, 8};
  // A diagonal sweep past the box edge: a capsule would slip by more.
  const vector3_t start = {-40, -40, 0}, end = {40, 40, 0};
  CM_TempBoxModel(bmins, bmaxs, 0);
  const trace_result_t asBox = Box(start, end, 8, -1, 0, TEMP_BOX_HANDLE);
  const vector3_t nmins = {-4, -4, -4}, nmaxs = {4, 4, 4};
  CM_TempBoxModel(nmins, nmaxs, 0);
  CM_TempBoxModel(bmins, bmaxs, 1);  // the capsule request sets new bounds for both handles
  const trace_result_t asCapsule = Box(start, end, 8, -1, 1, TEMP_CAPSULE_HANDLE);
  EXPECT_EQ(memcmp(&asBox, &asCapsule, sizeof(asBox)), 0);
  EXPECT_NEAR(asBox.endPos[0], -16 - TRACE_CLIP_EPSILON, 1e-3);
  EXPECT_EQ(asBox.contents, CONTENT_FLAG_BODY);

  // Against a world brush's slanted side a capsule is not a box.
  const vector3_t wstart = {-150, 0, 200}, wend = {-150, 0, 0};
  EXPECT_NE(Box(wstart, wend, 8, -1, 0).fraction, Box(wstart, wend, 8, -1, 1).fraction);
}

// A trace sees the temporary model's latest bounds and contents, in moves
// and in position tests, however often they change between traces.
TEST_F(CmTrace, TemporaryModelFollowsItsBoundsAndContents) {
  const vector3_t near0 = {-8, -8, -8}, near1 = {8, 8, 8};
  const vector3_t far0 = {92, -8, -8}, far1 = {108, 8, 8};
  const vector3_t start = {-40, 0, 0}, end = {40, 0, 0}, inside = {100, 0, 0};
  struct Case {
    const char *what;
    bool moved;  // the box lies around (100, 0, 0) instead of the origin
    int contents, mask;
    bool hitsMove, holdsInside;
  } cases[] = {
      {"body, body mask", false, CONTENT_FLAG_BODY, CONTENT_FLAG_BODY, true, false},
      {"body, solid mask", false, CONTENT_FLAG_BODY, CONTENT_FLAG_SOLID, false, false},
      {"solid, solid mask", false, CONTENT_FLAG_SOLID, CONTENT_FLAG_SOLID, true, false},
      {"moved away, solid", true, CONTENT_FLAG_SOLID, CONTENT_FLAG_SOLID, false, true},
      {"moved away, body, solid mask", true, CONTENT_FLAG_BODY, CONTENT_FLAG_SOLID, false, false},
      {"back, body", false, CONTENT_FLAG_BODY, -1, true, false},
  };
  for (const Case &c : cases) {
    CM_TempBoxModel(c.moved ? far0 : near0, c.moved ? far1 : near1, 0);
    CM_SetTempBoxModelContents(c.contents);
    const trace_result_t move = Box(start, end, 0, c.mask, 0, TEMP_BOX_HANDLE);
    EXPECT_EQ(move.fraction < 1, c.hitsMove) << c.what;
    if (c.hitsMove) {
      EXPECT_EQ(move.contents, c.contents) << c.what;
    }
    const trace_result_t test = Box(inside, inside, 2, c.mask, 0, TEMP_BOX_HANDLE);
    EXPECT_EQ(test.allSolid != 0, c.holdsInside) << c.what;
  }
  CM_SetTempBoxModelContents(CONTENT_FLAG_BODY);
}

// A map brush and the temporary box with the same bounds stop every box
// sweep alike, bit for bit, also when the sweep's start, end or size is
// infinite or not a number. (Their sides come in different orders, so no
// sweep here meets two sides at once.)
TEST_F(CmTrace, AMapBrushAndTheTemporaryBoxStopSweepsAlike) {
  const float inf = INFINITY, nan = NAN;
  struct Case {
    const char *what;
    vector3_t start, end, mins, maxs;
  } cases[] = {
      {"across x", {-40, 20, 30}, {40, 24, 33}, {-4, -4, -4}, {4, 4, 4}},
      {"back across x", {50, 20, 30}, {-30, 26, 31}, {-4, -5, -6}, {4, 5, 6}},
      {"down onto the top", {4, 30, 120}, {5, 31, 10}, {-2, -3, -4}, {2, 3, 4}},
      {"along y into the end", {3, -50, 20}, {4, 10, 22}, {-1, -2, -3}, {1, 2, 3}},
      {"flat box", {-40, 20, 30}, {40, 24, 33}, {-4, -4, 0}, {4, 4, 0}},
      {"off-centre box", {-40, 20, 30}, {40, 24, 33}, {-2, -4, -6}, {6, 4, 2}},
      {"start inside", {4, 30, 30}, {60, 30, 30}, {-2, -2, -2}, {2, 2, 2}},
      {"all inside", {4, 30, 30}, {5, 31, 30}, {-1, -1, -1}, {1, 1, 1}},
      {"misses", {-40, 100, 30}, {40, 104, 33}, {-4, -4, -4}, {4, 4, 4}},
      {"infinite start on y", {-40, inf, 30}, {40, 24, 33}, {-4, -4, -4}, {4, 4, 4}},
      {"infinite end on x", {-40, 20, 30}, {inf, 24, 33}, {-4, -4, -4}, {4, 4, 4}},
      {"minus infinite end on z", {4, 30, 120}, {5, 31, -inf}, {-2, -3, -4}, {2, 3, 4}},
      {"NaN start on x", {nan, 20, 30}, {40, 24, 33}, {-4, -4, -4}, {4, 4, 4}},
      {"NaN end on z", {-40, 20, 30}, {40, 24, nan}, {-4, -4, -4}, {4, 4, 4}},
      {"NaN size on y", {-40, 20, 30}, {40, 24, 33}, {-4, nan, -4}, {4, 4, 4}},
      {"infinite size on z", {-40, 20, 30}, {40, 24, 33}, {-4, -4, -inf}, {4, 4, 4}},
  };
  const vector3_t bmins = {0, 0, 0}, bmaxs = {8, 64, 64};
  for (const Case &c : cases) {
    trace_result_t brush, box;
    CM_BoxTrace(&brush, c.start, c.end, c.mins, c.maxs, 1, -1, 0);
    CM_TempBoxModel(bmins, bmaxs, 0);
    CM_BoxTrace(&box, c.start, c.end, c.mins, c.maxs, TEMP_BOX_HANDLE, -1, 0);
    EXPECT_EQ(brush.allSolid, box.allSolid) << c.what;
    EXPECT_EQ(brush.startSolid, box.startSolid) << c.what;
    EXPECT_EQ(memcmp(&brush.fraction, &box.fraction, 4), 0) << c.what << ": " << brush.fraction << " " << box.fraction;
    EXPECT_EQ(memcmp(brush.endPos, box.endPos, 12), 0) << c.what;
    EXPECT_EQ(memcmp(brush.plane.normal, box.plane.normal, 12), 0) << c.what;
    EXPECT_EQ(brush.plane.dist, box.plane.dist) << c.what;  // the box's -x side at 0 lies at -0
    EXPECT_EQ(brush.plane.signbits, box.plane.signbits) << c.what;
  }
}

TEST_F(CmTrace, InlineModelsMovedAndTurned) {
  // In place, through its own brush list.
  const vector3_t start = {-50, 32, 32}, end = {50, 32, 32};
  trace_result_t tr = Box(start, end, 0, -1, 0, 1);
  EXPECT_NEAR(tr.endPos[0], -TRACE_CLIP_EPSILON, 1e-4);
  EXPECT_EQ(Box(start, start, 0, -1, 0, 1).allSolid, 0);
  const vector3_t inside = {4, 32, 32};
  EXPECT_EQ(Box(inside, inside, 0, -1, 0, 1).allSolid, 1);

  struct Case {
    const char *what;
    vector3_t origin, angles, start, end;
    float stop[3];
    float normal[3];
  } cases[] = {
      {"moved", {1000, 0, 0}, {0, 0, 0}, {950, 32, 32}, {1050, 32, 32}, {1000 - 8.125f, 32, 32}, {-1, 0, 0}},
      // Turned a quarter round: it lies along -x from the origin.
      {"turned", {1000, 0, 0}, {0, 90, 0}, {968, -50, 32}, {968, 50, 32}, {968, -8.125f, 32}, {0, -1, 0}},
      {"turned, from the far side", {1000, 0, 0}, {0, 90, 0}, {968, 50, 32}, {968, -50, 32}, {968, 16.125f, 32}, {0, 1, 0}},
  };
  const vector3_t mins = {-8, -8, -8}, maxs = {8, 8, 8};
  for (const Case &c : cases) {
    CM_TransformedBoxTrace(&tr, c.start, c.end, mins, maxs, 1, -1, c.origin, c.angles, 0);
    ASSERT_LT(tr.fraction, 1.0f) << c.what;
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(tr.endPos[i], c.stop[i], 1e-3) << c.what << " axis " << i;
      EXPECT_NEAR(tr.plane.normal[i], c.normal[i], 1e-5) << c.what << " axis " << i;
    }
  }
  // The temporary box and capsule are never turned: a box long on x still
  // lies along x when the entity's angles say a quarter round.
  const vector3_t longMins = {-40, -2, -2}, longMaxs = {40, 2, 2};
  const vector3_t tstart = {1030, -50, 0}, tend = {1030, 50, 0};
  for (int capsule = 0; capsule < 2; capsule++) {
    const clip_handle_t h = CM_TempBoxModel(longMins, longMaxs, capsule);
    const vector3_t o = {1000, 0, 0}, a = {0, 90, 0};
    CM_TransformedBoxTrace(&tr, tstart, tend, nullptr, nullptr, h, -1, o, a, 0);
    EXPECT_LT(tr.fraction, 1.0f) << h;
    EXPECT_NEAR(tr.endPos[1], -2 - TRACE_CLIP_EPSILON, 1e-3) << h;
  }

  // Nothing hit: the end position is start + 1 x (end - start).
  const vector3_t o = {1000, 0, 0}, a = {0, 90, 0}, s = {0, 0, 0}, e = {10, 0, 0};
  CM_TransformedBoxTrace(&tr, s, e, mins, maxs, 1, -1, o, a, 0);
  EXPECT_EQ(tr.fraction, 1.0f);
  EXPECT_EQ(tr.endPos[0], 10.0f);
}

TEST_F(CmTrace, CountsTracesAndBrushes) {
  c_traces = c_brush_traces = 0;
  const vector3_t start = {0, 0, 40}, end = {200, 0, 40};
  Box(start, end, 16);
  Box(start, start, 16);
  EXPECT_EQ(c_traces, 2);
  EXPECT_GE(c_brush_traces, 1);
}

// ---------------------------------------------------------------------------
// The line cull of cm_optimize only skips what cannot be hit.
// ---------------------------------------------------------------------------
// Random brushes (a third with a slanted side) and, unless left out,
// patches. With copies, inline model 1 holds a copy of everything in the
// world; otherwise the last brushes make up models 1 and 2.
std::string RandomScene(std::mt19937 &rng, bool copies = false, bool withPatches = true) {
  std::uniform_real_distribution<float> pos(-480, 480), size(8, 96), height(0, 160), unit(-1, 1);
  char buf[512];
  std::string brushes;
  for (int i = 0; i < 90; i++) {
    const float x = pos(rng), y = pos(rng), z = height(rng);
    const float sx = size(rng), sy = size(rng), sz = size(rng);
    const int model = i < 80 || copies ? 0 : 1 + i % 2;
    const int shader = i % 7 == 0 ? 1 : 0;
    std::string brush;
    snprintf(buf, sizeof(buf), R"({"mins": [%.2f, %.2f, %.2f], "maxs": [%.2f, %.2f, %.2f], "shader": %d)", x, y, z,
             x + sx, y + sy, z + sz, shader);
    brush = buf;
    if (i % 3 == 0) {
      // A slanted side through the middle of the box.
      float n[3] = {unit(rng), unit(rng), unit(rng)};
      const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) + 1e-3f;
      for (float &v : n) v /= len;
      const float d = n[0] * (x + sx / 2) + n[1] * (y + sy / 2) + n[2] * (z + sz / 2);
      snprintf(buf, sizeof(buf), R"(, "planes": [{"normal": [%.4f, %.4f, %.4f], "dist": %.3f}])", n[0], n[1], n[2], d);
      brush += buf;
    }
    brushes += (i ? ",\n" : "") + brush + ", \"model\": " + std::to_string(model) + "}";
    if (copies) brushes += ",\n" + brush + ", \"model\": 1}";
  }
  std::string patches;
  for (int i = 0; i < (withPatches ? 7 : 0); i++) {
    if (i < 6) {
      snprintf(buf, sizeof(buf),
               R"({"shader": 2, "shape": {"kind": "grid", "origin": [%.1f, %.1f, %.1f], "size": [%.1f, %.1f],
                   "width": 5, "height": 3, "bulge": %.1f})",
               pos(rng), pos(rng), height(rng), 64 + size(rng), 64 + size(rng), unit(rng) * 80);
    } else {
      snprintf(buf, sizeof(buf),
               R"({"shader": 2, "shape": {"kind": "cylinder", "center": [0, 0, 0], "radius": 300, "height": 200, "width": 9})");
    }
    patches += (i ? ",\n" : "") + std::string(buf) + "}";
    if (copies) patches += ",\n" + std::string(buf) + ", \"model\": 1}";
  }
  return R"({"shaders": [{"name": "solid", "contents": 1}, {"name": "water", "contents": 8},
                         {"name": "curve", "surface": 4, "contents": 1}],
             "brushes": [)" +
         brushes + "], \"patches\": [" + patches + "]}";
}

// Traces of every kind: points, boxes of any shape (some off centre) and
// capsules, short and long moves, position tests, the four content masks,
// inline models, some of them moved and turned.
struct Query {
  vector3_t start, end, mins, maxs, origin, angles;
  int model, mask, capsule, transformed;
};

std::vector<Query> RandomQueries(std::mt19937 &rng, int count) {
  std::vector<Query> queries;
  std::uniform_real_distribution<float> pos(-520, 520), z(-20, 260), half(0, 40), unit(0, 1), angle(-180, 180);
  const int masks[] = {-1, 1, 8, 9};
  for (int i = 0; i < count; i++) {
    Query q{};
    VectorSet(q.start, pos(rng), pos(rng), z(rng));
    if (unit(rng) < 0.05f) {
      VectorCopy(q.start, q.end);  // a position test
    } else if (unit(rng) < 0.5f) {
      // A short move, as entities make.
      for (int k = 0; k < 3; k++) q.end[k] = q.start[k] + (unit(rng) - 0.5f) * 64;
    } else {
      VectorSet(q.end, pos(rng), pos(rng), z(rng));
    }
    const float kind = unit(rng);
    if (kind > 0.3f) {
      for (int k = 0; k < 3; k++) {
        q.mins[k] = -half(rng);
        q.maxs[k] = half(rng);
      }
    }
    q.capsule = kind > 0.75f;
    q.mask = masks[i % 4];
    q.model = i % 10 == 0 ? 1 + i % 2 : 0;
    q.transformed = q.model && i % 20 == 0;
    if (q.transformed) {
      VectorSet(q.origin, pos(rng) / 4, pos(rng) / 4, 0);
      VectorSet(q.angles, angle(rng), angle(rng), angle(rng));
    }
    queries.push_back(q);
  }
  return queries;
}

std::vector<trace_result_t> RunQueries(const std::vector<Query> &queries, const char *optimize) {
  Cvar_Set("cm_optimize", optimize);
  std::vector<trace_result_t> out;
  for (const Query &q : queries) {
    trace_result_t tr;
    if (q.transformed) {
      CM_TransformedBoxTrace(&tr, q.start, q.end, q.mins, q.maxs, q.model, q.mask, q.origin, q.angles, q.capsule);
    } else {
      CM_BoxTrace(&tr, q.start, q.end, q.mins, q.maxs, q.model, q.mask, q.capsule);
    }
    out.push_back(tr);
  }
  Cvar_Set("cm_optimize", "1");
  return out;
}

// True when the box at pos lies wholly outside the bounds.
bool BoxOutside(const vector3_t pos, const vector3_t mins, const vector3_t maxs, const vector3_t bounds[2]) {
  for (int k = 0; k < 3; k++) {
    if (pos[k] + mins[k] > bounds[1][k] || pos[k] + maxs[k] < bounds[0][k]) return true;
  }
  return false;
}

// The cull judges a patch by its bounds. A facet that lacks an axial bevel
// (a border stored along that axis stands in for it) can stop a box that
// lies wholly outside the patch's bounds, and the cull skips exactly such
// patches. So brushes give identical results with and without the cull,
// and a result may differ only where the trace without the cull stopped
// earlier on a patch whose bounds its box, at the stop, does not touch.
TEST(CmTraceOptimize, SameResultsWithAndWithoutTheLineCull) {
  struct Case {
    const char *what;
    unsigned seed;
    bool withPatches;
  } cases[] = {
      {"brushes", 54321, false},
      {"brushes and patches", 28, true},
  };
  for (const Case &c : cases) {
    std::mt19937 rng(c.seed);
    LoadMapData(MakeMap(RandomScene(rng, false, c.withPatches)));
    const std::vector<Query> queries = RandomQueries(rng, 6000);
    c_patch_traces = 0;
    const std::vector<trace_result_t> culled = RunQueries(queries, "1");
    const int culledPatchTraces = c_patch_traces;
    c_patch_traces = 0;
    Cvar_Set("r_debugSurfaceUpdate", "1");  // names the patch that stopped a trace

    int hits = 0, patchHits = 0, solid = 0, differ = 0, outside = 0;
    for (size_t i = 0; i < queries.size(); i++) {
      const Query &q = queries[i];
      debugPatchCollide = nullptr;
      const trace_result_t plain = RunQueries({q}, "0")[0];
      hits += plain.fraction < 1;
      patchHits += plain.fraction < 1 && plain.surfaceFlags == 4;
      solid += plain.startSolid;
      if (memcmp(&culled[i], &plain, sizeof(trace_result_t)) == 0) continue;
      // Only untransformed world traces meet patches in this scene.
      if (plain.surfaceFlags == 4 && plain.fraction < culled[i].fraction && q.model == 0 && debugPatchCollide &&
          BoxOutside(plain.endPos, q.mins, q.maxs, debugPatchCollide->bounds)) {
        outside++;
        continue;
      }
      if (differ++ < 5) {
        ADD_FAILURE() << c.what << ", trace " << i << ": fraction " << culled[i].fraction << " with the cull, "
                      << plain.fraction << " without; model " << q.model << " capsule " << q.capsule << " transformed "
                      << q.transformed << " mins " << q.mins[0] << "," << q.mins[1] << "," << q.mins[2] << " maxs "
                      << q.maxs[0] << "," << q.maxs[1] << "," << q.maxs[2] << " from " << q.start[0] << ","
                      << q.start[1] << "," << q.start[2] << " to " << q.end[0] << "," << q.end[1] << "," << q.end[2]
                      << " flags " << plain.surfaceFlags;
      }
    }
    EXPECT_EQ(differ, 0) << c.what;
    // The set exercises what it should.
    EXPECT_GT(hits, 1000) << c.what;
    EXPECT_GT(solid, 50) << c.what;
    if (c.withPatches) {
      EXPECT_GT(patchHits, 50) << c.what;
      EXPECT_LT(culledPatchTraces, c_patch_traces) << c.what;  // the cull does skip work
      EXPECT_GT(outside, 0) << c.what;  // and meets the patches it may skip
    }
  }
}

// ---------------------------------------------------------------------------
// Work on the speed of the traces must not change a single bit of a result.
// ---------------------------------------------------------------------------
// FNV-1a over every field of every result.
uint32_t HashResults(const std::vector<trace_result_t> &results) {
  uint32_t h = 2166136261u;
  auto add = [&h](const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 16777619u;
  };
  for (const trace_result_t &tr : results) {
    add(&tr.allSolid, 4);
    add(&tr.startSolid, 4);
    add(&tr.fraction, 4);
    add(tr.endPos, 12);
    add(tr.plane.normal, 12);
    add(&tr.plane.dist, 4);
    add(&tr.plane.type, 1);
    add(&tr.plane.signbits, 1);
    add(&tr.surfaceFlags, 4);
    add(&tr.contents, 4);
  }
  return h;
}

// The hash pins every field of 20000 seeded traces (points, boxes and
// capsules, moves and position tests, every mask, inline models moved and
// turned) through random brushes, bulging patches and a ring, with the line
// cull and without: any change to a single bit of a result shows. The
// brush results date from before the trace code was tuned for speed; the
// patch results were recorded again once an axial bevel is left out
// whenever a border's stored normal points its way (39 of the traces stop
// on patches somewhat differently since; no other result moved). x87
// arithmetic keeps intermediates in registers at extended precision or
// rounds them to float when it stores them, so the last bits of a result
// depend on how the compiler arranges the code: an optimized build and an
// unoptimized one each have their own recording.
TEST(CmTraceRecorded, SameResultsAsTheRecordedRun) {
#ifdef __OPTIMIZE__
  const uint32_t kRecorded = 0xd5367e13u;
#else
  const uint32_t kRecorded = 0x288d28ceu;
#endif
  std::mt19937 rng(4242);
  LoadMapData(MakeMap(RandomScene(rng)));
  const std::vector<Query> queries = RandomQueries(rng, 20000);
  EXPECT_EQ(HashResults(RunQueries(queries, "1")), kRecorded);
  EXPECT_EQ(HashResults(RunQueries(queries, "0")), kRecorded);
}

// The same for traces through a tree with slanted nodes (every third
// node's plane tilted), which the map maker never makes: the walks' tests
// of a slanted plane are pinned too.
TEST(CmTraceRecorded, SlantedNodesSameResultsAsTheRecordedRun) {
#ifdef __OPTIMIZE__
  const uint32_t kCulled = 0xdb8ea095u, kPlain = 0x001abe38u;
#else
  const uint32_t kCulled = 0xb66ab193u, kPlain = 0xa9a205bbu;
#endif
  std::mt19937 rng(4343);
  LoadMapData(TiltNodes(MakeMap(RandomScene(rng))));
  int slanted = 0;
  for (int i = 0; i < cm.numNodes; i++) slanted += cm.nodes[i].type >= 3;
  ASSERT_GT(slanted, 10);
  const std::vector<Query> queries = RandomQueries(rng, 8000);
  const std::vector<trace_result_t> results = RunQueries(queries, "1");
  int hits = 0;
  for (const trace_result_t &tr : results) hits += tr.fraction < 1;
  EXPECT_GT(hits, 1000);
  EXPECT_EQ(HashResults(results), kCulled);
  // Where a slanted node's plane cuts across a brush the node's sides hold
  // different parts of it, so the cull may skip a brush that a leaf on the
  // other side would have swept: here results with and without it differ.
  EXPECT_EQ(HashResults(RunQueries(queries, "0")), kPlain);
}

// A point traced through the world without a size (null mins and maxs)
// takes a shorter way than one traced with a zero size, and both must give
// every bit of the same result: with and without the line cull, for moves,
// long sweeps and position tests, every mask, and starts or ends that are
// infinite, not a number, huge or negative zero. Where the start is not a
// number on every axis, the bounds are not numbers either and no cull may
// skip anything, so the result is also the one without the cull.
TEST(CmTraceRecorded, PointsWithoutASizeTraceAsWithAZeroSize) {
  std::mt19937 rng(99);
  LoadMapData(MakeMap(RandomScene(rng)));
  std::vector<Query> queries = RandomQueries(rng, 4000);
  const float inf = INFINITY, nan = NAN, huge = 3e38f;
  const vector3_t special[][2] = {
      {{-40, 20, 30}, {inf, 24, 33}},    {{-inf, 20, 30}, {40, 24, 33}},    {{4, 30, 120}, {5, 31, -inf}},
      {{nan, 20, 30}, {40, 24, 33}},     {{-40, 20, 30}, {40, 24, nan}},    {{nan, nan, nan}, {0, 0, 0}},
      {{nan, nan, nan}, {40, 24, 33}},   {{-huge, 10, 50}, {huge, 12, 50}}, {{-0.0f, -0.0f, 40}, {0, 0, -40}},
      {{100, -0.0f, 200}, {100, -0.0f, -30}}, {{nan, 20, 30}, {nan, 20, 30}}, {{inf, 0, 0}, {inf, 0, 0}},
  };
  for (const auto &ends : special) {
    Query q{};
    VectorCopy(ends[0], q.start);
    VectorCopy(ends[1], q.end);
    for (int mask : {-1, 1, 8}) {
      q.mask = mask;
      queries.push_back(q);
    }
  }
  const vector3_t zero = {0, 0, 0};
  int differ = 0, hits = 0;
  for (const char *optimize : {"1", "0"}) {
    Cvar_Set("cm_optimize", optimize);
    for (size_t i = 0; i < queries.size(); i++) {
      const Query &q = queries[i];
      trace_result_t bare, sized;
      CM_BoxTrace(&bare, q.start, q.end, nullptr, nullptr, 0, q.mask, 0);
      CM_BoxTrace(&sized, q.start, q.end, zero, zero, 0, q.mask, 0);
      hits += bare.fraction < 1;
      bool same = memcmp(&bare, &sized, sizeof(bare)) == 0;
      if (std::isnan(q.start[0]) && std::isnan(q.start[1]) && std::isnan(q.start[2]) && optimize[0] == '1') {
        Cvar_Set("cm_optimize", "0");
        trace_result_t plain;
        CM_BoxTrace(&plain, q.start, q.end, nullptr, nullptr, 0, q.mask, 0);
        Cvar_Set("cm_optimize", "1");
        same = same && memcmp(&bare, &plain, sizeof(bare)) == 0;
      }
      if (!same && differ++ < 5) {
        ADD_FAILURE() << "trace " << i << " (cull " << optimize << "): fraction " << bare.fraction << " without a size, "
                      << sized.fraction << " with a zero size; from " << q.start[0] << "," << q.start[1] << ","
                      << q.start[2] << " to " << q.end[0] << "," << q.end[1] << "," << q.end[2];
      }
    }
  }
  Cvar_Set("cm_optimize", "1");
  EXPECT_EQ(differ, 0);
  EXPECT_GT(hits, 1000);  // the set meets the scene
}

// The tree walk reaches every brush and patch that a sweep through all of
// them hits: traced against the world and against an inline model holding
// copies of the same brushes and patches, every trace stops at the same
// fraction.
TEST(CmTraceTree, FindsWhatASweepThroughEverythingFinds) {
  std::mt19937 rng(777);
  LoadMapData(MakeMap(RandomScene(rng, true)));
  ASSERT_EQ(cm.subModels[1].leaf.numLeafBrushes, 90);
  std::uniform_real_distribution<float> pos(-520, 520), z(-20, 260), half(0, 40), unit(0, 1);
  int hits = 0;
  for (int i = 0; i < 4000; i++) {
    vector3_t start = {pos(rng), pos(rng), z(rng)}, end, mins = {0, 0, 0}, maxs = {0, 0, 0};
    for (int k = 0; k < 3; k++) end[k] = start[k] + (unit(rng) - 0.5f) * (i % 2 ? 96 : 1024);
    if (i % 3) {
      for (int k = 0; k < 3; k++) {
        mins[k] = -half(rng);
        maxs[k] = half(rng);
      }
    }
    const int capsule = i % 5 == 0;
    trace_result_t world, model;
    CM_BoxTrace(&world, start, end, mins, maxs, 0, -1, capsule);
    CM_BoxTrace(&model, start, end, mins, maxs, 1, -1, capsule);
    ASSERT_EQ(world.fraction, model.fraction) << "trace " << i;
    ASSERT_EQ(world.startSolid, model.startSolid) << "trace " << i;
    ASSERT_EQ(world.allSolid, model.allSolid) << "trace " << i;
    hits += world.fraction < 1;
  }
  EXPECT_GT(hits, 1000);
}

// A point's walk tests an axial node by integer keys of the coordinates
// set at load; they must decide as the coordinate less the distance, held
// as the walk holds it (at full precision when optimized, as a float when
// not), compared with a unit and minus a unit. The distances include ones
// whose difference from a coordinate does not fit the full precision
// (tiny and huge ones), the infinities and not-a-number; the coordinates
// are those around each place where a test changes, the special values
// and random ones of every magnitude, paired with themselves, with
// not-a-number and with one another.
TEST(CmTraceTree, AxialNodeKeysDecideAsTheDifferences) {
#ifdef __OPTIMIZE__
  using held = long double;
#else
  using held = float;
#endif
  const float inf = INFINITY, nan = NAN;
  const float dists[] = {0,      -0.0f,   1,        -1,     0.5f,    100.25f, -4096.75f, 1e-30f, -1e-30f,
                         1e-45f, 16777216, 1.5e7f,  -3e7f,  1e20f,   -1e20f,  3e38f,     -3e38f, 3.4028235e38f,
                         inf,    -inf,    nan};
  std::vector<float> xs = {0, -0.0f, 1, -1, 2, -2, 1e-45f, -1e-45f, 3.4028235e38f, -3.4028235e38f, inf, -inf, nan, -nan};
  std::mt19937 rng(5);
  for (int i = 0; i < 400; i++) {
    const uint32_t bits = rng();
    float x;
    memcpy(&x, &bits, sizeof(x));
    xs.push_back(x);
  }
  const size_t common = xs.size();

  clip_node_t *const savedNodes = cm.nodes;
  point_node_t *const savedPointNodes = cm.pointNodes;
  const int savedRoot = cm.pointRoot;
  int differ = 0;
  for (float dist : dists) {
    for (int type = 0; type < 3; type++) {
      plane_t plane{};
      plane.normal[type] = 1;
      plane.dist = dist;
      plane.type = static_cast<byte>(type);
      clip_node_t node{&plane, {-1, -2}, type, dist};
      point_node_t pointNode{};
      cm.nodes = &node;
      cm.pointNodes = &pointNode;
      CM_SetPointNode(0);
      EXPECT_EQ(cm.pointRoot, type);
      EXPECT_EQ(pointNode.children[0], -1 * 8 + 7);
      EXPECT_EQ(pointNode.children[1], -2 * 8 + 7);

      xs.resize(common);
      for (float around : {dist + 1.0f, dist - 1.0f, dist, 1.0f, -1.0f}) {
        float up = around, down = around;
        for (int k = 0; k < 4; k++) {
          xs.push_back(up);
          xs.push_back(down);
          up = std::nextafter(up, inf);
          down = std::nextafter(down, -inf);
        }
      }
      // A segment lies in front when both ends do, behind when both do.
      std::uniform_int_distribution<size_t> pick(0, xs.size() - 1);
      for (float a : xs) {
        for (float b : {a, nan, xs[pick(rng)]}) {
          const held ta = static_cast<held>(a) - dist, tb = static_cast<held>(b) - dist;
          const bool front = ta >= 1 && tb >= 1, behind = ta < -1 && tb < -1;
          unsigned lo, hi;
          CM_SegmentKeys(CM_FloatKey(a), CM_FloatKey(b), &lo, &hi);
          if ((lo >= pointNode.frontKey) != front || (hi < pointNode.backEnd) != behind) {
            if (differ++ < 5)
              ADD_FAILURE() << "distance " << dist << " ends " << a << ", " << b << ": in front " << front
                            << ", behind " << behind << " but the keys say " << (lo >= pointNode.frontKey) << ", "
                            << (hi < pointNode.backEnd);
          }
        }
      }
    }
  }
  cm.nodes = savedNodes;
  cm.pointNodes = savedPointNodes;
  cm.pointRoot = savedRoot;
  EXPECT_EQ(differ, 0);
}

}  // namespace
