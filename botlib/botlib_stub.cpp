// The bot library's binding while the library itself is not built: the
// interface version is checked as the real library does, and every export
// slot says that the library is missing and fails. The one exception is the
// test hook (slot 149) given one of the texts below: it then calls the
// engine services of the import table with fixed arguments and prints one
// "botstub import <slot> <name> ..." line per service, so that the server's
// side of the boundary can be checked from the outside.
#include <array>
#include <cstdint>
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
// ---------------------------------------------------------------------------
// Test hook: the import services with fixed arguments
// ---------------------------------------------------------------------------
// The fixed arguments, and what a map made for them answers:
//  - a box of half-size 8 dropped from (0 0 64) to (0 0 -64): stops on a
//    floor whose top is z = 0;
//  - a point dropped from (200 0 100) to (200 0 -100) against entity 64
//    alone (the first map entity of the test game, a box at 200 0 32);
//  - contents at (200 0 32), (0 0 -32) and (0 0 128);
//  - visibility from (-400 0 64) to (0 0 64) and to (400 0 64);
//  - inline model 1, plain and turned by 90 degrees about z;
//  - the command "point 7" for the client given as the flag word;
//  - the file "botstub/imports.txt";
//  - a line from (0 0 0) to (0 0 100), a triangle, the game questions with
//    the words 1 2 3 4 5.
constexpr int kProbeEntity = 64;
constexpr const char *kProbeFile = "botstub/imports.txt";
constexpr const char kProbeText[] = "botstub file text";

// The leading fields of a debug drawing record. The library fills a record
// it got from GetFreeDebugPolygon, so it knows where they lie; a record
// freed again keeps what was stored in it until it is reused.
struct debug_record_head_t {
  int inUse;
  int color;
  int pointCount;
  vector3_t points[4];
};

debug_record_head_t DebugRecordHead(const debug_polygon_t *record) {
  debug_record_head_t head;
  memset(&head, 0, sizeof(head));
  if (record) memcpy(&head, record, sizeof(head));
  return head;
}

bool AllImportsPresent() {
  uintptr_t slots[sizeof(botimport) / sizeof(uintptr_t)];
  memcpy(slots, &botimport, sizeof(slots));
  for (uintptr_t slot : slots) {
    if (!slot) return false;
  }
  return true;
}

void ProbePrints() {
  // Message, warning, error and fatal, then two types the engine does not
  // know. The exit type ends the map; it has a hook text of its own.
  static const int kTypes[] = {PRINTTYPE_MESSAGE, PRINTTYPE_WARNING, PRINTTYPE_ERROR, PRINTTYPE_FATAL, 0, 6};
  for (int type : kTypes) botimport.Print(type, "botstub import 0 print type=%i\n", type);
}

void PrintTrace(int slot, const char *name, const bot_trace_t &tr) {
  char surfaceName[sizeof(tr.surface.name) + 1];
  memcpy(surfaceName, tr.surface.name, sizeof(tr.surface.name));
  surfaceName[sizeof(tr.surface.name)] = 0;
  botimport.Print(PRINTTYPE_MESSAGE,
                  "botstub import %i %s fraction=%.4f end=%.3f %.3f %.3f normal=%.2f %.2f %.2f dist=%.3f "
                  "entity=%i surface=%i contents=%i expdist=%g side=%i name=%s flags=%i solid=%i %i\n",
                  slot, name, tr.fraction, tr.endPos[0], tr.endPos[1], tr.endPos[2], tr.plane.normal[0],
                  tr.plane.normal[1], tr.plane.normal[2], tr.plane.dist, tr.entityNum, tr.surface.value,
                  tr.contents, tr.expDist, tr.sideNum, surfaceName, tr.surface.flags, tr.startSolid, tr.allSolid);
}

// Fields the conversion must set get a mark first; the surface name and
// flags must keep theirs.
void MarkTrace(bot_trace_t *tr) {
  memset(tr, 0x55, sizeof(*tr));
  memcpy(tr->surface.name, "untouched", sizeof("untouched"));
  tr->surface.flags = 77;
}

