// The trap dispatcher as a game module reaches it: the bot-library trap
// map, unserved numbers, argument checks on lengths, sizes, entities and
// addresses, float traps, the entity token reader and binary messages.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "botlib/botlib.h"
#include "game_fixture_test.h"
#include "modules/vm_local.h"
#include "test_env.h"

namespace {

// Does no work; the tests need its address, because a non-null moduleEntry is what makes the fake
// module count as native. The bytecode cases below clear that field.
int FakeModuleEntry(int, int, int, int, int, int, int, int, int, int, int, int, int) { return 0; }

// Puts an address into a trap word. The cast keeps 32 bits, so the address has to fit in them for
// the dispatcher to get it back whole.
int W(const void *p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

int Bits(float f) {
  int w;
  memcpy(&w, &f, sizeof(w));
  return w;
}

// Calls the dispatcher as the module would: trap number, then the words.
int Trap(std::vector<int> words) {
  // Padding to 16 words gives a trap that reads further arguments zeros instead of memory past the
  // end of the vector.
  words.resize(16, 0);
  return SV_GameSystemCalls(words.data());
}

// A native module is current, so addresses pass through unchanged.
class GameTraps : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerTestEnv(4);
    memset(&fakeVm, 0, sizeof(fakeVm));
    fakeVm.moduleEntry = FakeModuleEntry;
    savedVm = currentVM;
    currentVM = &fakeVm;
    savedExport = botlib_export;
  }
  void TearDown() override {
    currentVM = savedVm;
    botlib_export = savedExport;
  }

  // Loading a map clears the hunk, which unloads every module: the fake
  // one is made current again.
  void LoadMap(const char *scene) {
    ASSERT_TRUE(LoadServerMap(scene));
    currentVM = &fakeVm;
  }

  // The message of the dropping error the trap raises, "" when none.
  static std::string DropOf(std::vector<int> words) {
    // The words are laid out before the call: a drop unwinds past the
    // call without running destructors.
    words.resize(16, 0);
    int *args = words.data();
    std::string message;
    // The captured output is thrown away; the message is copied from com_errorMessage, and just
    // when this call dropped, so text left by an earlier error is not mistaken for a new one.
    TestEnv_Capture([&] {
      if (TestEnv_Drops([&] { SV_GameSystemCalls(args); })) message = com_errorMessage;
    });
    return message;
  }

  vm_t fakeVm;
  vm_t *savedVm = nullptr;
  bot_export_table_t *savedExport = nullptr;
};

// ---------------------------------------------------------------------------
// Bot library traps
// ---------------------------------------------------------------------------
struct TrapName {
  int trap;
  const char *function;
};

