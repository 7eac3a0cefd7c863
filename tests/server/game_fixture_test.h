// Helpers for the game-call and world tests: a server with client slots, a
// map generated from a scene, and a game entity array declared to the
// server as a game module would declare it.
#pragma once

#include <string>

#include "server/game_api.h"
#include "server/server_local.h"

// A game entity as a module lays it out: the shared part first, then the
// module's own fields (so the stride is larger than the shared record).
struct test_gentity_t {
  shared_entity_t r;
  int moduleWords[3];
};

extern test_gentity_t testEntities[MAX_ENTITIES];
extern game_client_t testClients[MAX_CLIENTS];

// Hunk, cvars and maxClients zeroed client slots; sv cleared.
void ServerTestEnv(int maxClients = 4);

// Runs tools/fixtures/make_map.py on a scene (JSON) and loads the result as
// the collision map, then builds the world tree. Returns false when the
// generator failed.
bool LoadServerMap(const std::string &sceneJson);

// Declares entities 0..count-1 of testEntities (all zero, numbered, owner
// NO_ENTITY_NUMBER) and the client array.
void DeclareEntities(int count);

// Entity n with a box, contents and origin, linked.
shared_entity_t *LinkBox(int n, const vector3_t origin, const vector3_t mins, const vector3_t maxs, int contents);

// A scene with one floor brush: x -511..511, y -255..255, z -64..0, so the
// world model's bounds are x -512..512, y -256..256 (root split on x at 0).
extern const char kFloorScene[];
