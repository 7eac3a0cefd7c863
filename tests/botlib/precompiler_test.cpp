// The precompiler on inline inputs: the limits that need long or many
// inputs, the reading utilities, global defines, the define hash and the
// game module's source handles.
#include <string>

#include "botlib/pc_local.h"
#include "botlib_fixture.h"

namespace {

// Feeds small scripts to the precompiler and compares two things: the token texts joined by
// spaces, and the messages printed meanwhile. Most inputs come from memory through ReadMemory; the
// include and handle tests write files first. TakePrints hands over the messages and empties the
// store, so each check sees just what was printed since the last one. TearDown gives back global
// defines and handles before it counts tokens and blocks, so whatever is still counted then was
// leaked by the test or the precompiler.
class PrecompilerTest : public BotlibTest {
 protected:
  void TearDown() override {
    PC_RemoveAllGlobalDefines();
    // Handles run from 1 to MAX_SOURCEFILES - 1. Freeing one that isn't in use returns 0, so a
    // test need not free its own.
    for (int h = 1; h < MAX_SOURCEFILES; h++) PC_FreeSourceHandle(h);
    EXPECT_EQ(numtokens, 0);
    EXPECT_EQ(LiveBlocks(), 0) << "every block is given back";
    BotlibTest::TearDown();
  }

  // Every token text of a memory source, joined by spaces; reading stops
  // at the first failure.
  std::string ReadMemory(const std::string &text) {
    pc_source_t *source = LoadSourceMemory(text.data(), static_cast<int>(text.size()), "mem.c");
    // An ASSERT can't stand here, since it returns without a value and this function returns a
    // string.
    EXPECT_NE(source, nullptr);
    std::string out = ReadSource(source);
    FreeSource(source);
    return out;
  }

