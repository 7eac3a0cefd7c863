// Patch collision: facets built from control grids, and traces and
// position tests against them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "cm_fixture.h"
#include "test_env.h"

namespace {

// A grid over [0, size] x [0, size] facing +z (columns along +x, rows
// along +y), with z given per column and row.
std::vector<float> Grid(int w, int h, float size, const std::function<float(int, int)> &z) {
  std::vector<float> pts;
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < w; i++) {
      pts.push_back(size * i / (w - 1));
      pts.push_back(size * j / (h - 1));
      pts.push_back(z(i, j));
    }
  }
  return pts;
}

// A ring of radius r around the z axis facing outwards: four curved pieces
// of a quarter turn, rows up to height 64. Along the rows (the width) or,
// transposed, along the columns.
std::vector<float> Ring(float r, bool closed, bool alongHeight) {
  const int around = 9, up = 3;
  std::vector<float> ring;
  for (int i = 0; i < around; i++) {
    const double a = 2 * std::numbers::pi * i / (around - 1);
    const double radius = i % 2 ? r / std::cos(std::numbers::pi / 4) : r;
    float x = static_cast<float>(radius * std::cos(a)), y = static_cast<float>(radius * std::sin(a));
    if (i == around - 1) {
      x = closed ? r : r - 1;
      y = 0;
    }
    ring.insert(ring.end(), {x, y});
  }
  std::vector<float> pts;
  for (int j = 0; j < (alongHeight ? around : up); j++) {
    for (int i = 0; i < (alongHeight ? up : around); i++) {
      const int k = alongHeight ? j : i, row = alongHeight ? i : j;
      // Transposed, the points run the other way round so the ring still
      // faces outwards.
      const int kk = alongHeight ? around - 1 - k : k;
      pts.insert(pts.end(), {ring[2 * kk], ring[2 * kk + 1], 32.0f * row});
    }
  }
  return pts;
}

patch_collide_t *Generate(int w, int h, const std::vector<float> &pts, int bevels = 1) {
  return CM_GeneratePatchCollide(w, h, reinterpret_cast<const vector3_t *>(pts.data()), bevels);
}

const float *Normal(const patch_collide_t *pc, int plane) { return pc->planes[plane].plane; }

class CmPatchFacets : public ::testing::Test {
 protected:
  void SetUp() override {
    CmTestEnv();
    Hunk_Clear();
    CM_ClearMap();
  }
};

TEST_F(CmPatchFacets, FlatQuadHasOneFacetWithOrderedEdges) {
  const patch_collide_t *pc = Generate(3, 3, Grid(3, 3, 64, [](int, int) { return 0.0f; }));
  ASSERT_EQ(pc->facetCount, 1);
  EXPECT_EQ(pc->planeCount, 5);  // the surface and four edge planes
  const patch_facet_t &f = pc->facets[0];
  EXPECT_EQ(Normal(pc, f.surfacePlane)[2], 1.0f);
  ASSERT_EQ(f.borderCount, 5);
  // Top, right, bottom, left of the refined grid, which is the control
  // grid transposed (its columns run along y), each facing away from the
  // quad; then the surface plane as the back.
  const float normals[4][3] = {{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}};
  const float dists[4] = {0, 64, 64, 0};
  for (int k = 0; k < 4; k++) {
    for (int i = 0; i < 3; i++) EXPECT_NEAR(Normal(pc, f.borderPlanes[k])[i], normals[k][i], 1e-6) << k;
    EXPECT_NEAR(Normal(pc, f.borderPlanes[k])[3], dists[k], 1e-4) << k;
    EXPECT_EQ(f.borderInward[k], 0) << k;
  }
  EXPECT_EQ(f.borderPlanes[4], f.surfacePlane);
  EXPECT_EQ(f.borderInward[4], 1);
  // The bounds hold the grid, widened by one unit.
  EXPECT_EQ(pc->bounds[0][0], -1.0f);
  EXPECT_EQ(pc->bounds[1][1], 65.0f);
  EXPECT_EQ(pc->bounds[1][2], 1.0f);

  const patch_collide_t *bare = Generate(3, 3, Grid(3, 3, 64, [](int, int) { return 0.0f; }), 0);
  EXPECT_EQ(bare->facets[0].borderCount, 4);
}

