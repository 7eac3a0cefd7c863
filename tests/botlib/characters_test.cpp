// Bot characters: loading at every skill with the default file's filling
// and fallbacks, the interpolation of skills 2 and 3, the cache and the
// release rules, the accessors and their messages, the log dump, and the
// error messages of character files.
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "botfiles_fixture.h"
#include "botlib/ai/characters.h"
#include "botlib/lib_entries.h"

namespace {

class CharactersTest : public BotfilesTest {
 protected:
  void SetUp() override {
    BotfilesTest::SetUp();
    for (const char *name : {"bots/tester_c.c", "bots/late_c.c", "bots/index80_c.c"}) CopyFixture(name);
  }
  void CopyDefault() { CopyFixture("bots/default_c.c"); }
  std::string Text(int handle, int index) {
    char buf[256] = "untouched";
    Characteristic_String(handle, index, buf, sizeof(buf));
    return buf;
  }
};

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST_F(CharactersTest, SkillsWithDefaultsFallbacksAndInterpolation) {
  CopyDefault();
  struct Case {
    float skill;
    int recordskill;
    const char *file, *name;
    float value2;  // float at both skills 1 and 4: interpolated
    int value3;    // integer: from skill 1
    float value6;  // from the default file at skills 1 and 4
  } cases[] = {
      {1, 1, "bots/tester_c.c", "Tester", 0.5f, 12, 0.25f},
      {0, 1, "bots/tester_c.c", "Tester", 0.5f, 12, 0.25f},
      {-3, 1, "bots/tester_c.c", "Tester", 0.5f, 12, 0.25f},
      {2, 2, "bots/tester_c.c", "Tester", 0.6f, 12, 0.25f + 0.5f / 3},
      {3, 3, "bots/tester_c.c", "Tester", 0.7f, 12, 0.25f + 0.5f * 2 / 3},
      {4, 4, "bots/tester_c.c", "Tester", 0.8f, 48, 0.75f},
      // No skill 5 block: the cached default character itself.
      {5, 5, "bots/default_c.c", "Default", 0.5f, 0, 1.0f},
      {9, 5, "bots/default_c.c", "Default", 0.5f, 0, 1.0f},
  };
  for (const Case &c : cases) {
    int handle = BotLoadCharacter("bots/tester_c.c", c.skill);
    ASSERT_GT(handle, 0) << c.skill;
    character_record_t *ch = BotCharacterRecord(handle);
    EXPECT_EQ(ch->skill, c.recordskill) << c.skill;
    EXPECT_STREQ(ch->filename, c.file) << c.skill;
    EXPECT_EQ(Text(handle, 1), c.name) << c.skill;
    EXPECT_NEAR(Characteristic_Float(handle, 2), c.value2, 1e-6) << c.skill;
    EXPECT_NEAR(Characteristic_Float(handle, 6), c.value6, 1e-6) << c.skill;
    if (c.value3) {
      EXPECT_EQ(Characteristic_Integer(handle, 3), c.value3) << c.skill;
    }
  }
  std::string prints = TakePrints();
  EXPECT_TRUE(Contains(prints, "2:couldn't find skill 5 in bots/tester_c.c\n"
                               "1:loaded cached default skill 5 from bots/tester_c.c\n"))
      << prints;

  // At skills 2 and 3: a text from skill 1, a float facing an integer at
  // skill 4 unset, and the default's texts and integers of skill 1.
  int two = BotLoadCharacter("bots/tester_c.c", 2);
  EXPECT_EQ(Text(two, 4), "sixsix");
  EXPECT_EQ(Characteristic_Float(two, 5), 0);
  EXPECT_EQ(TakePrints(), "3:characteristic 5 is not initialized\n");
  EXPECT_EQ(Characteristic_Integer(two, 7), 11);
  EXPECT_EQ(Text(two, 8), "default text");
  // A skill between two levels counts by its integer part.
  EXPECT_EQ(BotLoadCharacter("bots/tester_c.c", 2.7f), two);
}

TEST_F(CharactersTest, FloatsBeyondTheIntRangeReadAsTheIndefiniteInteger) {
  // A number too large for a float reads as infinite; interpolating two
  // infinite values gives no number at all. Neither fits an int: reading
  // it as one gives -2147483648, as the truncating conversion does here.
  CopyDefault();
  const std::string huge(60, '8');
  WriteBotfile("bots/huge_c.c", "skill 1\n{\n  1 \"Huge\"\n  2 " + huge + ".5\n  3 2.5\n}\n"
                                "skill 4\n{\n  1 \"Huge\"\n  2 " + huge + ".5\n  3 2.5\n}\n");
  const int one = BotLoadCharacter("bots/huge_c.c", 1);
  ASSERT_GT(one, 0) << TakePrints();
  EXPECT_EQ(Characteristic_Integer(one, 2), INT_MIN);
  EXPECT_EQ(Characteristic_Integer(one, 3), 2);
  const int two = BotLoadCharacter("bots/huge_c.c", 2);
  ASSERT_GT(two, 0);
  EXPECT_EQ(Characteristic_Integer(two, 2), INT_MIN);
  EXPECT_EQ(Characteristic_Integer(two, 3), 2);
  TakePrints();
}

TEST_F(CharactersTest, InterpolatedCharacterIsDumpedToTheLog) {
  CopyDefault();
  LibVarSet("log", "1");
  std::string log = GameDir() + "/botlib.log";
  Log_AlwaysOpen(log.c_str());
  ASSERT_GT(BotLoadCharacter("bots/tester_c.c", 2), 0);
  Log_Close();
  TakePrints();
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "bots/tester_c.cskill 2\n"
            "{\n"
            "    1 Tester\n"
            "    2 0.600000\n"
            "    3 12\n"
            "    4 sixsix\n"
            "    6 0.416667\n"
            "    7 11\n"
            "    8 default text\n"
            "    9 3.100000\n"
            "}\n");
}

