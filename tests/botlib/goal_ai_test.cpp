// The goal AI over a generated row of four areas and a jump-pad area: the
// item config and its errors, level items, map locations and camp spots
// from the map's entities, the long-term and nearby item choices, avoid
// times, the goal stack, dropped items, the lookups by name and the camp
// spot walk, and the guards on sizes, reloads and stale weight indexes.
#include <cstring>
#include <string>

#include "botfiles_fixture.h"
#include "botlib/ai/fuzzy_weights.h"
#include "botlib/ai/goal_ai.h"
#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_mirror.h"
#include "botlib/nav/nav_route.h"
#include "botlib/nav/nav_world.h"
#include "nav_fixture.h"

namespace {

// Areas 1-4 in a row along x (area k spans x 64(k-1) .. 64k, y and z
// 0 .. 64), walk links both ways between neighbours; area 5 beyond them is
// a jump pad area with no links.
std::string Scene() {
  std::string areas;
  for (int k = 1; k <= 5; k++) {
    if (k > 1) areas += ",";
    areas += "{\"mins\": [" + std::to_string(64 * (k - 1)) + ",0,0], \"maxs\": [" + std::to_string(64 * k) + ",64,64]";
    if (k == 5) areas += ", \"contents\": 128";
    areas += "}";
  }
  std::string reach;
  for (int k = 1; k < 4; k++) {
    if (!reach.empty()) reach += ",";
    reach += "{\"from\": " + std::to_string(k) + ", \"to\": " + std::to_string(k + 1) +
             ", \"type\": 2, \"time\": 100}, {\"from\": " + std::to_string(k + 1) + ", \"to\": " +
             std::to_string(k) + ", \"type\": 2, \"time\": 100}";
  }
  return "{\"areas\": [" + areas + "], \"reachability\": [" + reach + "], \"clusters\": true, \"checksum\": \"any\"}";
}

// Map items numbered in entity order: Cell 1 (area 2), Patch 2 (area 3),
// Crate 3 (area 4), Token 4 (area 4, no weight).
const char kEntities[] =
    "{\n\"classname\" \"worldspawn\"\n}\n"
    "{\n\"classname\" \"item_cell\"\n\"origin\" \"96 32 8\"\n}\n"
    "{\n\"classname\" \"item_patch\"\n\"origin\" \"160 32 8\"\n\"notsingle\" \"1\"\n}\n"
    "{\n\"classname\" \"item_cell\"\n\"origin\" \"230 40 8\"\n\"spawnflags\" \"1\"\n}\n"
    "{\n\"classname\" \"item_crate\"\n\"origin\" \"224 32 8\"\n}\n"
    "{\n\"classname\" \"item_mystery\"\n\"origin\" \"32 32 8\"\n}\n"
    "{\n\"classname\" \"item_crate\"\n}\n"
    "{\n\"classname\" \"item_token\"\n\"origin\" \"200 32 8\"\n}\n"
    "{\n\"classname\" \"target_location\"\n\"origin\" \"32 32 8\"\n\"message\" \"Hall\"\n}\n"
    "{\n\"classname\" \"target_location\"\n\"origin\" \"-500 0 0\"\n\"message\" \"Void\"\n}\n"
    "{\n\"classname\" \"info_camp\"\n\"origin\" \"224 32 8\"\n\"message\" \"Nook\"\n\"range\" \"64\"\n}\n"
    "{\n\"classname\" \"info_camp\"\n\"origin\" \"-500 0 0\"\n\"message\" \"Buried\"\n}\n"
    "{\n\"classname\" \"info_camp\"\n\"origin\" \"100 32 8\"\n\"message\" \"Ledge\"\n}\n";

std::string entityText;
char *FakeEntityData() { return entityText.data(); }

// The engine's trace: the floor lies right below every point; a start
// point inside `solidBelowX` is solid; a line trace stops halfway while
// `blocked` is set.
float solidBelowX = -1000;
bool blocked;
void FakeTrace(bot_trace_t *trace, const vector3_t start, const vector3_t, const vector3_t, const vector3_t end, int,
               int) {
  memset(trace, 0, sizeof(*trace));
  trace->fraction = blocked ? 0.5f : 1;
  for (int k = 0; k < 3; k++) trace->endPos[k] = start[k];
  (void)end;
  trace->startSolid = start[0] < solidBelowX;
}

constexpr int kWalk = TRAVELFLAG_WALK | TRAVELFLAG_AIR;
const vector3_t kInArea1 = {32, 32, 8};

class GoalAITest : public BotfilesTest {
 protected:
  void SetUp() override {
    BotfilesTest::SetUp();
    botimport.BSPEntityData = FakeEntityData;
    botimport.Trace = FakeTrace;
    solidBelowX = -1000;
    blocked = false;
    entityText = kEntities;
    CopyFixture("items.c");
    CopyFixture("weights/goal_items_w.c");
    memset(inventory, 0, sizeof(inventory));
    AAS_Setup();
    LibVarSet("bot_norcd", "1");
    LibVarSet("bot_frameroutingupdates", "100000000");
    TakePrints();
  }
  void TearDown() override {
    BotShutdownGoalAI();
    AAS_Shutdown();
    BotShutdownWeights();
    LibVarDeAllocAll();
    TakePrints();
    EXPECT_EQ(LiveBlocks(), 0) << "general memory left after shutdown";
    BotfilesTest::TearDown();
  }
  // The item config, the world at time 1 and its level items.
  void Load(int singleplayer = 0) {
    ASSERT_EQ(BotSetupGoalAI(singleplayer), BOTLIB_ERR_NONE);
    ASSERT_NO_FATAL_FAILURE(MakeNavFile(GameDir(), "goals", Scene()));
    ASSERT_EQ(AAS_LoadMap("goals"), BOTLIB_ERR_NONE);
    Frame(1);
    ASSERT_TRUE(AAS_Initialized());
    TakePrints();
    BotInitLevelItems();
  }
  void Frame(float time) { AAS_StartFrame(time); }
  // A bot's goal state with the test weights, standing in area 1.
  int Bot() {
    int gs = BotAllocGoalState(0);
    EXPECT_EQ(BotLoadItemWeights(gs, "weights/goal_items_w.c"), BOTLIB_ERR_NONE);
    GoalStateForTest(gs)->lastreachabilityarea = 1;
    return gs;
  }
  // The number of the goal a long-term choice pushes, 0 when none.
  int ChooseLTG(int gs) {
    if (!BotChooseLTGItem(gs, kInArea1, inventory, kWalk)) return 0;
    bot_goal_record_t goal;
    EXPECT_TRUE(BotGetTopGoal(gs, &goal));
    BotPopGoal(gs);
    return goal.number;
  }
  int ChooseNBG(int gs, bot_goal_record_t *ltg, float maxtime) {
    if (!BotChooseNBGItem(gs, kInArea1, inventory, kWalk, ltg, maxtime)) return 0;
    bot_goal_record_t goal;
    EXPECT_TRUE(BotGetTopGoal(gs, &goal));
    BotPopGoal(gs);
    return goal.number;
  }
  // Mirrors an item entity resting on the world at this frame.
  static void ItemEntity(int ent, int modelindex, float x, float y, int groundent = AAS_WORLD_ENTITY) {
    aasentitystate_t state;
    memset(&state, 0, sizeof(state));
    state.type = 2;
    state.modelindex = modelindex;
    state.groundent = groundent;
    state.origin[0] = x;
    state.origin[1] = y;
    state.origin[2] = 8;
    state.solid = 1;
    AAS_UpdateEntity(ent, &state);
  }
  static level_item_t *Item(int number) {
    for (level_item_t *li = LevelItems(); li; li = li->next) {
      if (li->number == number) return li;
    }
    return nullptr;
  }
  static std::string Name(int number) {
    char name[32] = "unchanged";
    BotGoalName(number, name, sizeof(name));
    return name;
  }
  int inventory[256];
};

// ---------------------------------------------------------------------------
// The item config
// ---------------------------------------------------------------------------
TEST_F(GoalAITest, ItemConfigRecordsAtTheirOffsets) {
  ASSERT_EQ(BotSetupGoalAI(0), BOTLIB_ERR_NONE);
  EXPECT_EQ(TakePrints(), "1:loaded items.c\n");
  item_config_t *ic = CurrentItemConfig();
  ASSERT_EQ(ic->numiteminfo, 5);
  const unsigned char *cell = reinterpret_cast<const unsigned char *>(&ic->iteminfo[0]);
  auto intAt = [](const unsigned char *p, int offset) {
    int v;
    memcpy(&v, p + offset, 4);
    return v;
  };
  auto floatAt = [](const unsigned char *p, int offset) {
    float v;
    memcpy(&v, p + offset, 4);
    return v;
  };
  EXPECT_STREQ(reinterpret_cast<const char *>(cell), "item_cell");
  EXPECT_STREQ(reinterpret_cast<const char *>(cell + 32), "Cell");
  EXPECT_STREQ(reinterpret_cast<const char *>(cell + 112), "models/items/cell.md3");
  EXPECT_EQ(intAt(cell, 192), 3);
  EXPECT_EQ(intAt(cell, 196), 2);
  EXPECT_EQ(intAt(cell, 200), 11);
  EXPECT_EQ(floatAt(cell, 204), 25);
  EXPECT_EQ(floatAt(cell, 208), -16);
  EXPECT_EQ(floatAt(cell, 228), 16);
  for (int i = 0; i < 5; i++) EXPECT_EQ(ic->iteminfo[i].number, i);
  EXPECT_STREQ(ic->iteminfo[4].classname, "item_token");
  EXPECT_EQ(ic->iteminfo[4].modelindex, 0);
}

TEST_F(GoalAITest, ItemConfigErrorsFailTheSetUp) {
  const std::string longname(40, 'x');
  struct Case {
    const char *what;
    std::string text;
    const char *maxinfo;
    const char *message;  // part of what is printed
  } cases[] = {
      {"unknown word", "iteminfo \"a\" { }\nweaponinfo \"b\" { }\n", "256", "unknown definition weaponinfo"},
      {"too many", "iteminfo \"a\" { }\niteminfo \"b\" { }\n", "1", "more than 1 item info defined"},
      {"no class name", "iteminfo { }\n", "256", "expected"},
      {"unknown field", "iteminfo \"a\" { colour 3 }\n", "256", "colour"},
      {"unterminated block", "iteminfo \"a\" { name \"A\"\n", "256", "couldn't read expected token"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteBotfile("bad.c", c.text);
    LibVarSet("itemconfig", "bad.c");
    LibVarSet("max_iteminfo", c.maxinfo);
    EXPECT_EQ(BotSetupGoalAI(0), BOTLIB_ERR_CANNOT_LOAD_ITEM_CONFIG);
    std::string prints = TakePrints();
    EXPECT_NE(prints.find(c.message), std::string::npos) << prints;
    EXPECT_NE(prints.find("4:couldn't load item config\n"), std::string::npos) << prints;
    EXPECT_EQ(CurrentItemConfig(), nullptr);
    EXPECT_EQ(OpenFiles(), 0);
  }
  LibVarSet("itemconfig", "missing.c");
  EXPECT_EQ(BotSetupGoalAI(0), BOTLIB_ERR_CANNOT_LOAD_ITEM_CONFIG);
  EXPECT_NE(TakePrints().find("counldn't load missing.c\n"), std::string::npos);

  // An empty file loads with a warning; a long class name is cut to 31
  // characters and terminated.
  WriteBotfile("empty.c", "// nothing\n");
  LibVarSet("itemconfig", "empty.c");
  LibVarSet("max_iteminfo", "256");
  EXPECT_EQ(BotSetupGoalAI(0), BOTLIB_ERR_NONE);
  EXPECT_EQ(TakePrints(), "2:no item info loaded\n1:loaded empty.c\n");
  WriteBotfile("long.c", "iteminfo \"" + longname + "\" { name \"L\" }\n");
  LibVarSet("itemconfig", "long.c");
  EXPECT_EQ(BotSetupGoalAI(0), BOTLIB_ERR_NONE);
  EXPECT_EQ(std::string(CurrentItemConfig()->iteminfo[0].classname), longname.substr(0, 31));
}

TEST_F(GoalAITest, RecordCountsFromVariablesAreClamped) {
  // A value the variables cannot read (a sign) counts as 0: no room.
  LibVarSet("max_iteminfo", "-4");
  EXPECT_EQ(BotSetupGoalAI(0), BOTLIB_ERR_CANNOT_LOAD_ITEM_CONFIG);
  EXPECT_NE(TakePrints().find("more than 0 item info defined"), std::string::npos);
  // A huge count is held at the limit instead of overflowing the size.
  LibVarSet("max_iteminfo", "1000000000000");
  ASSERT_EQ(BotSetupGoalAI(0), BOTLIB_ERR_NONE);
  EXPECT_EQ(TakePrints(), "3:max_iteminfo = 999999995904, at most 4096 used\n1:loaded items.c\n");

  // The level item heap: none at all, or clamped.
  ASSERT_NO_FATAL_FAILURE(MakeNavFile(GameDir(), "goals", Scene()));
  ASSERT_EQ(AAS_LoadMap("goals"), BOTLIB_ERR_NONE);
  Frame(1);
  LibVarSet("max_levelitems", "0");
  BotInitLevelItems();
  EXPECT_NE(TakePrints().find("4:out of level items\n"), std::string::npos);
  EXPECT_EQ(LevelItems(), nullptr);
  LibVarSet("max_levelitems", "2");
  BotInitLevelItems();
  // Two items taken, then the step stops without its summary.
  std::string prints = TakePrints();
  EXPECT_NE(prints.find("4:out of level items\n"), std::string::npos);
  EXPECT_EQ(prints.find("found"), std::string::npos);
  EXPECT_EQ(NumLevelItems(), 2);
  LibVarSet("max_levelitems", "5000");
  BotInitLevelItems();
  EXPECT_NE(TakePrints().find("3:max_levelitems = 5000, at most 4096 used\n"), std::string::npos);
  EXPECT_EQ(NumLevelItems(), 4);
}

// ---------------------------------------------------------------------------
// Level items, locations, camp spots
// ---------------------------------------------------------------------------
TEST_F(GoalAITest, LevelItemsLocationsAndCampSpotsFromTheMap) {
  bot_developer = 1;
  Load();
  bot_developer = 0;
  // "Void" is kept with area 0; the buried camp spot is dropped.
  EXPECT_EQ(TakePrints(),
            "1:camp spot at -500.0 0.0 0.0 in solid\n"
            "1:2 map locations\n1:2 camp spots\n"
            "3:item item_crate without origin\n"
            "1:found 4 level items\n");
  ASSERT_EQ(NumLevelItems(), 4);
  // Newest first: Token 4, Crate 3, Patch 2, Cell 1; the floating cell is
  // left out.
  struct Expect {
    int number, iteminfo, area, notsingle;
  } expects[] = {{4, 4, 4, 0}, {3, 2, 4, 0}, {2, 1, 3, 1}, {1, 0, 2, 0}};
  level_item_t *li = LevelItems();
  for (const Expect &e : expects) {
    ASSERT_NE(li, nullptr);
    EXPECT_EQ(li->number, e.number);
    EXPECT_EQ(li->iteminfo, e.iteminfo);
    EXPECT_EQ(li->goalareanum, e.area) << e.number;
    EXPECT_EQ(li->notsingle, e.notsingle);
    EXPECT_EQ(li->timeout, 0);
    EXPECT_EQ(li->entitynum, 0);
    li = li->next;
  }
  EXPECT_EQ(li, nullptr);
  EXPECT_STREQ(MapLocations()->name, "Void");
  EXPECT_EQ(MapLocations()->areanum, 0);
  EXPECT_STREQ(MapLocations()->next->name, "Hall");
  EXPECT_EQ(MapLocations()->next->areanum, 1);
  EXPECT_STREQ(CampSpots()->name, "Ledge");
  EXPECT_STREQ(CampSpots()->next->name, "Nook");
  EXPECT_EQ(CampSpots()->next->range, 64);
}

TEST_F(GoalAITest, AnItemInSolidKeepsItsOrigin) {
  solidBelowX = 100;  // the cell at x 96 starts in solid
  Load();
  std::string prints = TakePrints();
  EXPECT_NE(prints.find("1:item_cell in solid at (96.0 32.0 8.0)\n"), std::string::npos) << prints;
  EXPECT_EQ(Item(1)->origin[0], 96);
  EXPECT_EQ(Item(1)->goalareanum, 2);
}

TEST_F(GoalAITest, NoLevelItemsWithoutAConfigOrANavigationFile) {
  ASSERT_NO_FATAL_FAILURE(MakeNavFile(GameDir(), "goals", Scene()));
  ASSERT_EQ(AAS_LoadMap("goals"), BOTLIB_ERR_NONE);
  Frame(1);
  BotInitLevelItems();  // no item config
  EXPECT_EQ(LevelItems(), nullptr);
  EXPECT_NE(CampSpots(), nullptr);
  int goal = BotGetLevelItemGoal(-1, "Cell", nullptr);
  EXPECT_EQ(goal, -1);
}

// ---------------------------------------------------------------------------
// Choices
// ---------------------------------------------------------------------------
TEST_F(GoalAITest, LongTermChoiceByWeightOverTimeWithAvoidTimes) {
  Load();
  int gs = Bot();
  TakePrints();
  // Cell 60 / 1.02 beats Patch 40 / 2.03 and Crate 40 / 3.04; each chosen
  // item is then avoided: respawn 25 -> 12.5 s, respawn 15 -> 30 s (half is
  // below 10), respawn 30 -> 15 s. The Token has no weight.
  struct Step {
    int number;
    float avoid;
  } steps[] = {{1, 12.5f}, {2, 30}, {3, 15}, {0, 0}};
  for (const Step &s : steps) {
    EXPECT_EQ(ChooseLTG(gs), s.number);
    if (s.number) {
      EXPECT_FLOAT_EQ(BotAvoidGoalTime(gs, s.number), s.avoid) << s.number;
    }
  }
  // Once the cell's 12.5 s have passed it is chosen again.
  Frame(1 + 12.6f);
  EXPECT_EQ(ChooseLTG(gs), 1);
  // Removing the avoidance frees the patch at once.
  BotRemoveFromAvoidGoals(gs, 2);
  EXPECT_EQ(BotAvoidGoalTime(gs, 2), 0);
  EXPECT_EQ(ChooseLTG(gs), 2);
  // The chosen goal's record.
  BotResetAvoidGoals(gs);
  ASSERT_TRUE(BotChooseLTGItem(gs, kInArea1, inventory, kWalk));
  bot_goal_record_t goal;
  ASSERT_TRUE(BotGetTopGoal(gs, &goal));
  EXPECT_EQ(goal.number, 1);
  EXPECT_EQ(goal.areanum, 2);
  EXPECT_EQ(goal.flags, GOAL_FLAG_ITEM);
  EXPECT_EQ(goal.iteminfo, 0);
  EXPECT_EQ(goal.mins[0], -16);
  EXPECT_EQ(goal.maxs[2], 16);
  EXPECT_EQ(goal.spare[0], 0);
  EXPECT_EQ(goal.origin[0], Item(1)->goalorigin[0]);
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(GoalAITest, NothingIsAvoidedAtTimeZeroAndAFullListRemembersNothing) {
  Load();
  int gs = Bot();
  Frame(0);
  EXPECT_EQ(ChooseLTG(gs), 1);
  EXPECT_EQ(BotAvoidGoalTime(gs, 1), 0);
  EXPECT_EQ(ChooseLTG(gs), 1);
  // All 64 entries running: the choice is pushed but not remembered.
  Frame(5);
  goal_state_t *state = GoalStateForTest(gs);
  for (int i = 0; i < MAX_AVOIDGOALS; i++) {
    state->avoidgoals[i] = 100 + i;
    state->avoidgoaltimes[i] = 50;
  }
  EXPECT_EQ(ChooseLTG(gs), 1);
  EXPECT_EQ(BotAvoidGoalTime(gs, 1), 0);
}

TEST_F(GoalAITest, ChoicesNeedWeightsAnAreaAndHonourSinglePlayer) {
  Load(1);
  int gs = BotAllocGoalState(0);
  GoalStateForTest(gs)->lastreachabilityarea = 1;
  EXPECT_EQ(ChooseLTG(gs), 0);  // no weights
  ASSERT_EQ(BotLoadItemWeights(gs, "weights/goal_items_w.c"), BOTLIB_ERR_NONE);
  // No area: a bot far outside every area that has never been in one.
  GoalStateForTest(gs)->lastreachabilityarea = 0;
  const vector3_t nowhere = {5000, 5000, 5000};
  EXPECT_EQ(BotChooseLTGItem(gs, nowhere, inventory, kWalk), 0);
  // Its last area serves while it is outside every area.
  GoalStateForTest(gs)->lastreachabilityarea = 1;
  // In single-player mode the patch (notsingle) is never chosen.
  EXPECT_EQ(ChooseLTG(gs), 1);
  EXPECT_EQ(ChooseLTG(gs), 3);
  EXPECT_EQ(ChooseLTG(gs), 0);
  EXPECT_EQ(BotGetLevelItemGoal(-1, "patch", nullptr), -1);
  bot_goal_record_t goal;
  EXPECT_EQ(BotGetLevelItemGoal(-1, "patch", &goal), -1);
}

TEST_F(GoalAITest, OnEqualWeightsTheNewerItemWins) {
  // Two crates in area 4: the same weight over the same time. The later
  // one (number 2) stands nearer the head of the list and keeps the place.
  entityText =
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"item_crate\"\n\"origin\" \"210 20 8\"\n}\n"
      "{\n\"classname\" \"item_crate\"\n\"origin\" \"230 40 8\"\n}\n";
  Load();
  int gs = Bot();
  ASSERT_EQ(Item(1)->goalareanum, 4);
  ASSERT_EQ(Item(2)->goalareanum, 4);
  EXPECT_EQ(ChooseLTG(gs), 2);
  EXPECT_EQ(ChooseLTG(gs), 1);
}

TEST_F(GoalAITest, NearbyChoiceWithinMaxTimeAndWithoutDetour) {
  Load();
  int gs = Bot();
  const int tcell = AAS_AreaTravelTimeToGoalArea(1, kInArea1, 2, kWalk);
  ASSERT_GT(tcell, 0);
  bot_goal_record_t back, far;
  memset(&back, 0, sizeof(back));
  back.areanum = 1;
  memset(&far, 0, sizeof(far));
  far.areanum = 4;
  struct Case {
    const char *what;
    bot_goal_record_t *ltg;
    float maxtime;
    int number;
  } cases[] = {
      {"maxtime equal to the travel time skips it", nullptr, static_cast<float>(tcell), 0},
      {"just inside", nullptr, tcell + 1.0f, 1},
      // Going back to area 1 takes 1; any detour through an item is longer.
      {"a detour away from the long-term goal", &back, 99999, 0},
      // Towards area 4 the cell lies on the way.
      {"on the way to the long-term goal", &far, 99999, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BotResetAvoidGoals(gs);
    EXPECT_EQ(ChooseNBG(gs, c.ltg, c.maxtime), c.number);
  }
}

// ---------------------------------------------------------------------------
// Entity items
// ---------------------------------------------------------------------------
TEST_F(GoalAITest, ItemEntitiesBindAndDroppedItemsComeAndGo) {
  Load();
  int gs = Bot();
  TakePrints();
  // Frame 1: entity 6 (a cell, model 3) near the map's cell, entity 7 an
  // orb (model 6, no map item) in area 1, entity 8 an orb on the jump pad,
  // entity 9 an orb on another entity. Each rests only once seen twice at
  // the same place.
  for (float t : {2.0f, 2.1f}) {
    Frame(t);
    ItemEntity(6, 3, 100, 32);
    ItemEntity(7, 6, 32, 40);
    ItemEntity(8, 6, 288, 32);
    ItemEntity(9, 6, 40, 32, 6);
    BotUpdateEntityItems();
  }
  EXPECT_EQ(Item(1)->entitynum, 6);
  EXPECT_EQ(Item(1)->origin[0], 100);
  level_item_t *dropped = Item(4 + 7);
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(dropped->entitynum, 7);
  EXPECT_FLOAT_EQ(dropped->timeout, 2.1f + 30);
  EXPECT_EQ(dropped->goalareanum, 1);
  EXPECT_EQ(LevelItems(), dropped);
  EXPECT_EQ(Item(4 + 8), nullptr) << "an item on a jump pad area";
  EXPECT_EQ(Item(4 + 9), nullptr) << "an item on another entity";

  // The dropped orb (weight 0 + 1000) is chosen first and avoided 5 s.
  EXPECT_EQ(ChooseLTG(gs), 11);
  EXPECT_FLOAT_EQ(BotAvoidGoalTime(gs, 11), 5);
  bot_goal_record_t goal;
  EXPECT_EQ(BotGetLevelItemGoal(-1, "orb", &goal), 11);
  EXPECT_EQ(goal.entitynum, 7);
  // A moving entity is passed over for that frame: the cell keeps its
  // place.
  Frame(3);
  ItemEntity(6, 3, 100, 32);
  ItemEntity(6, 3, 104, 32);
  BotUpdateEntityItems();
  EXPECT_EQ(Item(1)->origin[0], 100);
  // 30 s after it was first seen the orb is forgotten (its entity is gone).
  Frame(2.1f + 30.5f);
  BotUpdateEntityItems();
  EXPECT_EQ(Item(11), nullptr);
  EXPECT_EQ(Item(1)->entitynum, 6) << "a bound map item stays bound";
  EXPECT_EQ(TakePrints(), "");
}

// ---------------------------------------------------------------------------
// Goal stack, touching, visibility
// ---------------------------------------------------------------------------
TEST_F(GoalAITest, TheGoalStackHoldsSevenGoals) {
  Load();
  int gs = Bot();
  TakePrints();
  bot_goal_record_t goal, out;
  memset(&goal, 0, sizeof(goal));
  EXPECT_EQ(BotGetTopGoal(gs, &out), 0);
  goal.number = 1;
  BotPushGoal(gs, &goal);
  EXPECT_EQ(BotGetSecondGoal(gs, &out), 0);
  for (int n = 2; n <= 7; n++) {
    goal.number = n;
    BotPushGoal(gs, &goal);
  }
  EXPECT_EQ(TakePrints(), "");
  goal.number = 8;
  BotPushGoal(gs, &goal);
  EXPECT_EQ(TakePrints(), "3:goal heap overflow\n");
  ASSERT_TRUE(BotGetTopGoal(gs, &out));
  EXPECT_EQ(out.number, 7);
  ASSERT_TRUE(BotGetSecondGoal(gs, &out));
  EXPECT_EQ(out.number, 6);
  // A choice on a full stack still reports success and keeps its avoid
  // entry.
  EXPECT_EQ(BotChooseLTGItem(gs, kInArea1, inventory, kWalk), 1);
  EXPECT_EQ(TakePrints(), "3:goal heap overflow\n");
  EXPECT_FLOAT_EQ(BotAvoidGoalTime(gs, 1), 12.5f);
  BotPopGoal(gs);
  ASSERT_TRUE(BotGetTopGoal(gs, &out));
  EXPECT_EQ(out.number, 6);
  BotEmptyGoalStack(gs);
  EXPECT_EQ(BotGetTopGoal(gs, &out), 0);
  BotPopGoal(gs);  // stays empty
  BotPushGoal(gs, &goal);
  BotResetGoalState(gs);
  EXPECT_EQ(BotGetTopGoal(gs, &out), 0);
  EXPECT_EQ(BotAvoidGoalTime(gs, 1), 0);
}

TEST_F(GoalAITest, TouchingAGoalIncludesBothEnds) {
  vector3_t boxmins, boxmaxs;
  AAS_PresenceTypeBoundingBox(PRESENCETYPE_NORMAL, boxmins, boxmaxs);
  bot_goal_record_t goal;
  memset(&goal, 0, sizeof(goal));
  goal.origin[0] = 100;
  for (int i = 0; i < 3; i++) {
    goal.mins[i] = -8;
    goal.maxs[i] = 8;
  }
  const float lo = 100 - 8 - boxmaxs[0], hi = 100 + 8 - boxmins[0];
  struct Case {
    float x;
    int touching;
  } cases[] = {{lo, 1}, {hi, 1}, {lo - 0.01f, 0}, {hi + 0.01f, 0}, {100, 1}};
  for (const Case &c : cases) {
    const vector3_t origin = {c.x, 0, 0};
    EXPECT_EQ(BotTouchingGoal(origin, &goal), c.touching) << c.x;
  }
  const vector3_t high = {100, 0, 8 - boxmins[2] + 1};
  EXPECT_EQ(BotTouchingGoal(high, &goal), 0);
}

TEST_F(GoalAITest, AnItemInViewButNotSeenLately) {
  Load();
  Frame(2);
  ItemEntity(6, 3, 100, 32);
  bot_goal_record_t goal;
  memset(&goal, 0, sizeof(goal));
  goal.flags = GOAL_FLAG_ITEM;
  goal.entitynum = 6;
  const vector3_t eye = {32, 32, 40}, angles = {0, 0, 0};
  struct Case {
    const char *what;
    float now;
    int flags, entitynum;
    bool blockedView;
    int result;
  } cases[] = {
      {"seen this frame", 2, GOAL_FLAG_ITEM, 6, false, 0},
      {"seen 0.5 s ago", 2.5f, GOAL_FLAG_ITEM, 6, false, 0},
      {"not seen for 0.6 s", 2.6f, GOAL_FLAG_ITEM, 6, false, 1},
      {"view blocked", 2.6f, GOAL_FLAG_ITEM, 6, true, 0},
      {"not an item goal", 2.6f, 0, 6, false, 0},
      {"no entity", 2.6f, GOAL_FLAG_ITEM, 0, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    aasworld->time = c.now;
    blocked = c.blockedView;
    goal.flags = c.flags;
    goal.entitynum = c.entitynum;
    EXPECT_EQ(BotItemGoalInVisButNotVisible(1, eye, angles, &goal), c.result);
  }
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------
TEST_F(GoalAITest, LookupsByNameAndTheCampSpotWalk) {
  Load();
  bot_goal_record_t goal;
  memset(&goal, 0x55, sizeof(goal));
  const int keepflags = goal.flags;
  // Level items: the first number above the index, in list order.
  EXPECT_EQ(BotGetLevelItemGoal(-1, "CRATE", &goal), 3);
  EXPECT_EQ(goal.areanum, 4);
  EXPECT_EQ(goal.entitynum, 0);
  EXPECT_EQ(goal.mins[0], -16);
  EXPECT_EQ(goal.flags, keepflags) << "flags are the caller's";
  EXPECT_EQ(BotGetLevelItemGoal(3, "crate", &goal), -1);
  EXPECT_EQ(BotGetLevelItemGoal(0, "Cell", &goal), 1);
  EXPECT_EQ(BotGetLevelItemGoal(1, "Cell", &goal), -1);

  // Map locations, with area 0 allowed.
  EXPECT_EQ(BotGetMapLocationGoal("hall", &goal), 1);
  EXPECT_EQ(goal.areanum, 1);
  EXPECT_EQ(goal.mins[1], -8);
  EXPECT_EQ(goal.maxs[2], 8);
  EXPECT_EQ(BotGetMapLocationGoal("void", &goal), 1);
  EXPECT_EQ(goal.areanum, 0);
  EXPECT_EQ(BotGetMapLocationGoal("attic", &goal), 0);

  // The camp spot walk: num + 1 while spots remain, then 0.
  struct Step {
    int num, result, areanum;
  } steps[] = {{-3, 1, 2}, {0, 1, 2}, {1, 2, 4}, {2, 0, 0}};
  for (const Step &s : steps) {
    memset(&goal, 0, sizeof(goal));
    EXPECT_EQ(BotGetNextCampSpotGoal(s.num, &goal), s.result) << s.num;
    EXPECT_EQ(goal.areanum, s.areanum) << s.num;
  }

  // Goal names: cut to the buffer, nothing for a size of 0 or less, an
  // empty name for an unknown number.
  EXPECT_EQ(Name(2), "Patch");
  EXPECT_EQ(Name(99), "");
  char small[8] = "zzzzzzz";
  BotGoalName(3, small, 3);
  EXPECT_STREQ(small, "Cr");
  strcpy(small, "keep");
  BotGoalName(3, small, 0);
  BotGoalName(3, small, -5);
  EXPECT_STREQ(small, "keep");
}

// ---------------------------------------------------------------------------
// Handles and weights
// ---------------------------------------------------------------------------
TEST_F(GoalAITest, HandlesAreCheckedAndAllSixtyFourCanBeUsed) {
  struct Case {
    int handle;
    const char *message;
  } cases[] = {{0, "4:goal state handle 0 out of range\n"},
               {65, "4:goal state handle 65 out of range\n"},
               {5, "4:invalid goal state 5\n"}};
  for (const Case &c : cases) {
    EXPECT_EQ(BotLoadItemWeights(c.handle, "weights/goal_items_w.c"), BOTLIB_ERR_CANNOT_LOAD_ITEM_WEIGHTS);
    EXPECT_EQ(TakePrints(), c.message);
    EXPECT_EQ(BotAvoidGoalTime(c.handle, 1), 0);
    EXPECT_EQ(TakePrints(), c.message);
  }
  BotFreeGoalState(5);
  EXPECT_EQ(TakePrints(), "4:invalid goal state handle 5\n");
  for (int i = 1; i <= 64; i++) EXPECT_EQ(BotAllocGoalState(i), i);
  EXPECT_EQ(BotAllocGoalState(65), 0);
  EXPECT_EQ(GoalStateForTest(64)->client, 64);
  // Interbreeding with one bad handle reports it and changes nothing;
  // states without weights are left alone.
  BotFreeGoalState(3);
  BotInterbreedGoalFuzzyLogic(1, 3, 2);
  EXPECT_EQ(TakePrints(), "4:invalid goal state 3\n");
  BotInterbreedGoalFuzzyLogic(1, 2, 4);
  BotMutateGoalFuzzyLogic(1, 1);
  EXPECT_EQ(TakePrints(), "");
  EXPECT_EQ(BotLoadItemWeights(1, "missing_w.c"), BOTLIB_ERR_CANNOT_LOAD_ITEM_WEIGHTS);
  EXPECT_NE(TakePrints().find("4:couldn't load weights\n"), std::string::npos);
}

// Interbreeding and mutation through goal states change the configs the
// states hold: while "bot_reloadcharacters" is 0 every state that loaded a
// file holds its one cached record, so the child that loaded a parent's
// file is that parent and a mutation shows in every state of that file;
// otherwise each state changes a copy of its own.
TEST_F(GoalAITest, BreedingAndMutationChangeTheStatesConfigs) {
  CopyFixture("weights/breed_a_w.c");
  CopyFixture("weights/breed_b_w.c");
  ASSERT_EQ(BotSetupGoalAI(0), BOTLIB_ERR_NONE);
  auto weights = [](int gs) { return GoalStateForTest(gs)->itemweightconfig; };
  auto score = [this, &weights](int gs, const char *name) {
    weight_config_t *config = weights(gs);
    return FuzzyWeight(inventory, config, FindFuzzyWeight(config, name));
  };
  auto patch = [&weights](int gs) {
    return weights(gs)->weights[FindFuzzyWeight(weights(gs), "item_patch")].first_separator;
  };
  for (const char *reload : {"0", "1"}) {
    SCOPED_TRACE(reload);
    const bool shared = !strcmp(reload, "0");
    LibVarSet("bot_reloadcharacters", reload);
    int gs[4];
    const char *files[4] = {"weights/breed_a_w.c", "weights/breed_b_w.c", "weights/breed_a_w.c",
                            "weights/breed_b_w.c"};
    for (int i = 0; i < 4; i++) {
      gs[i] = BotAllocGoalState(i + 1);
      ASSERT_EQ(BotLoadItemWeights(gs[i], files[i]), BOTLIB_ERR_NONE);
    }
    EXPECT_EQ(weights(gs[0]) == weights(gs[2]), shared);
    TakePrints();
    BotInterbreedGoalFuzzyLogic(gs[0], gs[1], gs[2]);
    EXPECT_EQ(TakePrints(), "");
    // The cell's balance sits in a nested switch: (10 + 30) / 2 in the
    // child, its range [0, 100] holds it. The patch: (4 + 10) / 2 widens
    // the child's [2, 6] to [2, 7]. Fixed weights are not blended.
    EXPECT_FLOAT_EQ(score(gs[2], "item_cell"), 20);
    EXPECT_FLOAT_EQ(score(gs[0], "item_cell"), shared ? 20 : 10);
    EXPECT_FLOAT_EQ(patch(gs[2])->weight, 7);
    EXPECT_FLOAT_EQ(patch(gs[2])->min_weight, 2);
    EXPECT_FLOAT_EQ(patch(gs[2])->max_weight, 7);
    EXPECT_FLOAT_EQ(score(gs[2], "item_crate"), 40);
    EXPECT_FLOAT_EQ(score(gs[1], "item_cell"), 30);

    // A state bred with itself keeps its values.
    BotInterbreedGoalFuzzyLogic(gs[1], gs[1], gs[1]);
    EXPECT_FLOAT_EQ(score(gs[1], "item_cell"), 30);
    EXPECT_FLOAT_EQ(patch(gs[1])->weight, 10);

    // A mutation moves every balance (a draw is never exactly 0.5) and
    // keeps it inside a range that only widens.
    BotMutateGoalFuzzyLogic(gs[1], 0);
    EXPECT_NE(score(gs[1], "item_cell"), 30);
    EXPECT_NE(patch(gs[1])->weight, 10);
    EXPECT_LE(patch(gs[1])->min_weight, 0);
    EXPECT_GE(patch(gs[1])->max_weight, 12);
    EXPECT_GE(patch(gs[1])->weight, patch(gs[1])->min_weight);
    EXPECT_LE(patch(gs[1])->weight, patch(gs[1])->max_weight);
    EXPECT_EQ(score(gs[3], "item_cell") == score(gs[1], "item_cell"), shared);
    EXPECT_FLOAT_EQ(score(gs[1], "item_crate"), 10);
    for (int h : gs) BotFreeGoalState(h);
    // The next round reads the files again.
    BotShutdownWeights();
  }
}

TEST_F(GoalAITest, WeightsFollowTheItemConfigTheyWereBuiltFor) {
  Load();
  int gs = Bot();
  // Loading again releases the first weights (no block is left at the end)
  // and rebuilds the index.
  ASSERT_EQ(BotLoadItemWeights(gs, "weights/goal_items_w.c"), BOTLIB_ERR_NONE);
  EXPECT_EQ(GoalStateForTest(gs)->itemweightindex[4], -1) << "item_token has no weight";
  EXPECT_EQ(ChooseLTG(gs), 1);
  // A new item config with fewer descriptions: the old index is not used
  // until the weights are loaded again.
  WriteBotfile("one.c", "iteminfo \"item_cell\" { name \"Cell\" modelindex 3 respawntime 25 }\n");
  LibVarSet("itemconfig", "one.c");
  ASSERT_EQ(BotSetupGoalAI(0), BOTLIB_ERR_NONE);
  BotInitLevelItems();
  BotResetAvoidGoals(gs);
  EXPECT_EQ(ChooseLTG(gs), 0);
  ASSERT_EQ(BotLoadItemWeights(gs, "weights/goal_items_w.c"), BOTLIB_ERR_NONE);
  EXPECT_EQ(GoalStateForTest(gs)->numitemweights, 1);
  EXPECT_EQ(ChooseLTG(gs), 1);
  BotFreeItemWeights(gs);
  EXPECT_EQ(ChooseLTG(gs), 0);
}

}  // namespace