TEST_F(CmPatchFacets, FacetCounts) {
  struct Case {
    const char *what;
    int w, h;
    std::vector<float> pts;
    int facets;
    int planes;  // -1: not checked
  } cases[] = {
      // A middle column 32 out of line is curved enough to split; 31.9 is not.
      {"bulge 32", 3, 3, Grid(3, 3, 64, [](int i, int) { return i == 1 ? 32.0f : 0.0f; }), 2, -1},
      {"bulge 31.9", 3, 3, Grid(3, 3, 64, [](int i, int) { return i == 1 ? 31.9f : 0.0f; }), 1, 5},
      // Columns within 0.1 of each other collapse into one.
      {"coinciding columns", 5, 3,
       [] {
         std::vector<float> p = Grid(5, 3, 32, [](int, int) { return 0.0f; });
         const float xs[5] = {0, 16, 32, 32.05f, 32.05f};
         for (int j = 0; j < 3; j++)
           for (int i = 0; i < 5; i++) p[3 * (j * 5 + i)] = xs[i];
         return p;
       }(),
       1, 5},
      // Only the approximating columns of a straight grid go: 64 pieces stay.
      {"129 wide", 129, 3, Grid(129, 3, 512, [](int, int) { return 0.0f; }), 64, -1},
      // Curved both ways: split on both, each cell two triangles.
      {"dome", 3, 3, Grid(3, 3, 256, [](int i, int j) { return i == 1 && j == 1 ? 128.0f : 0.0f; }), -1, -1},
  };
  for (const Case &c : cases) {
    const patch_collide_t *pc = Generate(c.w, c.h, c.pts);
    if (c.facets >= 0) {
      EXPECT_EQ(pc->facetCount, c.facets) << c.what;
    } else {
      EXPECT_GT(pc->facetCount, 8) << c.what;
    }
    if (c.planes >= 0) {
      EXPECT_EQ(pc->planeCount, c.planes) << c.what;
    }
    for (int k = 0; k < pc->facetCount; k++) {
      const patch_facet_t &f = pc->facets[k];
      EXPECT_EQ(f.borderPlanes[f.borderCount - 1], f.surfacePlane) << c.what;
      EXPECT_EQ(f.borderInward[f.borderCount - 1], 1) << c.what;
      EXPECT_GT(Normal(pc, f.surfacePlane)[2], 0.0f) << c.what;  // every facet faces up
    }
  }
  // The two halves of the split bulge slope up towards the middle column.
  const patch_collide_t *pc = Generate(3, 3, Grid(3, 3, 64, [](int i, int) { return i == 1 ? 32.0f : 0.0f; }));
  EXPECT_LT(Normal(pc, pc->facets[0].surfacePlane)[0], 0.0f);
  EXPECT_GT(Normal(pc, pc->facets[1].surfacePlane)[0], 0.0f);
}

// An axial bevel is left out when a border's stored normal already points
// along its axis and direction, whichever way the facet uses that border.
// On a ridge, the half that slopes down towards +x takes its -x bevel from
// the plane the other half stored facing +x (found again, flipped); that
// border then stands in for the +x bevel, so nothing closes the facet off
// on +x but its tilted edge plane.
TEST_F(CmPatchFacets, AxialBevelLeftOutForAStoredNormal) {
  const patch_collide_t *pc = Generate(3, 3, Grid(3, 3, 128, [](int i, int) { return i == 1 ? 64.0f : 0.0f; }));
  ASSERT_EQ(pc->facetCount, 2);
  struct Facing {
    int plus = 0, minus = 0;  // x-axial borders the facet uses facing +x / -x
  } facing[2];
  int storedPlus[2] = {0, 0};
  for (int k = 0; k < 2; k++) {
    const patch_facet_t &f = pc->facets[k];
    for (int b = 0; b < f.borderCount; b++) {
      const float x = Normal(pc, f.borderPlanes[b])[0];
      if (std::fabs(x) != 1) continue;
      storedPlus[k] += x == 1;
      // A border is used reversed when the facet lies in front of it.
      (f.borderInward[b] ? -x : x) > 0 ? facing[k].plus++ : facing[k].minus++;
    }
  }
  EXPECT_LT(Normal(pc, pc->facets[0].surfacePlane)[0], 0.0f);  // up towards the ridge
  EXPECT_EQ(facing[0].plus, 1);
  EXPECT_EQ(facing[0].minus, 1);
  EXPECT_GT(Normal(pc, pc->facets[1].surfacePlane)[0], 0.0f);  // down from it
  EXPECT_EQ(storedPlus[1], 1);
  EXPECT_EQ(facing[1].plus, 0);
  EXPECT_EQ(facing[1].minus, 1);
}

