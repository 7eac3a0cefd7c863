// The navigation queries not built yet, as they answer while no navigation
// world exists (nothing, 0, an error print where they print one). The world,
// the file and area sampling live in botlib/nav/; each later part replaces
// its share of this file.
#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "shared/y_vector.h"

void AAS_EnableAllAreas() {}

int AAS_AreaTravelTimeToGoalArea(int, const vector3_t, int, int) { return 0; }

int AAS_RT_ShowRoute(const vector3_t, int, int) { return 0; }
int AAS_RT_GetHidePos(const vector3_t, int, int, const vector3_t, int, int, vector3_t) { return 0; }
int AAS_FindAttackSpotWithinRange(int, int, int, float, int, float *) { return 0; }
int AAS_ListAreasInRange(const vector3_t, int, float, int, vector3_t *, int) { return 0; }
int AAS_AvoidDangerArea(const vector3_t, int, const vector3_t, int, float, int) { return 0; }
int AAS_Retreat(int *, int, const vector3_t, int, const vector3_t, int, float, float, int) { return 0; }
int AAS_AlternativeRouteGoals(const vector3_t, const vector3_t, int, aasaltgoal_t *, int, int) { return 0; }
int AAS_NearestHideArea(int, const vector3_t, int, int, const vector3_t, int, int, float, const vector3_t) {
  return 0;
}
void AAS_RecordTeamDeathArea(const vector3_t, int, int, int, int) {}
