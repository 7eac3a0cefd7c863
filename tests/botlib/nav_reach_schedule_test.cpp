// The reachability computation over generated worlds without links: the
// frames it takes (one area a frame below 1000 areas, slices capped at 2000
// areas, teleporter and jump-pad areas never ending a slice), which pairs
// it examines, the memory it drops when a map loads or the library shuts
// down in the middle of it, and the links that map entities make.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "botlib/lib_entries.h"
#include "botlib/nav/nav_reach_entities.h"
#include "botlib/nav/nav_sample.h"
#include "botlib_fixture.h"
#include "nav_fixture.h"

namespace {

// The fake engine: traces through the navigation areas, boxes of inline
// models from a table, the entity text of the case, and a count of debug
// lines.
std::string entityText;
struct Model {
  vector3_t mins, maxs;
};
std::vector<Model> models;
struct Line {
  int color;
};
std::vector<Line> lines;

char *FakeEntityData() { return entityText.data(); }

void FakeModel(int modelnum, const vector3_t, vector3_t mins, vector3_t maxs, vector3_t origin) {
  VectorClear(origin);
  if (modelnum >= 0 && modelnum < static_cast<int>(models.size())) {
    VectorCopy(models[modelnum].mins, mins);
    VectorCopy(models[modelnum].maxs, maxs);
  } else {
    VectorClear(mins);
    VectorClear(maxs);
  }
}

// The engine's trace of the standing box is the navigation world's own
// trace of the origin: the areas are where an origin can be.
void FakeTrace(bot_trace_t *trace, const vector3_t start, const vector3_t, const vector3_t, const vector3_t end, int,
               int) {
  memset(trace, 0, sizeof(*trace));
  const aasboxtrace_t t = AAS_TraceClientBBox(start, end, PRESENCETYPE_NORMAL, -1);
  trace->startSolid = trace->allSolid = t.startsolid;
  trace->fraction = t.fraction;
  VectorCopy(t.endpos, trace->endPos);
  if (t.fraction < 1) {
    VectorCopy(aasworld->planes[t.planenum].normal, trace->plane.normal);
    trace->plane.dist = aasworld->planes[t.planenum].dist;
  }
}

int FakeContents(const vector3_t) { return 0; }
int FakeLineCreate() { return static_cast<int>(lines.size()) + 1; }
void FakeLineShow(int, const vector3_t, const vector3_t, int color) { lines.push_back({color}); }
void FakeLineDelete(int) {}

struct StoredLink {
  int from, to, type, time, facenum, edgenum;
  vector3_t start, end;
};

class NavReachScheduleTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    models.assign(1, Model{});
    lines.clear();
    botimport.BSPEntityData = FakeEntityData;
    botimport.BSPModelMinsMaxsOrigin = FakeModel;
    botimport.Trace = FakeTrace;
    botimport.PointContents = FakeContents;
    botimport.DebugLineCreate = FakeLineCreate;
    botimport.DebugLineShow = FakeLineShow;
    botimport.DebugLineDelete = FakeLineDelete;
    AAS_Setup();
    TakePrints();
  }
  void TearDown() override {
    AAS_Shutdown();
    LibVarDeAllocAll();
    EXPECT_EQ(LiveBlocks(), 0) << "blocks left after shutdown";
    TakePrints();
    BotlibTest::TearDown();
  }
  void Load(const std::string &name, const std::string &areas, const std::string &extra = "") {
    MakeNavFile(GameDir(), name, "{\"areas\": [" + areas + "], \"checksum\": \"any\"" + extra + "}");
    ASSERT_EQ(AAS_LoadMap(name.c_str()), BOTLIB_ERR_NONE);
  }
  // Runs frames until the world is initialised; the frame count.
  int RunToInitialized(int limit = 50) {
    for (int frame = 1; frame <= limit; frame++) {
      AAS_StartFrame(frame * 0.05f);
      if (AAS_Initialized()) return frame;
    }
    return -1;
  }
  static std::vector<StoredLink> Links() {
    std::vector<StoredLink> out;
    for (int a = 1; a < aasworld->numareas; a++) {
      const aasareasettings_t &s = aasworld->areasettings[a];
      for (int r = s.firstreachablearea; r < s.firstreachablearea + s.numreachableareas; r++) {
        const aasreach_t &reach = aasworld->reachability[r];
        StoredLink l{a, reach.areanum, reach.traveltype, reach.traveltime, reach.facenum, reach.edgenum, {}, {}};
        VectorCopy(reach.start, l.start);
        VectorCopy(reach.end, l.end);
        out.push_back(l);
      }
    }
    return out;
  }
  static std::string Pairs(int type = 0) {
    std::string out;
    for (const StoredLink &l : Links()) {
      if (type && l.type != type) continue;
      out += (out.empty() ? "" : " ") + std::to_string(l.from) + ">" + std::to_string(l.to);
    }
    return out;
  }
};

