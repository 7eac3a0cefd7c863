// Datagram dispatch and the query replies over the loopback, the frame's
// early endings, and the game-state rule of map_restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_fixture.h"

namespace {

// Value initialisation zeroes the port and the IP bytes, so two loopback addresses compare equal.
net_address_t Loopback() {
  net_address_t a{};
  a.type = ADDRESS_LOOPBACK;
  return a;
}

// Hands one datagram to the server as the event loop would.
void Deliver(const std::string &payload, net_address_t from = Loopback()) {
  static byte buffer[MAX_MESSAGE_LENGTH];
  msg_t msg;
  MSG_InitOOB(&msg, buffer, sizeof(buffer));
  memcpy(buffer, payload.data(), payload.size());
  // The bytes were copied straight into the buffer, past the message functions, so the size has to
  // be set by hand. The payload must fit in MAX_MESSAGE_LENGTH.
  msg.size = (int)payload.size();
  SV_PacketEvent(from, &msg);
}

void DeliverText(const std::string &text, net_address_t from = Loopback()) {
  // Four 0xff bytes mark a connectionless request; without them the server would treat the text as
  // a sequenced packet.
  Deliver(std::string("\xff\xff\xff\xff", 4) + text, from);
}

class ServerPackets : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerTest_Begin(8);
    // Reading the loopback also empties it, so replies left by an earlier test cannot be counted
    // in this one.
    TestEnv_LoopPackets();
    memset(gameClients, 0, sizeof(gameClients));
    sv.gameClients = gameClients;
    sv.gameClientStride = sizeof(game_client_t);
  }
  void TearDown() override {
    // The pointer leads into this fixture object and must not outlive it.
    sv.gameClients = nullptr;
    Cvar_Set("sv_privateClients", "0");
    ServerTest_End();
  }

  // The name and ping sit in the server's slot, but the score is read from the game's player
  // state, so both records have to be filled for a status line.
  void Player(int slot, int state, const char *name, int ping, int score) {
    client_slot_t *cl = &svs.clients[slot];
    cl->state = state;
    Y_strncpyz(cl->name, name, sizeof(cl->name));
    cl->ping = ping;
    gameClients[slot].ps.persistant[0] = score;
  }

  game_client_t gameClients[8];
};

TEST_F(ServerPackets, StatusListsConnectedPlayersInSlotOrder) {
  Player(0, CS_ACTIVE, "alpha", 48, 7);
  Player(1, CS_FREE, "gone", 0, 0);
  Player(2, CS_ZOMBIE, "zombie", 0, 0);
  Player(3, CS_CONNECTED, "^1red", 999, -2);
  DeliverText("getstatus abc\n");
  const std::vector<std::string> replies = TestEnv_LoopPackets();
  ASSERT_EQ(replies.size(), 1u);
  const std::string &r = replies[0];
  ASSERT_EQ(r.rfind("statusResponse\n", 0), 0u) << r;
  // "statusResponse\n" is 15 characters long, so the info string starts at 15 and runs to the next
  // newline; the player lines follow it.
  const size_t infoEnd = r.find('\n', 15);
  const std::string info = r.substr(15, infoEnd - 15);
  // The free and the zombie slot leave no line. The others give score, ping and quoted name, with
  // the colour code kept.
  EXPECT_EQ(r.substr(infoEnd + 1), "7 48 \"alpha\"\n-2 999 \"^1red\"\n");
  // The added keys come last, in this order.
  const std::string tail = "\\challenge\\abc\\version\\OV 3.00 - KR 0.7.4 linux-i386\\protocol\\84";
  // The sizes are unsigned, so a shorter info string would make the subtraction below wrap; the
  // assertion ends the test first.
  ASSERT_GE(info.size(), tail.size());
  EXPECT_EQ(info.substr(info.size() - tail.size()), tail);
  EXPECT_NE(info.find("\\sv_hostname\\Orvale Server"), std::string::npos);
}

