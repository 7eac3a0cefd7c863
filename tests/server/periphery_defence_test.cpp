// The status-query flood guard (windows, limits, the firewall hand-over and
// the bounds of its table) and temporary bans.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server_fixture.h"

namespace {

net_address_t Ip(int a, int b, int c, int d, int port = 27960) {
  net_address_t adr{};
  adr.type = ADDRESS_IP;
  adr.ip[0] = (byte)a;
  adr.ip[1] = (byte)b;
  adr.ip[2] = (byte)c;
  adr.ip[3] = (byte)d;
  adr.port = BigShort((short)port);
  return adr;
}

// Lines printed by a run of the guard (defence messages echo on the console).
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A stand-in firewall tool first (and alone) on PATH: it writes each
// argument it gets on a line of its own, then "--".
class FirewallStandIn {
 public:
  FirewallStandIn() {
    char pattern[] = "/tmp/svfloodXXXXXX";
    dir_ = mkdtemp(pattern);
    log_ = dir_ + "/calls.log";
    const std::string tool = dir_ + "/iptables";
    std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log_
                        << "'; done\nprintf -- '--\\n' >> '" << log_ << "'\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    const char *path = getenv("PATH");
    savedPath_ = path ? path : "";
    setenv("PATH", dir_.c_str(), 1);
  }
  ~FirewallStandIn() {
    setenv("PATH", savedPath_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  std::string Calls() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string dir_, log_, savedPath_;
};

class FloodGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerTest_Init();
    SV_DefenceReset();
    Cvar_Set("sv_maxGetstatusCheck", "1");
    Cvar_Set("sv_maxGetstatusPerMinute", "120");
    Cvar_Set("sv_maxGetstatusBeforeIPTABLES", "0");
    Cvar_Set("sv_defence", "1");
  }
  void TearDown() override {
    Cvar_Set("sv_maxGetstatusCheck", "0");
    Cvar_Set("sv_maxGetstatusPerMinute", "120");
    Cvar_Set("sv_maxGetstatusBeforeIPTABLES", "0");
    Cvar_Set("sv_defence", "0");
    Cvar_Set("sv_rcon1", "");
  }

