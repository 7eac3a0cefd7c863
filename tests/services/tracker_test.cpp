// The tracker client: the tick on its clock, statistics passes and the
// catching of the game's lines, events, players' commands and chat, and the
// tracker's replies.
#include <string>
#include <vector>

#include "services_fixture.h"

namespace {

constexpr int EV = TRACKER_EVENT_PORT;
constexpr int CMD = TRACKER_COMMAND_PORT;
using Texts = std::vector<sent_text_t>;

class Tracker : public ServicesTest {
 protected:
  // Ticks at once: the clock is moved past the wait first.
  void Tick() {
    now += 21;
    KR_Frame(0);
  }
  std::string Pending(int slot) { return ServerTest_PendingCommands(&svs.clients[slot]); }
};

TEST_F(Tracker, TickNeedsMoreThanTwentyWholeSeconds) {
  for (int step : {0, 1, 19, 20}) {
    now = 100000 + step;
    KR_Frame(0);
    EXPECT_EQ(Sent(), Texts{}) << step;
  }
  now = 100021;
  KR_Frame(0);
  EXPECT_EQ(Sent(), (Texts{{EV, "p"}}));  // no map for the tracker: no pass
  now = 100041;
  KR_Frame(0);
  EXPECT_EQ(Sent(), Texts{});
  now = 100042;
  KR_Frame(0);
  EXPECT_EQ(Sent(), (Texts{{EV, "p"}}));
}

TEST_F(Tracker, PendingBotConnectGoesOutInTheNextFrameBeforeTheTickTest) {
  Slot(3, CS_ACTIVE, true, 0, "alpha", "\\cl_guid\\unknown\\n_guid\\N3");
  Slot(4, CS_ACTIVE, true, 0, "beta");
  KR_catchBotConnect(3);
  KR_catchBotConnect(4);  // replaces the first, which is never reported
  KR_Frame(0);
  EXPECT_EQ(Sent(), (Texts{{EV, "connect 4 unknown beta"}}));
  KR_Frame(0);
  EXPECT_EQ(Sent(), Texts{});

  KR_catchBotConnect(3);
  Tick();
  EXPECT_EQ(Sent(), (Texts{{EV, "connect 3 N3 alpha"}, {EV, "p"}}));

  KR_catchBotConnect(63);  // a number past the slots is not read
  KR_Frame(0);
  EXPECT_EQ(Sent(), Texts{});
}

TEST_F(Tracker, PeriodicTextsEveryNinthTickToActiveProtocol82Players) {
  Slot(0, CS_ACTIVE, false, 82);
  Slot(1, CS_ACTIVE, false, 84);
  Slot(2, CS_ACTIVE, true);
  Slot(3, CS_CONNECTED, false, 82);
  for (int tick = 1; tick <= 18; tick++) {
    Tick();
    const std::string got = Pending(0);
    if (tick == 9 || tick == 18) {
      const size_t bar = got.find('|');
      ASSERT_NE(bar, std::string::npos) << tick;
      const std::string first = got.substr(0, bar), second = got.substr(bar + 1);
      EXPECT_EQ(first.size(), 46u);
      EXPECT_EQ(second.size(), 55u);
      EXPECT_EQ(first.compare(0, 7, "print \""), 0) << first;
      EXPECT_EQ(second.compare(0, 7, "print \""), 0) << second;
      svs.clients[0].serverCommandAck = svs.clients[0].serverCommandSeq;
    } else {
      EXPECT_EQ(got, "") << tick;
    }
    for (int other : {1, 2, 3}) EXPECT_EQ(Pending(other), "") << tick << " " << other;
  }
}

TEST_F(Tracker, StatisticsPassAndTheCaughtLines) {
  KR_Map("arena");
  EXPECT_EQ(Sent(), (Texts{{EV, "map arena"}}));
  Cvar_Set("P", "0113");  // shorter than the slots: slot 5 has no character
  Slot(1, CS_ACTIVE);
  Slot(2, CS_ACTIVE, true);
  Slot(3, CS_ACTIVE);
  Slot(4, CS_PRIMED);
  Slot(5, CS_ACTIVE);
  Tick();
  EXPECT_EQ(Sent(), (Texts{{EV, "p"}, {EV, "wsc 4"}, {EV, "ws 3 0 0 0\\13\\103\\3\\53\\player3"}}));

  // Only the query slot (the highest active human, 5) is caught, never a
  // broadcast, and only texts beginning with "ws".
  char line[64] = "ws 1 7 7\n";
  EXPECT_EQ(KR_catchServerCommand(-1, line), 0);
  EXPECT_EQ(KR_catchServerCommand(3, line), 0);
  EXPECT_EQ(KR_catchServerCommand(5, "print \"hello\"\n"), 0);
  EXPECT_EQ(KR_catchServerCommand(5, "w"), 0);
  EXPECT_EQ(Sent(), Texts{});

  EXPECT_EQ(KR_catchServerCommand(5, line), 1);
  EXPECT_STREQ(line, "ws 1 7 7\n");  // the game's text is left as it was
  EXPECT_EQ(KR_catchServerCommand(5, "ws 5 1 2"), 1);
  EXPECT_EQ(Sent(), (Texts{{EV, "ws 1 7 7\\11\\101\\1\\51\\player1"}, {EV, "ws 5 1 2\\15\\105\\-\\55\\player5"}}));
  // Slot numbers that name no slot are taken but not forwarded; "ws" alone
  // names slot 0.
  EXPECT_EQ(KR_catchServerCommand(5, "ws 8 0"), 1);
  Slot(0, CS_ACTIVE);
  EXPECT_EQ(KR_catchServerCommand(5, "ws"), 1);
  EXPECT_EQ(Sent(), (Texts{{EV, "ws\\10\\100\\0\\50\\player0"}}));
  // The pass is complete: nothing more is caught.
  EXPECT_EQ(KR_catchServerCommand(5, "ws 1"), 0);
  EXPECT_EQ(Sent(), Texts{});
}

TEST_F(Tracker, PassWithOnlyBotsAndAPassLeftWaiting) {
  KR_Map("arena");
  Slot(2, CS_ACTIVE, true);
  Slot(4, CS_ACTIVE, true);
  Sent();
  Tick();
  EXPECT_EQ(Sent(), (Texts{{EV, "p"},
                           {EV, "wsc 2"},
                           {EV, "ws 2 0 0 0\\12\\102\\-\\52\\player2"},
                           {EV, "ws 4 0 0 0\\14\\104\\-\\54\\player4"}}));
  EXPECT_EQ(KR_catchServerCommand(2, "ws 2"), 0);  // no query slot

  // A human's pass that gets one line of two stays waiting until the next
  // tick; "mapend" adds its count to what is left.
  Slot(4, CS_FREE);
  Slot(6, CS_ACTIVE);
  Tick();
  Sent();
  EXPECT_EQ(KR_catchServerCommand(6, "ws 6"), 1);
  KR_MapEnd();
  Texts got = Sent();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[1], (sent_text_t{EV, "mapend"}));
  EXPECT_EQ(got[2], (sent_text_t{EV, "wsc 3"}));
  // The map has ended for the tracker: ticks send only "p".
  Tick();
  EXPECT_EQ(Sent(), (Texts{{EV, "p"}}));
}

