// The command buffer, the tokenizer, the command table and the built-in
// commands.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/files.h"
#include "test_env.h"

namespace {

// Every call of a recording command, as its arguments after the name joined
// with '|'.
std::vector<std::string> calls;

// Empty arguments stay visible through the separator: b followed by an empty argument gives "b|",
// while a call without arguments gives an empty string.
std::string JoinedArgs() {
  std::string joined;
  for (int i = 1; i < Cmd_Argc(); i++) {
    if (i > 1) joined += '|';
    joined += Cmd_Argv(i);
  }
  return joined;
}

void Record_f() { calls.push_back(JoinedArgs()); }
// Both handlers write to the same list so that their order is kept, and the prefix tells them
// apart.
void RecordCpm_f() { calls.push_back("cpm:" + JoinedArgs()); }

// The arguments are copied out because the next tokenizing overwrites the store that Cmd_Argv
// points into.
std::vector<std::string> Tokens(const char *text) {
  Cmd_TokenizeString(text);
  std::vector<std::string> out;
  for (int i = 0; i < Cmd_Argc(); i++) out.push_back(Cmd_Argv(i));
  return out;
}

class CmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnv_Init();
    Cmd_AddCommand("rec", Record_f);
    Cmd_AddCommand("cpm", RecordCpm_f);
    // Text queued by the setup itself is run and forgotten here, so a test starts with an empty
    // buffer and an empty list.
    Drain();
  }
  void TearDown() override {
    Drain();
    Cmd_RemoveCommand("rec");
    Cmd_RemoveCommand("cpm");
  }
  // Empties the buffer and forgets what ran.
  static void Drain() {
    // A wait still pending would make Cbuf_Execute return early and leave text for the next test.
    cmd_wait = 0;
    TestEnv_Capture([] { Cbuf_Execute(); });
    // Clearing comes last because the run above may itself record calls.
    calls.clear();
  }
  // The text gets no line end of its own and the buffer is run once. The result is what was
  // printed, while recorded calls pile up in the list until a test clears it.
  static std::string Run(const std::string &text) {
    return TestEnv_Capture([&] {
      Cbuf_AddText(text.c_str());
      Cbuf_Execute();
    });
  }
};

using Args = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Tokenizer
// ---------------------------------------------------------------------------
TEST_F(CmdTest, TokenizerSplitsBlanksQuotesAndComments) {
  const struct {
    const char *text;
    Args args;
  } cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"a b // c d", {"a", "b"}},
      {"a b//c", {"a", "b"}},
      {"//a b", {}},
      {"connect http://host/x y", {"connect", "http://host/x", "y"}},
      {":// a", {"://", "a"}},
      {"a/*b*/c", {"a", "c"}},
      {"a /*/ b", {"a", "b"}},
      {"/* x */ a", {"a"}},
      {"a /* never closed", {"a"}},
      {"a/b /c", {"a/b", "/c"}},
      {"a \"b c", {"a", "b c"}},
      {"\"b c", {"b c"}},
      {"\"a b\"c", {"a b", "c"}},
      {"a\"b\"", {"a", "b"}},
      {"a \"\"", {"a", ""}},
      {"a \"x;y /* // \xE9\" z", {"a", "x;y /* // \xE9", "z"}},
      {"\"a\"//b", {"a"}},
      {"a\xE9" "b", {"a", "b"}},
      {"\x80\xFF" "a\x01" "b", {"a", "b"}},
  };
  for (const auto &c : cases) EXPECT_EQ(Tokens(c.text), c.args) << "text: " << c.text;

  // A null text leaves no arguments behind, not those of the call before.
  EXPECT_EQ(Tokens(nullptr), Args{});
}

TEST_F(CmdTest, TokenizerKeepsAtMost256Arguments) {
  std::string text;
  for (int i = 0; i < 300; i++) text += "w" + std::to_string(i) + " ";
  Cmd_TokenizeString(text.c_str());
  EXPECT_EQ(Cmd_Argc(), 256);
  EXPECT_STREQ(Cmd_Argv(255), "w255");
  EXPECT_STREQ(Cmd_Argv(256), "");
  EXPECT_STREQ(Cmd_Argv(-1), "");
  // Indexes far outside the table must be caught by a range check, not just the first one past the
  // end.
  EXPECT_STREQ(Cmd_Argv(1 << 30), "");
}

