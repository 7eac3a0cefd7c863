// Place searches over generated box worlds: the area waypoints in range,
// the retreat from danger spots, the area away from a danger point, the
// nearest hidden area (sight rows from a fake engine, the game's sight
// answer from a fake game) with its per-frame budget, the alternative route
// goals, and the safeguards against bad arguments from the game module.
//
// Worlds are grids of 64 x 64 x 64 boxes on a floor at z 1. Neighbours are
// linked both ways at the middle of their shared side (z 1); the waypoint
// of an area is its centre on the floor. The first step from a waypoint
// costs the link time + 11 (32 units at 0.33 a unit), each further step
// the link time + 21 (64 units).
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_mirror.h"
#include "botlib/nav/nav_route.h"
#include "botlib/nav/nav_routecache.h"
#include "botlib/nav/nav_tactical.h"
#include "botlib_fixture.h"
#include "nav_fixture.h"

namespace {

constexpr int kWalk = TRAVELFLAG_WALK | TRAVELFLAG_JUMP | TRAVELFLAG_AIR;

struct Cell {
  int cx, cy;
  int contents = 0;
  int areaflags = 0;
};

struct Link {
  int a, b, time;
  bool oneway = false;
  int type = 2;
};

// Area k is cells[k - 1].
struct World {
  std::vector<Cell> cells;
  std::vector<Link> links;
  bool oneCluster = true;
};

std::string Num(float v) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%g", v);
  return buf;
}

std::string Point(float x, float y, float z) { return "[" + Num(x) + "," + Num(y) + "," + Num(z) + "]"; }

std::string SceneText(const World &w) {
  std::string areas, reach;
  for (const Cell &c : w.cells) {
    if (!areas.empty()) areas += ",";
    areas += "{\"mins\": " + Point(64 * c.cx, 64 * c.cy, 0) +
             ", \"maxs\": " + Point(64 * c.cx + 64, 64 * c.cy + 64, 64);
    if (c.contents) areas += ", \"contents\": " + std::to_string(c.contents);
    if (c.areaflags) areas += ", \"areaflags\": " + std::to_string(c.areaflags);
    areas += "}";
  }
  auto one = [&](int from, int to, int time, int type) {
    const Cell &a = w.cells[from - 1], &b = w.cells[to - 1];
    const std::string p = Point(32 * (a.cx + b.cx) + 32, 32 * (a.cy + b.cy) + 32, 1);
    if (!reach.empty()) reach += ",";
    reach += "{\"from\": " + std::to_string(from) + ", \"to\": " + std::to_string(to) + ", \"type\": " +
             std::to_string(type) + ", \"time\": " + std::to_string(time) + ", \"start\": " + p + ", \"end\": " + p +
             "}";
  };
  for (const Link &l : w.links) {
    one(l.a, l.b, l.time, l.type);
    if (!l.oneway) one(l.b, l.a, l.time, l.type);
  }
  return "{\"areas\": [" + areas + "], \"reachability\": [" + reach + "], \"clusters\": true, \"checksum\": \"any\"}";
}

// Areas 1..n in a row along x, linked in order with the given times.
World Row(int n, int time = 100) {
  World w;
  for (int k = 0; k < n; k++) w.cells.push_back({k, 0});
  for (int k = 1; k < n; k++) w.links.push_back({k, k + 1, time});
  return w;
}

void Waypoint(int area, float *out) {
  const float *wp = aasworld->areawaypoints[area];
  VectorCopy(wp, out);
}

// Sight between areas (symmetric pairs that do not see each other) for
// the visibility rows, and the areas whose positions the game reports as
// hidden from the enemy; every sight question of the game is counted per
// area asked about.
std::set<std::pair<int, int>> blockedSight;
std::set<int> gameHidden;
std::vector<int> gameAsked;

void Trace(bot_trace_t *trace, const vector3_t start, const vector3_t, const vector3_t, const vector3_t end, int,
           int contentmask) {
  memset(trace, 0, sizeof(*trace));
  trace->entityNum = 1023;
  trace->fraction = 1;
  VectorCopy(end, trace->endPos);
  if (contentmask != 1) {  // dropping a waypoint: the floor at z 1
    if (end[2] < 1 && start[2] > 1) {
      trace->fraction = (start[2] - 1) / (start[2] - end[2]);
      VectorSet(trace->endPos, start[0], start[1], 1);
      trace->entityNum = 1022;
    }
    return;
  }
  const int a = AAS_PointAreaNum(start), b = AAS_PointAreaNum(end);
  if (blockedSight.count({a, b}) || blockedSight.count({b, a})) trace->fraction = 0.5f;
}

int VisibleFromPos(int, int, int w3, int, int) {
  const float *pos = BotWordArgument<const float *>(w3);
  const int area = AAS_PointAreaNum(pos);
  gameAsked.push_back(area);
  return gameHidden.count(area) ? 0 : 1;
}

