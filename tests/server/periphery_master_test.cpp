// Master server reports: the heartbeat schedule, the flatline, resolving
// the master names and the game-complete report, sent over the loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_fixture.h"

namespace {

// Each test starts with one master, localhost, whose packets come back over the loopback and can
// be counted. Reading them with TestEnv_LoopPackets also empties the queue, so each check sees
// only what was sent since the last one.
class Masters : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerTest_Begin(4);
    for (int i = 1; i <= 5; i++) Cvar_Set(va("sv_master%i", i), "");
    Cvar_Set("sv_master1", "localhost");
    Cvar_Set("net_port_extra", "0");
    // The reports go out only with dedicated at 2; at 1 the server stays silent towards the
    // masters.
    Cvar_Set2("dedicated", "2", true);
    svs.heartbeatDue = HEARTBEAT_NOW;
    // Throws away packets left over from earlier tests.
    TestEnv_LoopPackets();
  }
  void TearDown() override {
    // Set back before the server ends, so that no further report can reach a master from here on.
    Cvar_Set2("dedicated", "1", true);
    ServerTest_End();
    for (int i = 1; i <= 5; i++) Cvar_Set(va("sv_master%i", i), "");
    Cvar_Set("net_port_extra", "0");
    TestEnv_LoopPackets();
  }
};

TEST_F(Masters, HeartbeatEveryFiveMinutesOfServerTime) {
  svs.time = 1000;
  std::string out = TestEnv_Capture([] { SV_MasterHeartbeat(HEARTBEAT_GAME); });
  // No port was given, so the default 27950 is filled in.
  EXPECT_EQ(out, "Resolving localhost\nlocalhost resolved to 0.0.0.0:27950\nSending heartbeat to localhost\n");
  EXPECT_EQ(TestEnv_LoopPackets(), std::vector<std::string>{"heartbeat Orvale-1\n"});

  // The first heartbeat at 1000 makes the next one due at 301000; 300999 is the last millisecond
  // without one.
  for (int t : {1000, 2000, 300999}) {
    svs.time = t;
    SV_MasterHeartbeat(HEARTBEAT_GAME);
    EXPECT_TRUE(TestEnv_LoopPackets().empty()) << t;
  }
  svs.time = 301000;
  out = TestEnv_Capture([] { SV_MasterHeartbeat(HEARTBEAT_GAME); });
  EXPECT_EQ(out, "Sending heartbeat to localhost\n");  // resolved once, kept
  EXPECT_EQ(TestEnv_LoopPackets().size(), 1u);

  // The heartbeat command makes the next frame send and restarts the period.
  svs.time = 400000;
  SV_Heartbeat_f();
  SV_MasterHeartbeat(HEARTBEAT_GAME);
  EXPECT_EQ(TestEnv_LoopPackets().size(), 1u);
  // The old schedule would have sent at 601000. Silence at 699999 shows that the period now runs
  // from the forced heartbeat at 400000.
  svs.time = 699999;
  SV_MasterHeartbeat(HEARTBEAT_GAME);
  EXPECT_TRUE(TestEnv_LoopPackets().empty());
  svs.time = 700000;
  SV_MasterHeartbeat(HEARTBEAT_GAME);
  EXPECT_EQ(TestEnv_LoopPackets().size(), 1u);

  // The flatline goes at once, whatever the schedule says.
  svs.time = 700001;
  SV_MasterShutdown();
  EXPECT_EQ(TestEnv_LoopPackets(), std::vector<std::string>{"heartbeat OVFlatline-1\n"});
  svs.time = 0;
}

TEST_F(Masters, ExtraPortSendsTwice) {
  Cvar_Set("sv_master2", "localhost");
  Cvar_Set("net_port_extra", "27999");
  TestEnv_Capture([] { SV_MasterHeartbeat(HEARTBEAT_GAME); });
  EXPECT_EQ(TestEnv_LoopPackets().size(), 4u);  // two masters, both sockets
}

