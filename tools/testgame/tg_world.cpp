// The world's entities of the test game module: items, teleporters, jump
// pads, elevators and bobbing platforms, moved and touched the way the bot
// library's links for them expect, so that a bot following such a link
// arrives where the link ends.
//
// Classes taken (every other class keeps the plain spawn of testgame.cpp):
//   item_*, weapon_*, ammo_*   an item (below)
//   trigger_teleport           brush model; "target" names a misc_teleporter_dest
//   trigger_push               brush model; "target" names a target_position
//   func_plat                  brush model; "height", "lip", "speed", "wait"
//   func_bobbing               brush model; "height", "speed" (the period in
//                              seconds), "phase" (part of a period),
//                              "spawnflags" 1: along x, 2: along y, else z
//   misc_teleporter_dest, target_position, target_location, info_camp,
//   bot_jump_source, bot_jump_dest
//                              never spawned: their keys stay in the map's
//                              entity text, where the bot library reads them;
//                              the first two are remembered as targets
//
// Items. An entity of KIND_WORLD with r.s.eType 2 and r.s.modelindex the
// item's model index (the table below, the same numbers as the bot files'
// items.c: item_cell 3, item_patch 4, item_crate 5, item_orb 6, item_token 0;
// the map key "modelindex" overrides; other names 0), its box (r.mins,
// r.maxs) from the table (other names -16..16), r.contents the trigger bit
// 0x40000000 only, so that no solid trace hits it. At spawn it is dropped to
// the floor by a trace of its box (mask solid and player clip; spawnflags 1
// keeps it where it is); r.s.groundEntityNum is what it rests on (1022 the
// world) or 1023 while it rests on nothing or falls. It is linked while
// present and unlinked while taken; it comes back after its respawn time
// (the table: 25, 15, 30, 5, 20 s; other names 30 s; the map key "wait" in
// seconds overrides). A client whose box overlaps the item's box takes it:
// TG_BotsPickup(client, entity, classname) is called.
// A dropped item (probe "dropitem") is the same kind of entity, numbered
// after the map's entities; it falls under gravity 800 until its box lands,
// rests, and is removed once taken or after its wait (default 60 s).
//
// Triggers are linked with the trigger bit as contents; a client's box that
// touches the trigger's brushes (entity contact) sets it off once on
// entering (again after it left the trigger):
//   teleport: ps.origin = the destination's origin + 1 on z, ps.velocity 300
//             along the destination's yaw ("angles" or "angle"), the bit
//             TG_EF_TELEPORT_BIT of ps.eFlags toggled, ps.groundEntityNum
//             1023, the client relinked;
//   push:     ps.velocity so that the flight tops out at the target: with
//             m the centre of the trigger's box, d the target's origin and
//             t = sqrt((d.z - m.z) / (0.5 x 800)): ((d.x - m.x) / t x 1.1,
//             (d.y - m.y) / t x 1.1, 800 t), the bot library's own jump-pad
//             velocity; ps.groundEntityNum 1023.
//
// Movers are brush models (r.s.modelindex the inline model) of eType 4 with
// solid contents; their map brushes need solid shaders for traces to hit
// them. The entity's origin is the offset of the model from where the map
// placed it (r.s.origin = r.s.pos.trBase, trType 0, updated every frame).
//   func_plat: placed at its top; top offset = the key "origin" (0 0 0),
//     bottom = top - height on z, height = "height" or, when 0, the model's
//     height - lip (lip "lip", 8 when 0). It rests at the bottom, rises at
//     "speed" (200 when 0) units a second while or once a client stands on
//     it, stays at the top while ridden and goes down "wait" seconds (1 when
//     missing) after the last rider left.
//   func_bobbing: offset along its axis = height x sin(2 pi (time / speed +
//     phase)), height "height" (32 when 0), speed "speed" (4 when 0), so its
//     centre runs between the model's centre - height and + height.
//   A client rides a mover while g_clients[c].ps.groundEntityNum is the
//   mover's number; each frame's move of the mover moves its riders' origin
//   (entity and ps.origin) by the same offset.
//
// Bad keys (a missing or malformed target, a target of the wrong class or
// with a bad origin, a missing or malformed model, an origin or angles that
// are no finite numbers within 131072 of the centre, a speed, height, lip
// or wait that is not a positive finite number within bounds) print a
// warning and leave the entity inert: a mover stands where the map put it,
// a trigger does nothing; an item with a bad origin or a brush entity
// without a usable model is not spawned.
//
// Probes ("tg_botlib" sub-commands):
//   dropitem <classname> x y z [wait]   a dropped item at the point
//   worldinfo <entity>...               per entity, in one go: "tg world info
//                                       <entity> <classname> linked=<l>
//                                       origin=<x y z> ground=<g> contents=<c>
//                                       etype=<t> modelindex=<m>"
//   worldground <client> <entity>       sets the client's ground entity (a
//                                       human test client has none of its own)
//
// Lines:
//   tg world pickup <client> <entity> <classname> time=<level time>
//   tg world respawn <entity> time=<level time>
//   tg world drop <entity> <classname> time=<level time>
//   tg world rest <entity> ground=<g> origin=<x y z> time=<level time>
//   tg world remove <entity> time=<level time>
//   tg world teleport <client> origin=<x y z> velocity=<x y z>
//   tg world push <client> velocity=<x y z>
//   tg world mover <entity> <z> origin=<x y z> time=<level time>
//                 (each mover each frame, only while the cvar "tg_worldlog" is 1)
//   tg world warning <classname> <entity or -1>: <what is wrong>
//   tg world ground <client> <entity> time=<level time>
#include <cmath>
#include <cstdlib>

