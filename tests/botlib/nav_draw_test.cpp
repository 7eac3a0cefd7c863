// Debug drawing checked against an import table that records every line
// and polygon it is asked to show: arrows and crosses by their exact
// points, face polygons by their orientation and point order, the
// reachability display with its predicted jumps, the stepping display of an
// area's reachabilities, and the range errors of all of them.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/nav/nav_draw.h"
#include "botlib/nav/nav_reach.h"
#include "botlib_fixture.h"
#include "nav_fixture.h"

namespace {

struct Shown {
  bool polygon;
  int color;
  std::vector<std::vector<float>> points;
};

std::vector<Shown> shown;
int creates, deletes, nextLine;

int RecordCreate() {
  creates++;
  return ++nextLine;
}
void RecordDelete(int) { deletes++; }
void RecordShow(int, const vector3_t start, const vector3_t end, int color) {
  shown.push_back({false, color, {{start[0], start[1], start[2]}, {end[0], end[1], end[2]}}});
}
void RecordPolygon(int color, int count, const float *points) {
  Shown s{true, color, {}};
  for (int i = 0; i < count; i++) s.points.push_back({points[3 * i], points[3 * i + 1], points[3 * i + 2]});
  shown.push_back(s);
}
void RecordPolygonDelete(debug_polygon_t *) {}

// Points rounded to hundredths, so that expectations are written as text.
std::string Text(const Shown &s) {
  std::string t = (s.polygon ? "poly c" : "line c") + std::to_string(s.color);
  char p[64];
  for (const auto &v : s.points) {
    snprintf(p, sizeof(p), " (%g %g %g)", std::round(v[0] * 100) / 100 + 0.0f, std::round(v[1] * 100) / 100 + 0.0f,
             std::round(v[2] * 100) / 100 + 0.0f);
    t += p;
  }
  return t;
}

std::vector<std::string> Texts() {
  std::vector<std::string> out;
  for (const Shown &s : shown) out.push_back(Text(s));
  return out;
}

// The ground is the plane z = 0 in origin space; everything above is open.
void FloorTrace(bot_trace_t *trace, const vector3_t start, const vector3_t, const vector3_t, const vector3_t end,
                int, int) {
  memset(trace, 0, sizeof(*trace));
  trace->fraction = 1;
  trace->entityNum = ENTITYNUM_NONE;
  VectorCopy(end, trace->endPos);
  if (start[2] < 0) {
    trace->startSolid = trace->allSolid = 1;
    trace->fraction = 0;
    VectorCopy(start, trace->endPos);
    trace->entityNum = 1022;
    return;
  }
  if (end[2] >= 0) return;
  const float f = (start[2] - 1.0f / 32) / (start[2] - end[2]);
  trace->fraction = f < 0 ? 0 : f;
  for (int k = 0; k < 3; k++) trace->endPos[k] = start[k] + (end[k] - start[k]) * trace->fraction;
  trace->plane.normal[2] = 1;
  trace->entityNum = 1022;
}

int NoContents(const vector3_t) { return 0; }

// Two rooms side by side and a third on top of the second; every area
// sees the others through shared faces.
const char *kScene = R"({"checksum": "any", "areas": [
  {"mins": [0,0,0], "maxs": [256,256,64]},
  {"mins": [256,0,0], "maxs": [512,256,64]},
  {"mins": [256,0,64], "maxs": [512,256,128]}],
  "reachability": [
  {"from": 1, "to": 2, "type": 2, "time": 11, "start": [250,128,0], "end": [262,128,0]},
  {"from": 1, "to": 3, "type": 4, "time": 12, "start": [250,100,0], "end": [262,100,64]},
  {"from": 2, "to": 1, "type": 2, "time": 21, "start": [262,50,0], "end": [250,50,0]}]})";

class NavDrawTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    botimport.Trace = FloorTrace;
    botimport.PointContents = NoContents;
    botimport.DebugLineCreate = RecordCreate;
    botimport.DebugLineDelete = RecordDelete;
    botimport.DebugLineShow = RecordShow;
    botimport.DrawPolygon = RecordPolygon;
    botimport.DebugPolygonDeletePointer = RecordPolygonDelete;
    AAS_Setup();
    MakeNavFile(GameDir(), "draw", kScene);
    ASSERT_EQ(AAS_LoadMap("draw"), BOTLIB_ERR_NONE);
    Reset();
  }
  void TearDown() override {
    AAS_ClearShownDebugLines();
    AAS_Shutdown();
    TakePrints();
    BotlibTest::TearDown();
  }
  // An empty pool and nothing recorded.
  void Reset() {
    AAS_ClearShownDebugLines();
    shown.clear();
    creates = deletes = 0;
    TakePrints();
  }
};

