// Debug drawing of the navigation code: a pool of 1024 lines obtained from
// the engine once and reused, the table of debug polygons the navigation
// code holds, and lines drawn once and never taken back. Private to the
// library.
#pragma once

#include "botlib/botlib.h"

constexpr int MAX_DEBUGLINES = 1024;
constexpr int MAX_DEBUGPOLYGONS = 4096;

// Per slot: the engine's line handle (0 for an empty slot) and whether the
// line shows something now.
extern int debuglines[MAX_DEBUGLINES];
extern int debuglinevisible[MAX_DEBUGLINES];
// Polygon records obtained from the engine, nullptr for an empty slot.
extern debug_polygon_t *debugpolygons[MAX_DEBUGPOLYGONS];

// Deletes every pooled line; the slots are empty again.
void AAS_ClearShownDebugLines();
// Hands every held polygon record back to the engine; the slots are empty.
void AAS_ClearShownPolygons();
// Shows a line from the pool; it stays until AAS_ClearShownDebugLines.
// With every pooled line in use nothing is drawn.
void AAS_DebugLine(const vector3_t start, const vector3_t end, int color);
// Shows a new line that this library never clears.
void AAS_PermanentLine(const vector3_t start, const vector3_t end, int color);
