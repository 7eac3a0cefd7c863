// Movement prediction over small generated worlds, and the debug line pool.
//
// The engine trace is faked: the solid space is a list of axis-aligned
// boxes in origin space (walls already grown by the standing box), and a
// trace moves the origin as a point against them, stopping 1/32 unit in
// front of the face it enters, as the engine does. Liquids are boxes with
// contents for the point-contents import. Where an area matters the same
// free space is written as a navigation file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "botlib/lib_entries.h"
#include "botlib/nav/nav_debug.h"
#include "botlib/nav/nav_predict.h"
#include "botlib/nav/nav_sample.h"
#include "botlib_fixture.h"
#include "nav_fixture.h"

namespace {

struct Box {
  vector3_t mins, maxs;
  int contents;
};

std::vector<Box> solids;
std::vector<Box> liquids;
int traceCalls;

constexpr float kEpsilon = 1.0f / 32;
constexpr int kWorld = 1022;

bool Inside(const Box &b, const vector3_t p) {
  for (int k = 0; k < 3; k++) {
    if (!(p[k] > b.mins[k] && p[k] < b.maxs[k])) return false;
  }
  return true;
}

void FakeTrace(bot_trace_t *trace, const vector3_t start, const vector3_t, const vector3_t, const vector3_t end, int,
               int) {
  traceCalls++;
  memset(trace, 0, sizeof(*trace));
  trace->fraction = 1;
  trace->entityNum = ENTITYNUM_NONE;
  VectorCopy(end, trace->endPos);
  for (const Box &b : solids) {
    if (Inside(b, start)) {
      trace->startSolid = 1;
      trace->fraction = 0;
      VectorCopy(start, trace->endPos);
      trace->entityNum = kWorld;
      return;
    }
  }
  float best = 1;
  vector3_t normal = {0, 0, 0};
  bool hit = false;
  for (const Box &b : solids) {
    // Slab clipping of the open box: the entry is the last axis entered.
    float enter = -1, leave = 2, backed = 0;
    int axis = -1;
    bool miss = false;
    for (int k = 0; k < 3 && !miss; k++) {
      const float d = end[k] - start[k];
      if (d == 0) {
        if (!(start[k] > b.mins[k] && start[k] < b.maxs[k])) miss = true;
        continue;
      }
      const float t0 = ((d > 0 ? b.mins[k] : b.maxs[k]) - start[k]) / d;
      const float t1 = ((d > 0 ? b.maxs[k] : b.mins[k]) - start[k]) / d;
      if (t0 > enter) {
        enter = t0;
        axis = k;
        // The stop lies kEpsilon in front of the face along its normal.
        backed = (fabsf(t0 * d) - kEpsilon) / fabsf(d);
      }
      if (t1 < leave) leave = t1;
    }
    if (miss || axis < 0 || enter >= leave || enter < 0 || enter >= 1) continue;
    if (backed < 0) backed = 0;
    if (!hit || backed < best) {
      hit = true;
      best = backed;
      VectorClear(normal);
      normal[axis] = end[axis] > start[axis] ? -1.0f : 1.0f;
    }
  }
  if (!hit) return;
  trace->fraction = best;
  for (int k = 0; k < 3; k++) trace->endPos[k] = start[k] + (end[k] - start[k]) * best;
  VectorCopy(normal, trace->plane.normal);
  trace->entityNum = kWorld;
}

int FakeContents(const vector3_t p) {
  int contents = 0;
  for (const Box &b : liquids) {
    if (Inside(b, p)) contents |= b.contents;
  }
  return contents;
}

// What the pool asked of the engine, in order: "c<handle>" for a line made,
// "s<handle>:<color>" shown, "d<handle>" deleted, "p" a polygon handed back.
std::vector<std::string> lineCalls;
int nextLine;

int RecordCreate() {
  lineCalls.push_back("c" + std::to_string(++nextLine));
  return nextLine;
}
void RecordDelete(int line) { lineCalls.push_back("d" + std::to_string(line)); }
void RecordShow(int line, const vector3_t, const vector3_t, int color) {
  lineCalls.push_back("s" + std::to_string(line) + ":" + std::to_string(color));
}
void RecordPolygonDelete(debug_polygon_t *) { lineCalls.push_back("p"); }

int Count(const std::string &prefix) {
  int n = 0;
  for (const std::string &c : lineCalls) n += c.compare(0, prefix.size(), prefix) == 0;
  return n;
}

Box Solid(float x0, float y0, float z0, float x1, float y1, float z1) { return {{x0, y0, z0}, {x1, y1, z1}, 1}; }

// The ground: solid below z = 0 over a wide square.
const Box kFloor = Solid(-1000, -1000, -1000, 1000, 1000, 0);

class NavPredictTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    botimport.Trace = FakeTrace;
    botimport.PointContents = FakeContents;
    botimport.DebugLineCreate = RecordCreate;
    botimport.DebugLineDelete = RecordDelete;
    botimport.DebugLineShow = RecordShow;
    botimport.DebugPolygonDeletePointer = RecordPolygonDelete;
    AAS_Setup();
    AAS_InitSettings();
    // Empty the pool left by an earlier test, then forget what it did.
    AAS_ClearShownDebugLines();
    AAS_ClearShownPolygons();
    lineCalls.clear();
    nextLine = 0;
    solids.clear();
    liquids.clear();
    traceCalls = 0;
    TakePrints();
  }
  void TearDown() override {
    AAS_Shutdown();
    TakePrints();
    BotlibTest::TearDown();
  }

  // Walks from start along dir at walking speed for up to maxframes frames.
  static int Walk(aasclientmove_t *move, const vector3_t start, const vector3_t dir, int maxframes, int stops,
                  int stoparea = 0) {
    vector3_t cmd;
    VectorScale(dir, 300, cmd);
    const vector3_t still = {0, 0, 0};
    return AAS_PredictClientMovement(move, -1, start, -1, 1, still, cmd, maxframes, maxframes, 0.1f, stops, stoparea,
                                     0);
  }
  static int Fall(aasclientmove_t *move, float height, int stops, float frametime = 0.1f) {
    const vector3_t start = {0, 0, height}, still = {0, 0, 0};
    return AAS_PredictClientMovement(move, -1, start, -1, 0, still, still, 0, 40, frametime, stops, 0, 0);
  }
};