std::string Row(int count, const std::vector<int> &contents = {}) {
  std::string out;
  for (int i = 0; i < count; i++) {
    out += (i ? "," : "") + std::string("{\"mins\": [") + std::to_string(i * 64) + ",0,0], \"maxs\": [" +
           std::to_string(i * 64 + 64) + ",64,64]";
    if (i < static_cast<int>(contents.size()) && contents[i]) out += ", \"contents\": " + std::to_string(contents[i]);
    out += "}";
  }
  return out;
}

TEST_F(NavReachScheduleTest, BelowAThousandAreasEachFrameComputesOneArea) {
  Load("row", Row(5));  // areas 1 to 5, numareas 6
  TakePrints();
  EXPECT_EQ(aasworld->reachabilityprogress, 1);
  EXPECT_TRUE(aasworld->savefile);
  const char *progress[] = {"\r  33.3%", "\r  50.0%", "\r  66.6%", "\r  83.3%"};
  for (int frame = 1; frame <= 4; frame++) {
    SCOPED_TRACE(frame);
    AAS_StartFrame(frame * 0.05f);
    EXPECT_EQ(aasworld->reachabilityprogress, frame + 1);
    const std::string prints = TakePrints();
    EXPECT_EQ(prints, std::string(frame == 1 ? "1:calculating reachability...\n" : "") + "1:" + progress[frame - 1]);
  }
  AAS_StartFrame(0.25f);
  EXPECT_EQ(TakePrints(), "1:\r 100.0%1:\nplease wait while storing reachability...\n");
  EXPECT_FALSE(AAS_Initialized());
  EXPECT_EQ(aasworld->reachabilitysize, 0);

  AAS_StartFrame(0.3f);
  EXPECT_FALSE(AAS_Initialized());
  EXPECT_EQ(aasworld->reachabilityprogress, 8);
  // The counters add up over the process, so only the lines' order is
  // compared.
  const std::string prints = TakePrints();
  size_t at = 0;
  for (const char *line : {" reach swim\n", " reach equal floor\n", " reach step\n", " reach barrier\n",
                           " reach waterjump\n", " reach walkoffledge\n", " reach jump\n", " reach ladder\n",
                           " reach walk\n", " reach teleport\n", " reach funcbob\n", " reach elevator\n",
                           " reach grapple\n", " reach rocketjump\n", " reach jumppad\n",
                           "1:calculating clusters...\n"}) {
    const size_t next = prints.find(line, at);
    ASSERT_NE(next, std::string::npos) << line << " in " << prints;
    at = next;
  }
  // Frame N + 1 (N counting area 0) goes on to clustering and routing.
  EXPECT_EQ(AAS_ContinueInitReachability(0.35f), 0);
  AAS_StartFrame(0.35f);
  EXPECT_NE(TakePrints().find("1:AAS initialized.\n"), std::string::npos);
  EXPECT_TRUE(AAS_Initialized());
  // Newest first: area 2 tried 1 before 3.
  EXPECT_EQ(Pairs(), "1>2 2>3 2>1 3>4 3>2 4>5 4>3 5>4");
  for (const StoredLink &l : Links()) EXPECT_EQ(l.time, 4) << l.from << ">" << l.to;
}

TEST_F(NavReachScheduleTest, TeleporterAndJumpPadAreas) {
  // 1 plain, 2 teleporter, 3 jump pad, 4 plain.
  Load("special", Row(4, {0, AAS_CONTENTS_TELEPORTER, AAS_CONTENTS_JUMPPAD, 0}));
  // Frame 1 computes area 1; frame 2 runs on through the teleporter and the
  // jump-pad area to area 4 and finishes the pairs; frame 3 stores; frame 4
  // initialises.
  EXPECT_EQ(RunToInitialized(), 4);
  // The teleporter area walks only to the jump-pad area; the jump-pad area
  // gets no pair links at all.
  EXPECT_EQ(Pairs(), "1>2 2>3 4>3");
}

