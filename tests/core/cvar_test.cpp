// Console variables: creation and lookup, the setter's protection and latch
// rules, the console commands, module copies, info strings and the archive.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files/files.h"
#include "test_env.h"

namespace {

// Exercises console variables through direct calls and through console lines, and compares the
// record's fields, the returned text and the printed messages with exact expectations. A test
// usually makes a record with Cvar_Get, changes it by a forced Cvar_Set, an unforced Cvar_Set2 or
// a line given to Run, and then reads the same record pointer again. The tests share process-wide
// state: com_crashed, sv_cheats and developer steer what the setter allows or prints, and
// cvar_modifiedFlags collects the flags of changed records. The fixture puts the first three back,
// while a test that checks cvar_modifiedFlags clears it just before the step it measures.
class CvarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnv_Init();
    // Cvar_Get leaves the value of an existing record alone, so the forced set after it is what
    // makes sure that the test starts with "0".
    crashed = Cvar_Get("com_crashed", "0", CVF_TEMP);
    Cvar_Set("com_crashed", "0");
    Cvar_Set("sv_cheats", "1");
  }
  // Tests switch these three on or off and may stop early at a failed ASSERT, so they are put back
  // here and not at the end of each test.
  void TearDown() override {
    Cvar_Set("com_crashed", "0");
    Cvar_Set("sv_cheats", "1");
    Cvar_Set("developer", "0");
  }
  // Runs console lines and returns what they printed.
  static std::string Run(const std::string &text) {
    // The added newline ends the last command, and executing inside the capture makes the returned
    // text include all that the commands print.
    return TestEnv_Capture([&] {
      Cbuf_AddText((text + "\n").c_str());
      Cbuf_Execute();
    });
  }
  cvar_record_t *crashed = nullptr;
};

// ---------------------------------------------------------------------------
// Creation and lookup
// ---------------------------------------------------------------------------
TEST_F(CvarTest, NewRecordsReadTheirText) {
  // The two number readings differ. The float accepts an exponent, so "1e3" is 1000, but the
  // integer stops at the first character that is not a digit and gives 1. Integers outside the
  // range are held at its ends, and text without a leading number reads as 0. The lowest integer
  // is written as -2147483647 - 1 because 2147483648 does not fit in an int.
  const struct {
    const char *name, *text;
    float value;
    int integer;
  } cases[] = {
      {"cvt_num1", "3.5", 3.5f, 3},        {"cvt_num2", " -12abc", -12.0f, -12},
      {"cvt_num3", "abc", 0.0f, 0},        {"cvt_num4", "1e3", 1000.0f, 1},
      {"cvt_num5", "99999999999", 1e11f, 2147483647},
      {"cvt_num6", "-99999999999", -1e11f, -2147483647 - 1},
      {"cvt_num7", "", 0.0f, 0},
  };
  for (const auto &c : cases) {
    const int indexesBefore = cvar_numIndexes;
    // Cleared for each row, so that the later check sees only what this creation raised.
    cvar_modifiedFlags = 0;
    cvar_record_t *var = Cvar_Get(c.name, c.text, CVF_ARCHIVE);
    ASSERT_NE(var, nullptr);
    EXPECT_STREQ(var->text, c.text);
    EXPECT_STREQ(var->default_text, c.text);
    EXPECT_EQ(var->latched_text, nullptr);
    EXPECT_FLOAT_EQ(var->value, c.value) << c.text;
    EXPECT_EQ(var->integer, c.integer) << c.text;
    EXPECT_EQ(var->modified, 1);
    EXPECT_EQ(var->change_count, 1);
    EXPECT_EQ(var->flags, CVF_ARCHIVE);
    EXPECT_EQ(cvar_modifiedFlags, 0);  // creating raises nothing
    EXPECT_EQ(cvar_numIndexes, indexesBefore + 1);
  }
}

TEST_F(CvarTest, LookupIgnoresCaseAndKeepsTheFirstName) {
  cvar_record_t *first = Cvar_Get("CvT_MixedCase", "1", 0);
  // The second call finds the existing record whatever the case of its name, adds its flags and
  // returns the same pointer. The spelling of the first call stays.
  EXPECT_EQ(Cvar_Get("cvt_mixedcase", "1", CVF_SERVERINFO), first);
  EXPECT_EQ(Cvar_FindVar("CVT_MIXEDCASE"), first);
  EXPECT_STREQ(first->name, "CvT_MixedCase");
  EXPECT_EQ(first->flags, CVF_SERVERINFO);  // flags only ever add up
  EXPECT_EQ(Cvar_FindVar("cvt_never_made"), nullptr);
  // Reading a missing name gives zero or an empty string instead of a null pointer, and makes no
  // record.
  EXPECT_EQ(Cvar_VariableValue("cvt_never_made"), 0.0f);
  EXPECT_EQ(Cvar_VariableIntegerValue("cvt_never_made"), 0);
  EXPECT_STREQ(Cvar_VariableString("cvt_never_made"), "");

  // A null name is different from an unknown one: it ends in a drop and not in a null result.
  EXPECT_TRUE(TestEnv_Drops([] { Cvar_FindVar(nullptr); }));
  EXPECT_STREQ(com_errorMessage, "null name in generateHashValue");
}

TEST_F(CvarTest, InvalidNamesAllLandInBadname) {
  // A backslash, a quote or a semicolon makes a name invalid. The caller still gets a usable
  // record, but all such names share the one called BADNAME, so the second and third rounds find
  // the record of the first.
  for (const char *name : {"cvt\\slash", "cvt\"quote", "cvt;semi"}) {
    cvar_record_t *var = nullptr;
    std::string out = TestEnv_Capture([&] { var = Cvar_Get(name, "v", 0); });
    EXPECT_EQ(out, std::string("invalid cvar name string: ") + name + "\n");
    ASSERT_NE(var, nullptr);
    EXPECT_STREQ(var->name, "BADNAME");
  }
  // The setter replaces the name in the same way, so the value ends up in the shared record.
  std::string out = TestEnv_Capture([] { Cvar_Set("cvt;x", "7"); });
  EXPECT_EQ(out, "invalid cvar name string: cvt;x\n");
  EXPECT_STREQ(Cvar_VariableString("BADNAME"), "7");
}

