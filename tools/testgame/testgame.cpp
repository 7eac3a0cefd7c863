// A small game module for testing the server end to end. It declares its
// entity and client arrays, spawns the map's entities, accepts or refuses
// clients by name, moves clients by their user commands, keeps a score per
// client, and answers console probe commands ("tg_*") that call the traps
// and print the results as "tg ..." lines.
//
// Every trap argument is an int word: addresses are cast to words, floats
// travel as their bit patterns.
//
// Map entities: "info_player_start" (where clients appear), "test_mover"
// (moves along x every frame), "test_broadcast", "test_noclient",
// "test_filtered" (refused by the snapshot filter); any other class is a
// plain entity. Keys: "origin", "angles", "model" ("*n": an inline model),
// "mins", "maxs", "contents" (default 1), "svflags". Entities are numbered
// from 64 in map order; each prints "tg spawn <number> <classname>".
//
// While the cvar "tg_fields" is nonzero, every frame gives the mover, the
// broadcast entity and each client's player state values in most of their
// fields, changing from frame to frame and using the full range of each
// field's bits, so that the states clients reconstruct can be compared
// word by word with "tg_states".
//
// The serverinfo cvar "P" holds one character per client slot: '0' free,
// '1' playing, '3' a client whose name contains "spectator". The client command
// "statsall" answers its sender with one "ws <slot> <score> 11 22" line per
// connected client, each through the server-command trap.
//
// Clients whose name contains "refuse" are refused. A client moves by the
// three signed bytes of its user command (forward, right, up), and its
// command "point [n]" adds n (default 1) to its score; every client command
// prints "tg command <client> <word>", then "tg cmdline <client> <words>".
//
// The two bot questions answer 100000 (visible from a position) or 200000
// (attack at a position) plus their five words as decimal digits, w1 being
// the ten-thousands: the words 1 2 3 4 5 give 112345 and 212345.
//
// While the cvar "tg_inithook" holds a text, the init call ends by calling
// the bot library's test hook with it (trap 208, flag word -1).
//
// While the cvar "tg_botlibinit" is nonzero, the init call sets the bot library
// up (trap 200, while the hunk still takes allocations) and prints "tg botlib
// setup <result>"; the shutdown call shuts it down again ("tg botlib
// shutdown <result>"). A map restart keeps it set up and restarts its map
// in place instead (trap 206 without a name: "tg botlib restart <result>").
//
// Probes (vectors are three numbers; entity arguments are numbers):
//   tg_info                                  every entity; "tg info ..." last
//   tg_spawn origin [half-size [contents [flags]]]   a box entity
//   tg_move n origin | tg_unlink n
//   tg_trace start end [half-size [pass [mask]]]     also tg_capsule
//   tg_contents point [pass] | tg_pvs p1 p2 | tg_areas a b
//   tg_portal n open | tg_box mins maxs [capacity] | tg_contact n mins maxs [capsule]
//   tg_cs_set i text | tg_cs_get i | tg_userinfo c | tg_setuserinfo c text | tg_serverinfo
//   tg_tag file name | tg_binary client length | tg_binstate client
//   tg_float sin|cos|atan2|sqrt|floor|ceil a [b] | tg_mem | tg_vec angles
//   tg_file path text | tg_cvar name | tg_cvarreg name default value | tg_time
//   tg_usercmd c | tg_scores | tg_say client text | tg_drop client reason [ban]
//   tg_exec text | tg_error text | tg_botsetup | tg_botframes | tg_poly [points]
//   tg_bothook text [flags]                  the bot library's test hook
//   tg_botlib setup | shutdown | var name value | get name [size] | define text
//   tg_botlib frame time | loadmap [name] | entity n | contents x y z (trap 313)
//   tg_botlib bsp ent key [size]             the map-entity lookups (traps
//       314-318): "tg botlib bsp next=<n> value=<r> "<text>" vector=<r> <x y z>
//       float=<r> <f> int=<r> <i>"
//   tg_botlib act trap client [text]         an action trap (400-427) with a
//       client and, for the command actions, a text
//   tg_botlib move client x y z speed | view client pitch yaw roll | weapon client n
//   tg_botlib input client [thinktime] | reset client    traps 428 and 429:
//       "tg botlib input think=.. dir=.. speed=.. view=.. flags=.. weapon=.."
//   tg_botlib source file                    reads a script through its source
//       handle (traps 579-583): "tg botlib source <handle>", then per token
//       "tg botlib token <type> <subtype> <int> <float> <line> <crossed> <text>"
//       (the first token is pushed back once and read again), then
//       "tg botlib file <result> <name> <line>", "tg botlib free <result>"
//   tg_states client                         the raw words of every linked
//       entity's state and of the client's player state, as one block:
//       "tg states begin time=<level time> client=<c>", then
//       "tg state entity <number> <72 hex words>" per linked entity,
//       "tg state player <c> <first word> <hex words...>" in pieces of 64,
//       then "tg states end"
//   tg_trap number [words...]                any trap with integer words
//
// The bot AI probes (more "tg_botlib" subcommands) and the chat relay are
// described in tg_botai.cpp.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/game_api.h"
#include "tg_botrecords.h"
#include "tg_common.h"
#include "tg_game.h"

// The movement prediction probe and its map load (tg_navpredict.cpp).
void TG_NavpredictInit(int (*syscall)(int, ...));
bool TG_NavpredictCommand(int (*syscall)(int, ...), const char *sub);
// The travel-time probe (tg_routing.cpp).
bool TG_RoutingCommand(int (*syscall)(int, ...), const char *sub);
// The hide-area probe and the game's sight answer (tg_tactical.cpp).
bool TG_TacticalCommand(int (*syscall)(int, ...), const char *sub);
int TG_TacticalSight(int (*syscall)(int, ...), int posWord, int defaultAnswer);

// The goal lookup probes (tg_goalai.cpp).
bool TG_GoalAICommand(int (*syscall)(int, ...), const char *sub);
// The game-time probe (tg_featuremap.cpp).
bool TG_FeatureMapCommand(int (*syscall)(int, ...), const char *sub);

// The movement probes (tg_moveprobe.cpp).
bool TG_MoveprobeCommand(int (*syscall)(int, ...), const char *sub);

// The navigation probes and the frames they drive (tg_navprobe.cpp).
void TG_NavprobeInit(int (*syscall)(int, ...));
void TG_NavprobeFrame(int (*syscall)(int, ...), int levelTime);
bool TG_NavprobeCommand(int (*syscall)(int, ...), const char *sub);
// The bot AI probes, the library variables of the set-up and the chat
// relay (tg_botai.cpp).
void TG_BotAIInit(int (*syscall)(int, ...));
bool TG_BotAICommand(int (*syscall)(int, ...), const char *sub);
bool TG_BotAIClientCommand(int (*syscall)(int, ...), int clientNum, const char *line);

