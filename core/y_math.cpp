// Vector and angle math. The build runs on the x87 with the control word at
// 0x037F: expressions are evaluated at extended precision and rounded to
// 32-bit floats where they are stored.
#include "shared/y_vector.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Kept as double so that the degree and radian factors derived from it lose nothing before a
// caller rounds to float.
constexpr double kPi = 3.141592653589793;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;

// Angle quantization: 65536 steps per turn. The multiplier is the float
// nearest to 65536/360 (slightly above it), so that an already quantized
// angle maps back onto the same step.
const float kAngleToShort = 65536.0f / 360.0f;
constexpr float kShortToAngle = 360.0f / 65536.0f;  // 0.0054931640625, exact

// Truncation toward zero into a signed 32-bit integer. Values the integer
// cannot hold (and NaN) give -2147483648, the x87's answer for them, rather
// than undefined behaviour.
int TruncToInt(long double x) {
  // The bounds are open and lie one past the integer range, because truncation still brings
  // -2147483648.5 back to a value that fits. A NaN fails both comparisons and drops to the return
  // below.
  if (x > -2147483649.0L && x < 2147483648.0L) {
    return static_cast<int>(x);
  }
  return INT32_MIN;
}

// Rounds st(0) to an integer under the current control word (fistp).
inline int32_t FpuRoundToInt(float x) {
  int32_t i;
  // fistp pops the x87 stack, which is why st is listed as clobbered. Being volatile, the
  // statement keeps its order relative to the control word loads around it in Sys_SnapVector_cw.
  __asm__ volatile("fistpl %0" : "=m"(i) : "t"(x) : "st");
  return i;
}

inline unsigned short FpuGetControlWord() {
  unsigned short cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

// Replaces the whole control word, so precision, rounding mode and exception masks change together
// for the x87 code that follows. A temporary change has to be paired with FpuGetControlWord
// beforehand and a second load afterwards.
inline void FpuSetControlWord(unsigned short cw) {
  __asm__ volatile("fldcw %0" : : "m"(cw));
}

}  // namespace

const vector3_t vec3_origin = {0, 0, 0};

