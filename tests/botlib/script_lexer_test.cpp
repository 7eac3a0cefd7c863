// The script lexer on tables of texts: every token kind, number forms and
// their values, punctuation, strings with escapes and joining, the length
// limits and every message.
#include <string>

#include "botlib/script_lexer.h"
#include "botlib_fixture.h"

namespace {

using ScriptLexerTest = BotlibTest;

// One script text and what the lexer must make of it. A token is written as type, subtype in
// hexadecimal and text, parted by bars, and a number adds its integer and its float value; a space
// stands between tokens. So 017 gives 3|1200|017|15|15. For names, strings and literals the
// subtype is the length, which is why _a1 has 3. prints holds the messages the text causes, each
// as its print type, a colon and the words.
struct LexCase {
  std::string text;
  int flags;
  std::string tokens;
  std::string prints;
};

// The start of an error message for the first line of a text, with 3 as the print type. Warnings
// have print type 2, so the tables spell their start out.
const std::string kAt = "3:file lex.c, line 1: ";

// Tokens read before an error still count: x "abc gives the name x and then the message. An
// unknown escape is reported but does not stop the reading: the token then holds a quote, a, 0, q,
// b and a quote, so its subtype is 6, though as text it ends at the 0 after a.
TEST_F(ScriptLexerTest, TokenKinds) {
  // Number subtypes are sums of flags: 1000 for an integer, 800 for a float, 8, 100, 200 and 400
  // for decimal, hexadecimal, octal and binary, 2000 for an l suffix and 4000 for a u. So 10ul is
  // 1000 + 8 + 2000 + 4000 = 7008, and 0.5 is a00 because its leading 0 sets the octal flag.
  // Integer values wrap at 32 bits: 5000000000.5 gives 5000000000 - 4294967296 = 705032704, while
  // the float value does not wrap. An escape above 255, such as \x1ff = 511, is stored as 255.
  const LexCase cases[] = {
      // Numbers: hexadecimal, binary, octal, decimal, floats, suffixes, wrapping.
      {"0x1F 0XaB", 0, "3|1100|0x1F|31|31 3|1100|0XaB|171|171", ""},
      {"0b101 0B0", 0, "3|1400|0b101|5|5 3|1400|0B0|0|0", ""},
      {"017 019 08 0", 0, "3|1200|017|15|15 3|1008|019|19|19 3|1008|08|8|8 3|1200|0|0|0", ""},
      {"1.5 0.5 .5 3.", 0, "3|808|1.5|1|1.5 3|a00|0.5|0|0.5 3|808|.5|0|0.5 3|808|3.|3|3", ""},
      {"1.2.3", 0, "3|808|1.2.3|1|1.2", ""},
      {"10ul 10LU 7l", 0, "3|7008|10|10|10 3|7008|10|10|10 3|3008|7|7|7", ""},
      {"1.5u", 0, "3|808|1.5|1|1.5 4|1|u", ""},
      {"1.5L", 0, "3|2808|1.5|1|1.5", ""},
      {"10lll", 0, "3|3008|10|10|10 4|2|ll", ""},
      {"4294967296 4294967295", 0, "3|1008|4294967296|0|0 3|1008|4294967295|4294967295|4294967295", ""},
      {"0x1FFFFFFFF", 0, "3|1100|0x1FFFFFFFF|4294967295|4294967295", ""},
      {"5000000000.5", 0, "3|808|5000000000.5|705032704|5000000000", ""},
      // Names and punctuation, longest first, the whole table reachable.
      {"_a1 b2_", 0, "4|3|_a1 4|3|b2_", ""},
      {">>= >> = <<=", 0, "5|1|>>= 5|15|>> 5|1f|= 5|2|<<=", ""},
      {"...##&&||>=<=", 0, "5|3|... 5|4|## 5|5|&& 5|6||| 5|7|>= 5|8|<=", ""},
      {"->::.*.", 0, "5|17|-> 5|18|:: 5|19|.* 5|27|.", ""},
      {"a/b", 0, "4|1|a 5|1b|/ 4|1|b", ""},
      {"\\#$", 0, "5|32|\\ 5|33|# 5|34|$", ""},
      {"{}[]();,:?~!", 0, "5|2e|{ 5|2f|} 5|30|[ 5|31|] 5|2c|( 5|2d|) 5|29|; 5|28|, 5|2a|: 5|2b|? 5|23|~ 5|24|!", ""},
      // Bytes of 0x80 and above are white space.
      {"a\xE9" "b\x80" "c", 0, "4|1|a 4|1|b 4|1|c", ""},
      // Comments.
      {"a // b\nc /* d\n e */ f", 0, "4|1|a 4|1|c 4|1|f", ""},
      {"a /* open", 0, "4|1|a", ""},
      {"a /*/ b */ c", 0, "4|1|a 4|1|c", ""},
      // Strings and literals; the subtype counts both quotes.
      {"\"ab\" 'x'", 0, "1|4|\"ab\" 2|3|'x'", ""},
      {"\"ab\" \"cd\"", 0, "1|6|\"abcd\"", ""},
      {"\"ab\" /* c */ // d\n \"cd\" x", 0, "1|6|\"abcd\" 4|1|x", ""},
      {"\"ab\" \"cd\"", SCRIPTFLAG_NO_STRING_JOINING, "1|4|\"ab\" 1|4|\"cd\"", ""},
      {"'a' 'b'", 0, "2|4|'ab'", ""},
      {"\"ab\" 'c'", 0, "1|4|\"ab\" 2|3|'c'", ""},
      {"\"a\\nb\"", SCRIPTFLAG_NO_ESCAPES, "1|6|\"a\\nb\"", ""},
      {"\"\\x41\\65\\\\\\'\\\"\\?\"", 0, "1|8|\"AA\\'\"?\"", ""},
      {"\"\\a\\b\\f\\n\\r\\t\\v\"", 0, "1|9|\"\a\b\f\n\r\t\v\"", ""},
      // \x counts every letter 10 to 35; decimal escapes are decimal.
      {"\"\\xg!\"", 0, "1|4|\"\x10!\"", ""},
      {"\"\\101\"", 0, "1|3|\"e\"", ""},
      {"\"\\x1ff\"", 0, "1|3|\"\xff\"", "2:file lex.c, line 1: too large value in escape character\n"},
      {"\"\\300\"", 0, "1|3|\"\xff\"", "2:file lex.c, line 1: too large value in escape character\n"},
      {"\"\\99999999999999999999\"", 0, "1|3|\"\xff\"",
       "2:file lex.c, line 1: too large value in escape character\n"},
      {"\"\\xzzzzzzzzzzzzzzzzzzzzzzzz\"", 0, "1|3|\"\xff\"",
       "2:file lex.c, line 1: too large value in escape character\n"},
      // An unknown escape puts a 0 and reads the character again.
      {"\"a\\qb\" c", 0, "1|6|\"a 4|1|c", kAt + "unknown escape char\n"},
      // Errors end the reading.
      {"\"abc\ndef\"", 0, "", kAt + "newline inside string \"abc\n"},
      {"x \"abc", 0, "4|1|x", kAt + "missing trailing quote\n"},
      {"a @ b", 0, "4|1|a", kAt + "can't read token\n"},
      {"a ` b", SCRIPTFLAG_NO_ERRORS, "4|1|a", ""},
      {"\"\\x1ff\"", SCRIPTFLAG_NO_WARNINGS, "1|3|\"\xff\"", ""},
      // Primitive mode: everything up to ';' or white space, and ';' alone.
      {"a;b c=d ;;", SCRIPTFLAG_PRIMITIVE, "0|0|a 0|0|; 0|0|b 0|0|c=d 0|0|; 0|0|;", ""},
      {"12 \"s\"", SCRIPTFLAG_PRIMITIVE, "3|1008|12|12|12 1|3|\"s\"", ""},
  };
  for (const LexCase &c : cases) {
    EXPECT_EQ(LexAll(c.text, c.flags), c.tokens) << c.text;
    // TakePrints gives what was printed since the call before it, so one call per text keeps the
    // messages of a case out of the next.
    EXPECT_EQ(TakePrints(), c.prints) << c.text;
  }
  // Checked after the whole table, so the texts whose reading stopped at an error must have
  // released their memory too.
  EXPECT_EQ(LiveBlocks(), 0);
}

// Each limit is tried on both sides, because it differs by kind: a name may have 1023 characters,
// a decimal number 1022, a hexadecimal or binary number 1023 with its prefix, and a string 1022
// with both quotes.
TEST_F(ScriptLexerTest, LengthLimits) {
  // message leaves out the start in kAt and the newline, which the loop adds. Joined strings share
  // one limit: 600 + 420 letters and 2 quotes make 1022 and pass, and one letter more fails.
  struct Case {
    std::string text;
    bool ok;
    std::string message;
  } cases[] = {
      {std::string(1023, 'n'), true, ""},
      {std::string(1024, 'n'), false, "name longer than MAX_TOKEN = 1024"},
      {std::string(100000, 'n'), false, "name longer than MAX_TOKEN = 1024"},
      {std::string(1022, '1'), true, ""},
      {std::string(1023, '1'), false, "number longer than MAX_TOKEN = 1024"},
      {"1." + std::string(1021, '1'), false, "number longer than MAX_TOKEN = 1024"},
      {"0x" + std::string(1021, 'f'), true, ""},
      {"0x" + std::string(1022, 'f'), false, "hexadecimal number longer than MAX_TOKEN = 1024"},
      {"0b" + std::string(1021, '1'), true, ""},
      {"0b" + std::string(1022, '1'), false, "binary number longer than MAX_TOKEN = 1024"},
      {"\"" + std::string(1020, 's') + "\"", true, ""},
      {"\"" + std::string(1021, 's') + "\"", false, "string longer than MAX_TOKEN = 1024"},
      {"\"" + std::string(600, 's') + "\" \"" + std::string(420, 's') + "\"", true, ""},
      {"\"" + std::string(600, 's') + "\" \"" + std::string(421, 's') + "\"", false,
       "string longer than MAX_TOKEN = 1024"},
      {"\"" + std::string(1020, 's') + "\\n\"", false, "string longer than MAX_TOKEN = 1024"},
  };
  for (const Case &c : cases) {
    std::string tokens = LexAll(c.text);
    std::string prints = TakePrints();
    if (c.ok) {
      EXPECT_FALSE(tokens.empty()) << c.text.size();
      // LexAll puts a space between tokens, so a result without one shows that a long name or
      // number was not split in two. Texts that start with a quote are exempt from this check.
      EXPECT_EQ(tokens.find(' ') == std::string::npos || c.text[0] == '"', true);
      EXPECT_EQ(prints, "") << c.text.size();
    } else {
      EXPECT_EQ(tokens, "") << c.text.size();
      EXPECT_EQ(prints, kAt + c.message + "\n") << c.text.size();
    }
  }
  // Primitive tokens: 1023 characters at most.
  EXPECT_EQ(LexAll(std::string(1023, 'p'), SCRIPTFLAG_PRIMITIVE).size(), 4 + 1023u);
  // The 4 in the size above stands for 0|0|, the type and subtype in front of the text. One
  // character over the limit gives no token at all, not a shortened one.
  EXPECT_EQ(LexAll(std::string(1024, 'p'), SCRIPTFLAG_PRIMITIVE), "");
  // The prints were not taken after the text of 1023 characters, so this single message also shows
  // that the shorter text caused none.
  EXPECT_EQ(TakePrints(), kAt + "primitive token longer than MAX_TOKEN = 1024\n");
}

TEST_F(ScriptLexerTest, LinesWhiteSpaceAndUnread) {
  const char text[] = "a\n\n  b /* x\n */ c\n\"s\" \n \"t\" d";
  // sizeof also counts the ending 0 of the array, which does not belong to the script, hence the -
  // 1.
  script_reader_t *script = LoadScriptMemory(text, sizeof(text) - 1, "lines.c");
  ASSERT_NE(script, nullptr);
  script_token_t token;
  struct Want {
    const char *text;
    int line;
    int crossed;
    int white;  // bytes of white space before the token
  } wants[] = {{"a", 1, 0, 0}, {"b", 3, 2, 4}, {"c", 4, 1, 10}, {"\"st\"", 5, 1, 1}, {"d", 6, 0, 1}};
  for (const Want &w : wants) {
    ASSERT_EQ(PS_ReadToken(script, &token), 1) << w.text;
    EXPECT_STREQ(token.string, w.text);
    EXPECT_EQ(token.line, w.line) << w.text;
    EXPECT_EQ(token.linescrossed, w.crossed) << w.text;
    EXPECT_EQ(token.endwhitespace_p - token.whitespace_p, w.white) << w.text;
    if (!strcmp(w.text, "c")) {
      // The token given back is read once more, and the loop then goes on with "st", so unreading
      // must return exactly one token.
      PS_UnreadLastToken(script);
      script_token_t again;
      ASSERT_EQ(PS_ReadToken(script, &again), 1);
      EXPECT_STREQ(again.string, "c");
    }
  }
  EXPECT_EQ(PS_ReadToken(script, &token), 0);
  EXPECT_EQ(EndOfScript(script), 1);
  ResetScript(script);
  ASSERT_EQ(PS_ReadToken(script, &token), 1);
  EXPECT_STREQ(token.string, "a");
  // A check that fails must leave the token in place, otherwise the check for b on the next line
  // would meet c.
  EXPECT_EQ(PS_CheckTokenString(script, "x"), 0);
  EXPECT_EQ(PS_CheckTokenString(script, "b"), 1);
  // Skipping reads over c and "st" and gives 1 on reaching d.
  EXPECT_EQ(PS_SkipUntilString(script, "d"), 1);
  FreeScript(script);
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(ScriptLexerTest, ExpectTokenMessages) {
  // The wanted number flags are turned into words for the message. The word for the base comes
  // first and hex takes the place of decimal when both are set. With no base the words start with
  // a space, which is why "expected  unsigned" has two. The 5 passes for decimal and integer
  // because it carries both flags.
  struct Case {
    const char *text;
    int type;
    int subtype;
    int result;
    std::string prints;
  } cases[] = {
      {"", TOKEN_NAME, 0, 0, kAt + "couldn't read expected token\n"},
      {"5", TOKEN_NAME, 0, 0, kAt + "expected a name, found 5\n"},
      {"x", TOKEN_STRING, 0, 0, kAt + "expected a string, found x\n"},
      {"5", TOKEN_NUMBER, NUMBER_HEX | NUMBER_LONG, 0, kAt + "expected hex long, found 5\n"},
      {"5", TOKEN_NUMBER, NUMBER_DECIMAL | NUMBER_HEX | NUMBER_FLOAT | NUMBER_INTEGER, 0,
       kAt + "expected hex float integer, found 5\n"},
      {"5", TOKEN_NUMBER, NUMBER_UNSIGNED, 0, kAt + "expected  unsigned, found 5\n"},
      {"5", TOKEN_NUMBER, NUMBER_DECIMAL | NUMBER_INTEGER, 1, ""},
      {"+", TOKEN_PUNCTUATION, P_SUB, 0, kAt + "expected -, found +\n"},
      {"+", TOKEN_PUNCTUATION, -1, 0, kAt + "BUG: wrong punctuation subtype\n"},
      {"+", TOKEN_PUNCTUATION, P_ADD, 1, ""},
  };
  for (const Case &c : cases) {
    script_reader_t *script = LoadScriptMemory(c.text, static_cast<int>(strlen(c.text)), "lex.c");
    script_token_t token;
    EXPECT_EQ(PS_ExpectTokenType(script, c.type, c.subtype, &token), c.result) << c.text;
    EXPECT_EQ(TakePrints(), c.prints) << c.text;
    FreeScript(script);
  }
  // The calls below share this script and depend on their order. A minus sign is a token of its
  // own, so it may stand apart from its number: - 5 reads as -5.
  script_reader_t *script = LoadScriptMemory("- 5 - 2.5 x", 11, "lex.c");
  EXPECT_EQ(ReadSignedInt(script), -5);
  EXPECT_EQ(ReadSignedFloat(script), -2.5L);
  // A failed read gives 0, the same as a real 0, so only the message tells them apart.
  EXPECT_EQ(ReadSignedInt(script), 0);
  EXPECT_EQ(TakePrints(), kAt + "expected integer value, found x\n\n");
  // The failed read above has used up x, so the script is at its end and the message is the one
  // for a missing token, not for a wrong one.
  EXPECT_EQ(PS_ExpectTokenString(script, "y"), 0);
  EXPECT_EQ(TakePrints(), kAt + "couldn't find expected y\n");
  FreeScript(script);
  // The assignment inside the argument keeps the script for the next check and for FreeScript. The
  // number 99 has no entry in the punctuation table and gets a fixed text instead of a null
  // pointer.
  EXPECT_STREQ(PunctuationFromNum(script = LoadScriptMemory("", 0, "p"), 99), "unkown punctuation");
  EXPECT_STREQ(PunctuationFromNum(script, P_RSHIFT_ASSIGN), ">>=");
  FreeScript(script);
}

TEST_F(ScriptLexerTest, LiteralsWhiteSpaceAndSkipping) {
  // Extra characters in a literal are dropped with a warning, so 'ab' still succeeds as 'a'. If a
  // newline comes before the closing quote, the warning is followed by an error and the read
  // fails.
  struct Case {
    const char *text;
    int ok;
    const char *literal;
    std::string prints;
  } cases[] = {
      {"'a'", 1, "'a'", ""},
      {"'\\n'", 1, "'\n'", ""},
      {"'ab'", 1, "'a'", "2:file lex.c, line 1: too many characters in literal, ignored\n"},
      {"'ab\n'", 0, "", "2:file lex.c, line 1: too many characters in literal, ignored\n" + kAt +
                             "missing trailing quote\n"},
      {"'", 0, "", kAt + "missing trailing quote\n"},
  };
  for (const Case &c : cases) {
    script_reader_t *script = LoadScriptMemory(c.text, static_cast<int>(strlen(c.text)), "lex.c");
    script_token_t token;
    // PS_ReadLiteral is called directly here, not through PS_ReadToken, so the test clears the
    // token itself.
    memset(&token, 0, sizeof(token));
    EXPECT_EQ(PS_ReadLiteral(script, &token), c.ok) << c.text;
    if (c.ok) {
      EXPECT_STREQ(token.string, c.literal) << c.text;
    }
    EXPECT_EQ(TakePrints(), c.prints) << c.text;
    FreeScript(script);
  }

  const char text[] = " \t/*c*/x // y\n skip target z";
  script_reader_t *script = LoadScriptMemory(text, sizeof(text) - 1, "lex.c");
  script_token_t token;
  // The loop below walks the white space in front of the token read last, so x has to be read
  // first. It ends when PS_NextWhiteSpaceChar gives 0.
  ASSERT_EQ(PS_ReadToken(script, &token), 1);
  std::string white;
  while (int c = PS_NextWhiteSpaceChar(script)) white += static_cast<char>(c);
  EXPECT_EQ(white, " \t/*c*/");
  // The skip stops in front of the text it finds, so the next read returns target itself.
  EXPECT_EQ(ScriptSkipTo(script, "target"), 1);
  ASSERT_EQ(PS_ReadToken(script, &token), 1);
  EXPECT_STREQ(token.string, "target");
  EXPECT_EQ(ScriptSkipTo(script, "y"), 0) << "the text in the comment is passed over";
  FreeScript(script);
}

TEST_F(ScriptLexerTest, QuoteStripping) {
  // Each end is handled by itself: a quote at only one end is still removed, and quotes of the
  // other kind stay.
  struct Case {
    const char *in;
    const char *dq;
    const char *sq;
  } cases[] = {{"\"a\"", "a", "\"a\""}, {"'a'", "'a'", "a"}, {"\"a", "a", "\"a"}, {"a\"", "a", "a\""}, {"", "", ""},
               {"\"", "", "\""}};
  for (const Case &c : cases) {
    char buf[16];
    strcpy(buf, c.in);
    StripDoubleQuotes(buf);
    EXPECT_STREQ(buf, c.dq) << c.in;
    // Stripping changes the buffer in place, so the input is copied in again before the second
    // function.
    strcpy(buf, c.in);
    StripSingleQuotes(buf);
    EXPECT_STREQ(buf, c.sq) << c.in;
  }
}

TEST_F(ScriptLexerTest, FilesOpenBelowTheBaseFolder) {
  WriteFile("botfiles/sub/one.c", "one 1");
  PS_SetBaseFolder("botfiles");
  script_reader_t *script = LoadScriptFile("sub/one.c");
  ASSERT_NE(script, nullptr);
  // The script keeps the name it was asked for, without the base folder in front.
  EXPECT_STREQ(script->filename, "sub/one.c");
  script_token_t token;
  ASSERT_EQ(PS_ReadToken(script, &token), 1);
  EXPECT_STREQ(token.string, "one");
  FreeScript(script);
  EXPECT_EQ(LoadScriptFile("missing.c"), nullptr);
  EXPECT_EQ(TakePrints(), "") << "a missing file gives no message";
  // The refusal depends on the name alone: sub/../sub/one.c leads back to the file written above
  // and is refused all the same. A leading slash or backslash and a drive letter are refused too.
  for (const char *name : {"../botfiles/sub/one.c", "sub/../sub/one.c", "/sub/one.c", "\\sub\\one.c", "c:one.c"}) {
    EXPECT_EQ(LoadScriptFile(name), nullptr) << name;
    EXPECT_EQ(TakePrints(), std::string("3:refused script file name ") + name + "\n");
  }
  PS_SetBaseFolder("");
  script = LoadScriptFile("botfiles/sub/one.c");
  ASSERT_NE(script, nullptr);
  FreeScript(script);
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_EQ(LiveBlocks(), 0);
}

}  // namespace
