// The entity mirror over a loaded two-room world: updates refused before a
// map, records valid only in the frame that updated them, the relink rules
// (first frame, origin, box, brush angles, the world entity), the range
// rules of the lookups, and the small mirror queries; blocking boxes that
// switch the areas they touch off and on for routing.
#include <sys/stat.h>

#include <set>
#include <string>

#include "botlib/lib_entries.h"
#include "botlib/nav/nav_mirror.h"
#include "botlib/nav/nav_route.h"
#include "botlib/nav/nav_sample.h"
#include "botlib_fixture.h"
#include "nav_fixture.h"

namespace {

// Room 1 (0..256 on x and y) opens into room 2 (256..512 on x, 64..192 on
// y), both 64 high, in origin space.
const char kTwoRooms[] = R"({"areas": [{"mins": [0,0,0], "maxs": [256,256,64]},
  {"mins": [256,64,0], "maxs": [512,192,64]}], "checksum": -123, "reachability": []})";

class NavMirrorTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    AAS_Setup();
    LibVarSet("sv_mapChecksum", "-123");
    TakePrints();
  }
  void TearDown() override {
    AAS_Shutdown();
    TakePrints();
    LibVarDeAllocAll();
    EXPECT_EQ(LiveBlocks(), 0) << "general memory left after shutdown";
    BotlibTest::TearDown();
  }
  void LoadTwoRooms() {
    struct stat st;
    if (stat((GameDir() + "/maps/two.aas").c_str(), &st) == 0) {
      ASSERT_EQ(AAS_LoadMap("two"), BOTLIB_ERR_NONE);
      TakePrints();
      return;
    }
    ASSERT_NO_FATAL_FAILURE(MakeNavFile(GameDir(), "two", kTwoRooms));
    ASSERT_EQ(AAS_LoadMap("two"), BOTLIB_ERR_NONE);
    TakePrints();
  }
  // A standing player's state in room 1.
  static aasentitystate_t Player(int solid = SOLID_BBOX) {
    aasentitystate_t s;
    memset(&s, 0, sizeof(s));
    VectorSet(s.origin, 100, 128, 24);
    VectorSet(s.mins, -15, -15, -24);
    VectorSet(s.maxs, 15, 15, 32);
    s.solid = solid;
    s.type = 1;
    s.modelindex = 7;
    s.event = 99;
    return s;
  }
  // The areas an entity is linked into.
  static std::set<int> Areas(int entnum) {
    std::set<int> areas;
    for (aasarealink_t *l = aasworld->entities[entnum].areas; l; l = l->next_area) areas.insert(l->areanum);
    return areas;
  }
};

TEST_F(NavMirrorTest, UpdatesBeforeAMapAreRefused) {
  aasentitystate_t s = Player();
  EXPECT_EQ(AAS_UpdateEntity(3, &s), BOTLIB_ERR_AAS_NOT_LOADED);
  EXPECT_EQ(TakePrints(), "1:AAS_UpdateEntity: not loaded\n");
  EXPECT_EQ(aasworld->entities[3].i.valid, 0);
}