// A closed ring has no edge plane at its seam: the cells on either side of
// it border on each other's planes. Judged by the borders that hold the
// seam line: an edge plane stands upright on its facet.
TEST_F(CmPatchFacets, WrappedRingsHaveNoSeam) {
  const float r = 64;
  const vector3_t seamLow = {r, 0, 0}, seamHigh = {r, 0, 64};
  struct Case {
    const char *what;
    bool closed, alongHeight;
    bool seamEdge;
  } cases[] = {
      {"closed, around the width", true, false, false},
      {"closed, around the height", true, true, false},
      {"open, around the width", false, false, true},
      {"open, around the height", false, true, true},
  };
  for (const Case &c : cases) {
    const std::vector<float> pts = Ring(r, c.closed, c.alongHeight);
    const patch_collide_t *pc = c.alongHeight ? Generate(3, 9, pts, 0) : Generate(9, 3, pts, 0);
    ASSERT_GE(pc->facetCount, 8) << c.what;
    bool seamEdge = false;
    for (int k = 0; k < pc->facetCount; k++) {
      const patch_facet_t &f = pc->facets[k];
      const float *surface = Normal(pc, f.surfacePlane);
      EXPECT_LT(-surface[3], 0.0f) << c.what;  // the axis lies behind every facet
      for (int b = 0; b < f.borderCount; b++) {
        const float *n = Normal(pc, f.borderPlanes[b]);
        const bool holdsSeam = std::fabs(DotProduct(n, seamLow) - n[3]) < 0.01f && std::fabs(DotProduct(n, seamHigh) - n[3]) < 0.01f;
        if (holdsSeam && std::fabs(DotProduct(n, surface)) < 0.01f) seamEdge = true;
      }
    }
    EXPECT_EQ(seamEdge, c.seamEdge) << c.what;
  }
}

TEST_F(CmPatchFacets, BevelsFollowTheEdgesAxialFirst) {
  // A tilted, turned quad: no edge or surface plane is axial.
  std::vector<float> pts = Grid(3, 3, 64, [](int, int) { return 0.0f; });
  for (size_t k = 0; k < pts.size(); k += 3) {
    const float x = pts[k], y = pts[k + 1];
    pts[k] = 0.8f * x - 0.6f * y;
    pts[k + 1] = 0.6f * x + 0.8f * y;
    pts[k + 2] = 0.3f * x + 0.1f * y;
  }
  const patch_collide_t *pc = Generate(3, 3, pts);
  ASSERT_EQ(pc->facetCount, 1);
  const patch_facet_t &f = pc->facets[0];
  auto axial = [&](int b) {
    const float *n = Normal(pc, f.borderPlanes[b]);
    return std::fabs(n[0]) == 1 || std::fabs(n[1]) == 1 || std::fabs(n[2]) == 1;
  };
  int b = 4, axialCount = 0, edgeCount = 0;
  while (b < f.borderCount - 1 && axial(b)) b++, axialCount++;
  while (b < f.borderCount - 1 && !axial(b)) b++, edgeCount++;
  EXPECT_EQ(axialCount, 6);
  EXPECT_GT(edgeCount, 0);
  EXPECT_EQ(b, f.borderCount - 1);  // nothing after the edge bevels but the back
  EXPECT_EQ(f.borderPlanes[b], f.surfacePlane);
  for (int k = 0; k < 4; k++) EXPECT_FALSE(axial(k));
}

