// Joining: challenge records, every refusal of a connect with its text,
// slot choice (reconnects in place, private slots), the values a slot
// derives from its userinfo, dropping, and the gamestate.
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "client_fixture_test.h"
#include "test_env.h"

namespace {

class ClientConnect : public ::testing::Test {
 protected:
  void SetUp() override { ClientTestBegin(4); }
  void TearDown() override { ClientTestEnd(); }

  static int ChallengeOf(const std::vector<std::string> &texts) {
    for (const std::string &t : texts) {
      if (t.rfind("challengeResponse ", 0) == 0) return atoi(t.c_str() + 18);
    }
    return 0;
  }
  static int RecordOf(const net_address_t &a) {
    for (int i = 0; i < MAX_CHALLENGES; i++) {
      if (NET_CompareAdr(svs.challenges[i].address, a)) return i;
    }
    return -1;
  }
};

TEST_F(ClientConnect, ChallengesPerAddressAndPort) {
  UdpPeer a, b;
  Request(a.address(), "getchallenge");
  const int first = ChallengeOf(a.Texts());
  EXPECT_GT(first, 0);

  // The same address and port asks again before connecting: same number.
  svs.time += 500;
  Request(a.address(), "getchallenge");
  EXPECT_EQ(ChallengeOf(a.Texts()), first);
  EXPECT_EQ(svs.challenges[RecordOf(a.address())].replyTime, svs.time);

  // Another port is another record.
  Request(b.address(), "getchallenge");
  const int other = ChallengeOf(b.Texts());
  EXPECT_GT(other, 0);
  EXPECT_NE(RecordOf(a.address()), RecordOf(b.address()));

  Cvar_Set("sv_onlyVisibleClients", "3");
  Request(b.address(), "getchallenge");
  const std::vector<std::string> texts = b.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "challengeResponse " + std::to_string(other) + " 3");
}

TEST_F(ClientConnect, ConnectedRecordIsNotHandedOutAgain) {
  UdpPeer a;
  const std::vector<std::string> texts = Join(a);
  ASSERT_EQ(texts.back(), "connectResponse");
  const int used = RecordOf(a.address());
  EXPECT_EQ(svs.challenges[used].connected, 1);
  EXPECT_EQ(svs.challenges[used].measuredPing, 0);

  Request(a.address(), "getchallenge");
  a.Texts();
  int records = 0;
  for (const challenge_slot_t &ch : svs.challenges) {
    if (NET_CompareAdr(ch.address, a.address())) records++;
  }
  EXPECT_EQ(records, 2);
}

TEST_F(ClientConnect, FullTableReusesTheOldestRecordEvenIfConnected) {
  for (int i = 0; i < MAX_CHALLENGES; i++) {
    challenge_slot_t &ch = svs.challenges[i];
    ch.address.type = ADDRESS_IP;
    ch.address.ip[0] = 10;
    ch.address.ip[2] = (byte)(i >> 8);
    ch.address.ip[3] = (byte)i;
    ch.createdTime = 5000 + i;
    ch.challenge = 77;
  }
  svs.challenges[700].createdTime = 100;
  svs.challenges[700].connected = 1;
  svs.challenges[900].createdTime = 100;  // a later tie loses

  UdpPeer a;
  Request(a.address(), "getchallenge");
  EXPECT_GT(ChallengeOf(a.Texts()), 0);
  EXPECT_EQ(RecordOf(a.address()), 700);
  EXPECT_EQ(svs.challenges[700].connected, 0);
  EXPECT_EQ(svs.challenges[700].createdTime, svs.time);
}

struct Refusal {
  const char *what;
  std::vector<std::pair<const char *, const char *>> cvars;
  std::string userinfo;
  int delayMsec;
  bool notLan;
  const char *gameRefusal;
  std::string reply;  // the last text received; "" = no reply to the connect
};