TEST_F(NavReachScheduleTest, FileWithLinksIsTakenUnlessForced) {
  const std::string links = ", \"reachability\": [{\"from\": 1, \"to\": 2, \"type\": 5, \"time\": 77}]";
  Load("linked", Row(2), links);  // numareas 3
  EXPECT_EQ(aasworld->reachabilityprogress, 5);
  EXPECT_FALSE(aasworld->savefile);
  EXPECT_EQ(AAS_ContinueInitReachability(0), 0);
  EXPECT_EQ(Pairs(), "1>2");
  EXPECT_EQ(Links()[0].time, 77);

  LibVarSet("forcereachability", "1");
  Load("linked", Row(2), links);
  EXPECT_EQ(aasworld->reachabilityprogress, 1);
  EXPECT_EQ(RunToInitialized(), 4);
  EXPECT_EQ(Pairs(), "1>2 2>1");
  EXPECT_EQ(Links()[0].type, 2);
}

TEST_F(NavReachScheduleTest, ASliceStopsAfterTwoThousandAreas) {
  // Jump-pad areas never end a slice by progress, so only the area cap
  // does. The world is made in memory: areas without faces.
  const int numareas = 2102;
  aasworld->numareas = aasworld->numareasettings = numareas;
  aasworld->areas = static_cast<aasarea_t *>(GetClearedMemory(numareas * static_cast<int>(sizeof(aasarea_t))));
  aasworld->areasettings =
      static_cast<aasareasettings_t *>(GetClearedMemory(numareas * static_cast<int>(sizeof(aasareasettings_t))));
  for (int i = 1; i < numareas; i++) aasworld->areasettings[i].contents = AAS_CONTENTS_JUMPPAD;
  aasworld->loaded = 1;
  AAS_LoadBSPFile();
  AAS_InitReachability();
  TakePrints();

  EXPECT_EQ(AAS_ContinueInitReachability(0), 1);
  EXPECT_EQ(aasworld->reachabilityprogress, 2001);
  EXPECT_EQ(TakePrints(), "1:calculating reachability...\n1:\r  95.1%");
  EXPECT_EQ(AAS_ContinueInitReachability(0), 1);
  EXPECT_EQ(aasworld->reachabilityprogress, numareas + 1);
  EXPECT_EQ(AAS_ContinueInitReachability(0), 1);
  EXPECT_EQ(aasworld->reachabilityprogress, numareas + 2);
  EXPECT_EQ(AAS_ContinueInitReachability(0), 0);
  EXPECT_EQ(aasworld->reachabilitysize, 1);
}

TEST_F(NavReachScheduleTest, AnUnfinishedComputationIsDroppedByTheNextMapAndByShutdown) {
  const std::string links = ", \"reachability\": [{\"from\": 1, \"to\": 2, \"type\": 2, \"time\": 4}]";
  Load("done", Row(2), links);
  const int withoutComputation = LiveBlocks();
  Load("row", Row(5));
  const int withComputation = LiveBlocks();
  EXPECT_GT(withComputation, withoutComputation);
  AAS_StartFrame(0.05f);
  AAS_StartFrame(0.1f);
  // A new map in the middle: the old heap, lists and jump links go.
  Load("row", Row(5));
  EXPECT_EQ(LiveBlocks(), withComputation);
  AAS_StartFrame(0.15f);
  Load("done", Row(2), links);
  EXPECT_EQ(LiveBlocks(), withoutComputation);
  // A map that fails to load drops it as well.
  Load("row", Row(5));
  EXPECT_EQ(AAS_LoadMap("missing"), BOTLIB_ERR_CANNOT_OPEN_AAS);
  EXPECT_EQ(LiveBlocks(), withoutComputation);
  // Shutdown in the middle: the fixture checks that nothing is left.
  Load("row", Row(5));
  AAS_StartFrame(0.2f);
}

// ---------------------------------------------------------------------------
// Links from map entities
// ---------------------------------------------------------------------------
struct ExpectedLink {
  int from, to, time, facenum, edgenum;
  bool checkPoints;
  vector3_t start, end;
};

struct EntityCase {
  const char *name;
  const char *areas;
  const char *entities;
  std::vector<Model> models;  // from model 1
  int type;
  // Every link of the type when exact, else links that must be among them.
  bool exact;
  std::vector<ExpectedLink> links;
  const char *print;  // a text the computation prints, or ""
};