// Every forwarded trap with the library function it reaches.
const TrapName kBotTraps[] = {
    {202, "Export_BotLibVarSet"}, {203, "Export_BotLibVarGet"}, {204, "PC_AddGlobalDefine"},
    {205, "Export_BotLibStartFrame"}, {206, "Export_BotLibLoadMap"}, {207, "Export_BotLibUpdateEntity"},
    {208, "BotExportTest"},
    {303, "AAS_EntityInfo"}, {304, "AAS_Initialized"}, {305, "AAS_PresenceTypeBoundingBox"}, {306, "AAS_Time"},
    {307, "AAS_SetCurrentWorld"}, {308, "AAS_PointAreaNum"}, {309, "AAS_TraceAreas"}, {310, "AAS_BBoxAreas"},
    {311, "AAS_AreaCenter"}, {312, "AAS_AreaWaypoint"}, {313, "AAS_PointContents"}, {314, "AAS_NextBSPEntity"},
    {315, "AAS_ValueForBSPEpairKey"}, {316, "AAS_VectorForBSPEpairKey"}, {317, "AAS_FloatForBSPEpairKey"},
    {318, "AAS_IntForBSPEpairKey"}, {319, "AAS_AreaReachability"}, {320, "AAS_AreaLadder"},
    {321, "AAS_AreaTravelTimeToGoalArea"}, {322, "AAS_Swimming"}, {323, "AAS_PredictClientMovement"},
    {324, "AAS_RT_ShowRoute"}, {325, "AAS_NearestHideArea"}, {326, "AAS_ListAreasInRange"},
    {327, "AAS_AvoidDangerArea"}, {328, "AAS_Retreat"}, {329, "AAS_AlternativeRouteGoals"},
    {330, "AAS_SetAASBlockingEntity"}, {331, "AAS_RecordTeamDeathArea"},
    {400, "EA_Say"}, {401, "EA_SayTeam"}, {402, "EA_UseItem"}, {403, "EA_DropItem"}, {404, "EA_UseInv"},
    {405, "EA_DropInv"}, {406, "EA_Gesture"}, {407, "EA_Command"}, {408, "EA_SelectWeapon"}, {409, "EA_Talk"},
    {410, "EA_Attack"}, {411, "EA_Reload"}, {412, "EA_Use"}, {413, "EA_Respawn"}, {414, "EA_Jump"},
    {415, "EA_DelayedJump"}, {416, "EA_Crouch"}, {417, "EA_Walk"}, {418, "EA_MoveUp"}, {419, "EA_MoveDown"},
    {420, "EA_MoveForward"}, {421, "EA_MoveBack"}, {422, "EA_MoveLeft"}, {423, "EA_MoveRight"}, {424, "EA_Move"},
    {425, "EA_View"}, {426, "EA_Prone"}, {427, "EA_EndRegular"}, {428, "EA_GetInput"}, {429, "EA_ResetInput"},
    {500, "BotLoadCharacter"}, {501, "BotFreeCharacter"}, {502, "Characteristic_Float"},
    {503, "Characteristic_BFloat"}, {504, "Characteristic_Integer"}, {505, "Characteristic_BInteger"},
    {506, "Characteristic_String"}, {507, "BotAllocChatState"}, {508, "BotFreeChatState"},
    {509, "BotQueueConsoleMessage"}, {510, "BotRemoveConsoleMessage"}, {511, "BotNextConsoleMessage"},
    {512, "BotNumConsoleMessages"}, {513, "BotInitialChat"}, {514, "BotReplyChat"}, {515, "BotChatLength"},
    {516, "BotEnterChat"}, {517, "StringContains"}, {518, "BotFindMatch"}, {519, "BotMatchVariable"},
    {520, "UnifyWhiteSpaces"}, {521, "BotReplaceSynonyms"}, {522, "BotLoadChatFile"}, {523, "BotSetChatGender"},
    {524, "BotSetChatName"}, {525, "BotResetGoalState"}, {526, "BotResetAvoidGoals"}, {527, "BotPushGoal"},
    {528, "BotPopGoal"}, {529, "BotEmptyGoalStack"}, {530, "BotDumpAvoidGoals"}, {531, "BotDumpGoalStack"},
    {532, "BotGoalName"}, {533, "BotGetTopGoal"}, {534, "BotGetSecondGoal"}, {535, "BotChooseLTGItem"},
    {536, "BotChooseNBGItem"}, {537, "BotTouchingGoal"}, {538, "BotItemGoalInVisButNotVisible"},
    {539, "BotGetLevelItemGoal"}, {540, "BotAvoidGoalTime"}, {541, "BotInitLevelItems"},
    {542, "BotUpdateEntityItems"}, {543, "BotLoadItemWeights"}, {544, "BotFreeItemWeights"},
    {545, "BotSaveGoalFuzzyLogic"}, {546, "BotAllocGoalState"}, {547, "BotFreeGoalState"},
    {548, "BotResetMoveState"}, {549, "BotMoveToGoal"}, {550, "BotMoveInDirection"}, {551, "BotResetAvoidReach"},
    {552, "BotResetLastAvoidReach"}, {553, "BotReachabilityArea"}, {554, "BotMovementViewTarget"},
    {555, "BotAllocMoveState"}, {556, "BotFreeMoveState"}, {557, "BotInitMoveState"}, {558, "BotInitAvoidReach"},
    {559, "BotChooseBestFightWeapon"}, {560, "BotGetWeaponInfo"}, {561, "BotLoadWeaponWeights"},
    {562, "BotAllocWeaponState"}, {563, "BotFreeWeaponState"}, {564, "BotResetWeaponState"},
    {565, "GeneticParentsAndChildSelection"}, {566, "BotInterbreedGoalFuzzyLogic"},
    {567, "BotMutateGoalFuzzyLogic"}, {568, "BotGetNextCampSpotGoal"}, {569, "BotGetMapLocationGoal"},
    {570, "BotNumInitialChats"}, {571, "BotGetChatMessage"}, {572, "BotRemoveFromAvoidGoals"},
    {573, "BotPredictVisiblePosition"}, {579, "PC_LoadSourceHandle"}, {580, "PC_FreeSourceHandle"},
    {581, "PC_ReadTokenHandle"}, {582, "PC_SourceFileAndLine"}, {583, "PC_UnreadLastTokenHandle"},
};

