// A server with a client array and recording seams for the tracker's clock
// and datagrams, for the tracker, authorization and update tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/server_fixture.h"
#include "services/services.h"
#include "services/services_local.h"

struct sent_text_t {
  int port;  // host order
  std::string text;
  bool operator==(const sent_text_t &o) const { return port == o.port && text == o.text; }
};
std::ostream &operator<<(std::ostream &os, const sent_text_t &s);

net_address_t ServicesTest_Address(const char *text);

class ServicesTest : public ::testing::Test {
 protected:
  static constexpr int SLOTS = 8;
  static int now;
  static std::vector<sent_text_t> sent;
  game_client_t games[SLOTS];

  void SetUp() override;
  void TearDown() override;

  // A slot in the given state with a name and GUID in its userinfo.
  client_slot_t *Slot(int slot, int state, bool bot = false, int protocol = 84, const char *name = nullptr,
                      const char *extraUserinfo = "");
  // What was sent since the last call.
  std::vector<sent_text_t> Sent();
};