  std::string ReadSource(pc_source_t *source) {
    std::string out;
    script_token_t token;
    // The read returns 0 both at the end of the text and on an error. The tokens before an error
    // are therefore kept, and only the prints tell the two apart.
    while (PC_ReadToken(source, &token)) {
      if (!out.empty()) out += ' ';
      out += token.string;
    }
    return out;
  }
};

// Fits only inputs whose message arises on their first line.
const std::string kAt = "3:file mem.c, line 1: ";

// A message as printed: its text cut to 1023 characters.
std::string Cut(const std::string &at, const std::string &message) { return at + message.substr(0, 1023) + "\n"; }

TEST_F(PrecompilerTest, LimitsOnLongInputs) {
  // The lengths put each pair of cases on either side of a limit. Joined strings: 520 + 500 + 2
  // quotes = 1022 passes, one more fails. Pasting: 600 + 423 = 1023 passes, 1024 fails. Include
  // path: 600 + 1 + 422 = 1023 is looked up and not found, while 1024 is refused for its length.
  const std::string n600(600, 'n');
  const std::string m600(600, 'm');
  struct Case {
    std::string text;
    std::string tokens;
    std::string prints;
  } cases[] = {
      // Joined strings stay below 1023 characters.
      {"#define T \"" + std::string(520, 't') + "\"\nx \"" + std::string(500, 's') + "\" T", "", ""},
      {"#define T \"" + std::string(521, 't') + "\"\nx \"" + std::string(500, 's') + "\" T", "",
       "3:file mem.c, line 2: string longer than MAX_TOKEN 1024\n\n"},
      // Pasting whose result reaches 1024 characters.
      {"#define P(a, b) a ## b\nP(" + n600 + ", " + std::string(423, 'm') + ")", "", ""},
      {"#define P(a, b) a ## b\nP(" + n600 + ", " + std::string(424, 'm') + ")", "",
       Cut("3:file mem.c, line 2: ", "can't merge " + n600 + " with " + std::string(424, 'm') +
                                            ": the result is longer than 1023 characters")},
      // An include path between < > of more than 1023 characters.
      {"#include <" + n600 + "/" + std::string(422, 'm') + ">", "",
       Cut(kAt, "file " + n600 + "/" + std::string(422, 'm') + " not found")},
      {"#include <" + n600 + "/" + std::string(423, 'm') + ">", "",
       kAt + "#include path longer than 1023 characters\n"},
      // Stringizing cuts at 1023 characters.
      {"#define S(a) #a\nS(" + n600 + " " + m600 + ")", "", ""},
  };
  for (const Case &c : cases) {
    std::string got = ReadMemory(c.text);
    std::string prints = TakePrints();
    // Empty prints mark an input within the limit: it must yield tokens and no message. The exact
    // results of two such inputs are checked after the loop.
    if (c.prints.empty()) {
      EXPECT_FALSE(got.empty()) << c.text.substr(0, 40);
      EXPECT_EQ(prints, "") << c.text.substr(0, 40);
    } else {
      EXPECT_EQ(prints.size(), c.prints.size()) << c.text.substr(0, 40);
      // Compared inside EXPECT_TRUE so that a failure shows the first 120 characters and not two
      // texts of a thousand.
      EXPECT_TRUE(prints == c.prints) << c.text.substr(0, 40) << "\n" << prints.substr(0, 120);
    }
  }
  // The 2 is the "x" and the space that ReadMemory puts after it; 1022 is the joined string with
  // its quotes.
  EXPECT_EQ(ReadMemory("#define T \"" + std::string(520, 't') + "\"\nx \"" + std::string(500, 's') + "\" T").size(),
            2 + 1022u);
  // 1 quote + 600 + 421 + 1 quote = 1023. The space between the two names isn't kept in the
  // string, and the second name loses its last 179 characters.
  EXPECT_EQ(ReadMemory("#define S(a) #a\nS(" + n600 + " " + m600 + ")"), "\"" + n600 + std::string(421, 'm') + "\"");
  TakePrints();
}

TEST_F(PrecompilerTest, ParameterCountLimits) {
  std::string params, args;
  // Builds p0 to p128 and 0 to 128, which is 129 of each, one over the limit.
  for (int i = 0; i < 129; i++) {
    params += (i ? ", p" : "p") + std::to_string(i);
    args += (i ? ", " : "") + std::to_string(i);
  }
  EXPECT_EQ(ReadMemory("#define M(" + params + ") p0\nM(" + args + ")"), "");
  EXPECT_EQ(TakePrints(), "3:file mem.c, line 2: define with more than 128 parameters\n");

  // Cutting at the last comma drops one entry: "p0, p1, p2" would become "p0, p1". That leaves
  // exactly 128 parameters, p0 to p127, against 129 arguments in the next read.
  std::string params128 = params.substr(0, params.rfind(','));
  EXPECT_EQ(ReadMemory("#define M(" + params128 + ") p0 p127\nM(" + args + ")"), "");
  EXPECT_EQ(TakePrints(), "3:file mem.c, line 2: define M with too many parms\n");
  std::string args128 = args.substr(0, args.rfind(','));
  // With 128 of both, the last parameter still gets its own argument: p127 becomes 127.
  EXPECT_EQ(ReadMemory("#define M(" + params128 + ") p0 p127\nM(" + args128 + ")"), "0 127");
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(PrecompilerTest, ExpansionIsBounded) {
  // A chain of defines, each naming the next: 64 expansions deep is the limit.
  std::string chain;
  // D70 has no define of its own, so a chain that is read to its end leaves D70 as a plain name.
  for (int i = 0; i < 70; i++) chain += "#define D" + std::to_string(i) + " D" + std::to_string(i + 1) + "\n";
  // D6 to D69 are 64 expansions, just allowed. Starting at D5 makes 65, and the one refused is the
  // last, D69.
  EXPECT_EQ(ReadMemory(chain + "D6"), "D70");
  EXPECT_EQ(ReadMemory(chain + "D5"), "");
  EXPECT_EQ(TakePrints(), "3:file mem.c, line 71: define D69 expanded inside more than 64 other expansions\n");

  // Each define doubling the next: the expansions of one source are capped.
  std::string doubling;
  for (int i = 0; i < 20; i++) {
    doubling += "#define W" + std::to_string(i) + " W" + std::to_string(i + 1) + " W" + std::to_string(i + 1) + "\n";
  }
  // W10 doubles ten times, down to W20, which isn't defined: 1024 names of three characters, each
  // with a space except the last.
  EXPECT_EQ(ReadMemory(doubling + "W10").size(), 1024u * 4 - 1);
  // One W2 with all below it down to W19 takes 2^18 - 1 = 262143 expansions and yields 2^18 names
  // W20. With W1 that makes 262144, so the second W2 is the one refused, and the names already
  // read are kept.
  std::string got = ReadMemory(doubling + "W1");
  // W1 and the whole first W2 subtree are the cap's 2^18 expansions.
  EXPECT_EQ(got.size(), 4u * MAX_DEFINE_EXPANSIONS - 1) << "the read fails at the cap";
  EXPECT_EQ(TakePrints(), "3:file mem.c, line 21: define W2 makes more than 262144 expansions in one source\n");

  // A body wider than the waiting-token cap.
  std::string wide = "#define V";
  // One token more than the 4096 that may wait.
  for (int i = 0; i < 4097; i++) wide += " v";
  EXPECT_EQ(ReadMemory(wide + "\nV"), "");
  EXPECT_EQ(TakePrints(), "3:file mem.c, line 2: define V expands to more than 4096 waiting tokens\n");

  // Cycles end where a define would be expanded inside itself, also
  // through arguments and expressions.
  struct Case {
    const char *text;
    const char *tokens;
    std::string prints;
  } cases[] = {
      {"#define A B\n#define B A\nA B", "A B", ""},
      {"#define F(x) x\n#define A F(B)\n#define B A\nB", "B", ""},
      {"#define F(x) G(x)\n#define G(x) F(x)\nF(1)", "F ( 1 )", ""},
      {"#define A B + 1\n#define B A\n#eval A", "",
       "3:file mem.c, line 3: undefined name A in #if/#elif\n"},
  };
  // In the first case A gives B, B gives A, and that A is left as a name because it stands inside
  // its own expansion. In the second, B leads to A, then F(B), and the B from the argument is
  // left. In the #eval case the A that is left over has no value, so the expression fails instead
  // of looping.
  for (const Case &c : cases) {
    EXPECT_EQ(ReadMemory(c.text), c.tokens) << c.text;
    EXPECT_EQ(TakePrints(), c.prints) << c.text;
  }
}

TEST_F(PrecompilerTest, IncludesNestAtMost64Deep) {
  // Each file holds its own name and then includes the next, so the last name read tells how deep
  // the includes went.
  for (int i = 0; i < 70; i++) {
    WriteFile("botfiles/deep/d" + std::to_string(i) + ".c",
              "d" + std::to_string(i) + "\n#include \"deep/d" + std::to_string(i + 1) + ".c\"\n");
  }
  PS_SetBaseFolder("botfiles");
  pc_source_t *source = LoadSourceFile("deep/d0.c");
  ASSERT_NE(source, nullptr);
  std::string got = ReadSource(source);
  // d0 counts as the first file, so d63 is the 64th. Its own text is still read; only its include
  // is refused.
  EXPECT_EQ(got.substr(got.size() - 4), " d63");
  EXPECT_EQ(TakePrints(), "3:file deep/d63.c, line 2: #include nested deeper than 64 files\n");
  FreeSource(source);
  PS_SetBaseFolder("");
  EXPECT_EQ(OpenFiles(), 0);
}

TEST_F(PrecompilerTest, RecursiveIncludeIgnoresCase) {
  WriteFile("botfiles/Self.c", "a\n#include \"self.c\"\nb\n");
  // This word would show up among the tokens if the include went through.
  WriteFile("botfiles/self.c", "never\n");
  PS_SetBaseFolder("botfiles");
  pc_source_t *source = LoadSourceFile("Self.c");
  ASSERT_NE(source, nullptr);
  // The refused include is dropped and reading goes on behind it, so b still arrives.
  EXPECT_EQ(ReadSource(source), "a b");
  EXPECT_EQ(TakePrints(), "3:file Self.c, line 2: self.c recursively included\n");
  FreeSource(source);
  PS_SetBaseFolder("");
}

TEST_F(PrecompilerTest, ReadingUtilities) {
  // One source serves the whole test, so each call depends on what the calls before it have taken.
  // Moving or removing one shifts the tokens of all that follow.
  const char text[] = "{ 5 x \"s\" + 1.5 } last";
  pc_source_t *source = LoadSourceMemory(text, sizeof(text) - 1, "mem.c");
  ASSERT_NE(source, nullptr);
  script_token_t token;
  EXPECT_EQ(PC_ExpectTokenString(source, "{"), 1);
  // A failed check leaves the token in place: the 5 is still there for the next call.
  EXPECT_EQ(PC_CheckTokenString(source, "6"), 0);
  EXPECT_EQ(PC_CheckTokenString(source, "5"), 1);
  // A failed expect takes the token all the same. The x is gone afterwards, and the string comes
  // next.
  EXPECT_EQ(PC_ExpectTokenType(source, TOKEN_NUMBER, 0, &token), 0);
  EXPECT_EQ(TakePrints(), kAt + "expected a number, found x\n");
  EXPECT_EQ(PC_ExpectTokenType(source, TOKEN_STRING, 0, &token), 1);
  EXPECT_STREQ(token.string, "\"s\"");
  EXPECT_EQ(PC_ExpectTokenType(source, TOKEN_PUNCTUATION, P_SUB, &token), 0);
  EXPECT_EQ(TakePrints(), kAt + "found +\n");
  PC_UnreadLastToken(source);  // the last token delivered, taken by the failed expect
  EXPECT_EQ(PC_ExpectAnyToken(source, &token), 1);
  EXPECT_STREQ(token.string, "+");
  EXPECT_EQ(PC_ExpectTokenType(source, TOKEN_NUMBER, NUMBER_INTEGER, &token), 0);
  // The two spaces before "integer" are part of the message, and the comparison is exact.
  EXPECT_EQ(TakePrints(), kAt + "expected  integer, found 1.5\n");
  EXPECT_EQ(PC_ExpectTokenString(source, "]"), 0);
  EXPECT_EQ(TakePrints(), kAt + "expected ], found }\n");
  // Skipping also takes the string it looks for, so nothing is left. The two calls below then
  // check the messages at the end of the text.
  EXPECT_EQ(PC_SkipUntilString(source, "last"), 1);
  EXPECT_EQ(PC_ExpectTokenString(source, "more"), 0);
  EXPECT_EQ(TakePrints(), kAt + "couldn't find expected more\n");
  EXPECT_EQ(PC_ExpectAnyToken(source, &token), 0);
  EXPECT_EQ(TakePrints(), kAt + "couldn't read expected token\n");
  FreeSource(source);
}

TEST_F(PrecompilerTest, SkippedDefinesAndDirectiveTokens) {
  struct Case {
    const char *text;
    const char *tokens;
    std::string prints;
  } cases[] = {
      // A define with "#" written in a skipped block is not parsed there.
      {"#if 0\n#define S(a) #a\n#endif\nx", "", "3:file mem.c, line 2: unknown precompiler directive a\n"},
      {"#if 0\n#line 3\n#endif", "", "3:file mem.c, line 2: #line directive not supported\n"},
      {"#if 0\n#pragma x\n#endif\ny", "y", "2:file mem.c, line 2: #pragma directive not supported\n"},
      // "##" outside a body starts a directive; a "\" continues a line once.
      {"## define X \\\n 7\nX", "7", ""},
      {"#define X 1 \\\n\n 7\nX", "7 1", ""},
      // #else reads the opposite of its block; #elif looks only at itself.
      {"#if 1\na\n#elif 0\nb\n#else\nc\n#endif", "a c", ""},
      {"#ifdef U\na\n#else\nb\n#endif", "b", ""},
      // Three strings over several lines, then a name.
      {"\"a\"\n\"b\" \"c\" d", "\"abc\" d", ""},
      // "()" right after the name means no parameters; with white space
      // before it "(" starts the body.
      {"#define F() x\nF()", "x ( )", ""},
      {"#define F (a) a\nF", "( a ) a", ""},
      // Arguments are read raw: a "#" in them is no directive there.
      {"#define M(a) [a]\nM(# x)", "[", "3:file mem.c, line 2: unknown precompiler directive x\n"},
      {"#define M(a, b) a b\nM((1, 2), 3)", "( 1 , 2 ) 3", ""},
      // Defines and strings from an expansion join as well.
      {"#define Q \"q\"\nQ \"r\" Q", "\"qrq\"", ""},
  };
  // Some results need a trace. In the second X case the "\" joins only the empty line, so the body
  // is 1, the 7 is plain text and X follows as 1. With "#elif 0" as the block last read, #else
  // turns true, which gives "a c". F() has no parameters, so the "()" after its use stays in the
  // text. M(# x) expands to "[ # x ]", and the "#" counts as a directive only when the expansion
  // is read back, after "[" was delivered.
  for (const Case &c : cases) {
    EXPECT_EQ(ReadMemory(c.text), c.tokens) << c.text;
    EXPECT_EQ(TakePrints(), c.prints) << c.text;
  }
}

TEST_F(PrecompilerTest, SixtyFourValuesAndOperators) {
  // 64 values need 63 operators between them, so this reaches the value count, and the line of "~"
  // below reaches the operator count.
  std::string ones = "1";
  for (int i = 1; i < 64; i++) ones += " + 1";
  EXPECT_EQ(ReadMemory("#eval " + ones), "64");
  // An odd number of "!" turns 0 into 1; an even number of "~" gives the 0 back.
  EXPECT_EQ(ReadMemory("#eval " + std::string(63, '!') + "0"), "1");
  EXPECT_EQ(ReadMemory("#eval " + std::string(64, '~') + "0"), "0");
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(PrecompilerTest, BuiltinDefines) {
  const char text[] = "__FILE__ __LINE__\n__LINE__ __DATE__ __TIME__\n#define __LINE__ 5\n";
  pc_source_t *source = LoadSourceMemory(text, sizeof(text) - 1, "mem.c");
  ASSERT_NE(source, nullptr);
  // Loading doesn't add these names; it must be done by hand before the first read.
  PC_AddBuiltinDefines(source);
  script_token_t token;
  ASSERT_EQ(PC_ReadToken(source, &token), 1);
  // The file name comes without quotes, unlike the date and the time below.
  EXPECT_STREQ(token.string, "mem.c");
  ASSERT_EQ(PC_ReadToken(source, &token), 1);
  EXPECT_STREQ(token.string, "1");
  EXPECT_EQ(token.type, TOKEN_NUMBER);
  ASSERT_EQ(PC_ReadToken(source, &token), 1);
  // The value follows the line of the use: 1 for the first __LINE__, 2 for this one.
  EXPECT_EQ(token.intvalue, 2u);
  ASSERT_EQ(PC_ReadToken(source, &token), 1);
  EXPECT_EQ(strlen(token.string), 13u) << token.string;  // "Mmm dd yyyy" in quotes
  ASSERT_EQ(PC_ReadToken(source, &token), 1);
  EXPECT_EQ(strlen(token.string), 10u) << token.string;  // "hh:mm:ss" in quotes
  EXPECT_EQ(PC_ReadToken(source, &token), 0);
  EXPECT_EQ(TakePrints(), "3:file mem.c, line 3: can't redefine __LINE__\n");
  FreeSource(source);

  const char undef[] = "#undef __FILE__\n__FILE__";
  source = LoadSourceMemory(undef, sizeof(undef) - 1, "mem.c");
  PC_AddBuiltinDefines(source);
  // The #undef is refused with a message, but reading goes on and the name still expands.
  ASSERT_EQ(PC_ReadToken(source, &token), 1);
  EXPECT_STREQ(token.string, "mem.c");
  EXPECT_EQ(TakePrints(), "2:file mem.c, line 1: can't undef __FILE__\n");
  FreeSource(source);
}

TEST_F(PrecompilerTest, NameHash) {
  struct Case {
    const char *name;
    int bucket;
  } cases[] = {{"", 0}, {"a", 284}, {"\xff", 905}, {"maxclients", 456}, {"HEALTH_BONUS", 632}};
  // The buckets are written as fixed numbers, so a change to the hash fails here even if lookups
  // still work. "\xff" covers a byte that is negative where char is signed.
  for (const Case &c : cases) EXPECT_EQ(PC_NameHash(c.name), c.bucket) << c.name;
}

TEST_F(PrecompilerTest, GlobalDefines) {
  // The text is what would follow "#define" in a script: a name, perhaps parameters, then the
  // body.
  ASSERT_EQ(PC_AddGlobalDefine("G 1"), 1);
  ASSERT_EQ(PC_AddGlobalDefine("G 2"), 1);  // the first one added stays the one found
  ASSERT_EQ(PC_AddGlobalDefine("F(a, b) b a"), 1);
  // A text that can't be parsed returns 0, and its messages name "*extern" as the file.
  EXPECT_EQ(PC_AddGlobalDefine("5"), 0);
  EXPECT_EQ(TakePrints(), "3:file *extern, line 1: expected name after #define, found 5\n");
  EXPECT_EQ(PC_AddGlobalDefine("H(a,"), 0);
  EXPECT_EQ(TakePrints(), "3:file *extern, line 1: expected define parameter\n");

  const char text[] = "G F(x, y) late";
  // Loaded before "late" is added and read after it, to show that a source gets its global defines
  // when it is loaded, not when it is read.
  pc_source_t *before = LoadSourceMemory(text, sizeof(text) - 1, "mem.c");
  ASSERT_EQ(PC_AddGlobalDefine("late 3"), 1);
  // F swaps its arguments, since its body is "b a": F(x, y) gives "y x".
  EXPECT_EQ(ReadSource(before), "1 y x late") << "a source loaded earlier does not see a later define";
  FreeSource(before);
  EXPECT_EQ(ReadMemory(text), "1 y x 3");

  // Removing takes the opposite end from looking up: with G 1 and G 2 added, G 2 goes and G 1 is
  // still found.
  EXPECT_EQ(PC_RemoveGlobalDefine("G"), 1);
  EXPECT_EQ(ReadMemory("G"), "1") << "the newest G went first";
  PC_RemoveAllGlobalDefines();
  // Without the defines the same text comes back as plain names and punctuation.
  EXPECT_EQ(ReadMemory(text), "G F ( x , y ) late");
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(PrecompilerTest, SourceHandles) {
  WriteFile("scripts/one.c", "first \"quoted text\" 2.5\n#include \"scripts/two.c\"\n");
  WriteFile("scripts/two.c", "second\n");
  PS_SetBaseFolder("botfiles");  // loading a handle resets it
  int h = PC_LoadSourceHandle("scripts/one.c");
  // Handles start at 1, because 0 is what a failed load returns.
  ASSERT_EQ(h, 1);
  pc_handle_token_t token;
  ASSERT_EQ(PC_ReadTokenHandle(h, &token), 1);
  EXPECT_STREQ(token.string, "first");
  EXPECT_EQ(token.type, TOKEN_NAME);
  ASSERT_EQ(PC_ReadTokenHandle(h, &token), 1);
  EXPECT_STREQ(token.string, "quoted text") << "quotes are removed";
  EXPECT_EQ(token.type, TOKEN_STRING);
  // The next read delivers the same token again, with the quotes already removed.
  PC_UnreadLastTokenHandle(h);
  ASSERT_EQ(PC_ReadTokenHandle(h, &token), 1);
  EXPECT_STREQ(token.string, "quoted text");
  ASSERT_EQ(PC_ReadTokenHandle(h, &token), 1);
  EXPECT_EQ(token.type, TOKEN_NUMBER);
  EXPECT_FLOAT_EQ(token.floatvalue, 2.5f);
  // The integer value drops the fraction: 2.5 gives 2.
  EXPECT_EQ(token.intvalue, 2);
  EXPECT_EQ(token.line, 1);
  ASSERT_EQ(PC_ReadTokenHandle(h, &token), 1);
  EXPECT_STREQ(token.string, "second");
  EXPECT_EQ(token.line, 1);
  EXPECT_EQ(token.linescrossed, 0);
  char name[1024];
  int line = -1;
  ASSERT_EQ(PC_SourceFileAndLine(h, name, &line), 1);
  EXPECT_STREQ(name, "scripts/one.c") << "the loaded name, not the included one";
  EXPECT_EQ(line, 1);
  // Reaching the end doesn't free the handle: the next load gets 2, and the check below still
  // lists the first script as open.
  EXPECT_EQ(PC_ReadTokenHandle(h, &token), 0);

  int second = PC_LoadSourceHandle("scripts/two.c");
  EXPECT_EQ(second, 2);
  // Only reports, in handle order. Both handles stay valid and are freed separately further down.
  PC_CheckOpenSourceHandles();
  EXPECT_EQ(TakePrints(),
            "3:file scripts/one.c still open in precompiler\n3:file scripts/two.c still open in precompiler\n");
  EXPECT_EQ(PC_FreeSourceHandle(h), 1);
  EXPECT_EQ(PC_LoadSourceHandle("scripts/one.c"), 1) << "the lowest free handle";

  // Bad handles: 0, 64, a freed one, and names that are refused or missing.
  EXPECT_EQ(PC_FreeSourceHandle(2), 1);
  for (int bad : {0, 2, 64, -1}) {
    EXPECT_EQ(PC_ReadTokenHandle(bad, &token), 0) << bad;
    EXPECT_EQ(PC_SourceFileAndLine(bad, name, &line), 0) << bad;
    EXPECT_EQ(PC_FreeSourceHandle(bad), 0) << bad;
    // Has no result to check; it must simply come back on a bad handle.
    PC_UnreadLastTokenHandle(bad);
  }
  // A missing file fails without a message, which is why the print check below finds only the
  // refused name.
  EXPECT_EQ(PC_LoadSourceHandle("scripts/none.c"), 0);
  EXPECT_EQ(PC_LoadSourceHandle("../scripts/one.c"), 0);
  EXPECT_EQ(TakePrints(), "3:refused script file name ../scripts/one.c\n");

  // 63 handles at most.
  for (int i = 2; i < MAX_SOURCEFILES; i++) EXPECT_EQ(PC_LoadSourceHandle("scripts/two.c"), i);
  EXPECT_EQ(PC_LoadSourceHandle("scripts/two.c"), 0);
  // Holds while 63 handles are loaded: a loaded source keeps no file open. TearDown frees the
  // handles.
  EXPECT_EQ(OpenFiles(), 0);
}

}  // namespace
