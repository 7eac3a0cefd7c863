// The library's boundary: the binding call with its interface-version
// check, the 150-slot export table, set-up and shutdown of every part in a
// fixed order, the library variables as the server and the game module
// reach them, frame start, map load, entity update and the library clock.
#include "botlib/lib_boundary.h"

#include <ctime>

#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/precompiler.h"
#include "shared/y_byteorder.h"
#include "shared/y_string.h"

// Three globals carry the library's state between the entry points below. Set-up fills in the
// client and entity limits, starts the parts and raises the setup flag last; the frame, map and
// entity calls and shutdown refuse to run until that flag is up. Binding and the variable calls
// work without it, so a server can bind, set variables, set up, load a map and then run frames.
botlib_state_t botlibglobals;
// Written together with botlibglobals.setup, by set-up and shutdown; the guards in this file read
// only the struct's flag.
int botlibsetup;
// Sampled once at the start of set-up, so changing the variable later does not alter this copy
// until the next set-up.
int bot_developer;

namespace {

// One static table serves every binding: a second GetBotLibAPI call clears and refills the table
// that an earlier caller still points to.
bot_export_table_t be_botlib_export;

// Slots 0-134 in slot order.
constexpr botlib_forward_t kForwardEntries[BOTLIB_FORWARD_SLOTS] = {
    // 0-30: navigation queries
    WordEntry<&AAS_EntityInfo>, WordEntry<&AAS_Initialized>, WordEntry<&AAS_PresenceTypeBoundingBox>,
    WordEntry<&AAS_Time>, WordEntry<&AAS_PointAreaNum>, WordEntry<&AAS_TraceAreas>, WordEntry<&AAS_BBoxAreas>,
    WordEntry<&AAS_AreaCenter>, WordEntry<&AAS_AreaWaypoint>, WordEntry<&AAS_PointContents>,
    WordEntry<&AAS_NextBSPEntity>, WordEntry<&AAS_ValueForBSPEpairKey>, WordEntry<&AAS_VectorForBSPEpairKey>,
    WordEntry<&AAS_FloatForBSPEpairKey>, WordEntry<&AAS_IntForBSPEpairKey>, WordEntry<&AAS_AreaReachability>,
    WordEntry<&AAS_AreaLadder>, WordEntry<&AAS_AreaTravelTimeToGoalArea>, WordEntry<&AAS_Swimming>,
    WordEntry<&AAS_PredictClientMovement>, WordEntry<&AAS_RT_ShowRoute>, WordEntry<&AAS_RT_GetHidePos>,
    WordEntry<&AAS_FindAttackSpotWithinRange>, WordEntry<&AAS_ListAreasInRange>,
    WordEntry<&AAS_AvoidDangerArea>, WordEntry<&AAS_Retreat>, WordEntry<&AAS_AlternativeRouteGoals>,
    WordEntry<&AAS_SetAASBlockingEntity>, WordEntry<&AAS_NearestHideArea>, WordEntry<&AAS_RecordTeamDeathArea>,
    WordEntry<&AAS_SetCurrentWorld>,
    // 31-60: elementary actions
    WordEntry<&EA_Say>, WordEntry<&EA_SayTeam>, WordEntry<&EA_UseItem>, WordEntry<&EA_DropItem>,
    WordEntry<&EA_UseInv>, WordEntry<&EA_DropInv>, WordEntry<&EA_Gesture>, WordEntry<&EA_Command>,
    WordEntry<&EA_SelectWeapon>, WordEntry<&EA_Talk>, WordEntry<&EA_Attack>, WordEntry<&EA_Reload>,
    WordEntry<&EA_Use>, WordEntry<&EA_Respawn>, WordEntry<&EA_Jump>, WordEntry<&EA_DelayedJump>,
    WordEntry<&EA_Crouch>, WordEntry<&EA_Walk>, WordEntry<&EA_MoveUp>, WordEntry<&EA_MoveDown>,
    WordEntry<&EA_MoveForward>, WordEntry<&EA_MoveBack>, WordEntry<&EA_MoveLeft>, WordEntry<&EA_MoveRight>,
    WordEntry<&EA_Move>, WordEntry<&EA_View>, WordEntry<&EA_Prone>, WordEntry<&EA_EndRegular>,
    WordEntry<&EA_GetInput>, WordEntry<&EA_ResetInput>,
    // 61-67: characters
    WordEntry<&BotLoadCharacter>, WordEntry<&BotFreeCharacter>, WordEntry<&Characteristic_Float>,
    WordEntry<&Characteristic_BFloat>, WordEntry<&Characteristic_Integer>, WordEntry<&Characteristic_BInteger>,
    WordEntry<&Characteristic_String>,
    // 68-87: chat
    WordEntry<&BotAllocChatState>, WordEntry<&BotFreeChatState>, WordEntry<&BotQueueConsoleMessage>,
    WordEntry<&BotRemoveConsoleMessage>, WordEntry<&BotNextConsoleMessage>, WordEntry<&BotNumConsoleMessages>,
    WordEntry<&BotInitialChat>, WordEntry<&BotNumInitialChats>, WordEntry<&BotReplyChat>,
    WordEntry<&BotChatLength>, WordEntry<&BotEnterChat>, WordEntry<&BotGetChatMessage>,
    WordEntry<&StringContains>, WordEntry<&BotFindMatch>, WordEntry<&BotMatchVariable>,
    WordEntry<&UnifyWhiteSpaces>, WordEntry<&BotReplaceSynonyms>, WordEntry<&BotLoadChatFile>,
    WordEntry<&BotSetChatGender>, WordEntry<&BotSetChatName>,
    // 88-115: goals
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
    // 116-127: movement
    WordEntry<&BotResetMoveState>, WordEntry<&BotMoveToGoal>, WordEntry<&BotMoveInDirection>,
    WordEntry<&BotResetAvoidReach>, WordEntry<&BotResetLastAvoidReach>, WordEntry<&BotReachabilityArea>,
    WordEntry<&BotMovementViewTarget>, WordEntry<&BotPredictVisiblePosition>, WordEntry<&BotAllocMoveState>,
    WordEntry<&BotFreeMoveState>, WordEntry<&BotInitMoveState>, WordEntry<&BotInitAvoidReach>,
    // 128-134: weapons and genetic selection
    WordEntry<&BotChooseBestFightWeapon>, WordEntry<&BotGetWeaponInfo>, WordEntry<&BotLoadWeaponWeights>,
    WordEntry<&BotAllocWeaponState>, WordEntry<&BotFreeWeaponState>, WordEntry<&BotResetWeaponState>,
    WordEntry<&GeneticParentsAndChildSelection>,
};

// Reads a library variable as a whole number within [1, highest]; a value
// outside is clamped with a warning, so that the arrays sized by it stay
// within what the engine can use.
int ClampedLibVarValue(const char *name, const char *defaultValue, int highest) {
  const float value = LibVarValue(name, defaultValue);
  // The upper test allows for the fraction that the cast drops: with highest 64, a value of 64.9
  // passes and gives 64, while 65 is clamped. The cast comes after the test because converting a
  // float that does not fit an int is undefined.
  if (value >= 1.0f && value < static_cast<float>(highest) + 1.0f) return static_cast<int>(value);
  // 0.5 and negative values become 1. A NaN fails both comparisons above and this one too, so it
  // ends up as highest.
  const int clamped = value < 1.0f ? 1 : highest;
  // The variable is printed as its text, so the log shows what was typed rather than the parsed
  // number. Only the returned value is clamped; the variable is not written back.
  botimport.Print(PRINTTYPE_WARNING, "%s %s out of range [1, %d], using %d\n", name, LibVarString(name, defaultValue),
                  highest, clamped);
  return clamped;
}

}  // namespace