  // Asks count times at second now; returns how many were answered.
  static int Answered(net_address_t from, int now, int count) {
    int answered = 0;
    for (int i = 0; i < count; i++) answered += SV_CheckForFloodAt(from, now) ? 0 : 1;
    return answered;
  }
};

TEST_F(FloodGuard, OffByDefaultAndForLocalSenders) {
  Cvar_Set("sv_maxGetstatusCheck", "0");
  const net_address_t far = Ip(203, 0, 113, 1);
  std::string out = TestEnv_Capture([&] { EXPECT_EQ(Answered(far, 1000, 500), 500); });
  EXPECT_EQ(out, "");

  Cvar_Set("sv_maxGetstatusCheck", "1");
  net_address_t loop{};
  loop.type = ADDRESS_LOOPBACK;
  out = TestEnv_Capture([&] { EXPECT_EQ(Answered(loop, 1000, 500), 500); });
  EXPECT_EQ(out, "");
}

TEST_F(FloodGuard, WindowLimitAndRelease) {
  const net_address_t from = Ip(203, 0, 113, 10);
  std::string out = TestEnv_Capture([&] {
    EXPECT_EQ(Answered(from, 5000, 120), 120);
    EXPECT_EQ(Answered(from, 5010, 30), 0);  // the 121st and later ones of this window
    EXPECT_EQ(Answered(from, 5060, 1), 0);   // exactly 60 seconds in: still the same window
  });
  EXPECT_EQ(Lines(out),
            std::vector<std::string>{"[ANTI-FLOOD] 203.0.113.10 was flooding the server with getstatus packets "
                                     "(121/120) release in 50 seconds."});

  // The first request past the window restarts it, uncounted, so 121 are
  // answered in every later window.
  out = TestEnv_Capture([&] {
    EXPECT_EQ(Answered(from, 5061, 121), 121);
    EXPECT_EQ(Answered(from, 5062, 1), 0);
  });
  EXPECT_EQ(Lines(out), (std::vector<std::string>{
                            "[ANTI-FLOOD] User 203.0.113.10 is released and can getstatus again",
                            "[ANTI-FLOOD] 203.0.113.10 was flooding the server with getstatus packets (121/120) "
                            "release in 59 seconds.",
                        }));
}

TEST_F(FloodGuard, AddressesSharingThreeBytesAreCountedApart) {
  Cvar_Set("sv_maxGetstatusPerMinute", "3");
  const net_address_t a = Ip(203, 0, 113, 20), b = Ip(203, 0, 113, 21);
  TestEnv_Capture([&] {
    EXPECT_EQ(Answered(a, 7000, 5), 3);
    EXPECT_EQ(Answered(b, 7000, 5), 3);
    // Another source port of the same host shares its record.
    EXPECT_EQ(Answered(Ip(203, 0, 113, 20, 1234), 7001, 1), 0);
  });
}

TEST_F(FloodGuard, CountStopsAtItsLargestValue) {
  // With a limit close to what the count can hold, a long flood must stay
  // refused: a count that wrapped would let it through again.
  Cvar_Set("sv_maxGetstatusPerMinute", "32766");
  const net_address_t from = Ip(203, 0, 113, 30);
  TestEnv_Capture([&] {
    EXPECT_EQ(Answered(from, 9000, 32766), 32766);
    EXPECT_EQ(Answered(from, 9001, 70000), 0);
  });
}

TEST_F(FloodGuard, FirewallRuleOncePerWindowWithItsArguments) {
  FirewallStandIn tool;
  Cvar_Set("sv_maxGetstatusBeforeIPTABLES", "200");
  const net_address_t from = Ip(198, 51, 7, 9);
  std::string out = TestEnv_Capture([&] {
    EXPECT_EQ(Answered(from, 11000, 200), 120);
    EXPECT_EQ(tool.Calls(), "");  // 200 counted: not above the line yet
    EXPECT_EQ(Answered(from, 11001, 1), 0);
    EXPECT_EQ(tool.Calls(), "-A\nINPUT\n-j\nDROP\n-s\n198.51.7.9\n--\n");
    EXPECT_EQ(Answered(from, 11002, 300), 0);
  });
  EXPECT_EQ(tool.Calls(), "-A\nINPUT\n-j\nDROP\n-s\n198.51.7.9\n--\n");
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[ANTI-FLOOD] User 198.51.7.9 crossed the line with 201 packtes, inserting into iptables.");

  // A new window may hand it over once more.
  TestEnv_Capture([&] { EXPECT_EQ(Answered(from, 11100, 500), 121); });
  EXPECT_EQ(tool.Calls(), "-A\nINPUT\n-j\nDROP\n-s\n198.51.7.9\n--\n-A\nINPUT\n-j\nDROP\n-s\n198.51.7.9\n--\n");
}

TEST_F(FloodGuard, AllowedRemoteConsoleSendersAreNeverHandedOver) {
  FirewallStandIn tool;
  Cvar_Set("sv_maxGetstatusBeforeIPTABLES", "10");
  Cvar_Set("sv_maxGetstatusPerMinute", "5");
  Cvar_Set("sv_rcon1", "198.51.8.*");
  const net_address_t from = Ip(198, 51, 8, 40);
  const std::string out = TestEnv_Capture([&] { EXPECT_EQ(Answered(from, 12000, 50), 5); });
  EXPECT_EQ(tool.Calls(), "");
  EXPECT_NE(out.find("198.51.8.40 is a master server or may use rcon, not inserting into iptables"),
            std::string::npos);
}

// Run last of this file's cases in one program: it fills the table.
TEST_F(FloodGuard, TableGrowsInStepsThenGivesUpItsOldestRecord) {
  Cvar_Set("sv_maxGetstatusPerMinute", "2");
  // Far later than every other case, so that their records are stale and
  // reused first.
  const int start = 1000000;
  const net_address_t first = Ip(198, 51, 100, 1);
  std::string out = TestEnv_Capture([&] { EXPECT_EQ(Answered(first, start, 5), 2); });

  out = TestEnv_Capture([&] {
    for (int i = 0; i < 20000; i++) SV_CheckForFloodAt(Ip(198, 52 + i / 65536, (i / 256) % 256, i % 256), start + 1);
  });
  std::vector<std::string> expected;
  for (int room = 256; room <= 16384; room += 128) {
    expected.push_back("[ANTI-FLOOD] Increasing my memory, thank you for your space (" + std::to_string(room) + ")!");
  }
  EXPECT_EQ(Lines(out), expected);

  // The table held the first address's record longest: it was given up,
  // so the address starts afresh although its window is still open.
  TestEnv_Capture([&] { EXPECT_EQ(Answered(first, start + 2, 3), 2); });
}

// ===========================================================================
// Temporary bans
// ===========================================================================
class TempBans : public ::testing::Test {
 protected:
  void SetUp() override { ServerTest_Begin(4); }
  void TearDown() override { ServerTest_End(); }
};

TEST_F(TempBans, BanNamesAddressAndPortUntilItEnds) {
  svs.time = 10000;
  SV_TempBanNetAddress(Ip(203, 0, 113, 50, 27960), 30);
  EXPECT_TRUE(SV_TempBanIsBanned(Ip(203, 0, 113, 50, 27960)));
  EXPECT_FALSE(SV_TempBanIsBanned(Ip(203, 0, 113, 50, 27961)));  // same host, another source port
  EXPECT_FALSE(SV_TempBanIsBanned(Ip(203, 0, 113, 51, 27960)));
  svs.time = 39999;
  EXPECT_TRUE(SV_TempBanIsBanned(Ip(203, 0, 113, 50, 27960)));
  svs.time = 40000;
  EXPECT_FALSE(SV_TempBanIsBanned(Ip(203, 0, 113, 50, 27960)));

  // Lengths that end at once or could overflow the clock.
  SV_TempBanNetAddress(Ip(203, 0, 113, 52), 0);
  SV_TempBanNetAddress(Ip(203, 0, 113, 53), -5);
  EXPECT_FALSE(SV_TempBanIsBanned(Ip(203, 0, 113, 52)));
  EXPECT_FALSE(SV_TempBanIsBanned(Ip(203, 0, 113, 53)));
  SV_TempBanNetAddress(Ip(203, 0, 113, 54), 0x7fffffff);
  svs.time = 0x6fffffff;
  EXPECT_TRUE(SV_TempBanIsBanned(Ip(203, 0, 113, 54)));
  svs.time = 0;
}

TEST_F(TempBans, SixtyFifthBanReplacesTheOneEndingFirst) {
  svs.time = 1000;
  // Bans 0..63 end at 1000 + (100 + i) s, except that ban 40 ends first.
  for (int i = 0; i < MAX_TEMP_BANS; i++) SV_TempBanNetAddress(Ip(198, 51, 9, i), i == 40 ? 50 : 100 + i);
  for (int i = 0; i < MAX_TEMP_BANS; i++) ASSERT_TRUE(SV_TempBanIsBanned(Ip(198, 51, 9, i))) << i;

  SV_TempBanNetAddress(Ip(198, 51, 9, 200), 5);
  EXPECT_FALSE(SV_TempBanIsBanned(Ip(198, 51, 9, 40)));
  EXPECT_TRUE(SV_TempBanIsBanned(Ip(198, 51, 9, 200)));
  for (int i = 0; i < MAX_TEMP_BANS; i++) {
    if (i == 40) continue;
    EXPECT_TRUE(SV_TempBanIsBanned(Ip(198, 51, 9, i))) << i;
  }
  // The new ban runs its own full length.
  svs.time = 1000 + 5000 - 1;
  EXPECT_TRUE(SV_TempBanIsBanned(Ip(198, 51, 9, 200)));

  // Once a ban has ended its slot is the first one taken.
  svs.time = 1000 + 101 * 1000 + 1;  // ban 0 (100 s) and ban 1 (101 s) are over
  SV_TempBanNetAddress(Ip(198, 51, 9, 201), 1000);
  EXPECT_TRUE(SV_TempBanIsBanned(Ip(198, 51, 9, 201)));
  EXPECT_TRUE(SV_TempBanIsBanned(Ip(198, 51, 9, 2)));
  svs.time = 0;
}

}  // namespace
