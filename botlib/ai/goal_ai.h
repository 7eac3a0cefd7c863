// The goal AI: the items of the level matched against an item config file
// read at library set-up, items dropped during play, the named map
// locations and camp spots, and per-bot goal states (a goal stack, goals to
// avoid for a while, fuzzy item weights) with the long-term and nearby item
// choices.
#pragma once

#include <cstddef>

#include "botlib/struct_reader.h"
#include "shared/y_vector.h"

constexpr int MAX_GOALSTATES = 64;
constexpr int MAX_GOALSTACK = 8;  // entry 0 is never used
constexpr int MAX_AVOIDGOALS = 64;
// Upper bounds of "max_iteminfo" and "max_levelitems".
constexpr int MAX_ITEMINFO_LIMIT = 4096;
constexpr int MAX_LEVELITEMS_LIMIT = 4096;

constexpr int GOAL_FLAG_ITEM = 0x1;
constexpr int GOAL_FLAG_NO_SLOWDOWN = 0x4;
constexpr int GOAL_FLAG_DEBUG = 0x20;

// A goal, laid out as the game module lays it out.
struct bot_goal_record_t {
  vector3_t origin;
  int areanum;
  vector3_t mins, maxs;
  int entitynum;
  int number;
  int flags;
  int iteminfo;
  int spare[2];
};
static_assert(sizeof(bot_goal_record_t) == 64, "bot_goal_record_t is a 64-byte record");

// One item description of the item config; the fields from "name" on are
// read by the structure reader at these offsets.
struct item_info_t {
  char classname[32];
  char name[MAX_STRINGFIELD];
  char model[MAX_STRINGFIELD];
  int modelindex;
  int type;
  int index;
  float respawntime;
  vector3_t mins;
  vector3_t maxs;
  int number;
};
static_assert(offsetof(item_info_t, name) == 32 && offsetof(item_info_t, model) == 112 &&
                  offsetof(item_info_t, modelindex) == 192 && offsetof(item_info_t, respawntime) == 204 &&
                  offsetof(item_info_t, mins) == 208 && offsetof(item_info_t, maxs) == 220,
              "item_info_t fields lie where the item config reader writes them");
static_assert(sizeof(item_info_t) == 236, "item_info_t is a 236-byte record");

struct item_config_t {
  int numiteminfo;
  item_info_t *iteminfo;
};

struct level_item_t {
  int number;
  int iteminfo;
  int notteam, notfree, notsingle;
  vector3_t origin;
  int goalareanum;
  vector3_t goalorigin;
  int entitynum;
  float timeout;
  level_item_t *prev, *next;
};

struct map_location_t {
  vector3_t origin;
  int areanum;
  char name[128];
  map_location_t *next;
};

struct camp_spot_t {
  vector3_t origin;
  int areanum;
  char name[128];
  float range, weight, wait, random;
  camp_spot_t *next;
};

struct weight_config_t;

struct goal_state_t {
  weight_config_t *itemweightconfig;
  int *itemweightindex;
  // The item config load the index was built for and its length: an
  // index built for an earlier config is not used.
  int itemweightfor;
  int numitemweights;
  int client;
  int lastreachabilityarea;
  bot_goal_record_t goalstack[MAX_GOALSTACK];
  int goalstacktop;
  int avoidgoals[MAX_AVOIDGOALS];
  float avoidgoaltimes[MAX_AVOIDGOALS];
};

// Reads an item config into one block; none after any error.
item_config_t *LoadItemConfig(const char *filename);
// For tests: the config read at set-up, the level items (newest first),
// the map's item count, the camp spots and map locations, a goal state.
item_config_t *CurrentItemConfig();
level_item_t *LevelItems();
int NumLevelItems();
camp_spot_t *CampSpots();
map_location_t *MapLocations();
goal_state_t *GoalStateForTest(int handle);