TEST_F(CmPatchFacets, DegenerateGridsAndBadSizes) {
  // Collinear control points make no plane and so no facet.
  const std::vector<float> line = Grid(3, 3, 64, [](int, int) { return 0.0f; });
  std::vector<float> collinear;
  for (size_t k = 0; k < line.size(); k += 3) collinear.insert(collinear.end(), {line[k] + (64 - line[k + 1]), 0, 0});
  const patch_collide_t *pc = nullptr;
  const std::string printed = TestEnv_Capture([&] { pc = Generate(3, 3, collinear); });
  EXPECT_EQ(pc->facetCount, 0);
  EXPECT_NE(printed.find("WARNING: CM_GridPlane unresolvable\n"), std::string::npos);

  struct Case {
    int w, h;
    bool points;
    const char *message;
  } cases[] = {
      {2, 3, true, "CM_GeneratePatchFacets: bad parameters: (2, 3, "},
      {3, 1, true, "CM_GeneratePatchFacets: bad parameters: (3, 1, "},
      {3, 3, false, "CM_GeneratePatchFacets: bad parameters: (3, 3, "},
      {4, 3, true, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
      {3, 6, true, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
      {131, 3, true, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
      {3, 131, true, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
  };
  const std::vector<float> many(3 * 131 * 131, 0.0f);
  for (const Case &c : cases) {
    std::string message;
    TestEnv_Capture([&] {
      if (TestEnv_Drops([&] { CM_GeneratePatchCollide(c.w, c.h, c.points ? reinterpret_cast<const vector3_t *>(many.data()) : nullptr, 1); }))
        message = com_errorMessage;
    });
    EXPECT_EQ(message.substr(0, strlen(c.message)), c.message) << c.w << " x " << c.h;
  }
}

// Strong curvature on a wide grid asks for more columns than the grid holds:
// the refinement stops at the grid's size, and a patch with too many
// facets or planes is refused.
TEST_F(CmPatchFacets, RefinementStaysInsideTheGrid) {
  const patch_collide_t *pc = Generate(63, 3, Grid(63, 3, 2048, [](int i, int) { return i % 2 ? 4000.0f : 0.0f; }));
  EXPECT_GT(pc->facetCount, 62);
  EXPECT_LE(pc->facetCount, 2 * (MAX_GRID_SIZE - 1));
  for (int i = 0; i < 3; i++) EXPECT_LE(pc->bounds[1][i] - pc->bounds[0][i], 2048 + 4000 + 2.0f);

  // The grid is built before the call: a drop unwinds past the call
  // without running destructors.
  auto wide = Grid(63, 15, 2048, [](int i, int j) { return (i % 2 ? 4000.0f : 0.0f) + (j % 2 ? 4000.0f : 0.0f); });
  std::string message;
  TestEnv_Capture([&] {
    if (TestEnv_Drops([&] { Generate(63, 15, wide); })) message = com_errorMessage;
  });
  EXPECT_TRUE(message == "MAX_PATCH_PLANES" || message == "MAX_FACETS") << message;
}

TEST(CmPatchPlanes, EqualitySnapping) {
  const patch_plane_t p = {{0.6f, 0.8f, 0, 10}, 0};
  struct Case {
    float plane[4];
    int equal, flipped;
  } cases[] = {
      {{0.6f, 0.8f, 0, 10}, 1, 0},           {{0.60009f, 0.8f, 0, 10.019f}, 1, 0}, {{-0.6f, -0.8f, 0, -10}, 1, 1},
      {{0.6f, 0.8f, 0, 10.03f}, 0, 0},       {{0.6002f, 0.8f, 0, 10}, 0, 0},      {{-0.6f, -0.8f, 0, 10}, 0, 0},
  };
  for (const Case &c : cases) {
    int flipped = -1;
    EXPECT_EQ(CM_PlaneEqual(&p, c.plane, &flipped), c.equal) << c.plane[0] << " " << c.plane[3];
    if (c.equal) {
      EXPECT_EQ(flipped, c.flipped);
    }
  }

  struct Snap {
    vector3_t in, out;
  } snaps[] = {
      {{0.99995f, 0.01f, 0}, {1, 0, 0}},
      {{0.01f, -0.99995f, 0}, {0, -1, 0}},
      {{0.7f, 0.7f, 0.1f}, {0.7f, 0.7f, 0.1f}},
      {{0, 0.99995f, -0.99995f}, {0, 1, 0}},  // the first axis that is close wins
  };
  for (Snap &s : snaps) {
    CM_SnapVector(s.in);
    for (int i = 0; i < 3; i++) EXPECT_EQ(s.in[i], s.out[i]);
  }
}

// ---------------------------------------------------------------------------
// Traces against patches of a map
// ---------------------------------------------------------------------------
const char kPatchScene[] = R"({
  "shaders": [{"name": "solid", "contents": 1}, {"name": "curve", "surface": 64, "contents": 17}],
  "brushes": [{"mins": [-600, -600, -200], "maxs": [600, 600, -190]}],
  "patches": [
    {"shader": 1, "shape": {"kind": "grid", "origin": [0, 0, 0], "size": [128, 128], "width": 3, "height": 3}},
    {"shader": 1, "shape": {"kind": "grid", "origin": [200, 0, 0], "size": [128, 128], "width": 3, "height": 3, "bulge": 32}},
    {"shader": 1, "width": 3, "height": 3, "points": [
      [400, 0, 0], [464, 0, 32], [528, 0, 64],
      [400, 64, 0], [464, 64, 32], [528, 64, 64],
      [400, 128, 0], [464, 128, 32], [528, 128, 64]]}]
})";

class CmPatchTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::string map = MakeMap(kPatchScene);
    LoadMapData(map);
    Cvar_Set("cm_noCurves", "0");
    Cvar_Set("r_debugSurfaceUpdate", "1");
  }
  void TearDown() override { Cvar_Set("cm_noCurves", "0"); }
  static trace_result_t Drop(float x, float y, float from, float to, float half, int capsule = 0) {
    const vector3_t start = {x, y, from}, end = {x, y, to};
    const vector3_t mins = {-half, -half, -half}, maxs = {half, half, half};
    trace_result_t tr;
    CM_BoxTrace(&tr, start, end, half ? mins : nullptr, half ? maxs : nullptr, 0, 1, capsule);
    return tr;
  }
};