TEST_F(CharactersTest, CacheWhileReloadIsZeroAndPrivateCopiesOtherwise) {
  CopyDefault();
  int a = BotLoadCharacter("bots/tester_c.c", 1);
  EXPECT_EQ(BotLoadCharacter("bots/tester_c.c", 1), a);
  BotFreeCharacter(a);  // kept: the cache lasts until shutdown
  EXPECT_EQ(Characteristic_Integer(a, 3), 12);

  SetReload(1);
  int b = BotLoadCharacter("bots/tester_c.c", 1);
  int c = BotLoadCharacter("bots/tester_c.c", 1);
  EXPECT_NE(b, a);
  EXPECT_NE(b, c);
  EXPECT_EQ(Characteristic_Integer(b, 7), 11);  // the default still fills in
  BotFreeCharacter(b);
  EXPECT_EQ(Characteristic_Integer(b, 3), 0);
  EXPECT_EQ(TakePrints(), "4:invalid character " + std::to_string(b) + "\n");

  // The interpolated character is handed out again to a second owner; one
  // release leaves it to the other.
  int i1 = BotLoadCharacter("bots/tester_c.c", 3);
  int i2 = BotLoadCharacter("bots/tester_c.c", 3);
  EXPECT_EQ(i1, i2);
  BotFreeCharacter(i1);
  EXPECT_NEAR(Characteristic_Float(i2, 2), 0.7f, 1e-6);
  BotFreeCharacter(i2);
  EXPECT_EQ(Characteristic_Float(i2, 2), 0);
  EXPECT_EQ(TakePrints(), "4:invalid character " + std::to_string(i2) + "\n");
}

TEST_F(CharactersTest, FullTableRefusesEvenACachedCharacter) {
  CopyDefault();
  SetReload(1);
  int loaded = 0;
  while (BotLoadCharacter("bots/tester_c.c", 1)) loaded++;
  EXPECT_EQ(loaded, 63);  // beside the default character
  SetReload(0);
  EXPECT_EQ(BotLoadCharacter("bots/tester_c.c", 1), 0);
  EXPECT_EQ(BotLoadCharacter("bots/default_c.c", 4), 0);
  TakePrints();
}

