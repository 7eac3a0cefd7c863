// Vector and angle math.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "shared/y_vector.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kPi = 3.141592653589793;

// Reads the x87 control word with fnstcw, which stores it without first checking for pending
// floating-point exceptions. The MathSnap tests use it to see whether a call left the rounding
// mode as it found it.
unsigned short GetControlWord() {
  unsigned short cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

// Loads the x87 control word. The setting stays in force for the whole thread until it is loaded
// again, so a test that calls this must put round-to-nearest back, as MathSnap does in TearDown.
void SetControlWord(unsigned short cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

// x87 control words: exceptions masked, extended precision, and one of the
// four rounding modes.
constexpr unsigned short kCwNearest = 0x037F;
// The rounding mode sits in bits 10 and 11. Each of these is 0x037F with 0x0400 (down), 0x0800
// (up) or 0x0C00 (toward zero) added, so the masks and the precision stay the same.
constexpr unsigned short kCwDown = 0x077F;
constexpr unsigned short kCwUp = 0x0B7F;
constexpr unsigned short kCwChop = 0x0F7F;

// Compares the first three floats only, so a four-float plane can be passed and its distance
// checked apart. A tolerance of 0 asks for equal values, where -0 and 0 still count as equal; a
// NaN component fails at any tolerance.
void ExpectVec(const float *v, float x, float y, float z, float tol = 1e-5f) {
  EXPECT_NEAR(v[0], x, tol);
  EXPECT_NEAR(v[1], y, tol);
  EXPECT_NEAR(v[2], z, tol);
}

// ---------------------------------------------------------------------------
// Component-wise operations
// ---------------------------------------------------------------------------
TEST(MathVector, BasicOperationsAllowOutputToBeAnInput) {
  vector3_t a = {1, 2, 3};
  const vector3_t b = {4, -5, 6};
  // Here a is both an addend and the output: (1, 2, 3) + 2 * (4, -5, 6) = (9, -8, 15). The next
  // two steps go on from that result, so an early mistake also shows up in the later ones.
  _VectorMA(a, 2, b, a);
  ExpectVec(a, 9, -8, 15, 0);
  _VectorSubtract(a, b, a);
  ExpectVec(a, 5, -3, 9, 0);
  _VectorScale(a, -1, a);
  ExpectVec(a, -5, 3, -9, 0);
  EXPECT_EQ(_DotProduct(a, b), -20 - 15 - 54);

  vector3_t c;
  CrossProduct(axisDefault[0], axisDefault[1], c);
  ExpectVec(c, 0, 0, 1, 0);
  // These inputs give (6.5, -10, 4.5), and each product and sum is exact in binary. That is why
  // both dot products can be compared with 0 without a tolerance: 6.5 - 20 + 13.5 with p, and -13
  // - 5 + 18 with q.
  const vector3_t p = {1, 2, 3}, q = {-2, 0.5f, 4};
  CrossProduct(p, q, c);
  EXPECT_EQ(DotProduct(c, p), 0);
  EXPECT_EQ(DotProduct(c, q), 0);
  ExpectVec(c, 2 * 4 - 3 * 0.5f, 3 * -2 - 1 * 4, 1 * 0.5f - 2 * -2, 0);

  vector3_t v = {1, -2, 0};
  VectorInverse(v);
  ExpectVec(v, -1, 2, 0, 0);

  vector4_t v4 = {1, 2, 3, 4};
  Vector4Scale(v4, 0.5f, v4);
  EXPECT_EQ(v4[3], 2);
}

TEST(MathVector, CompareAndLengths) {
  const vector3_t a = {1, 2, 3}, b = {1, 2, 3}, c = {1, 2, 3.0001f};
  // VectorCompare has no tolerance, so 3.0001 against 3 is a mismatch. It compares as floating
  // point and not bit by bit, since -0 has to equal 0.
  const vector3_t z = {0, 0, 0}, nz = {-0.0f, 0, 0};
  EXPECT_EQ(VectorCompare(a, b), 1);
  EXPECT_EQ(VectorCompare(a, c), 0);
  EXPECT_EQ(VectorCompare(z, nz), 1);

  const vector3_t o = {1, 1, 1}, p = {4, 5, 1};
  EXPECT_EQ(VectorLengthSquared(p), 42);
  EXPECT_EQ(Distance(o, p), 5);
  EXPECT_EQ(VectorDistance(p, o), 5);
  EXPECT_EQ(DistanceSquared(o, p), 25);
  EXPECT_EQ(VectorDistanceSquared(p, o), 25);
}

// Both exact forms return the length from before the scaling, so the caller gets 5 for (3, 4, 0).
// A zero vector returns 0 and yields zeros instead of dividing by zero; in VectorNormalize2 the
// output must be written even then, hence the 7s.
TEST(MathVector, Normalize) {
  vector3_t zero = {0, 0, 0};
  EXPECT_EQ(VectorNormalize(zero), 0);
  ExpectVec(zero, 0, 0, 0, 0);

  vector3_t v = {3, 4, 0};
  EXPECT_EQ(VectorNormalize(v), 5);
  ExpectVec(v, 0.6f, 0.8f, 0, 1e-7f);

  vector3_t out = {7, 7, 7};
  EXPECT_EQ(VectorNormalize2(zero, out), 0);
  ExpectVec(out, 0, 0, 0, 0);
  const vector3_t in = {0, -2, 0};
  EXPECT_EQ(VectorNormalize2(in, out), 2);
  ExpectVec(out, 0, -1, 0, 0);

  VectorNormalizeFast(zero);
  ExpectVec(zero, 0, 0, 0, 0);
  vector3_t f = {10, -20, 5};
  VectorNormalizeFast(f);
  // The fast form returns no length and is only approximate, so the unit length is checked to
  // 0.002, the same bound that Y_rsqrt has to meet below.
  EXPECT_NEAR(VectorLength(f), 1, 0.002);
}

TEST(MathScalar, RsqrtIsWithinItsErrorBound) {
  // Multiplying by 1.37 spreads about 95 samples evenly over thirteen decades, and because the
  // factor is not a power of two the mantissa changes from sample to sample. Dividing by the exact
  // value makes 0.002 a relative bound, which suits both ends of the range.
  for (float x = 1e-6f; x < 1e7f; x *= 1.37f) {
    const double exact = 1.0 / std::sqrt(static_cast<double>(x));
    EXPECT_NEAR(Y_rsqrt(x) / exact, 1.0, 0.002) << x;
  }
}

TEST(MathScalar, FabsClearsTheSignBit) {
  EXPECT_EQ(Y_fabs(-3.5f), 3.5f);
  EXPECT_EQ(Y_fabs(2), 2);
  // An equality check cannot tell -0 from 0 and fails on NaN, so these cases look at the sign bit
  // directly.
  EXPECT_FALSE(std::signbit(Y_fabs(-0.0f)));
  EXPECT_EQ(Y_fabs(-kInf), kInf);
  const float n = Y_fabs(-kNaN);
  EXPECT_TRUE(std::isnan(n));
  EXPECT_FALSE(std::signbit(n));
}

// Arguments outside [-1, 1] give pi on either side, so 1.0001 yields pi although 1 yields 0. NaN
// and both infinities do the same. A caller whose cosine may round to just above 1 has to reckon
// with that jump.
TEST(MathScalar, Acos) {
  const float pi = static_cast<float>(kPi);
  const struct {
    float c;
    float expected;
  } cases[] = {
      {1, 0},       {-1, pi},        {0, pi / 2},       {0.5f, pi / 3},
      {1.0001f, pi}, {-1.0001f, pi}, {-2, pi},          {kNaN, pi},
      {kInf, pi},    {-kInf, pi},    {-0.5f, 2 * pi / 3},
  };
  for (const auto &t : cases) {
    EXPECT_NEAR(Y_acos(t.c), t.expected, 1e-6f) << t.c;
  }
  EXPECT_EQ(Y_acos(-1), pi);
  EXPECT_EQ(Y_acos(5), pi);
}

// The result is the position of the highest set bit, that is, the logarithm rounded down: 1023
// gives 9 and 1024 gives 10. Zero and negative input give 0, the same answer as 1, so a caller
// cannot tell them apart by the result.
TEST(MathScalar, Log2) {
  const struct {
    int n;
    int expected;
  } cases[] = {
      {0, 0},   {1, 0},    {2, 1},        {3, 1},  {4, 2},      {7, 2},
      {8, 3},   {1023, 9}, {1024, 10},    {INT_MAX, 30},
      {-1, 0},  {INT_MIN, 0},  // negative input ends
  };
  for (const auto &t : cases) {
    EXPECT_EQ(Y_log2(t.n), t.expected) << t.n;
  }
}

// Out-of-range input saturates and does not wrap: 40000 becomes 127 as a char and 32767 as a
// short. The rows sit on each char limit and one past it, where an off-by-one in a comparison
// would show.
TEST(MathScalar, Clamp) {
  const struct {
    int in;
    int c;
    int s;
  } cases[] = {
      {0, 0, 0},          {127, 127, 127},       {128, 127, 128},
      {-128, -128, -128}, {-129, -128, -129},    {40000, 127, 32767},
      {-40000, -128, -32768}, {INT_MAX, 127, 32767}, {INT_MIN, -128, -32768},
  };
  for (const auto &t : cases) {
    EXPECT_EQ(ClampChar(t.in), t.c) << t.in;
    EXPECT_EQ(ClampShort(t.in), t.s) << t.in;
  }
}

// The result is 2^40 / n, rounded down. For n = 256 that would be 2^32, one more than 32 bits can
// hold, so n up to 256 gives the largest unsigned value. At 0x7FFFFFFF the quotient is just over
// 512 and is cut to 512.
TEST(MathScalar, Invert24To16) {
  const struct {
    unsigned int n;
    unsigned int expected;
  } cases[] = {
      {0, 0xFFFFFFFFu},
      {1, 0xFFFFFFFFu},
      {256, 0xFFFFFFFFu},
      {257, static_cast<unsigned int>((1ull << 40) / 257)},
      {65536, 1u << 24},
      {1u << 24, 1u << 16},
      {0x7FFFFFFFu, 512},
      {0x80000000u, 0xFFFFFFFFu},  // negative as a signed value
      {0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const auto &t : cases) {
    EXPECT_EQ(Invert24To16(t.n), t.expected) << t.n;
  }
}

// ---------------------------------------------------------------------------
// Bounds and planes
// ---------------------------------------------------------------------------
TEST(MathBounds, ClearAddContainRadius) {
  vector3_t mins, maxs;
  // The cleared box is inside out, with its mins above its maxs. That lets the first added point
  // lower the mins and raise the maxs at once, so no separate flag for an empty box is needed.
  ClearBounds(mins, maxs);
  ExpectVec(mins, 99999, 99999, 99999, 0);
  ExpectVec(maxs, -99999, -99999, -99999, 0);

  // The first point becomes both corners.
  const vector3_t p1 = {1, -2, 3};
  AddPointToBounds(p1, mins, maxs);
  ExpectVec(mins, 1, -2, 3, 0);
  ExpectVec(maxs, 1, -2, 3, 0);
  const vector3_t p2 = {-4, 5, 3};
  AddPointToBounds(p2, mins, maxs);
  ExpectVec(mins, -4, -2, 3, 0);
  ExpectVec(maxs, 1, 5, 3, 0);

  // Points on the faces count as inside, as the two corners show. Both points added above have z =
  // 3, so the box is flat there and a z of 3.01 is already outside.
  const struct {
    vector3_t p;
    int inside;
  } cases[] = {
      {{0, 0, 3}, 1},  {{-4, -2, 3}, 1}, {{1, 5, 3}, 1},
      {{1.01f, 0, 3}, 0}, {{0, 0, 3.01f}, 0}, {{0, -2.01f, 3}, 0},
  };
  for (const auto &t : cases) {
    EXPECT_EQ(PointInBounds(t.p, mins, maxs), t.inside) << t.p[0] << " " << t.p[1] << " " << t.p[2];
  }

  const vector3_t rmins = {-3, -1, 0}, rmaxs = {1, 4, 0};
  // Each axis gives the larger of its two absolute values, here 3, 4 and 0, and the radius is the
  // length of that vector, 5. It is measured from the origin and not from the centre of the box.
  EXPECT_EQ(RadiusFromBounds(rmins, rmaxs), 5);
}

// Bit i is set when component i is below zero, so (0.5, -1e-30, -2) gives 2 + 4 = 6. A component
// of -0 is not below zero and leaves its bit clear.
TEST(MathPlane, SetPlaneSignbits) {
  const struct {
    vector3_t normal;
    int bits;
  } cases[] = {
      {{-1, 0, -0.0f}, 1}, {{0, 0, 0}, 0},  {{1, -1, 0}, 2},
      {{0, 0, -1}, 4},     {{-1, -1, -1}, 7}, {{-0.0f, -0.0f, -0.0f}, 0},
      {{0.5f, -1e-30f, -2}, 6},
  };
  for (const auto &t : cases) {
    plane_t plane = {};
    VectorCopy(t.normal, plane.normal);
    // The junk value shows that SetPlaneSignbits replaces the whole byte; if it only set bits in
    // the old value, the rows expecting 0 would fail.
    plane.signbits = 0xAA;
    SetPlaneSignbits(&plane);
    EXPECT_EQ(plane.signbits, t.bits);
  }
}

// Builds a plane from its numbers and classifies the box against it: 1 is in front, 2 is behind, 3
// is both. The sign bits must be computed after the normal is set. A signbits argument of 0 or
// more then overrides them; the default -1 keeps the computed ones.
int Side(const vector3_t mins, const vector3_t maxs, float nx, float ny, float nz, float dist,
         int signbits = -1) {
  plane_t plane = {};
  VectorSet(plane.normal, nx, ny, nz);
  plane.dist = dist;
  SetPlaneSignbits(&plane);
  if (signbits >= 0) {
    plane.signbits = static_cast<byte>(signbits);
  }
  return BoxOnPlaneSide(mins, maxs, &plane);
}

TEST(MathPlane, BoxOnPlaneSide) {
  const vector3_t mins = {-1, -1, -1}, maxs = {1, 1, 1};
  const vector3_t fmins = {2, -1, -1}, fmaxs = {3, 1, 1};
  const float s = 1 / std::sqrt(3.0f);
  // A corner at exactly the plane distance counts as in front. The box from x = 2 to 3 against x =
  // 2 is therefore 1, while the box from -1 to 1 against x = 1 is 3, since its far face touches
  // and the rest lies behind. For the diagonals the farthest corner is at 3 / sqrt(3), about
  // 1.732, so 1.7 crosses and 1.8 does not.
  const struct {
    const char *name;
    const float *mins, *maxs;
    vector3_t normal;
    float dist;
    int side;
  } cases[] = {
      {"crossing x=0", mins, maxs, {1, 0, 0}, 0, 3},
      {"behind x=2", mins, maxs, {1, 0, 0}, 2, 2},
      {"in front of x=-2", mins, maxs, {1, 0, 0}, -2, 1},
      {"touching from the front", fmins, fmaxs, {1, 0, 0}, 2, 1},
      {"touching from behind", mins, maxs, {1, 0, 0}, 1, 3},
      {"flipped normal, in front", mins, maxs, {-1, 0, 0}, -2, 1},
      {"flipped normal, behind", mins, maxs, {-1, 0, 0}, 2, 2},
      {"diagonal crossing", mins, maxs, {s, s, s}, 0, 3},
      {"diagonal behind", mins, maxs, {-s, -s, s}, 1.8f, 2},
      {"diagonal in front", mins, maxs, {s, -s, -s}, -1.8f, 1},
      {"mixed signs near corner", mins, maxs, {s, -s, s}, 1.7f, 3},
      {"NaN distance", mins, maxs, {1, 0, 0}, kNaN, 2},
  };
  for (const auto &t : cases) {
    EXPECT_EQ(Side(t.mins, t.maxs, t.normal[0], t.normal[1], t.normal[2], t.dist), t.side)
        << t.name;
  }
}

TEST(MathPlane, BoxOnPlaneSideSumsAreNotRoundedToFloat) {
  // The point (1, 1, 0) lies 2^-30 behind the plane x - 2^-30 y = 1; a float
  // sum would round that to exactly 1 and put it on the front side.
  const vector3_t p = {1, 1, 0};
  // Passing one point as both corners shrinks the box to that point, so the answer must be a
  // single side. Flipping the sign of the tiny y term moves the point across the plane and turns 2
  // into 1.
  EXPECT_EQ(Side(p, p, 1, -std::ldexp(1.0f, -30), 0, 1), 2);
  EXPECT_EQ(Side(p, p, 1, std::ldexp(1.0f, -30), 0, 1), 1);
}

// Checks BoxOnPlaneSide against a slow reference that measures all eight corners in double
// precision. The fixed seed makes a failing case repeat, and the printed n tells which one it was.
TEST(MathPlane, BoxOnPlaneSideMatchesCornerScan) {
  int seed = 12345;
  for (int n = 0; n < 2000; n++) {
    vector3_t mins, maxs, normal;
    for (int i = 0; i < 3; i++) {
      const float a = Y_crandom(&seed) * 10, b = Y_crandom(&seed) * 10;
      mins[i] = a < b ? a : b;
      maxs[i] = a < b ? b : a;
      normal[i] = Y_crandom(&seed);
    }
    VectorNormalize(normal);
    const float dist = Y_crandom(&seed) * 12;
    bool front = false, back = false, close = false;
    for (int c = 0; c < 8; c++) {
      // The low three bits of c pick the max or the min on x, y and z, so c = 5 is the corner
      // (maxs x, mins y, maxs z).
      const double d = normal[0] * static_cast<double>(c & 1 ? maxs[0] : mins[0]) +
                       normal[1] * static_cast<double>(c & 2 ? maxs[1] : mins[1]) +
                       normal[2] * static_cast<double>(c & 4 ? maxs[2] : mins[2]) - dist;
      // A corner this near the plane could fall on either side through rounding alone, so such a
      // case is skipped instead of being compared.
      close |= std::fabs(d) < 1e-3;
      front |= d >= 0;
      back |= d < 0;
    }
    if (close) continue;
    const int expected = (front ? 1 : 0) | (back ? 2 : 0);
    EXPECT_EQ(Side(mins, maxs, normal[0], normal[1], normal[2], dist), expected) << n;
  }
}

TEST(MathPlane, BoxOnPlaneSideIgnoresSignbitsAboveSeven) {
  const vector3_t mins = {-1, -1, -1}, maxs = {1, 1, 1};
  // A step of 7 lowers the low three bits by one each time, modulo 8, so the loop meets each of
  // the eight corner choices along with varying high bits. The sign bits need not match the normal
  // here, so only the range of the result is checked.
  for (int sb = 8; sb < 256; sb += 7) {
    const int r = Side(mins, maxs, -1, 0, 0, 2, sb);
    EXPECT_GE(r, 1);
    EXPECT_LE(r, 3);
  }
  // Only the low three bits choose the corners.
  EXPECT_EQ(Side(mins, maxs, -1, -1, -1, 2, 0xFF), 3);
}

// The normal is (c - a) x (b - a), so three points that run counter-clockwise seen from above give
// a plane facing down. Swapping b and c flips both the normal and the distance, which is the dot
// product of a point with the normal: 5 * -1 = -5.
TEST(MathPlane, PlaneFromPoints) {
  vector4_t plane = {9, 9, 9, 9};
  const vector3_t a = {0, 0, 5}, b = {1, 0, 5}, c = {0, 1, 5};
  ASSERT_EQ(PlaneFromPoints(plane, a, b, c), 1);
  ExpectVec(plane, 0, 0, -1, 0);
  EXPECT_EQ(plane[3], -5);
  ASSERT_EQ(PlaneFromPoints(plane, a, c, b), 1);
  ExpectVec(plane, 0, 0, 1, 0);
  EXPECT_EQ(plane[3], 5);

  // Collinear points: no plane, distance untouched.
  plane[3] = 42;
  const vector3_t d = {2, 0, 5};
  // On failure only the return value and the distance are pinned. The test does not look at the
  // normal, so a caller should not count on its old value after a 0.
  EXPECT_EQ(PlaneFromPoints(plane, a, b, d), 0);
  EXPECT_EQ(plane[3], 42);
  EXPECT_EQ(PlaneFromPoints(plane, a, a, a), 0);
  EXPECT_EQ(plane[3], 42);
}

// ---------------------------------------------------------------------------
// Projections and perpendiculars
// ---------------------------------------------------------------------------
TEST(MathProject, PointOnPlane) {
  const struct {
    vector3_t n;
    vector3_t p;
    vector3_t out;
  } cases[] = {
      {{0, 0, 1}, {3, 4, 5}, {3, 4, 0}},
      {{0.6f, 0.8f, 0}, {1, 2, 3}, {1 - 1.32f, 2 - 1.76f, 3}},
      // p - ((n.p) / (n.n)) (n / (n.n)): only a unit normal gives the projection.
      {{0, 0, 2}, {3, 4, 5}, {3, 4, 3.75f}},
  };
  for (const auto &t : cases) {
    vector3_t out;
    ProjectPointOnPlane(out, t.p, t.n);
    ExpectVec(out, t.out[0], t.out[1], t.out[2]);
    // The second call uses one vector as point and output. It must match the first, so the dot
    // product has to be finished before any component is written.
    vector3_t same = {t.p[0], t.p[1], t.p[2]};
    ProjectPointOnPlane(same, same, t.n);
    ExpectVec(same, t.out[0], t.out[1], t.out[2]);
  }
}

// The axis with the smallest magnitude is the one farthest from the source, which keeps the
// projection well away from zero length. The sign plays no part: (0.80, 0.53, -0.27) picks z.
TEST(MathProject, PerpendicularVectorPicksTheSmallestAxis) {
  const struct {
    vector3_t src;
    int axis;  // the unit axis the result is built from
  } cases[] = {
      {{0, 0, 1}, 0},
      {{1, 0, 0}, 1},
      {{0.6f, -0.8f, 0}, 2},
      {{0.267261f, -0.534522f, 0.801784f}, 0},
      {{0.534522f, 0.267261f, 0.801784f}, 1},
      {{0.801784f, 0.534522f, -0.267261f}, 2},
      {{0.577350f, 0.577350f, 0.577350f}, 0},    // ties keep the lower axis
      {{0.816497f, -0.408248f, 0.408248f}, 1},
      {{5, 2, 3}, 0},                            // no magnitude below 1: x
  };
  for (const auto &t : cases) {
    vector3_t out;
    PerpendicularVector(out, t.src);
    EXPECT_NEAR(VectorLength(out), 1, 1e-5f);
    if (std::fabs(VectorLength(t.src) - 1) < 1e-5f) {
      // Perpendicular for a unit source (the projection assumes one).
      EXPECT_NEAR(DotProduct(out, t.src), 0, 1e-5f);
    }
    // The result lies in the plane of src and the chosen axis.
    vector3_t c;
    // The cross product is normal to the plane that holds the source and the expected axis, so a
    // zero dot product puts the result in that plane. The positive component checked after it
    // rules out the opposite direction.
    CrossProduct(t.src, axisDefault[t.axis], c);
    EXPECT_NEAR(DotProduct(out, c), 0, 1e-5f) << t.src[0] << " " << t.src[1] << " " << t.src[2];
    EXPECT_GT(out[t.axis], 0);
  }
}

// Only unit lengths and right angles are checked. Which way right and up turn about the forward
// vector is left open, so code that needs a certain handedness gets no assurance from this test.
TEST(MathProject, MakeNormalVectors) {
  const vector3_t forwards[] = {
      {1, 0, 0}, {0, 0, 1}, {0.6f, 0, -0.8f}, {0.267261f, 0.534522f, 0.801784f}};
  for (const auto &f : forwards) {
    vector3_t right, up;
    MakeNormalVectors(f, right, up);
    EXPECT_NEAR(VectorLength(right), 1, 1e-5f);
    EXPECT_NEAR(VectorLength(up), 1, 1e-5f);
    EXPECT_NEAR(DotProduct(right, f), 0, 1e-5f);
    EXPECT_NEAR(DotProduct(up, f), 0, 1e-5f);
    EXPECT_NEAR(DotProduct(up, right), 0, 1e-5f);
  }
}

TEST(MathProject, OntoSegmentAndLine) {
  const vector3_t a = {0, 0, 0}, b = {10, 0, 0};
  // Despite its name, DistanceFromLineSquared measures to the segment and
  // DistanceFromVectorSquared to the endless line. For (-4, 3, 0) the nearest segment point is the
  // start, giving 16 + 9 = 25, while the line passes at a squared distance of 9.
  const struct {
    vector3_t p;
    vector3_t bounded;
    float segment2;
    float line2;
  } cases[] = {
      {{5, 3, 0}, {5, 0, 0}, 9, 9},
      {{-4, 3, 0}, {0, 0, 0}, 25, 9},
      {{14, 0, 3}, {10, 0, 0}, 25, 9},
      {{10, -2, 0}, {10, 0, 0}, 4, 4},
  };
  for (const auto &t : cases) {
    vector3_t out;
    ProjectPointOntoVectorBounded(t.p, a, b, out);
    ExpectVec(out, t.bounded[0], t.bounded[1], t.bounded[2]);
    EXPECT_NEAR(DistanceFromLineSquared(t.p, a, b), t.segment2, 1e-4f);
    EXPECT_NEAR(DistanceFromVectorSquared(t.p, a, b), t.line2, 1e-4f);
  }

  vector3_t out;
  const vector3_t p = {-4, 3, 0};
  ProjectPointOntoVector(p, a, b, out);
  ExpectVec(out, -4, 0, 0);
  // A zero direction leaves the start point.
  ProjectPointOntoVector(p, b, b, out);
  ExpectVec(out, 10, 0, 0, 0);
  // The output may be the start point.
  vector3_t start = {0, 0, 0};
  // The start point is read again after the direction is known, so writing the output too early
  // would spoil it when both are the same vector.
  ProjectPointOntoVector(p, start, b, start);
  ExpectVec(start, -4, 0, 0);
}

// The result is a unit normal to the plane through the three points, so the distance of 5 has no
// effect on it. Swapping the order of the two far points flips its sign.
TEST(MathProject, PerpendicularViewVector) {
  const vector3_t p = {0, 0, 0}, a = {1, 0, 0}, b = {0, 1, 0};
  vector3_t out;
  GetPerpendicularViewVector(p, a, b, out);
  ExpectVec(out, 0, 0, 1);
  const vector3_t far = {0, 5, 0};
  GetPerpendicularViewVector(p, far, a, out);
  ExpectVec(out, 0, 0, -1);
}

// ---------------------------------------------------------------------------
// Matrices, axes, rotations
// ---------------------------------------------------------------------------
TEST(MathMatrix, MultiplyAndRotate) {
  // m2 shifts columns when it stands on the right but would shift rows on the left, so the
  // expected table also fixes the order of the factors: the first row is (3, 1, 2) and not (4, 5,
  // 6).
  const float m1[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  const float m2[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  const float expected[3][3] = {{3, 1, 2}, {6, 4, 5}, {9, 7, 8}};
  float out[3][3];
  MatrixMultiply(m1, m2, out);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      EXPECT_EQ(out[i][j], expected[i][j]) << i << "," << j;
    }
  }

  // Each output is a matrix row times the vector, for example 1 * 1 + 3 * -1 = -2. Using columns
  // instead would give -6 in each place.
  const vector3_t in = {1, 0, -1};
  vector3_t r;
  VectorRotate(in, m1, r);
  ExpectVec(r, -2, -2, -2, 0);

  vector3_t axis[3];
  memset(axis, 0x55, sizeof(axis));
  AxisClear(axis);
  vector3_t copy[3];
  AxisCopy(axis, copy);
  for (int i = 0; i < 3; i++) {
    ExpectVec(copy[i], i == 0, i == 1, i == 2, 0);
  }
}

struct AngleSet {
  float pitch, yaw, roll;
};
// Shared by the orthonormality and round-trip tests. It mixes negative angles, yaws beyond 180 and
// a pitch next to the pole; the round trip leaves out the last of these.
const AngleSet kAngleSets[] = {
    {0, 0, 0},    {0, 90, 0},    {30, 45, 20}, {-60, 200, -75},
    {89, 10, 170}, {10, -135, 5}, {45, 300, 90},
};

// Fixes the conventions: x is forward, -y is right, z is up, and angles are in degrees. A positive
// pitch looks down, a positive yaw turns from x to y, and a positive roll dips the right side. Any
// output may be null, even all three.
TEST(MathAngles, AngleVectorsKnownValues) {
  vector3_t f, r, u;
  const vector3_t zero = {0, 0, 0};
  AngleVectors(zero, f, r, u);
  ExpectVec(f, 1, 0, 0);
  ExpectVec(r, 0, -1, 0);
  ExpectVec(u, 0, 0, 1);

  const vector3_t yaw90 = {0, 90, 0};
  AngleVectors(yaw90, f, r, u);
  ExpectVec(f, 0, 1, 0);
  ExpectVec(r, 1, 0, 0);

  const vector3_t pitchDown = {90, 0, 0};
  AngleVectors(pitchDown, f, nullptr, nullptr);
  ExpectVec(f, 0, 0, -1);

  const vector3_t roll90 = {0, 0, 90};
  AngleVectors(roll90, nullptr, r, u);
  ExpectVec(r, 0, 0, -1);
  ExpectVec(u, 0, -1, 0);
  AngleVectors(roll90, nullptr, nullptr, nullptr);
}

TEST(MathAngles, AngleVectorsAreOrthonormal) {
  for (const auto &s : kAngleSets) {
    const vector3_t angles = {s.pitch, s.yaw, s.roll};
    vector3_t f, r, u, c;
    AngleVectors(angles, f, r, u);
    EXPECT_NEAR(VectorLength(f), 1, 1e-5f);
    EXPECT_NEAR(VectorLength(r), 1, 1e-5f);
    EXPECT_NEAR(VectorLength(u), 1, 1e-5f);
    EXPECT_NEAR(DotProduct(f, r), 0, 1e-5f);
    EXPECT_NEAR(DotProduct(f, u), 0, 1e-5f);
    EXPECT_NEAR(DotProduct(r, u), 0, 1e-5f);
    CrossProduct(r, f, c);  // right x forward = up
    ExpectVec(c, u[0], u[1], u[2]);

    vector3_t axis[3];
    AnglesToAxis(angles, axis);
    ExpectVec(axis[0], f[0], f[1], f[2], 0);
    // The second axis points left, so it is the right vector negated. The zero tolerance means
    // that AnglesToAxis must agree with AngleVectors to the last bit and not just closely.
    ExpectVec(axis[1], -r[0], -r[1], -r[2], 0);
    ExpectVec(axis[2], u[0], u[1], u[2], 0);
  }
}

TEST(MathAngles, AxisToAnglesRoundTrip) {
  for (const auto &s : kAngleSets) {
    if (std::fabs(s.pitch) >= 89) continue;  // yaw and roll mix near the poles
    const vector3_t angles = {s.pitch, s.yaw, s.roll};
    vector3_t axis[3], back;
    AnglesToAxis(angles, axis);
    AxisToAngles(axis, back);
    for (int i = 0; i < 3; i++) {
      // The angles may come back a whole turn away, such as 200 as -160, so the difference is
      // wrapped before it is compared with 0.
      EXPECT_NEAR(AngleSubtract(back[i], angles[i]), 0, 0.01f)
          << s.pitch << " " << s.yaw << " " << s.roll << " component " << i;
    }
  }
}

// Pitch comes out as zero or negative: straight up is -90, and 45 degrees down is -315 and not 45.
// A zero vector takes the straight-down result with yaw 0. Callers that compare pitches have to
// wrap them first.
TEST(MathAngles, Vectoangles) {
  const struct {
    vector3_t dir;
    float pitch, yaw;
  } cases[] = {
      {{0, 0, 1}, -90, 0},   {{0, 0, -1}, -270, 0}, {{0, 0, 0}, -270, 0},
      {{1, 0, 0}, 0, 0},     {{0, 1, 0}, 0, 90},    {{0, -1, 0}, 0, 270},
      {{-1, 0, 0}, 0, 180},  {{1, -1, 0}, 0, 315},  {{1, 0, 1}, -45, 0},
      {{1, 0, -1}, -315, 0}, {{0, 2, -2}, -315, 90}, {{-3, 0, 3}, -45, 180},
  };
  for (const auto &t : cases) {
    vector3_t angles = {7, 7, 7};
    vectoangles(t.dir, angles);
    EXPECT_NEAR(angles[PITCH], t.pitch, 1e-4f) << t.dir[0] << " " << t.dir[1] << " " << t.dir[2];
    EXPECT_NEAR(angles[YAW], t.yaw, 1e-4f) << t.dir[0] << " " << t.dir[1] << " " << t.dir[2];
    EXPECT_EQ(angles[ROLL], 0);
    const float yaw = (t.dir[0] == 0 && t.dir[1] == 0) ? 0 : t.yaw;
    EXPECT_NEAR(vectoyaw(t.dir), yaw, 1e-4f);
  }
  // The output may be the input.
  vector3_t v = {0, 1, 0};
  vectoangles(v, v);
  ExpectVec(v, 0, 90, 0);
}

// Independent reference for the rotation test: v cos t + (k x v) sin t + k (k . v)(1 - cos t),
// worked out in double precision. The axis k must have unit length, or the result is scaled as
// well as turned.
void Rodrigues(const vector3_t k, const vector3_t v, double degrees, double out[3]) {
  const double t = degrees * kPi / 180, c = std::cos(t), s = std::sin(t);
  const double kv = static_cast<double>(k[0]) * v[0] + static_cast<double>(k[1]) * v[1] +
                    static_cast<double>(k[2]) * v[2];
  const double cross[3] = {
      static_cast<double>(k[1]) * v[2] - static_cast<double>(k[2]) * v[1],
      static_cast<double>(k[2]) * v[0] - static_cast<double>(k[0]) * v[2],
      static_cast<double>(k[0]) * v[1] - static_cast<double>(k[1]) * v[0],
  };
  for (int i = 0; i < 3; i++) {
    out[i] = v[i] * c + cross[i] * s + k[i] * kv * (1 - c);
  }
}

TEST(MathRotate, PointAroundVector) {
  const struct {
    vector3_t dir;
    vector3_t point;
    float degrees;
  } cases[] = {
      {{0, 0, 1}, {1, 0, 0}, 90},
      {{0, 0, 1}, {1, 2, 3}, -30},
      {{1, 0, 0}, {0, 1, 0}, 90},
      {{0, 1, 0}, {1, 0, 0}, 45},
      {{0.267261f, 0.534522f, 0.801784f}, {3, -1, 2}, 123},
      {{-0.6f, 0, 0.8f}, {0, 5, 0}, 270},
      {{0.6f, -0.8f, 0}, {1, 1, 1}, 0},
  };
  for (const auto &t : cases) {
    vector3_t out;
    RotatePointAroundVector(out, t.dir, t.point, t.degrees);
    double expected[3];
    Rodrigues(t.dir, t.point, t.degrees, expected);
    ExpectVec(out, static_cast<float>(expected[0]), static_cast<float>(expected[1]),
              static_cast<float>(expected[2]), 1e-4f);
  }
  // Counter-clockwise about +z: x goes to y.
  const vector3_t z = {0, 0, 1}, x = {1, 0, 0};
  vector3_t out;
  RotatePointAroundVector(out, z, x, 90);
  ExpectVec(out, 0, 1, 0);
}

TEST(MathRotate, AroundDirection) {
  for (float yaw : {0.0f, 30.0f, -200.0f}) {
    // Only axis[0] is input. The 9s in the other two rows are junk that the call has to replace:
    // first the turned perpendicular, then the cross product of the first two.
    vector3_t axis[3] = {{0.6f, 0, 0.8f}, {9, 9, 9}, {9, 9, 9}};
    RotateAroundDirection(axis, yaw);
    EXPECT_NEAR(VectorLength(axis[1]), 1, 1e-5f);
    EXPECT_NEAR(DotProduct(axis[0], axis[1]), 0, 1e-5f);
    vector3_t c;
    CrossProduct(axis[0], axis[1], c);
    ExpectVec(axis[2], c[0], c[1], c[2], 0);
    // The yaw turns the perpendicular about axis[0].
    vector3_t perp;
    PerpendicularVector(perp, axis[0]);
    // The cosine gives the size of the turn but not its direction, since 30 and -30 degrees would
    // give the same value here.
    EXPECT_NEAR(DotProduct(perp, axis[1]), std::cos(yaw * kPi / 180), 1e-5f) << yaw;
  }
}

TEST(MathRotate, PointAroundVertex) {
  const float h = static_cast<float>(kPi / 2);
  // This function takes radians and changes p in place, unlike RotatePointAroundVector with its
  // degrees and separate output. In the first row the offset (1, 0, 0) turns to (0, 1, 0) and the
  // origin is added back. The last row fixes the order: z turns x to y, then x turns y to z; the
  // other order would end at (0, 1, 0).
  const struct {
    vector3_t p;
    float rx, ry, rz;
    vector3_t origin;
    vector3_t expected;
  } cases[] = {
      {{2, 1, 0}, 0, 0, h, {1, 1, 0}, {1, 2, 0}},
      {{0, 1, 0}, h, 0, 0, {0, 0, 0}, {0, 0, 1}},
      {{1, 0, 0}, 0, h, 0, {0, 0, 0}, {0, 0, -1}},
      {{4, 5, 6}, 0, 0, 0, {1, 2, 3}, {4, 5, 6}},
      {{1, 0, 0}, h, 0, h, {0, 0, 0}, {0, 0, 1}},
  };
  for (const auto &t : cases) {
    vector3_t p = {t.p[0], t.p[1], t.p[2]};
    RotatePointAroundVertex(p, t.rx, t.ry, t.rz, t.origin);
    ExpectVec(p, t.expected[0], t.expected[1], t.expected[2]);
  }
}

// ---------------------------------------------------------------------------
// Angle arithmetic
// ---------------------------------------------------------------------------
TEST(MathAngles, Quantization) {
  const struct {
    const char *name;
    float (*fn)(float);
    float in;
    float expected;
  } cases[] = {
      {"AngleNormalize180(190)", AngleNormalize180, 190, -170},
      {"AngleNormalize180(180)", AngleNormalize180, 180, 180},
      {"AngleNormalize180(-180)", AngleNormalize180, -180, 180},
      {"AngleNormalize180(-190)", AngleNormalize180, -190, 170},
      {"AngleNormalize180(540)", AngleNormalize180, 540, 180},
      {"AngleNormalize360(-90)", AngleNormalize360, -90, 270},
      {"AngleNormalize360(725)", AngleNormalize360, 725, 5},
      {"AngleMod(360)", AngleMod, 360, 0},
      {"AngleMod(0)", AngleMod, 0, 0},
      {"AngleMod(-1)", AngleMod, -1, 359},
      {"AngleMod(-360)", AngleMod, -360, 0},
      {"AngleMod(1e30)", AngleMod, 1e30f, 0},
      {"AngleMod(NaN)", AngleMod, kNaN, 0},
      {"AngleMod(-inf)", AngleMod, -kInf, 0},
  };
  // A step is 45 / 8192, which a float holds exactly, as it does each multiple below a full turn.
  // That is why the remainder can be compared with exactly 0.
  const float step = 360.0f / 65536;
  for (const auto &t : cases) {
    const float r = t.fn(t.in);
    EXPECT_NEAR(r, t.expected, 0.01f) << t.name;
    // Always a whole number of steps.
    EXPECT_EQ(std::fmod(r, step), 0) << t.name;
  }
  // The scaled angle is cut toward zero before it is wrapped: -1 is -182.04 steps, which becomes
  // -182 and then 65536 - 182 = 65354. The result is 359.0002 and not exactly 359.
  EXPECT_EQ(AngleMod(-1), 65354 * step);
  EXPECT_EQ(AngleMod(190), 34588 * step);
}

// An angle that is already on a step must come back unchanged, so quantizing it again adds no
// drift. The second loop also fixes the half-open ranges: [0, 360) for AngleMod, and above -180 up
// to and including 180 for AngleNormalize180.
TEST(MathAngles, QuantizedAnglesStayOnTheirStep) {
  for (int n = 0; n < 65536; n += 97) {
    const float a = n * (360.0f / 65536);
    EXPECT_EQ(AngleMod(a), a) << n;
  }
  for (float a = -1000; a < 1000; a += 0.7f) {
    const float r = AngleMod(a);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 360);
    EXPECT_EQ(AngleMod(r), r) << a;
    const float h = AngleNormalize180(a);
    ASSERT_GT(h, -180);
    ASSERT_LE(h, 180);
  }
}

TEST(MathAngles, Normalize2PiAndDifferences) {
  const float pi = static_cast<float>(kPi);
  EXPECT_NEAR(AngleNormalize2Pi(-pi / 2), 3 * pi / 2, 1e-4f);
  EXPECT_NEAR(AngleNormalize2Pi(5 * pi), pi, 1e-4f);
  EXPECT_NEAR(AngleNormalize2Pi(2 * pi), 0, 1e-4f);
  for (float a = -20; a < 20; a += 0.3f) {
    const float r = AngleNormalize2Pi(a);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 2 * pi);
  }

  EXPECT_NEAR(AngleDelta(10, 350), 20, 0.01f);
  EXPECT_NEAR(AngleDelta(350, 10), -20, 0.01f);

  // AngleSubtract does not quantize, so the results are exact. It keeps both ends of its range:
  // -180 stays -180, whereas AngleNormalize180 turns it into 180.
  const struct {
    float a, b, expected;
  } subtract[] = {
      {10, 350, 20}, {350, 10, -20}, {180, 0, 180}, {-180, 0, -180},
      {181, 0, -179}, {1000, 0, -80}, {-1000, 0, 80}, {0.5f, 0.25f, 0.25f},
  };
  for (const auto &t : subtract) {
    EXPECT_EQ(AngleSubtract(t.a, t.b), t.expected) << t.a << " - " << t.b;
  }
  // Far out values finish and land in range; infinity gives NaN.
  const float big = AngleSubtract(1e30f, 0);
  EXPECT_GE(big, -180);
  EXPECT_LE(big, 180);
  EXPECT_TRUE(std::isnan(AngleSubtract(kInf, 0)));
  EXPECT_TRUE(std::isnan(AngleSubtract(kNaN, 0)));

  const vector3_t a = {10, 370, -90}, b = {350, 0, 100};
  vector3_t out;
  AnglesSubtract(a, b, out);
  ExpectVec(out, 20, 10, 170, 0);

  // The target is moved by a turn when it is more than 180 away, and the result is not wrapped:
  // from 350 to 10 the target becomes 370 and the middle is 360. A gap of exactly 180 is left
  // alone, but 181 goes the other way, to -179.
  const struct {
    float from, to, f, expected;
  } lerp[] = {
      {350, 10, 0.5f, 360}, {10, 350, 0.5f, 0}, {0, 90, 0.25f, 22.5f},
      {-170, 170, 0.5f, -180}, {0, 180, 1, 180}, {0, 181, 1, -179},
  };
  for (const auto &t : lerp) {
    EXPECT_NEAR(LerpAngle(t.from, t.to, t.f), t.expected, 1e-4f) << t.from << " " << t.to;
  }

  const vector3_t s = {0, 10, -4}, e = {10, 0, 4};
  LerpPosition(s, e, 0.25f, out);
  ExpectVec(out, 2.5f, 7.5f, -2, 0);
}

// ---------------------------------------------------------------------------
// Random numbers and packing
// ---------------------------------------------------------------------------
TEST(MathRandom, Sequence) {
  // Each step is seed * 69069 + 1 modulo 2^32, and the new seed is also the result. From 69070 the
  // product is 4770595831, which wraps to 475628535. A change in this sequence alters the results
  // of any code that relies on a fixed seed.
  int seed = 0;
  EXPECT_EQ(Y_rand(&seed), 1);
  EXPECT_EQ(seed, 1);
  EXPECT_EQ(Y_rand(&seed), 69070);
  EXPECT_EQ(Y_rand(&seed), 475628535);  // wraps around 2^32
  seed = -1;
  EXPECT_EQ(Y_rand(&seed), -69068);

  // Low 16 bits of 0xFFFF give the largest value, still below 1.
  seed = 0x5B3FB1F6;  // 0x5B3FB1F6 * 69069 + 1 = 0xFFFF (mod 2^32)
  const float top = Y_random(&seed);
  EXPECT_EQ(seed & 0xFFFF, 0xFFFF);
  EXPECT_EQ(top, 65535.0f / 65536);

  seed = 7;
  for (int i = 0; i < 1000; i++) {
    const float r = Y_random(&seed);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 1);
    const float c = Y_crandom(&seed);
    ASSERT_GE(c, -1);
    ASSERT_LT(c, 1);
  }
  seed = -1;  // next seed -69068 = 0xFFFEF234
  // Y_crandom maps the low 16 bits to [-1, 1). Here 0xF234 is 62004, and 62004 / 65536 is about
  // 0.946, which gives about 0.892.
  EXPECT_EQ(Y_crandom(&seed), 2 * (0xF234 / 65536.0f - 0.5f));
}