// The export slots by name, in slot order.
constexpr const char *kExportNames[BOTLIB_EXPORT_SLOTS] = {
    "AAS_EntityInfo", "AAS_Initialized", "AAS_PresenceTypeBoundingBox", "AAS_Time", "AAS_PointAreaNum",
    "AAS_TraceAreas", "AAS_BBoxAreas", "AAS_AreaCenter", "AAS_AreaWaypoint", "AAS_PointContents",
    "AAS_NextBSPEntity", "AAS_ValueForBSPEpairKey", "AAS_VectorForBSPEpairKey", "AAS_FloatForBSPEpairKey",
    "AAS_IntForBSPEpairKey", "AAS_AreaReachability", "AAS_AreaLadder", "AAS_AreaTravelTimeToGoalArea",
    "AAS_Swimming", "AAS_PredictClientMovement", "AAS_RT_ShowRoute", "AAS_RT_GetHidePos",
    "AAS_FindAttackSpotWithinRange", "AAS_ListAreasInRange", "AAS_AvoidDangerArea", "AAS_Retreat",
    "AAS_AlternativeRouteGoals", "AAS_SetAASBlockingEntity", "AAS_NearestHideArea", "AAS_RecordTeamDeathArea",
    "AAS_SetCurrentWorld",
    "EA_Say", "EA_SayTeam", "EA_UseItem", "EA_DropItem", "EA_UseInv", "EA_DropInv", "EA_Gesture", "EA_Command",
    "EA_SelectWeapon", "EA_Talk", "EA_Attack", "EA_Reload", "EA_Use", "EA_Respawn", "EA_Jump", "EA_DelayedJump",
    "EA_Crouch", "EA_Walk", "EA_MoveUp", "EA_MoveDown", "EA_MoveForward", "EA_MoveBack", "EA_MoveLeft",
    "EA_MoveRight", "EA_Move", "EA_View", "EA_Prone", "EA_EndRegular", "EA_GetInput", "EA_ResetInput",
    "BotLoadCharacter", "BotFreeCharacter", "Characteristic_Float", "Characteristic_BFloat",
    "Characteristic_Integer", "Characteristic_BInteger", "Characteristic_String",
    "BotAllocChatState", "BotFreeChatState", "BotQueueConsoleMessage", "BotRemoveConsoleMessage",
    "BotNextConsoleMessage", "BotNumConsoleMessages", "BotInitialChat", "BotNumInitialChats", "BotReplyChat",
    "BotChatLength", "BotEnterChat", "BotGetChatMessage", "StringContains", "BotFindMatch", "BotMatchVariable",
    "UnifyWhiteSpaces", "BotReplaceSynonyms", "BotLoadChatFile", "BotSetChatGender", "BotSetChatName",
    "BotResetGoalState", "BotResetAvoidGoals", "BotRemoveFromAvoidGoals", "BotPushGoal", "BotPopGoal",
    "BotEmptyGoalStack", "BotDumpAvoidGoals", "BotDumpGoalStack", "BotGoalName", "BotGetTopGoal",
    "BotGetSecondGoal", "BotChooseLTGItem", "BotChooseNBGItem", "BotTouchingGoal",
    "BotItemGoalInVisButNotVisible", "BotGetLevelItemGoal", "BotGetNextCampSpotGoal", "BotGetMapLocationGoal",
    "BotAvoidGoalTime", "BotInitLevelItems", "BotUpdateEntityItems", "BotLoadItemWeights", "BotFreeItemWeights",
    "BotInterbreedGoalFuzzyLogic", "BotSaveGoalFuzzyLogic", "BotMutateGoalFuzzyLogic", "BotAllocGoalState",
    "BotFreeGoalState",
    "BotResetMoveState", "BotMoveToGoal", "BotMoveInDirection", "BotResetAvoidReach", "BotResetLastAvoidReach",
    "BotReachabilityArea", "BotMovementViewTarget", "BotPredictVisiblePosition", "BotAllocMoveState",
    "BotFreeMoveState", "BotInitMoveState", "BotInitAvoidReach",
    "BotChooseBestFightWeapon", "BotGetWeaponInfo", "BotLoadWeaponWeights", "BotAllocWeaponState",
    "BotFreeWeaponState", "BotResetWeaponState", "GeneticParentsAndChildSelection",
    "Export_BotLibSetup", "Export_BotLibShutdown", "Export_BotLibVarSet", "Export_BotLibVarGet",
    "PC_AddGlobalDefine", "PC_RemoveAllGlobalDefines", "PC_LoadSourceHandle", "PC_FreeSourceHandle",
    "PC_ReadTokenHandle", "PC_SourceFileAndLine", "PC_UnreadLastTokenHandle", "Export_BotLibStartFrame",
    "Export_BotLibLoadMap", "Export_BotLibUpdateEntity", "BotExportTest",
};

// Position in kExportNames of the last fake function called. The test sets it to -1 before a trap,
// so a trap that calls nothing is noticed.
int reachedSlot;

// A forward entry is a plain function pointer that gets the words and no slot number, so the
// number is built into one instance per slot.
template <int Slot>
int ReachForward(const int *) {
  reachedSlot = Slot;
  return 0;
}

template <size_t... Slot>
void FillReach(bot_export_table_t *table, std::index_sequence<Slot...>) {
  ((table->forward[Slot] = &ReachForward<static_cast<int>(Slot)>), ...);
}

// Checks two tables against each other. The fake library notes the position it was reached
// through, and the name at that position must be the one listed for the trap. The orders differ:
// traps 306 and 308 reach positions 3 and 4, while trap 307 reaches position 30.
TEST_F(GameTraps, EveryBotTrapReachesItsLibraryFunction) {
  // Static because botlib_export still points here after the body returns, until TearDown restores
  // it.
  static bot_export_table_t fake;
  memset(&fake, 0, sizeof(fake));
  FillReach(&fake, std::make_index_sequence<BOTLIB_FORWARD_SLOTS>());
  // These functions have their own signatures and are called through named members, so their
  // positions in kExportNames are written by hand: BotLibVarSet is entry 137, counted from 0. The
  // comma stores the number and then yields 0 as the result. A change in the order of kExportNames
  // has to be repeated here.
  fake.BotLibVarSet = [](const char *, const char *) { return reachedSlot = 137, 0; };
  fake.BotLibVarGet = [](const char *, char *, int) { return reachedSlot = 138, 0; };
  fake.PC_AddGlobalDefine = [](const char *) { return reachedSlot = 139, 0; };
  fake.PC_LoadSourceHandle = [](const char *) { return reachedSlot = 141, 0; };
  fake.PC_FreeSourceHandle = [](int) { return reachedSlot = 142, 0; };
  fake.PC_ReadTokenHandle = [](int, pc_handle_token_t *) { return reachedSlot = 143, 0; };
  fake.PC_SourceFileAndLine = [](int, char *, int *) { return reachedSlot = 144, 0; };
  fake.PC_UnreadLastTokenHandle = [](int) { reachedSlot = 145; };
  fake.BotLibStartFrame = [](float) { return reachedSlot = 146, 0; };
  fake.BotLibLoadMap = [](const char *) { return reachedSlot = 147, 0; };
  fake.BotLibUpdateEntity = [](int, void *) { return reachedSlot = 148, 0; };
  fake.Test = [](int, const char *, vector3_t, vector3_t) { return reachedSlot = 149, 0; };
  botlib_export = &fake;

  static pc_handle_token_t scratch;
  for (const TrapName &t : kBotTraps) {
    SCOPED_TRACE(t.trap);
    reachedSlot = -1;
    // One set of words does for the whole list, since the fakes ignore their arguments. They must
    // still pass the dispatcher's own checks: the scratch record is a real block for the traps
    // that test addresses, and 16 is the buffer size for trap 203.
    Trap({t.trap, W(&scratch), W(&scratch), 16, W(&scratch)});
    // This has to be an ASSERT, because a position still at -1 would read before the start of
    // kExportNames.
    ASSERT_GE(reachedSlot, 0);
    EXPECT_STREQ(kExportNames[reachedSlot], t.function);
  }
}

