// The optimizer over small generated worlds: what must survive it (every
// area, the area settings, every reachability with its face and edge fields
// remapped, the ladder faces with their exact outline, the point and trace
// queries), what must go (every other face, edge and vertex), the numbering
// of the new arrays, and when the world's lifecycle runs it.
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "botlib/lib_entries.h"
#include "botlib/nav/nav_reach.h"
#include "botlib_fixture.h"
#include "nav_fixture.h"

namespace {

// A floor room (1), a ladder shaft on its +x side whose far wall is a
// ladder (2), a ledge beside the top of the shaft (3), and a second shaft
// on the -x side with a ladder wall (4) that shares a corner vertex column
// with the room.
const char *kLadderAreas = R"([
  {"mins": [0,0,0], "maxs": [256,256,64]},
  {"mins": [256,0,0], "maxs": [320,256,256], "ladder": ["+x"]},
  {"mins": [320,0,192], "maxs": [512,256,256]},
  {"mins": [-64,0,0], "maxs": [0,256,256], "ladder": ["-x", "-y"]}])";

const char *kPlainAreas = R"([
  {"mins": [0,0,0], "maxs": [256,256,64]},
  {"mins": [256,0,0], "maxs": [512,256,64]}])";

// A face as the geometry sees it: its flags, plane, sides and the outline
// of vertex positions in edge order.
using Outline = std::tuple<int, int, int, int, std::vector<std::vector<float>>>;

Outline FaceOutline(int facenum) {
  const aasface_t &f = aasworld->faces[facenum];
  std::vector<std::vector<float>> points;
  for (int i = 0; i < f.numedges; i++) {
    const int e = aasworld->edgeindex[f.firstedge + i];
    const aasedge_t &edge = aasworld->edges[e < 0 ? -e : e];
    const float *v = aasworld->vertexes[edge.v[e < 0 ? 1 : 0]].v;
    points.push_back({v[0], v[1], v[2]});
  }
  return {f.faceflags, f.planenum, f.frontarea, f.backarea, points};
}

// Per area, its ladder faces in face-index order with the sign of the
// entry and the outline.
std::vector<std::vector<std::pair<int, Outline>>> LadderFaces() {
  std::vector<std::vector<std::pair<int, Outline>>> out(aasworld->numareas);
  for (int a = 1; a < aasworld->numareas; a++) {
    const aasarea_t &area = aasworld->areas[a];
    for (int i = 0; i < area.numfaces; i++) {
      const int ref = aasworld->faceindex[area.firstface + i];
      const int n = ref < 0 ? -ref : ref;
      if (aasworld->faces[n].faceflags & AAS_FACE_LADDER) out[a].push_back({ref < 0 ? -1 : 1, FaceOutline(n)});
    }
  }
  return out;
}

std::string AreaBytes(int a) {
  aasarea_t area = aasworld->areas[a];
  area.numfaces = area.firstface = 0;
  return std::string(reinterpret_cast<const char *>(&area), sizeof(area));
}

// Bytes the geometry lumps take in the file.
int GeometryBytes() {
  const aasworld_t &w = *aasworld;
  return w.numvertexes * 12 + w.numedges * 8 + w.edgeindexsize * 4 + w.numfaces * 24 + w.faceindexsize * 4;
}

// What the queries that walk the node tree answer over a grid of points
// and segments between them.
std::vector<int> QueryAnswers() {
  std::vector<int> out;
  std::vector<std::vector<float>> points;
  for (float x = -100; x <= 560; x += 60) {
    for (float z = -20; z <= 280; z += 50) points.push_back({x, 128, z});
  }
  for (const auto &p : points) out.push_back(AAS_PointAreaNum(p.data()));
  for (size_t i = 0; i < points.size(); i += 3) {
    for (size_t j = 1; j < points.size(); j += 4) {
      int areas[16];
      vector3_t hits[16];
      const int n = AAS_TraceAreas(points[i].data(), points[j].data(), areas, hits, 16);
      out.push_back(n);
      for (int k = 0; k < n; k++) {
        out.push_back(areas[k]);
        for (int c = 0; c < 3; c++) out.push_back(static_cast<int>(std::lround(hits[k][c] * 64)));
      }
    }
  }
  return out;
}

// Signed reference to the first face of an area with (or without) a flag.
int AreaFaceRef(int areanum, int flag, bool with) {
  const aasarea_t &area = aasworld->areas[areanum];
  for (int i = 0; i < area.numfaces; i++) {
    const int ref = aasworld->faceindex[area.firstface + i];
    const bool has = aasworld->faces[ref < 0 ? -ref : ref].faceflags & flag;
    if (has == with) return ref;
  }
  ADD_FAILURE() << "area " << areanum << " has no such face";
  return 0;
}