#include "tg_game.h"

// The bots take what a client picks up; without the bots' own definition
// (tg_bots.cpp) this one stands in.
__attribute__((weak)) void TG_BotsPickup(int, int, const char *) {}

namespace {

constexpr int kContentsTrigger = 0x40000000;
constexpr int kMaskItemDrop = CONTENT_FLAG_SOLID | 0x10000;  // solid and player clip
constexpr int kTypeItem = 2;
constexpr int kTypeMover = 4;
constexpr float kGravity = 800;
constexpr float kTeleportSpeed = 300;
constexpr int kDroppedWaitMs = 60000;
constexpr int kMaxTargets = 512;
constexpr float kMaxCoord = 131072;   // beyond any map
constexpr float kMaxLength = 65536;   // the longest plat or bobbing motion
constexpr float kMaxSeconds = 86400;  // the longest wait or period

enum world_type_t { WORLD_NONE, WORLD_ITEM, WORLD_DROPPED, WORLD_TELEPORT, WORLD_PUSH, WORLD_PLAT, WORLD_BOB };
enum plat_state_t { PLAT_BOTTOM, PLAT_UP, PLAT_TOP, PLAT_DOWN };

struct item_kind_t {
  const char *classname;
  int modelindex;
  int respawnMs;
  float half;  // the box is -half..half on every axis
};

constexpr item_kind_t kItems[] = {
    {"item_cell", 3, 25000, 16}, {"item_patch", 4, 15000, 8}, {"item_crate", 5, 30000, 16},
    {"item_orb", 6, 5000, 12},   {"item_token", 0, 20000, 16},
};
constexpr item_kind_t kOtherItem = {"", 0, 30000, 16};

// The world's own state of one entity, by entity number.
struct world_t {
  int type;
  bool inert;
  // Items: level time of the respawn while taken (0 while present), of the
  // removal of a dropped item; the fall speed of a falling one.
  int respawnMs;
  int respawnAt;
  int removeAt;
  bool falling;
  float fallSpeed;
  // Triggers: the target's name until resolved, then what it gives.
  char target[64];
  bool resolved;
  vector3_t dest;
  float destYaw;
  vector3_t push;
  // Movers: the offsets of the plat's ends, its state, and the bobbing's motion.
  vector3_t top;
  float height;
  float speed;
  int waitMs;
  int state;
  int stateSince;
  float offset;  // below the top, for the plat
  int axis;
  float period;
  float phase;
  int lastMs;
};

// A map entity that others name as their target.
struct target_t {
  char classname[64];
  char targetname[64];
  vector3_t origin;
  vector3_t angles;
  bool bad;  // its origin or angles could not be read
};

world_t records[MAX_ENTITIES];
target_t targets[kMaxTargets];
int numTargets;
bool targetsPending;  // triggers spawned whose targets are not yet looked up
// Per client, the triggers it touched on its last touch (entity numbers, 0 none).
int touching[TG_MAX_CLIENTS][8];
// One past the highest entity number this file has given a record: every
// KIND_WORLD entity lies below it, so the per-frame and per-client scans
// stop there instead of running through every entity the game has (the
// probes' movers, say). It only grows; a new map's entities reuse numbers
// from the clients' end up, so a stale bound only makes a scan longer.
int worldEnd = TG_MAX_CLIENTS;

// Where a scan of this file's entities ends.
int WorldEnd() {
  const int count = TG_NumEntities();
  return worldEnd < count ? worldEnd : count;
}

tg_syscall_t sys;

constexpr auto &W = TG_Word;

constexpr tg_print_t Print{&sys, 1024};

void Warn(const char *classname, int entity, const char *what) {
  Print("tg world warning %s %i: %s\n", classname, entity, what);
}

bool StartsWith(const char *s, const char *prefix) { return !strncmp(s, prefix, strlen(prefix)); }

bool IsItemClass(const char *classname) {
  return StartsWith(classname, "item_") || StartsWith(classname, "weapon_") || StartsWith(classname, "ammo_");
}

const item_kind_t *ItemKind(const char *classname) {
  for (const item_kind_t &k : kItems) {
    if (!strcmp(k.classname, classname)) return &k;
  }
  return &kOtherItem;
}

// A number key: the fallback when missing; false when present but not a
// finite number.
bool FloatKey(const tg_spawn_pairs_t *pairs, const char *key, float fallback, float *out) {
  const char *text = TG_SpawnValue(pairs, key, nullptr);
  *out = fallback;
  if (!text) return true;
  char *end = nullptr;
  const double v = strtod(text, &end);
  if (end == text || !std::isfinite(v) || std::fabs(v) > 1e9) return false;
  while (*end == ' ' || *end == '\t') end++;
  if (*end) return false;
  *out = static_cast<float>(v);
  return true;
}

// A vector key ("origin", "angles"): the fallback when missing; false when
// a coordinate is not a finite number within the world's reach.
bool VectorKey(const tg_spawn_pairs_t *pairs, const char *key, vector3_t out) {
  TG_ParseVector(TG_SpawnValue(pairs, key, "0 0 0"), out);
  for (int k = 0; k < 3; k++) {
    if (!std::isfinite(out[k]) || std::fabs(out[k]) > kMaxCoord) return false;
  }
  return true;
}

// The inline model number of a "model" key ("*n", n >= 1); 0 when malformed.
int ModelNumber(const char *model) {
  if (!model || model[0] != '*' || model[1] < '0' || model[1] > '9') return 0;
  char *end = nullptr;
  const long n = strtol(model + 1, &end, 10);
  if (*end || n < 1 || n > 65535) return 0;
  return static_cast<int>(n);
}

int ClientCount() { return TG_MaxClients(); }

bool Overlap(const vector3_t amins, const vector3_t amaxs, const vector3_t bmins, const vector3_t bmaxs) {
  for (int k = 0; k < 3; k++) {
    if (amins[k] > bmaxs[k] || amaxs[k] < bmins[k]) return false;
  }
  return true;
}

void AbsBox(const gentity_t *ent, const float *origin, vector3_t mins, vector3_t maxs) {
  VectorAdd(origin, ent->r.mins, mins);
  VectorAdd(origin, ent->r.maxs, maxs);
}

world_t *Record(gentity_t *ent, int type) {
  world_t *w = &records[ent->r.s.number];
  if (ent->r.s.number >= worldEnd) worldEnd = ent->r.s.number + 1;
  memset(w, 0, sizeof(*w));
  w->type = type;
  ent->world = type;
  return w;
}

// ---------------------------------------------------------------------------
// Items
// ---------------------------------------------------------------------------
enum drop_result_t { DROP_LANDED, DROP_FREE, DROP_IN_SOLID };

// Drops the item's box from its origin onto what lies below it, at most
// `depth` units.
drop_result_t DropItem(gentity_t *ent, float depth) {
  vector3_t end;
  VectorCopy(ent->r.worldOrigin, end);
  end[2] -= depth;
  trace_result_t tr = {};
  sys(GAMETRAP_TRACE, W(&tr), W(ent->r.worldOrigin), W(ent->r.mins), W(ent->r.maxs), W(end), ent->r.s.number,
      kMaskItemDrop);
  if (tr.startSolid) return DROP_IN_SOLID;
  TG_SetOrigin(ent, tr.endPos);
  if (tr.fraction >= 1) return DROP_FREE;
  ent->r.s.groundEntityNum = tr.entityNum;
  return DROP_LANDED;
}

void SetupItem(gentity_t *ent, world_t *w, const char *classname, int modelindex, int respawnMs,
               const vector3_t origin) {
  const item_kind_t *kind = ItemKind(classname);
  ent->r.s.eType = kTypeItem;
  ent->r.s.modelindex = modelindex;
  ent->r.s.groundEntityNum = NO_ENTITY_NUMBER;
  ent->r.contents = kContentsTrigger;
  VectorSet(ent->r.mins, -kind->half, -kind->half, -kind->half);
  VectorSet(ent->r.maxs, kind->half, kind->half, kind->half);
  TG_SetOrigin(ent, origin);
  VectorCopy(origin, ent->base);
  w->respawnMs = respawnMs;
}

bool SpawnItem(const tg_spawn_pairs_t *pairs, const char *classname) {
  vector3_t origin;
  if (!VectorKey(pairs, "origin", origin)) {
    Warn(classname, -1, "bad origin");
    return true;
  }
  gentity_t *ent = TG_Spawn(KIND_WORLD, classname);
  if (!ent) return true;
  const int n = ent->r.s.number;
  world_t *w = Record(ent, WORLD_ITEM);
  const item_kind_t *kind = ItemKind(classname);

  float modelindex = 0, wait = 0;
  if (!FloatKey(pairs, "modelindex", static_cast<float>(kind->modelindex), &modelindex) || modelindex < 0 ||
      modelindex > 255) {
    Warn(classname, n, "bad modelindex");
    modelindex = static_cast<float>(kind->modelindex);
  }
  int respawnMs = kind->respawnMs;
  if (!FloatKey(pairs, "wait", 0, &wait) || wait < 0 || wait > kMaxSeconds) {
    Warn(classname, n, "bad wait");
  } else if (TG_SpawnValue(pairs, "wait", nullptr)) {
    respawnMs = static_cast<int>(wait * 1000);
  }
  SetupItem(ent, w, classname, static_cast<int>(modelindex), respawnMs, origin);
  const int spawnflags = atoi(TG_SpawnValue(pairs, "spawnflags", "0"));
  // An item in solid, or with no floor below, stays where the map put it,
  // resting on nothing.
  const drop_result_t drop = spawnflags & 1 ? DROP_LANDED : DropItem(ent, 4096);
  if (drop == DROP_IN_SOLID) Warn(classname, n, "in solid");
  if (drop == DROP_FREE) {
    Warn(classname, n, "no floor below");
    TG_SetOrigin(ent, origin);
  }
  VectorCopy(ent->r.worldOrigin, ent->base);
  TG_Link(ent);
  Print("tg spawn %i %s\n", n, classname);
  return true;
}

void Pickup(int client, gentity_t *ent, world_t *w, int now) {
  TG_Unlink(ent);
  Print("tg world pickup %i %i %s time=%i\n", client, ent->r.s.number, ent->classname, now);
  if (w->type == WORLD_DROPPED) {
    w->type = WORLD_NONE;
    ent->kind = KIND_FREE;
  } else {
    w->respawnAt = now + (w->respawnMs > 0 ? w->respawnMs : 1);
  }
  TG_BotsPickup(client, ent->r.s.number, ent->classname);
}

// A dropped item: a free entity of an earlier one or a new one.
gentity_t *DroppedEntity(const char *classname) {
  for (int n = TG_MAX_CLIENTS, end = WorldEnd(); n < end; n++) {
    gentity_t *ent = &g_entities[n];
    if (ent->kind != KIND_FREE || records[n].type != WORLD_NONE || ent->world != WORLD_DROPPED) continue;
    memset(ent, 0, sizeof(*ent));
    ent->r.s.number = n;
    ent->r.owner = NO_ENTITY_NUMBER;
    ent->kind = KIND_WORLD;
    snprintf(ent->classname, sizeof(ent->classname), "%s", classname);
    return ent;
  }
  return TG_Spawn(KIND_WORLD, classname);
}

void DropCommand() {
  char classname[64];
  TG_Arg(sys, 2, classname, sizeof(classname));
  vector3_t origin;
  for (int k = 0; k < 3; k++) origin[k] = TG_ArgFloat(sys, 3 + k);
  const float wait = TG_ArgFloat(sys, 6);
  if (!IsItemClass(classname)) {
    Warn(classname, -1, "not an item class");
    return;
  }
  for (int k = 0; k < 3; k++) {
    if (!std::isfinite(origin[k]) || std::fabs(origin[k]) > kMaxCoord) {
      Warn(classname, -1, "bad origin");
      return;
    }
  }
  gentity_t *ent = DroppedEntity(classname);
  if (!ent) {
    Warn(classname, -1, "no free entity");
    return;
  }
  world_t *w = Record(ent, WORLD_DROPPED);
  const item_kind_t *kind = ItemKind(classname);
  SetupItem(ent, w, classname, kind->modelindex, 0, origin);
  w->falling = true;
  w->removeAt = TG_LevelTime() + (wait > 0 && wait < 86400 ? static_cast<int>(wait * 1000) : kDroppedWaitMs);
  w->lastMs = TG_LevelTime();
  TG_Link(ent);
  Print("tg world drop %i %s time=%i\n", ent->r.s.number, classname, TG_LevelTime());
}

void ItemFrame(gentity_t *ent, world_t *w, int now) {
  if (w->type == WORLD_ITEM && w->respawnAt && now >= w->respawnAt) {
    w->respawnAt = 0;
    TG_Link(ent);
    Print("tg world respawn %i time=%i\n", ent->r.s.number, now);
    return;
  }
  if (w->type != WORLD_DROPPED) return;
  if (now >= w->removeAt) {
    TG_Unlink(ent);
    w->type = WORLD_NONE;
    ent->kind = KIND_FREE;
    Print("tg world remove %i time=%i\n", ent->r.s.number, now);
    return;
  }
  if (!w->falling) return;
  const float dt = static_cast<float>(now - w->lastMs) * 0.001f;
  w->lastMs = now;
  if (dt <= 0) return;
  w->fallSpeed += kGravity * dt;
  const drop_result_t drop = DropItem(ent, w->fallSpeed * dt);
  if (drop == DROP_IN_SOLID) {
    // Nowhere to fall from: it rests on nothing where it is.
    w->falling = false;
  } else if (drop == DROP_LANDED) {
    w->falling = false;
    w->fallSpeed = 0;
    const float *o = ent->r.worldOrigin;
    Print("tg world rest %i ground=%i origin=%g %g %g time=%i\n", ent->r.s.number, ent->r.s.groundEntityNum, o[0],
          o[1], o[2], now);
  }
  TG_Link(ent);
}

// ---------------------------------------------------------------------------
// Triggers
// ---------------------------------------------------------------------------
void RememberTarget(const tg_spawn_pairs_t *pairs, const char *classname) {
  const char *name = TG_SpawnValue(pairs, "targetname", nullptr);
  if (!name) return;
  if (numTargets >= kMaxTargets) {
    Warn(classname, -1, "too many named entities; this one cannot be a target");
    return;
  }
  target_t t = {};
  snprintf(t.classname, sizeof(t.classname), "%s", classname);
  snprintf(t.targetname, sizeof(t.targetname), "%s", name);
  float yaw = 0;
  const bool angle = TG_SpawnValue(pairs, "angle", nullptr) != nullptr;
  if (!VectorKey(pairs, "origin", t.origin) || !VectorKey(pairs, "angles", t.angles) ||
      !FloatKey(pairs, "angle", 0, &yaw) || std::fabs(yaw) > kMaxCoord) {
    // Kept, so that who names it learns of a bad target, not of none.
    Warn(classname, -1, "bad origin or angles");
    t.bad = true;
  }
  if (angle) t.angles[1] = yaw;
  targets[numTargets++] = t;
}

// A brush-model entity of the world; nullptr (with a warning) when its model
// is missing or malformed.
gentity_t *SpawnBrush(const tg_spawn_pairs_t *pairs, const char *classname, int type) {
  const char *model = TG_SpawnValue(pairs, "model", nullptr);
  if (!ModelNumber(model)) {
    Warn(classname, -1, model ? "bad model" : "without model");
    return nullptr;
  }
  gentity_t *ent = TG_Spawn(KIND_WORLD, classname);
  if (!ent) return nullptr;
  Record(ent, type);
  sys(GAMETRAP_SET_BRUSH_MODEL, W(ent), W(model));  // links it
  return ent;
}

bool SpawnTrigger(const tg_spawn_pairs_t *pairs, const char *classname, int type) {
  gentity_t *ent = SpawnBrush(pairs, classname, type);
  if (!ent) return true;
  world_t *w = &records[ent->r.s.number];
  ent->r.contents = kContentsTrigger;
  ent->r.serverFlags |= SERVER_FLAG_NO_CLIENT;
  TG_Link(ent);
  const char *target = TG_SpawnValue(pairs, "target", nullptr);
  if (!target || !target[0] || strlen(target) >= sizeof(w->target)) {
    Warn(classname, ent->r.s.number, target ? "bad target" : "without target");
    w->inert = true;
  } else {
    snprintf(w->target, sizeof(w->target), "%s", target);
    targetsPending = true;
  }
  Print("tg spawn %i %s\n", ent->r.s.number, classname);
  return true;
}

// Looks up each trigger's target once every map entity has been seen.
void ResolveTargets() {
  if (!targetsPending) return;
  targetsPending = false;
  for (int n = TG_MAX_CLIENTS, end = WorldEnd(); n < end; n++) {
    gentity_t *ent = &g_entities[n];
    world_t *w = &records[n];
    if (ent->kind != KIND_WORLD || (w->type != WORLD_TELEPORT && w->type != WORLD_PUSH) || w->inert ||
        w->resolved) {
      continue;
    }
    const char *wanted = w->type == WORLD_TELEPORT ? "misc_teleporter_dest" : "target_position";
    const target_t *t = nullptr;
    for (int i = 0; i < numTargets && !t; i++) {
      if (!strcmp(targets[i].targetname, w->target)) t = &targets[i];
    }
    char what[256];
    if (!t) {
      snprintf(what, sizeof(what), "target %s not found", w->target);
      Warn(ent->classname, n, what);
      w->inert = true;
      continue;
    }
    if (t->bad) {
      snprintf(what, sizeof(what), "target %s has a bad origin or angles", w->target);
      Warn(ent->classname, n, what);
      w->inert = true;
      continue;
    }
    if (strcmp(t->classname, wanted)) {
      snprintf(what, sizeof(what), "target %s is a %s, not a %s", w->target, t->classname, wanted);
      Warn(ent->classname, n, what);
      w->inert = true;
      continue;
    }
    if (w->type == WORLD_TELEPORT) {
      VectorCopy(t->origin, w->dest);
      w->dest[2] += 1;
      w->destYaw = t->angles[1];
    } else {
      // The push as the bot library computes its jump-pad link, from the
      // centre of the trigger's box.
      vector3_t mins, maxs, mid;
      AbsBox(ent, ent->r.worldOrigin, mins, maxs);
      for (int k = 0; k < 3; k++) mid[k] = (mins[k] + maxs[k]) * 0.5f;
      const float time = sqrtf((t->origin[2] - mid[2]) / (0.5f * kGravity));
      if (time == 0 || std::isnan(time)) {
        snprintf(what, sizeof(what), "target %s is not above the trigger", w->target);
        Warn(ent->classname, n, what);
        w->inert = true;
        continue;
      }
      VectorSet(w->push, (t->origin[0] - mid[0]) / time * 1.1f, (t->origin[1] - mid[1]) / time * 1.1f,
                kGravity * time);
    }
    w->resolved = true;
  }
}

bool WasTouching(int client, int entity) {
  for (int e : touching[client]) {
    if (e == entity) return true;
  }
  return false;
}

void Teleport(int client, gentity_t *player, const world_t *w) {
  gclient_t *cl = &g_clients[client];
  VectorCopy(w->dest, cl->ps.origin);
  const float yaw = w->destYaw * static_cast<float>(M_PI / 180.0);
  VectorSet(cl->ps.velocity, cosf(yaw) * kTeleportSpeed, sinf(yaw) * kTeleportSpeed, 0);
  cl->ps.eFlags ^= TG_EF_TELEPORT_BIT;
  cl->ps.groundEntityNum = NO_ENTITY_NUMBER;
  TG_SetOrigin(player, w->dest);
  TG_Link(player);
  Print("tg world teleport %i origin=%g %g %g velocity=%g %g %g\n", client, w->dest[0], w->dest[1], w->dest[2],
        cl->ps.velocity[0], cl->ps.velocity[1], cl->ps.velocity[2]);
}

// ---------------------------------------------------------------------------
// Movers
// ---------------------------------------------------------------------------
// A number key that must be positive and at most max; 0 or missing gives
// the fallback.
bool PositiveKey(const tg_spawn_pairs_t *pairs, const char *key, float fallback, float max, float *out) {
  if (!FloatKey(pairs, key, fallback, out)) return false;
  if (*out == 0) *out = fallback;
  return *out > 0 && *out <= max;
}

bool SpawnMover(const tg_spawn_pairs_t *pairs, const char *classname, int type) {
  gentity_t *ent = SpawnBrush(pairs, classname, type);
  if (!ent) return true;
  const int n = ent->r.s.number;
  world_t *w = &records[n];
  ent->r.s.eType = kTypeMover;
  // Traces stop at a brush only when its own contents are solid: a mover
  // built of trigger brushes carries nobody.
  vector3_t centre;
  for (int k = 0; k < 3; k++) centre[k] = (ent->r.mins[k] + ent->r.maxs[k]) * 0.5f;
  if (!(sys(GAMETRAP_POINT_CONTENTS, W(centre), NO_ENTITY_NUMBER) & CONTENT_FLAG_SOLID)) {
    Warn(classname, n, "its brushes are not solid: traces pass through it");
  }
  w->lastMs = TG_LevelTime();
  w->stateSince = TG_LevelTime();
  if (type == WORLD_PLAT) {
    float lip = 0, height = 0, speed = 0, wait = 0;
    const bool good = VectorKey(pairs, "origin", w->top) && PositiveKey(pairs, "lip", 8, kMaxLength, &lip) &&
                      FloatKey(pairs, "height", 0, &height) && PositiveKey(pairs, "speed", 200, kMaxCoord, &speed) &&
                      FloatKey(pairs, "wait", 1, &wait) && wait >= 0 && wait <= kMaxSeconds;
    if (good && height == 0) height = ent->r.maxs[2] - ent->r.mins[2] - lip;
    if (!good || !(height > 0) || height > kMaxLength) {
      VectorClear(w->top);
      Warn(classname, n, "bad origin, lip, height, speed or wait: the plat stays where it is");
      w->inert = true;
    } else {
      w->height = height;
      w->speed = speed;
      w->waitMs = static_cast<int>(wait * 1000);
      w->state = PLAT_BOTTOM;
      w->offset = height;
      vector3_t bottom = {w->top[0], w->top[1], w->top[2] - height};
      TG_SetOrigin(ent, bottom);
    }
  } else {
    float height = 0, speed = 0, phase = 0;
    const int spawnflags = atoi(TG_SpawnValue(pairs, "spawnflags", "0"));
    w->axis = (spawnflags & 1) ? 0 : (spawnflags & 2) ? 1 : 2;
    const bool good = PositiveKey(pairs, "height", 32, kMaxLength, &height) &&
                      PositiveKey(pairs, "speed", 4, kMaxSeconds, &speed) && FloatKey(pairs, "phase", 0, &phase);
    if (!good) {
      Warn(classname, n, "bad height, speed or phase: the platform stays where it is");
      w->inert = true;
    } else {
      w->height = height;
      w->period = speed;
      w->phase = phase;
    }
  }
  TG_Link(ent);
  Print("tg spawn %i %s\n", n, classname);
  return true;
}

// A playing client standing on the entity.
bool Rides(int client, int entity) {
  return g_clients[client].connected && g_entities[client].kind == KIND_CLIENT &&
         g_clients[client].ps.groundEntityNum == entity;
}

bool Ridden(int entity) {
  for (int c = 0; c < ClientCount(); c++) {
    if (Rides(c, entity)) return true;
  }
  return false;
}

// Moves the mover to the new offset and its riders with it.
void MoveMover(gentity_t *ent, const vector3_t origin) {
  vector3_t delta;
  VectorSubtract(origin, ent->r.worldOrigin, delta);
  TG_SetOrigin(ent, origin);
  TG_Link(ent);
  if (delta[0] == 0 && delta[1] == 0 && delta[2] == 0) return;
  const int n = ent->r.s.number;
  for (int c = 0; c < ClientCount(); c++) {
    if (!Rides(c, n)) continue;
    gclient_t *cl = &g_clients[c];
    gentity_t *player = &g_entities[c];
    VectorAdd(cl->ps.origin, delta, cl->ps.origin);
    TG_SetOrigin(player, cl->ps.origin);
    TG_Link(player);
  }
}

void PlatFrame(gentity_t *ent, world_t *w, int now, float dt) {
  const int n = ent->r.s.number;
  switch (w->state) {
    case PLAT_BOTTOM:
      if (Ridden(n)) w->state = PLAT_UP;
      break;
    case PLAT_UP:
      w->offset -= w->speed * dt;
      if (w->offset <= 0) {
        w->offset = 0;
        w->state = PLAT_TOP;
        w->stateSince = now;
      }
      break;
    case PLAT_TOP:
      if (Ridden(n)) {
        w->stateSince = now;
      } else if (now - w->stateSince >= w->waitMs) {
        w->state = PLAT_DOWN;
      }
      break;
    case PLAT_DOWN:
      w->offset += w->speed * dt;
      if (w->offset >= w->height) {
        w->offset = w->height;
        w->state = PLAT_BOTTOM;
      }
      break;
  }
  vector3_t origin = {w->top[0], w->top[1], w->top[2] - w->offset};
  MoveMover(ent, origin);
}

void BobFrame(gentity_t *ent, world_t *w, int now) {
  const double cycle = static_cast<double>(now) * 0.001 / w->period + w->phase;
  const double turn = cycle - std::floor(cycle);
  vector3_t origin = {0, 0, 0};
  origin[w->axis] = static_cast<float>(w->height * std::sin(2 * M_PI * turn));
  MoveMover(ent, origin);
}

void WorldInfo() {
  char number[64];
  for (int i = 2; i < sys(GAMETRAP_ARGC); i++) {
    const int n = atoi(TG_Arg(sys, i, number, sizeof(number)));
    if (n < 0 || n >= TG_NumEntities()) {
      Print("tg error bad entity %i\n", n);
      continue;
    }
    const gentity_t *ent = &g_entities[n];
    const float *o = ent->r.worldOrigin;
    Print("tg world info %i %s linked=%i origin=%g %g %g ground=%i contents=%i etype=%i modelindex=%i\n", n,
          ent->classname[0] ? ent->classname : "-", ent->r.linked, o[0], o[1], o[2], ent->r.s.groundEntityNum,
          ent->r.contents, ent->r.s.eType, ent->r.s.modelindex);
  }
}

void GroundCommand() {
  char number[64];
  const int c = atoi(TG_Arg(sys, 2, number, sizeof(number)));
  const int e = atoi(TG_Arg(sys, 3, number, sizeof(number)));
  if (c < 0 || c >= ClientCount() || e < 0 || e > NO_ENTITY_NUMBER) {
    Print("tg error bad client or entity %i %i\n", c, e);
    return;
  }
  g_clients[c].ps.groundEntityNum = e;
  Print("tg world ground %i %i time=%i\n", c, e, TG_LevelTime());
}

}  // namespace