// Rows are forward, left and up, the same order AnglesToAxis fills; AxisClear copies this as the
// unrotated state.
const vector3_t axisDefault[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The corners of an icosahedron whose faces are each cut into 16 triangles
// (every edge in four), pushed out onto the unit sphere: 162 directions, at
// least 14.5 degrees apart, closed under negation. Six decimal places.
const vector3_t bytedirs[NUM_BYTEDIRS] = {
    {-0.525731f, 0.000000f, 0.850651f}, {-0.442863f, 0.238856f, 0.864188f},  // 0
    {-0.295242f, 0.000000f, 0.955423f}, {-0.309017f, 0.500000f, 0.809017f},  // 2
    {-0.162460f, 0.262866f, 0.951056f}, {0.000000f, 0.000000f, 1.000000f},  // 4
    {0.295242f, 0.000000f, 0.955423f}, {0.162460f, 0.262866f, 0.951057f},  // 6
    {-0.162460f, -0.262866f, 0.951057f}, {0.162460f, -0.262866f, 0.951057f},  // 8
    {0.442863f, 0.238856f, 0.864188f}, {-0.442863f, -0.238856f, 0.864188f},  // 10
    {0.442863f, -0.238856f, 0.864188f}, {0.525731f, 0.000000f, 0.850651f},  // 12
    {0.000000f, 0.525731f, 0.850651f}, {0.000000f, -0.525731f, 0.850651f},  // 14
    {0.309017f, 0.500000f, 0.809017f}, {-0.309017f, -0.500000f, 0.809017f},  // 16
    {0.309017f, -0.500000f, 0.809017f}, {0.681718f, 0.147621f, 0.716567f},  // 18
    {-0.681718f, 0.147621f, 0.716567f}, {-0.681718f, -0.147621f, 0.716567f},  // 20
    {0.681718f, -0.147621f, 0.716567f}, {0.587785f, 0.425325f, 0.688191f},  // 22
    {-0.587785f, 0.425325f, 0.688191f}, {-0.587785f, -0.425325f, 0.688191f},  // 24
    {0.587785f, -0.425325f, 0.688191f}, {0.147621f, 0.716567f, 0.681718f},  // 26
    {-0.147621f, 0.716567f, 0.681718f}, {-0.147621f, -0.716567f, 0.681718f},  // 28
    {0.147621f, -0.716567f, 0.681718f}, {0.425325f, 0.688191f, 0.587785f},  // 30
    {-0.425325f, 0.688191f, 0.587785f}, {-0.425325f, -0.688191f, 0.587785f},  // 32
    {0.425325f, -0.688191f, 0.587785f}, {0.850651f, 0.000000f, 0.525731f},  // 34
    {0.000000f, 0.850651f, 0.525731f}, {-0.850651f, 0.000000f, 0.525731f},  // 36
    {0.000000f, -0.850651f, 0.525731f}, {0.809017f, 0.309017f, 0.500000f},  // 38
    {-0.809017f, 0.309017f, 0.500000f}, {-0.809017f, -0.309017f, 0.500000f},  // 40
    {0.809017f, -0.309017f, 0.500000f}, {0.238856f, 0.864188f, 0.442863f},  // 42
    {-0.238856f, 0.864188f, 0.442863f}, {-0.238856f, -0.864188f, 0.442863f},  // 44
    {0.238856f, -0.864188f, 0.442863f}, {0.688191f, 0.587785f, 0.425325f},  // 46
    {-0.688191f, 0.587785f, 0.425325f}, {-0.688191f, -0.587785f, 0.425325f},  // 48
    {0.688191f, -0.587785f, 0.425325f}, {0.500000f, 0.809017f, 0.309017f},  // 50
    {-0.500000f, 0.809017f, 0.309017f}, {-0.500000f, -0.809017f, 0.309017f},  // 52
    {0.500000f, -0.809017f, 0.309017f}, {0.000000f, 0.955423f, 0.295242f},  // 54
    {0.000000f, -0.955423f, 0.295242f}, {0.951057f, 0.162460f, 0.262866f},  // 56
    {-0.951057f, 0.162460f, 0.262866f}, {-0.951057f, -0.162460f, 0.262866f},  // 58
    {0.951057f, -0.162460f, 0.262866f}, {0.864188f, 0.442863f, 0.238856f},  // 60
    {-0.864188f, 0.442863f, 0.238856f}, {-0.864188f, -0.442863f, 0.238856f},  // 62
    {0.864188f, -0.442863f, 0.238856f}, {0.262866f, 0.951057f, 0.162460f},  // 64
    {-0.262866f, 0.951057f, 0.162460f}, {-0.262866f, -0.951057f, 0.162460f},  // 66
    {0.262866f, -0.951057f, 0.162460f}, {0.716567f, 0.681718f, 0.147621f},  // 68
    {-0.716567f, 0.681718f, 0.147621f}, {-0.716567f, -0.681718f, 0.147621f},  // 70
    {0.716567f, -0.681718f, 0.147621f}, {1.000000f, 0.000000f, 0.000000f},  // 72
    {0.955423f, 0.295242f, 0.000000f}, {0.850651f, 0.525731f, 0.000000f},  // 74
    {0.525731f, 0.850651f, 0.000000f}, {0.000000f, 1.000000f, 0.000000f},  // 76
    {-0.525731f, 0.850651f, 0.000000f}, {-0.850651f, 0.525731f, 0.000000f},  // 78
    {-0.955423f, 0.295242f, 0.000000f}, {-1.000000f, 0.000000f, 0.000000f},  // 80
    {-0.955423f, -0.295242f, 0.000000f}, {-0.850651f, -0.525731f, 0.000000f},  // 82
    {-0.525731f, -0.850651f, 0.000000f}, {0.000000f, -1.000000f, 0.000000f},  // 84
    {0.525731f, -0.850651f, 0.000000f}, {0.850651f, -0.525731f, 0.000000f},  // 86
    {0.955423f, -0.295242f, 0.000000f}, {0.716567f, 0.681718f, -0.147621f},  // 88
    {-0.716567f, 0.681718f, -0.147621f}, {-0.716567f, -0.681718f, -0.147621f},  // 90
    {0.716567f, -0.681718f, -0.147621f}, {0.262866f, 0.951057f, -0.162460f},  // 92
    {-0.262866f, 0.951057f, -0.162460f}, {-0.262866f, -0.951057f, -0.162460f},  // 94
    {0.262866f, -0.951057f, -0.162460f}, {0.864188f, 0.442863f, -0.238856f},  // 96
    {-0.864188f, 0.442863f, -0.238856f}, {-0.864188f, -0.442863f, -0.238856f},  // 98
    {0.864188f, -0.442863f, -0.238856f}, {0.951057f, 0.162460f, -0.262866f},  // 100
    {-0.951057f, 0.162460f, -0.262866f}, {-0.951057f, -0.162460f, -0.262866f},  // 102
    {0.951057f, -0.162460f, -0.262866f}, {0.000000f, 0.955423f, -0.295242f},  // 104
    {0.000000f, -0.955423f, -0.295242f}, {0.500000f, 0.809017f, -0.309017f},  // 106
    {-0.500000f, 0.809017f, -0.309017f}, {-0.500000f, -0.809017f, -0.309017f},  // 108
    {0.500000f, -0.809017f, -0.309017f}, {0.688191f, 0.587785f, -0.425325f},  // 110
    {-0.688191f, 0.587785f, -0.425325f}, {0.688191f, -0.587785f, -0.425325f},  // 112
    {0.238856f, 0.864188f, -0.442863f}, {-0.238856f, 0.864188f, -0.442863f},  // 114
    {-0.238856f, -0.864188f, -0.442863f}, {0.238856f, -0.864188f, -0.442863f},  // 116
    {0.809017f, 0.309017f, -0.500000f}, {-0.809017f, 0.309017f, -0.500000f},  // 118
    {-0.809017f, -0.309017f, -0.500000f}, {0.809017f, -0.309017f, -0.500000f},  // 120
    {0.850651f, 0.000000f, -0.525731f}, {0.000000f, 0.850651f, -0.525731f},  // 122
    {-0.850651f, 0.000000f, -0.525731f}, {0.000000f, -0.850651f, -0.525731f},  // 124
    {0.425325f, 0.688191f, -0.587785f}, {-0.425325f, 0.688191f, -0.587785f},  // 126
    {-0.425325f, -0.688191f, -0.587785f}, {0.425325f, -0.688191f, -0.587785f},  // 128
    {0.147621f, 0.716567f, -0.681718f}, {-0.147621f, 0.716567f, -0.681718f},  // 130
    {-0.147621f, -0.716567f, -0.681718f}, {0.147621f, -0.716567f, -0.681718f},  // 132
    {0.587785f, 0.425325f, -0.688191f}, {-0.587785f, 0.425325f, -0.688191f},  // 134
    {-0.587785f, -0.425325f, -0.688191f}, {0.587785f, -0.425325f, -0.688191f},  // 136
    {0.681718f, 0.147621f, -0.716567f}, {-0.681718f, 0.147621f, -0.716567f},  // 138
    {-0.681718f, -0.147621f, -0.716567f}, {0.681718f, -0.147621f, -0.716567f},  // 140
    {0.309017f, 0.500000f, -0.809017f}, {-0.309017f, 0.500000f, -0.809017f},  // 142
    {-0.309017f, -0.500000f, -0.809017f}, {0.309017f, -0.500000f, -0.809017f},  // 144
    {0.525731f, 0.000000f, -0.850651f}, {0.000000f, 0.525731f, -0.850651f},  // 146
    {-0.525731f, 0.000000f, -0.850651f}, {0.000000f, -0.525731f, -0.850651f},  // 148
    {0.442863f, 0.238856f, -0.864188f}, {-0.442863f, 0.238856f, -0.864188f},  // 150
    {-0.442863f, -0.238856f, -0.864188f}, {0.442863f, -0.238856f, -0.864188f},  // 152
    {0.162460f, -0.262866f, -0.951056f}, {0.162460f, 0.262866f, -0.951057f},  // 154
    {-0.162460f, 0.262866f, -0.951057f}, {-0.162460f, -0.262866f, -0.951057f},  // 156
    {0.295242f, 0.000000f, -0.955423f}, {-0.295242f, 0.000000f, -0.955423f},  // 158
    {0.000000f, 0.000000f, -1.000000f}, {-0.688191f, -0.587785f, -0.425325f},  // 160
};

// Puts the control word described at the head of the file in force. Extended precision in the
// expressions below depends on it.
void Sys_ConfigureFPU() { FpuSetControlWord(0x037F); }

// ---------------------------------------------------------------------------
// Component-wise operations
// ---------------------------------------------------------------------------
float _DotProduct(const vector3_t a, const vector3_t b) { return DotProduct(a, b); }

void _VectorSubtract(const vector3_t a, const vector3_t b, vector3_t out) {
  VectorSubtract(a, b, out);
}

void _VectorAdd(const vector3_t a, const vector3_t b, vector3_t out) { VectorAdd(a, b, out); }

void _VectorCopy(const vector3_t in, vector3_t out) { VectorCopy(in, out); }

void _VectorScale(const vector3_t in, float scale, vector3_t out) { VectorScale(in, scale, out); }

void _VectorMA(const vector3_t a, float scale, const vector3_t b, vector3_t out) {
  VectorMA(a, scale, b, out);
}

// Right-handed: (1,0,0) cross (0,1,0) gives (0,0,1). out must not be a or b, since each component
// is stored while the later ones still read the inputs.
void CrossProduct(const vector3_t a, const vector3_t b, vector3_t out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Negates in place; this is not a reciprocal.
void VectorInverse(vector3_t v) { VectorNegate(v, v); }

void Vector4Scale(const vector4_t in, float scale, vector4_t out) {
  for (int i = 0; i < 4; i++) {
    out[i] = in[i] * scale;
  }
}

// Returns 1 for equal, unlike strcmp. The match is exact with no tolerance, so a NaN component
// makes a vector unequal even to itself.
int VectorCompare(const vector3_t a, const vector3_t b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

float VectorLengthSquared(const vector3_t v) { return DotProduct(v, v); }

float VectorLength(const vector3_t v) { return std::sqrt(VectorLengthSquared(v)); }

float DistanceSquared(const vector3_t a, const vector3_t b) {
  vector3_t d;
  VectorSubtract(b, a, d);
  return DotProduct(d, d);
}

float Distance(const vector3_t a, const vector3_t b) { return std::sqrt(DistanceSquared(a, b)); }

float VectorDistance(const vector3_t a, const vector3_t b) { return Distance(a, b); }

float VectorDistanceSquared(const vector3_t a, const vector3_t b) { return DistanceSquared(a, b); }

// Returns the length from before the scaling, so callers can use 0 as the sign of a degenerate
// vector; out is then cleared instead of divided by zero. (3,4,0) returns 5 and gives (0.6,0.8,0).
// in and out may be the same array, because the length is taken first and each component is read
// just before it is written.
float VectorNormalize2(const vector3_t in, vector3_t out) {
  float length = VectorLength(in);
  if (length != 0) {
    out[0] = in[0] / length;
    out[1] = in[1] / length;
    out[2] = in[2] / length;
  } else {
    VectorClear(out);
  }
  return length;
}

float VectorNormalize(vector3_t v) { return VectorNormalize2(v, v); }

// Trades accuracy for speed: the result is only close to unit length and no length is returned. A
// zero vector stays zero, because Y_rsqrt(0) is large but finite.
void VectorNormalizeFast(vector3_t v) {
  float scale = Y_rsqrt(DotProduct(v, v));
  VectorScale(v, scale, v);
}

// Approximates 1/sqrt(x) for positive x. Shifting the float's bits right by one roughly halves its
// exponent, and subtracting from the constant negates it, which gives a first guess; one Newton
// step then brings the error below 0.2 percent. For x = 4 the result is just under 0.5.
float Y_rsqrt(float x) {
  int32_t i;
  // memcpy moves the bits between types without breaking the aliasing rules, as reading the float
  // through an int pointer would.
  memcpy(&i, &x, sizeof(i));
  i = 0x5F3759DF - (i >> 1);
  float y;
  memcpy(&y, &i, sizeof(y));
  return y * (1.5f - 0.5f * x * y * y);
}

// Clears the sign bit without any comparison, so -0.0 becomes 0.0 as well.
float Y_fabs(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  bits &= 0x7FFFFFFFu;
  memcpy(&x, &bits, sizeof(x));
  return x;
}

// Takes the angle from its sine and cosine with atan2: for c = 0.5 the sine is 0.866 and the angle
// 1.047, a third of pi. The product is formed in double to keep precision where c is close to 1
// and the difference is tiny.
float Y_acos(float c) {
  double angle = std::atan2(std::sqrt(1.0 - static_cast<double>(c) * c), static_cast<double>(c));
  if (!(angle <= kPi)) {  // above pi, or NaN for an argument outside [-1, 1]
    return static_cast<float>(kPi);
  }
  return static_cast<float>(angle);
}

int Y_log2(int n) {
  // A negative value never shifts down to 0; it is given 0, like the other
  // values that hold no power of two above 1.
  if (n < 0) {
    return 0;
  }
  // Counts the shifts until nothing is left, which rounds the logarithm down: 9 goes 4, 2, 1, 0
  // and yields 3. Both 0 and 1 yield 0.
  int r = 0;
  while ((n >>= 1) != 0) {
    r++;
  }
  return r;
}

// Saturates where a plain cast would wrap: 200 becomes 127, not -56.
signed char ClampChar(int i) {
  if (i < -128) return -128;
  if (i > 127) return 127;
  return static_cast<signed char>(i);
}

short ClampShort(int i) {
  if (i < -32768) return -32768;
  if (i > 32767) return 32767;
  return static_cast<short>(i);
}

// ---------------------------------------------------------------------------
// Bounds and planes
// ---------------------------------------------------------------------------
void ClearBounds(vector3_t mins, vector3_t maxs) {
  // The box starts inside out so that the first point added sets both corners. This works for
  // coordinates smaller than 99999 in magnitude. Until a point is added, PointInBounds finds
  // nothing inside.
  VectorSet(mins, 99999, 99999, 99999);
  VectorSet(maxs, -99999, -99999, -99999);
}

void AddPointToBounds(const vector3_t p, vector3_t mins, vector3_t maxs) {
  for (int i = 0; i < 3; i++) {
    // Two separate tests rather than an else, because the first point after ClearBounds has to
    // move both mins and maxs.
    if (p[i] < mins[i]) mins[i] = p[i];
    if (p[i] > maxs[i]) maxs[i] = p[i];
  }
}

int PointInBounds(const vector3_t p, const vector3_t mins, const vector3_t maxs) {
  for (int i = 0; i < 3; i++) {
    // Points on a face count as inside. Written as a negated test so that a NaN coordinate is
    // reported as outside.
    if (!(mins[i] <= p[i] && p[i] <= maxs[i])) {
      return 0;
    }
  }
  return 1;
}

// Radius of a sphere around the origin, not around the box's centre, that encloses the box. It
// takes the larger magnitude per axis and measures that corner: mins (-3,0,0) with maxs (2,4,0)
// gives corner (3,4,0) and radius 5.
float RadiusFromBounds(const vector3_t mins, const vector3_t maxs) {
  vector3_t corner;
  for (int i = 0; i < 3; i++) {
    float a = std::fabs(mins[i]);
    float b = std::fabs(maxs[i]);
    corner[i] = a > b ? a : b;
  }
  return VectorLength(corner);
}

// Bit i is set when normal[i] is negative, so a normal of (0,-1,0.5) gives 2. BoxOnPlaneSide picks
// its corners by these bits, so this has to run again whenever the normal changes.
void SetPlaneSignbits(plane_t *plane) {
  int bits = 0;
  for (int i = 0; i < 3; i++) {
    if (plane->normal[i] < 0) {  // -0.0 is not negative
      bits |= 1 << i;
    }
  }
  plane->signbits = static_cast<byte>(bits);
}

// Returns 1 when the box is in front of the plane, 2 when it is behind and 3 when it straddles it.
// With normal (1,0,0) and dist 5, a box from x = 0 to 10 has distances 10 and 0 and gives 3.
// Touching counts as front: a box from 5 to 10 gives 1, one from 0 to 5 gives 3.
int BoxOnPlaneSide(const vector3_t mins, const vector3_t maxs, const plane_t *plane) {
  // For each axis the corner farthest along the normal takes maxs where the
  // normal component is not negative, mins where it is; the nearest corner
  // takes the other. Only the low three sign bits are meaningful.
  const float *const bounds[2] = {maxs, mins};
  const unsigned sb = plane->signbits & 7u;
  const float *n = plane->normal;
  // The sums stay in extended precision up to the comparison, so rounding to float does not decide
  // which side a box close to the plane is on.
  long double dist1 = 0, dist2 = 0;
  for (int i = 0; i < 3; i++) {
    const unsigned bit = (sb >> i) & 1u;
    dist1 += static_cast<long double>(n[i]) * bounds[bit][i];
    dist2 += static_cast<long double>(n[i]) * bounds[bit ^ 1u][i];
  }
  // An unordered comparison (NaN) counts as less-than.
  int sides = 0;
  if (dist1 >= plane->dist) sides = 1;
  if (!(dist2 >= plane->dist)) sides |= 2;
  return sides;
}

// The normal is (c - a) cross (b - a), so it points towards a viewer who sees a, b, c in clockwise
// order: (0,0,0), (0,1,0), (1,0,0) gives (0,0,1). Returns 1 on success and 0 when the points span
// no area.
int PlaneFromPoints(vector4_t plane, const vector3_t a, const vector3_t b, const vector3_t c) {
  vector3_t d1, d2, normal;
  VectorSubtract(b, a, d1);
  VectorSubtract(c, a, d2);
  CrossProduct(d2, d1, normal);
  float dist = 0;
  bool valid = VectorNormalize(normal) != 0;
  if (valid) {
    dist = DotProduct(a, normal);
  }
  VectorCopy(normal, plane);
  // On failure the first three elements have been cleared but plane[3] keeps its old content, so
  // callers must look at the result before using the plane.
  if (!valid) {
    return 0;
  }
  plane[3] = dist;
  return 1;
}

// The plane passes through the origin. With a unit normal k is 1 and the part of p along the
// normal is removed: (3,4,5) with normal (0,0,1) gives (3,4,0). A zero normal would divide by
// zero. out may be p, as each component is read before it is overwritten.
void ProjectPointOnPlane(vector3_t out, const vector3_t p, const vector3_t normal) {
  float k = 1.0f / DotProduct(normal, normal);
  float d = DotProduct(normal, p) * k;
  vector3_t n;
  VectorScale(normal, k, n);
  out[0] = p[0] - d * n[0];
  out[1] = p[1] - d * n[1];
  out[2] = p[2] - d * n[2];
}

// Expects a unit src. The coordinate axis on which src is smallest is the one farthest from
// parallel to it, so its projection cannot shrink to nothing before it is normalized. For (0,0,1)
// the tie between x and y goes to x, and the result is (1,0,0).
void PerpendicularVector(vector3_t out, const vector3_t src) {
  int pos = 0;
  float minelem = 1.0f;
  for (int i = 0; i < 3; i++) {
    float m = std::fabs(src[i]);
    if (m < minelem) {
      pos = i;
      minelem = m;
    }
  }
  vector3_t axis = {0, 0, 0};
  axis[pos] = 1.0f;
  vector3_t normal;
  VectorCopy(src, normal);
  ProjectPointOnPlane(out, axis, normal);
  VectorNormalize(out);
}

// Expects a unit forward. Shuffles its components into a different direction, subtracts the part
// along forward and normalizes what remains. Forward (1,0,0) gives right (0,-1,0) and up (0,0,1).
// right and up must be separate from forward, which is still read after right is written.
void MakeNormalVectors(const vector3_t forward, vector3_t right, vector3_t up) {
  right[0] = forward[2];
  right[1] = -forward[0];
  right[2] = forward[1];
  float d = DotProduct(right, forward);
  VectorMA(right, -d, forward, right);
  VectorNormalize(right);
  CrossProduct(right, forward, up);
}

void ProjectPointOntoVector(const vector3_t p, const vector3_t start, const vector3_t end,
                            vector3_t out) {
  vector3_t toPoint, dir, s;
  VectorSubtract(p, start, toPoint);
  VectorSubtract(end, start, dir);
  VectorNormalize(dir);  // a zero direction stays zero
  VectorCopy(start, s);
  // Signed distance from start along the unit direction. It is not limited to the segment, so out
  // can lie before start or beyond end; when both ends coincide, t is 0 and out is start.
  float t = DotProduct(toPoint, dir);
  VectorMA(s, t, dir, out);
}

// The projection of p onto the line, moved onto the nearer end when it lies
// beyond both ends on some axis.
static void ProjectOntoSegment(const vector3_t p, const vector3_t a, const vector3_t b,
                               vector3_t out) {
  vector3_t proj;
  ProjectPointOntoVector(p, a, b, proj);
  for (int j = 0; j < 3; j++) {
    // A projection past an end is outside on the axes where the ends differ, so the first such
    // axis settles it and the loop stops. With a = (0,0,0), b = (10,0,0) and p = (12,3,0) the
    // projection is (12,0,0); it is 12 from a and 2 from b, so b is taken.
    if ((proj[j] > a[j] && proj[j] > b[j]) || (proj[j] < a[j] && proj[j] < b[j])) {
      if (std::fabs(proj[j] - a[j]) < std::fabs(proj[j] - b[j])) {
        VectorCopy(a, proj);
      } else {
        VectorCopy(b, proj);
      }
      break;
    }
  }
  VectorCopy(proj, out);
}

void ProjectPointOntoVectorBounded(const vector3_t p, const vector3_t start, const vector3_t end,
                                   vector3_t out) {
  ProjectOntoSegment(p, start, end, out);
}

// Measures to the segment between a and b, not to the endless line as DistanceFromVectorSquared
// does. For a = (0,0,0), b = (10,0,0) and p = (12,3,0) this gives 13, the other 9.
float DistanceFromLineSquared(const vector3_t p, const vector3_t a, const vector3_t b) {
  vector3_t proj;
  ProjectOntoSegment(p, a, b, proj);
  return DistanceSquared(p, proj);
}

float DistanceFromVectorSquared(const vector3_t p, const vector3_t a, const vector3_t b) {
  vector3_t proj;
  ProjectPointOntoVector(p, a, b, proj);
  return DistanceSquared(p, proj);
}

// Gives the unit normal of the plane through p, a and b. The zero vector comes out when p
// coincides with a or b, since VectorNormalize and VectorNormalize2 leave a zero vector at zero.
void GetPerpendicularViewVector(const vector3_t p, const vector3_t a, const vector3_t b,
                                vector3_t out) {
  vector3_t v1, v2, cross;
  VectorSubtract(p, a, v1);
  VectorNormalize(v1);
  VectorSubtract(p, b, v2);
  VectorNormalize(v2);
  CrossProduct(v1, v2, cross);
  VectorNormalize2(cross, out);
}

// ---------------------------------------------------------------------------
// Matrices, axes and rotations
// ---------------------------------------------------------------------------
void MatrixMultiply(const float m1[3][3], const float m2[3][3], float out[3][3]) {
  // out must not be m1 or m2, because elements are stored while later ones still need the inputs.
  // Chained products therefore go through a temporary, as in RotatePointAroundVector.
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      out[i][j] = m1[i][0] * m2[0][j] + m1[i][1] * m2[1][j] + m1[i][2] * m2[2][j];
    }
  }
}

// Each output component is the dot product with one row of m, which expresses in along those axes.
// in and out must be different arrays.
void VectorRotate(const vector3_t in, const vector3_t m[3], vector3_t out) {
  out[0] = DotProduct(in, m[0]);
  out[1] = DotProduct(in, m[1]);
  out[2] = DotProduct(in, m[2]);
}

void AxisClear(vector3_t axis[3]) { AxisCopy(axisDefault, axis); }

// memmove allows in and out to overlap or be the same.
void AxisCopy(const vector3_t in[3], vector3_t out[3]) { memmove(out, in, sizeof(vector3_t) * 3); }

// Angles are in degrees, and a null output is skipped. Positive pitch looks down, hence the minus
// on forward[2]. Zero angles give forward (1,0,0), right (0,-1,0) and up (0,0,1). The sines and
// cosines are all taken before anything is stored, so an output may share memory with angles.
void AngleVectors(const vector3_t angles, vector3_t forward, vector3_t right, vector3_t up) {
  double angle = angles[YAW] * kDegToRad;
  const float sy = static_cast<float>(std::sin(angle));
  const float cy = static_cast<float>(std::cos(angle));
  angle = angles[PITCH] * kDegToRad;
  const float sp = static_cast<float>(std::sin(angle));
  const float cp = static_cast<float>(std::cos(angle));
  angle = angles[ROLL] * kDegToRad;
  const float sr = static_cast<float>(std::sin(angle));
  const float cr = static_cast<float>(std::cos(angle));

  if (forward) {
    forward[0] = cp * cy;
    forward[1] = cp * sy;
    forward[2] = -sp;
  }
  if (right) {
    right[0] = -sr * sp * cy + cr * sy;
    right[1] = -sr * sp * sy - cr * cy;
    right[2] = -sr * cp;
  }
  if (up) {
    up[0] = cr * sp * cy + sr * sy;
    up[1] = cr * sp * sy - sr * cy;
    up[2] = cr * cp;
  }
}

void AnglesToAxis(const vector3_t angles, vector3_t axis[3]) {
  vector3_t right;
  AngleVectors(angles, axis[0], right, axis[2]);
  // The middle axis points left, while AngleVectors yields right. Negating it makes the three axes
  // right-handed, so zero angles match axisDefault.
  VectorNegate(right, axis[1]);
}

// The yaw of a direction that is not vertical, in [0, 360].
static float YawOfDirection(const vector3_t dir) {
  float yaw;
  if (dir[0] != 0) {
    const double x = dir[0], y = dir[1];
    yaw = static_cast<float>(std::atan2(y, x) * kRadToDeg);
  } else if (dir[1] > 0) {
    yaw = 90;
  } else {
    yaw = 270;
  }
  // atan2 answers from -180 to 180, and this moves the lower half up: direction (1,-1) gives -45
  // and becomes 315. A tiny negative yaw can round to exactly 360, which is why that end of the
  // range is included.
  if (yaw < 0) {
    yaw += 360;
  }
  return yaw;
}

// Pitch comes out between -360 and 0, negative for up: (1,0,1) gives -45, and (1,0,-1) gives -315,
// the same as 45 down. Use AngleNormalize180 for a signed value. Roll cannot be told from one
// direction and is set to 0.
void vectoangles(const vector3_t dir, vector3_t angles) {
  float yaw, pitch;
  if (dir[0] == 0 && dir[1] == 0) {
    yaw = 0;
    // Straight up or down has no yaw, so it is fixed at 0. A zero vector also lands here and gets
    // -270, the same as straight down.
    pitch = dir[2] > 0 ? -90.0f : -270.0f;
  } else {
    yaw = YawOfDirection(dir);
    float forward = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1]);
    const double z = dir[2];
    float p = static_cast<float>(std::atan2(z, static_cast<double>(forward)) * kRadToDeg);
    if (p < 0) {
      p += 360;
    }
    pitch = -p;
  }
  angles[PITCH] = pitch;
  angles[YAW] = yaw;
  angles[ROLL] = 0;
}