TEST_F(Masters, NothingUnlessPublicDedicated) {
  Cvar_Set2("dedicated", "1", true);
  const std::string out = TestEnv_Capture([] {
    SV_MasterHeartbeat(HEARTBEAT_GAME);
    SV_MasterShutdown();
    SV_MasterGameCompleteStatus();
  });
  // No output at all means that the master names aren't even resolved.
  EXPECT_EQ(out, "");
  EXPECT_TRUE(TestEnv_LoopPackets().empty());
}

TEST_F(Masters, NamesAreResolvedAgainAfterAChange) {
  Cvar_Set("sv_master1", "");
  Cvar_Set("sv_master2", "127.0.0.1:27999");
  Cvar_Set("sv_master3", "127.0.0.1");
  Cvar_Set("sv_master4", "255.255.255.255");
  std::string out = TestEnv_Capture([] { SV_MasterHeartbeat(HEARTBEAT_GAME); });
  // An empty name is skipped, a port in the name is kept and a missing one becomes 27950.
  EXPECT_EQ(out,
            "Resolving 127.0.0.1:27999\n127.0.0.1:27999 resolved to 127.0.0.1:27999\n"
            "Sending heartbeat to 127.0.0.1:27999\n"
            "Resolving 127.0.0.1\n127.0.0.1 resolved to 127.0.0.1:27950\nSending heartbeat to 127.0.0.1\n"
            "Resolving 255.255.255.255\nCouldn't resolve address: 255.255.255.255\n");
  // A name that can't be resolved is cleared, so later heartbeats don't try it again.
  EXPECT_STREQ(Cvar_VariableString("sv_master4"), "");

  Cvar_Set("sv_master3", "127.0.0.2");
  // Makes the second heartbeat due at once instead of five minutes later.
  svs.heartbeatDue = HEARTBEAT_NOW;
  out = TestEnv_Capture([] { SV_MasterHeartbeat(HEARTBEAT_GAME); });
  // Only the changed name is resolved again; the other master keeps its address.
  EXPECT_EQ(out,
            "Sending heartbeat to 127.0.0.1:27999\n"
            "Resolving 127.0.0.2\n127.0.0.2 resolved to 127.0.0.2:27950\nSending heartbeat to 127.0.0.2\n");

  // The port is left at 0 and the masters have 27999 and 27950, so the match goes by the IP
  // address alone.
  net_address_t master{};
  master.type = ADDRESS_IP;
  master.ip[0] = 127, master.ip[3] = 2;
  EXPECT_TRUE(SV_MasterIsMasterAddress(master));
  master.ip[3] = 1;
  EXPECT_TRUE(SV_MasterIsMasterAddress(master));
  master.ip[3] = 3;
  EXPECT_FALSE(SV_MasterIsMasterAddress(master));
}

TEST_F(Masters, GameCompleteReportGoesToEveryMaster) {
  svs.clients[1].state = CS_ACTIVE;
  Y_strncpyz(svs.clients[1].name, "alpha", sizeof(svs.clients[1].name));
  Cvar_Set("sv_master3", "localhost");
  const std::string out = TestEnv_Capture([] { SV_MasterGameCompleteStatus(); });
  EXPECT_NE(out.find("Sending gameCompleteStatus to localhost\n"), std::string::npos);
  const std::vector<std::string> packets = TestEnv_LoopPackets();
  // net_port_extra is 0 here, where a heartbeat sends one packet to each master; this report is
  // expected on both sockets all the same.
  ASSERT_EQ(packets.size(), 4u);  // two masters, main and extra socket
  for (const std::string &p : packets) {
    // 19 is the length of the header word with its line break.
    EXPECT_EQ(p.compare(0, 19, "gameCompleteStatus\n"), 0) << p;
    EXPECT_NE(p.find("\"alpha\"\n"), std::string::npos) << p;
  }
}

}  // namespace
