// Chat states through the library's set-up: handles, the console message
// queue and heap, initial chat files (blocks of one name, errors, the
// cache), the choice of initial lines and their reuse time, reply rules
// (keys, priorities, lines in use, variables) and saying the composed line.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "botlib/ai/chat_states.h"
#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib_fixture.h"

namespace {

const std::string kChatFixtures = std::string(OV_SOURCE_DIR) + "/tools/fixtures/botfiles/chat/";

std::vector<std::string> commands;
void FakeClientCommand(int client, const char *command) {
  commands.push_back(std::to_string(client) + ":" + command);
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class ChatStatesTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    for (const char *name : {"syn.c", "contexts.h", "rnd.c", "match.c", "rchat.c", "ichat.c",
                             "errors/ichat_unknown.c", "errors/ichat_type.c", "errors/ichat_message.c"}) {
      std::ifstream in(kChatFixtures + name, std::ios::binary);
      ASSERT_TRUE(in.good()) << name;
      std::stringstream s;
      s << in.rdbuf();
      WriteFile(std::string("botfiles/") + name, s.str());
    }
    botimport.BotClientCommand = FakeClientCommand;
    commands.clear();
  }
  void TearDown() override {
    if (table) table->BotLibShutdown();
    TakePrints();
    EXPECT_EQ(LiveBlocks(), 0) << "blocks left after the shutdown";
    BotlibTest::TearDown();
  }
  // Sets the library up; the reply rules are `rchat` when given. Library
  // variables given as name/value pairs are set first.
  void Start(const std::string &rchat = "", std::vector<std::pair<const char *, const char *>> vars = {}) {
    if (!rchat.empty()) WriteFile("botfiles/replies.c", rchat);
    const bot_import_table_t fake = botimport;
    table = GetBotLibAPI(BOTLIB_API_VERSION, &fake);
    ASSERT_NE(table, nullptr);
    table->BotLibVarSet("maxclients", "4");
    if (!rchat.empty()) table->BotLibVarSet("rchatfile", "replies.c");
    for (auto &v : vars) table->BotLibVarSet(v.first, v.second);
    ASSERT_EQ(table->BotLibSetup(0), BOTLIB_ERR_NONE);
    TakePrints();
  }
  void Now(float time) { table->BotLibStartFrame(time); }
  // A state with the tester chat, its name and gender.
  int Bot(const char *name = "Zed", int gender = CHAT_GENDER_MALE) {
    int cs = BotAllocChatState();
    EXPECT_GT(cs, 0);
    EXPECT_EQ(BotLoadChatFile(cs, "ichat.c", "tester"), BOTLIB_ERR_NONE);
    BotSetChatName(cs, name);
    BotSetChatGender(cs, gender);
    return cs;
  }
  std::string Take(int cs) {
    char buf[MAX_COMPOSED_MESSAGE_SIZE] = "untouched";
    BotGetChatMessage(cs, buf, sizeof(buf));
    return buf;
  }
  std::string Reply(int cs, const char *message, const char *var0 = nullptr) {
    if (!BotReplyChat(cs, message, 0, 0, var0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
      return "NONE";
    }
    return Take(cs);
  }
  bot_export_table_t *table = nullptr;
};

TEST_F(ChatStatesTest, HandlesAreTheLowestFreeAndBadOnesAreReported) {
  Start();
  std::vector<int> handles;
  for (int i = 0; i < MAX_CHATSTATES; i++) handles.push_back(BotAllocChatState());
  EXPECT_EQ(handles.front(), 1);
  EXPECT_EQ(handles.back(), 64);
  EXPECT_EQ(BotAllocChatState(), 0);
  BotFreeChatState(3);
  EXPECT_EQ(BotAllocChatState(), 3);
  BotFreeChatState(7);
  TakePrints();

  // Every entry point checks its handle first and then does nothing.
  struct {
    int handle;
    const char *message;
  } bad[] = {{0, "4:chat state handle 0 out of range\n"},
             {65, "4:chat state handle 65 out of range\n"},
             {7, "4:invalid chat state 7\n"}};
  for (const auto &b : bad) {
    char buf[8] = "keep";
    console_message_t cm;
    memset(&cm, 0x5a, sizeof(cm));
    EXPECT_EQ(BotNumConsoleMessages(b.handle), 0);
    EXPECT_EQ(BotNextConsoleMessage(b.handle, &cm), 0);
    EXPECT_EQ(cm.handle, 0x5a5a5a5a);
    EXPECT_EQ(BotLoadChatFile(b.handle, "ichat.c", "tester"), BOTLIB_ERR_CANNOT_LOAD_CHAT);
    EXPECT_EQ(BotReplyChat(b.handle, "hello", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    BotGetChatMessage(b.handle, buf, sizeof(buf));
    EXPECT_STREQ(buf, "keep");
    std::string prints = TakePrints();
    std::string expected;
    for (int i = 0; i < 5; i++) expected += b.message;
    EXPECT_EQ(prints, expected) << b.handle;
  }
}

TEST_F(ChatStatesTest, ConsoleMessageQueue) {
  Start();
  const int cs = BotAllocChatState();
  Now(3.5f);
  std::string longtext(200, 'x');
  BotQueueConsoleMessage(cs, 7, "first");
  BotQueueConsoleMessage(cs, 8, "second");
  BotQueueConsoleMessage(cs, 9, longtext.c_str());
  EXPECT_EQ(BotNumConsoleMessages(cs), 3);

  console_message_t cm;
  memset(&cm, 0x5a, sizeof(cm));
  EXPECT_EQ(BotNextConsoleMessage(cs, &cm), 1);
  EXPECT_EQ(BotNextConsoleMessage(cs, &cm), 1);
  EXPECT_EQ(cm.handle, 1);
  EXPECT_EQ(cm.type, 7);
  EXPECT_EQ(cm.time, 3.5f);
  EXPECT_STREQ(cm.text, "first");
  EXPECT_EQ(cm.text[151], 0);
  EXPECT_EQ(cm.prev, nullptr);
  EXPECT_EQ(cm.next, nullptr);

  BotRemoveConsoleMessage(cs, 1);
  EXPECT_EQ(BotNextConsoleMessage(cs, &cm), 2);
  BotRemoveConsoleMessage(cs, 3);  // the last one
  BotRemoveConsoleMessage(cs, 99);  // none
  EXPECT_EQ(BotNumConsoleMessages(cs), 1);
  BotQueueConsoleMessage(cs, 0, longtext.c_str());
  BotRemoveConsoleMessage(cs, 2);
  EXPECT_EQ(BotNextConsoleMessage(cs, &cm), 4);
  EXPECT_EQ(std::string(cm.text), std::string(150, 'x'));

  // Handles count to 8192 per state and start again at 1.
  for (int i = 0; i < 8188; i++) {
    BotQueueConsoleMessage(cs, 0, "again");
    BotRemoveConsoleMessage(cs, BotNextConsoleMessage(cs, nullptr));
  }
  EXPECT_EQ(BotNextConsoleMessage(cs, &cm), 8192);
  BotQueueConsoleMessage(cs, 0, "wrapped");
  BotRemoveConsoleMessage(cs, 8192);
  EXPECT_EQ(BotNextConsoleMessage(cs, &cm), 1);
  EXPECT_STREQ(cm.text, "wrapped");
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(ChatStatesTest, HeapSizeAndItsExhaustion) {
  struct {
    const char *value;
    int records;
    const char *prints;
  } cases[] = {
      {"2", 2, ""},
      {"0", 2, "2:max_messages 0 out of range [2, 16384], using 2\n"},
      {"99999999", 16384, "2:max_messages 99999999 out of range [2, 16384], using 16384\n"},
  };
  for (const auto &c : cases) {
    const bot_import_table_t fake = botimport;
    table = GetBotLibAPI(BOTLIB_API_VERSION, &fake);
    table->BotLibVarSet("max_messages", c.value);
    ASSERT_EQ(table->BotLibSetup(0), BOTLIB_ERR_NONE);
    EXPECT_TRUE(Contains(TakePrints(), c.prints)) << c.value;
    EXPECT_EQ(BotFreeConsoleMessageCount(), c.records) << c.value;
    table->BotLibShutdown();
    table = nullptr;
  }

  Start("", {{"max_messages", "2"}});
  const int a = BotAllocChatState(), b = BotAllocChatState();
  BotQueueConsoleMessage(a, 0, "one");
  BotQueueConsoleMessage(b, 0, "two");
  BotQueueConsoleMessage(a, 0, "three");
  EXPECT_EQ(TakePrints(), "3:empty console message heap\n");
  EXPECT_EQ(BotNumConsoleMessages(a), 1);
  // Releasing a state gives its messages back.
  BotFreeChatState(b);
  BotQueueConsoleMessage(a, 0, "four");
  EXPECT_EQ(BotNumConsoleMessages(a), 2);
  EXPECT_EQ(TakePrints(), "");

  // A second set-up builds a new heap: the old queues go with the old one.
  ASSERT_EQ(table->BotLibSetup(0), BOTLIB_ERR_NONE);
  EXPECT_EQ(BotNumConsoleMessages(a), 0);
  EXPECT_EQ(BotNextConsoleMessage(a, nullptr), 0);
  EXPECT_EQ(BotFreeConsoleMessageCount(), 2);
  BotQueueConsoleMessage(a, 0, "five");
  EXPECT_EQ(BotNumConsoleMessages(a), 1);
}

TEST_F(ChatStatesTest, InitialChatBlocksOfOneNameContribute) {
  Start();
  const int cs = Bot();
  EXPECT_EQ(BotNumInitialChats(cs, "GREETING"), 1);
  EXPECT_EQ(BotNumInitialChats(cs, "pair"), 2);
  EXPECT_EQ(BotNumInitialChats(cs, "death"), 1);
  EXPECT_EQ(BotNumInitialChats(cs, "unknown"), 0);
  // The later block's type comes first.
  BotInitialChat(cs, "taunt", 0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(Take(cs), "shadowed");
  const int empty = BotAllocChatState();
  EXPECT_EQ(BotNumInitialChats(empty, "greeting"), 0);
  BotInitialChat(empty, "greeting", 0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(BotChatLength(empty), 0);
  EXPECT_EQ(TakePrints(), "");

  table->BotLibVarSet("bot_testichat", "1");
  EXPECT_EQ(BotNumInitialChats(cs, "Pair"), 2);
  EXPECT_EQ(TakePrints(), "1:Pair has 2 chat lines\n1:-------------------\n");
}

TEST_F(ChatStatesTest, InitialChatLoadErrorsLeaveNothing) {
  Start();
  const int cs = BotAllocChatState();
  const std::string longname(64, 'n');
  struct {
    const char *file;
    std::string chat;
    const char *message;
  } cases[] = {
      {"errors/ichat_unknown.c", "tester", "3:file errors/ichat_unknown.c, line 3: unknown definition talk\n"},
      {"errors/ichat_type.c", "tester", "3:file errors/ichat_type.c, line 2: expected type found kind\n"},
      {"errors/ichat_message.c", "tester", "unknown message component 2.5\n"},
      {"ichat.c", "nobody", "3:couldn't find chat nobody in ichat.c\n"},
      {"missing.c", "tester", "3:counldn't load missing.c\n"},
      {"ichat.c", longname, "3:chat name too long in ichat.c\n"},
  };
  const int before = LiveBlocks();
  for (const auto &c : cases) {
    ASSERT_EQ(BotLoadChatFile(cs, "ichat.c", "tester"), BOTLIB_ERR_NONE);
    TakePrints();
    EXPECT_EQ(BotLoadChatFile(cs, c.file, c.chat.c_str()), BOTLIB_ERR_CANNOT_LOAD_CHAT) << c.file;
    const std::string prints = TakePrints();
    EXPECT_TRUE(Contains(prints, c.message)) << prints;
    if (c.chat.size() < 64) {
      EXPECT_TRUE(Contains(prints, "4:couldn't load chat " + c.chat + " from " + c.file + "\n")) << prints;
    }
    // The state lost its chat; only the cached tester chat is held.
    EXPECT_EQ(BotChatStateRecord(cs)->chat, nullptr);
    EXPECT_EQ(BotNumInitialChats(cs, "pair"), 0);
    EXPECT_EQ(LiveBlocks(), before + 1) << c.file;
  }
  // A 63-character name is a name like any other.
  EXPECT_EQ(BotLoadChatFile(cs, "ichat.c", std::string(63, 'n').c_str()), BOTLIB_ERR_CANNOT_LOAD_CHAT);
  EXPECT_TRUE(Contains(TakePrints(), "couldn't find chat nnn"));
}

TEST_F(ChatStatesTest, InitialChatCacheAndPrivateCopies) {
  Start();
  const int a = BotAllocChatState(), b = BotAllocChatState(), c = BotAllocChatState();
  ASSERT_EQ(BotLoadChatFile(a, "ichat.c", "tester"), BOTLIB_ERR_NONE);
  const int blocks = LiveBlocks();
  // Exact keys: the same file and name share; another spelling reads again.
  ASSERT_EQ(BotLoadChatFile(b, "ichat.c", "tester"), BOTLIB_ERR_NONE);
  EXPECT_EQ(LiveBlocks(), blocks);
  EXPECT_EQ(BotChatStateRecord(a)->chat, BotChatStateRecord(b)->chat);
  ASSERT_EQ(BotLoadChatFile(c, "ichat.c", "Tester"), BOTLIB_ERR_NONE);
  EXPECT_NE(BotChatStateRecord(c)->chat, BotChatStateRecord(a)->chat);
  EXPECT_EQ(LiveBlocks(), blocks + 1);
  // Releasing a sharer keeps the chat for the others.
  BotFreeChatState(a);
  EXPECT_EQ(BotNumInitialChats(b, "pair"), 2);

  // Private copies, released by their owner, also after the variable went
  // back to 0; a cached chat is never released by a state.
  table->BotLibVarSet("bot_reloadcharacters", "1");
  const int d = BotAllocChatState();
  const int withoutd = LiveBlocks();
  ASSERT_EQ(BotLoadChatFile(d, "ichat.c", "tester"), BOTLIB_ERR_NONE);
  EXPECT_NE(BotChatStateRecord(d)->chat, BotChatStateRecord(b)->chat);
  EXPECT_EQ(LiveBlocks(), withoutd + 1);
  BotFreeChatState(b);
  table->BotLibVarSet("bot_reloadcharacters", "0");
  BotFreeChatState(d);
  EXPECT_EQ(LiveBlocks(), withoutd - 2);
  EXPECT_EQ(BotNumInitialChats(c, "pair"), 2);
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(ChatStatesTest, InitialLinesAreNotReusedForTwentySeconds) {
  Start();
  const int cs = Bot();
  std::set<std::string> seen;
  std::vector<std::string> order;
  srand(11);
  for (int i = 0; i < 2; i++) {
    Now(static_cast<float>(i));
    BotInitialChat(cs, "pair", 0, 0, 0, 0, 0, 0, 0, 0, 0);
    order.push_back(Take(cs));
    seen.insert(order.back());
  }
  EXPECT_EQ(seen, (std::set<std::string>{"A", "B"}));
  std::vector<float> times;
  initial_chat_type_t *t = BotChatStateRecord(cs)->chat->types;
  while (strcmp(t->name, "pair")) t = t->next;
  for (chat_line_t *line = t->lines; line; line = line->next) times.push_back(line->time);
  std::sort(times.begin(), times.end());
  EXPECT_EQ(times, (std::vector<float>{20, 21}));

  // Both in use: the first used (smallest time), times unchanged.
  Now(10);
  BotInitialChat(cs, "pair", 0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(Take(cs), order[0]);
  times.clear();
  for (chat_line_t *line = t->lines; line; line = line->next) times.push_back(line->time);
  std::sort(times.begin(), times.end());
  EXPECT_EQ(times, (std::vector<float>{20, 21}));
  Now(20);
  BotInitialChat(cs, "pair", 0, 0, 0, 0, 0, 0, 0, 0, 0);
  Take(cs);
  int renewed = 0;
  for (chat_line_t *line = t->lines; line; line = line->next) renewed += line->time == 40;
  EXPECT_EQ(renewed, 1);
}

TEST_F(ChatStatesTest, InitialChatExpandsVariablesAndRandomStrings) {
  Start();
  const int cs = Bot();
  BotInitialChat(cs, "greeting", 0, "Bob", 0, 0, 0, 0, 0, 0, 0);
  const int length = BotChatLength(cs);
  const std::string said = Take(cs);
  EXPECT_EQ(length, static_cast<int>(said.size()) + 1) << "the tilde is removed when taken";
  EXPECT_TRUE(said == "hello Bob, have some pie!" || said == "hello Bob, have some cake!") << said;
  EXPECT_EQ(BotChatLength(cs), 0);
  // A variable not given inserts nothing.
  BotInitialChat(cs, "death", 0, "Bob", 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(Take(cs), "ouch, ");

  // Room for size - 1 characters; a size of 0 or less writes nothing but
  // still takes the message.
  struct {
    int size;
    const char *out;
  } sizes[] = {{4, "ouc"}, {1, ""}, {0, "keep"}, {-5, "keep"}};
  for (const auto &s : sizes) {
    BotInitialChat(cs, "death", 0, 0, 0, 0, 0, 0, 0, 0, 0);
    char buf[8] = "keep";
    BotGetChatMessage(cs, buf, s.size);
    EXPECT_STREQ(buf, s.out) << s.size;
    EXPECT_EQ(BotChatLength(cs), 0);
  }
}

TEST_F(ChatStatesTest, EnterChatSaysToAllOrTheTeam) {
  Start();
  const int cs = Bot();
  struct {
    int sendto;
    const char *command;
  } cases[] = {{CHAT_ALL, "2:say hello Ann, have some "}, {CHAT_TEAM, "2:say_team hello Ann, have some "},
               {5, "2:say hello Ann, have some "}};
  for (const auto &c : cases) {
    Now(100.0f * static_cast<float>(c.sendto + 1));
    commands.clear();
    BotInitialChat(cs, "greeting", 0, "Ann", 0, 0, 0, 0, 0, 0, 0);
    BotEnterChat(cs, 2, c.sendto);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].rfind(c.command, 0), 0u) << commands[0];
    EXPECT_EQ(commands[0].find('~'), std::string::npos);
    EXPECT_EQ(BotChatLength(cs), 0);
  }
  // Nothing composed: nothing said.
  commands.clear();
  BotEnterChat(cs, 2, CHAT_ALL);
  EXPECT_TRUE(commands.empty());
  // While testing initial chats the line is only printed.
  table->BotLibVarSet("bot_testichat", "1");
  BotInitialChat(cs, "death", 0, 0, "you", 0, 0, 0, 0, 0, 0);
  BotEnterChat(cs, 2, CHAT_ALL);
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(TakePrints(), "1:ouch, you\n");
}

TEST_F(ChatStatesTest, ReplyRuleChoice) {
  struct {
    const char *rules;
    const char *message;
    const char *answer;
    const char *name = "Zed";
  } cases[] = {
      // The best priority is kept as a whole number: 5.2 beats 5.7 that
      // comes before it in stored order (after it in the file).
      {"[\"a\"] = 5.2 { \"five two\"; } [\"a\"] = 5.7 { \"five seven\"; }", "a", "five two"},
      {"[\"a\"] = 5.7 { \"five seven\"; } [\"a\"] = 5.2 { \"five two\"; }", "a", "five seven"},
      {"[\"a\"] = 2 { \"two\"; } [\"a\"] = 1 { \"one\"; }", "a", "two"},
      {"[\"a\"] = 1 { \"one\"; } [\"a\"] = 2 { \"two\"; }", "a", "two"},
      {"[\"a\"] = 1 { \"earlier\"; } [\"a\"] = 1 { \"later\"; }", "a", "later"},
      {"[\"a\"] = 0 { \"zero\"; }", "a", "zero"},
      // NOT and AND keys only reject.
      {"[!\"bad\", \"good\"] = 1 { \"yes\"; }", "good one", "yes"},
      {"[!\"bad\", \"good\"] = 1 { \"yes\"; }", "good bad", "NONE"},
      {"[&\"good\"] = 1 { \"only and\"; }", "good", "NONE"},
      {"[&\"good\", \"one\"] = 1 { \"both\"; }", "good one", "both"},
      {"[&\"good\", \"one\"] = 1 { \"both\"; }", "one", "NONE"},
      // A string key is a whole word, ignoring case.
      {"[\"hi\"] = 1 { \"word\"; }", "oh HI there", "word"},
      {"[\"hi\"] = 1 { \"word\"; }", "this", "NONE"},
      // The name anywhere in the message, ignoring case; bot names list.
      {"[name] = 1 { \"named\"; }", "hey zedd", "named"},
      {"[name] = 1 { \"named\"; }", "hey you", "NONE"},
      {"[name] = 1 { \"named\"; }", "hey you", "named", ""},  // an empty name is in every message
      {"[<\"Bob\", \"Zed\">] = 1 { \"listed\"; }", "anything", "listed"},
      {"[<\"Bob\", \"Ann\">] = 1 { \"listed\"; }", "anything", "NONE"},
      {"[female] = 1 { \"f\"; } [it] = 1 { \"n\"; } [male] = 1 { \"m\"; }", "x", "m"},
      // Patterns set the variables the reply uses.
      {"[(0, \" says \", 1)] = 1 { \"so \", 0, \" said \", 1; }", "Bob says hi there", "so Bob said hi there"},
      {"[(0, \" says \", 1)] = 1 { \"so \", 0, \" said \", 1; }", "Bob said hi", "NONE"},
  };
  for (const auto &c : cases) {
    Start(c.rules);
    const int cs = Bot(c.name);
    EXPECT_EQ(Reply(cs, c.message), c.answer) << c.rules << " / " << c.message;
    table->BotLibShutdown();
    table = nullptr;
  }
}

TEST_F(ChatStatesTest, ReplyLinesInUseVariablesAndTesting) {
  Start(
      "[\"hi\"] = 1 { \"low\"; }\n"
      "[(0, \" says \", 1)] = 4 { \"so \", 0, \" said \", 1, \"~\"; \"again \", 1; }\n");
  const int cs = Bot();
  Now(0);
  std::set<std::string> seen = {Reply(cs, "Bob says hi"), Reply(cs, "Bob says hi")};
  EXPECT_EQ(seen, (std::set<std::string>{"so Bob said hi", "again hi"}));
  // Both lines of the best rule are in use: the next rule answers.
  EXPECT_EQ(Reply(cs, "Bob says hi"), "low");
  Now(20);
  // A given variable text replaces what the matching found.
  std::string r = Reply(cs, "Bob says hi", "Carl");
  EXPECT_TRUE(r == "so Carl said hi" || r == "again hi") << r;
  EXPECT_EQ(Reply(cs, "nothing to see"), "NONE");

  // While testing replies every line of the best rule is printed, no
  // line's time changes, and the last one made stays composed.
  table->BotLibVarSet("bot_testrchat", "1");
  Now(100);
  TakePrints();
  EXPECT_TRUE(BotReplyChat(cs, "Ann says yo", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(TakePrints(), "1:again yo\n1:so Ann said yo\n");
  EXPECT_EQ(Take(cs), "so Ann said yo");
  EXPECT_TRUE(BotReplyChat(cs, "Ann says yo", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(TakePrints(), "1:again yo\n1:so Ann said yo\n");
}

TEST_F(ChatStatesTest, NoReplyRulesAnswerNothing) {
  Start("", {{"nochat", "1"}});
  const int cs = Bot();
  EXPECT_EQ(Reply(cs, "hello Zed"), "NONE");
  EXPECT_EQ(BotChatLength(cs), 0);
}

TEST_F(ChatStatesTest, ShutdownReleasesStatesAndCache) {
  Start();
  for (int i = 0; i < 3; i++) {
    const int cs = Bot();
    BotQueueConsoleMessage(cs, 0, "left queued");
  }
  table->BotLibVarSet("bot_reloadcharacters", "1");
  Bot();
  table->BotLibShutdown();
  table = nullptr;
  EXPECT_EQ(LiveBlocks(), 0);
  EXPECT_EQ(BotChatStateRecord(1), nullptr);
  // Set up again, everything is new.
  Start();
  EXPECT_EQ(BotAllocChatState(), 1);
  EXPECT_EQ(BotLoadChatFile(1, "ichat.c", "tester"), BOTLIB_ERR_NONE);
}

}  // namespace