TEST_F(NavPredictTest, FallsEndOnTheGroundOrWithDamageAtTheExpectedFrame) {
  solids = {kFloor};
  // Falling gains 8 units per frame each frame: after frame n the body has
  // dropped 4 (n + 1) (n + 2) units.
  struct Case {
    float height;
    int stops;
    int event;
    int frame;
  } cases[] = {
      {64, STOP_HITGROUND, STOP_HITGROUND, 3},
      // Landing at 32 units per frame does not hurt.
      {64, STOP_HITGROUND | STOP_HITGROUNDDAMAGE, STOP_HITGROUND, 3},
      // Landing at 72 per frame does; the stop comes in the landing trace.
      {300, STOP_HITGROUND | STOP_HITGROUNDDAMAGE, STOP_HITGROUNDDAMAGE, 8},
      {300, STOP_HITGROUND, STOP_HITGROUND, 8},
      // Only requested events stop: the fall is cut by the frame limit.
      {64, STOP_ENTERWATER, 0, 40},
      // Falling with ground far below (more than a step) is a gap at once.
      {64, STOP_GAP | STOP_HITGROUND, STOP_GAP, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " " + std::to_string(c.stops));
    aasclientmove_t move;
    ASSERT_EQ(Fall(&move, c.height, c.stops), 1);
    EXPECT_EQ(move.stopevent, c.event);
    EXPECT_EQ(move.frames, c.frame);
    EXPECT_FLOAT_EQ(move.time, c.frame * 0.1f);
    if (c.event == STOP_GAP) {
      EXPECT_FLOAT_EQ(move.endpos[2], c.height + 0.25f);  // where the frame began
    } else if (c.event) {
      // Landing on the floor for the first time leaves the body on it.
      EXPECT_NEAR(move.endpos[2], 0, 0.05);
    } else {
      // Later frames hit the same floor again and ride a unit above it.
      EXPECT_GE(move.endpos[2], 0);
      EXPECT_LT(move.endpos[2], 1.5f);
    }
    // The frame limit keeps no trace; a stop keeps the last movement trace:
    // the landing one for the damage, the free move after it otherwise.
    if (c.event == STOP_HITGROUNDDAMAGE) {
      EXPECT_EQ(move.trace.plane.normal[2], 1.0f);
    } else {
      EXPECT_EQ(move.trace.fraction, c.event ? 1.0f : 0.0f);
    }
  }

  // A frame time of 0 or less predicts with 0.1.
  aasclientmove_t move;
  ASSERT_EQ(Fall(&move, 64, STOP_HITGROUND, 0), 1);
  EXPECT_EQ(move.frames, 3);
  EXPECT_FLOAT_EQ(move.time, 0.3f);
}