void ProbeWorld() {
  const vector3_t zero = {0, 0, 0};
  const vector3_t boxMins = {-8, -8, -8}, boxMaxs = {8, 8, 8};
  bot_trace_t tr;

  const vector3_t dropStart = {0, 0, 64}, dropEnd = {0, 0, -64};
  MarkTrace(&tr);
  botimport.Trace(&tr, dropStart, boxMins, boxMaxs, dropEnd, -1, -1);
  PrintTrace(1, "trace", tr);

  const vector3_t entStart = {200, 0, 100}, entEnd = {200, 0, -100};
  MarkTrace(&tr);
  botimport.EntityTrace(&tr, entStart, zero, zero, entEnd, kProbeEntity, -1);
  PrintTrace(2, "entitytrace", tr);

  const vector3_t inEntity = {200, 0, 32}, inFloor = {0, 0, -32}, inAir = {0, 0, 128};
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 3 pointcontents %i %i %i\n", botimport.PointContents(inEntity),
                  botimport.PointContents(inFloor), botimport.PointContents(inAir));

  const vector3_t west = {-400, 0, 64}, middle = {0, 0, 64}, east = {400, 0, 64};
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 4 inpvs %i %i\n", botimport.inPVS(west, middle),
                  botimport.inPVS(west, east));

  const char *entities = botimport.BSPEntityData();
  int length = -1, braces = 0;
  if (entities) {
    length = static_cast<int>(strlen(entities));
    for (const char *p = entities; *p; p++) braces += *p == '{';
  }
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 5 entitydata length=%i braces=%i\n", length, braces);

  vector3_t mins, maxs, origin = {5, 5, 5}, turnedMins, turnedMaxs;
  const vector3_t turned = {0, 90, 0};
  botimport.BSPModelMinsMaxsOrigin(1, zero, mins, maxs, origin);
  botimport.BSPModelMinsMaxsOrigin(1, turned, turnedMins, turnedMaxs, nullptr);
  botimport.Print(PRINTTYPE_MESSAGE,
                  "botstub import 6 modelbounds mins=%.3f %.3f %.3f maxs=%.3f %.3f %.3f origin=%g %g %g "
                  "turned=%.3f %.3f %.3f %.3f %.3f %.3f\n",
                  mins[0], mins[1], mins[2], maxs[0], maxs[1], maxs[2], origin[0], origin[1], origin[2],
                  turnedMins[0], turnedMins[1], turnedMins[2], turnedMaxs[0], turnedMaxs[1], turnedMaxs[2]);
}

void ProbeClientCommand(int client) {
  if (client < 0) {
    botimport.Print(PRINTTYPE_MESSAGE, "botstub import 7 botclientcommand none\n");
    return;
  }
  botimport.BotClientCommand(client, "point 7");
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 7 botclientcommand %i\n", client);
}

// Two zone blocks: the first is freed on its own, the second with the rest
// of the library's blocks. The stand-in holds no other zone memory, so
// freeing all of it touches nothing but these.
void ProbeMemory() {
  unsigned char *first = static_cast<unsigned char *>(botimport.GetMemory(64));
  unsigned char *second = static_cast<unsigned char *>(botimport.GetMemory(100));
  int usable = first && second && first != second;
  if (usable) {
    memset(first, 0xA5, 64);
    memset(second, 0x5A, 100);
    usable = first[63] == 0xA5 && second[0] == 0x5A && second[99] == 0x5A;
  }
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 8 getmemory %i\n", usable);
  if (first) botimport.FreeMemory(first);
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 9 freememory done\n");
  botimport.FreeZoneMemory();
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 10 freezonememory done\n");
}

void ProbeHunk() {
  unsigned char *block = static_cast<unsigned char *>(botimport.HunkAlloc(256));
  if (block) memset(block, 0xC3, 256);
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 11 hunkalloc %i\n", block != nullptr);
}

// Writes the text, reads it back whole, then seeks to its second word.
void ProbeFiles() {
  const int textLength = static_cast<int>(sizeof(kProbeText) - 1);
  int handle = 0;
  const int opened = botimport.FS_FOpenFileByMode(kProbeFile, &handle, BOTLIB_FS_WRITE);
  const int written = handle ? botimport.FS_Write(kProbeText, textLength, handle) : -1;
  const int writeHandle = handle;
  if (handle) botimport.FS_FCloseFile(handle);

  handle = 0;
  const int length = botimport.FS_FOpenFileByMode(kProbeFile, &handle, BOTLIB_FS_READ);
  char whole[64] = "", word[8] = "";
  int read = -1, seek = -1, readWord = -1;
  if (handle) {
    read = botimport.FS_Read(whole, static_cast<int>(sizeof(whole) - 1), handle);
    if (read >= 0 && read < static_cast<int>(sizeof(whole))) whole[read] = 0;
    seek = botimport.FS_Seek(handle, 8, BOTLIB_FS_SEEK_SET);
    readWord = botimport.FS_Read(word, 4, handle);
    if (readWord >= 0 && readWord < static_cast<int>(sizeof(word))) word[readWord] = 0;
    botimport.FS_FCloseFile(handle);
  }
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 12 fopen write=%i,%i read=%i,%i\n", opened, writeHandle != 0,
                  length, handle != 0);
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 13 read %i \"%s\" %i \"%s\"\n", read, whole, readWord, word);
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 14 write %i\n", written);
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 15 fclose done\n");
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 16 seek %i\n", seek);
}