bool TG_WorldSpawn(tg_syscall_t syscall, const tg_spawn_pairs_t *pairs) {
  sys = syscall;
  // Entity 1022's record is never spawned, and the init clears every record
  // before the map's spawn: a clear mark there means a new map, whose first
  // entity this is.
  gentity_t *mark = &g_entities[TG_MAX_ENTITIES];
  if (!mark->world) {
    numTargets = 0;
    targetsPending = false;
    memset(touching, 0, sizeof(touching));
    mark->world = 1;
  }
  const char *classname = TG_SpawnValue(pairs, "classname", "");
  RememberTarget(pairs, classname);
  if (IsItemClass(classname)) return SpawnItem(pairs, classname);
  if (!strcmp(classname, "trigger_teleport")) return SpawnTrigger(pairs, classname, WORLD_TELEPORT);
  if (!strcmp(classname, "trigger_push")) return SpawnTrigger(pairs, classname, WORLD_PUSH);
  if (!strcmp(classname, "func_plat")) return SpawnMover(pairs, classname, WORLD_PLAT);
  if (!strcmp(classname, "func_bobbing")) return SpawnMover(pairs, classname, WORLD_BOB);
  static const char *const kMarks[] = {"misc_teleporter_dest", "target_position", "target_location",
                                       "info_camp",            "bot_jump_source", "bot_jump_dest"};
  for (const char *mark : kMarks) {
    if (!strcmp(classname, mark)) return true;
  }
  return false;
}

