// The movement core and the walking and route queries over generated
// navigation files: move state handles and their input, the next-link
// choice with the avoided link and ties, the upkeep of the current link
// (time-outs, stuck bots, avoid registration), moving inside the goal
// area, the blocking check, mover models from the map's entities, walking
// in a direction (barriers, gaps, lava), the reachability area of a point
// and the look-ahead and visible-position queries.
//
// The engine is faked: solids are axis-aligned boxes in world space with
// the entity number and contents a trace reports; a box trace stops 1/32
// unit in front of the first box the swept box enters. The floor's top is
// at z 0, so a standing bot's origin is at z 24.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "botlib/actions.h"
#include "botlib/ai/move_ai.h"
#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/nav/nav_mirror.h"
#include "botlib/nav/nav_predict.h"
#include "botlib/nav/nav_reach.h"
#include "botlib/nav/nav_route.h"
#include "botlib/nav/nav_world.h"
#include "botlib_fixture.h"
#include "fake_solids.h"
#include "nav_fixture.h"

namespace {

using fake_solids::kNone;
using fake_solids::kWorld;
using fake_solids::Liquid;
using fake_solids::Solid;
constexpr int kClient = 1;
constexpr int kBot = 1;
constexpr int kSolid = 1;
constexpr int kBody = 0x2000000;
constexpr int kWalk = TRAVELFLAG_WALK | TRAVELFLAG_AIR;

std::vector<Solid> solids;
std::vector<Liquid> liquids;
// Point traces that start here report half their length (a goal that sees
// nothing).
bool blindStartSet;
vector3_t blindStart;

void FakeTrace(bot_trace_t *trace, const vector3_t start, const vector3_t mins, const vector3_t maxs,
               const vector3_t end, int passent, int mask) {
  if (blindStartSet && start[0] == blindStart[0] && start[1] == blindStart[1] && start[2] == blindStart[2]) {
    memset(trace, 0, sizeof(*trace));
    VectorCopy(end, trace->endPos);
    trace->fraction = 0.5f;
    trace->entityNum = kWorld;
    return;
  }
  fake_solids::SweepSolids(solids, trace, start, mins, maxs, end,
                           [&](const Solid &s) { return s.entity != passent && (s.contents & mask); });
}

int FakeContents(const vector3_t p) { return fake_solids::LiquidContents(liquids, p); }

std::string entityText;
char *FakeEntityData() { return entityText.data(); }

// Every inline model is a 64-unit cube below the origin.
void FakeModelBounds(int, const vector3_t, vector3_t mins, vector3_t maxs, vector3_t origin) {
  if (mins) VectorSet(mins, -32, -32, -64);
  if (maxs) VectorSet(maxs, 32, 32, 0);
  if (origin) VectorClear(origin);
}

const Solid kFloor = {{-4000, -4000, -64}, {4000, 4000, 0}, kWorld, kSolid};

std::string Link(int from, int to, int type, int time, float sx, float ex, int facenum = 0) {
  char text[256];
  snprintf(text, sizeof(text),
           "{\"from\": %d, \"to\": %d, \"type\": %d, \"time\": %d, \"start\": [%g,0,24], \"end\": [%g,0,24], "
           "\"facenum\": %d}",
           from, to, type, time, sx, ex, facenum);
  return text;
}

// Areas 1..n in a row along x (area k spans x 64(k-1) .. 64k, y -64..64),
// walk links both ways between neighbours across their common side, plus
// the extra links given; `loose` more areas follow without links.
std::string RowScene(int n, const std::vector<std::string> &extra = {}, int loose = 0) {
  std::string areas, reach;
  for (int k = 1; k <= n + loose; k++) {
    if (k > 1) areas += ",";
    areas += "{\"mins\": [" + std::to_string(64 * (k - 1)) + ",-64,0], \"maxs\": [" + std::to_string(64 * k) +
             ",64,88]";
    areas += "}";
  }
  for (int k = 1; k < n; k++) {
    if (!reach.empty()) reach += ",";
    reach += Link(k, k + 1, REACH_WALK, 100, 64 * k - 8, 64 * k + 8) + "," +
             Link(k + 1, k, REACH_WALK, 100, 64 * k + 8, 64 * k - 8);
  }
  for (const std::string &e : extra) reach += "," + e;
  return "{\"areas\": [" + areas + "], \"reachability\": [" + reach + "], \"clusters\": true, \"checksum\": \"any\"}";
}

class MoveAITest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    botimport.Trace = FakeTrace;
    botimport.PointContents = FakeContents;
    botimport.BSPEntityData = FakeEntityData;
    botimport.BSPModelMinsMaxsOrigin = FakeModelBounds;
    entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    const bot_import_table_t fake = botimport;
    table = GetBotLibAPI(BOTLIB_API_VERSION, &fake);
    ASSERT_NE(table, nullptr);
    table->BotLibVarSet("maxclients", "4");
    table->BotLibVarSet("bot_norcd", "1");
    table->BotLibVarSet("bot_frameroutingupdates", "100000000");
    ASSERT_EQ(table->BotLibSetup(0), BOTLIB_ERR_NONE);
    solids = {kFloor};
    liquids.clear();
    blindStartSet = false;
    TakePrints();
  }
  void TearDown() override {
    table->BotLibShutdown();
    TakePrints();
    BotlibTest::TearDown();
  }
  void Load(const std::string &scene) {
    ASSERT_NO_FATAL_FAILURE(MakeNavFile(GameDir(), "move", scene));
    ASSERT_EQ(AAS_LoadMap("move"), BOTLIB_ERR_NONE);
    BotSetBrushModelTypes();
    AAS_StartFrame(10);
    TakePrints();
  }
  // A move state for a standing bot at (x, y, 24).
  int Bot(float x, float y = 0, int flags = MOVE_FLAG_ONGROUND) {
    const int handle = BotAllocMoveState();
    EXPECT_NE(handle, 0);
    Init(handle, x, y, 24, flags);
    return handle;
  }
  void Init(int handle, float x, float y, float z, int flags = MOVE_FLAG_ONGROUND) {
    move_init_t init;
    memset(&init, 0, sizeof(init));
    VectorSet(init.origin, x, y, z);
    init.entitynum = kBot;
    init.client = kClient;
    init.thinktime = 0.1f;
    init.presencetype = PRESENCETYPE_NORMAL;
    init.moveflags = flags;
    init.areanum = BotReachabilityArea(init.origin, kClient);
    BotInitMoveState(handle, &init);
  }
  static move_state_t *State(int handle) { return BotMoveStateFromHandle(handle); }
  static bot_goal_record_t Goal(int areanum, float x, float y = 0, float z = 24) {
    bot_goal_record_t goal;
    memset(&goal, 0, sizeof(goal));
    VectorSet(goal.origin, x, y, z);
    goal.areanum = areanum;
    return goal;
  }
  static ea_input_t Input() {
    ea_input_t input;
    EA_GetInput(kClient, 0.1f, &input);
    return input;
  }
  static void ResetInput() { EA_ResetInput(kClient, nullptr); }
  bot_export_table_t *table = nullptr;
};

