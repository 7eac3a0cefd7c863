// Map loading: the records built from each lump, the checksum, inline and
// temporary models, and the refusal of malformed files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "cm_fixture.h"
#include "files/files.h"
#include "test_env.h"

namespace {

// The values are lump indexes in the file header, so the order matters: counting from 0 gives
// VERTS 10, and SURFS and VIS are set by hand to skip the numbers between.
enum { ENT, SHADERS, PLANES, NODES, LEAFS, LEAFSURFS, LEAFBRUSHES, MODELS, BRUSHES, SIDES, VERTS, SURFS = 13, VIS = 16 };

// The generator runs once per process, on the first call. Tests that damage the map work on a
// MapFile copy, so this string stays as generated.
const std::string &Sample() {
  static const std::string data = MakeMap(kSampleScene);
  return data;
}

// The block checksum folded from MD4, computed here from the digest.
int FoldedMd4(const std::string &data) {
  md4_context_t ctx;
  MD4Init(&ctx);
  MD4Update(&ctx, data.data(), static_cast<unsigned>(data.size()));
  byte digest[16];
  MD4Final(digest, &ctx);
  uint32_t fold = 0;
  for (int i = 0; i < 4; i++) {
    // Reads the 16 digest bytes as four little-endian words and XORs them into one, whatever the
    // byte order of the machine.
    fold ^= static_cast<uint32_t>(digest[4 * i]) | static_cast<uint32_t>(digest[4 * i + 1]) << 8 |
            static_cast<uint32_t>(digest[4 * i + 2]) << 16 | static_cast<uint32_t>(digest[4 * i + 3]) << 24;
  }
  return static_cast<int>(fold);
}

// Each model record is ten integers: six for the bounds, then first surface, surface count, first
// brush and brush count. With the counts at 0 the added models refer to nothing, so only their
// number is put to the test.
std::string WithModels(int count) {
  MapFile f(Sample());
  std::string lump;
  // Empty inline models; the world keeps its three brushes.
  lump += Ints({0, 0, 0, 0, 0, 0, 0, 2, 0, 3});
  for (int i = 1; i < count; i++) lump += Ints({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  f.SetLump(MODELS, lump);
  return f.data;
}

std::string PatchMap(int width, int height) {
  char scene[256];
  // The filled-in text must stay below 256 characters, or snprintf cuts it and the generator gets
  // broken JSON.
  snprintf(scene, sizeof(scene),
           R"({"brushes": [{"mins": [-8, -8, -8], "maxs": [8, 8, 0]}],
               "patches": [{"shape": {"kind": "grid", "width": %d, "height": %d}}]})",
           width, height);
  return MakeMap(scene);
}

TEST(CmLoad, BuildsTheRecordsOfEveryLump) {
  LoadMapData(Sample());
  ASSERT_EQ(cm.numShaders, 3);
  EXPECT_STREQ(cm.shaders[2].shader, "water");
  EXPECT_EQ(cm.shaders[1].surfaceFlags, 2);

  // World brushes come first, then one brush for each inline model, so the brush of model 2 is
  // number 4, as checked further down.
  ASSERT_EQ(cm.numBrushes, 3 + 2);
  EXPECT_EQ(cm.brushes[2].contents, 8);
  EXPECT_EQ(cm.brushes[1].numSides, 7);
  // The slanted seventh side takes no part in the bounds: brush 1 keeps the mins and maxs written
  // in the scene.
  const float slantedBounds[2][3] = {{32, 32, 0}, {64, 64, 32}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(cm.brushes[1].bounds[0][i], slantedBounds[0][i]);
    EXPECT_EQ(cm.brushes[1].bounds[1][i], slantedBounds[1][i]);
  }
  // Side surface flags come from each side's own shader.
  EXPECT_EQ(cm.brushes[0].sides[5].surfaceFlags, 2);
  // Only side 5 names shader 1 in the scene. Checking its neighbour shows that the flag is not
  // spread over the whole brush.
  EXPECT_EQ(cm.brushes[0].sides[4].surfaceFlags, 0);
  EXPECT_EQ(cm.brushes[1].sides[6].plane->type, PLANE_NON_AXIAL);

  ASSERT_EQ(CM_NumInlineModels(), 3);
  vector3_t mins, maxs;
  CM_ModelBounds(CM_InlineModel(1), mins, maxs);
  EXPECT_EQ(mins[0], 199.0f);  // spread by one unit
  EXPECT_EQ(maxs[2], 65.0f);
  // The world's model has no brushes in its own leaf, although the map has three world brushes;
  // the inline models do list theirs there.
  EXPECT_EQ(cm.subModels[0].leaf.numLeafBrushes, 0);
  const clip_leaf_t &m2 = cm.subModels[2].leaf;
  ASSERT_EQ(m2.numLeafBrushes, 1);
  EXPECT_EQ(cm.leafBrushes[m2.firstLeafBrush], 4);

  EXPECT_STREQ(CM_EntityString(), "{\n\"classname\" \"worldspawn\"\n}\n");
  // The count includes the terminating zero.
  EXPECT_EQ(cm.numEntityChars, static_cast<int>(strlen(CM_EntityString())) + 1);

  EXPECT_EQ(cm.vised, 1);
  EXPECT_EQ(CM_NumClusters(), 2);
  // A row holds eight clusters to the byte, so two clusters fit in one.
  EXPECT_EQ(cm.clusterBytes, 1);
  EXPECT_EQ(cm.numAreas, 2);

  ASSERT_EQ(cm.numSurfaces, 2);
  ASSERT_NE(cm.surfaces[0], nullptr);
  EXPECT_EQ(cm.surfaces[0]->surfaceFlags, 2);
  EXPECT_EQ(cm.surfaces[0]->contents, 1);
  EXPECT_GT(cm.surfaces[0]->pc->facetCount, 0);
  EXPECT_EQ(cm.surfaces[1], nullptr);  // not a patch
  EXPECT_STREQ(cm.name, "maps/test.bsp");

  // Each leaf's patch list (the map's and the models') holds the patches
  // among its surfaces, in order, with their contents and bounds.
  int patchEntries = 0, flatEntries = 0;
  // Walks a leaf's surfaces and steps through its patch list in parallel: n moves on only at a
  // patch, so the k-th surface and the n-th entry drift apart as flat faces are skipped. The final
  // comparison of n catches surplus entries, which the loop alone would not notice.
  const auto checkPatchList = [&](const clip_leaf_t &leaf) {
    int n = 0;
    for (int k = 0; k < leaf.numLeafSurfaces; k++) {
      const clip_patch_t *patch = cm.surfaces[cm.leafSurfaces[leaf.firstLeafSurface + k]];
      if (!patch) {
        flatEntries++;
        continue;
      }
      ASSERT_LT(n, leaf.numLeafPatches);
      const leaf_patch_t &e = cm.leafPatches[leaf.firstLeafPatch + n++];
      EXPECT_EQ(e.patch, patch);
      EXPECT_EQ(e.contents, patch->contents);
      for (int i = 0; i < 3; i++) {
        EXPECT_EQ(e.bounds[0][i], patch->pc->bounds[0][i]);
        EXPECT_EQ(e.bounds[1][i], patch->pc->bounds[1][i]);
      }
    }
    EXPECT_EQ(n, leaf.numLeafPatches);
    patchEntries += n;
  };
  for (int i = 0; i < cm.numLeafs; i++) checkPatchList(cm.leafs[i]);
  for (int i = 0; i < cm.numSubModels; i++) checkPatchList(cm.subModels[i].leaf);
  // Guards against an empty check: the loops above must have met both patches and flat surfaces,
  // or their comparisons would prove little.
  EXPECT_GT(patchEntries, 0);
  EXPECT_GT(flatEntries, 0);
}

TEST(CmLoad, PlaneTypeAndSignBits) {
  // Types 0 to 2 need a component of exactly 1 on that axis; a normal along a negative axis counts
  // as non-axial, type 3. Bit i of signbits is set when component i is below zero, so (-0.6, 0,
  // -0.8) gives 1 + 4 = 5.
  struct Case {
    float normal[3];
    int type, signbits;
  } cases[] = {
      {{1, 0, 0}, 0, 0},       {{0, 1, 0}, 1, 0}, {{0, 0, 1}, 2, 0}, {{0, 0, 0}, 4, 0},
      {{-1, 0, 0}, 3, 1},      {{0.6f, -0.8f, 0}, 3, 2}, {{-0.6f, 0, -0.8f}, 3, 5},
  };
  for (const Case &c : cases) {
    MapFile f(Sample());
    const int last = f.Count(PLANES, 16) - 1;  // a plane no side depends on for its bounds
    // A plane record is 16 bytes with the normal in the first 12, so the distance keeps its value.
    for (int i = 0; i < 3; i++) f.SetFloat(f.Record(PLANES, 16, last) + 4 * i, c.normal[i]);
    LoadMapData(f.data);
    EXPECT_EQ(cm.planes[last].type, c.type) << c.normal[0] << " " << c.normal[1] << " " << c.normal[2];
    EXPECT_EQ(cm.planes[last].signbits, c.signbits);
  }
}

TEST(CmLoad, ChecksumIsTheFoldedDigestOfTheWholeFile) {
  const int checksum = LoadMapData(Sample());
  EXPECT_EQ(checksum, FoldedMd4(Sample()));
  EXPECT_EQ(last_checksum, checksum);
  MapFile f(Sample());
  // One flipped bit in the very last byte is enough to change the digest, which shows that the
  // checksum reaches the end of the file.
  f.data[f.data.size() - 1] ^= 1;
  EXPECT_EQ(LoadMapData(f.data), FoldedMd4(f.data));
  EXPECT_NE(FoldedMd4(f.data), checksum);
}

// The loader reads through the file system; a client load of the map that
// is already loaded reads nothing.
TEST(CmLoad, ReadsThroughTheFileSystem) {
  CmTestEnv();
  char pattern[] = "/tmp/cmfsXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern, game = root + "/" + BASEGAME;
  ASSERT_EQ(mkdir(game.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((game + "/maps").c_str(), 0755), 0);
  std::ofstream(game + "/default.cfg") << "// defaults\n";
  // The stream is a temporary and closes within the call, so the file is complete on disk before
  // the next load reads it.
  auto put = [&](const std::string &data) { std::ofstream(game + "/maps/fs.bsp", std::ios::binary) << data; };
  put(Sample());
  // An earlier test in the same process may have left the file system running. It is stopped
  // first, and started again only after all the path variables point at the scratch folder.
  if (FS_Initialized()) FS_Shutdown(true);
  Cvar_Set2("fs_basepath", root.c_str(), true);
  Cvar_Set2("fs_homepath", root.c_str(), true);
  Cvar_Set2("fs_cdpath", "", true);
  Cvar_Set2("fs_game", "", true);
  Cvar_Set2("fs_basegame", "", true);
  Cvar_Set2("fs_copyfiles", "0", true);
  Cvar_Set2("fs_buildpath", "", true);
  Cvar_Set2("fs_buildgame", BASEGAME, true);
  FS_InitFilesystem();

  Hunk_Clear();
  CM_ClearMap();
  int checksum = 0;
  CM_LoadMap("maps/fs.bsp", 0, &checksum);
  EXPECT_EQ(checksum, FoldedMd4(Sample()));
  EXPECT_EQ(CM_NumInlineModels(), 3);

  // The changed file has the same name and size but another checksum, so the checksum alone tells
  // whether a load read the disk.
  MapFile changed(Sample());
  changed.data[changed.data.size() - 1] ^= 1;
  put(changed.data);
  // Starts at 0, so a match below shows that the loader wrote out the checksum it had kept, even
  // though it read nothing.
  int again = 0;
  CM_LoadMap("maps/fs.bsp", 1, &again);  // same name, client load: nothing read
  EXPECT_EQ(again, checksum);
  // The clip map is not cleared here, so the map name still matches the loaded one; the flag 0 is
  // what makes the loader read the file again.
  Hunk_Clear();
  CM_LoadMap("maps/fs.bsp", 0, &again);  // the server always reads again
  EXPECT_EQ(again, FoldedMd4(changed.data));

  std::string message;
  TestEnv_Capture([&] {
    if (TestEnv_Drops([&] { CM_LoadMap("maps/none.bsp", 0, &again); })) message = com_errorMessage;
  });
  EXPECT_EQ(message, "Couldn't load maps/none.bsp");
  // The cast gives both list entries the same type, which the loop needs to deduce its element
  // type.
  for (const char *name : {static_cast<const char *>(nullptr), ""}) {
    // Without clearing, a second call that failed to drop would still match the message left by
    // the first.
    message.clear();
    TestEnv_Capture([&] {
      if (TestEnv_Drops([&] { CM_LoadMap(name, 0, &again); })) message = com_errorMessage;
    });
    EXPECT_EQ(message, "CM_LoadMap: NULL name");
  }
  FS_Shutdown(true);
  EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

TEST(CmLoad, TemporaryBoxAndHandles) {
  LoadMapData(Sample());
  EXPECT_EQ(box_brush->contents, CONTENT_FLAG_BODY);
  const vector3_t mins = {-1, -2, -3}, maxs = {4, 5, 6};
  // Both handles lead to the same box_model; only the handle value tells a capsule from a box.
  EXPECT_EQ(CM_TempBoxModel(mins, maxs, 0), TEMP_BOX_HANDLE);
  EXPECT_EQ(CM_TempBoxModel(mins, maxs, 1), TEMP_CAPSULE_HANDLE);
  EXPECT_EQ(CM_ClipHandleToModel(TEMP_BOX_HANDLE), &box_model);
  EXPECT_EQ(CM_ClipHandleToModel(TEMP_CAPSULE_HANDLE), &box_model);
  // Each axis has four planes: the positive and negative normal at the max, then the same pair at
  // the min. For axis 1 with min -2 and max 5 the distances are 5, -5, -2 and 2.
  for (int a = 0; a < 3; a++) {
    EXPECT_EQ(box_planes[4 * a + 0].dist, maxs[a]);
    EXPECT_EQ(box_planes[4 * a + 1].dist, -maxs[a]);
    EXPECT_EQ(box_planes[4 * a + 2].dist, mins[a]);
    EXPECT_EQ(box_planes[4 * a + 3].dist, -mins[a]);
    // The second plane's normal is negative on this axis alone, so just bit a is set: 1, 2 and 4
    // for the three axes.
    EXPECT_EQ(box_planes[4 * a + 1].signbits, 1 << a);
    // Side 2a is the +a face, side 2a+1 the -a face.
    EXPECT_EQ(box_brush->sides[2 * a].plane, &box_planes[4 * a]);
    // The outward plane at the min is the fourth one, not the third, because the third has its
    // normal pointing into the box.
    EXPECT_EQ(box_brush->sides[2 * a + 1].plane, &box_planes[4 * a + 3]);
    EXPECT_EQ(box_brush->bounds[0][a], mins[a]);
    EXPECT_EQ(box_brush->bounds[1][a], maxs[a]);
  }
  const clip_leaf_t &leaf = box_model.leaf;
  ASSERT_EQ(leaf.numLeafBrushes, 1);
  // The box brush is found through the same index lists as a map brush, so its entry must lead
  // back to box_brush itself.
  EXPECT_EQ(&cm.brushes[cm.leafBrushes[leaf.firstLeafBrush]], box_brush);

  CM_SetTempBoxModelContents(CONTENT_FLAG_SOLID);
  CM_TempBoxModel(mins, maxs, 0);
  EXPECT_EQ(box_brush->contents, CONTENT_FLAG_SOLID);  // stays until the next load
  LoadMapData(Sample());
  EXPECT_EQ(box_brush->contents, CONTENT_FLAG_BODY);

  // Without a map the temporary model keeps its bounds and touches nothing.
  CM_ClearMap();
  const vector3_t small = {-1, -1, -1}, big = {1, 1, 1};
  CM_TempBoxModel(small, big, 0);
  CM_SetTempBoxModelContents(1);
  vector3_t outMins, outMaxs;
  CM_ModelBounds(TEMP_BOX_HANDLE, outMins, outMaxs);
  EXPECT_EQ(outMins[0], -1.0f);
  EXPECT_EQ(outMaxs[2], 1.0f);
  trace_result_t tr;
  // This line runs straight through the box from -1 to 1, and the mask -1 accepts every contents
  // bit. A full fraction of 1 therefore shows that the model has bounds but no brush to hit.
  const vector3_t start = {-10, 0, 0}, end = {10, 0, 0};
  CM_BoxTrace(&tr, start, end, nullptr, nullptr, TEMP_BOX_HANDLE, -1, 0);
  EXPECT_EQ(tr.fraction, 1.0f);
  EXPECT_EQ(tr.contents, 0);
}

TEST(CmLoad, BadHandlesAndLeafNumbers) {
  // With 100 models the handles 0 to 99 are valid. Unused numbers from 100 up to 511, apart from
  // the temporary handles, get the message with both limits; 512 and above, and negative ones, get
  // the short form.
  LoadMapData(WithModels(100));
  struct Case {
    std::function<void()> call;
    const char *message;
  } cases[] = {
      {[] { CM_ClipHandleToModel(509); }, "CM_ClipHandleToModel: bad handle 100 < 509 < 512"},
      {[] { CM_ClipHandleToModel(100); }, "CM_ClipHandleToModel: bad handle 100 < 100 < 512"},
      {[] { CM_ClipHandleToModel(600); }, "CM_ClipHandleToModel: bad handle 600"},
      {[] { CM_ClipHandleToModel(512); }, "CM_ClipHandleToModel: bad handle 512"},
      {[] { CM_ClipHandleToModel(-1); }, "CM_ClipHandleToModel: bad handle -1"},
      {[] {
         // The bounds call resolves its handle through CM_ClipHandleToModel, so the message
         // carries that function's name.
         vector3_t a, b;
         CM_ModelBounds(300, a, b);
       },
       "CM_ClipHandleToModel: bad handle 100 < 300 < 512"},
      {[] { CM_InlineModel(100); }, "CM_InlineModel: bad number"},
      {[] { CM_InlineModel(-1); }, "CM_InlineModel: bad number"},
      {[] { CM_LeafCluster(cm.numLeafs); }, "CM_LeafCluster: bad number"},
      {[] { CM_LeafArea(-1); }, "CM_LeafArea: bad number"},
  };
  for (const Case &c : cases) {
    std::string message;
    TestEnv_Capture([&] {
      if (TestEnv_Drops(c.call)) message = com_errorMessage;
    });
    EXPECT_EQ(message, c.message);
  }
  // The last valid number must pass, or a check that is off by one would go unnoticed.
  EXPECT_EQ(CM_ClipHandleToModel(99), &cm.subModels[99]);
  EXPECT_EQ(CM_InlineModel(99), 99);
}

TEST(CmLoad, ModelAndPatchLimits) {
  // The inline models stop below the temporary handles.
  EXPECT_EQ(LoadMapError(WithModels(510)), "<loaded>");
  EXPECT_EQ(CM_ClipHandleToModel(509), &cm.subModels[509]);
  EXPECT_EQ(LoadMapError(WithModels(511)), "MAX_SUBMODELS exceeded");
  EXPECT_EQ(LoadMapError(WithModels(513)), "MAX_SUBMODELS exceeded");

  // The limit is on the product of the sides: 31 x 33 is 1023 points and passes, while 33 x 33 is
  // 1089 and is refused.
  EXPECT_EQ(LoadMapError(PatchMap(31, 33)), "<loaded>");
  EXPECT_EQ(LoadMapError(PatchMap(33, 33)), "ParseMesh: MAX_PATCH_VERTS");
}

TEST(CmLoad, ClustersAndAreasFromTheLeafs) {
  // No cells: every leaf has cluster -1 and area -1.
  LoadMapData(MakeMap(R"({"brushes": [{"mins": [0, 0, 0], "maxs": [8, 8, 8]}]})"));
  // Both counts are the highest number found in the leafs plus one, so leafs that all hold -1 give
  // 0.
  EXPECT_EQ(cm.numClusters, 0);
  EXPECT_EQ(cm.numAreas, 0);
  EXPECT_EQ(cm.vised, 0);

  // 40 clusters without visibility data: one all-visible row of 64 bytes.
  std::string scene = R"({"cells": [)";
  // The cells stand side by side along x, each 10 units wide, with cluster i in cell i and one
  // shared area.
  for (int i = 0; i < 40; i++) {
    scene += (i ? "," : "") + std::string("{\"mins\": [") + std::to_string(i * 10) + ", 0, 0], \"maxs\": [" +
             std::to_string(i * 10 + 10) + ", 10, 10], \"cluster\": " + std::to_string(i) + ", \"area\": 0}";
  }
  scene += "]}";
  LoadMapData(MakeMap(scene));
  EXPECT_EQ(cm.numClusters, 40);
  EXPECT_EQ(cm.vised, 0);
  // The row length is the cluster count rounded up, not divided by eight: 40 clusters give 64
  // bytes although 5 would hold their bits.
  EXPECT_EQ(cm.clusterBytes, 64);
  for (int i = 0; i < 64; i++) EXPECT_EQ(cm.visibility[i], 0xFF);
  EXPECT_EQ(CM_ClusterPVS(7), cm.visibility);

  // 256 areas fit the snapshot area bits; 257 do not.
  MapFile f(MakeMap(scene));
  // In a 48-byte leaf record the cluster is at offset 0 and the area at offset 4. The area count
  // is the highest area plus one, so area 255 makes 256 areas.
  f.SetInt(f.Record(LEAFS, 48, 0) + 4, 255);
  EXPECT_EQ(LoadMapError(f.data), "<loaded>");
  EXPECT_EQ(cm.numAreas, 256);
  f.SetInt(f.Record(LEAFS, 48, 0) + 4, 256);
  EXPECT_EQ(LoadMapError(f.data), "CMod_LoadLeafs: leaf 0 has area 256, a map holds at most 256 areas");

  // Without visibility data a cluster number needs no rows: any one loads,
  // and reads the all-visible row, which covers it.
  f.SetInt(f.Record(LEAFS, 48, 0) + 4, 0);
  f.SetInt(f.Record(LEAFS, 48, 0), 100000);
  EXPECT_EQ(LoadMapError(f.data), "<loaded>");
  EXPECT_EQ(cm.numClusters, 100001);
  EXPECT_EQ(cm.clusterBytes, 100032);
  EXPECT_EQ(CM_LeafCluster(0), 100000);
  EXPECT_EQ(CM_ClusterPVS(100000), cm.visibility);
  // Cluster 100000 has its bit in byte 12500, well inside the row of 100032 bytes.
  EXPECT_EQ(cm.visibility[100000 >> 3], 0xFF);
  // Only a row too large to hold is refused, with a message.
  f.SetInt(f.Record(LEAFS, 48, 0), INT_MAX);
  EXPECT_EQ(LoadMapError(f.data), "CM_LoadMap: map data too large");
}

// damage edits a copy of the sample map before it is loaded. Since message is compared as a
// prefix, a case can leave off a tail that it does not care about.
struct Refusal {
  const char *what;
  std::function<void(MapFile &)> damage;
  const char *message;  // the start of the message
};

void ExpectRefusals(const Refusal *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    // A fresh copy for each case keeps damages from adding up. A map that loads after all returns
    // "<loaded>", which fails the comparison and is printed with the case's name.
    MapFile f(Sample());
    cases[i].damage(f);
    const std::string message = LoadMapError(f.data);
    EXPECT_EQ(message.substr(0, strlen(cases[i].message)), cases[i].message) << cases[i].what << ": " << message;
  }
}

std::string Bytes(size_t n) { return std::string(n, '\0'); }

// The lump with one stray byte at its end.
void Grow(MapFile &f, int lump) { f.SetLump(lump, f.data.substr(f.LumpOffset(lump), f.LumpLength(lump)) + '\0'); }

TEST(CmLoad, RefusesWhatTheFormatForbids) {
  // Grow keeps the records whole and adds a byte, so the length is no longer a multiple of the
  // record size. An empty lump is a multiple of any size, which is why missing records have
  // messages of their own. The even patch shrinks to 2 x 3 points, still within its nine vertices,
  // so it passes the range checks and is refused only when its facets are built.
  const Refusal cases[] = {
      {"version", [](MapFile &f) { f.SetInt(4, 46); }, "CM_LoadMap: maps/test.bsp has wrong version number (46 should be 47)"},
      {"shader size", [](MapFile &f) { Grow(f, SHADERS); }, "CMod_LoadShaders: funny lump size"},
      {"no shaders", [](MapFile &f) { f.SetLump(SHADERS, ""); }, "Map with no shaders"},
      {"leaf size", [](MapFile &f) { Grow(f, LEAFS); }, "MOD_LoadBmodel: funny lump size"},
      {"no leafs", [](MapFile &f) { f.SetLump(LEAFS, ""); }, "Map with no leafs"},
      {"leaf brush size", [](MapFile &f) { Grow(f, LEAFBRUSHES); }, "MOD_LoadBmodel: funny lump size"},
      {"leaf surface size", [](MapFile &f) { Grow(f, LEAFSURFS); }, "MOD_LoadBmodel: funny lump size"},
      {"plane size", [](MapFile &f) { Grow(f, PLANES); }, "MOD_LoadBmodel: funny lump size"},
      {"no planes", [](MapFile &f) { f.SetLump(PLANES, ""); }, "Map with no planes"},
      {"side size", [](MapFile &f) { Grow(f, SIDES); }, "MOD_LoadBmodel: funny lump size"},
      {"side shader", [](MapFile &f) { f.SetInt(f.Record(SIDES, 8, 3) + 4, 3); }, "CMod_LoadBrushSides: bad shaderNum: 3"},
      {"brush size", [](MapFile &f) { Grow(f, BRUSHES); }, "MOD_LoadBmodel: funny lump size"},
      {"brush shader", [](MapFile &f) { f.SetInt(f.Record(BRUSHES, 12, 1) + 8, -1); }, "CMod_LoadBrushes: bad shaderNum: -1"},
      {"model size", [](MapFile &f) { Grow(f, MODELS); }, "CMod_LoadSubmodels: funny lump size"},
      {"no models", [](MapFile &f) { f.SetLump(MODELS, ""); }, "Map with no models"},
      {"node size", [](MapFile &f) { Grow(f, NODES); }, "MOD_LoadBmodel: funny lump size"},
      {"no nodes", [](MapFile &f) { f.SetLump(NODES, ""); }, "Map has no nodes"},
      {"surface size", [](MapFile &f) { Grow(f, SURFS); }, "MOD_LoadBmodel: funny lump size"},
      {"vertex size", [](MapFile &f) { Grow(f, VERTS); }, "MOD_LoadBmodel: funny lump size"},
      {"even patch", [](MapFile &f) { f.SetInt(f.Record(SURFS, 104, 0) + 96, 2); }, "CM_GeneratePatchFacets: bad parameters: (2, 3, "},
  };
  ExpectRefusals(cases, std::size(cases));
}

// Indexes between records and sizes inside lumps are checked, so a damaged
// file is refused with a message instead of being read out of bounds.
TEST(CmLoad, RefusesDamagedFiles) {
  // Nodes are numbered from 0, so the count itself is the first child number past the end.
  const int nodes = MapFile(Sample()).Count(NODES, 36);
  // A negative child c stands for leaf -1 - c: -1 is leaf 0, and -1 - leafs is the first leaf that
  // does not exist.
  const int leafs = MapFile(Sample()).Count(LEAFS, 48);
  // Several cases aim at checks done with plain int arithmetic. 0x7FFFFFF0 + 0x20 exceeds the
  // largest int, so a wrapped sum would look negative and inside the file. A patch of -1 x -1 has
  // the harmless product 1, so each side needs its own check. Nine clusters need two bytes per
  // row, which a row size of 1 cannot give. In the node lumps written out in full, a record is a
  // plane number, two children and six bounds.
  const Refusal cases[] = {
      {"short header", [](MapFile &f) { f.data.resize(143); }, "CM_LoadMap: maps/test.bsp is too short for a map header"},
      {"lump past the end", [](MapFile &f) { f.SetInt(8 + 8 * PLANES, static_cast<int>(f.data.size()) - 8); },
       "CM_LoadMap: maps/test.bsp has lump 2 outside the file"},
      {"negative length", [](MapFile &f) { f.SetInt(12 + 8 * NODES, -36); }, "CM_LoadMap: maps/test.bsp has lump 3 outside the file"},
      {"wrapping range", [](MapFile &f) { f.SetInt(8 + 8 * VIS, 0x7FFFFFF0), f.SetInt(12 + 8 * VIS, 0x20); },
       "CM_LoadMap: maps/test.bsp has lump 16 outside the file"},
      {"negative offset", [](MapFile &f) { f.SetInt(8 + 8 * ENT, -4); }, "CM_LoadMap: maps/test.bsp has lump 0 outside the file"},
      {"cluster below -1", [](MapFile &f) { f.SetInt(f.Record(LEAFS, 48, 1), -2); }, "CMod_LoadLeafs: leaf 1 has a bad cluster -2"},
      {"cluster beyond the visibility data", [](MapFile &f) { f.SetInt(f.Record(LEAFS, 48, 0), 2); },
       "CMod_LoadVisibility: 3 clusters in the leafs but 2 in the visibility data"},
      {"area below -1", [](MapFile &f) { f.SetInt(f.Record(LEAFS, 48, 0) + 4, -7); }, "CMod_LoadLeafs: leaf 0 has area -7"},
      {"leaf brush range", [](MapFile &f) { f.SetInt(f.Record(LEAFS, 48, 0) + 40, 1000); }, "CMod_LoadLeafs: leaf 0 has a bad leaf brush range"},
      {"leaf surface count", [](MapFile &f) { f.SetInt(f.Record(LEAFS, 48, 0) + 36, -1); }, "CMod_LoadLeafs: leaf 0 has a bad leaf surface range"},
      {"leaf brush number", [](MapFile &f) { f.SetInt(f.Record(LEAFBRUSHES, 4, 0), 5); }, "CMod_LoadLeafBrushes: bad brush number 5"},
      {"leaf surface number", [](MapFile &f) { f.SetInt(f.Record(LEAFSURFS, 4, 0), -1); }, "CMod_LoadLeafSurfaces: bad surface number -1"},
      {"side plane", [](MapFile &f) { f.SetInt(f.Record(SIDES, 8, 2), 9999); }, "CMod_LoadBrushSides: bad plane number 9999"},
      {"brush sides", [](MapFile &f) { f.SetInt(f.Record(BRUSHES, 12, 4), f.Count(SIDES, 8) - 3); }, "CMod_LoadBrushes: brush 4 has a bad side range"},
      {"few sides", [](MapFile &f) { f.SetInt(f.Record(BRUSHES, 12, 0) + 4, 5); }, "CMod_LoadBrushes: brush 0 has 5 sides, fewer than 6"},
      {"model brushes", [](MapFile &f) { f.SetInt(f.Record(MODELS, 40, 1) + 36, 3); }, "CMod_LoadSubmodels: model 1 has a bad brush range"},
      {"model surfaces", [](MapFile &f) { f.SetInt(f.Record(MODELS, 40, 2) + 24, 3); }, "CMod_LoadSubmodels: model 2 has a bad surface range"},
      {"node plane", [](MapFile &f) { f.SetInt(f.Record(NODES, 36, 0), -1); }, "CMod_LoadNodes: bad plane number -1"},
      {"node leaf", [leafs](MapFile &f) { f.SetInt(f.Record(NODES, 36, 0) + 8, -1 - leafs); }, "CMod_LoadNodes: node 0 has a bad leaf"},
      {"node loop", [nodes](MapFile &f) { f.SetInt(f.Record(NODES, 36, nodes - 1) + 4, 0); }, "CMod_LoadNodes: node"},
      // Nodes 1 and 2 each other's child, out of the root's reach.
      {"node cycle", [](MapFile &f) { f.SetLump(NODES, Ints({0, -1, -2, 0, 0, 0, 0, 0, 0, 0, 2, -1, 0, 0, 0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0, 0, 0})); },
       "CMod_LoadNodes: node 1 lies on a cycle of child nodes"},
      {"node its own child", [](MapFile &f) { f.SetLump(NODES, Ints({0, -1, -2, 0, 0, 0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0, 0, 0})); },
       "CMod_LoadNodes: node 1 lies on a cycle of child nodes"},
      // Below the root, a cycle gives one of its nodes a second parent.
      {"cycle below the root", [](MapFile &f) { f.SetLump(NODES, Ints({0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 2, -1, 0, 0, 0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0, 0, 0})); },
       "CMod_LoadNodes: node 2 has a bad child node 1"},
      {"node past the end", [nodes](MapFile &f) { f.SetInt(f.Record(NODES, 36, 0) + 4, nodes); }, "CMod_LoadNodes: node 0 has a bad child node"},
      {"shared node", [](MapFile &f) { f.SetLump(NODES, Ints({0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 2, -1, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0})); },
       "CMod_LoadNodes: node 1 has a bad child node 2"},
      {"vis header", [](MapFile &f) { f.SetLump(VIS, Ints({2})); }, "CMod_LoadVisibility: lump of 4 bytes has no room for its header"},
      {"vis rows", [](MapFile &f) { f.SetLump(VIS, Ints({2, 4, 0})); }, "CMod_LoadVisibility: 2 rows of 4 bytes do not fit the lump"},
      {"vis negative", [](MapFile &f) { f.SetLump(VIS, Ints({-2, 4, 0})); }, "CMod_LoadVisibility: -2 rows of 4 bytes"},
      {"vis row size", [](MapFile &f) { f.SetLump(VIS, Ints({9, 1}) + Bytes(9)); }, "CMod_LoadVisibility: rows of 1 bytes cannot hold 9 clusters"},
      {"vis clusters", [](MapFile &f) { f.SetLump(VIS, Ints({1, 4, 0})); }, "CMod_LoadVisibility: 2 clusters in the leafs but 1 in the visibility data"},
      {"patch shader", [](MapFile &f) { f.SetInt(f.Record(SURFS, 104, 0), 3); }, "CMod_LoadPatches: bad shaderNum: 3"},
      {"patch width", [](MapFile &f) { f.SetInt(f.Record(SURFS, 104, 0) + 96, 0); }, "ParseMesh: bad patch size 0 x 3"},
      {"patch negative size",
       [](MapFile &f) { f.SetInt(f.Record(SURFS, 104, 0) + 96, -1), f.SetInt(f.Record(SURFS, 104, 0) + 100, -1); },
       "ParseMesh: bad patch size -1 x -1"},
      {"patch size product", [](MapFile &f) { f.SetInt(f.Record(SURFS, 104, 0) + 96, 65537), f.SetInt(f.Record(SURFS, 104, 0) + 100, 65537); },
       "ParseMesh: MAX_PATCH_VERTS"},
      {"patch vertices", [](MapFile &f) { f.SetInt(f.Record(SURFS, 104, 0) + 12, 1); }, "ParseMesh: surface 0 has a bad vertex range"},
  };
  ExpectRefusals(cases, std::size(cases));
}

// Nodes 1 to n - 1 in reverse order: every child node before its parent.
std::string ReverseNodes(const std::string &data) {
  MapFile f(data);
  const int n = f.Count(NODES, 36);
  // With n = 5, node 1 becomes 4 and node 4 becomes 1. The root stays 0, as the walk starts there,
  // and negative leaf numbers pass through. The mapping is its own inverse, so the same function
  // finds the old record for a new position.
  auto renumber = [n](int node) { return node > 0 ? n - node : node; };
  std::string lump;
  for (int k = 0; k < n; k++) {
    const size_t rec = f.Record(NODES, 36, renumber(k));
    std::vector<int32_t> v;
    for (int w = 0; w < 9; w++) v.push_back(f.Int(rec + 4 * w));
    // Only words 1 and 2 hold child numbers; the plane and the bounds are copied as they are.
    v[1] = renumber(v[1]);
    v[2] = renumber(v[2]);
    lump += Ints(v);
  }
  f.SetLump(NODES, lump);
  return f.data;
}

// The tree may be numbered in any order: with child nodes numbered before
// their parents, the same points fall in the same leafs and every trace
// gives the same result.
TEST(CmLoad, ChildNodesMayComeBeforeTheirParents) {
  std::string scene = R"({"brushes": [)";
  for (int i = 0; i < 36; i++) {
    // Spreads 36 brushes over a 6 x 6 grid, 40 units wide with gaps of 40. The heights vary from
    // 16 to 111: brush 1 gets 16 + 37 = 53, brush 3 gets 16 + 111 % 96 = 31.
    const int x = (i % 6) * 80 - 240, y = (i / 6) * 80 - 240, h = 16 + (i * 37) % 96;
    scene += (i ? "," : "") + std::string("{\"mins\": [") + std::to_string(x) + ", " + std::to_string(y) +
             ", 0], \"maxs\": [" + std::to_string(x + 40) + ", " + std::to_string(y + 40) + ", " + std::to_string(h) + "]}";
  }
  scene += R"(], "patches": [{"shape": {"kind": "grid", "origin": [-200, -200, 120], "size": [300, 300],
                                        "width": 5, "height": 5, "bulge": 40}}],
               "leaf_size": 1})";
  const std::string plain = MakeMap(scene);
  const std::string reversed = ReverseNodes(plain);
  const int n = MapFile(plain).Count(NODES, 36);
  // A small tree would hardly test the numbering, so the scene has to yield more than 30 nodes.
  ASSERT_GT(n, 30);
  // Node 1 (the root's first child) is now the last node.
  EXPECT_EQ(MapFile(reversed).Int(MapFile(reversed).Record(NODES, 36, 0) + 4), n - 1);

  std::mt19937 rng(99);
  std::uniform_real_distribution<float> pos(-300, 300), z(-10, 200), half(0, 24);
  struct Result {
    int leaf;
    trace_result_t trace;
  };
  auto run = [&](const std::string &map) {
    EXPECT_EQ(LoadMapError(map), "<loaded>");
    std::vector<Result> out;
    // Seeding again for each map gives both runs the same points, ends and box sizes, so results
    // can be compared index by index.
    rng.seed(99);
    for (int i = 0; i < 2000; i++) {
      const vector3_t start = {pos(rng), pos(rng), z(rng)}, end = {pos(rng), pos(rng), z(rng)};
      const float h = half(rng);
      const vector3_t mins = {-h, -h, -h}, maxs = {h, h, h};
      Result r;
      r.leaf = CM_PointLeafnum(start);
      // Every fourth trace uses a capsule, the others a box, so both shapes walk the renumbered
      // tree.
      CM_BoxTrace(&r.trace, start, end, mins, maxs, 0, -1, i % 4 == 0);
      out.push_back(r);
    }
    return out;
  };
  const std::vector<Result> a = run(plain), b = run(reversed);
  int hits = 0;
  for (size_t i = 0; i < a.size(); i++) {
    ASSERT_EQ(a[i].leaf, b[i].leaf) << "point " << i;
    // Compares the raw bytes, so even a difference in the last bit of a fraction counts as a
    // failure.
    ASSERT_EQ(memcmp(&a[i].trace, &b[i].trace, sizeof(trace_result_t)), 0) << "trace " << i;
    hits += a[i].trace.fraction < 1;
  }
  // Equal misses would say little, so more than 500 of the 2000 traces must hit something.
  EXPECT_GT(hits, 500);
}

