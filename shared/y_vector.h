// Vector and angle math shared by the engine, the server, the bot library
// and (the types only) the game module. The engine implements the functions
// (core/y_math.cpp).
#pragma once

#include "shared/y_base.h"

typedef float vector_t;
typedef vector_t vector2_t[2];
typedef vector_t vector3_t[3];
typedef vector_t vector4_t[4];

// A plane: normal, distance, type (0-2 axial, 3 and above not) and the sign
// bits of the normal.
struct plane_t {
  vector3_t normal;
  float dist;
  byte type;
  byte signbits;
  byte pad[2];
};
static_assert(sizeof(plane_t) == 20, "plane_t layout");

constexpr int PLANE_X = 0;
constexpr int PLANE_Y = 1;
constexpr int PLANE_Z = 2;
constexpr int PLANE_NON_AXIAL = 3;

extern const vector3_t vec3_origin;

// Loads the x87 control word the frame loop runs with (0x037F).
void Sys_ConfigureFPU();

// ---------------------------------------------------------------------------
// Angles are in degrees: index 0 pitch, 1 yaw, 2 roll
// ---------------------------------------------------------------------------
constexpr int PITCH = 0;
constexpr int YAW = 1;
constexpr int ROLL = 2;

// The identity axis: (1,0,0), (0,1,0), (0,0,1).
extern const vector3_t axisDefault[3];

// The directions a single byte can carry (DirToByte / ByteToDir): unit
// vectors, closed under negation.
constexpr int NUM_BYTEDIRS = 162;
extern const vector3_t bytedirs[NUM_BYTEDIRS];

// ---------------------------------------------------------------------------
// Component-wise operations. The macro forms keep the arithmetic in the
// expression (extended precision until stored); the underscore forms are
// the same operations as functions.
// ---------------------------------------------------------------------------
#define DotProduct(a, b) ((a)[0] * (b)[0] + (a)[1] * (b)[1] + (a)[2] * (b)[2])
#define VectorSubtract(a, b, out) \
  ((out)[0] = (a)[0] - (b)[0], (out)[1] = (a)[1] - (b)[1], (out)[2] = (a)[2] - (b)[2])
#define VectorAdd(a, b, out) \
  ((out)[0] = (a)[0] + (b)[0], (out)[1] = (a)[1] + (b)[1], (out)[2] = (a)[2] + (b)[2])
#define VectorCopy(in, out) ((out)[0] = (in)[0], (out)[1] = (in)[1], (out)[2] = (in)[2])
#define VectorScale(in, s, out) \
  ((out)[0] = (in)[0] * (s), (out)[1] = (in)[1] * (s), (out)[2] = (in)[2] * (s))
#define VectorMA(a, s, b, out)            \
  ((out)[0] = (a)[0] + (s) * (b)[0],      \
   (out)[1] = (a)[1] + (s) * (b)[1],      \
   (out)[2] = (a)[2] + (s) * (b)[2])
#define VectorClear(v) ((v)[0] = (v)[1] = (v)[2] = 0)
#define VectorSet(v, x, y, z) ((v)[0] = (x), (v)[1] = (y), (v)[2] = (z))
#define VectorNegate(in, out) ((out)[0] = -(in)[0], (out)[1] = -(in)[1], (out)[2] = -(in)[2])

float _DotProduct(const vector3_t a, const vector3_t b);
void _VectorSubtract(const vector3_t a, const vector3_t b, vector3_t out);
void _VectorAdd(const vector3_t a, const vector3_t b, vector3_t out);
void _VectorCopy(const vector3_t in, vector3_t out);
void _VectorScale(const vector3_t in, float scale, vector3_t out);
void _VectorMA(const vector3_t a, float scale, const vector3_t b, vector3_t out);

// out must differ from a and b.
void CrossProduct(const vector3_t a, const vector3_t b, vector3_t out);
void VectorInverse(vector3_t v);
void Vector4Scale(const vector4_t in, float scale, vector4_t out);
// 1 when all three components are equal, else 0.
int VectorCompare(const vector3_t a, const vector3_t b);

float VectorLength(const vector3_t v);
float VectorLengthSquared(const vector3_t v);
float Distance(const vector3_t a, const vector3_t b);
float VectorDistance(const vector3_t a, const vector3_t b);
float DistanceSquared(const vector3_t a, const vector3_t b);
float VectorDistanceSquared(const vector3_t a, const vector3_t b);

// Normalize in place and return the old length; a zero vector stays zero
// and gives 0.
float VectorNormalize(vector3_t v);
// The same into out; a zero vector gives (0,0,0).
float VectorNormalize2(const vector3_t in, vector3_t out);
// Approximate: v times Y_rsqrt(v.v), no zero test.
void VectorNormalizeFast(vector3_t v);

// Approximate 1/sqrt(x) (one Newton step from a bit-level first guess).
float Y_rsqrt(float x);
float Y_fabs(float x);
// Arc cosine in radians; an argument outside [-1, 1] gives pi.
float Y_acos(float c);
// Position of the highest set bit: 0 for 0 and 1, 1 for 2 and 3, ...
int Y_log2(int n);
signed char ClampChar(int i);
short ClampShort(int i);