TEST_F(MoveAITest, HandlesAndTheMoveInput) {
  int handles[MAX_MOVESTATES];
  for (int i = 0; i < MAX_MOVESTATES; i++) {
    handles[i] = BotAllocMoveState();
    EXPECT_EQ(handles[i], i + 1);
  }
  EXPECT_EQ(BotAllocMoveState(), 0);
  BotFreeMoveState(5);
  EXPECT_EQ(BotAllocMoveState(), 5);

  for (int bad : {0, 65, -1}) BotResetMoveState(bad);
  EXPECT_EQ(TakePrints(), "4:move state handle 0 out of range\n4:move state handle 65 out of range\n"
                          "4:move state handle -1 out of range\n");
  BotFreeMoveState(7);
  move_result_t result;
  BotMoveToGoal(&result, 7, nullptr, kWalk);
  EXPECT_EQ(TakePrints(), "4:invalid move state 7\n");
  EXPECT_EQ(result.blockentity, -1);
  EXPECT_EQ(result.failure, 0);

  // The four flags the game sets are copied either way; the others stay.
  move_state_t *ms = State(1);
  struct Case {
    int before, input, after;
  } cases[] = {
      {0, MOVE_FLAG_ONGROUND | MOVE_FLAG_WALK, MOVE_FLAG_ONGROUND | MOVE_FLAG_WALK},
      {MOVE_FLAG_ONGROUND | MOVE_FLAG_TELEPORTED | MOVE_FLAG_BARRIERJUMP, MOVE_FLAG_WATERJUMP | MOVE_FLAG_SWIMMING,
       MOVE_FLAG_WATERJUMP | MOVE_FLAG_BARRIERJUMP},
      {MOVE_FLAG_GRAPPLE_OUT | MOVE_FLAG_WALK, 0, MOVE_FLAG_GRAPPLE_OUT},
  };
  for (const Case &c : cases) {
    ms->moveflags = c.before;
    move_init_t init;
    memset(&init, 0, sizeof(init));
    VectorSet(init.origin, 1, 2, 3);
    VectorSet(init.viewangles, 4, 5, 6);
    init.client = 2;
    init.thinktime = 0.05f;
    init.areanum = 9;
    init.moveflags = c.input;
    BotInitMoveState(1, &init);
    EXPECT_EQ(ms->moveflags, c.after) << c.before << " " << c.input;
    EXPECT_EQ(ms->origin[2], 3);
    EXPECT_EQ(ms->viewangles[1], 5);
    EXPECT_EQ(ms->client, 2);
    EXPECT_EQ(ms->areanum, 9);
  }

  // Resetting the last avoided link with none changes nothing; with one it
  // ends the avoidance and takes back one try.
  ms->avoidreach = 3;
  ms->avoidreachtries = 2;
  ms->avoidreachend = 0;
  BotResetLastAvoidReach(1);
  EXPECT_EQ(ms->avoidreachtries, 2);
  ms->avoidreachend = 12;
  BotResetLastAvoidReach(1);
  EXPECT_EQ(ms->avoidreachend, 0);
  EXPECT_EQ(ms->avoidreachtries, 1);
  TakePrints();
}