TEST_F(NavMirrorTest, ARecordIsValidInTheFrameThatUpdatedIt) {
  LoadTwoRooms();
  AAS_StartFrame(1.0f);
  TakePrints();
  aasentitystate_t s = Player();
  s.weapon = 5;
  s.frame = 3;
  ASSERT_EQ(AAS_UpdateEntity(3, &s), BOTLIB_ERR_NONE);
  aasentityinfo_t info;
  AAS_EntityInfo(3, &info);
  EXPECT_EQ(info.valid, 1);
  EXPECT_EQ(info.number, 3);
  EXPECT_EQ(info.weapon, 5);
  EXPECT_EQ(info.frame, 3);
  EXPECT_EQ(info.event, 0);  // never copied
  EXPECT_FLOAT_EQ(info.ltime, 1.0f);
  EXPECT_FLOAT_EQ(info.origin[0], 100);
  EXPECT_EQ(Areas(3), std::set<int>({1}));
  EXPECT_EQ(AAS_NextEntity(-1), 3);
  EXPECT_EQ(AAS_NextEntity(3), 0);

  AAS_StartFrame(1.5f);
  AAS_EntityInfo(3, &info);
  EXPECT_EQ(info.valid, 0);
  EXPECT_EQ(AAS_NextEntity(0), 0);
  VectorSet(s.origin, 120, 128, 24);
  ASSERT_EQ(AAS_UpdateEntity(3, &s), BOTLIB_ERR_NONE);
  AAS_EntityInfo(3, &info);
  EXPECT_EQ(info.valid, 1);
  EXPECT_FLOAT_EQ(info.update_time, 0.5f);
  EXPECT_FLOAT_EQ(info.lastvisorigin[0], 100);
  EXPECT_FLOAT_EQ(info.origin[0], 120);
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(NavMirrorTest, RelinkRules) {
  LoadTwoRooms();
  // Each case: the entity's state in frame 1 (linked into area 1), then a
  // change in frame 2 that reaches into area 2; the areas after frame 2.
  struct Case {
    const char *name;
    int solid;
    void (*change)(aasentitystate_t *);
    std::set<int> areas;
  } cases[] = {
      {"nothing changes", SOLID_BBOX, [](aasentitystate_t *) {}, {1}},
      {"origin moves", SOLID_BBOX, [](aasentitystate_t *s) { s->origin[0] = 300; }, {2}},
      {"box grows", SOLID_BBOX, [](aasentitystate_t *s) { s->maxs[0] = 250; }, {1, 2}},
      {"brush box alone", SOLID_BSP, [](aasentitystate_t *s) { s->maxs[0] = 250; }, {1}},
      {"brush box and angles", SOLID_BSP,
       [](aasentitystate_t *s) {
         s->maxs[0] = 250;
         s->angles[1] = 90;
       },
       {1, 2}},
      {"other solid keeps its box", 0, [](aasentitystate_t *s) { s->maxs[0] = 250; }, {1}},
  };
  for (const Case &c : cases) {
    AAS_Shutdown();
    AAS_Setup();
    LoadTwoRooms();
    AAS_StartFrame(0);
    aasentitystate_t s = Player(c.solid);
    ASSERT_EQ(AAS_UpdateEntity(8, &s), BOTLIB_ERR_NONE);
    EXPECT_EQ(Areas(8), std::set<int>({1})) << c.name;
    AAS_StartFrame(0.1f);
    c.change(&s);
    ASSERT_EQ(AAS_UpdateEntity(8, &s), BOTLIB_ERR_NONE);
    EXPECT_EQ(Areas(8), c.areas) << c.name;
  }
  // A solid other than box or brush model never takes the state's box.
  EXPECT_FLOAT_EQ(aasworld->entities[8].i.maxs[0], 0);
}

TEST_F(NavMirrorTest, TheWorldEntityIsMirroredButNeverLinked) {
  LoadTwoRooms();
  AAS_StartFrame(0);
  aasentitystate_t s = Player();
  ASSERT_EQ(AAS_UpdateEntity(AAS_WORLD_ENTITY, &s), BOTLIB_ERR_NONE);
  EXPECT_EQ(aasworld->entities[AAS_WORLD_ENTITY].i.valid, 1);
  EXPECT_TRUE(Areas(AAS_WORLD_ENTITY).empty());
  AAS_StartFrame(0.1f);
  s.origin[0] = 300;
  ASSERT_EQ(AAS_UpdateEntity(AAS_WORLD_ENTITY, &s), BOTLIB_ERR_NONE);
  EXPECT_TRUE(Areas(AAS_WORLD_ENTITY).empty());
  EXPECT_EQ(AAS_IsEntityInArea(0, 0, 2), 0);
}

TEST_F(NavMirrorTest, EntityInfoRanges) {
  aasentityinfo_t info;
  // Before routing is ready: cleared, with the message once per process
  // (an earlier case of this program may already have printed it).
  memset(&info, 0x55, sizeof(info));
  AAS_EntityInfo(1, &info);
  EXPECT_EQ(info.valid, 0);
  EXPECT_EQ(info.origin[0], 0);
  TakePrints();
  AAS_EntityInfo(1, &info);
  EXPECT_EQ(TakePrints(), "");

  LoadTwoRooms();
  AAS_StartFrame(0);
  TakePrints();
  const int max = aasworld->maxentities;
  struct Case {
    int entnum;
    const char *prints;
  } cases[] = {
      {-1, "4:AAS_EntityInfo: entnum -1 out of range\n"},
      {max + 10, ""},
      {max + 383, ""},
      {max + 400, "out of range"},
  };
  for (const Case &c : cases) {
    memset(&info, 0x55, sizeof(info));
    AAS_EntityInfo(c.entnum, &info);
    EXPECT_EQ(info.valid, 0) << c.entnum;
    EXPECT_EQ(info.number, 0) << c.entnum;
    const std::string prints = TakePrints();
    if (*c.prints) {
      EXPECT_NE(prints.find(c.prints), std::string::npos) << c.entnum << ": " << prints;
    } else {
      EXPECT_EQ(prints, "") << c.entnum;
    }
  }
  AAS_EntityInfo(max - 1, &info);
  EXPECT_EQ(info.number, max - 1);
}

TEST_F(NavMirrorTest, MirrorQueries) {
  LoadTwoRooms();
  AAS_StartFrame(0);
  TakePrints();
  aasentitystate_t s = Player();
  ASSERT_EQ(AAS_UpdateEntity(2, &s), BOTLIB_ERR_NONE);
  s.type = ET_MOVER;
  s.modelindex = 4;
  s.solid = SOLID_BSP;
  VectorSet(s.origin, 110, 130, 40);
  ASSERT_EQ(AAS_UpdateEntity(6, &s), BOTLIB_ERR_NONE);

  vector3_t v;
  EXPECT_EQ(AAS_OriginOfEntityWithModelNum(4, v), 1);
  EXPECT_FLOAT_EQ(v[2], 40);
  EXPECT_EQ(AAS_OriginOfEntityWithModelNum(5, v), 0);
  EXPECT_EQ(AAS_EntityType(6), ET_MOVER);
  EXPECT_EQ(AAS_EntityModelNum(6), 4);
  EXPECT_EQ(AAS_EntityModelindex(2), 7);
  const vector3_t near = {120, 120, 0};
  EXPECT_EQ(AAS_NearestEntity(near, 4), 6);
  const vector3_t far = {160, 120, 0};
  EXPECT_EQ(AAS_NearestEntity(far, 4), 0);
  EXPECT_EQ(AAS_IsEntityInArea(0, 0, 1), 1);
  EXPECT_EQ(AAS_IsEntityInArea(2, 6, 1), 0);
  EXPECT_EQ(AAS_IsEntityInArea(0, 0, 2), 0);
  EXPECT_EQ(TakePrints(), "");

  VectorSet(v, 1, 2, 3);
  AAS_EntityOrigin(-2, v);
  EXPECT_EQ(v[0] + v[1] + v[2], 0);
  EXPECT_EQ(AAS_EntityModelindex(aasworld->maxentities), 0);
  EXPECT_EQ(AAS_EntityType(-1), 0);
  EXPECT_EQ(TakePrints(),
            "4:AAS_EntityOrigin: entnum -2 out of range\n"
            "4:AAS_EntityModelindex: entnum " +
                std::to_string(aasworld->maxentities) +
                " out of range\n"
                "4:AAS_EntityType: entnum -1 out of range\n");
}

// Four areas of 64 units in a row along x (area k spans 64(k-1) .. 64k),
// area 2 a mover's, each linked to the next both ways, one cluster. Every
// link starts and ends at one point, so a crossing costs 1 and the way
// 1 -> 4 costs 1 + 3 * (100 + 1).
const char kCorridor[] = R"({"areas": [{"mins": [0,0,0], "maxs": [64,64,64]},
  {"mins": [64,0,0], "maxs": [128,64,64], "contents": 2048}, {"mins": [128,0,0], "maxs": [192,64,64]},
  {"mins": [192,0,0], "maxs": [256,64,64]}],
  "reachability": [{"from": 1, "to": 2, "type": 2, "time": 100}, {"from": 2, "to": 1, "type": 2, "time": 100},
  {"from": 2, "to": 3, "type": 2, "time": 100}, {"from": 3, "to": 2, "type": 2, "time": 100},
  {"from": 3, "to": 4, "type": 2, "time": 100}, {"from": 4, "to": 3, "type": 2, "time": 100}],
  "clusters": [[1,2,3,4]], "checksum": "any"})";

