// The result of a trace and the contents bits other subsystems test: shared
// by the collision model, the server and the game module.
#pragma once

#include "shared/y_vector.h"

// Contents bits that other subsystems test.
constexpr int CONTENT_FLAG_SOLID = 0x1;
constexpr int CONTENT_FLAG_BODY = 0x2000000;

// The result of a trace. Shared with game modules: keep the field order.
struct trace_result_t {
  int allSolid;      // the whole sweep lies inside solid
  int startSolid;    // the start lies inside solid
  float fraction;    // part of the sweep completed; 1 when nothing was hit
  vector3_t endPos;  // start + fraction x (end - start)
  plane_t plane;     // the surface hit
  int surfaceFlags;  // surface flags of the surface hit
  int contents;      // contents of what was hit
  int entityNum;     // left 0 here; the server fills it
};
static_assert(sizeof(trace_result_t) == 56, "trace_result_t layout");
