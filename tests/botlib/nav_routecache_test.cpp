// Waypoints, visibility rows and the route cache file over a generated
// two-cluster world and a fake engine world of known shape: the first
// initialisation builds and writes the file, the next one reads it without
// tracing, damaged or mismatched files are rebuilt, caches survive the
// round trip, and the row coding keeps to its bounds.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_route.h"
#include "botlib/nav/nav_routecache.h"
#include "botlib_fixture.h"
#include "nav_fixture.h"
#include "write_capture.h"

namespace {

// Eight box areas in a row along x (area k spans x 64(k-1) .. 64k, z 0 ..
// 64): cluster 1 is 1 - 2 - 3, the portal 4, cluster 2 is 5 - 6 - 7; area
// 8 has no reachabilities.
std::string Scene() {
  std::string areas, reach;
  for (int k = 1; k <= 8; k++) {
    if (k > 1) areas += ",";
    areas += "{\"mins\": [" + std::to_string(64 * (k - 1)) + ",0,0], \"maxs\": [" + std::to_string(64 * k) + ",64,64]}";
  }
  for (int k = 1; k < 7; k++) {
    for (int d = 0; d < 2; d++) {
      if (!reach.empty()) reach += ",";
      reach += "{\"from\": " + std::to_string(d ? k + 1 : k) + ", \"to\": " + std::to_string(d ? k : k + 1) +
               ", \"type\": 2, \"time\": 100}";
    }
  }
  return "{\"areas\": [" + areas + "], \"reachability\": [" + reach +
         "], \"clusters\": [[1,2,3], [5,6,7]], \"portals\": [4], \"checksum\": \"any\"}";
}

int AreaOf(const float *p) { return static_cast<int>(std::floor(p[0] / 64)) + 1; }

// The engine world. Ground traces (from an area's centre downwards) find a
// floor at z 1, except: area 2's start lies in entity 7 (found again when
// that entity is ignored), area 3's in the world, area 6 has no floor
// within reach and area 7's floor point lies outside every area. Sight
// lines crossing x 232 (inside area 4, beyond its waypoint) are blocked,
// sight from area 2 starts inside entity 9, and areas 1 and 2 are not in
// each other's potentially visible set.
int traces;
void WorldTrace(bot_trace_t *trace, const vector3_t start, const vector3_t, const vector3_t, const vector3_t end,
                int passent, int contentmask) {
  traces++;
  memset(trace, 0, sizeof(*trace));
  trace->entityNum = 1023;
  trace->fraction = 1;
  VectorCopy(end, trace->endPos);
  const int area = AreaOf(start);
  if (contentmask == 0x30001) {
    if ((area == 2 && passent != 7) || area == 3) {
      trace->startSolid = 1;
      trace->fraction = 0;
      trace->entityNum = area == 2 ? 7 : 1022;
      VectorCopy(start, trace->endPos);
    } else if (area == 7) {
      trace->fraction = 0.1f;
      VectorSet(trace->endPos, start[0], 500, 1);
    } else if (area != 6) {
      trace->fraction = (start[2] - 1) / (start[2] - end[2]);
      VectorSet(trace->endPos, start[0], start[1], 1);
      trace->entityNum = 1022;
    }
    return;
  }
  ASSERT_EQ(contentmask, 1);
  if (area == 2 && passent != 9) {
    trace->startSolid = 1;
    trace->fraction = 0;
    trace->entityNum = 9;
  } else if ((start[0] - 232) * (end[0] - 232) < 0) {
    trace->fraction = 0.5f;
  }
}

int WorldPVS(const vector3_t a, const vector3_t b) { return AreaOf(a) + AreaOf(b) != 3 || AreaOf(a) == AreaOf(b); }

using namespace write_capture;

const char kWritten[] = "1:\nroute cache written to maps/vis.rcd\n";
const char kBuilt[] = "1:AAS_CreateVisibility: compressed vis size = 72\n";

class NavRouteCacheTest : public NavWorldTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    readImports = botimport;
    writeDir = GameDir();
    shortWriteAfter = -1;
    openFails = false;
    traces = 0;
    botimport.FS_FOpenFileByMode = OpenForWrite;
    botimport.FS_Write = Write;
    botimport.FS_FCloseFile = Close;
    botimport.Trace = WorldTrace;
    botimport.inPVS = WorldPVS;
    AAS_Setup();
    LibVarSet("bot_frameroutingupdates", "100000000");
    TakePrints();
  }
  void TearDown() override {
    ShutDownWorld();
    EXPECT_TRUE(writeFiles.empty());
    BotlibTest::TearDown();
  }
  // Loads the world and runs its first frame; returns what was printed.
  std::string Start(const char *name = "vis") {
    struct stat st;
    if (stat((GameDir() + "/maps/" + name + ".aas").c_str(), &st) != 0) {
      MakeNavFile(GameDir(), name, Scene());
    }
    EXPECT_EQ(AAS_LoadMap(name), BOTLIB_ERR_NONE);
    TakePrints();
    traces = 0;
    AAS_StartFrame(1);
    EXPECT_TRUE(AAS_Initialized());
    return TakePrints();
  }
  std::string Rcd() const {
    std::string data;
    FILE *f = fopen((GameDir() + "/maps/vis.rcd").c_str(), "rb");
    if (!f) return data;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data.append(buf, n);
    fclose(f);
    return data;
  }
  void SetRcd(const std::string &data) { WriteFile("maps/vis.rcd", data); }
  static std::string Rows() {
    std::string out;
    for (int i = 1; i < aasworld->numareas; i++) {
      if (i > 1) out += " ";
      for (int j = 1; j < aasworld->numareas; j++) out += AAS_AreaVisible(i, j) ? '1' : '0';
    }
    return out;
  }
  static std::string Waypoints() {
    std::string out;
    for (int i = 1; i < aasworld->numareas; i++) {
      vector3_t p;
      const int has = AAS_AreaWaypoint(i, p);
      out += has ? std::to_string(static_cast<int>(p[0])) + "," + std::to_string(static_cast<int>(p[2])) : "-";
      out += " ";
    }
    return out;
  }
};

