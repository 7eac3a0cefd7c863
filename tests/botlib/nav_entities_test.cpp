// The map-entity store over a fake engine whose entity text each case sets:
// numbering from 1, key lookups (case, repeats, missing keys, numbers and
// vectors), buffer sizes from the game, bad text refused with a message
// and an empty store, and the engine services passed on unchanged.
#include <cstring>
#include <string>

#include "botlib/lib_entries.h"
#include "botlib/nav/nav_entities.h"
#include "botlib_fixture.h"

namespace {

std::string entityText;
// Since C++11 data() ends in a zero byte, so an empty entityText reaches the loader as "" and not
// as a null pointer. The pointer is only good until the string is next assigned, which Load does
// before it parses.
char *FakeEntityData() { return entityText.data(); }

class NavEntitiesTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    botimport.BSPEntityData = FakeEntityData;
  }
  void TearDown() override {
    // The store has to be dumped before the count, as its blocks stay live until then. This makes
    // every case in the fixture a leak check, including those whose text is refused.
    AAS_DumpBSPData();
    EXPECT_EQ(LiveBlocks(), 0) << "the store left blocks behind";
    BotlibTest::TearDown();
  }
  void Load(const std::string &text) {
    entityText = text;
    AAS_LoadBSPFile();
  }
  std::string Value(int ent, const char *key) {
    char buf[256];
    return AAS_ValueForBSPEpairKey(ent, key, buf, sizeof(buf)) ? buf : "<none>";
  }
};

// Three blocks give entities 1 to 3. Entity 2 repeats "angle" and adds "Angle" in another case;
// entity 3 has an origin of two numbers, a number with trailing text and an empty value.
const char kMap[] =
    "{\n\"classname\" \"worldspawn\"\n\"message\" \"two rooms\"\n}\n"
    "// a comment between blocks\n"
    "{\n\"classname\" \"info_player_start\"\n\"origin\" \"-64 32.5 24\"\n\"angle\" \"90\"\n"
    "\"angle\" \"180\"\n\"Angle\" \"7\"\n}\n"
    "{\n\"classname\" \"trigger_push\"\n\"origin\" \"8 16\"\n\"speed\" \"-12.25\"\n\"count\" \"-3x\"\n"
    "\"empty\" \"\"\n}\n";

TEST_F(NavEntitiesTest, EntitiesAreNumberedFromOneInTextOrder) {
  Load(kMap);
  EXPECT_EQ(TakePrints(), "");
  // Slot 0 is counted but holds no entity, so three blocks make 4 and the usable numbers run from
  // 1 to numentities - 1.
  EXPECT_EQ(bspworld.numentities, 4);
  EXPECT_TRUE(bspworld.loaded);
  EXPECT_EQ(Value(1, "classname"), "worldspawn");
  EXPECT_EQ(Value(2, "classname"), "info_player_start");
  EXPECT_EQ(Value(3, "classname"), "trigger_push");

  int seen[8] = {};
  int n = 0;
  // 0 both starts the walk and ends it. The bound on n keeps a walk that never returns 0 from
  // writing past seen or looping forever.
  for (int ent = AAS_NextBSPEntity(0); ent && n < 8; ent = AAS_NextBSPEntity(ent)) seen[n++] = ent;
  EXPECT_EQ(n, 3);
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[2], 3);
  EXPECT_EQ(AAS_NextBSPEntity(-5), 0);
}