// ---------------------------------------------------------------------------
// Bounds and planes
// ---------------------------------------------------------------------------
void ClearBounds(vector3_t mins, vector3_t maxs);
void AddPointToBounds(const vector3_t p, vector3_t mins, vector3_t maxs);
int PointInBounds(const vector3_t p, const vector3_t mins, const vector3_t maxs);
float RadiusFromBounds(const vector3_t mins, const vector3_t maxs);

void SetPlaneSignbits(plane_t *plane);
// 1: box entirely in front, 2: entirely behind, 3: crossing.
int BoxOnPlaneSide(const vector3_t mins, const vector3_t maxs, const plane_t *plane);
// Plane through three points as normal + distance; 0 when they are collinear.
int PlaneFromPoints(vector4_t plane, const vector3_t a, const vector3_t b, const vector3_t c);

void ProjectPointOnPlane(vector3_t out, const vector3_t p, const vector3_t normal);
void PerpendicularVector(vector3_t out, const vector3_t src);
// right and up must differ from forward.
void MakeNormalVectors(const vector3_t forward, vector3_t right, vector3_t up);
void ProjectPointOntoVector(const vector3_t p, const vector3_t start, const vector3_t end,
                            vector3_t out);
void ProjectPointOntoVectorBounded(const vector3_t p, const vector3_t start, const vector3_t end,
                                   vector3_t out);
float DistanceFromLineSquared(const vector3_t p, const vector3_t a, const vector3_t b);
float DistanceFromVectorSquared(const vector3_t p, const vector3_t a, const vector3_t b);
void GetPerpendicularViewVector(const vector3_t p, const vector3_t a, const vector3_t b,
                                vector3_t out);

// ---------------------------------------------------------------------------
// Matrices, axes and rotations
// ---------------------------------------------------------------------------
// out = m1 x m2 (row-major); out must differ from both.
void MatrixMultiply(const float m1[3][3], const float m2[3][3], float out[3][3]);
// out[i] = in . m[i]; out must differ from in.
void VectorRotate(const vector3_t in, const vector3_t m[3], vector3_t out);
void AxisClear(vector3_t axis[3]);
void AxisCopy(const vector3_t in[3], vector3_t out[3]);

// Any of forward, right and up may be NULL.
void AngleVectors(const vector3_t angles, vector3_t forward, vector3_t right, vector3_t up);
// axis[0] forward, axis[1] left, axis[2] up.
void AnglesToAxis(const vector3_t angles, vector3_t axis[3]);
void AxisToAngles(const vector3_t axis[3], vector3_t angles);
void vectoangles(const vector3_t dir, vector3_t angles);
float vectoyaw(const vector3_t dir);

// Rotates point about the unit vector dir; out must differ from point.
void RotatePointAroundVector(vector3_t out, const vector3_t dir, const vector3_t point,
                             float degrees);
void RotateAroundDirection(vector3_t axis[3], float yaw);
// Angles in radians.
void RotatePointAroundVertex(vector3_t p, float rx, float ry, float rz, const vector3_t origin);

// ---------------------------------------------------------------------------
// Angle arithmetic (degrees unless named otherwise)
// ---------------------------------------------------------------------------
float AngleMod(float a);             // [0, 360), 65536 steps per turn
float AngleNormalize360(float a);    // [0, 360)
float AngleNormalize180(float a);    // (-180, 180]
float AngleNormalize2Pi(float a);    // radians, [0, 2 pi)
float AngleDelta(float a, float b);  // AngleNormalize180(a - b)
float AngleSubtract(float a, float b);
void AnglesSubtract(const vector3_t a, const vector3_t b, vector3_t out);
float LerpAngle(float from, float to, float f);
void LerpPosition(const vector3_t start, const vector3_t end, float f, vector3_t out);

// ---------------------------------------------------------------------------
// Random numbers (the seed belongs to the caller) and packing
// ---------------------------------------------------------------------------
int Y_rand(int *seed);
float Y_random(int *seed);   // [0, 1)
float Y_crandom(int *seed);  // [-1, 1)

// Index of the table direction nearest to dir (0 for NULL).
int DirToByte(const vector3_t dir);
// Row b of the table; any other b gives (0,0,0).
void ByteToDir(int b, vector3_t out);

unsigned int ColorBytes3(float r, float g, float b);
unsigned int ColorBytes4(float r, float g, float b, float a);
float NormalizeColor(const vector3_t in, vector3_t out);

// A short-lived vector: one of 8 static vectors used in turn.
float *tv(float x, float y, float z);

// Rounds each component to an integer (ties to even) and stores it back;
// values outside the signed 32-bit range become -2147483648. The plain form
// rounds under 0x037F, the other under the given x87 control word; the
// caller's control word is restored either way.
void Sys_SnapVector(float *v);
void Sys_SnapVector_cw(float *v, unsigned short controlWord);
// 2^40 / n for n above 256, else 0xFFFFFFFF.
unsigned int Invert24To16(unsigned int n);