void TG_WorldFrame(tg_syscall_t syscall, int levelTime) {
  sys = syscall;
  ResolveTargets();
  const bool log = sys(GAMETRAP_CVAR_INTEGER_VALUE, W("tg_worldlog")) == 1;
  for (int n = TG_MAX_CLIENTS, end = WorldEnd(); n < end; n++) {
    gentity_t *ent = &g_entities[n];
    world_t *w = &records[n];
    if (ent->kind != KIND_WORLD) continue;
    if (w->type == WORLD_ITEM || w->type == WORLD_DROPPED) {
      ItemFrame(ent, w, levelTime);
      continue;
    }
    if (w->type != WORLD_PLAT && w->type != WORLD_BOB) continue;
    const float dt = static_cast<float>(levelTime - w->lastMs) * 0.001f;
    w->lastMs = levelTime;
    if (!w->inert && dt >= 0) {
      if (w->type == WORLD_PLAT) {
        PlatFrame(ent, w, levelTime, dt);
      } else {
        BobFrame(ent, w, levelTime);
      }
    }
    if (log) {
      const float *o = ent->r.worldOrigin;
      Print("tg world mover %i %g origin=%g %g %g time=%i\n", n, o[2], o[0], o[1], o[2], levelTime);
    }
  }
}

void TG_WorldTouch(tg_syscall_t syscall, int clientNum) {
  sys = syscall;
  if (clientNum < 0 || clientNum >= TG_MAX_CLIENTS) return;
  ResolveTargets();
  gentity_t *player = &g_entities[clientNum];
  gclient_t *cl = &g_clients[clientNum];
  const int now = TG_LevelTime();
  int touched[8] = {};
  int numTouched = 0;
  vector3_t pmins, pmaxs;
  AbsBox(player, cl->ps.origin, pmins, pmaxs);
  for (int n = TG_MAX_CLIENTS, end = WorldEnd(); n < end; n++) {
    gentity_t *ent = &g_entities[n];
    world_t *w = &records[n];
    if (ent->kind != KIND_WORLD || !ent->r.linked) continue;
    vector3_t mins, maxs;
    AbsBox(ent, ent->r.worldOrigin, mins, maxs);
    if (!Overlap(pmins, pmaxs, mins, maxs)) continue;
    if (w->type == WORLD_ITEM || w->type == WORLD_DROPPED) {
      Pickup(clientNum, ent, w, now);
      continue;
    }
    if ((w->type != WORLD_TELEPORT && w->type != WORLD_PUSH) || w->inert || !w->resolved) continue;
    if (!sys(GAMETRAP_ENTITY_CONTACT, W(pmins), W(pmaxs), W(ent))) continue;
    if (numTouched < 8) touched[numTouched++] = n;
    if (WasTouching(clientNum, n)) continue;
    if (w->type == WORLD_TELEPORT) {
      Teleport(clientNum, player, w);
      break;  // the client is elsewhere now
    }
    VectorCopy(w->push, cl->ps.velocity);
    cl->ps.groundEntityNum = NO_ENTITY_NUMBER;
    Print("tg world push %i velocity=%g %g %g\n", clientNum, w->push[0], w->push[1], w->push[2]);
  }
  memcpy(touching[clientNum], touched, sizeof(touched));
}

bool TG_WorldCommand(tg_syscall_t syscall, const char *sub) {
  sys = syscall;
  if (!strcmp(sub, "dropitem")) {
    DropCommand();
  } else if (!strcmp(sub, "worldinfo")) {
    WorldInfo();
  } else if (!strcmp(sub, "worldground")) {
    GroundCommand();
  } else {
    return false;
  }
  return true;
}