void PrintTo(const EntityCase &c, std::ostream *os) { *os << c.name; }

class NavReachEntitiesTest : public NavReachScheduleTest, public ::testing::WithParamInterface<EntityCase> {};

TEST_P(NavReachEntitiesTest, LinksOfAMapEntity) {
  const EntityCase &c = GetParam();
  entityText = "{\n\"classname\" \"worldspawn\"\n}\n" + std::string(c.entities);
  models.assign(1, Model{});
  models.insert(models.end(), c.models.begin(), c.models.end());
  Load(c.name, c.areas);
  ASSERT_GT(RunToInitialized(), 0);
  const std::string prints = TakePrints();
  if (c.print[0]) {
    EXPECT_NE(prints.find(c.print), std::string::npos) << prints;
  }

  std::vector<StoredLink> found;
  for (const StoredLink &l : Links()) {
    if (l.type == c.type) found.push_back(l);
  }
  if (c.exact) {
    EXPECT_EQ(found.size(), c.links.size()) << Pairs(c.type);
  }
  for (const ExpectedLink &e : c.links) {
    SCOPED_TRACE(std::to_string(e.from) + ">" + std::to_string(e.to));
    const StoredLink *match = nullptr;
    for (const StoredLink &l : found) {
      if (l.from == e.from && l.to == e.to) match = &l;
    }
    ASSERT_NE(match, nullptr) << Pairs(c.type);
    EXPECT_EQ(match->time, e.time);
    EXPECT_EQ(match->facenum, e.facenum);
    EXPECT_EQ(match->edgenum, e.edgenum);
    if (!e.checkPoints) continue;
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(match->start[k], e.start[k], 0.01) << "start " << k;
      EXPECT_NEAR(match->end[k], e.end[k], 0.01) << "end " << k;
    }
  }
}

// Area numbers follow the order of the boxes.
const char *kTeleporterAreas =
    R"({"mins": [0,0,0], "maxs": [64,64,128], "contents": 64}, {"mins": [2000,0,0], "maxs": [2064,64,128]})";
const char *kPadAreas =
    R"({"mins": [0,0,0], "maxs": [64,64,256], "contents": 128}, {"mins": [64,0,0], "maxs": [1024,64,256]})";
// A pad in a pit (1) beside a ledge 64 higher (2).
const char *kPitPadAreas =
    R"({"mins": [0,0,-64], "maxs": [64,64,300], "contents": 128}, {"mins": [64,0,0], "maxs": [256,64,300]})";
// A lower floor (1), the shaft of the platform (2) and the upper floor (3),
// 66 units higher, beside the platform's top.
const char *kPlatAreas = R"({"mins": [-128,0,0], "maxs": [0,64,128]}, {"mins": [0,0,0], "maxs": [64,64,200]},
  {"mins": [64,0,66], "maxs": [192,64,200]})";
// A low floor (1), the platform's shaft (2), a floor 200 units up (3).
const char *kBobAreas = R"({"mins": [-128,0,0], "maxs": [0,64,100]}, {"mins": [0,0,0], "maxs": [64,64,300]},
  {"mins": [64,0,200], "maxs": [192,64,300]})";
// Two floors (1, 3) on either side of a deep pit (2) that a platform crosses;
// the floors are wider than the platform, so the nearest points along their
// edges run the platform's whole width.
const char *kSideBobAreas = R"({"mins": [-128,-64,0], "maxs": [0,128,100]}, {"mins": [0,0,-300], "maxs": [256,64,100]},
  {"mins": [256,-64,0], "maxs": [384,128,100]})";
const char *kJumpAreas =
    R"({"mins": [0,0,0], "maxs": [64,64,128]}, {"mins": [400,0,0], "maxs": [464,64,128]})";

int BobEdge(int first, int second) {
  return static_cast<int>((static_cast<unsigned int>(first) << 16) | (static_cast<unsigned int>(second) & 0xFFFF));
}

