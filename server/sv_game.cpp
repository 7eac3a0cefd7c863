// The game module: its load, restart and unload, the calls into it, and the
// system calls (traps) it makes back into the engine. Every argument word
// the module passes is outside input: addresses the engine reads or writes
// are checked for NULL, lengths, counts and indexes for their range, before
// anything is copied.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "botlib/botlib.h"
#include "files/files.h"
#include "modules/modules.h"
#include "server/game_api.h"
#include "server/server_local.h"
#include "services/services.h"

// Set by SV_InitGameProgs, replaced by the pointer VM_Restart returns and set back to null by
// SV_ShutdownGameProgs. The other entry points into the module test it for null before they call,
// so null means no game is loaded.
vm_t *gvm;

namespace {

// ---------------------------------------------------------------------------
// Argument words
// ---------------------------------------------------------------------------
float WordToFloat(int word) {
  float f;
  memcpy(&f, &word, sizeof(f));
  return f;
}

int FloatToWord(float f) {
  int word;
  memcpy(&word, &f, sizeof(word));
  return word;
}

int AddressToWord(const void *p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

// An address the trap cannot do without.
void *Required(int trap, int word) {
  void *p = VM_ArgPtr(word);
  if (!p) Com_Error(ERROR_DROP, "SV_GameSystemCalls: trap %i: null address", trap);
  return p;
}

const char *Text(int trap, int word) { return static_cast<const char *>(Required(trap, word)); }
const float *Vector(int trap, int word) { return static_cast<const float *>(Required(trap, word)); }

// A buffer the engine writes size bytes into; a size below 1 gives no buffer.
char *Buffer(int trap, int word, int size) {
  if (size < 1) return nullptr;
  return static_cast<char *>(Required(trap, word));
}

// A block of size bytes the engine reads or writes for a library call: its
// first and last byte must be module addresses of one unbroken run, so that
// a bytecode module's block does not wrap past the end of its data image
// and a native module's does not wrap past the end of the address space.
void *ModuleBlock(int trap, int word, int size) {
  void *p = Required(trap, word);
  // The sum is unsigned so that overflow wraps and can be detected. Word 100 with size 8 gives
  // last 107, which must map to p + 7. Word 0xFFFFFFFC with size 8 wraps to 3, below the start,
  // and is refused before the second address is translated.
  const unsigned last = static_cast<unsigned>(word) + static_cast<unsigned>(size - 1);
  if (size < 1 || last < static_cast<unsigned>(word) ||
      static_cast<byte *>(VM_ArgPtr(static_cast<int>(last))) != static_cast<byte *>(p) + (size - 1)) {
    Com_Error(ERROR_DROP, "SV_GameSystemCalls: trap %i: a block of %i bytes outside the module's memory", trap, size);
  }
  return p;
}

// A byte count the engine copies; negative counts are refused.
int Length(int trap, int length) {
  if (length < 0) Com_Error(ERROR_DROP, "SV_GameSystemCalls: trap %i: bad length %i", trap, length);
  return length;
}

// An entity the engine writes: one element of the array the module declared.
shared_entity_t *Entity(int trap, int word) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(VM_ArgPtr(word));
  const uintptr_t base = reinterpret_cast<uintptr_t>(sv.gameEntities);
  if (p && base && p >= base && sv.gameEntityStride > 0) {
    const uintptr_t offset = p - base;
    const uintptr_t stride = static_cast<uintptr_t>(sv.gameEntityStride);
    if (offset % stride == 0 && offset / stride < static_cast<uintptr_t>(sv.gameEntityCount)) {
      return SV_GentityNum(static_cast<int>(offset / stride));
    }
  }
  Com_Error(ERROR_DROP, "SV_GameSystemCalls: trap %i: not an entity of the game's array", trap);
}

// The null test on svs.clients comes first, so this can be asked before the client slots exist.
// Some callers ignore a bad number and others raise an error, so the choice is left to them.
bool ValidClient(int clientNum) {
  return svs.clients && clientNum >= 0 && clientNum < sv_maxclients->integer;
}

// ---------------------------------------------------------------------------
// Bot library forwarding: trap number -> export slot
// ---------------------------------------------------------------------------
struct trap_slot_range_t {
  int firstTrap;
  int lastTrap;
  int firstSlot;
};

// Trap 310 falls in the run 308 to 324 starting at slot 4, so it uses slot 4 + 310 - 308 = 6. The
// short runs near the end pick up slots that the longer runs leave out: trap 570 takes slot 75,
// between the runs ending at 74 and starting at 76.
constexpr trap_slot_range_t kBotTrapRanges[] = {
    {303, 306, 0},   {307, 307, 30},  {308, 324, 4},   {325, 325, 28},  {326, 330, 23},  {331, 331, 29},
    {400, 429, 31},  {500, 513, 61},  {514, 516, 76},  {517, 526, 80},  {527, 539, 91},  {540, 544, 106},
    {545, 545, 112}, {546, 554, 114}, {555, 565, 124}, {566, 566, 111}, {567, 567, 113}, {568, 569, 104},
    {570, 570, 75},  {571, 571, 79},  {572, 572, 90},  {573, 573, 123}, {579, 583, 141},
};

struct trap_slot_table_t {
  short slot[GAMETRAP_COUNT];
};

constexpr trap_slot_table_t MakeTrapSlotTable() {
  trap_slot_table_t table{};
  // Slot 0 is a real slot, used by trap 303, so the zeroes from initialisation cannot mark an
  // unmapped trap; -1 does. The dispatcher tests for it before forwarding.
  for (short &s : table.slot) s = -1;
  for (const trap_slot_range_t &r : kBotTrapRanges) {
    for (int trap = r.firstTrap; trap <= r.lastTrap; trap++) {
      // If two runs covered the same trap, the later one would win without notice. A trap number
      // at or above GAMETRAP_COUNT would write outside the array, which stops the build because
      // kTrapSlot is a compile-time constant.
      table.slot[trap] = static_cast<short>(r.firstSlot + trap - r.firstTrap);
    }
  }
  return table;
}
constexpr trap_slot_table_t kTrapSlot = MakeTrapSlotTable();

// Calls the export slot a bot trap names; -1 when the library offers none.
int SV_BotLibForward(int slot, int *args) {
  if (!botlib_export) return -1;
  const bot_export_table_t *be = botlib_export;
  if (slot < BOTLIB_FORWARD_SLOTS) {
    return be->forward[slot] ? be->forward[slot](args + 1) : -1;
  }
  switch (slot) {
    case 141:
      return be->PC_LoadSourceHandle ? be->PC_LoadSourceHandle(Text(args[0], args[1])) : -1;
    case 142:
      return be->PC_FreeSourceHandle ? be->PC_FreeSourceHandle(args[1]) : -1;
    case 143: {
      if (!be->PC_ReadTokenHandle) return -1;
      // The library writes the whole token record.
      void *token = ModuleBlock(args[0], args[2], sizeof(pc_handle_token_t));
      return be->PC_ReadTokenHandle(args[1], static_cast<pc_handle_token_t *>(token));
    }
    case 144: {
      if (!be->PC_SourceFileAndLine) return -1;
      // The file name buffer holds 1024 bytes.
      void *name = ModuleBlock(args[0], args[2], BOTLIB_SOURCE_NAME_BYTES);
      void *line = ModuleBlock(args[0], args[3], sizeof(int));
      return be->PC_SourceFileAndLine(args[1], static_cast<char *>(name), static_cast<int *>(line));
    }
    case 145:
      // This library function gives no result of its own, so 0 is returned to set a completed call
      // apart from the -1 of an absent function.
      if (!be->PC_UnreadLastTokenHandle) return -1;
      be->PC_UnreadLastTokenHandle(args[1]);
      return 0;
    default:
      return -1;
  }
}

// ---------------------------------------------------------------------------
// Small services
// ---------------------------------------------------------------------------
void SV_SendBinaryMessage(int clientNum, const int *args) {
  if (!ValidClient(clientNum)) Com_Error(ERROR_DROP, "SV_SendBinaryMessage: bad client %i", clientNum);
  const int length = args[3];
  if (length < 0 || length > MAX_MESSAGE_LENGTH) Com_Error(ERROR_DROP, "SV_SendBinaryMessage: bad length %i", length);
  client_slot_t *cl = &svs.clients[clientNum];
  // The length was limited to MAX_MESSAGE_LENGTH above, before this copy into the slot. A length
  // of 0 skips the copy, so the data address may be null, and the store below then clears the
  // pending message.
  if (length > 0) memcpy(cl->pendingBinary, Required(args[0], args[2]), static_cast<size_t>(length));
  cl->pendingBinaryLength = length;
}

// Gives 0 for no pending message or a bad client number, 1 for a pending message and 2 for a
// pending one whose overflow flag is set. The flag alone does not count: with a pending length of
// 0 the answer is still 0.
int SV_BinaryMessageStatus(int clientNum) {
  if (!ValidClient(clientNum)) return 0;
  const client_slot_t *cl = &svs.clients[clientNum];
  if (cl->pendingBinaryLength == 0) return 0;
  return cl->pendingBinaryOverflow ? 2 : 1;
}

// Each call takes the next token from sv.entityTextCursor, even when there is no buffer to receive
// it, so the module reads the map's entity text strictly in order.
int SV_GetEntityToken(char *buffer, int bufferSize) {
  const char *s = COM_Parse(&sv.entityTextCursor);
  if (buffer) Y_strncpyz(buffer, s, bufferSize);
  // Both conditions are needed to recognise the end. An empty quoted token in the middle of the
  // text leaves the cursor set, and a last token with characters may still have to be delivered;
  // each of them returns 1.
  if (!sv.entityTextCursor && !s[0]) return 0;
  return 1;
}

void SV_InitGameVM(int restart) {
  // The cursor is rewound before GAMECALL_INIT because the module can ask for entity tokens while
  // that call runs. After a restart it thus reads the entity text from the beginning again.
  sv.entityTextCursor = CM_EntityString();

  // Clients re-enter the world after the module starts again.
  if (svs.clients) {
    // These pointers refer to entities in the memory of the module as it was before, so they must
    // not outlive a load or restart.
    for (int i = 0; i < sv_maxclients->integer; i++) svs.clients[i].gameEntity = nullptr;
  }
  VM_Call(gvm, GAMECALL_INIT, svs.time, Com_Milliseconds(), restart);
}

}  // namespace