// ===========================================================================
// Checks
// ===========================================================================
int ValidClientNumber(int num, const char *caller) {
  // The limit is exclusive: with maxclients 64, client 63 passes and 64 is refused with the range
  // [0, 63]. Before the first set-up the limit is zero, so every number is refused.
  if (num < 0 || num >= botlibglobals.maxclients) {
    botimport.Print(PRINTTYPE_ERROR, "%s: invalid client number %d, [0, %d]\n", caller, num,
                    botlibglobals.maxclients - 1);
    return 0;
  }
  return 1;
}

// The same half-open test against maxentities. It does not look at the setup flag, so entry points
// check that first.
int ValidEntityNumber(int num, const char *caller) {
  if (num < 0 || num >= botlibglobals.maxentities) {
    botimport.Print(PRINTTYPE_ERROR, "%s: invalid entity number %d, [0, %d]\n", caller, num,
                    botlibglobals.maxentities - 1);
    return 0;
  }
  return 1;
}

// Only tests the flag and sets nothing up. A result of 0 means the error has already been printed
// under the caller's name, so callers just return their error code.
int BotLibSetup(const char *caller) {
  if (!botlibglobals.setup) {
    botimport.Print(PRINTTYPE_ERROR, "%s: bot library used before being setup\n", caller);
    return 0;
  }
  return 1;
}

