// The self-update's checks before anything is installed: the key text, the
// file's header and the end of each transfer.
#include <curl/curl.h>

#include <string>

#include "services_fixture.h"

namespace {

// Builds just the 52 bytes of a 32-bit ELF header, zero except for the identification, type and
// machine fields that the cases vary.
std::string ElfHeader(int cls, int data, int type, int machine) {
  std::string h(52, '\0');
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  h.replace(0, 4, "\x7f" "ELF");
  h[4] = static_cast<char>(cls);
  h[5] = static_cast<char>(data);
  h[16] = static_cast<char>(type);
  // The machine number is stored low byte first, so 62 becomes 0x3e, 0x00, even in the case marked
  // big-endian.
  h[18] = static_cast<char>(machine & 0xff);
  h[19] = static_cast<char>(machine >> 8);
  return h;
}

TEST(UpdateChecks, KeyText) {
  unsigned char key[UPDATE_KEY_BYTES];
  // 64 hex digits in both cases give 32 bytes. Byte n comes from characters 2n and 2n+1, so
  // key[10] is the "aa" at characters 20 and 21.
  const std::string good = "00112233445566778899aabbccddeeffAABBCCDDEEFF00112233445566778899";
  ASSERT_TRUE(SV_UpdateParseKey(good.c_str(), key));
  EXPECT_EQ(key[0], 0x00);
  EXPECT_EQ(key[5], 0x55);
  EXPECT_EQ(key[10], 0xaa);
  EXPECT_EQ(key[31], 0x99);
  // Covers 0, 63 and 65 characters, then the right length with a bad last character, so neither a
  // length check nor a digit check alone would pass.
  for (const std::string &bad : {std::string(""), good.substr(1), good + "0", good.substr(0, 63) + "g",
                                 good.substr(0, 63) + " ", std::string(64, 'x')}) {
    EXPECT_FALSE(SV_UpdateParseKey(bad.c_str(), key)) << bad;
  }
}

TEST(UpdateChecks, OnlyI386Executables) {
  struct {
    std::string bytes;
    bool ok;
  } cases[] = {
      {ElfHeader(1, 1, 2, 3), true},                   // executable
      {ElfHeader(1, 1, 3, 3), true},                   // position-independent executable
      {ElfHeader(2, 1, 2, 62), false},                 // x86-64
      {ElfHeader(2, 1, 2, 3), false},                  // 64-bit class
      {ElfHeader(1, 2, 2, 3), false},                  // big-endian
      {ElfHeader(1, 1, 1, 3), false},                  // relocatable object
      {ElfHeader(1, 1, 2, 40), false},                 // ARM
      {ElfHeader(1, 1, 2, 3).substr(0, 51), false},    // cut header
      {"#!/bin/sh\necho hello\n" + std::string(40, ' '), false},
      {"", false},
  };
  for (const auto &c : cases) {
    // The size is passed separately because the header contains zero bytes. The script text is 61
    // bytes long, so it has to be refused for its content and not for being short.
    EXPECT_EQ(SV_UpdateIsI386Elf(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size()), c.ok);
  }
}

TEST(UpdateChecks, TransferMustEndCompleteAndWhole) {
  // One byte over the limit must be refused both when curl reports the excess itself and when it
  // reports success with matching lengths.
  const int64_t limit = UPDATE_MAX_FILE_SIZE;
  struct {
    update_transfer_t t;
    bool ok;
  } cases[] = {
      {{CURLE_OK, 200, 1000, 1000, limit}, true},
      {{CURLE_OK, 200, 0, 0, limit}, true},
      {{CURLE_PARTIAL_FILE, 200, 1000, 600, limit}, false},    // closed early
      {{CURLE_OK, 200, -1, 600, limit}, false},                // no length
      {{CURLE_OK, 404, 9, 9, limit}, false},
      {{CURLE_OK, 500, 9, 9, limit}, false},
      {{CURLE_OK, 302, 0, 0, limit}, false},                   // a redirect is not followed
      {{CURLE_OK, 200, 1000, 999, limit}, false},
      {{CURLE_FILESIZE_EXCEEDED, 200, limit + 1, 0, limit}, false},
      {{CURLE_OK, 200, limit + 1, limit + 1, limit}, false},
      {{CURLE_OPERATION_TIMEDOUT, 200, 1000, 10, limit}, false},  // stalled
      {{CURLE_WRITE_ERROR, 200, 1000, 10, limit}, false},
  };
  for (const auto &c : cases) {
    // A null result means the transfer is accepted; for the others only the refusal is checked,
    // not which reason is given.
    EXPECT_EQ(SV_UpdateCheckTransfer(c.t) == nullptr, c.ok)
        << c.t.curlCode << " " << c.t.httpStatus << " " << c.t.contentLength << " " << c.t.received;
  }
}

TEST_F(ServicesTest, UpdateNoticeFromAnotherSenderIsRefused) {
  // Nothing is looked up: no tracker host is set.
  std::string out = TestEnv_Capture([] { SV_Update(ServicesTest_Address("127.0.0.1:1"), "update now"); });
  EXPECT_EQ(out,
            "[UPDATE]  resolved to 0.0.0.0:0\n"
            "[UPDATE] Got an OOB update message, but not from thrusted source!\n");

  Cvar_Set2("sv_trackerHost", "127.0.0.1", true);
  // The first sender has the expected port but another host; the second differs from the tracker
  // in the third byte alone, so a match on part of the address is not enough.
  for (const char *from : {"127.0.0.2:4444", "127.0.1.1:4444"}) {
    out = TestEnv_Capture([&] { SV_Update(ServicesTest_Address(from), "update now"); });
    EXPECT_EQ(out,
              "[UPDATE] 127.0.0.1:4444 resolved to 127.0.0.1:4444\n"
              "[UPDATE] Got an OOB update message, but not from thrusted source!\n")
        << from;
  }
  net_address_t loop{};
  loop.type = ADDRESS_LOOPBACK;
  out = TestEnv_Capture([&] { SV_Update(loop, "update"); });
  EXPECT_NE(out.find("not from thrusted source"), std::string::npos);

  // From the tracker's host, on any port, with auto-update off.
  Cvar_Set2("sv_autoUpdate", "0", true);
  // The %s must appear unchanged in the output, which shows that the received message is not used
  // as a format string.
  out = TestEnv_Capture([] { SV_Update(ServicesTest_Address("127.0.0.1:9"), "update %s now"); });
  EXPECT_EQ(out,
            "[UPDATE] 127.0.0.1:4444 resolved to 127.0.0.1:4444\n"
            "[UPDATE] There is an update available for the server!\n"
            "[UPDATE] Message was: update %s now\n"
            "[UPDATE] Auto update is disabled, not going to auto-update the server!\n");

  // On, but without a key nothing is fetched.
  Cvar_Set2("sv_autoUpdate", "1", true);
  Y_strncpyz(exepath, "/nonexistent/ovded", sizeof(exepath));
  out = TestEnv_Capture([] { SV_Update(ServicesTest_Address("127.0.0.1:9"), "update"); });
  EXPECT_NE(out.find("[UPDATE] Auto update is enabled, going to auto-update the server!\n"
                     "[UPDATE] sv_updateKey is not set: updates are never installed\n"),
            std::string::npos)
      << out;
  // Both values outlive the test object and TearDown does not reset them itself, while the first
  // step of this test depends on an empty host.
  Cvar_Set2("sv_trackerHost", "", true);
  exepath[0] = 0;
}

}  // namespace
