// Configstrings, userinfo and the reliable server command ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_fixture.h"

namespace {

// Each test starts with eight slots and no entity attached; a slot takes part only after Slot()
// gives it a state.
class ServerStores : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerTest_Begin(8);
    // The array has no initialiser, so without this the flags of an entity would be indeterminate.
    memset(entities, 0, sizeof(entities));
  }
  void TearDown() override { ServerTest_End(); }

  // The default of -1 leaves the slot without a game entity, while 0 attaches an entity with no
  // flags set. The tests need both, because a client without an entity has no flags to look at.
  client_slot_t *Slot(int i, int state, int serverFlags = -1) {
    client_slot_t *cl = &svs.clients[i];
    cl->state = state;
    cl->netchan.peer.type = ADDRESS_IP;  // not a bot
    if (serverFlags >= 0) {
      entities[i].serverFlags = serverFlags;
      cl->gameEntity = &entities[i];
    }
    return cl;
  }

  shared_entity_t entities[8];
};

// The alphabet repeats every 26 letters, which does not divide the chunk size of 999. The second
// chunk therefore starts at 999 % 26 = 11, the letter 'l', and a chunk cut at the wrong place does
// not compare equal.
std::string Text(int length) {
  std::string s;
  for (int i = 0; i < length; i++) s += static_cast<char>('a' + i % 26);
  return s;
}

// ---------------------------------------------------------------------------
// Setting and getting
// ---------------------------------------------------------------------------
TEST_F(ServerStores, ConfigstringIsMarkedOnlyWhenItsTextChanges) {
  SV_SetConfigstring(7, "alpha");
  EXPECT_STREQ(sv.configstrings[7], "alpha");
  EXPECT_EQ(sv.configstringChanged[7], 1);

  // The mark is cleared by hand because nothing is sent here; only then can the next call show
  // whether it sets the mark itself.
  sv.configstringChanged[7] = 0;
  SV_SetConfigstring(7, "alpha");
  EXPECT_EQ(sv.configstringChanged[7], 0);

  // Null is stored as an empty text, and going from "alpha" to empty counts as a change.
  SV_SetConfigstring(7, nullptr);
  EXPECT_STREQ(sv.configstrings[7], "");
  EXPECT_EQ(sv.configstringChanged[7], 1);

  sv.configstringChanged[7] = 0;
  // This variant stores the text but leaves the mark alone, so SV_UpdateConfigStrings would not
  // send it.
  SV_SetConfigstringNoUpdate(7, "beta");
  EXPECT_STREQ(sv.configstrings[7], "beta");
  EXPECT_EQ(sv.configstringChanged[7], 0);

  // Setting a configstring to its own stored text keeps it intact.
  SV_SetConfigstring(7, sv.configstrings[7]);
  EXPECT_STREQ(sv.configstrings[7], "beta");
}

// The lambdas capture nothing, so they convert to plain function pointers and the whole table can
// share one buffer passed as an argument. Valid configstring indexes run from 0 to 1023 and valid
// slots here from 0 to 7, so the rows probe the values just outside, along with buffer sizes of 0
// and -1.
TEST_F(ServerStores, BadIndexesAndSizesAreDroppingErrors) {
  char buffer[16];
  struct Case {
    const char *what;
    void (*call)(char *);
    const char *message;
  };
  const Case cases[] = {
      {"set -1", [](char *) { SV_SetConfigstring(-1, "x"); }, "SV_SetConfigstring: bad index -1\n"},
      {"set 1024", [](char *) { SV_SetConfigstring(1024, "x"); }, "SV_SetConfigstring: bad index 1024\n"},
      {"no update 1024", [](char *) { SV_SetConfigstringNoUpdate(1024, "x"); },
       "SV_SetConfigstring: bad index 1024\n"},
      {"get size 0", [](char *b) { SV_GetConfigstring(1, b, 0); }, "SV_GetConfigstring: bufferSize == 0"},
      {"get -1", [](char *b) { SV_GetConfigstring(-1, b, 16); }, "SV_GetConfigstring: bad index -1\n"},
      {"get 1024", [](char *b) { SV_GetConfigstring(1024, b, 16); }, "SV_GetConfigstring: bad index 1024\n"},
      {"userinfo size", [](char *b) { SV_GetUserinfo(0, b, -1); }, "SV_GetUserinfo: bufferSize == -1"},
      {"userinfo 8", [](char *b) { SV_GetUserinfo(8, b, 16); }, "SV_GetUserinfo: bad index 8\n"},
      {"set userinfo -1", [](char *) { SV_SetUserinfo(-1, "x"); }, "SV_SetUserinfo: bad index -1\n"},
  };
  for (const Case &c : cases) {
    EXPECT_TRUE(TestEnv_Drops([&] { c.call(buffer); })) << c.what;
    // The message is compared right after its own call, since the next case overwrites
    // com_errorMessage.
    EXPECT_STREQ(com_errorMessage, c.message) << c.what;
  }
}