// A fake library that records which slot was called and with what.
int calledSlot;
int calledWords[3];
float calledTime;

// Notes the slot and three argument words; Trap pads its vector, so three are there even for a
// trap given none. Slot 3 is AAS_Time and answers with the bits of 2.5, the rest with 1000 plus
// their slot, so a result tells which function made it.
template <int Slot>
int RecordForward(const int *words) {
  calledSlot = Slot;
  memcpy(calledWords, words, sizeof(calledWords));
  return Slot == 3 ? Bits(2.5f) : 1000 + Slot;
}

template <size_t... Slot>
void FillForward(bot_export_table_t *table, std::index_sequence<Slot...>) {
  ((table->forward[Slot] = &RecordForward<static_cast<int>(Slot)>), ...);
}

TEST_F(GameTraps, ForwardedTrapsPassTheirWordsAndResults) {
  static bot_export_table_t fake;
  memset(&fake, 0, sizeof(fake));
  FillForward(&fake, std::make_index_sequence<BOTLIB_FORWARD_SLOTS>());
  fake.BotLibStartFrame = [](float time) {
    calledTime = time;
    return 7;
  };
  botlib_export = &fake;

  calledSlot = -1;
  // Trap 331 is AAS_RecordTeamDeathArea, position 29 in kExportNames, hence 1000 + 29. The library
  // sees 11 as its first word, so the trap number is not passed on.
  EXPECT_EQ(Trap({331, 11, 22, 33}), 1029);
  EXPECT_EQ(calledSlot, 29);
  EXPECT_EQ(calledWords[0], 11);
  EXPECT_EQ(calledWords[2], 33);
  EXPECT_EQ(Trap({306}), Bits(2.5f));  // a float result comes back as its bits
  EXPECT_EQ(Trap({205, Bits(12.75f)}), 7);
  EXPECT_EQ(calledTime, 12.75f);

  // Without a library the traps answer -1 instead of calling through.
  botlib_export = nullptr;
  EXPECT_EQ(Trap({331}), -1);
  EXPECT_EQ(Trap({202, W("a"), W("b")}), -1);
  EXPECT_EQ(Trap({201}), -1);
}

// The records the library writes for a script source handle must lie inside
// the module's memory as one run: a bytecode module's block may not wrap
// past the end of its data image, a native module's past the address space.
void QuietPrint(int, const char *, ...) {}

