// Windings: the base square, cutting, copying, bounds and release.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "cm_fixture.h"
#include "collision/cm_polylib.h"
#include "test_env.h"

namespace {

float kHalfSqrt() { return std::sqrt(0.5f); }

// The corners run counter-clockwise as seen from +z, all at z 0. The caller owns the winding.
// numpoints is set by hand once the points are written.
winding_t *Square(float half) {
  winding_t *w = AllocWinding(4);
  const float corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
  for (int i = 0; i < 4; i++) VectorSet(w->p[i], corners[i][0], corners[i][1], 0);
  w->numpoints = 4;
  return w;
}

TEST(Winding, BaseWindingForPlane) {
  CmTestEnv();
  const vector3_t up = {0, 0, 1};
  winding_t *w = BaseWindingForPlane(up, 10);
  ASSERT_EQ(w->numpoints, 4);
  // With +z as normal, +x is up, and the square starts at origin - right + up. Here right is -y,
  // so the first corner is 65535 along both x and y, at height 10.
  const float expected[4][3] = {{65535, 65535, 10}, {65535, -65535, 10}, {-65535, -65535, 10}, {-65535, 65535, 10}};
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 3; j++) EXPECT_EQ(w->p[i][j], expected[i][j]) << i << " " << j;
  }
  FreeWinding(w);

  // x and y equal: +z is up, so the first corner is 65535 above the origin.
  const vector3_t diag = {kHalfSqrt(), kHalfSqrt(), 0};
  w = BaseWindingForPlane(diag, 0);
  EXPECT_NEAR(w->p[0][2], 65535, 0.01);
  EXPECT_NEAR(w->p[3][2], -65535, 0.01);
  FreeWinding(w);

  // z largest: +x, made upright to the normal, is up.
  const vector3_t steep = {0.6f, 0, 0.8f};
  w = BaseWindingForPlane(steep, 0);
  // Taking the normal's share out of +x leaves (0.64, 0, -0.48), which normalises to (0.8, 0,
  // -0.6). Scaled by 65535 this gives x and z, while minus right gives y. Floats near 65535 are
  // about 0.004 apart, hence the loose tolerance.
  const float p0[3] = {0.8f * 65535, 65535, -0.6f * 65535};  // origin - right + up
  for (int j = 0; j < 3; j++) EXPECT_NEAR(w->p[0][j], p0[j], 0.05) << j;
  for (int i = 0; i < 4; i++) EXPECT_NEAR(DotProduct(w->p[i], steep), 0, 0.02);
  FreeWinding(w);

  // A comparison with NaN is false, so no component can win as the largest and the search for an
  // axis ends without one.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const vector3_t bad = {nan, nan, nan};
  std::string message;
  // message stays empty if the call returns normally, so the comparison below also fails when
  // there is no drop.
  TestEnv_Capture([&] {
    if (TestEnv_Drops([&] { BaseWindingForPlane(bad, 0); })) message = com_errorMessage;
  });
  EXPECT_EQ(message, "BaseWindingForPlane: no axis found");
}