TEST_F(ClientConnect, RefusalsAndTheirTexts) {
  const std::string guid32(32, 'g');
  const std::vector<Refusal> cases = {
      {"protocol mismatch",
       {{"sv_protocolcheck", "1"}},
       "\\protocol\\83",
       0,
       false,
       nullptr,
       "print\n[err_prot]ERROR: Protocol Mismatch Between Client and Server.The server you are attempting to join is "
       "running an incompatible version of the game."},
      {"protocol not checked", {}, "\\protocol\\83", 0, false, nullptr, "connectResponse"},
      {"identity required",
       {{"sv_allownoguid", "0"}},
       "\\cl_guid\\short",
       0,
       false,
       nullptr,
       "print\n[err_port] You have been kicked because don't have OVKEY"},
      {"identity given", {{"sv_allownoguid", "0"}}, "\\cl_guid\\" + guid32, 0, false, nullptr, "connectResponse"},
      {"wrong challenge",
       {},
       "\\challenge\\12345",
       0,
       false,
       nullptr,
       "print\n[err_dialog]No or bad challenge for address.\n"},
      {"ping below the minimum",
       {{"sv_minPing", "50"}},
       "",
       20,
       true,
       nullptr,
       "print\n[err_dialog]Server is for high pings only\n"},
      {"ping at the minimum", {{"sv_minPing", "50"}}, "", 50, true, nullptr, "connectResponse"},
      {"ping above the maximum",
       {{"sv_maxPing", "100"}},
       "",
       150,
       true,
       nullptr,
       "print\n[err_dialog]Server is for low pings only\n"},
      {"ping limits skip the local network", {{"sv_maxPing", "100"}}, "", 150, false, nullptr, "connectResponse"},
      {"game refuses", {}, "", 0, false, "Not on this team", "print\n[err_dialog]Not on this team\n"},
  };
  for (const Refusal &c : cases) {
    ClientTestBegin(4);
    for (const auto &[name, value] : c.cvars) Cvar_Set(name, value);
    fakeGame.refusal = c.gameRefusal;
    UdpPeer peer;
    std::vector<std::string> texts;
    {
      NotLan *notLan = c.notLan ? new NotLan() : nullptr;
      texts = Join(peer, c.userinfo, 1234, c.delayMsec);
      delete notLan;
    }
    ASSERT_FALSE(texts.empty()) << c.what;
    EXPECT_EQ(texts.back(), c.reply) << c.what;
    const client_slot_t *slot = SlotOf(peer);
    if (c.reply == "connectResponse") {
      ASSERT_NE(slot, nullptr) << c.what;
      EXPECT_EQ(slot->state, CS_CONNECTED) << c.what;
    } else {
      EXPECT_EQ(slot, nullptr) << c.what;
    }
  }
}

TEST_F(ClientConnect, PingRefusalKeepsTheRecordConnectedAndMeasured) {
  Cvar_Set("sv_maxPing", "100");
  UdpPeer peer;
  std::string printed;
  {
    NotLan notLan;
    printed = TestEnv_Capture([&] { Join(peer, "", 1234, 150); });
  }
  EXPECT_NE(printed.find("connecting with 150 challenge ping"), std::string::npos) << printed;
  const challenge_slot_t &ch = svs.challenges[RecordOf(peer.address())];
  EXPECT_EQ(ch.connected, 1);
  EXPECT_EQ(ch.measuredPing, 150);
}

TEST_F(ClientConnect, AcceptedConnectFillsTheSlot) {
  UdpPeer peer;
  const std::vector<std::string> texts = Join(peer, "\\rate\\25000\\snaps\\20");
  ASSERT_EQ(texts.back(), "connectResponse");
  client_slot_t *cl = SlotOf(peer);
  ASSERT_NE(cl, nullptr);
  EXPECT_EQ(SV_ClientNum(cl), 0);
  EXPECT_EQ(cl->state, CS_CONNECTED);
  EXPECT_EQ(cl->gamestateSequence, -1);
  EXPECT_EQ(cl->connectTime, svs.time);
  EXPECT_EQ(cl->lastHeard, svs.time);
  EXPECT_EQ(cl->snapshotDue, svs.time);
  EXPECT_EQ(cl->protocol, 84);
  EXPECT_EQ(cl->netchan.qport, 1234);
  EXPECT_EQ(cl->challenge, svs.challenges[RecordOf(peer.address())].challenge);
  EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), NET_AdrToString(peer.address()));
  EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "cl_guid"), "unknown");
  EXPECT_EQ(std::string(cl->name), "Player" + std::to_string(ntohs(peer.address().port)));
  EXPECT_EQ(fakeGame.connects, 1);
  EXPECT_EQ(svs.heartbeatDue, HEARTBEAT_NOW);
}