// Two private slots lower the advertised size from 8 to 6 and are left out of the count. Of the
// others, slots 2 and 5 count and the zombie in 6 does not, giving 2 clients. The request is in
// capitals to show that case does not matter, and a minimum ping of 0 adds no key.
TEST_F(ServerPackets, InfoKeysInOrder) {
  Cvar_Set("sv_privateClients", "2");
  Player(0, CS_ACTIVE, "private", 0, 0);  // not counted: a private slot
  Player(2, CS_CONNECTED, "a", 0, 0);
  Player(5, CS_ACTIVE, "b", 0, 0);
  Player(6, CS_ZOMBIE, "c", 0, 0);
  Cvar_Set("sv_minPing", "0");
  Cvar_Set("sv_maxPing", "250");
  DeliverText("GETINFO xyz\n");
  const std::vector<std::string> replies = TestEnv_LoopPackets();
  ASSERT_EQ(replies.size(), 1u);
  std::string expected = "infoResponse\n\\challenge\\xyz\\protocol\\84\\hostname\\Orvale Server\\serverload\\-1";
  expected += "\\mapname\\nomap\\clients\\2\\sv_maxclients\\6\\gametype\\";
  expected += Cvar_VariableString("g_gametype");
  expected += "\\pure\\";
  expected += sv_pure->text;
  expected += "\\maxPing\\250\\sv_allowAnonymous\\0\\friendlyFire\\1\\maxlives\\0\\needpass\\0";
  expected += "\\gamename\\ov\\g_antilag\\1";
  EXPECT_EQ(replies[0], expected);
  // Cvars outlive the fixture, so the value is put back for later tests.
  Cvar_Set("sv_maxPing", "0");
}

// A challenge of 128 characters is answered; one more and the request gets no reply at all.
TEST_F(ServerPackets, QueryChallengeLengthLimit) {
  struct Case {
    const char *request;
    int length;
    bool answered;
  };
  const Case cases[] = {
      {"getstatus", 128, true}, {"getstatus", 129, false}, {"getinfo", 128, true}, {"getinfo", 129, false}};
  for (const Case &c : cases) {
    DeliverText(std::string(c.request) + " " + std::string(c.length, 'c') + "\n");
    EXPECT_EQ(TestEnv_LoopPackets().size(), c.answered ? 1u : 0u) << c.request << " " << c.length;
  }
}

TEST_F(ServerPackets, UnknownRequestsAndSequencedPackets) {
  DeliverText("hello there\n");
  DeliverText("clientAuthotize accept 0\n");  // only while bit 0 of sv_authServer is set
  EXPECT_TRUE(TestEnv_LoopPackets().empty());

  // A sequenced packet that matches no slot.
  Deliver(std::string("\x01\x00\x00\x00\x07\x00rest", 10));
  EXPECT_EQ(TestEnv_LoopPackets(), std::vector<std::string>{"disconnect"});

  // A packet of a known base address and qport from a new port moves the
  // slot to that port (and is not answered).
  client_slot_t *cl = &svs.clients[3];
  // The datagram carries four sequence bytes, then the qport with its low byte first, so 07 00
  // matches the qport of 7 given here. The address type also agrees, and only the port differs,
  // 2000 against 1000.
  cl->state = CS_CONNECTED;
  cl->netchan.peer = Loopback();
  cl->netchan.peer.port = 1000;
  cl->netchan.qport = 7;
  net_address_t moved = Loopback();
  moved.port = 2000;
  const std::string out =
      TestEnv_Capture([&] { Deliver(std::string("\x01\x00\x00\x00\x07\x00rest", 10), moved); });
  EXPECT_EQ(out, "SV_PacketEvent: fixing up a translated port\n");
  EXPECT_EQ(cl->netchan.peer.port, 2000);
  EXPECT_TRUE(TestEnv_LoopPackets().empty());

  // Too short to carry the marker: a sequenced packet.
  Deliver(std::string("\xff\xff", 2));
  EXPECT_EQ(TestEnv_LoopPackets(), std::vector<std::string>{"disconnect"});
}

