// The engine services of the bot library's import table: printing, the
// trace conversions, contents and model bounds, memory, the debug drawing
// records and their hand-over to a drawing callback, and set-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "botlib/botlib.h"
#include "game_fixture_test.h"
#include "test_env.h"

namespace {

// A floor whose top carries surface flags 0x40, and one more shader.
const char kBotScene[] = R"({
  "shaders": [{"name": "floor", "surface": 64, "contents": 1}],
  "brushes": [{"mins": [-511, -255, -64], "maxs": [511, 255, 0]}],
  "entities": [{"classname": "worldspawn"}]
})";

// One polygon as the drawing callback received it, with its points flattened to x, y, z triples,
// so n points give 3 * n floats.
struct drawn_t {
  int color;
  std::vector<float> points;
};
// Shared between the callback and the tests. Draw appends to it and DrawAll empties it first, so
// it holds the polygons of the latest pass in the order they arrived.
std::vector<drawn_t> drawn;
// Copies the floats out, so the tests can compare them without relying on the caller's buffer
// after the callback returns.
void Draw(int color, int numPoints, float *points) { drawn.push_back({color, std::vector<float>(points, points + 3 * numPoints)}); }

// Runs one drawing pass and returns a copy of what it produced; the same polygons also stay in
// drawn. BotDrawDebugPolygons does nothing while bot_enable is 0, so the flag is raised for the
// call and then put back, leaving the caller's setting as it was.
std::vector<drawn_t> DrawAll() {
  drawn.clear();
  const int saved = bot_enable;
  bot_enable = 1;
  BotDrawDebugPolygons(Draw, 0);
  bot_enable = saved;
  return drawn;
}

class BotImports : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerTestEnv(4);
    SV_BotInitCvars();
    SV_BotInitBotLib();
  }
};

TEST_F(BotImports, EverySlotIsFilled) {
  // The table is viewed as a plain array of pointers. The static_assert ties 27 to the size of the
  // struct, so adding or removing a slot stops the build until this count and the loop bound are
  // both updated.
  void *slots[27];
  static_assert(sizeof(slots) == sizeof(bot_import_table_t));
  memcpy(slots, &botlib_import, sizeof(slots));
  for (int i = 0; i < 27; i++) EXPECT_NE(slots[i], nullptr) << i;
}

TEST_F(BotImports, PrintTypes) {
  const struct {
    int type;
    const char *printed;
  } cases[] = {
      {PRINTTYPE_MESSAGE, "ab 7\n"},         {PRINTTYPE_WARNING, "^3Warning: ab 7\n"},
      {PRINTTYPE_ERROR, "^1Error: ab 7\n"},  {PRINTTYPE_FATAL, "^1Fatal: ab 7\n"},
      {0, "unknown print type\n"},           {6, "unknown print type\n"},
  };
  // Types 0 and 6 match none of the named types and must give the fallback text without the
  // formatted message.
  for (const auto &c : cases) {
    const std::string out = TestEnv_Capture([&] { botlib_import.Print(c.type, "ab %i\n", 7); });
    EXPECT_EQ(out, c.printed) << c.type;
  }
  // The exit type drops instead of returning, so it can't share the loop above; its text is read
  // from the error message.
  EXPECT_TRUE(TestEnv_Drops([] { botlib_import.Print(PRINTTYPE_EXIT, "gone %s\n", "now"); }));
  EXPECT_STREQ(com_errorMessage, "^1Exit: gone now\n");
}