TEST_F(ServerStores, GetConfigstringCopiesBounded) {
  SV_SetConfigstring(3, "abcdefgh");
  // Five bytes hold four characters and the terminator, so "abcdefgh" comes back as "abcd".
  char buffer[5];
  SV_GetConfigstring(3, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "abcd");
}

TEST_F(ServerStores, UserinfoKeepsTheNameBounded) {
  const std::string longName = Text(50);
  SV_SetUserinfo(2, ("\\name\\" + longName + "\\rate\\25000").c_str());
  // Only the copy in name is cut, to the first 35 of the 50 letters; the userinfo read back below
  // still has all of them.
  EXPECT_EQ(std::string(svs.clients[2].name), longName.substr(0, 35));
  char buffer[MAX_STRING_CHARS];
  SV_GetUserinfo(2, buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer), "\\name\\" + longName + "\\rate\\25000");

  // Null empties the userinfo, and the name taken from it goes too.
  SV_SetUserinfo(2, nullptr);
  EXPECT_STREQ(svs.clients[2].userinfo, "");
  EXPECT_STREQ(svs.clients[2].name, "");
}

// ---------------------------------------------------------------------------
// Sending configstrings
// ---------------------------------------------------------------------------
TEST_F(ServerStores, LongConfigstringsGoInChunks) {
  // Up to 999 characters travel in one "cs" command. Longer texts open with "bcs0", close with
  // "bcs2" and put "bcs1" in between, each carrying at most 999 characters. For 3000 that is 999 +
  // 999 + 999 + 3, so four commands; 1998 fills two chunks exactly and needs no empty third one.
  struct Case {
    int length;
    std::vector<std::string> words;  // the chunk commands in order, with their lengths
    std::vector<int> lengths;
  };
  const Case cases[] = {
      {0, {"cs"}, {0}},
      {999, {"cs"}, {999}},
      {1000, {"bcs0", "bcs2"}, {999, 1}},
      {1998, {"bcs0", "bcs2"}, {999, 999}},
      {1999, {"bcs0", "bcs1", "bcs2"}, {999, 999, 1}},
      {3000, {"bcs0", "bcs1", "bcs1", "bcs2"}, {999, 999, 999, 3}},
  };
  client_slot_t *cl = Slot(0, CS_ACTIVE);
  for (const Case &c : cases) {
    const std::string text = Text(c.length);
    SV_SetConfigstring(9, text.c_str());
    // The fixture has already stored an empty text, so setting length 0 is no change and would not
    // be marked; without this line the first case would send nothing.
    sv.configstringChanged[9] = 1;  // also for the empty text
    const int before = cl->serverCommandSeq;
    SV_UpdateConfigStrings();
    ASSERT_EQ(cl->serverCommandSeq - before, (int)c.words.size()) << c.length;
    int offset = 0;
    for (size_t k = 0; k < c.words.size(); k++) {
      const std::string expected =
          c.words[k] + " 9 \"" + text.substr(offset, c.lengths[k]) + "\"\n";
      // Command numbers start one after the old sequence, so chunk k is command before + 1 + k,
      // masked to its place in the ring of 256.
      EXPECT_EQ(std::string(cl->serverCommandRing[(before + 1 + k) & 255]), expected) << c.length << " " << k;
      offset += c.lengths[k];
    }
    // Acknowledging here lets every case start with nothing pending.
    cl->serverCommandAck = cl->serverCommandSeq;
  }
}