TEST_F(GameTraps, SourceHandleRecordsMustLieInTheModulesMemory) {
  bot_import_table_t import;
  memset(&import, 0, sizeof(import));
  import.Print = QuietPrint;
  botlib_export = GetBotLibAPI(BOTLIB_API_VERSION, &import);
  ASSERT_NE(botlib_export, nullptr);

  // Trap 581 checks one block of 1048 bytes for the token record. Trap 582 checks two: 1024 bytes
  // for the file name and 4 for the line number.
  const std::string tokenDrop = "SV_GameSystemCalls: trap 581: a block of 1048 bytes outside the module's memory";
  const std::string nameDrop = "SV_GameSystemCalls: trap 582: a block of 1024 bytes outside the module's memory";
  // Read as an unsigned address, -256 lies 256 bytes below the top of the address space, so a run
  // of 1048 bytes from there would wrap around.
  EXPECT_EQ(DropOf({581, 1, -256}), tokenDrop);  // native: wraps past the address space
  static pc_handle_token_t token;
  EXPECT_EQ(DropOf({581, 1, W(&token)}), "");

  // A bytecode module of 4096 bytes.
  static byte image[4096 + 64];
  // Clearing moduleEntry turns the fake into a bytecode module: addresses are now offsets into
  // dataImage, masked with 4095, so the data image is 4096 bytes long.
  fakeVm.moduleEntry = nullptr;
  fakeVm.dataImage = image;
  fakeVm.addressMask = 4095;
  // The start is masked first, then start plus size is held against 4096. So 3048 + 1048 = 4096
  // just fits, 3100 + 1024 = 4124 and 4000 + 200 = 4200 do not, and 0x10000 + 100 counts as 100.
  // With trap 582 both blocks count: a name at 2000 fits, yet a line number at 4094 would end at
  // 4098.
  const struct {
    std::vector<int> words;
    std::string drop;
  } cases[] = {
      {{581, 1, 4096 - 1048}, ""},          // ends on the image's last byte
      {{581, 1, 4096 - 1047}, tokenDrop},   // one byte past it
      {{581, 1, 0x10000 + 100}, ""},        // high bits are masked as for every address
      {{582, 1, 3100, 8}, nameDrop},        // the name buffer holds 1024 bytes
      {{582, 1, 2000, 4092}, ""},
      {{582, 1, 2000, 4094}, "SV_GameSystemCalls: trap 582: a block of 4 bytes outside the module's memory"},
      {{203, W("x"), 4000, 200}, "SV_GameSystemCalls: trap 203: a block of 200 bytes outside the module's memory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.words[2]);
    EXPECT_EQ(DropOf(c.words), c.drop);
  }
  fakeVm.moduleEntry = FakeModuleEntry;
  fakeVm.dataImage = nullptr;
}

// The numbers sit in the gaps and at the edges of the served ranges: 302 and 332 enclose the traps
// 303 to 331, 399 and 430 enclose 400 to 429, and 574 and 578 lie between 573 and 579. A negative
// number and a very large one must take the same path.
TEST_F(GameTraps, UnservedNumbersAreDroppingErrors) {
  for (int trap : {51, 99, 112, 199, 212, 302, 332, 399, 430, 499, 574, 578, 587, -1, 100000}) {
    SCOPED_TRACE(trap);
    EXPECT_EQ(DropOf({trap}), "Bad game system trap: " + std::to_string(trap));
  }
}

// ---------------------------------------------------------------------------
// Argument checks
// ---------------------------------------------------------------------------
TEST_F(GameTraps, OutOfRangeLengthsAndAddressesAreRefused) {
  // It has 64 bytes, far fewer than the 32769 that one case names, so the refusal has to come
  // before a byte is read or written.
  static char buffer[64];
  struct RefusalCase {
    const char *name;
    std::vector<int> words;
    const char *message;
  };
  // Two layers refuse here. Messages beginning with SV_GameSystemCalls come from the dispatcher's
  // look at the words; the others come from the service that was called, and the module's own
  // error text passes through unchanged. Client 4 is one past the four slots that SetUp made,
  // since numbers start at 0.
  const RefusalCase cases[] = {
      {"negative memset", {GAMETRAP_MEMSET, W(buffer), 0, -1}, "SV_GameSystemCalls: trap 100: bad length -1"},
      {"negative memcpy", {GAMETRAP_MEMCPY, W(buffer), W(buffer), -8}, "SV_GameSystemCalls: trap 101: bad length -8"},
      {"memset to nowhere", {GAMETRAP_MEMSET, 0, 0, 4}, "SV_GameSystemCalls: trap 100: null address"},
      {"negative file read", {GAMETRAP_FS_READ, W(buffer), -2, 1}, "SV_GameSystemCalls: trap 12: bad length -2"},
      {"negative box capacity", {GAMETRAP_ENTITIES_IN_BOX, W(buffer), W(buffer), W(buffer), -1},
       "SV_GameSystemCalls: trap 34: bad length -1"},
      {"print without text", {GAMETRAP_PRINT, 0}, "SV_GameSystemCalls: trap 0: null address"},
      {"trace without result", {GAMETRAP_TRACE, 0, W(buffer), 0, 0, W(buffer), 0, 1},
       "SV_GameSystemCalls: trap 26: null address"},
      {"server command without text", {GAMETRAP_SEND_SERVER_COMMAND, -1, 0},
       "SV_GameSystemCalls: trap 19: null address"},
      {"configstring into nowhere", {GAMETRAP_GET_CONFIGSTRING, 3, 0, 8}, "SV_GameSystemCalls: trap 21: null address"},
      {"userinfo into nowhere", {GAMETRAP_GET_USERINFO, 0, 0, 8}, "SV_GameSystemCalls: trap 22: null address"},
      {"bad file mode", {GAMETRAP_FS_FOPEN_FILE, W("x"), W(buffer), 7}, "SV_GameSystemCalls: trap 11: bad file mode 7"},
      {"bad exec_when", {GAMETRAP_SEND_CONSOLE_COMMAND, 3, W("echo")},
       "SV_GameSystemCalls: trap 16: bad exec_when 3"},
      {"serverinfo size", {GAMETRAP_GET_SERVERINFO, W(buffer), 0}, "SV_GetServerinfo: bufferSize == 0"},
      {"usercmd client", {GAMETRAP_GET_USERCMD, 4, W(buffer)}, "SV_GetUsercmd: bad clientNum:4"},
      {"binary client", {GAMETRAP_SEND_BINARY_MESSAGE, -1, W(buffer), 1}, "SV_SendBinaryMessage: bad client -1"},
      {"binary length", {GAMETRAP_SEND_BINARY_MESSAGE, 0, W(buffer), 32769},
       "SV_SendBinaryMessage: bad length 32769"},
      {"negative binary length", {GAMETRAP_SEND_BINARY_MESSAGE, 0, W(buffer), -1},
       "SV_SendBinaryMessage: bad length -1"},
      {"module error", {GAMETRAP_ERROR, W("the game gives up")}, "the game gives up"},
      {"bot free", {GAMETRAP_BOT_FREE_CLIENT, 9}, "SV_BotFreeClient: bad clientNum: 9"},
  };
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DropOf(c.words), c.message);
  }
}

// Setting a configstring or a userinfo without a text clears it, as the
// two services read a missing text; the traps around them still refuse one.
TEST_F(GameTraps, MissingTextsClearConfigstringAndUserinfo) {
  SV_SetConfigstring(7, "before");
  // Cleared by hand so that the 1 found below can only come from the trap.
  sv.configstringChanged[7] = 0;
  EXPECT_EQ(DropOf({GAMETRAP_SET_CONFIGSTRING, 7, 0}), "");
  EXPECT_STREQ(sv.configstrings[7], "");
  EXPECT_EQ(sv.configstringChanged[7], 1);

  // The name is taken out of the userinfo text, so clearing the userinfo has to clear the name as
  // well. Both are filled first to make that visible.
  SV_SetUserinfo(2, "\\name\\bob\\rate\\25000");
  EXPECT_STREQ(svs.clients[2].name, "bob");
  EXPECT_EQ(DropOf({GAMETRAP_SET_USERINFO, 2, 0}), "");
  EXPECT_STREQ(svs.clients[2].userinfo, "");
  EXPECT_STREQ(svs.clients[2].name, "");

  // The index and client checks still come first.
  EXPECT_EQ(DropOf({GAMETRAP_SET_CONFIGSTRING, 1024, 0}), "SV_SetConfigstring: bad index 1024\n");
  EXPECT_EQ(DropOf({GAMETRAP_SET_USERINFO, 4, 0}), "SV_SetUserinfo: bad index 4\n");
  // The next ServerTestEnv wipes sv with memset and frees nothing, so the string is released while
  // its pointer is still known.
  Z_Free(sv.configstrings[7]);
  sv.configstrings[7] = nullptr;
}

