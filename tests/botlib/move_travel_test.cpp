// The travel handlers: for each link type, the elementary actions one frame
// issues for a table of bot positions and velocities around the link, read
// back from the bot's input record and the commands it sent.
//
// The world is faked: solids are axis-aligned boxes in world space, each
// with the entity number a trace reports for it (the floor is the world,
// platforms and obstacles are entities); a box trace stops 1/32 unit in
// front of the first box the swept box enters. Three navigation areas
// cover the floor (see kScene) so that point areas and presence types are
// real. Movers are mirror entities whose model bounds come from the fake
// engine.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "botlib/actions.h"
#include "botlib/ai/move_ai.h"
#include "botlib/ai/move_travel.h"
#include "botlib/ai/move_travel_parts.h"
#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/nav/nav_entities.h"
#include "botlib/nav/nav_mirror.h"
#include "botlib/nav/nav_predict.h"
#include "botlib/nav/nav_reach.h"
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
constexpr int kBotEntity = 1;

std::vector<Solid> solids;
std::vector<Liquid> liquids;

// Inline model bounds by model number (index 0 unused).
struct Model {
  vector3_t mins, maxs;
};
std::vector<Model> models;

std::vector<std::string> commands;

// A box trace against the solids, skipping passent; with only >= 0 against
// that entity's solids alone.
void TraceSolids(bot_trace_t *trace, const vector3_t start, const vector3_t mins, const vector3_t maxs,
                 const vector3_t end, int passent, int only) {
  fake_solids::SweepSolids(solids, trace, start, mins, maxs, end, [&](const Solid &s) {
    return s.entity != passent && (only < 0 || s.entity == only);
  });
}

void FakeTrace(bot_trace_t *trace, const vector3_t start, const vector3_t mins, const vector3_t maxs,
               const vector3_t end, int passent, int) {
  TraceSolids(trace, start, mins, maxs, end, passent, -1);
}

void FakeEntityTrace(bot_trace_t *trace, const vector3_t start, const vector3_t mins, const vector3_t maxs,
                     const vector3_t end, int entnum, int) {
  TraceSolids(trace, start, mins, maxs, end, -1, entnum);
}

int FakeContents(const vector3_t p) { return fake_solids::LiquidContents(liquids, p); }

void FakeModelBounds(int modelnum, const vector3_t, vector3_t mins, vector3_t maxs, vector3_t origin) {
  if (modelnum > 0 && modelnum < static_cast<int>(models.size())) {
    if (mins) VectorCopy(models[modelnum].mins, mins);
    if (maxs) VectorCopy(models[modelnum].maxs, maxs);
  } else {
    if (mins) VectorClear(mins);
    if (maxs) VectorClear(maxs);
  }
  if (origin) VectorClear(origin);
}

void FakeClientCommand(int client, const char *command) {
  commands.push_back(std::to_string(client) + ":" + command);
}

// The floor (world, top at z 0) under three areas in origin space: area 1
// x 0..512 (normal and crouch), area 2 x 512..768 (crouch only), area 3
// x -256..0; all y -256..256 with their floor at z 0. Area 4, x 768..1024,
// is a pit 300 deep beyond area 2 (the gap measure reads the areas).
const char *kScene = R"({"areas": [
  {"mins": [0,-256,0], "maxs": [512,256,88], "presencetype": 6},
  {"mins": [512,-256,0], "maxs": [768,256,88], "presencetype": 4},
  {"mins": [-256,-256,0], "maxs": [0,256,88], "presencetype": 6},
  {"mins": [768,-256,-300], "maxs": [1024,256,88], "presencetype": 6}],
  "reachability": [{"from": 1, "to": 3, "type": 2, "time": 10}],
  "checksum": "any", "clusters": true})";

const Solid kFloor = {{-2000, -2000, -64}, {2000, 2000, 0}, kWorld};

// What a frame left in the bot's input record.
struct Actions {
  vector3_t dir;
  float speed;
  vector3_t view;
  int flags;
  int weapon;
};

class MoveTravelTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    botimport.Trace = FakeTrace;
    botimport.EntityTrace = FakeEntityTrace;
    botimport.PointContents = FakeContents;
    botimport.BSPModelMinsMaxsOrigin = FakeModelBounds;
    botimport.BotClientCommand = FakeClientCommand;
    const bot_import_table_t fake = botimport;
    table = GetBotLibAPI(BOTLIB_API_VERSION, &fake);
    ASSERT_NE(table, nullptr);
    table->BotLibVarSet("maxclients", "4");
    ASSERT_EQ(table->BotLibSetup(0), BOTLIB_ERR_NONE);
    MakeNavFile(GameDir(), "travel", kScene);
    ASSERT_EQ(AAS_LoadMap("travel"), BOTLIB_ERR_NONE);
    // The world is ready (routing set up) after the first frame.
    AAS_StartFrame(10);
    ASSERT_EQ(aasworld->initialized, 1) << TakePrints();
    solids = {kFloor};
    liquids.clear();
    models.assign(8, Model{});
    commands.clear();
    TakePrints();
  }
  void TearDown() override {
    table->BotLibShutdown();
    TakePrints();
    BotlibTest::TearDown();
  }

  // A standing bot at origin in area 1 following link 7.
  static move_state_t Bot(float x, float y, float z = 24) {
    move_state_t ms;
    memset(&ms, 0, sizeof(ms));
    VectorSet(ms.origin, x, y, z);
    VectorSet(ms.viewoffset, 0, 0, 26);
    ms.entitynum = kBotEntity;
    ms.client = kClient;
    ms.thinktime = 0.1f;
    ms.presencetype = PRESENCETYPE_NORMAL;
    ms.moveflags = MOVE_FLAG_ONGROUND;
    ms.areanum = 1;
    ms.reachstartarea = 1;
    ms.lastreachnum = 7;
    ms.reachtimeout = 100;
    return ms;
  }
  static aasreach_t Link(int type, const vector3_t start, const vector3_t end, int area = 1) {
    aasreach_t r;
    memset(&r, 0, sizeof(r));
    r.areanum = area;
    r.traveltype = type;
    VectorCopy(start, r.start);
    VectorCopy(end, r.end);
    return r;
  }
  // Runs a handler on a fresh input record and returns what it issued.
  static Actions Run(move_result_t (*handler)(move_state_t *, aasreach_t *), move_state_t *ms, aasreach_t *reach,
                     move_result_t *result) {
    ea_input_t clear;
    memset(&clear, 0, sizeof(clear));
    EA_ResetInput(kClient, &clear);
    *result = handler(ms, reach);
    ea_input_t in;
    EA_GetInput(kClient, 0.1f, &in);
    Actions a;
    VectorCopy(in.dir, a.dir);
    a.speed = in.speed;
    VectorCopy(in.viewangles, a.view);
    a.flags = in.actionflags;
    a.weapon = in.weapon;
    return a;
  }
  // A mover entity carrying model modelnum at origin, solid as a box.
  void AddMover(int entnum, int modelnum, const vector3_t mins, const vector3_t maxs, const vector3_t origin) {
    VectorCopy(mins, models[modelnum].mins);
    VectorCopy(maxs, models[modelnum].maxs);
    aasentitystate_t state;
    memset(&state, 0, sizeof(state));
    state.type = ET_MOVER;
    state.solid = SOLID_BSP;
    state.modelindex = modelnum;
    VectorCopy(origin, state.origin);
    VectorCopy(mins, state.mins);
    VectorCopy(maxs, state.maxs);
    ASSERT_EQ(AAS_UpdateEntity(entnum, &state), BOTLIB_ERR_NONE);
    Solid s;
    VectorAdd(mins, origin, s.mins);
    VectorAdd(maxs, origin, s.maxs);
    s.entity = entnum;
    solids.push_back(s);
  }

  bot_export_table_t *table = nullptr;
};

