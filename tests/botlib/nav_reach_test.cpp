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

struct Case {
  const char *name;
  const char *areas;  // the scene's area list
  std::vector<Expect> links;
  std::vector<std::pair<int, int>> none;  // pairs that get no link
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

  // Every ordered pair through the kinds in their order (the first link
  // wins), then the per-area ledges, then the store.
  static void ComputeAll() {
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
    AAS_StoreReachability();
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
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.areas);
    ComputeAll();
    for (const Expect &e : c.links) Check(e);
    for (const auto &p : c.none) EXPECT_TRUE(Links(p.first, p.second).empty()) << p.first << " -> " << p.second;
    EXPECT_EQ(TakePrints(), "");
    AAS_FreeReachabilityWork();
    AAS_Shutdown();
    AAS_Setup();
    TakePrints();
  }
}

}  // namespace
