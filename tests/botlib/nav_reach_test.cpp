// Reachabilities computed over small generated worlds and compared with
// links derived by hand from the travel rules: equal floors, steps,
// barriers, walls too high, drops and ledges, water, ladders, jumps across
// gaps and designer jump links; the temporary heap and its store; the area
// queries and the closest points between two edges.
//
// The engine is faked from the loaded navigation world itself: a trace
// moves the origin as a point through the areas (solid space is where no
// area is), and a point's contents are water inside an area whose contents
// say water. That is the world the map pass of the fixtures builds, with
// every wall grown by the standing box.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "botlib/lib_entries.h"
#include "botlib/nav/nav_reach.h"
#include "botlib_fixture.h"
#include "nav_fixture.h"

namespace {

void AreaSpaceTrace(bot_trace_t *trace, const vector3_t start, const vector3_t, const vector3_t, const vector3_t end,
                    int, int) {
  const aasboxtrace_t t = AAS_TraceClientBBox(start, end, PRESENCETYPE_NORMAL, -1);
  memset(trace, 0, sizeof(*trace));
  trace->startSolid = t.startsolid;
  trace->allSolid = t.startsolid;
  trace->fraction = t.fraction;
  VectorCopy(t.endpos, trace->endPos);
  trace->entityNum = t.fraction < 1 ? 1022 : ENTITYNUM_NONE;
  if (t.fraction < 1) VectorCopy(aasworld->planes[t.planenum].normal, trace->plane.normal);
}

int AreaSpaceContents(const vector3_t p) {
  const int area = AAS_PointAreaNum(p);
  if (!area) return 1;
  return (aasworld->areasettings[area].contents & AAS_CONTENTS_WATER) ? ENGINE_CONTENTS_WATER : 0;
}

// What a payload field must hold.
enum Payload {
  kZero,         // 0
  kSharedFace,   // the number of the face between the two areas
  kLadderFace,   // a signed entry of a ladder face of the area named by `of`
  kEdge,         // the number of the edge from a to b
  kSignedEdge,   // a signed entry of the source's ground face for the edge from a to b
};

struct Expect {
  int from, to, type, time;
  Payload face;
  Payload edge;
  vector3_t start, end;
  vector3_t a, b;  // the edge, for kEdge and kSignedEdge
  int of;          // the area of the ladder face
};

// Every ordered pair through the kinds in their order (the first link
// wins), then the per-area ledges.
void AllKinds() {
  const int n = aasworld->numareas;
  for (int i = 1; i < n; i++) {
    for (int j = 1; j < n; j++) {
      if (i == j || AAS_ReachabilityExists(i, j)) continue;
      if (AAS_Reachability_Swim(i, j)) continue;
      if (AAS_Reachability_EqualFloorHeight(i, j)) continue;
      if (AAS_Reachability_Step_Barrier_WaterJump_WalkOffLedge(i, j)) continue;
      if (AAS_Reachability_Ladder(i, j)) continue;
      AAS_Reachability_Jump(i, j);
    }
  }
  for (int i = 1; i < n; i++) AAS_Reachability_WalkOffLedge(i);
}

// The per-area ledge kind alone, run twice over area 1.
void LedgesOfArea1() {
  AAS_Reachability_WalkOffLedge(1);
  AAS_Reachability_WalkOffLedge(1);
}

void LadderPair12() { AAS_Reachability_Ladder(1, 2); }

// A designer jump link from area 2 to area 1, then the jump kind both ways.
void DesignerJump21() {
  jumplinks = static_cast<aasjumplink_t *>(GetClearedMemory(aasworld->numareas * sizeof(aasjumplink_t)));
  jumplinks[2] = {1, {384, 128, 0}, {128, 128, 100}};
  aasworld->areasettings[2].areaflags |= AAS_AREA_WEAPONJUMP;
  AAS_Reachability_Jump(2, 1);
  AAS_Reachability_Jump(1, 2);
}

struct Case {
  const char *name;
  const char *areas;  // the scene's area list
  std::vector<Expect> links;
  std::vector<std::pair<int, int>> none;  // pairs that get no link
  void (*run)() = AllKinds;
};

const Expect L(int from, int to, int type, int time, Payload face, Payload edge, std::vector<float> start,
               std::vector<float> end, std::vector<float> a = {0, 0, 0}, std::vector<float> b = {0, 0, 0},
               int of = 0) {
  Expect e{from, to, type, time, face, edge, {}, {}, {}, {}, of};
  for (int k = 0; k < 3; k++) {
    e.start[k] = start[k];
    e.end[k] = end[k];
    e.a[k] = a[k];
    e.b[k] = b[k];
  }
  return e;
}

constexpr int kWater = AAS_CONTENTS_WATER;
constexpr int kLiquid = AAS_AREA_LIQUID;

class NavReachTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    botimport.Trace = AreaSpaceTrace;
    botimport.PointContents = AreaSpaceContents;
    AAS_Setup();
    TakePrints();
  }
  void TearDown() override {
    AAS_FreeReachabilityWork();
    AAS_Shutdown();
    TakePrints();
    BotlibTest::TearDown();
  }

  // Loads the world with an empty link lump and a fresh heap of its own.
  void Load(const std::string &areas) {
    MakeNavFile(GameDir(), "reach", std::string(R"({"checksum": "any", "areas": )") + areas + "}");
    ASSERT_EQ(AAS_LoadMap("reach"), BOTLIB_ERR_NONE);
    AAS_FreeReachabilityWork();
    AAS_SetupReachabilityHeap();
    areareachability =
        static_cast<aasreachlink_t **>(GetClearedMemory(aasworld->numareas * static_cast<int>(sizeof(void *))));
    TakePrints();
  }

  static std::vector<const aasreach_t *> Links(int from, int to) {
    std::vector<const aasreach_t *> out;
    const aasareasettings_t &s = aasworld->areasettings[from];
    for (int i = 0; i < s.numreachableareas; i++) {
      const aasreach_t &r = aasworld->reachability[s.firstreachablearea + i];
      if (r.areanum == to) out.push_back(&r);
    }
    return out;
  }

  static bool Near(const float *p, const float *q) {
    for (int k = 0; k < 3; k++) {
      if (std::fabs(p[k] - q[k]) > 0.02f) return false;
    }
    return true;
  }

  static bool EdgeIs(int edgenum, const float *a, const float *b) {
    const aasedge_t &e = aasworld->edges[edgenum < 0 ? -edgenum : edgenum];
    const float *v0 = aasworld->vertexes[e.v[0]].v, *v1 = aasworld->vertexes[e.v[1]].v;
    return (Near(v0, a) && Near(v1, b)) || (Near(v0, b) && Near(v1, a));
  }

  // Whether the area lists ref among its faces that carry flag, or, with
  // edge, whether one of those faces lists the signed edge entry.
  static bool AreaFaceHas(int areanum, int flag, int faceref, int edgeref) {
    const aasarea_t &area = aasworld->areas[areanum];
    for (int i = 0; i < area.numfaces; i++) {
      const int ref = aasworld->faceindex[area.firstface + i];
      const aasface_t &face = aasworld->faces[ref < 0 ? -ref : ref];
      if (!(face.faceflags & flag)) continue;
      if (faceref && ref == faceref) return true;
      for (int k = 0; edgeref && k < face.numedges; k++) {
        if (aasworld->edgeindex[face.firstedge + k] == edgeref) return true;
      }
    }
    return false;
  }

  static std::string Describe(const aasreach_t &r) {
    char text[256];
    snprintf(text, sizeof(text), "type %d time %d face %d edge %d start %.3f %.3f %.3f end %.3f %.3f %.3f",
             r.traveltype, r.traveltime, r.facenum, r.edgenum, r.start[0], r.start[1], r.start[2], r.end[0],
             r.end[1], r.end[2]);
    return text;
  }

  static void Check(const Expect &e) {
    SCOPED_TRACE(std::to_string(e.from) + " -> " + std::to_string(e.to));
    const std::vector<const aasreach_t *> found = Links(e.from, e.to);
    ASSERT_EQ(found.size(), 1u);
    const aasreach_t &r = *found[0];
    SCOPED_TRACE(Describe(r));
    EXPECT_EQ(r.traveltype, e.type);
    EXPECT_EQ(r.traveltime, e.time);
    EXPECT_TRUE(Near(r.start, e.start));
    EXPECT_TRUE(Near(r.end, e.end));
    switch (e.face) {
      case kZero:
        EXPECT_EQ(r.facenum, 0);
        break;
      case kSharedFace: {
        ASSERT_GT(r.facenum, 0);
        const aasface_t &f = aasworld->faces[r.facenum];
        EXPECT_TRUE((f.frontarea == e.from && f.backarea == e.to) || (f.frontarea == e.to && f.backarea == e.from));
        break;
      }
      case kLadderFace:
        EXPECT_TRUE(AreaFaceHas(e.of, AAS_FACE_LADDER, r.facenum, 0));
        break;
      default:
        ADD_FAILURE() << "bad face payload";
    }
    switch (e.edge) {
      case kZero:
        EXPECT_EQ(r.edgenum, 0);
        break;
      case kEdge:
        EXPECT_GT(r.edgenum, 0);
        EXPECT_TRUE(EdgeIs(r.edgenum, e.a, e.b));
        break;
      case kSignedEdge:
        EXPECT_TRUE(EdgeIs(r.edgenum, e.a, e.b));
        EXPECT_TRUE(AreaFaceHas(e.from, AAS_FACE_GROUND, 0, r.edgenum));
        break;
      default:
        ADD_FAILURE() << "bad edge payload";
    }
  }
};

