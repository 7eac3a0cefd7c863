// Area sampling over a generated two-room world: point areas with their
// tie rule on planes, the areas a line crosses in order, the box trace's
// stop and plane, box areas, the range checks of the area queries, the
// point-in-face test and the entity link heap.
#include <string>
#include <vector>

#include "botlib/lib_entries.h"
#include "botlib/nav/nav_sample.h"
#include "botlib_fixture.h"
#include "nav_fixture.h"

namespace {

// Room 1: x 0..256, y 0..256; room 2: x 256..512, y 64..192 (the doorway is
// the whole of room 2's x = 256 side); both z 0..64 in origin space.
const char *kScene = R"({"areas": [{"mins": [0,0,0], "maxs": [256,256,64], "presencetype": 6},
  {"mins": [256,64,0], "maxs": [512,192,64], "presencetype": 2}], "checksum": "any", "clusters": true})";

class NavSampleTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    AAS_Setup();
    TakePrints();
  }
  void TearDown() override {
    AAS_Shutdown();
    TakePrints();
    BotlibTest::TearDown();
  }
  void Load() {
    MakeNavFile(GameDir(), "rooms", kScene);
    ASSERT_EQ(AAS_LoadMap("rooms"), BOTLIB_ERR_NONE);
    TakePrints();
  }
  static std::string Areas(const vector3_t start, const vector3_t end, int max = 8) {
    int areas[8];
    const int n = AAS_TraceAreas(start, end, areas, nullptr, max);
    std::string out;
    for (int i = 0; i < n; i++) out += (i ? " " : "") + std::to_string(areas[i]);
    return out;
  }
  static bool NoLinksLeft() {
    for (int i = 0; i < aasworld->numareas; i++) {
      if (aasworld->arealinkedentities[i]) return false;
    }
    return true;
  }
};

TEST_F(NavSampleTest, PointAreasAndThePlaneTieRule) {
  Load();
  struct Case {
    vector3_t p;
    int area;
  } cases[] = {
      {{128, 128, 32}, 1},  {{384, 128, 32}, 2},  {{300, 10, 32}, 0},   {{-10, 128, 32}, 0},
      {{128, 128, 100}, 0},
      // On a plane: the back side, the one the plane's normal points away from.
      {{256, 128, 32}, 1},   // between the rooms: the side of lower x
      {{128, 128, 64}, 1},   // ceiling: below
      {{128, 128, 0}, 0},    // floor: below is solid
      {{0, 128, 32}, 0},     // wall at x = 0
      {{256, 200, 32}, 1},   // room 1's wall face beside the doorway
      {{512, 128, 32}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.p[0]) + " " + std::to_string(c.p[1]) + " " + std::to_string(c.p[2]));
    EXPECT_EQ(AAS_PointAreaNum(c.p), c.area);
    EXPECT_EQ(AAS_PointPresenceType(c.p), c.area == 0 ? PRESENCETYPE_NONE : c.area == 1 ? 6 : 2);
  }
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(NavSampleTest, LineThroughTheAreasInOrder) {
  Load();
  const vector3_t a = {128, 128, 32}, b = {384, 128, 32}, wall = {-64, 128, 32}, solid = {300, 10, 32},
                  solid2 = {300, 20, 32}, onPlane = {256, 128, 32};
  EXPECT_EQ(Areas(a, b), "1 2");
  EXPECT_EQ(Areas(b, a), "2 1");
  EXPECT_EQ(Areas(a, b, 1), "1");
  EXPECT_EQ(Areas(solid, solid2), "");
  EXPECT_EQ(Areas(a, wall), "1");
  // A line starting on a plane goes down its other end's side only.
  EXPECT_EQ(Areas(onPlane, b), "2");
  EXPECT_EQ(Areas(onPlane, a), "1");

  int areas[4];
  vector3_t points[4];
  ASSERT_EQ(AAS_TraceAreas(a, b, areas, points, 4), 2);
  EXPECT_EQ(points[0][0], 128.0f);
  EXPECT_EQ(points[1][0], 256.0f);  // where the line enters room 2

  // A list sized 0 or less gets nothing written.
  areas[0] = 77;
  EXPECT_EQ(AAS_TraceAreas(a, b, areas, nullptr, 0), 0);
  EXPECT_EQ(AAS_TraceAreas(a, b, areas, nullptr, -5), 0);
  EXPECT_EQ(areas[0], 77);
}