void ExpectVec(const vector3_t got, float x, float y, float z, float tol = 0.01f) {
  EXPECT_NEAR(got[0], x, tol);
  EXPECT_NEAR(got[1], y, tol);
  EXPECT_NEAR(got[2], z, tol);
}

// ---------------------------------------------------------------------------
// Walking and crouching
// ---------------------------------------------------------------------------
TEST_F(MoveTravelTest, WalkHeadsForTheStartThenTheEndAtTheSpeedTheFloorAllows) {
  struct Case {
    const char *what;
    float x, y;  // bot
    vector3_t start, end;
    int area;
    int moveflags;
    vector3_t dir;
    float speed;
    int flags;
  } cases[] = {
      {"far from the start", 100, 0, {300, 0, 24}, {300, 100, 24}, 1, 0, {1, 0, 0}, 400, 0},
      {"within 32 of the start: to the end", 290, 0, {300, 0, 24}, {290, 100, 24}, 1, 0, {0, 1, 0}, 400, 0},
      {"walking slowly", 100, 0, {300, 0, 24}, {300, 100, 24}, 1, MOVE_FLAG_WALK, {1, 0, 0}, 200,
       EA_FLAG_WALK},
      {"crouch-only destination near", 500, 0, {505, 0, 24}, {515, 0, 24}, 2, 0, {1, 0, 0}, 400,
       EA_FLAG_CROUCH},
      {"crouch-only destination 20 away", 495, 0, {505, 0, 24}, {515, 0, 24}, 2, 0, {1, 0, 0}, 400, 0},
      // From x 700 the pit at x 768 is first seen 72 ahead.
      {"gap ahead", 700, 0, {900, 0, 24}, {900, 100, 24}, 1, 0, {1, 0, 0}, 2 * 72 + 40, 0},
      {"gap ahead walking slowly", 700, 0, {900, 0, 24}, {900, 100, 24}, 1, MOVE_FLAG_WALK, {1, 0, 0}, 72 + 20,
       EA_FLAG_WALK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    move_state_t ms = Bot(c.x, c.y);
    ms.moveflags |= c.moveflags;
    aasreach_t r = Link(REACH_WALK, c.start, c.end, c.area);
    move_result_t res;
    const Actions a = Run(BotTravel_Walk, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2]);
    ExpectVec(res.movedir, c.dir[0], c.dir[1], c.dir[2]);
    EXPECT_NEAR(a.speed, c.speed, 0.01f);
    EXPECT_EQ(a.flags, c.flags);
    EXPECT_EQ(res.blocked, 0);
    EXPECT_EQ(res.blockentity, -1);
  }
}

TEST_F(MoveTravelTest, WalkChecksForBlockersTowardsTheStartEvenWhenItTurnsToTheEnd) {
  // An entity right in front towards the start (+x); the move goes +y.
  solids.push_back({{312, -16, 0}, {340, 16, 56}, 9});
  move_state_t ms = Bot(290, 0);
  const vector3_t start = {300, 0, 24}, end = {290, 200, 24};
  aasreach_t r = Link(REACH_WALK, start, end);
  move_result_t res;
  const Actions a = Run(BotTravel_Walk, &ms, &r, &res);
  ExpectVec(a.dir, 0, 1, 0);
  EXPECT_EQ(res.blocked, 1);
  EXPECT_EQ(res.blockentity, 9);
}

TEST_F(MoveTravelTest, CrouchMovesToTheEndCrouched) {
  move_state_t ms = Bot(100, 0);
  const vector3_t start = {110, 0, 24}, end = {100, 300, 24};
  aasreach_t r = Link(REACH_CROUCH, start, end);
  move_result_t res;
  const Actions a = Run(BotTravel_Crouch, &ms, &r, &res);
  ExpectVec(a.dir, 0, 1, 0);
  EXPECT_EQ(a.speed, 400);
  EXPECT_EQ(a.flags, EA_FLAG_CROUCH);
}

// ---------------------------------------------------------------------------
// Barrier jumps and jumps
// ---------------------------------------------------------------------------
TEST_F(MoveTravelTest, BarrierJumpRunsUpThenJumpsAcross) {
  const vector3_t start = {300, 0, 24}, end = {300, 40, 56};
  struct Case {
    float x, y;
    vector3_t dir;
    float speed;
    int flags;
  } cases[] = {
      {250, 0, {1, 0, 0}, 4 * 50 + 40, 0},
      {100, 0, {1, 0, 0}, 4 * 90 + 40, 0},
      {300, -12, {0, 1, 0}, 4 * 12 + 40, 0},
      // Within 12: jump, along start -> end.
      {292, 0, {0, 1, 0}, 400, EA_FLAG_JUMP},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    move_state_t ms = Bot(c.x, c.y);
    aasreach_t r = Link(REACH_BARRIERJUMP, start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_BarrierJump, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2]);
    EXPECT_NEAR(a.speed, c.speed, 0.01f);
    EXPECT_EQ(a.flags, c.flags);
  }
}

TEST_F(MoveTravelTest, BarrierJumpInTheAirSteersPastTheEdgeOnceTheRiseSlows) {
  const vector3_t start = {300, 0, 24}, end = {300, 40, 56};
  struct Case {
    float vz;
    int area;
    float y;
    vector3_t dir;
    float speed;
    int flags;
  } cases[] = {
      // The target is 32 beyond the end along start -> end: (300, 72).
      {100, 1, 20, {0, 1, 0}, 6 * 52, 0},
      {100, 1, 62, {0, 1, 0}, 6 * 10, 0},
      {249, 1, 0, {0, 1, 0}, 6 * 60, 0},
      // Still rising fast: no movement, crouched where the area allows it.
      {250, 1, 0, {0, 0, 0}, 0, EA_FLAG_CROUCH},
      {300, 3, 0, {0, 0, 0}, 0, EA_FLAG_CROUCH},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.vz);
    move_state_t ms = Bot(300, c.y, 40);
    ms.moveflags = 0;
    ms.velocity[2] = c.vz;
    aasreach_t r = Link(REACH_BARRIERJUMP, start, end, c.area);
    move_result_t res;
    const Actions a = Run(BotFinishTravel_BarrierJump, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2]);
    ExpectVec(res.movedir, c.dir[0], c.dir[1], c.dir[2]);
    EXPECT_NEAR(a.speed, c.speed, 0.01f);
    EXPECT_EQ(a.flags, c.flags);
  }
  // A destination without the crouch presence: nothing at all.
  move_state_t ms = Bot(300, 0, 40);
  ms.velocity[2] = 300;
  aasreach_t r = Link(REACH_BARRIERJUMP, start, end, 1);
  aasworld->areasettings[1].presencetype = PRESENCETYPE_NORMAL;
  move_result_t res;
  EXPECT_EQ(Run(BotFinishTravel_BarrierJump, &ms, &r, &res).flags, 0);
}