TEST_F(NavPredictTest, StepsUpToEighteenUnitsAndSlidesAlongHigherOnes) {
  // Walking diagonally into a wall face at x = 40 whose top is at the step
  // height: a low step is climbed and crossed, a high one is slid along.
  // Each renewed hit of the plane slid along last pushes the body 1 unit
  // off it, so a walking body rides up to a unit above its floor.
  const vector3_t start = {0, 0, 0};
  vector3_t dir = {1, 1, 0};
  VectorNormalize(dir);
  struct Case {
    float step;
    bool climbed;
  } cases[] = {{16, true}, {18, true}, {20, false}, {64, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.step);
    solids = {kFloor, Solid(40, -1000, -1000, 1000, 1000, c.step)};
    aasclientmove_t move;
    ASSERT_EQ(Walk(&move, start, dir, 10, 0), 1);
    EXPECT_EQ(move.stopevent, 0);
    EXPECT_EQ(move.frames, 10);
    if (c.climbed) {
      EXPECT_GE(move.endpos[2], c.step);
      EXPECT_LT(move.endpos[2], c.step + 1.5f);
      EXPECT_GT(move.endpos[0], 100);
    } else {
      EXPECT_GE(move.endpos[2], 0);
      EXPECT_LT(move.endpos[2], 1.5f);
      EXPECT_NEAR(move.endpos[0], 40, 0.05);
      EXPECT_GT(move.endpos[1], 100);  // the slide kept the y motion
    }
  }
}

TEST_F(NavPredictTest, AFrameThatHitsTheFloorMovesNoFurtherThanItsVelocity) {
  // Every frame of a walk hits the floor (gravity pulls into it); the slide
  // after the hit goes on with what is left of the frame's move, so the
  // walk covers 30 units a frame at 300 units per second.
  solids = {kFloor};
  const vector3_t start = {0, 0, 0}, east = {1, 0, 0};
  aasclientmove_t move;
  ASSERT_EQ(Walk(&move, start, east, 4, 0), 1);
  EXPECT_NEAR(move.endpos[0], 120, 0.01);
  EXPECT_NEAR(move.velocity[0], 300, 0.01);
}

TEST_F(NavPredictTest, WalkingOffAnEdgeStopsAtAGapOnlyWhenItIsDeep) {
  // Floor up to x = 100; beyond it the ground lies depth units lower.
  const vector3_t start = {0, 0, 0}, east = {1, 0, 0};
  struct Case {
    float depth;
    int event;
  } cases[] = {{200, STOP_GAP}, {16, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.depth);
    solids = {Solid(-1000, -1000, -1000, 100, 1000, 0), Solid(100, -1000, -1000, 1000, 1000, -c.depth)};
    aasclientmove_t move;
    ASSERT_EQ(Walk(&move, start, east, 8, STOP_GAP), 1);
    EXPECT_EQ(move.stopevent, c.event);
    if (c.event == STOP_GAP) {
      // About 30 units a frame: frame 3 carries the body over the gap, and
      // the stop reports where that frame began, still above the floor.
      EXPECT_EQ(move.frames, 3);
      EXPECT_GT(move.endpos[0], 70);
      EXPECT_LT(move.endpos[0], 100);
    }
  }
}