TEST(CmLoad, TreeDepthIsBounded) {
  // A chain of nodes, each with its second child a leaf.
  auto chain = [](int count) {
    MapFile f(Sample());
    std::vector<int32_t> nodes;
    for (int i = 0; i < count; i++) {
      // Each node leads to the next and the last one ends in leaf 0: for a count of 3 the path is
      // 0, 1, 2, leaf. The depth therefore equals the count, and 1024 and 1025 lie on the two
      // sides of the limit.
      const int32_t front = i + 1 < count ? i + 1 : -1;
      nodes.insert(nodes.end(), {0, front, -1, 0, 0, 0, 0, 0, 0});
    }
    f.SetLump(NODES, Ints(nodes));
    return f.data;
  };
  EXPECT_EQ(LoadMapError(chain(1024)), "<loaded>");
  const vector3_t p = {0, 0, 0};
  trace_result_t tr;
  CM_BoxTrace(&tr, p, p, nullptr, nullptr, 0, -1, 0);  // walks down the whole chain
  EXPECT_EQ(LoadMapError(chain(1025)), "CMod_LoadNodes: tree deeper than 1024 nodes");

  // The same chain numbered from the bottom up (root first): the depth is
  // counted the same way.
  auto reversedChain = [](int count) {
    MapFile f(Sample());
    std::vector<int32_t> nodes = {0, count - 1, -1, 0, 0, 0, 0, 0, 0};
    // The root points at the last node and each node at the one before it: for a count of 4 the
    // path is 0, 3, 2, 1, leaf. Node 1 has to end in a leaf, because child 0 would lead back to
    // the root.
    for (int i = 1; i < count; i++) nodes.insert(nodes.end(), {0, i - 1 > 0 ? i - 1 : -1, -1, 0, 0, 0, 0, 0, 0});
    f.SetLump(NODES, Ints(nodes));
    return f.data;
  };
  EXPECT_EQ(LoadMapError(reversedChain(1024)), "<loaded>");
  CM_BoxTrace(&tr, p, p, nullptr, nullptr, 0, -1, 0);
  EXPECT_EQ(LoadMapError(reversedChain(1025)), "CMod_LoadNodes: tree deeper than 1024 nodes");
}

