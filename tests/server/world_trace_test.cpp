// Queries through the world-sector tree: box queries, swept traces against
// the world and entities, the single-entity trace and point contents.
#include <gtest/gtest.h>

#include "game_fixture_test.h"
#include "test_env.h"

namespace {

constexpr int CONTENT_WATER = 0x8;
const vector3_t kBoxMins = {-8, -8, -8}, kBoxMaxs = {8, 8, 8};

class WorldTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerTestEnv();
    ASSERT_TRUE(LoadServerMap(kFloorScene));  // solid floor below z = 0
    DeclareEntities(16);
  }

  static shared_entity_t *Box(int n, float x, float y, float z, int contents = CONTENT_FLAG_SOLID) {
    const vector3_t origin = {x, y, z};
    return LinkBox(n, origin, kBoxMins, kBoxMaxs, contents);
  }

  static trace_result_t Trace(const vector3_t start, const vector3_t end, int pass = NO_ENTITY_NUMBER,
                              int mask = CONTENT_FLAG_SOLID | CONTENT_FLAG_BODY) {
    trace_result_t tr;
    memset(&tr, 0xAB, sizeof(tr));
    SV_Trace(&tr, start, nullptr, nullptr, end, pass, mask, 0);
    return tr;
  }
};

TEST_F(WorldTrace, EntityNumbersOfTheResult) {
  Box(5, 100, 0, 32);
  struct TraceCase {
    const char *name;
    vector3_t start, end;
    int pass;
    int entityNum;
    float fraction;
  };
  const TraceCase cases[] = {
      {"hits nothing", {-100, 0, 32}, {-100, 100, 32}, NO_ENTITY_NUMBER, NO_ENTITY_NUMBER, 1.0f},
      {"stopped by the world", {-100, 0, 32}, {-100, 0, -32}, NO_ENTITY_NUMBER, WORLD_ENTITY_NUMBER, -1},
      {"stopped by an entity only", {0, 0, 32}, {200, 0, 32}, NO_ENTITY_NUMBER, 5, -1},
      {"entity before the world", {100, 0, 64}, {100, 0, -32}, NO_ENTITY_NUMBER, 5, -1},
      {"world only", {0, 0, 32}, {200, 0, 32}, TRACE_WORLD_ONLY, NO_ENTITY_NUMBER, 1.0f},
      {"pass entity skipped", {0, 0, 32}, {200, 0, 32}, 5, NO_ENTITY_NUMBER, 1.0f},
      {"unknown pass number skips nothing", {0, 0, 32}, {200, 0, 32}, -1, 5, -1},
  };
  for (const TraceCase &c : cases) {
    SCOPED_TRACE(c.name);
    const trace_result_t tr = Trace(c.start, c.end, c.pass);
    EXPECT_EQ(tr.entityNum, c.entityNum);
    if (c.fraction >= 0) {
      EXPECT_EQ(tr.fraction, c.fraction);
    }
    if (c.entityNum == 5) {
      EXPECT_NEAR(tr.endPos[0] + tr.endPos[2], c.start[0] < 100 ? 92 + 32 : 100 + 40, 0.5f);
    }
  }
}

TEST_F(WorldTrace, BlockedAtTheStartByTheWorldIgnoresEntities) {
  // Just above the floor and moving into it: the world gives fraction 0
  // without starting solid; the entity around the start is not asked, so
  // its start-solid flag does not reach the result.
  Box(5, 0, 0, 4);
  const vector3_t start = {0, 0, 0.05f}, end = {0, 0, -20};
  const trace_result_t tr = Trace(start, end);
  EXPECT_EQ(tr.fraction, 0.0f);
  EXPECT_EQ(tr.entityNum, WORLD_ENTITY_NUMBER);
  EXPECT_EQ(tr.startSolid, 0);

  // Away from the floor the same entity does mark the start solid.
  const vector3_t start2 = {0, 0, 4}, end2 = {0, 0, 30};
  const trace_result_t tr2 = Trace(start2, end2);
  EXPECT_EQ(tr2.startSolid, 1);
}

TEST_F(WorldTrace, OwnersAndPassEntity) {
  // 5 and 6 share owner 3; 7 is owned by 5; 8 has no owner.
  Box(5, 50, 0, 32)->owner = 3;
  Box(6, 100, 0, 32)->owner = 3;
  Box(7, 150, 0, 32)->owner = 5;
  Box(8, 200, 0, 32);
  const vector3_t start = {0, 0, 32}, end = {300, 0, 32};
  struct PassCase {
    int pass;
    int entityNum;
  };
  const PassCase cases[] = {
      {NO_ENTITY_NUMBER, 5},
      {5, 8},  // skips itself, its sibling (same owner) and what it owns
      {6, 7},  // skips 5 (same owner) but not 7, which 5 owns
      {3, 7},  // the owner passes through what it owns
      {8, 5},  // owner NO_ENTITY_NUMBER: nothing skipped for that reason
  };
  for (const PassCase &c : cases) {
    SCOPED_TRACE(c.pass);
    EXPECT_EQ(Trace(start, end, c.pass).entityNum, c.entityNum);
  }
}