TEST_F(NavPredictTest, LeavingTheGroundAndEnteringLiquids) {
  solids = {Solid(-1000, -1000, -1000, 100, 1000, 0), Solid(100, -1000, -1000, 1000, 1000, -200)};
  liquids = {{{100, -1000, -200}, {1000, 1000, -50}, ENGINE_CONTENTS_WATER}};
  const vector3_t start = {0, 0, 0}, east = {1, 0, 0};
  aasclientmove_t move;
  ASSERT_EQ(Walk(&move, start, east, 8, STOP_LEAVEGROUND | STOP_GAP), 1);
  EXPECT_EQ(move.stopevent, STOP_LEAVEGROUND);  // leaving is tested before the gap
  EXPECT_EQ(move.frames, 3);
  EXPECT_GT(move.endpos[0], 100);

  // Over water (the gap trace ends in it) there is no gap; the body falls in.
  ASSERT_EQ(Walk(&move, start, east, 20, STOP_GAP | STOP_ENTERWATER | STOP_ENTERLAVA), 1);
  EXPECT_EQ(move.stopevent, STOP_ENTERWATER);
  EXPECT_EQ(move.endcontents, static_cast<float>(ENGINE_CONTENTS_WATER));
  EXPECT_EQ(move.trace.fraction, 0.0f);  // no trace for the liquid events
  EXPECT_LT(move.endpos[2], -50 + 22);
}

TEST_F(NavPredictTest, AStartInSolidIsRaisedTwiceAtMost) {
  const vector3_t origin = {0, 0, 0}, still = {0, 0, 0};
  struct Case {
    float top;  // the solid block around the start reaches this high
    int result;
    float z;
  } cases[] = {{-10, 1, 0.25f}, {5, 1, 8.25f}, {12, 1, 16.25f}, {17, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.top);
    solids = {Solid(-50, -50, -100, 50, 50, c.top)};
    aasclientmove_t move;
    EXPECT_EQ(AAS_PredictClientMovement(&move, -1, origin, -1, 1, still, still, 0, 0, 0.1f, STOP_HITGROUND, 0, 0),
              c.result);
    // No frames: the result is the (raised) start.
    EXPECT_EQ(move.endpos[2], c.z);
    EXPECT_EQ(move.frames, 0);
    EXPECT_EQ(move.stopevent, 0);
  }
  // No vectors from the game module: nothing to predict.
  aasclientmove_t move;
  EXPECT_EQ(AAS_PredictClientMovement(&move, -1, nullptr, -1, 1, still, still, 0, 5, 0.1f, 0, 0, 0), 0);
  EXPECT_EQ(AAS_PredictClientMovement(&move, -1, origin, -1, 1, nullptr, still, 0, 5, 0.1f, 0, 0, 0), 0);
}

TEST_F(NavPredictTest, AFrameGivesUpAfterTwentyTraces) {
  // An engine that stops every movement halfway on a plane without a
  // normal: sliding along it changes nothing, so the frame keeps tracing.
  static int moves;
  moves = 0;
  botimport.Trace = [](bot_trace_t *t, const vector3_t s, const vector3_t, const vector3_t, const vector3_t e, int,
                       int) {
    memset(t, 0, sizeof(*t));
    t->fraction = 1;
    VectorCopy(e, t->endPos);
    if (s[0] == e[0]) return;  // the start test and the step-up traces see free space
    moves++;
    t->fraction = 0.5f;
    for (int k = 0; k < 3; k++) t->endPos[k] = (s[k] + e[k]) / 2;
  };
  const vector3_t origin = {0, 0, 0}, still = {0, 0, 0}, east = {300, 0, 0};
  aasclientmove_t move;
  EXPECT_EQ(AAS_PredictClientMovement(&move, -1, origin, -1, 1, still, east, 5, 5, 0.1f, STOP_HITGROUND, 0, 0), 0);
  EXPECT_EQ(moves, 21);
}

