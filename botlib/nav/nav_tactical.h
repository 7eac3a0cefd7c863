// Place searches of the navigation code: retreat and danger-avoiding areas,
// the nearest hidden area, the area waypoints within a range, and the
// alternative route goals around a direct route. Private to the library;
// the entry points the game module reaches are declared in
// botlib/lib_entries.h.
#pragma once

#include "botlib/nav/nav_world.h"

// One alternative route goal in the caller's array (the layout the game
// module reads).
struct aasaltgoal_t {
  vector3_t origin;                // waypoint of the chosen area
  int areanum;                     // the chosen area
  unsigned short starttraveltime;  // from the start to the area
  unsigned short goaltraveltime;   // from the area to the goal
  unsigned short extratraveltime;  // start + goal time - the direct time, modulo 65536
  unsigned short padding;
};
static_assert(sizeof(aasaltgoal_t) == 24, "aasaltgoal_t is a 24-byte record");

// Per area of the alternative-route search.
struct aasmidrangearea_t {
  int valid;
  unsigned short starttime;
  unsigned short goaltime;
};

// The danger flood of the retreat: every area's danger distance from the
// nearest danger spot area (0xFFFF where the flood did not get), through
// waypoints, up to dangerrange. Spots outside the world are ignored.
void AAS_CalculateDangerZones(const int *dangerspots, int dangerspotcount, float dangerrange);
// The danger distance of an area after AAS_CalculateDangerZones, 0xFFFF
// for an area out of range or without the working arrays.
int AAS_DangerValue(int areanum);
// Frees the working arrays of the searches (they come back on next use).
void AAS_FreeTacticalWork();
// The first point on the route from srcpos to destpos from which the area of
// destpos is in sight: srcpos itself when the two areas are the same, see
// each other or there are no sight rows; otherwise the end of the first
// route step whose destination sees that area, or the point the route has
// reached when its next step enters it. 1 with retpos written, 0 when an
// area is missing, the route fails or does not get shorter, or after 200
// steps.
int AAS_GetRouteFirstVisPos(const vector3_t srcpos, const vector3_t destpos, int travelflags, vector3_t retpos);
// Some area reachable from areanum, scanning from a random one: a liquid
// area with its centre, or an area whose centre drops (crouching, at most
// 300 units) onto its own ground of more than 300 square units, with the
// dropped point. 1 with the area and point written, 0 when none.
int AAS_RandomGoalArea(int areanum, int travelflags, int *goalareanum, vector3_t goalorigin);
