// Routing over a generated two-cluster world: travel times inside a
// cluster and across the portal, do-not-enter areas, avoided and
// team-avoided areas, areas switched off and on for routing, the first
// reachability of a route, and the rules around the caches (cluster 0,
// a portal start without a route, saturated times, more reachabilities
// than a byte can name, the budget, eviction and the per-frame limit).
#include <cstdio>
#include <string>

#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_mirror.h"
#include "botlib/nav/nav_route.h"
#include "botlib_fixture.h"
#include "nav_fixture.h"

namespace {

// Twelve box areas in a row along x (area k spans x 64(k-1) .. 64k); only
// the reachabilities matter to routing. Every reachability starts and ends
// at the same point, so every crossing of an area costs the minimum of 1
// and a route's time is 1 (the goal) plus, per link, its time + 1.
//
//   cluster 1: 1 - 2 - 3, and 1 - 8 - 3 through the do-not-enter area 8,
//              and a jump 1 -> 3
//   portal:    4, between 3 and 5
//   cluster 2: 5 - 6 - 7 - 10 - 11 (7 - 10 - 11 at 65000 a link), and 12
//              with 256 links to 6 and a 257th to 7
//   area 9:    no reachabilities, in no cluster
std::string Scene() {
  std::string areas;
  for (int k = 1; k <= 12; k++) {
    if (k > 1) areas += ",";
    areas += "{\"mins\": [" + std::to_string(64 * (k - 1)) + ",0,0], \"maxs\": [" + std::to_string(64 * k) + ",64,64]";
    if (k == 8) areas += ", \"contents\": 256";
    if (k == 2) areas += ", \"areaflags\": 2048";  // team-avoid 1
    areas += "}";
  }
  std::string reach;
  auto link = [&reach](int from, int to, int time, int type = 2) {
    if (!reach.empty()) reach += ",";
    reach += "{\"from\": " + std::to_string(from) + ", \"to\": " + std::to_string(to) +
             ", \"type\": " + std::to_string(type) + ", \"time\": " + std::to_string(time) + "}";
  };
  auto both = [&link](int a, int b, int time) {
    link(a, b, time);
    link(b, a, time);
  };
  both(1, 2, 100);
  both(2, 3, 100);
  both(3, 4, 100);
  both(4, 5, 100);
  both(5, 6, 100);
  both(6, 7, 100);
  both(1, 8, 10);
  both(8, 3, 10);
  link(1, 3, 50, 5);  // a jump
  both(7, 10, 65000);
  both(10, 11, 65000);
  for (int i = 0; i < 256; i++) link(12, 6, 500);
  link(12, 7, 10);
  return "{\"areas\": [" + areas + "], \"reachability\": [" + reach +
         "], \"clusters\": [[1,2,3,8], [5,6,7,10,11,12]], \"portals\": [4], \"checksum\": \"any\"}";
}

constexpr int kWalk = TRAVELFLAG_WALK | TRAVELFLAG_AIR;

class NavRouteTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    AAS_Setup();
    LibVarSet("bot_norcd", "1");
    // Many caches per frame; one test sets the limit itself.
    LibVarSet("bot_frameroutingupdates", "100000000");
    TakePrints();
  }
  void TearDown() override {
    if (ownTeamFlags) {
      FreeMemory(aasworld->clusterteamflags);
      aasworld->clusterteamflags = nullptr;
    }
    AAS_Shutdown();
    TakePrints();
    LibVarDeAllocAll();
    EXPECT_EQ(LiveBlocks(), 0) << "general memory left after shutdown";
    BotlibTest::TearDown();
  }
  void Load(bool initialise = true) {
    ASSERT_NO_FATAL_FAILURE(MakeNavFile(GameDir(), "route", Scene()));
    ASSERT_EQ(AAS_LoadMap("route"), BOTLIB_ERR_NONE);
    if (initialise) {
      AAS_StartFrame(1);
      ASSERT_TRUE(AAS_Initialized());
    }
    TakePrints();
  }
  // The clustering keeps one team mask per cluster; where it has not made
  // them, the test does (all 0, as clustering makes them).
  void EnsureTeamFlags() {
    if (aasworld->clusterteamflags) return;
    aasworld->clusterteamflags = static_cast<int *>(GetClearedMemory(aasworld->numclusters * sizeof(int)));
    ownTeamFlags = true;
  }
  static int Time(int from, int to, int flags = kWalk, const float *origin = nullptr) {
    return AAS_AreaTravelTimeToGoalArea(from, origin, to, flags);
  }
  // The area the first reachability of a route leads to, 0 without a route.
  static int NextArea(int from, int to, int flags = kWalk) {
    int time, reach;
    if (!AAS_AreaRouteToGoalArea(from, nullptr, to, flags, &time, &reach)) return 0;
    return aasworld->reachability[reach].areanum;
  }
  static int CountAreaCaches() {
    int n = 0;
    for (int c = 1; c < aasworld->numclusters; c++) {
      for (int i = 0; i < aasworld->clusters[c].numareas; i++) {
        for (aasroutecache_t *cache = aasworld->clusterareacache[c][i]; cache; cache = cache->next) n++;
      }
    }
    return n;
  }
  static bool HasAreaCache(int cluster, int goal) {
    for (aasroutecache_t *cache = aasworld->clusterareacache[cluster][AAS_ClusterAreaNum(cluster, goal)]; cache;
         cache = cache->next) {
      if (cache->areanum == goal) return true;
    }
    return false;
  }
  bool ownTeamFlags = false;
};