TEST_F(CmdTest, TokenizerCutsTextsBeyondItsStore) {
  // One word longer than the store, and a quoted one: both cut to 8191.
  const std::string word(9000, 'a');
  Cmd_TokenizeString(word.c_str());
  // The store holds 8192 bytes with the terminator, so 8191 characters of the text remain.
  EXPECT_EQ(std::string(Cmd_Cmd()), word.substr(0, 8191));
  ASSERT_EQ(Cmd_Argc(), 1);
  EXPECT_EQ(strlen(Cmd_Argv(0)), 8191u);

  const std::string quoted = "\"" + word + "\"";
  Cmd_TokenizeString(quoted.c_str());
  ASSERT_EQ(Cmd_Argc(), 1);
  // The opening quote uses up one of the 8191 characters kept, and the closing one is cut off.
  EXPECT_EQ(strlen(Cmd_Argv(0)), 8190u);

  // 256 empty quoted arguments and a long tail use the most terminators.
  std::string many;
  for (int i = 0; i < 255; i++) many += "\"\"";
  many += std::string(8000, 'b');
  Cmd_TokenizeString(many.c_str());
  EXPECT_EQ(Cmd_Argc(), 256);
  // The 255 empty pairs take 510 characters, so 7681 of the 8000 letters are left for the last
  // argument.
  EXPECT_EQ(strlen(Cmd_Argv(255)), 8191u - 510u);
}

TEST_F(CmdTest, TokenizerAcceptsItsOwnStoresAsInput) {
  Cmd_TokenizeString("first second third");
  // The input lies inside the store that the call is about to overwrite. Skipping 6 characters
  // drops "first ", so the new text must come out as "second third" despite the overlap.
  Cmd_TokenizeString(Cmd_Cmd() + 6);
  EXPECT_EQ(Tokens(Cmd_Cmd()), (Args{"second", "third"}));
  Cmd_TokenizeString(Cmd_Argv(1));
  EXPECT_EQ(std::string(Cmd_Cmd()), "third");
  EXPECT_EQ(Tokens(Cmd_Argv(0)), Args{"third"});
}

TEST_F(CmdTest, JoinsOfArguments) {
  Cmd_TokenizeString("cmd  a   \"b c\" d");
  // Joins put one blank between arguments and lose the quotes, while Cmd_Cmd keeps the text as it
  // was typed.
  EXPECT_STREQ(Cmd_Args(), "a b c d");
  EXPECT_STREQ(Cmd_ArgsFrom(0), "cmd a b c d");
  EXPECT_STREQ(Cmd_ArgsFrom(-5), "cmd a b c d");
  EXPECT_STREQ(Cmd_ArgsFrom(2), "b c d");
  EXPECT_STREQ(Cmd_ArgsFrom(4), "");
  EXPECT_STREQ(Cmd_ArgsFrom(99), "");
  EXPECT_STREQ(Cmd_Cmd(), "cmd  a   \"b c\" d");

  char small[4];
  Cmd_ArgsBuffer(small, sizeof(small));
  // Three characters and the terminator fit, so "a b c d" is cut after the b.
  EXPECT_STREQ(small, "a b");
  Cmd_ArgvBuffer(0, small, sizeof(small));
  EXPECT_STREQ(small, "cmd");
  Cmd_ArgvBuffer(9, small, sizeof(small));
  // An index out of range still writes the buffer, so no stale text from the call before remains.
  EXPECT_STREQ(small, "");

  Cmd_TokenizeString("only");
  EXPECT_STREQ(Cmd_Args(), "");

  // Joins longer than their areas are cut at the area.
  const std::string a(3000, 'a'), b(5000, 'b');
  Cmd_TokenizeString(("x " + a + " " + b).c_str());
  // Cmd_Args joins into a smaller area than Cmd_ArgsFrom: the 8001 characters of this join are cut
  // to 1023 by the former and fit the latter.
  EXPECT_EQ(strlen(Cmd_Args()), 1023u);
  EXPECT_EQ(std::string(Cmd_Args()), (a + " " + b).substr(0, 1023));
  EXPECT_EQ(std::string(Cmd_ArgsFrom(1)), a + " " + b);
  const std::string c(4095, 'c');
  Cmd_TokenizeString((c + " " + c + " zz").c_str());
  // The two long words and their blank make 4095 + 1 + 4095 = 8191 characters, the tokenizer's
  // limit, so "zz" is already lost there.
  EXPECT_EQ(std::string(Cmd_ArgsFrom(0)), c + " " + c);
}