TEST(MathDirs, FixedRows) {
  const struct {
    int row;
    vector3_t v;
  } cases[] = {
      {0, {-0.525731f, 0.000000f, 0.850651f}}, {1, {-0.442863f, 0.238856f, 0.864188f}},
      {2, {-0.295242f, 0.000000f, 0.955423f}}, {3, {-0.309017f, 0.500000f, 0.809017f}},
      {4, {-0.162460f, 0.262866f, 0.951056f}}, {5, {0, 0, 1}},
      {161, {-0.688191f, -0.587785f, -0.425325f}},
  };
  for (const auto &t : cases) {
    // The comparison is exact, so moving a row or rounding its numbers differently fails here.
    EXPECT_EQ(VectorCompare(bytedirs[t.row], t.v), 1) << t.row;
  }
}

TEST(MathDirs, TableIsClosedUnderNegationAndWellSpread) {
  for (int i = 0; i < NUM_BYTEDIRS; i++) {
    EXPECT_NEAR(VectorLength(bytedirs[i]), 1, 1e-5f) << i;
    vector3_t neg;
    VectorNegate(bytedirs[i], neg);
    int found = 0;
    for (int j = 0; j < NUM_BYTEDIRS; j++) {
      found += VectorCompare(bytedirs[j], neg);
    }
    // Exactly one match means that each direction has its opposite in the table and also that no
    // row appears twice. Negating a 0 gives -0, which VectorCompare treats as equal.
    EXPECT_EQ(found, 1) << i;
    for (int j = i + 1; j < NUM_BYTEDIRS; j++) {
      // No two rows closer than 14 degrees.
      EXPECT_LT(DotProduct(bytedirs[i], bytedirs[j]), 0.9703f) << i << " " << j;
    }
  }
}

