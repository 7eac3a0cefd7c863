// Server records, start-up, map spawn and shutdown: the cvars registered
// once at process start, the client array, bringing a map up with the game
// module and taking it down again.
#include <cstdlib>

#include "files/files.h"
#include "modules/modules.h"
#include "server/game_api.h"
#include "server/server_local.h"
#include "services/services.h"

server_persistent_t svs;
server_level_t sv;

#define SV_CVAR(variable, name, value, flags) cvar_record_t *variable;
#define SV_CVAR_AT(pointer, name, value, flags)
#include "server/sv_cvar_table.h"
#undef SV_CVAR
#undef SV_CVAR_AT
cvar_record_t *sv_master[5];
cvar_record_t *sv_rcon[5];

// Default master servers of the public directory.
static const char *const MASTER_HOST_1 = "master.orvale.net";
static const char *const MASTER_HOST_5 = "master2.orvale.net";

// Slots the client array was last sized for (0 without an array).
static int clientCount;

// The filter of FS_FOpenFileRead_Filtered that skips folder elements.
static constexpr int FS_OPEN_PAKS_ONLY = 1;

// ===========================================================================
// Small helpers shared by the server's files
// ===========================================================================
bool SV_IsBotPeer(const client_slot_t *cl) { return cl->netchan.peer.type == ADDRESS_BOT; }

bool SV_IsBotEntity(const client_slot_t *cl) {
  return cl->gameEntity && (cl->gameEntity->serverFlags & SERVER_FLAG_BOT);
}

int SV_ClientScore(int clientNum) {
  if (!sv.gameClients || clientNum < 0 || clientNum >= MAX_CLIENTS) return 0;
  return SV_GameClientNum(clientNum)->ps.persistant[0];
}

// ===========================================================================
// Start-up
// ===========================================================================
// One row of the cvar table.
struct server_cvar_t {
  cvar_record_t **pointer;  // nullptr: registered only
  const char *name;
  const char *value;
  int flags;
};

const char *SV_DefaultGameTypeText() {
  static char text[16];
  Com_sprintf(text, sizeof(text), "%i", com_gameInfo.defaultGameType);
  return text;
}

void SV_Init() {
  SV_AddOperatorCommands();

  // Built when the server starts: a default may be computed.
  const server_cvar_t cvars[] = {
#define SV_CVAR(variable, name, value, flags) {&variable, name, value, flags},
#define SV_CVAR_AT(pointer, name, value, flags) {pointer, name, value, flags},
#include "server/sv_cvar_table.h"
#undef SV_CVAR
#undef SV_CVAR_AT
  };
  for (const server_cvar_t &c : cvars) {
    cvar_record_t *var = Cvar_Get(c.name, c.value, c.flags);
    if (c.pointer) *c.pointer = var;
  }
  // Read-only, and off whatever the command line said.
  Cvar_Set("sv_punkbuster", "0");

  SV_BotInitCvars();
  SV_BotInitBotLib();

  svs.serverLoad = -1;

  SV_AuthInit();
}

void SV_BoundMaxClients(int minimum) {
  // Registering again applies a latched value.
  Cvar_Get("sv_maxclients", "20", 0);
  sv_maxclients->modified = 0;
  if (sv_maxclients->integer < minimum) {
    Cvar_Set("sv_maxclients", va("%i", minimum));
  } else if (sv_maxclients->integer > MAX_CLIENTS) {
    Cvar_Set("sv_maxclients", va("%i", MAX_CLIENTS));
  }
}

static void SV_SizeSnapshotRing() {
  const int perClient = com_dedicated->integer ? SNAPSHOT_ENTITIES_PER_CLIENT : SNAPSHOT_ENTITIES_PER_CLIENT_LISTEN;
  svs.numSnapshotEntities = sv_maxclients->integer * perClient;
}

