// The console's Tab completion, its history, and the reading of lines from
// a pipe on standard input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "test_env.h"

namespace {

void Noop() {}

// Names only these tests use; registered once for the whole program.
void RegisterNames() {
  static bool done = false;
  if (done) return;
  done = true;
  Cmd_AddCommand("zqalpha_cmd", Noop);
  Cmd_AddCommand("zqmulti_one", Noop);
  Cmd_AddCommand("zqmulti_two", Noop);
  Cvar_Get("zqmulti_var", "1", 0);
  Cvar_Get("zqvarunique", "1", 0);
  // Added shorter first: the list offers the longer one first, so the
  // common prefix must also be cut at the end of a match.
  Cmd_AddCommand("zqbb", Noop);
  Cmd_AddCommand("zqbbcd", Noop);
  Cmd_AddCommand("zqCase_A", Noop);
  Cvar_Get("zqcase_b", "1", 0);
  std::string longName = "zqlongu" + std::string(700, 'u');
  Cmd_AddCommand(longName.c_str(), Noop);
  std::string shared = "zqlongm" + std::string(690, 'm');
  Cmd_AddCommand((shared + "1").c_str(), Noop);
  Cmd_AddCommand((shared + "2").c_str(), Noop);
}

// A field followed by a guard that completion must never write into.
struct guarded_field_t {
  edit_field_t field;
  unsigned char guard[64];
};

void SetField(guarded_field_t *g, const char *text) {
  Field_Clear(&g->field);
  Y_strncpyz(g->field.text, text, sizeof(g->field.text));
  g->field.length = (int)strlen(g->field.text);
  memset(g->guard, 0x5A, sizeof(g->guard));
}

void ExpectGuardIntact(const guarded_field_t &g) {
  for (unsigned char b : g.guard) ASSERT_EQ(b, 0x5A);
  ASSERT_NE(memchr(g.field.text, 0, sizeof(g.field.text)), nullptr);
}

class ConsoleCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnv_Init();
    RegisterNames();
  }
};

TEST_F(ConsoleCompletion, CompletesTheFirstWord) {
  struct completion_case_t {
    const char *typed;
    const char *text;
    int length;  // -1: the text's own length
  };
  const completion_case_t cases[] = {
      {"zqalp", "\\zqalpha_cmd ", -1},           // unique command, one word: trailing blank
      {"/zqalp", "\\zqalpha_cmd ", -1},          // leading slash dropped
      {"\\zqalp", "\\zqalpha_cmd ", -1},         // leading backslash dropped
      {"ZQALP", "\\zqalpha_cmd ", -1},           // case ignored, the name's own case kept
      {"zqvarun", "\\zqvarunique ", -1},         // unique cvar
      {"/zqvarun 5", "\\zqvarunique 5", -1},     // the argument follows the name
      {"zqalp a  \"b c\"", "\\zqalpha_cmd a  \"b c\"", -1},  // the rest kept as typed
      {"zqm", "\\zqmulti_", 9},                  // several: the common prefix
      {"zqm tail", "\\zqmulti_ tail", 9},        // several: the rest kept, cursor at the prefix
      {"zqb", "\\zqbb", 5},                      // prefix cut at the shorter match's end
      {"zqc", "\\zqCase_", 8},                   // common prefix ignores case
      {"zqnothing", "zqnothing", -2},            // no match: unchanged
      {"", "", -2},                              // empty: unchanged
      {"/", "/", -2},                            // only a slash: unchanged
      {"   ", "   ", -2},                        // only blanks: unchanged
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    guarded_field_t g;
    SetField(&g, c.typed);
    int lengthBefore = g.field.length;
    TestEnv_Capture([&] { Field_CompleteCommand(&g.field); });
    EXPECT_STREQ(g.field.text, c.text);
    int expected = c.length == -1 ? (int)strlen(c.text) : c.length == -2 ? lengthBefore : c.length;
    EXPECT_EQ(g.field.length, expected);
    ExpectGuardIntact(g);
  }
}

TEST_F(ConsoleCompletion, SeveralMatchesListCommandsThenCvars) {
  guarded_field_t g;
  SetField(&g, "zqm");
  std::string out = TestEnv_Capture([&] { Field_CompleteCommand(&g.field); });
  ASSERT_EQ(out.rfind("]\\zqmulti_\n", 0), 0u) << out;
  size_t one = out.find("\n    zqmulti_one\n");
  size_t two = out.find("\n    zqmulti_two\n");
  size_t var = out.find("\n    zqmulti_var\n");
  ASSERT_NE(one, std::string::npos) << out;
  ASSERT_NE(two, std::string::npos) << out;
  ASSERT_NE(var, std::string::npos) << out;
  EXPECT_LT(one, var);
  EXPECT_LT(two, var);
  // Exactly the header and the three names.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;

  // A unique completion prints nothing.
  SetField(&g, "zqalp");
  EXPECT_EQ(TestEnv_Capture([&] { Field_CompleteCommand(&g.field); }), "");
}

TEST_F(ConsoleCompletion, LongMatchesStayInsideTheField) {
  const char *typed[] = {"zqlongu", "zqlongu arg", "zqlongm", "zqlongm some more words"};
  for (const char *t : typed) {
    SCOPED_TRACE(t);
    guarded_field_t g;
    SetField(&g, t);
    TestEnv_Capture([&] { Field_CompleteCommand(&g.field); });
    ExpectGuardIntact(g);
    EXPECT_EQ(strlen(g.field.text), sizeof(g.field.text) - 1);
    EXPECT_GE(g.field.length, 0);
    EXPECT_LE(g.field.length, (int)sizeof(g.field.text) - 1);
    EXPECT_EQ(strncmp(g.field.text, "\\zqlong", 7), 0);
  }

  // A field filled to the last byte with an argument after a short word.
  guarded_field_t g;
  std::string full = "zqalp " + std::string(249, 'a');
  SetField(&g, full.c_str());
  ASSERT_EQ(g.field.length, 255);
  Field_CompleteCommand(&g.field);
  ExpectGuardIntact(g);
  EXPECT_EQ(strncmp(g.field.text, "\\zqalpha_cmd aaa", 16), 0);
  EXPECT_EQ(g.field.length, 255);
}

