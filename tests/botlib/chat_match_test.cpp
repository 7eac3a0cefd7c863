// Chat text routines over our chat fixtures: white space, substring and
// word search, the three synonym replacements (the weighted one with a
// seeded rand), matching heard messages, variables, and composing stored
// lines with their references and the pass cap.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "botlib/ai/chat_match.h"
#include "botlib/lib_entries.h"
#include "botlib/precompiler.h"
#include "botlib_fixture.h"

namespace {

// The trailing slash is needed because SetUp appends bare file names to this path.
const std::string kChatFixtures = std::string(OV_SOURCE_DIR) + "/tools/fixtures/botfiles/chat/";

// Each test starts with freshly loaded synonyms, random strings and match templates in the
// library's own variables, and with an empty print log.
class ChatMatchTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    for (const char *name : {"syn.c", "contexts.h", "rnd.c", "match.c"}) {
      std::ifstream in(kChatFixtures + name, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      WriteFile(std::string("botfiles/") + name, s.str());
    }
    // The base folder is set only around the three loads, so that plain names like "syn.c" resolve
    // below botfiles. It is reset before the ASSERT, which returns early, so a failed load cannot
    // leave it set.
    PC_SetBaseFolder("botfiles");
    synonyms = BotLoadSynonyms("syn.c");
    randomstrings = BotLoadRandomStrings("rnd.c");
    matchtemplates = BotLoadMatchTemplates("match.c");
    PC_SetBaseFolder("");
    ASSERT_TRUE(synonyms && randomstrings && matchtemplates);
    // Drops what the loading printed, so that tests comparing TakePrints see only their own
    // output.
    TakePrints();
  }
  void TearDown() override {
    BotFreeChatFiles();
    BotlibTest::TearDown();
  }
  // The buffer starts uninitialised, so this relies on BotMatchVariable writing a terminated
  // string even for a variable it refuses.
  std::string Variable(match_result_t *match, int n) {
    char buffer[MAX_CHAT_MESSAGE_SIZE];
    BotMatchVariable(match, n, buffer, sizeof(buffer));
    return buffer;
  }
  // Composes a line; "FAIL:" and the text when composing failed.
  std::string Compose(const std::string &line, match_result_t *match = nullptr, int reply = 0,
                      unsigned long vcontext = 0) {
    // Also uninitialised: composing has to leave a terminated text on failure too, since that text
    // is appended to "FAIL:". Most failing cases expect it to be empty.
    char composed[MAX_COMPOSED_MESSAGE_SIZE];
    int ok = BotComposeChatMessage(composed, line.c_str(), 0, match, vcontext, reply);
    return ok ? std::string(composed) : "FAIL:" + std::string(composed);
  }
};

TEST_F(ChatMatchTest, WhiteSpaceSet) {
  for (char c : std::string("()?:'[],-+_=azAZ09")) EXPECT_FALSE(IsWhiteSpace(c)) << c;
  for (char c : std::string(" \t.!/\"*;<>~@#&|\\")) EXPECT_TRUE(IsWhiteSpace(c)) << c;
  // A byte above 127 is negative where char is signed, so this covers the signed comparison as
  // well.
  EXPECT_TRUE(IsWhiteSpace(static_cast<char>(0xe9)));
}