// Times are stored values: anything below 4 is stored as 4. Fall time is
// drop * 50 / 800 + 300, the fall penalty +400 above a drop of 156.25 and
// +900 more above 250; distance time is distance * 240 / 300 + 500.
TEST_F(NavReachTest, LinksOfSmallWorlds) {
  const Case cases[] = {
      {"equal floor both ways, and the crouch-only penalty",
       R"([{"mins": [0,0,0], "maxs": [256,256,64]}, {"mins": [256,64,0], "maxs": [512,192,64]},
           {"mins": [-256,64,0], "maxs": [0,192,64], "presencetype": 4}])",
       {L(1, 2, REACH_WALK, 4, kZero, kSignedEdge, {256.1f, 128, 0}, {261, 128, 0.125f}, {256, 64, 0}, {256, 192, 0}),
        L(2, 1, REACH_WALK, 4, kZero, kSignedEdge, {255.9f, 128, 0}, {251, 128, 0.125f}, {256, 64, 0}, {256, 192, 0}),
        L(1, 3, REACH_WALK, 301, kZero, kSignedEdge, {-0.1f, 128, 0}, {-5, 128, 0.125f}, {0, 64, 0}, {0, 192, 0}),
        // Out of the crouch-only area costs nothing extra.
        L(3, 1, REACH_WALK, 4, kZero, kSignedEdge, {0.1f, 128, 0}, {5, 128, 0.125f}, {0, 64, 0}, {0, 192, 0})},
       {{2, 3}, {3, 2}}},
      {"step up 10 and walk down 10",
       R"([{"mins": [0,0,0], "maxs": [256,256,64]}, {"mins": [256,0,10], "maxs": [512,256,74]}])",
       {L(1, 2, REACH_WALK, 4, kZero, kEdge, {256.1f, 128, 0}, {261, 128, 10}, {256, 0, 0}, {256, 256, 0}),
        L(2, 1, REACH_WALK, 4, kZero, kEdge, {255.9f, 128, 10}, {241, 128, 0}, {256, 0, 10}, {256, 256, 10})},
       {}},
      {"barrier of 30: a jump up, a drop down",
       R"([{"mins": [0,0,0], "maxs": [256,256,64]}, {"mins": [256,0,30], "maxs": [512,256,94]}])",
       {L(1, 2, REACH_BARRIERJUMP, 900, kZero, kEdge, {256.1f, 128, 0}, {261, 128, 30}, {256, 0, 0}, {256, 256, 0}),
        L(2, 1, REACH_WALKOFFLEDGE, 301, kZero, kEdge, {256, 128, 30}, {254, 128, 0}, {256, 0, 30}, {256, 256, 30})},
       {}},
      {"barrier of 30 into a crouch-only area: no jump",
       R"([{"mins": [0,0,0], "maxs": [256,256,64]}, {"mins": [256,0,30], "maxs": [512,256,94], "presencetype": 4}])",
       {L(2, 1, REACH_WALKOFFLEDGE, 301, kZero, kEdge, {256, 128, 30}, {254, 128, 0}, {256, 0, 30}, {256, 256, 30})},
       {{1, 2}}},
      {"wall of 60: nothing up",
       R"([{"mins": [0,0,0], "maxs": [256,256,64]}, {"mins": [256,0,60], "maxs": [512,256,124]}])",
       {L(2, 1, REACH_WALKOFFLEDGE, 303, kZero, kEdge, {256, 128, 60}, {254, 128, 0}, {256, 0, 60}, {256, 256, 60})},
       {{1, 2}}},
      {"ledge of 100",
       R"([{"mins": [0,0,100], "maxs": [256,256,164]}, {"mins": [256,0,0], "maxs": [512,256,164]}])",
       {L(1, 2, REACH_WALKOFFLEDGE, 306, kZero, kEdge, {256, 128, 100}, {258, 128, 0}, {256, 0, 100},
          {256, 256, 100})},
       {{2, 1}}},
      {"ledge of 200 adds 400",
       R"([{"mins": [0,0,200], "maxs": [256,256,264]}, {"mins": [256,0,0], "maxs": [512,256,264]}])",
       {L(1, 2, REACH_WALKOFFLEDGE, 712, kZero, kEdge, {256, 128, 200}, {258, 128, 0}, {256, 0, 200},
          {256, 256, 200})},
       {{2, 1}}},
      {"ledge of 300 adds 400 and 900",
       R"([{"mins": [0,0,300], "maxs": [256,256,364]}, {"mins": [256,0,0], "maxs": [512,256,364]}])",
       {L(1, 2, REACH_WALKOFFLEDGE, 1618, kZero, kEdge, {256, 128, 300}, {258, 128, 0}, {256, 0, 300},
          {256, 256, 300})},
       {{2, 1}}},
      {"ledge of 300 into water: no penalty",
       R"([{"mins": [0,0,300], "maxs": [256,256,364]},
           {"mins": [256,0,0], "maxs": [512,256,364], "contents": 1, "areaflags": 4}])",
       {L(1, 2, REACH_WALKOFFLEDGE, 318, kZero, kEdge, {256, 128, 300}, {258, 128, 0}, {256, 0, 300},
          {256, 256, 300})},
       {}},
      // Water areas: the shared face's centre is in water; the link ends 2
      // units back inside the source area. The volume rule reads the stored
      // planes from a corner of the first face: area 1 (neighbours on +x
      // and +y) comes out positive, area 2 negative, so only swimming into
      // area 1 avoids the +200.
      {"swim 201 into area 2, 4 into area 1",
       R"([{"mins": [0,0,0], "maxs": [256,256,128], "contents": 1, "areaflags": 4},
           {"mins": [256,0,0], "maxs": [512,256,128], "contents": 1, "areaflags": 4},
           {"mins": [0,256,0], "maxs": [256,512,128], "contents": 1, "areaflags": 4}])",
       {L(1, 2, REACH_SWIM, 201, kSharedFace, kZero, {256, 128, 64}, {254, 128, 64}),
        L(2, 1, REACH_SWIM, 4, kSharedFace, kZero, {256, 128, 64}, {258, 128, 64})},
       {}},
      {"water jump onto a ledge 10 above the surface",
       R"([{"mins": [0,0,0], "maxs": [256,256,100], "contents": 1, "areaflags": 4},
           {"mins": [0,0,100], "maxs": [256,256,164]},
           {"mins": [256,0,110], "maxs": [512,256,164]}])",
       {L(1, 3, REACH_WATERJUMP, 700, kZero, kEdge, {256, 128, 100}, {271, 128, 110}, {256, 0, 100},
          {256, 256, 100})},
       {}},
      // A ladder wall at x = 0 up two stacked ladder areas: the shared edge
      // at z = 100 is horizontal, the faces parallel; each way ends 3 units
      // toward the wall.
      {"ladder between two ladder areas",
       R"([{"mins": [0,0,0], "maxs": [64,64,100], "ladder": ["-x"]},
           {"mins": [0,0,100], "maxs": [64,64,200], "ladder": ["-x"]}])",
       {L(1, 2, REACH_LADDER, 10, kLadderFace, kEdge, {0, 32, 68}, {-3, 32, 132}, {0, 0, 100}, {0, 64, 100}, 1),
        L(2, 1, REACH_LADDER, 10, kLadderFace, kEdge, {0, 32, 132}, {-3, 32, 68}, {0, 0, 100}, {0, 64, 100}, 2)},
       {}},
      // The ladder's top edge is the edge of a floor flagged as ladder: up
      // onto it, and the way back down costs 100.
      {"ladder ending on a floor",
       R"([{"mins": [0,0,0], "maxs": [64,64,200], "ladder": ["-x"]},
           {"mins": [-256,0,200], "maxs": [0,64,264], "ladder": ["-z"]},
           {"mins": [0,0,200], "maxs": [64,64,264]}])",
       {L(1, 2, REACH_LADDER, 10, kLadderFace, kEdge, {0, 32, 168}, {-15, 32, 248}, {0, 0, 200}, {0, 64, 200}, 1),
        L(2, 1, REACH_LADDER, 100, kLadderFace, kEdge, {-15, 32, 232}, {0, 32, 152}, {0, 0, 200}, {0, 64, 200},
          2)},
       {}},
      // Two floors at 100 with a pit between them: a jump each way; the pit
      // is reached by walking off.
      {"jump across a gap of 100",
       R"([{"mins": [0,0,100], "maxs": [256,256,164]}, {"mins": [356,0,100], "maxs": [612,256,164]},
           {"mins": [256,0,0], "maxs": [356,256,164]}])",
       {L(1, 2, REACH_JUMP, 580, kZero, kZero, {256, 128, 100}, {356, 128, 100}),
        L(2, 1, REACH_JUMP, 580, kZero, kZero, {356, 128, 100}, {256, 128, 100}),
        L(1, 3, REACH_WALKOFFLEDGE, 306, kZero, kEdge, {256, 128, 100}, {258, 128, 0}, {256, 0, 100},
          {256, 256, 100})},
       {{3, 1}, {3, 2}}},
      // Down across a gap slowly enough to need no jump key: the drop is
      // longer than the way across, so the time is the fall time.
      {"walk off across a gap to a floor 150 lower",
       R"([{"mins": [0,0,150], "maxs": [256,256,214]}, {"mins": [356,0,0], "maxs": [612,256,214]},
           {"mins": [256,0,-100], "maxs": [356,256,214]}])",
       {L(1, 2, REACH_WALKOFFLEDGE, 309, kZero, kZero, {256, 128, 150}, {356, 128, 0})},
       {}},
      // Ground within phys_maxbarrier below the take-off point: no jump.
      {"gap only 49 deep",
       R"([{"mins": [0,0,100], "maxs": [256,256,164]}, {"mins": [356,0,100], "maxs": [612,256,164]},
           {"mins": [256,0,51], "maxs": [356,256,164]}])",
       {L(1, 3, REACH_WALKOFFLEDGE, 303, kZero, kEdge, {256, 128, 100}, {258, 128, 51}, {256, 0, 100},
          {256, 256, 100})},
       {{1, 2}, {2, 1}}},
      {"gap 50 deep",
       R"([{"mins": [0,0,100], "maxs": [256,256,164]}, {"mins": [356,0,100], "maxs": [612,256,164]},
           {"mins": [256,0,50], "maxs": [356,256,164]}])",
       {L(1, 2, REACH_JUMP, 580, kZero, kZero, {256, 128, 100}, {356, 128, 100})},
       {}},
      // Floors 4 apart touch: no jump, and nothing else links them.
      {"floors 4 apart",
       R"([{"mins": [0,0,100], "maxs": [256,256,164]}, {"mins": [260,0,100], "maxs": [516,256,164]},
           {"mins": [256,0,0], "maxs": [260,256,164]}])",
       {},
       {{1, 2}, {2, 1}}},
      // The ledge kind starts 8 units past the edge and lands where a
      // crouching box dropped from there stops; the edge is the signed
      // entry. It never links twice, nor into lava.
      {"per-area ledge of 100",
       R"([{"mins": [0,0,100], "maxs": [256,256,164]}, {"mins": [256,0,0], "maxs": [512,256,164]}])",
       {L(1, 2, REACH_WALKOFFLEDGE, 306, kZero, kSignedEdge, {264, 128, 100}, {264, 128, 0.25f}, {256, 0, 100},
          {256, 256, 100})},
       {},
       LedgesOfArea1},
      {"per-area ledge of 200",
       R"([{"mins": [0,0,200], "maxs": [256,256,264]}, {"mins": [256,0,0], "maxs": [512,256,264]}])",
       {L(1, 2, REACH_WALKOFFLEDGE, 712, kZero, kSignedEdge, {264, 128, 200}, {264, 128, 0.25f}, {256, 0, 200},
          {256, 256, 200})},
       {},
       LedgesOfArea1},
      {"per-area ledge above lava",
       R"([{"mins": [0,0,100], "maxs": [256,256,164]}, {"mins": [256,0,0], "maxs": [512,256,164], "contents": 2}])",
       {},
       {{1, 2}},
       LedgesOfArea1},
      // A ladder area hanging above a floor area, whose ladder meets the
      // other ladder area's at a right angle: the foot links down to the
      // floor below the ladder's lowest edge, and a jump back onto it.
      {"ladder foot on the floor below",
       R"([{"mins": [0,0,40], "maxs": [64,64,140], "ladder": ["-x"]},
           {"mins": [-64,-64,40], "maxs": [0,0,140], "ladder": ["+y"]},
           {"mins": [0,0,0], "maxs": [64,64,40]}])",
       {L(1, 3, REACH_LADDER, 10, kLadderFace, kEdge, {0, 32, 40}, {5, 32, 1.25f}, {0, 0, 40}, {0, 64, 40}, 1),
        L(3, 1, REACH_JUMP, 10, kLadderFace, kEdge, {5, 32, 1.25f}, {-5, 32, 50}, {0, 0, 40}, {0, 64, 40}, 1)},
       {{1, 2}, {2, 1}},
       LadderPair12},
      // The point in front of the foot lies in solid space: no link into
      // no area.
      {"ladder foot in solid",
       R"([{"mins": [0,0,40], "maxs": [4,64,140], "ladder": ["-x"]},
           {"mins": [-64,-64,40], "maxs": [0,0,140], "ladder": ["+y"]}])",
       {},
       {{1, 0}, {1, 2}, {2, 1}},
       LadderPair12},
      // A designer link bypasses every test: distance time of 274.84 units
      // and no penalty for going up; the reverse stays geometric (none).
      {"designer jump link",
       R"([{"mins": [0,0,100], "maxs": [256,256,164]}, {"mins": [256,0,0], "maxs": [512,256,164]}])",
       {L(2, 1, REACH_JUMP, 719, kZero, kZero, {384, 128, 0}, {128, 128, 100})},
       {{1, 2}},
       DesignerJump21},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.areas);
    c.run();
    AAS_StoreReachability();
    for (const Expect &e : c.links) Check(e);
    for (const auto &p : c.none) EXPECT_TRUE(Links(p.first, p.second).empty()) << p.first << " -> " << p.second;
    EXPECT_EQ(TakePrints(), "");
    AAS_FreeReachabilityWork();
    AAS_Shutdown();
    AAS_Setup();
    TakePrints();
  }
}