TEST(MathDirs, ByteRoundTrip) {
  for (int i = 0; i < NUM_BYTEDIRS; i++) {
    vector3_t v;
    ByteToDir(i, v);
    EXPECT_EQ(VectorCompare(v, bytedirs[i]), 1);
    EXPECT_EQ(DirToByte(v), i);
    VectorScale(v, 40, v);  // the length does not matter
    // A row maps back to its own index only while no other row fits it as well, which the spacing
    // checked in the test above ensures.
    EXPECT_EQ(DirToByte(v), i);
  }
}

TEST(MathDirs, Edges) {
  const vector3_t up = {0, 0, 1}, down = {0, 0, -1}, zero = {0, 0, 0};
  EXPECT_EQ(DirToByte(up), 5);
  EXPECT_EQ(DirToByte(nullptr), 0);
  EXPECT_EQ(DirToByte(zero), 0);
  const int d = DirToByte(down);
  ExpectVec(bytedirs[d], 0, 0, -1, 0);

  const vector3_t nan = {kNaN, kNaN, kNaN};
  EXPECT_EQ(DirToByte(nan), 0);

  // Values outside the table, negative ones included, are not reduced to a byte: 256 does not
  // become 0. The output is set to zeros, so a caller gets no leftover data but also no unit
  // vector.
  for (int b : {162, 255, 256, -1, INT_MIN, INT_MAX}) {
    vector3_t v = {5, 5, 5};
    ByteToDir(b, v);
    ExpectVec(v, 0, 0, 0, 0);
  }
}

