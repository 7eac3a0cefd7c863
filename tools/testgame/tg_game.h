// The test game module's entity and client records and what its source
// files share of them: the arrays the server reads, spawning and linking,
// and the hooks through which the world's entities (tg_world.cpp) and the
// bots (tg_bots.cpp) take part in the map's spawn, the frames and the
// clients' moves.
#pragma once

#include "server/game_api.h"
#include "tg_common.h"

constexpr int TG_MAX_CLIENTS = 64;                 // entities 0..63 belong to the clients
constexpr int TG_MAX_ENTITIES = MAX_ENTITIES - 2;  // 1022 and 1023 are reserved

enum tg_entity_kind_t {
  KIND_FREE,
  KIND_CLIENT,
  KIND_MOVER,      // moves back and forth along x every frame
  KIND_BROADCAST,  // sent to every client
  KIND_NOCLIENT,   // never sent
  KIND_FILTERED,   // refused by the snapshot filter
  KIND_STATIC,     // any other map entity, and those spawned by tg_spawn
  KIND_WORLD,      // an entity the world's code runs (tg_world.cpp)
};

// The server reads the shared part from the start of each record.
struct gentity_t {
  shared_entity_t r;
  int kind;
  char classname[64];
  vector3_t base;  // a mover's rest position
  int world;       // the world code's own record for a KIND_WORLD entity
};

struct gclient_t {
  player_state_t ps;
  int connected;
  int isBot;
  char name[64];
};

// One map entity's keys and values, as the spawn reads them.
struct tg_spawn_pairs_t {
  int count;
  char keys[32][64];
  char values[32][1024];
};

extern gentity_t g_entities[MAX_ENTITIES];
extern gclient_t g_clients[TG_MAX_CLIENTS];

int TG_NumEntities();
int TG_LevelTime();
int TG_MaxClients();
const float *TG_SpawnOrigin();  // the map's info_player_start
// A new entity of the kind, numbered after the last; nullptr when full.
gentity_t *TG_Spawn(int kind, const char *classname);
void TG_SetOrigin(gentity_t *ent, const vector3_t origin);
void TG_Link(gentity_t *ent);
void TG_Unlink(gentity_t *ent);
const char *TG_SpawnValue(const tg_spawn_pairs_t *pairs, const char *key, const char *fallback);
void TG_ParseVector(const char *text, vector3_t v);
// The game's own client connect (0 or a refusal text's word) and begin, for the bots it adds.
int TG_ClientConnect(int clientNum, int firstTime, int isBot);
void TG_ClientBegin(int clientNum);

// The world's entities (tg_world.cpp).
// Called for every map entity before the plain spawn; true when the world
// took the entity (it spawned it or chose to skip it).
bool TG_WorldSpawn(tg_syscall_t syscall, const tg_spawn_pairs_t *pairs);
// Every game frame, before the frame's other work: movers, respawns.
void TG_WorldFrame(tg_syscall_t syscall, int levelTime);
// After a client's move: the triggers and items its box touches.
void TG_WorldTouch(tg_syscall_t syscall, int clientNum);
// Sub-commands of "tg_botlib" that the world answers; false when not its own.
bool TG_WorldCommand(tg_syscall_t syscall, const char *sub);
// The bit of ps.eFlags that each teleport of a client toggles.
constexpr int TG_EF_TELEPORT_BIT = 0x4;

// The bots (tg_bots.cpp).
// At the end of the init call (restart: a map restart).
void TG_BotsInit(tg_syscall_t syscall, int levelTime, int restart);
// At the shutdown call, before the library is shut down.
void TG_BotsShutdown(tg_syscall_t syscall, int restart);
// The server's bot frame.
void TG_BotsFrame(tg_syscall_t syscall, int levelTime);
// A client's move: true when the client is a bot and its own movement ran.
bool TG_BotsThink(tg_syscall_t syscall, int clientNum, const user_cmd_t *cmd);
void TG_BotsClientDisconnect(tg_syscall_t syscall, int clientNum);
// Sub-commands of "tg_botlib" that the bots answer; false when not their own.
bool TG_BotsCommand(tg_syscall_t syscall, const char *sub);
// A client took an item entity (tg_world.cpp calls it, the bots keep count).
void TG_BotsPickup(int client, int entity, const char *classname);