// ===========================================================================
// Entity and client numbers
// ===========================================================================
shared_entity_t *SV_GentityNum(int num) {
  if (!sv.gameEntities || num < 0 || num >= sv.gameEntityCount) {
    Com_Error(ERROR_DROP, "SV_GentityNum: bad entity number %i", num);
  }
  return reinterpret_cast<shared_entity_t *>(reinterpret_cast<byte *>(sv.gameEntities) +
                                             static_cast<size_t>(sv.gameEntityStride) * static_cast<size_t>(num));
}

// The module declares no client count, so the limit is sv_maxclients; its client array must have
// at least that many elements.
game_client_t *SV_GameClientNum(int num) {
  if (!sv.gameClients || num < 0 || num >= sv_maxclients->integer) {
    Com_Error(ERROR_DROP, "SV_GameClientNum: bad client number %i", num);
  }
  return reinterpret_cast<game_client_t *>(reinterpret_cast<byte *>(sv.gameClients) +
                                           static_cast<size_t>(sv.gameClientStride) * static_cast<size_t>(num));
}

// The reverse of SV_GentityNum, by distance from the array start. The caller must pass a pointer
// into the array: only the array and stride are checked here, and a pointer inside an element
// rounds down, so offset 2500 with stride 1000 gives 2.
int SV_NumForGentity(shared_entity_t *ent) {
  if (!sv.gameEntities || sv.gameEntityStride <= 0) Com_Error(ERROR_DROP, "SV_NumForGentity: no game entities");
  return static_cast<int>((reinterpret_cast<byte *>(ent) - reinterpret_cast<byte *>(sv.gameEntities)) /
                          sv.gameEntityStride);
}