// Six areas side by side (area k spans x 64(k-1) .. 64k) with links only
// where listed: area 1 leads to the goal area 4 over area 2 or 3 (equal
// times, their starts 24 units either side of x 32), over area 5 (cheapest,
// but a jump), or over area 6, which has no links of its own; area 4 leads
// back to 3, so area 5 lies behind the jump only.
std::string ChoiceScene() {
  std::string areas;
  for (int k = 1; k <= 6; k++) {
    if (k > 1) areas += ",";
    areas += "{\"mins\": [" + std::to_string(64 * (k - 1)) + ",-64,0], \"maxs\": [" + std::to_string(64 * k) +
             ",64,88]}";
  }
  const std::string reach = Link(1, 2, REACH_WALK, 100, 56, 72) + "," + Link(1, 3, REACH_WALK, 100, 8, 136) + "," +
                            Link(1, 5, REACH_JUMP, 10, 56, 300) + "," + Link(1, 6, REACH_WALK, 1, 56, 340) + "," +
                            Link(2, 4, REACH_WALK, 100, 120, 200) + "," + Link(3, 4, REACH_WALK, 100, 184, 200) +
                            "," + Link(4, 3, REACH_WALK, 500, 200, 184) + "," + Link(5, 4, REACH_WALK, 10, 260, 240);
  return "{\"areas\": [" + areas + "], \"reachability\": [" + reach + "], \"clusters\": true, \"checksum\": \"any\"}";
}