// Rows as seen from areas 1 to 8, each over areas 1 to 8.
const char kRows[] = "10010000 01010000 00000000 11010000 00001000 00000000 00000000 00000000";
const char kWaypoints[] = "32,1 96,1 - 224,1 288,1 - - - ";

TEST_F(NavRouteCacheTest, TheFirstRunWritesTheFileTheNextReadsIt) {
  EXPECT_EQ(Start(), std::string(kBuilt) + kWritten + "1:AAS initialized.\n");
  EXPECT_GT(traces, 0);
  EXPECT_EQ(Waypoints(), kWaypoints);
  EXPECT_EQ(Rows(), kRows);
  const std::string file = Rcd();
  // Header, 9 row lengths, four rows of 10, 10, 10 and 6 bytes, 9 waypoints.
  ASSERT_EQ(file.size(), 36u + 9 * 4 + 36 + 9 * 12);
  EXPECT_EQ(file.substr(0, 8), std::string("MERC\x10\0\0\0", 8));
  int words[9];
  memcpy(words, file.data(), sizeof(words));
  EXPECT_EQ(words[2], 9);
  EXPECT_EQ(words[3], 3);
  EXPECT_EQ(words[4], CRC_ProcessString(reinterpret_cast<unsigned char *>(aasworld->areas), 9 * 48));
  EXPECT_EQ(words[7], 0);
  EXPECT_EQ(words[8], 0);

  EXPECT_EQ(Start(), "1:AAS initialized.\n");
  EXPECT_EQ(traces, 0);
  EXPECT_EQ(Waypoints(), kWaypoints);
  EXPECT_EQ(Rows(), kRows);
  EXPECT_EQ(AAS_AreaVisible(0, 1), 0);
  EXPECT_EQ(AAS_AreaVisible(1, 99), 0);
}

TEST_F(NavRouteCacheTest, WithoutTheFileOnlyWaypointsAreBuiltAndEverythingIsVisible) {
  LibVarSet("bot_norcd", "1");
  EXPECT_EQ(Start(), "1:AAS initialized.\n");
  EXPECT_EQ(Waypoints(), kWaypoints);
  EXPECT_EQ(Rows(), "11111111 11111111 11111111 11111111 11111111 11111111 11111111 11111111");
  EXPECT_EQ(Rcd(), "");
}

TEST_F(NavRouteCacheTest, CachesSurviveTheRoundTripUncounted) {
  Start();
  const vector3_t origin = {10, 32, 24};
  const int flags = TRAVELFLAG_WALK | TRAVELFLAG_AIR;
  const int across = AAS_AreaTravelTimeToGoalArea(1, origin, 7, flags);
  const int inside = AAS_AreaTravelTimeToGoalArea(5, nullptr, 7, flags);
  const int reach = AAS_AreaReachabilityToGoalArea(1, nullptr, 7, flags);
  ASSERT_GT(across, 0);
  ASSERT_GT(reach, 0);
  AAS_WriteRouteCache();
  EXPECT_EQ(TakePrints(), kWritten);
  const std::string file = Rcd();
  int counts[2];
  memcpy(counts, file.data() + 28, sizeof(counts));
  EXPECT_EQ(counts[0], 1);  // the portal cache of goal 7
  EXPECT_EQ(counts[1], 2);  // toward 7 in cluster 2, toward the portal in cluster 1

  EXPECT_EQ(Start(), "1:AAS initialized.\n");
  EXPECT_EQ(routingcachesize, 0);
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(1, origin, 7, flags), across);
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(5, nullptr, 7, flags), inside);
  EXPECT_EQ(AAS_AreaReachabilityToGoalArea(1, nullptr, 7, flags), reach);
  EXPECT_EQ(numareacacheupdates, 0);
  EXPECT_EQ(numportalcacheupdates, 0);
  // Written again, the caches come out as they went in.
  AAS_WriteRouteCache();
  TakePrints();
  EXPECT_EQ(Rcd(), file);
}