TEST_F(NavSampleTest, BoxTraceStopsBeforeSolidWithThePlaneFacingTheStart) {
  Load();
  const vector3_t start = {128, 128, 32}, wall = {-128, 128, 32}, inside = {200, 128, 32}, far = {448, 128, 32},
                  solid = {-50, 128, 32};

  aasboxtrace_t t = AAS_TraceClientBBox(start, wall, PRESENCETYPE_NORMAL, -1);
  EXPECT_EQ(t.startsolid, 0);
  EXPECT_FLOAT_EQ(t.fraction, 127.875f / 256.0f);  // to where the solid piece begins
  EXPECT_FLOAT_EQ(t.endpos[0], 0.25f);             // 0.125 back from there
  EXPECT_EQ(t.ent, ENTITYNUM_NONE);
  EXPECT_EQ(t.lastarea, 1);
  vector3_t delta;
  VectorSubtract(wall, start, delta);
  EXPECT_LE(DotProduct(delta, aasworld->planes[t.planenum].normal), 0.0f);
  EXPECT_EQ(aasworld->planes[t.planenum].normal[0], 1.0f);

  // Going the other way the same kind of wall gives the opposite plane.
  const vector3_t east = {600, 128, 32};
  t = AAS_TraceClientBBox(start, east, PRESENCETYPE_NORMAL, -1);
  EXPECT_EQ(t.lastarea, 2);
  EXPECT_EQ(aasworld->planes[t.planenum].normal[0], -1.0f);
  EXPECT_FLOAT_EQ(t.endpos[0], 512.0f - 0.25f);

  t = AAS_TraceClientBBox(solid, start, PRESENCETYPE_NORMAL, -1);
  EXPECT_EQ(t.startsolid, 1);
  EXPECT_EQ(t.fraction, 0.0f);
  EXPECT_EQ(t.endpos[0], solid[0]);

  t = AAS_TraceClientBBox(start, inside, PRESENCETYPE_NORMAL, -1);
  EXPECT_EQ(t.fraction, 1.0f);
  EXPECT_EQ(t.endpos[0], inside[0]);
  EXPECT_EQ(t.planenum, 0);
  EXPECT_EQ(t.lastarea, 1);
  t = AAS_TraceClientBBox(start, far, PRESENCETYPE_NORMAL, 0);
  EXPECT_EQ(t.fraction, 1.0f);
  EXPECT_EQ(t.lastarea, 2);
}

TEST_F(NavSampleTest, BoxAreasLeaveNoLinkBehind) {
  Load();
  const vector3_t doorMins = {200, 100, 10}, doorMaxs = {300, 150, 20};
  const vector3_t inMins = {10, 10, 10}, inMaxs = {20, 20, 20};
  int areas[4] = {0, 0, 0, 0};
  ASSERT_EQ(AAS_BBoxAreas(doorMins, doorMaxs, areas, 4), 2);
  EXPECT_TRUE((areas[0] == 1 && areas[1] == 2) || (areas[0] == 2 && areas[1] == 1));
  EXPECT_TRUE(NoLinksLeft());
  EXPECT_EQ(AAS_BBoxAreas(doorMins, doorMaxs, areas, 1), 1);
  EXPECT_TRUE(NoLinksLeft());
  ASSERT_EQ(AAS_BBoxAreas(inMins, inMaxs, areas, 4), 1);
  EXPECT_EQ(areas[0], 1);
  areas[0] = 77;
  EXPECT_EQ(AAS_BBoxAreas(doorMins, doorMaxs, areas, 0), 0);
  EXPECT_EQ(areas[0], 77);
}