// The index comes from s.number, a field in the module's memory that it can change at any time, so
// it is range checked on every call. It is not compared with the entity's position in the array.
server_entity_t *SV_SvEntityForGentity(shared_entity_t *gEnt) {
  if (!gEnt || gEnt->s.number < 0 || gEnt->s.number >= MAX_ENTITIES) {
    Com_Error(ERROR_DROP, "SV_SvEntityForGentity: bad gEnt");
  }
  return &sv.serverEntities[gEnt->s.number];
}

// Server entities and game entities share one numbering, so the index in one array serves for the
// other. SV_GentityNum still applies the module's declared count, which can be lower than
// MAX_ENTITIES.
shared_entity_t *SV_GEntityForSvEntity(server_entity_t *svEnt) {
  Y_ASSERT(svEnt >= sv.serverEntities && svEnt < sv.serverEntities + MAX_ENTITIES);
  return SV_GentityNum(static_cast<int>(svEnt - sv.serverEntities));
}

int SV_GameIsSinglePlayer() {
  const int gametype = sv_gametype ? sv_gametype->integer : -1;
  // The game type selects one bit of the mask: type 2 tests the bit of value 4. The limits come
  // before the shift because shifting by a negative amount or by 32 or more is undefined. A
  // missing cvar becomes -1 and so answers 0.
  return gametype >= 0 && gametype < 32 && (com_gameInfo.spGameTypes & (1 << gametype)) ? 1 : 0;
}

int SV_GameIsCoop() {
  const int gametype = sv_gametype ? sv_gametype->integer : -1;
  return gametype >= 0 && gametype < 32 && (com_gameInfo.coopGameTypes & (1 << gametype)) ? 1 : 0;
}

// ===========================================================================
// Services behind the traps
// ===========================================================================
void SV_LocateGameData(shared_entity_t *gEnts, int numGEntities, int sizeofGEntity, game_client_t *clients,
                       int sizeofGameClient) {
  // These values size every later step through the module's arrays.
  if (numGEntities < 0 || numGEntities > MAX_ENTITIES || (numGEntities > 0 && !gEnts)) {
    Com_Error(ERROR_DROP, "SV_LocateGameData: bad entity count %i", numGEntities);
  }
  if (numGEntities > 0 && sizeofGEntity < static_cast<int>(sizeof(shared_entity_t))) {
    Com_Error(ERROR_DROP, "SV_LocateGameData: bad entity size %i", sizeofGEntity);
  }
  if (clients && sizeofGameClient < static_cast<int>(sizeof(game_client_t))) {
    Com_Error(ERROR_DROP, "SV_LocateGameData: bad client size %i", sizeofGameClient);
  }
  // Nothing is stored until all checks have passed, so a refused call leaves the previous layout
  // in place. With a count of 0 the pointer is forced to null, and SV_GentityNum and Entity then
  // refuse every entity.
  sv.gameEntities = numGEntities > 0 ? gEnts : nullptr;
  sv.gameEntityStride = sizeofGEntity;
  sv.gameEntityCount = numGEntities;
  sv.gameClients = clients;
  sv.gameClientStride = sizeofGameClient;
  // This comes last so that the array, stride and count already describe the new layout when it
  // runs.
  SV_ReadLinkedEntities();
}