TEST_F(MoveTravelTest, JumpRunsBackToTheRunUpPointThenJumpsNearTheStart) {
  // Start at x 300 with the end ahead (+x): the run-up lies back along -x,
  // all eight test points (x 290..220) are in area 1, so it is at x 220.
  const vector3_t start = {300, 0, 24}, end = {420, 0, 24};
  struct Case {
    const char *what;
    float x;
    vector3_t dir;
    float speed;
    int flags;
    bool jumped;
  } cases[] = {
      {"behind the run-up point", 150, {1, 0, 0}, 5 * 70, 0, false},
      {"just behind it", 205, {1, 0, 0}, 5 * 15, 0, false},
      {"within 12 of it", 215, {1, 0, 0}, 400, 0, true},
      {"ahead of the start: back to the run-up", 320, {-1, 0, 0}, 5 * 80, 0, false},
      {"between run-up and start, far", 240, {1, 0, 0}, 400, 0, true},
      {"28 from the start", 272, {1, 0, 0}, 400, EA_FLAG_DELAYEDJUMP, true},
      {"20 from the start", 280, {1, 0, 0}, 400, EA_FLAG_JUMP, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    move_state_t ms = Bot(c.x, 0);
    aasreach_t r = Link(REACH_JUMP, start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_Jump, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2]);
    EXPECT_NEAR(a.speed, c.speed, 0.01f);
    EXPECT_EQ(a.flags, c.flags);
    EXPECT_EQ(ms.jumpedreach, c.jumped ? 7 : 0);
  }
}

TEST_F(MoveTravelTest, JumpWithTheStartAreaEndingBehindTheStartRunsToTheStart) {
  // Start at x 5 of area 1; 10 back (x -5) is area 3: the run-up point is
  // the start itself.
  const vector3_t start = {5, 0, 24}, end = {120, 0, 24};
  struct Case {
    float x;
    vector3_t dir;
    float speed;
    int flags;
  } cases[] = {
      {40, {-1, 0, 0}, 5 * 35, 0},
      {18, {-1, 0, 0}, 5 * 13, 0},
      {16, {1, 0, 0}, 400, EA_FLAG_JUMP},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    move_state_t ms = Bot(c.x, 0);
    aasreach_t r = Link(REACH_JUMP, start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_Jump, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2]);
    EXPECT_NEAR(a.speed, c.speed, 0.01f);
    EXPECT_EQ(a.flags, c.flags);
  }
}

TEST_F(MoveTravelTest, JumpInTheAirPushesOnUntilPastTheEnd) {
  const vector3_t start = {300, 0, 24}, end = {420, 0, 24};
  struct Case {
    int jumped;
    float x;
    vector3_t dir;
    float speed;
  } cases[] = {
      {0, 350, {0, 0, 0}, 0},     // no jump made for this link
      {7, 350, {1, 0, 0}, 400},   // 800, clamped
      {7, 430, {0, 0, 0}, 0},     // past the end and within 24
      {7, 450, {-1, 0, 0}, 400},  // past it by 30
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    move_state_t ms = Bot(c.x, 0, 60);
    ms.jumpedreach = c.jumped;
    aasreach_t r = Link(REACH_JUMP, start, end);
    move_result_t res;
    const Actions a = Run(BotFinishTravel_Jump, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2]);
    ExpectVec(res.movedir, c.dir[0], c.dir[1], c.dir[2]);
    EXPECT_EQ(a.speed, c.speed);
  }
}

// ---------------------------------------------------------------------------
// Ledges, air control, jump pads
// ---------------------------------------------------------------------------
TEST_F(MoveTravelTest, WalkOffLedgeSlowsNearTheEdgeAndLeavesAtTheLandingSpeed) {
  const vector3_t start = {300, 0, 24}, far[2] = {{340, 0, -40}, {310, 0, -40}};
  float jumpspeed = 0;
  ASSERT_EQ(AAS_HorizontalVelocityForJump(0, start, far[0], &jumpspeed), 1);
  ASSERT_GT(jumpspeed, 0);
  struct Case {
    const char *what;
    int end;  // index into far
    float x;
    vector3_t dir;
    float speed;
    int flags;
  } cases[] = {
      {"far", 0, 100, {1, 0, 0}, 400, 0},
      {"within 128", 0, 200, {1, 0, 0}, 3.125f * 100, 0},
      {"within 72, not yet at the start", 0, 250, {1, 0, 0}, 3.125f * 50, 0},
      {"past the start", 0, 305, {1, 0, 0}, jumpspeed, EA_FLAG_CROUCH},
      {"short ledge, far", 1, 100, {1, 0, 0}, 4 * 64 + 144, 0},
      {"short ledge, near", 1, 250, {1, 0, 0}, 4 * 50 + 144, 0},
      {"short ledge, past the start", 1, 305, {1, 0, 0}, 100, EA_FLAG_CROUCH},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    move_state_t ms = Bot(c.x, 0);
    aasreach_t r = Link(REACH_WALKOFFLEDGE, start, far[c.end]);
    move_result_t res;
    const Actions a = Run(BotTravel_WalkOffLedge, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2]);
    EXPECT_NEAR(a.speed, c.speed < 400 ? c.speed : 400, 0.01f);
    EXPECT_EQ(a.flags, c.flags);
  }
}