TEST_F(NavEntitiesTest, KeyLookups) {
  Load(kMap);
  // A repeated key gives its last value; keys compare with their case.
  EXPECT_EQ(Value(2, "angle"), "180");
  // "Angle" comes after both "angle" pairs, so a lookup that ignored case and took the last value
  // would have given 7 for "angle" as well.
  EXPECT_EQ(Value(2, "Angle"), "7");
  EXPECT_EQ(Value(2, "ANGLE"), "<none>");
  EXPECT_EQ(Value(3, "empty"), "");
  EXPECT_EQ(Value(1, "origin"), "<none>");
  EXPECT_EQ(TakePrints(), "");

  // One key is read in three ways, and found is the result expected from all of them. A float or
  // int takes the first number only, so "-64 32.5 24" gives -64; the int is cut toward zero, so
  // -12.25 gives -12 and not -13.
  struct Case {
    int ent;
    const char *key;
    int found;
    float v[3];
    float f;
    int i;
  } cases[] = {
      {2, "origin", 1, {-64, 32.5f, 24}, -64, -64},
      {3, "origin", 1, {8, 16, 0}, 8, 8},  // a missing third number stays 0
      {3, "speed", 1, {-12.25f, 0, 0}, -12.25f, -12},
      {3, "count", 1, {-3, 0, 0}, -3, -3},
      {2, "angle", 1, {180, 0, 0}, 180, 180},
      {1, "classname", 1, {0, 0, 0}, 0, 0},  // not a number
      {1, "speed", 0, {0, 0, 0}, 0, 0},
  };
  for (const Case &c : cases) {
    // Starting from 9 shows that the outputs are really written: a missing key or a value that is
    // no number must set them to 0, not leave them alone.
    vector3_t v = {9, 9, 9};
    float f = 9;
    int i = 9;
    EXPECT_EQ(AAS_VectorForBSPEpairKey(c.ent, c.key, v), c.found) << c.key;
    EXPECT_EQ(AAS_FloatForBSPEpairKey(c.ent, c.key, &f), c.found) << c.key;
    EXPECT_EQ(AAS_IntForBSPEpairKey(c.ent, c.key, &i), c.found) << c.key;
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(v[k], c.v[k]) << c.ent << " " << c.key << " " << k;
    EXPECT_FLOAT_EQ(f, c.f) << c.key;
    EXPECT_EQ(i, c.i) << c.key;
  }
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(NavEntitiesTest, BufferSizesFromTheGame) {
  Load(kMap);
  char buf[8];
  memset(buf, 'x', sizeof(buf));
  // Size 1 gives "" and still reports the key.
  EXPECT_EQ(AAS_ValueForBSPEpairKey(1, "classname", buf, 1), 1);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 'x');
  // A short buffer gets the start of the value and a terminator.
  EXPECT_EQ(AAS_ValueForBSPEpairKey(1, "classname", buf, 5), 1);
  // Size 5 leaves room for four characters and the terminator in buf[4]; buf[5] must keep its
  // fill.
  EXPECT_STREQ(buf, "worl");
  EXPECT_EQ(buf[5], 'x');
  // Zero and negative sizes write nothing.
  memset(buf, 'x', sizeof(buf));
  // The result tells whether the key exists, not whether anything was copied, hence 1 here and 0
  // for "nokey" with no room in either case.
  EXPECT_EQ(AAS_ValueForBSPEpairKey(1, "classname", buf, 0), 1);
  EXPECT_EQ(AAS_ValueForBSPEpairKey(1, "classname", buf, -4), 1);
  EXPECT_EQ(AAS_ValueForBSPEpairKey(1, "nokey", buf, -4), 0);
  for (char c : buf) EXPECT_EQ(c, 'x');
}

TEST_F(NavEntitiesTest, NumbersOutsideTheStoreAreReported) {
  Load(kMap);
  // With numentities at 4, the number 4 is the first past the end, and 0 is refused like a
  // negative number.
  for (int ent : {0, -1, 4, 100000}) {
    char buf[16] = "junk";
    vector3_t v = {1, 2, 3};
    int i = 5;
    EXPECT_EQ(AAS_ValueForBSPEpairKey(ent, "classname", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(AAS_VectorForBSPEpairKey(ent, "origin", v), 0);
    EXPECT_EQ(v[0] + v[1] + v[2], 0);
    EXPECT_EQ(AAS_IntForBSPEpairKey(ent, "angle", &i), 0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(TakePrints(), "1:bsp entity out of range\n1:bsp entity out of range\n1:bsp entity out of range\n")
        << ent;
  }
}

TEST_F(NavEntitiesTest, PairRecordsAreAligned) {
  // With their terminators the pairs take 2+2, 3+4 and 2+1 bytes, so records packed straight
  // behind these strings would lose their 4-byte alignment.
  Load("{ \"a\" \"b\" \"ab\" \"cde\" \"k\" \"\" }");
  for (bspepair_t *ep = bspworld.entities[1]; ep; ep = ep->next) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ep) % 4, 0u) << ep->key;
  }
  EXPECT_EQ(Value(1, "ab"), "cde");
  EXPECT_EQ(Value(1, "k"), "");
}

TEST_F(NavEntitiesTest, NoEntitiesLeavesOnlySlotZero) {
  for (const char *text : {"", "  // nothing but a comment\n", "/* block */"}) {
    Load(text);
    // An empty text is a good load and still counts slot 0, giving 1; a refused text leaves 0.
    EXPECT_EQ(bspworld.numentities, 1) << text;
    EXPECT_EQ(AAS_NextBSPEntity(0), 0);
    EXPECT_EQ(TakePrints(), "") << text;
  }
  // No text from the engine at all reads as an empty text.
  botimport.BSPEntityData = nullptr;
  AAS_LoadBSPFile();
  EXPECT_EQ(bspworld.numentities, 1);
}

