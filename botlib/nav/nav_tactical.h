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