const EntityCase kEntityCases[] = {
    // The destination drops to the floor under it (the area trace stops
    // 0.25 above the floor); the link starts at the trigger's centre.
    {"teleport", kTeleporterAreas,
     "{\n\"classname\" \"trigger_teleport\"\n\"model\" \"*1\"\n\"target\" \"t1\"\n}\n"
     "{\n\"classname\" \"misc_teleporter_dest\"\n\"targetname\" \"t1\"\n\"origin\" \"2032 32 40\"\n}\n",
     {{{8, 8, 8}, {56, 56, 56}}}, 10, true, {{1, 2, 50, 0, 0, true, {32, 32, 32}, {2032, 32, 0.25f}}},
     "1:trigger_teleport model = \"*1\"\n"},
    // A destination outside every area makes no link.
    {"teleport_void", kTeleporterAreas,
     "{\n\"classname\" \"trigger_teleport\"\n\"model\" \"*1\"\n\"target\" \"t1\"\n}\n"
     "{\n\"classname\" \"misc_teleporter_dest\"\n\"targetname\" \"t1\"\n\"origin\" \"1000 32 40\"\n}\n",
     {{{8, 8, 8}, {56, 56, 56}}}, 10, true, {}, "3:teleporter destination (t1) in solid\n"},
    {"teleport_nodest", kTeleporterAreas,
     "{\n\"classname\" \"trigger_teleport\"\n\"model\" \"*1\"\n\"target\" \"t1\"\n}\n",
     {{{8, 8, 8}, {56, 56, 56}}}, 10, true, {}, "3:teleporter without misc_teleporter_dest (t1)\n"},
    // Push from the pad's centre (32 32 8) to a point 100 higher: t = 0.5 s,
    // so 400 up and 268 / 0.5 x 1.1 = 589.6 along x.
    {"jumppad", kPadAreas,
     "{\n\"classname\" \"trigger_push\"\n\"model\" \"*1\"\n\"target\" \"p1\"\n}\n"
     "{\n\"classname\" \"target_position\"\n\"targetname\" \"p1\"\n\"origin\" \"300 32 108\"\n}\n",
     {{{0, 0, 0}, {64, 64, 16}}}, 18, true, {{1, 2, 200, 400, 589, false, {}, {}}},
     "1:found a trigger_push with velocity 589.600"},
    // Straight up from a pit (pad centre at -56, target 200 higher: 565.7
    // up) beside a ledge at 0: no direct flight, but steering in the air
    // (97.9 units a second along x, below 150) reaches the ledge's floor
    // centre (160 32 0).
    {"jumppad_steered", kPitPadAreas,
     "{\n\"classname\" \"trigger_push\"\n\"model\" \"*1\"\n\"target\" \"p1\"\n}\n"
     "{\n\"classname\" \"target_position\"\n\"targetname\" \"p1\"\n\"origin\" \"32 32 144\"\n}\n",
     {{{0, 0, -64}, {64, 64, -48}}}, 18, true, {{1, 2, 250, 565, 97, true, {32, 32, -55.875f}, {160, 32, 0}}}, ""},
    {"jumppad_notime", kPadAreas,
     "{\n\"classname\" \"trigger_push\"\n\"model\" \"*1\"\n\"target\" \"p1\"\n}\n"
     "{\n\"classname\" \"target_position\"\n\"targetname\" \"p1\"\n\"origin\" \"300 32 0\"\n}\n",
     {{{0, 0, 0}, {64, 64, 16}}}, 18, true, {}, "1:trigger_push without time\n"},
    // Boarding beside the bottom at (-1 32 18), 24 units further out along
    // the direction from the platform's bottom centre; leaving at the first
    // side point over the upper floor (69 32 82). Time 64 x 100 / 200.
    {"elevator", kPlatAreas, "{\n\"classname\" \"func_plat\"\n\"model\" \"*1\"\n\"height\" \"64\"\n}\n",
     {{{0, 0, 56}, {64, 64, 64}}}, 11, false, {{1, 3, 32, 1, 64, true, {-22.5961f, 32, 18}, {69, 32, 82}}}, ""},
    // 64 x 100 / 100000 truncates to 0: time 50.
    {"elevator_fast", kPlatAreas,
     "{\n\"classname\" \"func_plat\"\n\"model\" \"*1\"\n\"height\" \"64\"\n\"speed\" \"100000\"\n}\n",
     {{{0, 0, 56}, {64, 64, 64}}}, 11, false, {{1, 3, 50, 1, 64, false, {}, {}}}, ""},
    {"elevator_nomodel", kPlatAreas, "{\n\"classname\" \"func_plat\"\n}\n", {}, 11, true, {},
     "3:func_plat without model\n"},
    // Centre z 76 bobbing 100: boarded at z -24, left at z 176; the
    // platform's top stands at 8 and at 208. Only upwards.
    {"bobbing", kBobAreas, "{\n\"classname\" \"func_bobbing\"\n\"model\" \"*1\"\n\"height\" \"100\"\n}\n",
     {{{0, 0, 68}, {64, 64, 84}}}, 19, true, {{1, 3, 300, 1, BobEdge(-24, 176), false, {}, {}},
                                           {2, 3, 300, 1, BobEdge(-24, 176), false, {}, {}}}, ""},
    // Sideways along x between 48 and 208: both ways.
    {"bobbing_sideways", kSideBobAreas,
     "{\n\"classname\" \"func_bobbing\"\n\"model\" \"*1\"\n\"height\" \"80\"\n\"spawnflags\" \"1\"\n}\n",
     {{{96, 0, -24}, {160, 64, -16}}}, 19, true,
     {{1, 3, 300, 65537, BobEdge(48, 208), false, {}, {}}, {3, 1, 300, 65537, BobEdge(208, 48), false, {}, {}}}, ""},
    // Both ends dropped to the floor and moved into their areas; the time is
    // the distance time 400 x 240 / 300 + 500.
    {"designer_jump", kJumpAreas,
     "{\n\"classname\" \"bot_jump_source\"\n\"target\" \"j1\"\n\"origin\" \"32 32 40\"\n}\n"
     "{\n\"classname\" \"bot_jump_target\"\n\"targetname\" \"j1\"\n\"origin\" \"432 32 40\"\n}\n",
     {}, 5, false, {{1, 2, 820, 0, 0, true, {32, 32, 0.25f}, {432, 32, 0.25f}}}, "1:1 weapon jump areas\n"},
    {"designer_jump_nodest", kJumpAreas,
     "{\n\"classname\" \"bot_jump_source\"\n\"target\" \"j1\"\n\"origin\" \"32 32 40\"\n}\n", {}, 5, true, {},
     "1:WARNING: bot_jump_source doesn't have a matching bot_jump_dest (target = j1)\n"},
};