const char *kTwoRooms = R"([{"mins": [0,0,0], "maxs": [256,256,64]}, {"mins": [256,0,0], "maxs": [512,256,64]},
    {"mins": [0,0,64], "maxs": [256,256,264]}])";

aasreachlink_t *Push(int area, int to, int time) {
  aasreachlink_t *link = AAS_AllocReachability();
  link->areanum = to;
  link->traveltype = REACH_WALK;
  link->traveltime = static_cast<unsigned short>(time);
  link->next = areareachability[area];
  areareachability[area] = link;
  return link;
}

// The heap hands out every record, warns when it hands out the last one and
// then answers none; the store copies each list newest first with times
// raised to 4, into library memory that the next store replaces.
TEST_F(NavReachTest, HeapAndStore) {
  Load(kTwoRooms);
  const int hunkBefore = LiveHunkBlocks();
  aasreachlink_t *first = Push(1, 2, 0);
  Push(1, 3, 7);
  Push(1, 2, 2);
  Push(2, 1, 1000);
  EXPECT_EQ(numlreachabilities, 4);
  EXPECT_TRUE(AAS_ReachabilityExists(1, 3));
  EXPECT_FALSE(AAS_ReachabilityExists(2, 3));

  AAS_StoreReachability();
  EXPECT_EQ(aasworld->reachabilitysize, 5);
  EXPECT_EQ(aasworld->areasettings[0].numreachableareas, 0);
  EXPECT_EQ(aasworld->areasettings[1].firstreachablearea, 1);
  EXPECT_EQ(aasworld->areasettings[1].numreachableareas, 3);
  EXPECT_EQ(aasworld->areasettings[2].firstreachablearea, 4);
  EXPECT_EQ(aasworld->areasettings[3].firstreachablearea, 5);
  EXPECT_EQ(aasworld->areasettings[3].numreachableareas, 0);
  const int order[][2] = {{0, 0}, {2, 4}, {3, 7}, {2, 4}, {1, 1000}};
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(aasworld->reachability[i].areanum, order[i][0]);
    EXPECT_EQ(aasworld->reachability[i].traveltime, i ? order[i][1] : 0);
  }
  EXPECT_EQ(LiveHunkBlocks(), hunkBefore);
  const int blocks = LiveBlocks();
  AAS_StoreReachability();  // replaces its own array
  EXPECT_EQ(LiveBlocks(), blocks);
  // Without memory for the array no area keeps a run into the freed one.
  FailNextAllocs = 1;
  AAS_StoreReachability();
  EXPECT_EQ(aasworld->reachability, nullptr);
  EXPECT_EQ(aasworld->reachabilitysize, 0);
  EXPECT_EQ(aasworld->areasettings[1].numreachableareas, 0);
  EXPECT_EQ(AAS_AreaReachability(1), 0);
  AAS_StoreReachability();
  EXPECT_EQ(aasworld->areasettings[1].numreachableareas, 3);

  // Returned records are cleared and reused first.
  areareachability[1] = first->next;
  AAS_FreeReachability(first);
  EXPECT_EQ(numlreachabilities, 3);
  aasreachlink_t *again = AAS_AllocReachability();
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->areanum, 0);

  // Use the heap up.
  TakePrints();
  int handed = numlreachabilities;
  while (AAS_AllocReachability()) handed++;
  EXPECT_EQ(handed, AAS_MAX_REACHABILITYSIZE);
  EXPECT_EQ(TakePrints(), "4:AAS_MAX_REACHABILITYSIZE");
  EXPECT_EQ(AAS_AllocReachability(), nullptr);

  // Freeing everything of a computation leaves only the stored array.
  AAS_FreeReachabilityWork();
  AAS_FreeReachabilityWork();
  EXPECT_EQ(reachabilityheap, nullptr);
  EXPECT_EQ(areareachability, nullptr);
  EXPECT_EQ(numlreachabilities, 0);
  EXPECT_EQ(LiveBlocks(), blocks - 2);
}