TEST(Winding, ChopKeepsTheFrontPart) {
  CmTestEnv();
  const float r = kHalfSqrt();
  // Take "one corner behind": the corner (-10, -10) lies at -14.14 along the normal, behind the
  // plane at -7.07. The three other corners stay and two crossings are added, which makes 5. With
  // the plane at +7.07 just (10, 10) is in front, so 1 + 2 = 3.
  struct Case {
    const char *what;
    vector3_t normal;
    float dist;
    int points;  // -1: none left
    bool same;   // the winding is left as it was
  } cases[] = {
      {"wholly behind", {1, 0, 0}, 20, -1, false},
      {"on the plane and in front", {1, 0, 0}, -10, 4, true},
      {"wholly in front", {0, 1, 0}, -50, 4, true},
      {"through two opposite edges", {1, 0, 0}, 0, 4, false},
      {"one corner in front", {r, r, 0}, 10 * r, 3, false},
      {"one corner behind", {r, r, 0}, -10 * r, 5, false},
  };
  for (const Case &c : cases) {
    // before serves as an address to compare and is not read through, because a cut may replace
    // the winding.
    winding_t *w = Square(10), *before = w;
    ChopWindingInPlace(&w, c.normal, c.dist, 0.1f);
    if (c.points < 0) {
      EXPECT_EQ(w, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(w, nullptr) << c.what;
    EXPECT_EQ(w->numpoints, c.points) << c.what;
    EXPECT_EQ(w == before, c.same) << c.what;
    // The slack equals the epsilon given to the chop, within which a point counts as on the plane.
    for (int i = 0; i < w->numpoints; i++) EXPECT_GE(DotProduct(w->p[i], c.normal) - c.dist, -0.1f) << c.what;
    FreeWinding(w);
  }

  // An axial plane puts the new points exactly at its distance.
  winding_t *w = AllocWinding(4);
  const float wall[4][3] = {{0, 0, -7.3f}, {10, 0, -7.3f}, {10, 0, 9.1f}, {0, 0, 9.1f}};
  for (int i = 0; i < 4; i++) VectorCopy(wall[i], w->p[i]);
  w->numpoints = 4;
  const vector3_t z = {0, 0, 1};
  ChopWindingInPlace(&w, z, 1.7f, 0.1f);
  ASSERT_EQ(w->numpoints, 4);
  int onPlane = 0;
  // Exact comparison is intended. The two corners at 9.1 survive and the two crossings must carry
  // 1.7f itself, not an interpolated value close to it.
  for (int i = 0; i < 4; i++) onPlane += w->p[i][2] == 1.7f;
  EXPECT_EQ(onPlane, 2);
  FreeWinding(w);

  // An empty winding has nothing in front.
  w = AllocWinding(0);
  ChopWindingInPlace(&w, z, 0, 0.1f);
  EXPECT_EQ(w, nullptr);
}

TEST(Winding, ChopStopsAtThePointLimit) {
  CmTestEnv();
  // 64 points around a circle; cutting off one adds two crossings.
  winding_t *w = AllocWinding(MAX_POINTS_ON_WINDING);
  for (int i = 0; i < MAX_POINTS_ON_WINDING; i++) {
    const float a = static_cast<float>(2 * std::numbers::pi * i / MAX_POINTS_ON_WINDING);
    VectorSet(w->p[i], 100 * std::cos(a), 100 * std::sin(a), 0);
  }
  w->numpoints = MAX_POINTS_ON_WINDING;
  // Point 0 at x = 100 lies 0.1 behind this plane, beyond the epsilon of 0.01. Its neighbours at x
  // = 99.52 are in front, so the cut would need 63 + 2 = 65 points.
  const vector3_t x = {-1, 0, 0};
  std::string message;
  TestEnv_Capture([&] {
    if (TestEnv_Drops([&] { ChopWindingInPlace(&w, x, -99.9f, 0.01f); })) message = com_errorMessage;
  });
  EXPECT_EQ(message, "ClipWinding: MAX_POINTS_ON_WINDING");
  EXPECT_EQ(w->numpoints, MAX_POINTS_ON_WINDING);  // the input is left as it was
  FreeWinding(w);
}

TEST(Winding, CopyAndBounds) {
  CmTestEnv();
  winding_t *w = Square(5);
  // Raising one corner makes the lower and upper z bounds differ.
  w->p[2][2] = 3;
  winding_t *c = CopyWinding(w);
  ASSERT_NE(c, w);
  ASSERT_EQ(c->numpoints, 4);
  EXPECT_EQ(memcmp(c->p, w->p, 4 * sizeof(vector3_t)), 0);
  vector3_t mins, maxs;
  WindingBounds(c, mins, maxs);
  EXPECT_EQ(mins[0], -5.0f);
  EXPECT_EQ(maxs[1], 5.0f);
  EXPECT_EQ(mins[2], 0.0f);
  EXPECT_EQ(maxs[2], 3.0f);
  FreeWinding(c);
  FreeWinding(w);

  winding_t *empty = AllocWinding(0);
  WindingBounds(empty, mins, maxs);
  // The bounds start inside out and are narrowed point by point, so without points mins stays
  // above maxs.
  EXPECT_EQ(mins[0], 65535.0f);
  EXPECT_EQ(maxs[0], -65535.0f);
  FreeWinding(empty);
}

TEST(WindingDeathTest, FreeingTwiceStopsTheProcess) {
  // The statement runs in a child process, so its exit does not end the test run.
  EXPECT_EXIT(
      {
        CmTestEnv();
        winding_t *w = Square(1);
        FreeWinding(w);
        FreeWinding(w);
      },
      ::testing::ExitedWithCode(1), "freed a freed");
}

}  // namespace
