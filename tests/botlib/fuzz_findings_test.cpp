// Inputs the fuzz targets of the script readers found faults with
// (fuzz/fuzz_botscript.cpp, fuzz/fuzz_botstruct.cpp): each is read to its
// end through a memory source; the tokens read before the first failure and
// the messages must be the sound ones, and every block is given back.
#include <string>

#include "botlib/pc_local.h"
#include "botlib_fixture.h"

namespace {

class FuzzFindingsTest : public BotlibTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(numtokens, 0);
    EXPECT_EQ(LiveBlocks(), 0) << "every block is given back";
    BotlibTest::TearDown();
  }
};

TEST_F(FuzzFindingsTest, ScriptsReadSoundly) {
  struct Case {
    const char *name;
    std::string text;
    const char *tokens;    // every token text read, joined by spaces
    const char *messages;  // everything printed
  };
  const Case cases[] = {
      // A directive inside a parameter list was run while the define was
      // being read: the inner #define replaced (and freed) the outer one.
      {"directive in parameter list", "#define P(#define P)\nP(", "",
       "3:file mem.c, line 1: invalid define parameter\n"},
      {"directive in parameter list, then a use", "#define M(#define M(a, b) a b\nM(1, 2)\n", "",
       "3:file mem.c, line 1: invalid define parameter\n"},
      // A define named first in a parameter list is the parameter's name.
      {"define as parameter name", "#define A 1\n#define F(A) A\nF(2)\n", "2", ""},
      // An empty list's ")" is looked for on the directive's own line only.
      {"parameter list left open at end of line", "#define F(\n)\n", "",
       "3:file mem.c, line 2: expected define parameter\n"},
      // A zero character from an escape ends a string's text before its
      // closing quote; joining such strings took the opening quote for
      // the closing one, and the next join wrote before the text.
      {"joined strings with zero characters", "#define Z \"\\x0\"\nZ Z Z \"abc\" Z \"d\\0q\" \"f\"", "\"abcd\"", ""},
      {"merged strings with zero characters", "#define M(a, b) a ## b\nM(\"\\x0\", \"\\x0\") M(\"x\\0y\", \"z\")", "\"xz\"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    pc_source_t *source = LoadSourceMemory(c.text.data(), static_cast<int>(c.text.size()), "mem.c");
    ASSERT_NE(source, nullptr);
    std::string out;
    script_token_t token;
    while (PC_ReadToken(source, &token)) {
      if (!out.empty()) out += ' ';
      out += token.string;
    }
    FreeSource(source);
    EXPECT_EQ(out, c.tokens);
    EXPECT_EQ(TakePrints(), c.messages);
  }
}

// A "<>" include whose path runs to the end of the included file: the path
// used to be read on into the including file, so the included file had
// ended (and left the include stack) before its own include was pushed,
// and a file that includes itself that way was read again without end.
TEST_F(FuzzFindingsTest, IncludePathEndsWithItsFile) {
  WriteFile("self.c", "name #include <self.c");
  const std::string text = "#include <self.c";
  pc_source_t *source = LoadSourceMemory(text.data(), static_cast<int>(text.size()), "mem.c");
  ASSERT_NE(source, nullptr);
  std::string out;
  script_token_t token;
  int count = 0;
  while (PC_ReadToken(source, &token) && ++count < 100) {
    if (!out.empty()) out += ' ';
    out += token.string;
  }
  FreeSource(source);
  EXPECT_LT(count, 100) << "the include repeats";
  EXPECT_EQ(out, "name");
  const std::string prints = TakePrints();
  EXPECT_NE(prints.find("recursively included"), std::string::npos) << prints;
}

}  // namespace