float vectoyaw(const vector3_t dir) {
  if (dir[0] == 0 && dir[1] == 0) {
    return 0;
  }
  return YawOfDirection(dir);
}

// Expects a unit dir. Builds a frame with dir as its third axis, carries the point into it, turns
// it there and carries it back. Positive degrees turn counter-clockwise seen with dir pointing at
// the viewer: (1,0,0) around (0,0,1) by 90 gives (0,1,0).
void RotatePointAroundVector(vector3_t out, const vector3_t dir, const vector3_t point,
                             float degrees) {
  vector3_t vf, vr, vup;
  VectorCopy(dir, vf);
  PerpendicularVector(vr, vf);
  CrossProduct(vr, vf, vup);

  // m has the columns vr, vup, vf; im is its transpose.
  float m[3][3], im[3][3];
  for (int i = 0; i < 3; i++) {
    m[i][0] = vr[i];
    m[i][1] = vup[i];
    m[i][2] = vf[i];
    im[0][i] = vr[i];
    im[1][i] = vup[i];
    im[2][i] = vf[i];
  }

  const double rad = degrees * kDegToRad;
  const float s = static_cast<float>(std::sin(rad));
  const float c = static_cast<float>(std::cos(rad));
  // The sign of s belongs with vup being vr cross vf, which makes the frame left-handed. Changing
  // either one alone would reverse the turn.
  const float zrot[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};

  float tmp[3][3], rot[3][3];
  // Read from right to left when applied to a point: im takes it into the frame, zrot turns it and
  // m brings it back.
  MatrixMultiply(m, zrot, tmp);
  MatrixMultiply(tmp, im, rot);
  for (int i = 0; i < 3; i++) {
    // out must not be point, whose components are all needed for each row; callers rotating a
    // vector in place use a temporary.
    out[i] = rot[i][0] * point[0] + rot[i][1] * point[1] + rot[i][2] * point[2];
  }
}