TEST_F(Tracker, EventsAndTheTrackersGuidRule) {
  struct {
    const char *userinfo;
    const char *guid;
  } cases[] = {
      {"\\cl_guid\\ABC", "ABC"},
      {"\\cl_guid\\unknown\\n_guid\\NG\\sil_guid\\SG", "NG"},
      {"\\cl_guid\\NO_GUID\\n_guid\\NG", "NO_GUID"},  // only "unknown" is passed over
      {"\\n_guid\\\\sil_guid\\SG", "SG"},
      {"", "unknown"},
  };
  for (const auto &c : cases) {
    client_slot_t *cl = Slot(2, CS_CONNECTED, false, 84, "bob", c.userinfo);
    KR_ClientConnect(cl);
    EXPECT_EQ(Sent(), (Texts{{EV, std::string("connect 2 ") + c.guid + " bob"}})) << c.userinfo;
  }

  client_slot_t *cl = Slot(1, CS_ACTIVE, false, 84, "", "\\cl_guid\\G1");
  Info_SetValueForKey(cl->userinfo, "name", "newname");
  KR_ClientName(cl);  // the stored name is empty: not reported
  EXPECT_EQ(Sent(), Texts{});
  Y_strncpyz(cl->name, "old", sizeof(cl->name));
  KR_ClientName(cl);
  KR_ClientDisconnect(cl);
  KR_MapRestart();
  KR_ServerStop();
  EXPECT_EQ(Sent(),
            (Texts{{EV, "name 1 G1 newname"}, {EV, "disconnect 1"}, {EV, "maprestart"}, {EV, "stop"}}));
}

