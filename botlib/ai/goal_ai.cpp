// Item descriptions, level items, dropped items, map locations, camp spots,
// goal states with their goal stacks and avoid lists, and the long-term and
// nearby item choices.
#include "botlib/ai/goal_ai.h"

#include <climits>
#include <cstring>

#include "botlib/ai/ai_states.h"
#include "botlib/ai/fuzzy_weights.h"
#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_entities.h"
#include "botlib/nav/nav_mirror.h"
#include "botlib/nav/nav_predict.h"
#include "botlib/nav/nav_reach.h"
#include "botlib/nav/nav_world.h"
#include "botlib/precompiler.h"
#include "botlib/script_lexer.h"
#include "shared/y_string.h"

namespace {

// Entity type of items as the game numbers it.
constexpr int ET_ITEM = 2;
// A dropped item is forgotten this long after it was first seen.
constexpr float DROPPED_ITEM_LIFETIME = 30;
// An unbound map item takes an item entity resting closer than this.
constexpr float ITEM_BIND_DISTANCE = 30;

// Null until BotSetupGoalAI has loaded a file, and again after BotShutdownGoalAI. Level items and
// goals refer to its entries by array index, so such an index means something only together with
// the config it was taken from.
item_config_t *itemconfig;
// Counts item config loads, so that a weight index built for an earlier
// config is told apart even when the new config reuses its memory.
int itemconfiggeneration;
// One block holds all level items; the free list and the level list are both threaded through it.
// Single items therefore move between the lists and are not handed to FreeMemory one by one.
level_item_t *levelitemheap;
level_item_t *freelevelitems;
// Doubly linked, with the item added last at the head, so walks meet dropped items before the map
// items placed ahead of them.
level_item_t *levelitems;
// Counts the items BotInitLevelItems placed from the map. It does not fall when items leave the
// list and does not grow for dropped ones, because their numbers are built on top of it.
int numlevelitems;
map_location_t *maplocations;
camp_spot_t *campspots;
int g_singleplayer;
// Slot 0 stays empty: handles run from 1 to MAX_GOALSTATES, and 0 is what BotAllocGoalState
// returns when no slot is left.
goal_state_t *botgoalstates[MAX_GOALSTATES + 1];

#define ITEM_OFS(x) static_cast<int>(offsetof(item_info_t, x))

// The keywords ReadStructure accepts inside an iteminfo block and where each value lands in
// item_info_t. The entry with a null name ends the table. The class name and number are not here
// because LoadItemConfig sets them itself.
struct_field_desc_t iteminfo_fields[] = {
    {"name", ITEM_OFS(name), FIELD_STRING, 0, 0, 0, nullptr},
    {"model", ITEM_OFS(model), FIELD_STRING, 0, 0, 0, nullptr},
    {"modelindex", ITEM_OFS(modelindex), FIELD_INT, 0, 0, 0, nullptr},
    {"type", ITEM_OFS(type), FIELD_INT, 0, 0, 0, nullptr},
    {"index", ITEM_OFS(index), FIELD_INT, 0, 0, 0, nullptr},
    {"respawntime", ITEM_OFS(respawntime), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"mins", ITEM_OFS(mins), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"maxs", ITEM_OFS(maxs), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};

struct_desc_t iteminfo_struct = {sizeof(item_info_t), iteminfo_fields};

// LoadItemConfig computes the block size in int, with MAX_ITEMINFO_LIMIT as the upper bound of the
// count, so this must hold for that sum not to overflow. Raising the limit or growing item_info_t
// is checked here.
static_assert(static_cast<long long>(MAX_ITEMINFO_LIMIT) * sizeof(item_info_t) + sizeof(item_config_t) < INT_MAX,
              "the largest item config fits an allocation size");
static_assert(static_cast<long long>(MAX_LEVELITEMS_LIMIT) * sizeof(level_item_t) < INT_MAX,
              "the largest level item heap fits an allocation size");

// The exported functions that take a goal state handle go through this lookup, except
// BotFreeGoalState, which does its own checks. A null result means there is no usable state, and
// callers must test for it before touching anything.
goal_state_t *BotGoalStateFromHandle(int handle) {
  return StateFromHandle(botgoalstates, MAX_GOALSTATES, handle, "goal state");
}

// The index array belongs to this state alone and is freed outright, while the config may be a
// cached one that FreeWeightConfig leaves in place. Clearing the fields makes a second call
// harmless and makes ItemWeightIndex answer -1.
void FreeItemWeightsOf(goal_state_t *gs) {
  if (gs->itemweightconfig) FreeWeightConfig(gs->itemweightconfig);
  if (gs->itemweightindex) FreeMemory(gs->itemweightindex);
  gs->itemweightconfig = nullptr;
  gs->itemweightindex = nullptr;
  gs->itemweightfor = 0;
  gs->numitemweights = 0;
}

// The weight index of an item description, -1 when the state has none
// for it (no index, or one built for another item config).
int ItemWeightIndex(const goal_state_t *gs, int iteminfo) {
  // An index built under generation 1 is refused once BotSetupGoalAI has moved the count to 2,
  // since entry 5 of the old config may describe another item in the new one.
  if (!gs->itemweightindex || !itemconfig || gs->itemweightfor != itemconfiggeneration) return -1;
  if (iteminfo < 0 || iteminfo >= gs->numitemweights) return -1;
  return gs->itemweightindex[iteminfo];
}

// Shared exit for the errors LoadItemConfig meets once the block exists. It returns null so that
// the caller can release everything and leave in one statement.
item_config_t *FailLoad(pc_source_t *source, item_config_t *ic) {
  if (source) FreeSource(source);
  FreeMemory(ic);
  return nullptr;
}

// The description a level item or entity names; none when the number is
// outside the config.
const item_info_t *ItemInfo(int index) {
  if (!itemconfig || index < 0 || index >= itemconfig->numiteminfo) return nullptr;
  return &itemconfig->iteminfo[index];
}

void FreeLocationsAndCampSpots() {
  while (maplocations) {
    // The link has to be read before the node holding it is freed.
    map_location_t *next = maplocations->next;
    FreeMemory(maplocations);
    maplocations = next;
  }
  while (campspots) {
    camp_spot_t *next = campspots->next;
    FreeMemory(campspots);
    campspots = next;
  }
}

// Both lists point into the block, so they are dropped along with it; a pointer to a level item
// kept across this call is dangling.
void FreeLevelItemHeap() {
  if (levelitemheap) FreeMemory(levelitemheap);
  levelitemheap = nullptr;
  freelevelitems = nullptr;
  levelitems = nullptr;
  numlevelitems = 0;
}

// Takes the head of the free list and clears it, so the new item starts with no entity, no timeout
// and no links. The caller must either put it on the level list or give it back with
// ReturnLevelItem, or the slot is lost until the heap is rebuilt.
level_item_t *AllocLevelItem() {
  level_item_t *li = freelevelitems;
  if (!li) {
    botimport.Print(PRINTTYPE_FATAL, "out of level items\n");
    return nullptr;
  }
  // Must come before the memset, which wipes the link to the rest of the free list.
  freelevelitems = li->next;
  memset(li, 0, sizeof(*li));
  return li;
}

// Overwrites the next link, so an item on the level list has to be taken off with
// RemoveLevelItemFromList first.
void ReturnLevelItem(level_item_t *li) {
  li->next = freelevelitems;
  freelevelitems = li;
}

void AddLevelItemToList(level_item_t *li) {
  li->prev = nullptr;
  li->next = levelitems;
  if (levelitems) levelitems->prev = li;
  levelitems = li;
}

// An item without a predecessor is the head, so the list head moves on instead. The item keeps its
// own stale links, which ReturnLevelItem or a later AllocLevelItem replaces.
void RemoveLevelItemFromList(level_item_t *li) {
  if (li->prev) {
    li->prev->next = li->next;
  } else {
    levelitems = li->next;
  }
  if (li->next) li->next->prev = li->prev;
}

// Map locations and camp spots from the map's entities.
void InitLocationsAndCampSpots() {
  // Dropping the old lists first lets this run again for each map without piling up entries from
  // the previous one.
  FreeLocationsAndCampSpots();
  char classname[128];
  // Entity 0 both starts the walk and marks its end.
  for (int ent = AAS_NextBSPEntity(0); ent; ent = AAS_NextBSPEntity(ent)) {
    if (!AAS_ValueForBSPEpairKey(ent, "classname", classname, sizeof(classname))) continue;
    if (!strcmp(classname, "target_location")) {
      map_location_t *ml = static_cast<map_location_t *>(GetClearedMemory(sizeof(map_location_t)));
      AAS_VectorForBSPEpairKey(ent, "origin", ml->origin);
      AAS_ValueForBSPEpairKey(ent, "message", ml->name, sizeof(ml->name));
      // A location is kept even when this gives area 0, unlike a camp spot, which is discarded
      // below.
      ml->areanum = AAS_PointAreaNum(ml->origin);
      ml->next = maplocations;
      maplocations = ml;
    } else if (!strcmp(classname, "info_camp")) {
      camp_spot_t *cs = static_cast<camp_spot_t *>(GetClearedMemory(sizeof(camp_spot_t)));
      AAS_VectorForBSPEpairKey(ent, "origin", cs->origin);
      AAS_ValueForBSPEpairKey(ent, "message", cs->name, sizeof(cs->name));
      AAS_FloatForBSPEpairKey(ent, "range", &cs->range);
      AAS_FloatForBSPEpairKey(ent, "weight", &cs->weight);
      AAS_FloatForBSPEpairKey(ent, "wait", &cs->wait);
      AAS_FloatForBSPEpairKey(ent, "random", &cs->random);
      cs->areanum = AAS_PointAreaNum(cs->origin);
      if (!cs->areanum) {
        botimport.Print(PRINTTYPE_MESSAGE, "camp spot at %1.1f %1.1f %1.1f in solid\n", cs->origin[0],
                        cs->origin[1], cs->origin[2]);
        FreeMemory(cs);
        continue;
      }
      cs->next = campspots;
      campspots = cs;
    }
  }
  if (bot_developer) {
    int nlocations = 0, nspots = 0;
    for (map_location_t *ml = maplocations; ml; ml = ml->next) nlocations++;
    for (camp_spot_t *cs = campspots; cs; cs = cs->next) nspots++;
    botimport.Print(PRINTTYPE_MESSAGE, "%d map locations\n", nlocations);
    botimport.Print(PRINTTYPE_MESSAGE, "%d camp spots\n", nspots);
  }
}

// Time left of the first avoid entry with this number that has not ended,
// 0 when there is none.
float AvoidTimeLeft(const goal_state_t *gs, int number) {
  // The stored value is the end time, not a duration: an entry ending at 130 gives 10 when the
  // time is 120. Expired entries are not cleared; they are told apart by their time alone.
  float now = AAS_Time();
  for (int i = 0; i < MAX_AVOIDGOALS; i++) {
    if (gs->avoidgoals[i] == number && gs->avoidgoaltimes[i] >= now) return gs->avoidgoaltimes[i] - now;
  }
  return 0;
}

// Uses the first slot whose time has run out; when all slots are still running, the number is not
// recorded. There is no search for an existing entry, so a number can occupy two slots, and then
// the lower slot decides what AvoidTimeLeft reports.
void AddToAvoidGoals(goal_state_t *gs, int number, float avoidtime) {
  float now = AAS_Time();
  for (int i = 0; i < MAX_AVOIDGOALS; i++) {
    // Strictly less, to match AvoidTimeLeft: an entry that ends exactly now still counts as
    // running and may not be overwritten.
    if (gs->avoidgoaltimes[i] < now) {
      gs->avoidgoals[i] = number;
      gs->avoidgoaltimes[i] = now + avoidtime;
      return;
    }
  }
}

// Without an item config the buffer is left untouched, which is why the dump functions empty it
// before calling. A number that is not on the level list gives an empty string.
void GoalName(int number, char *name, int size) {
  if (!itemconfig || !name || size <= 0) return;
  for (level_item_t *li = levelitems; li; li = li->next) {
    if (li->number != number) continue;
    const item_info_t *info = ItemInfo(li->iteminfo);
    Y_strncpyz(name, info ? info->name : "", size);
    return;
  }
  name[0] = 0;
}

void DumpGoalStack(const goal_state_t *gs) {
  char name[32];
  for (int i = 1; i <= gs->goalstacktop; i++) {
    name[0] = 0;
    GoalName(gs->goalstack[i].number, name, sizeof(name));
    Log_Write("%d: %s\r\n", i, name);
  }
}

// The stack is used from slot 1, so a top of 0 means empty and the highest slot filled is
// MAX_GOALSTACK - 1. On overflow the new goal is dropped, the existing goals stay, and the stack
// is written to the log.
void PushGoal(goal_state_t *gs, const bot_goal_record_t *goal) {
  if (gs->goalstacktop >= MAX_GOALSTACK - 1) {
    botimport.Print(PRINTTYPE_ERROR, "goal heap overflow\n");
    DumpGoalStack(gs);
    return;
  }
  gs->goalstacktop++;
  gs->goalstack[gs->goalstacktop] = *goal;
}

// The area a choice starts from: the bot's reachability area when it has
// reachabilities, else the last such area; 0 when there is none.
int ChoiceArea(goal_state_t *gs, const vector3_t origin) {
  int areanum = BotReachabilityArea(origin, gs->client);
  if (areanum && AAS_AreaReachability(areanum)) {
    // Remembered across calls, and not cleared by BotResetGoalState, so a bot standing where no
    // reachability starts can still choose from its last good area.
    gs->lastreachabilityarea = areanum;
  } else {
    areanum = gs->lastreachabilityarea;
  }
  return areanum;
}

// The item choice shared by the long-term and the nearby choice. With
// `nearby`, items at maxtime or beyond are skipped and the detour towards
// the long-term goal ltg (none: no detour test) may not take longer than
// going to it directly.
int ChooseItem(int handle, const vector3_t origin, int *inventory, int travelflags, bool nearby,
               const bot_goal_record_t *ltg, float maxtime) {
  // Walks the level items once, scores each by weight over travel time, and turns the best one
  // into a goal on the stack. A return of 0 means the stack and the avoid list were left as they
  // were.
  goal_state_t *gs = BotGoalStateFromHandle(handle);
  if (!gs) return 0;
  if (!gs->itemweightconfig) return 0;
  int areanum = ChoiceArea(gs, origin);
  if (!areanum) return 0;
  if (!itemconfig || !levelitems) return 0;
  int ltg_time = 99999;
  // Measured once, before the loop, as the limit that each candidate's own way to the long-term
  // goal is held against.
  if (nearby && ltg) ltg_time = AAS_AreaTravelTimeToGoalArea(areanum, origin, ltg->areanum, travelflags);

  float bestweight = 0;
  level_item_t *bestitem = nullptr;
  for (level_item_t *li = levelitems; li; li = li->next) {
    if (g_singleplayer && li->notsingle) continue;
    // Area 0 means no reachable area was found for the item, so there is nothing to route to.
    if (!li->goalareanum) continue;
    int index = ItemWeightIndex(gs, li->iteminfo);
    // Covers both an item without a weight in the file and a state whose index was built for
    // another item config.
    if (index < 0) continue;
    if (AvoidTimeLeft(gs, li->number) > 0) continue;
    float weight = FuzzyWeightUndecided(inventory, gs->itemweightconfig, index);
    // Favours dropped items, which are the ones with a timeout. A weight of 50 becomes 1050, and a
    // dropped item whose own weight is 0 still gets past the next test.
    if (li->timeout) weight += 1000;
    if (weight <= 0) continue;
    int t = AAS_AreaTravelTimeToGoalArea(areanum, origin, li->goalareanum, travelflags);
    // A travel time of 0 counts as no route. Skipping it here also keeps the division below away
    // from zero.
    if (t <= 0) continue;
    // Written as a negated comparison so that a NaN maxtime rejects the item instead of letting it
    // through.
    if (nearby && !(t < maxtime)) continue;
    // Stored as a float before the comparison: x87 registers hold more
    // precision than the best weight kept in memory, and equal weights
    // must compare equal so that the item met first keeps the place.
    volatile float stored = weight / (t * 0.01f);
    weight = stored;
    // Nearness can beat weight: weight 100 at travel time 200 scores 50, while weight 60 at travel
    // time 100 scores 60 and wins. As the best weight starts at 0, only a positive score can be
    // chosen.
    if (weight <= bestweight) continue;
    if (nearby) {
      int detour = 0;
      // For a dropped item the detour stays 0, so it is taken no matter how far it leads from the
      // long-term goal.
      if (!li->timeout && ltg) {
        detour = AAS_AreaTravelTimeToGoalArea(li->goalareanum, li->goalorigin, ltg->areanum, travelflags);
      }
      // With 300 for the direct way, an item from which the goal is 350 away is skipped and one at
      // 280 is kept. The leg from the bot to the item is not added in; maxtime limits that one.
      if (detour > ltg_time) continue;
    }
    bestweight = weight;
    bestitem = li;
  }
  if (!bestitem) return 0;

  // Cannot be null here: ItemWeightIndex accepted this number for the current config, so it lies
  // inside the array.
  const item_info_t *info = ItemInfo(bestitem->iteminfo);
  bot_goal_record_t goal;
  memset(&goal, 0, sizeof(goal));
  VectorCopy(bestitem->goalorigin, goal.origin);
  goal.areanum = bestitem->goalareanum;
  VectorCopy(info->mins, goal.mins);
  VectorCopy(info->maxs, goal.maxs);
  goal.entitynum = bestitem->entitynum;
  goal.number = bestitem->number;
  goal.flags = GOAL_FLAG_ITEM;
  goal.iteminfo = bestitem->iteminfo;

  // A dropped item for 5 s; a map item for half its respawn time, but at
  // least 10 s: a shorter half gives 30 s.
  float avoidtime;
  // Worked values for map items: a respawn time of 35 gives 17.5, 20 gives exactly 10, and 15
  // would give 7.5 and so gets 30.
  if (bestitem->timeout) {
    avoidtime = 5;
  } else if (info->respawntime * 0.5f >= 10) {
    avoidtime = info->respawntime * 0.5f;
  } else {
    avoidtime = 30;
  }
  // The item is avoided from the moment it is chosen, not from pickup, so the next choice by this
  // state moves on to another item while the entry runs.
  AddToAvoidGoals(gs, goal.number, avoidtime);
  PushGoal(gs, &goal);
  return 1;
}

// Copies a goal handed in by the game module once, so that every later
// read sees the same values.
bool CopyGoal(const bot_goal_record_t *from, bot_goal_record_t *to) {
  // Null is the one input refused here, leaving the target unset; callers must not read their copy
  // after a false return.
  if (!from) return false;
  memcpy(to, from, sizeof(*to));
  return true;
}

// Gives the point a box of 16 units a side, since a location has no item box of its own. Number,
// flags and iteminfo are not written and keep whatever the caller's record held.
void FillLocationGoal(const vector3_t origin, int areanum, bot_goal_record_t *goal) {
  goal->areanum = areanum;
  VectorCopy(origin, goal->origin);
  goal->entitynum = 0;
  for (int i = 0; i < 3; i++) {
    goal->mins[i] = -8;
    goal->maxs[i] = 8;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Item config
// ---------------------------------------------------------------------------
item_config_t *LoadItemConfig(const char *filename) {
  int max_iteminfo = RecordCount("max_iteminfo", "256", 128, MAX_ITEMINFO_LIMIT);
  char path[64];
  // Names longer than 63 characters are cut off here, and the shortened path is the one that gets
  // loaded and reported.
  Y_strncpyz(path, filename, sizeof(path));
  pc_source_t *source = LoadSourceFile(path);
  if (!source) {
    botimport.Print(PRINTTYPE_ERROR, "counldn't load %s\n", path);
    return nullptr;
  }
  // A general block rather than the hunk: a failed load or a second
  // set-up gives it back, and the shutdown releases it.
  int size = static_cast<int>(sizeof(item_config_t)) + max_iteminfo * static_cast<int>(sizeof(item_info_t));
  item_config_t *ic = static_cast<item_config_t *>(GetClearedMemory(size));
  // The array starts right behind the header in the same block, so freeing the config frees the
  // descriptions with it, and the two must not be freed separately.
  ic->iteminfo = reinterpret_cast<item_info_t *>(ic + 1);
  ic->numiteminfo = 0;

  script_token_t token;
  // Each round reads one definition: the word iteminfo, a quoted class name, then a block of
  // fields. Any error throws away the whole config, including the definitions read before it.
  while (PC_ReadToken(source, &token)) {
    if (strcmp(token.string, "iteminfo")) {
      SourceError(source, "unknown definition %s\n", token.string);
      return FailLoad(source, ic);
    }
    // Tested before the slot is touched, because the array was sized for exactly max_iteminfo
    // entries.
    if (ic->numiteminfo >= max_iteminfo) {
      SourceError(source, "more than %d item info defined\n", max_iteminfo);
      return FailLoad(source, ic);
    }
    item_info_t *ii = &ic->iteminfo[ic->numiteminfo];
    memset(ii, 0, sizeof(*ii));
    if (!PC_ExpectTokenType(source, TOKEN_STRING, 0, &token)) return FailLoad(source, ic);
    StripDoubleQuotes(token.string);
    // At most 31 characters, always terminated.
    Y_strncpyz(ii->classname, token.string, sizeof(ii->classname));
    if (!ReadStructure(source, &iteminfo_struct, reinterpret_cast<char *>(ii))) return FailLoad(source, ic);
    // The number equals the array position, which is what level items store and ItemInfo looks up.
    ii->number = ic->numiteminfo;
    // Raised only after the definition was read completely, so the count covers finished entries
    // only.
    ic->numiteminfo++;
  }
  FreeSource(source);
  // An empty file is not a failure: the config is returned with a count of 0, and set-up succeeds.
  if (!ic->numiteminfo) botimport.Print(PRINTTYPE_WARNING, "no item info loaded\n");
  botimport.Print(PRINTTYPE_MESSAGE, "loaded %s\n", path);
  return ic;
}

item_config_t *CurrentItemConfig() { return itemconfig; }
level_item_t *LevelItems() { return levelitems; }
int NumLevelItems() { return numlevelitems; }
camp_spot_t *CampSpots() { return campspots; }
map_location_t *MapLocations() { return maplocations; }
// Quietly returns null for a handle out of range or a slot that is not in use.
goal_state_t *GoalStateForTest(int handle) {
  return handle > 0 && handle <= MAX_GOALSTATES ? botgoalstates[handle] : nullptr;
}

// ---------------------------------------------------------------------------
// Set-up, shutdown, level items
// ---------------------------------------------------------------------------
int BotSetupGoalAI(int singleplayer) {
  g_singleplayer = singleplayer;
  // A second set-up reads the file again in place of the first config.
  FreeMemory(itemconfig);
  itemconfig = nullptr;
  PS_SetBaseFolder("botfiles");
  itemconfig = LoadItemConfig(LibVarString("itemconfig", "items.c"));
  // Put back before the result is checked, so that a failed load does not leave later file reads
  // in the botfiles folder.
  PS_SetBaseFolder("");
  // Raised even when the load failed. From here on, weight indexes built earlier are ignored until
  // BotLoadItemWeights runs again for their goal state.
  itemconfiggeneration++;
  if (!itemconfig) {
    botimport.Print(PRINTTYPE_FATAL, "couldn't load item config\n");
    return BOTLIB_ERR_CANNOT_LOAD_ITEM_CONFIG;
  }
  return BOTLIB_ERR_NONE;
}

void BotShutdownGoalAI() {
  FreeMemory(itemconfig);
  itemconfig = nullptr;
  FreeLevelItemHeap();
  FreeLocationsAndCampSpots();
  for (int i = 1; i <= MAX_GOALSTATES; i++) {
    // The test keeps empty slots from reaching BotFreeGoalState, which reports them as fatal
    // errors.
    if (botgoalstates[i]) BotFreeGoalState(i);
  }
}

// Rebuilds everything tied to the map: locations, camp spots and level items. The first two are
// read before the checks on item config and navigation data, so they do not depend on a config
// being loaded.
void BotInitLevelItems() {
  InitLocationsAndCampSpots();

  FreeLevelItemHeap();
  int max_levelitems = RecordCount("max_levelitems", "256", 256, MAX_LEVELITEMS_LIMIT);
  if (max_levelitems > 0) {
    levelitemheap = static_cast<level_item_t *>(GetClearedMemory(max_levelitems * sizeof(level_item_t)));
    // Chains the fresh block into the free list; with 3 items, 0 points to 1, 1 to 2, and the last
    // is ended separately below.
    for (int i = 0; i < max_levelitems - 1; i++) levelitemheap[i].next = &levelitemheap[i + 1];
    levelitemheap[max_levelitems - 1].next = nullptr;
    freelevelitems = levelitemheap;
  }

  if (!itemconfig || !AAS_Loaded()) return;

  for (int i = 0; i < itemconfig->numiteminfo; i++) {
    // BotUpdateEntityItems matches entities by model index and skips entities with index 0, so an
    // item listed here cannot be bound to its entity during play.
    if (!itemconfig->iteminfo[i].modelindex) Log_Write("item %s has modelindex 0\r\n", itemconfig->iteminfo[i].classname);
  }

  char classname[128];
  for (int ent = AAS_NextBSPEntity(0); ent; ent = AAS_NextBSPEntity(ent)) {
    if (!AAS_ValueForBSPEpairKey(ent, "classname", classname, sizeof(classname))) continue;
    int spawnflags = 0;
    AAS_IntForBSPEpairKey(ent, "spawnflags", &spawnflags);
    // Floating items are not used.
    if (spawnflags & 1) continue;
    int i;
    // The first description with the class name is used, so a second one with the same name has no
    // effect on map items.
    for (i = 0; i < itemconfig->numiteminfo; i++) {
      if (!strcmp(classname, itemconfig->iteminfo[i].classname)) break;
    }
    if (i >= itemconfig->numiteminfo) {
      Log_Write("entity %s unknown item\r\n", classname);
      continue;
    }
    vector3_t origin;
    if (!AAS_VectorForBSPEpairKey(ent, "origin", origin)) {
      botimport.Print(PRINTTYPE_ERROR, "item %s without origin\n", classname);
      continue;
    }
    level_item_t *li = AllocLevelItem();
    // The items placed so far stay on the list and remain usable; only the rest of the map's items
    // are missing.
    if (!li) return;
    const item_info_t *info = &itemconfig->iteminfo[i];
    // Map items are numbered from 1 in entity order, so these numbers never reach above
    // numlevelitems.
    li->number = ++numlevelitems;
    // A timeout of 0 is what marks a map item. It keeps the item from expiring and exempts it from
    // the bonus for dropped items in ChooseItem.
    li->timeout = 0;
    li->entitynum = 0;
    AAS_IntForBSPEpairKey(ent, "notfree", &li->notfree);
    AAS_IntForBSPEpairKey(ent, "notteam", &li->notteam);
    AAS_IntForBSPEpairKey(ent, "notsingle", &li->notsingle);
    // Failing to drop is only reported; the item is still added to the list.
    if (!AAS_DropToFloor(origin, info->mins, info->maxs)) {
      botimport.Print(PRINTTYPE_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", classname, origin[0], origin[1],
                      origin[2]);
    }
    li->iteminfo = i;
    VectorCopy(origin, li->origin);
    // May leave area 0. The item then stays listed, so an entity can bind to it later and give it
    // a new area, but ChooseItem passes it over until then.
    li->goalareanum = AAS_BestReachableArea(origin, info->mins, info->maxs, li->goalorigin);
    AddLevelItemToList(li);
  }
  botimport.Print(PRINTTYPE_MESSAGE, "found %d level items\n", numlevelitems);
}

// First clears out expired dropped items, then matches the item entities now in the world to level
// items and adds the ones that match none. Expiry comes first so that the slots it frees are
// available to the new entries.
void BotUpdateEntityItems() {
  float now = AAS_Time();
  for (level_item_t *li = levelitems; li;) {
    // Saved up front because ReturnLevelItem reuses the next link for the free list.
    level_item_t *next = li->next;
    if (li->timeout && li->timeout < now) {
      RemoveLevelItemFromList(li);
      ReturnLevelItem(li);
    }
    li = next;
  }
  if (!itemconfig) return;

  for (int ent = AAS_NextEntity(0); ent; ent = AAS_NextEntity(ent)) {
    if (AAS_EntityType(ent) != ET_ITEM) continue;
    int modelindex = AAS_EntityModelindex(ent);
    if (!modelindex) continue;
    aasentityinfo_t entinfo;
    AAS_EntityInfo(ent, &entinfo);
    if (entinfo.groundent != AAS_WORLD_ENTITY) continue;
    // Compared exactly: an item whose position differs at all from the last one seen is still
    // moving, and is left for a later call when it has come to rest.
    if (entinfo.origin[0] != entinfo.lastvisorigin[0] || entinfo.origin[1] != entinfo.lastvisorigin[1] ||
        entinfo.origin[2] != entinfo.lastvisorigin[2]) {
      continue;
    }
    bool taken = false;
    // An entity is either already bound to a level item, or takes an unbound one of the same model
    // close by. If neither is found, it is treated as a dropped item below.
    for (level_item_t *li = levelitems; li; li = li->next) {
      const item_info_t *info = ItemInfo(li->iteminfo);
      if (!info || info->modelindex != modelindex) continue;
      if (li->entitynum == ent) {
        // Only the position is refreshed; the goal area and the timeout stay as they were set when
        // the entity was bound or added.
        VectorCopy(entinfo.origin, li->origin);
        taken = true;
        break;
      }
      // Bound to another entity, so it may not be taken over even when it lies within reach.
      if (li->entitynum) continue;
      vector3_t dir;
      VectorSubtract(li->origin, entinfo.origin, dir);
      if (VectorLength(dir) < ITEM_BIND_DISTANCE) {
        li->entitynum = ent;
        VectorCopy(entinfo.origin, li->origin);
        // The entity's resting place can differ from the spot computed at map start, so the goal
        // area has to follow it.
        li->goalareanum = AAS_BestReachableArea(li->origin, info->mins, info->maxs, li->goalorigin);
        taken = true;
        break;
      }
    }
    if (taken) continue;

    int i;
    for (i = 0; i < itemconfig->numiteminfo; i++) {
      if (itemconfig->iteminfo[i].modelindex == modelindex) break;
    }
    if (i >= itemconfig->numiteminfo) continue;
    level_item_t *li = AllocLevelItem();
    // Goes on rather than returning, as the entities still to come may match level items that
    // already exist and need no new slot.
    if (!li) continue;
    const item_info_t *info = &itemconfig->iteminfo[i];
    li->entitynum = ent;
    // Starts above the map items so that the two ranges cannot collide: with 40 map items, entity
    // 70 becomes number 110. The same entity gets the same number if it is added again, so a
    // running avoid entry still applies.
    li->number = numlevelitems + ent;
    li->iteminfo = i;
    VectorCopy(entinfo.origin, li->origin);
    li->goalareanum = AAS_BestReachableArea(li->origin, info->mins, info->maxs, li->goalorigin);
    // An item on a jump pad is carried away at once: not worth a goal.
    if (AAS_AreaJumpPad(li->goalareanum)) {
      // The item was never put on the level list, so giving it back to the free list is enough.
      ReturnLevelItem(li);
      continue;
    }
    // Not extended while the item stays in view. If it still lies there when the time is up, the
    // entry is removed and a fresh one is made in the same call.
    li->timeout = now + DROPPED_ITEM_LIFETIME;
    AddLevelItemToList(li);
  }
}

// ---------------------------------------------------------------------------
// Goal states
// ---------------------------------------------------------------------------
int BotAllocGoalState(int client) {
  for (int i = 1; i <= MAX_GOALSTATES; i++) {
    if (!botgoalstates[i]) {
      botgoalstates[i] = static_cast<goal_state_t *>(GetClearedMemory(sizeof(goal_state_t)));
      botgoalstates[i]->client = client;
      return i;
    }
  }
  return 0;
}

void BotFreeGoalState(int handle) {
  if (handle <= 0 || handle > MAX_GOALSTATES) {
    botimport.Print(PRINTTYPE_FATAL, "goal state handle %d out of range\n", handle);
    return;
  }
  goal_state_t *gs = botgoalstates[handle];
  if (!gs) {
    botimport.Print(PRINTTYPE_FATAL, "invalid goal state handle %d\n", handle);
    return;
  }
  // Has to precede freeing the state, which holds the only pointer to its weight index.
  FreeItemWeightsOf(gs);
  FreeMemory(gs);
  botgoalstates[handle] = nullptr;
}

// Forgets goals and avoid entries but keeps the client, the loaded weights and the last
// reachability area, so the state can choose items again at once.
void BotResetGoalState(int goalstate) {
  goal_state_t *gs = BotGoalStateFromHandle(goalstate);
  if (!gs) return;
  memset(gs->goalstack, 0, sizeof(gs->goalstack));
  gs->goalstacktop = 0;
  memset(gs->avoidgoals, 0, sizeof(gs->avoidgoals));
  memset(gs->avoidgoaltimes, 0, sizeof(gs->avoidgoaltimes));
}

void BotResetAvoidGoals(int goalstate) {
  goal_state_t *gs = BotGoalStateFromHandle(goalstate);
  if (!gs) return;
  memset(gs->avoidgoals, 0, sizeof(gs->avoidgoals));
  memset(gs->avoidgoaltimes, 0, sizeof(gs->avoidgoaltimes));
}

void BotRemoveFromAvoidGoals(int goalstate, int number) {
  goal_state_t *gs = BotGoalStateFromHandle(goalstate);
  if (!gs) return;
  float now = AAS_Time();
  for (int i = 0; i < MAX_AVOIDGOALS; i++) {
    if (gs->avoidgoals[i] == number && gs->avoidgoaltimes[i] >= now) {
      // Ending the time is enough to release the slot; the number left behind is ignored because
      // the time is always tested with it.
      gs->avoidgoaltimes[i] = 0;
      return;
    }
  }
}

float BotAvoidGoalTime(int goalstate, int number) {
  goal_state_t *gs = BotGoalStateFromHandle(goalstate);
  if (!gs) return 0;
  return AvoidTimeLeft(gs, number);
}

void BotPushGoal(int goalstate, bot_goal_record_t *goal) {
  goal_state_t *gs = BotGoalStateFromHandle(goalstate);
  bot_goal_record_t copy;
  // The goal is copied before it is pushed, and a null goal leaves the stack unchanged.
  if (!gs || !CopyGoal(goal, &copy)) return;
  PushGoal(gs, &copy);
}

void BotPopGoal(int goalstate) {
  goal_state_t *gs = BotGoalStateFromHandle(goalstate);
  // Popping an empty stack does nothing, so the top never falls below 0.
  if (gs && gs->goalstacktop > 0) gs->goalstacktop--;
}

void BotEmptyGoalStack(int goalstate) {
  goal_state_t *gs = BotGoalStateFromHandle(goalstate);
  if (gs) gs->goalstacktop = 0;
}

void BotDumpGoalStack(int goalstate) {
  goal_state_t *gs = BotGoalStateFromHandle(goalstate);
  if (gs) DumpGoalStack(gs);
}

void BotDumpAvoidGoals(int goalstate) {
  goal_state_t *gs = BotGoalStateFromHandle(goalstate);
  if (!gs) return;
  float now = AAS_Time();
  char name[32];
  for (int i = 0; i < MAX_AVOIDGOALS; i++) {
    if (gs->avoidgoaltimes[i] < now) continue;
    name[0] = 0;
    GoalName(gs->avoidgoals[i], name, sizeof(name));
    Log_Write("avoid goal %s, number %d for %f seconds\r\n", name, gs->avoidgoals[i], gs->avoidgoaltimes[i] - now);
  }
}

void BotGoalName(int number, char *name, int size) { GoalName(number, name, size); }

int BotGetTopGoal(int goalstate, bot_goal_record_t *goal) {
  goal_state_t *gs = BotGoalStateFromHandle(goalstate);
  // On a return of 0 the caller's record is not written.
  if (!gs || !gs->goalstacktop || !goal) return 0;
  memcpy(goal, &gs->goalstack[gs->goalstacktop], sizeof(*goal));
  return 1;
}

int BotGetSecondGoal(int goalstate, bot_goal_record_t *goal) {
  goal_state_t *gs = BotGoalStateFromHandle(goalstate);
  // Needs at least two goals: with a top of 1, the slot below is the unused slot 0.
  if (!gs || gs->goalstacktop <= 1 || !goal) return 0;
  memcpy(goal, &gs->goalstack[gs->goalstacktop - 1], sizeof(*goal));
  return 1;
}

int BotChooseLTGItem(int goalstate, const vector3_t origin, int *inventory, int travelflags) {
  // With the nearby choice off, the missing goal and the time limit of 0 are not looked at.
  return ChooseItem(goalstate, origin, inventory, travelflags, false, nullptr, 0);
}

int BotChooseNBGItem(int goalstate, const vector3_t origin, int *inventory, int travelflags,
                     bot_goal_record_t *ltg, float maxtime) {
  bot_goal_record_t copy;
  // A missing long-term goal is allowed and only switches off the detour test.
  bool haveltg = CopyGoal(ltg, &copy);
  return ChooseItem(goalstate, origin, inventory, travelflags, true, haveltg ? &copy : nullptr, maxtime);
}

// ---------------------------------------------------------------------------
// Goal tests and lookups
// ---------------------------------------------------------------------------
int BotTouchingGoal(const vector3_t origin, bot_goal_record_t *goalin) {
  bot_goal_record_t goal;
  if (!CopyGoal(goalin, &goal)) return 0;
  vector3_t boxmins, boxmaxs;
  AAS_PresenceTypeBoundingBox(PRESENCETYPE_NORMAL, boxmins, boxmaxs);
  for (int i = 0; i < 3; i++) {
    float lo = goal.origin[i] + goal.mins[i] - boxmaxs[i];
    float hi = goal.origin[i] + goal.maxs[i] - boxmins[i];
    if (origin[i] < lo || origin[i] > hi) return 0;
  }
  return 1;
}

int BotItemGoalInVisButNotVisible(int viewer, const vector3_t eye, const vector3_t, bot_goal_record_t *goalin) {
  bot_goal_record_t goal;
  if (!CopyGoal(goalin, &goal)) return 0;
  if (!(goal.flags & GOAL_FLAG_ITEM)) return 0;
  vector3_t middle, nobox = {0, 0, 0};
  VectorAdd(goal.origin, goal.mins, middle);
  bot_trace_t trace = AAS_Trace(eye, nobox, nobox, middle, viewer, ENGINE_CONTENTS_SOLID);
  // Something solid blocks the line of sight, so the missing entity proves nothing.
  if (trace.fraction < 1) return 0;
  // Without a bound entity there is no update time to judge by.
  if (goal.entitynum <= 0) return 0;
  aasentityinfo_t entinfo;
  AAS_EntityInfo(goal.entitynum, &entinfo);
  // With a clear view, an entity not updated for over half a second is taken to be gone: at time
  // 100, a last update at 99.4 gives 1 and one at 99.6 gives 0.
  return entinfo.ltime < AAS_Time() - 0.5f ? 1 : 0;
}

// Matches the name field of the description without regard to case, not the class name used in map
// entities. The result is the item's number, or -1 when nothing matches.
int BotGetLevelItemGoal(int index, const char *name, bot_goal_record_t *goal) {
  if (!itemconfig || !name || !goal) return -1;
  for (level_item_t *li = levelitems; li; li = li->next) {
    if (li->number <= index) continue;
    if (g_singleplayer && li->notsingle) continue;
    const item_info_t *info = ItemInfo(li->iteminfo);
    if (!info || Y_stricmp(name, info->name)) continue;
    goal->areanum = li->goalareanum;
    VectorCopy(li->goalorigin, goal->origin);
    goal->entitynum = li->entitynum;
    VectorCopy(info->mins, goal->mins);
    VectorCopy(info->maxs, goal->maxs);
    goal->number = li->number;
    return li->number;
  }
  return -1;
}

int BotGetMapLocationGoal(const char *name, bot_goal_record_t *goal) {
  if (!name || !goal) return 0;
  // Entries were added at the head, so when two locations share a name, the one later in the map's
  // entities is found.
  for (map_location_t *ml = maplocations; ml; ml = ml->next) {
    if (Y_stricmp(ml->name, name)) continue;
    FillLocationGoal(ml->origin, ml->areanum, goal);
    return 1;
  }
  return 0;
}

// The number works as a cursor: start with 0 and pass each result back in to step through the camp
// spots, until 0 says there are no more. Negative values start from the beginning. Each call walks
// from the head, so the list must not be rebuilt in between.
int BotGetNextCampSpotGoal(int num, bot_goal_record_t *goal) {
  if (!goal) return 0;
  if (num < 0) num = 0;
  camp_spot_t *cs = campspots;
  for (int i = 0; i < num && cs; i++) cs = cs->next;
  if (!cs) return 0;
  FillLocationGoal(cs->origin, cs->areanum, goal);
  return num + 1;
}

// ---------------------------------------------------------------------------
// Item weights
// ---------------------------------------------------------------------------
int BotLoadItemWeights(int goalstate, const char *filename) {
  goal_state_t *gs = BotGoalStateFromHandle(goalstate);
  if (!gs) return BOTLIB_ERR_CANNOT_LOAD_ITEM_WEIGHTS;
  // Weights loaded before are released, not leaked.
  FreeItemWeightsOf(gs);
  PS_SetBaseFolder("botfiles");
  gs->itemweightconfig = ReadWeightConfig(filename);
  PS_SetBaseFolder("");
  if (!gs->itemweightconfig) {
    botimport.Print(PRINTTYPE_FATAL, "couldn't load weights\n");
    return BOTLIB_ERR_CANNOT_LOAD_ITEM_WEIGHTS;
  }
  // The weights stay loaded, but without an index no item can be scored; they have to be loaded
  // again once an item config exists.
  if (!itemconfig) return BOTLIB_ERR_CANNOT_LOAD_ITEM_WEIGHTS;
  int n = itemconfig->numiteminfo;
  // Room for at least one entry, so an empty config does not lead to a request for zero bytes.
  gs->itemweightindex = static_cast<int *>(GetClearedMemory((n > 0 ? n : 1) * static_cast<int>(sizeof(int))));
  for (int i = 0; i < n; i++) {
    const item_info_t *info = &itemconfig->iteminfo[i];
    // Ties each item to the weight named after its class name. A negative result is stored as it
    // is, and ChooseItem skips that item.
    gs->itemweightindex[i] = FindFuzzyWeight(gs->itemweightconfig, info->classname);
    if (gs->itemweightindex[i] < 0) {
      Log_Write("item info %d \"%s\" has no fuzzy weight\r\n", info->number, info->classname);
    }
  }
  // Set together with the count once the index is complete; ItemWeightIndex trusts the array only
  // while this matches the current generation.
  gs->itemweightfor = itemconfiggeneration;
  gs->numitemweights = n;
  return BOTLIB_ERR_NONE;
}

void BotFreeItemWeights(int goalstate) {
  goal_state_t *gs = BotGoalStateFromHandle(goalstate);
  if (gs) FreeItemWeightsOf(gs);
}

void BotInterbreedGoalFuzzyLogic(int parent1, int parent2, int child) {
  goal_state_t *p1 = BotGoalStateFromHandle(parent1);
  goal_state_t *p2 = BotGoalStateFromHandle(parent2);
  goal_state_t *c = BotGoalStateFromHandle(child);
  if (!p1 || !p2 || !c) return;
  // A state without weights has nothing to breed.
  if (!p1->itemweightconfig || !p2->itemweightconfig || !c->itemweightconfig) return;
  // The result is written into the config the child already has, so the child must have loaded
  // weights of its own beforehand.
  InterbreedWeightConfigs(p1->itemweightconfig, p2->itemweightconfig, c->itemweightconfig);
}

void BotSaveGoalFuzzyLogic(int goalstate, const char *) { BotGoalStateFromHandle(goalstate); }

void BotMutateGoalFuzzyLogic(int goalstate, float) {
  goal_state_t *gs = BotGoalStateFromHandle(goalstate);
  if (gs && gs->itemweightconfig) EvolveWeightConfig(gs->itemweightconfig);
}