int FirstEdgeRef(int faceref) {
  const aasface_t &f = aasworld->faces[faceref < 0 ? -faceref : faceref];
  return aasworld->edgeindex[f.firstedge];
}

// The engine as the reachability computation of the lifecycle sees it: a
// trace of the standing box is the world's own trace of the origin (the
// areas are where an origin can be), no liquids, a map of worldspawn only.
void OriginTrace(bot_trace_t *trace, const vector3_t start, const vector3_t, const vector3_t, const vector3_t end,
                 int, int) {
  memset(trace, 0, sizeof(*trace));
  const aasboxtrace_t t = AAS_TraceClientBBox(start, end, PRESENCETYPE_NORMAL, -1);
  trace->startSolid = trace->allSolid = t.startsolid;
  trace->fraction = t.fraction;
  VectorCopy(t.endpos, trace->endPos);
  trace->entityNum = t.fraction < 1 ? 1022 : ENTITYNUM_NONE;
  if (t.fraction < 1) {
    VectorCopy(aasworld->planes[t.planenum].normal, trace->plane.normal);
    trace->plane.dist = aasworld->planes[t.planenum].dist;
  }
}

int NoContents(const vector3_t) { return 0; }

char worldspawn[] = "{\n\"classname\" \"worldspawn\"\n}\n";
char *EntityText() { return worldspawn; }

class NavOptimizeTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    botimport.Trace = OriginTrace;
    botimport.PointContents = NoContents;
    botimport.BSPEntityData = EntityText;
    AAS_Setup();
    TakePrints();
  }
  void TearDown() override {
    AAS_Shutdown();
    TakePrints();
    BotlibTest::TearDown();
  }

  void Load(const std::string &areas, const std::string &extra = "") {
    MakeNavFile(GameDir(), "opt", std::string(R"({"checksum": "any", "areas": )") + areas + extra + "}");
    ASSERT_EQ(AAS_LoadMap("opt"), BOTLIB_ERR_NONE);
    TakePrints();
  }
};