// Which slot a sequenced packet goes to: the first slot in use whose base
// address (type and IP bytes, any port) and qport are the sender's. Every
// slot but the free one is a zombie, which absorbs the packet after its
// channel took the sequence number, so the slot reached shows by that.
TEST_F(ServerPackets, SequencedPacketsFindTheirSlot) {
  auto ip = [](int last, int port) {
    net_address_t a{};
    a.type = ADDRESS_IP;
    a.ip[0] = 127;  // an unmatched sender is answered: kept on this machine
    a.ip[3] = (byte)last;
    a.port = (unsigned short)port;
    return a;
  };
  struct Slot {
    int state;
    net_address_t peer;
    int qport;
  };
  // Slot 0 would match the first case but is free, and slot 5 repeats slot 3, which shows that the
  // search skips unused slots and stops at the first match.
  const Slot slots[] = {
      {CS_FREE, ip(1, 500), 5},   {CS_ZOMBIE, ip(2, 500), 5}, {CS_ZOMBIE, ip(1, 500), 6},
      {CS_ZOMBIE, ip(1, 500), 5}, {CS_ZOMBIE, Loopback(), 5}, {CS_ZOMBIE, ip(1, 500), 5},
      {CS_ZOMBIE, ip(1, 500), 0x1234},
  };
  struct Case {
    net_address_t from;
    int qport;
    int slot;  // -1: none
    const char *what;
  };
  const Case cases[] = {
      {ip(1, 500), 5, 3, "the first slot in use of that address and qport"},
      {ip(2, 500), 5, 1, "another address, same qport"},
      {ip(1, 500), 6, 2, "same address, another qport"},
      {ip(3, 500), 5, -1, "an unknown address"},
      {ip(2, 500), 6, -1, "known address and known qport, of different slots"},
      {Loopback(), 5, 4, "the loopback"},
      {Loopback(), 6, -1, "the loopback with another qport"},
      {ip(1, 500), 0x1234, 6, "a qport above 255"},
  };
  for (const Case &c : cases) {
    // The slots are rebuilt for every case, because the previous packet left its sequence number
    // in the channel it reached.
    for (int i = 0; i < (int)(sizeof(slots) / sizeof(slots[0])); i++) {
      client_slot_t *cl = &svs.clients[i];
      cl->state = slots[i].state;
      cl->netchan.peer = slots[i].peer;
      cl->netchan.qport = slots[i].qport;
      cl->netchan.lastReceivedSeq = 0;
    }
    // The explicit length keeps the zero bytes, which would otherwise end the string. The bytes
    // are sequence 1 with the low byte first; the qport follows the same way, so 0x1234 goes out
    // as 34 12.
    std::string datagram("\x01\x00\x00\x00", 4);
    datagram += (char)(c.qport & 0xff);
    datagram += (char)(c.qport >> 8);
    datagram += "rest";
    Deliver(datagram, c.from);
    int reached = -1;
    for (int i = 0; i < 8; i++) {
      if (svs.clients[i].netchan.lastReceivedSeq == 1) reached = i;
    }
    EXPECT_EQ(reached, c.slot) << c.what;
    // An unmatched sender on the loopback is answered, so the reply is thrown away before the next
    // case.
    TestEnv_LoopPackets();
  }
}