class NavTacticalTest : public NavWorldTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    blockedSight.clear();
    gameHidden.clear();
    gameAsked.clear();
    botimport.Trace = Trace;
    botimport.BotVisibleFromPos = VisibleFromPos;
    AAS_Setup();
    LibVarSet("bot_norcd", "1");
    LibVarSet("bot_frameroutingupdates", "100000000");
    TakePrints();
  }
  // Loads the world, runs its first frame and builds the waypoints and,
  // with rows, the sight rows from blockedSight.
  void Load(const World &w, bool rows = true, const char *name = "tac") {
    ASSERT_NO_FATAL_FAILURE(MakeNavFile(GameDir(), name, SceneText(w)));
    ASSERT_EQ(AAS_LoadMap(name), BOTLIB_ERR_NONE);
    AAS_StartFrame(1);
    ASSERT_TRUE(AAS_Initialized());
    AAS_CreateVisibility(rows ? 0 : 1);
    ASSERT_NE(aasworld->areawaypoints, nullptr);
    TakePrints();
  }
  // The areas of the points a range search wrote.
  static std::vector<int> Range(int area, float range, int maxareas = 32, int flags = kWalk) {
    vector3_t origin, out[32];
    Waypoint(area, origin);
    const int n = AAS_ListAreasInRange(origin, area, range, flags, out, maxareas);
    std::vector<int> areas;
    for (int i = 0; i < n; i++) areas.push_back(AAS_PointAreaNum(out[i]));
    return areas;
  }
  static int Retreat(std::vector<int> spots, int area, float minrange, float dangerrange, int flags = kWalk) {
    vector3_t origin;
    Waypoint(area, origin);
    return AAS_Retreat(spots.data(), static_cast<int>(spots.size()), origin, area, origin, 0, minrange, dangerrange,
                       flags);
  }
  static int Avoid(int area, int dangerarea, float range) {
    vector3_t origin, danger;
    Waypoint(area, origin);
    Waypoint(dangerarea, danger);
    return AAS_AvoidDangerArea(origin, area, danger, 0, range, kWalk);
  }
  static int Hide(int area, const vector3_t enemy, int enemyarea, int srcnum = 0) {
    vector3_t origin;
    Waypoint(area, origin);
    return AAS_NearestHideArea(srcnum, origin, area, 1, enemy, enemyarea, kWalk, 99999, nullptr);
  }
};