TEST_F(CvarTest, RegisteringAgainMergesDefaults) {
  Cvar_Set("developer", "1");
  // The first default that is not empty stays: "" gives way to "first", "second" only draws a
  // warning, and a later "" is accepted silently. Flags are merged even when the default is not,
  // which is why CVF_TEMP is set at the end.
  cvar_record_t *var = Cvar_Get("cvt_merge", "", 0);
  Cvar_Get("cvt_merge", "first", 0);  // an empty default is replaced
  EXPECT_STREQ(var->default_text, "first");
  std::string out = TestEnv_Capture([] { Cvar_Get("cvt_merge", "second", CVF_TEMP); });
  EXPECT_EQ(out, "Warning: cvar \"cvt_merge\" given initial values: \"first\" and \"second\"\n");
  EXPECT_STREQ(var->default_text, "first");
  out = TestEnv_Capture([] { Cvar_Get("cvt_merge", "", 0); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(var->flags, CVF_TEMP);
}

TEST_F(CvarTest, UserCreatedRecordsAreAdoptedByCode) {
  // A record made by the console command takes its first value as its default too, because no code
  // has named a default yet.
  Run("set cvt_user hello");
  cvar_record_t *var = Cvar_FindVar("cvt_user");
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(var->flags, CVF_USER_CREATED);
  EXPECT_STREQ(var->default_text, "hello");

  // An empty default leaves it user-created.
  Cvar_Get("cvt_user", "", 0);
  EXPECT_EQ(var->flags, CVF_USER_CREATED);

  cvar_modifiedFlags = 0;
  // A real default turns the record into one owned by code: CVF_USER_CREATED goes away, "def"
  // replaces the default, and the value the user typed is kept.
  EXPECT_EQ(Cvar_Get("cvt_user", "def", CVF_ARCHIVE), var);
  EXPECT_STREQ(var->text, "hello");
  EXPECT_STREQ(var->default_text, "def");
  EXPECT_EQ(var->flags, CVF_ARCHIVE);
  EXPECT_EQ(cvar_modifiedFlags, CVF_ARCHIVE);

  // A forced set of a new name is the code's own: not user-created.
  Cvar_Set("cvt_forced_new", "x");
  EXPECT_EQ(Cvar_FindVar("cvt_forced_new")->flags, 0);
  // A reset of an unknown name makes nothing.
  Cvar_Reset("cvt_reset_unknown");
  EXPECT_EQ(Cvar_FindVar("cvt_reset_unknown"), nullptr);
}

TEST_F(CvarTest, TooManyCvarsIsFatal) {
  // The loop makes one record more than the table can hold, so it overflows whatever was there
  // before. It runs in the child process, which leaves this process's table as it was. The
  // brackets are escaped because the expected message is a regular expression.
  EXPECT_EXIT(
      {
        for (int i = 0; i <= MAX_CVARS; i++) Cvar_Get(va("cvt_fill%d", i), "1", 0);
      },
      ::testing::ExitedWithCode(1), "MAX_CVARS \\(2048\\) hit -- too many cvars!");
  EXPECT_EXIT(Cvar_Get(nullptr, "1", 0), ::testing::ExitedWithCode(1), "Cvar_Get: NULL parameter");
  EXPECT_EXIT(Cvar_Get("cvt_nodefault", nullptr, 0), ::testing::ExitedWithCode(1),
              "Cvar_Get: NULL parameter");
}

// ---------------------------------------------------------------------------
// The setter
// ---------------------------------------------------------------------------
TEST_F(CvarTest, ProtectedCvarsRefuseUnforcedSets) {
  // The rows with two flags fix the order of the tests: unsafe is reported before read only, and
  // read only before write protected. The cheat and unsafe flags refuse a set only while sv_cheats
  // is off or com_crashed is on, so both have a row where the set goes through.
  const struct {
    const char *name;
    int flags;
    bool crashedOn, cheatsOn;
    const char *message;  // "" when the set goes through
  } cases[] = {
      {"cvt_p_ro", CVF_READONLY, false, true, " is read only.\n"},
      {"cvt_p_init", CVF_INIT, false, true, " is write protected.\n"},
      {"cvt_p_both", CVF_READONLY | CVF_INIT, false, true, " is read only.\n"},
      {"cvt_p_cheat", CVF_CHEAT, false, false, " is cheat protected.\n"},
      {"cvt_p_cheatok", CVF_CHEAT, false, true, ""},
      {"cvt_p_unsafe", CVF_UNSAFE, true, true, " is unsafe. Check com_crashed.\n"},
      {"cvt_p_unsafero", CVF_UNSAFE | CVF_READONLY, true, true, " is unsafe. Check com_crashed.\n"},
      {"cvt_p_unsafeok", CVF_UNSAFE, false, true, ""},
  };
  for (const auto &c : cases) {
    cvar_record_t *var = Cvar_Get(c.name, "old", c.flags);
    Cvar_Set("com_crashed", c.crashedOn ? "1" : "0");
    Cvar_Set("sv_cheats", c.cheatsOn ? "1" : "0");
    // Cleared after the two sets above, because they change flagged records and would raise bits
    // of their own.
    cvar_modifiedFlags = 0;
    std::string out = TestEnv_Capture([&] { Cvar_Set2(c.name, "new", false); });
    if (c.message[0]) {
      EXPECT_EQ(out, std::string(c.name) + c.message);
      EXPECT_STREQ(var->text, "old") << c.name;
      // Creation already counted as change 1, so a refused set leaves 1 and an accepted one gives
      // 2.
      EXPECT_EQ(var->change_count, 1) << c.name;
    } else {
      EXPECT_EQ(out, "") << c.name;
      EXPECT_STREQ(var->text, "new") << c.name;
      EXPECT_EQ(var->change_count, 2) << c.name;
    }
    // Raised before the tests, so a refused change counts too.
    EXPECT_EQ(cvar_modifiedFlags, c.flags) << c.name;

    // Setting the current text changes and raises nothing.
    cvar_modifiedFlags = 0;
    // The comparison with the current text comes before the protection tests, so even a read-only
    // record takes this call without a message.
    out = TestEnv_Capture([&] { Cvar_Set2(c.name, var->text, false); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(cvar_modifiedFlags, 0);

    // A forced set passes every protection.
    Cvar_Set(c.name, "forced");
    EXPECT_STREQ(var->text, "forced") << c.name;
  }
}

TEST_F(CvarTest, SetCommandRefusesReadOnlyButRaisesItsFlags) {
  cvar_record_t *var = Cvar_Get("cvt_ro_cmd", "1", CVF_READONLY | CVF_SERVERINFO);
  cvar_modifiedFlags = 0;
  EXPECT_EQ(Run("set cvt_ro_cmd 2"), "cvt_ro_cmd is read only.\n");
  EXPECT_STREQ(var->text, "1");
  // The record's whole flag word is raised, so the serverinfo bit shows as modified although the
  // text is still "1".
  EXPECT_EQ(cvar_modifiedFlags, CVF_READONLY | CVF_SERVERINFO);
}

TEST_F(CvarTest, LatchedValuesWaitForTheNextRegistration) {
  // An unforced set of a latched record leaves text alone and stores the new value in
  // latched_text. That counts as a change, from 1 to 2, while setting the same pending value again
  // does not.
  cvar_record_t *var = Cvar_Get("cvt_latch", "1", CVF_LATCH);
  EXPECT_EQ(Run("set cvt_latch 2"), "cvt_latch will be changed upon restarting.\n");
  EXPECT_STREQ(var->text, "1");
  EXPECT_STREQ(var->latched_text, "2");
  EXPECT_EQ(var->change_count, 2);
  EXPECT_EQ(Run("set cvt_latch 2"), "");  // the same pending value again
  EXPECT_EQ(var->change_count, 2);

  char buffer[8];
  // This reader prefers the pending value and falls back to the current one when nothing is
  // pending. The plain reader ignores the pending value.
  Cvar_LatchedVariableStringBuffer("cvt_latch", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "2");
  Cvar_VariableStringBuffer("cvt_latch", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "1");
  EXPECT_EQ(Run("cvt_latch"), "\"cvt_latch\" is:\"1^7\" default:\"1^7\"\nlatched: \"2\"\n");

  // Back to the current value while another is pending: stored as pending.
  EXPECT_EQ(Run("set cvt_latch 1"), "cvt_latch will be changed upon restarting.\n");
  // The value equals the current text, but it differs from the pending "2", so it is stored and
  // counted instead of being taken for no change.
  EXPECT_STREQ(var->latched_text, "1");
  EXPECT_EQ(var->change_count, 3);

  // Registering again applies the pending value.
  Run("set cvt_latch 5");
  // Registration is the point where a pending value takes effect: "5" moves into text, the numbers
  // are read again and latched_text becomes null.
  EXPECT_EQ(Cvar_Get("cvt_latch", "1", CVF_LATCH), var);
  EXPECT_STREQ(var->text, "5");
  EXPECT_EQ(var->latched_text, nullptr);
  EXPECT_EQ(var->integer, 5);

  // A forced set drops the pending value.
  Run("set cvt_latch 6");
  // A forced set writes text at once. If it left "6" pending, the next registration would
  // overwrite the forced "7".
  Cvar_Set("cvt_latch", "7");
  EXPECT_STREQ(var->text, "7");
  EXPECT_EQ(var->latched_text, nullptr);
  Cvar_LatchedVariableStringBuffer("cvt_latch", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "7");
  Cvar_LatchedVariableStringBuffer("cvt_never_made", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "");
}

TEST_F(CvarTest, SetValueFormatting) {
  // A whole number that fits in an int is written without decimals, and all the other values here
  // with six. 1e10 is whole but too large for an int, so it gets decimals, while -2147483648 is
  // the lowest int and does not. Every value in the table is exact as a float, so the texts can be
  // compared exactly.
  const struct {
    float value;
    const char *text;
  } cases[] = {
      {3.0f, "3"},   {0.5f, "0.500000"},   {-2.0f, "-2"},  {-0.25f, "-0.250000"},
      {0.0f, "0"},   {1e10f, "10000000000.000000"},       {-2147483648.0f, "-2147483648"},
  };
  for (const auto &c : cases) {
    Cvar_SetValue("cvt_setvalue", c.value);
    EXPECT_STREQ(Cvar_VariableString("cvt_setvalue"), c.text) << c.value;
  }
  // The set is forced.
  Cvar_Get("cvt_setvalue_ro", "0", CVF_READONLY);
  Cvar_SetValue("cvt_setvalue_ro", 4.0f);
  EXPECT_STREQ(Cvar_VariableString("cvt_setvalue_ro"), "4");
}

TEST_F(CvarTest, DeveloperPrintHidesPasswords) {
  Cvar_Set("developer", "1");
  // Any name that contains "password", in either case and at any position, has its value masked.
  // "cvt_passwor" lacks the last letter and is shown in full.
  const struct {
    const char *name;
    bool hidden;
  } cases[] = {
      {"rconPassword", true}, {"sv_privatePassword", true}, {"g_PASSWORD", true},
      {"cvt_passwor", false}, {"cvt_plain", false},
  };
  for (const auto &c : cases) {
    std::string out = TestEnv_Capture([&] { Cvar_Set(c.name, "s3cret"); });
    const std::string shown = std::string("Cvar_Set2: ") + c.name + (c.hidden ? " ********\n" : " s3cret\n");
    EXPECT_EQ(out, shown);
    // Only the printed line is masked; the record holds the real value.
    EXPECT_STREQ(Cvar_VariableString(c.name), "s3cret");
  }
}

TEST_F(CvarTest, SetCheatStateRestoresCheatDefaults) {
  cvar_record_t *cheat = Cvar_Get("cvt_cheaty", "0", CVF_CHEAT);
  cvar_record_t *plain = Cvar_Get("cvt_notcheaty", "0", 0);
  // Both records are moved off their defaults, so that the one which stays at "9" shows that the
  // reset picks records by CVF_CHEAT. sv_cheats is still "1" here, so the reset does not depend on
  // it.
  Cvar_Set("cvt_cheaty", "9");
  Cvar_Set("cvt_notcheaty", "9");
  Cvar_SetCheatState();
  EXPECT_STREQ(cheat->text, "0");
  EXPECT_STREQ(plain->text, "9");
}

// ---------------------------------------------------------------------------
// Foreign characters
// ---------------------------------------------------------------------------
TEST_F(CvarTest, ForeignCharactersAreRemovedFromUserinfo) {
  // The bytes sit at the edges of what is removed: 0x80, 0x9F, 0xA0 and 0xFF go, while 0x01, 0x7F,
  // 0xA1 and 0xFE stay. The literal is split before the b because a hex escape would otherwise
  // take that letter as another digit.
  EXPECT_STREQ(Cvar_ClearForeignCharacters("a\x01\x7F\x80\x9F\xA0\xA1\xFE\xFF" "b"),
               "a\x01\x7F\xA1\xFE" "b");
  // More than the area holds is cut, never written past it.
  const std::string longText(400, 'k');
  // The result area holds 255 characters and the terminator, so 400 characters come back as the
  // first 255.
  EXPECT_EQ(std::string(Cvar_ClearForeignCharacters(longText.c_str())), std::string(255, 'k'));

  // A new record keeps them; setting or registering as userinfo cleans.
  cvar_record_t *var = Cvar_Get("cvt_name", "pl\x80yer", CVF_USERINFO);
  EXPECT_STREQ(var->text, "pl\x80yer");
  std::string out = TestEnv_Capture([] { Cvar_Set("cvt_name", "n\xFFw"); });
  EXPECT_EQ(out,
            "Foreign characters are not allowed in userinfo variables.\n"
            "Using nw instead of n\xFFw\n");
  EXPECT_STREQ(var->text, "nw");

  // The byte 0x90 was stored while the record had no CVF_USERINFO. Adding the flag cleans the
  // current text right away, without waiting for the next set.
  cvar_record_t *other = Cvar_Get("cvt_name2", "x\x90y", 0);
  out = TestEnv_Capture([] { Cvar_Get("cvt_name2", "", CVF_USERINFO); });
  EXPECT_EQ(out,
            "Foreign characters are not allowed in userinfo variables.\n"
            "Using xy instead of x\x90y\n");
  EXPECT_STREQ(other->text, "xy");
}

// ---------------------------------------------------------------------------
// Console commands
// ---------------------------------------------------------------------------
TEST_F(CvarTest, SetBuildsTheValueFromItsWords) {
  // These lengths lie on both sides of the limit: a word of 252 characters is still kept and one
  // of 253 is not.
  const std::string w252(252, 'w'), w253(253, 'w');
  // Words are joined with single blanks until one does not fit, and the blank written before that
  // word remains. With "a", 253 letters and "b" the result is "a ": the short "b" would fit, but
  // building has already stopped. A last word "unsafe" is taken as a marker and left out, unless
  // it is the only word, when it is the value itself.
  const struct {
    bool crashedOn;
    std::string line;
    std::string value;
  } cases[] = {
      {false, "set cvt_words a b c", "a b c"},
      {false, "set cvt_words a unsafe", "a"},
      {false, "set cvt_words a b unsafe", "a b"},
      {false, "set cvt_words unsafe", "unsafe"},
      {false, "set cvt_words \"quoted words\" x", "quoted words x"},
      {false, "set cvt_words " + w252, w252},
      {false, "set cvt_words " + w253, ""},
      {false, "set cvt_words " + w252 + " b", w252 + " "},
      {false, "set cvt_words a " + w253 + " b", "a "},
  };
  for (const auto &c : cases) {
    // Starting from "start" shows that an empty or shortened result was really written and was not
    // left over from the row before.
    Cvar_Set("cvt_words", "start");
    Cvar_Set("com_crashed", c.crashedOn ? "1" : "0");
    EXPECT_EQ(Run(c.line), "");
    EXPECT_EQ(std::string(Cvar_VariableString("cvt_words")), c.value) << c.line;
  }

  Cvar_Set("cvt_words", "start");
  Cvar_Set("com_crashed", "1");
  // The record itself has no unsafe flag. The marker word alone puts the set under the com_crashed
  // test.
  EXPECT_EQ(Run("set cvt_words a unsafe"), "cvt_words is unsafe. Check com_crashed.\n");
  EXPECT_STREQ(Cvar_VariableString("cvt_words"), "start");
}

TEST_F(CvarTest, UsageMessages) {
  // The set command joins any number of words, but its variants take at most two after the name,
  // so "sets" with three prints its usage.
  const struct {
    const char *line, *message;
  } cases[] = {
      {"set", "usage: set <variable> <value> [unsafe]\n"},
      {"set cvt_u", "usage: set <variable> <value> [unsafe]\n"},
      {"seta cvt_u", "usage: seta <variable> <value> [unsafe]\n"},
      {"sets cvt_u a b c", "usage: sets <variable> <value> [unsafe]\n"},
      {"setu", "usage: setu <variable> <value> [unsafe]\n"},
      {"reset", "usage: reset <variable>\n"},
      {"reset a b", "usage: reset <variable>\n"},
      {"toggle", "usage: toggle <variable>\n"},
      {"cycle cvt_u 1", "usage: cycle <variable> <start> <end> [step]\n"},
      {"cycle cvt_u 1 2 3 4", "usage: cycle <variable> <start> <end> [step]\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(Run(c.line), c.message) << c.line;
  // Checked once after all the lines: a command that stops at its usage message must not have made
  // the record.
  EXPECT_EQ(Cvar_FindVar("cvt_u"), nullptr);
}

TEST_F(CvarTest, SetVariantsAddTheirFlagEvenWhenRefused) {
  const struct {
    const char *command;
    int flag;
  } cases[] = {{"seta", CVF_ARCHIVE}, {"sets", CVF_SERVERINFO}, {"setu", CVF_USERINFO}};
  for (const auto &c : cases) {
    const std::string name = std::string("cvt_") + c.command;
    Run(std::string(c.command) + " " + name + " a b");
    cvar_record_t *var = Cvar_FindVar(name.c_str());
    ASSERT_NE(var, nullptr);
    EXPECT_STREQ(var->text, "a b");
    // The console made this record, so it carries the user-created flag next to the one that the
    // command adds.
    EXPECT_EQ(var->flags, CVF_USER_CREATED | c.flag);

    const std::string roName = name + "_ro";
    cvar_record_t *ro = Cvar_Get(roName.c_str(), "1", CVF_READONLY);
    cvar_modifiedFlags = 0;
    EXPECT_EQ(Run(std::string(c.command) + " " + roName + " 2"), roName + " is read only.\n");
    EXPECT_STREQ(ro->text, "1");
    EXPECT_EQ(ro->flags, CVF_READONLY | c.flag);
    EXPECT_EQ(cvar_modifiedFlags, CVF_READONLY);  // adding the flag raises nothing

    // Refused by the unsafe word: the flag is still added.
    const std::string unsafeName = name + "_unsafe";
    cvar_record_t *u = Cvar_Get(unsafeName.c_str(), "1", 0);
    // Switched on for this single command and off again straight after, since the next row's sets
    // would otherwise run under it.
    Cvar_Set("com_crashed", "1");
    Run(std::string(c.command) + " " + unsafeName + " 2 unsafe");
    Cvar_Set("com_crashed", "0");
    EXPECT_STREQ(u->text, "1");
    EXPECT_EQ(u->flags, c.flag);
  }
}

TEST_F(CvarTest, ShowingAndSettingByName) {
  cvar_record_t *var = Cvar_Get("cvt_show", "d", 0);
  Cvar_Set("cvt_show", "v");
  // The name was typed in capitals, but the output uses the spelling stored in the record.
  EXPECT_EQ(Run("CVT_SHOW"), "\"cvt_show\" is:\"v^7\" default:\"d^7\"\n");
  Run("cvt_show one two");  // only the first word is used
  EXPECT_STREQ(var->text, "one");
  Run("reset cvt_show");
  EXPECT_STREQ(var->text, "d");
}

TEST_F(CvarTest, ToggleAndCycle) {
  // Toggling looks at the value cut to an integer: 0.7 and -0.5 both become 0 and turn into "1",
  // while 2 is not zero and turns into "0". Text that is not a number counts as 0.
  const struct {
    const char *before;  // nullptr: the cvar does not exist yet
    const char *after;
  } toggles[] = {{"0.7", "1"}, {"1", "0"}, {"-0.5", "1"}, {"2", "0"}, {"abc", "1"}, {nullptr, "1"}};
  for (const auto &t : toggles) {
    const char *name = t.before ? "cvt_toggle" : "cvt_toggle_new";
    // Skipped when there is no earlier value, so the toggle meets an unknown name, reads it as 0
    // and makes the record with "1".
    if (t.before) Cvar_Set(name, t.before);
    Run(std::string("toggle ") + name);
    EXPECT_STREQ(Cvar_VariableString(name), t.after) << (t.before ? t.before : "(none)");
  }

  // The direction comes from start and end, not from the sign of the step, so -2 works as 2. A
  // step larger than the whole range counts as 1, as in "1 3 5". Going past the end carries the
  // rest over: from 6 a step of 2 goes two places on, the start 0 is the first of them and 1 the
  // second. The value is cut to an integer first, so 0.9 counts as 0 and becomes 1.
  const struct {
    const char *args;
    const char *start;
    std::vector<std::string> steps;
  } cycles[] = {
      {"1 3", "1", {"2", "3", "1", "2"}},
      {"3 1", "3", {"2", "1", "3"}},
      {"1 3 5", "1", {"2", "3", "1"}},
      {"0 6 -2", "0", {"2", "4", "6", "1"}},
      {"1 3", "0.9", {"1"}},
  };
  for (const auto &c : cycles) {
    Cvar_Set("cvt_cycle", c.start);
    for (const auto &expected : c.steps) {
      Run(std::string("cycle cvt_cycle ") + c.args);
      EXPECT_EQ(std::string(Cvar_VariableString("cvt_cycle")), expected) << c.args;
    }
  }
  // Extreme words stay inside the integer range.
  Cvar_Set("cvt_cycle", "0");
  // The three words are held at the ends of the int range, so the step from 0 is 2147483647 and
  // lands exactly on the end.
  Run("cycle cvt_cycle -99999999999 99999999999 99999999999");
  EXPECT_STREQ(Cvar_VariableString("cvt_cycle"), "2147483647");
}

TEST_F(CvarTest, ListShowsFlagColumns) {
  Cvar_Get("cvt_list_a", "x", CVF_SERVERINFO | CVF_ARCHIVE | CVF_CHEAT);
  Cvar_Get("cvt_list_b", "y", CVF_USERINFO | CVF_READONLY | CVF_INIT | CVF_LATCH | CVF_TEMP);
  // The callback is a plain function pointer, so its lambda cannot capture a local variable. A
  // static one can be used without capture.
  static int total;
  total = 0;
  Cvar_CommandCompletion([](const char *) { total++; });

  // The two numbers can differ: total counts the records that exist now, while cvar_numIndexes
  // also counts slots whose records a restart removed.
  const std::string tail = "\n" + std::to_string(total) + " total cvars\n" + std::to_string(cvar_numIndexes) +
                           " cvar indexes\n";
  // The columns are S, U, R, I, A, L and C in fixed places, with a blank where a flag is missing;
  // CVF_TEMP has no column. The newest record comes first, and the pattern matches without regard
  // to case.
  EXPECT_EQ(Run("cvarlist CVT_LIST_*"),
            " URI L  cvt_list_b \"y\"\n"
            "S   A C cvt_list_a \"x\"\n" +
                tail);
  // The totals cover all records, not only those that match, so a pattern without a match still
  // prints the same tail.
  EXPECT_EQ(Run("cvarlist cvt_nomatch*"), tail);
  const std::string all = Run("cvarlist");
  EXPECT_NE(all.find("cvt_list_a"), std::string::npos);
  EXPECT_NE(all.find("sv_cheats"), std::string::npos);
}

TEST_F(CvarTest, RestartRestoresDefaultsAndForgetsUserCvars) {
  cvar_record_t *normal = Cvar_Get("cvt_rs_normal", "def", 0);
  cvar_record_t *ro = Cvar_Get("cvt_rs_ro", "def", CVF_READONLY);
  cvar_record_t *init = Cvar_Get("cvt_rs_init", "def", CVF_INIT);
  cvar_record_t *norestart = Cvar_Get("cvt_rs_norestart", "def", CVF_NORESTART);
  // Forced sets are needed here, because the read-only and init records would refuse any other.
  for (const char *name : {"cvt_rs_normal", "cvt_rs_ro", "cvt_rs_init", "cvt_rs_norestart"}) {
    Cvar_Set(name, "changed");
  }
  Run("set cvt_rs_user abc");
  module_cvar_t copy;
  // The empty default leaves the record user-created, so the restart will remove it although a
  // module copy refers to it.
  Cvar_Register(&copy, "cvt_rs_user", "", 0);
  EXPECT_STREQ(copy.text, "abc");
  const int indexes = cvar_numIndexes;

  Run("cvar_restart");
  EXPECT_STREQ(normal->text, "def");
  EXPECT_STREQ(ro->text, "changed");
  EXPECT_STREQ(init->text, "changed");
  EXPECT_STREQ(norestart->text, "changed");
  EXPECT_EQ(Cvar_FindVar("cvt_rs_user"), nullptr);
  EXPECT_EQ(Run("cvarlist cvt_rs_user").find("cvt_rs_user"), std::string::npos);
  // Removing the record does not give its slot back, so handles held by modules keep their
  // meaning.
  EXPECT_EQ(cvar_numIndexes, indexes);

  // The module copy of the removed record is no longer refreshed; the name
  // can be made again in a new slot.
  copy.change_count = -5;
  Cvar_Update(&copy);
  EXPECT_EQ(copy.change_count, -5);
  EXPECT_STREQ(copy.text, "abc");
  cvar_record_t *again = Cvar_Get("cvt_rs_user", "new", 0);
  EXPECT_STREQ(again->text, "new");
  // A new slot is used even though the name is the same. The old handle therefore does not start
  // to follow the new record.
  EXPECT_EQ(cvar_numIndexes, indexes + 1);
}

// ---------------------------------------------------------------------------
// Module copies
// ---------------------------------------------------------------------------
TEST_F(CvarTest, ModuleCopiesFollowChanges) {
  module_cvar_t copy;
  memset(&copy, 0, sizeof(copy));
  Cvar_Register(&copy, "cvt_mod", "5.5", CVF_ARCHIVE);
  cvar_record_t *var = Cvar_FindVar("cvt_mod");
  // The handle is the index of the record's slot, and the record just made has the highest one.
  EXPECT_EQ(copy.handle, cvar_numIndexes - 1);
  EXPECT_EQ(copy.change_count, 1);
  EXPECT_STREQ(copy.text, "5.5");
  EXPECT_FLOAT_EQ(copy.value, 5.5f);
  EXPECT_EQ(copy.integer, 5);

  // Unchanged: the copy is left alone.
  copy.text[0] = 'X';
  Cvar_Update(&copy);
  EXPECT_EQ(copy.text[0], 'X');

  Cvar_Set("cvt_mod", "7");
  Cvar_Update(&copy);
  EXPECT_EQ(copy.change_count, var->change_count);
  EXPECT_STREQ(copy.text, "7");
  EXPECT_EQ(copy.integer, 7);

  // 255 characters fit; 256 are a dropping error.
  const std::string fits(255, 'f'), tooLong(256, 'g');
  Cvar_Set("cvt_mod", fits.c_str());
  Cvar_Update(&copy);
  EXPECT_EQ(std::string(copy.text), fits);
  Cvar_Set("cvt_mod", tooLong.c_str());
  EXPECT_TRUE(TestEnv_Drops([&] { Cvar_Update(&copy); }));
  EXPECT_EQ(std::string(com_errorMessage),
            "Cvar_Update: src " + tooLong + " length 256 exceeds MAX_CVAR_VALUE_STRING(256)");

  // The handles are one below the range, one past its end and one far beyond it. All must end in a
  // drop before they are used as an index.
  for (int handle : {-1, cvar_numIndexes, 1 << 30}) {
    copy.handle = handle;
    EXPECT_TRUE(TestEnv_Drops([&] { Cvar_Update(&copy); }));
    EXPECT_EQ(std::string(com_errorMessage), "Cvar_Update: handle " + std::to_string(handle) + " out of range");
  }

  // Without a copy, registering only makes the record.
  Cvar_Register(nullptr, "cvt_mod_nocopy", "1", 0);
  EXPECT_NE(Cvar_FindVar("cvt_mod_nocopy"), nullptr);
}

// ---------------------------------------------------------------------------
// Info strings
// ---------------------------------------------------------------------------
TEST_F(CvarTest, InfoStringsListFlaggedCvarsNewestFirst) {
  // The expected text puts b before a because the newest record is listed first. One matching bit
  // is enough, so the extra CVF_TEMP does not matter. An empty value is left out silently, while
  // one with a semicolon is refused with a message.
  Cvar_Get("cvt_info_a", "1", CVF_MATCHINFO);
  Cvar_Get("cvt_info_b", "2", CVF_MATCHINFO | CVF_TEMP);
  Cvar_Get("cvt_info_empty", "", CVF_MATCHINFO);
  Cvar_Get("cvt_info_other", "3", CVF_TEMP);
  Cvar_Get("cvt_info_bad", "x;y", CVF_MATCHINFO);

  std::string info;
  std::string out = TestEnv_Capture([&] { info = Cvar_InfoString(CVF_MATCHINFO); });
  EXPECT_EQ(out, "Can't use keys or values with a semicolon\n");
  EXPECT_NE(info.find("\\cvt_info_b\\2\\cvt_info_a\\1"), std::string::npos);
  EXPECT_EQ(info.find("cvt_info_empty"), std::string::npos);
  EXPECT_EQ(info.find("cvt_info_other"), std::string::npos);
  EXPECT_EQ(info.find("cvt_info_bad"), std::string::npos);

  // Room for 11 characters and the terminator; the text is cut there even in the middle of a pair.
  char small[12];
  TestEnv_Capture([&] { Cvar_InfoStringBuffer(CVF_MATCHINFO, small, sizeof(small)); });
  EXPECT_EQ(std::string(small), info.substr(0, 11));

  // Two pairs of 600 characters: only the big string holds both.
  const std::string v1(600, '1'), v2(600, '2');
  // With its name and two backslashes each pair takes 611 characters, 1222 together. The newer
  // cvt_big_2 goes in first and fits, and the older pair is then left out whole instead of being
  // cut.
  Cvar_Get("cvt_big_1", v1.c_str(), CVF_SYSTEMINFO);
  Cvar_Get("cvt_big_2", v2.c_str(), CVF_SYSTEMINFO);
  out = TestEnv_Capture([&] { info = Cvar_InfoString(CVF_SYSTEMINFO); });
  EXPECT_EQ(out, "Info string length exceeded\n");
  EXPECT_NE(info.find(v2), std::string::npos);
  EXPECT_EQ(info.find(v1), std::string::npos);
  out = TestEnv_Capture([&] { info = Cvar_InfoString_Big(CVF_SYSTEMINFO); });
  EXPECT_EQ(out, "");
  EXPECT_NE(info.find("\\cvt_big_2\\" + v2 + "\\cvt_big_1\\" + v1), std::string::npos);
}

// The kept info text is built again after every kind of change to what it
// reads, and after no change it is the same text.
TEST_F(CvarTest, KeptInfoStringFollowsEveryChange) {
  constexpr int bit = CVF_SERVERINFO;
  Cvar_Get("cvt_kept_a", "1", bit);
  Cvar_Get("cvt_kept_plain", "p", CVF_TEMP);
  Cvar_Get("cvt_kept_plain2", "r", CVF_TEMP);
  // The rows build on each other and their order matters. The first fills the kept text, and each
  // later row starts from the state the one before it left, so a change that fails to renew the
  // kept text shows up as a difference. The restart row needs the user-made record from the row
  // before it.
  const struct {
    const char *what;
    std::function<void()> change;
  } cases[] = {
      {"nothing", [] {}},
      {"a set", [] { Cvar_Set("cvt_kept_a", "2"); }},
      {"a set to the same text", [] { Cvar_Set("cvt_kept_a", "2"); }},
      {"a new flagged record", [] { Cvar_Get("cvt_kept_b", "3", bit); }},
      {"the flag added by registering", [] { Cvar_Get("cvt_kept_plain", "p", bit); }},
      {"a set of the newly flagged record", [] { Cvar_Set("cvt_kept_plain", "q"); }},
      // The same text: only the flag changes.
      {"the flag added by a set command", [] { Run("sets cvt_kept_plain2 r"); }},
      {"a console-made record that a restart forgets", [] { Run("sets cvt_kept_user 5"); }},
      {"the restart", [] { Run("cvar_restart"); }},
      {"a text the info text refuses", [] { Cvar_Set("cvt_kept_a", "x;y"); }},
      {"the same refused text again", [] {}},
      {"a valid text again", [] { Cvar_Set("cvt_kept_a", "6"); }},
  };
  for (const auto &c : cases) {
    c.change();
    std::string kept, fresh, keptOut, freshOut;
    // The kept text is read before the fresh one is built, so the fresh build cannot hide an
    // outdated kept text.
    keptOut = TestEnv_Capture([&] { kept = Cvar_InfoStringKept(bit); });
    freshOut = TestEnv_Capture([&] { fresh = Cvar_InfoString(bit); });
    EXPECT_EQ(kept, fresh) << c.what;
    // A refused text prints its warning on every build, kept or not.
    EXPECT_EQ(keptOut, freshOut) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Archive
// ---------------------------------------------------------------------------
class CvarArchiveTest : public CvarTest {
 protected:
  void SetUp() override {
    CvarTest::SetUp();
    TestEnv_InitHunk();
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/cvartestXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    ASSERT_EQ(mkdir((root + "/" + BASEGAME).c_str(), 0755), 0);
    std::ofstream(root + "/" + BASEGAME + "/default.cfg") << "// defaults\n";
    // Both paths lead to the same new directory, so a file written by the engine can be read back
    // directly here and also found by exec. They are set before the file system starts.
    Cvar_Set("fs_basepath", root.c_str());
    Cvar_Set("fs_homepath", root.c_str());
    Cvar_Set("fs_game", "");
    FS_InitFilesystem();
  }
  void TearDown() override {
    CvarTest::TearDown();
    EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
  }
  // Writes the archive and returns the lines of the cvars named cvt_arc*.
  std::vector<std::string> WriteArchive(std::string *printed) {
    const int f = FS_FOpenFileWrite("archive.cfg");
    EXPECT_NE(f, 0);
    *printed = TestEnv_Capture([&] { Cvar_WriteVariables(f); });
    // Closed before it is read, so that everything written has reached the file.
    FS_FCloseFile(f);
    std::ifstream in(root + "/" + BASEGAME + "/archive.cfg");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      // Archived records from elsewhere may be in the file too. Only the names made by this test
      // are compared.
      if (line.find("cvt_arc") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  std::string root;
};

TEST_F(CvarArchiveTest, WritesSetaLinesThatReadBackAsTheSameSettings) {
  // The longest value that seta keeps, and a name whose line (line end
  // included) is exactly 1023 bytes.
  const std::string longValue(252, 'L');
  // "seta " takes 5 bytes, the name 1013, and the blank, two quotes, the v and the line end 5
  // more: 1023 in all. One more n makes 1024, and that record must be skipped.
  const std::string longName = "cvt_arc_" + std::string(1013 - 8, 'n');
  const std::string tooLongName = longName + "n";
  Cvar_Get("cvt_arc_plain", "1", CVF_ARCHIVE);
  Cvar_Set("cvt_arc_plain", "two words");
  Cvar_Get("cvt_arc_unsafe", "u", CVF_ARCHIVE | CVF_UNSAFE);
  Cvar_Get("cvt_arc_latch", "old", CVF_ARCHIVE | CVF_LATCH);
  // The current text stays "old", but the file must hold "new", since that is what the next
  // registration would apply.
  Run("set cvt_arc_latch new");
  Cvar_Get("cvt_arc_long", longValue.c_str(), CVF_ARCHIVE);
  Cvar_Get(longName.c_str(), "v", CVF_ARCHIVE);
  Cvar_Get("cvt_arc_semi", "a;b", CVF_ARCHIVE);
  Cvar_Get("cvt_arc_notarchived", "n", 0);
  // Values and names that would not read back as the same setting.
  Cvar_Get("cvt_arc_quote", "a\"; quit", CVF_ARCHIVE);
  // A line end inside the value would end the seta line early, and "quit" would then be read as a
  // command of its own.
  Cvar_Get("cvt_arc_newline", "a\nquit", CVF_ARCHIVE);
  Cvar_Get("cvt_arc_cr", "a\rquit", CVF_ARCHIVE);
  // With 253 characters this is one more than the set commands keep, so reading the line back
  // would lose the value.
  Cvar_Get("cvt_arc_toolong", (longValue + "L").c_str(), CVF_ARCHIVE);
  Cvar_Get(tooLongName.c_str(), "v", CVF_ARCHIVE);
  // Such a name can be registered, but on a console line the blank would split it and "name" would
  // become part of the value.
  Cvar_Get("cvt_arc_blank name", "v", CVF_ARCHIVE);
  // The current text "ok" could be written, but the pending one holds a line end. The record must
  // be skipped because of the pending value, which is the one that would be archived.
  Cvar_Get("cvt_arc_latchbad", "ok", CVF_ARCHIVE | CVF_LATCH);
  // Executed directly and not through Run, because the command buffer uses line ends to separate
  // commands.
  TestEnv_Capture([] { Cmd_ExecuteString("set cvt_arc_latchbad \"x\ny\""); });

  std::string printed;
  const std::vector<std::string> lines = WriteArchive(&printed);
  // The lines come newest first, like the info strings. A semicolon does no harm inside the
  // quotes, and the unsafe record gets the marker word so that reading it back is subject to
  // com_crashed.
  const std::vector<std::string> expected = {
      "seta cvt_arc_semi \"a;b\"",
      "seta " + longName + " \"v\"",
      "seta cvt_arc_long \"" + longValue + "\"",
      "seta cvt_arc_latch \"new\"",
      "seta cvt_arc_unsafe \"u\" unsafe",
      "seta cvt_arc_plain \"two words\"",
  };
  EXPECT_EQ(lines, expected);
  for (const std::string &skipped : {std::string("cvt_arc_quote"), std::string("cvt_arc_newline"),
                                    std::string("cvt_arc_cr"), std::string("cvt_arc_toolong"), tooLongName,
                                    std::string("cvt_arc_blank name"), std::string("cvt_arc_latchbad")}) {
    // Skipping is reported by name for each record, so a setting does not vanish from the file
    // without a message.
    EXPECT_NE(printed.find("WARNING: not archiving " + skipped + ": value cannot be written safely\n"),
              std::string::npos)
        << skipped;
  }

  // Running the file restores the values.
  for (const std::string &name : {std::string("cvt_arc_plain"), std::string("cvt_arc_long"),
                                 std::string("cvt_arc_semi"), std::string("cvt_arc_unsafe"), longName}) {
    // Overwritten with a forced set, so the values checked below can only come from the file. The
    // latched record is left out, because a seta line would only make its value pending.
    Cvar_Set(name.c_str(), "scratch");
  }
  const std::string out = Run("exec archive.cfg");
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // output begins with the exec message.
  EXPECT_EQ(out.rfind("execing archive.cfg\n", 0), 0u) << out;
  EXPECT_STREQ(Cvar_VariableString("cvt_arc_plain"), "two words");
  EXPECT_EQ(std::string(Cvar_VariableString("cvt_arc_long")), longValue);
  EXPECT_STREQ(Cvar_VariableString("cvt_arc_semi"), "a;b");
  // The line ends in the unsafe marker, so this restore also relies on com_crashed being "0".
  EXPECT_STREQ(Cvar_VariableString("cvt_arc_unsafe"), "u");
  EXPECT_STREQ(Cvar_VariableString(longName.c_str()), "v");
}

}  // namespace
