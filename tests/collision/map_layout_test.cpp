// The generated map files follow the file layout: checked with a reader of
// its own, so that the generator and the loader cannot share a mistake.
#include <gtest/gtest.h>

#include <cmath>

#include "cm_fixture.h"

namespace {

// Lump numbers and record sizes of the file format.
enum { ENT, SHADERS, PLANES, NODES, LEAFS, LEAFSURFS, LEAFBRUSHES, MODELS, BRUSHES, SIDES, VERTS, SURFS = 13, VIS = 16 };
// size is in bytes. The entity text and the visibility data have no entry in the table because
// they are not arrays of fixed records.
struct RecordSize {
  int lump, size;
};
const RecordSize kSizes[] = {{SHADERS, 72}, {PLANES, 16}, {NODES, 36}, {LEAFS, 48}, {LEAFSURFS, 4}, {LEAFBRUSHES, 4},
                             {MODELS, 40},  {BRUSHES, 12}, {SIDES, 8}, {VERTS, 44}, {SURFS, 104}};

// One map is built for the whole suite and shared through a static pointer. Tests may only read
// it, since a change would show up in those that run later.
class MapLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { map = new MapFile(MakeMap(kSampleScene)); }
  static void TearDownTestSuite() { delete map; }

  static void PlaneOfSide(int side, float normal[3], float *dist) {
    // A side record is two ints, the plane number and then the shader. The plane record holds the
    // normal as three floats, followed by the distance at byte 12.
    const int plane = map->Int(map->Record(SIDES, 8, side));
    const size_t p = map->Record(PLANES, 16, plane);
    for (int i = 0; i < 3; i++) normal[i] = map->Float(p + 4 * i);
    *dist = map->Float(p + 12);
  }

  // The leaf that holds a point, by walking the nodes.
  static int LeafAt(float x, float y, float z) {
    // The walk starts at node 0. A child number of 0 or more is another node, and a negative one
    // encodes a leaf as -1 - leaf: -1 is leaf 0 and -5 is leaf 4.
    const float pt[3] = {x, y, z};
    int num = 0;
    while (num >= 0) {
      const size_t node = map->Record(NODES, 36, num);
      const size_t p = map->Record(PLANES, 16, map->Int(node));
      // d starts at minus the plane's distance and gathers the dot product, so it ends as the
      // signed distance of the point.
      float d = -map->Float(p + 12);
      for (int i = 0; i < 3; i++) d += map->Float(p + 4 * i) * pt[i];
      // The front child is stored at byte 4 and the back child at byte 8. A point exactly on the
      // plane goes to the front.
      num = map->Int(node + (d >= 0 ? 4 : 8));
    }
    return -1 - num;
  }

  // firstOffset is the place in the leaf record of the first list index, and the count is the int
  // after it. For brushes these are bytes 40 and 44, for surfaces 32 and 36. The entries in the
  // list lump are themselves numbers of brushes or surfaces.
  static std::vector<int> LeafList(int leaf, int firstOffset, int lump) {
    const size_t rec = map->Record(LEAFS, 48, leaf);
    std::vector<int> out;
    for (int i = 0; i < map->Int(rec + firstOffset + 4); i++) out.push_back(map->Int(map->Record(lump, 4, map->Int(rec + firstOffset) + i)));
    return out;
  }

  static MapFile *map;
};
MapFile *MapLayout::map;

TEST_F(MapLayout, HeaderAndLumpsLieInsideTheFile) {
  // The header takes 8 bytes and then 17 pairs of offset and length, so 8 + 17 * 8 = 144. This
  // must hold before the reads below make sense.
  ASSERT_GE(map->data.size(), 144u);
  EXPECT_EQ(map->Int(4), 47);
  for (int k = 0; k < 17; k++) {
    EXPECT_GE(map->LumpOffset(k), 144) << "lump " << k;
    EXPECT_LE(static_cast<size_t>(map->LumpOffset(k)) + map->LumpLength(k), map->data.size()) << "lump " << k;
  }
  for (const RecordSize &r : kSizes) {
    EXPECT_GT(map->LumpLength(r.lump), 0) << "lump " << r.lump;
    EXPECT_EQ(map->LumpLength(r.lump) % r.size, 0) << "lump " << r.lump;
  }
}

