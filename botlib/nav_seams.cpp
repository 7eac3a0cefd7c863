// The navigation queries not built yet, as they answer while no navigation
// world exists (nothing, 0, an error print where they print one). The world,
// the file and area sampling live in botlib/nav/; each later part replaces
// its share of this file.
#include <cstring>

#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "shared/y_vector.h"

namespace {

// Sizes of the shared records the navigation queries clear.
constexpr size_t AAS_ENTITY_INFO_BYTES = 140;
constexpr size_t AAS_CLIENT_MOVE_BYTES = 128;

}  // namespace

int AAS_UpdateEntity(int, aasentitystate_t *) {
  botimport.Print(PRINTTYPE_MESSAGE, "AAS_UpdateEntity: not loaded\n");
  return BOTLIB_ERR_AAS_NOT_LOADED;
}

void AAS_EnableAllAreas() {}

void AAS_EntityInfo(int entnum, aasentityinfo_t *info) {
  static int reported = 0;
  if (!reported) {
    botimport.Print(PRINTTYPE_FATAL, "AAS_EntityInfo: (*defaultaasworld) not initialized\n");
    reported = 1;
  }
  (void)entnum;
  if (info) memset(info, 0, AAS_ENTITY_INFO_BYTES);
}

int AAS_PointContents(const vector3_t point) { return point ? botimport.PointContents(point) : 0; }

// No map entity text has been read.
int AAS_NextBSPEntity(int) { return 0; }

int AAS_ValueForBSPEpairKey(int, const char *, char *value, int size) {
  if (value && size > 0) value[0] = 0;
  return 0;
}

int AAS_VectorForBSPEpairKey(int, const char *, vector3_t v) {
  if (v) VectorClear(v);
  return 0;
}

int AAS_FloatForBSPEpairKey(int, const char *, float *value) {
  if (value) *value = 0;
  return 0;
}

int AAS_IntForBSPEpairKey(int, const char *, int *value) {
  if (value) *value = 0;
  return 0;
}

int AAS_AreaReachability(int) { return 0; }
int AAS_AreaLadder(int) { return 0; }
int AAS_AreaTravelTimeToGoalArea(int, const vector3_t, int, int) { return 0; }

int AAS_Swimming(const vector3_t) { return 0; }

int AAS_PredictClientMovement(aasclientmove_t *move, int, const vector3_t, int, int, const vector3_t,
                              const vector3_t, int, int, float, int, int, int) {
  if (move) memset(move, 0, AAS_CLIENT_MOVE_BYTES);
  return 0;
}

int AAS_RT_ShowRoute(const vector3_t, int, int) { return 0; }
int AAS_RT_GetHidePos(const vector3_t, int, int, const vector3_t, int, int, vector3_t) { return 0; }
int AAS_FindAttackSpotWithinRange(int, int, int, float, int, float *) { return 0; }
int AAS_ListAreasInRange(const vector3_t, int, float, int, vector3_t *, int) { return 0; }
int AAS_AvoidDangerArea(const vector3_t, int, const vector3_t, int, float, int) { return 0; }
int AAS_Retreat(int *, int, const vector3_t, int, const vector3_t, int, float, float, int) { return 0; }
int AAS_AlternativeRouteGoals(const vector3_t, const vector3_t, int, aasaltgoal_t *, int, int) { return 0; }
void AAS_SetAASBlockingEntity(const vector3_t, const vector3_t, int) {}
int AAS_NearestHideArea(int, const vector3_t, int, int, const vector3_t, int, int, float, const vector3_t) {
  return 0;
}
void AAS_RecordTeamDeathArea(const vector3_t, int, int, int, int) {}