TEST_F(GameTraps, BufferTrapsWithoutRoomWriteNothing) {
  Cvar_Get("tg_probe", "value", 0);
  char buffer[8];
  for (int size : {0, -5}) {
    SCOPED_TRACE(size);
    // Refilled in each round, so a first byte still holding q proves that not even a terminator
    // was written.
    memset(buffer, 'q', sizeof(buffer));
    EXPECT_EQ(DropOf({GAMETRAP_CVAR_STRING_BUFFER, W("tg_probe"), W(buffer), size}), "");
    EXPECT_EQ(DropOf({GAMETRAP_ARGV, 0, W(buffer), size}), "");
    EXPECT_EQ(DropOf({GAMETRAP_GET_ENTITY_TOKEN, W(buffer), size}), "");
    EXPECT_EQ(DropOf({GAMETRAP_MEMSET, W(buffer), 0, 0}), "");
    EXPECT_EQ(buffer[0], 'q');
  }
  // With room, the copy is bounded and terminated.
  EXPECT_EQ(Trap({GAMETRAP_CVAR_STRING_BUFFER, W("tg_probe"), W(buffer), 3}), 0);
  // Size 3 leaves room for two characters and the terminator, so "value" is cut to "va".
  EXPECT_STREQ(buffer, "va");
}

TEST_F(GameTraps, LocateGameDataChecksWhatSizesLaterSteps) {
  struct LocateCase {
    int count, stride, clientStride;
    const char *message;
  };
  // The first four rows each spoil one value and keep the others good, so the message must name
  // that value. The good row has to stay last, because the checks after the loop use the count and
  // strides it stored.
  const LocateCase cases[] = {
      {-1, sizeof(test_gentity_t), sizeof(game_client_t), "SV_LocateGameData: bad entity count -1"},
      {MAX_ENTITIES + 1, sizeof(test_gentity_t), sizeof(game_client_t), "SV_LocateGameData: bad entity count 1025"},
      {8, 100, sizeof(game_client_t), "SV_LocateGameData: bad entity size 100"},
      {8, sizeof(test_gentity_t), 1000, "SV_LocateGameData: bad client size 1000"},
      {8, sizeof(test_gentity_t), sizeof(game_client_t), ""},
  };
  for (const LocateCase &c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(DropOf({GAMETRAP_LOCATE_GAME_DATA, W(testEntities), c.count, c.stride, W(testClients), c.clientStride}),
              c.message);
  }
  EXPECT_EQ(sv.gameEntityCount, 8);
  // Element 3 is found by adding three strides to the base, so the right address also shows that
  // the full stride of test_gentity_t was kept, and not the size of the shared part.
  EXPECT_EQ(SV_GentityNum(3), &testEntities[3].r);
  EXPECT_EQ(SV_GameClientNum(2), &testClients[2]);
  EXPECT_TRUE(TestEnv_Drops([] { SV_GentityNum(8); }));
  EXPECT_STREQ(com_errorMessage, "SV_GentityNum: bad entity number 8");
}