// Expects perpendicular unit axes. Yaw and pitch come from the forward row alone, and the left row
// is only needed for roll. Roll passes through AngleNormalize180, so it is a whole number of
// quantization steps.
void AxisToAngles(const vector3_t axis[3], vector3_t angles) {
  static const vector3_t zAxis = {0, 0, 1};
  static const vector3_t yAxis = {0, 1, 0};
  vector3_t result, tmp, rotated, rotatedAngles;

  vectoangles(axis[0], result);
  // Undo yaw and pitch on the left vector; what is left is the roll.
  RotatePointAroundVector(tmp, zAxis, axis[1], -result[YAW]);
  RotatePointAroundVector(rotated, yAxis, tmp, -result[PITCH]);
  vectoangles(rotated, rotatedAngles);
  float p = AngleNormalize180(rotatedAngles[PITCH]);
  // Pitch only covers a quarter turn up or down, so a left vector pointing to negative y means the
  // roll is past 90. A roll of 150 leaves (0,-0.87,0.5) with pitch -30, which becomes -150 here
  // and 150 after the final negation.
  if (DotProduct(rotated, yAxis) < 0) {
    p = p < 0 ? -180 - p : 180 - p;
  }
  result[ROLL] = -p;
  VectorCopy(result, angles);
}

// axis[0] is the input and must be a unit vector; the other two rows are overwritten.
// PerpendicularVector supplies some vector at right angles, yaw in degrees spins it around
// axis[0], and the cross product completes the set.
void RotateAroundDirection(vector3_t axis[3], float yaw) {
  PerpendicularVector(axis[1], axis[0]);
  if (yaw != 0) {
    vector3_t rotated;
    RotatePointAroundVector(rotated, axis[0], axis[1], yaw);
    VectorCopy(rotated, axis[1]);
  }
  CrossProduct(axis[0], axis[1], axis[2]);
}