constexpr int kCorridorWalk = TRAVELFLAG_WALK | TRAVELFLAG_AIR;
constexpr int kCorridorTime = 304;

class NavBlockingTest : public NavMirrorTest {
 protected:
  void LoadCorridor() {
    LibVarSet("bot_norcd", "1");
    // Every step below builds caches anew; no per-frame limit on them.
    LibVarSet("bot_frameroutingupdates", "100000");
    ASSERT_NO_FATAL_FAILURE(MakeNavFile(GameDir(), "corridor", kCorridor));
    ASSERT_EQ(AAS_LoadMap("corridor"), BOTLIB_ERR_NONE);
    AAS_StartFrame(1);
    ASSERT_TRUE(AAS_Initialized());
    TakePrints();
  }
  // The areas whose given routing marks are set.
  static std::set<int> Marked(int mask = AAS_AREA_DISABLED) {
    std::set<int> areas;
    for (int i = 1; i < aasworld->numareas; i++) {
      if (aasworld->areasettings[i].areaflags & mask) areas.insert(i);
    }
    return areas;
  }
  static int Time() { return AAS_AreaTravelTimeToGoalArea(1, nullptr, 4, kCorridorWalk); }
  static void Block(float x0, float x1, int blocking) {
    const vector3_t mins = {x0, 16, 16};
    const vector3_t maxs = {x1, 48, 48};
    AAS_SetAASBlockingEntity(mins, maxs, blocking);
  }
};