// A stored ping of 0 is replaced in the report by a number from 20 to 119, while the human's 30 is
// passed on unchanged.
TEST_F(ServerPackets, GameCompleteReportInventsBotPings) {
  Player(0, CS_ACTIVE, "human", 30, 4);
  Player(1, CS_ACTIVE, "bot", 0, 9);
  // The reply function is called directly, without the packet dispatch, so the command has to be
  // tokenized first for it to find the challenge "done".
  Cmd_TokenizeString("gameCompleteStatus done");
  SVC_GameCompleteStatus(Loopback());
  const std::vector<std::string> replies = TestEnv_LoopPackets();
  ASSERT_EQ(replies.size(), 1u);
  const std::string &r = replies[0];
  ASSERT_EQ(r.rfind("gameCompleteStatus\n", 0), 0u);
  EXPECT_NE(r.find("\\challenge\\done\n"), std::string::npos) << r;
  // The heading with its newline is 19 characters, so the search from there finds the end of the
  // info string, and the player lines start one further on.
  const std::string players = r.substr(r.find('\n', 19) + 1);
  int score = 0, ping = 0;
  char name[32];
  // The human's line is literal text in the format and must match exactly before any value is
  // read; the three conversions then belong to the bot. The width of 31 leaves room for the
  // terminator in name.
  ASSERT_EQ(sscanf(players.c_str(), "4 30 \"human\"\n%d %d \"%31[^\"]\"", &score, &ping, name), 3) << players;
  EXPECT_EQ(score, 9);
  EXPECT_GE(ping, 20);
  EXPECT_LE(ping, 119);
}

// ---------------------------------------------------------------------------
// The frame's early endings
// ---------------------------------------------------------------------------
std::vector<std::string> queued;
// Command handlers take no arguments and no context, so the recorder writes to a variable at
// namespace scope. A command without arguments is recorded as its bare name, with no trailing
// space.
void RecordCommand() { queued.push_back(Cmd_Args()[0] ? std::string(Cmd_Argv(0)) + " " + Cmd_Args() : Cmd_Argv(0)); }

// The map commands are replaced by the recorder, so a frame that asks for a reload or a restart
// leaves a text to compare and no map is loaded.
class ServerFrameEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerTest_Begin(4);
    queued.clear();
    Cmd_RemoveCommand("map");
    Cmd_RemoveCommand("map_restart");
    Cmd_AddCommand("map", RecordCommand);
    Cmd_AddCommand("map_restart", RecordCommand);
    Cvar_Set("mapname", "arena");
  }
  void TearDown() override {
    Cmd_RemoveCommand("map");
    Cmd_RemoveCommand("map_restart");
    // SV_Init runs only once per process, so the real handlers have to be registered again here or
    // later tests would still have the recorder.
    Cmd_AddCommand("map", SV_Map_f);
    Cmd_AddCommand("map_restart", SV_MapRestart_f);
    Cvar_Set("mapname", "nomap");
    ServerTest_End();
  }
};

// The clock may reach 0x70000000 and triggers the reload one past it. With 4 slots the snapshot
// entities number 4 * 2048 = 8192, and the counter triggers it at 0x7FFFFFFE - 8192 exactly, one
// below being still allowed.
TEST_F(ServerFrameEnds, WrapGuardsReloadTheMapWithTheClockAtZero) {
  struct Case {
    int time;
    int nextSnapshotEntities;
    const char *reason;  // empty: no reload
  };
  const Case cases[] = {
      {0x70000001, 0, "Restarting server due to time wrapping"},
      {0x70000000, 0, ""},
      {1000, 0x7FFFFFFE - 4 * 2048, "Restarting server due to numSnapshotEntities wrapping"},
      {1000, 0x7FFFFFFE - 4 * 2048 - 1, ""},
  };
  for (const Case &c : cases) {
    // A reload shuts the server down, so the case after it needs a new client array.
    if (!com_sv_running->integer) ServerTest_Begin(4);
    svs.time = c.time;
    svs.nextSnapshotEntities = c.nextSnapshotEntities;
    sv.restartDue = c.reason[0] ? 0 : 1;  // no reload: the delayed restart ends the frame instead
    svs.clients[0].state = CS_PRIMED;
    queued.clear();
    SV_Frame(100);
    // SV_Frame only puts the command text into the buffer; executing it is what reaches the
    // recorder.
    Cbuf_Execute();
    if (c.reason[0]) {
      EXPECT_EQ(com_sv_running->integer, 0) << c.reason;
      EXPECT_EQ(svs.time, 0);
      EXPECT_EQ(queued, std::vector<std::string>{"map arena"});
    } else {
      EXPECT_EQ(com_sv_running->integer, 1) << c.time;
      EXPECT_EQ(queued, std::vector<std::string>{"map_restart 0"});
    }
  }
}