// With the heap used up, a ladder keeps the first of its two links.
TEST_F(NavReachTest, LadderWithOneRecordLeft) {
  Load(R"([{"mins": [0,0,0], "maxs": [64,64,100], "ladder": ["-x"]},
           {"mins": [0,0,100], "maxs": [64,64,200], "ladder": ["-x"]}])");
  for (int i = 0; i < AAS_MAX_REACHABILITYSIZE - 1; i++) AAS_AllocReachability();
  TakePrints();
  EXPECT_EQ(AAS_Reachability_Ladder(1, 2), 0);
  EXPECT_EQ(TakePrints(), "4:AAS_MAX_REACHABILITYSIZE");
  EXPECT_TRUE(AAS_ReachabilityExists(1, 2));
  EXPECT_FALSE(AAS_ReachabilityExists(2, 1));
}

TEST_F(NavReachTest, AreaReachabilityCounts) {
  Load(kTwoRooms);
  Push(1, 2, 4);
  Push(2, 1, 4);
  AAS_StoreReachability();
  EXPECT_EQ(AAS_AreaReachability(1), 1);
  EXPECT_EQ(AAS_AreaReachability(3), 0);
  aasworld->areasettings[2].areaflags |= AAS_AREA_DISABLED;
  EXPECT_EQ(AAS_AreaReachability(2), 0);
  EXPECT_EQ(TakePrints(), "");
  EXPECT_EQ(AAS_AreaReachability(-1), 0);
  EXPECT_EQ(AAS_AreaReachability(aasworld->numareas), 0);
  EXPECT_EQ(TakePrints(),
            "4:AAS_AreaReachability: areanum -1 out of range4:AAS_AreaReachability: areanum 4 out of range");
}

