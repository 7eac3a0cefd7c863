// The navigation part as it answers while no navigation world exists: no
// navigation file is ever loaded, so every query gets the answer the
// navigation code gives without one (nothing, 0, an error print where it
// prints one). The navigation part replaces this file.
#include <cstring>

#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "shared/y_vector.h"

namespace {

// Sizes of the shared records the navigation queries clear.
constexpr size_t AAS_ENTITY_INFO_BYTES = 140;
constexpr size_t AAS_CLIENT_MOVE_BYTES = 128;

// With no world there are no areas: every area number is out of range.
constexpr int kNumAreas = 0;

float aasTime;

}  // namespace

int AAS_Setup() { return BOTLIB_ERR_NONE; }
void AAS_Shutdown() {}

int AAS_StartFrame(float time) {
  aasTime = time;
  return BOTLIB_ERR_NONE;
}

int AAS_LoadMap(const char *mapname) {
  if (!mapname) return BOTLIB_ERR_NONE;
  botimport.Print(PRINTTYPE_FATAL, "can't open maps/%s.aas\n", mapname);
  return BOTLIB_ERR_CANNOT_OPEN_AAS;
}

int AAS_UpdateEntity(int, aasentitystate_t *) {
  botimport.Print(PRINTTYPE_MESSAGE, "AAS_UpdateEntity: not loaded\n");
  return BOTLIB_ERR_AAS_NOT_LOADED;
}

int AAS_Loaded() { return 0; }
void AAS_InitAASLinkHeap() {}
void AAS_EnableAllAreas() {}
// No frame count, no area link heads and no entity mirror exist yet.
void AAS_ClearWorldForRestart() {}

void AAS_EntityInfo(int entnum, aasentityinfo_t *info) {
  static int reported = 0;
  if (!reported) {
    botimport.Print(PRINTTYPE_FATAL, "AAS_EntityInfo: (*defaultaasworld) not initialized\n");
    reported = 1;
  }
  (void)entnum;
  if (info) memset(info, 0, AAS_ENTITY_INFO_BYTES);
}

int AAS_Initialized() { return 0; }

void AAS_PresenceTypeBoundingBox(int presencetype, vector3_t mins, vector3_t maxs) {
  // The boxes do not depend on a navigation file.
  enum { PRESENCETYPE_NORMAL = 2, PRESENCETYPE_CROUCH = 4 };
  if (!mins || !maxs) return;
  float top = 24;
  if (presencetype == PRESENCETYPE_NORMAL) {
    top = 48;
  } else if (presencetype != PRESENCETYPE_CROUCH) {
    botimport.Print(PRINTTYPE_FATAL, "AAS_PresenceTypeBoundingBox: unknown presence type\n");
  }
  VectorSet(mins, -18, -18, -24);
  VectorSet(maxs, 18, 18, top);
}

float AAS_Time() { return aasTime; }

int AAS_PointAreaNum(const vector3_t) {
  botimport.Print(PRINTTYPE_ERROR, "AAS_PointAreaNum: aas not loaded\n");
  return 0;
}

int AAS_TraceAreas(const vector3_t, const vector3_t, int *, vector3_t *, int) { return 0; }
int AAS_BBoxAreas(const vector3_t, const vector3_t, int *, int) { return 0; }

void AAS_AreaCenter(int areanum, vector3_t) {
  if (areanum < 0 || areanum >= kNumAreas) botimport.Print(PRINTTYPE_ERROR, "AAS_AreaCenter: invalid areanum\n");
}

int AAS_AreaWaypoint(int areanum, vector3_t) {
  if (areanum < 0 || areanum >= kNumAreas) botimport.Print(PRINTTYPE_ERROR, "AAS_AreaWaypoint: invalid areanum\n");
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

void AAS_SetCurrentWorld(int index) {
  if (index != 0) botimport.Print(PRINTTYPE_FATAL, "AAS_SetCurrentWorld: index out of range\n");
}