TEST(MathPack, Colors) {
  // Red goes into the lowest byte and alpha into the highest. Each channel is multiplied by 255
  // and cut, not rounded, so 0.5 becomes 127 or 0x7F. There is no clamping: 2 gives 510, or 0x1FE,
  // of which 0xFE remains.
  const struct {
    float r, g, b, a;
    unsigned int rgb, rgba;
  } cases[] = {
      {1, 0.5f, 0, 1, 0x00007FFFu, 0xFF007FFFu},
      {1, 1, 1, 1, 0x00FFFFFFu, 0xFFFFFFFFu},
      {0, 0, 0, 0, 0, 0},
      {2, 0.999f, 0.1f, 0.5f, 0x0019FEFEu, 0x7F19FEFEu},  // 510 keeps its low byte
      {-0.004f, 0, 0, 0, 0x000000FFu, 0x000000FFu},       // -1.02 truncates to -1
      {kNaN, 1e20f, 0, 0, 0x0000000u, 0},                 // out of range: 0
  };
  for (const auto &t : cases) {
    EXPECT_EQ(ColorBytes3(t.r, t.g, t.b), t.rgb) << t.r << " " << t.g << " " << t.b;
    EXPECT_EQ(ColorBytes4(t.r, t.g, t.b, t.a), t.rgba) << t.r << " " << t.g << " " << t.b;
  }

  vector3_t out;
  // The colour is divided by its largest component, which is also the return value, so (2, 4, 1)
  // becomes (0.5, 1, 0.25). Black has nothing to divide by and must still clear the output.
  const vector3_t c1 = {2, 4, 1};
  EXPECT_EQ(NormalizeColor(c1, out), 4);
  ExpectVec(out, 0.5f, 1, 0.25f, 0);
  const vector3_t black = {0, 0, 0};
  out[0] = 3;
  EXPECT_EQ(NormalizeColor(black, out), 0);
  ExpectVec(out, 0, 0, 0, 0);
  vector3_t same = {0.2f, 0.1f, 0.4f};
  EXPECT_EQ(NormalizeColor(same, same), 0.4f);
  ExpectVec(same, 0.5f, 0.25f, 1);
}