// Client number -1 passes a null client instead of a slot, and other numbers outside the slots are
// silently ignored. The text goes through a "%s" format so that percent signs written by the
// module are not taken as conversions.
void SV_GameSendServerCommand(int clientNum, const char *text) {
  if (clientNum == -1) {
    SV_SendServerCommand(nullptr, "%s", text);
  } else if (ValidClient(clientNum)) {
    SV_SendServerCommand(&svs.clients[clientNum], "%s", text);
  }
}

void SV_GameDropClient(int clientNum, const char *reason, int length) {
  if (!ValidClient(clientNum)) return;
  // Only the first 13 characters are compared, so any longer reason with this beginning matches
  // too. The return skips both the drop and the temporary ban, and the client stays connected.
  if (!strncmp(reason, "player kicked", 13)) {
    Com_Printf("^1EnhancedMod ^7seems to be kicking... sorry we're not going to due to possible facade running!\n");
    return;
  }
  client_slot_t *cl = &svs.clients[clientNum];
  SV_DropClient(cl, reason);
  // A length of 0 means no ban. The address is read from the slot after the drop, so SV_DropClient
  // has to leave netchan.peer in place.
  if (length) SV_TempBanNetAddress(cl->netchan.peer, length);
}

void SV_SetBrushModel(shared_entity_t *ent, const char *name) {
  if (!name) Com_Error(ERROR_DROP, "SV_SetBrushModel: NULL");
  if (name[0] != '*') Com_Error(ERROR_DROP, "SV_SetBrushModel: %s isn't a brush model", name);

  // The digits after the star are the inline model number, so "*12" gives 12. Text without digits
  // gives 0, because strtol reports no error here.
  ent->s.modelindex = static_cast<int>(strtol(name + 1, nullptr, 10));
  const clip_handle_t h = CM_InlineModel(ent->s.modelindex);
  vector3_t mins, maxs;
  CM_ModelBounds(h, mins, maxs);
  VectorCopy(mins, ent->mins);
  VectorCopy(maxs, ent->maxs);
  ent->isBrushModel = 1;
  // All content bits are set, so the entity matches any contents mask. Linking follows as the last
  // step, once bounds, brush flag and contents have their final values.
  ent->contents = -1;
  SV_LinkEntity(ent);
}

namespace {

// Whether the row of cluster1 hides cluster2. A cluster outside the map's
// clusters (a point in no cluster) has no bit in the row and is not hidden.
bool SV_ClusterHidden(const byte *row, int cluster) {
  if (!row || cluster < 0 || cluster >= CM_NumClusters()) return false;
  // A row holds one bit per cluster, eight to a byte. Cluster 10 is in byte 1 under mask 4, and a
  // clear bit means hidden. The range test above keeps this read within the row.
  return !(row[cluster >> 3] & (1 << (cluster & 7)));
}

}  // namespace

// Two tests must pass: the visibility row of the first point's cluster must not hide the second
// point's cluster, and the areas of both points must be connected. The second depends on the
// current area portal states, so a closed door can make the answer 0.
int SV_inPVS(const vector3_t p1, const vector3_t p2) {
  int leafnum = CM_PointLeafnum(p1);
  const int area1 = CM_LeafArea(leafnum);
  const byte *row = CM_ClusterPVS(CM_LeafCluster(leafnum));
  leafnum = CM_PointLeafnum(p2);
  const int cluster = CM_LeafCluster(leafnum);
  const int area2 = CM_LeafArea(leafnum);
  if (SV_ClusterHidden(row, cluster)) return 0;
  return CM_AreasConnected(area1, area2) ? 1 : 0;
}

int SV_inPVSIgnorePortals(const vector3_t p1, const vector3_t p2) {
  const byte *row = CM_ClusterPVS(CM_LeafCluster(CM_PointLeafnum(p1)));
  const int cluster = CM_LeafCluster(CM_PointLeafnum(p2));
  return SV_ClusterHidden(row, cluster) ? 0 : 1;
}

void SV_AdjustAreaPortalState(shared_entity_t *ent, int open) {
  const server_entity_t *svEnt = SV_SvEntityForGentity(ent);
  // A second area of -1 means the entity touches no pair of areas, so there is no portal between
  // them to open or close.
  if (svEnt->secondArea == -1) return;
  CM_AdjustAreaPortalState(svEnt->area, svEnt->secondArea, open);
}

int SV_EntityContact(const vector3_t mins, const vector3_t maxs, const shared_entity_t *gEnt, int capsule) {
  // A position test of the box, given in world coordinates, against the
  // entity's model where the entity stands.
  const clip_handle_t ch = SV_ClipHandleForEntity(gEnt);
  trace_result_t trace;
  // Start and end are both the origin, so the trace has no length and startSolid alone tells
  // whether the box overlaps the model. The mask of -1 accepts every kind of contents.
  CM_TransformedBoxTrace(&trace, vec3_origin, vec3_origin, mins, maxs, ch, -1, gEnt->worldOrigin, gEnt->worldAngles,
                         capsule);
  return trace.startSolid;
}