TEST_F(BotImports, TracesReachTheLibraryInItsRecord) {
  ASSERT_TRUE(LoadServerMap(kBotScene));
  DeclareEntities(8);
  const vector3_t boxOrigin = {200, 0, 50}, boxMins = {-16, -16, -16}, boxMaxs = {16, 16, 16};
  // The box spans z 34 to 66 (50 - 16 to 50 + 16) and x 184 to 216, clear of the trace down x = 0.
  LinkBox(5, boxOrigin, boxMins, boxMaxs, 1);

  bot_trace_t trace;
  // A non-zero fill makes untouched fields recognisable: a field that reads 0 afterwards was
  // written by the conversion, and one that still reads 0xAB was not.
  memset(&trace, 0xAB, sizeof(trace));
  const vector3_t start = {0, 0, 100}, end = {0, 0, -100};
  botlib_import.Trace(&trace, start, nullptr, nullptr, end, NO_ENTITY_NUMBER, 1);
  EXPECT_EQ(trace.allSolid, 0);
  EXPECT_EQ(trace.startSolid, 0);
  // The trace falls 200 units, from z 100 to -100, and meets the floor top at z 0 after 100 of
  // them, hence 0.5.
  EXPECT_NEAR(trace.fraction, 0.5f, 0.01f);
  EXPECT_NEAR(trace.endPos[2], 0.0f, 0.2f);
  EXPECT_EQ(trace.plane.normal[2], 1.0f);
  EXPECT_EQ(trace.plane.dist, 0.0f);
  EXPECT_EQ(trace.plane.type, 2);
  EXPECT_EQ(trace.entityNum, WORLD_ENTITY_NUMBER);
  EXPECT_EQ(trace.surface.value, 64);  // the surface flags
  EXPECT_EQ(trace.contents, 0);
  EXPECT_EQ(trace.expDist, 0.0f);
  EXPECT_EQ(trace.sideNum, 0);
  // Left as the caller had them.
  EXPECT_EQ((unsigned char)trace.surface.name[0], 0xABu);
  EXPECT_EQ((unsigned)trace.surface.flags, 0xABABABABu);

  memset(&trace, 0, sizeof(trace));
  const vector3_t above = {200, 0, 200}, below = {200, 0, -10};
  // Clips against entity 5 alone. The ray comes down from z 200 and stops on the top of the box,
  // at 50 + 16 = 66.
  botlib_import.EntityTrace(&trace, above, nullptr, nullptr, below, 5, -1);
  EXPECT_EQ(trace.entityNum, 5);
  EXPECT_NEAR(trace.endPos[2], 66.0f, 0.2f);

  const vector3_t inBox = {200, 0, 40}, inFloor = {0, 0, -10}, inAir = {0, 0, 40};
  EXPECT_EQ(botlib_import.PointContents(inBox), CONTENT_FLAG_BODY);  // entities are not skipped
  EXPECT_EQ(botlib_import.PointContents(inFloor), CONTENT_FLAG_SOLID);
  EXPECT_EQ(botlib_import.PointContents(inAir), 0);
}

TEST_F(BotImports, ModelBoundsBecomeACubeWhenRotated) {
  ASSERT_TRUE(LoadServerMap(kBotScene));
  // The origin starts at 5 so that the zeros expected below prove it was written.
  vector3_t mins, maxs, origin = {5, 5, 5};
  const vector3_t still = {0, 0, 0}, turned = {0, 90, 0};
  botlib_import.BSPModelMinsMaxsOrigin(0, still, mins, maxs, origin);
  vector3_t worldMins, worldMaxs;
  CM_ModelBounds(CM_InlineModel(0), worldMins, worldMaxs);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(mins[i], worldMins[i]);
    EXPECT_EQ(maxs[i], worldMaxs[i]);
    EXPECT_EQ(origin[i], 0.0f);
  }
  // With any turn the bounds must hold for every orientation, so one radius r replaces the
  // separate extents: maxs is r and mins is -r on each axis. As r covers the box, it can't be less
  // than its x extent.
  botlib_import.BSPModelMinsMaxsOrigin(0, turned, mins, maxs, nullptr);
  const float r = maxs[0];
  EXPECT_GE(r, worldMaxs[0]);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(maxs[i], r);
    EXPECT_EQ(mins[i], -r);
  }
  botlib_import.BSPModelMinsMaxsOrigin(0, turned, nullptr, nullptr, nullptr);  // outputs are optional
}