// ---------------------------------------------------------------------------
// History
// ---------------------------------------------------------------------------
TEST(ConsoleHistory, WalksTheNewestThirtyTwoLines) {
  // The history is one per process: start from an empty one, then fill it.
  Sys_ConsoleReset();
  edit_field_t line;
  for (int i = 0; i < 40; i++) {
    Field_Clear(&line);
    Com_sprintf(line.text, sizeof(line.text), "line %d", i);
    line.length = (int)strlen(line.text);
    Hist_Add(&line);
  }
  // Browsing starts again after every addition.
  EXPECT_EQ(Hist_Next(), nullptr);

  for (int i = 39; i >= 8; i--) {
    edit_field_t *older = Hist_Prev();
    ASSERT_NE(older, nullptr) << i;
    EXPECT_STREQ(older->text, va("line %d", i));
    EXPECT_EQ(older->length, (int)strlen(older->text));
  }
  EXPECT_EQ(Hist_Prev(), nullptr);  // the oldest eight were dropped

  edit_field_t *newer = Hist_Next();
  ASSERT_NE(newer, nullptr);
  EXPECT_STREQ(newer->text, "line 9");
  for (int i = 10; i <= 39; i++) ASSERT_NE(Hist_Next(), nullptr);
  EXPECT_EQ(Hist_Next(), nullptr);  // back at the line being typed
  EXPECT_EQ(Hist_Next(), nullptr);

  // An empty line is history too; adding stops browsing.
  ASSERT_NE(Hist_Prev(), nullptr);
  Field_Clear(&line);
  Hist_Add(&line);
  edit_field_t *newest = Hist_Prev();
  ASSERT_NE(newest, nullptr);
  EXPECT_STREQ(newest->text, "");
  EXPECT_STREQ(Hist_Prev()->text, "line 39");
}

// ---------------------------------------------------------------------------
// Reading from a pipe
// ---------------------------------------------------------------------------
class ConsolePipe : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnv_Init();
    ASSERT_EQ(pipe(fds), 0);
    savedStdin = dup(STDIN_FILENO);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
    Cvar_Get("dedicated", "1", CVF_READONLY);
    savedDedicated = Cvar_VariableString("dedicated");
    Cvar_Set2("dedicated", "1", true);
    stdin_active = 1;
  }
  void TearDown() override {
    if (fds[1] >= 0) close(fds[1]);
    // Drain what a failed test left, so the next one starts clean.
    stdin_active = 1;
    while (Sys_ConsoleInput()) {
    }
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    Cvar_Set2("dedicated", savedDedicated.c_str(), true);
    stdin_active = 1;
  }
  void Write(const std::string &bytes) {
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
  }
  // One poll; "<null>" when it handed out nothing.
  static std::string Poll() {
    const char *text = Sys_ConsoleInput();
    return text ? std::string(text) : std::string("<null>");
  }
  void CloseWriter() {
    close(fds[1]);
    fds[1] = -1;
  }

  int fds[2] = {-1, -1};
  int savedStdin = -1;
  std::string savedDedicated;
};

TEST_F(ConsolePipe, HandsOutWholeLines) {
  EXPECT_EQ(Poll(), "<null>");  // nothing written yet

  Write("set half");
  EXPECT_EQ(Poll(), "<null>");
  Write(" line\nnext");
  EXPECT_EQ(Poll(), "set half line");
  Write("\n");
  EXPECT_EQ(Poll(), "next");

  Write("a\nb\n\nc\n");
  EXPECT_EQ(Poll(), "a\nb\n\nc");
  Write("\n");
  EXPECT_EQ(Poll(), "");

  // A byte 0 would hide everything after it.
  Write(std::string("x\0y\nz\n", 6));
  EXPECT_EQ(Poll(), "xy\nz");
}

TEST_F(ConsolePipe, LongLineComesInBufferSizedPieces) {
  std::string line(8192 * 2 + 100, 'x');
  Write(line + "\nafter\n");
  std::string got;
  for (int i = 0; i < 3; i++) {
    std::string piece = Poll();
    ASSERT_NE(piece, "<null>") << i;
    if (i < 2) {
      EXPECT_EQ(piece.size(), 8192u);
    }
    got += piece;
  }
  EXPECT_EQ(got, line + "\nafter");
  EXPECT_EQ(Poll(), "<null>");
}

TEST_F(ConsolePipe, EndOfInputStopsReading) {
  Write("last line without break");
  EXPECT_EQ(Poll(), "<null>");
  CloseWriter();
  EXPECT_EQ(Poll(), "last line without break");
  EXPECT_EQ(stdin_active, 0);
  EXPECT_EQ(Poll(), "<null>");

  // Nothing read at the end: no text at all.
  stdin_active = 1;
  EXPECT_EQ(Poll(), "<null>");
  EXPECT_EQ(stdin_active, 0);
}

TEST_F(ConsolePipe, ReadsOnlyForADedicatedServer) {
  Cvar_Set2("dedicated", "0", true);
  Write("waiting\n");
  EXPECT_EQ(Poll(), "<null>");
  Cvar_Set2("dedicated", "2", true);
  EXPECT_EQ(Poll(), "waiting");
}

}  // namespace
