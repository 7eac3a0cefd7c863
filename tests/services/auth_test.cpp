// The authorization client's replies: the sender check, the verbs, the
// client number and the slot states they act on.
#include <string>
#include <vector>

#include "services_fixture.h"

namespace {

const char *const BAN_TEXT = "print\r\n[err_dialog]You are globally banned banned from the OV servers!";

class Auth : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    TestEnv_LoopPackets();
  }
  // A client whose channel peer is the loopback, so that what the server
  // sends it can be read back.
  client_slot_t *LoopSlot(int slot, int state) {
    client_slot_t *cl = Slot(slot, state);
    cl->netchan.peer = net_address_t{};
    cl->netchan.peer.type = ADDRESS_LOOPBACK;
    return cl;
  }
  // Hands the reply to the handler as the dispatch would: tokenized, with
  // its second and third words.
  std::string Reply(const char *line, const char *from = "127.0.0.1:30000") {
    Cmd_TokenizeString(line);
    char verb[MAX_STRING_CHARS], client[MAX_STRING_CHARS];
    Y_strncpyz(verb, Cmd_Argv(1), sizeof(verb));
    Y_strncpyz(client, Cmd_Argv(2), sizeof(client));
    const net_address_t sender = ServicesTest_Address(from);
    return TestEnv_Capture([&] { SV_ClientAuthorize(sender, verb, client); });
  }
};

TEST_F(Auth, VerbsActOnTheNamedSlot) {
  struct {
    const char *line;
    int state;        // of slot 1 before the reply
    bool banText;     // slot 1 got the ban text
    int stateAfter;   // of slot 1
    const char *message;  // relayed to slot 1
  } cases[] = {
      {"clientAuthotize accept 1", CS_ACTIVE, false, CS_ACTIVE, nullptr},
      {"clientAuthotize noallow 1", CS_ACTIVE, true, CS_ZOMBIE, nullptr},
      {"clientAuthotize NoAllow 1x", CS_CONNECTED, true, CS_ZOMBIE, nullptr},
      {"clientAuthotize noallow 1", CS_ZOMBIE, true, CS_ZOMBIE, nullptr},  // the drop does nothing
      {"clientAuthotize noallow 1", CS_FREE, false, CS_FREE, nullptr},
      {"clientAuthotize noallow -1", CS_ACTIVE, false, CS_ACTIVE, nullptr},
      {"clientAuthotize noallow 99999999999", CS_ACTIVE, false, CS_ACTIVE, nullptr},
      {"clientAuthotize noallow 8", CS_ACTIVE, false, CS_ACTIVE, nullptr},
      {"clientAuthotize ban 1", CS_ACTIVE, false, CS_ACTIVE, nullptr},
      {"clientAuthotize sendmsg 1 x \"print\rhello\"", CS_ACTIVE, false, CS_ACTIVE, "print\rhello"},
      {"clientAuthotize SENDMSG 1 x print", CS_CONNECTED, false, CS_CONNECTED, "print"},
      {"clientAuthotize sendmsg 1 x disconnect", CS_ACTIVE, false, CS_ACTIVE, nullptr},
      {"clientAuthotize sendmsg 1 x printer", CS_ACTIVE, false, CS_ACTIVE, nullptr},
      {"clientAuthotize sendmsg 1 x \"print hi\"", CS_ZOMBIE, false, CS_ZOMBIE, nullptr},
  };
  for (const auto &c : cases) {
    LoopSlot(1, c.state);
    const std::string out = Reply(c.line);
    EXPECT_EQ(out.find("not from authorize server"), std::string::npos) << c.line;
    std::vector<std::string> expected;
    if (c.banText) expected.push_back(BAN_TEXT);
    if (c.message) expected.push_back(c.message);
    EXPECT_EQ(TestEnv_LoopPackets(), expected) << c.line;
    EXPECT_EQ(svs.clients[1].state, c.stateAfter) << c.line;
  }
}

TEST_F(Auth, NumbersThatAreNotNumbersNameSlotZero) {
  LoopSlot(0, CS_ACTIVE);
  Reply("clientAuthotize noallow abc");
  EXPECT_EQ(TestEnv_LoopPackets(), std::vector<std::string>{BAN_TEXT});
  EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
}

TEST_F(Auth, OnlyTheServicesAddressIsHeard) {
  LoopSlot(1, CS_ACTIVE);
  EXPECT_EQ(Reply("clientAuthotize noallow 1", "127.0.0.2:27952"),
            "SV_ClientAuthorize: not from authorize server\n");
  EXPECT_EQ(Reply("clientAuthotize noallow 1", "127.0.0.1:1"), "");  // another port of the same host
  EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
  TestEnv_LoopPackets();

  // An address that did not resolve matches no one.
  LoopSlot(1, CS_ACTIVE);
  SV_AuthServerAddress()->type = ADDRESS_BAD;
  EXPECT_EQ(Reply("clientAuthotize noallow 1"), "SV_ClientAuthorize: not from authorize server\n");
  EXPECT_EQ(svs.clients[1].state, CS_ACTIVE);
  EXPECT_EQ(TestEnv_LoopPackets(), std::vector<std::string>{});
}

TEST(AuthTexts, ClientNumberAndPrintText) {
  struct {
    const char *text;
    bool ok;
    int number;
  } numbers[] = {{"7", true, 7},   {"12abc", true, 12},   {"", true, 0},      {"abc", true, 0},
                 {"-3", true, -3}, {"-", true, 0},        {"2147483647", true, 2147483647},
                 {"2147483648", false, 0}, {"-99999999999", false, 0}, {" 5", true, 0}};
  for (const auto &c : numbers) {
    int n = -99;
    EXPECT_EQ(SV_AuthClientNumber(c.text, &n), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(n, c.number) << c.text;
    }
  }
  for (const char *yes : {"print", "print\n", "print text", "print\r\nx"}) EXPECT_TRUE(SV_AuthIsPrintText(yes)) << yes;
  for (const char *no : {"", "prin", "printer", "Print x", "disconnect", "connectResponse"}) {
    EXPECT_FALSE(SV_AuthIsPrintText(no)) << no;
  }
}

}  // namespace
