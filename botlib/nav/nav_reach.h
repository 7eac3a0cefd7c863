// Reachabilities: the travel types, the temporary links that collect a
// computation's results, their copy into the world's reachability array,
// the kinds that derive links from the shape of the areas (one function per
// pair kind, one for the per-area ledge kind), the area predicates and the
// best-reachable-area searches. Private to the library.
//
// The schedule that decides which pairs are examined and when (and the map
// entity kinds) builds on this: it sets up the heap and the per-area list
// heads, calls the kinds, then AAS_StoreReachability and
// AAS_FreeReachabilityWork.
#pragma once

#include "botlib/nav/nav_predict.h"
#include "botlib/nav/nav_sample.h"
#include "botlib/nav/nav_world.h"

// ---------------------------------------------------------------------------
// Travel types (a link's traveltype, a plain number)
// ---------------------------------------------------------------------------
constexpr int REACH_WALK = 2;
constexpr int REACH_CROUCH = 3;
constexpr int REACH_BARRIERJUMP = 4;
constexpr int REACH_JUMP = 5;
constexpr int REACH_LADDER = 6;
constexpr int REACH_WALKOFFLEDGE = 7;
constexpr int REACH_SWIM = 8;
constexpr int REACH_WATERJUMP = 9;
constexpr int REACH_TELEPORT = 10;
constexpr int REACH_ELEVATOR = 11;
constexpr int REACH_ROCKETJUMP = 12;
constexpr int REACH_GRAPPLE = 14;
constexpr int REACH_JUMPPAD = 18;
constexpr int REACH_FUNCBOB = 19;

// ---------------------------------------------------------------------------
// Temporary links
// ---------------------------------------------------------------------------
constexpr int AAS_MAX_REACHABILITYSIZE = 128000;

// The fields of aasreach_t in the same order, then the list link.
struct aasreachlink_t {
  int areanum;
  int facenum;
  int edgenum;
  vector3_t start;
  vector3_t end;
  int traveltype;
  unsigned short traveltime;
  aasreachlink_t *next;
};

// A designer jump link of one source area (built by the schedule).
struct aasjumplink_t {
  int areanum;  // destination area
  vector3_t start;
  vector3_t end;
};

extern aasreachlink_t *reachabilityheap;   // one block of AAS_MAX_REACHABILITYSIZE records
extern aasreachlink_t *nextreachability;   // head of the free list, NULL when used up
extern int numlreachabilities;             // records handed out and not returned
extern aasreachlink_t **areareachability;  // per source area, newest link first
extern aasjumplink_t *jumplinks;           // per area, or NULL

// Statistics, summed over every map computed in this process.
extern int reach_swim, reach_equalfloor, reach_step, reach_barrier, reach_waterjump, reach_walkoffledge, reach_jump,
    reach_ladder, reach_walk, reach_teleport, reach_funcbob, reach_elevator, reach_grapple, reach_rocketjump,
    reach_jumppad;

void AAS_SetupReachabilityHeap();
void AAS_ShutDownReachabilityHeap();
// A cleared record, or NULL when the heap is used up.
aasreachlink_t *AAS_AllocReachability();
void AAS_FreeReachability(aasreachlink_t *link);
int AAS_ReachabilityExists(int area1, int area2);
// Copies every area's list into the world's reachability array (library
// memory), newest link first, raising times below 4 to 4.
void AAS_StoreReachability();
// Frees the heap, the per-area list heads and the designer jump links, as
// far as they exist; safe to call at any point of a computation (a new map
// or a shutdown in the middle of one).
void AAS_FreeReachabilityWork();

// ---------------------------------------------------------------------------
// Kinds: each examines one ordered pair (or one area), makes its links at
// the head of the source area's list, raises its counter and returns 1;
// otherwise 0 with nothing left behind.
// ---------------------------------------------------------------------------
int AAS_Reachability_Swim(int area1, int area2);
int AAS_Reachability_EqualFloorHeight(int area1, int area2);
int AAS_Reachability_Step_Barrier_WaterJump_WalkOffLedge(int area1, int area2);
int AAS_Reachability_Ladder(int area1, int area2);
int AAS_Reachability_Jump(int area1, int area2);
void AAS_Reachability_WalkOffLedge(int areanum);
float AAS_ClosestEdgePoints(const vector3_t p1, const vector3_t p2, const vector3_t p3, const vector3_t p4,
                            const aasplane_t *plane1, const aasplane_t *plane2, vector3_t beststart1,
                            vector3_t bestend1, vector3_t beststart2, vector3_t bestend2, float bestdist);

// ---------------------------------------------------------------------------
// Area predicates (no range check) and queries
// ---------------------------------------------------------------------------
int AAS_AreaGrounded(int areanum);
// AAS_AreaLadder and AAS_AreaReachability are declared in botlib/lib_entries.h.
int AAS_AreaLiquid(int areanum);
int AAS_AreaLava(int areanum);
int AAS_AreaSlime(int areanum);
int AAS_AreaJumpPad(int areanum);
int AAS_AreaTeleporter(int areanum);
int AAS_AreaDoNotEnter(int areanum);
int AAS_AreaDoNotEnterLarge(int areanum);

int AAS_BestReachableArea(const vector3_t origin, const vector3_t mins, const vector3_t maxs, vector3_t goalorigin);
int AAS_BestReachableLinkArea(aasarealink_t *links);
int AAS_BestReachableEntityArea(int entnum);
float AAS_AreaGroundFaceArea(int areanum);
float AAS_AreaVolume(int areanum);
float AAS_FaceArea(const aasface_t *face);
void AAS_FaceCenter(int facenum, vector3_t center);

// ---------------------------------------------------------------------------
// Physics formulas and small geometry helpers
// ---------------------------------------------------------------------------
float AAS_FallDelta(float height);
float AAS_MaxJumpHeight(float jumpvel);
float AAS_MaxJumpDistance(float jumpvel);
int AAS_FallDamageDistance();
int AAS_BarrierJumpTravelTime();
void VectorMiddle(const vector3_t a, const vector3_t b, vector3_t middle);
int VectorBetweenVectors(const vector3_t point, const vector3_t a, const vector3_t b);
int AAS_NearbySolidOrGap(const vector3_t start, const vector3_t end);
