// The chat files: the four readers on our fixtures below
// tools/fixtures/botfiles/chat (file orders, contexts, stored messages),
// the message limits, random strings, the consistency check, and one
// fixture per error message.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "botlib/ai/chat_files.h"
#include "botlib/lib_boundary.h"
#include "botlib/precompiler.h"
#include "botlib_fixture.h"

namespace {

// The fixtures are read from the source tree, whose path the build passes in as OV_SOURCE_DIR, so
// the tests do not depend on the working directory.
const std::string kChatFixtures = std::string(OV_SOURCE_DIR) + "/tools/fixtures/botfiles/chat/";

std::string ReadFixture(const std::string &name) {
  std::ifstream in(kChatFixtures + name, std::ios::binary);
  // A fatal assertion cannot be used in a function that returns a value. A missing fixture is
  // recorded as a failure here and the caller carries on with an empty text.
  EXPECT_TRUE(in.good()) << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A stored message made readable: references as <v0> and <rname>.
std::string Readable(const char *message) {
  std::string out;
  for (const char *p = message; *p; p++) {
    // A reference is stored between two escape bytes. The inner loop stops on the second one and
    // the outer p++ steps over it, so v0 between escapes comes out as <v0>.
    if (*p == ESCAPE_CHAR) {
      out += '<';
      for (p++; *p && *p != ESCAPE_CHAR; p++) out += *p;
      out += '>';
      // The reference was never closed and p stands on the terminator. Without the break the outer
      // p++ would step past it and read beyond the message.
      if (!*p) break;
    } else {
      out += *p;
    }
  }
  return out;
}

// Lets the tests call the chat readers with bare file names, as the chat set-up does, and gives
// back the global chat lists afterwards. Install puts a fixture where the readers look for it;
// Message reads a single message straight from memory.
class ChatFilesTest : public BotlibTest {
 protected:
  // The chat set-up reads below "botfiles"; so do the tests.
  void SetUp() override {
    BotlibTest::SetUp();
    // The base folder is global state of the precompiler, so TearDown has to reset it or later
    // tests would look for their files in the wrong place.
    PC_SetBaseFolder("botfiles");
  }
  void TearDown() override {
    PC_SetBaseFolder("");
    // Some tests store loaded lists in the library's globals, such as randomstrings and
    // replychats; this frees them and must come before the base class takes the fake engine down.
    BotFreeChatFiles();
    bot_developer = 0;
    BotlibTest::TearDown();
  }
  // Puts a fixture below the fake game's "botfiles" folder as `as`.
  void Install(const std::string &fixture, const std::string &as) {
    WriteFile("botfiles/" + as, ReadFixture(fixture));
  }
  // Reads one message from a text; the stored form, or "FAIL".
  std::string Message(const std::string &text) {
    pc_source_t *source = LoadSourceMemory(text.data(), static_cast<int>(text.size()), "message");
    char buffer[MAX_CHAT_MESSAGE_SIZE];
    int ok = BotLoadChatMessage(source, buffer);
    // The message has been copied into buffer by now, so the source can go whether or not the read
    // succeeded.
    FreeSource(source);
    // The buffer is looked at only after a success, as a failed read need not leave a finished
    // text in it.
    return ok ? Readable(buffer) : "FAIL";
  }
};

TEST_F(ChatFilesTest, SynonymsKeepFileOrderAndContexts) {
  Install("syn.c", "syn.c");
  Install("contexts.h", "contexts.h");
  // Both files had to be installed first: the expected contexts depend on contexts.h as well as on
  // syn.c.
  synonym_group_t *g = BotLoadSynonyms("syn.c");
  EXPECT_EQ(TakePrints(), "1:loaded syn.c\n");
  ASSERT_NE(g, nullptr);
  // Opened 1, opened 2 inside it: 3. Closing 2 leaves 1.
  EXPECT_EQ(g->context, 3u);
  // The total is the sum of the weights of the group's words.
  EXPECT_FLOAT_EQ(g->total_weight, 2);
  EXPECT_STREQ(g->first_word->text, "hi");
  EXPECT_STREQ(g->first_word->next->text, "hello");
  g = g->next;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->context, 1u);
  EXPECT_FLOAT_EQ(g->total_weight, 3);
  EXPECT_STREQ(g->first_word->text, "good game");
  EXPECT_FLOAT_EQ(g->first_word->next->weight, 2);
  g = g->next;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->context, 4u);
  EXPECT_STREQ(g->first_word->next->next->text, "hehe");
  EXPECT_EQ(g->next, nullptr);
  // Two passes, one block.
  EXPECT_EQ(LiveHunkBlocks(), 1);
  // The groups and words live in the single hunk block, so nothing else may remain allocated once
  // the source is closed.
  EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(ChatFilesTest, ClosingALevelClearsItsBits) {
  // The inner level repeats bit 1: closing it clears bit 1 although the
  // outer level set it too.
  WriteFile("botfiles/syn.c", "1 { 1 { } [(\"a\", 1), (\"b\", 1)] }\n3 { 2 { } [(\"c\", 1), (\"d\", 1)] }\n");
  synonym_group_t *g = BotLoadSynonyms("syn.c");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->context, 0u);
  // Opening 3 and then 2 gives 3, as bit 2 is already set; closing the inner level takes bit 2
  // away and leaves 1.
  EXPECT_EQ(g->next->context, 1u);
}