TEST_F(MoveAITest, NextLinkChoice) {
  Load(ChoiceScene());
  // Links of area 1 in file order: 1 (1->2), then 1->3, 1->5, 1->6.
  auto first = [](int area) { return AAS_NextAreaReachability(area, 0); };
  const int to2 = first(1);
  const int to3 = AAS_NextAreaReachability(1, to2);
  const int to5 = AAS_NextAreaReachability(1, to3);
  aasreach_t reach;
  AAS_ReachabilityFromNum(to3, &reach);
  ASSERT_EQ(reach.areanum, 3);
  AAS_ReachabilityFromNum(to5, &reach);
  ASSERT_EQ(reach.areanum, 5);

  const bot_goal_record_t goal = Goal(4, 224);
  struct Case {
    const char *name;
    float originx;
    int flags;
    int avoid;  // 0 none, else the link avoided
    float avoidend;
    int tries;
    int lastgoal, lastarea;
    int want;
  } cases[] = {
      {"tie keeps the earlier link", 32, kWalk, 0, 0, 0, 0, 0, to2},
      {"a jump is cheapest when allowed", 40, kWalk | TRAVELFLAG_JUMP, 0, 0, 0, 0, 0, to5},
      {"the way to the link start counts", 20, kWalk, 0, 0, 0, 0, 0, to3},
      {"five tries within time: passed over", 40, kWalk, to2, 20, 5, 0, 0, to3},
      {"four tries: still taken", 40, kWalk, to2, 20, 4, 0, 0, to2},
      {"avoided up to its end time", 40, kWalk, to2, 10, 5, 0, 0, to3},
      {"avoid time over: taken", 40, kWalk, to2, 9.9f, 5, 0, 0, to2},
      {"no link back into the last area", 40, kWalk, 0, 0, 0, 4, 2, to3},
      {"the back rule needs the same goal", 40, kWalk, 0, 0, 0, 3, 2, to2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const vector3_t origin = {c.originx, 0, 24};
    int avoid = c.avoid, tries = c.tries;
    float end = c.avoidend;
    EXPECT_EQ(BotGetReachabilityToGoal(origin, 1, c.lastgoal, c.lastarea, &avoid, &end, &tries, &goal, c.flags,
                                       c.flags),
              c.want);
  }
  // The only link towards area 5 is taken even while avoided.
  const bot_goal_record_t goal5 = Goal(5, 288);
  constexpr int kJump = kWalk | TRAVELFLAG_JUMP;
  int avoid = to5, tries = 9;
  float end = 30;
  const vector3_t origin = {40, 0, 24};
  EXPECT_EQ(BotGetReachabilityToGoal(origin, 1, 0, 0, &avoid, &end, &tries, &goal5, kJump, kJump), to5);
  EXPECT_EQ(BotGetReachabilityToGoal(origin, 0, 0, 0, &avoid, &end, &tries, &goal5, kJump, kJump), 0);
}

TEST_F(MoveAITest, CurrentLinkUpkeep) {
  Load(RowScene(6));
  const bot_goal_record_t goal = Goal(6, 352);
  const int handle = Bot(32);
  move_state_t *ms = State(handle);
  move_result_t result;

  // A new link: time-out base 5 + 100 + 0.02 x the way to its start, and
  // registered as avoided for 3 s.
  BotMoveToGoal(&result, handle, const_cast<bot_goal_record_t *>(&goal), kWalk);
  EXPECT_EQ(result.failure, 0);
  EXPECT_EQ(result.traveltype, REACH_WALK);
  const int link = ms->lastreachnum;
  ASSERT_NE(link, 0);
  aasreach_t reach;
  AAS_ReachabilityFromNum(link, &reach);
  EXPECT_NEAR(ms->reachtimeout, 10 + 105 + 0.02f * AAS_AreaTravelTime(1, ms->origin, reach.start), 1e-3);
  EXPECT_EQ(ms->avoidreach, link);
  EXPECT_EQ(ms->avoidreachtries, 1);
  EXPECT_FLOAT_EQ(ms->avoidreachend, 13);
  EXPECT_FLOAT_EQ(ms->lastmovetime, 10);

  // A bot that moves under 5 units a second between frames 0.1 s apart is
  // stuck: the link is chosen anew each frame and its tries add up; the
  // fifth try within the avoid time still finds it, being the only way.
  for (int frame = 1; frame <= 5; frame++) {
    AAS_StartFrame(10 + 0.1f * frame);
    Init(handle, 32 + 0.3f * frame, 0, 24);  // 3 units a second
    BotMoveToGoal(&result, handle, const_cast<bot_goal_record_t *>(&goal), kWalk);
    EXPECT_EQ(ms->lastreachnum, link);
    EXPECT_EQ(ms->avoidreachtries, 1 + frame) << frame;
  }
  // A bot that moves on keeps its link without a new registration.
  AAS_StartFrame(11);
  Init(handle, 40, 0, 24);
  BotMoveToGoal(&result, handle, const_cast<bot_goal_record_t *>(&goal), kWalk);
  EXPECT_EQ(ms->avoidreachtries, 6);

  // An expired time-out registers the link for 8 s and chooses again.
  ms->reachtimeout = 11.5f;
  ms->avoidreachend = 0;
  AAS_StartFrame(12);
  Init(handle, 48, 0, 24);
  BotMoveToGoal(&result, handle, const_cast<bot_goal_record_t *>(&goal), kWalk);
  EXPECT_EQ(ms->lastreachnum, link);
  EXPECT_EQ(ms->avoidreach, link);
  EXPECT_EQ(ms->avoidreachtries, 2);  // the 8 s registration, then the new choice's
  EXPECT_FLOAT_EQ(ms->avoidreachend, 15);

  // A body in the way blocks the walk: the time-out comes 10 x thinktime
  // closer each blocked frame.
  solids.push_back({{70, -16, 0}, {80, 16, 72}, 3, kBody});
  const float before = ms->reachtimeout;
  AAS_StartFrame(12.5f);
  Init(handle, 40, 0, 24);
  BotMoveToGoal(&result, handle, const_cast<bot_goal_record_t *>(&goal), kWalk);
  EXPECT_EQ(result.blocked, 1);
  EXPECT_EQ(result.blockentity, 3);
  EXPECT_FLOAT_EQ(ms->reachtimeout, before - 1);
}

TEST_F(MoveAITest, FrameWithoutWayOrInTheGoalArea) {
  Load(RowScene(3));
  const int handle = Bot(32);
  move_result_t result;
  // No goal, and a goal area no link leads to.
  BotMoveToGoal(&result, handle, nullptr, kWalk);
  EXPECT_EQ(result.failure, 1);
  bot_goal_record_t nowhere = Goal(3, 160);
  BotMoveToGoal(&result, handle, &nowhere, TRAVELFLAG_JUMP);
  EXPECT_EQ(result.failure, 1);
  EXPECT_EQ(State(handle)->lastreachnum, 0);

  // In the air without a link: a clear result.
  Init(handle, 32, 0, 200, 0);
  BotMoveToGoal(&result, handle, &nowhere, kWalk);
  EXPECT_EQ(result.failure, 0);
  EXPECT_EQ(result.traveltype, 0);
  EXPECT_EQ(result.blockentity, -1);

  // Inside the goal area: straight at the goal, slowing down near it.
  struct Case {
    float goalx;
    int flags;
    float speed;
  } cases[] = {{160, 0, 400}, {80, 0, 192}, {34, 0, 0}, {34, GOAL_FLAG_NO_SLOWDOWN, 400}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.goalx);
    Init(handle, 32, 0, 24);
    bot_goal_record_t goal = Goal(1, c.goalx, 0, 60);
    goal.flags = c.flags;
    ResetInput();
    BotMoveToGoal(&result, handle, &goal, kWalk);
    EXPECT_EQ(result.traveltype, REACH_WALK);
    EXPECT_FLOAT_EQ(result.movedir[0], 1);
    EXPECT_FLOAT_EQ(result.movedir[2], 0);  // not swimming: level
    const ea_input_t input = Input();
    EXPECT_FLOAT_EQ(input.speed, c.speed);
    EXPECT_EQ(State(handle)->lastreachnum, 0);
    EXPECT_EQ(State(handle)->lastgoalareanum, 1);
  }
}