// Angles are in radians here, unlike the degrees used by the other rotations. p is turned in place
// around origin, about z first, then y, then x. With only rz at half of pi, a point one unit along
// x from origin ends one unit along y.
void RotatePointAroundVertex(vector3_t p, float rx, float ry, float rz, const vector3_t origin) {
  const float sx = static_cast<float>(std::sin(static_cast<double>(rx)));
  const float cx = static_cast<float>(std::cos(static_cast<double>(rx)));
  const float sy = static_cast<float>(std::sin(static_cast<double>(ry)));
  const float cy = static_cast<float>(std::cos(static_cast<double>(ry)));
  const float sz = static_cast<float>(std::sin(static_cast<double>(rz)));
  const float cz = static_cast<float>(std::cos(static_cast<double>(rz)));
  vector3_t d, o;
  VectorCopy(origin, o);
  VectorSubtract(p, o, d);
  const float a = d[0] * cz - d[1] * sz;
  const float b = d[0] * sz + d[1] * cz;
  const float c = d[2] * cy;
  p[0] = cy * a + sy * d[2] + o[0];
  p[1] = sx * (sy * a - c) + cx * b + o[1];
  p[2] = cx * (-sy * a + c) + sx * b + o[2];
}

// ---------------------------------------------------------------------------
// Angle arithmetic
// ---------------------------------------------------------------------------
float AngleMod(float a) {
  // The mask wraps whole turns away and works for negatives through two's complement: -90 is step
  // -16384, which masks to 49152, or 270. The result is at least 0 and below 360, cut down to a
  // step. NaN and out-of-range input end up as 0.
  const int n = TruncToInt(static_cast<long double>(a) * kAngleToShort) & 65535;
  return kShortToAngle * static_cast<float>(n);
}

