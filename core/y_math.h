// Vector and angle math shared by the engine, the server and the bot library.
#pragma once

#include "core/y_shared.h"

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