TEST_F(MoveAITest, BlockingCheckBoxRules) {
  Load(RowScene(3));
  const int handle = Bot(32);
  move_state_t *ms = State(handle);
  struct Case {
    const char *name;
    Solid solid;
    vector3_t dir;
    int blocked;
  } cases[] = {
      {"a body ahead", {{60, -8, 0}, {70, 8, 60}, 4, kBody}, {1, 0, 0}, 1},
      {"beyond 16 units", {{70, -8, 0}, {80, 8, 60}, 4, kBody}, {1, 0, 0}, 0},
      {"a low box under the raised bottom", {{52, -8, 0}, {62, 8, 17}, 4, kSolid}, {1, 0, 0}, 0},
      {"the same box going steeply", {{52, -8, 0}, {62, 8, 17}, 4, kSolid}, {0.6f, 0, 0.8f}, 1},
      {"the world is no blocker", {{40, -8, 0}, {60, 8, 60}, kWorld, kSolid}, {1, 0, 0}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    solids = {kFloor, c.solid};
    move_result_t result;
    memset(&result, 0, sizeof(result));
    BotClearMoveResult(&result);
    BotCheckBlocked(ms, c.dir, 1, &result);
    EXPECT_EQ(result.blocked, c.blocked);
    EXPECT_EQ(result.blockentity, c.blocked ? 4 : -1);
    EXPECT_EQ(result.flags, 0);
  }
  // Standing on an entity where the area has no links: on an obstacle.
  solids = {{{-4000, -4000, -64}, {4000, 4000, 0}, 6, kSolid}};
  ms->areanum = 0;
  move_result_t result;
  BotClearMoveResult(&result);
  result.flags = 0;
  const vector3_t dir = {1, 0, 0};
  BotCheckBlocked(ms, dir, 1, &result);
  EXPECT_EQ(result.blockentity, 6);
  EXPECT_EQ(result.flags, MOVE_RESULT_ON_OBSTACLE);
}

TEST_F(MoveAITest, MoverModelsFromTheMapEntities) {
  entityText =
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"func_plat\"\n\"model\" \"*3\"\n}\n"
      "{\n\"classname\" \"func_bobbing\"\n\"model\" \"*255\"\n}\n"
      "{\n\"classname\" \"func_bobbing\"\n\"model\" \"*300\"\n}\n"
      "{\n\"classname\" \"func_plat\"\n\"model\" \"*99999999999999999999\"\n}\n"
      "{\n\"classname\" \"func_plat\"\n\"model\" \"*-4\"\n}\n"
      "{\n\"classname\" \"func_door\"\n\"model\" \"*4\"\n}\n"
      "{\n\"classname\" \"Func_Plat\"\n\"model\" \"*5\"\n}\n"
      "{\n\"classname\" \"func_plat\"\n}\n";
  Load(RowScene(2));
  EXPECT_EQ(modeltypes[3], MODELTYPE_FUNC_PLAT);
  EXPECT_EQ(modeltypes[255], MODELTYPE_FUNC_BOB);
  EXPECT_EQ(modeltypes[4], 0);
  EXPECT_EQ(modeltypes[5], 0);
  BotSetBrushModelTypes();
  EXPECT_EQ(TakePrints(), "1:entity func_bobbing model number out of range\n"
                          "1:entity func_plat model number out of range\n"
                          "1:entity func_plat model number out of range\n");
  for (int n : {-1, 256, 1 << 20}) EXPECT_EQ(BotModelType(n), 0);
}

TEST_F(MoveAITest, StandingOnMovers) {
  entityText =
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"func_plat\"\n\"model\" \"*2\"\n}\n"
      "{\n\"classname\" \"func_bobbing\"\n\"model\" \"*3\"\n}\n";
  // The elevator of model 2 leads from area 1 to area 3.
  Load(RowScene(3, {Link(1, 3, REACH_ELEVATOR, 50, 32, 160, 2)}));
  const int platent = 9, bobent = 10;
  aasworld->entities[platent].i.modelindex = 2;
  aasworld->entities[bobent].i.modelindex = 3;
  const vector3_t onplat = {32, 0, 24};
  bot_goal_record_t goal = Goal(3, 160);

  // The reachability area of a point on the elevator is its destination.
  solids = {{{-4000, -4000, -64}, {4000, 4000, 0}, platent, kSolid}};
  EXPECT_EQ(BotReachabilityArea(onplat, kClient), 3);
  const int handle = Bot(32);
  move_result_t result;
  State(handle)->areanum = 1;
  BotMoveToGoal(&result, handle, &goal, kWalk | TRAVELFLAG_ELEVATOR);
  EXPECT_TRUE(result.flags & MOVE_RESULT_ON_ELEVATOR);
  aasreach_t reach;
  AAS_ReachabilityFromNum(State(handle)->lastreachnum, &reach);
  EXPECT_EQ(reach.traveltype, REACH_ELEVATOR);

  // A bobbing platform without a link: blocked on an obstacle, at once.
  solids = {{{-4000, -4000, -64}, {4000, 4000, 0}, bobent, kSolid}};
  State(handle)->lastreachnum = 0;
  table->BotLibVarSet("bot_developer", "1");
  bot_developer = 1;
  BotMoveToGoal(&result, handle, &goal, kWalk);
  bot_developer = 0;
  EXPECT_EQ(result.blocked, 1);
  EXPECT_EQ(result.blockentity, bobent);
  EXPECT_EQ(result.flags, MOVE_RESULT_ON_OBSTACLE);
  EXPECT_NE(TakePrints().find("client 1: on func_bobbing without reachability\n"), std::string::npos);

  // A link number the loaded data does not have (a state kept across a map
  // load) is no link in the air.
  solids = {kFloor};
  Init(handle, 32, 0, 300, 0);
  State(handle)->lastreachnum = 1 << 20;
  BotMoveToGoal(&result, handle, &goal, kWalk);
  EXPECT_EQ(State(handle)->lastreachnum, 0);
  EXPECT_EQ(result.traveltype, 0);
  EXPECT_EQ(TakePrints(), "");
}

// A walking world: navigation areas in origin space (their floors one unit
// below a standing origin, their sides 18 units inside the walls) and the
// same world as engine solids, for the prediction. Each step is an area
// from x0 to x1 whose floor lies `floor` above (below) the start floor;
// `liquid` fills a step's pit up to 30 below the start floor.
struct Step {
  float x0, x1, floor;
  int liquid;
};
std::string WalkScene(const std::vector<Step> &steps) {
  std::string areas;
  for (const Step &st : steps) {
    if (!areas.empty()) areas += ",";
    char text[160];
    snprintf(text, sizeof(text), "{\"mins\": [%g,-64,%g], \"maxs\": [%g,64,300]}", st.x0, 23 + st.floor, st.x1);
    areas += text;
  }
  return "{\"areas\": [" + areas + "], \"clusters\": true, \"checksum\": \"any\"}";
}
void WalkSolids(const std::vector<Step> &steps) {
  solids.clear();
  liquids.clear();
  for (size_t i = 0; i < steps.size(); i++) {
    const Step &st = steps[i];
    // World x of the step's floor: the area's sides grown by the box.
    const float x0 = i == 0 ? -4000 : st.x0 + 18, x1 = i + 1 == steps.size() ? 4000 : st.x1 + 18;
    solids.push_back({{x0, -4000, -4000}, {x1, 4000, st.floor}, kWorld, kSolid});
    if (st.liquid) liquids.push_back({{st.x0, -4000, st.floor}, {x1, 4000, -30}, st.liquid});
  }
}

TEST_F(MoveAITest, GapDistance) {
  const vector3_t origin = {32, 0, 24}, dir = {1, 0, 0};
  struct Case {
    const char *name;
    std::vector<Step> steps;
    float want;
  } cases[] = {
      {"flat floor", {{0, 400, 0, 0}}, 0},
      {"no floor within 60", {{0, 400, -100, 0}}, 1},
      {"a drop 40 ahead", {{0, 70, 0, 0}, {70, 400, -40, 0}}, 40},
      {"a drop of a step only", {{0, 70, 0, 0}, {70, 400, -18, 0}}, 0},
      {"a drop into water", {{0, 70, 0, 0}, {70, 400, -100, ENGINE_CONTENTS_WATER}}, 0},
      {"a drop into lava is a gap", {{0, 70, 0, 0}, {70, 400, -100, ENGINE_CONTENTS_LAVA}}, 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Load(WalkScene(c.steps));
    WalkSolids(c.steps);
    EXPECT_EQ(BotGapDistance(origin, dir, kBot), c.want);
  }
}

TEST_F(MoveAITest, WalkingInADirection) {
  const vector3_t ahead = {1, 0, 0};
  struct Case {
    const char *name;
    std::vector<Step> steps;
    int moveflags;
    int result;
    int jump;
    int barrierflag;
  } cases[] = {
      {"open floor", {{0, 400, 0, 0}}, MOVE_FLAG_ONGROUND, 1, 0, 0},
      {"in the air", {{0, 400, 0, 0}}, 0, 1, 0, 0},
      {"a 20-unit barrier is jumped", {{0, 46, 0, 0}, {46, 400, 20, 0}}, MOVE_FLAG_ONGROUND, 1, 1,
       MOVE_FLAG_BARRIERJUMP},
      {"a 40-unit one is not", {{0, 46, 0, 0}, {46, 400, 40, 0}}, MOVE_FLAG_ONGROUND, 0, 0, 0},
      {"a gap ahead is jumped", {{0, 46, 0, 0}, {46, 150, -40, 0}, {150, 400, 0, 0}}, MOVE_FLAG_ONGROUND, 1, 1, 0},
      {"no jump into lava", {{0, 46, 0, 0}, {46, 400, -100, ENGINE_CONTENTS_LAVA}}, MOVE_FLAG_ONGROUND, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Load(WalkScene(c.steps));
    WalkSolids(c.steps);
    const int handle = Bot(32, 0, c.moveflags);
    ResetInput();
    EXPECT_EQ(BotMoveInDirection(handle, ahead, 400, 0), c.result);
    const ea_input_t input = Input();
    EXPECT_EQ((input.actionflags & EA_FLAG_JUMP) != 0, c.jump != 0);
    EXPECT_EQ(State(handle)->moveflags & MOVE_FLAG_BARRIERJUMP, c.barrierflag);
    // Nothing is issued for a refused walk or in the air.
    EXPECT_EQ(input.speed, c.result && c.moveflags ? 400 : 0);
    BotFreeMoveState(handle);
  }
}

TEST_F(MoveAITest, ReachabilityAreaOfAPoint) {
  Load(RowScene(3));
  // Inside an area with links; off the areas the nearest one around the
  // point (an area whose centre is higher costs 32 per unit of height).
  const vector3_t inside = {100, 0, 24};
  EXPECT_EQ(BotReachabilityArea(inside, kClient), 2);
  const vector3_t beside = {100, 66, 24};
  EXPECT_EQ(BotReachabilityArea(beside, kClient), 2);
  EXPECT_EQ(BotFuzzyPointReachabilityArea(beside), 2);
  const int areas[] = {1, 3};
  const vector3_t in3 = {160, 0, 24};
  EXPECT_EQ(BotFirstReachabilityArea(in3, areas, 2, 1), 3);
  EXPECT_EQ(BotFirstReachabilityArea(in3, areas, 2, 0), 1);
}

TEST_F(MoveAITest, ViewTargetAlongTheRoute) {
  // Area 3 holds a teleporter to area 5.
  Load(RowScene(6, {Link(3, 5, REACH_TELEPORT, 10, 150, 290)}));
  const int handle = Bot(32);
  bot_goal_record_t goal = Goal(3, 160);
  move_result_t result;
  BotMoveToGoal(&result, handle, &goal, kWalk);
  ASSERT_NE(State(handle)->lastreachnum, 0);
  struct Case {
    float lookahead;
    int want;
    float x;
  } cases[] = {
      {0, 0, 0},
      {10, 1, 42},     // towards the first link's start at 56
      {40, 1, 72},     // 24 to the start, 16 along the link
      {1000, 1, 160},  // the goal origin
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lookahead);
    vector3_t target = {0, 0, 0};
    EXPECT_EQ(BotMovementViewTarget(handle, &goal, kWalk, c.lookahead, target), c.want);
    if (c.want) {
      EXPECT_NEAR(target[0], c.x, 1e-3);
    }
  }
  // Beyond the teleporter: the target stops at its start.
  goal = Goal(6, 352);
  vector3_t target;
  EXPECT_EQ(BotMovementViewTarget(handle, &goal, kWalk | TRAVELFLAG_TELEPORT, 1000, target), 1);
  EXPECT_FLOAT_EQ(target[0], 150);
}

TEST_F(MoveAITest, FirstVisibleRoutePoint) {
  Load(RowScene(24));
  const vector3_t origin = {32, 0, 24};
  bot_goal_record_t goal = Goal(24, 1500);
  vector3_t target;
  // Seen from the goal, the first link's start.
  EXPECT_EQ(BotPredictVisiblePosition(origin, 1, &goal, kWalk, target), 1);
  EXPECT_FLOAT_EQ(target[0], 56);
  // A goal that sees nothing: 0 after 20 links, before the goal area.
  blindStartSet = true;
  VectorCopy(goal.origin, blindStart);
  EXPECT_EQ(BotPredictVisiblePosition(origin, 1, &goal, kWalk, target), 0);
  // Nearer than 20 links the last link ends in the goal area.
  goal = Goal(10, 600);
  VectorCopy(goal.origin, blindStart);
  EXPECT_EQ(BotPredictVisiblePosition(origin, 1, &goal, kWalk, target), 1);
  EXPECT_FLOAT_EQ(target[0], 584);
  EXPECT_EQ(BotPredictVisiblePosition(origin, 0, &goal, kWalk, target), 0);
}

}  // namespace