TEST_F(NavOptimizeTest, KeepsAreasLinksLadderFacesAndQueries) {
  ASSERT_NO_FATAL_FAILURE(Load(kLadderAreas, R"(, "clusters": true, "reachability": [
      {"from": 1, "to": 2, "type": 2, "time": 10, "start": [250,128,0], "end": [260,128,0]},
      {"from": 2, "to": 3, "type": 6, "time": 100, "start": [316,128,100], "end": [330,128,192]},
      {"from": 4, "to": 1, "type": 6, "time": 90, "start": [-60,128,100], "end": [10,128,0]}])"));
  const auto ladders = LadderFaces();
  std::set<std::vector<float>> ladderVertexes;
  int ladderFaces = 0, ladderEdgeRefs = 0;
  std::set<int> ladderEdges;
  for (const auto &area : ladders) {
    for (const auto &face : area) {
      ladderFaces++;
      for (const auto &p : std::get<4>(face.second)) ladderVertexes.insert(p);
    }
  }
  for (int f = 1; f < aasworld->numfaces; f++) {
    const aasface_t &face = aasworld->faces[f];
    if (!(face.faceflags & AAS_FACE_LADDER)) continue;
    for (int i = 0; i < face.numedges; i++) {
      const int e = aasworld->edgeindex[face.firstedge + i];
      ladderEdges.insert(e < 0 ? -e : e);
      ladderEdgeRefs++;
    }
  }
  ASSERT_EQ(ladderFaces, 3);  // the two shaft walls and the -y wall of area 4

  // The ladder link of area 2 points at its ladder face and that face's
  // first edge; the walk link at the room's ground face and its first edge.
  const int ladderRef = AreaFaceRef(2, AAS_FACE_LADDER, true);
  const int groundRef = AreaFaceRef(1, AAS_FACE_GROUND, true);
  aasreach_t *reach = aasworld->reachability;
  reach[1].facenum = groundRef;
  reach[1].edgenum = FirstEdgeRef(groundRef);
  reach[2].facenum = ladderRef;
  reach[2].edgenum = -FirstEdgeRef(ladderRef);
  const Outline ladderOutline = FaceOutline(ladderRef < 0 ? -ladderRef : ladderRef);
  const int ladderEdge = FirstEdgeRef(ladderRef);
  const aasedge_t oldEdge = aasworld->edges[ladderEdge < 0 ? -ladderEdge : ladderEdge];
  const std::vector<float> oldV0(aasworld->vertexes[oldEdge.v[0]].v, aasworld->vertexes[oldEdge.v[0]].v + 3);
  const std::vector<float> oldV1(aasworld->vertexes[oldEdge.v[1]].v, aasworld->vertexes[oldEdge.v[1]].v + 3);

  const int numareas = aasworld->numareas;
  std::vector<std::string> areas;
  for (int a = 0; a < numareas; a++) areas.push_back(AreaBytes(a));
  const std::string settings(reinterpret_cast<const char *>(aasworld->areasettings),
                             aasworld->numareasettings * sizeof(aasareasettings_t));
  const int numreach = aasworld->reachabilitysize;
  const std::vector<aasreach_t> links(aasworld->reachability, aasworld->reachability + numreach);
  const std::vector<int> answers = QueryAnswers();
  const int bytes = GeometryBytes();

  AAS_Optimize();
  EXPECT_EQ(TakePrints(), "1:AAS data optimized.\n");

  ASSERT_EQ(aasworld->numareas, numareas);
  for (int a = 0; a < numareas; a++) EXPECT_EQ(AreaBytes(a), areas[a]) << "area " << a;
  EXPECT_EQ(std::memcmp(aasworld->areas, std::string(sizeof(aasarea_t), '\0').data(), sizeof(aasarea_t)), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(aasworld->areasettings),
                        aasworld->numareasettings * sizeof(aasareasettings_t)),
            settings);
  EXPECT_EQ(LadderFaces(), ladders);
  EXPECT_EQ(QueryAnswers(), answers);
  EXPECT_LT(GeometryBytes(), bytes);

  // Only what the ladder faces use, each element once, numbered densely.
  EXPECT_EQ(aasworld->numfaces, 1 + ladderFaces);
  EXPECT_EQ(aasworld->numedges, 1 + static_cast<int>(ladderEdges.size()));
  EXPECT_EQ(aasworld->edgeindexsize, ladderEdgeRefs);
  EXPECT_EQ(aasworld->faceindexsize, ladderFaces);
  EXPECT_EQ(aasworld->numvertexes, static_cast<int>(ladderVertexes.size()));
  std::set<std::vector<float>> vertexes;
  for (int v = 0; v < aasworld->numvertexes; v++) {
    vertexes.insert(std::vector<float>(aasworld->vertexes[v].v, aasworld->vertexes[v].v + 3));
  }
  EXPECT_EQ(vertexes, ladderVertexes);

  // Reachabilities: the same links; the ground face and its edge are gone,
  // the ladder face and its edge renumbered with their signs.
  ASSERT_EQ(aasworld->reachabilitysize, numreach);
  for (int i = 0; i < numreach; i++) {
    SCOPED_TRACE(i);
    const aasreach_t &r = aasworld->reachability[i];
    aasreach_t expect = links[i];
    expect.facenum = r.facenum;
    expect.edgenum = r.edgenum;
    EXPECT_EQ(std::memcmp(&r, &expect, sizeof(r)), 0);
  }
  EXPECT_EQ(reach[1].facenum, 0);
  EXPECT_EQ(reach[1].edgenum, 0);
  ASSERT_NE(reach[2].facenum, 0);
  EXPECT_EQ(reach[2].facenum < 0, ladderRef < 0);
  EXPECT_EQ(FaceOutline(reach[2].facenum < 0 ? -reach[2].facenum : reach[2].facenum), ladderOutline);
  ASSERT_NE(reach[2].edgenum, 0);
  EXPECT_EQ(reach[2].edgenum < 0, ladderEdge > 0);
  const aasedge_t &newEdge = aasworld->edges[reach[2].edgenum < 0 ? -reach[2].edgenum : reach[2].edgenum];
  EXPECT_EQ(std::vector<float>(aasworld->vertexes[newEdge.v[0]].v, aasworld->vertexes[newEdge.v[0]].v + 3), oldV0);
  EXPECT_EQ(std::vector<float>(aasworld->vertexes[newEdge.v[1]].v, aasworld->vertexes[newEdge.v[1]].v + 3), oldV1);
}