void ProbeDebugDrawing() {
  // A line: created, shown, deleted. Its freed record is the first free
  // one again and still holds the strip the server made.
  const int line = botimport.DebugLineCreate();
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 17 debuglinecreate %i\n", line);
  const vector3_t lineStart = {0, 0, 0}, lineEnd = {0, 0, 100};
  botimport.DebugLineShow(line, lineStart, lineEnd, 3);
  botimport.DebugLineDelete(line);
  const debug_record_head_t shown = DebugRecordHead(botimport.GetFreeDebugPolygon());
  botimport.Print(PRINTTYPE_MESSAGE,
                  "botstub import 19 debuglineshow inuse=%i color=%i points=%i %g %g %g %g %g %g %g %g %g %g %g %g\n",
                  shown.inUse, shown.color, shown.pointCount, shown.points[0][0], shown.points[0][1],
                  shown.points[0][2], shown.points[1][0], shown.points[1][1], shown.points[1][2], shown.points[2][0],
                  shown.points[2][1], shown.points[2][2], shown.points[3][0], shown.points[3][1], shown.points[3][2]);
  const int lineAgain = botimport.DebugLineCreate();
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 18 debuglinedelete again=%i\n", lineAgain);

  // A polygon after the line; freed, its record holds the copied points.
  const vector3_t triangle[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  const int polygon = botimport.DebugPolygonCreate(5, 3, triangle);
  botimport.DebugPolygonDelete(polygon);
  const debug_record_head_t stored = DebugRecordHead(botimport.GetFreeDebugPolygon());
  botimport.Print(PRINTTYPE_MESSAGE,
                  "botstub import 20 debugpolygoncreate %i color=%i points=%i %g %g %g %g %g %g %g %g %g\n", polygon,
                  stored.color, stored.pointCount, stored.points[0][0], stored.points[0][1], stored.points[0][2],
                  stored.points[1][0], stored.points[1][1], stored.points[1][2], stored.points[2][0],
                  stored.points[2][1], stored.points[2][2]);
  const int polygonAgain = botimport.DebugPolygonCreate(5, 3, triangle);
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 22 debugpolygondelete again=%i\n", polygonAgain);

  // The free record is not reserved: asking twice gives the same one, and
  // the next polygon takes it. Deleting it by address frees it again; an
  // address outside the table frees nothing.
  debug_polygon_t *firstFree = botimport.GetFreeDebugPolygon();
  const int sameFree = firstFree != nullptr && firstFree == botimport.GetFreeDebugPolygon();
  const int taken = botimport.DebugPolygonCreate(6, 3, triangle);
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 21 getfreedebugpolygon same=%i taken=%i\n", sameFree, taken);
  botimport.DebugPolygonDeletePointer(firstFree);
  const int reused = botimport.DebugPolygonCreate(6, 3, triangle);
  debug_record_head_t foreign;
  memset(&foreign, 0, sizeof(foreign));
  foreign.inUse = 1;
  botimport.DebugPolygonDeletePointer(reinterpret_cast<debug_polygon_t *>(&foreign));
  const int next = botimport.DebugPolygonCreate(6, 3, triangle);
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 23 debugpolygondeletepointer again=%i foreign=%i next=%i\n",
                  reused, foreign.inUse, next);

  // Leave the table as it was found.
  botimport.DebugLineDelete(lineAgain);
  botimport.DebugPolygonDelete(polygonAgain);
  botimport.DebugPolygonDelete(reused);
  botimport.DebugPolygonDelete(next);
}

void ProbeGame() {
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 24 botvisiblefrompos %i\n",
                  botimport.BotVisibleFromPos(1, 2, 3, 4, 5));
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 25 botcheckattackatpos %i\n",
                  botimport.BotCheckAttackAtPos(1, 2, 3, 4, 5));
  const float square[4][3] = {{0, 0, 0}, {8, 0, 0}, {8, 8, 0}, {0, 8, 0}};
  botimport.DrawPolygon(2, 4, &square[0][0]);
  botimport.Print(PRINTTYPE_MESSAGE, "botstub import 26 drawpolygon done\n");
}

// The flag word names the client for the bot command (negative: none).
// "imports" calls every service but the hunk (forbidden once a map runs)
// and the exit print (it ends the map); "hunk" and "exit" call just those.
// Anything else, and the server's debug drawing (which passes no text),
// finds the hook not built.
void Test(int flags, char *text, vector3_t, vector3_t) {
  if (!text || !botimport.Print || !AllImportsPresent()) {
    NotBuilt(149);
    return;
  }
  if (!strcmp(text, "imports")) {
    ProbePrints();
    ProbeWorld();
    ProbeClientCommand(flags);
    ProbeMemory();
    ProbeFiles();
    ProbeDebugDrawing();
    ProbeGame();
    botimport.Print(PRINTTYPE_MESSAGE, "botstub imports done\n");
  } else if (!strcmp(text, "hunk")) {
    ProbeHunk();
  } else if (!strcmp(text, "exit")) {
    botimport.Print(PRINTTYPE_EXIT, "botstub import 0 print type=%i\n", PRINTTYPE_EXIT);
  } else {
    NotBuilt(149);
  }
}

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