TEST_F(WorldTrace, ContentMaskAndTemporaryBoxContents) {
  Box(5, 100, 0, 32, CONTENT_WATER);
  const vector3_t start = {0, 0, 32}, end = {200, 0, 32};
  EXPECT_EQ(Trace(start, end, NO_ENTITY_NUMBER, CONTENT_FLAG_SOLID).entityNum, NO_ENTITY_NUMBER);
  const trace_result_t water = Trace(start, end, NO_ENTITY_NUMBER, CONTENT_WATER);
  EXPECT_EQ(water.entityNum, 5);
  EXPECT_EQ(water.contents, CONTENT_WATER);

  // The single-entity trace uses the box's standing body contents, and the
  // swept trace above put them back: water in the mask no longer hits it.
  trace_result_t tr;
  SV_ClipToEntity(&tr, start, nullptr, nullptr, end, 5, CONTENT_WATER, 0);
  EXPECT_EQ(tr.fraction, 1.0f);
  SV_ClipToEntity(&tr, start, nullptr, nullptr, end, 5, CONTENT_WATER | CONTENT_FLAG_BODY, 0);
  EXPECT_LT(tr.fraction, 1.0f);
  EXPECT_EQ(tr.entityNum, 5);
}

TEST_F(WorldTrace, ClipToEntityMissesAndBadNumbers) {
  Box(5, 100, 0, 32);
  const vector3_t start = {0, 0, 32}, end = {200, 0, 32};
  struct ClipCase {
    int entity;
    int mask;
  };
  const ClipCase cases[] = {{5, CONTENT_WATER}, {-1, -1}, {16, -1}, {MAX_ENTITIES, -1}};
  for (const ClipCase &c : cases) {
    SCOPED_TRACE(c.entity);
    trace_result_t tr;
    memset(&tr, 0xAB, sizeof(tr));
    SV_ClipToEntity(&tr, start, nullptr, nullptr, end, c.entity, c.mask, 0);
    EXPECT_EQ(tr.fraction, 1.0f);
    EXPECT_EQ(tr.entityNum, 0);
    EXPECT_EQ(tr.allSolid, 0);
  }
}

TEST_F(WorldTrace, PointContentsAddsEntitiesButNotThePassEntity) {
  Box(5, 100, 0, 32, CONTENT_WATER);  // a box adds body contents, whatever its own
  const vector3_t inFloor = {0, 0, -10}, inBox = {100, 0, 32}, outside = {-100, 0, 32};
  EXPECT_EQ(SV_PointContents(inFloor, NO_ENTITY_NUMBER), CONTENT_FLAG_SOLID);
  EXPECT_EQ(SV_PointContents(inBox, NO_ENTITY_NUMBER), CONTENT_FLAG_BODY);
  EXPECT_EQ(SV_PointContents(inBox, 5), 0);
  EXPECT_EQ(SV_PointContents(inBox, -1), CONTENT_FLAG_BODY);
  EXPECT_EQ(SV_PointContents(outside, NO_ENTITY_NUMBER), 0);
}

TEST_F(WorldTrace, AreaEntitiesCountsTouchingBoxesAndStopsAtCapacity) {
  for (int i = 0; i < 5; i++) Box(5 + i, -400 + 200.0f * i, 0, 32);
  const vector3_t all[2] = {{-512, -256, -64}, {512, 256, 64}};
  int list[MAX_ENTITIES];
  EXPECT_EQ(SV_AreaEntities(all[0], all[1], list, MAX_ENTITIES), 5);

  // The widened bounds of entity 5 end at x = -391: touching faces count.
  const vector3_t faceMins = {-391, -10, 0}, faceMaxs = {-391, 10, 64};
  EXPECT_EQ(SV_AreaEntities(faceMins, faceMaxs, list, MAX_ENTITIES), 1);
  EXPECT_EQ(list[0], 5);
  const vector3_t gapMins = {-390.5f, -10, 0};
  EXPECT_EQ(SV_AreaEntities(gapMins, faceMaxs, list, MAX_ENTITIES), 0);

  int count = -1;
  std::string out = TestEnv_Capture([&] { count = SV_AreaEntities(faceMins, faceMaxs, list, 0); });
  EXPECT_EQ(count, 0);
  EXPECT_EQ(out, "SV_AreaEntities: MAXCOUNT\n");

  out = TestEnv_Capture([&] { count = SV_AreaEntities(all[0], all[1], list, 3); });
  EXPECT_EQ(count, 3);
  EXPECT_NE(out.find("SV_AreaEntities: MAXCOUNT\n"), std::string::npos);

  SV_UnlinkEntity(&testEntities[5].r);
  EXPECT_EQ(SV_AreaEntities(all[0], all[1], list, MAX_ENTITIES), 4);
}

TEST_F(WorldTrace, CapsuleFlagOfTheEntity) {
  shared_entity_t *ent = Box(5, 100, 0, 32);
  ent->serverFlags |= SERVER_FLAG_CAPSULE;
  EXPECT_EQ(SV_ClipHandleForEntity(ent), TEMP_CAPSULE_HANDLE);
  ent->serverFlags = 0;
  EXPECT_EQ(SV_ClipHandleForEntity(ent), TEMP_BOX_HANDLE);
  // A capsule entity still stops traces (its handle is traced as a box).
  ent->serverFlags = SERVER_FLAG_CAPSULE;
  const vector3_t start = {0, 0, 32}, end = {200, 0, 32};
  EXPECT_EQ(Trace(start, end).entityNum, 5);
}

}  // namespace