TEST_F(NavSampleTest, AreaQueriesCheckTheirNumbers) {
  Load();
  struct Case {
    int area;
    bool clusterValid, centreValid;
  } cases[] = {{-1, false, false}, {0, false, true}, {1, true, true}, {2, true, true}, {3, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.area);
    EXPECT_EQ(AAS_AreaCluster(c.area), c.clusterValid ? 1 : 0);
    EXPECT_EQ(AAS_AreaPresenceType(c.area), c.clusterValid ? (c.area == 1 ? 6 : 2) : 0);
    std::string expected = c.clusterValid ? "" : "3:AAS_AreaCluster: invalid area number\n3:AAS_AreaPresenceType: invalid area number\n";
    EXPECT_EQ(TakePrints(), expected);
    vector3_t centre = {-7, -7, -7}, point = {-7, -7, -7};
    AAS_AreaCenter(c.area, centre);
    EXPECT_EQ(AAS_AreaWaypoint(c.area, point), 0);  // no waypoints yet
    EXPECT_EQ(TakePrints(), c.centreValid ? "" : "3:AAS_AreaCenter: invalid areanum\n3:AAS_AreaWaypoint: invalid areanum\n");
    const float expectedX = !c.centreValid ? -7.0f : c.area == 2 ? 384.0f : c.area == 1 ? 128.0f : 0.0f;
    EXPECT_EQ(centre[0], expectedX);
  }
}

TEST_F(NavSampleTest, PointInsideTheGroundFace) {
  Load();
  int ground = 0;
  for (int f = 1; f < aasworld->numfaces; f++) {
    if ((aasworld->faces[f].faceflags & AAS_FACE_GROUND) && aasworld->faces[f].frontarea == 2) ground = f;
  }
  ASSERT_GT(ground, 0);
  const vector3_t in = {384, 128, 0}, edge = {256, 128, 0}, out = {384, 10, 0}, past = {600, 128, 0};
  EXPECT_EQ(AAS_PointInsideFace(ground, in, 0), 1);
  EXPECT_EQ(AAS_PointInsideFace(ground, edge, 0), 1);
  EXPECT_EQ(AAS_PointInsideFace(ground, out, 0), 0);
  EXPECT_EQ(AAS_PointInsideFace(ground, past, 0), 0);
}

TEST_F(NavSampleTest, PresenceBoxes) {
  vector3_t mins, maxs;
  AAS_PresenceTypeBoundingBox(PRESENCETYPE_NORMAL, mins, maxs);
  EXPECT_EQ(mins[2], -24.0f);
  EXPECT_EQ(maxs[2], 48.0f);
  AAS_PresenceTypeBoundingBox(PRESENCETYPE_CROUCH, mins, maxs);
  EXPECT_EQ(maxs[2], 24.0f);
  EXPECT_EQ(TakePrints(), "");
  AAS_PresenceTypeBoundingBox(7, mins, maxs);
  EXPECT_EQ(maxs[2], 24.0f);
  EXPECT_EQ(TakePrints(), "4:AAS_PresenceTypeBoundingBox: unknown presence type\n");
}