float AngleNormalize360(float a) { return AngleMod(a); }

float AngleNormalize180(float a) {
  a = AngleNormalize360(a);
  // The result lies above -180 and up to 180 inclusive: 270 becomes -90, while 180 and -180 both
  // give 180.
  if (a > 180.0f) {
    a -= 360.0f;
  }
  return a;
}

// Radians in and out, but reduced in degrees, so the result has the same 65536 steps per turn as
// AngleMod.
float AngleNormalize2Pi(float a) {
  const float degrees = static_cast<float>(a * kRadToDeg);
  return static_cast<float>(AngleNormalize360(degrees) * kDegToRad);
}

// Shortest turn from b to a, quantized by AngleNormalize180. AngleSubtract answers the same
// question without quantizing.
float AngleDelta(float a, float b) { return AngleNormalize180(a - b); }

float AngleSubtract(float a, float b) {
  float d = a - b;
  // Far out (or infinite) differences would take too many steps of 360, or
  // never end where 360 is below the float's resolution: reduce them first.
  if (std::fabs(d) > 360.0f * 1024) {
    // An infinite difference turns into NaN here, which ends both loops below because its
    // comparisons are false.
    d = std::fmod(d, 360.0f);
  }
  while (d > 180.0f) d -= 360.0f;
  while (d < -180.0f) d += 360.0f;
  return d;
}

