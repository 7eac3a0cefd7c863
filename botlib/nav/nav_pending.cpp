// Steps of the navigation parts that the world's lifecycle calls and that
// do not exist yet: optimisation, and the area and reachability drawing.
// Each answers "nothing to do"; the part that owns a step replaces it here.
#include "botlib/nav/nav_sample.h"

void AAS_Optimize() {}

// The debug drawing of areas and reachabilities draws nothing yet. These are
// weak so that the drawing code replaces them without a clash.
__attribute__((weak)) void AAS_ShowAreaPolygons(int, int, int) {}
__attribute__((weak)) void AAS_ShowReachability(const aasreach_t *) {}
__attribute__((weak)) void AAS_ShowReachableAreas(int) {}
__attribute__((weak)) void AAS_PrintTravelType(int) {}