TEST_F(NavBlockingTest, ABlockingBoxSwitchesItsAreasOffAndUnblockingOnAgain) {
  LoadCorridor();
  ASSERT_EQ(Time(), kCorridorTime);
  const int moversOnly = static_cast<int>(AAS_BLOCKING_MOVERS_ONLY);
  struct Case {
    const char *what;
    float x0, x1;
    int blocking;
    std::set<int> disabled, avoided;
    int time;
  } cases[] = {
      {"one area", 80, 112, 1, {2}, {}, 0},
      {"two areas", 80, 176, 1, {2, 3}, {}, 0},
      {"movers only: the mover's area alone", 80, 176, moversOnly | 1, {2}, {}, 0},
      {"movers only, no mover's area: every area of the box", 144, 240, moversOnly | 1, {3, 4}, {}, 0},
      // Bit 0 is inverted, the other bits choose the routing mark.
      {"avoided, not disabled", 144, 176, AAS_AREA_AVOID | 1, {}, {3}, kCorridorTime + 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Block(c.x0, c.x1, c.blocking);
    EXPECT_EQ(Marked(), c.disabled);
    EXPECT_EQ(Marked(AAS_AREA_AVOID), c.avoided);
    EXPECT_EQ(Time(), c.time);
    // The same call with bit 0 clear unblocks the same areas.
    Block(c.x0, c.x1, c.blocking & ~1);
    EXPECT_EQ(Marked(AAS_AREA_ROUTING_MASK), std::set<int>{});
    EXPECT_EQ(Time(), kCorridorTime);
  }
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(NavBlockingTest, APointBoxWithANegativeValueSwitchesEveryAreaOn) {
  // Before a map nothing happens.
  const vector3_t point = {32, 32, 32};
  AAS_SetAASBlockingEntity(point, point, -1);
  AAS_SetAASBlockingEntity(point, point, 1);
  LoadCorridor();
  Block(80, 112, 1);
  Block(208, 240, 1);
  ASSERT_EQ(Marked(), (std::set<int>{2, 4}));
  // A point box with a value that is not negative blocks the point's area.
  AAS_SetAASBlockingEntity(point, point, 1);
  EXPECT_EQ(Marked(), (std::set<int>{1, 2, 4}));
  AAS_SetAASBlockingEntity(point, point, -1);
  EXPECT_EQ(Marked(), std::set<int>{});
  EXPECT_EQ(Time(), kCorridorTime);
}

}  // namespace