TEST_F(ChatFilesTest, RandomStringsKeepItemsInReverseOrder) {
  Install("rnd.c", "rnd.c");
  random_string_group_t *g = BotLoadRandomStrings("rnd.c");
  EXPECT_EQ(TakePrints(), "1:loaded rnd.c\n");
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->name, "food");
  // The count has to agree with the length of the item list, because RandomString uses it as the
  // range of its draw.
  EXPECT_EQ(g->count, 2);
  EXPECT_STREQ(g->first_item->text, "cake");
  EXPECT_STREQ(g->first_item->next->text, "pie");
  g = g->next;
  EXPECT_STREQ(g->name, "greeting");
  EXPECT_STREQ(g->first_item->text, "hi there");
  EXPECT_EQ(Readable(g->first_item->next->text), "hello <v0>, nice <rplace>");
  std::vector<std::string> names;
  // Starts at the second set, as g has already moved past "food". Two sets may share a name: both
  // "twice" entries stay separate, and a set without items is kept with count 0.
  for (; g; g = g->next) names.push_back(std::string(g->name) + "/" + std::to_string(g->count));
  EXPECT_EQ(names, (std::vector<std::string>{"greeting/2", "place/1", "empty/0", "twice/0", "twice/1", "self/1"}));
  EXPECT_EQ(LiveHunkBlocks(), 1);
}

TEST_F(ChatFilesTest, RandomStringDrawsOncePerNamedSet) {
  Install("rnd.c", "rnd.c");
  // RandomString searches this global list. TearDown frees it.
  randomstrings = BotLoadRandomStrings("rnd.c");
  // Item rand() % count of the stored (reverse) list.
  srand(7);
  // Looks at the first draw and then seeds again, so RandomString gets the same number.
  int first = rand();
  srand(7);
  // Index 0 is "cake", the head of the stored list, and index 1 is "pie"; an odd draw therefore
  // gives "pie".
  EXPECT_STREQ(RandomString("food"), first % 2 ? "pie" : "cake");
  // The empty set of the same name draws too but is never chosen: two
  // draws, so the next one is the third of the sequence.
  srand(7);
  rand();
  rand();
  int third = rand();
  srand(7);
  EXPECT_STREQ(RandomString("twice"), "second set");
  // The sequence continues with its third number only if the call above made exactly two draws.
  // Other code sharing rand() would see a different sequence if that count changed.
  EXPECT_EQ(rand(), third);
  // Only empty sets: an empty text. No set at all: none.
  EXPECT_STREQ(RandomString("empty"), "");
  EXPECT_EQ(RandomString("missing"), nullptr);
  // Set names are compared with regard to case, so "FOOD" does not find "food".
  EXPECT_EQ(RandomString("FOOD"), nullptr);
}