// ---------------------------------------------------------------------------
// Buffer
// ---------------------------------------------------------------------------
TEST_F(CmdTest, LinesEndAtSeparatorsOutsideQuotes) {
  // A line end splits even inside quotes, unlike ';'. In the third row the first line ends with an
  // open quote and gives "a". In the second line the quote left over opens an empty argument,
  // hence "b|".
  const struct {
    const char *text;
    Args ran;
  } cases[] = {
      {"rec a;rec b\n", {"a", "b"}},
      {"rec \"a;b\" c\n", {"a;b|c"}},
      {"rec \"a\nrec b\"\n", {"a", "b|"}},
      {"rec a\rrec b", {"a", "b"}},
      {"rec \"x\";rec y", {"x", "y"}},
      {";;\n\nrec z;", {"z"}},
      {"unknowncommand a;rec after", {"after"}},
  };
  for (const auto &c : cases) {
    calls.clear();
    EXPECT_EQ(Run(c.text), "") << c.text;
    EXPECT_EQ(calls, c.ran) << c.text;
  }
}

TEST_F(CmdTest, LongLinesAreCutAndTheirRestRunsNext) {
  const std::string exact = "rec " + std::string(1019, 'x');  // 1023 characters
  Run(exact);
  EXPECT_EQ(calls, Args{std::string(1019, 'x')});

  // 2000 characters: the first 1023 run, the 1024th is lost, the remaining
  // 976 are the next line.
  calls.clear();
  const std::string first = "rec " + std::string(1019, 'a');
  const std::string rest = "rec " + std::string(972, 'b');
  Run(first + "X" + rest + "\n");
  EXPECT_EQ(calls, (Args{std::string(1019, 'a'), std::string(972, 'b')}));
}

TEST_F(CmdTest, WaitDelaysTheRestOfTheBuffer) {
  // The call that runs the wait counts as one of the delayed ones: "wait 3" holds rec back for
  // three calls and the fourth runs it. Counts that are zero, negative or no number do not delay,
  // and with too many arguments wait acts as if it had none.
  const struct {
    const char *text;
    int emptyCalls;  // calls of Cbuf_Execute before rec runs
  } cases[] = {
      {"wait;rec a", 1}, {"wait 3;rec a", 3},  {"wait 0;rec a", 0}, {"wait -5;rec a", 0},
      {"wait x;rec a", 0}, {"wait 1 2;rec a", 1},
  };
  for (const auto &c : cases) {
    calls.clear();
    Cbuf_AddText(c.text);
    for (int i = 0; i < c.emptyCalls; i++) {
      Cbuf_Execute();
      EXPECT_TRUE(calls.empty()) << c.text << " call " << i;
    }
    Cbuf_Execute();
    EXPECT_EQ(calls, Args{"a"}) << c.text;
    EXPECT_EQ(cmd_wait, 0);
  }

  // A wait at the end of the buffer delays the next text added.
  calls.clear();
  Run("wait");
  // Nothing was left in the buffer to hold back, so the count is not used up and meets the text
  // added next.
  EXPECT_EQ(cmd_wait, 1);
  Run("rec late");
  EXPECT_TRUE(calls.empty());
  Cbuf_Execute();
  EXPECT_EQ(calls, Args{"late"});

  // A negative count set from elsewhere never stalls the buffer.
  calls.clear();
  // Counting down from a negative number would not arrive at zero, so the value must not be taken
  // as a wait.
  cmd_wait = -7;
  Run("rec now");
  EXPECT_EQ(calls, Args{"now"});
}

constexpr int kCapacity = 131072;

// A text of exactly length bytes that records one call with the argument x;
// the rest are blank lines of about 1000 characters (few lines keep the
// buffer's moves cheap).
std::string Filler(size_t length) {
  // length must be at least 6, or the command itself is cut.
  std::string text = "rec x\n";
  while (text.size() < length) text += std::string(999, ' ') + "\n";
  // The loop overshoots and this trims to the exact size, so the text may end in blanks without a
  // line end.
  text.resize(length);
  return text;
}