TEST_F(MoveTravelTest, AirControlAimsFromWhereTheFallCrossesTheTargetHeight) {
  struct Case {
    const char *what;
    vector3_t origin, velocity, target;
    int ok;
    vector3_t dir;
    float speed;
  } cases[] = {
      // Dropping from 100 with no speed: after 5 steps of 0.1 s the body is
      // at z -20, the step from 20 crosses 0 half way, above the origin.
      {"straight drop", {0, 0, 100}, {0, 0, 0}, {10, 0, 0}, 1, {1, 0, 0}, 130},
      {"far target: capped length", {0, 0, 100}, {0, 0, 0}, {0, 100, 0}, 1, {0, 1, 0}, 13 * 32},
      // Moving +x at 100 per second: the crossing lies at x 45.
      {"moving", {0, 0, 100}, {100, 0, 0}, {45, 20, 0}, 1, {0, 1, 0}, 13 * 20},
      // Rising first: 0.1 s steps from 200 up per second; the fall crosses
      // z 0 between steps 5 (z 20) and 6 (z -28): at 20 / 48 of the step.
      // Rising first at 200 per second: z 12, 16, 12, 0, -20; the last step
      // crosses -10 half way.
      {"rising first", {0, 0, 0}, {0, 0, 200}, {20, 0, -10}, 1, {1, 0, 0}, 13 * 20},
      // The crossing point is the target itself: no direction, no speed.
      {"at the target", {0, 0, 0}, {0, 0, 200}, {0, 0, -10}, 1, {0, 0, 0}, 0},
      {"never that low", {0, 0, 0}, {0, 0, 0}, {0, 0, -20000}, 0, {0, 0, 0}, 400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vector3_t dir = {9, 9, 9};
    float speed = -1;
    EXPECT_EQ(BotAirControl(c.origin, c.velocity, c.target, dir, &speed), c.ok);
    ExpectVec(dir, c.dir[0], c.dir[1], c.dir[2]);
    EXPECT_NEAR(speed, c.speed, 0.01f);
  }
}

TEST_F(MoveTravelTest, LedgeAndJumpPadFallsSteerByAirControlOrStraightAt400) {
  // A fall from 100 over the end at (10, 0, 0): air control finds the
  // crossing above the origin; from far below the end it never does.
  const vector3_t start = {0, 0, 124}, end = {10, 0, 24};
  struct Case {
    move_result_t (*handler)(move_state_t *, aasreach_t *);
    int type;
    float z;
    vector3_t dir;
    float speed;
    int flags;
  } cases[] = {
      {BotFinishTravel_WalkOffLedge, REACH_WALKOFFLEDGE, 124, {1, 0, 0}, 130, EA_FLAG_CROUCH},
      // From 20000 up the fall stays above the end for 50 steps.
      {BotFinishTravel_WalkOffLedge, REACH_WALKOFFLEDGE, 20000, {1, 0, 0}, 400, EA_FLAG_CROUCH},
      {BotFinishTravel_JumpPad, REACH_JUMPPAD, 124, {1, 0, 0}, 130, 0},
      {BotFinishTravel_JumpPad, REACH_JUMPPAD, 20000, {1, 0, 0}, 400, 0},
  };
  solids.clear();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.z);
    move_state_t ms = Bot(0, 0, c.z);
    ms.moveflags = 0;
    aasreach_t r = Link(c.type, start, end);
    move_result_t res;
    const Actions a = Run(c.handler, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2]);
    EXPECT_NEAR(a.speed, c.speed, 0.01f);
    EXPECT_EQ(a.flags, c.flags);
  }
  // Beyond 16 of the end the target is 16 past it.
  move_state_t ms = Bot(-100, 0, 124);
  ms.velocity[0] = 0;
  const vector3_t farend = {-60, 30, 24};
  aasreach_t r = Link(REACH_WALKOFFLEDGE, start, farend);
  move_result_t res;
  const Actions a = Run(BotFinishTravel_WalkOffLedge, &ms, &r, &res);
  // target (-60 + 16 * 0.8, 30 + 16 * 0.6) seen from (-100, 0): (52.8, 39.6)
  ExpectVec(a.dir, 0.8f, 0.6f, 0);
  EXPECT_NEAR(a.speed, 400, 0.01f);
}

TEST_F(MoveTravelTest, JumpPadWalksOntoThePad) {
  move_state_t ms = Bot(100, 0);
  const vector3_t start = {100, 50, 60}, end = {100, 400, 24};
  aasreach_t r = Link(REACH_JUMPPAD, start, end);
  move_result_t res;
  const Actions a = Run(BotTravel_JumpPad, &ms, &r, &res);
  ExpectVec(a.dir, 0, 1, 0);
  EXPECT_EQ(a.speed, 400);
}

// ---------------------------------------------------------------------------
// Water and teleporters
// ---------------------------------------------------------------------------
TEST_F(MoveTravelTest, SwimAndTeleportMoveAtTheStart) {
  const vector3_t start = {130, 0, 64}, end = {300, 0, 24};
  {
    move_state_t ms = Bot(100, 0, 24);
    ms.moveflags = MOVE_FLAG_SWIMMING;
    aasreach_t r = Link(REACH_SWIM, start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_Swim, &ms, &r, &res);
    ExpectVec(a.dir, 0.6f, 0, 0.8f);
    EXPECT_EQ(a.speed, 400);
    EXPECT_EQ(res.flags, MOVE_RESULT_SWIM_VIEW);
    EXPECT_NEAR(AngleNormalize360(res.idealviewangles[PITCH]), AngleNormalize360(-53.13f), 0.05f);
  }
  struct Case {
    float x;
    int moveflags;
    vector3_t dir;
    float speed;
    int resultflags;
  } cases[] = {
      {100, MOVE_FLAG_ONGROUND, {1, 0, 0}, 400, 0},  // 30 horizontally
      {101, MOVE_FLAG_ONGROUND, {1, 0, 0}, 200, 0},
      {60, MOVE_FLAG_ONGROUND, {1, 0, 0}, 400, 0},
      {100, MOVE_FLAG_SWIMMING, {0.6f, 0, 0.8f}, 400, MOVE_RESULT_SWIM_VIEW},
      {100, MOVE_FLAG_ONGROUND | MOVE_FLAG_TELEPORTED, {0, 0, 0}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    move_state_t ms = Bot(c.x, 0, 24);
    ms.moveflags = c.moveflags;
    aasreach_t r = Link(REACH_TELEPORT, start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_Teleport, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2]);
    ExpectVec(res.movedir, c.dir[0], c.dir[1], c.dir[2]);
    EXPECT_EQ(a.speed, c.speed);
    EXPECT_EQ(res.flags, c.resultflags);
  }
}

TEST_F(MoveTravelTest, WaterJumpLooksUpAndForwardAndClimbsOutOfLiquid) {
  const vector3_t start = {100, 0, 24}, end = {200, 0, 80};
  for (float x : {170.0f, 161.0f, 120.0f}) {
    SCOPED_TRACE(x);
    move_state_t ms = Bot(x, 0, 24);
    ms.moveflags = MOVE_FLAG_SWIMMING;
    aasreach_t r = Link(REACH_WATERJUMP, start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_WaterJump, &ms, &r, &res);
    // Forward, and up within 40 horizontally; no movement vector.
    EXPECT_EQ(a.flags, EA_FLAG_MOVEFORWARD | (200 - x < 40 ? EA_FLAG_JUMP : 0));
    EXPECT_EQ(a.speed, 0);
    EXPECT_EQ(res.flags, MOVE_RESULT_VIEW_SET);
    // The aim lies 15 +- 40 above the end.
    EXPECT_NEAR(VectorLength(res.movedir), 1, 0.001f);
    const float rise = res.movedir[2] / res.movedir[0] * (200 - x);
    EXPECT_GE(rise, 56 + 15 - 40 - 0.01f);
    EXPECT_LE(rise, 56 + 15 + 40 + 0.01f);
    EXPECT_NEAR(res.movedir[1], 0, 0.001f);
    vector3_t angles;
    vectoangles(res.movedir, angles);
    ExpectVec(res.idealviewangles, angles[0], angles[1], angles[2]);
  }
  // In the air: nothing while the water jump is under way or without
  // liquid 32 below; out of liquid upwards otherwise.
  liquids.push_back({{-1000, -1000, -100}, {1000, 1000, 20}, ENGINE_CONTENTS_SLIME});
  struct Case {
    float z;
    int moveflags;
    bool moves;
  } cases[] = {{40, 0, true}, {40, MOVE_FLAG_WATERJUMP, false}, {60, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.z);
    move_state_t ms = Bot(150, 0, c.z);
    ms.moveflags = c.moveflags;
    aasreach_t r = Link(REACH_WATERJUMP, start, end);
    move_result_t res;
    const Actions a = Run(BotFinishTravel_WaterJump, &ms, &r, &res);
    EXPECT_EQ(a.speed, c.moves ? 400 : 0);
    EXPECT_EQ(res.flags, c.moves ? MOVE_RESULT_VIEW_SET : 0);
    if (c.moves) {
      // (50 +- 10, +- 10, 40 + 70 +- 10) normalised.
      EXPECT_GT(a.dir[2], a.dir[0]);
      EXPECT_NEAR(VectorLength(a.dir), 1, 0.001f);
    }
  }
}