// The client array always has room for MAX_CLIENTS slots, of which the
// first sv_maxclients are in use. The cvar can change under the server's
// feet (a latched value applies whenever anything registers the name again,
// the game module included), and every loop over the slots reads the cvar;
// with the full room allocated such a loop never leaves the array. calloc
// hands out untouched zero pages, so the unused slots cost no memory.
static client_slot_t *SV_AllocateClients() {
  client_slot_t *clients = static_cast<client_slot_t *>(calloc(MAX_CLIENTS, sizeof(client_slot_t)));
  if (!clients) Com_Error(ERROR_FATAL, "SV_Startup: unable to allocate svs.clients");
  return clients;
}

void SV_Startup() {
  if (svs.initialized) Com_Error(ERROR_FATAL, "SV_Startup: svs.initialized");
  SV_BoundMaxClients(1);
  svs.clients = SV_AllocateClients();
  clientCount = sv_maxclients->integer;
  SV_SizeSnapshotRing();
  svs.initialized = 1;
  Cvar_Set("sv_running", "1");
  KR_ServerStart();
}

void SV_ChangeMaxClients() {
  // The cvar may already show the new value (a latched value applies at any
  // registration), so the old count is the one the array was sized for, and
  // the highest occupied slot is looked for over the whole room.
  const int oldCount = clientCount;
  int count = 1;
  if (oldCount > 0) {
    for (int i = 0; i < MAX_CLIENTS; i++) {
      if (svs.clients[i].state >= CS_CONNECTED) count = i + 1;
    }
  }

  SV_BoundMaxClients(count);
  if (sv_maxclients->integer == oldCount) return;

  // Keep the slots of connected clients at their index; every other slot
  // starts fresh.
  client_slot_t *saved = static_cast<client_slot_t *>(Hunk_AllocateTempMemory(count * (int)sizeof(client_slot_t)));
  for (int i = 0; i < count; i++) {
    if (svs.clients[i].state >= CS_CONNECTED) {
      saved[i] = svs.clients[i];
    } else {
      memset(&saved[i], 0, sizeof(saved[i]));
    }
  }
  free(svs.clients);
  svs.clients = SV_AllocateClients();
  for (int i = 0; i < count; i++) {
    if (saved[i].state >= CS_CONNECTED) svs.clients[i] = saved[i];
  }
  Hunk_FreeTempMemory(saved);

  clientCount = sv_maxclients->integer;
  SV_SizeSnapshotRing();
}

// ===========================================================================
// Map spawn
// ===========================================================================
static void SV_FreeConfigstrings() {
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
    if (sv.configstrings[i]) {
      Z_Free(sv.configstrings[i]);
      sv.configstrings[i] = nullptr;
    }
  }
}

void SV_ClearServer() {
  SV_FreeConfigstrings();
  memset(&sv, 0, sizeof(sv));
}

void SV_CreateBaseline() {
  const int count = sv.gameEntityCount < MAX_ENTITIES ? sv.gameEntityCount : MAX_ENTITIES;
  for (int e = 1; e < count; e++) {
    shared_entity_t *ent = SV_GentityNum(e);
    if (!ent->linked) continue;
    ent->s.number = e;
    sv.serverEntities[e].baseline = ent->s;
  }
}

void SV_SetExpectedHunkUsage(const char *mapPath) {
  int handle;
  const int length = FS_FOpenFileByMode("hunkusage.dat", &handle, FS_MODE_READ);
  if (length >= 0 && handle) {
    char *text = static_cast<char *>(Z_Malloc(length + 1));
    FS_Read(text, length, handle);
    FS_FCloseFile(handle);
    text[length] = 0;

    const char *cursor = text;
    for (;;) {
      const char *token = COM_Parse(&cursor);
      if (!token[0]) break;
      if (!Y_stricmp(token, mapPath)) {
        token = COM_Parse(&cursor);
        if (token[0]) {
          com_expectedhunkusage = atoi(token);
          Z_Free(text);
          return;
        }
      }
    }
    Z_Free(text);
  } else if (handle) {
    FS_FCloseFile(handle);
  }
  com_expectedhunkusage = -1;
}

void SV_TouchCGameDLL() {
  int handle = 0;
  FS_FOpenFileRead_Filtered(Sys_GetDLLName("cgame"), &handle, false, FS_OPEN_PAKS_ONLY);
  if (handle) {
    FS_FCloseFile(handle);
  } else if (sv_pure->integer) {
    Com_Error(ERROR_DROP, "Failed to locate cgame DLL for pure server mode");
  }
}