TEST_F(CmdTest, AppendAlwaysLeavesOneByteFree) {
  std::string out = TestEnv_Capture([] { Cbuf_AddText(Filler(kCapacity).c_str()); });
  EXPECT_EQ(out, "Cbuf_AddText: overflow\n");
  Cbuf_Execute();
  EXPECT_TRUE(calls.empty());

  // With text already queued: exactly the free space is refused, one less fits.
  Cbuf_AddText("rec y\n");
  // 6 is the length of "rec y\n", which is already queued.
  const int freeSpace = kCapacity - 6;
  out = TestEnv_Capture([&] { Cbuf_AddText(Filler(freeSpace).c_str()); });
  EXPECT_EQ(out, "Cbuf_AddText: overflow\n");
  out = TestEnv_Capture([&] {
    // This brings the buffer to 131071 bytes with one free. An empty text still passes, but "z"
    // would take the last byte and is refused, so one overflow line is expected.
    Cbuf_AddText(Filler(freeSpace - 1).c_str());
    Cbuf_AddText("");
    Cbuf_AddText("z");
  });
  EXPECT_EQ(out, "Cbuf_AddText: overflow\n");
  Cbuf_Execute();
  EXPECT_EQ(calls, (Args{"y", "x"}));
}

// An insert adds a line end of its own. Text of freeSpace - 1 bytes therefore takes up exactly the
// free space, and text of freeSpace bytes is one too long.
TEST_F(CmdTest, InsertMayFillTheBufferExactly) {
  Cbuf_AddText("rec y\n");
  const int freeSpace = kCapacity - 6;
  std::string out = TestEnv_Capture([&] { Cbuf_InsertText(Filler(freeSpace).c_str()); });
  EXPECT_EQ(out, "Cbuf_InsertText overflowed\n");
  out = TestEnv_Capture([&] {
    Cbuf_InsertText(Filler(freeSpace - 1).c_str());
    Cbuf_InsertText("");
    Cbuf_AddText("");
  });
  // With no byte free even empty texts fail: the insert still needs room for its line end, and the
  // append insists on a spare byte.
  EXPECT_EQ(out, "Cbuf_InsertText overflowed\nCbuf_AddText: overflow\n");
  Cbuf_Execute();
  EXPECT_EQ(calls, (Args{"x", "y"}));
}

TEST_F(CmdTest, ExecuteTextModes) {
  // Now: one line, not split at ';'.
  Cbuf_ExecuteText(EXEC_WHEN_NOW, "rec a;rec b");
  EXPECT_EQ(calls, Args{"a;rec|b"});

  // Insert goes in front with a line end; append goes behind unchanged.
  calls.clear();
  Cbuf_AddText("rec middle");
  // The text brings its own ';' because an append adds no separator. After the insert the buffer
  // reads "rec first", a line end, then "rec middle;rec last".
  Cbuf_ExecuteText(EXEC_WHEN_APPEND, ";rec last");
  Cbuf_ExecuteText(EXEC_WHEN_INSERT, "rec first");
  // An empty text runs the buffer.
  Cbuf_ExecuteText(EXEC_WHEN_NOW, "");
  EXPECT_EQ(calls, (Args{"first", "middle", "last"}));

  calls.clear();
  Cbuf_AddText("rec q");
  Cbuf_ExecuteText(EXEC_WHEN_NOW, nullptr);
  EXPECT_EQ(calls, Args{"q"});

  EXPECT_EXIT(Cbuf_ExecuteText(7, "x"), ::testing::ExitedWithCode(1), "Cbuf_ExecuteText: bad exec_when");
}

TEST_F(CmdTest, CommandsMayRunTheBufferAgain) {
  // The counter is static because a lambda that becomes a plain function pointer cannot capture.
  static int depth;
  depth = 0;
  Cmd_AddCommand("nest", [] {
    if (++depth > 1) return;
    // The inserted line goes in front of "rec outer", and the nested run empties the buffer of
    // both. The outer run then finds nothing left and must cope with that.
    Cbuf_InsertText("rec inner");
    Cbuf_Execute();
  });
  Run("nest;rec outer");
  EXPECT_EQ(calls, (Args{"inner", "outer"}));
  Cmd_RemoveCommand("nest");
}

