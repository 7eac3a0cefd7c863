/*
 * Gives each test a server with a client array, with the tracker code's clock and transmit hooks
 * aimed at static members. Tests advance time by assigning now and read datagrams back as port and
 * text. SetUp installs the hooks before KR_Init runs, then fills in fixed service addresses. Slot
 * prepares one client together with its game state, and Sent hands over the recorded datagrams and
 * leaves the list empty.
 */
#include "services_fixture.h"

#include <arpa/inet.h>

int ServicesTest::now;
std::vector<sent_text_t> ServicesTest::sent;

std::ostream &operator<<(std::ostream &os, const sent_text_t &s) { return os << s.port << ":" << s.text; }

net_address_t ServicesTest_Address(const char *text) {
  net_address_t a;
  EXPECT_TRUE(NET_StringToAdr(text, &a)) << text;
  return a;
}

void ServicesTest::SetUp() {
  KR_Clock = [] { return now; };
  KR_Transmit = [](net_address_t to, const char *text) {
    sent.push_back({to.type == ADDRESS_IP ? ntohs(to.port) : -1, text});
  };
  ServerTest_Begin(SLOTS);
  memset(games, 0, sizeof(games));
  sv.gameClients = games;
  sv.gameClientStride = sizeof(game_client_t);
  KR_ResetState();
  now = 100000;
  TestEnv_Capture([] { KR_Init(); });
  kr_eventAddress = ServicesTest_Address("127.0.0.1:4444");
  kr_commandAddress = ServicesTest_Address("127.0.0.1:4445");
  *SV_AuthServerAddress() = ServicesTest_Address("127.0.0.1:27952");
  Cvar_Get("P", "", CVF_SERVERINFO);
  Cvar_Set("P", "");
  sent.clear();
}

void ServicesTest::TearDown() {
  // The array is a member of the test object, so the server must not keep pointing at it after the
  // test.
  sv.gameClients = nullptr;
  // Nothing is sent to the made-up players at shutdown.
  for (int i = 0; i < SLOTS; i++) svs.clients[i].state = CS_FREE;
  Cvar_Set("sv_krCommands", "1");
  Cvar_Set("sv_chatRelay", "0");
  ServerTest_End();
  sent.clear();
}

client_slot_t *ServicesTest::Slot(int slot, int state, bool bot, int protocol, const char *name,
                                  const char *extraUserinfo) {
  client_slot_t *cl = &svs.clients[slot];
  cl->state = state;
  cl->netchan.peer = bot ? net_address_t{} : ServicesTest_Address(va("127.0.0.%i:%i", 10 + slot, 27960 + slot));
  if (bot) cl->netchan.peer.type = ADDRESS_BOT;
  cl->protocol = bot ? 0 : protocol;
  cl->ping = 10 + slot;
  const char *n = name ? name : va("player%i", slot);
  Y_strncpyz(cl->name, n, sizeof(cl->name));
  Com_sprintf(cl->userinfo, sizeof(cl->userinfo), "\\name\\%s%s", n, extraUserinfo);
  // Numbers derived from the slot show whose data was reported: slot 1 has ping 11, 101 here and
  // 51 below.
  games[slot].ps.persistant[0] = 100 + slot;
  games[slot].ps.stats[5] = 50 + slot;
  return cl;
}

std::vector<sent_text_t> ServicesTest::Sent() {
  std::vector<sent_text_t> out;
  out.swap(sent);
  return out;
}