// The lumps are read in an order of their own: of two damaged lumps, the
// one read first is reported.
TEST(CmLoad, ReadsTheLumpsInLoadOrder) {
  // Each case damages two lumps and expects the message of the one read earlier. The order of the
  // edits inside a case has no effect, since the loader sees the map only after both. Together the
  // cases fix leafs, leaf brushes, leaf surfaces and planes in that order, sides before brushes,
  // and models before nodes before visibility.
  const Refusal cases[] = {
      {"leafs before planes", [](MapFile &f) { f.SetLump(PLANES, ""), f.SetLump(LEAFS, ""); }, "Map with no leafs"},
      {"leaf brushes before leaf surfaces",
       [](MapFile &f) { f.SetInt(f.Record(LEAFSURFS, 4, 0), -1), f.SetInt(f.Record(LEAFBRUSHES, 4, 0), 5); },
       "CMod_LoadLeafBrushes: bad brush number 5"},
      {"leaf surfaces before planes", [](MapFile &f) { f.SetInt(f.Record(LEAFSURFS, 4, 0), -1), f.SetLump(PLANES, ""); },
       "CMod_LoadLeafSurfaces: bad surface number -1"},
      {"sides before brushes",
       [](MapFile &f) { f.SetInt(f.Record(BRUSHES, 12, 1) + 8, -1), f.SetInt(f.Record(SIDES, 8, 3) + 4, 3); },
       "CMod_LoadBrushSides: bad shaderNum: 3"},
      {"models before nodes", [](MapFile &f) { f.SetLump(NODES, ""), Grow(f, MODELS); }, "CMod_LoadSubmodels: funny lump size"},
      {"nodes before visibility", [](MapFile &f) { f.SetLump(VIS, Ints({2})), f.SetLump(NODES, ""); }, "Map has no nodes"},
  };
  ExpectRefusals(cases, std::size(cases));
}

