// The debug line pool and polygon table of the navigation code. The lines
// come from the engine's import table; a slot keeps its line handle once it
// has one, so lines are reused across frames instead of created per draw.
// The handle the engine returns is stored as it is (0 included: the engine
// had no free record, and showing it is the engine's concern).
#include "botlib/nav/nav_debug.h"

#include "botlib/lib_services.h"

int debuglines[MAX_DEBUGLINES];
int debuglinevisible[MAX_DEBUGLINES];
debug_polygon_t *debugpolygons[MAX_DEBUGPOLYGONS];

void AAS_ClearShownDebugLines() {
  for (int i = 0; i < MAX_DEBUGLINES; i++) {
    if (debuglines[i]) {
      botimport.DebugLineDelete(debuglines[i]);
      debuglines[i] = 0;
      debuglinevisible[i] = 0;
    }
  }
}

void AAS_ClearShownPolygons() {
  for (int i = 0; i < MAX_DEBUGPOLYGONS; i++) {
    if (debugpolygons[i]) botimport.DebugPolygonDeletePointer(debugpolygons[i]);
    debugpolygons[i] = nullptr;
  }
}

void AAS_DebugLine(const vector3_t start, const vector3_t end, int color) {
  for (int line = 0; line < MAX_DEBUGLINES; line++) {
    if (!debuglines[line]) {
      debuglines[line] = botimport.DebugLineCreate();
      debuglinevisible[line] = 0;
    }
    if (!debuglinevisible[line]) {
      botimport.DebugLineShow(debuglines[line], start, end, color);
      debuglinevisible[line] = 1;
      return;
    }
  }
}

void AAS_PermanentLine(const vector3_t start, const vector3_t end, int color) {
  const int line = botimport.DebugLineCreate();
  botimport.DebugLineShow(line, start, end, color);
}
