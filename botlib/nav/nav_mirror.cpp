// The entity mirror: each frame's entity updates from the game, the
// relinking of an entity's box into the areas it touches when it has moved
// (or in the first frame), the mirror queries of the AI and the area
// searches, and the blocking of areas under a box for routing.
#include <cmath>
#include <cstring>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_mirror.h"
#include "botlib/nav/nav_sample.h"
#include "shared/y_vector.h"

namespace {

// Entity numbers this far past the mirror's end are cleared without a
// message (the game asks for them while it walks its own ranges).
constexpr int kQuietEntityRange = 384;

// The most areas one blocking box collects.
constexpr int kMaxBlockingAreas = 1024;

// Passing this test is what lets the functions below index the entities array directly. It does
// not look at the valid flag, so a slot that passes may hold no current entity.
bool InMirror(int entnum) { return entnum >= 0 && entnum < aasworld->maxentities && aasworld->entities; }

// Compares exactly, without a tolerance, so the smallest change in one component makes
// AAS_UpdateEntity relink.
bool SameVector(const vector3_t a, const vector3_t b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

}  // namespace

// Origin, box and area links stay as they were, so the next AAS_UpdateEntity still has the old
// values to compare with and the old links to remove.
void AAS_InvalidateEntities() {
  if (!aasworld->entities) return;
  for (int i = 0; i < aasworld->maxentities; i++) {
    aasworld->entities[i].i.valid = 0;
    aasworld->entities[i].i.number = i;
  }
}

// Only the pointers are dropped; no link is taken out of an area's list here. The next
// AAS_UpdateEntity therefore finds nothing of the entity's earlier links to unlink.
void AAS_ResetEntityLinks() {
  if (!aasworld->entities) return;
  for (int i = 0; i < aasworld->maxentities; i++) {
    aasworld->entities[i].areas = nullptr;
    aasworld->entities[i].leaves = nullptr;
  }
}

int AAS_UpdateEntity(int entnum, aasentitystate_t *state) {
  if (!aasworld->loaded) {
    botimport.Print(PRINTTYPE_MESSAGE, "AAS_UpdateEntity: not loaded\n");
    return BOTLIB_ERR_AAS_NOT_LOADED;
  }
  // The boundary has checked the number against its own bound; the mirror
  // may hold fewer records.
  if (!InMirror(entnum) || !state) return BOTLIB_ERR_INVALID_ENTITY;
  aasentity_t *ent = &aasworld->entities[entnum];
  aasentityinfo_t *info = &ent->i;

  // Must come before ltime is overwritten below, as it is the time since the previous update: with
  // ltime 10.0 and a world time of 10.5 it becomes 0.5.
  info->update_time = aasworld->time - info->ltime;
  info->type = state->type;
  info->flags = state->flags;
  info->ltime = aasworld->time;
  // Keeps the previous update's origin, so it has to run before the new origin is stored further
  // down.
  VectorCopy(info->origin, info->lastvisorigin);
  VectorCopy(state->old_origin, info->old_origin);
  info->solid = state->solid;
  info->groundent = state->groundent;
  info->modelindex = state->modelindex;
  info->modelindex2 = state->modelindex2;
  info->frame = state->frame;
  info->eventParm = state->eventParm;
  info->powerups = state->powerups;
  info->weapon = state->weapon;
  info->legsAnim = state->legsAnim;
  info->torsoAnim = state->torsoAnim;
  info->number = entnum;
  info->valid = 1;

  // Every entity is linked in the first frame after set-up or a restart.
  int relink = aasworld->numframes == 1;
  if (info->solid == SOLID_BSP) {
    // A brush model's box follows its angles: only a turn relinks.
    if (!SameVector(state->angles, info->angles)) {
      VectorCopy(state->angles, info->angles);
      relink = 1;
    }
    // The new box is stored without asking for a relink; the area links take it up when a turn, a
    // move or the first frame causes one.
    VectorCopy(state->mins, info->mins);
    VectorCopy(state->maxs, info->maxs);
  } else if (info->solid == SOLID_BBOX) {
    if (!SameVector(state->mins, info->mins) || !SameVector(state->maxs, info->maxs)) {
      VectorCopy(state->mins, info->mins);
      VectorCopy(state->maxs, info->maxs);
      relink = 1;
    }
  }
  // This applies whatever the solid type; for an entity that is neither SOLID_BSP nor SOLID_BBOX,
  // a move is the only thing besides the first frame that relinks.
  if (!SameVector(state->origin, info->origin)) {
    VectorCopy(state->origin, info->origin);
    relink = 1;
  }
  if (relink && entnum != AAS_WORLD_ENTITY) {
    vector3_t absmins, absmaxs;
    // The stored box is relative to the origin: origin z 24 with mins z -24 and maxs z 32 spans 0
    // to 56 in the world.
    VectorAdd(info->origin, info->mins, absmins);
    VectorAdd(info->origin, info->maxs, absmaxs);
    // The old links must go before ent->areas is overwritten, or they would stay in the area lists
    // with nothing pointing to them.
    AAS_UnlinkFromAreas(ent->areas);
    ent->areas = AAS_LinkEntityClientBBox(absmins, absmaxs, entnum, PRESENCETYPE_NORMAL);
    ent->leaves = nullptr;
  }
  return BOTLIB_ERR_NONE;
}

void AAS_EntityInfo(int entnum, aasentityinfo_t *info) {
  // One flag for the whole process: the message is printed once.
  static int reported = 0;
  if (!aasworld->initialized) {
    if (!reported) {
      botimport.Print(PRINTTYPE_FATAL, "AAS_EntityInfo: (*defaultaasworld) not initialized\n");
      reported = 1;
    }
    if (info) memset(info, 0, sizeof(*info));
    return;
  }
  if (!info) return;
  // With maxentities 1024, numbers 1024 to 1407 pass here and are cleared silently below, while
  // 1408 and negative numbers print the message.
  if (entnum < 0 || entnum >= aasworld->maxentities + kQuietEntityRange) {
    botimport.Print(PRINTTYPE_FATAL, "AAS_EntityInfo: entnum %d out of range\n", entnum);
    memset(info, 0, sizeof(*info));
    return;
  }
  if (!InMirror(entnum)) {
    memset(info, 0, sizeof(*info));
    return;
  }
  memcpy(info, &aasworld->entities[entnum].i, sizeof(aasentityinfo_t));
}

// Gives the first valid entity numbered above entnum, so a walk feeds each result back in. A
// result of 0 ends the walk, which means entity 0 cannot be told from "none".
int AAS_NextEntity(int entnum) {
  if (!aasworld->loaded || !aasworld->entities) return 0;
  // Any negative start is brought to -1 so that the increment begins at slot 0 and never indexes
  // below it.
  if (entnum < 0) entnum = -1;
  while (++entnum < aasworld->maxentities) {
    if (aasworld->entities[entnum].i.valid) return entnum;
  }
  return 0;
}

void AAS_EntityOrigin(int entnum, vector3_t origin) {
  if (!InMirror(entnum)) {
    botimport.Print(PRINTTYPE_FATAL, "AAS_EntityOrigin: entnum %d out of range\n", entnum);
    VectorClear(origin);
    return;
  }
  VectorCopy(aasworld->entities[entnum].i.origin, origin);
}

int AAS_EntityModelindex(int entnum) {
  if (!InMirror(entnum)) {
    botimport.Print(PRINTTYPE_FATAL, "AAS_EntityModelindex: entnum %d out of range\n", entnum);
    return 0;
  }
  return aasworld->entities[entnum].i.modelindex;
}

int AAS_EntityType(int entnum) {
  if (!aasworld->initialized) return 0;
  if (!InMirror(entnum)) {
    botimport.Print(PRINTTYPE_FATAL, "AAS_EntityType: entnum %d out of range\n", entnum);
    return 0;
  }
  return aasworld->entities[entnum].i.type;
}

// Reads the same field as AAS_EntityModelindex, but answers 0 without a message until the world is
// initialized.
int AAS_EntityModelNum(int entnum) {
  if (!aasworld->initialized) return 0;
  if (!InMirror(entnum)) {
    botimport.Print(PRINTTYPE_FATAL, "AAS_EntityModelNum: entnum %d out of range\n", entnum);
    return 0;
  }
  return aasworld->entities[entnum].i.modelindex;
}

// The lowest-numbered mover with this modelindex wins. When 0 is returned, origin has not been
// written.
int AAS_OriginOfEntityWithModelNum(int modelnum, vector3_t origin) {
  if (!aasworld->entities) return 0;
  for (int i = 0; i < aasworld->maxentities; i++) {
    const aasentityinfo_t &info = aasworld->entities[i].i;
    if (info.type == ET_MOVER && info.modelindex == modelnum) {
      VectorCopy(info.origin, origin);
      return 1;
    }
  }
  return 0;
}

int AAS_IsEntityInArea(int entnumskip, int entnumskip2, int areanum) {
  if (!aasworld->arealinkedentities || !aasworld->entities || areanum <= 0 || areanum >= aasworld->numareas) {
    return 0;
  }
  for (aasarealink_t *link = aasworld->arealinkedentities[areanum]; link; link = link->next_ent) {
    if (link->entnum == entnumskip || link->entnum == entnumskip2) continue;
    if (!InMirror(link->entnum)) continue;
    const aasentityinfo_t &info = aasworld->entities[link->entnum].i;
    // Links outlive AAS_InvalidateEntities, so an entity not updated since then can still be in
    // the list; the valid flag rules it out.
    if (info.valid && info.solid) return 1;
  }
  return 0;
}

// On failure mins and maxs are left untouched, unlike AAS_EntityOrigin, which clears its output.
void AAS_EntitySize(int entnum, vector3_t mins, vector3_t maxs) {
  if (!aasworld->initialized) return;
  if (!InMirror(entnum)) {
    botimport.Print(PRINTTYPE_FATAL, "AAS_EntitySize: entnum %d out of range\n", entnum);
    return;
  }
  VectorCopy(aasworld->entities[entnum].i.mins, mins);
  VectorCopy(aasworld->entities[entnum].i.maxs, maxs);
}

void AAS_EntityBSPData(int entnum, bsp_entdata_t *entdata) {
  if (!InMirror(entnum)) return;
  const aasentityinfo_t &info = aasworld->entities[entnum].i;
  VectorCopy(info.origin, entdata->origin);
  VectorCopy(info.angles, entdata->angles);
  VectorAdd(info.origin, info.mins, entdata->absmins);
  VectorAdd(info.origin, info.maxs, entdata->absmaxs);
  entdata->solid = info.solid;
  // Stored model indexes are one higher than the model number given out: 1 becomes 0, and an
  // entity with no model (0) becomes -1.
  entdata->modelnum = info.modelindex - 1;
}

int AAS_NearestEntity(const vector3_t origin, int modelindex) {
  if (!aasworld->entities) return 0;
  int bestentnum = 0;
  float bestdist = 99999;
  for (int i = 0; i < aasworld->maxentities; i++) {
    const aasentityinfo_t &info = aasworld->entities[i].i;
    if (info.modelindex != modelindex) continue;
    vector3_t dir;
    VectorSubtract(info.origin, origin, dir);
    // Only the horizontal offsets are limited, each to less than 40 units; height counts only in
    // the distance. An offset of (0, 30, 40) qualifies at distance 50, while (40, 0, 0) does not.
    if (std::abs(static_cast<int>(dir[0])) < 40 && std::abs(static_cast<int>(dir[1])) < 40) {
      const float dist = VectorLength(dir);
      // The strict comparison keeps the lower entity number when two are equally near.
      if (dist < bestdist) {
        bestdist = dist;
        bestentnum = i;
      }
    }
  }
  return bestentnum;
}

void AAS_SetAASBlockingEntity(const vector3_t absmin, const vector3_t absmax, int blocking) {
  if (!absmin || !absmax) return;
  // An empty box with a negative value is the request to enable every area again. It is handled
  // before the flag bits are read, since a negative number has high bits set that are not meant as
  // flags.
  if (SameVector(absmin, absmax) && blocking < 0) {
    if (aasworld->loaded) {
      for (int i = 1; i < aasworld->numareas; i++) AAS_EnableRoutingArea(i, 1);
    }
    return;
  }
  unsigned int bits = static_cast<unsigned int>(blocking);
  int moversonly = 0;
  if (bits & AAS_BLOCKING_MOVERS_ONLY) {
    // The flag has to be removed here, or it would end up in the value passed to
    // AAS_EnableRoutingArea.
    bits &= ~AAS_BLOCKING_MOVERS_ONLY;
    moversonly = 1;
  }
  if (!aasworld->loaded) return;
  int areas[kMaxBlockingAreas];
  const int numareas = AAS_BBoxAreas(absmin, absmax, areas, kMaxBlockingAreas);
  // Blocking is the reverse of enabling, so the low bit is flipped: 1 (block) gives 0 and 0
  // (unblock) gives 1.
  const int value = static_cast<int>(bits ^ 1u);
  // Pass 0 takes only mover areas and pass 1 takes every area of the box; without the movers-only
  // flag the loop starts at pass 1.
  for (int pass = moversonly ? 0 : 1; pass < 2; pass++) {
    int changed = 0;
    for (int i = 0; i < numareas; i++) {
      if (pass == 0 && !(aasworld->areasettings[areas[i]].contents & AAS_CONTENTS_MOVER)) continue;
      AAS_EnableRoutingArea(areas[i], value);
      changed = 1;
    }
    // The movers-only pass falls back to every area of the box when the
    // box holds no mover area.
    if (changed) break;
  }
}