// tv hands out eight shared vectors in turn. The first result keeps its numbers through seven more
// calls, and the ninth call overwrites it, so a caller must copy any value that it needs for
// longer.
TEST(MathPack, TvRotatesThroughEightVectors) {
  float *first = tv(1, 2, 3);
  float *seen[8] = {first};
  for (int i = 1; i < 8; i++) {
    seen[i] = tv(static_cast<float>(i), 0, 0);
    for (int j = 0; j < i; j++) {
      EXPECT_NE(seen[i], seen[j]);
    }
  }
  ExpectVec(first, 1, 2, 3, 0);
  EXPECT_EQ(tv(9, 9, 9), first);
}

// ---------------------------------------------------------------------------
// Snapping under the x87 control word
// ---------------------------------------------------------------------------
class MathSnap : public ::testing::Test {
 protected:
  // Runs after a failed check too, so a changed rounding mode does not leak into later tests.
  void TearDown() override { SetControlWord(kCwNearest); }
};

TEST_F(MathSnap, RoundsTiesToEven) {
  // Ties go to the even neighbour: 0.5 to 0, 1.5 and 2.5 both to 2. The values pass through a
  // 32-bit integer, so 3e9, infinity and NaN come out as -2147483648, which x87 stores when a
  // conversion does not fit.
  const struct {
    vector3_t in;
    vector3_t out;
  } cases[] = {
      {{0.5f, 1.5f, -0.5f}, {0, 2, 0}},
      {{2.5f, 3.5f, -2.5f}, {2, 4, -2}},
      {{-1.5f, 0.49f, 0.51f}, {-2, 0, 1}},
      {{16777216, -8388607.5f, 1e9f}, {16777216, -8388608, 1e9f}},
      {{3e9f, -3e9f, kNaN}, {-2147483648.0f, -2147483648.0f, -2147483648.0f}},
      {{2147483520.0f, -2147483648.0f, kInf}, {2147483520.0f, -2147483648.0f, -2147483648.0f}},
  };
  for (const auto &t : cases) {
    vector3_t v = {t.in[0], t.in[1], t.in[2]};
    Sys_SnapVector(v);
    ExpectVec(v, t.out[0], t.out[1], t.out[2], 0);
  }
}