TEST_F(NavEntitiesTest, BadTextEmptiesTheStoreWithAMessage) {
  const std::string longValue(1100, 'v');
  // The message is searched for within the print, so an empty one leaves only the "file entdata,
  // line " prefix to be checked. Where a good block comes first, its entity must go too.
  struct Case {
    std::string text;
    const char *message;
  } cases[] = {
      {"{ \"classname\" \"worldspawn\" }\n{ \"a\" \"b\"\n", "missing }"},
      {"{ \"classname\" \"worldspawn\"", "missing }"},
      {"{ \"a\" \"b\" }\n\"stray\"", "invalid \"stray\""},
      {"{ classname \"worldspawn\" }", "invalid classname"},
      {"{ \"classname\" worldspawn }", "expected a string, found worldspawn"},
      {"{ \"classname\" 12 }", "expected a string, found 12"},
      {"{ \"classname\" }", "expected a string, found }"},
      {"{ \"message\" \"" + longValue + "\" }", "string longer than MAX_TOKEN"},
      {"{ \"a\" \"b\" }\n{ \"" + longValue + "\" \"b\" }", "string longer than MAX_TOKEN"},
      {"{ \"a\" \"unterminated }", ""},
      {"{ \"a\" \"b\" } #", "invalid #"},
      {"{ \"a\" \"b\" } `", "can't read token"},
  };
  for (const Case &c : cases) {
    Load(c.text);
    EXPECT_EQ(bspworld.numentities, 0) << c.text;
    const std::string prints = TakePrints();
    EXPECT_NE(prints.find("file entdata, line "), std::string::npos) << c.text << "\n" << prints;
    EXPECT_NE(prints.find(c.message), std::string::npos) << c.text << "\n" << prints;
    EXPECT_EQ(Value(1, "a"), "<none>");
    EXPECT_EQ(TakePrints(), "1:bsp entity out of range\n");
  }
}

TEST_F(NavEntitiesTest, AtMost4095EntitiesAreKept) {
  std::string text;
  // Each value equals its entity's number, so reading 4095 from entity 4095 shows that the first
  // blocks were kept and the last five dropped.
  for (int i = 0; i < 4100; i++) text += "{ \"n\" \"" + std::to_string(i + 1) + "\" }\n";
  Load(text);
  EXPECT_EQ(TakePrints(), "1:too many entities in BSP file\n");
  EXPECT_EQ(bspworld.numentities, 4096);
  int n = 0;
  EXPECT_TRUE(AAS_IntForBSPEpairKey(4095, "n", &n));
  EXPECT_EQ(n, 4095);
}

TEST_F(NavEntitiesTest, ALoadReplacesTheStoreAndFreesTheOld) {
  Load(kMap);
  // Loads over a filled store without a dump between; the single dump below reaches zero blocks
  // only if this load freed the old ones.
  Load("{ \"classname\" \"other\" }");
  EXPECT_EQ(bspworld.numentities, 2);
  EXPECT_EQ(Value(1, "classname"), "other");
  AAS_DumpBSPData();
  EXPECT_EQ(LiveBlocks(), 0);
  EXPECT_EQ(bspworld.loaded, 0);
}

// The engine services forward their arguments and results unchanged.
int traceCalls;
// Copies the pass entity and the mask into the result, so the test can read back which arguments
// arrived.
void FakeTrace(bot_trace_t *trace, const vector3_t, const vector3_t, const vector3_t, const vector3_t, int pass,
               int mask) {
  traceCalls++;
  memset(trace, 0, sizeof(*trace));
  trace->fraction = 0.5f;
  trace->entityNum = pass;
  trace->contents = mask;
}
// The fraction grows with the entity number, 3 giving 0.3 and 5 giving 0.5, so a lower number is a
// nearer hit.
void FakeEntityTrace(bot_trace_t *trace, const vector3_t, const vector3_t, const vector3_t, const vector3_t,
                     int ent, int) {
  memset(trace, 0, sizeof(*trace));
  trace->fraction = ent * 0.1f;
  trace->entityNum = ent;
}

TEST_F(NavEntitiesTest, EngineServicesArePassedOn) {
  botimport.Trace = FakeTrace;
  botimport.EntityTrace = FakeEntityTrace;
  const vector3_t a = {0, 0, 0}, b = {1, 1, 1};
  bot_trace_t t = AAS_Trace(a, a, b, b, 7, 0x11);
  EXPECT_EQ(traceCalls, 1);
  EXPECT_FLOAT_EQ(t.fraction, 0.5f);
  EXPECT_EQ(t.entityNum, 7);
  EXPECT_EQ(t.contents, 0x11);

  // The nearest hit over several entities is kept.
  bot_trace_t best;
  memset(&best, 0, sizeof(best));
  best.fraction = 1;
  // A hit replaces best only when strictly nearer: 0.5 beats 1, 0.3 beats 0.5, then 0.4 loses, and
  // a second 0.3 is a tie and returns 0.
  EXPECT_EQ(AAS_EntityCollision(5, a, a, b, b, 1, &best), 1);
  EXPECT_EQ(AAS_EntityCollision(3, a, a, b, b, 1, &best), 1);
  EXPECT_EQ(AAS_EntityCollision(4, a, a, b, b, 1, &best), 0);
  EXPECT_EQ(AAS_EntityCollision(3, a, a, b, b, 1, &best), 0);
  EXPECT_EQ(best.entityNum, 3);
}

}  // namespace