TEST_F(Tracker, PlayerCommandsAndChatThroughTheServer) {
  client_slot_t *cl = Slot(1, CS_ACTIVE, false, 84, "bob");
  SV_ExecuteClientCommand(cl, "kr_test a \"b c\"", 1, 0);
  SV_ExecuteClientCommand(cl, "KR_test a", 1, 0);  // case-sensitive
  SV_ExecuteClientCommand(cl, "say hello", 1, 0);  // chat relay off
  EXPECT_EQ(Sent(), (Texts{{CMD, "krc\\1\\kr_test\\bob\\a\\b c"}}));

  Cvar_Set("sv_chatRelay", "2");
  SV_ExecuteClientCommand(cl, "say hello", 1, 0);
  EXPECT_EQ(Sent(), Texts{});
  Cvar_Set("sv_chatRelay", "1");
  SV_ExecuteClientCommand(cl, "say_team go %s", 1, 0);
  SV_ExecuteClientCommand(cl, " say x", 1, 0);
  SV_ExecuteClientCommand(cl, "tell 2 x", 1, 0);
  EXPECT_EQ(Sent(), (Texts{{CMD, "cc\\1\\bob\\say_team go %s"}, {CMD, "cc\\1\\bob\\ say x"}}));

  // A command line longer than a command is cut at 1023 characters first,
  // so the joined arguments (one backslash for each separating blank) stay
  // within their 1024-byte bound.
  std::string line = "kr_long";
  for (int i = 0; i < 300; i++) line += " abcd";
  KR_clientCommand(cl, line.c_str());
  std::string joined;
  for (int i = 0; i < (1023 - 7) / 5; i++) joined += "\\abcd";
  EXPECT_EQ(Sent(), (Texts{{CMD, "krc\\1\\kr_long\\bob" + joined}}));

  Cvar_Set("sv_krCommands", "0");
  SV_ExecuteClientCommand(cl, "kr_test a", 1, 0);
  EXPECT_EQ(Sent(), Texts{});
  EXPECT_EQ(Pending(1), "print\n\"KR Commands are not enabled on this server!\n\"");
}