// ---------------------------------------------------------------------------
// Ladders
// ---------------------------------------------------------------------------
TEST_F(MoveTravelTest, LadderUpWalksToTheFootThenClimbsFacingIt) {
  // The ladder faces -x at x 300: start at its foot, end at its top.
  const vector3_t start = {300, 0, 24}, end = {316, 0, 200};
  struct Case {
    const char *what;
    float x, y;
    int moveflags;
    vector3_t dir;
    float speed;
    int flags;
    int resultflags;
  } cases[] = {
      // The segment runs from (276, 0) to (316, 0) at the start's height.
      {"far on the floor", 100, 0, MOVE_FLAG_ONGROUND, {1, 0, 0}, 400, 0, 0},
      {"beside the segment", 290, 30, MOVE_FLAG_ONGROUND, {0, -1, 0}, 6 * 30 + 100, 0, 0},
      {"at the foot", 290, 10, MOVE_FLAG_ONGROUND, {26 / 27.8568f, -10 / 27.8568f, 0}, 6 * 27.8568f + 100, 0,
       MOVE_RESULT_VIEW_SET},
      {"on the ladder", 300, 0, MOVE_FLAG_ONGROUND | MOVE_FLAG_AGAINSTLADDER, {0, 0, 0}, 0, EA_FLAG_MOVEFORWARD,
       MOVE_RESULT_VIEW_SET},
      {"in the air", 300, 0, 0, {0, 0, 0}, 0, EA_FLAG_MOVEFORWARD, MOVE_RESULT_VIEW_SET},
      // 5 units to the left (+y) of the ladder line: step right.
      {"off to the left", 300, 5, MOVE_FLAG_AGAINSTLADDER, {0, 0, 0}, 0, EA_FLAG_MOVEFORWARD | EA_FLAG_MOVERIGHT,
       MOVE_RESULT_VIEW_SET},
      {"off to the right", 300, -5, MOVE_FLAG_AGAINSTLADDER, {0, 0, 0}, 0, EA_FLAG_MOVEFORWARD | EA_FLAG_MOVELEFT,
       MOVE_RESULT_VIEW_SET},
      {"2 to the left: close enough", 300, 2, MOVE_FLAG_AGAINSTLADDER, {0, 0, 0}, 0, EA_FLAG_MOVEFORWARD,
       MOVE_RESULT_VIEW_SET},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    move_state_t ms = Bot(c.x, c.y);
    ms.moveflags = c.moveflags;
    aasreach_t r = Link(REACH_LADDER, start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_Ladder, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2], 0.001f);
    EXPECT_NEAR(a.speed, c.speed, 0.05f);
    EXPECT_EQ(a.flags, c.flags);
    EXPECT_EQ(res.flags, c.resultflags);
    if (c.resultflags) {
      const float yaw = std::atan2(c.dir[1], c.dir[0]) * 180 / static_cast<float>(M_PI);
      EXPECT_NEAR(AngleNormalize180(res.idealviewangles[YAW]), yaw, 0.05f);
      EXPECT_NEAR(AngleNormalize180(res.idealviewangles[PITCH]), 0, 0.05f);
    }
    if (!(c.moveflags & MOVE_FLAG_ONGROUND) || (c.moveflags & MOVE_FLAG_AGAINSTLADDER)) {
      // Climbing: the movement direction is the 3D one along the ladder.
      ExpectVec(res.movedir, 16 / 176.7257f, 0, 176 / 176.7257f, 0.001f);
    }
  }
}

TEST_F(MoveTravelTest, LadderDownTurnsRoundAtTheTopAndClimbsDownBackwards) {
  const vector3_t start = {300, 0, 200}, end = {316, 0, 24};
  struct Case {
    const char *what;
    float x, y;
    int moveflags;
    vector3_t dir;
    float speed;
    int flags;
    int resultflags;
    float pitch, yaw;
  } cases[] = {
      {"far on the floor", 100, 0, MOVE_FLAG_ONGROUND, {1, 0, 0}, 2 * 150 + 100, 0, 0, 0, 0},
      {"within 64: facing back", 220, 0, MOVE_FLAG_ONGROUND, {1, 0, 0}, 2 * 56 + 100, 0, MOVE_RESULT_VIEW_SET, 0,
       180},
      {"within 4: over the edge looking down", 298, 3, MOVE_FLAG_ONGROUND, {18 / 18.2483f, -3 / 18.2483f, 0}, 100, 0,
       MOVE_RESULT_VIEW_SET, 45, 180},
      {"on the ladder", 300, 0, MOVE_FLAG_AGAINSTLADDER, {0, 0, 0}, 0, EA_FLAG_MOVEBACK, MOVE_RESULT_VIEW_SET, 0,
       180},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    move_state_t ms = Bot(c.x, c.y, c.moveflags & MOVE_FLAG_ONGROUND ? 200 : 100);
    ms.moveflags = c.moveflags;
    aasreach_t r = Link(REACH_LADDER, start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_Ladder, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2], 0.001f);
    EXPECT_NEAR(a.speed, c.speed, 0.05f);
    EXPECT_EQ(a.flags, c.flags);
    EXPECT_EQ(res.flags, c.resultflags);
    if (c.resultflags) {
      EXPECT_NEAR(res.idealviewangles[PITCH], c.pitch, 0.01f);
      EXPECT_NEAR(AngleNormalize360(res.idealviewangles[YAW]), c.yaw, 0.01f);
    }
  }
}

TEST_F(MoveTravelTest, LadderDownFacesTheOtherWayOnlyFromAHorizontalOffsetOf3_1) {
  struct Case {
    float offset;
    float yaw;
  } cases[] = {{3.0f, 0}, {3.1f, 180}, {16, 180}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset);
    const vector3_t start = {300, 0, 200};
    const vector3_t end = {300 + c.offset, 0, 24};
    move_state_t ms = Bot(300, 0, 100);
    ms.moveflags = MOVE_FLAG_AGAINSTLADDER;
    aasreach_t r = Link(REACH_LADDER, start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_Ladder, &ms, &r, &res);
    EXPECT_EQ(a.flags & EA_FLAG_MOVEBACK, EA_FLAG_MOVEBACK);
    EXPECT_NEAR(AngleNormalize360(res.idealviewangles[YAW]), c.yaw, 0.01f);
    // The movement direction stays along start -> end.
    ExpectVec(res.movedir, 1, 0, 0);
  }
}