// A 4-byte little-endian word of the file.
void SetWord(std::string &f, size_t at, int value) {
  if (at + 4 <= f.size()) memcpy(&f[at], &value, 4);
}
int Word(const std::string &f, size_t at) {
  int v = 0;
  if (at + 4 <= f.size()) memcpy(&v, &f[at], 4);
  return v;
}

TEST_F(NavRouteCacheTest, ADamagedOrForeignFileIsRebuilt) {
  Start();
  const std::string good = Rcd();
  // Area 1's row: its length word follows area 0's (empty) one.
  const size_t row1 = 36 + 4;
  struct Case {
    const char *what;
    std::function<void(std::string &)> damage;
    const char *message;
  } cases[] = {
      {"ident", [](std::string &f) { f[0] = 'X'; }, "4:maps/vis.rcd is not a route cache dump\n"},
      {"version", [](std::string &f) { SetWord(f, 4, 15); }, "4:route cache dump has wrong version 15, should be 16"},
      {"area count", [](std::string &f) { SetWord(f, 8, 10); }, ""},
      {"cluster count", [](std::string &f) { SetWord(f, 12, 2); }, ""},
      {"area sum", [](std::string &f) { f[16] ^= 1; }, ""},
      {"cluster sum", [](std::string &f) { f[20] ^= 1; }, ""},
      {"reachability sum", [](std::string &f) { f[24] ^= 1; }, ""},
      {"short header", [](std::string &f) { f.resize(20); }, "4:maps/vis.rcd is not a route cache dump\n"},
      {"negative cache count", [](std::string &f) { SetWord(f, 28, -1); },
       "4:route cache maps/vis.rcd is damaged: negative cache count\n"},
      {"more caches than bytes", [](std::string &f) { SetWord(f, 32, 100); },
       "4:route cache maps/vis.rcd is damaged: more cache records than the file holds\n"},
      {"one cache too many", [](std::string &f) { SetWord(f, 32, 1); },
       "4:route cache maps/vis.rcd is damaged: bad cache record size\n"},
      {"odd row length", [row1](std::string &f) { SetWord(f, row1, 9); },
       "4:route cache maps/vis.rcd is damaged: row does not code every area once\n"},
      {"row longer than two bytes an area", [row1](std::string &f) { SetWord(f, row1, 20); },
       "4:route cache maps/vis.rcd is damaged: bad row length\n"},
      {"negative row length", [row1](std::string &f) { SetWord(f, row1, -2); },
       "4:route cache maps/vis.rcd is damaged: bad row length\n"},
      {"runs one short", [row1](std::string &f) { f[row1 + 4 + 9]--; },
       "4:route cache maps/vis.rcd is damaged: row does not code every area once\n"},
      {"a zero run", [row1](std::string &f) { f[row1 + 4 + 1] = 0; },
       "4:route cache maps/vis.rcd is damaged: row does not code every area once\n"},
      {"cut in a row", [row1](std::string &f) { f.resize(row1 + 8); },
       "4:route cache maps/vis.rcd is damaged: short row\n"},
      {"cut in the waypoints", [](std::string &f) { f.resize(f.size() - 1); },
       "4:route cache maps/vis.rcd is damaged: short waypoints\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    c.damage(bad);
    SetRcd(bad);
    EXPECT_EQ(Start(), std::string(c.message) + kBuilt + kWritten + "1:AAS initialized.\n");
    EXPECT_EQ(Rcd(), good);
    EXPECT_EQ(Rows(), kRows);
    EXPECT_EQ(Waypoints(), kWaypoints);
  }
  // Bytes after the waypoints are not read.
  SetRcd(good + "extra");
  EXPECT_EQ(Start(), "1:AAS initialized.\n");
}

TEST_F(NavRouteCacheTest, ACacheRecordThatDoesNotFitIsRefused) {
  Start();
  AAS_AreaTravelTimeToGoalArea(1, nullptr, 7, TRAVELFLAG_WALK | TRAVELFLAG_AIR);
  AAS_WriteRouteCache();
  const std::string good = Rcd();
  const int portalSize = Word(good, 36);
  const size_t area1 = 36 + portalSize;  // the first area cache
  struct Case {
    const char *what;
    size_t at;
    int value;
    const char *fault;
  } cases[] = {
      {"portal cache below the head", 36, 51, "bad cache record size"},
      {"portal cache size not 52 + 3n", 36, portalSize + 1, "bad cache record size"},
      {"portal cache of another count", 36, portalSize + 3, "portal cache does not fit the portals"},
      {"portal cache goal 0", 36 + 12, 0, "portal cache does not fit the portals"},
      {"portal cache goal out of range", 36 + 12, 9, "portal cache does not fit the portals"},
      {"portal cache cluster out of range", 36 + 8, 3, "portal cache does not fit the portals"},
      {"area cache cluster 0", area1 + 8, 0, "area cache does not fit its cluster"},
      {"area cache goal in another cluster", area1 + 12, 5, "area cache does not fit its cluster"},
      {"area cache goal outside clusters", area1 + 12, 8, "area cache does not fit its cluster"},
      {"area cache size past the end", area1, 1 << 30, "bad cache record size"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    SetWord(bad, c.at, c.value);
    SetRcd(bad);
    EXPECT_EQ(Start(), std::string("4:route cache maps/vis.rcd is damaged: ") + c.fault + "\n" + kBuilt + kWritten +
                           "1:AAS initialized.\n");
    EXPECT_EQ(routingcachesize, 0);
    EXPECT_EQ(Word(Rcd(), 32), 0);  // rebuilt without caches
  }
}

TEST_F(NavRouteCacheTest, FailedWritesAreReported) {
  openFails = true;
  EXPECT_EQ(Start(), std::string(kBuilt) + "4:Unable to open file: maps/vis.rcd\n1:AAS initialized.\n");
  openFails = false;
  for (int limit : {0, 10, 36, 100}) {
    SCOPED_TRACE(limit);
    shortWriteAfter = limit;
    AAS_WriteRouteCache();
    EXPECT_EQ(TakePrints(), "4:couldn't write maps/vis.rcd\n");
    // The partial file is refused by the next reader.
    shortWriteAfter = -1;
    const std::string printed = Start();
    EXPECT_NE(printed.find(kBuilt), std::string::npos) << printed;
    EXPECT_EQ(Rows(), kRows);
  }
}

TEST_F(NavRouteCacheTest, AMapNameThatDoesNotFitTheFileNameIsRefused) {
  // "maps/" + 56 characters + ".rcd" does not fit 64 bytes; the navigation
  // file's own name (".aas" the same length) is refused the same way, so
  // the route cache is tried on a loaded world by hand.
  Start();
  const std::string longName(56, 'n');
  memcpy(aasworld->mapname, longName.c_str(), longName.size() + 1);
  EXPECT_EQ(AAS_ReadRouteCache(), 0);
  AAS_WriteRouteCache();
  EXPECT_EQ(TakePrints(),
            "4:can't open maps/" + longName + ".rcd: the name is too long\n" + "4:Unable to open file: maps/" +
                longName + ".rcd (the name is too long)\n");
}

TEST_F(NavRouteCacheTest, RowCodingKeepsToItsBounds) {
  unsigned char row[600], coded[1200], back[600];
  memset(row, 1, sizeof(row));
  ASSERT_EQ(AAS_CompressVis(row, 600, coded), 6);
  const unsigned char expect[] = {1, 255, 1, 255, 1, 90};
  EXPECT_EQ(memcmp(coded, expect, 6), 0);
  EXPECT_EQ(AAS_CompressVis(row, 0, coded), 0);
  AAS_DecompressVis(coded, 6, 600, back);
  EXPECT_EQ(memcmp(back, row, 600), 0);
  // Runs past the output stop at its end; the row's end stops the reading.
  unsigned char out[12];
  memset(out, 0xEE, sizeof(out));
  const unsigned char longRuns[] = {1, 200, 0, 200};
  AAS_DecompressVis(longRuns, 4, 10, out);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 12), std::string("\1\1\1\1\1\1\1\1\1\1\xEE\xEE"));
  const unsigned char shortRow[] = {1, 3, 0};  // an odd byte at the end
  AAS_DecompressVis(shortRow, 3, 10, out);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 10), std::string("\1\1\1\0\0\0\0\0\0\0", 10));
  TakePrints();
  const unsigned char zeroRun[] = {1, 0, 1, 2};
  AAS_DecompressVis(zeroRun, 4, 4, out);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), std::string("\1\1\0\0", 4));
  EXPECT_EQ(TakePrints(), "4:DecompressVis: 0 repeat");
}

}  // namespace