TEST_F(BotImports, MemoryUnderItsOwnTagAndTheHunkMark) {
  const int before = Z_AvailableMemory();
  void *a = botlib_import.GetMemory(1000);
  void *b = botlib_import.GetMemory(3000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  botlib_import.FreeMemory(a);
  // Block b is deliberately not freed by itself. The available memory returns to its starting
  // value only if this call releases what is still allocated.
  botlib_import.FreeZoneMemory();
  EXPECT_EQ(Z_AvailableMemory(), before);

  // HunkAlloc is allowed only before the hunk mark is set, so the test starts from a cleared hunk,
  // and clears it again at the end to leave no mark behind.
  Hunk_Clear();
  EXPECT_NE(botlib_import.HunkAlloc(64), nullptr);
  Hunk_SetMark();
  EXPECT_TRUE(TestEnv_Drops([] { botlib_import.HunkAlloc(64); }));
  EXPECT_STREQ(com_errorMessage, "SV_Bot_HunkAlloc: Alloc with marks already set\n");
  Hunk_Clear();
}

TEST_F(BotImports, GameQuestionsWithoutAGameAnswerNo) {
  EXPECT_EQ(botlib_import.BotVisibleFromPos(1, 2, 3, 4, 5), 0);
  EXPECT_EQ(botlib_import.BotCheckAttackAtPos(1, 2, 3, 4, 5), 0);
}

TEST_F(BotImports, DebugLinesAreStripsAroundTheirSegment) {
  const int vertical = botlib_import.DebugLineCreate();
  const int along = botlib_import.DebugLineCreate();
  ASSERT_GT(vertical, 0);
  ASSERT_EQ(along, vertical + 1);
  // DrawAll refills drawn, and && evaluates left to right, so drawn[0] is read only after the
  // fresh pass has shown two entries.
  EXPECT_TRUE(DrawAll().size() == 2 && drawn[0].points.empty());  // created lines have no points yet

  const vector3_t o = {0, 0, 0}, up = {0, 0, 100}, east = {100, 0, 0};
  botlib_import.DebugLineShow(vertical, o, up, 3);
  botlib_import.DebugLineShow(along, o, east, 4);
  botlib_import.DebugLineShow(0, o, up, 3);     // not a record: ignored
  botlib_import.DebugLineShow(4096, o, up, 3);  // past the table: ignored
  const std::vector<drawn_t> lines = DrawAll();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].color, 3);
  // The corners run around a rectangle 4 units wide: two at the start, 2 units to either side,
  // then two at the end. The vertical segment is widened along x, and the one along x is widened
  // along y.
  EXPECT_EQ(lines[0].points, (std::vector<float>{2, 0, 0, -2, 0, 0, -2, 0, 100, 2, 0, 100}));
  EXPECT_EQ(lines[1].color, 4);
  EXPECT_EQ(lines[1].points, (std::vector<float>{0, -2, 0, 0, 2, 0, 100, 2, 0, 100, -2, 0}));

  botlib_import.DebugLineDelete(vertical);
  botlib_import.DebugLineDelete(along);
  EXPECT_TRUE(DrawAll().empty());
}

TEST_F(BotImports, PolygonRecordsStayWithinTheirLimits) {
  static vector3_t many[200];
  // Point i sits at x = i, so a coordinate in the output tells which point it came from.
  for (int i = 0; i < 200; i++) VectorSet(many[i], (float)i, 0, 0);
  const int id = botlib_import.DebugPolygonCreate(7, 200, many);
  ASSERT_GT(id, 0);
  std::vector<drawn_t> polys = DrawAll();
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(polys[0].points.size(), 3u * MAX_DEBUG_POLYGON_POINTS);  // what fits in a record
  // Index 3 * 127 is the x of point 127, which shows that the points kept are the leading ones, in
  // order.
  EXPECT_EQ(polys[0].points[3 * 127], 127.0f);
  botlib_import.DebugPolygonDelete(id);

  EXPECT_EQ(DrawAll().size(), 0u);
  // A negative count still takes a record, but one with no points.
  const int none = botlib_import.DebugPolygonCreate(1, -4, many);
  ASSERT_GT(none, 0);
  EXPECT_TRUE(DrawAll().size() == 1 && drawn[0].points.empty());
  botlib_import.DebugPolygonDelete(none);

  // The free record handed out stays free until filled; only addresses of
  // records free anything.
  debug_polygon_t *free1 = botlib_import.GetFreeDebugPolygon();
  ASSERT_NE(free1, nullptr);
  // Asking twice gives the same address, because the call only finds a free record and does not
  // reserve it.
  EXPECT_EQ(botlib_import.GetFreeDebugPolygon(), free1);
  const int filled = botlib_import.DebugPolygonCreate(2, 3, many);  // takes that record
  ASSERT_GT(filled, 0);
  EXPECT_NE(botlib_import.GetFreeDebugPolygon(), free1);
  int foreign = 0;
  // Neither an address outside the table nor one 4 bytes into a record may free anything, so the
  // filled polygon must still be drawn afterwards.
  botlib_import.DebugPolygonDeletePointer(reinterpret_cast<debug_polygon_t *>(&foreign));
  botlib_import.DebugPolygonDeletePointer(reinterpret_cast<debug_polygon_t *>(reinterpret_cast<char *>(free1) + 4));
  EXPECT_EQ(DrawAll().size(), 1u);
  botlib_import.DebugPolygonDeletePointer(free1);
  EXPECT_EQ(DrawAll().size(), 0u);
}