TEST_F(GameTraps, EntityAddressesMustBeElementsOfTheDeclaredArray) {
  LoadMap(kFloorScene);
  DeclareEntities(8);
  shared_entity_t *inside = &testEntities[3].r;
  VectorSet(inside->worldOrigin, 10, 10, 10);
  VectorSet(inside->maxs, 4, 4, 4);
  inside->contents = CONTENT_FLAG_SOLID;
  EXPECT_EQ(DropOf({GAMETRAP_LINK_ENTITY, W(inside)}), "");
  EXPECT_EQ(inside->linked, 1);

  // An accepted address is the array's start plus a whole number of strides, with an index below
  // the declared count of 8. Element 8 does exist in testEntities but was not declared, the linked
  // field lies between two starts, and the last address is 4 bytes before the array. A null
  // address gets this same message and not the one about null.
  const char *message = "SV_GameSystemCalls: trap 32: not an entity of the game's array";
  EXPECT_EQ(DropOf({GAMETRAP_LINK_ENTITY, W(&testEntities[8].r)}), message);      // past the count
  EXPECT_EQ(DropOf({GAMETRAP_LINK_ENTITY, W(&testEntities[3].r.linked)}), message);  // inside a record
  EXPECT_EQ(DropOf({GAMETRAP_LINK_ENTITY, 0}), message);
  EXPECT_EQ(DropOf({GAMETRAP_UNLINK_ENTITY, W(&testEntities[0]) - 4}),
            "SV_GameSystemCalls: trap 33: not an entity of the game's array");
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------
TEST_F(GameTraps, FloatTrapsUseBitPatterns) {
  struct FloatCase {
    int trap;
    float a, b;
    float result;
  };
  // The rows show which way things go: atan2 takes the first argument over the second, and with
  // both negative it answers in the third quadrant, -3/4 of pi. Floor takes -1.5 down to -2 where
  // cutting toward zero would give -1, and ceil takes it up to -1.
  const FloatCase cases[] = {
      {GAMETRAP_ATAN2, 1.0f, 0.0f, 1.57079637f},  // 0x3FC90FDB
      {GAMETRAP_ATAN2, -1.0f, -1.0f, -2.35619449f},
      {GAMETRAP_SQRT, 6.25f, 0, 2.5f},
      {GAMETRAP_SIN, 0.0f, 0, 0.0f},
      {GAMETRAP_COS, 0.0f, 0, 1.0f},
      {GAMETRAP_FLOOR, -1.5f, 0, -2.0f},
      {GAMETRAP_CEIL, -1.5f, 0, -1.0f},
      {GAMETRAP_FLOOR, 2.0f, 0, 2.0f},
  };
  for (const FloatCase &c : cases) {
    SCOPED_TRACE(c.trap);
    // Comparing bits asks for the exact float and would also tell -0 from 0.
    EXPECT_EQ(Trap({c.trap, Bits(c.a), Bits(c.b)}), Bits(c.result));
  }
  EXPECT_EQ(Trap({GAMETRAP_ATAN2, Bits(1.0f), Bits(0.0f)}), 0x3FC90FDB);
}

TEST_F(GameTraps, EntityTokensReadTheMapTextUntilItEnds) {
  // The place in the text is kept in this cursor, so one trap carries on where the trap before it
  // stopped.
  sv.entityTextCursor = "{ a b }";
  char token[32];
  std::vector<std::pair<std::string, int>> got;
  // The text has four tokens, so the fifth read shows the end: result 0 and an empty token. The
  // buffer is reused, so its text is copied into a string in each round.
  for (int i = 0; i < 5; i++) {
    const int result = Trap({GAMETRAP_GET_ENTITY_TOKEN, W(token), sizeof(token)});
    got.emplace_back(token, result);
  }
  const std::vector<std::pair<std::string, int>> expected = {{"{", 1}, {"a", 1}, {"b", 1}, {"}", 1}, {"", 0}};
  EXPECT_EQ(got, expected);
}

TEST_F(GameTraps, BinaryMessageState) {
  static char data[16] = "payload";
  // The state is 0 with nothing waiting, 1 once a message is held, and 2 when the overflow mark is
  // set, even though the 7 bytes are still held.
  EXPECT_EQ(Trap({GAMETRAP_BINARY_MESSAGE_STATE, 1}), 0);
  Trap({GAMETRAP_SEND_BINARY_MESSAGE, 1, W(data), 7});
  EXPECT_EQ(svs.clients[1].pendingBinaryLength, 7);
  EXPECT_EQ(memcmp(svs.clients[1].pendingBinary, "payload", 7), 0);
  EXPECT_EQ(Trap({GAMETRAP_BINARY_MESSAGE_STATE, 1}), 1);
  svs.clients[1].pendingBinaryOverflow = 1;
  EXPECT_EQ(Trap({GAMETRAP_BINARY_MESSAGE_STATE, 1}), 2);
  for (int client : {-1, 4, 64}) EXPECT_EQ(Trap({GAMETRAP_BINARY_MESSAGE_STATE, client}), 0);
  EXPECT_EQ(Trap({GAMETRAP_NOP}), 0);
}

TEST_F(GameTraps, DropClientRefusesKicksByThatReason) {
  svs.clients[2].state = CS_ACTIVE;
  svs.clients[2].netchan.peer.type = ADDRESS_LOOPBACK;  // not a bot
  std::string out = TestEnv_Capture([] { Trap({GAMETRAP_DROP_CLIENT, 2, W("player kicked for spam"), 300}); });
  EXPECT_EQ(out,
            "^1EnhancedMod ^7seems to be kicking... sorry we're not going to due to possible facade running!\n");
  EXPECT_EQ(svs.clients[2].state, CS_ACTIVE);

  Trap({GAMETRAP_DROP_CLIENT, 7, W("kicked"), 0});  // no such slot: ignored
  Trap({GAMETRAP_DROP_CLIENT, 2, W("kicked"), 300});
  EXPECT_EQ(svs.clients[2].state, CS_ZOMBIE);
}

TEST_F(GameTraps, ServerCommandsGoToOneClientOrAll) {
  for (int i = 0; i < 4; i++) svs.clients[i].state = CS_ACTIVE;
  Trap({GAMETRAP_SEND_SERVER_COMMAND, 64, W("cp \"nobody\"")});
  for (int i = 0; i < 4; i++) EXPECT_EQ(svs.clients[i].serverCommandSeq, 0);
  // The text must arrive as it is: used as a printf format, %s and %n would be acted on.
  Trap({GAMETRAP_SEND_SERVER_COMMAND, 1, W("cp \"%s %n\"")});
  EXPECT_EQ(svs.clients[1].serverCommandSeq, 1);
  // The sequence number is raised before the text is stored, so the first command lies in entry 1,
  // not 0.
  EXPECT_STREQ(svs.clients[1].serverCommandRing[1], "cp \"%s %n\"");
  Trap({GAMETRAP_SEND_SERVER_COMMAND, -1, W("cs 5 x")});
  // The number masked with 255 picks the entry. Client 1 already had a command, so its copy is in
  // entry 2, and the others find theirs in entry 1.
  for (int i = 0; i < 4; i++) EXPECT_STREQ(svs.clients[i].serverCommandRing[svs.clients[i].serverCommandSeq & 255], "cs 5 x");
}

// ---------------------------------------------------------------------------
// Services
// ---------------------------------------------------------------------------
TEST_F(GameTraps, TagsAreFoundByNameIgnoringCase) {
  sv.tagFileCount = 2;
  // The two files share sv.tags: the numbers are the first tag and the count, so a.tag owns
  // entries 0 and 1 and b.tag owns entry 2. The trap counts files from 1, so its file 1 is
  // tagFiles[0].
  sv.tagFiles[0] = {"a.tag", 0, 2};
  sv.tagFiles[1] = {"b.tag", 2, 1};
  Y_strncpyz(sv.tags[0].name, "tag_head", sizeof(sv.tags[0].name));
  Y_strncpyz(sv.tags[1].name, "tag_weapon", sizeof(sv.tags[1].name));
  Y_strncpyz(sv.tags[2].name, "tag_head", sizeof(sv.tags[2].name));
  VectorSet(sv.tags[1].origin, 1, 2, 3);
  VectorSet(sv.tags[1].axis[2], 7, 8, 9);
  VectorSet(sv.tags[2].origin, 5, 5, 5);

  tag_orientation_t out;
  memset(&out, 0, sizeof(out));
  EXPECT_EQ(Trap({GAMETRAP_GET_TAG, 0, 1, W("TAG_Weapon"), W(&out)}), 1);
  EXPECT_EQ(out.origin[2], 3);
  EXPECT_EQ(out.axis[2][0], 7);
  EXPECT_EQ(Trap({GAMETRAP_GET_TAG, 0, 2, W("tag_head"), W(&out)}), 1);
  EXPECT_EQ(out.origin[0], 5);  // the second file's own tag
  for (int file : {0, -1, 3}) EXPECT_EQ(Trap({GAMETRAP_GET_TAG, 0, file, W("tag_head"), W(&out)}), 0);
  EXPECT_EQ(Trap({GAMETRAP_GET_TAG, 0, 2, W("tag_weapon"), W(&out)}), 0);
}

TEST_F(GameTraps, VisibilityFollowsAreaPortals) {
  // Two areas side by side, no visibility data.
  LoadMap(R"({"brushes": [{"mins": [-256, -64, -64], "maxs": [256, 64, -32]}],
      "cells": [{"mins": [-256, -64, -32], "maxs": [0, 64, 64], "cluster": 0, "area": 0},
                {"mins": [0, -64, -32], "maxs": [256, 64, 64], "cluster": 1, "area": 1}]})");
  DeclareEntities(4);
  // One point on each side of x = 0, where the two cells meet, so a is in area 0 and b in area 1.
  const vector3_t a = {-100, 0, 0}, b = {100, 0, 0};
  // A door spanning both areas.
  const vector3_t doorAt = {0, 0, 0}, mins = {-8, -8, -8}, maxs = {8, 8, 8};
  // At the origin the box reaches from x -8 to 8, so linking records both areas for the door. The
  // portal trap needs both, which is why the ASSERT comes before it.
  shared_entity_t *door = LinkBox(3, doorAt, mins, maxs, CONTENT_FLAG_SOLID);
  ASSERT_EQ(sv.serverEntities[3].secondArea == -1, false);

  // SV_inPVS also asks whether the areas are connected, so the closed portal gives 0. The other
  // function leaves that out, and with no visibility data nothing else hides the point.
  EXPECT_EQ(SV_inPVS(a, b), 0);
  EXPECT_EQ(SV_inPVSIgnorePortals(a, b), 1);
  Trap({GAMETRAP_ADJUST_AREA_PORTAL_STATE, W(door), 1});
  EXPECT_EQ(SV_inPVS(a, b), 1);
  EXPECT_EQ(Trap({GAMETRAP_AREAS_CONNECTED, 0, 1}), 1);
  Trap({GAMETRAP_ADJUST_AREA_PORTAL_STATE, W(door), 0});
  EXPECT_EQ(SV_inPVS(a, b), 0);
  EXPECT_EQ(SV_inPVSIgnorePortals(a, b), 1);
  EXPECT_EQ(SV_inPVS(a, a), 1);

  // An entity in one area has no portal to change.
  shared_entity_t *inside = LinkBox(2, a, mins, maxs, CONTENT_FLAG_SOLID);
  Trap({GAMETRAP_ADJUST_AREA_PORTAL_STATE, W(inside), 1});
  EXPECT_EQ(SV_inPVS(a, b), 0);
}