void AnglesSubtract(const vector3_t a, const vector3_t b, vector3_t out) {
  for (int i = 0; i < 3; i++) {
    out[i] = AngleSubtract(a[i], b[i]);
  }
}

// Goes the short way round: from 350 to 10 the target becomes 370, so halfway is 360. Only one
// turn is corrected and the result is not wrapped, so callers should pass angles from the same
// turn and normalize afterwards if they need to.
float LerpAngle(float from, float to, float f) {
  if (to - from > 180.0f) to -= 360.0f;
  if (to - from < -180.0f) to += 360.0f;
  return from + f * (to - from);
}

void LerpPosition(const vector3_t start, const vector3_t end, float f, vector3_t out) {
  for (int i = 0; i < 3; i++) {
    out[i] = start[i] + f * (end[i] - start[i]);
  }
}

// ---------------------------------------------------------------------------
// Random numbers and packing
// ---------------------------------------------------------------------------
int Y_rand(int *seed) {
  *seed = static_cast<int>(static_cast<uint32_t>(*seed) * 69069u + 1u);
  // The new seed is also the result, so equal seeds repeat the same sequence: 0 leads to 1, then
  // 69070. The step is done unsigned because signed overflow would be undefined. The result can be
  // negative.
  return *seed;
}

// Uses the low 16 bits, which also drops the sign, so results run from 0 up to 65535/65536 and
// never reach 1.
float Y_random(int *seed) { return static_cast<float>(Y_rand(seed) & 0xFFFF) / 65536.0f; }