void SV_GetServerinfo(char *buffer, int bufferSize) {
  if (bufferSize < 1) Com_Error(ERROR_DROP, "SV_GetServerinfo: bufferSize == %i", bufferSize);
  Y_strncpyz(buffer, Cvar_InfoString(CVF_SERVERINFO | CVF_SERVERINFO_NOREFRESH), bufferSize);
}

void SV_GetUsercmd(int clientNum, user_cmd_t *cmd) {
  if (!ValidClient(clientNum)) Com_Error(ERROR_DROP, "SV_GetUsercmd: bad clientNum:%i", clientNum);
  *cmd = svs.clients[clientNum].lastCmd;
}

// The first argument is ignored. File numbers start at 1, so file 1 is tagFiles[0], and 0 or a
// number past tagFileCount finds nothing. On a match orientation[0] receives the origin and the
// next three the axes; otherwise the result is 0 and orientation is left untouched.
int SV_GetTag(int, int tagFileNumber, const char *tagName, vector3_t orientation[4]) {
  if (tagFileNumber <= 0 || tagFileNumber > sv.tagFileCount) return 0;
  const tag_file_t *file = &sv.tagFiles[tagFileNumber - 1];
  for (int i = 0; i < file->tagCount; i++) {
    const int index = file->firstTag + i;
    // A file's tags are a run within the shared sv.tags array. The search stops if that run would
    // leave the array.
    if (index < 0 || index >= MAX_SERVER_TAGS) break;
    const tag_t *tag = &sv.tags[index];
    if (!Y_stricmp(tag->name, tagName)) {
      VectorCopy(tag->origin, orientation[0]);
      VectorCopy(tag->axis[0], orientation[1]);
      VectorCopy(tag->axis[1], orientation[2]);
      VectorCopy(tag->axis[2], orientation[3]);
      return 1;
    }
  }
  return 0;
}

// ===========================================================================
// Module life cycle
// ===========================================================================
void SV_InitGameProgs() {
  // With no tag files counted, SV_GetTag answers 0 for every file number until the new module
  // loads its own. The reset precedes the load because the module may load tags during its
  // initialisation.
  sv.tagFileCount = 0;
  sv.tagCount = 0;
  gvm = VM_Create("yagame", SV_GameSystemCalls, VM_MODE_NATIVE);
  if (!gvm) Com_Error(ERROR_FATAL, "VM_Create on game failed");
  SV_InitGameVM(0);
  KR_Map(sv_mapname->text);
}

void SV_RestartGameProgs() {
  if (!gvm) return;
  // The argument 1 tells the module that a restart follows, where SV_ShutdownGameProgs passes 0.
  // The old module must be told before VM_Restart replaces its state, and SV_InitGameVM then
  // passes the same restart flag to the new start.
  VM_Call(gvm, GAMECALL_SHUTDOWN, 1);
  gvm = VM_Restart(gvm);
  if (!gvm) Com_Error(ERROR_FATAL, "VM_Restart on game failed");
  SV_InitGameVM(1);
  KR_MapRestart();
}

void SV_ShutdownGameProgs() {
  if (!gvm) return;
  VM_Call(gvm, GAMECALL_SHUTDOWN, 0);
  VM_Free(gvm);
  // Clearing the pointer makes a second shutdown harmless and turns later console commands and
  // binary messages away at their null tests.
  gvm = nullptr;
}

// True means the module reported the command as handled. No words are passed with the call; the
// module can fetch the command's arguments through the argc and argv traps.
bool SV_GameCommand() {
  if (sv.state != SERVER_RUNNING || !gvm) return false;
  return VM_Call(gvm, GAMECALL_CONSOLE_COMMAND) != 0;
}

void SV_GameBinaryMessageReceived(int clientNum, const char *data, int length, int commandTime) {
  if (!gvm) return;
  VM_Call(gvm, GAMECALL_BINARY_MESSAGE, clientNum, AddressToWord(data), length, commandTime);
}