TEST_F(ChatFilesTest, MatchTemplatesKeepFileOrder) {
  Install("match.c", "match.c");
  match_template_t *t = BotLoadMatchTemplates("match.c");
  EXPECT_EQ(TakePrints(), "1:loaded match.c\n");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->context, 1u);
  // Type and subtype are the two numbers in the parentheses after the pieces, in that order.
  EXPECT_EQ(t->type, 10);
  EXPECT_EQ(t->subtype, 1);
  match_piece_t *p = t->pieces;
  EXPECT_EQ(p->kind, MATCH_PIECE_VARIABLE);
  EXPECT_EQ(p->variable, 0);
  p = p->next;
  EXPECT_EQ(p->kind, MATCH_PIECE_STRING);
  EXPECT_STREQ(p->first_alternative->text, " says ");
  // The fixed text stands between variables 0 and 1; two variables with nothing between them would
  // be refused.
  EXPECT_EQ(p->next->variable, 1);
  t = t->next->next;
  EXPECT_EQ(t->type, 12);
  EXPECT_STREQ(t->pieces->first_alternative->text, "hi");
  EXPECT_STREQ(t->pieces->first_alternative->next->text, "hey");
  t = t->next;
  EXPECT_EQ(t->context, 2u);
  EXPECT_EQ(t->type, 20);
  EXPECT_EQ(t->next, nullptr);
}

TEST_F(ChatFilesTest, MatchFileMayEndInsideABlock) {
  WriteFile("botfiles/match.c", "1 { \"a\" = (1, 2);\n");
  // The block is still open when the file ends, and the template is accepted all the same. The
  // synonym reader is stricter: there a missing brace is an error.
  match_template_t *t = BotLoadMatchTemplates("match.c");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->subtype, 2);
}

TEST_F(ChatFilesTest, MatchPiecesSeparatingVariables) {
  // A string separates two variables only if none of its alternatives is empty, so "" | "a"
  // between 0 and 1 counts as adjacent, while an empty string before the first variable is fine.
  // Variables run from 0 to 7: 7 is accepted and 8 is refused.
  struct {
    const char *text;
    const char *prints;  // empty: accepted
  } cases[] = {
      {"0, \"a\", 1 =", ""},
      {"0, \"\" | \"a\", 1 =", "3:file pieces, line 1: not allowed to have adjacent variables\n\n"},
      {"0, 1 =", "3:file pieces, line 1: not allowed to have adjacent variables\n\n"},
      {"\"\", 0 =", ""},
      {"7 =", ""},
      {"8 =", "3:file pieces, line 1: can't have more than 8 match variables\n\n"},
      {"0.5 =", "3:file pieces, line 1: invalid token 0.5\n\n"},
  };
  for (const auto &c : cases) {
    std::string text = c.text;
    pc_source_t *source = LoadSourceMemory(text.data(), static_cast<int>(text.size()), "pieces");
    match_piece_t *pieces = BotLoadMatchPieces(source, "=");
    // On failure the reader has already disposed of the source, so freeing it here as well would
    // free it twice. This differs from BotLoadChatMessage, whose caller frees the source in both
    // cases.
    if (pieces) FreeSource(source);
    // Expected prints that are empty mean that the pieces must be accepted, so one column decides
    // both checks.
    EXPECT_EQ(pieces != nullptr, !c.prints[0]) << c.text;
    EXPECT_EQ(TakePrints(), c.prints) << c.text;
  }
}

