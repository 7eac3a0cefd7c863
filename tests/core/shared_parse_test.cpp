// The script parser: tokens, quotes, comments, line counting, backup and
// restore, braced sections, matrices, comment removal and info blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/y_shared.h"
#include "test_env.h"

namespace {

class SharedParse : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnv_Init();
    COM_BeginParseSession("test");
  }
};

// Every token of text with line breaks allowed, until the end of data.
std::vector<std::string> Tokens(const char *text) {
  std::vector<std::string> out;
  const char *p = text;
  while (p) {
    const char *token = COM_Parse(&p);
    // An empty token does not mean the end: a quoted "" also returns one, but leaves the cursor
    // non-null. Testing the cursor before storing keeps that token and leaves out the empty string
    // returned at the end of data.
    if (!p) break;
    out.push_back(token);
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST_F(SharedParse, Tokens) {
  struct Case {
    const char *text;
    Strings tokens;
  };
  // 1023 characters is the longest token returned whole. Beyond that the two kinds differ: a
  // quoted string of 1500 is cut to its first 1023, while a bare word of 1024 comes back empty. In
  // both cases the excess is consumed, so "next" follows.
  const std::string w1023(1023, 'w');
  const std::string w1024(1024, 'w');
  const std::string q1500 = "\"" + std::string(1500, 'q') + "\" next";
  const std::string longWord = w1024 + " next";
  const std::string exactWord = w1023 + " next";
  const Case cases[] = {
      {"set name \"a; b  c\"", {"set", "name", "a; b  c"}},
      {"abc\"def ghi\"", {"abc\"def", "ghi\""}},  // a quote inside a word is ordinary
      {"// comment line\nfoo", {"foo"}},
      {"a//b c/*d*/", {"a//b", "c/*d*/"}},  // comment marks inside words are ordinary
      {"a /* x\ny */ b", {"a", "b"}},
      {"/*/ still comment */ c", {"c"}},  // the closing pair is searched behind "/*"
      {"a /* never closed", {"a"}},
      {"a\xe9" "b\x80" "c", {"a", "b", "c"}},  // bytes 0x80 and above are white space
      {"\"say \\\"hello\\\" now\"", {"say \"hello\" now"}},
      {"\"a \\\"b \" c\\\" d\" e", {"a \"b \" c\" d", "e"}},  // plain quotes in an inner section
      {"\"\\\"x\\\"\" y", {"\"x\"", "y"}},  // a quote right behind the inner section ends the token
      {"\"\\\"x\\\"", {"\"x\""}},           // ...and so does the end of the text
      {"\"\\\"x\\\"z\" y", {"\"x\"z", "y"}},
      {"\"a\\b\"", {"a\\b"}},  // a backslash not before a quote is ordinary
      {"\"\\\"open", {"\"open"}},
      {"\"unterminated", {"unterminated"}},
      {"\"\" x", {"", "x"}},
      {q1500.c_str(), {std::string(1023, 'q'), "next"}},
      {exactWord.c_str(), {w1023, "next"}},
      {longWord.c_str(), {"", "next"}},
      {"   \n\t ", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST_F(SharedParse, MissingCursorStaysMissing) {
  const char *p = nullptr;
  EXPECT_STREQ(COM_Parse(&p), "");
  EXPECT_EQ(p, nullptr);
  EXPECT_STREQ(COM_ParseExt(nullptr, true), "");
}

TEST_F(SharedParse, UnterminatedQuoteLeavesCursorAtEnd) {
  const char *text = "\"abc";
  const char *p = text;
  EXPECT_STREQ(COM_Parse(&p), "abc");
  // Offset 4 is the terminator, after the quote and three letters. The cursor is still non-null
  // here; only the following call, which finds nothing, clears it.
  EXPECT_EQ(p, text + 4);
  EXPECT_STREQ(COM_Parse(&p), "");
  EXPECT_EQ(p, nullptr);
}

TEST_F(SharedParse, LineBreaksNotAllowed) {
  const char *text = "a b // tail\n  c d";
  const char *p = text;
  EXPECT_STREQ(COM_ParseExt(&p, false), "a");
  EXPECT_STREQ(COM_ParseExt(&p, false), "b");
  // The refused call still consumes the comment, the line break and the indentation, and counts
  // the line. That is why the next call, also with breaks disallowed, returns "c" rather than
  // failing again.
  EXPECT_STREQ(COM_ParseExt(&p, false), "");
  EXPECT_EQ(p, text + 14);  // on "c"
  EXPECT_EQ(COM_GetCurrentParseLine(), 1);
  EXPECT_STREQ(COM_ParseExt(&p, false), "c");
  EXPECT_STREQ(COM_ParseExt(&p, false), "d");

  // A block comment's line breaks are not crossings.
  p = "a /* \n\n */ b";
  EXPECT_STREQ(COM_ParseExt(&p, false), "a");
  EXPECT_STREQ(COM_ParseExt(&p, false), "b");
}

TEST_F(SharedParse, LineCounting) {
  // Line counter after each token; the break that ends a token is counted by
  // the next call.
  const char *p = "a\nb\n\n\"c\"\n// x\nd /* \n */ e\n";
  // "d" is at 5 because the breaks after "c" and after the line comment both count. "e" stays at 5
  // since a break inside a block comment is not counted, so the text's seven breaks end as 6.
  const int expected[] = {0, 1, 3, 5, 5};
  for (int lines : expected) {
    COM_Parse(&p);
    EXPECT_EQ(COM_GetCurrentParseLine(), lines);
  }
  COM_Parse(&p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(COM_GetCurrentParseLine(), 6);

  COM_SetCurrentParseLine(42);
  EXPECT_EQ(COM_GetCurrentParseLine(), 42);
}

TEST_F(SharedParse, RestoreUndoesTheLastToken) {
  const char *p = "one\ntwo three";
  EXPECT_STREQ(COM_Parse(&p), "one");
  EXPECT_STREQ(COM_Parse(&p), "two");
  EXPECT_EQ(COM_GetCurrentParseLine(), 1);
  // No explicit backup was made: COM_Parse saves cursor and line before reading a token. The
  // restore therefore goes back before the break preceding "two", returning the counter from 1 to
  // 0.
  COM_RestoreParseSession(&p);
  EXPECT_EQ(COM_GetCurrentParseLine(), 0);
  EXPECT_STREQ(COM_Parse(&p), "two");

  const char *saved = p;
  COM_BackupParseSession(&p);
  COM_SetCurrentParseLine(9);
  p = "elsewhere";
  COM_RestoreParseSession(&p);
  EXPECT_EQ(p, saved);
  EXPECT_EQ(COM_GetCurrentParseLine(), 1);
}

TEST_F(SharedParse, ErrorAndWarningMessages) {
  const char *p = "a\nb\nc";
  COM_Parse(&p);
  COM_Parse(&p);
  COM_Parse(&p);
  EXPECT_EQ(TestEnv_Capture([] { COM_ParseError("bad %s %d", "thing", 5); }),
            "ERROR: test, line 2: bad thing 5\n");
  EXPECT_EQ(TestEnv_Capture([] { COM_ParseWarning("odd"); }), "WARNING: test, line 2: odd\n");

  const std::string longName(2000, 'n');
  COM_BeginParseSession(longName.c_str());
  EXPECT_EQ(COM_GetCurrentParseLine(), 0);
  EXPECT_EQ(TestEnv_Capture([] { COM_ParseWarning("x"); }),
            "WARNING: " + std::string(1023, 'n') + ", line 0: x\n");
}

TEST_F(SharedParse, MatchToken) {
  const char *p = "{ }";
  EXPECT_FALSE(TestEnv_Drops([&] { COM_MatchToken(&p, "{"); }));
  // The first match consumed "{", so this one meets "}" and drops.
  EXPECT_TRUE(TestEnv_Drops([&] { COM_MatchToken(&p, "{"); }));
}

TEST_F(SharedParse, Matrices) {
  float m1[3];
  const char *p = "( 1 -2.5 3e1 )";
  Parse1DMatrix(&p, 3, m1);
  EXPECT_EQ(m1[0], 1.0f);
  EXPECT_EQ(m1[1], -2.5f);
  EXPECT_EQ(m1[2], 30.0f);

  float m3[2][2][2];
  p = "( ( ( 1 2 ) ( 3 4 ) ) ( ( 5 6 ) ( 7 8 ) ) )";
  Parse3DMatrix(&p, 2, 2, 2, &m3[0][0][0]);
  // Values are stored with the last index running fastest, so a flat walk reads 1 to 8;
  // m3[1][0][1] is element 5 and holds 6.
  for (int i = 0; i < 8; i++) EXPECT_EQ((&m3[0][0][0])[i], static_cast<float>(i + 1));

  float m2[2][1];
  p = "( ( 1 ) ( 2 ) )";
  Parse2DMatrix(&p, 2, 1, &m2[0][0]);
  EXPECT_EQ(m2[1][0], 2.0f);

  p = "1 2 3 )";
  EXPECT_TRUE(TestEnv_Drops([&] { Parse1DMatrix(&p, 3, m1); }));
  // Three numbers are read, then "4" stands where the closing bracket is required.
  p = "( 1 2 3 4 )";
  EXPECT_TRUE(TestEnv_Drops([&] { Parse1DMatrix(&p, 3, m1); }));
}

TEST_F(SharedParse, SkipBracedSection) {
  // Only a token that is exactly one brace changes the depth. "{{" is a single word and is
  // ignored, so the depth goes 1, 2, 1, 0 and stops before "after".
  const char *p = "{ a { b {{ } c } after";
  SkipBracedSection(&p);
  EXPECT_STREQ(COM_Parse(&p), "after");

  p = "word { x } after";  // a first token other than "{" ends it at once
  SkipBracedSection(&p);
  EXPECT_STREQ(COM_Parse(&p), "{");

  p = "a b } after";
  // Depth 1 stands for an opening brace the caller has already consumed.
  SkipBracedSection_Depth(&p, 1);
  EXPECT_STREQ(COM_Parse(&p), "after");

  p = "{ never closed";
  SkipBracedSection(&p);
  EXPECT_EQ(p, nullptr);
}

TEST_F(SharedParse, SkipRestOfLine) {
  const char *p = "rest of line\nnext";
  SkipRestOfLine(&p);
  EXPECT_STREQ(p, "next");
  EXPECT_EQ(COM_GetCurrentParseLine(), 1);
  // The last line has no break, so the cursor stops on the terminator instead of becoming null,
  // and the counter does not move.
  SkipRestOfLine(&p);
  EXPECT_STREQ(p, "");
  EXPECT_EQ(COM_GetCurrentParseLine(), 1);
}

TEST_F(SharedParse, Compress) {
  struct Case {
    const char *in, *out;
  };
  // A line comment leaves its break in place, but a block comment takes its breaks with it, so
  // later line numbers can shift. Spaces around either kind stay, hence the two in "a  b".
  const Case cases[] = {
      {"a // note\nb", "a \nb"},
      {"a /* x\ny */ b", "a  b"},
      {"a /* open", "a "},
      {"/*/ b */c", "c"},
      {"a/b*c", "a/b*c"},
      {"x // end", "x "},
  };
  for (const Case &c : cases) {
    char buf[64];
    // COM_Compress edits the text in place and returns the new length, so each literal is copied
    // to a writable buffer first.
    Y_strncpyz(buf, c.in, sizeof(buf));
    EXPECT_EQ(COM_Compress(buf), static_cast<int>(strlen(c.out))) << c.in;
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  EXPECT_EQ(COM_Compress(nullptr), 0);
}

TEST_F(SharedParse, ParseInfos) {
  char infos[3][INFO_STRING_MAX];
  int count = 0;
  const char *text =
      "{ name \"Big Map\" type ffa }\n"
      "{ longname\n }\n"
      "{ x y";
  // A value must be on its key's line, so "longname" gets "<NULL>". The third block is never
  // closed, yet it is kept and counted besides the message.
  std::string out = TestEnv_Capture([&] { count = Com_ParseInfos(text, 3, infos); });
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(infos[0], "\\name\\Big Map\\type\\ffa");
  EXPECT_STREQ(infos[1], "\\longname\\<NULL>");
  EXPECT_STREQ(infos[2], "\\x\\y");
  EXPECT_EQ(out, "Unexpected end of info file\n");

  out = TestEnv_Capture([&] { count = Com_ParseInfos("{ a 1 } { b 2 }", 1, infos); });
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out, "Max infos exceeded\n");

  out = TestEnv_Capture([&] { count = Com_ParseInfos("{ a 1 } junk { b 2 }", 3, infos); });
  // The stray word ends parsing, so the valid block after it is not read, while the one before it
  // still counts.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out, "Missing { in info file\n");

  out = TestEnv_Capture([&] { count = Com_ParseInfos("  ", 3, infos); });
  EXPECT_EQ(count, 0);
  EXPECT_EQ(out, "");
}

}  // namespace