// One slot stands in each client state, and two more active ones differ only in their entity
// flags. The primed slot has no entity at all and must still receive the serverinfo.
TEST_F(ServerStores, ConfigstringsReachPrimedAndActiveClientsOnce) {
  client_slot_t *free_ = Slot(0, CS_FREE);
  client_slot_t *zombie = Slot(1, CS_ZOMBIE);
  client_slot_t *connected = Slot(2, CS_CONNECTED);
  client_slot_t *primed = Slot(3, CS_PRIMED);
  client_slot_t *active = Slot(4, CS_ACTIVE, 0);
  // This flag holds back the serverinfo configstring only; index 40 still arrives.
  client_slot_t *noInfo = Slot(5, CS_ACTIVE, SERVER_FLAG_NO_SERVERINFO);

  SV_SetConfigstring(CONFIGSTRING_SERVERINFO, "\\a\\1");
  SV_SetConfigstring(CONFIGSTRING_SERVERINFO, "\\a\\2");  // set twice, sent once
  SV_SetConfigstring(40, "forty");
  SV_UpdateConfigStrings();

  EXPECT_EQ(ServerTest_PendingCommands(free_), "");
  EXPECT_EQ(ServerTest_PendingCommands(zombie), "");
  EXPECT_EQ(ServerTest_PendingCommands(connected), "");
  // The commands come in index order, 0 before 40, and carry the text as it stands when the update
  // runs, so the first value "\a\1" is never seen.
  EXPECT_EQ(ServerTest_PendingCommands(primed), "cs 0 \"\\a\\2\"\n|cs 40 \"forty\"\n");
  EXPECT_EQ(ServerTest_PendingCommands(active), "cs 0 \"\\a\\2\"\n|cs 40 \"forty\"\n");
  EXPECT_EQ(ServerTest_PendingCommands(noInfo), "cs 40 \"forty\"\n");
  // The mark belongs to the configstring and not to a client, so one update clears it for
  // everyone, including the clients that were passed over.
  EXPECT_EQ(sv.configstringChanged[0], 0);
  EXPECT_EQ(sv.configstringChanged[40], 0);

  // Nothing marked, nothing sent.
  const int seq = active->serverCommandSeq;
  SV_UpdateConfigStrings();
  EXPECT_EQ(active->serverCommandSeq, seq);
}

// While the map loads, the update drops the mark without queueing anything, so a change made then
// is not sent later by itself.
TEST_F(ServerStores, ChangesWithoutARunningMapAreClearedUnsent) {
  client_slot_t *active = Slot(0, CS_ACTIVE);
  sv.state = SERVER_LOADING;
  SV_SetConfigstring(12, "loading");
  SV_UpdateConfigStrings();
  EXPECT_EQ(ServerTest_PendingCommands(active), "");
  EXPECT_EQ(sv.configstringChanged[12], 0);

  // A restart in progress still sends.
  sv.restarting = 1;
  // The text has to differ from "loading": the mark was cleared above, and storing the same text
  // again would not set it.
  SV_SetConfigstring(12, "restarting");
  SV_UpdateConfigStrings();
  EXPECT_EQ(ServerTest_PendingCommands(active), "cs 12 \"restarting\"\n");
}

// ---------------------------------------------------------------------------
// Reliable commands
// ---------------------------------------------------------------------------
TEST_F(ServerStores, BroadcastLengthLimitAndRecipients) {
  // These four cover the broadcast rule: primed and active clients receive it, a merely connected
  // one does not, and neither does an active bot.
  client_slot_t *connected = Slot(0, CS_CONNECTED);
  client_slot_t *primed = Slot(1, CS_PRIMED);
  client_slot_t *human = Slot(2, CS_ACTIVE, 0);
  client_slot_t *bot = Slot(3, CS_ACTIVE, SERVER_FLAG_BOT);

  // A text of 1022 characters still goes out, while one of 1023 is discarded whole and not cut
  // short.
  struct Case {
    int length;
    bool sent;
  };
  for (const Case c : {Case{1022, true}, Case{1023, false}, Case{5000, false}}) {
    // Catching up the acknowledgements makes the pending list show this case's text alone.
    for (client_slot_t *cl : {connected, primed, human, bot}) cl->serverCommandAck = cl->serverCommandSeq;
    const std::string text = Text(c.length);
    SV_SendServerCommand(nullptr, "%s", text.c_str());
    EXPECT_EQ(ServerTest_PendingCommands(primed), c.sent ? text : "") << c.length;
    EXPECT_EQ(ServerTest_PendingCommands(human), c.sent ? text : "") << c.length;
    EXPECT_EQ(ServerTest_PendingCommands(connected), "") << c.length;
    EXPECT_EQ(ServerTest_PendingCommands(bot), "") << c.length;
  }

  // One client: the same limit, whatever its state.
  SV_SendServerCommand(connected, "%s", Text(1022).c_str());
  // Naming the client bypasses the state check of the broadcast, so the connected slot that got
  // nothing in the loop receives this text.
  EXPECT_EQ(ServerTest_PendingCommands(connected), Text(1022));
}

// The echo removes the [lon] and [lof] tags and writes each newline as a backslash and an n. The
// last real newline in the expected output is the echo's own, after the escaped one that ended the
// command.
TEST_F(ServerStores, BroadcastPrintIsShownOnTheConsole) {
  Slot(0, CS_ACTIVE);
  const std::string out = TestEnv_Capture([] { SV_SendServerCommand(nullptr, "print \"[lon]one\ntwo[lof]\"\n"); });
  EXPECT_EQ(out, "broadcast: print \"one\\ntwo\"\\n\n");
  // A broadcast that does not begin with "print" leaves the console silent.
  const std::string quiet = TestEnv_Capture([] { SV_SendServerCommand(nullptr, "cp \"x\""); });
  EXPECT_EQ(quiet, "");
}