TEST_F(ChatFilesTest, ReplyRulesKeysAndLinesInReverseOrder) {
  Install("rchat.c", "rchat.c");
  reply_rule_t *r = BotLoadReplyChat("rchat.c");
  EXPECT_EQ(TakePrints(), "1:loaded rchat.c\n");
  ASSERT_NE(r, nullptr);
  // The last rule first.
  EXPECT_FLOAT_EQ(r->priority, 2.5f);
  EXPECT_EQ(r->keys->flags, REPLY_KEY_VARIABLES);
  EXPECT_EQ(r->keys->pieces->next->kind, MATCH_PIECE_STRING);
  EXPECT_EQ(Readable(r->lines->text), "<rgreeting>");
  r = r->next;
  EXPECT_FLOAT_EQ(r->priority, 3);
  std::vector<int> flags;
  // Collects the keys in stored order, which is the reverse of the file's.
  for (reply_key_t *k = r->keys; k; k = k->next) flags.push_back(k->flags);
  EXPECT_EQ(flags, (std::vector<int>{REPLY_KEY_GENDERLESS, REPLY_KEY_MALE, REPLY_KEY_FEMALE, REPLY_KEY_BOT_NAMES}));
  // The names of a bot-name key are kept in one text, joined by a single backslash.
  EXPECT_STREQ(r->keys->next->next->next->text, "Bob\\Alice");
  EXPECT_EQ(r->line_count, 2);
  EXPECT_STREQ(r->lines->text, "second line");
  EXPECT_STREQ(r->lines->next->text, "two names");
  r = r->next;
  EXPECT_FLOAT_EQ(r->priority, 5);
  ASSERT_NE(r->keys, nullptr);
  // The flags combine a prefix with a kind of key, here a negated string, so one key can carry two
  // bits.
  EXPECT_EQ(r->keys->flags, REPLY_KEY_NOT | REPLY_KEY_STRING);
  EXPECT_STREQ(r->keys->text, "bye");
  EXPECT_EQ(r->keys->next->flags, REPLY_KEY_STRING);
  EXPECT_EQ(r->keys->next->next->flags, REPLY_KEY_AND | REPLY_KEY_NAME);
  EXPECT_EQ(r->keys->next->next->next, nullptr);
  EXPECT_EQ(r->line_count, 1);
  EXPECT_EQ(Readable(r->lines->text), "hi <v0>!");
  EXPECT_FLOAT_EQ(r->lines->time, -40);
  EXPECT_EQ(r->next, nullptr);
}

TEST_F(ChatFilesTest, EmptyReplyFileAndNoChat) {
  WriteFile("botfiles/rchat.c", "// nothing\n");
  // A file without rules gives null like a failed load does; the prints tell the two apart, as
  // here the file is reported as loaded.
  EXPECT_EQ(BotLoadReplyChat("rchat.c"), nullptr);
  EXPECT_EQ(TakePrints(), "1:loaded rchat.c\n1:no rchats\n");
  // With "nochat" set the reply file is not even opened.
  Install("syn.c", "syn.c");
  Install("contexts.h", "contexts.h");
  Install("rnd.c", "rnd.c");
  Install("match.c", "match.c");
  Install("rchat.c", "rchat.c");
  LibVarSet("nochat", "1");
  // The reply file is installed and readable, so its absence from the prints comes from "nochat"
  // alone.
  BotLoadChatFiles();
  EXPECT_EQ(TakePrints(), "1:loaded syn.c\n1:loaded rnd.c\n1:loaded match.c\n");
  EXPECT_NE(synonyms, nullptr);
  EXPECT_NE(randomstrings, nullptr);
  EXPECT_NE(matchtemplates, nullptr);
  EXPECT_EQ(replychats, nullptr);
  // Gives back the first set of lists before the second load assigns the globals again.
  BotFreeChatFiles();
  LibVarSet("nochat", "0");
  LibVarSet("rchatfile", "other.c");
  BotLoadChatFiles();
  // The variable "rchatfile" names the reply file. One missing file does not stop the others from
  // loading.
  EXPECT_EQ(TakePrints(), "1:loaded syn.c\n1:loaded rnd.c\n1:loaded match.c\n3:counldn't load other.c\n");
  EXPECT_EQ(replychats, nullptr);
}

TEST_F(ChatFilesTest, MessageComponentsAndLimits) {
  const std::string s149(149, 'a');
  const std::string s143(143, 'a');
  const std::string s144(144, 'a');
  const std::string s140(140, 'a');
  // A stored message has 150 bytes with its terminator, so 149 characters fit. A reference needs 7
  // free bytes: 143 + 7 is 150 and passes, 144 + 7 does not. A random name also needs its length
  // plus 3 and the terminator: 140 + 6 + 3 + 1 is 150, and one more letter fails. Strings side by
  // side are joined, but a number after a string needs a comma.
  struct {
    std::string text;
    std::string stored;  // or FAIL
  } cases[] = {
      {"\"one \", 0, \" two\";", "one <v0> two"},
      {"\"x\", name, 12;", "x<rname><v12>"},
      {"\"" + s149 + "\";", s149},
      {"\"" + s149 + "\", \"b\";", "FAIL"},
      // A variable reference needs room for 7 bytes.
      {"\"" + s143 + "\", 1;", s143 + "<v1>"},
      {"\"" + s144 + "\", 1;", "FAIL"},
      // A long number must fit in full.
      {"\"" + s140 + "\", 1234567;", "FAIL"},
      // A random reference: room for 7, and for name + 3.
      {"\"" + s143 + "\", abc;", s143 + "<rabc>"},
      {"\"" + s144 + "\", abc;", "FAIL"},
      {"\"" + s140 + "\", abcdef;", s140 + "<rabcdef>"},
      {"\"" + s140 + "\", abcdefg;", "FAIL"},
      {"\"x\", 1.5;", "FAIL"},
      {"\"x\" ;", "x"},
      {"\"x\" \"y\";", "xy"},
      {"\"x\" 1;", "FAIL"},
  };
  for (const auto &c : cases) EXPECT_EQ(Message(c.text), c.stored) << c.text;
  TakePrints();
}

