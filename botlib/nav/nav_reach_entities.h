// Reachabilities that come from the map's entities (designer jump links,
// teleporters, elevators, bobbing platforms, jump pads) and the schedule
// that computes a map's reachabilities a slice per frame. Private to the
// library.
#pragma once

#include "botlib/nav/nav_reach.h"

// ---------------------------------------------------------------------------
// Schedule (botlib/nav/nav_reach_schedule.cpp)
// ---------------------------------------------------------------------------
// Areas a slice computes at most and milliseconds of processor time after
// which it ends, set when a computation starts.
constexpr int AAS_REACH_SLICE_AREAS = 2000;
constexpr int AAS_REACH_SLICE_MSEC = 1000;

// Map load: skips the computation when the file has reachabilities (and
// "forcereachability" is 0), otherwise prepares it.
void AAS_InitReachability();
// One slice per call; 1 while the computation is under way (the storing
// call included), 0 once it is finished or without a loaded file.
int AAS_ContinueInitReachability(float time);

// ---------------------------------------------------------------------------
// Entity kinds (botlib/nav/nav_reach_entities.cpp)
// ---------------------------------------------------------------------------
// Builds jumplinks from the "bot_jump_source" entities and flags their
// areas with AAS_AREA_WEAPONJUMP.
void AAS_SetWeaponJumpAreaFlags();
void AAS_Reachability_Teleport();
void AAS_Reachability_Elevator();
void AAS_Reachability_FuncBobbing();
void AAS_Reachability_JumpPad();
// Per area at most one temporary link (travel type 0) between the area's
// floor and a horizontal polygon; towardsface says the link ends on the
// polygon. The caller returns the links to the heap.
aasreachlink_t *AAS_FindFaceReachabilities(const vector3_t *facepoints, int numpoints, const aasplane_t *plane,
                                           int towardsface);