TEST_F(CmPatchTrace, BoxesComeToRestOnPatches) {
  // Flat: the box's bottom 0.125 above the surface, against the surface
  // plane moved down by the box.
  trace_result_t tr = Drop(64, 64, 100, -100, 24);
  EXPECT_NEAR(tr.endPos[2], 24 + TRACE_CLIP_EPSILON, 1e-3);
  EXPECT_EQ(tr.plane.normal[2], 1.0f);
  EXPECT_EQ(tr.plane.dist, 24.0f);
  EXPECT_EQ(tr.surfaceFlags, 64);
  EXPECT_EQ(tr.contents, 17);
  EXPECT_EQ(tr.startSolid, 0);

  // A point stops on the plane's own distance.
  tr = Drop(64, 64, 100, -100, 0);
  EXPECT_NEAR(tr.endPos[2], TRACE_CLIP_EPSILON, 1e-4);
  EXPECT_EQ(tr.plane.dist, 0.0f);

  // On the ridge of the bulge (the curve's midpoint, 16 up) the box rests on
  // the facets' upward axial bevel.
  tr = Drop(264, 64, 100, -100, 24);
  EXPECT_NEAR(tr.endPos[2], 16 + 24 + TRACE_CLIP_EPSILON, 1e-3);
  EXPECT_EQ(tr.plane.normal[2], 1.0f);

  // On the slope, the box corner and the capsule's lower sphere keep their
  // distance from the surface.
  const vector3_t n = {-std::sqrt(0.2f), 0, 2 * std::sqrt(0.2f)};
  tr = Drop(464, 64, 200, -100, 16);
  const vector3_t corner = {tr.endPos[0] + 16, tr.endPos[1] - 16, tr.endPos[2] - 16};
  EXPECT_NEAR(DotProduct(corner, n) - 400 * n[0], TRACE_CLIP_EPSILON, 2e-3);
  tr = Drop(464, 64, 200, -100, 16, 1);
  EXPECT_NEAR(DotProduct(tr.endPos, n) - 400 * n[0], 16 + TRACE_CLIP_EPSILON, 2e-3);

  Cvar_Set("cm_noCurves", "1");
  EXPECT_EQ(Drop(64, 64, 100, -100, 24).fraction, 1.0f);  // falls through
}