TEST_F(ClientConnect, SlotChoice) {
  struct Case {
    const char *what;
    const char *privateClients;
    const char *privatePassword;
    std::string userinfo;
    int slot;
  };
  const Case cases[] = {
      {"no private slots", "0", "", "", 0},
      {"private slots are skipped", "2", "secret", "", 2},
      {"the password opens them", "2", "secret", "\\password\\secret", 0},
      {"a wrong password does not", "2", "secret", "\\password\\guess", 2},
      {"an empty private password opens nothing", "2", "", "\\password\\", 2},
  };
  for (const Case &c : cases) {
    ClientTestBegin(4);
    Cvar_Set("sv_privateClients", c.privateClients);
    Cvar_Set("sv_privatePassword", c.privatePassword);
    UdpPeer peer;
    EXPECT_EQ(Join(peer, c.userinfo).back(), "connectResponse") << c.what;
    ASSERT_NE(SlotOf(peer), nullptr) << c.what;
    EXPECT_EQ(SV_ClientNum(SlotOf(peer)), c.slot) << c.what;
  }
}

TEST_F(ClientConnect, FullServer) {
  ClientTestBegin(1);
  UdpPeer first, second;
  EXPECT_EQ(Join(first, "", 1).back(), "connectResponse");
  EXPECT_EQ(Join(second, "", 2).back(), "print\nServer is full.\n");
  EXPECT_EQ(SlotOf(second), nullptr);
}

TEST_F(ClientConnect, ReconnectLimitAndReconnectInPlace) {
  UdpPeer peer;
  ASSERT_EQ(Join(peer).back(), "connectResponse");
  client_slot_t *cl = SlotOf(peer);
  const int slot = SV_ClientNum(cl);
  cl->state = CS_ACTIVE;

  // Within three seconds: no answer at all.
  svs.time += 2999;
  const std::vector<std::string> early = Join(peer);
  EXPECT_EQ(early.size(), 1u);  // only the challenge
  EXPECT_EQ(cl->state, CS_ACTIVE);

  // The old connection's download and waiting messages are released when
  // the slot is taken over; the game module is not told.
  Y_strncpyz(cl->downloadFile, "ovmain/extra.pk3", sizeof(cl->downloadFile));
  const int before = Z_AvailableMemory();
  for (byte *&block : cl->blockBuffers) block = static_cast<byte *>(Z_Malloc(DOWNLOAD_BLOCK_SIZE));
  cl->fragmentQueueHead = cl->fragmentQueueTail = static_cast<queued_message_t *>(Z_Malloc(sizeof(queued_message_t)));
  svs.time += 1;
  std::string printed = TestEnv_Capture([&] { EXPECT_EQ(Join(peer).back(), "connectResponse"); });
  EXPECT_NE(printed.find(":reconnect\n"), std::string::npos);
  EXPECT_EQ(SV_ClientNum(SlotOf(peer)), slot);
  EXPECT_EQ(cl->state, CS_CONNECTED);
  EXPECT_EQ(cl->downloadFile[0], 0);
  EXPECT_EQ(Z_AvailableMemory(), before);
  EXPECT_EQ(fakeGame.disconnects, 0);
}

// A client whose "connectResponse" was lost waits out the reconnect limit
// while its slot keeps sending it messages; the in-place reconnect must not
// restart the numbering, or a message of the old connection that is still
// on its way would look newer to the client than all the new ones.
TEST_F(ClientConnect, ReconnectInPlaceNumbersMessagesAfterTheOldConnection) {
  UdpPeer peer, other;
  ASSERT_EQ(Join(peer).back(), "connectResponse");
  client_slot_t *cl = SlotOf(peer);
  for (int i = 0; i < 60; i++) SV_SendClientSnapshot(cl);
  const std::vector<server_message_t> old = ServerMessages(peer.Receive(), cl);
  ASSERT_EQ(old.size(), 60u);
  EXPECT_EQ(old.front().sequence, 1);
  const int lastOld = old.back().sequence;

  svs.time += 3000;
  ASSERT_EQ(Join(peer).back(), "connectResponse");
  ASSERT_EQ(SlotOf(peer), cl);
  SV_SendClientSnapshot(cl);
  const std::vector<server_message_t> fresh = ServerMessages(peer.Receive(), cl);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].sequence, lastOld + 1);
  EXPECT_EQ(ParseServerMessage(fresh[0].body).clientCommandSeq, 0);

  // A slot that was free starts at 1, whatever it sent before.
  SV_DropClient(cl, "disconnected");
  cl->state = CS_FREE;
  ASSERT_EQ(Join(other, "", 99).back(), "connectResponse");
  client_slot_t *next = SlotOf(other);
  ASSERT_EQ(next, cl);
  SV_SendClientSnapshot(next);
  const std::vector<server_message_t> first = ServerMessages(other.Receive(), next);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].sequence, 1);
}

