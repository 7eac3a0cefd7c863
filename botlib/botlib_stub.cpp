// The bot library's binding while the library itself is not built: the
// interface version is checked as the real library does, and every export
// slot says that the library is missing and fails.
#include <array>
#include <cstring>
#include <utility>

#include "botlib/botlib.h"

namespace {

bot_import_table_t botimport;
bot_export_table_t be_botlib_export;

constexpr const char *kExportNames[BOTLIB_EXPORT_SLOTS] = {
    // 0-30: navigation queries
    "AAS_EntityInfo", "AAS_Initialized", "AAS_PresenceTypeBoundingBox", "AAS_Time", "AAS_PointAreaNum",
    "AAS_TraceAreas", "AAS_BBoxAreas", "AAS_AreaCenter", "AAS_AreaWaypoint", "AAS_PointContents",
    "AAS_NextBSPEntity", "AAS_ValueForBSPEpairKey", "AAS_VectorForBSPEpairKey", "AAS_FloatForBSPEpairKey",
    "AAS_IntForBSPEpairKey", "AAS_AreaReachability", "AAS_AreaLadder", "AAS_AreaTravelTimeToGoalArea",
    "AAS_Swimming", "AAS_PredictClientMovement", "AAS_RT_ShowRoute", "AAS_RT_GetHidePos",
    "AAS_FindAttackSpotWithinRange", "AAS_ListAreasInRange", "AAS_AvoidDangerArea", "AAS_Retreat",
    "AAS_AlternativeRouteGoals", "AAS_SetAASBlockingEntity", "AAS_NearestHideArea", "AAS_RecordTeamDeathArea",
    "AAS_SetCurrentWorld",
    // 31-60: elementary actions
    "EA_Say", "EA_SayTeam", "EA_UseItem", "EA_DropItem", "EA_UseInv", "EA_DropInv", "EA_Gesture", "EA_Command",
    "EA_SelectWeapon", "EA_Talk", "EA_Attack", "EA_Reload", "EA_Use", "EA_Respawn", "EA_Jump", "EA_DelayedJump",
    "EA_Crouch", "EA_Walk", "EA_MoveUp", "EA_MoveDown", "EA_MoveForward", "EA_MoveBack", "EA_MoveLeft",
    "EA_MoveRight", "EA_Move", "EA_View", "EA_Prone", "EA_EndRegular", "EA_GetInput", "EA_ResetInput",
    // 61-67: characters
    "BotLoadCharacter", "BotFreeCharacter", "Characteristic_Float", "Characteristic_BFloat",
    "Characteristic_Integer", "Characteristic_BInteger", "Characteristic_String",
    // 68-87: chat
    "BotAllocChatState", "BotFreeChatState", "BotQueueConsoleMessage", "BotRemoveConsoleMessage",
    "BotNextConsoleMessage", "BotNumConsoleMessages", "BotInitialChat", "BotNumInitialChats", "BotReplyChat",
    "BotChatLength", "BotEnterChat", "BotGetChatMessage", "StringContains", "BotFindMatch", "BotMatchVariable",
    "UnifyWhiteSpaces", "BotReplaceSynonyms", "BotLoadChatFile", "BotSetChatGender", "BotSetChatName",
    // 88-115: goals
    "BotResetGoalState", "BotResetAvoidGoals", "BotRemoveFromAvoidGoals", "BotPushGoal", "BotPopGoal",
    "BotEmptyGoalStack", "BotDumpAvoidGoals", "BotDumpGoalStack", "BotGoalName", "BotGetTopGoal",
    "BotGetSecondGoal", "BotChooseLTGItem", "BotChooseNBGItem", "BotTouchingGoal",
    "BotItemGoalInVisButNotVisible", "BotGetLevelItemGoal", "BotGetNextCampSpotGoal", "BotGetMapLocationGoal",
    "BotAvoidGoalTime", "BotInitLevelItems", "BotUpdateEntityItems", "BotLoadItemWeights", "BotFreeItemWeights",
    "BotInterbreedGoalFuzzyLogic", "BotSaveGoalFuzzyLogic", "BotMutateGoalFuzzyLogic", "BotAllocGoalState",
    "BotFreeGoalState",
    // 116-127: movement
    "BotResetMoveState", "BotMoveToGoal", "BotMoveInDirection", "BotResetAvoidReach", "BotResetLastAvoidReach",
    "BotReachabilityArea", "BotMovementViewTarget", "BotPredictVisiblePosition", "BotAllocMoveState",
    "BotFreeMoveState", "BotInitMoveState", "BotInitAvoidReach",
    // 128-134: weapons and genetic selection
    "BotChooseBestFightWeapon", "BotGetWeaponInfo", "BotLoadWeaponWeights", "BotAllocWeaponState",
    "BotFreeWeaponState", "BotResetWeaponState", "GeneticParentsAndChildSelection",
    // 135-149: top level
    "Export_BotLibSetup", "Export_BotLibShutdown", "Export_BotLibVarSet", "Export_BotLibVarGet",
    "PC_AddGlobalDefine", "PC_RemoveAllGlobalDefines", "PC_LoadSourceHandle", "PC_FreeSourceHandle",
    "PC_ReadTokenHandle", "PC_SourceFileAndLine", "PC_UnreadLastTokenHandle", "Export_BotLibStartFrame",
    "Export_BotLibLoadMap", "Export_BotLibUpdateEntity", "BotExportTest",
};
static_assert(kExportNames[BOTLIB_EXPORT_SLOTS - 1] != nullptr, "one name per export slot");

void NotBuilt(int slot) {
  if (botimport.Print) botimport.Print(PRINTTYPE_ERROR, "%s: the bot library is not built\n", kExportNames[slot]);
}

template <int Slot>
int Forward(const int *) {
  NotBuilt(Slot);
  return 0;
}

template <size_t... Slot>
constexpr std::array<botlib_forward_t, sizeof...(Slot)> ForwardSlots(std::index_sequence<Slot...>) {
  return {&Forward<static_cast<int>(Slot)>...};
}
constexpr auto kForwardSlots = ForwardSlots(std::make_index_sequence<BOTLIB_FORWARD_SLOTS>());

int Setup(int) {
  NotBuilt(135);
  return BOTLIB_ERR_NOT_SETUP;
}
int Shutdown() {
  NotBuilt(136);
  return BOTLIB_ERR_NOT_SETUP;
}
int VarSet(const char *, const char *) {
  NotBuilt(137);
  return BOTLIB_ERR_NOT_SETUP;
}
int VarGet(const char *, char *buffer, int size) {
  NotBuilt(138);
  if (buffer && size > 0) buffer[0] = 0;
  return BOTLIB_ERR_NOT_SETUP;
}
int AddGlobalDefine(const char *) {
  NotBuilt(139);
  return 0;  // not parsed
}
void RemoveAllGlobalDefines() { NotBuilt(140); }
int LoadSourceHandle(const char *) {
  NotBuilt(141);
  return 0;  // no handle
}
int FreeSourceHandle(int) {
  NotBuilt(142);
  return 0;
}
int ReadTokenHandle(int, pc_handle_token_t *) {
  NotBuilt(143);
  return 0;  // no tokens
}
int SourceFileAndLine(int, char *, int *) {
  NotBuilt(144);
  return 0;
}
void UnreadLastTokenHandle(int) { NotBuilt(145); }
int StartFrame(float) {
  NotBuilt(146);
  return BOTLIB_ERR_NOT_SETUP;
}
int LoadMap(const char *) {
  NotBuilt(147);
  return BOTLIB_ERR_NOT_SETUP;
}
int UpdateEntity(int, void *) {
  NotBuilt(148);
  return BOTLIB_ERR_NOT_SETUP;
}
void Test(int, char *, vector3_t, vector3_t) { NotBuilt(149); }

}  // namespace

