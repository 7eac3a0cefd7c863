/*
 * Builds the small server world the tests run in: zeroed client slots, two static arrays of
 * entities and clients, and a collision map that a Python script makes from a JSON scene.
 * ServerTestEnv goes first, since it wipes sv and both arrays; LoadServerMap then builds the world
 * tree, DeclareEntities gives the server the arrays, and LinkBox needs both. The arrays and slots
 * are reused from test to test.
 */
#include "game_fixture_test.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "collision/cm_local.h"
#include "test_env.h"

test_gentity_t testEntities[MAX_ENTITIES];
game_client_t testClients[MAX_CLIENTS];

const char kFloorScene[] = R"({
  "brushes": [{"mins": [-511, -255, -64], "maxs": [511, 255, 0]}],
  "entities": [{"classname": "worldspawn"}]
})";

namespace {

const std::string &ScratchDir() {
  static std::string dir;
  if (dir.empty()) {
    char pattern[] = "/tmp/svtestXXXXXX";
    if (!mkdtemp(pattern)) abort();
    dir = pattern;
    // The handler is registered after dir was constructed, so it runs before dir is destroyed.
    atexit([] { (void)!system(("rm -rf '" + dir + "'").c_str()); });
  }
  return dir;
}

std::string MakeMapFile(const std::string &sceneJson) {
  static int serial;
  const std::string base = ScratchDir() + "/scene" + std::to_string(serial++);
  std::ofstream(base + ".json") << sceneJson;
  const std::string cmd =
      "python3 '" OV_SOURCE_DIR "/tools/fixtures/make_map.py' '" + base + ".json' '" + base + ".bsp'";
  // An empty result tells LoadServerMap that the script failed.
  if (system(cmd.c_str()) != 0) return std::string();
  std::ifstream in(base + ".bsp", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

void ServerTestEnv(int maxClients) {
  TestEnv_InitHunk(32);
  Cvar_Get("cm_noAreas", "0", CVF_CHEAT);
  Cvar_Get("cm_noCurves", "0", CVF_CHEAT);
  Cvar_Get("cm_optimize", "1", CVF_CHEAT);
  com_dedicated = Cvar_Get("dedicated", "1", 0);
  sv_maxclients = Cvar_Get("sv_maxclients", "4", 0);
  Cvar_Set("sv_maxclients", va("%i", maxClients));
  sv_gametype = Cvar_Get("g_gametype", "0", 0);

  static client_slot_t *slots;
  static int slotCount;
  // The array only grows; zeroing all slotCount slots below leaves nothing stale beyond a smaller
  // maxClients.
  if (slotCount < maxClients) {
    free(slots);
    slots = static_cast<client_slot_t *>(calloc(static_cast<size_t>(maxClients), sizeof(client_slot_t)));
    slotCount = maxClients;
  }
  memset(slots, 0, sizeof(client_slot_t) * static_cast<size_t>(slotCount));
  svs.clients = slots;
  memset(&sv, 0, sizeof(sv));
  memset(testEntities, 0, sizeof(testEntities));
  memset(testClients, 0, sizeof(testClients));
}

bool LoadServerMap(const std::string &sceneJson) {
  const std::string data = MakeMapFile(sceneJson);
  if (data.empty()) return false;
  Hunk_Clear();
  CM_ClearMap();
  int checksum = 0;
  CM_LoadMapFromBuffer("maps/test.bsp", data.data(), static_cast<int>(data.size()), 0, &checksum);
  SV_ClearWorld();
  return true;
}

void DeclareEntities(int count) {
  for (int i = 0; i < count; i++) {
    testEntities[i].r.s.number = i;
    // Zero would name entity 0 as the owner.
    testEntities[i].r.owner = NO_ENTITY_NUMBER;
  }
  SV_LocateGameData(&testEntities[0].r, count, sizeof(test_gentity_t), testClients, sizeof(game_client_t));
}

shared_entity_t *LinkBox(int n, const vector3_t origin, const vector3_t mins, const vector3_t maxs, int contents) {
  shared_entity_t *ent = &testEntities[n].r;
  VectorCopy(origin, ent->worldOrigin);
  VectorCopy(mins, ent->mins);
  VectorCopy(maxs, ent->maxs);
  ent->contents = contents;
  // Linking comes last because it works from the origin and box set above.
  SV_LinkEntity(ent);
  return ent;
}