// ===========================================================================
// The trap dispatcher
// ===========================================================================
int SV_GameSystemCalls(int *args) {
  const int trap = args[0];
  switch (trap) {
    // ---- engine services ----
    case GAMETRAP_PRINT:
      Com_Printf("%s", Text(trap, args[1]));
      return 0;
    case GAMETRAP_ERROR:
      // No return is needed before the next case, because Com_Error leaves this function for good.
      Com_Error(ERROR_DROP, "%s", Text(trap, args[1]));
    case GAMETRAP_MILLISECONDS:
      return Sys_Milliseconds();
    case GAMETRAP_CVAR_REGISTER:
      Cvar_Register(static_cast<module_cvar_t *>(VM_ArgPtr(args[1])), Text(trap, args[2]), Text(trap, args[3]),
                    args[4]);
      return 0;
    case GAMETRAP_CVAR_UPDATE:
      Cvar_Update(static_cast<module_cvar_t *>(Required(trap, args[1])));
      return 0;
    case GAMETRAP_CVAR_SET:
      Cvar_Set(Text(trap, args[1]), Text(trap, args[2]));
      return 0;
    case GAMETRAP_CVAR_INTEGER_VALUE:
      return Cvar_VariableIntegerValue(Text(trap, args[1]));
    case GAMETRAP_CVAR_STRING_BUFFER:
    case GAMETRAP_CVAR_LATCHED_STRING_BUFFER: {
      const char *name = Text(trap, args[1]);
      char *buffer = Buffer(trap, args[2], args[3]);
      if (!buffer) return 0;
      if (trap == GAMETRAP_CVAR_STRING_BUFFER) {
        Cvar_VariableStringBuffer(name, buffer, args[3]);
      } else {
        Cvar_LatchedVariableStringBuffer(name, buffer, args[3]);
      }
      return 0;
    }
    case GAMETRAP_ARGC:
      return Cmd_Argc();
    case GAMETRAP_ARGV: {
      char *buffer = Buffer(trap, args[2], args[3]);
      if (buffer) Cmd_ArgvBuffer(args[1], buffer, args[3]);
      return 0;
    }
    case GAMETRAP_FS_FOPEN_FILE:
      // The mode is an outside number that becomes an argument of the file system call, so it is
      // limited to the known modes first.
      if (args[3] < FS_MODE_READ || args[3] > FS_MODE_APPEND_FLUSH) {
        Com_Error(ERROR_DROP, "SV_GameSystemCalls: trap %i: bad file mode %i", trap, args[3]);
      }
      return FS_FOpenFileByMode(Text(trap, args[1]), static_cast<int *>(VM_ArgPtr(args[2])), args[3]);
    case GAMETRAP_FS_READ: {
      const int length = Length(trap, args[2]);
      // A length of 0 returns without looking at the buffer address, so null is accepted there. A
      // negative length has already been refused by Length.
      if (length > 0) FS_Read(Required(trap, args[1]), length, args[3]);
      return 0;
    }
    case GAMETRAP_FS_WRITE: {
      const int length = Length(trap, args[2]);
      return length > 0 ? FS_Write(Required(trap, args[1]), length, args[3]) : 0;
    }
    case GAMETRAP_FS_RENAME:
      FS_Rename(Text(trap, args[1]), Text(trap, args[2]));
      return 0;
    case GAMETRAP_FS_FCLOSE_FILE:
      FS_FCloseFile(args[1]);
      return 0;
    case GAMETRAP_SEND_CONSOLE_COMMAND:
      if (args[1] < EXEC_WHEN_NOW || args[1] > EXEC_WHEN_APPEND) {
        Com_Error(ERROR_DROP, "SV_GameSystemCalls: trap %i: bad exec_when %i", trap, args[1]);
      }
      Cbuf_ExecuteText(args[1], Text(trap, args[2]));
      return 0;
    case GAMETRAP_LOCATE_GAME_DATA:
      SV_LocateGameData(static_cast<shared_entity_t *>(VM_ArgPtr(args[1])), args[2], args[3],
                        static_cast<game_client_t *>(VM_ArgPtr(args[4])), args[5]);
      return 0;
    case GAMETRAP_DROP_CLIENT:
      SV_GameDropClient(args[1], Text(trap, args[2]), args[3]);
      return 0;
    case GAMETRAP_SEND_SERVER_COMMAND: {
      const char *text = Text(trap, args[2]);
      // A nonzero answer from KR_catchServerCommand means the command has been taken, and it is
      // then not sent on.
      if (!KR_catchServerCommand(args[1], text)) SV_GameSendServerCommand(args[1], text);
      return 0;
    }
    case GAMETRAP_SET_CONFIGSTRING:
      // A missing text clears the string, as the service itself reads it.
      SV_SetConfigstring(args[1], static_cast<const char *>(VM_ArgPtr(args[2])));
      return 0;
    case GAMETRAP_GET_CONFIGSTRING:
      // A size below 1 is refused by the service itself, before any write.
      SV_GetConfigstring(args[1], Buffer(trap, args[2], args[3]), args[3]);
      return 0;
    case GAMETRAP_GET_USERINFO:
      SV_GetUserinfo(args[1], Buffer(trap, args[2], args[3]), args[3]);
      return 0;
    case GAMETRAP_SET_USERINFO:
      // A missing text clears the userinfo, as the service itself reads it.
      SV_SetUserinfo(args[1], static_cast<const char *>(VM_ArgPtr(args[2])));
      return 0;
    case GAMETRAP_GET_SERVERINFO:
      if (args[2] < 1) Com_Error(ERROR_DROP, "SV_GetServerinfo: bufferSize == %i", args[2]);
      SV_GetServerinfo(static_cast<char *>(Required(trap, args[1])), args[2]);
      return 0;
    case GAMETRAP_SET_BRUSH_MODEL:
      SV_SetBrushModel(Entity(trap, args[1]), static_cast<const char *>(VM_ArgPtr(args[2])));
      return 0;
    case GAMETRAP_TRACE:
    case GAMETRAP_TRACE_CAPSULE:
      // The start and end points are required, while the two box corners may be null and are
      // handed on that way. Both traps share the call and differ only in the final capsule flag.
      SV_Trace(static_cast<trace_result_t *>(Required(trap, args[1])), Vector(trap, args[2]),
               static_cast<const float *>(VM_ArgPtr(args[3])), static_cast<const float *>(VM_ArgPtr(args[4])),
               Vector(trap, args[5]), args[6], args[7], trap == GAMETRAP_TRACE_CAPSULE ? 1 : 0);
      return 0;
    case GAMETRAP_POINT_CONTENTS:
      return SV_PointContents(Vector(trap, args[1]), args[2]);
    case GAMETRAP_IN_PVS:
      return SV_inPVS(Vector(trap, args[1]), Vector(trap, args[2]));
    case GAMETRAP_IN_PVS_IGNORE_PORTALS:
      return SV_inPVSIgnorePortals(Vector(trap, args[1]), Vector(trap, args[2]));
    case GAMETRAP_ADJUST_AREA_PORTAL_STATE:
      SV_AdjustAreaPortalState(Entity(trap, args[1]), args[2]);
      return 0;
    case GAMETRAP_AREAS_CONNECTED:
      return CM_AreasConnected(args[1], args[2]);
    case GAMETRAP_LINK_ENTITY:
      SV_LinkEntity(Entity(trap, args[1]));
      return 0;
    case GAMETRAP_UNLINK_ENTITY:
      SV_UnlinkEntity(Entity(trap, args[1]));
      return 0;
    case GAMETRAP_ENTITIES_IN_BOX: {
      const int capacity = Length(trap, args[4]);
      // A capacity of 0 passes a null list together with the 0, and the address word is not
      // examined.
      int *list = capacity > 0 ? static_cast<int *>(Required(trap, args[3])) : nullptr;
      return SV_AreaEntities(Vector(trap, args[1]), Vector(trap, args[2]), list, capacity);
    }
    case GAMETRAP_ENTITY_CONTACT:
    case GAMETRAP_ENTITY_CONTACT_CAPSULE:
      return SV_EntityContact(Vector(trap, args[1]), Vector(trap, args[2]), Entity(trap, args[3]),
                              trap == GAMETRAP_ENTITY_CONTACT_CAPSULE ? 1 : 0);
    case GAMETRAP_BOT_ALLOCATE_CLIENT:
      return SV_BotAllocateClient(args[1]);
    case GAMETRAP_BOT_FREE_CLIENT:
      SV_BotFreeClient(args[1]);
      return 0;
    case GAMETRAP_GET_USERCMD:
      SV_GetUsercmd(args[1], static_cast<user_cmd_t *>(Required(trap, args[2])));
      return 0;
    case GAMETRAP_GET_ENTITY_TOKEN:
      return SV_GetEntityToken(Buffer(trap, args[1], args[2]), args[2]);
    case GAMETRAP_FS_GETFILELIST: {
      char *buffer = Buffer(trap, args[3], args[4]);
      if (!buffer) return 0;
      return FS_GetFileList(Text(trap, args[1]), Text(trap, args[2]), buffer, args[4]);
    }
    case GAMETRAP_DEBUG_POLYGON_CREATE:
      return BotImport_DebugPolygonCreate(args[1], args[2], static_cast<const vector3_t *>(VM_ArgPtr(args[3])));
    case GAMETRAP_DEBUG_POLYGON_DELETE:
      BotImport_DebugPolygonDelete(args[1]);
      return 0;
    case GAMETRAP_REAL_TIME:
      return Com_RealTime(static_cast<real_time_t *>(VM_ArgPtr(args[1])));
    case GAMETRAP_SNAPVECTOR:
      Sys_SnapVector(static_cast<float *>(Required(trap, args[1])));
      return 0;
    case GAMETRAP_GET_TAG:
      return SV_GetTag(args[1], args[2], Text(trap, args[3]), static_cast<vector3_t *>(Required(trap, args[4])));
    case GAMETRAP_LOAD_TAG:
      return SV_LoadTag(Text(trap, args[1]));
    case GAMETRAP_REGISTER_SOUND:
      return 0;
    case GAMETRAP_GET_SOUND_LENGTH:
      return S_GetSoundLength(args[1]);

    // ---- maths and memory ----
    case GAMETRAP_MEMSET: {
      const int count = Length(trap, args[3]);
      if (count > 0) memset(Required(trap, args[1]), args[2], static_cast<size_t>(count));
      return 0;
    }
    case GAMETRAP_MEMCPY: {
      const int count = Length(trap, args[3]);
      // memmove keeps the result correct when the module's source and destination overlap, which
      // memcpy does not allow.
      if (count > 0) memmove(Required(trap, args[1]), Required(trap, args[2]), static_cast<size_t>(count));
      return 0;
    }
    case GAMETRAP_STRNCPY: {
      const int count = Length(trap, args[3]);
      if (count > 0) {
        // As in the C library, a source of count characters or more leaves the destination without
        // a terminator, and a shorter one is padded with zeroes up to count. The result is the
        // module's own destination word, not an engine pointer.
        strncpy(static_cast<char *>(Required(trap, args[1])), Text(trap, args[2]), static_cast<size_t>(count));
      }
      return args[1];
    }
    case GAMETRAP_SIN:
      return FloatToWord(static_cast<float>(sin(WordToFloat(args[1]))));
    case GAMETRAP_COS:
      return FloatToWord(static_cast<float>(cos(WordToFloat(args[1]))));
    case GAMETRAP_ATAN2:
      return FloatToWord(static_cast<float>(atan2(WordToFloat(args[1]), WordToFloat(args[2]))));
    case GAMETRAP_SQRT:
      return FloatToWord(static_cast<float>(sqrt(WordToFloat(args[1]))));
    case GAMETRAP_MATRIX_MULTIPLY:
      MatrixMultiply(static_cast<const float(*)[3]>(Required(trap, args[1])),
                     static_cast<const float(*)[3]>(Required(trap, args[2])),
                     static_cast<float(*)[3]>(Required(trap, args[3])));
      return 0;
    case GAMETRAP_ANGLE_VECTORS:
      // Only the angles are required. Each of the three output vectors may be null and is passed
      // on as such.
      AngleVectors(Vector(trap, args[1]), static_cast<float *>(VM_ArgPtr(args[2])),
                   static_cast<float *>(VM_ArgPtr(args[3])), static_cast<float *>(VM_ArgPtr(args[4])));
      return 0;
    case GAMETRAP_PERPENDICULAR_VECTOR:
      PerpendicularVector(static_cast<float *>(Required(trap, args[1])), Vector(trap, args[2]));
      return 0;
    case GAMETRAP_FLOOR:
      return FloatToWord(static_cast<float>(floor(WordToFloat(args[1]))));
    case GAMETRAP_CEIL:
      return FloatToWord(static_cast<float>(ceil(WordToFloat(args[1]))));

    // ---- bot library management and bot clients ----
    case GAMETRAP_BOTLIB_SETUP:
      return SV_BotLibSetup();
    case GAMETRAP_BOTLIB_SHUTDOWN:
      return SV_BotLibShutdown();
    case GAMETRAP_BOTLIB_LIBVAR_SET:
      if (!botlib_export || !botlib_export->BotLibVarSet) return -1;
      return botlib_export->BotLibVarSet(Text(trap, args[1]), Text(trap, args[2]));
    case GAMETRAP_BOTLIB_LIBVAR_GET: {
      if (!botlib_export || !botlib_export->BotLibVarGet) return -1;
      const char *name = Text(trap, args[1]);
      // A size below 1 copies nothing.
      if (args[3] < 1) return 0;
      // The whole destination range is checked, not only its start, because the library writes
      // into it directly with the size the module gave.
      char *buffer = static_cast<char *>(ModuleBlock(trap, args[2], args[3]));
      return botlib_export->BotLibVarGet(name, buffer, args[3]);
    }
    case GAMETRAP_BOTLIB_DEFINE:
      if (!botlib_export || !botlib_export->PC_AddGlobalDefine) return -1;
      return botlib_export->PC_AddGlobalDefine(Text(trap, args[1]));
    case GAMETRAP_BOTLIB_START_FRAME:
      if (!botlib_export || !botlib_export->BotLibStartFrame) return -1;
      return botlib_export->BotLibStartFrame(WordToFloat(args[1]));
    case GAMETRAP_BOTLIB_LOAD_MAP:
      if (!botlib_export || !botlib_export->BotLibLoadMap) return -1;
      return botlib_export->BotLibLoadMap(static_cast<const char *>(VM_ArgPtr(args[1])));
    case GAMETRAP_BOTLIB_UPDATE_ENTITY:
      if (!botlib_export || !botlib_export->BotLibUpdateEntity) return -1;
      return botlib_export->BotLibUpdateEntity(args[1], VM_ArgPtr(args[2]));
    case GAMETRAP_BOTLIB_TEST:
      if (!botlib_export || !botlib_export->Test) return -1;
      return botlib_export->Test(args[1], static_cast<const char *>(VM_ArgPtr(args[2])),
                                 static_cast<float *>(VM_ArgPtr(args[3])), static_cast<float *>(VM_ArgPtr(args[4])));
    case GAMETRAP_BOT_GET_SNAPSHOT_ENTITY:
      return SV_BotGetSnapshotEntity(args[1], args[2]);
    case GAMETRAP_BOT_GET_CONSOLE_MESSAGE:
      return SV_BotGetConsoleMessage(args[1], static_cast<char *>(VM_ArgPtr(args[2])), args[3]);
    case GAMETRAP_BOT_USER_COMMAND:
      // Numbers outside the slots are ignored, as the neighbouring client traps do.
      if (ValidClient(args[1])) {
        SV_ClientThink(&svs.clients[args[1]], static_cast<const user_cmd_t *>(Required(trap, args[2])));
      }
      return 0;

    // ---- binary messages ----
    case GAMETRAP_NOP:
      return 0;
    case GAMETRAP_SEND_BINARY_MESSAGE:
      SV_SendBinaryMessage(args[1], args);
      return 0;
    case GAMETRAP_BINARY_MESSAGE_STATE:
      return SV_BinaryMessageStatus(args[1]);

    default:
      // The range test must precede the table lookup, since the trap number comes from the module.
      // Trap 303 finds slot 0 and is forwarded; a number outside the table, or one whose entry is
      // -1, ends in the error below.
      if (trap >= 0 && trap < GAMETRAP_COUNT && kTrapSlot.slot[trap] >= 0) {
        return SV_BotLibForward(kTrapSlot.slot[trap], args);
      }
      Com_Error(ERROR_DROP, "Bad game system trap: %i", trap);
  }
}