TEST_F(GameTraps, BrushModelsByName) {
  LoadMap(R"({"brushes": [{"mins": [-511, -255, -64], "maxs": [511, 255, 0]},
                                           {"mins": [-10, -20, 0], "maxs": [10, 20, 40], "model": 1}]})");
  DeclareEntities(4);
  shared_entity_t *ent = &testEntities[2].r;
  VectorSet(ent->worldOrigin, 100, 0, 0);
  EXPECT_EQ(DropOf({GAMETRAP_SET_BRUSH_MODEL, W(ent), 0}), "SV_SetBrushModel: NULL");
  EXPECT_EQ(DropOf({GAMETRAP_SET_BRUSH_MODEL, W(ent), W("models/box.md3")}),
            "SV_SetBrushModel: models/box.md3 isn't a brush model");
  EXPECT_EQ(DropOf({GAMETRAP_SET_BRUSH_MODEL, W(ent), W("*1")}), "");
  EXPECT_EQ(ent->s.modelindex, 1);
  EXPECT_EQ(ent->linked, 1);
  // The brush ends at y = 20, but a model's bounds are one unit wider on each side.
  EXPECT_FLOAT_EQ(ent->maxs[1], 21);

  // A position test against it, in world coordinates.
  const vector3_t touch[2] = {{95, -5, 10}, {105, 5, 20}}, apart[2] = {{150, -5, 10}, {160, 5, 20}};
  // With the origin at x 100 the model spans 90 to 110, so 95 to 105 touches it and a box from 150
  // does not. Tested at its own place, -10 to 10, it would miss the first box as well.
  EXPECT_EQ(Trap({GAMETRAP_ENTITY_CONTACT, W(touch[0]), W(touch[1]), W(ent)}), 1);
  EXPECT_EQ(Trap({GAMETRAP_ENTITY_CONTACT, W(apart[0]), W(apart[1]), W(ent)}), 0);
}

}  // namespace
