// The navigation file and the world's lifecycle over a fake engine. Files
// are written at test time by the fixture writer (tools/fixtures/make_nav.py)
// from small box worlds; damaged files come from the same worlds with one
// word patched or the header changed.
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>

#include "botlib/lib_entries.h"
#include "botlib/nav/nav_world.h"
#include "botlib_fixture.h"
#include "nav_fixture.h"
#include "write_capture.h"
#include "test_env.h"

namespace {

const std::string kFixtures = std::string(OV_SOURCE_DIR) + "/tools/fixtures";

// Two rooms side by side: room 1 (256 x 256) opens into room 2 through a
// 128-unit doorway on its x = 256 side. Links both ways, one cluster.
const std::string kTwoRooms = R"("areas": [{"mins": [0,0,0], "maxs": [256,256,64]},
  {"mins": [256,64,0], "maxs": [512,192,64]}],
  "reachability": [{"from": 1, "to": 2, "type": 2, "time": 100, "start": [250,128,0], "end": [262,128,0]},
                   {"from": 2, "to": 1, "type": 2, "time": 100}],
  "clusters": true)";

std::string Scene(const std::string &extra, const std::string &checksum = "-123") {
  std::string s = "{" + kTwoRooms + ", \"checksum\": " + checksum;
  if (!extra.empty()) s += ", " + extra;
  return s + "}";
}

using namespace write_capture;

class NavFileTest : public NavWorldTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    TestEnv_Init();
    readImports = botimport;
    writeDir = GameDir();
    shortWriteAfter = -1;
    openFails = false;
    botimport.FS_FOpenFileByMode = OpenForWrite;
    botimport.FS_Write = Write;
    botimport.FS_Seek = Seek;
    botimport.FS_FCloseFile = Close;
    AAS_Setup();
    LibVarSet("sv_mapChecksum", "-123");
    TakePrints();
  }
  void TearDown() override {
    ShutDownWorld();
    EXPECT_TRUE(writeFiles.empty());
    BotlibTest::TearDown();
  }

  void MakeNav(const std::string &name, const std::string &scene) { MakeNavFile(GameDir(), name, scene); }

  // The decoder's view of a file below the game folder.
  std::string Decode(const std::string &path) {
    const std::string cmd = "python3 '" + kFixtures + "/read_nav.py' '" + GameDir() + "/" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
  }
};

TEST_F(NavFileTest, TwoRoomWorldLoads) {
  MakeNav("two", Scene(""));
  EXPECT_EQ(AAS_LoadMap("two"), BOTLIB_ERR_NONE);
  EXPECT_EQ(TakePrints(), "1:trying to load maps/two.aas\n1:loaded maps/two.aas\n");
  EXPECT_TRUE(AAS_Loaded());
  EXPECT_FALSE(AAS_Initialized());
  EXPECT_STREQ(aasworld->filename, "maps/two.aas");
  EXPECT_STREQ(aasworld->mapname, "two");
  EXPECT_EQ(aasworld->bspchecksum, -123);
  EXPECT_EQ(aasworld->numareas, 3);
  EXPECT_EQ(aasworld->numareasettings, 3);
  EXPECT_EQ(aasworld->reachabilitysize, 3);
  EXPECT_EQ(aasworld->numclusters, 2);
  EXPECT_EQ(aasworld->areas[2].mins[0], 256.0f);
  EXPECT_EQ(aasworld->areas[2].center[1], 128.0f);
  EXPECT_EQ(aasworld->areasettings[1].numreachableareas, 1);
  EXPECT_EQ(aasworld->reachability[aasworld->areasettings[1].firstreachablearea].areanum, 2);
  EXPECT_EQ(aasworld->reachability[1].start[0], 250.0f);
  EXPECT_EQ(aasworld->reachability[1].traveltime, 100);
  EXPECT_EQ(aassettings.phys_jumpvel, 270.0f);
  EXPECT_EQ(aassettings.phys_maxsteepness, 0.7f);

  // The first frame finishes initialisation: nothing is left to compute.
  // Routing builds the visibility rows and writes the route cache file.
  EXPECT_EQ(AAS_StartFrame(1.5f), BOTLIB_ERR_NONE);
  EXPECT_EQ(TakePrints(), "1:AAS_CreateVisibility: compressed vis size = 12\n1:\nroute cache written to maps/two.rcd\n1:AAS initialized.\n");
  EXPECT_TRUE(AAS_Initialized());
  EXPECT_EQ(AAS_Time(), 1.5f);
  EXPECT_EQ(aasworld->numframes, 1);
}