TEST_F(ClientConnect, UserinfoDerivedValues) {
  struct Case {
    const char *userinfo;
    bool lan;
    int rate;
    int interval;
    const char *handicap;  // after the change; nullptr: key absent
  };
  const Case cases[] = {
      {"\\rate\\500", false, 1000, 50, nullptr},   {"\\rate\\100000", false, 90000, 50, nullptr},
      {"\\rate\\", false, 5000, 50, nullptr},      {"\\rate\\25000", true, 99999, 50, nullptr},
      {"\\snaps\\0", false, 5000, 1000, nullptr},  {"\\snaps\\-5", false, 5000, 1000, nullptr},
      {"\\snaps\\40", false, 5000, 33, nullptr},   {"\\snaps\\20x", false, 5000, 50, nullptr},
      {"\\handicap\\-99", false, 5000, 50, "-99"}, {"\\handicap\\100", false, 5000, 50, "100"},
      {"\\handicap\\101", false, 5000, 50, "0"},   {"\\handicap\\-100", false, 5000, 50, "0"},
      {"\\handicap\\00050", false, 5000, 50, "0"},
  };
  UdpPeer peer;
  for (const Case &c : cases) {
    client_slot_t *cl = &svs.clients[1];
    memset(cl, 0, sizeof(*cl));
    Netchan_Setup(NET_SIDE_SERVER, &cl->netchan, peer.address(), 1);
    Y_strncpyz(cl->userinfo, c.userinfo, sizeof(cl->userinfo));
    {
      NotLan *notLan = c.lan ? nullptr : new NotLan();
      SV_UserinfoChanged(cl);
      delete notLan;
    }
    EXPECT_EQ(cl->rate, c.rate) << c.userinfo;
    EXPECT_EQ(cl->snapshotInterval, c.interval) << c.userinfo;
    if (c.handicap) {
      EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "handicap"), c.handicap) << c.userinfo;
    }
    EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), NET_AdrToString(peer.address())) << c.userinfo;
  }
}

TEST_F(ClientConnect, UserinfoCommandAndDisconnect) {
  UdpPeer peer;
  ASSERT_EQ(Join(peer).back(), "connectResponse");
  client_slot_t *cl = SlotOf(peer);
  Cmd_TokenizeString("userinfo \"\\name\\Renamed\\snaps\\10\\cl_wwwDownload\\1\"");
  SV_UpdateUserinfo_f(cl);
  EXPECT_STREQ(cl->name, "Renamed");
  EXPECT_EQ(cl->snapshotInterval, 100);
  EXPECT_EQ(cl->webCapable, 1);
  EXPECT_EQ(fakeGame.userinfoChanges, 1);

  SV_Disconnect_f(cl);
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  EXPECT_EQ(PendingCommands(cl).back(), "disconnect \"disconnected\"\n");
}

TEST_F(ClientConnect, Dropping) {
  UdpPeer a, b;
  ASSERT_EQ(Join(a, "", 1).back(), "connectResponse");
  ASSERT_EQ(Join(b, "", 2).back(), "connectResponse");
  client_slot_t *dropped = SlotOf(a);
  client_slot_t *other = SlotOf(b);
  other->state = CS_ACTIVE;
  const std::string name = dropped->name;
  svs.heartbeatDue = 0;

  SV_DropClient(dropped, "was kicked");
  EXPECT_EQ(dropped->state, CS_ZOMBIE);
  EXPECT_EQ(fakeGame.disconnects, 1);
  EXPECT_EQ(dropped->userinfo[0], 0);
  EXPECT_EQ(svs.challenges[RecordOf(a.address())].connected, 0);
  EXPECT_EQ(PendingCommands(other).back(), "cpm \"" + name + "^7 was kicked\n\"");
  EXPECT_EQ(PendingCommands(dropped).back(), "disconnect \"was kicked\"\n");
  EXPECT_EQ(svs.heartbeatDue, 0);  // someone is still connected

  // Dropping again changes nothing.
  const int queued = dropped->serverCommandSeq;
  SV_DropClient(dropped, "again");
  EXPECT_EQ(dropped->serverCommandSeq, queued);
  EXPECT_EQ(fakeGame.disconnects, 1);

  // The last one out makes the masters hear of it.
  SV_DropClient(other, "left");
  EXPECT_EQ(svs.heartbeatDue, HEARTBEAT_NOW);
}

// ---------------------------------------------------------------------------
// Gamestate
// ---------------------------------------------------------------------------
struct gamestate_t {
  int commandSeq = -1;
  std::vector<std::pair<int, std::string>> configstrings;
  std::vector<entity_state_t> baselines;
  int clientNum = -1;
  int checksumSeed = 0;
  bool complete = false;
};