// The face and edge fields by travel type: the mover and pad links carry
// speeds and entity numbers there and keep them; every other link keeps a
// reference only to what was kept.
TEST_F(NavOptimizeTest, ReachabilityFieldsByTravelType) {
  enum Ref { kLadder, kLadderNeg, kGround, kWall, kRaw, kFar, kNone };
  struct Case {
    const char *name;
    int type;
    Ref face, edge;
    Ref expectFace, expectEdge;  // kRaw: unchanged
  } cases[] = {
      {"walk over ground", REACH_WALK, kGround, kGround, kNone, kNone},
      {"ledge along a wall edge", REACH_WALKOFFLEDGE, kWall, kWall, kNone, kNone},
      {"ladder face and edge", REACH_LADDER, kLadder, kLadder, kLadder, kLadder},
      {"ladder face seen from behind", REACH_LADDER, kLadderNeg, kLadderNeg, kLadderNeg, kLadderNeg},
      {"jump with numbers out of range", REACH_JUMP, kFar, kFar, kNone, kNone},
      {"elevator", REACH_ELEVATOR, kRaw, kRaw, kRaw, kRaw},
      {"jump pad", REACH_JUMPPAD, kRaw, kRaw, kRaw, kRaw},
      {"bobbing platform", REACH_FUNCBOB, kRaw, kRaw, kRaw, kRaw},
      {"teleporter with a stale face", REACH_TELEPORT, kGround, kNone, kNone, kNone},
  };
  std::string list;
  for (const Case &c : cases) {
    list += std::string(list.empty() ? "" : ",") + R"({"from": 2, "to": 1, "type": )" + std::to_string(c.type) +
            R"(, "time": 5})";
  }
  ASSERT_NO_FATAL_FAILURE(Load(kLadderAreas, R"(, "reachability": [)" + list + "]"));

  const int ladderRef = AreaFaceRef(2, AAS_FACE_LADDER, true);
  const int ladderNum = ladderRef < 0 ? -ladderRef : ladderRef;
  const int groundRef = AreaFaceRef(2, AAS_FACE_GROUND, true);
  const int wallRef = AreaFaceRef(1, AAS_FACE_LADDER | AAS_FACE_GROUND, false);
  const int ladderEdge = FirstEdgeRef(ladderRef);
  const int ladderEdgeNum = ladderEdge < 0 ? -ladderEdge : ladderEdge;
  auto oldRef = [&](Ref r, bool edge, int raw) {
    switch (r) {
      case kLadder: return edge ? ladderEdgeNum : ladderNum;
      case kLadderNeg: return edge ? -ladderEdgeNum : -ladderNum;
      case kGround: return edge ? FirstEdgeRef(groundRef) : groundRef;
      case kWall: return edge ? FirstEdgeRef(wallRef) : wallRef;
      case kRaw: return raw;
      case kFar: return edge ? -aasworld->numedges : 99999;
      default: return 0;
    }
  };
  const int n = static_cast<int>(std::size(cases));
  for (int i = 0; i < n; i++) {
    aasworld->reachability[1 + i].facenum = oldRef(cases[i].face, false, 300 + i);
    aasworld->reachability[1 + i].edgenum = oldRef(cases[i].edge, true, -(400 + i));
  }
  const Outline ladderOutline = FaceOutline(ladderNum);
  const aasedge_t oldEdge = aasworld->edges[ladderEdgeNum];
  const std::vector<float> oldEdgeStart(aasworld->vertexes[oldEdge.v[0]].v, aasworld->vertexes[oldEdge.v[0]].v + 3);

  AAS_Optimize();

  for (int i = 0; i < n; i++) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    const aasreach_t &r = aasworld->reachability[1 + i];
    for (int field = 0; field < 2; field++) {
      const int got = field ? r.edgenum : r.facenum;
      const Ref want = field ? c.expectEdge : c.expectFace;
      switch (want) {
        case kNone:
          EXPECT_EQ(got, 0) << "field " << field;
          break;
        case kRaw:
          EXPECT_EQ(got, field ? -(400 + i) : 300 + i);
          break;
        default: {
          ASSERT_NE(got, 0) << "field " << field;
          EXPECT_EQ(got < 0, want == kLadderNeg) << "field " << field;
          const int num = got < 0 ? -got : got;
          if (field) {
            const aasedge_t &e = aasworld->edges[num];
            EXPECT_EQ(std::vector<float>(aasworld->vertexes[e.v[0]].v, aasworld->vertexes[e.v[0]].v + 3),
                      oldEdgeStart);
          } else {
            EXPECT_EQ(FaceOutline(num), ladderOutline);
          }
        }
      }
    }
  }
}

