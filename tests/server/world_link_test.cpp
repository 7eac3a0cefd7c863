// The world-sector tree and linking: tree shape, packed sizes, world
// bounds, the node an entity lands in, clusters, areas and unlinking.
#include <gtest/gtest.h>

#include "game_fixture_test.h"
#include "test_env.h"

namespace {

const vector3_t kZero = {0, 0, 0};

int SectorIndex(const server_entity_t *ent) {
  return ent->worldSector ? static_cast<int>(ent->worldSector - sv_worldSectors) : -1;
}

struct TreeCase {
  const char *name;
  float maxX, maxY;  // a floor brush from (-maxX+1, -maxY+1) to (maxX-1, maxY-1)
  int rootAxis;
  float rootSplit;
  int firstChildAxis;  // record 1, over the upper half of the root
};

TEST(WorldTree, RootAndChildrenSplitOnTheLongerHorizontalAxis) {
  const TreeCase cases[] = {
      {"wider in x", 512, 256, 0, 0, 1},   // child: x 0..512, y -256..256 -> tie splits on y
      {"tie", 256, 256, 1, 0, 0},          // child: y 0..256 over x -256..256 -> x
      {"wider in y", 128, 512, 1, 0, 1},   // child: y 0..512 vs x 256 -> y again
  };
  for (const TreeCase &c : cases) {
    SCOPED_TRACE(c.name);
    ServerTestEnv();
    char scene[256];
    snprintf(scene, sizeof(scene), R"({"brushes": [{"mins": [%g, %g, -64], "maxs": [%g, %g, 0]}]})", -c.maxX + 1,
             -c.maxY + 1, c.maxX - 1, c.maxY - 1);
    ASSERT_TRUE(LoadServerMap(scene));

    EXPECT_EQ(sv_numworldSectors, 31);
    EXPECT_EQ(sv_worldSectors[0].axis, c.rootAxis);
    EXPECT_FLOAT_EQ(sv_worldSectors[0].splitDistance, c.rootSplit);
    EXPECT_EQ(sv_worldSectors[1].axis, c.firstChildAxis);
    // Depth first, first child first: records 1, 2, 3 are the first children
    // down to a leaf at record 4, whose sibling is record 5.
    EXPECT_EQ(sv_worldSectors[0].children[0], &sv_worldSectors[1]);
    EXPECT_EQ(sv_worldSectors[3].children[0], &sv_worldSectors[4]);
    EXPECT_EQ(sv_worldSectors[3].children[1], &sv_worldSectors[5]);
    EXPECT_EQ(sv_worldSectors[4].axis, -1);
    EXPECT_EQ(sv_worldSectors[4].children[0], nullptr);
    EXPECT_EQ(sv_worldSectors[0].children[1], &sv_worldSectors[16]);
    EXPECT_EQ(sv_worldSectors[31].axis, 0);  // outside the tree: untouched
  }
}

TEST(WorldTree, SectorListPrintsEveryRecord) {
  ServerTestEnv();
  ASSERT_TRUE(LoadServerMap(kFloorScene));
  DeclareEntities(4);
  const vector3_t half = {8, 8, 8}, neg = {-8, -8, -8};
  const vector3_t a = {-300, 100, 16}, b = {-300, 100, 40};
  LinkBox(1, a, neg, half, CONTENT_FLAG_SOLID);
  LinkBox(2, b, neg, half, CONTENT_FLAG_SOLID);
  const int sector = SectorIndex(&sv.serverEntities[1]);
  ASSERT_EQ(sector, SectorIndex(&sv.serverEntities[2]));

  const std::string out = TestEnv_Capture([] { SV_SectorList_f(); });
  int lines = 0;
  for (char ch : out) lines += ch == '\n';
  EXPECT_EQ(lines, 64);
  EXPECT_NE(out.find("sector " + std::to_string(sector) + ": 2 entities\n"), std::string::npos);
  EXPECT_NE(out.find("sector 63: 0 entities\n"), std::string::npos);
}

struct SolidCase {
  const char *name;
  vector3_t mins, maxs;
  int contents;
  int solid;
};

TEST(WorldLink, PackedSolidTruncatesAndClamps) {
  const SolidCase cases[] = {
      {"player box", {-16, -16, -24}, {16, 16, 40}, CONTENT_FLAG_BODY, 16 | (24 << 8) | (72 << 16)},
      {"half unit wide", {-16, -16, -24}, {0.5f, 16, 40}, CONTENT_FLAG_BODY, 1 | (24 << 8) | (72 << 16)},
      {"tall", {-16, -16, -24}, {16, 16, 300}, CONTENT_FLAG_SOLID, 16 | (24 << 8) | (255 << 16)},
      {"truncated", {-16, -16, -24.9f}, {16.9f, 16, 40.7f}, CONTENT_FLAG_SOLID, 16 | (24 << 8) | (72 << 16)},
      {"zero and negative", {-16, -16, 8}, {-3, 16, -40}, CONTENT_FLAG_SOLID, 1 | (1 << 8) | (1 << 16)},
      {"deep", {-16, -16, -400}, {256, 16, 223}, CONTENT_FLAG_SOLID, 255 | (255 << 8) | (255 << 16)},
      {"neither solid nor body", {-16, -16, -24}, {16, 16, 40}, 0x8, 0},
  };
  ServerTestEnv();
  ASSERT_TRUE(LoadServerMap(kFloorScene));
  DeclareEntities(2);
  for (const SolidCase &c : cases) {
    SCOPED_TRACE(c.name);
    const vector3_t origin = {100, 50, 64};
    testEntities[1].r.s.solid = -1;
    const shared_entity_t *ent = LinkBox(1, origin, c.mins, c.maxs, c.contents);
    EXPECT_EQ(ent->s.solid, c.solid);
  }
}

TEST(WorldLink, BoundsAreWidenedAndRotatedBrushModelsUseTheirRadius) {
  ServerTestEnv();
  ASSERT_TRUE(LoadServerMap(R"({"brushes": [{"mins": [-511, -255, -64], "maxs": [511, 255, 0]},
                                           {"mins": [-10, -20, 0], "maxs": [10, 20, 40], "model": 1}]})"));
  DeclareEntities(3);