// Every error fixture: its loader, its message, nothing kept.
TEST_F(ChatFilesTest, EveryErrorFileGivesItsMessage) {
  // The readers return different list types, so the table names the reader and the switch stores
  // each result as a plain pointer to compare with null.
  enum Loader { SYN, RND, MATCH, RCHAT };
  struct {
    const char *file;
    Loader loader;
    const char *message;
  } cases[] = {
      {"syn_unexpected.c", SYN, "unexpected ;"},
      {"syn_levels.c", SYN, "more than 32 context levels"},
      {"syn_too_many_close.c", SYN, "too many }"},
      {"syn_missing_close.c", SYN, "missing }"},
      {"syn_empty_string.c", SYN, "empty string"},
      {"syn_one_entry.c", SYN, "synonym must have at least two entries\n"},
      {"rnd_unknown.c", RND, "unknown random \"quoted\""},
      {"rnd_component.c", RND, "unknown message component 1.5\n"},
      {"rnd_too_long.c", RND, "chat message too long\n"},
      {"rnd_escape.c", RND, "chat message holds an escape byte\n"},
      {"match_integer.c", MATCH, "expected integer, found context\n"},
      {"match_adjacent.c", MATCH, "not allowed to have adjacent variables\n"},
      {"match_variables.c", MATCH, "can't have more than 8 match variables\n"},
      {"match_invalid.c", MATCH, "invalid token word\n"},
      {"rchat_bracket.c", RCHAT, "expected [, found \"hello\""},
      {"rchat_key.c", RCHAT, "unknown reply key nobody"},
      {"rchat_no_keys.c", RCHAT, "unknown reply key ]"},
  };
  for (const auto &c : cases) {
    Install(std::string("errors/") + c.file, c.file);
    const void *result = nullptr;
    switch (c.loader) {
      case SYN: result = BotLoadSynonyms(c.file); break;
      case RND: result = BotLoadRandomStrings(c.file); break;
      case MATCH: result = BotLoadMatchTemplates(c.file); break;
      case RCHAT: result = BotLoadReplyChat(c.file); break;
    }
    EXPECT_EQ(result, nullptr) << c.file;
    std::string prints = TakePrints();
    // A search with rfind at position 0 is a test for the start of the text: the error must be the
    // first thing printed, with the file's name and a line number.
    EXPECT_EQ(prints.rfind("3:file " + std::string(c.file) + ", line ", 0), 0u) << c.file << ": " << prints;
    // The newline is added to the message, so those in the table that end in one themselves are
    // followed by an empty line.
    EXPECT_NE(prints.find(std::string(": ") + c.message + "\n"), std::string::npos) << c.file << ": " << prints;
    EXPECT_EQ(prints.find("loaded"), std::string::npos) << c.file;
    // A reader that gives up must still free its source and close the file.
    EXPECT_EQ(LiveBlocks(), 0) << c.file;
    EXPECT_EQ(OpenFiles(), 0) << c.file;
  }
}

// A file that grows between the two passes does not overrun the block the
// first pass sized.
int (*realOpen)(const char *, int *, int);
std::string grownPath, grownText;
int opens;
int OpenAndGrow(const char *path, int *handle, int mode) {
  // Each pass opens the file once, so the second open is the start of the second pass. The file is
  // rewritten and closed before the real open, so that pass reads the longer text while the block
  // has the size of the shorter one.
  if (++opens == 2) {
    FILE *f = fopen(grownPath.c_str(), "wb");
    fwrite(grownText.data(), 1, grownText.size(), f);
    fclose(f);
  }
  return realOpen(path, handle, mode);
}