// ---------------------------------------------------------------------------
// Rocket jumps
// ---------------------------------------------------------------------------
TEST_F(MoveTravelTest, RocketJumpLooksDownWithTheLauncherAndFiresAtTheStart) {
  const vector3_t start = {300, 0, 24}, end = {300, 300, 300};
  struct Case {
    float x;
    vector3_t dir;
    float speed;
    int flags;
    float yaw;
  } cases[] = {
      {100, {1, 0, 0}, 400, 0, 0},
      {260, {1, 0, 0}, 5 * 40, 0, 0},
      {296, {0.0133f, 0.9999f, 0}, 400, EA_FLAG_JUMP | EA_FLAG_ATTACK, 89.24f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    move_state_t ms = Bot(c.x, 0);
    aasreach_t r = Link(REACH_ROCKETJUMP, start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_RocketJump, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2], 0.001f);
    EXPECT_NEAR(a.speed, c.speed, 0.01f);
    EXPECT_EQ(a.flags, c.flags);
    EXPECT_EQ(a.weapon, 5);
    EXPECT_NEAR(a.view[PITCH], 90, 0.001f);
    EXPECT_NEAR(a.view[YAW], c.yaw, 0.02f);
    EXPECT_EQ(res.weapon, 5);
    EXPECT_EQ(res.flags, MOVE_RESULT_VIEW_APPLIED | MOVE_RESULT_WEAPON_SET);
    ExpectVec(res.idealviewangles, a.view[0], a.view[1], a.view[2]);
    EXPECT_EQ(ms.jumpedreach, c.flags ? 7 : 0);
  }
  for (int jumped : {0, 7}) {
    move_state_t ms = Bot(300, 0, 100);
    ms.jumpedreach = jumped;
    aasreach_t r = Link(REACH_ROCKETJUMP, start, end);
    move_result_t res;
    const Actions a = Run(BotFinishTravel_WeaponJump, &ms, &r, &res);
    ExpectVec(a.dir, 0, jumped ? 1 : 0, 0);
    EXPECT_EQ(a.speed, jumped ? 400 : 0);
  }
}

// ---------------------------------------------------------------------------
// Grapple
// ---------------------------------------------------------------------------
TEST_F(MoveTravelTest, GrappleAimsAtTheEndAndShootsOnlyWhenLinedUp) {
  const vector3_t start = {300, 0, 24}, end = {300, 200, 50};
  // From the eye at (300, 0, 50) the end is straight along +y.
  struct Case {
    const char *what;
    float x;
    float pitch, yaw;
    float speed;
    const char *command;
  } cases[] = {
      {"far", 100, 0, 90, 400, nullptr},
      {"near", 250, 0, 90, 4 * 50, nullptr},
      // From (297, 0) the end lies at yaw 89.14, pitch 0.
      {"at the start, lined up", 297, 1.5f, 90.5f, 0, "1:hookon"},
      {"at the start, lined up across 360", 297, -1.5f, 89.14f - 361.5f, 0, "1:hookon"},
      {"at the start, yaw off", 297, 0, 87.0f, 4 * 3, nullptr},
      {"at the start, pitch off", 297, -2.1f, 89.14f, 4 * 3, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    commands.clear();
    move_state_t ms = Bot(c.x, 0);
    ms.viewangles[PITCH] = c.pitch;
    ms.viewangles[YAW] = c.yaw;
    aasreach_t r = Link(REACH_GRAPPLE, start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_Grapple, &ms, &r, &res);
    EXPECT_NEAR(a.speed, c.speed, 0.01f);
    EXPECT_EQ(res.flags, MOVE_RESULT_VIEW_SET);
    const float yaw = std::atan2(200.0f, 300 - c.x) * 180 / static_cast<float>(M_PI);
    EXPECT_NEAR(AngleNormalize360(res.idealviewangles[YAW]), yaw, 0.01f);
    EXPECT_NEAR(AngleNormalize180(res.idealviewangles[PITCH]), 0, 0.01f);
    EXPECT_EQ(ms.hookseentime, 10);
    if (c.command) {
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_EQ(commands[0], c.command);
      EXPECT_TRUE(ms.moveflags & MOVE_FLAG_GRAPPLE_OUT);
      EXPECT_EQ(ms.lasthookdist, 999999);
    } else {
      EXPECT_TRUE(commands.empty());
      EXPECT_FALSE(ms.moveflags & MOVE_FLAG_GRAPPLE_OUT);
    }
  }
}

TEST_F(MoveTravelTest, GrappleLetsGoOfAHookNotSeenFor0_4Seconds) {
  const vector3_t start = {300, 0, 24}, end = {300, 200, 50};
  // No hook entity is ever recognised here (model index 0), as with the
  // laser hook.
  struct Case {
    float seen;
    bool released;
  } cases[] = {{9.9f, false}, {9.65f, false}, {9.55f, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seen);
    commands.clear();
    move_state_t ms = Bot(300, 0);
    ms.moveflags |= MOVE_FLAG_GRAPPLE_OUT;
    ms.hookseentime = c.seen;
    ms.lasthookdist = 500;
    aasreach_t r = Link(REACH_GRAPPLE, start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_Grapple, &ms, &r, &res);
    EXPECT_EQ(a.speed, 0);
    EXPECT_EQ(res.flags, 0);
    if (c.released) {
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_EQ(commands[0], "1:hookoff");
      EXPECT_EQ(ms.reachtimeout, 0);
      EXPECT_EQ(ms.moveflags & (MOVE_FLAG_GRAPPLE_OUT | MOVE_FLAG_GRAPPLE_RELEASED), MOVE_FLAG_GRAPPLE_RELEASED);
      EXPECT_EQ(ms.lasthookdist, 500);
    } else {
      EXPECT_TRUE(commands.empty());
      EXPECT_EQ(ms.reachtimeout, 100);
      EXPECT_EQ(ms.lasthookdist, 200);
    }
  }
  // Released: "hookoff" again and nothing else.
  commands.clear();
  move_state_t ms = Bot(300, 0);
  ms.moveflags |= MOVE_FLAG_GRAPPLE_OUT | MOVE_FLAG_GRAPPLE_RELEASED;
  aasreach_t r = Link(REACH_GRAPPLE, start, end);
  move_result_t res;
  EXPECT_EQ(Run(BotTravel_Grapple, &ms, &r, &res).speed, 0);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], "1:hookoff");
  EXPECT_EQ(ms.moveflags & (MOVE_FLAG_GRAPPLE_OUT | MOVE_FLAG_GRAPPLE_RELEASED), MOVE_FLAG_GRAPPLE_RELEASED);
  EXPECT_EQ(ms.reachtimeout, 100);
}