TEST_F(CharactersTest, FallbacksInTheirOrder) {
  CopyDefault();
  // The only block of the requested skill is left open: read up to the end.
  int late4 = BotLoadCharacter("bots/late_c.c", 4);
  EXPECT_EQ(Text(late4, 1), "Late four");
  EXPECT_TRUE(Contains(TakePrints(), "couldn't read expected token"));
  // No skill 1 block (the skipped open block ends the source): the cached
  // default of that skill.
  int late1 = BotLoadCharacter("bots/late_c.c", 1);
  EXPECT_STREQ(BotCharacterRecord(late1)->filename, "bots/default_c.c");
  EXPECT_TRUE(Contains(TakePrints(), "2:couldn't find skill 1 in bots/late_c.c\n"
                                     "1:loaded cached default skill 1 from bots/late_c.c\n"));
  // With reload set the default file is read again into a new entry.
  SetReload(1);
  int fresh = BotLoadCharacter("bots/late_c.c", 1);
  EXPECT_NE(fresh, late1);
  EXPECT_STREQ(BotCharacterRecord(fresh)->filename, "bots/default_c.c");
  std::string prints = TakePrints();
  EXPECT_FALSE(Contains(prints, "loaded cached default")) << prints;
}

TEST_F(CharactersTest, FirstBlocksWhenNoSkillMatches) {
  // A default file with only a skill 4 block.
  WriteBotfile("bots/default_c.c", "skill 4 { 1 \"Default four\" 2 0.4 }");
  int h = BotLoadCharacter("bots/missing_c.c", 1);
  EXPECT_EQ(Text(h, 1), "Default four");
  EXPECT_TRUE(Contains(TakePrints(), "1:loaded cached default skill 4 from bots/missing_c.c\n"));
  SetReload(1);
  int h2 = BotLoadCharacter("bots/missing_c.c", 1);
  EXPECT_NE(h2, h);
  EXPECT_TRUE(Contains(TakePrints(), "1:loaded default skill 4 from bots/missing_c.c\n"));
  // Without the default file, a file's first block stands in for the skill.
  SetReload(0);
  WriteBotfile("bots/default_c.c", "");
  BotShutdownCharacters();
  int late = BotLoadCharacter("bots/late_c.c", 1);
  EXPECT_EQ(BotCharacterRecord(late)->skill, 3);
  TakePrints();
}

TEST_F(CharactersTest, OneSkillOnlyIsCopiedNotDividedByZero) {
  // Skill 4 falls back on the skill 1 character itself: both sides of the
  // interpolation have one skill.
  WriteBotfile("bots/one_c.c", "skill 1 { 1 \"One\" 2 0.5 3 3 }");
  int h = BotLoadCharacter("bots/one_c.c", 3);
  ASSERT_GT(h, 0);
  EXPECT_EQ(BotCharacterRecord(h)->skill, 3);
  EXPECT_EQ(Characteristic_Float(h, 2), 0.5f);
  EXPECT_EQ(Characteristic_Integer(h, 3), 3);
  TakePrints();
}

