// The library's test hook (export slot 149): a developer's view into the
// navigation data. The game module calls it with flag bits and a position,
// usually once a frame with a player's position; library variables choose
// what it shows:
//   "bot_testhidepos" not 0  the hide-area search from the position, away
//                            from a remembered enemy position (flag 1 sets
//                            it); the three areas are drawn in colours 1, 2
//                            and 4
//   "bot_debug" 9            a straight move from the position to the
//                            remembered goal, reported when its result
//                            changes
//   otherwise                the area under the position ("bot_highlightarea"
//                            names another one), its travel time to the
//                            goal (flag 1 sets it) and the route's next
//                            reachability (flag 2: the area's reachable
//                            areas instead; flag 8: every area, flag 16 with
//                            it leaves out disabled ones; flag 4: ground
//                            faces only)
// Everything drawn goes through the navigation debug drawing, everything
// printed through the import print as a message.
#include "botlib/ai/move_ai.h"
#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_debug.h"
#include "botlib/nav/nav_draw.h"
#include "botlib/nav/nav_predict.h"
#include "botlib/nav/nav_route.h"
#include "botlib/nav/nav_sample.h"
#include "shared/y_vector.h"

namespace {

// The hide-area search, the travel time printed on every default call and the route lookup share
// this set. TRAVELFLAG_ROCKETJUMP is left out here and added only in PrintArea, so a route that
// needs a rocket jump can show up there and nowhere else.
constexpr int kTestTravelFlags = TRAVELFLAG_WALK | TRAVELFLAG_CROUCH | TRAVELFLAG_BARRIERJUMP | TRAVELFLAG_JUMP |
                                 TRAVELFLAG_LADDER | TRAVELFLAG_WALKOFFLEDGE | TRAVELFLAG_SWIM |
                                 TRAVELFLAG_WATERJUMP | TRAVELFLAG_TELEPORT | TRAVELFLAG_ELEVATOR |
                                 TRAVELFLAG_JUMPPAD | TRAVELFLAG_AIR | TRAVELFLAG_WATER | TRAVELFLAG_SLIME |
                                 TRAVELFLAG_FUNCBOB;
// Pins the combined value, so changing the list above or the value of one of its constants stops
// the build until this number is changed too.
static_assert(kTestTravelFlags == 0x13C0FBE, "the hook's travel-flag set");

constexpr int kFlagSetGoal = 1;
constexpr int kFlagReachableAreas = 2;
constexpr int kFlagGroundFaces = 4;
constexpr int kFlagAllAreas = 8;
constexpr int kFlagSkipDisabled = 16;

// Kept for the life of the process.
int lastshownarea = -1;
// Starts at 0, so a first route result of 0 prints no travel type.
int lastreachnum = 0;
// These three go by address to BotGetReachabilityToGoal and are not written anywhere else here, so
// whatever that call stores in them carries over to the next call.
int avoidreach = 0;
float avoidreachtime = 0;
int avoidreachtries = 0;

// The goal lives in botlibglobals and outlasts the call, so flag 1 is needed only once.
// HidePositionTest keeps its enemy position in the same two fields, so switching modes reuses the
// last position set in either.
void SetGoal(int areanum, const vector3_t origin) {
  botlibglobals.goalareanum = areanum;
  VectorCopy(origin, botlibglobals.goalorigin);
  botimport.Print(PRINTTYPE_MESSAGE, "new goal %2.1f %2.1f %2.1f area %d\n", origin[0], origin[1], origin[2],
                  areanum);
}

void HidePositionTest(int flags, const vector3_t origin) {
  const int area = BotFuzzyPointReachabilityArea(origin);
  if (flags & kFlagSetGoal) {
    VectorCopy(origin, botlibglobals.goalorigin);
    botlibglobals.goalareanum = area;
    botimport.Print(PRINTTYPE_MESSAGE, "new enemy position %2.1f %2.1f %2.1f area %d\n", origin[0], origin[1],
                    origin[2], area);
  }
  // Shapes from the previous call are removed first; otherwise the areas of a moving player would
  // pile up on screen.
  AAS_ClearShownPolygons();
  AAS_ClearShownDebugLines();
  // The search starts from the exact area at the point, while the area drawn in colour 1 comes
  // from the fuzzy lookup above, so the two can differ.
  const int ownarea = AAS_PointAreaNum(origin);
  const int hidearea = AAS_NearestHideArea(0, origin, ownarea, 0, botlibglobals.goalorigin,
                                           botlibglobals.goalareanum, kTestTravelFlags, 99999, nullptr);
  AAS_ShowAreaPolygons(area, 1, 1);
  AAS_ShowAreaPolygons(botlibglobals.goalareanum, 2, 1);
  AAS_ShowAreaPolygons(hidearea, 4, 1);
}

void DirectMoveTest(int flags, int areanum, const vector3_t origin) {
  if (flags & kFlagSetGoal) SetGoal(areanum, origin);
  vector3_t velocity;
  // Builds a velocity of length 300 towards the goal: a goal 30 and 40 units away on x and y gives
  // the direction 0.6, 0.8 and the velocity 180, 240, 0. On a call with flag 1 the goal has just
  // become the origin, so the difference is zero.
  VectorSubtract(botlibglobals.goalorigin, origin, velocity);
  VectorNormalize(velocity);
  VectorScale(velocity, 300, velocity);
  aasclientmove_t move;
  const int predicted = AAS_PredictClientMovement(
      &move, 0, origin, -1, 0, velocity, botlibglobals.goalorigin, -1, 40, 0.05f,
      STOP_HITGROUNDDAMAGE | STOP_GAP | STOP_ENTERAREA | STOP_HITGROUNDAREA | STOP_HITENTITY | STOP_BLOCKED,
      botlibglobals.goalareanum, 1);
  // Six events can end the prediction but only these three count as arriving; a gap, ground damage
  // or being blocked is a failure. The result is tested first because move has no initial value
  // and is read only after a successful prediction.
  const int success = predicted && (move.stopevent & (STOP_HITGROUNDAREA | STOP_HITENTITY | STOP_ENTERAREA)) ? 1 : 0;
  // The hook usually runs every frame, so only a change of outcome is printed.
  if (success != botlibglobals.lastDirectMove) {
    botimport.Print(PRINTTYPE_MESSAGE, "DirectMove: %s\n", success ? "SUCCESS" : "FAILURE");
    botlibglobals.lastDirectMove = success;
  }
}

void PrintArea(int areanum, const vector3_t origin) {
  botimport.Print(PRINTTYPE_MESSAGE, "origin = %f, %f, %f\n", origin[0], origin[1], origin[2]);
  // Remembering the area stops the caller from printing this report again until the area changes.
  lastshownarea = areanum;
  botimport.Print(PRINTTYPE_MESSAGE, "new area %d, cluster %d, presence type %d\n", areanum,
                  AAS_AreaCluster(areanum), AAS_PointPresenceType(origin));
  int contents = 0, areaflags = 0;
  // "bot_highlightarea" may name a number beyond the last area. Contents and flags then stay 0,
  // which prints as "empty" with no flag words.
  if (areanum > 0 && areanum < aasworld->numareas) {
    contents = aasworld->areasettings[areanum].contents;
    areaflags = aasworld->areasettings[areanum].areaflags;
  }
  if (areaflags & AAS_AREA_LIQUID) botimport.Print(PRINTTYPE_MESSAGE, "liquid area\n");
  static const struct {
    int bit;
    const char *word;
  } contentwords[] = {
      {AAS_CONTENTS_MOVER, "mover "},          {AAS_CONTENTS_WATER, "water "},
      {AAS_CONTENTS_LAVA, "lava "},            {AAS_CONTENTS_SLIME, "slag "},
      {AAS_CONTENTS_JUMPPAD, "jump pad "},     {AAS_CONTENTS_CLUSTERPORTAL, "cluster portal "},
      {AAS_CONTENTS_DONOTENTER, "do not enter "}, {AAS_CONTENTS_DONOTENTER_LARGE, "do not enter large "},
  };
  botimport.Print(PRINTTYPE_MESSAGE, "area contents: ");
  int any = 0;
  for (const auto &w : contentwords) {
    if (contents & w.bit) {
      botimport.Print(PRINTTYPE_MESSAGE, "%s", w.word);
      any = 1;
    }
  }
  // "empty" means that none of the bits in the table is set. A bit without a word there, such as
  // AAS_CONTENTS_VIEWPORTAL, does not show.
  if (!any) botimport.Print(PRINTTYPE_MESSAGE, "empty ");
  botimport.Print(PRINTTYPE_MESSAGE, "\n");
  static const struct {
    int bit;
    const char *word;
  } flagwords[] = {
      {AAS_AREA_LADDER, "ladder "},     {AAS_AREA_GROUNDED, "grounded "}, {AAS_AREA_LIQUID, "liquid "},
      {AAS_AREA_DISABLED, "DISABLED "}, {AAS_AREA_AVOID, "AVOID "},
  };
  botimport.Print(PRINTTYPE_MESSAGE, "area flags: ");
  for (const auto &w : flagwords) {
    if (areaflags & w.bit) botimport.Print(PRINTTYPE_MESSAGE, "%s", w.word);
  }
  botimport.Print(PRINTTYPE_MESSAGE, "\n");
  // Rocket jumps are allowed here, so this time can differ from the one the caller prints for the
  // same area and goal.
  botimport.Print(PRINTTYPE_MESSAGE, "travel time to goal (%d) = %d\n", botlibglobals.goalareanum,
                  AAS_AreaTravelTimeToGoalArea(areanum, origin, botlibglobals.goalareanum,
                                               kTestTravelFlags | TRAVELFLAG_ROCKETJUMP));
}

}  // namespace