// The process's processor time, read as seconds and nanoseconds so that it
// does not wrap after 36 minutes the way a 32-bit clock() count does.
int Sys_MilliSeconds() {
  timespec now;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
  // Widened before the multiplication so that the seconds cannot overflow an int: 2 s and
  // 345678901 ns give 2000 + 345 = 2345.
  const long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  // Keeps the low 31 bits, so the result is never negative; it starts again from 0 after
  // 2147483648 ms, about 24.8 days of processor time.
  return static_cast<int>(ms & 0x7FFFFFFF);
}

// ===========================================================================
// Top-level entry points
// ===========================================================================
int Export_BotLibSetup(int singlePlayer) {
  bot_developer = static_cast<int>(LibVarGetValue("bot_developer"));
  Swap_Init();
  Log_Open("botlib.log");
  botimport.Print(PRINTTYPE_MESSAGE, "------- BotLib Initialization -------\n");

  // Both limits are settled before the first part is set up, since arrays are sized by them.
  botlibglobals.maxclients = ClampedLibVarValue("maxclients", "128", BOTLIB_MAX_CLIENTS);
  botlibglobals.maxentities = ClampedLibVarValue("maxentities", "1024", BOTLIB_MAX_ENTITIES);

  // The first part that fails ends the set-up and its error code goes to the caller unchanged. On
  // a first set-up the flag is then still down, so the guarded entry points keep refusing.
  int errnum = AAS_Setup();
  if (errnum != BOTLIB_ERR_NONE) return errnum;
  errnum = EA_Setup();
  if (errnum != BOTLIB_ERR_NONE) return errnum;
  errnum = BotSetupWeaponAI();
  if (errnum != BOTLIB_ERR_NONE) return errnum;
  errnum = BotSetupGoalAI(singlePlayer);
  if (errnum != BOTLIB_ERR_NONE) return errnum;
  errnum = BotSetupChatAI();
  if (errnum != BOTLIB_ERR_NONE) return errnum;
  errnum = BotSetupMoveAI();
  if (errnum != BOTLIB_ERR_NONE) return errnum;

  // Defines added before the set-up are forgotten.
  PC_RemoveAllGlobalDefines();
  // Raised only here, after every part has succeeded.
  botlibsetup = 1;
  botlibglobals.setup = 1;
  return BOTLIB_ERR_NONE;
}

int Export_BotLibShutdown() {
  // Catches a shutdown call that arrives while one is already running: it reports success without
  // taking the parts down a second time.
  static int recursive = 0;

  // A second shutdown after a completed one stops here, because the flag is already down.
  if (!BotLibSetup("BotLibShutdown")) return BOTLIB_ERR_NOT_SETUP;
  if (recursive) return BOTLIB_ERR_NONE;
  recursive = 1;

  // The chat, movement, goal and weapon parts go before the navigation and action parts, and the
  // variables and the log go after all of them.
  BotShutdownChatAI();
  BotShutdownMoveAI();
  BotShutdownGoalAI();
  BotShutdownWeaponAI();
  BotShutdownWeights();
  BotShutdownCharacters();
  AAS_Shutdown();
  EA_Shutdown();
  LibVarDeAllocAll();
  PC_RemoveAllGlobalDefines();
  Log_Shutdown();

  // The limits in botlibglobals keep their old values; only the flags tell that the library is
  // down.
  botlibsetup = 0;
  botlibglobals.setup = 0;
  recursive = 0;
  PC_CheckOpenSourceHandles();
  return BOTLIB_ERR_NONE;
}

// Needs no set-up, which lets the server set maxclients and maxentities before Export_BotLibSetup
// reads them.
int Export_BotLibVarSet(const char *name, const char *value) {
  LibVarSet(name, value);
  return BOTLIB_ERR_NONE;
}

// Reports success even when nothing was copied, so the return code does not tell whether the
// buffer was filled.
int Export_BotLibVarGet(const char *name, char *buffer, int size) {
  // A buffer of no size gets nothing, not even the terminator.
  if (!buffer || size <= 0) return BOTLIB_ERR_NONE;
  Y_strncpyz(buffer, LibVarGetString(name), size);
  return BOTLIB_ERR_NONE;
}

int Export_BotLibStartFrame(float time) {
  if (!BotLibSetup("BotStartFrame")) return BOTLIB_ERR_NOT_SETUP;
  return AAS_StartFrame(time);
}