TEST_F(NavPredictTest, AreaEventsNeedAStopArea) {
  // Two rooms side by side: area 1 at x 0..256, area 2 at x 256..512.
  MakeNavFile(GameDir(), "rooms", R"({"areas": [{"mins": [0,0,0], "maxs": [256,256,64], "presencetype": 6},
    {"mins": [256,0,0], "maxs": [512,256,64], "presencetype": 2}], "checksum": "any", "clusters": true})");
  ASSERT_EQ(AAS_LoadMap("rooms"), BOTLIB_ERR_NONE);
  TakePrints();
  solids = {kFloor};
  const vector3_t start = {200, 128, 0}, east = {1, 0, 0};
  aasclientmove_t move;
  ASSERT_EQ(Walk(&move, start, east, 10, STOP_ENTERAREA, 2), 1);
  EXPECT_EQ(move.stopevent, STOP_ENTERAREA);
  EXPECT_NEAR(move.endpos[0], 256, 0.001);  // where the line enters area 2
  EXPECT_EQ(move.presencetype, 2);
  EXPECT_EQ(move.frames, 1);

  // With stop area 0 the area events are dropped even when requested.
  ASSERT_EQ(Walk(&move, start, east, 4, STOP_ENTERAREA | STOP_HITGROUNDAREA, 0), 1);
  EXPECT_EQ(move.stopevent, 0);
  EXPECT_EQ(move.frames, 4);
  EXPECT_EQ(move.presencetype, 2);  // the area the body ends in

  // Any area (-1) stops on the first ground hit inside an area.
  ASSERT_EQ(Walk(&move, start, east, 4, STOP_HITGROUNDAREA, -1), 1);
  EXPECT_EQ(move.stopevent, STOP_HITGROUNDAREA);
  EXPECT_EQ(move.frames, 0);
  EXPECT_NEAR(move.endpos[2], 0.5, 0.05);
  EXPECT_EQ(move.presencetype, 6);
}

TEST_F(NavPredictTest, JumpRunStartAndJumpSpeeds) {
  // The run-up: running back from the jump's start on flat ground for a
  // frame and coasting for one more ends behind the start, on the ground.
  solids = {kFloor};
  aasreach_t reach;
  memset(&reach, 0, sizeof(reach));
  VectorSet(reach.start, 0, 0, 0);
  VectorSet(reach.end, 100, 0, 0);
  vector3_t runstart;
  AAS_JumpReachRunStart(&reach, runstart);
  EXPECT_LT(runstart[0], -20);
  EXPECT_GE(runstart[2], 0);
  EXPECT_LT(runstart[2], 1.5f);

  // A start the prediction cannot get out of leaves the raised start.
  solids = {Solid(-50, -50, -100, 50, 50, 40)};
  VectorSet(runstart, 9, 9, 9);
  AAS_JumpReachRunStart(&reach, runstart);
  EXPECT_EQ(runstart[0], 0);
  EXPECT_EQ(runstart[1], 0);
  EXPECT_EQ(runstart[2], 1);

  struct Case {
    float zvel;
    vector3_t start, end;
    int result;
    float speed;
  } cases[] = {
      // Flat: up and down again takes 2 zvel / g.
      {400, {0, 0, 0}, {100, 0, 0}, 1, 100},
      // The end above the top of the jump.
      {400, {0, 0, 0}, {10, 0, 200}, 0, 320},
      // Too far for the speed limit.
      {400, {0, 0, 0}, {1000, 0, 0}, 0, 320},
      // No speed, no height, no distance: nothing to cover.
      {0, {5, 5, 5}, {5, 5, 5}, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.end[0]);
    float speed = -1;
    EXPECT_EQ(AAS_HorizontalVelocityForJump(c.zvel, c.start, c.end, &speed), c.result);
    EXPECT_FLOAT_EQ(speed, c.speed);
  }
}

