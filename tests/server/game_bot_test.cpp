// The bot library binding and the bot services the game module's traps
// reach: the interface version check, set-up while bots are disabled, bot
// client slots, console messages and the debug drawing records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "botlib/botlib.h"
#include "files/files.h"
#include "game_fixture_test.h"
#include "test_env.h"

namespace {

std::string printed;
// Serves as the library's Print import: it formats into 1024 bytes, cutting longer text, and
// appends the type, a colon and the text, so a message of type 3 begins with "3:".
void Collect(int type, const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  printed += std::to_string(type) + ":" + text;
}

TEST(BotLibBinding, VersionMismatchIsReportedThroughTheImportTable) {
  bot_import_table_t import;
  memset(&import, 0, sizeof(import));
  import.Print = Collect;
  printed.clear();
  // The check reports through the caller's table, so Print has to be filled in before this call
  // even though no library comes back.
  EXPECT_EQ(GetBotLibAPI(1, &import), nullptr);
  EXPECT_EQ(printed, "3:Mismatched BOTLIB_API_VERSION: expected 2, got 1\n");

  printed.clear();
  bot_export_table_t *table = GetBotLibAPI(BOTLIB_API_VERSION, &import);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(printed, "");
  // Every entry is there; the library refuses work before its set-up.
  for (int i = 0; i < BOTLIB_FORWARD_SLOTS; i++) ASSERT_NE(table->forward[i], nullptr) << i;
  EXPECT_EQ(table->BotLibLoadMap("q"), BOTLIB_ERR_NOT_SETUP);
  EXPECT_EQ(printed, "3:BotLoadMap: bot library used before being setup\n");
  // The old text shows that the call itself empties the buffer, even before the library is set up.
  char buffer[8] = "junk";
  EXPECT_EQ(table->BotLibVarGet("x", buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "");
}

class BotServices : public ::testing::Test {
 protected:
  // The slots come first: ServerTestEnv zeroes sv and the entity array, which would wipe what
  // DeclareEntities records.
  void SetUp() override {
    ServerTestEnv(4);
    DeclareEntities(8);
  }
};

TEST_F(BotServices, SetupDoesNothingWhileBotsAreDisabled) {
  // The library's set-up reads its weapon config through the file system.
  std::string tmp = (std::filesystem::temp_directory_path() / "ov_bot_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmp.data()), nullptr);
  std::filesystem::create_directories(tmp + "/base/ovmain/botfiles");
  std::ofstream(tmp + "/base/ovmain/botfiles/weapons.c") << "";
  std::ofstream(tmp + "/base/ovmain/botfiles/items.c") << "";
  std::ofstream(tmp + "/base/ovmain/default.cfg") << "// defaults\n";
  Cvar_Set2("fs_basepath", (tmp + "/base").c_str(), true);
  Cvar_Set2("fs_homepath", (tmp + "/home").c_str(), true);
  Cvar_Set2("fs_cdpath", "", true);
  Cvar_Set2("fs_game", "", true);
  FS_InitFilesystem();
  // Its destructor runs on an early return from a failed ASSERT as well, and closes the file
  // system before its directory goes; with the error_code, a failed removal does not throw.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      FS_Shutdown(true);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{tmp};
  SV_BotInitCvars();
  SV_BotInitBotLib();
  ASSERT_NE(botlib_export, nullptr);
  Cvar_Set("bot_enable", "1");  // too late: the value was taken at start-up
  std::string out = TestEnv_Capture([] { EXPECT_EQ(SV_BotLibSetup(), 0); });
  EXPECT_EQ(out, "");

  // SV_BotLibSetup goes by this variable and not by the cvar, so the call that returned 0 in
  // silence now starts the library.
  bot_enable = 1;
  out = TestEnv_Capture([] { EXPECT_EQ(SV_BotLibSetup(), BOTLIB_ERR_NONE); });
  EXPECT_NE(out.find("------- BotLib Initialization -------\n"), std::string::npos);
  EXPECT_EQ(SV_BotLibShutdown(), BOTLIB_ERR_NONE);
  bot_export_table_t *saved = botlib_export;
  botlib_export = nullptr;
  out = TestEnv_Capture([] { EXPECT_EQ(SV_BotLibSetup(), -1); });
  EXPECT_EQ(out, "^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
  botlib_export = saved;
  bot_enable = 0;
  Cvar_Set("bot_enable", "0");
}

TEST_F(BotServices, AllocateAndFreeSlots) {
  // With four slots the calls hand out 1, 2 and 3 in turn; -3 gets slot 3, the last one free.
  EXPECT_EQ(SV_BotAllocateClient(0), 1);  // slot 0 is never given out this way
  client_slot_t *cl = &svs.clients[1];
  EXPECT_EQ(cl->state, CS_ACTIVE);
  EXPECT_EQ(cl->netchan.peer.type, ADDRESS_BOT);
  EXPECT_EQ(cl->rate, 16384);
  EXPECT_EQ(cl->gameEntity, &testEntities[1].r);

  EXPECT_EQ(SV_BotAllocateClient(2), 2);
  EXPECT_EQ(SV_BotAllocateClient(2), -1);  // taken
  EXPECT_EQ(SV_BotAllocateClient(4), -1);  // no such slot
  EXPECT_EQ(SV_BotAllocateClient(-3), 3);
  EXPECT_EQ(SV_BotAllocateClient(0), -1);  // full but for slot 0

  // A second flag is set with the bot flag to show that freeing the slot clears the one and keeps
  // the other.
  svs.clients[2].gameEntity->serverFlags = SERVER_FLAG_BOT | SERVER_FLAG_BROADCAST;
  Y_strncpyz(svs.clients[2].name, "bot", sizeof(svs.clients[2].name));
  SV_BotFreeClient(2);
  EXPECT_EQ(svs.clients[2].state, CS_FREE);
  EXPECT_STREQ(svs.clients[2].name, "");
  EXPECT_EQ(testEntities[2].r.serverFlags, SERVER_FLAG_BROADCAST);
}

TEST_F(BotServices, ConsoleMessagesAreTakenOneByOne) {
  ASSERT_EQ(SV_BotAllocateClient(1), 1);
  client_slot_t *cl = &svs.clients[1];
  svs.time = 5000;
  SV_AddServerCommand(cl, "print \"one\"");
  SV_AddServerCommand(cl, "print \"two\"");
  // A null buffer of size 0 still takes a message off the queue: two were added, so the answers
  // are 1, 1 and then 0.
  EXPECT_EQ(SV_BotGetConsoleMessage(1, nullptr, 0), 1);
  EXPECT_EQ(SV_BotGetConsoleMessage(1, nullptr, 0), 1);
  EXPECT_EQ(SV_BotGetConsoleMessage(1, nullptr, 0), 0);
  EXPECT_EQ(cl->lastHeard, 5000);
  EXPECT_EQ(SV_BotGetConsoleMessage(9, nullptr, 0), 0);
  // ServerTestEnv does not reset svs.time, so the test does.
  svs.time = 0;
}

TEST_F(BotServices, SnapshotEntitiesOfTheLastFrame) {
  static entity_state_t ring[8];
  svs.snapshotEntities = ring;
  svs.numSnapshotEntities = 8;
  for (int i = 0; i < 8; i++) ring[i].number = 100 + i;
  client_slot_t *cl = &svs.clients[1];
  cl->netchan.nextSendSeq = 33;  // frame 1
  // Entry 0 sits at 14, and 14 % 8 = 6 gives 106; entry 2 sits at 16, and 16 % 8 = 0 gives 100. A
  // count of 3 leaves -1 and 3 out of range.
  cl->snapshotFrames[1].entityStart = 14;
  cl->snapshotFrames[1].entityCount = 3;
  EXPECT_EQ(SV_BotGetSnapshotEntity(1, 0), 106);
  EXPECT_EQ(SV_BotGetSnapshotEntity(1, 2), 100);  // wraps around the ring
  for (int index : {-1, 3}) EXPECT_EQ(SV_BotGetSnapshotEntity(1, index), -1);
  EXPECT_EQ(SV_BotGetSnapshotEntity(-1, 0), -1);
  svs.snapshotEntities = nullptr;
  svs.numSnapshotEntities = 0;
}

TEST_F(BotServices, DebugPolygonNumbersRunFromOneTo4095) {
  const vector3_t points[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  int last = 0;
  for (int i = 1; i <= 4095; i++) {
    last = BotImport_DebugPolygonCreate(2, 3, points);
    ASSERT_EQ(last, i);
  }
  EXPECT_EQ(BotImport_DebugPolygonCreate(2, 3, points), 0);
  BotImport_DebugPolygonDelete(17);
  BotImport_DebugPolygonDelete(0);     // ignored
  BotImport_DebugPolygonDelete(4096);  // ignored
  // Number 17 comes back because it is the one free place; the ignored deletes freed nothing.
  EXPECT_EQ(BotImport_DebugPolygonCreate(2, 0, nullptr), 17);
  // The polygons outlive the test, so they are released for whoever counts from 1 next.
  for (int i = 1; i <= 4095; i++) BotImport_DebugPolygonDelete(i);
}

}  // namespace