int Export_BotLibLoadMap(const char *mapname) {
  if (!BotLibSetup("BotLoadMap")) return BOTLIB_ERR_NOT_SETUP;

  // A null name means a restart of the current map, not an error.
  if (!mapname) {
    // A map restart keeps the loaded navigation data.
    if (AAS_Loaded()) {
      AAS_InitAASLinkHeap();
      AAS_EnableAllAreas();
    }
    // Runs on every restart, whether or not navigation data is loaded.
    AAS_ClearWorldForRestart();
    return BOTLIB_ERR_NONE;
  }

  botimport.Print(PRINTTYPE_MESSAGE, "------------ Map Loading ------------\n");
  const int errnum = AAS_LoadMap(mapname);
  // A failed load returns before the level items and brush model types are touched.
  if (errnum != BOTLIB_ERR_NONE) return errnum;
  BotInitLevelItems();
  BotSetBrushModelTypes();
  botimport.Print(PRINTTYPE_MESSAGE, "-------------------------------------\n");
  return BOTLIB_ERR_NONE;
}

int Export_BotLibUpdateEntity(int ent, void *state) {
  if (!BotLibSetup("BotUpdateEntity")) return BOTLIB_ERR_NOT_SETUP;
  // Comes after the setup check because maxentities is only meaningful once set-up has filled it
  // in.
  if (!ValidEntityNumber(ent, "BotUpdateEntity")) return BOTLIB_ERR_INVALID_ENTITY;
  // The pointer is cast unchecked: the caller must pass an aasentitystate_t, and a null goes
  // through as it is.
  return AAS_UpdateEntity(ent, static_cast<aasentitystate_t *>(state));
}

// ===========================================================================
// Binding
// ===========================================================================
bot_export_table_t *GetBotLibAPI(int apiVersion, const bot_import_table_t *import) {
  // The import table is kept first, so that a mismatch can be reported
  // through it.
  if (import) {
    // A copy of the struct, so the caller's table need not outlive this call, and later changes to
    // it are not seen here.
    botimport = *import;
  } else {
    // Zeroed so that the Print test below also works when no table was given.
    memset(&botimport, 0, sizeof(botimport));
  }
  // Happens before the version check, so a refused binding also empties a table handed out
  // earlier.
  memset(&be_botlib_export, 0, sizeof(be_botlib_export));

  if (apiVersion != BOTLIB_API_VERSION) {
    if (botimport.Print) {
      botimport.Print(PRINTTYPE_ERROR, "Mismatched BOTLIB_API_VERSION: expected %i, got %i\n", BOTLIB_API_VERSION,
                      apiVersion);
    }
    // The caller gets no table, but the import table stored above stays in place.
    return nullptr;
  }

  // The array index is the slot number, so the order of kForwardEntries is part of the interface:
  // an entry moved there answers calls meant for another function.
  for (int i = 0; i < BOTLIB_FORWARD_SLOTS; i++) be_botlib_export.forward[i] = kForwardEntries[i];
  // The remaining 15 slots, 135 to 149, have fields of their own and are filled by name, so the
  // order of these lines does not matter.
  be_botlib_export.BotLibSetup = Export_BotLibSetup;
  be_botlib_export.BotLibShutdown = Export_BotLibShutdown;
  be_botlib_export.BotLibVarSet = Export_BotLibVarSet;
  be_botlib_export.BotLibVarGet = Export_BotLibVarGet;
  be_botlib_export.PC_AddGlobalDefine = PC_AddGlobalDefine;
  be_botlib_export.PC_RemoveAllGlobalDefines = PC_RemoveAllGlobalDefines;
  be_botlib_export.PC_LoadSourceHandle = PC_LoadSourceHandle;
  be_botlib_export.PC_FreeSourceHandle = PC_FreeSourceHandle;
  be_botlib_export.PC_ReadTokenHandle = PC_ReadTokenHandle;
  be_botlib_export.PC_SourceFileAndLine = PC_SourceFileAndLine;
  be_botlib_export.PC_UnreadLastTokenHandle = PC_UnreadLastTokenHandle;
  be_botlib_export.BotLibStartFrame = Export_BotLibStartFrame;
  be_botlib_export.BotLibLoadMap = Export_BotLibLoadMap;
  be_botlib_export.BotLibUpdateEntity = Export_BotLibUpdateEntity;
  be_botlib_export.Test = BotExportTest;
  // Points to static storage, which the caller must not free.
  return &be_botlib_export;
}