TEST_F(NavSampleTest, LinkHeap) {
  Load();
  const vector3_t doorMins = {200, 100, 10}, doorMaxs = {300, 150, 20};
  aasarealink_t *links = AAS_AASLinkEntity(doorMins, doorMaxs, 5);
  ASSERT_NE(links, nullptr);
  ASSERT_NE(links->next_area, nullptr);
  EXPECT_EQ(links->next_area->next_area, nullptr);
  // Linking again into the same areas adds nothing.
  EXPECT_EQ(AAS_AASLinkEntity(doorMins, doorMaxs, 5), nullptr);
  AAS_UnlinkFromAreas(links);
  EXPECT_TRUE(NoLinksLeft());

  // Use up the heap one link at a time, then the next link is refused.
  const vector3_t mins = {10, 10, 10}, maxs = {20, 20, 20};
  std::vector<aasarealink_t *> all;
  for (int i = 0; i < AAS_LINK_HEAP_SIZE; i++) all.push_back(AAS_AASLinkEntity(mins, maxs, 100 + i));
  EXPECT_EQ(TakePrints(), "");
  EXPECT_EQ(AAS_AASLinkEntity(mins, maxs, 99), nullptr);
  EXPECT_EQ(TakePrints(), "4:empty aas link heap\n");
  int areas[4];
  EXPECT_EQ(AAS_BBoxAreas(mins, maxs, areas, 4), 0);
  TakePrints();
  for (aasarealink_t *l : all) AAS_UnlinkFromAreas(l);
  EXPECT_TRUE(NoLinksLeft());
  EXPECT_EQ(AAS_BBoxAreas(mins, maxs, areas, 4), 1);

  // The client box grows the entity by the presence box: an entity just
  // beyond the wall of room 1 is reached from inside.
  const vector3_t wallMins = {-30, 100, 10}, wallMaxs = {-10, 110, 20};
  EXPECT_EQ(AAS_AASLinkEntity(wallMins, wallMaxs, 7), nullptr);
  aasarealink_t *grown = AAS_LinkEntityClientBBox(wallMins, wallMaxs, 7, PRESENCETYPE_NORMAL);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown->areanum, 1);
  AAS_UnlinkFromAreas(grown);
}

TEST_F(NavSampleTest, NothingLoaded) {
  const vector3_t a = {0, 0, 0}, b = {10, 0, 0};
  EXPECT_EQ(AAS_PointAreaNum(a), 0);
  EXPECT_EQ(TakePrints(), "3:AAS_PointAreaNum: aas not loaded\n");
  int areas[2] = {5, 5};
  EXPECT_EQ(AAS_TraceAreas(a, b, areas, nullptr, 2), 0);
  EXPECT_EQ(areas[0], 0);
  EXPECT_EQ(AAS_BBoxAreas(a, b, areas, 2), 0);
  EXPECT_EQ(TakePrints(), "3:AAS_LinkEntity: aas not loaded\n");
  const aasboxtrace_t t = AAS_TraceClientBBox(a, b, PRESENCETYPE_NORMAL, -1);
  EXPECT_EQ(t.fraction, 0.0f);
  EXPECT_EQ(t.ent, ENTITYNUM_NONE);
  EXPECT_EQ(AAS_PointPresenceType(a), 0);
  EXPECT_EQ(AAS_PointInsideFace(1, a, 0), 0);
}

}  // namespace

namespace {

// The map restart's steps (the boundary runs them for a load without a
// name): the data stays, links and frame count go.
TEST_F(NavSampleTest, RestartKeepsTheDataAndDropsTheLinks) {
  Load();
  const vector3_t mins = {10, 10, 10}, maxs = {20, 20, 20};
  ASSERT_NE(AAS_AASLinkEntity(mins, maxs, 3), nullptr);
  AAS_StartFrame(1);
  aasworld->entities[3].i.valid = 1;
  ASSERT_TRUE(AAS_Loaded());
  AAS_InitAASLinkHeap();
  AAS_ClearWorldForRestart();
  EXPECT_TRUE(AAS_Loaded());
  EXPECT_EQ(aasworld->numareas, 3);
  EXPECT_EQ(aasworld->numframes, 0);
  EXPECT_TRUE(NoLinksLeft());
  EXPECT_EQ(aasworld->entities[3].i.valid, 0);
  // The whole heap is free again.
  int free = 0;
  for (aasarealink_t *l = aasworld->freelinks; l; l = l->next_ent) free++;
  EXPECT_EQ(free, AAS_LINK_HEAP_SIZE);
  EXPECT_EQ(AAS_PointAreaNum(mins), 1);
}

}  // namespace