// ---------------------------------------------------------------------------
// Areas in range
// ---------------------------------------------------------------------------
TEST_F(NavTacticalTest, RangeListsVisibleWaypointsInFloodOrderAndComesBackToTheStart) {
  struct Case {
    const char *what;
    std::set<std::pair<int, int>> blocked;
    int ladderArea;
    float range;
    int maxareas;
    std::vector<int> expected;
  } cases[] = {
      // The start area is not marked: the flood comes back to it from 2.
      {"all in sight", {}, 0, 200, 32, {2, 1, 3, 4}},
      {"a wider range", {}, 0, 1000, 32, {2, 1, 3, 4, 5, 6}},
      // Area 3 is hidden from the start but the flood goes on through it.
      {"3 out of sight", {{1, 3}}, 0, 200, 32, {2, 1, 4}},
      // A ladder area is passed through, never listed.
      {"2 a ladder", {}, 2, 200, 32, {1, 3, 4}},
      {"capacity 2", {}, 0, 1000, 2, {2, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    blockedSight = c.blocked;
    World w = Row(6);
    if (c.ladderArea) w.cells[c.ladderArea - 1].areaflags = AAS_AREA_LADDER;
    ASSERT_NO_FATAL_FAILURE(Load(w));
    EXPECT_EQ(Range(1, c.range, c.maxareas), c.expected);
    AAS_Shutdown();
    AAS_Setup();
  }
}

TEST_F(NavTacticalTest, RangeWritesNothingBeyondItsCapacity) {
  ASSERT_NO_FATAL_FAILURE(Load(Row(6)));
  vector3_t origin, out[4];
  Waypoint(1, origin);
  for (const int maxareas : {-1, 0, 3}) {
    SCOPED_TRACE(maxareas);
    for (auto &p : out) VectorSet(p, 12345, 12345, 12345);
    const int n = AAS_ListAreasInRange(origin, 1, 1000, kWalk, out, maxareas);
    EXPECT_EQ(n, maxareas > 0 ? maxareas : 0);
    for (int i = n; i < 4; i++) EXPECT_EQ(out[i][0], 12345) << "point " << i;
  }
  // Travel flags without walking reach nothing.
  EXPECT_EQ(AAS_ListAreasInRange(origin, 1, 1000, TRAVELFLAG_SWIM, out, 4), 0);
}

// ---------------------------------------------------------------------------
// Retreat
// ---------------------------------------------------------------------------
TEST_F(NavTacticalTest, RetreatTakesTheFirstAreaBeyondDangerOrElseTheMostDangerFree) {
  // Danger from spot 1 along the row: 0, 64, 128, 192, 256, 320.
  struct Case {
    const char *what;
    float minrange, dangerrange;
    bool expensiveJump;  // a 6000 jump 2 -> 5 listed before the walks
    int slowLink;        // link 4-5 takes 6000
    int disabledArea;
    int expected;
  } cases[] = {
      // 4 is out of the danger range (65535) and 128 from the start.
      {"out of danger range", 100, 150, false, 0, 0, 4},
      // Nothing is out of range or far enough: the largest danger wins.
      {"largest danger", 1000, 1000, false, 0, 0, 6},
      // Beyond 5000 an area is not taken and not passed.
      {"a link over the time limit", 1000, 1000, false, 6000, 0, 4},
      // The jump marks 5 before its time is refused, so the walk 4 -> 5
      // finds it visited and 5 and 6 stay out of reach.
      {"visited before the time limit", 1000, 1000, true, 0, 0, 4},
      // A disabled area is not passed: only 1 (danger 0) is found.
      {"a disabled area", 1000, 1000, false, 0, 3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    World w = Row(6);
    if (c.slowLink) w.links[3].time = c.slowLink;
    if (c.expensiveJump) w.links.insert(w.links.begin(), {2, 5, 6000, true, 5});
    if (c.disabledArea) w.cells[c.disabledArea - 1].areaflags = AAS_AREA_DISABLED;
    ASSERT_NO_FATAL_FAILURE(Load(w));
    EXPECT_EQ(Retreat({1}, 2, c.minrange, c.dangerrange), c.expected);
    AAS_Shutdown();
    AAS_Setup();
  }
}

TEST_F(NavTacticalTest, DangerSpotsOutsideTheWorldAreIgnoredAndRepeatsQueuedOnce) {
  ASSERT_NO_FATAL_FAILURE(Load(Row(6)));
  // Far more spots than areas: the queue holds one entry per area.
  std::vector<int> spots = {-5, 0, 99999};
  for (int i = 0; i < 200; i++) spots.push_back(1);
  EXPECT_EQ(Retreat(spots, 2, 100, 150), 4);
  const int expected[] = {0xFFFF, 0, 64, 128, 0xFFFF, 0xFFFF, 0xFFFF};
  for (int a = 0; a <= 6; a++) EXPECT_EQ(AAS_DangerValue(a), expected[a]) << "area " << a;
  // No spot at all: every area is out of danger; none is far enough, and
  // the first found (1) keeps the largest danger.
  EXPECT_EQ(Retreat({}, 2, 1000, 150), 1);
}

// ---------------------------------------------------------------------------
// Danger-avoiding
// ---------------------------------------------------------------------------
TEST_F(NavTacticalTest, AvoidingDangerTakesAQuickAreaAtOnceOrElseTheQuickestFound) {
  // From 3 with the danger at 3's waypoint and range 100: areas 1 and 5
  // (128 away) qualify, 2 and 4 (64 away) do not.
  struct Case {
    const char *what;
    int left, right;  // link times toward 1 and toward 5
    int expected;
  } cases[] = {
      // 1 is reached first, in 232 <= 999: taken at once.
      {"quick", 100, 100, 1},
      // 1 in 2432, then 5 in 2032: the quicker one wins.
      {"the later one quicker", 1200, 1000, 5},
      // 1 in 2032 first; 5 in 2432 is slower.
      {"the first one quicker", 1000, 1200, 1},
      // Both over 5000.
      {"too far", 3000, 3000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    World w = Row(5);
    w.links[0].time = w.links[1].time = c.left;
    w.links[2].time = w.links[3].time = c.right;
    ASSERT_NO_FATAL_FAILURE(Load(w));
    EXPECT_EQ(Avoid(3, 3, 100), c.expected);
    AAS_Shutdown();
    AAS_Setup();
  }
}

// ---------------------------------------------------------------------------
// Hiding
// ---------------------------------------------------------------------------
TEST_F(NavTacticalTest, HideFindsTheNearestAreaOutOfTheEnemysSight) {
  struct Case {
    const char *what;
    vector3_t enemy;
    int enemyarea;
    std::set<std::pair<int, int>> blocked;
    std::set<int> hidden;
    int expected;
  } cases[] = {
      // The enemy at 1 sees 1-4; 5 is the first area its rows rule out and
      // the game confirms hidden.
      {"the first hidden area", {32, 32, 1}, 1, {{1, 5}, {1, 6}}, {5}, 5},
      // The game still sees 5, so the search goes on to 6.
      {"the game sees the first", {32, 32, 1}, 1, {{1, 5}, {1, 6}}, {6}, 6},
      {"the game sees everything", {32, 32, 1}, 1, {{1, 5}, {1, 6}}, {}, 0},
      // The enemy within 32 units of the bot: no path test, 1 is nearer
      // than 6.
      {"enemy within 32", {150, 32, 1}, 3, {{3, 1}, {3, 6}}, {1, 6}, 1},
      // The enemy 41 units away: the way to 2 passes 28 units from it and
      // is refused, so 6 is found by the other side.
      {"path past the enemy", {130, 60, 1}, 3, {{3, 1}, {3, 6}}, {1, 6}, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    blockedSight = c.blocked;
    gameHidden = c.hidden;
    ASSERT_NO_FATAL_FAILURE(Load(Row(6)));
    gameAsked.clear();
    EXPECT_EQ(Hide(3, c.enemy, c.enemyarea, -1), c.expected);
    // The game is asked once for the bot's own position and at most once
    // per area.
    std::set<int> once;
    for (size_t i = 1; i < gameAsked.size(); i++) EXPECT_TRUE(once.insert(gameAsked[i]).second) << gameAsked[i];
    AAS_Shutdown();
    AAS_Setup();
  }
}

TEST_F(NavTacticalTest, HideSearchesShareABudgetPerFrame) {
  // Enemy area 0: the game is asked about every area with a row; it
  // hides only 6. Each search from 3 expands 12 reachabilities (the start
  // area is entered again from 2 and 4): 250 searches fit in 3000.
  gameHidden = {6};
  ASSERT_NO_FATAL_FAILURE(Load(Row(6)));
  const vector3_t enemy = {150, 32, 1};
  for (int i = 0; i < 250; i++) ASSERT_EQ(Hide(3, enemy, 0, i == 0 ? -1 : 0), 6) << "search " << i;
  EXPECT_EQ(Hide(3, enemy, 0), 0);
  // A negative entity number starts the count again.
  EXPECT_EQ(Hide(3, enemy, 0, ~0), 6);
  for (int i = 0; i < 249; i++) Hide(3, enemy, 0);
  EXPECT_EQ(Hide(3, enemy, 0), 0);
  // So does the next navigation frame.
  AAS_StartFrame(2);
  EXPECT_EQ(Hide(3, enemy, 0), 6);
}

TEST_F(NavTacticalTest, HideAvoidsAreasHoldingAnotherSolidEntity) {
  // As "enemy within 32" above: 1 (232) is nearer than 6 (353), until a
  // solid entity other than the bot stands in 1 (+1000).
  blockedSight = {{3, 1}, {3, 6}};
  gameHidden = {1, 6};
  ASSERT_NO_FATAL_FAILURE(Load(Row(6)));
  aasentitystate_t s;
  memset(&s, 0, sizeof(s));
  VectorSet(s.origin, 32, 32, 30);
  VectorSet(s.mins, -8, -8, -8);
  VectorSet(s.maxs, 8, 8, 8);
  s.solid = SOLID_BBOX;
  s.type = 1;
  ASSERT_EQ(AAS_UpdateEntity(5, &s), BOTLIB_ERR_NONE);
  ASSERT_TRUE(AAS_IsEntityInArea(-1, -1, 1));
  const vector3_t enemy = {150, 32, 1};
  EXPECT_EQ(Hide(3, enemy, 3, ~0), 6);
  // The bot itself (entity 5) does not count.
  EXPECT_EQ(Hide(3, enemy, 3, ~5), 1);
}

// ---------------------------------------------------------------------------
// Alternative route goals
// ---------------------------------------------------------------------------
// A ring of eight areas around the centre cell: the start 4 (left) and
// the goal 5 (right) are joined over the top (1-2-3, links of 100) and
// the bottom (6-7-8, links of 150); 2 and 7 are portal areas. Area 9, the
// centre, hangs from 7 alone.
World Ring(int centreContents) {
  World w;
  w.cells = {{0, 0}, {1, 0, AAS_CONTENTS_CLUSTERPORTAL}, {2, 0}, {0, 1}, {2, 1}, {0, 2},
             {1, 2, AAS_CONTENTS_CLUSTERPORTAL}, {2, 2}, {1, 1, centreContents}};
  w.links = {{4, 1, 100}, {1, 2, 100}, {2, 3, 100}, {3, 5, 100}, {4, 6, 150},
             {6, 7, 150}, {7, 8, 150}, {8, 5, 150}, {7, 9, 150}};
  return w;
}

TEST_F(NavTacticalTest, AlternativeRoutesGoThroughPortalGroupsThatLeadAround) {
  struct Case {
    const char *what;
    int centreContents;
    int maxgoals;
    std::vector<int> expected;
  } cases[] = {
      {"top and bottom", 0, 4, {2, 7}},
      {"the first only", 0, 1, {2}},
      // The centre joins 2 and 7 into one group by their faces; the centre
      // is its middle, and both its routes leave through 7.
      {"one group through a dead end", AAS_CONTENTS_CLUSTERPORTAL, 4, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Load(Ring(c.centreContents)));
    const vector3_t start = {32, 96, 1}, goal = {160, 96, 1};
    aasaltgoal_t goals[4];
    memset(goals, 0xAB, sizeof(goals));
    const int n = AAS_AlternativeRouteGoals(start, goal, kWalk, goals, c.maxgoals, 0);
    std::vector<int> areas;
    for (int i = 0; i < n; i++) areas.push_back(goals[i].areanum);
    EXPECT_EQ(areas, c.expected);
    const int direct = AAS_AreaTravelTimeToGoalArea(4, start, 5, kWalk);
    for (int i = 0; i < n; i++) {
      const aasaltgoal_t &g = goals[i];
      EXPECT_EQ(g.origin[0], aasworld->areawaypoints[g.areanum][0]);
      EXPECT_EQ(g.origin[1], aasworld->areawaypoints[g.areanum][1]);
      EXPECT_EQ(g.starttraveltime, AAS_AreaTravelTimeToGoalArea(4, start, g.areanum, kWalk));
      EXPECT_EQ(g.goaltraveltime, AAS_AreaTravelTimeToGoalArea(g.areanum, nullptr, 5, kWalk));
      EXPECT_EQ(g.extratraveltime, (g.starttraveltime + g.goaltraveltime - direct) & 0xFFFF);
    }
    if (n == 2) {
      // The bottom is the detour. The top lies on the direct route; its two
      // halves count their crossings apart and come to a little less than
      // the direct time, which wraps below 65536.
      EXPECT_GT(static_cast<short>(goals[1].extratraveltime), 100);
      EXPECT_LT(static_cast<short>(goals[0].extratraveltime), 0);
      EXPECT_GT(goals[0].extratraveltime, 65000);
    }
    for (int i = n; i < 4; i++) EXPECT_EQ(goals[i].areanum, static_cast<int>(0xABABABAB)) << "goal " << i;
    EXPECT_EQ(AAS_AlternativeRouteGoals(start, goal, kWalk, goals, 0, 0), 0);
    AAS_Shutdown();
    AAS_Setup();
  }
}

TEST_F(NavTacticalTest, AlternativeRoutesNeedAStartAndAGoalInTheWorld) {
  ASSERT_NO_FATAL_FAILURE(Load(Ring(0)));
  aasaltgoal_t goals[4];
  const vector3_t start = {32, 96, 1}, goal = {160, 96, 1}, outside = {1000, 1000, 1000};
  // A goal point just below the world is found 30 units up.
  const vector3_t lowgoal = {160, 96, -20};
  EXPECT_EQ(AAS_AlternativeRouteGoals(outside, goal, kWalk, goals, 4, 0), 0);
  EXPECT_EQ(AAS_AlternativeRouteGoals(start, outside, kWalk, goals, 4, 0), 0);
  EXPECT_EQ(AAS_AlternativeRouteGoals(start, lowgoal, kWalk, goals, 4, 0), 2);
}

// ---------------------------------------------------------------------------
// Safeguards
// ---------------------------------------------------------------------------
TEST_F(NavTacticalTest, SearchesAnswerNothingForBadAreasAndBeforeRouting) {
  ASSERT_NO_FATAL_FAILURE(MakeNavFile(GameDir(), "tac", SceneText(Ring(0))));
  ASSERT_EQ(AAS_LoadMap("tac"), BOTLIB_ERR_NONE);
  vector3_t origin = {32, 96, 1}, out[4];
  int spots[] = {1};
  aasaltgoal_t goals[4];
  // Loaded, routing not set up yet.
  EXPECT_EQ(AAS_ListAreasInRange(origin, 4, 1000, kWalk, out, 4), 0);
  EXPECT_EQ(AAS_Retreat(spots, 1, origin, 4, origin, 0, 0, 100, kWalk), 0);
  EXPECT_EQ(AAS_AvoidDangerArea(origin, 4, origin, 0, 10, kWalk), 0);
  EXPECT_EQ(AAS_NearestHideArea(0, origin, 4, 1, origin, 1, kWalk, 99999, nullptr), 0);
  EXPECT_EQ(AAS_AlternativeRouteGoals(origin, origin, kWalk, goals, 4, 0), 0);

  AAS_StartFrame(1);
  AAS_CreateVisibility(0);
  for (const int bad : {-1, 0, 10, 99999}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(AAS_ListAreasInRange(origin, bad, 1000, kWalk, out, 4), 0);
    EXPECT_EQ(AAS_Retreat(spots, 1, origin, bad, origin, 0, 0, 100, kWalk), 0);
    EXPECT_EQ(AAS_AvoidDangerArea(origin, bad, origin, 0, 10, kWalk), 0);
    EXPECT_EQ(AAS_NearestHideArea(~0, origin, bad, 1, origin, 1, kWalk, 99999, nullptr), 0);
  }
  // Positions the game module left out.
  EXPECT_EQ(AAS_ListAreasInRange(nullptr, 4, 1000, kWalk, out, 4), 0);
  EXPECT_EQ(AAS_Retreat(spots, 1, nullptr, 4, nullptr, 0, 0, 100, kWalk), 0);
  EXPECT_EQ(AAS_AvoidDangerArea(origin, 4, nullptr, 0, 10, kWalk), 0);
  EXPECT_EQ(AAS_NearestHideArea(~0, origin, 4, 1, nullptr, 1, kWalk, 99999, nullptr), 0);
  EXPECT_EQ(AAS_AlternativeRouteGoals(nullptr, origin, kWalk, goals, 4, 0), 0);
  // A bad enemy area is taken as none: the game alone judges, and hides 2.
  gameHidden = {2};
  EXPECT_EQ(AAS_NearestHideArea(~0, origin, 4, 1, origin, 99999, kWalk, 99999, nullptr), 2);
}

TEST_F(NavTacticalTest, WithoutSightRowsOnlyTheRangeSearchAnswers) {
  ASSERT_NO_FATAL_FAILURE(Load(Row(6), false));
  gameHidden = {1, 2, 3, 4, 5, 6};
  vector3_t origin, enemy = {32, 32, 1};
  Waypoint(3, origin);
  EXPECT_EQ(Retreat({1}, 2, 100, 150), 0);
  EXPECT_EQ(Avoid(3, 3, 100), 0);
  EXPECT_EQ(Hide(3, enemy, 1, -1), 0);
  // Without rows every area counts as visible.
  EXPECT_EQ(Range(1, 200), (std::vector<int>{2, 1, 3, 4}));
}

TEST_F(NavTacticalTest, AWorldWithMoreAreasGetsNewWorkingArrays) {
  ASSERT_NO_FATAL_FAILURE(Load(Row(3), true, "small"));
  EXPECT_EQ(Range(1, 1000), (std::vector<int>{2, 1, 3}));
  ASSERT_NO_FATAL_FAILURE(Load(Row(12), true, "large"));
  EXPECT_EQ(Range(11, 100), (std::vector<int>{10, 12, 11}));
  EXPECT_EQ(Retreat({12}, 10, 100, 150), 8);
}

// ---------------------------------------------------------------------------
// Attack spot within range
// ---------------------------------------------------------------------------
// The areas the game is asked about, and those it says an attack can be
// made from.
std::set<int> attackFrom;
std::vector<int> attackAsked;

int CheckAttackAtPos(int, int, int w3, int, int) {
  const float *pos = BotWordArgument<const float *>(w3);
  const int area = AAS_PointAreaNum(pos);
  attackAsked.push_back(area);
  return attackFrom.count(area) ? 1 : 0;
}

class NavAttackSpotTest : public NavTacticalTest {
 protected:
  void SetUp() override {
    NavTacticalTest::SetUp();
    attackFrom.clear();
    attackAsked.clear();
    botimport.BotCheckAttackAtPos = CheckAttackAtPos;
  }
  // Puts entity ent in the middle of area, 29 units above the floor.
  static void Place(int ent, int area) {
    aasentitystate_t st;
    memset(&st, 0, sizeof(st));
    VectorSet(st.origin, 64 * (area - 1) + 32, 32, 30);
    VectorSet(st.mins, -8, -8, -8);
    VectorSet(st.maxs, 8, 8, 8);
    st.solid = SOLID_BBOX;
    st.type = 1;
    ASSERT_EQ(AAS_UpdateEntity(ent, &st), BOTLIB_ERR_NONE);
  }
  // A new navigation frame with the searcher (1), the range entity (2) and
  // the enemy (3) in their areas; the search's answer and written point.
  int Attack(int srcarea, int rangearea, int enemyarea, float rangedist, float *out) {
    AAS_StartFrame(++frametime);
    Place(1, srcarea);
    Place(2, rangearea);
    Place(3, enemyarea);
    return AAS_FindAttackSpotWithinRange(1, 2, 3, rangedist, kWalk, out);
  }
  float frametime = 1;
};

TEST_F(NavAttackSpotTest, TakesTheQuickestAttackSpotInRangeThatTheEnemySees) {
  // Searcher in 1, range entity in 4, enemy in 6: within 100 of the range
  // entity lie 3, 4 and 5 (2 and 6 are 128 away).
  struct Case {
    const char *what;
    std::set<std::pair<int, int>> blocked;
    std::set<int> attack;
    int expected;
    std::multiset<int> asked;
  } cases[] = {
      {"all can attack: the nearest to the searcher", {}, {3, 4, 5}, 3, {4, 3}},
      {"the game refuses 3", {}, {4, 5}, 4, {4, 3}},
      // Areas the enemy's area does not see are never asked about.
      {"3 and 4 out of the enemy's sight", {{6, 3}, {6, 4}}, {3, 4, 5}, 5, {5}},
      {"nowhere to attack from", {}, {}, 0, {4, 3, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    blockedSight = c.blocked;
    attackFrom = c.attack;
    attackAsked.clear();
    ASSERT_NO_FATAL_FAILURE(Load(Row(6)));
    vector3_t out = {12345, 12345, 12345};
    EXPECT_EQ(Attack(1, 4, 6, 100, out), c.expected);
    EXPECT_EQ(std::multiset<int>(attackAsked.begin(), attackAsked.end()), c.asked);
    if (c.expected) {
      vector3_t wp;
      Waypoint(c.expected, wp);
      EXPECT_TRUE(VectorCompare(out, wp));
    } else {
      EXPECT_EQ(out[0], 12345);
    }
    AAS_Shutdown();
    AAS_Setup();
  }
}

TEST_F(NavAttackSpotTest, StopsAfterTwoHundredExpansionsAndRunsOncePerFrame) {
  // The range entity in 1 of a long row, everything in range and in sight:
  // each area costs 1 and its game check 10, so 19 areas are judged
  // (18 x 11 = 198 still goes on, 19 x 11 = 209 stops).
  ASSERT_NO_FATAL_FAILURE(Load(Row(30)));
  const struct {
    int attackArea;
    int expected;
  } cases[] = {{19, 19}, {20, 0}, {25, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.attackArea);
    attackFrom = {c.attackArea};
    attackAsked.clear();
    vector3_t out;
    EXPECT_EQ(Attack(30, 1, 30, 99999, out), c.expected);
    EXPECT_EQ(attackAsked.size(), 19u);
  }
  // Areas out of the enemy's sight cost 1: with 1 to 10 hidden from the
  // enemy's area the first check is at 11, and 11 + 17 x 11 = 198 still
  // goes on, so 18 areas are asked about (11 to 28).
  for (int k = 1; k <= 10; k++) blockedSight.insert({30, k});
  ASSERT_NO_FATAL_FAILURE(Load(Row(30)));
  attackFrom = {28};
  attackAsked.clear();
  vector3_t out;
  EXPECT_EQ(Attack(30, 1, 30, 99999, out), 28);
  EXPECT_EQ(attackAsked.size(), 18u);

  // A second search in the same navigation frame answers 0 at once.
  attackAsked.clear();
  EXPECT_EQ(AAS_FindAttackSpotWithinRange(1, 2, 3, 99999, kWalk, out), 0);
  EXPECT_TRUE(attackAsked.empty());
}

TEST_F(NavAttackSpotTest, AnswersNothingWithoutRowsOrAreas) {
  ASSERT_NO_FATAL_FAILURE(Load(Row(6), false));
  attackFrom = {1, 2, 3, 4, 5, 6};
  vector3_t out;
  EXPECT_EQ(Attack(1, 4, 6, 100, out), 0);
  ASSERT_NO_FATAL_FAILURE(Load(Row(6)));
  EXPECT_EQ(Attack(1, 4, 6, 100, nullptr), 0);
  // A range entity outside the world has no area.
  AAS_StartFrame(++frametime);
  Place(1, 1);
  Place(3, 6);
  aasentitystate_t st;
  memset(&st, 0, sizeof(st));
  VectorSet(st.origin, 5000, 5000, 5000);
  st.solid = SOLID_BBOX;
  st.type = 1;
  ASSERT_EQ(AAS_UpdateEntity(2, &st), BOTLIB_ERR_NONE);
  EXPECT_EQ(AAS_FindAttackSpotWithinRange(1, 2, 3, 100, kWalk, out), 0);
  EXPECT_TRUE(attackAsked.empty());
}

// ---------------------------------------------------------------------------
// First visible point of a route
// ---------------------------------------------------------------------------
TEST_F(NavTacticalTest, FirstVisiblePointOfARoute) {
  // From area 1's waypoint to area 6's along the row; the links lie at
  // x = 64 k between areas k and k + 1.
  struct Case {
    const char *what;
    std::set<std::pair<int, int>> blocked;
    int destarea;
    int travelflags;
    int answer;
    float x;  // of the written point
  } cases[] = {
      {"the areas see each other", {}, 6, kWalk, 1, 32},
      {"the same area", {{1, 6}}, 1, kWalk, 1, 32},
      // 2 does not see 6, 3 does: the end of the step into 3.
      {"seen from the second step on", {{1, 6}, {2, 6}}, 6, kWalk, 1, 128},
      // Nothing on the way sees 6: the point reached when the next step
      // enters 6 (the end of the step into 5).
      {"seen only from the goal", {{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}}, 6, kWalk, 1, 256},
      {"no route", {{1, 6}}, 6, TRAVELFLAG_SWIM, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    blockedSight = c.blocked;
    ASSERT_NO_FATAL_FAILURE(Load(Row(6)));
    vector3_t src, dest, out = {-1, -1, -1};
    Waypoint(1, src);
    Waypoint(c.destarea, dest);
    EXPECT_EQ(AAS_GetRouteFirstVisPos(src, dest, c.travelflags, out), c.answer);
    if (c.answer) {
      EXPECT_EQ(out[0], c.x);
      EXPECT_EQ(out[1], 32);
    } else {
      EXPECT_EQ(out[0], -1);
    }
    AAS_Shutdown();
    AAS_Setup();
  }
}

TEST_F(NavTacticalTest, FirstVisiblePointFollowsAtMostTwoHundredSteps) {
  // In a row of 202 areas only the last one sees itself. From area 2 the
  // step into 202 is the 200th and the answer is where the step into 201
  // ends (x = 64 x 200); from area 1 it would be the 201st.
  constexpr int n = 202;
  for (int k = 1; k < n; k++) blockedSight.insert({k, n});
  ASSERT_NO_FATAL_FAILURE(Load(Row(n, 10)));
  const struct {
    int srcarea;
    int answer;
    float x;
  } cases[] = {{2, 1, 64 * 200}, {1, 0, -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.srcarea);
    vector3_t src, dest, out = {-1, -1, -1};
    Waypoint(c.srcarea, src);
    Waypoint(n, dest);
    EXPECT_EQ(AAS_GetRouteFirstVisPos(src, dest, kWalk, out), c.answer);
    EXPECT_EQ(out[0], c.x);
  }
}

TEST_F(NavTacticalTest, FirstVisiblePointNeedsBothAreas) {
  ASSERT_NO_FATAL_FAILURE(Load(Row(6), false));
  vector3_t src, dest, out = {-1, -1, -1};
  Waypoint(1, src);
  Waypoint(6, dest);
  // Without rows the start point is the answer.
  EXPECT_EQ(AAS_GetRouteFirstVisPos(src, dest, kWalk, out), 1);
  EXPECT_TRUE(VectorCompare(out, src));
  const vector3_t outside = {5000, 5000, 5000};
  VectorSet(out, -1, -1, -1);
  EXPECT_EQ(AAS_GetRouteFirstVisPos(src, outside, kWalk, out), 0);
  EXPECT_EQ(AAS_GetRouteFirstVisPos(outside, dest, kWalk, out), 0);
  EXPECT_EQ(out[0], -1);
}

// ---------------------------------------------------------------------------
// Random goal area
// ---------------------------------------------------------------------------
TEST_F(NavTacticalTest, RandomGoalAreasAreReachableAndStandOnTheirGround) {
  // 1 - 2 - 3 walk, 4 a liquid area off 3, 5 and 6 out of reach.
  World w = Row(6);
  w.links = {{1, 2, 100}, {2, 3, 100}, {3, 4, 100}, {5, 6, 100}};
  w.cells[3].contents = AAS_CONTENTS_WATER;
  w.cells[3].areaflags = AAS_AREA_LIQUID;
  ASSERT_NO_FATAL_FAILURE(Load(w));
  botimport.PointContents = [](const vector3_t) { return 0; };
  std::set<int> found;
  for (unsigned seed = 1; seed <= 40; seed++) {
    srand(seed);
    int area = 0;
    vector3_t origin;
    ASSERT_EQ(AAS_RandomGoalArea(1, kWalk | TRAVELFLAG_WATER, &area, origin), 1);
    found.insert(area);
    vector3_t center;
    VectorCopy(aasworld->areas[area].center, center);
    if (area == 4) {
      // A liquid area is taken with its centre.
      EXPECT_TRUE(VectorCompare(origin, center));
    } else {
      // Others with the point a crouching box drops to, in the same area.
      EXPECT_EQ(origin[0], center[0]);
      EXPECT_EQ(origin[1], center[1]);
      EXPECT_LT(origin[2], center[2]);
      EXPECT_EQ(AAS_PointAreaNum(origin), area);
    }
  }
  EXPECT_EQ(found, (std::set<int>{1, 2, 3, 4}));
  // Without the water flag the liquid area is out of reach.
  found.clear();
  for (unsigned seed = 1; seed <= 40; seed++) {
    srand(seed);
    int area = 0;
    vector3_t origin;
    ASSERT_EQ(AAS_RandomGoalArea(1, kWalk, &area, origin), 1);
    found.insert(area);
  }
  EXPECT_EQ(found, (std::set<int>{1, 2, 3}));
  // Bad areas and missing outputs.
  int area = -7;
  vector3_t origin;
  for (const int bad : {-1, 0, 7, 99999}) EXPECT_EQ(AAS_RandomGoalArea(bad, kWalk, &area, origin), 0);
  EXPECT_EQ(AAS_RandomGoalArea(1, kWalk, nullptr, origin), 0);
  EXPECT_EQ(AAS_RandomGoalArea(1, kWalk, &area, nullptr), 0);
  EXPECT_EQ(area, -7);
}

}  // namespace

// ---------------------------------------------------------------------------
// The test hook
// ---------------------------------------------------------------------------
namespace {

// Polygons the hook draws: per colour, the areas whose ground faces they
// are (found from the polygon's middle, half a unit up).
std::map<int, std::set<int>> drawn;

void DrawPolygon(int color, int count, const float *points) {
  vector3_t mid = {0, 0, 0};
  for (int i = 0; i < count; i++) VectorAdd(mid, &points[3 * i], mid);
  VectorScale(mid, 1.0f / count, mid);
  mid[2] += 0.5f;
  drawn[color].insert(AAS_PointAreaNum(mid));
}
int lineHandles;
int LineCreate() { return ++lineHandles; }
void LineDelete(int) {}
void LineShow(int, const vector3_t, const vector3_t, int) {}
void PolygonDeletePointer(debug_polygon_t *) {}

class NavTestHookTest : public NavTacticalTest {
 protected:
  void SetUp() override {
    NavTacticalTest::SetUp();
    drawn.clear();
    botimport.DrawPolygon = DrawPolygon;
    botimport.DebugLineCreate = LineCreate;
    botimport.DebugLineDelete = LineDelete;
    botimport.DebugLineShow = LineShow;
    botimport.DebugPolygonDeletePointer = PolygonDeletePointer;
  }
};

TEST_F(NavTestHookTest, AreaLinesOnceTravelTimeEveryCall) {
  vector3_t origin = {32, 32, 1}, angles = {0, 0, 0};
  LibVarSet("bot_highlightarea", "2");
  // Without a navigation file the hook does nothing.
  EXPECT_EQ(BotExportTest(1, "", origin, angles), 0);
  EXPECT_EQ(TakePrints(), "");

  World w = Row(6);
  w.cells[3].contents = AAS_CONTENTS_WATER | AAS_CONTENTS_DONOTENTER;
  w.cells[3].areaflags = AAS_AREA_LIQUID;
  ASSERT_NO_FATAL_FAILURE(Load(w));
  // Flag 1: area 2 becomes the goal.
  EXPECT_EQ(BotExportTest(1, "", origin, angles), 0);
  EXPECT_NE(TakePrints().find("1:new goal 32.0 32.0 1.0 area 2\n"), std::string::npos);

  LibVarSet("bot_highlightarea", "4");
  const int time = AAS_AreaTravelTimeToGoalArea(4, origin, 2, 0x13C0FBE);
  const int rocket = AAS_AreaTravelTimeToGoalArea(4, origin, 2, 0x13C0FBE | TRAVELFLAG_ROCKETJUMP);
  EXPECT_EQ(BotExportTest(0, "", origin, angles), 0);
  const std::string expected = "1:\rtravel time to goal (2) = " + std::to_string(time) +
                               "  1:origin = 32.000000, 32.000000, 1.000000\n"
                               "1:new area 4, cluster 1, presence type 6\n"
                               "1:liquid area\n"
                               "1:area contents: 1:water 1:do not enter 1:\n"
                               "1:area flags: 1:grounded 1:liquid 1:\n"
                               "1:travel time to goal (2) = " +
                               std::to_string(rocket) +
                               "\n"
                               // The route's next step (4 -> 3) is new.
                               "1:Travel Type: 1:\n";
  EXPECT_EQ(TakePrints(), expected);
  // Still in area 4: only the travel time again.
  EXPECT_EQ(BotExportTest(0, "", origin, angles), 0);
  EXPECT_EQ(TakePrints(), "1:\rtravel time to goal (2) = " + std::to_string(time) + "  ");

  // What is drawn: the current area, or every area (flag 8), leaving out
  // disabled ones with flag 16; ground faces only with flag 4; and the
  // route's next step, whose destination area 3 is drawn in colour 5.
  aasworld->areasettings[5].areaflags |= AAS_AREA_DISABLED;
  const struct {
    int flags;
    std::set<int> areas;
  } draws[] = {{4, {4}}, {4 | 8, {1, 2, 3, 4, 5, 6}}, {4 | 8 | 16, {1, 2, 3, 4, 6}}};
  for (const auto &d : draws) {
    SCOPED_TRACE(d.flags);
    drawn.clear();
    BotExportTest(d.flags, "", origin, angles);
    EXPECT_EQ(drawn, (std::map<int, std::set<int>>{{1, d.areas}, {5, {3}}}));
  }
  TakePrints();
}

TEST_F(NavTestHookTest, TheHidePositionTestSetsTheEnemyAndSearches) {
  // The enemy stands in area 3 and sees 2, 4 and 5 by the sight rows; of
  // the two areas the rows hide, the game says only 6 is hidden.
  blockedSight = {{3, 1}, {3, 6}};
  gameHidden = {6};
  ASSERT_NO_FATAL_FAILURE(Load(Row(6)));
  LibVarSet("bot_testhidepos", "1");
  vector3_t origin = {160, 32, 1}, angles = {0, 0, 0};
  gameAsked.clear();
  EXPECT_EQ(BotExportTest(1, "", origin, angles), 0);
  EXPECT_EQ(TakePrints(), "1:new enemy position 160.0 32.0 1.0 area 3\n");
  // The bot's own position (area 3) is asked first, then the two areas
  // the rows hide, once each.
  EXPECT_EQ(std::multiset<int>(gameAsked.begin(), gameAsked.end()), (std::multiset<int>{1, 3, 6}));
  // The current and the enemy's area (both 3), and the hide area 6.
  EXPECT_EQ(drawn, (std::map<int, std::set<int>>{{1, {3}}, {2, {3}}, {4, {6}}}));
}

}  // namespace