bot_export_table_t *GetBotLibAPI(int version, const bot_import_table_t *import) {
  // The import table is kept first so that the mismatch can be reported
  // through it.
  if (import) {
    botimport = *import;
  } else {
    memset(&botimport, 0, sizeof(botimport));
  }
  memset(&be_botlib_export, 0, sizeof(be_botlib_export));

  if (version != BOTLIB_API_VERSION) {
    if (botimport.Print) {
      botimport.Print(PRINTTYPE_ERROR, "Mismatched BOTLIB_API_VERSION: expected %i, got %i\n", BOTLIB_API_VERSION,
                      version);
    }
    return nullptr;
  }

  for (int i = 0; i < BOTLIB_FORWARD_SLOTS; i++) be_botlib_export.forward[i] = kForwardSlots[i];
  be_botlib_export.BotLibSetup = Setup;
  be_botlib_export.BotLibShutdown = Shutdown;
  be_botlib_export.BotLibVarSet = VarSet;
  be_botlib_export.BotLibVarGet = VarGet;
  be_botlib_export.PC_AddGlobalDefine = AddGlobalDefine;
  be_botlib_export.PC_RemoveAllGlobalDefines = RemoveAllGlobalDefines;
  be_botlib_export.PC_LoadSourceHandle = LoadSourceHandle;
  be_botlib_export.PC_FreeSourceHandle = FreeSourceHandle;
  be_botlib_export.PC_ReadTokenHandle = ReadTokenHandle;
  be_botlib_export.PC_SourceFileAndLine = SourceFileAndLine;
  be_botlib_export.PC_UnreadLastTokenHandle = UnreadLastTokenHandle;
  be_botlib_export.BotLibStartFrame = StartFrame;
  be_botlib_export.BotLibLoadMap = LoadMap;
  be_botlib_export.BotLibUpdateEntity = UpdateEntity;
  be_botlib_export.Test = Test;
  return &be_botlib_export;
}