int BotExportTest(int flags, const char *, vector3_t origin, vector3_t) {
  // The helpers read the world through this pointer, so it is set before anything else.
  aasworld = &aasworlds;
  if (!aasworld->loaded || !origin) return 0;

  if (LibVarGetValue("bot_testhidepos")) {
    HidePositionTest(flags, origin);
    return 0;
  }

  // The cast drops the fraction, so 12.7 highlights area 12, while 0.9 becomes 0 and falls back to
  // the area at the position.
  const int highlight = static_cast<int>(LibVarGetValue("bot_highlightarea"));
  const int areanum = highlight >= 1 ? highlight : BotFuzzyPointReachabilityArea(origin);

  if (LibVarGetValue("bot_debug") == 9) {
    DirectMoveTest(flags, areanum, origin);
    return 0;
  }

  // The carriage return makes each call overwrite the same console line, and the trailing blanks
  // cover digits left by a longer number. Flag 1 is handled further down, so on that call the time
  // still refers to the old goal.
  botimport.Print(PRINTTYPE_MESSAGE, "\rtravel time to goal (%d) = %d  ", botlibglobals.goalareanum,
                  AAS_AreaTravelTimeToGoalArea(areanum, origin, botlibglobals.goalareanum, kTestTravelFlags));
  if (areanum != lastshownarea) PrintArea(areanum, origin);

  if (flags & kFlagSetGoal) SetGoal(areanum, origin);
  AAS_ClearShownPolygons();
  AAS_ClearShownDebugLines();
  const int groundfaces = (flags & kFlagGroundFaces) ? 1 : 0;
  if (!(flags & kFlagAllAreas)) {
    AAS_ShowAreaPolygons(areanum, 1, groundfaces);
  } else {
    // Area 0 stands for no area, so the walk starts at 1.
    for (int i = 1; i < aasworld->numareas; i++) {
      if ((flags & kFlagSkipDisabled) && (aasworld->areasettings[i].areaflags & AAS_AREA_DISABLED)) continue;
      AAS_ShowAreaPolygons(i, 1, groundfaces);
    }
  }

  // From here on lastshownarea equals areanum, as PrintArea has just stored it if they differed.
  // Returning early leaves lastreachnum untouched.
  if (flags & kFlagReachableAreas) {
    AAS_ShowReachableAreas(lastshownarea);
    return 0;
  }
  // The remembered goal is wrapped in a record for the route lookup; fields not set below stay
  // zero.
  bot_goal_record_t goal = {};
  VectorCopy(botlibglobals.goalorigin, goal.origin);
  goal.areanum = botlibglobals.goalareanum;
  goal.entitynum = -1;
  const int reachnum = BotGetReachabilityToGoal(origin, areanum, 0, 0, &avoidreach, &avoidreachtime,
                                                &avoidreachtries, &goal, kTestTravelFlags, kTestTravelFlags);
  aasreach_t reach;
  AAS_ReachabilityFromNum(reachnum, &reach);
  // The type is printed only when the reachability changes: results 12, 12, 15 print on the first
  // and third call. The drawing below is repeated every time because the lines were cleared above.
  if (reachnum != lastreachnum) {
    botimport.Print(PRINTTYPE_MESSAGE, "Travel Type: ");
    AAS_PrintTravelType(reach.traveltype);
    botimport.Print(PRINTTYPE_MESSAGE, "\n");
  }
  lastreachnum = reachnum;
  AAS_ShowReachability(&reach);
  return 0;
}
