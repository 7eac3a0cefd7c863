// Library variables, the log, marked memory and the CRC-16.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "botlib_fixture.h"

namespace {

using LibServicesTest = BotlibTest;

// One character that is neither a digit nor the first point turns the whole text into 0: "3.x"
// gives 0, not the 3 read so far. Signs, blanks and exponents count as such characters, so no text
// yields a negative value.
TEST_F(LibServicesTest, NumberParserReadsDigitsAndOnePointOnly) {
  struct Case {
    const char *text;
    float value;
  } cases[] = {
      {"", 0},      {"12", 12},   {"0.25", 0.25f}, {".5", 0.5f}, {"3.", 3},      {"3.x", 0},    {"-1", 0},
      {"1e3", 0},   {"1.2.3", 0}, {" 1", 0},       {"1 ", 0},    {"128", 128},   {"007", 7},    {"+1", 0},
      {"1024", 1024}, {"0.125", 0.125f},
  };
  for (const Case &c : cases) EXPECT_FLOAT_EQ(LibVarStringValue(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(LibServicesTest, VariablesAreCreatedSetAndReadIgnoringCase) {
  EXPECT_FLOAT_EQ(LibVarGetValue("maxclients"), 0);
  EXPECT_STREQ(LibVarGetString("maxclients"), "");
  EXPECT_EQ(LibVarGet("maxclients"), nullptr) << "a plain look-up creates nothing";

  LibVarSet("maxclients", "64");
  EXPECT_FLOAT_EQ(LibVarValue("maxclients", "128"), 64);
  EXPECT_STREQ(LibVarString("MaxClients", "128"), "64") << "the default does not replace the string";
  // The set above raised the changed mark and the two reads since then left it up. It stays up
  // until LibVarSetNotModified takes it down.
  EXPECT_EQ(LibVarChanged("MAXCLIENTS"), 1);
  LibVarSetNotModified("maxclients");
  EXPECT_EQ(LibVarChanged("maxclients"), 0);
  // Text that is no number is still stored as given; only the value falls to 0.
  LibVarSet("MAXCLIENTS", "bad");
  EXPECT_FLOAT_EQ(LibVarGetValue("maxclients"), 0);
  EXPECT_STREQ(LibVarGetString("maxclients"), "bad");
  EXPECT_EQ(LibVarChanged("maxclients"), 1);

  EXPECT_FLOAT_EQ(LibVarValue("maxentities", "1024"), 1024) << "a read with a default creates the variable";
  EXPECT_NE(LibVarGet("maxentities"), nullptr);
  EXPECT_EQ(LibVarChanged("maxentities"), 1);
  EXPECT_EQ(LibVarChanged("never"), 0);

  // Newest first, one record per name.
  libvar_entry_t *v = LibVarGet("maxentities");
  ASSERT_NE(v, nullptr);
  // With exactly two records in the list, setting "MAXCLIENTS" reused the record of "maxclients",
  // and asking whether "never" changed added none.
  EXPECT_EQ(LibVarGet("maxclients"), v->next);
  EXPECT_EQ(v->next->next, nullptr);
  EXPECT_STREQ(v->name, "maxentities");
  EXPECT_EQ(reinterpret_cast<char *>(v + 1), v->name) << "the name lives behind the record";

  EXPECT_GT(LiveBlocks(), 0);
  LibVarDeAllocAll();
  EXPECT_EQ(LiveBlocks(), 0);
  EXPECT_EQ(LibVarGet("maxclients"), nullptr);
}

TEST_F(LibServicesTest, FailedAllocationLeavesTheVariableAlone) {
  // A new variable needs memory before it can be listed, so a failure here must leave no half-made
  // record behind.
  FailNextAllocs = 1;
  LibVarSet("x", "1");
  EXPECT_EQ(LibVarGet("x"), nullptr);
  LibVarSet("x", "1");
  FailNextAllocs = 1;
  LibVarSet("x", "2");  // the new string cannot be stored: the old one stays
  EXPECT_STREQ(LibVarGetString("x"), "1");
  // The default "5" is ignored because the variable exists, and the value still matches the old
  // string: neither half of the pair was updated alone.
  EXPECT_FLOAT_EQ(LibVarValue("x", "5"), 1);
}

TEST_F(LibServicesTest, BlocksCarryTheirMarker) {
  // The marker is the four bytes directly in front of the pointer handed out.
  auto marker = [](void *block) {
    unsigned int m;
    memcpy(&m, static_cast<byte *>(block) - 4, 4);
    return m;
  };
  void *general = GetMemory(10);
  ASSERT_NE(general, nullptr);
  EXPECT_EQ(marker(general), 0x12345678u);
  auto *cleared = static_cast<byte *>(GetClearedMemory(100));
  ASSERT_NE(cleared, nullptr);
  for (int i = 0; i < 100; i++) ASSERT_EQ(cleared[i], 0);
  EXPECT_EQ(LiveBlocks(), 2);

  auto *hunk = static_cast<byte *>(GetClearedHunkMemory(16));
  ASSERT_NE(hunk, nullptr);
  EXPECT_EQ(marker(hunk), 0x87654321u);
  for (int i = 0; i < 16; i++) ASSERT_EQ(hunk[i], 0);
  EXPECT_EQ(LiveHunkBlocks(), 1);
  // Hunk and general blocks go through the same FreeMemory. Writing the last of the 16 bytes and
  // reading the marker again shows that the block kept its size and its kind.
  FreeMemory(hunk);  // a permanent block stays usable
  hunk[15] = 7;
  EXPECT_EQ(marker(hunk), 0x87654321u);
  EXPECT_EQ(marker(GetHunkMemory(1)), 0x87654321u);

  FreeMemory(nullptr);  // no block: nothing happens
  FreeMemory(general);
  FreeMemory(cleared);
  EXPECT_EQ(LiveBlocks(), 0);
  EXPECT_EQ(TakePrints(), "") << "no messages";

  // Each call uses up one failure. The clearing variant has to notice the null before it fills the
  // block.
  FailNextAllocs = 2;
  EXPECT_EQ(GetMemory(4), nullptr);
  EXPECT_EQ(GetClearedMemory(4), nullptr);
}

TEST_F(LibServicesTest, CrcVectors) {
  // Holds each byte value once, starting with a zero byte, so the length has to be passed along
  // and cannot be found by a terminator.
  std::string all;
  for (int i = 0; i < 256; i++) all += static_cast<char>(i);
  struct Case {
    std::string bytes;
    unsigned short crc;
  } cases[] = {
      {"123456789", 0x29B1},
      {"", 0xFFFF},
      {"A", 0xB915},
      {"\xff\x80", 0x8F78},  // bytes are taken unsigned
      {all, 0x3FBD},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CRC_ProcessString(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                static_cast<int>(c.bytes.size())),
              c.crc)
        << c.bytes;
  }
  // A running CRC fed in pieces gives the same value.
  unsigned short crc;
  // Splits the nine digits into 1 + 8. The empty case above shows the start value 0xFFFF coming
  // back unchanged, so nothing is mixed in at the end that would spoil a continued sum.
  CRC_Init(&crc);
  CRC_ProcessByte(&crc, '1');
  CRC_ContinueProcessString(&crc, reinterpret_cast<const unsigned char *>("23456789"), 8);
  EXPECT_EQ(CRC_Value(crc), 0x29B1);
}

// Reads through a second handle, so it sees only what has left the log's own buffer. Binary mode
// keeps "\r\n" as it is. A file that cannot be opened reads as "".
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(LibServicesTest, LogOpensOnlyWhenAskedAndWritesThrough) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  // The log names below are relative, so the files land in the game directory; the last line of
  // the test goes back.
  ASSERT_EQ(chdir(GameDir().c_str()), 0);

  Log_Open("botlib.log");
  EXPECT_EQ(Log_FilePointer(), nullptr) << "\"log\" is created with 0";
  EXPECT_STREQ(LibVarGetString("log"), "0");
  // Writing and shutting down without an open log do nothing and print nothing.
  Log_Write("dropped %d\n", 1);
  Log_Shutdown();
  EXPECT_EQ(TakePrints(), "");

  LibVarSet("log", "1");
  Log_Open("botlib.log");
  ASSERT_NE(Log_FilePointer(), nullptr);
  EXPECT_EQ(TakePrints(), "1:Opened log botlib.log\n");
  // This call ignores the "log" variable but still refuses a second log. The message names the
  // open file, not the requested one.
  Log_AlwaysOpen("other.log");
  EXPECT_EQ(TakePrints(), "3:log file botlib.log is already opened\n");
  EXPECT_NE(access("other.log", F_OK), 0);

  Log_Write("value %d\n", 42);
  EXPECT_EQ(ReadAll("botlib.log"), "value 42\n") << "each write is flushed";
  // The leading number counts stamped lines only: the plain write before did not advance it, so
  // these two get 0 and 1. The line end "\r\n" is added by the call.
  Log_WriteTimeStamped("stamped %s", "a");
  Log_WriteTimeStamped("stamped %s", "b");
  EXPECT_EQ(ReadAll("botlib.log"), "value 42\n0   00:00:00:00   stamped a\r\n1   00:00:00:00   stamped b\r\n");
  Log_Shutdown();
  EXPECT_EQ(Log_FilePointer(), nullptr);
  EXPECT_EQ(TakePrints(), "1:Closed log botlib.log\n");

  Log_AlwaysOpen("");
  Log_AlwaysOpen(nullptr);
  EXPECT_EQ(TakePrints(), "1:openlog <filename>\n1:openlog <filename>\n");
  Log_AlwaysOpen("missing/dir/botlib.log");
  EXPECT_EQ(TakePrints(), "3:can't open the log file missing/dir/botlib.log\n");
  EXPECT_EQ(Log_FilePointer(), nullptr);

  Log_AlwaysOpen("botlib.log");
  EXPECT_EQ(ReadAll("botlib.log"), "") << "opening truncates";
  Log_Close();
  TakePrints();
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(LibServicesTest, LogThatCannotBeFlushedStaysOpen) {
  // This device can be opened for writing, but each write that reaches it fails as if the disk
  // were full.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Log_AlwaysOpen("/dev/full");
  ASSERT_NE(Log_FilePointer(), nullptr);
  EXPECT_EQ(TakePrints(), "1:Opened log /dev/full\n");
  // Full buffering keeps the 7 bytes of "pending" in memory, so the failure shows up in
  // Log_Shutdown and not in fputs. The buffer mode has to be set before the first output on the
  // stream.
  setvbuf(Log_FilePointer(), nullptr, _IOFBF, 4096);
  fputs("pending", Log_FilePointer());  // buffered, not yet written
  Log_Shutdown();
  EXPECT_EQ(TakePrints(), "3:can't close log file /dev/full\n");
  // A stream given to fclose is gone even when fclose fails, so the failure has to be found while
  // the pointer is still valid.
  EXPECT_NE(Log_FilePointer(), nullptr) << "the log stays open and usable";
  // Point the same stream at a sink that takes everything, so that it
  // closes cleanly.
  ASSERT_EQ(freopen("/dev/null", "wb", Log_FilePointer()), Log_FilePointer());
  Log_Shutdown();
  EXPECT_EQ(Log_FilePointer(), nullptr);
  // The message uses the name kept from opening, though the stream now leads to /dev/null.
  EXPECT_EQ(TakePrints(), "1:Closed log /dev/full\n");
}

}  // namespace