  const vector3_t origin = {100, 50, 64}, mins = {-16, -8, -24}, maxs = {16, 8, 32};
  const shared_entity_t *box = LinkBox(1, origin, mins, maxs, CONTENT_FLAG_SOLID);
  EXPECT_FLOAT_EQ(box->absMin[0], 83);
  EXPECT_FLOAT_EQ(box->absMin[2], 39);
  EXPECT_FLOAT_EQ(box->absMax[1], 59);
  EXPECT_FLOAT_EQ(box->absMax[2], 97);
  EXPECT_EQ(box->linked, 1);
  EXPECT_EQ(box->linkCount, 1);

  shared_entity_t *door = &testEntities[2].r;
  VectorSet(door->worldOrigin, -200, 0, 0);
  VectorSet(door->worldAngles, 0, 45, 0);
  SV_SetBrushModel(door, "*1");
  vector3_t bmins, bmaxs;
  CM_ModelBounds(CM_InlineModel(1), bmins, bmaxs);
  const float r = RadiusFromBounds(bmins, bmaxs);
  EXPECT_EQ(door->s.solid, 0xffffff);
  EXPECT_EQ(door->contents, -1);
  EXPECT_EQ(door->isBrushModel, 1);
  EXPECT_FLOAT_EQ(door->absMin[0], -200 - r - 1);
  EXPECT_FLOAT_EQ(door->absMax[1], r + 1);
  EXPECT_FLOAT_EQ(door->absMax[2], r + 1);
  EXPECT_EQ(sv.serverEntities[2].sourceCluster, CM_LeafCluster(CM_PointLeafnum(door->worldOrigin)));
}