// Spreads Y_random over -1 inclusive to 1 exclusive, advancing the seed once.
float Y_crandom(int *seed) { return 2.0f * (Y_random(seed) - 0.5f); }

// Picks the table direction with the largest dot product, so dir need not be a unit vector. Ties
// keep the lower index; a null or zero dir gives 0, which ByteToDir turns into the first table
// entry. (0,0,1) gives 5. Both functions depend on the table's order, so reordering it changes
// what stored indices mean.
int DirToByte(const vector3_t dir) {
  if (!dir) {
    return 0;
  }
  float bestd = 0;
  int best = 0;
  for (int i = 0; i < NUM_BYTEDIRS; i++) {
    float d = DotProduct(dir, bytedirs[i]);
    if (d > bestd) {
      bestd = d;
      best = i;
    }
  }
  return best;
}

void ByteToDir(int b, vector3_t out) {
  // The unsigned comparison rejects negative values along with those past the table's end, as -1
  // becomes the largest unsigned number.
  if (static_cast<unsigned>(b) >= static_cast<unsigned>(NUM_BYTEDIRS)) {
    VectorClear(out);
    return;
  }
  VectorCopy(bytedirs[b], out);
}

static unsigned int ColorByte(float c) {
  // Truncates rather than rounds, so 0.5 gives 127 and 1.0 gives 255. Values outside 0 to 1 wrap
  // instead of saturating (2.0 gives 254); the mask keeps them from spilling into a neighbouring
  // channel.
  return static_cast<unsigned int>(TruncToInt(static_cast<long double>(c) * 255)) & 0xFFu;
}

// Red sits in the lowest byte and the top byte stays 0, so pure red is 0x000000FF. ColorBytes4
// uses the same layout with alpha on top.
unsigned int ColorBytes3(float r, float g, float b) {
  return ColorByte(r) | ColorByte(g) << 8 | ColorByte(b) << 16;
}

unsigned int ColorBytes4(float r, float g, float b, float a) {
  return ColorByte(r) | ColorByte(g) << 8 | ColorByte(b) << 16 | ColorByte(a) << 24;
}

// Scales the colour so that its largest component becomes 1 and returns the old maximum: (0.5,1,2)
// returns 2 and gives (0.25,0.5,1). A maximum of 0 clears out instead of dividing by it.
float NormalizeColor(const vector3_t in, vector3_t out) {
  float max = in[0];
  if (in[1] > max) max = in[1];
  if (in[2] > max) max = in[2];
  if (max == 0) {
    VectorClear(out);
  } else {
    out[0] = in[0] / max;
    out[1] = in[1] / max;
    out[2] = in[2] / max;
  }
  return max;
}

// Hands out eight static vectors in turn, so several calls fit in one expression. The ninth call
// overwrites the first result, so a pointer must not be kept, and threads share the same storage.
float *tv(float x, float y, float z) {
  static vector3_t vecs[8];
  static int index;
  float *v = vecs[index];
  index = (index + 1) & 7;
  VectorSet(v, x, y, z);
  return v;
}

// Rounds three floats in place, in the rounding mode that controlWord selects. Components are
// expected to fit a signed 32-bit integer.
void Sys_SnapVector_cw(float *v, unsigned short controlWord) {
  const unsigned short saved = FpuGetControlWord();
  FpuSetControlWord(controlWord);
  const int32_t x = FpuRoundToInt(v[0]);
  const int32_t y = FpuRoundToInt(v[1]);
  const int32_t z = FpuRoundToInt(v[2]);
  // The caller's control word goes back before the results become floats again, so the borrowed
  // mode covers only the three roundings.
  FpuSetControlWord(saved);
  // Every result is exactly representable: a float of 2^24 or more is
  // already an integer, and -2^31 is a power of two.
  v[0] = static_cast<float>(x);
  v[1] = static_cast<float>(y);
  v[2] = static_cast<float>(z);
}

// Uses the same control word as Sys_ConfigureFPU, which rounds to nearest with halves going to the
// even neighbour: 0.5 becomes 0 and 1.5 becomes 2.
void Sys_SnapVector(float *v) { Sys_SnapVector_cw(v, 0x037F); }

unsigned int Invert24To16(unsigned int n) {
  // At 256 the quotient would be exactly 2^32, one more than fits, so small values get the largest
  // result instead; this also keeps 0 away from the division. 257 is the first to be divided and
  // gives 4278255360.
  if (static_cast<int>(n) <= 256) {
    return 0xFFFFFFFFu;
  }
  // Reciprocal in fixed point: n has 24 fraction bits and the result 16, so the dividend is 2^40
  // and needs 64 bits. An n of 2^24, meaning 1.0, gives 65536.
  return static_cast<unsigned int>((uint64_t{1} << 40) / n);
}