// Sends every connected client a message at once (before anything is
// unloaded), twice so that one lost datagram does not matter.
static void SV_SendToAllNow(const char *text, int disconnect) {
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < sv_maxclients->integer; i++) {
      client_slot_t *cl = &svs.clients[i];
      if (cl->state < CS_CONNECTED) continue;
      if (cl->netchan.peer.type != ADDRESS_LOOPBACK) {
        SV_AddServerCommand(cl, text);
        if (disconnect) SV_AddServerCommand(cl, "disconnect");
      }
      cl->snapshotDue = -1;
      SV_SendClientSnapshot(cl);
    }
  }
}

void SV_FinalCommand(const char *text, int disconnect) { SV_SendToAllNow(text, disconnect); }

// Brings the connected slots over to the new map (step after the baselines).
static void SV_ReconnectClients(int killBots) {
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_slot_t *cl = &svs.clients[i];
    if (cl->state < CS_CONNECTED) continue;
    const bool bot = SV_IsBotPeer(cl);
    if (bot && (killBots || SV_GameIsSinglePlayer() || SV_GameIsCoop())) {
      SV_DropClient(cl, "");
      continue;
    }
    const int refusal = VM_Call(gvm, GAMECALL_CLIENT_CONNECT, i, 0, bot ? 1 : 0);
    if (refusal) {
      const char *text = static_cast<const char *>(VM_ExplicitArgPtr(gvm, refusal));
      SV_DropClient(cl, text ? text : "");
      continue;
    }
    if (bot) {
      // A bot needs no gamestate: it enters the new world at once.
      SV_ClientEnterWorld(cl, &cl->lastCmd);
    } else {
      cl->state = CS_CONNECTED;
    }
  }
}