TEST_F(MapLayout, ShadersCarryNameAndFlags) {
  ASSERT_EQ(map->Count(SHADERS, 72), 3);
  const size_t slick = map->Record(SHADERS, 72, 1);
  // The name sits at the start of the record in a field of 64 bytes, and the comparison reads up
  // to its terminating zero.
  EXPECT_STREQ(map->data.c_str() + slick, "slick");
  EXPECT_EQ(map->Int(slick + 64), 2);  // surface flags
  EXPECT_EQ(map->Int(slick + 68), 1);  // contents
  EXPECT_EQ(map->Int(map->Record(SHADERS, 72, 2) + 68), 8);
}

TEST_F(MapLayout, BrushesBeginWithTheirSixAxialSides) {
  // World brushes first, then model 1 and model 2.
  ASSERT_EQ(map->Count(BRUSHES, 12), 5);
  const float boxes[5][2][3] = {{{-128, -128, -16}, {128, 128, 0}}, {{32, 32, 0}, {64, 64, 32}},
                                {{-64, -64, 0}, {-32, -32, 32}},    {{200, 0, 0}, {216, 16, 64}},
                                {{300, 0, 0}, {316, 16, 64}}};
  // Brush 1 has a seventh side, the slanted one, after its six axial ones.
  const int sideCounts[5] = {6, 7, 6, 6, 6};
  const int shaders[5] = {0, 0, 2, 0, 1};
  for (int b = 0; b < 5; b++) {
    const size_t rec = map->Record(BRUSHES, 12, b);
    const int first = map->Int(rec), count = map->Int(rec + 4);
    EXPECT_EQ(count, sideCounts[b]);
    EXPECT_EQ(map->Int(rec + 8), shaders[b]);
    for (int s = 0; s < 6; s++) {
      float n[3], d;
      PlaneOfSide(first + s, n, &d);
      const int axis = s / 2;
      const float sign = (s & 1) ? 1.0f : -1.0f;  // -x, +x, -y, +y, -z, +z
      for (int i = 0; i < 3; i++) EXPECT_EQ(n[i], i == axis ? sign : 0.0f) << "brush " << b << " side " << s;
      // Normals point outwards, so a side on the low end has the negated minimum as its distance.
      // For the floor's -x side that is -(-128) = 128. A minimum of 0 gives -0, which compares
      // equal to 0.
      EXPECT_EQ(d, (s & 1) ? boxes[b][1][axis] : -boxes[b][0][axis]) << "brush " << b << " side " << s;
    }
  }
  // The sixth side of the floor has its own shader; the slanted side is
  // the normalised plane.
  EXPECT_EQ(map->Int(map->Record(SIDES, 8, 5) + 4), 1);
  float n[3], d;
  // Side numbers run on over all brushes. The floor uses 0 to 5 and the next brush 6 to 11 for its
  // axial sides, so its slanted side is 12.
  PlaneOfSide(6 + 6, n, &d);
  EXPECT_NEAR(n[0], std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(n[1], std::sqrt(0.5f), 1e-6);
  EXPECT_EQ(n[2], 0.0f);
  // The corner at (64, 64) lies 90.5 along this normal, so the plane at 80 really cuts it off.
  EXPECT_EQ(d, 80.0f);
  EXPECT_EQ(map->Int(map->Record(SIDES, 8, 12) + 4), 1);
}

TEST_F(MapLayout, ModelsListSurfacesBeforeBrushes) {
  ASSERT_EQ(map->Count(MODELS, 40), 3);
  const size_t world = map->Record(MODELS, 40, 0);
  // These bounds enclose the three world brushes: the floor gives the sides and the bottom, and
  // the two brushes standing on it give the top at 32.
  const float mins[3] = {-128, -128, -16}, maxs[3] = {128, 128, 32};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(map->Float(world + 4 * i), mins[i]);
    EXPECT_EQ(map->Float(world + 12 + 4 * i), maxs[i]);
  }
  EXPECT_EQ(map->Int(world + 24), 0);  // first surface
  EXPECT_EQ(map->Int(world + 28), 2);  // the patch and the plain surface
  EXPECT_EQ(map->Int(world + 32), 0);  // first brush
  EXPECT_EQ(map->Int(world + 36), 3);
  const size_t m2 = map->Record(MODELS, 40, 2);
  EXPECT_EQ(map->Int(m2 + 28), 0);
  // Three world brushes and the single one of model 1 come first, so model 2 begins at brush 4.
  EXPECT_EQ(map->Int(m2 + 32), 4);
  EXPECT_EQ(map->Int(m2 + 36), 1);
  EXPECT_EQ(map->Float(m2 + 0), 300.0f);
  EXPECT_EQ(map->Float(m2 + 12 + 8), 64.0f);
}