TEST_F(ChatFilesTest, FileChangedBetweenPasses) {
  struct {
    const char *file, *before, *after;
  } cases[] = {
      {"syn.c", "1 { [(\"a\", 1), (\"b\", 1)] }", "1 { [(\"a\", 1), (\"b\", 1), (\"longer word\", 1)] }"},
      {"rnd.c", "a = { \"x\"; }", "a = { \"x\"; \"y\"; }"},
  };
  for (const auto &c : cases) {
    WriteFile(std::string("botfiles/") + c.file, c.before);
    realOpen = botimport.FS_FOpenFileByMode;
    // Replaces the engine's open function only for the one load; it is put back before the checks.
    botimport.FS_FOpenFileByMode = OpenAndGrow;
    grownPath = GameDir() + "/botfiles/" + c.file;
    grownText = c.after;
    opens = 0;
    // The two readers return unrelated pointer types, so one side is cast to give the conditional
    // a common type.
    const void *result =
        std::string(c.file) == "syn.c" ? static_cast<const void *>(BotLoadSynonyms(c.file)) : BotLoadRandomStrings(c.file);
    botimport.FS_FOpenFileByMode = realOpen;
    // Confirms that the growth happened: with fewer opens the file would not have changed and the
    // test would prove nothing.
    EXPECT_EQ(opens, 2);
    // The second pass notices that the text no longer fits the measured size and gives the whole
    // result up instead of keeping the part that fitted.
    EXPECT_EQ(result, nullptr) << c.file;
    std::string prints = TakePrints();
    EXPECT_NE(prints.find(": file changed while it was read\n"), std::string::npos) << prints;
    EXPECT_EQ(prints.find("loaded"), std::string::npos) << prints;
  }
}

TEST_F(ChatFilesTest, MissingFile) {
  EXPECT_EQ(BotLoadSynonyms("syn.c"), nullptr);
  EXPECT_EQ(BotLoadMatchTemplates("match.c"), nullptr);
  // A missing file prints this one line, without the file and line prefix that errors inside a
  // file carry.
  EXPECT_EQ(TakePrints(), "3:counldn't load syn.c\n3:counldn't load match.c\n");
}

TEST_F(ChatFilesTest, ConsistencyCheckReportsEachMissingNameOnce) {
  Install("rnd.c", "rnd.c");
  // The random strings must be loaded before the replies, since the check looks up each referenced
  // name in them. "food" exists there and is therefore not reported.
  randomstrings = BotLoadRandomStrings("rnd.c");
  WriteFile("botfiles/rchat.c",
            "[\"a\"] = 1 { \"x\", nowhere, food; \"y\", nowhere; 3, \"z\", elsewhere; }\n");
  // The check of the reply messages depends on this flag, and its findings go to the log, which
  // has to be switched on and opened before the load.
  bot_developer = 1;
  TakePrints();
  LibVarSet("log", "1");
  std::string logpath = GameDir() + "/botlib.log";
  Log_Open(logpath.c_str());
  // Counted with the log already open and before the load, so the later comparison covers only
  // what the reply file and its check allocate.
  int blocks = LiveBlocks();
  replychats = BotLoadReplyChat("rchat.c");
  // Closes the log so that its text is complete before the file is read back.
  Log_Close();
  EXPECT_NE(replychats, nullptr);
  std::ifstream in(logpath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  // "elsewhere" comes first although it is last in the file, because the lines are stored in
  // reverse order. "nowhere" is used by two lines but reported once.
  EXPECT_EQ(s.str(),
            "elsewhere = {\"elsewhere\"} //MISSING RANDOM\r\n"
            "nowhere = {\"nowhere\"} //MISSING RANDOM\r\n");
  // The list of reported names is given back.
  EXPECT_EQ(LiveBlocks(), blocks);
  // An escape other than v or r.
  TakePrints();
  // The hex escape ends before the second x, so the message is three bytes: a, the escape byte and
  // x. The name list starts as null and stays null, as a bad escape adds no name.
  chat_name_list_t *list = BotCheckChatMessageIntegrety("a\x01x", nullptr);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(TakePrints(), "4:BotCheckChatMessageIntegrety: message \"a\x01x\" invalid escape char\n");
}

}  // namespace