TEST_F(NavPredictTest, GroundAndSwimmingTests) {
  solids = {kFloor, Solid(200, -1000, -1000, 1000, 1000, 1000)};
  liquids = {{{-100, -100, -1000}, {-50, 100, 10}, ENGINE_CONTENTS_SLIME}};
  struct Case {
    vector3_t origin;
    int onground;
    int swimming;
  } cases[] = {
      {{0, 0, 0}, 1, 0},     {{0, 0, 9}, 1, 0},  {{0, 0, 11}, 0, 0},
      {{300, 0, 50}, 1, 0},  // inside solid counts as ground
      {{-70, 0, 5}, 1, 1},   {{-70, 0, 12}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.origin[0]) + " " + std::to_string(c.origin[2]));
    EXPECT_EQ(AAS_OnGround(c.origin, PRESENCETYPE_NORMAL, -1), c.onground);
    EXPECT_EQ(AAS_Swimming(c.origin), c.swimming);
  }

  vector3_t mins = {-18, -18, -24}, maxs = {18, 18, 48};
  vector3_t org = {0, 0, 60};
  EXPECT_EQ(AAS_DropToFloor(org, mins, maxs), 1);
  EXPECT_NEAR(org[2], 0, 0.05);
  vector3_t stuck = {300, 0, 50};
  EXPECT_EQ(AAS_DropToFloor(stuck, mins, maxs), 0);
  EXPECT_EQ(stuck[2], 50);
}

TEST_F(NavPredictTest, LadderContactOnALadderFaceOfTheArea) {
  MakeNavFile(GameDir(), "ladder", R"({"areas": [{"mins": [0,0,0], "maxs": [256,256,128]}], "checksum": "any"})");
  ASSERT_EQ(AAS_LoadMap("ladder"), BOTLIB_ERR_NONE);
  TakePrints();
  // The wall at x = 0 becomes a ladder: its face as area 1 sees it points
  // along +x into the area.
  const aasarea_t &area = aasworld->areas[1];
  int ladderface = 0;
  for (int i = 0; i < area.numfaces; i++) {
    const int f = aasworld->faceindex[area.firstface + i];
    const aasplane_t &plane = aasworld->planes[aasworld->faces[f < 0 ? -f : f].planenum ^ (f < 0 ? 1 : 0)];
    if (plane.normal[0] == 1 && plane.dist == 0) ladderface = f < 0 ? -f : f;
  }
  ASSERT_NE(ladderface, 0);
  aasworld->faces[ladderface].faceflags |= AAS_FACE_LADDER;
  aasworld->areasettings[1].areaflags |= AAS_AREA_LADDER;

  struct Case {
    vector3_t origin;
    int areanum;  // used when the origin and its nudges are all in solid
    int against;
  } cases[] = {
      {{3, 128, 32}, 0, 1},
      {{6.9f, 128, 32}, 0, 1},  // the distance is cut to a whole 6
      {{7.5f, 128, 32}, 0, 0},
      {{3, 300, 32}, 1, 0},     // off the side of the face (area given)
      {{-3, 128, 32}, 1, 1},    // in solid: the given area is used
      {{-3, 128, 32}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.origin[0]) + " " + std::to_string(c.origin[1]));
    EXPECT_EQ(AAS_AgainstLadder(c.origin, c.areanum), c.against);
  }
  // An area a standing body cannot be in has no ladder to touch.
  aasworld->areasettings[1].presencetype = PRESENCETYPE_CROUCH;
  EXPECT_EQ(AAS_AgainstLadder(cases[0].origin, 0), 0);
}