namespace {

constexpr int TG_TEXT = 1024;
constexpr int TG_CVAR_SERVERINFO = 4;  // the engine's flag for cvars in the serverinfo

int (*syscall_fn)(int, ...);

int numEntities;  // declared to the server
int maxClients;
int levelTime;
int botFrames;
bool botlibSetUp;  // the init call set the bot library up
int mapTokens;
int mapEntities;
vector3_t spawnOrigin;
char refusal[128];

constexpr auto &W = TG_Word;
constexpr auto &Bits = TG_Bits;
constexpr auto &FromBits = TG_FromBits;

constexpr tg_print_t Print{&syscall_fn, 4096};

int Argc() { return syscall_fn(GAMETRAP_ARGC); }

const char *Argv(int n) {
  static char buffers[16][TG_TEXT];
  static int next;
  char *b = buffers[next++ & 15];
  syscall_fn(GAMETRAP_ARGV, n, W(b), TG_TEXT);
  return b;
}

int ArgInt(int n, int fallback = 0) { return n < Argc() ? atoi(Argv(n)) : fallback; }
float ArgFloat(int n, float fallback = 0) { return n < Argc() ? static_cast<float>(atof(Argv(n))) : fallback; }

void ArgVector(int n, vector3_t v) {
  for (int i = 0; i < 3; i++) v[i] = ArgFloat(n + i);
}

void Locate() {
  syscall_fn(GAMETRAP_LOCATE_GAME_DATA, W(g_entities), numEntities, static_cast<int>(sizeof(gentity_t)),
             W(g_clients), static_cast<int>(sizeof(gclient_t)));
}

gentity_t *Spawn(int kind, const char *classname) {
  if (numEntities >= TG_MAX_ENTITIES) return nullptr;
  gentity_t *ent = &g_entities[numEntities];
  memset(ent, 0, sizeof(*ent));
  ent->r.s.number = numEntities;
  ent->r.owner = NO_ENTITY_NUMBER;
  ent->kind = kind;
  snprintf(ent->classname, sizeof(ent->classname), "%s", classname);
  numEntities++;
  Locate();
  return ent;
}

void SetOrigin(gentity_t *ent, const vector3_t origin) {
  VectorCopy(origin, ent->r.worldOrigin);
  VectorCopy(origin, ent->r.s.origin);
  VectorCopy(origin, ent->r.s.pos.trBase);
}

void Link(gentity_t *ent) { syscall_fn(GAMETRAP_LINK_ENTITY, W(ent)); }
void Unlink(gentity_t *ent) { syscall_fn(GAMETRAP_UNLINK_ENTITY, W(ent)); }

gentity_t *EntityArg(int n) {
  const int num = ArgInt(n, -1);
  if (num < 0 || num >= numEntities) {
    Print("tg error bad entity %i\n", num);
    return nullptr;
  }
  return &g_entities[num];
}

// ---------------------------------------------------------------------------
// Map entities
// ---------------------------------------------------------------------------
using spawn_pairs_t = tg_spawn_pairs_t;

const char *Value(const spawn_pairs_t *pairs, const char *key, const char *fallback) {
  for (int i = 0; i < pairs->count; i++) {
    if (!strcmp(pairs->keys[i], key)) return pairs->values[i];
  }
  return fallback;
}

void ParseVector(const char *text, vector3_t v) {
  v[0] = v[1] = v[2] = 0;
  sscanf(text, "%f %f %f", &v[0], &v[1], &v[2]);
}

void SpawnMapEntity(const spawn_pairs_t *pairs) {
  const char *classname = Value(pairs, "classname", "");
  vector3_t origin;
  ParseVector(Value(pairs, "origin", "0 0 0"), origin);
  if (!strcmp(classname, "worldspawn")) return;
  if (!strcmp(classname, "info_player_start")) {
    VectorCopy(origin, spawnOrigin);
    return;
  }
  if (TG_WorldSpawn(syscall_fn, pairs)) return;

  int kind = KIND_STATIC;
  if (!strcmp(classname, "test_mover")) kind = KIND_MOVER;
  if (!strcmp(classname, "test_broadcast")) kind = KIND_BROADCAST;
  if (!strcmp(classname, "test_noclient")) kind = KIND_NOCLIENT;
  if (!strcmp(classname, "test_filtered")) kind = KIND_FILTERED;
  gentity_t *ent = Spawn(kind, classname);
  if (!ent) return;

  ent->r.contents = atoi(Value(pairs, "contents", "1"));
  ent->r.serverFlags = atoi(Value(pairs, "svflags", "0"));
  if (kind == KIND_BROADCAST) ent->r.serverFlags |= SERVER_FLAG_BROADCAST;
  if (kind == KIND_NOCLIENT) ent->r.serverFlags |= SERVER_FLAG_NO_CLIENT;
  if (kind == KIND_FILTERED) ent->r.snapshotFilterFlag = 1;
  ParseVector(Value(pairs, "angles", "0 0 0"), ent->r.worldAngles);
  SetOrigin(ent, origin);
  VectorCopy(origin, ent->base);

  const char *model = Value(pairs, "model", nullptr);
  if (model) {
    syscall_fn(GAMETRAP_SET_BRUSH_MODEL, W(ent), W(model));  // links it
  } else {
    ParseVector(Value(pairs, "mins", "-8 -8 -8"), ent->r.mins);
    ParseVector(Value(pairs, "maxs", "8 8 8"), ent->r.maxs);
    Link(ent);
  }
  Print("tg spawn %i %s\n", ent->r.s.number, classname);
}

// Reads the map's entity text through the token trap.
void SpawnMapEntities() {
  static spawn_pairs_t pairs;
  char token[TG_TEXT] = "";
  mapTokens = 0;
  mapEntities = 0;
  for (;;) {
    if (!syscall_fn(GAMETRAP_GET_ENTITY_TOKEN, W(token), TG_TEXT)) break;
    mapTokens++;
    if (strcmp(token, "{")) continue;
    pairs.count = 0;
    for (;;) {
      if (!syscall_fn(GAMETRAP_GET_ENTITY_TOKEN, W(token), TG_TEXT)) return;
      mapTokens++;
      if (!strcmp(token, "}")) break;
      char value[TG_TEXT] = "";
      if (!syscall_fn(GAMETRAP_GET_ENTITY_TOKEN, W(value), TG_TEXT)) return;
      mapTokens++;
      if (pairs.count < 32) {
        snprintf(pairs.keys[pairs.count], sizeof(pairs.keys[0]), "%s", token);
        snprintf(pairs.values[pairs.count], sizeof(pairs.values[0]), "%s", value);
        pairs.count++;
      }
    }
    mapEntities++;
    SpawnMapEntity(&pairs);
  }
}

// ---------------------------------------------------------------------------
// Clients
// ---------------------------------------------------------------------------
void UpdateP() {
  static module_cvar_t pCvar;
  static bool registered = false;
  if (!registered) {
    syscall_fn(GAMETRAP_CVAR_REGISTER, W(&pCvar), W("P"), W(""), TG_CVAR_SERVERINFO);
    registered = true;
  }
  char p[TG_MAX_CLIENTS + 1];
  const int count = maxClients > 0 && maxClients <= TG_MAX_CLIENTS ? maxClients : TG_MAX_CLIENTS;
  for (int i = 0; i < count; i++) {
    const gclient_t *cl = &g_clients[i];
    p[i] = !cl->connected ? '0' : strstr(cl->name, "spectator") ? '3' : '1';
  }
  p[count] = 0;
  syscall_fn(GAMETRAP_CVAR_SET, W("P"), W(p));
}

int ClientConnect(int clientNum, int firstTime, int isBot) {
  if (clientNum < 0 || clientNum >= TG_MAX_CLIENTS) return 0;
  char userinfo[TG_TEXT] = "";
  syscall_fn(GAMETRAP_GET_USERINFO, clientNum, W(userinfo), TG_TEXT);
  // The name is the value after the key "\name\".
  char name[64] = "";
  const char *p = strstr(userinfo, "\\name\\");
  if (p) {
    p += 6;
    int i = 0;
    while (*p && *p != '\\' && i < 63) name[i++] = *p++;
    name[i] = 0;
  }
  if (strstr(name, "refuse")) {
    snprintf(refusal, sizeof(refusal), "testgame refuses %s", name);
    Print("tg connect %i refused\n", clientNum);
    return W(refusal);
  }
  gclient_t *cl = &g_clients[clientNum];
  if (firstTime) memset(cl, 0, sizeof(*cl));
  cl->connected = 1;
  cl->isBot = isBot;
  snprintf(cl->name, sizeof(cl->name), "%s", name);
  Print("tg connect %i %s first=%i bot=%i\n", clientNum, name, firstTime, isBot);
  UpdateP();
  return 0;
}

void ClientBegin(int clientNum) {
  if (clientNum < 0 || clientNum >= TG_MAX_CLIENTS) return;
  gentity_t *ent = &g_entities[clientNum];
  gclient_t *cl = &g_clients[clientNum];
  memset(&ent->r, 0, sizeof(ent->r));
  ent->kind = KIND_CLIENT;
  snprintf(ent->classname, sizeof(ent->classname), "player");
  ent->r.s.number = clientNum;
  ent->r.s.clientNum = clientNum;
  ent->r.owner = NO_ENTITY_NUMBER;
  VectorSet(ent->r.mins, -16, -16, -24);
  VectorSet(ent->r.maxs, 16, 16, 32);
  ent->r.contents = CONTENT_FLAG_BODY;
  SetOrigin(ent, spawnOrigin);
  VectorCopy(spawnOrigin, cl->ps.origin);
  cl->ps.clientNum = clientNum;
  Link(ent);
  Print("tg begin %i\n", clientNum);
}

void ClientDisconnect(int clientNum) {
  if (clientNum < 0 || clientNum >= TG_MAX_CLIENTS) return;
  gentity_t *ent = &g_entities[clientNum];
  TG_BotsClientDisconnect(syscall_fn, clientNum);
  if (ent->r.linked) Unlink(ent);
  ent->kind = KIND_FREE;
  g_clients[clientNum].connected = 0;
  UpdateP();
  Print("tg disconnect %i\n", clientNum);
}

// A client moves by the three signed bytes of its command (forward, right,
// up, one unit each), stopped by what its box hits.
void ClientThink(int clientNum) {
  if (clientNum < 0 || clientNum >= TG_MAX_CLIENTS) return;
  user_cmd_t cmd = {};
  syscall_fn(GAMETRAP_GET_USERCMD, clientNum, W(&cmd));
  if (TG_BotsThink(syscall_fn, clientNum, &cmd)) return;
  gentity_t *ent = &g_entities[clientNum];
  gclient_t *cl = &g_clients[clientNum];
  vector3_t end;
  end[0] = ent->r.worldOrigin[0] + cmd.cmdSignedBytes[0];
  end[1] = ent->r.worldOrigin[1] - cmd.cmdSignedBytes[1];
  end[2] = ent->r.worldOrigin[2] + cmd.cmdSignedBytes[2];
  trace_result_t tr = {};
  syscall_fn(GAMETRAP_TRACE, W(&tr), W(ent->r.worldOrigin), W(ent->r.mins), W(ent->r.maxs), W(end), clientNum,
             CONTENT_FLAG_SOLID | CONTENT_FLAG_BODY);
  if (!tr.allSolid) SetOrigin(ent, tr.endPos);
  VectorCopy(ent->r.worldOrigin, cl->ps.origin);
  cl->ps.commandTime = cmd.cmdTime;
  if (ent->kind == KIND_CLIENT) Link(ent);
  if (ent->kind == KIND_CLIENT) TG_WorldTouch(syscall_fn, clientNum);
}

void ClientCommand(int clientNum) {
  if (clientNum < 0 || clientNum >= TG_MAX_CLIENTS) return;
  char line[TG_TEXT] = "";
  for (int i = 0, n = Argc(); i < n; i++) {
    const size_t used = strlen(line);
    snprintf(line + used, sizeof(line) - used, i ? " %s" : "%s", Argv(i));
  }
  const char *cmd = Argv(0);
  gclient_t *cl = &g_clients[clientNum];
  char reply[TG_TEXT];
  Print("tg command %i %s\n", clientNum, cmd);
  Print("tg cmdline %i %s\n", clientNum, line);
  if (TG_BotAIClientCommand(syscall_fn, clientNum, line)) return;
  if (!strcmp(cmd, "statsall")) {
    int lines = 0;
    for (int i = 0; i < TG_MAX_CLIENTS; i++) {
      if (!g_clients[i].connected) continue;
      snprintf(reply, sizeof(reply), "ws %i %i 11 22\n", i, g_clients[i].ps.persistant[0]);
      syscall_fn(GAMETRAP_SEND_SERVER_COMMAND, clientNum, W(reply));
      lines++;
    }
    Print("tg statsall %i lines=%i\n", clientNum, lines);
    return;
  }
  if (!strcmp(cmd, "point")) {
    cl->ps.persistant[0] += Argc() > 1 ? ArgInt(1) : 1;
    snprintf(reply, sizeof(reply), "print \"score %i\n\"", cl->ps.persistant[0]);
  } else {
    snprintf(reply, sizeof(reply), "print \"unknown command %s\n\"", cmd);
  }
  syscall_fn(GAMETRAP_SEND_SERVER_COMMAND, clientNum, W(reply));
}

// ---------------------------------------------------------------------------
// Busy fields ("tg_fields")
// ---------------------------------------------------------------------------
// Values for frame k, each within the bits its field travels with and
// reaching its top bits; some fall to zero on some frames.
void FillEntityFields(entity_state_t *s, int k) {
  const bool odd = k & 1;
  s->eType = 0x80 | (k & 0x3f);
  s->eFlags = 0x800000 | (k & 0xffff);
  s->pos.trType = odd ? 5 : 0;
  s->pos.trTime = k * 50;
  s->pos.trDuration = -1000 - k;
  // The ends of the short integral float form, one past it, and a fraction.
  VectorSet(s->pos.trDelta, 4095, -4096, odd ? 4096.0f : 0.5f);
  s->apos.trType = 255 - (k & 7);
  s->apos.trTime = 0x7ffffff0 - k;
  s->apos.trDuration = odd ? 0 : 250;
  VectorSet(s->apos.trBase, static_cast<float>(k % 360), 90.5f, -45);
  VectorSet(s->apos.trDelta, -0.25f * static_cast<float>(k), 0, 1e-3f);
  s->time = 0x7fffffff - k;
  s->time2 = -k;
  VectorSet(s->origin2, 1.5f * static_cast<float>(k), static_cast<float>(-k), 1e6f);
  VectorCopy(s->apos.trBase, s->angles);
  VectorSet(s->angles2, 0, odd ? -1.0f : 0.0f, 3.14159f);
  s->otherEntityNum = 1021;
  s->otherEntityNum2 = 1000 - (k & 7);
  s->groundEntityNum = odd ? 1022 : 0;
  s->constantLight = 0x12345678 ^ k;
  s->dl_intensity = -1 - k;
  s->loopSound = 255 - (k & 15);
  s->modelindex2 = 511 - (k & 7);
  s->clientNum = 200 + k % 50;
  s->frame = 0xffff - (k & 0xff);
  s->event = k % 4 ? 1023 - k % 4 : 0;
  s->eventParm = (k * 37) & 0xff;
  s->eventSequence = k & 0xff;
  for (int i = 0; i < 4; i++) {
    s->events[i] = (k + i * 60) & 0xff;
    s->eventParms[i] = (255 - k - i) & 0xff;
  }
  s->powerups = 0x8421 ^ (k & 0xff);
  s->weapon = 255 - k % 4;
  s->legsAnim = (k * 11) & 0x3ff;
  s->torsoAnim = 0x200 | (k & 0x1ff);
  s->density = 1023 - k % 3;
  s->dmgFlags = static_cast<int>(0x80000001u);
  s->onFireStart = k * 50;
  s->onFireEnd = -k * 50;
  s->nextWeapon = 254;
  s->teamNum = k % 3 ? 3 : 0;
  s->effect1Time = k;
  s->effect2Time = 0x40000000;
  s->effect3Time = -2;
  s->aiState = k & 3;
  s->animMovetype = 15 - (k & 15);
}

// The origin, the command time, the client number and the score stay the
// game's own; the view height and lean stay small so that what the client
// sees does not change.
void FillPlayerFields(player_state_t *ps, int k) {
  const bool odd = k & 1;
  ps->pm_type = 0x80 | (k & 7);
  ps->bobCycle = k & 0xff;
  ps->pm_flags = 0x8000 | (k & 0xff);
  ps->pm_time = -300 - k % 100;
  VectorSet(ps->velocity, 320, -0.125f * static_cast<float>(k), odd ? -4097.0f : 0.0f);
  ps->weaponTime = -32768 + k % 16;
  ps->weaponDelay = 32767 - k % 16;
  ps->grenadeTimeLeft = odd ? -1 : 0;
  ps->gravity = 800;
  ps->leanf = odd ? 0.5f : 0.0f;
  ps->speed = 0xffff - k % 16;
  ps->delta_angles[0] = 0xffff;
  ps->delta_angles[1] = k & 0xffff;
  ps->delta_angles[2] = 0x8000;
  ps->groundEntityNum = 1022 - (k & 1);
  ps->legsTimer = 0xfffe;
  ps->legsAnim = 0x3ff - (k & 3);
  ps->torsoTimer = k & 0xffff;
  ps->torsoAnim = 0x155;
  ps->movementDir = 0xff - (k & 7);
  ps->eFlags = 0xc00000 | (k & 0xfff);
  ps->eventSequence = k & 0xff;
  for (int i = 0; i < 4; i++) {
    ps->events[i] = (k * 3 + i) & 0xff;
    ps->eventParms[i] = 0xff - i;
  }
  ps->weapons[0] = static_cast<int>(0x80000000u) | k;
  ps->weapons[1] = -1;
  ps->weapon = 0x7f - (k & 3);
  ps->weaponstate = 15 - (k & 7);
  ps->weapAnim = 0x3ff ^ (k & 0xf);
  VectorSet(ps->viewangles, -89.5f, static_cast<float>(k % 360), 0);
  ps->viewheight = odd ? -6 : 26;
  ps->damageEvent = k & 0xff;
  ps->damageYaw = 0xff;
  ps->damagePitch = 0x80;
  ps->damageCount = odd ? 0 : 0xfe;
  VectorSet(ps->mins, -16, -16, -24);
  VectorSet(ps->maxs, 16, 16, 32.5f);
  ps->crouchMaxZ = 16;
  ps->crouchViewHeight = 12.25f;
  ps->standViewHeight = 26;
  ps->deadViewHeight = -16;
  ps->runSpeedScale = 0.8f;
  ps->sprintSpeedScale = 1.1f;
  ps->crouchSpeedScale = 0.25f;
  ps->viewlocked = 0xff;
  ps->viewlocked_entNum = 0xffff - k % 8;
  ps->friction = odd ? 1.0f : 6.0f;
  ps->nextWeapon = 0xfe;
  ps->teamNum = 0x81;
  ps->onFireStart = -k;
  ps->serverCursorHint = 0xff - (k & 1);
  ps->serverCursorHintVal = k & 0xff;
  ps->classWeaponTime = 0x7fffffff - k;
  ps->curWeapHeat = 0xff;
  ps->aimSpreadScale = k & 0xff;
  ps->identifyClient = 0xfd;
  ps->identifyClientHealth = 0x80 | (k & 0x7f);
  ps->aiState = 3 - (k & 3);
  // The arrays: 16-bit entries are signed, powerups take whole words.
  for (int i = 0; i < 16; i++) {
    ps->stats[i] = (i + k) % 3 ? -32768 + i * 1000 + k % 7 : 0;
    if (i) ps->persistant[i] = 32767 - i - k % 5;
    ps->powerups[i] = (i + k) % 4 ? static_cast<int>(0x80000000u) ^ (i << 20) ^ k : 0;
    ps->holdable[i] = odd == (i & 1) ? -i : 0;
  }
  for (int i = 0; i < 64; i++) {
    ps->ammo[i] = (i * 7 + k) % 5 ? 30000 - i * 11 : 0;
    ps->ammoclip[i] = (i + k) % 6 ? -1 - i : 0;
  }
}

void FillFields(int time) {
  if (!syscall_fn(GAMETRAP_CVAR_INTEGER_VALUE, W("tg_fields"))) return;
  const int k = time / 50;
  for (int i = TG_MAX_CLIENTS; i < numEntities; i++) {
    gentity_t *ent = &g_entities[i];
    if (ent->kind == KIND_MOVER || ent->kind == KIND_BROADCAST) FillEntityFields(&ent->r.s, k + i);
  }
  for (int i = 0; i < TG_MAX_CLIENTS && i < maxClients; i++) {
    if (g_clients[i].connected && g_entities[i].kind == KIND_CLIENT) FillPlayerFields(&g_clients[i].ps, k + i);
  }
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------
void RunFrame(int time) {
  levelTime = time;
  TG_WorldFrame(syscall_fn, time);
  for (int i = TG_MAX_CLIENTS; i < numEntities; i++) {
    gentity_t *ent = &g_entities[i];
    if (ent->kind != KIND_MOVER) continue;
    vector3_t origin;
    VectorCopy(ent->base, origin);
    origin[0] += static_cast<float>((time / 100) % 8) * 8;
    SetOrigin(ent, origin);
    Link(ent);
  }
  FillFields(time);
}

// ---------------------------------------------------------------------------
// Console probes
// ---------------------------------------------------------------------------
void PrintTrace(const char *what, const trace_result_t *tr) {
  Print("tg %s fraction=%.4f end=%.2f %.2f %.2f entity=%i startsolid=%i allsolid=%i contents=%i normal=%.2f %.2f %.2f\n",
        what, tr->fraction, tr->endPos[0], tr->endPos[1], tr->endPos[2], tr->entityNum, tr->startSolid, tr->allSolid,
        tr->contents, tr->plane.normal[0], tr->plane.normal[1], tr->plane.normal[2]);
}

// tg_trace sx sy sz ex ey ez [hx hy hz [pass [mask]]]
void Probe_Trace(int trap) {
  vector3_t start, end, half, mins, maxs;
  ArgVector(1, start);
  ArgVector(4, end);
  ArgVector(7, half);
  VectorNegate(half, mins);
  VectorCopy(half, maxs);
  const int pass = ArgInt(10, NO_ENTITY_NUMBER);
  const int mask = ArgInt(11, -1);
  trace_result_t tr;
  memset(&tr, 0xCC, sizeof(tr));
  const bool point = half[0] == 0 && half[1] == 0 && half[2] == 0;
  syscall_fn(trap, W(&tr), W(start), point ? 0 : W(mins), point ? 0 : W(maxs), W(end), pass, mask);
  PrintTrace(trap == GAMETRAP_TRACE ? "trace" : "capsule", &tr);
}

void Probe_Info() {
  for (int i = 0; i < numEntities; i++) {
    const gentity_t *ent = &g_entities[i];
    if (ent->kind == KIND_FREE) continue;
    Print("tg ent %i %s linked=%i solid=%i flags=%i linkcount=%i absmin=%.2f %.2f %.2f absmax=%.2f %.2f %.2f\n", i,
          ent->classname, ent->r.linked, ent->r.s.solid, ent->r.serverFlags, ent->r.linkCount, ent->r.absMin[0],
          ent->r.absMin[1], ent->r.absMin[2], ent->r.absMax[0], ent->r.absMax[1], ent->r.absMax[2]);
  }
  Print("tg info entities=%i tokens=%i mapentities=%i\n", numEntities, mapTokens, mapEntities);
}

// tg_spawn x y z [hx hy hz [contents [flags]]]
void Probe_Spawn() {
  gentity_t *ent = Spawn(KIND_STATIC, "spawned");
  if (!ent) {
    Print("tg spawn failed\n");
    return;
  }
  vector3_t origin, half;
  ArgVector(1, origin);
  half[0] = ArgFloat(4, 8);
  half[1] = ArgFloat(5, 8);
  half[2] = ArgFloat(6, 8);
  VectorNegate(half, ent->r.mins);
  VectorCopy(half, ent->r.maxs);
  ent->r.contents = ArgInt(7, CONTENT_FLAG_SOLID);
  ent->r.serverFlags = ArgInt(8, 0);
  SetOrigin(ent, origin);
  Link(ent);
  Print("tg spawn %i spawned\n", ent->r.s.number);
}

// tg_float op a [b]: sin cos atan2 sqrt floor ceil
void Probe_Float() {
  static const struct {
    const char *name;
    int trap;
  } ops[] = {{"sin", GAMETRAP_SIN},   {"cos", GAMETRAP_COS},     {"atan2", GAMETRAP_ATAN2},
             {"sqrt", GAMETRAP_SQRT}, {"floor", GAMETRAP_FLOOR}, {"ceil", GAMETRAP_CEIL}};
  const char *op = Argv(1);
  for (const auto &o : ops) {
    if (strcmp(op, o.name)) continue;
    const int result = syscall_fn(o.trap, Bits(ArgFloat(2)), Bits(ArgFloat(3)));
    Print("tg float %s bits=0x%08x value=%.7g\n", op, static_cast<unsigned>(result), FromBits(result));
    return;
  }
  Print("tg error unknown float op %s\n", op);
}

void Probe_Memory() {
  char a[16] = "", b[16] = "";
  syscall_fn(GAMETRAP_MEMSET, W(a), 'x', 15);
  a[15] = 0;
  syscall_fn(GAMETRAP_MEMSET, W(b), 0, 16);
  syscall_fn(GAMETRAP_MEMCPY, W(b), W(a), 4);
  char c[8];
  memset(c, 'z', sizeof(c));
  const int dest = syscall_fn(GAMETRAP_STRNCPY, W(c), W("ab"), 6);
  Print("tg mem memset=%s memcpy=%s strncpy=%s,%i,%c sameaddress=%i\n", a, b, c, c[3], c[7], dest == W(c));
}

void Probe_Vectors() {
  vector3_t angles, forward = {}, right = {}, up = {}, perp = {}, snap;
  ArgVector(1, angles);
  syscall_fn(GAMETRAP_ANGLE_VECTORS, W(angles), W(forward), W(right), W(up));
  const vector3_t src = {0, 0, 1};
  syscall_fn(GAMETRAP_PERPENDICULAR_VECTOR, W(perp), W(src));
  VectorSet(snap, 1.5f, 2.5f, -0.6f);
  syscall_fn(GAMETRAP_SNAPVECTOR, W(snap));
  float m1[3][3] = {{1, 2, 3}, {0, 1, 0}, {0, 0, 1}};
  float m2[3][3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  float out[3][3] = {};
  syscall_fn(GAMETRAP_MATRIX_MULTIPLY, W(m1), W(m2), W(out));
  Print("tg vec forward=%.3f %.3f %.3f right=%.3f %.3f %.3f up=%.3f %.3f %.3f perp=%.3f %.3f %.3f "
        "snap=%g %g %g matrix=%g %g %g\n",
        forward[0], forward[1], forward[2], right[0], right[1], right[2], up[0], up[1], up[2], perp[0], perp[1],
        perp[2], snap[0], snap[1], snap[2], out[0][0], out[0][1], out[0][2]);
}

// tg_trap number [words...]: a raw system call with integer words.
void Probe_Trap() {
  int w[12] = {0};
  for (int i = 0; i < 12; i++) w[i] = ArgInt(2 + i);
  const int result =
      syscall_fn(ArgInt(1), w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11]);
  Print("tg trap %i result=%i\n", ArgInt(1), result);
}

void Probe_Box() {
  vector3_t mins, maxs;
  ArgVector(1, mins);
  ArgVector(4, maxs);
  const int capacity = ArgInt(7, MAX_ENTITIES);
  static int list[MAX_ENTITIES];
  const int count = syscall_fn(GAMETRAP_ENTITIES_IN_BOX, W(mins), W(maxs), W(list),
                               capacity < MAX_ENTITIES ? capacity : MAX_ENTITIES);
  char text[TG_TEXT] = "";
  for (int i = 0; i < count && i < 64; i++) {
    char n[16];
    snprintf(n, sizeof(n), " %i", list[i]);
    strncat(text, n, sizeof(text) - strlen(text) - 1);
  }
  Print("tg box count=%i list=%s\n", count, text);
}

void Probe_Tag() {
  const int file = syscall_fn(GAMETRAP_LOAD_TAG, W(Argv(1)));
  float orientation[12] = {0};
  const int found = syscall_fn(GAMETRAP_GET_TAG, 0, file, W(Argv(2)), W(orientation));
  Print("tg tag file=%i found=%i origin=%g %g %g axis0=%g %g %g axis2=%g %g %g\n", file, found, orientation[0],
        orientation[1], orientation[2], orientation[3], orientation[4], orientation[5], orientation[9],
        orientation[10], orientation[11]);
}

void Probe_Binary() {
  static char data[MAX_MESSAGE_LENGTH + 16];
  const int length = ArgInt(2);
  memset(data, 'b', sizeof(data));
  syscall_fn(GAMETRAP_SEND_BINARY_MESSAGE, ArgInt(1), W(data), length);
  Print("tg binary state=%i\n", syscall_fn(GAMETRAP_BINARY_MESSAGE_STATE, ArgInt(1)));
}

void Probe_File() {
  const char *path = Argv(1);
  const char *text = Argv(2);
  int f = 0;
  syscall_fn(GAMETRAP_FS_FOPEN_FILE, W(path), W(&f), FS_MODE_WRITE);
  const int wrote = f ? syscall_fn(GAMETRAP_FS_WRITE, W(text), static_cast<int>(strlen(text)), f) : -1;
  if (f) syscall_fn(GAMETRAP_FS_FCLOSE_FILE, f);
  char back[TG_TEXT] = "";
  f = 0;
  const int length = syscall_fn(GAMETRAP_FS_FOPEN_FILE, W(path), W(&f), FS_MODE_READ);
  if (f && length > 0 && length < TG_TEXT) {
    syscall_fn(GAMETRAP_FS_READ, W(back), length, f);
    back[length] = 0;
  }
  if (f) syscall_fn(GAMETRAP_FS_FCLOSE_FILE, f);
  char list[TG_TEXT] = "";
  const int files = syscall_fn(GAMETRAP_FS_GETFILELIST, W(""), W(".txt"), W(list), TG_TEXT);
  Print("tg file wrote=%i length=%i read=\"%s\" txtfiles=%i\n", wrote, length, back, files);
}

void Probe_Cvar() {
  char text[TG_TEXT] = "", latched[TG_TEXT] = "";
  const char *name = Argv(1);
  syscall_fn(GAMETRAP_CVAR_STRING_BUFFER, W(name), W(text), TG_TEXT);
  syscall_fn(GAMETRAP_CVAR_LATCHED_STRING_BUFFER, W(name), W(latched), TG_TEXT);
  Print("tg cvar %s integer=%i text=\"%s\" latched=\"%s\"\n", name,
        syscall_fn(GAMETRAP_CVAR_INTEGER_VALUE, W(name)), text, latched);
}

void Probe_RegisterCvar() {
  static module_cvar_t vmCvar;
  syscall_fn(GAMETRAP_CVAR_REGISTER, W(&vmCvar), W(Argv(1)), W(Argv(2)), 0);
  syscall_fn(GAMETRAP_CVAR_SET, W(Argv(1)), W(Argv(3)));
  syscall_fn(GAMETRAP_CVAR_UPDATE, W(&vmCvar));
  Print("tg cvarreg text=\"%s\" integer=%i\n", vmCvar.text, vmCvar.integer);
}

void Probe_Time() {
  real_time_t t = {};
  const int seconds = syscall_fn(GAMETRAP_REAL_TIME, W(&t));
  Print("tg time ms=%i real=%i year=%i\n", syscall_fn(GAMETRAP_MILLISECONDS), seconds, t.tm_year + 1900);
}

void Probe_ConfigString() {
  if (!strcmp(Argv(0), "tg_cs_set")) syscall_fn(GAMETRAP_SET_CONFIGSTRING, ArgInt(1), W(Argv(2)));
  char text[TG_TEXT] = "";
  syscall_fn(GAMETRAP_GET_CONFIGSTRING, ArgInt(1), W(text), TG_TEXT);
  Print("tg cs %i \"%s\"\n", ArgInt(1), text);
}

void Probe_Userinfo() {
  if (!strcmp(Argv(0), "tg_setuserinfo")) syscall_fn(GAMETRAP_SET_USERINFO, ArgInt(1), W(Argv(2)));
  char text[TG_TEXT] = "";
  syscall_fn(GAMETRAP_GET_USERINFO, ArgInt(1), W(text), TG_TEXT);
  Print("tg userinfo %i \"%s\"\n", ArgInt(1), text);
}

void Probe_Serverinfo() {
  char text[TG_TEXT] = "";
  syscall_fn(GAMETRAP_GET_SERVERINFO, W(text), TG_TEXT);
  Print("tg serverinfo %s\n", text);
}

void Probe_Contact() {
  gentity_t *ent = EntityArg(1);
  if (!ent) return;
  vector3_t mins, maxs;
  ArgVector(2, mins);
  ArgVector(5, maxs);
  const int trap = ArgInt(8) ? GAMETRAP_ENTITY_CONTACT_CAPSULE : GAMETRAP_ENTITY_CONTACT;
  Print("tg contact %i\n", syscall_fn(trap, W(mins), W(maxs), W(ent)));
}

void Probe_Usercmd() {
  user_cmd_t cmd;
  memset(&cmd, 0, sizeof(cmd));
  syscall_fn(GAMETRAP_GET_USERCMD, ArgInt(1), W(&cmd));
  Print("tg usercmd time=%i moves=%i %i %i\n", cmd.cmdTime, cmd.cmdSignedBytes[0], cmd.cmdSignedBytes[1],
        cmd.cmdSignedBytes[2]);
}

void Probe_Scores() {
  for (int i = 0; i < TG_MAX_CLIENTS && i < maxClients; i++) {
    if (!g_clients[i].connected) continue;
    const gentity_t *ent = &g_entities[i];
    Print("tg score %i %i origin=%.2f %.2f %.2f\n", i, g_clients[i].ps.persistant[0], ent->r.worldOrigin[0],
          ent->r.worldOrigin[1], ent->r.worldOrigin[2]);
  }
  Print("tg scores done\n");
}

void PrintWords(const char *prefix, const void *record, int first, int count) {
  char text[TG_TEXT];
  int length = snprintf(text, sizeof(text), "%s", prefix);
  for (int i = first; i < first + count && length < TG_TEXT - 10; i++) {
    unsigned word;
    memcpy(&word, static_cast<const char *>(record) + i * 4, sizeof(word));
    length += snprintf(text + length, sizeof(text) - length, " %08x", word);
  }
  Print("%s\n", text);
}

// tg_states client: the words of every linked entity's state and of the
// client's player state, with the level time they belong to.
void Probe_States() {
  const int clientNum = ArgInt(1, -1);
  if (clientNum < 0 || clientNum >= TG_MAX_CLIENTS || clientNum >= maxClients) {
    Print("tg error bad client %i\n", clientNum);
    return;
  }
  Print("tg states begin time=%i client=%i\n", levelTime, clientNum);
  constexpr int entityWords = sizeof(entity_state_t) / 4;
  constexpr int playerWords = sizeof(player_state_t) / 4;
  char prefix[64];
  for (int i = 0; i < numEntities; i++) {
    const gentity_t *ent = &g_entities[i];
    if (ent->kind == KIND_FREE || !ent->r.linked) continue;
    snprintf(prefix, sizeof(prefix), "tg state entity %i", i);
    PrintWords(prefix, &ent->r.s, 0, entityWords);
  }
  for (int first = 0; first < playerWords; first += 64) {
    snprintf(prefix, sizeof(prefix), "tg state player %i %i", clientNum, first);
    PrintWords(prefix, &g_clients[clientNum].ps, first, playerWords - first < 64 ? playerWords - first : 64);
  }
  Print("tg states end\n");
}

// Trap 208 with a text, a flag word, the spawn point and zero angles. The
// text is copied first: the hook may run client commands, whose argument
// reads reuse the probe's argument buffers.
void CallBotHook(const char *text, int flags) {
  char hookText[TG_TEXT];
  snprintf(hookText, sizeof(hookText), "%s", text);
  vector3_t origin, angles = {0, 0, 0};
  VectorCopy(spawnOrigin, origin);
  const int result = syscall_fn(GAMETRAP_BOTLIB_TEST, flags, W(hookText), W(origin), W(angles));
  Print("tg bothook %s result=%i\n", hookText, result);
}

// ---------------------------------------------------------------------------
// The bot library ("tg_botlib")
// ---------------------------------------------------------------------------
void BotlibSource(const char *file) {
  const int handle = syscall_fn(GAMETRAP_BOTLIB_SOURCE_FIRST, W(file));
  Print("tg botlib source %i\n", handle);
  if (!handle) return;
  static tg_bot_token_t token;
  bool unread = false;
  while (syscall_fn(GAMETRAP_BOTLIB_SOURCE_FIRST + 2, handle, W(&token))) {
    Print("tg botlib token %i %i %i %g %i %i %s\n", token.type, token.subtype, token.intvalue, token.floatvalue,
          token.line, token.linescrossed, token.string);
    if (!unread) {
      syscall_fn(GAMETRAP_BOTLIB_SOURCE_FIRST + 4, handle);
      unread = true;
    }
  }
  char name[TG_TEXT] = "";
  int line = -1;
  const int found = syscall_fn(GAMETRAP_BOTLIB_SOURCE_FIRST + 3, handle, W(name), W(&line));
  Print("tg botlib file %i %s %i\n", found, name, line);
  Print("tg botlib free %i\n", syscall_fn(GAMETRAP_BOTLIB_SOURCE_FIRST + 1, handle));
}

void Probe_Botlib() {
  // Arguments are copied first: the library may run client commands, whose
  // argument reads reuse the probe's argument buffers.
  char what[64], text[TG_TEXT];
  snprintf(what, sizeof(what), "%s", Argv(1));
  snprintf(text, sizeof(text), "%s", Argv(2));
  if (!strcmp(what, "setup")) {
    Print("tg botlib setup %i\n", syscall_fn(GAMETRAP_BOTLIB_SETUP));
  } else if (!strcmp(what, "shutdown")) {
    Print("tg botlib shutdown %i\n", syscall_fn(GAMETRAP_BOTLIB_SHUTDOWN));
  } else if (!strcmp(what, "var")) {
    char value[TG_TEXT];
    snprintf(value, sizeof(value), "%s", Argv(3));
    Print("tg botlib var %i\n", syscall_fn(GAMETRAP_BOTLIB_LIBVAR_SET, W(text), W(value)));
  } else if (!strcmp(what, "get")) {
    char value[TG_TEXT];
    memset(value, '#', sizeof(value));
    value[sizeof(value) - 1] = 0;
    const int result = syscall_fn(GAMETRAP_BOTLIB_LIBVAR_GET, W(text), W(value), ArgInt(3, TG_TEXT));
    Print("tg botlib get %i \"%s\"\n", result, value);
  } else if (!strcmp(what, "define")) {
    Print("tg botlib define %i\n", syscall_fn(GAMETRAP_BOTLIB_DEFINE, W(text)));
  } else if (!strcmp(what, "frame")) {
    Print("tg botlib frame %i\n", syscall_fn(GAMETRAP_BOTLIB_START_FRAME, Bits(ArgFloat(2))));
  } else if (!strcmp(what, "loadmap")) {
    Print("tg botlib loadmap %i\n", syscall_fn(GAMETRAP_BOTLIB_LOAD_MAP, Argc() > 2 ? W(text) : 0));
  } else if (!strcmp(what, "entity")) {
    static int state[64];
    Print("tg botlib entity %i\n", syscall_fn(GAMETRAP_BOTLIB_UPDATE_ENTITY, ArgInt(2), W(state)));
  } else if (!strcmp(what, "act")) {
    const int trap = ArgInt(2);
    const int client = ArgInt(3);
    char actionText[TG_TEXT];
    snprintf(actionText, sizeof(actionText), "%s", Argv(4));
    syscall_fn(trap, client, W(actionText));
    Print("tg botlib act %i done\n", trap);
  } else if (!strcmp(what, "move")) {
    vector3_t dir;
    ArgVector(3, dir);
    syscall_fn(GAMETRAP_BOTLIB_ACTION_FIRST + 24, ArgInt(2), W(dir), Bits(ArgFloat(6)));
    Print("tg botlib move done\n");
  } else if (!strcmp(what, "view")) {
    vector3_t angles;
    ArgVector(3, angles);
    syscall_fn(GAMETRAP_BOTLIB_ACTION_FIRST + 25, ArgInt(2), W(angles));
    Print("tg botlib view done\n");
  } else if (!strcmp(what, "weapon")) {
    syscall_fn(GAMETRAP_BOTLIB_ACTION_FIRST + 8, ArgInt(2), ArgInt(3));
    Print("tg botlib weapon done\n");
  } else if (!strcmp(what, "input")) {
    tg_bot_input_t in;
    memset(&in, 0x55, sizeof(in));
    syscall_fn(GAMETRAP_BOTLIB_ACTION_FIRST + 28, ArgInt(2), Bits(ArgFloat(3)), W(&in));
    Print("tg botlib input think=%g dir=%g %g %g speed=%g view=%g %g %g flags=%i weapon=%i\n", in.thinktime,
          in.dir[0], in.dir[1], in.dir[2], in.speed, in.viewangles[0], in.viewangles[1], in.viewangles[2],
          in.actionflags, in.weapon);
  } else if (!strcmp(what, "reset")) {
    syscall_fn(GAMETRAP_BOTLIB_ACTION_FIRST + 29, ArgInt(2), 0);
    Print("tg botlib reset done\n");
  } else if (!strcmp(what, "source")) {
    BotlibSource(text);
  } else if (!strcmp(what, "contents")) {
    vector3_t point;
    ArgVector(2, point);
    Print("tg botlib contents %i\n", syscall_fn(GAMETRAP_BOTLIB_NAV_FIRST + 10, W(point)));
  } else if (!strcmp(what, "bsp")) {
    const int ent = ArgInt(2);
    char key[TG_TEXT], value[TG_TEXT];
    snprintf(key, sizeof(key), "%s", Argv(3));
    memset(value, '#', sizeof(value));
    value[sizeof(value) - 1] = 0;
    const int next = syscall_fn(GAMETRAP_BOTLIB_NAV_FIRST + 11, ent);
    const int found = syscall_fn(GAMETRAP_BOTLIB_NAV_FIRST + 12, ent, W(key), W(value), ArgInt(4, TG_TEXT));
    vector3_t v;
    const int vfound = syscall_fn(GAMETRAP_BOTLIB_NAV_FIRST + 13, ent, W(key), W(v));
    float f;
    const int ffound = syscall_fn(GAMETRAP_BOTLIB_NAV_FIRST + 14, ent, W(key), W(&f));
    int i;
    const int ifound = syscall_fn(GAMETRAP_BOTLIB_NAV_FIRST + 15, ent, W(key), W(&i));
    Print("tg botlib bsp next=%i value=%i \"%s\" vector=%i %g %g %g float=%i %g int=%i %i\n", next, found, value,
          vfound, v[0], v[1], v[2], ffound, f, ifound, i);
  } else if (TG_NavpredictCommand(syscall_fn, what)) {
  } else if (TG_NavprobeCommand(syscall_fn, what)) {
  } else if (TG_BotAICommand(syscall_fn, what)) {
  } else if (TG_RoutingCommand(syscall_fn, what)) {
  } else if (TG_TacticalCommand(syscall_fn, what)) {
  } else if (TG_GoalAICommand(syscall_fn, what)) {
  } else if (TG_FeatureMapCommand(syscall_fn, what)) {
  } else if (TG_MoveprobeCommand(syscall_fn, what)) {
  } else if (TG_WorldCommand(syscall_fn, what)) {
  } else if (TG_BotsCommand(syscall_fn, what)) {
  } else {
    Print("tg botlib unknown %s\n", what);
  }
}

// Words may be addresses: the sum wraps (unsigned) instead of overflowing.
int BotQuestion(int kind, int w1, int w2, int w3, int w4, int w5) {
  return static_cast<int>(kind * 100000u + w1 * 10000u + w2 * 1000u + w3 * 100u + w4 * 10u + static_cast<unsigned>(w5));
}

// Probe commands; each prints one or more "tg ..." lines.
bool ConsoleCommand() {
  const char *cmd = Argv(0);
  if (!strcmp(cmd, "tg_info")) {
    Probe_Info();
  } else if (!strcmp(cmd, "tg_spawn")) {
    Probe_Spawn();
  } else if (!strcmp(cmd, "tg_move")) {
    gentity_t *ent = EntityArg(1);
    if (!ent) return true;
    vector3_t origin;
    ArgVector(2, origin);
    SetOrigin(ent, origin);
    Link(ent);
    Print("tg moved %i linked=%i\n", ent->r.s.number, ent->r.linked);
  } else if (!strcmp(cmd, "tg_unlink")) {
    gentity_t *ent = EntityArg(1);
    if (!ent) return true;
    Unlink(ent);
    Print("tg unlinked %i linked=%i\n", ent->r.s.number, ent->r.linked);
  } else if (!strcmp(cmd, "tg_trace")) {
    Probe_Trace(GAMETRAP_TRACE);
  } else if (!strcmp(cmd, "tg_capsule")) {
    Probe_Trace(GAMETRAP_TRACE_CAPSULE);
  } else if (!strcmp(cmd, "tg_contents")) {
    vector3_t p;
    ArgVector(1, p);
    Print("tg contents %i\n", syscall_fn(GAMETRAP_POINT_CONTENTS, W(p), ArgInt(4, NO_ENTITY_NUMBER)));
  } else if (!strcmp(cmd, "tg_pvs")) {
    vector3_t a, b;
    ArgVector(1, a);
    ArgVector(4, b);
    Print("tg pvs %i %i\n", syscall_fn(GAMETRAP_IN_PVS, W(a), W(b)),
          syscall_fn(GAMETRAP_IN_PVS_IGNORE_PORTALS, W(a), W(b)));
  } else if (!strcmp(cmd, "tg_portal")) {
    gentity_t *ent = EntityArg(1);
    if (!ent) return true;
    syscall_fn(GAMETRAP_ADJUST_AREA_PORTAL_STATE, W(ent), ArgInt(2));
    Print("tg portal %i %i\n", ent->r.s.number, ArgInt(2));
  } else if (!strcmp(cmd, "tg_areas")) {
    Print("tg areas %i\n", syscall_fn(GAMETRAP_AREAS_CONNECTED, ArgInt(1), ArgInt(2)));
  } else if (!strcmp(cmd, "tg_box")) {
    Probe_Box();
  } else if (!strcmp(cmd, "tg_contact")) {
    Probe_Contact();
  } else if (!strcmp(cmd, "tg_cs_set") || !strcmp(cmd, "tg_cs_get")) {
    Probe_ConfigString();
  } else if (!strcmp(cmd, "tg_userinfo") || !strcmp(cmd, "tg_setuserinfo")) {
    Probe_Userinfo();
  } else if (!strcmp(cmd, "tg_serverinfo")) {
    Probe_Serverinfo();
  } else if (!strcmp(cmd, "tg_tag")) {
    Probe_Tag();
  } else if (!strcmp(cmd, "tg_binary")) {
    Probe_Binary();
  } else if (!strcmp(cmd, "tg_binstate")) {
    Print("tg binstate %i\n", syscall_fn(GAMETRAP_BINARY_MESSAGE_STATE, ArgInt(1)));
  } else if (!strcmp(cmd, "tg_trap")) {
    Probe_Trap();
  } else if (!strcmp(cmd, "tg_float")) {
    Probe_Float();
  } else if (!strcmp(cmd, "tg_mem")) {
    Probe_Memory();
  } else if (!strcmp(cmd, "tg_vec")) {
    Probe_Vectors();
  } else if (!strcmp(cmd, "tg_file")) {
    Probe_File();
  } else if (!strcmp(cmd, "tg_cvar")) {
    Probe_Cvar();
  } else if (!strcmp(cmd, "tg_cvarreg")) {
    Probe_RegisterCvar();
  } else if (!strcmp(cmd, "tg_time")) {
    Probe_Time();
  } else if (!strcmp(cmd, "tg_usercmd")) {
    Probe_Usercmd();
  } else if (!strcmp(cmd, "tg_scores")) {
    Probe_Scores();
  } else if (!strcmp(cmd, "tg_say")) {
    syscall_fn(GAMETRAP_SEND_SERVER_COMMAND, ArgInt(1, -1), W(Argv(2)));
    Print("tg said\n");
  } else if (!strcmp(cmd, "tg_drop")) {
    syscall_fn(GAMETRAP_DROP_CLIENT, ArgInt(1), W(Argv(2)), ArgInt(3));
    Print("tg dropped\n");
  } else if (!strcmp(cmd, "tg_exec")) {
    syscall_fn(GAMETRAP_SEND_CONSOLE_COMMAND, EXEC_WHEN_APPEND, W(Argv(1)));
  } else if (!strcmp(cmd, "tg_error")) {
    syscall_fn(GAMETRAP_ERROR, W(Argv(1)));
  } else if (!strcmp(cmd, "tg_botsetup")) {
    Print("tg botsetup %i\n", syscall_fn(GAMETRAP_BOTLIB_SETUP));
  } else if (!strcmp(cmd, "tg_botframes")) {
    Print("tg botframes %i\n", botFrames);
  } else if (!strcmp(cmd, "tg_poly")) {
    const vector3_t points[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Print("tg poly %i\n", syscall_fn(GAMETRAP_DEBUG_POLYGON_CREATE, 4, ArgInt(1, 3), W(points)));
  } else if (!strcmp(cmd, "tg_states")) {
    Probe_States();
  } else if (!strcmp(cmd, "tg_bothook")) {
    CallBotHook(Argv(1), ArgInt(2, -1));
  } else if (!strcmp(cmd, "tg_botlib")) {
    Probe_Botlib();
  } else {
    return false;
  }
  return true;
}

}  // namespace

gentity_t g_entities[MAX_ENTITIES];
gclient_t g_clients[TG_MAX_CLIENTS];

int TG_NumEntities() { return numEntities; }
int TG_LevelTime() { return levelTime; }
int TG_MaxClients() { return maxClients > 0 && maxClients <= TG_MAX_CLIENTS ? maxClients : TG_MAX_CLIENTS; }
const float *TG_SpawnOrigin() { return spawnOrigin; }
gentity_t *TG_Spawn(int kind, const char *classname) { return Spawn(kind, classname); }
void TG_SetOrigin(gentity_t *ent, const vector3_t origin) { SetOrigin(ent, origin); }
void TG_Link(gentity_t *ent) { Link(ent); }
void TG_Unlink(gentity_t *ent) { Unlink(ent); }
const char *TG_SpawnValue(const tg_spawn_pairs_t *pairs, const char *key, const char *fallback) {
  return Value(pairs, key, fallback);
}
void TG_ParseVector(const char *text, vector3_t v) { ParseVector(text, v); }
int TG_ClientConnect(int clientNum, int firstTime, int isBot) { return ClientConnect(clientNum, firstTime, isBot); }
void TG_ClientBegin(int clientNum) { ClientBegin(clientNum); }

extern "C" {

__attribute__((visibility("default"))) void dllEntry(int (*syscallptr)(int, ...)) { syscall_fn = syscallptr; }

__attribute__((visibility("default"))) int vmMain(int command, int arg0, int arg1, int arg2, int arg3, int arg4,
                                                  int, int, int, int, int, int, int) {
  switch (command) {
    case GAMECALL_INIT:
      memset(g_entities, 0, sizeof(g_entities));
      levelTime = arg0;
      botFrames = 0;
      maxClients = syscall_fn(GAMETRAP_CVAR_INTEGER_VALUE, W("sv_maxclients"));
      if (!arg2) memset(g_clients, 0, sizeof(g_clients));
      VectorClear(spawnOrigin);
      numEntities = TG_MAX_CLIENTS;  // entities 0..63 belong to the clients
      Locate();
      SpawnMapEntities();
      UpdateP();
      Print("tg init time=%i restart=%i tokens=%i mapentities=%i entities=%i\n", arg0, arg2, mapTokens, mapEntities,
            numEntities);
      {
        char hook[TG_TEXT] = "";
        syscall_fn(GAMETRAP_CVAR_STRING_BUFFER, W("tg_inithook"), W(hook), TG_TEXT);
        if (hook[0]) CallBotHook(hook, -1);
      }
      botlibSetUp = syscall_fn(GAMETRAP_CVAR_INTEGER_VALUE, W("tg_botlibinit")) != 0;
      TG_BotAIInit(syscall_fn);
      if (botlibSetUp && arg2) {
        // A map restart keeps the library set up and restarts its map in
        // place (the module itself was loaded again).
        Print("tg botlib restart %i\n", syscall_fn(GAMETRAP_BOTLIB_LOAD_MAP, 0));
      } else if (botlibSetUp) {
        Print("tg botlib setup %i\n", syscall_fn(GAMETRAP_BOTLIB_SETUP));
        TG_NavpredictInit(syscall_fn);
        TG_NavprobeInit(syscall_fn);
      }
      TG_BotsInit(syscall_fn, arg0, arg2);
      return 0;
    case GAMECALL_SHUTDOWN:
      Print("tg shutdown restart=%i\n", arg0);
      TG_BotsShutdown(syscall_fn, arg0);
      if (botlibSetUp && !arg0) {
        Print("tg botlib shutdown %i\n", syscall_fn(GAMETRAP_BOTLIB_SHUTDOWN));
        botlibSetUp = false;
      }
      return 0;
    case GAMECALL_CLIENT_CONNECT:
      return ClientConnect(arg0, arg1, arg2);
    case GAMECALL_CLIENT_BEGIN:
      ClientBegin(arg0);
      return 0;
    case GAMECALL_USERINFO_CHANGED:
      return 0;
    case GAMECALL_CLIENT_DISCONNECT:
      ClientDisconnect(arg0);
      return 0;
    case GAMECALL_CLIENT_COMMAND:
      ClientCommand(arg0);
      return 0;
    case GAMECALL_CLIENT_THINK:
      ClientThink(arg0);
      return 0;
    case GAMECALL_RUN_FRAME:
      RunFrame(arg0);
      TG_NavprobeFrame(syscall_fn, arg0);
      return 0;
    case GAMECALL_CONSOLE_COMMAND:
      return ConsoleCommand() ? 1 : 0;
    case GAMECALL_SNAPSHOT_FILTER:
      return arg0 >= 0 && arg0 < numEntities && g_entities[arg0].kind == KIND_FILTERED ? 0 : 1;
    case GAMECALL_BOT_FRAME:
      botFrames++;
      TG_BotsFrame(syscall_fn, arg0);
      return 0;
    case GAMECALL_BOT_VISIBLE_FROM_POS:
      return TG_TacticalSight(syscall_fn, arg2, BotQuestion(1, arg0, arg1, arg2, arg3, arg4));
    case GAMECALL_BOT_CHECK_ATTACK_AT_POS:
      return BotQuestion(2, arg0, arg1, arg2, arg3, arg4);
    case GAMECALL_BINARY_MESSAGE: {
      const unsigned char *data = reinterpret_cast<const unsigned char *>(static_cast<intptr_t>(arg1));
      Print("tg binary from %i length=%i first=%i\n", arg0, arg2, arg2 > 0 && data ? data[0] : -1);
      return 0;
    }
    default:
      return -1;
  }
}
}