TEST_F(MapLayout, LeafsListSurfacesBeforeBrushes) {
  // Inside the water brush: cell 0.
  const int water = LeafAt(-48, -48, 16);
  const size_t rec = map->Record(LEAFS, 48, water);
  EXPECT_EQ(map->Int(rec + 0), 0);  // cluster
  EXPECT_EQ(map->Int(rec + 4), 0);  // area
  const std::vector<int> brushes = LeafList(water, 40, LEAFBRUSHES);
  // A leaf may list other brushes as well, so the test looks for the number instead of comparing
  // the whole list.
  EXPECT_NE(std::find(brushes.begin(), brushes.end(), 2), brushes.end());

  // On the patch: its surface is listed.
  const std::vector<int> surfaces = LeafList(LeafAt(-90, 90, 8), 32, LEAFSURFS);
  EXPECT_NE(std::find(surfaces.begin(), surfaces.end(), 0), surfaces.end());

  // The point is inside the box of brush 1 and behind its slanted side: (40 + 36) * 0.7071 = 53.7,
  // less than 80.
  const int slanted = LeafAt(40, 36, 16);
  EXPECT_EQ(map->Int(map->Record(LEAFS, 48, slanted)), 1);
  const std::vector<int> b2 = LeafList(slanted, 40, LEAFBRUSHES);
  EXPECT_NE(std::find(b2.begin(), b2.end(), 1), b2.end());

  // Every child node follows its parent.
  for (int i = 0; i < map->Count(NODES, 36); i++) {
    for (int c = 0; c < 2; c++) {
      const int child = map->Int(map->Record(NODES, 36, i) + 4 + 4 * c);
      if (child >= 0) {
        // With rising numbers a walk down the tree cannot come back to a node, so the loop in
        // LeafAt must end. Negative children are leaves and are skipped.
        EXPECT_GT(child, i);
      }
    }
  }
}

TEST_F(MapLayout, PatchSurfaceAndVertices) {
  ASSERT_EQ(map->Count(SURFS, 104), 2);
  const size_t patch = map->Record(SURFS, 104, 0);
  EXPECT_EQ(map->Int(patch + 0), 1);  // shader
  EXPECT_EQ(map->Int(patch + 8), 2);  // patch
  EXPECT_EQ(map->Int(patch + 96), 3);
  EXPECT_EQ(map->Int(patch + 100), 3);
  const int first = map->Int(patch + 12);
  // Row after row: the fourth point starts the second row.
  const size_t v = map->Record(VERTS, 44, first + 3);
  EXPECT_EQ(map->Float(v + 0), -100.0f);
  EXPECT_EQ(map->Float(v + 4), 90.0f);
  EXPECT_EQ(map->Float(v + 8), 8.0f);
  EXPECT_NE(map->Int(map->Record(SURFS, 104, 1) + 8), 2);
}

TEST_F(MapLayout, VisibilityRowsAndEntityText) {
  const size_t vis = map->LumpOffset(VIS);
  // The lump starts with the number of clusters and the bytes per row, and the rows follow from
  // byte 8. Bit n of a row stands for cluster n.
  EXPECT_EQ(map->Int(vis + 0), 2);
  EXPECT_EQ(map->Int(vis + 4), 1);
  EXPECT_EQ(static_cast<unsigned char>(map->data[vis + 8]), 0x3);  // cluster 0 sees 0 and 1
  // Sight need not be mutual: cluster 0 sees 1, but bit 0 is clear here.
  EXPECT_EQ(static_cast<unsigned char>(map->data[vis + 9]), 0x2);  // cluster 1 sees 1
  const std::string text = "{\n\"classname\" \"worldspawn\"\n}\n";
  // Just the beginning is compared, so further entities may follow.
  EXPECT_EQ(map->data.substr(map->LumpOffset(ENT), text.size()), text);
}

}  // namespace