// Each run of white space becomes one space, and runs at either end vanish. The comma is not in
// the set, so "hi,   there...  you!" keeps it while the dots and the exclamation mark go.
TEST_F(ChatMatchTest, UnifyWhiteSpaces) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"  hi,   there...  you!", "hi, there you"},
      {"...", ""},
      {"", ""},
      {"a\t\tb", "a b"},
      {"(x) [y]", "(x) [y]"},
  };
  for (const auto &c : cases) {
    char text[64];
    strcpy(text, c.in);
    UnifyWhiteSpaces(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST_F(ChatMatchTest, StringContainsAndWordStarts) {
  // The last argument 0 ignores case and 1 respects it. The result is an index, so an empty search
  // text is found at 0, and -1 stands for no match as well as for a null argument.
  EXPECT_EQ(StringContains("Hello", "LL", 0), 2);
  EXPECT_EQ(StringContains("Hello", "LL", 1), -1);
  EXPECT_EQ(StringContains("Hello", "ll", 1), 2);
  EXPECT_EQ(StringContains("Hello", "", 1), 0);
  EXPECT_EQ(StringContains("Hi", "Hello", 0), -1);
  EXPECT_EQ(StringContains(nullptr, "a", 0), -1);
  EXPECT_EQ(StringContains("a", nullptr, 0), -1);
  char text[] = "the cat sat";
  EXPECT_EQ(StringContainsWord(text, "at", 0), nullptr);
  EXPECT_EQ(StringContainsWord(text, "cat", 0), text + 4);
  EXPECT_EQ(StringContainsWord(text, "SAT", 0), text + 8);
  EXPECT_EQ(StringContainsWord(text, "SAT", 1), nullptr);
  EXPECT_EQ(StringContainsWord(text, "the cat sat and", 0), nullptr);
  // Only a space starts a word.
  char dashed[] = "a-cat cat-a";
  // The first "cat" follows a dash, and the second follows a space but runs on into "-a", so
  // neither is a whole word.
  EXPECT_EQ(StringContainsWord(dashed, "cat", 0), nullptr);
}

// The replacement contains the searched word, so an occurrence already inside "good game" must
// stay, or the text would grow again on every call. For the sizes: "game game" becomes 14
// characters after one replacement, which with the terminator just fits 15 but not 12; the second
// would need 20, so it is left alone.
TEST_F(ChatMatchTest, ReplaceWords) {
  struct {
    const char *in, *word, *replacement, *out;
    int size;
  } cases[] = {
      {"good game", "game", "good game", "good game", 64},
      {"game over", "game", "good game", "good game over", 64},
      {"good game game", "game", "good game", "good game good game", 64},
      {"Game", "game", "good game", "good game", 64},
      // A replacement that would not fit the buffer is refused.
      {"game game", "game", "good game", "game game", 12},
      {"game game", "game", "good game", "good game game", 15},
      {"gg gg", "gg", "x", "x x", 8},
  };
  for (const auto &c : cases) {
    char text[64];
    strcpy(text, c.in);
    StringReplaceWords(text, c.size, c.word, c.replacement);
    EXPECT_STREQ(text, c.out) << c.in << " / " << c.size;
  }
}

// Contexts are bit masks: "hello" has a synonym in 1 and 2 but not in 4, "gg" only in 1. "othello"
// shows that only whole words are replaced.
TEST_F(ChatMatchTest, ReplaceSynonymsByContext) {
  struct {
    const char *in;
    unsigned long context;
    const char *out;
  } cases[] = {
      {"hello there", 2, "hi there"},
      {"HELLO there", 1, "hi there"},
      {"othello hello", 2, "othello hi"},
      {"hello there", 4, "hello there"},
      {"gg all", 1, "good game all"},
      {"gg all", 2, "gg all"},
  };
  for (const auto &c : cases) {
    char text[MAX_CHAT_MESSAGE_SIZE];
    strcpy(text, c.in);
    BotReplaceSynonyms(text, c.context);
    EXPECT_STREQ(text, c.out) << c.in;
  }
  // The export entry grows a text to a stored message's size at most.
  char text[MAX_COMPOSED_MESSAGE_SIZE];
  std::string many;
  // Forty times "gg " is 120 characters and would reach 400 if every one were replaced, which
  // forces the size limit to act.
  for (int i = 0; i < 40; i++) many += "gg ";
  strcpy(text, many.c_str());
  BotReplaceSynonyms(text, 1);
  EXPECT_LE(strlen(text), static_cast<size_t>(MAX_CHAT_MESSAGE_SIZE - 1));
  // Searching backwards from position 0 is a prefix test: at least the first two words were
  // replaced before the limit stopped the rest.
  EXPECT_EQ(std::string(text).rfind("good game good game", 0), 0u);
}

TEST_F(ChatMatchTest, ReplyReplacementAtWordStarts) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"hello there hellothere", "hi there hellothere"},
      {"  hello", "  hi"},
      // Bytes 128-255 are skipped like spaces.
      {"\xe9hello", "\xe9hi"},
      {"gg", "good game"},
  };
  for (const auto &c : cases) {
    char text[MAX_CHAT_MESSAGE_SIZE];
    strcpy(text, c.in);
    // Context 3 combines bits 1 and 2, so both the "hello" and the "gg" synonyms apply.
    BotReplaceReplySynonyms(text, sizeof(text), 3);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

// Group "lol" 0, "haha" 1, "hehe" 3 (total 4) in context 4: the first word
// whose running sum exceeds r = draw * 4; a draw of 0 leaves the group.
TEST_F(ChatMatchTest, WeightedSynonymsWithSeededRand) {
  // The draw is scaled by 32767, so r is below 1 when d * 4 < 32767: 8191 gives 32764 and picks
  // "haha". The margin of 4 keeps rounding away from the boundary, so 8193, giving 32772, picks
  // "hehe". A draw of 32767 is excluded because r would be 4, which no running sum exceeds.
  struct {
    const char *name;
    bool (*wanted)(int draw);
    const char *out;
  } cases[] = {
      {"zero", [](int d) { return d == 0; }, "lol haha hehe"},
      {"below one", [](int d) { return d > 0 && d * 4 < 32767; }, "haha haha haha"},
      {"above one", [](int d) { return d * 4 > 32767 + 4 && d < 32767; }, "hehe hehe hehe"},
  };
  for (const auto &c : cases) {
    // Find how many draws come before one of the wanted kind.
    srand(1);
    int skip = 0;
    while (!c.wanted(rand() & 0x7fff)) skip++;
    // Seeding again replays the same sequence; discarding the skipped draws makes the wanted one
    // the next that the replacement gets. Any extra rand call in between would break this.
    srand(1);
    for (int i = 0; i < skip; i++) rand();
    char text[MAX_COMPOSED_MESSAGE_SIZE] = "lol haha hehe";
    BotReplaceWeightedSynonyms(text, sizeof(text), 4);
    EXPECT_STREQ(text, c.out) << c.name;
  }
}

TEST_F(ChatMatchTest, FindMatchFillsTypeAndVariables) {
  match_result_t match;
  memset(&match, 0, sizeof(match));
  ASSERT_EQ(BotFindMatch("Bob says hi there", &match, 1), 1);
  EXPECT_EQ(match.type, 10);
  EXPECT_EQ(match.subtype, 1);
  EXPECT_EQ(Variable(&match, 0), "Bob");
  EXPECT_EQ(Variable(&match, 1), "hi there");
  EXPECT_EQ(Variable(&match, 2), "");
  // Variables point into the record's own copy of the message, so a copied match_result_t would
  // still point into the record it came from.
  EXPECT_EQ(match.variables[0].ptr, match.string);

  // Templates are tied to both ends of the message: "oh hello bot" and "bye now" fail because of
  // the extra word. Text between fixed parts is kept as heard, hence the leading space in " bot".
  // "bye" belongs to context 2, and 3 matches too because it contains that bit.
  struct {
    const char *message;
    unsigned long context;
    int type;  // -1: no match
    const char *var0;
  } cases[] = {
      {"says hi they", 1, -1, ""},
      {"hello bot", 1, 11, " bot"},
      {"oh hello bot", 1, -1, ""},
      {"Bob says hi there\n\n", 1, 10, "Bob"},
      {"hey you", 1, 12, "you"},
      {"HI you", 1, 12, "you"},
      {"bye", 1, -1, ""},
      {"bye", 2, 20, ""},
      {"bye now", 2, -1, ""},
      {"bye", 3, 20, ""},
  };
  for (const auto &c : cases) {
    memset(&match, 0, sizeof(match));
    int found = BotFindMatch(c.message, &match, c.context);
    EXPECT_EQ(found, c.type >= 0) << c.message;
    if (found) {
      EXPECT_EQ(match.type, c.type) << c.message;
      EXPECT_EQ(Variable(&match, 0), c.var0) << c.message;
    }
  }
  // A trailing newline is not part of the variable; a long message is cut.
  BotFindMatch("Bob says hi there\n", &match, 1);
  EXPECT_EQ(Variable(&match, 1), "hi there");
  std::string longer = "Bob says " + std::string(200, 'x');
  ASSERT_EQ(BotFindMatch(longer.c_str(), &match, 1), 1);
  EXPECT_EQ(strlen(match.string), static_cast<size_t>(MAX_CHAT_MESSAGE_SIZE - 1));
  // The 9 subtracted characters are "Bob says ", so the variable ends exactly where the stored
  // message was cut.
  EXPECT_EQ(Variable(&match, 1), std::string(MAX_CHAT_MESSAGE_SIZE - 1 - 9, 'x'));
}

TEST_F(ChatMatchTest, MatchVariableBounds) {
  match_result_t match;
  memset(&match, 0, sizeof(match));
  ASSERT_EQ(BotFindMatch("Bob says hi there", &match, 1), 1);
  char buffer[8];
  // The filler shows whether anything was written: a refused variable still yields an empty
  // string, while a size of 0 or less must leave the filler intact.
  memset(buffer, '#', sizeof(buffer));
  BotMatchVariable(&match, 8, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(TakePrints(), "4:BotMatchVariable: variable out of range\n");
  BotMatchVariable(&match, -1, buffer, sizeof(buffer));
  EXPECT_EQ(TakePrints(), "4:BotMatchVariable: variable out of range\n");
  // Cut to the buffer; a size of 0 writes nothing.
  BotMatchVariable(&match, 1, buffer, 3);
  EXPECT_STREQ(buffer, "hi");
  memset(buffer, '#', sizeof(buffer));
  BotMatchVariable(&match, 1, buffer, 0);
  BotMatchVariable(&match, 1, buffer, -5);
  EXPECT_EQ(buffer[0], '#');
  // A pointer or length reaching outside the record's text is not used.
  static char elsewhere[] = "elsewhere";
  match.variables[1].ptr = elsewhere;
  EXPECT_EQ(Variable(&match, 1), "");
  // The start lies inside the text but 140 + 20 runs past its end, so checking the pointer alone
  // would not be enough.
  match.variables[1].ptr = match.string + 140;
  match.variables[1].length = 20;
  EXPECT_EQ(Variable(&match, 1), "");
  match.variables[1].length = -1;
  EXPECT_EQ(Variable(&match, 1), "");
}

TEST_F(ChatMatchTest, ComposeResolvesRandomStringsAndVariables) {
  // Stored list of "food" is cake, pie: item rand() % 2.
  srand(3);
  // Peeks at the draw and seeds again, so the expected item follows from the same number that
  // composing will use.
  int draw = rand();
  srand(3);
  // A reference stands between two \x01 bytes, with r for a random string and v for a variable.
  // The character after \x01 in a literal must not be a hex digit, or the escape would swallow it.
  EXPECT_EQ(Compose("I like \x01rfood\x01"), draw % 2 ? "I like pie" : "I like cake");

  match_result_t match;
  memset(&match, 0, sizeof(match));
  ASSERT_EQ(BotFindMatch("hello says hello there", &match, 1), 1);
  // Variables go through the plain synonyms of vcontext, or the reply form.
  EXPECT_EQ(Compose("\x01v1\x01 to you", &match, 0, 2), "hi there to you");
  EXPECT_EQ(Compose("\x01v0\x01!", &match, 1, 2), "hi!");
  EXPECT_EQ(Compose("\x01v0\x01!", &match, 0, 4), "hello!");
  // An unset variable adds nothing.
  EXPECT_EQ(Compose("[\x01v5\x01]", &match), "[]");
  EXPECT_EQ(Compose("[\x01v5\x01]"), "[]");

  // Nested: the random string brings a variable and another reference.
  bool sawlong = false, sawshort = false;
  // Which greeting a seed picks depends on the platform's rand, so seeds are tried until both have
  // appeared; any other text is a failure.
  for (int seed = 1; seed < 40 && !(sawlong && sawshort); seed++) {
    srand(seed);
    std::string out = Compose("\x01rgreeting\x01", &match);
    if (out == "hello hello, nice map") sawlong = true;
    else if (out == "hi there") sawshort = true;
    else ADD_FAILURE() << out;
  }
  EXPECT_TRUE(sawlong && sawshort);
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(ChatMatchTest, ComposeErrors) {
  // Not every complaint is a failure. An invalid escape character is reported but kept, and
  // overlong plain text is cut to 150 characters, yet both compose. A reference that does not fit
  // fails: 146 + 3 characters pass, 147 + 3 do not. The huge variable number saturates at
  // 2147483647 instead of wrapping into the valid range.
  struct {
    std::string line;
    std::string out;
    std::string prints;
  } cases[] = {
      {"a \x01rnothing\x01", "FAIL:", "3:BotConstructChat: unknown random string nothing\n"},
      {"\x01rempty\x01!", "!", ""},
      {"x\x01v8\x01", "FAIL:", "3:BotConstructChat: message x\x01v8\x01 variable 8 out of range\n"},
      {"\x01v99999999999999\x01", "FAIL:",
       "3:BotConstructChat: message \x01v99999999999999\x01 variable 2147483647 out of range\n"},
      {"a\x01xb", "axb", "4:BotConstructChat: message \"a\x01xb\" invalid escape char\n"},
      {std::string(146, 'a') + "\x01rplace\x01", std::string(146, 'a') + "map", ""},
      {std::string(147, 'a') + "\x01rplace\x01", "FAIL:",
       "3:BotConstructChat: message \"" + std::string(147, 'a') + "\x01rplace\x01\" too long\n"},
      {std::string(160, 'b'), std::string(150, 'b'),
       "3:BotConstructChat: message \"" + std::string(160, 'b') + "\" too long\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Compose(c.line), c.out) << c.line;
    EXPECT_EQ(TakePrints(), c.prints) << c.line;
  }
  // A long variable.
  match_result_t match;
  memset(&match, 0, sizeof(match));
  // Ten digits plus 140 characters make 150, one more than a resolved reference may reach.
  std::string heard = "x says " + std::string(140, 'y');
  ASSERT_EQ(BotFindMatch(heard.c_str(), &match, 1), 1);
  EXPECT_EQ(Compose("0123456789\x01v1\x01", &match), "FAIL:");
  EXPECT_EQ(TakePrints(), "3:BotConstructChat: message 0123456789\x01v1\x01 too long\n");
}

// The random string brings back a reference to itself, so each pass adds one "again ". After ten
// the last reference stays unresolved in the text, and composing still succeeds with a warning.
TEST_F(ChatMatchTest, TenPassesAtMost) {
  std::string out = Compose("\x01rself\x01");
  std::string expected;
  for (int i = 0; i < 10; i++) expected += "again ";
  expected += "\x01rself\x01";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(TakePrints(), "2:too many expansions in chat message\n2:" + expected + "\n");
}

TEST_F(ChatMatchTest, RemoveTildes) {
  char text[] = "~a~~b~";
  BotRemoveTildes(text);
  EXPECT_STREQ(text, "ab");
}

}  // namespace
