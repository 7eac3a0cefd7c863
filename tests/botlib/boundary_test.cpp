// The library's boundary over a fake engine: the binding and its version
// check, the export table's slot order, set-up and shutdown with their
// messages and order, the library variables as the game reaches them, the
// entry points that refuse before set-up, entity numbers, the map restart
// without navigation data, and the clock.
#include <ctime>
#include <string>

#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/precompiler.h"
#include "botlib_fixture.h"

namespace {

// Binds the library to the fake engine before each test but leaves it not set up, so a test calls
// BotLibSetup itself when it needs it. The tests reach the library through table, and TearDown
// shuts down what a test has left running.
class BoundaryTest : public BotlibTest {
 protected:
  void SetUp() override {
    BotlibTest::SetUp();
    // The binding fills the global botimport, so the fake's functions are handed over in a
    // separate copy rather than as a pointer to the global itself.
    const bot_import_table_t fake = botimport;
    table = GetBotLibAPI(BOTLIB_API_VERSION, &fake);
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use table
    // without testing it for null.
    ASSERT_NE(table, nullptr);
  }
  void TearDown() override {
    // A shutdown without a set-up returns an error and prints a message, so it is called only
    // while the flag is set. Tests that shut down themselves, or were never set up, skip it.
    if (botlibglobals.setup) table->BotLibShutdown();
    TakePrints();
    BotlibTest::TearDown();
  }
  bot_export_table_t *table = nullptr;
};

TEST_F(BoundaryTest, AnOtherVersionIsRefusedThroughTheCopiedImportTable) {
  const bot_import_table_t fake = botimport;
  TakePrints();
  // With the global emptied, the refusal can only be printed if GetBotLibAPI copies the import
  // table before it compares versions. Checking the version first would leave it no print function
  // to call.
  memset(&botimport, 0, sizeof(botimport));
  EXPECT_EQ(GetBotLibAPI(1, &fake), nullptr);
  EXPECT_EQ(TakePrints(), "3:Mismatched BOTLIB_API_VERSION: expected 2, got 1\n");
  // Every slot was emptied before the test.
  void *slots[BOTLIB_EXPORT_SLOTS];
  // Reads the export table as a plain array of pointers, so BOTLIB_EXPORT_SLOTS has to match the
  // number of pointers in the struct. The old table pointer is still good here, as the refused
  // call returned null but cleared the same object.
  memcpy(slots, table, sizeof(slots));
  for (int i = 0; i < BOTLIB_EXPORT_SLOTS; i++) EXPECT_EQ(slots[i], nullptr) << i;

  // A matching version hands out the same object again, refilled, so a pointer the game kept from
  // an earlier call stays usable.
  EXPECT_EQ(GetBotLibAPI(BOTLIB_API_VERSION, &fake), table);
  EXPECT_EQ(TakePrints(), "");
}

TEST_F(BoundaryTest, ExportSlotsInTheirOrder) {
  // The position in this list is the slot number, counted from 0: AAS_Time is slot 3 and
  // AAS_FloatForBSPEpairKey slot 13, which the next test calls by number. An entry too many does
  // not compile; one too few leaves a null at the end, which then differs from the table's slot.
  const botlib_forward_t forward[BOTLIB_FORWARD_SLOTS] = {
      WordEntry<&AAS_EntityInfo>, WordEntry<&AAS_Initialized>, WordEntry<&AAS_PresenceTypeBoundingBox>,
      WordEntry<&AAS_Time>, WordEntry<&AAS_PointAreaNum>, WordEntry<&AAS_TraceAreas>, WordEntry<&AAS_BBoxAreas>,
      WordEntry<&AAS_AreaCenter>, WordEntry<&AAS_AreaWaypoint>, WordEntry<&AAS_PointContents>,
      WordEntry<&AAS_NextBSPEntity>, WordEntry<&AAS_ValueForBSPEpairKey>, WordEntry<&AAS_VectorForBSPEpairKey>,
      WordEntry<&AAS_FloatForBSPEpairKey>, WordEntry<&AAS_IntForBSPEpairKey>, WordEntry<&AAS_AreaReachability>,
      WordEntry<&AAS_AreaLadder>, WordEntry<&AAS_AreaTravelTimeToGoalArea>, WordEntry<&AAS_Swimming>,
      WordEntry<&AAS_PredictClientMovement>, WordEntry<&AAS_RT_ShowRoute>, WordEntry<&AAS_RT_GetHidePos>,
      WordEntry<&AAS_FindAttackSpotWithinRange>, WordEntry<&AAS_ListAreasInRange>, WordEntry<&AAS_AvoidDangerArea>,
      WordEntry<&AAS_Retreat>, WordEntry<&AAS_AlternativeRouteGoals>, WordEntry<&AAS_SetAASBlockingEntity>,
      WordEntry<&AAS_NearestHideArea>, WordEntry<&AAS_RecordTeamDeathArea>, WordEntry<&AAS_SetCurrentWorld>,
      WordEntry<&EA_Say>, WordEntry<&EA_SayTeam>, WordEntry<&EA_UseItem>, WordEntry<&EA_DropItem>,
      WordEntry<&EA_UseInv>, WordEntry<&EA_DropInv>, WordEntry<&EA_Gesture>, WordEntry<&EA_Command>,
      WordEntry<&EA_SelectWeapon>, WordEntry<&EA_Talk>, WordEntry<&EA_Attack>, WordEntry<&EA_Reload>,
      WordEntry<&EA_Use>, WordEntry<&EA_Respawn>, WordEntry<&EA_Jump>, WordEntry<&EA_DelayedJump>,
      WordEntry<&EA_Crouch>, WordEntry<&EA_Walk>, WordEntry<&EA_MoveUp>, WordEntry<&EA_MoveDown>,
      WordEntry<&EA_MoveForward>, WordEntry<&EA_MoveBack>, WordEntry<&EA_MoveLeft>, WordEntry<&EA_MoveRight>,
      WordEntry<&EA_Move>, WordEntry<&EA_View>, WordEntry<&EA_Prone>, WordEntry<&EA_EndRegular>,
      WordEntry<&EA_GetInput>, WordEntry<&EA_ResetInput>,
      WordEntry<&BotLoadCharacter>, WordEntry<&BotFreeCharacter>, WordEntry<&Characteristic_Float>,
      WordEntry<&Characteristic_BFloat>, WordEntry<&Characteristic_Integer>, WordEntry<&Characteristic_BInteger>,
      WordEntry<&Characteristic_String>,
      WordEntry<&BotAllocChatState>, WordEntry<&BotFreeChatState>, WordEntry<&BotQueueConsoleMessage>,
      WordEntry<&BotRemoveConsoleMessage>, WordEntry<&BotNextConsoleMessage>, WordEntry<&BotNumConsoleMessages>,
      WordEntry<&BotInitialChat>, WordEntry<&BotNumInitialChats>, WordEntry<&BotReplyChat>,
      WordEntry<&BotChatLength>, WordEntry<&BotEnterChat>, WordEntry<&BotGetChatMessage>,
      WordEntry<&StringContains>, WordEntry<&BotFindMatch>, WordEntry<&BotMatchVariable>,
      WordEntry<&UnifyWhiteSpaces>, WordEntry<&BotReplaceSynonyms>, WordEntry<&BotLoadChatFile>,
      WordEntry<&BotSetChatGender>, WordEntry<&BotSetChatName>,
      WordEntry<&BotResetGoalState>, WordEntry<&BotResetAvoidGoals>, WordEntry<&BotRemoveFromAvoidGoals>,
      WordEntry<&BotPushGoal>, WordEntry<&BotPopGoal>, WordEntry<&BotEmptyGoalStack>,
      WordEntry<&BotDumpAvoidGoals>, WordEntry<&BotDumpGoalStack>, WordEntry<&BotGoalName>,
      WordEntry<&BotGetTopGoal>, WordEntry<&BotGetSecondGoal>, WordEntry<&BotChooseLTGItem>,
      WordEntry<&BotChooseNBGItem>, WordEntry<&BotTouchingGoal>, WordEntry<&BotItemGoalInVisButNotVisible>,
      WordEntry<&BotGetLevelItemGoal>, WordEntry<&BotGetNextCampSpotGoal>, WordEntry<&BotGetMapLocationGoal>,
      WordEntry<&BotAvoidGoalTime>, WordEntry<&BotInitLevelItems>, WordEntry<&BotUpdateEntityItems>,
      WordEntry<&BotLoadItemWeights>, WordEntry<&BotFreeItemWeights>, WordEntry<&BotInterbreedGoalFuzzyLogic>,
      WordEntry<&BotSaveGoalFuzzyLogic>, WordEntry<&BotMutateGoalFuzzyLogic>, WordEntry<&BotAllocGoalState>,
      WordEntry<&BotFreeGoalState>,
      WordEntry<&BotResetMoveState>, WordEntry<&BotMoveToGoal>, WordEntry<&BotMoveInDirection>,
      WordEntry<&BotResetAvoidReach>, WordEntry<&BotResetLastAvoidReach>, WordEntry<&BotReachabilityArea>,
      WordEntry<&BotMovementViewTarget>, WordEntry<&BotPredictVisiblePosition>, WordEntry<&BotAllocMoveState>,
      WordEntry<&BotFreeMoveState>, WordEntry<&BotInitMoveState>, WordEntry<&BotInitAvoidReach>,
      WordEntry<&BotChooseBestFightWeapon>, WordEntry<&BotGetWeaponInfo>, WordEntry<&BotLoadWeaponWeights>,
      WordEntry<&BotAllocWeaponState>, WordEntry<&BotFreeWeaponState>, WordEntry<&BotResetWeaponState>,
      WordEntry<&GeneticParentsAndChildSelection>,
  };
  // Comparing addresses works because each WordEntry specialisation is one function throughout the
  // program. The slot number in the message shows where an order first goes wrong.
  for (int i = 0; i < BOTLIB_FORWARD_SLOTS; i++) EXPECT_EQ(table->forward[i], forward[i]) << "slot " << i;
  // These members have their own typed signatures, so they are compared with the functions
  // directly and not with a WordEntry wrapper.
  EXPECT_EQ(table->BotLibSetup, &Export_BotLibSetup);
  EXPECT_EQ(table->BotLibShutdown, &Export_BotLibShutdown);
  EXPECT_EQ(table->BotLibVarSet, &Export_BotLibVarSet);
  EXPECT_EQ(table->BotLibVarGet, &Export_BotLibVarGet);
  EXPECT_EQ(table->PC_AddGlobalDefine, &PC_AddGlobalDefine);
  EXPECT_EQ(table->PC_RemoveAllGlobalDefines, &PC_RemoveAllGlobalDefines);
  EXPECT_EQ(table->PC_LoadSourceHandle, &PC_LoadSourceHandle);
  EXPECT_EQ(table->PC_FreeSourceHandle, &PC_FreeSourceHandle);
  EXPECT_EQ(table->PC_ReadTokenHandle, &PC_ReadTokenHandle);
  EXPECT_EQ(table->PC_SourceFileAndLine, &PC_SourceFileAndLine);
  EXPECT_EQ(table->PC_UnreadLastTokenHandle, &PC_UnreadLastTokenHandle);
  EXPECT_EQ(table->BotLibStartFrame, &Export_BotLibStartFrame);
  EXPECT_EQ(table->BotLibLoadMap, &Export_BotLibLoadMap);
  EXPECT_EQ(table->BotLibUpdateEntity, &Export_BotLibUpdateEntity);
  EXPECT_EQ(table->Test, &BotExportTest);
}

// Words in, words out: integers, addresses and floats by their bits.
TEST_F(BoundaryTest, SlotsReadTheGameWordsByTheirTypes) {
  // Copies the bytes of the float instead of converting its value: 3.5f becomes 0x40600000, where
  // a cast would give 3. A float result comes back from a slot in this form.
  auto bits = [](float f) {
    int w;
    memcpy(&w, &f, sizeof(w));
    return w;
  };
  ASSERT_EQ(table->BotLibSetup(0), BOTLIB_ERR_NONE);
  // The frame time given here is what slot 3 reports below. The set-up has to come first, since a
  // frame before it is refused.
  ASSERT_EQ(table->BotLibStartFrame(3.5f), BOTLIB_ERR_NONE);
  const int none[1] = {0};
  EXPECT_EQ(table->forward[3](none), bits(3.5f));  // the navigation time, a float result

  // Starts at something other than zero, so the zero found afterwards must have been written by
  // the entry.
  float value = 7;
  // The words are the entity number, the address of the key and the address of the result. A word
  // is an int, so an address passes whole only where pointers are no wider than an int.
  const int floatWords[3] = {1, static_cast<int>(reinterpret_cast<intptr_t>("key")),
                             static_cast<int>(reinterpret_cast<intptr_t>(&value))};
  // The return value 0 says that the key was not found; the float result travels through the
  // pointer in the third word.
  EXPECT_EQ(table->forward[13](floatWords), 0);
  EXPECT_EQ(value, 0.0f);  // cleared: no map entity has the key
}

TEST_F(BoundaryTest, SetupInItsOrderAndShutdownAfterIt) {
  // The weapon config, then the chat files, none of which this game has.
  const char *kSetupPrints =
      "1:------- BotLib Initialization -------\n1:loaded weapons.c\n2:no item info loaded\n1:loaded items.c\n"
      "3:counldn't load syn.c\n"
      "3:counldn't load rnd.c\n3:counldn't load match.c\n3:counldn't load rchat.c\n";
  // Set before the set-up, which copies the variable into the global bot_developer checked below.
  table->BotLibVarSet("bot_developer", "1");
  TakePrints();
  ASSERT_EQ(table->BotLibSetup(0), BOTLIB_ERR_NONE);
  // The whole text is compared at once, so this fixes the order of the steps as well as their
  // messages: weapons, items, synonyms, random strings, match templates, replies. The missing chat
  // files are reported, yet the set-up still succeeds.
  EXPECT_EQ(TakePrints(), kSetupPrints);
  EXPECT_EQ(bot_developer, 1);
  // Nobody has set maxclients or maxentities here, so these are the defaults.
  EXPECT_EQ(botlibglobals.maxclients, 128);
  EXPECT_EQ(botlibglobals.maxentities, 1024);
  EXPECT_EQ(botlibsetup, 1);
  char buffer[16];
  table->BotLibVarGet("maxclients", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "128");  // created with its default

  // A second set-up runs every step again.
  EXPECT_EQ(table->BotLibSetup(0), BOTLIB_ERR_NONE);
  EXPECT_EQ(TakePrints(), kSetupPrints);

  EXPECT_EQ(table->BotLibShutdown(), BOTLIB_ERR_NONE);
  // Two separate flags record the set-up, and the shutdown has to clear both.
  EXPECT_EQ(botlibglobals.setup, 0);
  EXPECT_EQ(botlibsetup, 0);
  EXPECT_EQ(LiveBlocks(), 0);  // the library variables are gone
  // The buffer still holds "128" from the earlier read, so the empty text shows that a read of a
  // variable that is gone overwrites it.
  table->BotLibVarGet("maxclients", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "");

  // The second shutdown finds the flag already cleared and is refused. The prints were not taken
  // in between, so the text below holds the line of the first shutdown followed by this refusal.
  EXPECT_EQ(table->BotLibShutdown(), BOTLIB_ERR_NOT_SETUP);
  EXPECT_EQ(TakePrints(), "1:AAS shutdown.\n3:BotLibShutdown: bot library used before being setup\n");
}

// The set-up empties the global defines last; the shutdown reports the
// source handles still open after it has cleared its flags.
TEST_F(BoundaryTest, DefinesBeforeSetupAreForgottenAndOpenSourcesReported) {
  // One word for each define: EARLY is defined before the set-up and LATE after it, so reading the
  // two tokens shows which define survived.
  WriteFile("probe.c", "EARLY LATE\n");
  // The define is accepted, with result 1, although the library is not set up; it is lost only
  // when the set-up runs.
  ASSERT_EQ(table->PC_AddGlobalDefine("EARLY 1"), 1);
  ASSERT_EQ(table->BotLibSetup(0), BOTLIB_ERR_NONE);
  ASSERT_EQ(table->PC_AddGlobalDefine("LATE 2"), 1);

  const int handle = table->PC_LoadSourceHandle("probe.c");
  ASSERT_GT(handle, 0);
  pc_handle_token_t token;
  ASSERT_EQ(table->PC_ReadTokenHandle(handle, &token), 1);
  EXPECT_STREQ(token.string, "EARLY");  // no longer defined
  ASSERT_EQ(table->PC_ReadTokenHandle(handle, &token), 1);
  EXPECT_STREQ(token.string, "2");
  // Drops the messages of the set-up and the load, so that the next check sees those of the
  // shutdown alone.
  TakePrints();

  EXPECT_EQ(table->BotLibShutdown(), BOTLIB_ERR_NONE);
  EXPECT_EQ(TakePrints(), "1:AAS shutdown.\n3:file probe.c still open in precompiler\n");
  // The shutdown reports the open source but does not free it. The handle stays valid and its
  // owner still has to release it.
  EXPECT_EQ(table->PC_FreeSourceHandle(handle), 1);
}

TEST_F(BoundaryTest, EntryPointsRefuseBeforeSetup) {
  TakePrints();
  // The lambdas capture nothing, so they convert to plain function pointers. The name is the one
  // the library prints, which for three of the entry points lacks the "Lib" of the table's member.
  const struct {
    int (*call)(bot_export_table_t *);
    const char *name;
  } cases[] = {
      {[](bot_export_table_t *t) { return t->BotLibStartFrame(1); }, "BotStartFrame"},
      {[](bot_export_table_t *t) { return t->BotLibLoadMap("arena"); }, "BotLoadMap"},
      {[](bot_export_table_t *t) { return t->BotLibLoadMap(nullptr); }, "BotLoadMap"},
      {[](bot_export_table_t *t) { return t->BotLibUpdateEntity(0, nullptr); }, "BotUpdateEntity"},
      {[](bot_export_table_t *t) { return t->BotLibShutdown(); }, "BotLibShutdown"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The set-up check comes before the arguments matter: a null map name, which means a restart
    // once set up, and a null entity state both give the same refusal.
    EXPECT_EQ(c.call(table), BOTLIB_ERR_NOT_SETUP);
    EXPECT_EQ(TakePrints(), std::string("3:") + c.name + ": bot library used before being setup\n");
  }
}

TEST_F(BoundaryTest, LibraryVariablesThroughTheExportTable) {
  // Unlike the entry points above, the variables work without a set-up; that is how the game
  // configures the library beforehand.
  EXPECT_EQ(table->BotLibVarSet("bot_norcd", "1"), 0);
  char buffer[4] = "xyz";
  // Names are matched without regard to case: the value was set as bot_norcd and is read as
  // BOT_NORCD.
  EXPECT_EQ(table->BotLibVarGet("BOT_NORCD", buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "1");

  // Cut to the buffer, always terminated; no room: nothing written.
  table->BotLibVarSet("long", "abcdefgh");
  // The buffer has 4 bytes, so three characters of "abcdefgh" and the terminator fit.
  table->BotLibVarGet("long", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "abc");
  for (int size : {0, -3}) {
    // Refilled for each size, so an unchanged text proves that nothing was written, not even a
    // terminator.
    memcpy(buffer, "xyz", 4);
    EXPECT_EQ(table->BotLibVarGet("long", buffer, size), 0);
    EXPECT_STREQ(buffer, "xyz");
  }
  // An unknown variable reads as an empty text. This does write to the buffer, unlike the sizes
  // without room.
  table->BotLibVarGet("missing", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "");
}

TEST_F(BoundaryTest, ClientAndEntityLimitsAreClamped) {
  // Both limits are held between 1 and their defaults: 1000000 clients become 128, 99999999
  // entities become 1024, and zero becomes 1 for either.
  const struct {
    const char *clients, *entities;
    int maxclients, maxentities;
    bool warned;
  } cases[] = {
      {"4", "256", 4, 256, false},
      {"1000000", "99999999", 128, 1024, true},
      {"0", "-5", 1, 1, true},  // "-5" is not a number to the library: 0
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.clients);
    // The set-up reads the limits, so the variables must be set before it; the shutdown at the end
    // of each row removes them again.
    table->BotLibVarSet("maxclients", c.clients);
    table->BotLibVarSet("maxentities", c.entities);
    TakePrints();
    ASSERT_EQ(table->BotLibSetup(0), BOTLIB_ERR_NONE);
    EXPECT_EQ(botlibglobals.maxclients, c.maxclients);
    EXPECT_EQ(botlibglobals.maxentities, c.maxentities);
    // Only the warning about maxclients is looked for. That is enough here, since in each row both
    // values are out of range or neither is.
    EXPECT_EQ(TakePrints().find("2:maxclients") != std::string::npos, c.warned);
    table->BotLibShutdown();
  }
}

TEST_F(BoundaryTest, EntityUpdatesOutsideTheRangeAreRefused) {
  table->BotLibVarSet("maxentities", "64");
  ASSERT_EQ(table->BotLibSetup(0), BOTLIB_ERR_NONE);
  TakePrints();
  // With maxentities at 64 the valid numbers are 0 to 63, so these are the nearest invalid ones on
  // either side.
  for (int ent : {64, -1}) {
    EXPECT_EQ(table->BotLibUpdateEntity(ent, nullptr), BOTLIB_ERR_INVALID_ENTITY);
    EXPECT_EQ(TakePrints(), "3:BotUpdateEntity: invalid entity number " + std::to_string(ent) + ", [0, 63]\n");
  }
  // Inside the range the navigation part answers: nothing is loaded.
  EXPECT_EQ(table->BotLibUpdateEntity(63, nullptr), BOTLIB_ERR_AAS_NOT_LOADED);
}

TEST_F(BoundaryTest, MapLoadAndRestartWithoutNavigationData) {
  ASSERT_EQ(table->BotLibSetup(0), BOTLIB_ERR_NONE);
  TakePrints();
  // The restart touches nothing that is missing and succeeds.
  EXPECT_EQ(table->BotLibLoadMap(nullptr), BOTLIB_ERR_NONE);
  EXPECT_EQ(TakePrints(), "");
  // A load stops at the navigation file's code, without the closing line.
  EXPECT_EQ(table->BotLibLoadMap("arena"), BOTLIB_ERR_CANNOT_OPEN_AAS);
  const std::string out = TakePrints();
  EXPECT_EQ(out.find("1:------------ Map Loading ------------\n"), 0u);
  // The closing line is a longer run of dashes than either run in the opening line, so the opening
  // line cannot match by mistake.
  EXPECT_EQ(out.find("-------------------------------------"), std::string::npos);
  // A failed map load leaves the library set up, so frames are still accepted.
  EXPECT_EQ(table->BotLibStartFrame(2), BOTLIB_ERR_NONE);
}

// Needs neither the fake engine nor a set-up, hence a plain TEST without the fixture.
TEST(LibraryClock, ProcessorTimeInMilliseconds) {
  const int start = Sys_MilliSeconds();
  EXPECT_GE(start, 0);
  // Burn some processor time; the clock follows it.
  timespec begin, now;
  // Measures the processor time of this process, the same kind of time the library's clock
  // reports. Sleeping would not do, as that time hardly moves while the process waits.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &begin);
  // Volatile keeps the compiler from removing the loop, whose result nobody uses.
  volatile unsigned spin = 0;
  do {
    for (int i = 0; i < 100000; i++) spin = spin + i;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  } while ((now.tv_sec - begin.tv_sec) * 1000 + (now.tv_nsec - begin.tv_nsec) / 1000000 < 20);
  EXPECT_GE(Sys_MilliSeconds() - start, 20);
}

}  // namespace