TEST(CmLoad, LumpChecksums) {
  LoadMapData(Sample());
  MapFile f(Sample());
  bsp_header_t header;
  // The offsets and lengths come from MapFile's own reading of the file. They count from the start
  // of the file, so base must point at its first byte, not at a lump.
  for (int k = 0; k < BSP_LUMP_COUNT; k++) header.lumps[k] = {f.LumpOffset(k), f.LumpLength(k)};
  const byte *base = reinterpret_cast<const byte *>(f.data.data());
  const std::string planes = f.data.substr(f.LumpOffset(PLANES), f.LumpLength(PLANES));
  EXPECT_EQ(static_cast<int>(CM_LumpChecksum(&header, base, PLANES)), FoldedMd4(planes));

  std::string sums;
  // The total is a digest of digests: eleven lump checksums, stored as 44 little-endian bytes, are
  // hashed and folded once more. The order of the list is part of the result. Entities (0) and
  // visibility (16) are not in it, so a change to them leaves this value the same.
  for (int k : {1, 4, 6, 5, 2, 9, 8, 7, 3, 13, 10}) sums += Ints({FoldedMd4(f.data.substr(f.LumpOffset(k), f.LumpLength(k)))});
  EXPECT_EQ(static_cast<int>(CM_Checksum(&header, base)), FoldedMd4(sums));
}

}  // namespace