TEST_F(MoveTravelTest, GrappleChoosesAnewOnceTheBotLeftTheStartArea) {
  const vector3_t start = {300, 0, 24}, end = {300, 200, 50};
  struct Case {
    float x;
    float timeout;
  } cases[] = {{100, 100}, {-100, 0}, {-1000, 100}};  // area 1, area 3, no area
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    move_state_t ms = Bot(c.x, 0);
    aasreach_t r = Link(REACH_GRAPPLE, start, end);
    move_result_t res;
    Run(BotTravel_Grapple, &ms, &r, &res);
    EXPECT_EQ(ms.reachtimeout, c.timeout);
  }
}

// ---------------------------------------------------------------------------
// Elevators
// ---------------------------------------------------------------------------
class MoveTravelMoverTest : public MoveTravelTest {
 protected:
  // No floor: the platforms are the only solids (a platform whose top is
  // level with a floor would tie with it in the fake trace).
  void SetUp() override {
    MoveTravelTest::SetUp();
    solids.clear();
  }
  // A 64 x 64 platform (model 3, entity 5) centred at (400, 0); its top is
  // at height top (world space).
  void Platform(float top) {
    const vector3_t mins = {368, -32, -200}, maxs = {432, 32, 0}, origin = {0, 0, top};
    AddMover(5, 3, mins, maxs, origin);
  }
  static aasreach_t Elevator(const vector3_t start, const vector3_t end) {
    aasreach_t r = Link(REACH_ELEVATOR, start, end);
    r.facenum = 3;
    return r;
  }
};

TEST_F(MoveTravelMoverTest, ElevatorBoardsTheLoweredPlatformAndWaitsOtherwise) {
  // The link starts at the platform's edge at floor height and ends on a
  // ledge 128 up.
  const vector3_t start = {368, 0, 24}, end = {470, 0, 152};
  struct Case {
    const char *what;
    float top;  // platform top; no platform when below -1000
    float x, y;
    vector3_t dir;
    float speed;
    int resultflags;
    int type;
  } cases[] = {
      {"platform down, far", 0, 100, 0, {1, 0, 0}, 360, 0, 0},
      // From (470, 150) the platform's centre at the start height (400, 0)
      // is nearer than the start (368, 0): straight at the centre.
      {"platform down, beyond it", 0, 470, 150, {-70 / 165.5295f, -150 / 165.5295f, 0}, 360, 0, 0},
      {"platform up", 128, 100, 0, {1, 0, 0}, 360, MOVE_RESULT_WAITING, 1},
      {"no platform", -2000, 100, 0, {1, 0, 0}, 360, MOVE_RESULT_WAITING, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    solids.clear();
    if (c.top > -1000) {
      Platform(c.top);
    } else {
      // The mirror keeps entity 5; it now carries nothing.
      aasentitystate_t gone;
      memset(&gone, 0, sizeof(gone));
      ASSERT_EQ(AAS_UpdateEntity(5, &gone), BOTLIB_ERR_NONE);
      TakePrints();
    }
    move_state_t ms = Bot(c.x, c.y);
    aasreach_t r = Elevator(start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_Elevator, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2], 0.001f);
    EXPECT_NEAR(a.speed, c.speed, 0.01f);
    EXPECT_EQ(res.flags, c.resultflags);
    EXPECT_EQ(res.type, c.type);
    EXPECT_EQ(ms.reachtimeout, 100);
    const std::string prints = TakePrints();
    EXPECT_EQ(prints.find("no entity with model 3") != std::string::npos, c.top < -1000) << prints;
  }
}

TEST_F(MoveTravelMoverTest, ElevatorNearTheEndMovesStraightAtItAndChoosesAnewNearTheStartBoards) {
  Platform(0);
  // A start 12 before the platform's enlarged bounds, an end on a ledge
  // beyond them.
  const vector3_t start = {340, 0, 24}, end = {470, 0, 152};
  struct Case {
    const char *what;
    vector3_t at;
    vector3_t dir;  // as handed to the move, not normalised near the end
    float speed;
    int reachtimeout;
  } cases[] = {
      // Off the platform at the top, within 64 of the end: the ride is over.
      {"12 before the end", {458, 0, 152}, {12, 0, 0}, 6 * 12, 0},
      {"at the end", {469.5f, 0, 152}, {0, 0, 0}, 0, 0},
      {"beside the end", {440, 30, 152}, {30, -30, 0}, 6 * 30 * 1.41421356f, 0},
      // Within 64 of the start the bot boards: beside the start it heads
      // for the platform's centre, farther off for the start, and keeps its
      // link.
      {"10 before the start", {330, 0, 24}, {1, 0, 0}, 6 * 60, 100},
      {"22 before the start", {318, 0, 24}, {1, 0, 0}, 6 * 22, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    move_state_t ms = Bot(c.at[0], c.at[1], c.at[2]);
    aasreach_t r = Elevator(start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_Elevator, &ms, &r, &res);
    EXPECT_NEAR(a.speed, c.speed, 0.01f);
    if (c.speed > 0) ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2], 0.001f);
    EXPECT_EQ(ms.reachtimeout, c.reachtimeout);
  }
}

TEST_F(MoveTravelMoverTest, ElevatorOnThePlatformWaitsAtItsCentreUntilItIsUp) {
  const vector3_t start = {368, 0, 24}, end = {470, 0, 152};
  struct Case {
    const char *what;
    float top;
    float x;
    vector3_t dir;
    float speed;
  } cases[] = {
      {"down, off centre", 0, 380, {1, 0, 0}, 4 * 20},
      {"down, at the centre", 0, 395, {0, 0, 0}, 0},
      // Standing 31.5 below the end: whole units give 31, below 32.
      {"nearly up", 96.5f, 380, {1, 0, 0}, 400},
      {"32 below", 96, 380, {1, 0, 0}, 4 * 20},
      {"up", 128, 380, {1, 0, 0}, 400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    solids.clear();
    Platform(c.top);
    move_state_t ms = Bot(c.x, 0, c.top + 24);
    aasreach_t r = Elevator(start, end);
    move_result_t res;
    const Actions a = Run(BotTravel_Elevator, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2], 0.001f);
    EXPECT_NEAR(a.speed, c.speed, 0.01f);
    EXPECT_EQ(res.flags, 0);
  }
}

TEST_F(MoveTravelMoverTest, ElevatorInTheAirHeadsForTheEndOrThePlatform) {
  Platform(0);
  const vector3_t start = {368, 0, 24}, end = {470, 0, 152};
  struct Case {
    float x, z;
    vector3_t dir;
  } cases[] = {
      // The end is nearer in height than the platform's start height.
      {400, 140, {70 / 71.0211f, 0, 12 / 71.0211f}},
      // The platform is.
      {400, 60, {0, 0, -1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.z);
    move_state_t ms = Bot(c.x, 0, c.z);
    ms.moveflags = 0;
    aasreach_t r = Elevator(start, end);
    move_result_t res;
    const Actions a = Run(BotFinishTravel_Elevator, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2], 0.001f);
    EXPECT_EQ(a.speed, 300);
    ExpectVec(res.movedir, 0, 0, 0);
  }
}