TEST_F(CharactersTest, AccessorsAndTheirMessages) {
  CopyDefault();
  int h = BotLoadCharacter("bots/tester_c.c", 1);
  int eighty = BotLoadCharacter("bots/index80_c.c", 1);
  TakePrints();
  char buf[4] = "abc";
  // Each call's result and what it printed.
  auto run = [&](auto call) {
    float value = call();
    return std::to_string(value) + "|" + TakePrints();
  };
  const std::string cases[][2] = {
      {run([&] { return Characteristic_Float(0, 2); }), "0.000000|4:character handle 0 out of range\n"},
      {run([&] { return Characteristic_Float(65, 2); }), "0.000000|4:character handle 65 out of range\n"},
      {run([&] { return Characteristic_Integer(40, 2); }), "0.000000|4:invalid character 40\n"},
      {run([&] { return Characteristic_Float(h, 80); }), "0.000000|3:characteristic 80 does not exist\n"},
      {run([&] { return Characteristic_Float(h, -1); }), "0.000000|3:characteristic -1 does not exist\n"},
      {run([&] { return Characteristic_Float(eighty, 80); }), "0.000000|3:characteristic 80 does not exist\n"},
      {run([&] { return Characteristic_Float(h, 70); }), "0.000000|3:characteristic 70 is not initialized\n"},
      {run([&] { return Characteristic_Float(h, 4); }), "0.000000|3:characteristic 4 is not a float\n"},
      {run([&] { return Characteristic_Float(h, 3); }), "12.000000|"},
      {run([&] { return Characteristic_Integer(h, 4); }), "0.000000|3:characteristic 4 is not a integer\n"},
      {run([&] { return Characteristic_Integer(h, 9); }), "2.000000|"},
      {run([&] { return Characteristic_BFloat(h, 2, 2, 1); }),
       "0.000000|3:cannot bound characteristic 2 between 2.000000 and 1.000000\n"},
      {run([&] { return Characteristic_BFloat(h, 2, 0.6f, 1); }), "0.600000|"},
      {run([&] { return Characteristic_BFloat(h, 2, 0, 0.4f); }), "0.400000|"},
      {run([&] { return Characteristic_BFloat(h, 2, 0, 1); }), "0.500000|"},
      {run([&] { return Characteristic_BInteger(h, 3, 10, 5); }),
       "0.000000|3:cannot bound characteristic 3 between 10 and 5\n"},
      {run([&] { return Characteristic_BInteger(h, 70, 5, 10); }),
       "5.000000|3:characteristic 70 is not initialized\n"},
      {run([&] { return Characteristic_BInteger(h, 3, 0, 10); }), "10.000000|"},
      {run([&] {
         Characteristic_String(h, 3, buf, sizeof(buf));
         return 0.0f;
       }),
       "0.000000|3:characteristic 3 is not a string\n"},
      {run([&] {
         Characteristic_String(h, 2, buf, sizeof(buf));
         return 0.0f;
       }),
       "0.000000|3:characteristic 2 is not a string\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(c[0], c[1]);
  EXPECT_STREQ(buf, "abc");
  Characteristic_String(h, 4, buf, sizeof(buf));
  EXPECT_STREQ(buf, "six");
  Characteristic_String(h, 4, buf, 0);
  EXPECT_STREQ(buf, "six");
  EXPECT_EQ(TakePrints(), "");
  // The text at index 80 is stored and freed with the others at shutdown.
  EXPECT_EQ(BotCharacterRecord(eighty)->c[80].type, CHARACTERISTIC_STRING);
}

TEST_F(CharactersTest, FileErrorsGiveTheirMessageAndLeaveNothingAllocated) {
  // No default file: every fallback fails as well.
  struct Case {
    const char *file, *message;
  } cases[] = {
      {"errors/unknown_c.c", "3:file errors/unknown_c.c, line 2: unknown definition level\n"},
      {"errors/index_c.c", "3:file errors/index_c.c, line 2: expected integer index, found 2.5\n"},
      {"errors/range_c.c", "3:file errors/range_c.c, line 2: characteristic index out of range [0, 80]\n"},
      {"errors/twice_c.c", "3:file errors/twice_c.c, line 2: characteristic 2 already initialized\n"},
      {"errors/value_c.c", "3:file errors/value_c.c, line 2: expected integer, float or string, found -\n"},
      {"errors/skip_c.c", "couldn't read expected token"},
      {"errors/missing_c.c", "3:counldn't load errors/missing_c.c\n"},
  };
  for (const Case &c : cases) {
    if (strcmp(c.file, "errors/missing_c.c")) CopyFixture(c.file);
    EXPECT_EQ(BotLoadCharacter(c.file, 1), 0) << c.file;
    std::string prints = TakePrints();
    EXPECT_TRUE(Contains(prints, c.message)) << prints;
    EXPECT_TRUE(Contains(prints, std::string("2:couldn't load any skill from ") + c.file + "\n")) << prints;
    EXPECT_EQ(LiveBlocks(), 0) << c.file;
    EXPECT_EQ(OpenFiles(), 0) << c.file;
  }
}

TEST_F(CharactersTest, LongFileNamesAreRefused) {
  CopyDefault();
  std::string name63 = "bots/" + std::string(58, 'x');
  std::string name64 = name63 + "y";
  ASSERT_EQ(name63.size(), 63u);
  EXPECT_EQ(BotLoadCharacter(name64.c_str(), 1), 0);
  EXPECT_EQ(TakePrints(), "3:character file name too long: " + name64 + "\n");
  // One character shorter is looked for, and falls back on the default.
  EXPECT_GT(BotLoadCharacter(name63.c_str(), 1), 0);
  EXPECT_TRUE(Contains(TakePrints(), "3:counldn't load " + name63 + "\n"));
}

}  // namespace