// ===========================================================================
// Calls into the export table
// ===========================================================================
std::vector<std::string> exportCalls;
int RecordVarSet(const char *name, const char *value) {
  exportCalls.push_back(std::string("var ") + name + "=" + value);
  return 0;
}
int RecordSetup(int singlePlayer) {
  exportCalls.push_back("setup " + std::to_string(singlePlayer));
  return 0;
}
// Reduces the call to one comparable string: the flags, whether text was passed, the x of the
// origin and the yaw, the last two cut to whole numbers.
int RecordTest(int flags, const char *text, vector3_t origin, vector3_t angles) {
  exportCalls.push_back("test " + std::to_string(flags) + " " + (text ? "text" : "null") + " " +
                        std::to_string((int)origin[0]) + " " + std::to_string((int)angles[1]));
  return 0;
}

// Swaps the library's export table for one of recorders, so tests see which calls the server
// makes, in what order and with what values.
class BotExports : public BotImports {
 protected:
  void SetUp() override {
    BotImports::SetUp();
    // Only the three hooks set below are callable; every other entry stays null.
    memset(&table, 0, sizeof(table));
    table.BotLibVarSet = RecordVarSet;
    table.BotLibSetup = RecordSetup;
    table.Test = RecordTest;
    saved = botlib_export;
    botlib_export = &table;
    exportCalls.clear();
  }
  void TearDown() override {
    botlib_export = saved;
    // The flag and the console variables outlive a test, so they are reset here to keep one test
    // from affecting the next.
    bot_enable = 0;
    for (const char *name : {"bot_debug", "bot_reachability", "r_debugSurface", "bot_norcd"}) Cvar_Set(name, "0");
  }
  bot_export_table_t table;
  bot_export_table_t *saved;
};

TEST_F(BotExports, SetupHandsOverTheLibraryVariables) {
  bot_enable = 1;
  Cvar_Set("bot_norcd", "1");
  EXPECT_EQ(SV_BotLibSetup(), 0);
  // The order matters as well as the content: the variables are handed over before the setup call
  // that follows them.
  EXPECT_EQ(exportCalls, (std::vector<std::string>{"var bot_norcd=1", "var bot_frameroutingupdates=1000", "setup 0"}));
}

TEST_F(BotExports, DrawingRunsTheTestHookFromSlotZero) {
  DeclareEntities(4);
  svs.clients[0].gameEntity = &testEntities[0].r;
  VectorSet(testEntities[0].r.worldOrigin, 12, 0, 0);
  VectorSet(testEntities[0].r.worldAngles, 0, 90, 0);
  svs.clients[0].lastCmd.cmdFlagBytes[0] = 1;
  Cvar_Set("bot_reachability", "1");
  Cvar_Set("r_debugSurface", "4");

  // The hook follows the lowest bit of bot_debug, not its mere presence: 1 and 9 have it set, 0
  // and 2 do not. Without it the variables are not sent either.
  const struct {
    const char *debug;
    bool hook;
  } cases[] = {{"0", false}, {"1", true}, {"9", true}, {"2", false}};
  for (const auto &c : cases) {
    Cvar_Set("bot_debug", c.debug);
    exportCalls.clear();
    DrawAll();
    // The flags are combined by OR, not added: 4 is already contained in 12, so 1 | 2 | 4 | 12 is
    // 15. The 12 and 90 at the end are the entity's x origin and yaw.
    if (c.hook) {
      // 1 (button), 2 (reachability), 4 (ground only) and 12 (debug surface 4).
      EXPECT_EQ(exportCalls, (std::vector<std::string>{"var bot_highlightarea=0", "var bot_testhidepos=0",
                                                       std::string("var bot_debug=") + c.debug, "test 15 null 12 90"}));
    } else {
      EXPECT_TRUE(exportCalls.empty()) << c.debug;
    }
  }

  // Without an entity in slot 0 the hook is not called, the variables are.
  svs.clients[0].gameEntity = nullptr;
  Cvar_Set("bot_debug", "1");
  exportCalls.clear();
  DrawAll();
  EXPECT_EQ(exportCalls.size(), 3u);

  // Bots disabled: nothing at all.
  exportCalls.clear();
  drawn.clear();
  // Called directly because DrawAll would raise bot_enable. bot_debug is still 1 here, so the
  // disabled flag alone accounts for the silence.
  BotDrawDebugPolygons(Draw, 0);
  EXPECT_TRUE(exportCalls.empty());
}

}  // namespace