TEST_F(NavPredictTest, RocketJumpSpeedFromTheGroundBelow) {
  // Standing 24 above the floor and looking straight down, the shot starts
  // at (0, -8, 16) and hits the floor at (0, -8, 0), 29.1 units from the
  // point 4 above the origin: (120 - 14.56) / 2 points push up along the
  // direction from the hit to the origin.
  static int passent, mask;
  botimport.Trace = [](bot_trace_t *t, const vector3_t s, const vector3_t mn, const vector3_t mx, const vector3_t e,
                       int p, int m) {
    passent = p;
    mask = m;
    FakeTrace(t, s, mn, mx, e, p, m);
  };
  solids = {kFloor};
  const vector3_t origin = {0, 0, 24};
  const float dz = 24.0f / sqrtf(8 * 8 + 24 * 24);
  const float points = (120 - 0.5f * sqrtf(8 * 8 + 28 * 28)) * 0.5f;
  EXPECT_NEAR(AAS_RocketJumpZVelocity(origin), dz * 8 * points + 270, 0.1);
  EXPECT_EQ(passent, 1);
  EXPECT_EQ(mask, 1);
  // Far above the ground the shot does no harm: only the jump remains.
  solids = {};
  EXPECT_FLOAT_EQ(AAS_RocketJumpZVelocity(origin), 270);
}

TEST_F(NavPredictTest, LinePoolReusesItsLinesUntilFull) {
  const vector3_t a = {0, 0, 0}, b = {10, 0, 0};
  AAS_DebugLine(a, b, 2);
  AAS_DebugLine(a, b, 3);
  EXPECT_EQ(lineCalls, (std::vector<std::string>{"c1", "s1:2", "c2", "s2:3"}));

  // Lines stay shown: the pool fills up, then draws nothing.
  for (int i = 2; i < MAX_DEBUGLINES; i++) AAS_DebugLine(a, b, 1);
  EXPECT_EQ(Count("c"), MAX_DEBUGLINES);
  EXPECT_EQ(Count("s"), MAX_DEBUGLINES);
  lineCalls.clear();
  AAS_DebugLine(a, b, 1);
  EXPECT_TRUE(lineCalls.empty());

  // A permanent line is made and shown apart from the pool, and clearing
  // deletes only the pooled lines.
  AAS_PermanentLine(a, b, 4);
  EXPECT_EQ(lineCalls, (std::vector<std::string>{"c1025", "s1025:4"}));
  lineCalls.clear();
  AAS_ClearShownDebugLines();
  EXPECT_EQ(Count("d"), MAX_DEBUGLINES);
  EXPECT_EQ(std::find(lineCalls.begin(), lineCalls.end(), "d1025"), lineCalls.end());
  lineCalls.clear();
  AAS_DebugLine(a, b, 5);
  EXPECT_EQ(lineCalls, (std::vector<std::string>{"c1026", "s1026:5"}));

  // The polygon table hands back what it holds and is empty afterwards.
  debugpolygons[7] = reinterpret_cast<debug_polygon_t *>(&lineCalls);
  lineCalls.clear();
  AAS_ClearShownPolygons();
  AAS_ClearShownPolygons();
  EXPECT_EQ(lineCalls, (std::vector<std::string>{"p"}));
}

TEST_F(NavPredictTest, AVisualisedPredictionClearsAndDrawsItsPath) {
  solids = {kFloor};
  const vector3_t a = {0, 0, 0}, b = {10, 0, 0};
  AAS_DebugLine(a, b, 2);
  lineCalls.clear();
  aasclientmove_t move;
  const vector3_t start = {0, 0, 64}, still = {0, 0, 0};
  ASSERT_EQ(AAS_PredictClientMovement(&move, -1, start, -1, 0, still, still, 0, 40, 0.1f, STOP_HITGROUND, 0, 1), 1);
  ASSERT_FALSE(lineCalls.empty());
  EXPECT_EQ(lineCalls[0], "d1");
  // Three falling frames of one trace each, the landing frame of two.
  EXPECT_EQ(Count("s"), 5);
  for (const std::string &c : lineCalls) {
    if (c[0] == 's') {
      EXPECT_EQ(c.substr(c.size() - 2), ":1") << c;
    }
  }
}

}  // namespace