INSTANTIATE_TEST_SUITE_P(Entities, NavReachEntitiesTest, ::testing::ValuesIn(kEntityCases),
                         [](const ::testing::TestParamInfo<EntityCase> &info) { return std::string(info.param.name); });

TEST_F(NavReachScheduleTest, EveryBobbingPolygonLinkDrawsAPermanentLine) {
  entityText += "{\n\"classname\" \"func_bobbing\"\n\"model\" \"*1\"\n\"height\" \"100\"\n}\n";
  models.push_back(Model{{0, 0, 68}, {64, 64, 84}});
  Load("bob", kBobAreas);
  ASSERT_GT(RunToInitialized(), 0);
  // Two areas below the platform's low top (colour 1), one beside its high
  // top (colour 2).
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].color + lines[1].color + lines[2].color, 4);
}

TEST_F(NavReachScheduleTest, DesignerJumpFlagsItsSourceArea) {
  entityText +=
      "{\n\"classname\" \"bot_jump_source\"\n\"target\" \"j1\"\n\"origin\" \"32 32 40\"\n}\n"
      "{\n\"classname\" \"bot_jump_source\"\n\"target\" \"j2\"\n\"origin\" \"40 40 40\"\n\"spawnflags\" \"1\"\n}\n"
      "{\n\"classname\" \"info_null\"\n\"targetname\" \"j1\"\n\"origin\" \"432 32 40\"\n}\n"
      "{\n\"classname\" \"info_null\"\n\"targetname\" \"j2\"\n\"origin\" \"440 40 40\"\n}\n";
  Load("jump", kJumpAreas);
  EXPECT_NE(TakePrints().find("1:2 weapon jump areas\n"), std::string::npos);
  EXPECT_TRUE(aasworld->areasettings[1].areaflags & AAS_AREA_WEAPONJUMP);
  EXPECT_FALSE(aasworld->areasettings[2].areaflags & AAS_AREA_WEAPONJUMP);
  // The later source of area 1 replaces the earlier; both ends are moved
  // onto their areas' floors.
  ASSERT_NE(jumplinks, nullptr);
  EXPECT_EQ(jumplinks[1].areanum, 2);
  EXPECT_FLOAT_EQ(jumplinks[1].start[0], 40);
  EXPECT_NEAR(jumplinks[1].start[2], 0.25f, 0.01);
  EXPECT_FLOAT_EQ(jumplinks[1].end[0], 440);
  EXPECT_NEAR(jumplinks[1].end[2], 0.25f, 0.01);
}

}  // namespace
