// The entity mirror: the library's copy of every game entity, updated by
// the game each frame and linked into the navigation areas its box
// touches. The records live in the world's entities array. Private to the
// library.
#pragma once

#include "botlib/nav/nav_world.h"

// Entity type of movers (doors, platforms) as the game numbers it.
constexpr int ET_MOVER = 4;
// The world entity: mirrored but never linked into areas.
constexpr int AAS_WORLD_ENTITY = 1022;
// The blocking value's "movers only" bit.
constexpr unsigned int AAS_BLOCKING_MOVERS_ONLY = 0x80000000u;

// One entity's state as the game module sends it each frame.
struct aasentitystate_t {
  int type;
  int flags;
  vector3_t origin;
  vector3_t angles;
  vector3_t old_origin;
  vector3_t mins;
  vector3_t maxs;
  int groundent;
  int solid;
  int modelindex;
  int modelindex2;
  int frame;
  int event;  // not read
  int eventParm;
  int powerups;
  int weapon;
  int legsAnim;
  int torsoAnim;
};
static_assert(sizeof(aasentitystate_t) == 112, "aasentitystate_t is a 112-byte record");

// Solid kinds the mirror tells apart.
constexpr int SOLID_BBOX = 2;
constexpr int SOLID_BSP = 3;

struct bsp_entdata_t {
  vector3_t origin;
  vector3_t angles;
  vector3_t absmins;
  vector3_t absmaxs;
  int solid;
  int modelnum;
};

int AAS_NextEntity(int entnum);
void AAS_EntityOrigin(int entnum, vector3_t origin);
int AAS_EntityModelindex(int entnum);
int AAS_EntityType(int entnum);
int AAS_EntityModelNum(int entnum);
int AAS_OriginOfEntityWithModelNum(int modelnum, vector3_t origin);
int AAS_IsEntityInArea(int entnumskip, int entnumskip2, int areanum);
void AAS_EntitySize(int entnum, vector3_t mins, vector3_t maxs);
void AAS_EntityBSPData(int entnum, bsp_entdata_t *entdata);
int AAS_NearestEntity(const vector3_t origin, int modelindex);
// AAS_UpdateEntity, AAS_EntityInfo and AAS_SetAASBlockingEntity are
// declared in botlib/lib_entries.h; AAS_InvalidateEntities and
// AAS_ResetEntityLinks in botlib/nav/nav_world.h.

// Routing's area switch, which the blocking call uses
// (botlib/nav/nav_route.cpp).
int AAS_EnableRoutingArea(int areanum, int flags);