TEST(WorldLink, NodeSplitIsStrict) {
  // The root splits on x at 0; the entity stays at the root unless its
  // widened bounds lie strictly on one side.
  struct NodeCase {
    float originX;
    bool atRoot;
  };
  const NodeCase cases[] = {
      {17.0f, true},    // absMin x = 0: touches the split
      {17.5f, false},   // absMin x = 0.5
      {-17.0f, true},   // absMax x = 0
      {-17.5f, false},  // absMax x = -0.5
      {0.0f, true},     // straddles
  };
  ServerTestEnv();
  ASSERT_TRUE(LoadServerMap(kFloorScene));
  ASSERT_EQ(sv_worldSectors[0].axis, 0);
  ASSERT_FLOAT_EQ(sv_worldSectors[0].splitDistance, 0);
  DeclareEntities(2);
  const vector3_t mins = {-16, -16, -16}, maxs = {16, 16, 16};
  for (const NodeCase &c : cases) {
    SCOPED_TRACE(c.originX);
    const vector3_t origin = {c.originX, 100, 32};
    LinkBox(1, origin, mins, maxs, CONTENT_FLAG_SOLID);
    const int sector = SectorIndex(&sv.serverEntities[1]);
    if (c.atRoot) {
      EXPECT_EQ(sector, 0);
    } else {
      EXPECT_NE(sector, 0);
      EXPECT_EQ(sector >= 16, c.originX < 0);  // the second child's subtree starts at record 16
    }
  }
  EXPECT_EQ(testEntities[1].r.linkCount, 5);
}

// A row of cells along x, each 16 units wide with its own cluster (cell i
// has cluster cells - i, so none is 0), and areas 0, 1, 2 over thirds of the
// row. The leaf walk reaches the cells from the highest x down.
std::string RowScene(int cells) {
  std::string s = R"({"brushes": [{"mins": [-64, -64, -64], "maxs": [)" + std::to_string(16 * cells + 64) +
                  R"(, 64, -32]}], "cells": [)";
  for (int i = 0; i < cells; i++) {
    if (i) s += ",";
    s += R"({"mins": [)" + std::to_string(16 * i) + R"(, -64, -32], "maxs": [)" + std::to_string(16 * i + 16) +
         R"(, 64, 64], "cluster": )" + std::to_string(cells - i) + R"(, "area": )" + std::to_string(i * 3 / cells) +
         "}";
  }
  return s + "]}";
}

// Links entity 1 over x = fromX..toX inside the row (widened bounds included).
void LinkAcross(float fromX, float toX) {
  const float half = (toX - fromX) / 2;
  const vector3_t origin = {fromX + half, 0, 0}, mins = {-half, -8, -8}, maxs = {half, 8, 8};
  LinkBox(1, origin, mins, maxs, CONTENT_FLAG_SOLID);
}

TEST(WorldLink, ClustersOverflowAtSixteen) {
  struct ClusterCase {
    const char *name;
    int cellsSpanned;  // the entity covers the first this many cells
    int clusterCount;
    bool overflow;
  };
  const ClusterCase cases[] = {
      {"fifteen clusters", 15, 15, false},
      {"sixteenth from the last leaf", 16, 16, true},
      {"seventeen clusters", 17, 16, true},
  };
  ServerTestEnv();
  ASSERT_TRUE(LoadServerMap(RowScene(17)));
  DeclareEntities(2);
  for (const ClusterCase &c : cases) {
    SCOPED_TRACE(c.name);
    LinkAcross(2, 16.0f * c.cellsSpanned - 2);
    const server_entity_t *ent = &sv.serverEntities[1];
    ASSERT_EQ(ent->clusterCount, c.clusterCount);
    // Cells from the highest spanned one down.
    for (int i = 0; i < ent->clusterCount; i++) EXPECT_EQ(ent->clusters[i], 17 - (c.cellsSpanned - 1 - i));
    // The last leaf with a cluster is cell 0 (cluster 17), whether listed or not.
    EXPECT_EQ(ent->overflowCluster, c.overflow ? 17 : 0);
  }
}

