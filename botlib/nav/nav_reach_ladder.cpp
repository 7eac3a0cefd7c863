// Reachabilities that need more than a shared floor edge: ladders between
// ladder areas or from a ladder's foot, jumps across gaps between grounded
// areas (and designer jump links), and per area the ledges beyond which the
// floor falls away; plus the closest points between two floor edges.
#include <cmath>
#include <cstring>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_reach_local.h"

int AAS_Reachability_Ladder(int, int) { return 0; }
int AAS_Reachability_Jump(int, int) { return 0; }
void AAS_Reachability_WalkOffLedge(int) {}
float AAS_ClosestEdgePoints(const vector3_t, const vector3_t, const vector3_t, const vector3_t, const aasplane_t *,
                            const aasplane_t *, vector3_t, vector3_t, vector3_t, vector3_t, float bestdist) {
  return bestdist;
}