// The best area near a point: the floor below it, found around a point in
// solid space, or, above no floor, the first area the box touches.
TEST_F(NavReachTest, BestReachableArea) {
  const vector3_t mins = {-18, -18, -24}, maxs = {18, 18, 48};
  vector3_t goal;
  const vector3_t any = {100, 100, 30};
  EXPECT_EQ(AAS_BestReachableArea(any, mins, maxs, goal), 0);
  EXPECT_EQ(TakePrints(), "3:AAS_BestReachableArea: aas not loaded\n");

  Load(kTwoRooms);
  struct Row {
    const char *name;
    vector3_t origin;
    int area;
    vector3_t goal;
  } rows[] = {
      {"above the floor", {100, 100, 30}, 1, {100, 100, 0.25f}},
      {"just below the floor", {100, 100, -2}, 1, {100, 100, 0.25f}},
      {"beside the room: the first point in an area", {-8, 100, 30}, 1, {4, 88, 0.25f}},
      {"high above the floor: the box's area", {100, 100, 200}, 3, {100, 100, 200}},
      {"far in solid space", {100, 100, -500}, 0, {100, 100, -500}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(AAS_BestReachableArea(r.origin, mins, maxs, goal), r.area);
    EXPECT_TRUE(Near(goal, r.goal)) << goal[0] << " " << goal[1] << " " << goal[2];
  }
  EXPECT_EQ(TakePrints(), "");
}

// Closest points between two edges: a range of equally short connections,
// the end points when no foot lies on the other edge, nothing shorter than
// the given best, and a plane without a vertical component.
TEST_F(NavReachTest, ClosestEdgePoints) {
  const aasplane_t floor0 = {{0, 0, 1}, 0, 2};
  const aasplane_t wall10 = {{1, 0, 0}, 10, 0};
  struct Row {
    const char *name;
    vector3_t p1, p2, p3, p4;
    const aasplane_t *plane2;
    float given, best;
    vector3_t start, end;  // the middles of the ranges found
  } rows[] = {
      {"parallel edges overlapping from y 50 to 100", {0, 0, 0}, {0, 100, 0}, {10, 50, 0}, {10, 150, 0}, &floor0,
       999999, 10, {0, 75, 0}, {10, 75, 0}},
      {"no overlap: the nearest end points", {0, 0, 0}, {0, 100, 0}, {10, 120, 0}, {10, 200, 0}, &floor0, 999999,
       std::sqrt(500.0f), {0, 100, 0}, {10, 120, 0}},
      {"nothing shorter than the given best", {0, 0, 0}, {0, 100, 0}, {10, 50, 0}, {10, 150, 0}, &floor0, 5, 5,
       {7, 7, 7}, {7, 7, 7}},
      {"a vertical plane takes the edge's own height", {0, 40, 0}, {0, 60, 0}, {10, 0, 20}, {10, 100, 40}, &wall10,
       999999, std::sqrt(884.0f), {0, 40, 0}, {10, 40, 28}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    vector3_t s1 = {7, 7, 7}, e1 = {7, 7, 7}, s2 = {7, 7, 7}, e2 = {7, 7, 7}, start, end;
    const float best = AAS_ClosestEdgePoints(r.p1, r.p2, r.p3, r.p4, &floor0, r.plane2, s1, e1, s2, e2, r.given);
    EXPECT_NEAR(best, r.best, 0.01f);
    VectorMiddle(s1, s2, start);
    VectorMiddle(e1, e2, end);
    EXPECT_TRUE(Near(start, r.start)) << start[0] << " " << start[1] << " " << start[2];
    EXPECT_TRUE(Near(end, r.end)) << end[0] << " " << end[1] << " " << end[2];
  }
}

// A computation cut short by a new map or a shutdown leaves nothing behind:
// the heap, the list heads and the designer jump links are freed.
TEST_F(NavReachTest, ComputationFreedByNewMapAndShutdown) {
  AAS_Shutdown();
  const int idle = LiveBlocks();
  AAS_Setup();
  Load(kTwoRooms);
  jumplinks = static_cast<aasjumplink_t *>(GetClearedMemory(aasworld->numareas * sizeof(aasjumplink_t)));
  const int busy = LiveBlocks();
  ASSERT_EQ(AAS_LoadMap("reach"), BOTLIB_ERR_NONE);
  EXPECT_LE(LiveBlocks(), busy);
  AAS_Shutdown();
  EXPECT_EQ(reachabilityheap, nullptr);
  EXPECT_EQ(areareachability, nullptr);
  EXPECT_EQ(jumplinks, nullptr);
  EXPECT_EQ(LiveBlocks(), idle);
  AAS_Setup();
}

}  // namespace