TEST_F(NavRouteTest, TheFixtureNumbersClustersAndPortalsAsClusteringDoes) {
  Load();
  ASSERT_EQ(aasworld->numclusters, 3);
  ASSERT_EQ(aasworld->numportals, 2);
  const aasportal_t &portal = aasworld->portals[1];
  EXPECT_EQ(portal.areanum, 4);
  EXPECT_EQ(portal.frontcluster, 1);
  EXPECT_EQ(portal.backcluster, 2);
  EXPECT_EQ(aasworld->areasettings[4].cluster, -1);
  // Cluster 1: its areas 1, 2, 3, 8, then the portal side; cluster 2: 5,
  // 6, 7, 10, 11, 12, then the portal side.
  EXPECT_EQ(portal.clusterareanum[0], 4);
  EXPECT_EQ(portal.clusterareanum[1], 6);
  EXPECT_EQ(aasworld->clusters[1].numreachabilityareas, 5);
  EXPECT_EQ(aasworld->clusters[2].numreachabilityareas, 7);
  EXPECT_EQ(aasworld->areasettings[8].clusterareanum, 3);
  EXPECT_EQ(aasworld->areasettings[9].cluster, 0);
}

TEST_F(NavRouteTest, TravelTimesInsideAClusterAndAcrossThePortal) {
  Load();
  const vector3_t away = {100, 0, 0};  // 100 units from every link's start
  struct Case {
    const char *what;
    int from, to, flags;
    const float *origin;
    int time, next;
  } cases[] = {
      {"itself", 3, 3, kWalk, nullptr, 1, 0},
      {"one link", 2, 3, kWalk, nullptr, 102, 3},
      {"two links", 1, 3, kWalk, nullptr, 203, 2},
      {"the way back", 3, 1, kWalk, nullptr, 203, 2},
      // The jump is shorter, but only when jumps are allowed.
      {"with jumps", 1, 3, kWalk | TRAVELFLAG_JUMP, nullptr, 52, 3},
      // Walking only through areas that hold air: none do without the bit.
      {"no area kind allowed", 1, 3, TRAVELFLAG_WALK, nullptr, 0, 0},
      // From a point: 100 units at x 0.33 more.
      {"from a point", 1, 3, kWalk, away, 203 + 33, 2},
      // Into the portal and out of it, routed inside one cluster.
      {"to the portal", 1, 4, kWalk, nullptr, 304, 2},
      {"from the portal", 4, 7, kWalk, nullptr, 304, 5},
      // Across: 304 to the portal + the portal's 305 to 7 + its largest
      // crossing time 1.
      {"across the portal", 1, 7, kWalk, nullptr, 610, 2},
      {"across, back", 7, 1, kWalk, nullptr, 610, 6},
      // The do-not-enter shortcut through 8 opens with its flag, or when
      // the route starts or ends there.
      {"do-not-enter closed", 1, 3, kWalk, nullptr, 203, 2},
      {"do-not-enter allowed", 1, 3, kWalk | TRAVELFLAG_DONOTENTER, nullptr, 23, 8},
      {"goal in do-not-enter", 1, 8, kWalk, nullptr, 12, 8},
      {"start in do-not-enter", 8, 2, kWalk, nullptr, 113, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Time(c.from, c.to, c.flags, c.origin), c.time);
    EXPECT_EQ(NextArea(c.from, c.to, c.flags), c.next);
  }
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(NavRouteTest, TravelFlagsOfTheTravelTypes) {
  Load();
  struct Case {
    int type, flag;
  } cases[] = {
      {0, TRAVELFLAG_INVALID},  {1, TRAVELFLAG_INVALID},   {2, TRAVELFLAG_WALK},         {5, TRAVELFLAG_JUMP},
      {6, TRAVELFLAG_LADDER},   {7, TRAVELFLAG_WALKOFFLEDGE}, {13, 0x2000},              {18, TRAVELFLAG_JUMPPAD},
      {19, TRAVELFLAG_FUNCBOB}, {20, TRAVELFLAG_INVALID},  {31, TRAVELFLAG_INVALID},     {32, TRAVELFLAG_INVALID},
      {-1, TRAVELFLAG_INVALID},
  };
  for (const Case &c : cases) EXPECT_EQ(AAS_TravelFlagForType(c.type), c.flag) << c.type;
  EXPECT_EQ(TRAVELFLAG_WALKOFFLEDGE, 0x80);
  EXPECT_EQ(TRAVELFLAG_FUNCBOB, 0x1000000);
  EXPECT_EQ(AAS_AreaContentsTravelFlag(8), TRAVELFLAG_AIR | TRAVELFLAG_DONOTENTER);
  EXPECT_EQ(AAS_AreaContentsTravelFlag(1), TRAVELFLAG_AIR);
}

TEST_F(NavRouteTest, CrossingTimesRoundWhileTheyScaleByPresence) {
  Load();
  const vector3_t o = {0, 0, 0};
  struct Case {
    int presencetype;
    float dist;
    int time;
  } cases[] = {
      {6, 100, 33}, {6, 1.5f, 1}, {6, 0, 1}, {6, 4.6f, 2},  // x 0.33, rounded, at least 1
      {4, 100, 130}, {4, 1.2f, 2}, {4, 0.3f, 1},            // crouch only: x 1.3
      {6, 1e9f, 65535},                                     // no wrap
  };
  for (const Case &c : cases) {
    aasworld->areasettings[1].presencetype = c.presencetype;
    const vector3_t end = {c.dist, 0, 0};
    EXPECT_EQ(AAS_AreaTravelTime(1, o, end), c.time) << c.presencetype << " " << c.dist;
  }
}

TEST_F(NavRouteTest, AvoidedAndTeamAvoidedAreasCostMore) {
  Load();
  EnsureTeamFlags();
  const int team = kWalk | TRAVELFLAG_TEAM_1;
  // Area 2 carries team-avoid 1, but cluster 1's team mask is still 0, so
  // the request loses its team bit.
  EXPECT_EQ(Time(1, 3, team), 203);
  // Avoiding area 2 costs 1000 to enter it (not to leave it).
  EXPECT_EQ(AAS_EnableRoutingArea(2, AAS_AREA_AVOID), 1);
  EXPECT_EQ(Time(1, 3), 1203);
  EXPECT_EQ(Time(2, 3), 102);
  // A changed area opened cluster 1's mask; avoid still wins over team-avoid.
  EXPECT_EQ(aasworld->clusterteamflags[1], -1);
  EXPECT_EQ(Time(1, 3, team), 1203);
  EXPECT_EQ(AAS_EnableRoutingArea(2, 1), 0);
  EXPECT_EQ(Time(1, 3, team), 403);
  EXPECT_EQ(Time(1, 3, kWalk | TRAVELFLAG_TEAM_2), 203);
  EXPECT_EQ(Time(1, 3), 203);
  // Cluster 2's mask is untouched.
  EXPECT_EQ(aasworld->clusterteamflags[2], 0);
}

TEST_F(NavRouteTest, AnAreaSwitchedOffClosesTheCorridorUntilSwitchedOn) {
  Load();
  EXPECT_EQ(Time(1, 3), 203);
  EXPECT_EQ(Time(1, 7), 610);
  struct Step {
    int area, flags, result, time13, time17;
  } steps[] = {
      {2, 0, 1, 0, 0},      // disabled; the only other way is do-not-enter
      {2, 0, 0, 0, 0},      // already disabled: 0, nothing changes
      {5, 0, 1, 0, 0},      // the other cluster too
      {2, 1, 0, 203, 0},    // enabled again (it was disabled: 0)
      {2, 1, 1, 203, 0},    // already enabled: 1
      {5, -2, 0, 203, 0},   // every mark at once (one was set: 0)
      {5, 1, 0, 203, 610},  // and cleared at once
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(std::to_string(s.area) + " " + std::to_string(s.flags));
    EXPECT_EQ(AAS_EnableRoutingArea(s.area, s.flags), s.result);
    EXPECT_EQ(Time(1, 3), s.time13);
    EXPECT_EQ(Time(1, 7), s.time17);
  }
  EXPECT_EQ(aasworld->areasettings[5].areaflags & AAS_AREA_ROUTING_MASK, 0);

  // The map restart switches every disabled area on again.
  AAS_EnableRoutingArea(2, 0);
  AAS_EnableRoutingArea(6, 0);
  EXPECT_EQ(Time(1, 7), 0);
  AAS_EnableAllAreas();
  EXPECT_EQ(Time(1, 3), 203);
  EXPECT_EQ(Time(1, 7), 610);
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(NavRouteTest, EnablingBeforeRoutingExistsOnlyChangesTheFlags) {
  Load(false);
  ASSERT_FALSE(AAS_RoutingReady());
  EXPECT_EQ(AAS_EnableRoutingArea(2, 0), 1);
  EXPECT_EQ(AAS_EnableRoutingArea(2, 0), 0);
  AAS_EnableAllAreas();
  EXPECT_EQ(aasworld->areasettings[2].areaflags & AAS_AREA_DISABLED, 0);
  AAS_UpdateTeamDeath();
  EXPECT_EQ(Time(1, 3), 0);  // not initialised
  AAS_StartFrame(1);
  EXPECT_EQ(Time(1, 3), 203);
  EXPECT_EQ(AAS_EnableRoutingArea(0, 0), 0);
  EXPECT_EQ(AAS_EnableRoutingArea(99, 0), 0);
}

TEST_F(NavRouteTest, AnswersThatWouldBeMeaningless) {
  Load();
  // Area 9 lies in no cluster: no lists to index.
  EXPECT_EQ(Time(1, 9), 0);
  EXPECT_EQ(Time(9, 1), 0);
  // A start portal whose way to the goal is closed has no route (not
  // success with time 0).
  AAS_EnableRoutingArea(6, 0);
  int time = -1, reach = -1;
  EXPECT_EQ(AAS_AreaRouteToGoalArea(4, nullptr, 7, kWalk, &time, &reach), 0);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(reach, 0);
  AAS_EnableRoutingArea(6, 1);
  // A long route stops at 65535 instead of wrapping round to a short one.
  EXPECT_EQ(Time(10, 11), 65002);
  EXPECT_EQ(Time(7, 11), 65535);
  EXPECT_EQ(Time(1, 11), 65535);
  // Area 12's 257th link (to 7, the short way) cannot be named by a byte:
  // the route goes through 6 by one of the links a byte can name.
  EXPECT_EQ(AAS_AreaRouteToGoalArea(12, nullptr, 7, kWalk, &time, &reach), 1);
  EXPECT_EQ(time, 603);
  EXPECT_EQ(aasworld->reachability[reach].areanum, 6);
  EXPECT_LE(reach - aasworld->areasettings[12].firstreachablearea, 255);
  // Out of range: 0, printed only for developers.
  EXPECT_EQ(Time(0, 3), 0);
  EXPECT_EQ(Time(3, 50), 0);
  EXPECT_EQ(TakePrints(), "");
  bot_developer = 1;
  EXPECT_EQ(Time(3, 50), 0);
  bot_developer = 0;
  EXPECT_EQ(TakePrints(), "3:AAS_AreaTravelTimeToGoalArea: goalareanum 50 out of range\n");
}

TEST_F(NavRouteTest, ClusterNumbersThatDoNotFitTheClustersAreRefused) {
  // A file whose numbers disagree with its cluster records: the one area
  // cannot be routed, the rest can; a cluster larger than the world leaves
  // no routing at all.
  struct Case {
    const char *what;
    const char *patch;  // lump, record, word, value
    int time23, time57, time54;
    const char *prints;
  } cases[] = {
      {"area number past its cluster", "8, 2, 4, 50", 0, 203, 102, ""},
      {"negative area number", "8, 2, 4, -1", 0, 203, 102, ""},
      {"portal number past its cluster", "11, 1, 4, 99", 102, 203, 0, ""},
      {"cluster larger than the world", "13, 1, 0, 1000", 0, 0, 0,
       "4:no routing for maps/route.aas: a cluster holds more areas than the world\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int lump, record, word, value;
    ASSERT_EQ(sscanf(c.patch, "%d, %d, %d, %d", &lump, &record, &word, &value), 4);
    std::string scene = Scene();
    scene.pop_back();
    scene += ", \"patch\": [{\"lump\": " + std::to_string(lump) + ", \"record\": " + std::to_string(record) +
             ", \"word\": " + std::to_string(word) + ", \"value\": " + std::to_string(value) + "}]}";
    ASSERT_NO_FATAL_FAILURE(MakeNavFile(GameDir(), "route", scene));
    ASSERT_EQ(AAS_LoadMap("route"), BOTLIB_ERR_NONE);
    TakePrints();
    AAS_StartFrame(1);
    EXPECT_EQ(TakePrints(), std::string(c.prints) + "1:AAS initialized.\n");
    EXPECT_EQ(Time(2, 3), c.time23);
    EXPECT_EQ(Time(5, 7), c.time57);
    EXPECT_EQ(Time(5, 4), c.time54);
  }
}

TEST_F(NavRouteTest, AFarLinkOutOfAPortalIsNotTakenIntoAnotherClustersLists) {
  // Five areas in a row: clusters 1 (area 1), 2 (area 3) and 3 (area 5),
  // portal 2 between clusters 1 and 2, portal 4 between 2 and 3, and a
  // one-way far link (a teleporter's) from portal 4 into area 1. Portal 4
  // does not border cluster 1, so cluster 1's caches have no place for it:
  // the link is left out, and portal 2's place keeps portal 2's time.
  std::string areas;
  for (int k = 1; k <= 5; k++) {
    if (k > 1) areas += ",";
    areas += "{\"mins\": [" + std::to_string(64 * (k - 1)) + ",0,0], \"maxs\": [" + std::to_string(64 * k) +
             ",64,64]}";
  }
  std::string reach;
  for (int k = 1; k < 5; k++) {
    for (const auto &[from, to] : {std::pair{k, k + 1}, std::pair{k + 1, k}}) {
      if (!reach.empty()) reach += ",";
      reach += "{\"from\": " + std::to_string(from) + ", \"to\": " + std::to_string(to) +
               ", \"type\": 2, \"time\": 100}";
    }
  }
  reach += ", {\"from\": 4, \"to\": 1, \"type\": 10, \"time\": 10}";
  ASSERT_NO_FATAL_FAILURE(MakeNavFile(GameDir(), "far",
                                      "{\"areas\": [" + areas + "], \"reachability\": [" + reach +
                                          "], \"clusters\": [[1], [3], [5]], \"portals\": [2, 4], "
                                          "\"checksum\": \"any\"}"));
  ASSERT_EQ(AAS_LoadMap("far"), BOTLIB_ERR_NONE);
  AAS_StartFrame(1);
  ASSERT_TRUE(AAS_Initialized());
  TakePrints();
  const int all = kWalk | TRAVELFLAG_TELEPORT;
  EXPECT_EQ(Time(2, 1, all), 102);
  EXPECT_EQ(Time(3, 1, all), 206);
  EXPECT_EQ(Time(5, 1, all), 410);
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(NavRouteTest, TheBudgetFitsAnInt) {
  struct Case {
    const char *kib;
    int bytes;
  } cases[] = {{"16384", 16384 * 1024}, {"3000000", 2097151 * 1024}, {"-5", 0}, {"0", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kib);
    LibVarSet("max_routingcache", c.kib);
    Load();
    EXPECT_EQ(max_routingcachesize, c.bytes);
  }
  // The large budget keeps what was built.
  LibVarSet("max_routingcache", "3000000");
  Load();
  EXPECT_EQ(Time(1, 3), 203);
  EXPECT_EQ(Time(2, 3), 102);
  EXPECT_EQ(numareacacheupdates, 1);
}

TEST_F(NavRouteTest, EvictionTakesTheOldestButKeepsCachesTowardPortals) {
  Load();
  const int cacheSize = AAS_ROUTECACHE_HEAD + 3 * aasworld->clusters[1].numreachabilityareas;
  max_routingcachesize = 2 * cacheSize;
  float now = 1;
  auto at = [&now](float t) { aasworld->time = now = t; };
  at(1);
  EXPECT_EQ(Time(2, 4), 203);  // toward the portal: never evicted
  at(2);
  EXPECT_EQ(Time(1, 3), 203);
  at(3);
  EXPECT_EQ(Time(1, 2), 102);
  // Over budget: a query evicts until the rest fits. The portal's cache
  // is the oldest but stays; goal 3's (time 2) goes.
  at(4);
  EXPECT_EQ(Time(3, 1), 203);
  EXPECT_TRUE(HasAreaCache(1, 4));
  EXPECT_FALSE(HasAreaCache(1, 3));
  EXPECT_EQ(routingcachesize, 3 * cacheSize);
  // Goal 2's is the oldest now; goal 1's is used again.
  at(5);
  EXPECT_EQ(Time(2, 1), 102);
  EXPECT_TRUE(HasAreaCache(1, 4));
  EXPECT_FALSE(HasAreaCache(1, 2));
  EXPECT_TRUE(HasAreaCache(1, 1));
  EXPECT_EQ(routingcachesize, 2 * cacheSize);
  // A budget of 0 evicts all it may: only the portal's cache is left
  // before the query builds its own.
  max_routingcachesize = 0;
  at(6);
  EXPECT_EQ(Time(3, 2), 102);
  EXPECT_TRUE(HasAreaCache(1, 4));
  EXPECT_TRUE(HasAreaCache(1, 2));
  EXPECT_EQ(CountAreaCaches(), 2);
}

TEST_F(NavRouteTest, ThePerFrameLimitRefusesOnlyNewCachesInTheSameFrame) {
  Load();
  max_frameroutingupdates = 0;  // as with bot_frameroutingupdates unset
  // The first new cache of a frame is built; once it has relaxed a link
  // the next new one is refused, while existing ones are served.
  EXPECT_EQ(Time(1, 3), 203);
  EXPECT_GT(aasworld->frameroutingupdates, 0);
  EXPECT_EQ(Time(1, 2), 0);
  EXPECT_EQ(Time(2, 3), 102);
  AAS_StartFrame(2);
  EXPECT_EQ(aasworld->frameroutingupdates, 0);
  EXPECT_EQ(Time(1, 2), 102);
  // Portal floods build the area caches they need all the same: 102 to
  // the portal, the portal's 305 to area 1, its crossing time 1.
  EXPECT_EQ(Time(5, 1), 408);
}

TEST_F(NavRouteTest, ReachabilityIteration) {
  Load();
  const int first = aasworld->areasettings[1].firstreachablearea;
  EXPECT_EQ(AAS_NextAreaReachability(1, 0), first);
  EXPECT_EQ(AAS_NextAreaReachability(1, first), first + 1);
  EXPECT_EQ(AAS_NextAreaReachability(1, first + 2), 0);  // area 1 has three
  EXPECT_EQ(AAS_NextAreaReachability(9, 0), 0);
  EXPECT_EQ(TakePrints(), "");
  const int first2 = aasworld->areasettings[2].firstreachablearea;
  EXPECT_EQ(AAS_NextAreaReachability(2, first2 - 1), 0);
  EXPECT_EQ(AAS_NextAreaReachability(13, 0), 0);
  EXPECT_EQ(TakePrints(),
            "4:AAS_NextAreaReachability: reachnum < settings->firstreachableara"
            "3:AAS_NextAreaReachability: areanum 13 out of range\n");
  aasreach_t reach;
  AAS_ReachabilityFromNum(first, &reach);
  EXPECT_EQ(reach.areanum, 2);
  AAS_ReachabilityFromNum(aasworld->reachabilitysize, &reach);
  EXPECT_EQ(reach.areanum, 0);
  EXPECT_EQ(reach.traveltime, 0);
}

}  // namespace