// The normal of a polygon by the right-hand rule over its point order.
std::vector<float> Normal(const std::vector<std::vector<float>> &p) {
  std::vector<float> n(3, 0);
  for (size_t i = 0; i < p.size(); i++) {
    const auto &a = p[i];
    const auto &b = p[(i + 1) % p.size()];
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  return n;
}

TEST_F(NavDrawTest, ArrowsCrossesAndBoxes) {
  struct Case {
    const char *name;
    void (*draw)();
    std::vector<std::string> lines;
  } cases[] = {
      {"arrow along x: the head lies in the ground plane",
       [] {
         const vector3_t s = {0, 0, 0}, e = {100, 0, 0};
         AAS_DrawArrow(s, e, 1, 2);
       },
       {"line c1 (0 0 0) (100 0 0)", "line c2 (94 -6 0) (100 0 0)", "line c2 (94 6 0) (100 0 0)"}},
      {"arrow straight up: the head lies along x",
       [] {
         const vector3_t s = {0, 0, 0}, e = {0, 0, 50};
         AAS_DrawArrow(s, e, 3, 4);
       },
       {"line c3 (0 0 0) (0 0 50)", "line c4 (6 0 44) (0 0 50)", "line c4 (-6 0 44) (0 0 50)"}},
      {"arrow straight down",
       [] {
         const vector3_t s = {0, 0, 50}, e = {0, 0, 0};
         AAS_DrawArrow(s, e, 3, 4);
       },
       {"line c3 (0 0 50) (0 0 0)", "line c4 (6 0 6) (0 0 0)", "line c4 (-6 0 6) (0 0 0)"}},
      {"cross along x, y, z",
       [] {
         const vector3_t o = {10, 20, 30};
         AAS_DrawCross(o, 4, 5);
       },
       {"line c5 (6 20 30) (14 20 30)", "line c5 (10 16 30) (10 24 30)", "line c5 (10 20 26) (10 20 34)"}},
      {"cross lying in the plane z = 8",
       [] {
         const vector3_t p = {1, 2, 50}, n = {0, 0, 1};
         AAS_DrawPlaneCross(p, n, 8, 10, 2);
       },
       {"line c2 (1 -8 8) (1 12 8)", "line c2 (11 2 8) (-9 2 8)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.draw();
    EXPECT_EQ(Texts(), c.lines);
  }

  // A box: twelve axis-aligned lines in colour 1 joining its corners, each
  // edge once.
  Reset();
  const vector3_t origin = {100, 0, 0}, mins = {-16, -16, -24}, maxs = {16, 16, 32};
  AAS_ShowBoundingBox(origin, mins, maxs);
  ASSERT_EQ(shown.size(), 12u);
  std::vector<std::string> seen;
  for (const Shown &s : shown) {
    EXPECT_EQ(s.color, 1);
    int axes = 0;
    for (int k = 0; k < 3; k++) {
      const float lo = origin[k] + mins[k], hi = origin[k] + maxs[k];
      for (const auto &p : s.points) EXPECT_TRUE(p[k] == lo || p[k] == hi);
      axes += s.points[0][k] != s.points[1][k];
    }
    EXPECT_EQ(axes, 1) << Text(s);
    for (const std::string &t : seen) EXPECT_NE(t, Text(s));
    seen.push_back(Text(s));
  }

  // A permanent cross draws each line twice; clearing takes back only the
  // pooled three.
  Reset();
  const vector3_t o = {0, 0, 0};
  AAS_DrawPermanentCross(o, 8, 1);
  EXPECT_EQ(shown.size(), 6u);
  EXPECT_EQ(creates, 6);
  AAS_ClearShownDebugLines();
  EXPECT_EQ(deletes, 3);
}

TEST_F(NavDrawTest, FacePolygonsAreSeenFromInsideTheirArea) {
  for (int area = 1; area < aasworld->numareas; area++) {
    SCOPED_TRACE(area);
    const aasarea_t &a = aasworld->areas[area];
    Reset();
    AAS_ShowAreaPolygons(area, 2, 0);
    ASSERT_EQ(static_cast<int>(shown.size()), a.numfaces);
    for (const Shown &s : shown) {
      ASSERT_TRUE(s.polygon);
      EXPECT_EQ(s.color, 2);
      ASSERT_GE(s.points.size(), 3u);
      // Clockwise seen from inside: the right-hand normal points out.
      const std::vector<float> n = Normal(s.points);
      float out = 0;
      for (int k = 0; k < 3; k++) out += n[k] * (s.points[0][k] - a.center[k]);
      EXPECT_GT(out, 0) << Text(s);
    }

    // Ground faces only: the floor, flat at the area's bottom; area 3 lies
    // on area 2 and has none.
    Reset();
    AAS_ShowAreaPolygons(area, 3, 1);
    EXPECT_EQ(shown.empty(), area == 3);
    for (const Shown &s : shown) {
      for (const auto &p : s.points) EXPECT_EQ(p[2], a.mins[2]) << Text(s);
    }
  }

  // Flipping a face walks the same points backwards.
  const int face = aasworld->faceindex[aasworld->areas[1].firstface];
  const int facenum = face < 0 ? -face : face;
  Reset();
  AAS_ShowFacePolygon(facenum, 1, 0);
  AAS_ShowFacePolygon(facenum, 1, 1);
  ASSERT_EQ(shown.size(), 2u);
  std::vector<std::vector<float>> reversed(shown[0].points.rbegin(), shown[0].points.rend());
  EXPECT_EQ(shown[1].points, reversed);
}

TEST_F(NavDrawTest, RangeErrorsDrawNothingForTheBadNumber) {
  const int numareas = aasworld->numareas, numfaces = aasworld->numfaces;
  struct Case {
    const char *name;
    int area, face;  // one of them is used
    std::string print;
  } cases[] = {
      {"face past the end", 0, numfaces, "3:facenum " + std::to_string(numfaces) + " out of range\n"},
      {"negative face", 0, -1, "3:facenum -1 out of range\n"},
      {"area past the end", numareas, 0,
       "3:area " + std::to_string(numareas) + " out of range [0, " + std::to_string(numareas) + "]\n"},
      {"negative area", -2, 0, "3:area -2 out of range [0, " + std::to_string(numareas) + "]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    if (c.face) {
      AAS_ShowFacePolygon(c.face, 1, 0);
      EXPECT_EQ(TakePrints(), c.print);
      AAS_ShowFace(c.face);
    } else {
      AAS_ShowAreaPolygons(c.area, 1, 0);
      EXPECT_EQ(TakePrints(), c.print);
      AAS_ShowArea(c.area, 0);
    }
    EXPECT_EQ(TakePrints(), c.print);
    EXPECT_TRUE(shown.empty());
  }

  // A bad entry in an area's face list is reported and skipped; the other
  // faces are still drawn.
  Reset();
  const aasarea_t &a = aasworld->areas[1];
  aasworld->faceindex[a.firstface] = -(numfaces + 5);
  AAS_ShowAreaPolygons(1, 1, 0);
  EXPECT_EQ(TakePrints(), "3:facenum " + std::to_string(numfaces + 5) + " out of range\n");
  EXPECT_EQ(static_cast<int>(shown.size()), a.numfaces - 1);
}

// A face with more edges than the engine's polygon record holds points
// hands over the first 128 only.
TEST_F(NavDrawTest, PolygonPointsAreBounded) {
  const int edges = 200;
  aasedgeref_t *index = static_cast<aasedgeref_t *>(GetClearedMemory(edges * sizeof(aasedgeref_t)));
  for (int i = 0; i < edges; i++) index[i] = (i % 2) ? -1 : 1;
  FreeMemory(aasworld->edgeindex);
  aasworld->edgeindex = index;
  aasworld->edgeindexsize = edges;
  aasworld->faces[1].firstedge = 0;
  aasworld->faces[1].numedges = edges;
  AAS_ShowFacePolygon(1, 1, 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].points.size(), 128u);
}

TEST_F(NavDrawTest, AreaAndFaceEdges) {
  // An area's edges, each once, in colours 1, 3, 2, 4 in turn.
  AAS_ShowArea(1, 0);
  std::vector<std::string> lines = Texts();
  ASSERT_GE(lines.size(), 12u);
  const int order[4] = {1, 3, 2, 4};
  for (size_t i = 0; i < shown.size(); i++) {
    EXPECT_EQ(shown[i].color, order[i % 4]);
    for (size_t j = 0; j < i; j++) {
      const auto &p = shown[i].points, &q = shown[j].points;
      EXPECT_FALSE((p[0] == q[0] && p[1] == q[1]) || (p[0] == q[1] && p[1] == q[0])) << lines[i];
    }
  }
  // Ground faces only: the floor's edges, all at the bottom.
  Reset();
  AAS_ShowArea(1, 1);
  ASSERT_GE(shown.size(), 4u);
  for (const Shown &s : shown) EXPECT_TRUE(s.points[0][2] == 0 && s.points[1][2] == 0) << Text(s);

  // One face: its edges in colours 1 to 4, then 20 units along its normal
  // from its centre.
  Reset();
  const int ref = aasworld->faceindex[aasworld->areas[1].firstface];
  const int facenum = ref < 0 ? -ref : ref;
  const aasface_t &face = aasworld->faces[facenum];
  AAS_ShowFace(facenum);
  ASSERT_EQ(static_cast<int>(shown.size()), face.numedges + 1);
  for (int i = 0; i < face.numedges; i++) EXPECT_EQ(shown[i].color, 1 + i % 4);
  const Shown &normal = shown.back();
  vector3_t center;
  AAS_FaceCenter(facenum, center);
  const float *n = aasworld->planes[face.planenum].normal;
  for (int k = 0; k < 3; k++) {
    EXPECT_FLOAT_EQ(normal.points[0][k], center[k]);
    EXPECT_FLOAT_EQ(normal.points[1][k], center[k] + 20 * n[k]);
  }
}

aasreach_t Reach(int areanum, int type, std::vector<float> start, std::vector<float> end, int facenum = 0,
                 int edgenum = 0) {
  aasreach_t r;
  memset(&r, 0, sizeof(r));
  r.areanum = areanum;
  r.traveltype = type;
  r.facenum = facenum;
  r.edgenum = edgenum;
  for (int k = 0; k < 3; k++) {
    r.start[k] = start[k];
    r.end[k] = end[k];
  }
  return r;
}

TEST_F(NavDrawTest, ReachabilityWithoutFlight) {
  struct Case {
    const char *name;
    aasreach_t reach;
    int polygons;  // ground faces of the destination in colour 5
    std::string print;
  } cases[] = {
      {"walk into area 2", Reach(2, REACH_WALK, {250, 128, 0}, {262, 128, 0}), 1, ""},
      {"ladder into area 3", Reach(3, REACH_LADDER, {300, 128, 40}, {300, 128, 70}), 0, ""},
      {"destination out of range: the arrow only", Reach(77, REACH_WALK, {250, 128, 0}, {262, 128, 0}), 0,
       "3:area 77 out of range [0, 4]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    AAS_ShowReachability(&c.reach);
    EXPECT_EQ(TakePrints(), c.print);
    ASSERT_EQ(static_cast<int>(shown.size()), c.polygons + 3);
    for (int i = 0; i < c.polygons; i++) {
      EXPECT_TRUE(shown[i].polygon);
      EXPECT_EQ(shown[i].color, 5);
      for (const auto &p : shown[i].points) EXPECT_EQ(p[2], aasworld->areas[c.reach.areanum].mins[2]);
    }
    EXPECT_EQ(Text(shown[c.polygons]), Text({false, 3, {{c.reach.start[0], c.reach.start[1], c.reach.start[2]},
                                                        {c.reach.end[0], c.reach.end[1], c.reach.end[2]}}}));
    EXPECT_EQ(shown[c.polygons + 1].color, 4);
    EXPECT_EQ(shown[c.polygons + 2].color, 4);
    EXPECT_EQ(deletes, 0);
  }
}

// The flights: the first frame of the drawn path shows the velocity the
// display starts the body with.
TEST_F(NavDrawTest, ReachabilityFlights) {
  struct Case {
    const char *name;
    aasreach_t reach;
    float dx, dz;  // expected first-frame movement, to within a fifth
    bool runstart;
    bool landing;  // the flight ends where it lands; otherwise it runs 30 frames
  } cases[] = {
      {"jump across 300 units: ends on the ground", Reach(2, REACH_JUMP, {100, 128, 0}, {400, 128, 0}), 0, 0, true,
       true},
      {"walk off a ledge", Reach(2, REACH_WALKOFFLEDGE, {100, 128, 0}, {400, 128, 0}), 0, 0, false, true},
      {"jump pad: speeds from the face and edge fields, ends on the ground of its destination",
       Reach(2, REACH_JUMPPAD, {100, 128, 0}, {400, 128, 0}, 600, 300), 30, 60, false, true},
      {"jump pad landing outside its destination: no ground stop",
       Reach(3, REACH_JUMPPAD, {100, 128, 0}, {400, 128, 0}, 600, 300), 30, 60, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    float dx = c.dx, dz = c.dz;
    if (c.reach.traveltype != REACH_JUMPPAD) {
      float speed = 0;
      AAS_HorizontalVelocityForJump(aassettings.phys_jumpvel, c.reach.start, c.reach.end, &speed);
      ASSERT_GT(speed, 100);
      dx = speed * 0.1f;
      dz = aassettings.phys_jumpvel * 0.1f;
    }
    AAS_ShowReachability(&c.reach);
    // The visualised prediction clears the pool first: the arrow's three
    // lines are taken back, then its path is drawn in colour 1.
    EXPECT_EQ(deletes, 3);
    ASSERT_GE(shown.size(), 1u + 3 + 1);
    size_t first = 0;
    while (first < shown.size() && shown[first].polygon) first++;
    first += 3;
    ASSERT_LT(first, shown.size());
    const Shown &path = shown[first];
    EXPECT_EQ(path.color, 1);
    const float mx = path.points[1][0] - path.points[0][0];
    const float mz = path.points[1][2] - path.points[0][2];
    EXPECT_NEAR(path.points[0][0], c.reach.start[0], 0.01f);
    EXPECT_NEAR(mx, dx, dx / 5) << Text(path);
    EXPECT_NEAR(mz, dz, dz / 5) << Text(path);
    EXPECT_NEAR(path.points[1][1], 128, 0.01f);
    // Where the flight ends tells the stop events asked for.
    int pathlines = 0;
    const Shown *last = &path;
    for (size_t i = first; i < shown.size(); i++) {
      if (shown[i].color != 1) continue;
      pathlines++;
      last = &shown[i];
    }
    if (c.landing) {
      EXPECT_LT(pathlines, 20);
      EXPECT_LT(last->points[1][2], 1) << Text(*last);
    } else {
      EXPECT_GE(pathlines, 29);
    }
    if (c.runstart) {
      // The run-up start as a cross of size 4 in colour 3, last.
      vector3_t runstart;
      AAS_JumpReachRunStart(&c.reach, runstart);
      ASSERT_GE(shown.size(), first + 3);
      const Shown &x = shown[shown.size() - 3];
      EXPECT_EQ(x.color, 3);
      EXPECT_NEAR(x.points[0][0], runstart[0] - 4, 0.01f);
      EXPECT_NEAR(x.points[1][0], runstart[0] + 4, 0.01f);
    } else {
      EXPECT_NE(shown.back().color, 3);
    }
  }
}

TEST_F(NavDrawTest, ReachableAreasStepEveryOneAndAHalfSeconds) {
  struct Frame {
    float time;
    int area;
    std::string print;
    float arrowy;  // start y of the arrow shown, 0 for nothing drawn
  } frames[] = {
      {1000.0f, 3, "", 0},                        // no reachabilities
      {1000.1f, 1, "1:(traveltime: 11)\n", 128},  // the first at once
      {1001.0f, 1, "", 128},                      // redrawn, not stepped
      {1001.7f, 1, "1:(traveltime: 12)\n", 100},
      {1003.3f, 1, "1:(traveltime: 11)\n", 128},  // wrapped
      {1003.4f, 2, "", 128},                      // the shown copy stays until the next step
      {1004.9f, 2, "1:(traveltime: 21)\n", 50},
      {1006.5f, 1, "1:(traveltime: 11)\n", 128},  // a new area starts at its first
  };
  for (const Frame &f : frames) {
    SCOPED_TRACE(f.time);
    Reset();
    aasworld->time = f.time;
    AAS_ShowReachableAreas(f.area);
    EXPECT_EQ(TakePrints(), f.print);
    if (!f.arrowy) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    bool arrow = false;
    for (const Shown &s : shown) {
      if (!s.polygon && s.color == 3 && s.points[0][1] == f.arrowy) arrow = true;
    }
    EXPECT_TRUE(arrow);
  }
}

}  // namespace