TEST(WorldLink, AreasTakeTheFirstAndTheLastOtherArea) {
  ServerTestEnv();
  ASSERT_TRUE(LoadServerMap(RowScene(6)));  // areas by cell: 0 0 1 1 2 2
  DeclareEntities(2);
  struct AreaCase {
    float fromX, toX;
    int area, secondArea;
  };
  const AreaCase cases[] = {
      {2, 30, 0, -1},   // cells 1, 0
      {2, 62, 1, 0},    // cells 3, 2, 1, 0
      {2, 94, 2, 0},    // cells 5 .. 0: the last differing area wins
      {34, 62, 1, -1},  // cells 3, 2
  };
  for (const AreaCase &c : cases) {
    SCOPED_TRACE(c.toX);
    LinkAcross(c.fromX, c.toX);
    EXPECT_EQ(sv.serverEntities[1].area, c.area);
    EXPECT_EQ(sv.serverEntities[1].secondArea, c.secondArea);
  }
}

TEST(WorldLink, UnlinkRemovesFromTheListAndWarnsWhenMissing) {
  ServerTestEnv();
  ASSERT_TRUE(LoadServerMap(kFloorScene));
  DeclareEntities(4);
  const vector3_t mins = {-8, -8, -8}, maxs = {8, 8, 8};
  const vector3_t p = {-300, 100, 16};
  for (int i = 1; i <= 3; i++) LinkBox(i, p, mins, maxs, CONTENT_FLAG_SOLID);
  world_sector_t *node = sv.serverEntities[1].worldSector;
  ASSERT_NE(node, nullptr);

  SV_UnlinkEntity(&testEntities[2].r);  // middle of the list (3, 2, 1)
  EXPECT_EQ(testEntities[2].r.linked, 0);
  EXPECT_EQ(sv.serverEntities[2].worldSector, nullptr);
  EXPECT_EQ(node->entityList, &sv.serverEntities[3]);
  EXPECT_EQ(sv.serverEntities[3].nextInSector, &sv.serverEntities[1]);

  // Relinking first unlinks: the entity is in one list once.
  LinkBox(1, p, mins, maxs, CONTENT_FLAG_SOLID);
  EXPECT_EQ(node->entityList, &sv.serverEntities[1]);
  EXPECT_EQ(sv.serverEntities[1].nextInSector, &sv.serverEntities[3]);
  EXPECT_EQ(sv.serverEntities[3].nextInSector, nullptr);

  // A record that claims a node it is not listed in.
  sv.serverEntities[2].worldSector = &sv_worldSectors[30];
  const std::string out = TestEnv_Capture([] { SV_UnlinkEntity(&testEntities[2].r); });
  EXPECT_EQ(out, "WARNING: SV_UnlinkEntity: not found in worldSector\n");
  EXPECT_EQ(sv.serverEntities[2].worldSector, nullptr);
}

TEST(WorldLink, NoLeavesLeavesTheEntityUnlinked) {
  ServerTestEnv();
  ASSERT_TRUE(LoadServerMap(kFloorScene));
  DeclareEntities(2);
  CM_ClearMap();  // no map: the leaf query finds nothing
  const vector3_t origin = {10, 10, 10}, mins = {-8, -8, -8}, maxs = {8, 8, 8};
  const shared_entity_t *ent = LinkBox(1, origin, mins, maxs, CONTENT_FLAG_SOLID);
  EXPECT_EQ(ent->linked, 0);
  EXPECT_EQ(ent->linkCount, 0);
  EXPECT_EQ(sv.serverEntities[1].worldSector, nullptr);
}

TEST(WorldLink, BadEntitiesAreDroppingErrors) {
  ServerTestEnv();
  ASSERT_TRUE(LoadServerMap(kFloorScene));
  DeclareEntities(2);
  for (int number : {-1, MAX_ENTITIES, 0x7fffffff}) {
    SCOPED_TRACE(number);
    testEntities[1].r.s.number = number;
    EXPECT_TRUE(TestEnv_Drops([] { SV_LinkEntity(&testEntities[1].r); }));
    EXPECT_STREQ(com_errorMessage, "SV_SvEntityForGentity: bad gEnt");
    EXPECT_TRUE(TestEnv_Drops([] { SV_UnlinkEntity(&testEntities[1].r); }));
  }
  EXPECT_TRUE(TestEnv_Drops([] { SV_LinkEntity(nullptr); }));
  (void)kZero;
}

}  // namespace