TEST_F(MathSnap, KeepsTheCallersControlWord) {
  // The plain form rounds to nearest even when the caller rounds otherwise.
  SetControlWord(kCwDown);
  vector3_t v = {2.5f, -2.5f, 1.7f};
  Sys_SnapVector(v);
  EXPECT_EQ(GetControlWord(), kCwDown);
  ExpectVec(v, 2, -2, 2, 0);
}

// The three inputs together tell the four modes apart: 2.5 singles out rounding up, -2.5 singles
// out rounding down, and 1.7 separates nearest from toward zero. The caller's own word must be
// back in place afterwards, whatever word was passed.
TEST_F(MathSnap, GivenControlWordDecidesTheRounding) {
  const struct {
    unsigned short cw;
    vector3_t out;
  } cases[] = {
      {kCwNearest, {2, -2, 2}},
      {kCwDown, {2, -3, 1}},
      {kCwUp, {3, -2, 2}},
      {kCwChop, {2, -2, 1}},
  };
  for (const auto &t : cases) {
    SetControlWord(kCwChop);
    vector3_t v = {2.5f, -2.5f, 1.7f};
    Sys_SnapVector_cw(v, t.cw);
    EXPECT_EQ(GetControlWord(), kCwChop);
    ExpectVec(v, t.out[0], t.out[1], t.out[2], 0);
  }
}

TEST_F(MathSnap, ConfigureFpuLoadsTheFrameWord) {
  // Starts from a different rounding mode, since the check would pass without any load if the word
  // were already 0x037F.
  SetControlWord(kCwUp);
  Sys_ConfigureFPU();
  EXPECT_EQ(GetControlWord(), 0x037F);
}

}  // namespace