void SV_SpawnServer(const char *mapName, int killBots) {
  // The name may live in a buffer that the steps below reuse.
  char name[MAX_GAME_PATH];
  Y_strncpyz(name, mapName, sizeof(name));

  if (svs.clients && !com_errorEntered) {
    for (int pass = 0; pass < 2; pass++) {
      for (int i = 0; i < sv_maxclients->integer; i++) {
        client_slot_t *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED) continue;
        if (cl->netchan.peer.type != ADDRESS_LOOPBACK) SV_AddServerCommand(cl, "spawnserver");
        cl->snapshotDue = -1;
        SV_SendClientSnapshot(cl);
      }
    }
  }

  SV_ShutdownGameProgs();
  Com_Printf("------ Server Initialization ------\n");
  Com_Printf("Server: %s\n", name);

  Hunk_Clear();
  CM_ClearMap();

  SV_ClearServer();
  Z_LogHeap();
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) sv.configstrings[i] = CopyString("");

  if (!com_sv_running->integer) {
    SV_Startup();
  } else if (sv_maxclients->modified) {
    SV_ChangeMaxClients();
  }

  FS_ClearPakReferences(0);
  svs.snapshotEntities = static_cast<entity_state_t *>(
      Hunk_Alloc((int)sizeof(entity_state_t) * svs.numSnapshotEntities, HUNK_PREFER_HIGH));
  svs.snapshotToggle ^= 4;
  svs.nextSnapshotEntities = 0;

  char mapPath[MAX_GAME_PATH];
  Com_sprintf(mapPath, sizeof(mapPath), "maps/%s.bsp", name);

  Cvar_Set("nextmap", "map_restart 0");
  SV_SetExpectedHunkUsage(mapPath);
  Cvar_Set("cl_paused", "0");

  srand(Sys_Milliseconds());
  sv.checksumSeed = ((rand() << 16) ^ rand()) ^ Sys_Milliseconds();
  FS_Restart(sv.checksumSeed);

  int checksum = 0;
  CM_LoadMap(mapPath, 0, &checksum);
  Cvar_Set("mapname", name);
  Cvar_Set("sv_mapChecksum", va("%i", checksum));

  sv.serverId = com_frameTime;
  sv.previousServerId = com_frameTime;
  sv.seedServerId = com_frameTime;
  Cvar_Set("sv_serverid", va("%i", sv.serverId));

  SV_ClearWorld();
  sv.state = SERVER_LOADING;
  Cvar_Set("sv_serverRestarting", "1");

  SV_InitGameProgs();

  // Let the world settle: six frames, 100 ms apart.
  VM_Call(gvm, GAMECALL_RUN_FRAME, svs.time);
  SV_BotFrame(svs.time);
  for (int i = 0; i < 5; i++) {
    svs.time += 100;
    VM_Call(gvm, GAMECALL_RUN_FRAME, svs.time);
    SV_BotFrame(svs.time);
  }
  svs.time += 100;

  SV_CreateBaseline();
  SV_ReconnectClients(killBots);

  VM_Call(gvm, GAMECALL_RUN_FRAME, svs.time);
  SV_BotFrame(svs.time);
  svs.time += 100;

  if (sv_pure->integer) {
    // The plain checksums: a client compares its own archives' checksums
    // with this list to decide which of them it may use.
    const char *sums = FS_LoadedPakChecksums();
    Cvar_Set("sv_paks", sums);
    if (!sums[0]) Com_Printf("WARNING: sv_pure set but no PK3 files loaded\n");
    Cvar_Set("sv_pakNames", FS_LoadedPakNames());
  } else {
    Cvar_Set("sv_paks", "");
    Cvar_Set("sv_pakNames", "");
  }

  SV_TouchCGameDLL();

  Cvar_Set("sv_referencedPaks", FS_ReferencedPakChecksums());
  Cvar_Set("sv_referencedPakNames", FS_ReferencedPakNames());

  cvar_modifiedFlags &= ~CVF_SYSTEMINFO;
  SV_SetConfigstring(CONFIGSTRING_SYSTEMINFO, Cvar_InfoString_Big(CVF_SYSTEMINFO));
  SV_SetConfigstring(CONFIGSTRING_SERVERINFO, Cvar_InfoString(CVF_SERVERINFO | CVF_SERVERINFO_NOREFRESH));
  cvar_modifiedFlags &= ~CVF_SERVERINFO;
  SV_SetConfigstring(CONFIGSTRING_MATCHINFO, Cvar_InfoString(CVF_MATCHINFO));
  cvar_modifiedFlags &= ~CVF_MATCHINFO;

  sv.state = SERVER_RUNNING;
  svs.heartbeatDue = HEARTBEAT_NOW;
  Hunk_SetMark();
  SV_UpdateConfigStrings();
  Cvar_Set("sv_serverRestarting", "0");
  Com_Printf("-----------------------------------\n");
}

// ===========================================================================
// Shutdown
// ===========================================================================
void SV_Shutdown(const char *finalMessage) {
  // An error that interrupts a remote-console command hands the captured
  // output to the requester before the records it needs are cleared.
  if (com_errorEntered) SV_EndRedirectOnError();

  SV_CloseDefenceLog();

  if (!com_sv_running || !com_sv_running->integer) return;

  Com_Printf("----- Server Shutdown -----\n");

  if (svs.clients && !com_errorEntered) {
    // The message goes as data: a percent sign reaches the clients as is.
    char text[MAX_STRING_CHARS];
    Com_sprintf(text, sizeof(text), "print \"%s\"", finalMessage ? finalMessage : "");
    SV_FinalCommand(text, 1);
  }

  SV_RemoveOperatorCommands();
  SV_MasterShutdown();
  SV_ShutdownGameProgs();

  SV_ClearServer();
  if (svs.clients) {
    // Queued messages and download blocks live in the zone: free them with
    // their slots.
    for (int i = 0; i < clientCount; i++) {
      SV_Netchan_FreeQueue(&svs.clients[i]);
      SV_CloseDownload(&svs.clients[i]);
    }
  }
  free(svs.clients);
  clientCount = 0;
  memset(&svs, 0, sizeof(svs));
  svs.serverLoad = -1;

  Cvar_Set("sv_running", "0");
  Com_Printf("---------------------------\n");
  KR_ServerStop();
}