// ---------------------------------------------------------------------------
// Command table
// ---------------------------------------------------------------------------
int firstRuns, secondRuns;

TEST_F(CmdTest, RegistrationAndRemoval) {
  // The counters are shared by the handlers, which cannot capture, so they are reset here for
  // repeated runs.
  firstRuns = secondRuns = 0;
  std::string out = TestEnv_Capture([] {
    Cmd_AddCommand("twice", [] { firstRuns++; });
    Cmd_AddCommand("twice", [] { secondRuns++; });
    Cmd_AddCommand("quiet", nullptr);
    Cmd_AddCommand("quiet", nullptr);
  });
  // The second "twice" is refused and the first handler stays. A repeated name without a handler
  // is refused silently, so one message is expected.
  EXPECT_EQ(out, "Cmd_AddCommand: twice already defined\n");
  Run("TWICE");
  EXPECT_EQ(firstRuns, 1);
  EXPECT_EQ(secondRuns, 0);

  // Names differing in case are both registered; dispatch reaches the one
  // nearer the head.
  Cmd_AddCommand("Twice", [] { secondRuns++; });
  Run("twice");
  EXPECT_EQ(secondRuns, 1);
  // Removal compares case, unlike dispatch: the entry "twice" stays and is reached again.
  Cmd_RemoveCommand("Twice");
  Run("twice");
  EXPECT_EQ(firstRuns, 2);

  out = TestEnv_Capture([] {
    Cmd_RemoveCommand("twice");
    Cmd_RemoveCommand("twice");
    Cmd_RemoveCommand("quiet");
    Cmd_RemoveCommand("never-registered");
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(Run("twice"), "");
  EXPECT_EQ(firstRuns, 2);
}

TEST_F(CmdTest, ListIsMostRecentlyUsedFirst) {
  Cmd_AddCommand("zzq_a", [] {});
  Cmd_AddCommand("zzq_b", [] {});
  Cmd_AddCommand("zzq_c", [] {});
  // A new command goes to the head of the list, so the last one added is shown first. The filter
  // ignores case.
  EXPECT_EQ(Run("cmdlist ZZQ_*"), "zzq_c\nzzq_b\nzzq_a\n3 commands\n");
  // Running a command moves it to the head, so the order of the list changes with use.
  Run("zzq_a");
  EXPECT_EQ(Run("cmdlist zzq_*"), "zzq_a\nzzq_c\nzzq_b\n3 commands\n");
  EXPECT_EQ(Run("cmdlist nomatch*"), "0 commands\n");

  static std::vector<std::string> names;
  names.clear();
  Cmd_CommandCompletion([](const char *name) { names.push_back(name); });
  ASSERT_GE(names.size(), 3u);
  // Completion walks the same list, so the cmdlist run just above is found at its head.
  EXPECT_EQ(names[0], "cmdlist");  // the last command run
  const std::string full = Run("cmdlist");
  EXPECT_NE(full.find(std::to_string(names.size()) + " commands\n"), std::string::npos);

  Cmd_RemoveCommand("zzq_a");
  Cmd_RemoveCommand("zzq_b");
  Cmd_RemoveCommand("zzq_c");
}

TEST_F(CmdTest, DispatchFallsThroughToCvars) {
  Cvar_Get("cmdt_var", "5", 0);
  Cmd_AddCommand("cmdt_var", nullptr);  // a name without a handler
  // The table knows the name but has no handler for it, so the line goes on to the variables. The
  // first argument becomes the value and the second is dropped.
  Run("CMDT_VAR 7 8");
  EXPECT_STREQ(Cvar_VariableString("cmdt_var"), "7");
  Cmd_RemoveCommand("cmdt_var");
  // A line that nothing accepts prints no message here.
  EXPECT_EQ(Run("cmdt_nothing at all"), "");
}

// ---------------------------------------------------------------------------
// Built-in commands
// ---------------------------------------------------------------------------
TEST_F(CmdTest, UsageMessages) {
  const struct {
    const char *line;
    const char *message;
  } cases[] = {
      {"exec", "exec <filename> : execute a script file\n"},
      {"exec a b", "exec <filename> : execute a script file\n"},
      {"vstr", "vstr <variablename> : execute a variable command\n"},
      {"vstr a b", "vstr <variablename> : execute a variable command\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(Run(c.line), c.message) << c.line;
}

TEST_F(CmdTest, VstrRunsTheTextBeforeTheRest) {
  Cvar_Set("cmdt_script", "rec v1;rec v2");
  // The variable's text must go in front of what is left in the buffer. Appended instead, it would
  // run after "rec after".
  Run("vstr cmdt_script;rec after");
  EXPECT_EQ(calls, (Args{"v1", "v2", "after"}));

  calls.clear();
  // An unknown variable prints nothing and does not stop the rest of the line.
  EXPECT_EQ(Run("vstr cmdt_unknown;rec after"), "");
  EXPECT_EQ(calls, Args{"after"});
}

TEST_F(CmdTest, EchoQueuesExactlyOneCpmLine) {
  // Each argument is followed by a blank, and line ends become blanks. The queued text is quoted,
  // so ';' cannot start a second command: "x; rec injected" arrives as part of one argument and
  // rec does not run.
  const struct {
    const char *line;  // run at once, so line ends inside quotes reach echo
    const char *shown;
  } cases[] = {
      {"echo hello world", "hello world "},
      {"echo", ""},
      {"echo \"a;b\"", "a;b "},
      {"echo \"x; rec injected\" y;z", "x; rec injected y;z "},
      {"echo \"hi\nrec injected\"", "hi rec injected "},
      {"echo \"x\rrec injected\" y", "x rec injected y "},
  };
  for (const auto &c : cases) {
    calls.clear();
    Cmd_ExecuteString(c.line);
    Cbuf_Execute();
    EXPECT_EQ(calls, Args{std::string("cpm:") + c.shown}) << c.line;
  }

  // Each piece has its own overflow test.
  Cbuf_AddText(Filler(kCapacity - 8).c_str());
  std::string out = TestEnv_Capture([] { Cmd_ExecuteString("echo abcdefgh"); });
  EXPECT_EQ(out, "Cbuf_AddText: overflow\n");
  calls.clear();
  Cbuf_Execute();
  EXPECT_EQ(calls, (Args{"x", "cpm:"}));
}

// exec reads through the file system: a scratch base folder with the game
// folder that the file system serves.
class ExecTest : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    TestEnv_InitHunk();
    // mkdtemp writes the final name into its argument, so this has to be an array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/cmdtestXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    gameDir = root + "/" + BASEGAME;
    ASSERT_EQ(mkdir(gameDir.c_str(), 0755), 0);
    WriteFile("default.cfg", "// defaults\n");
    // The folder, default.cfg and the path variables must be in place before FS_InitFilesystem
    // runs.
    Cvar_Set("fs_basepath", root.c_str());
    Cvar_Set("fs_homepath", root.c_str());
    Cvar_Set("fs_game", "");
    FS_InitFilesystem();
  }
  void TearDown() override {
    CmdTest::TearDown();
    std::string command = "rm -rf '" + root + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
  // The function returns void because ASSERT_NE leaves through a plain return. Binary mode keeps
  // line ends as given. Tests also call it after the file system has started and expect the new
  // files to be found.
  void WriteFile(const char *name, const std::string &text) {
    FILE *f = fopen((gameDir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  std::string root, gameDir;
};

TEST_F(ExecTest, RunsTheFileBeforeTheRestOfTheBuffer) {
  WriteFile("script.cfg", "rec e1\nrec e2;rec e3");
  WriteFile("other.txt", "rec o1");
  std::string out = Run("exec script;rec after;exec other.txt;exec missing");
  // "script" is found as script.cfg, but the message shows the name as typed. The file has no
  // final line end, so the one added by the insert keeps "rec e3" apart from "rec after".
  EXPECT_EQ(out, "execing script\nexecing other.txt\ncouldn't exec missing\n");
  EXPECT_EQ(calls, (Args{"e1", "e2", "e3", "after", "o1"}));

  // A file that does not fit the buffer is refused whole.
  WriteFile("big.cfg", Filler(kCapacity));
  calls.clear();
  out = Run("exec big.cfg");
  // The name is announced before the insert is tried, so both lines appear.
  EXPECT_EQ(out, "execing big.cfg\nCbuf_InsertText overflowed\n");
  EXPECT_TRUE(calls.empty());
}

}  // namespace