TEST_F(MoveTravelMoverTest, MoverModelNumbersOutOfRangeCountAsNoMover) {
  Platform(0);
  const vector3_t start = {368, 0, 24}, end = {470, 0, 152};
  for (int facenum : {0, 256, 0xFFFF, 0x7FFF0000 | 300}) {
    SCOPED_TRACE(facenum);
    move_state_t ms = Bot(395, 0);
    aasreach_t r = Elevator(start, end);
    r.facenum = facenum;
    SCOPED_TRACE("model " + std::to_string(facenum & 0xFFFF));
    EXPECT_EQ(BotOnMover(ms.origin, ms.entitynum, &r), 0);
    EXPECT_EQ(MoverDown(&r), 0);
    TakePrints();
  }
  move_state_t ms = Bot(395, 0);
  aasreach_t r = Elevator(start, end);
  EXPECT_EQ(BotOnMover(ms.origin, ms.entitynum, &r), 1);
}

// ---------------------------------------------------------------------------
// Bobbing platforms
// ---------------------------------------------------------------------------
TEST_F(MoveTravelMoverTest, BobbingLinksUnpackTheAxisAndTheTwoSignedCoordinates) {
  // Model 4 spans x -32..32, y 100..164, z -8..8: its centre is (0, 132, 0).
  const vector3_t mins = {-32, 100, -8}, maxs = {32, 164, 8}, origin = {5, 6, 7};
  AddMover(6, 4, mins, maxs, origin);
  struct Case {
    int axis;
    int from, to;
    vector3_t start, end, current;
  } cases[] = {
      {0x1, 100, -300, {100, 132, 0}, {-300, 132, 0}, {5, 132, 0}},
      {0x2, -2, 32767, {0, -2, 0}, {0, 32767, 0}, {0, 138, 0}},
      {0x0, -32768, -1, {0, 132, -32768}, {0, 132, -1}, {0, 132, 7}},
      {0x3, 10, 20, {10, 132, 0}, {20, 132, 0}, {5, 132, 0}},  // x wins
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.axis);
    aasreach_t r;
    memset(&r, 0, sizeof(r));
    r.traveltype = REACH_FUNCBOB;
    r.facenum = 4 | (c.axis << 16);
    r.edgenum = static_cast<int>((static_cast<unsigned>(c.from) << 16) | (static_cast<unsigned>(c.to) & 0xFFFF));
    vector3_t s, e, o;
    EXPECT_EQ(BotFuncBobStartEnd(&r, s, e, o), 1);
    ExpectVec(s, c.start[0], c.start[1], c.start[2]);
    ExpectVec(e, c.end[0], c.end[1], c.end[2]);
    ExpectVec(o, c.current[0], c.current[1], c.current[2]);
  }
  aasreach_t r;
  memset(&r, 0, sizeof(r));
  r.facenum = 5;
  vector3_t s = {1, 1, 1}, e = {1, 1, 1}, o = {1, 1, 1};
  EXPECT_EQ(BotFuncBobStartEnd(&r, s, e, o), 0);
  ExpectVec(s, 0, 0, 0);
  ExpectVec(e, 0, 0, 0);
  ExpectVec(o, 0, 0, 0);
  EXPECT_NE(TakePrints().find("BotFuncBobStartEnd: no entity with model 5\n"), std::string::npos);
}

TEST_F(MoveTravelMoverTest, BobbingPlatformRidesUntilNearItsEndPosition) {
  // A platform moving along x: model 3 centred at (400, 0) in model space,
  // starting at centre x 400 and ending at 600; the entity origin moves it.
  const vector3_t start = {368, 0, 24}, end = {660, 0, 24};
  struct Case {
    const char *what;
    float moved;  // platform entity origin x
    float x;      // bot x relative to the platform centre
    vector3_t dir;
    float speed;
    int resultflags;
    int type;
  } cases[] = {
      {"20 from the end: off to the link end", 180, 0, {1, 0, 0}, 400, 0, 0},
      {"30 from the end: to the centre", 170, -20, {1, 0, 0}, 4 * 20, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    solids.clear();
    const vector3_t mins = {368, -32, -16}, maxs = {432, 32, 0}, origin = {c.moved, 0, 0};
    AddMover(5, 3, mins, maxs, origin);
    move_state_t ms = Bot(400 + c.moved + c.x, 0, 24);
    aasreach_t r = Link(REACH_FUNCBOB, start, end);
    r.facenum = 3 | (1 << 16);
    r.edgenum = (400 << 16) | 600;
    move_result_t res;
    const Actions a = Run(BotTravel_FuncBobbing, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2], 0.001f);
    EXPECT_NEAR(a.speed, c.speed, 0.01f);
    EXPECT_EQ(res.flags, c.resultflags);
    EXPECT_EQ(res.type, c.type);
  }
}

TEST_F(MoveTravelMoverTest, BobbingPlatformIsBoardedNearItsStartAndAwaitedElsewhere) {
  const vector3_t start = {368, 0, 24}, end = {660, 0, 24};
  struct Case {
    const char *what;
    float moved;
    vector3_t dir;
    float speed;
    int resultflags;
    int type;
  } cases[] = {
      {"at its start", 10, {1, 0, 0}, 360, 0, 0},
      {"away", 100, {1, 0, 0}, 360, MOVE_RESULT_WAITING, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    solids.clear();
    const vector3_t mins = {368, -32, -16}, maxs = {432, 32, 0}, origin = {c.moved, 0, 0};
    AddMover(5, 3, mins, maxs, origin);
    move_state_t ms = Bot(100, 0);
    aasreach_t r = Link(REACH_FUNCBOB, start, end);
    r.facenum = 3 | (1 << 16);
    r.edgenum = (400 << 16) | 600;
    move_result_t res;
    const Actions a = Run(BotTravel_FuncBobbing, &ms, &r, &res);
    ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2], 0.001f);
    EXPECT_NEAR(a.speed, c.speed, 0.01f);
    EXPECT_EQ(res.flags, c.resultflags);
    EXPECT_EQ(res.type, c.type);
  }
  // In the air: to the link end once the platform is near its end, else
  // back over the platform.
  struct AirCase {
    float moved;
    float x;
    vector3_t dir;
    float speed;
  } air[] = {{190, 600, {1, 0, 0}, 6 * 60}, {100, 600, {-1, 0, 0}, 4 * 100}, {100, 502, {0, 0, 0}, 0}};
  for (const AirCase &c : air) {
    SCOPED_TRACE(c.moved);
    solids.clear();
    const vector3_t mins = {368, -32, -16}, maxs = {432, 32, 0}, origin = {c.moved, 0, 0};
    AddMover(5, 3, mins, maxs, origin);
    move_state_t ms = Bot(c.x, 0, 60);
    ms.moveflags = 0;
    aasreach_t r = Link(REACH_FUNCBOB, start, end);
    r.facenum = 3 | (1 << 16);
    r.edgenum = (400 << 16) | 600;
    move_result_t res;
    const Actions a = Run(BotFinishTravel_FuncBobbing, &ms, &r, &res);
    if (c.speed > 0) ExpectVec(a.dir, c.dir[0], c.dir[1], c.dir[2], 0.001f);
    EXPECT_NEAR(a.speed, c.speed, 0.01f);
  }
}

}  // namespace