TEST_F(CmPatchTrace, MovesAgainstOneFacet) {
  struct Case {
    const char *what;
    float x, from, to, half;
    float fraction;  // -1: stopped somewhere
  } cases[] = {
      {"10 in front to 10 behind", 64, 34, 14, 24, (10 - TRACE_CLIP_EPSILON) / 20},
      {"ends 0.125 in front", 64, 34, 24.125f, 24, 1},
      {"ends 0.1 in front", 64, 34, 24.1f, 24, -1},
      {"out through the front", 64, -10, 10, 0, 1},
      {"point, parallel to the surface", 64, 5, 5.000001f, 0, 1},
      {"grazing outside the edge", 128 + 24 + 0.5f, 50, -50, 24, 1},
      {"just inside the edge", 128 + 24 - 0.5f, 50, -50, 24, -1},
  };
  for (const Case &c : cases) {
    const trace_result_t tr = Drop(c.x, 64, c.from, c.to, c.half);
    if (c.fraction < 0) {
      EXPECT_LT(tr.fraction, 1.0f) << c.what;
    } else {
      EXPECT_NEAR(tr.fraction, c.fraction, 1e-5) << c.what;
    }
  }
}

// Without its +x bevel the ridge's far half stops a box that rises beside
// the patch, 10 units beyond its bounds, against the tilted edge plane. The
// line cull skips the patch by its bounds, so there cm_optimize 1 lets the
// box pass where 0 stops it.
TEST(CmPatchRidge, BoxBesideTheEndStopsOnlyWithoutTheCull) {
  LoadMapData(MakeMap(R"({"shaders": [{"name": "curve", "surface": 64, "contents": 17}], "patches": [
    {"shader": 0, "shape": {"kind": "grid", "origin": [0, 0, 0], "size": [128, 128], "width": 3, "height": 3,
                            "bulge": 64}}]})"));
  ASSERT_EQ(cm.surfaces[0]->pc->bounds[1][0], 129.0f);
  const vector3_t start = {162, 64, -40}, end = {162, 64, 40}, mins = {-24, -24, -24}, maxs = {24, 24, 24};
  trace_result_t tr;
  Cvar_Set("cm_optimize", "0");
  CM_BoxTrace(&tr, start, end, mins, maxs, 0, 1, 0);
  EXPECT_LT(tr.fraction, 1.0f);
  EXPECT_GT(tr.endPos[0] + mins[0], 129.0f);
  EXPECT_GT(tr.plane.normal[0], 0.5f);  // the edge plane, leaning out below
  EXPECT_LT(tr.plane.normal[2], 0.0f);
  EXPECT_EQ(tr.surfaceFlags, 64);
  Cvar_Set("cm_optimize", "1");
  CM_BoxTrace(&tr, start, end, mins, maxs, 0, 1, 0);
  EXPECT_EQ(tr.fraction, 1.0f);
}

TEST_F(CmPatchTrace, PositionTests) {
  // Just behind the moved surface, inside every border.
  trace_result_t tr = Drop(64, 64, 23.9f, 23.9f, 24);
  EXPECT_EQ(tr.startSolid, 1);
  EXPECT_EQ(tr.allSolid, 1);
  EXPECT_EQ(tr.fraction, 0.0f);
  EXPECT_EQ(Drop(64, 64, 24.1f, 24.1f, 24).startSolid, 0);
  EXPECT_EQ(Drop(64, 64, 0, 0, 0).startSolid, 0);  // a point is never inside
  EXPECT_EQ(Drop(64, 64, -0.1f, -0.1f, 0).startSolid, 0);
  EXPECT_EQ(Drop(64, 64, 10, 10, 12, 1).startSolid, 1);  // capsule
}

TEST_F(CmPatchTrace, DebugSelection) {
  Drop(64, 64, 100, -100, 24);
  const patch_collide_t *flat = cm.surfaces[0]->pc;
  EXPECT_EQ(debugPatchCollide, flat);
  EXPECT_EQ(debugFacet, &flat->facets[0]);
  Cvar_Set("r_debugSurfaceUpdate", "0");
  Drop(264, 64, 100, -100, 24);
  Drop(264, 64, 100, -100, 0);
  EXPECT_EQ(debugPatchCollide, flat);
  Cvar_Set("r_debugSurfaceUpdate", "1");
  Drop(264, 64, 100, -100, 0);  // a point trace selects too
  EXPECT_EQ(debugPatchCollide, cm.surfaces[1]->pc);
  CM_ClearLevelPatches();
  EXPECT_EQ(debugPatchCollide, nullptr);
  EXPECT_EQ(debugFacet, nullptr);
}

}  // namespace