TEST_F(NavFileTest, OrientationOfTheWrittenFaces) {
  MakeNav("two", Scene(""));
  ASSERT_EQ(AAS_LoadMap("two"), BOTLIB_ERR_NONE);
  const aasworld_t &w = *aasworld;
  for (int a = 1; a < w.numareas; a++) {
    const aasarea_t &area = w.areas[a];
    for (int k = 0; k < area.numfaces; k++) {
      const int ref = w.faceindex[area.firstface + k];
      const aasface_t &face = w.faces[ref > 0 ? ref : -ref];
      // +f: the area is the front area; -f: the back area.
      EXPECT_EQ(ref > 0 ? face.frontarea : face.backarea, a);
      // The plane seen from the area points into it: the centre is in front.
      const aasplane_t &pl = w.planes[ref > 0 ? face.planenum : face.planenum ^ 1];
      const float d = area.center[0] * pl.normal[0] + area.center[1] * pl.normal[1] +
                      area.center[2] * pl.normal[2] - pl.dist;
      EXPECT_GT(d, 0.0f) << "area " << a << " face " << ref;
      if (face.faceflags & AAS_FACE_GROUND) {
        EXPECT_EQ(w.planes[face.planenum].normal[2], 1.0f);
      }
    }
  }
  // The edges of every face chain head to tail.
  for (int f = 1; f < w.numfaces; f++) {
    const aasface_t &face = w.faces[f];
    int last = -1, first = -1;
    for (int k = 0; k < face.numedges; k++) {
      const int e = w.edgeindex[face.firstedge + k];
      const int a = w.edges[e > 0 ? e : -e].v[e > 0 ? 0 : 1];
      const int b = w.edges[e > 0 ? e : -e].v[e > 0 ? 1 : 0];
      if (k == 0) {
        first = a;
      } else {
        EXPECT_EQ(a, last) << "face " << f;
      }
      last = b;
    }
    EXPECT_EQ(last, first) << "face " << f;
  }
}

TEST_F(NavFileTest, ChecksumRules) {
  struct Case {
    const char *checksum;  // in the file
    const char *expected;  // "sv_mapChecksum"; nullptr: unset
    int result;
  } cases[] = {
      {"-123", "-123", BOTLIB_ERR_NONE},
      {"-123", "123", BOTLIB_ERR_WRONG_AAS_VERSION},
      {"0", nullptr, BOTLIB_ERR_NONE},           // unset is 0
      {"0", "junk", BOTLIB_ERR_NONE},            // no digits is 0
      {"\"any\"", "987", BOTLIB_ERR_NONE},       // stored FF FF FF FF
      {"2147483647", "2147483647", BOTLIB_ERR_NONE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.checksum) + " / " + (c.expected ? c.expected : "unset"));
    MakeNav("c", Scene("", c.checksum));
    if (c.expected) {
      LibVarSet("sv_mapChecksum", c.expected);
    } else {
      LibVarDeAllocAll();
    }
    EXPECT_EQ(AAS_LoadMap("c"), c.result);
    const std::string prints = TakePrints();
    if (c.result) {
      EXPECT_NE(prints.find("4:aas file maps/c.aas is out of date\n"), std::string::npos) << prints;
      EXPECT_FALSE(AAS_Loaded());
    }
    EXPECT_EQ(aasworld->bspchecksum, c.expected ? static_cast<int>(strtol(c.expected, nullptr, 10)) : 0);
  }
}