TEST_F(Tracker, RepliesFromTheCommandAddressReachPlayers) {
  struct {
    const char *from;
    const char *line;
    int slot;  // -1: nothing queued anywhere
    const char *command;
  } cases[] = {
      {"127.0.0.1:5000", "krc 1 0 1 \\xhello", 1, "chat \"hello\"\r\n"},
      {"127.0.0.1:4445", "krc 1 0 2 \\xhello", 1, "cpm \"hello\"\r\n"},
      {"127.0.0.1:4445", "krc 1 0 3 \\xtwo\tlines", 1, "cp \"two\nlines\"\r\n"},
      {"127.0.0.1:4445", "krc 1 0 4 \\xhello", 1, "bp \"hello\"\r\n"},
      {"127.0.0.1:4445", "krc 1 0 9 \\x%s %n", 1, "print\r\n\"%s %n\r\n\"\r\n"},
      {"127.0.0.1:4445", "krc  1  0 -3 \\x", 1, "print\r\n\"\r\n\"\r\n"},
      {"127.0.0.1:4445", "krc 0 0 3 \\", 0, "cp \"\"\r\n"},  // slot 0 needs no player
      {"127.0.0.1:4445", "krc 1 0 3 no backslash", -1, nullptr},
      {"127.0.0.1:4445", "krc 1 0 \\xmissing kind", -1, nullptr},
      {"127.0.0.1:4445", "KRC 1 0 3 \\xcase", -1, nullptr},
      {"127.0.0.1:4445", "krc 6 0 3 \\xnot active", -1, nullptr},
      {"127.0.0.1:4445", "krc 6 1 3 \\xnot active, to all", -1, nullptr},
      {"127.0.0.1:4445", "krc 8 0 3 \\xpast the slots", -1, nullptr},
      {"127.0.0.1:4445", "krc -1 0 3 \\xnegative", -1, nullptr},
      {"127.0.0.1:4445", "krc 4294967297 0 3 \\xtoo large", -1, nullptr},
      {"127.0.0.2:4445", "krc 1 0 3 \\xother host", -1, nullptr},
  };
  Slot(1, CS_ACTIVE);
  Slot(6, CS_CONNECTED);
  for (const auto &c : cases) {
    const std::string out = TestEnv_Capture([&] { KR_clientCommandReply(ServicesTest_Address(c.from), c.line); });
    const bool trusted = strncmp(c.from, "127.0.0.1", 9) == 0;
    EXPECT_EQ(out, trusted ? std::string(c.line) + "\n" : "") << c.line;
    for (int slot = 0; slot < SLOTS; slot++) {
      EXPECT_EQ(Pending(slot), slot == c.slot ? c.command : "") << c.line << " slot " << slot;
      svs.clients[slot].serverCommandAck = svs.clients[slot].serverCommandSeq;
    }
  }

  // To all: every player, not only the one named.
  Slot(2, CS_PRIMED);
  KR_clientCommandReply(ServicesTest_Address("127.0.0.1:4445"), "krc 1 1 3 \\xall");
  EXPECT_EQ(Pending(1), "cp \"all\"\r\n");
  EXPECT_EQ(Pending(2), "cp \"all\"\r\n");
  EXPECT_EQ(Pending(6), "");

  // A tracker that did not resolve trusts no one.
  kr_commandAddress.type = ADDRESS_BAD;
  svs.clients[1].serverCommandAck = svs.clients[1].serverCommandSeq;
  KR_clientCommandReply(ServicesTest_Address("127.0.0.1:4445"), "krc 1 0 3 \\xhi");
  EXPECT_EQ(Pending(1), "");
}

TEST(TrackerTexts, ReplyReaders) {
  struct {
    const char *line;
    bool numbers;
    int slot, toAll, kind;
  } numbers[] = {
      {"krc 1 2 3", true, 1, 2, 3},    {"krc1 2 3", true, 1, 2, 3},   {"krc +1 -2 3x", true, 1, -2, 3},
      {"krc 1 2", false, 0, 0, 0},     {"krc a 2 3", false, 0, 0, 0}, {"kr 1 2 3", false, 0, 0, 0},
      {"krc 2147483647 -2147483648 0", true, 2147483647, -2147483647 - 1, 0},
      {"krc 2147483648 0 0", false, 0, 0, 0}, {"", false, 0, 0, 0},
  };
  for (const auto &c : numbers) {
    int slot = 0, toAll = 0, kind = 0;
    EXPECT_EQ(KR_ParseReplyNumbers(c.line, &slot, &toAll, &kind), c.numbers) << c.line;
    if (c.numbers) {
      EXPECT_EQ(std::vector<int>({slot, toAll, kind}), std::vector<int>({c.slot, c.toAll, c.kind}));
    }
  }

  struct {
    const char *line;
    bool ok;
    const char *message;
  } messages[] = {
      {"krc 1 0 1 \\xabc", true, "abc"}, {"\\", true, ""},        {"a\\b", true, ""},
      {"a\\bc\td\\e", true, "c\nd\\e"},  {"no backslash", false, ""}, {"", false, ""},
  };
  for (const auto &c : messages) {
    char out[8] = "unset";
    EXPECT_EQ(KR_ReplyMessage(c.line, out, sizeof(out)), c.ok) << c.line;
    if (c.ok) {
      EXPECT_STREQ(out, c.message) << c.line;
    }
  }
  char small[4];
  ASSERT_TRUE(KR_ReplyMessage("\\xabcdef", small, sizeof(small)));
  EXPECT_STREQ(small, "abc");
}

}  // namespace