TEST_F(ServerStores, RingOverflowDropsTheClientAtThe257thPendingCommand) {
  client_slot_t *cl = Slot(0, CS_ACTIVE);
  // With no acknowledgement, 256 commands fill the ring exactly and the client stays active.
  for (int i = 1; i <= 256; i++) SV_AddServerCommand(cl, va("c%i", i));
  EXPECT_EQ(cl->state, CS_ACTIVE);
  EXPECT_EQ(cl->serverCommandSeq, 256);

  const std::string out = TestEnv_Capture([&] { SV_AddServerCommand(cl, "refused"); });
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  // The refused command was not stored over command 1's entry.
  EXPECT_STREQ(cl->serverCommandRing[257 & 255], "c1");
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // listing opens with its heading and the oldest pending command.
  EXPECT_EQ(out.rfind("===== pending server commands =====\ncmd     1: c1\n", 0), 0u) << out.substr(0, 80);
  EXPECT_NE(out.find("cmd   256: c256\n"), std::string::npos);
  EXPECT_NE(out.find("cmd   258: refused\n"), std::string::npos);

  // With the client's acknowledgement the ring has room again.
  client_slot_t *other = Slot(1, CS_ACTIVE);
  for (int i = 1; i <= 300; i++) {
    SV_AddServerCommand(other, va("d%i", i));
    // One command stays unacknowledged each time, so 300 commands pass through 256 entries without
    // the pending count nearing the limit. Command 300 lands in entry 300 & 255 = 44, where d44
    // was before.
    other->serverCommandAck = other->serverCommandSeq - 1;
  }
  EXPECT_EQ(other->state, CS_ACTIVE);
  EXPECT_STREQ(other->serverCommandRing[300 & 255], "d300");
}

// The drop of an overflowing client inside a broadcast queues texts of its
// own ("cpm" for everyone, "disconnect" for the dropped one); the clients
// after it in the loop still get the broadcast text itself.
TEST_F(ServerStores, BroadcastGoesOnWhenAClientOverflowsOnTheWay) {
  client_slot_t *silent = Slot(0, CS_ACTIVE);
  // The name matters here because the drop announces it to the other clients in the "cpm" text.
  Y_strncpyz(silent->name, "quiet", sizeof(silent->name));
  for (int i = 1; i <= 256; i++) SV_AddServerCommand(silent, va("c%i", i));
  client_slot_t *active = Slot(1, CS_ACTIVE);
  client_slot_t *primed = Slot(2, CS_PRIMED);

  // Capturing keeps the listing of 256 pending commands out of the test's output; the text itself
  // is not examined.
  TestEnv_Capture([] { SV_SendServerCommand(nullptr, "chat \"%s\"", "hello"); });
  EXPECT_EQ(silent->state, CS_ZOMBIE);
  // Slot 0 is reached first in the loop, so its drop queues the "cpm" for slots 1 and 2 before
  // their turn comes for the chat text. That fixes the order of the two.
  const std::string expected = "cpm \"quiet^7 Server command overflow\n\"|chat \"hello\"";
  EXPECT_EQ(ServerTest_PendingCommands(active), expected);
  EXPECT_EQ(ServerTest_PendingCommands(primed), expected);
  // The disconnect text is the newest entry in the dropped client's own ring, queued even though
  // the ring was full.
  EXPECT_EQ(std::string(silent->serverCommandRing[silent->serverCommandSeq & 255]),
            "disconnect \"Server command overflow\"\n");

  // The zombie gets no later broadcasts; the others go on as before.
  const int zombieSeq = silent->serverCommandSeq;
  SV_SendServerCommand(nullptr, "chat \"%s\"", "again");
  EXPECT_EQ(silent->serverCommandSeq, zombieSeq);
  EXPECT_EQ(ServerTest_PendingCommands(active), expected + "|chat \"again\"");
}

// Only the complete tags [lon] and [lof] are removed; the unfinished "[lo]" stays as ordinary
// text.
TEST(ServerExpandNewlines, PrintableCopy) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\nb\n", "a\\nb\\n"},
      {"[lon]x[lof]y[lo]", "xy[lo]"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(std::string(SV_ExpandNewlines(c.in.c_str())), c.out) << c.in;

  // Bounded: long texts stop at 1021 characters, newlines never overflow.
  EXPECT_EQ(strlen(SV_ExpandNewlines(std::string(3000, 'x').c_str())), 1021u);
  // A newline takes two characters in the copy, so 3000 of them would need 6000. The check sets an
  // upper bound only, because an expansion near the limit need not end on the same length as plain
  // text.
  EXPECT_LE(strlen(SV_ExpandNewlines(std::string(3000, '\n').c_str())), 1023u);
}

}  // namespace