TEST_F(NavFileTest, RefusalsWithTheirCodesAndMessages) {
  struct Case {
    const char *name;
    std::string extra;  // scene additions; "" with missing true: no file
    int result;
    const char *message;
  } cases[] = {
      {"missing", "", BOTLIB_ERR_CANNOT_OPEN_AAS, "4:can't open maps/missing.aas\n"},
      {"ident", R"("header": {"ident": 1397834049})", BOTLIB_ERR_NOT_AAS_FILE, "4:maps/ident.aas is not an AAS file\n"},
      {"short", R"("header": {"truncate": 123})", BOTLIB_ERR_NOT_AAS_FILE, "4:maps/short.aas is not an AAS file\n"},
      {"v7", R"("header": {"version": 7})", BOTLIB_ERR_WRONG_AAS_VERSION,
       "4:aas file maps/v7.aas is version 7, not 8\n"},
      {"v9", R"("header": {"version": 9})", BOTLIB_ERR_WRONG_AAS_VERSION,
       "4:aas file maps/v9.aas is version 9, not 8\n"},
      {"cut", R"("header": {"truncate": 1000})", BOTLIB_ERR_CANNOT_READ_AAS_LUMP, "lies outside the file\n"},
      {"past", R"("header": {"lumps": {"5": [100000, 24]}})", BOTLIB_ERR_CANNOT_READ_AAS_LUMP,
       "4:aas lump 5 lies outside the file\n"},
      {"negofs", R"("header": {"lumps": {"1": [-12, 12]}})", BOTLIB_ERR_CANNOT_READ_AAS_LUMP,
       "4:aas lump 1 lies outside the file\n"},
      {"neglen", R"("header": {"lumps": {"2": [124, -20]}})", BOTLIB_ERR_CANNOT_READ_AAS_LUMP,
       "4:aas lump 2 lies outside the file\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) != "missing") MakeNav(c.name, Scene(c.extra));
    EXPECT_EQ(AAS_LoadMap(c.name), c.result);
    const std::string prints = TakePrints();
    EXPECT_NE(prints.find(c.message), std::string::npos) << prints;
    EXPECT_FALSE(AAS_Loaded());
    EXPECT_EQ(aasworld->numareas, 0);
    EXPECT_EQ(OpenFiles(), 0);
  }
}

// Each case patches one 4-byte word: {lump, record, word, value}.
TEST_F(NavFileTest, DamagedDataIsRefusedWithCode11) {
  struct Case {
    const char *patch;
    const char *fault;
  } cases[] = {
      {R"({"lump": 3, "record": 2, "word": 1, "value": 999})", "bad vertex in edge 2"},
      {R"({"lump": 3, "record": 2, "word": 0, "value": -1})", "bad vertex in edge 2"},
      {R"({"lump": 4, "record": 0, "word": 0, "value": 0})", "bad edge index entry 0"},
      {R"({"lump": 4, "record": 3, "word": 0, "value": -2147483648})", "bad edge index entry 3"},
      {R"({"lump": 5, "record": 1, "word": 0, "value": 18})", "bad plane in face 1"},
      {R"({"lump": 5, "record": 1, "word": 2, "value": 1000})", "bad edge run in face 1"},
      {R"({"lump": 5, "record": 1, "word": 3, "value": -1})", "bad edge run in face 1"},
      {R"({"lump": 5, "record": 1, "word": 2, "value": 2147483647})", "bad edge run in face 1"},
      {R"({"lump": 5, "record": 2, "word": 4, "value": 3})", "bad area in face 2"},
      {R"({"lump": 6, "record": 1, "word": 0, "value": 14})", "bad face index entry 1"},
      {R"({"lump": 7, "record": 1, "word": 1, "value": 15})", "bad face run in area 1"},
      {R"({"lump": 7, "record": 2, "word": 2, "value": -1})", "bad face run in area 2"},
      {R"({"lump": 8, "record": 1, "word": 3, "value": 2})", "bad cluster in area settings 1"},
      {R"({"lump": 8, "record": 1, "word": 3, "value": -1})", "bad portal in area settings 1"},
      {R"({"lump": 8, "record": 2, "word": 5, "value": -1})", "negative reachability count in area settings 2"},
      {R"({"lump": 9, "record": 1, "word": 0, "value": 3})", "bad area in reachability 1"},
      {R"({"lump": 9, "record": 1, "word": 9, "value": 32})", "bad travel type in reachability 1"},
      {R"({"lump": 9, "record": 2, "word": 9, "value": -1})", "bad travel type in reachability 2"},
      {R"({"lump": 10, "record": 1, "word": 0, "value": 18})", "bad plane in node 1"},
      {R"({"lump": 10, "record": 2, "word": 1, "value": 1})", "bad child in node 2"},    // back to the root
      {R"({"lump": 10, "record": 3, "word": 1, "value": 3})", "bad child in node 3"},    // itself
      {R"({"lump": 10, "record": 3, "word": 1, "value": 99})", "bad child in node 3"},
      {R"({"lump": 10, "record": 2, "word": 2, "value": -3})", "bad area in node 2"},
      {R"({"lump": 13, "record": 1, "word": 2, "value": 2})", "bad portal run in cluster 1"},
      // Per-area runs: inside the sum, outside the lump.
      {R"({"lump": 8, "record": 2, "word": 6, "value": 3})", "bad reachability run in area 2"},
      {R"({"lump": 8, "record": 2, "word": 6, "value": 2147483647})", "bad reachability run in area 2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.patch);
    MakeNav("bad", Scene(std::string("\"patch\": [") + c.patch + "]"));
    EXPECT_EQ(AAS_LoadMap("bad"), BOTLIB_ERR_CANNOT_READ_AAS_LUMP);
    EXPECT_NE(TakePrints().find(std::string("4:aas file maps/bad.aas is damaged: ") + c.fault + "\n"),
              std::string::npos);
    EXPECT_FALSE(AAS_Loaded());
    EXPECT_EQ(aasworld->numnodes, 0);
  }
}

// The portal records and the portal index name areas, clusters and
// portals; a world of three areas in a row, area 2 the portal between
// cluster 1 (area 1) and cluster 2 (area 3).
TEST_F(NavFileTest, PortalsNamingWhatDoesNotExistAreRefused) {
  const std::string row = R"("areas": [{"mins": [0,0,0], "maxs": [64,64,64]}, {"mins": [64,0,0], "maxs": [128,64,64]},
    {"mins": [128,0,0], "maxs": [192,64,64]}],
    "reachability": [{"from": 1, "to": 2, "type": 2, "time": 10}, {"from": 2, "to": 1, "type": 2, "time": 10},
                     {"from": 2, "to": 3, "type": 2, "time": 10}, {"from": 3, "to": 2, "type": 2, "time": 10}],
    "clusters": [[1], [3]], "portals": [2], "checksum": -123)";
  MakeNav("row", "{" + row + "}");
  ASSERT_EQ(AAS_LoadMap("row"), BOTLIB_ERR_NONE);
  ASSERT_EQ(aasworld->numportals, 2);
  ASSERT_EQ(aasworld->numclusters, 3);
  TakePrints();
  struct Case {
    const char *patch;
    const char *fault;
  } cases[] = {
      {R"({"lump": 11, "record": 1, "word": 0, "value": 4})", "bad area or cluster in portal 1"},
      {R"({"lump": 11, "record": 1, "word": 0, "value": -1})", "bad area or cluster in portal 1"},
      {R"({"lump": 11, "record": 1, "word": 1, "value": 3})", "bad area or cluster in portal 1"},
      {R"({"lump": 11, "record": 1, "word": 2, "value": -1})", "bad area or cluster in portal 1"},
      {R"({"lump": 12, "record": 0, "word": 0, "value": 2})", "bad portal index entry 0"},
      {R"({"lump": 12, "record": 1, "word": 0, "value": -1})", "bad portal index entry 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.patch);
    MakeNav("bad", "{" + row + ", \"patch\": [" + c.patch + "]}");
    EXPECT_EQ(AAS_LoadMap("bad"), BOTLIB_ERR_CANNOT_READ_AAS_LUMP);
    EXPECT_NE(TakePrints().find(std::string("4:aas file maps/bad.aas is damaged: ") + c.fault + "\n"),
              std::string::npos);
    EXPECT_FALSE(AAS_Loaded());
  }
}

TEST_F(NavFileTest, ANodeReferencedTwiceIsRefused) {
  MakeNav("two", Scene(""));
  ASSERT_EQ(AAS_LoadMap("two"), BOTLIB_ERR_NONE);
  // Find a node whose child is a node, then make another node point at it.
  int child = 0, other = 0;
  for (int i = 1; i < aasworld->numnodes && !child; i++) {
    if (aasworld->nodes[i].children[0] > 1) child = aasworld->nodes[i].children[0];
  }
  for (int i = 2; i < aasworld->numnodes; i++) {
    if (i != child && aasworld->nodes[i].children[1] <= 0) other = i;
  }
  ASSERT_GT(child, 0);
  ASSERT_GT(other, 0);
  const std::string patch = "{\"lump\": 10, \"record\": " + std::to_string(other) +
                            ", \"word\": 2, \"value\": " + std::to_string(child) + "}";
  MakeNav("twice", Scene("\"patch\": [" + patch + "]"));
  TakePrints();
  EXPECT_EQ(AAS_LoadMap("twice"), BOTLIB_ERR_CANNOT_READ_AAS_LUMP);
  EXPECT_NE(TakePrints().find("is damaged: bad child in node"), std::string::npos);
}

TEST_F(NavFileTest, TooFewRecordsAreRefused) {
  struct Case {
    const char *header;
    const char *fault;
  } cases[] = {
      {R"({"lumps": {"10": [0, 0]}})", "fewer than 2 nodes"},
      {R"({"lumps": {"10": [124, 12]}})", "fewer than 2 nodes"},  // one record, not in order
      {R"({"lumps": {"7": [0, 47]}})", "no areas"},              // shorter than a record: count 0
      {R"({"lumps": {"8": [0, 0]}})", "area settings not one per area"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header);
    MakeNav("few", Scene(std::string("\"header\": ") + c.header));
    EXPECT_EQ(AAS_LoadMap("few"), BOTLIB_ERR_CANNOT_READ_AAS_LUMP);
    EXPECT_NE(TakePrints().find(std::string("is damaged: ") + c.fault + "\n"), std::string::npos);
  }
}

TEST_F(NavFileTest, ReachabilitySumEqualToTheLumpLoadsOneMoreDrops) {
  // Area 1 has 1 link, area 2 has 1: together 2 of a lump of 3 (record 0
  // is the placeholder). Area 2 with 2 links from record 1 makes 3.
  MakeNav("equal", Scene(R"("patch": [{"lump": 8, "record": 2, "word": 5, "value": 2},
                                      {"lump": 8, "record": 2, "word": 6, "value": 1}])"));
  EXPECT_EQ(AAS_LoadMap("equal"), BOTLIB_ERR_NONE);
  MakeNav("over", Scene(R"("patch": [{"lump": 8, "record": 2, "word": 5, "value": 3},
                                     {"lump": 8, "record": 2, "word": 6, "value": 0}])"));
  EXPECT_TRUE(TestEnv_Drops([] { AAS_LoadMap("over"); }));
  EXPECT_STREQ(com_errorMessage, "aas reachabilitysize incorrect\n");
  EXPECT_EQ(OpenFiles(), 0);
}

TEST_F(NavFileTest, LumpsOutOfOrderAreSoughtWithAWarning) {
  // An empty lump leaves the position: the next lump is read in place
  // when it starts there, and sought with a warning when it does not.
  MakeNav("order", Scene(R"("empty_lumps": [0])"));
  EXPECT_EQ(AAS_LoadMap("order"), BOTLIB_ERR_NONE);
  EXPECT_EQ(TakePrints().find("AAS file not sequentially read"), std::string::npos);
  EXPECT_EQ(aasworld->numbboxes, 0);
  MakeNav("order", Scene(R"("header": {"lumps": {"0": [0, 0]}})"));
  EXPECT_EQ(AAS_LoadMap("order"), BOTLIB_ERR_NONE);
  EXPECT_NE(TakePrints().find("2:AAS file not sequentially read\n"), std::string::npos);

  // Lump 0 moved behind the end of the data: the reader seeks twice.

  struct stat st;
  MakeNav("order", Scene(""));
  ASSERT_EQ(stat((GameDir() + "/maps/order.aas").c_str(), &st), 0);
  const int end = static_cast<int>(st.st_size);
  MakeNav("order", Scene("\"header\": {\"append\": 64, \"lumps\": {\"0\": [" + std::to_string(end) + ", 64]}}"));
  EXPECT_EQ(AAS_LoadMap("order"), BOTLIB_ERR_NONE);
  const std::string prints = TakePrints();
  EXPECT_NE(prints.find("2:AAS file not sequentially read\n"), std::string::npos) << prints;
  EXPECT_EQ(aasworld->numbboxes, 2);
}

// A seek inside an archive answers with the bytes it skipped.
int seekAnswer;
int SeekAnswering(int handle, long offset, int origin) {
  const int r = Seek(handle, offset, origin);
  if (r != 0) return r;
  return seekAnswer == 1 ? static_cast<int>(offset) : seekAnswer;
}

TEST_F(NavFileTest, SeekAnswers) {
  struct stat st;
  MakeNav("seek", Scene(""));
  ASSERT_EQ(stat((GameDir() + "/maps/seek.aas").c_str(), &st), 0);
  MakeNav("seek", Scene("\"header\": {\"append\": 64, \"lumps\": {\"0\": [" + std::to_string(st.st_size) + ", 64]}}"));
  botimport.FS_Seek = SeekAnswering;
  struct Case {
    int answer;  // 1: the offset asked for
    int result;
  } cases[] = {{0, BOTLIB_ERR_NONE}, {1, BOTLIB_ERR_NONE}, {-1, BOTLIB_ERR_CANNOT_READ_AAS_LUMP},
               {5, BOTLIB_ERR_CANNOT_READ_AAS_LUMP}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    seekAnswer = c.answer;
    EXPECT_EQ(AAS_LoadMap("seek"), c.result);
    const std::string prints = TakePrints();
    EXPECT_EQ(prints.find("4:can't seek to aas lump\n") != std::string::npos, c.result != 0) << prints;
    EXPECT_EQ(OpenFiles(), 0);
  }
}

TEST_F(NavFileTest, ANameThatDoesNotFitIsRefused) {
  // "maps/" + 54 characters + ".aas" fills the 64-byte path with its end.
  const std::string fits(54, 'a');
  MakeNav(fits, Scene(""));
  EXPECT_EQ(AAS_LoadMap(fits.c_str()), BOTLIB_ERR_NONE);
  TakePrints();
  // One more would be cut to "maps/aaaa....aas" without its last letter.
  const std::string longer = fits + "b";
  EXPECT_EQ(AAS_LoadMap(longer.c_str()), BOTLIB_ERR_CANNOT_OPEN_AAS);
  EXPECT_EQ(TakePrints(), "4:can't open maps/" + longer + ".aas: the name is too long\n");
  EXPECT_FALSE(AAS_Loaded());
}

TEST_F(NavFileTest, LumpsComeFromHunkMemoryTheLinksFromGeneralMemory) {
  MakeNav("two", Scene(""));
  // Routing creates this library variable; made first, it is not counted.
  LibVarValue("max_routingcache", "16384");
  const int hunkBefore = LiveHunkBlocks();
  const int generalBefore = LiveBlocks();
  ASSERT_EQ(AAS_LoadMap("two"), BOTLIB_ERR_NONE);
  EXPECT_EQ(LiveHunkBlocks() - hunkBefore, 14);  // one block per lump
  // The link heap and the per-area link heads are general blocks, given
  // back at shutdown (checked at tear-down) and before the next map's; so
  // are the map entity text and its pair buffer, and the two arrays of the
  // alternative-route search.
  EXPECT_EQ(LiveBlocks(), generalBefore + 2 + 2 + 2);
  // Routing's arrays (and the clusters' team masks) are general blocks
  // too, freed before the next map.
  AAS_StartFrame(0);
  EXPECT_GT(LiveBlocks(), generalBefore + 2 + 2 + 2 + 1);
  ASSERT_EQ(AAS_LoadMap("two"), BOTLIB_ERR_NONE);
  EXPECT_EQ(LiveBlocks(), generalBefore + 2 + 2 + 2);
}

TEST_F(NavFileTest, ForceWriteWritesAFileThatReloadsToTheSameArrays) {
  MakeNav("two", Scene(""));
  ASSERT_EQ(AAS_LoadMap("two"), BOTLIB_ERR_NONE);
  const std::string original = Decode("maps/two.aas");
  LibVarSet("forcewrite", "1");
  TakePrints();
  AAS_StartFrame(0);
  EXPECT_EQ(TakePrints(),
            "1:writing maps/two.aas\n1:maps/two.aas written succesfully\n1:AAS_CreateVisibility: compressed vis size = 12\n1:\nroute cache written to maps/two.rcd\n1:AAS initialized.\n");
  EXPECT_EQ(Decode("maps/two.aas"), original);
  ASSERT_EQ(AAS_LoadMap("two"), BOTLIB_ERR_NONE);
  EXPECT_EQ(aasworld->numfaces, 14);
}

TEST_F(NavFileTest, AShortWriteIsReportedAndTheDataStays) {
  MakeNav("two", Scene(""));
  ASSERT_EQ(AAS_LoadMap("two"), BOTLIB_ERR_NONE);
  LibVarSet("forcewrite", "1");
  TakePrints();
  for (int limit : {0, 100, 1000}) {
    SCOPED_TRACE(limit);
    shortWriteAfter = limit;
    EXPECT_EQ(AAS_WriteAASFile("maps/two.aas"), 0);
    EXPECT_EQ(TakePrints(), "1:writing maps/two.aas\n");
  }
  shortWriteAfter = 0;
  AAS_StartFrame(0);
  EXPECT_EQ(TakePrints(), "1:writing maps/two.aas\n3:couldn't write maps/two.aas\n"
                         "1:AAS_CreateVisibility: compressed vis size = 12\n4:couldn't write maps/two.rcd\n"
                         "1:AAS initialized.\n");
  EXPECT_TRUE(AAS_Loaded());
  EXPECT_EQ(aasworld->numareas, 3);
}

TEST_F(NavFileTest, EmptyReachabilityAndClusterLumpsLoad) {
  MakeNav("bare", R"({"areas": [{"mins": [0,0,0], "maxs": [64,64,64]}], "checksum": "any"})");
  EXPECT_EQ(AAS_LoadMap("bare"), BOTLIB_ERR_NONE);
  EXPECT_EQ(aasworld->reachabilitysize, 0);
  EXPECT_EQ(aasworld->reachability, nullptr);
  EXPECT_EQ(aasworld->numclusters, 0);
  EXPECT_EQ(aasworld->numportals, 0);
}

TEST_F(NavFileTest, LifecycleWithoutAMapAndAfterShutdown) {
  EXPECT_EQ(AAS_StartFrame(2.0f), BOTLIB_ERR_NONE);
  EXPECT_EQ(TakePrints(), "");
  EXPECT_EQ(aasworld->numframes, 1);
  EXPECT_EQ(AAS_Time(), 2.0f);
  EXPECT_EQ(AAS_LoadMap(nullptr), BOTLIB_ERR_NONE);

  AAS_SetCurrentWorld(1);
  EXPECT_EQ(TakePrints(), "4:AAS_SetCurrentWorld: index out of range\n");
  EXPECT_EQ(aasworld, &aasworlds);

  MakeNav("two", Scene(""));
  ASSERT_EQ(AAS_LoadMap("two"), BOTLIB_ERR_NONE);
  AAS_Shutdown();
  EXPECT_EQ(TakePrints(), "1:trying to load maps/two.aas\n1:loaded maps/two.aas\n1:AAS shutdown.\n");
  EXPECT_FALSE(AAS_Loaded());
  EXPECT_EQ(aasworld->entities, nullptr);
  EXPECT_EQ(aasworld->numareas, 0);
  AAS_Setup();
}

}  // namespace