TEST_F(NavOptimizeTest, WorldWithoutLaddersKeepsOnlyPlaceholders) {
  ASSERT_NO_FATAL_FAILURE(Load(kPlainAreas, R"(, "reachability": [
      {"from": 1, "to": 2, "type": 2, "time": 4, "facenum": 3, "edgenum": -2},
      {"from": 2, "to": 1, "type": 7, "time": 4, "facenum": -1, "edgenum": 1}])"));
  const int numareas = aasworld->numareas;
  AAS_Optimize();
  EXPECT_EQ(aasworld->numareas, numareas);
  EXPECT_EQ(aasworld->numvertexes, 0);
  EXPECT_EQ(aasworld->numedges, 1);
  EXPECT_EQ(aasworld->numfaces, 1);
  EXPECT_EQ(aasworld->edgeindexsize, 0);
  EXPECT_EQ(aasworld->faceindexsize, 0);
  for (int a = 1; a < numareas; a++) {
    EXPECT_EQ(aasworld->areas[a].numfaces, 0);
    EXPECT_EQ(aasworld->areas[a].firstface, 0);
  }
  for (int i = 0; i < aasworld->reachabilitysize; i++) {
    EXPECT_EQ(aasworld->reachability[i].facenum, 0);
    EXPECT_EQ(aasworld->reachability[i].edgenum, 0);
  }
  EXPECT_EQ(TakePrints(), "1:AAS data optimized.\n");
  // The optimised world can be optimised again without change.
  AAS_Optimize();
  EXPECT_EQ(aasworld->numfaces, 1);
  EXPECT_EQ(aasworld->numedges, 1);
}

// A ladder face between two areas is one record, listed by both areas with
// the signs of their old entries, its edges and vertexes copied once.
TEST_F(NavOptimizeTest, SharedLadderFaceKeptOnce) {
  ASSERT_NO_FATAL_FAILURE(Load(kPlainAreas));
  int shared = 0;
  for (int f = 1; f < aasworld->numfaces; f++) {
    const aasface_t &face = aasworld->faces[f];
    if (face.frontarea && face.backarea) shared = f;
  }
  ASSERT_NE(shared, 0);
  aasworld->faces[shared].faceflags |= AAS_FACE_LADDER;
  const Outline outline = FaceOutline(shared);
  const auto before = LadderFaces();
  ASSERT_EQ(before[1].size(), 1u);
  ASSERT_EQ(before[2].size(), 1u);
  EXPECT_NE(before[1][0].first, before[2][0].first);

  AAS_Optimize();
  ASSERT_EQ(aasworld->numfaces, 2);
  EXPECT_EQ(FaceOutline(1), outline);
  EXPECT_EQ(LadderFaces(), before);
  const int ref1 = aasworld->faceindex[aasworld->areas[1].firstface];
  const int ref2 = aasworld->faceindex[aasworld->areas[2].firstface];
  EXPECT_EQ(ref1, -ref2);
  EXPECT_EQ(aasworld->numvertexes, static_cast<int>(std::get<4>(outline).size()));
  EXPECT_EQ(aasworld->numedges, 1 + static_cast<int>(std::get<4>(outline).size()));
}

// The world's step before writing a recomputed file: only with the file to
// be written and "nooptimize" set to 0.
TEST_F(NavOptimizeTest, LifecycleRunsItOnlyWhenAsked) {
  struct Case {
    const char *name;
    const char *forcewrite;  // nullptr: not set
    const char *nooptimize;
    int savefile;
    bool optimized;
  } cases[] = {
      {"written, nooptimize left at its default", "1", nullptr, 0, false},
      {"written by forcewrite, nooptimize 0", "1", "0", 0, true},
      {"written because the file is to be saved, nooptimize 0", nullptr, "0", 1, true},
      {"not written, nooptimize 0", "0", "0", 0, false},
      {"written, nooptimize 1", "1", "1", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LibVarDeAllocAll();
    if (c.forcewrite) LibVarSet("forcewrite", c.forcewrite);
    if (c.nooptimize) LibVarSet("nooptimize", c.nooptimize);
    // A complete file: links and clusters, so nothing is recomputed and
    // only the case decides whether the file is written.
    ASSERT_NO_FATAL_FAILURE(Load(kLadderAreas, R"(, "clusters": true, "reachability": [
        {"from": 1, "to": 2, "type": 2, "time": 10}, {"from": 2, "to": 1, "type": 2, "time": 10}])"));
    const int numfaces = aasworld->numfaces;
    aasworld->savefile = c.savefile;
    for (int frame = 0; frame < 1000 && !aasworld->initialized; frame++) AAS_ContinueInit(frame * 0.05f);
    const std::string prints = TakePrints();
    EXPECT_EQ(prints.find("AAS data optimized.") != std::string::npos, c.optimized) << prints;
    EXPECT_EQ(aasworld->numfaces == 4, c.optimized) << numfaces;
    EXPECT_TRUE(aasworld->initialized);
  }
}

}  // namespace