TEST_F(ServerFrameEnds, DueRestartEndsTheFrameBeforeAnythingIsSent) {
  client_slot_t *cl = &svs.clients[0];
  cl->state = CS_ACTIVE;
  svs.time = 5000;
  // A due time equal to the clock already counts as reached. The frame clears it, so the restart
  // is requested once.
  sv.restartDue = 5000;
  SV_SetConfigstring(30, "pending");
  SV_Frame(100);
  Cbuf_Execute();
  EXPECT_EQ(queued, std::vector<std::string>{"map_restart 0"});
  EXPECT_EQ(sv.restartDue, 0);
  EXPECT_EQ(svs.time, 5000);                   // no tick ran
  EXPECT_EQ(sv.configstringChanged[30], 1);    // nothing went out
  EXPECT_EQ(ServerTest_PendingCommands(cl), "");
}

TEST_F(ServerFrameEnds, KillServerAndFpsFloor) {
  Cvar_Set("sv_fps", "-3");
  svs.time = 0x70000001;  // ends the frame right after the tick length is known
  SV_Frame(200);
  // The negative rate is replaced by 10 in the cvar itself, which makes a tick 100 milliseconds
  // long.
  EXPECT_STREQ(sv_fps->text, "10");
  // This runs the queued "map" command while the recorder is still installed; left in the buffer,
  // it could reach the real handler later.
  Cbuf_Execute();

  // The time wrap above shut the server down, so the second half starts it again.
  ServerTest_Begin(4);
  Cvar_Set("sv_killserver", "1");
  const std::string out = TestEnv_Capture([] { SV_Frame(10); });
  EXPECT_NE(out.find("----- Server Shutdown -----"), std::string::npos);
  EXPECT_EQ(com_sv_running->integer, 0);
  // The frame resets the request itself, so a server started later is not shut down by the same
  // setting.
  EXPECT_STREQ(sv_killserver->text, "0");
  Cvar_Set("sv_fps", "20");
}

// ---------------------------------------------------------------------------
// map_restart and the game states
// ---------------------------------------------------------------------------
TEST(ServerMapRestart, GameStateRule) {
  // The requested state is passed by pointer and may be replaced: from state 3 a request for 0 is
  // allowed but stored as 2, while from -1 or 2 it stays 0. A request for the current state is
  // refused in the rows that try it, and from 5 both 0 and 1 are refused.
  struct Case {
    int current, requested;
    bool restarts;
    int stored;
  };
  const Case cases[] = {
      {-1, 0, true, 0}, {2, 0, true, 0},  {3, 0, true, 2},  {3, 1, false, 0}, {3, 2, true, 2},
      {4, 0, false, 0}, {4, 2, true, 2},  {1, 1, false, 0}, {2, 1, true, 1},  {5, 1, false, 0},
      {5, 2, true, 2},  {5, 4, true, 4},  {5, 0, false, 0}, {2, 5, true, 2},  {5, 5, false, 0},
  };
  for (const Case &c : cases) {
    int n = c.requested;
    EXPECT_EQ(SV_RestartGameStateAllowed(c.current, &n), c.restarts) << c.current << " " << c.requested;
    // The stored value is checked for allowed restarts only, so the 0 in the refused rows is a
    // filler and expects nothing.
    if (c.restarts) {
      EXPECT_EQ(n, c.stored) << c.current << " " << c.requested;
    }
  }
}

}  // namespace