gamestate_t ParseGamestate(const std::string &body) {
  gamestate_t out;
  static byte data[MAX_MESSAGE_LENGTH];
  memcpy(data, body.data(), body.size());
  msg_t msg;
  MSG_Init(&msg, data, sizeof(data));
  msg.size = (int)body.size();
  MSG_BeginReading(&msg);
  MSG_ReadLong(&msg);
  int op;
  while ((op = MSG_ReadByte(&msg)) == SERVER_OP_COMMAND) {
    MSG_ReadLong(&msg);
    MSG_ReadString(&msg);
  }
  if (op != SERVER_OP_GAMESTATE) return out;
  out.commandSeq = MSG_ReadLong(&msg);
  for (;;) {
    op = MSG_ReadByte(&msg);
    if (op == SERVER_OP_CONFIGSTRING) {
      const int index = MSG_ReadShort(&msg);
      out.configstrings.emplace_back(index, MSG_ReadBigString(&msg));
    } else if (op == SERVER_OP_BASELINE) {
      const int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
      entity_state_t nullState, state;
      memset(&nullState, 0, sizeof(nullState));
      MSG_ReadDeltaEntity(&msg, &nullState, &state, number);
      out.baselines.push_back(state);
    } else {
      break;
    }
  }
  if (op != SERVER_OP_END) return out;
  out.clientNum = MSG_ReadLong(&msg);
  out.checksumSeed = MSG_ReadLong(&msg);
  out.complete = MSG_ReadByte(&msg) == SERVER_OP_END;
  return out;
}

TEST_F(ClientConnect, GamestateCarriesConfigstringsAndBaselines) {
  UdpPeer peer;
  client_slot_t *cl = ActiveSlot(2, peer.address());
  cl->state = CS_CONNECTED;
  cl->netchan.nextSendSeq = 40;
  SV_AddServerCommand(cl, "print \"hi\"");
  sv.configstrings[0] = CopyString("\\sv_hostname\\test");
  sv.configstrings[700] = CopyString("models/x");
  sv.serverEntities[5].baseline.number = 5;
  sv.serverEntities[5].baseline.modelindex = 3;
  sv.serverEntities[9].baseline.origin[1] = 64.0f;  // number 0: not sent

  SV_SendClientGameState(cl);
  EXPECT_EQ(cl->state, CS_PRIMED);
  EXPECT_EQ(cl->gamestateSequence, 40);
  const std::vector<server_message_t> messages = ServerMessages(peer.Receive(), cl);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].sequence, 40);
  const gamestate_t gs = ParseGamestate(messages[0].body);
  ASSERT_TRUE(gs.complete);
  EXPECT_EQ(gs.commandSeq, cl->serverCommandSeq);
  ASSERT_EQ(gs.configstrings.size(), 2u);
  EXPECT_EQ(gs.configstrings[0], std::make_pair(0, std::string("\\sv_hostname\\test")));
  EXPECT_EQ(gs.configstrings[1], std::make_pair(700, std::string("models/x")));
  ASSERT_EQ(gs.baselines.size(), 1u);
  EXPECT_EQ(gs.baselines[0].number, 5);
  EXPECT_EQ(gs.baselines[0].modelindex, 3);
  EXPECT_EQ(gs.clientNum, 2);
  EXPECT_EQ(gs.checksumSeed, sv.checksumSeed);
  Z_Free(sv.configstrings[0]);
  Z_Free(sv.configstrings[700]);
  sv.configstrings[0] = sv.configstrings[700] = nullptr;
}

TEST_F(ClientConnect, GamestateThatDoesNotFitIsNotSent) {
  UdpPeer peer;
  client_slot_t *cl = ActiveSlot(1, peer.address());
  cl->state = CS_CONNECTED;
  const std::string text(1000, 'c');
  for (int i = 100; i < 140; i++) sv.configstrings[i] = CopyString(text.c_str());

  const std::string printed = TestEnv_Capture([&] { SV_SendClientGameState(cl); });
  EXPECT_NE(printed.find("gamestate overflowed"), std::string::npos) << printed;
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  EXPECT_TRUE(peer.Receive().empty());
  EXPECT_EQ(PendingCommands(cl).back(), "disconnect \"Gamestate overflowed\"\n");
  for (int i = 100; i < 140; i++) {
    Z_Free(sv.configstrings[i]);
    sv.configstrings[i] = nullptr;
  }
}

}  // namespace
