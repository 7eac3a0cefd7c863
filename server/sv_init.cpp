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

cvar_record_t *sv_timelimit;
cvar_record_t *sv_keywords;
cvar_record_t *sv_protocolInfo;
cvar_record_t *sv_mapname;
cvar_record_t *sv_privateClients;
cvar_record_t *sv_hostname;
cvar_record_t *sv_maxclients;
cvar_record_t *sv_maxRate;
cvar_record_t *sv_minPing;
cvar_record_t *sv_maxPing;
cvar_record_t *sv_floodProtect;
cvar_record_t *sv_allowAnonymous;
cvar_record_t *sv_friendlyFire;
cvar_record_t *sv_maxlives;
cvar_record_t *sv_needpass;
cvar_record_t *sv_cheats;
cvar_record_t *sv_serverid;
cvar_record_t *sv_pure;
cvar_record_t *sv_paks;
cvar_record_t *sv_pakNames;
cvar_record_t *sv_referencedPaks;
cvar_record_t *sv_referencedPakNames;
cvar_record_t *sv_rconPassword;
cvar_record_t *sv_privatePassword;
cvar_record_t *sv_fps;
cvar_record_t *sv_timeout;
cvar_record_t *sv_zombietime;
cvar_record_t *sv_nextmap;
cvar_record_t *sv_allowDownload;
cvar_record_t *sv_master[5];
cvar_record_t *sv_rcon[5];
cvar_record_t *sv_protocol;
cvar_record_t *sv_protocolcheck;
cvar_record_t *sv_rconfilter;
cvar_record_t *sv_autoUpdate;
cvar_record_t *sv_enableAuthServer;
cvar_record_t *sv_allownoguid;
cvar_record_t *sv_guidkickmsg;
cvar_record_t *sv_maxGetstatusPerMinute;
cvar_record_t *sv_maxGetstatusCheck;
cvar_record_t *sv_maxGetstatusBeforeIPTABLES;
cvar_record_t *sv_krCommands;
cvar_record_t *sv_chatRelay;
cvar_record_t *sv_authServer;
cvar_record_t *sv_defenceLog;
cvar_record_t *sv_defence;
cvar_record_t *sv_reconnectlimit;
cvar_record_t *sv_tempbanmessage;
cvar_record_t *sv_padPackets;
cvar_record_t *sv_killserver;
cvar_record_t *sv_mapChecksum;
cvar_record_t *sv_lanForceRate;
cvar_record_t *sv_onlyVisibleClients;
cvar_record_t *sv_showAverageBPS;
cvar_record_t *sv_gametype;
cvar_record_t *sv_antilag;
cvar_record_t *sv_dl_maxRate;
cvar_record_t *sv_wwwDownload;
cvar_record_t *sv_wwwBaseURL;
cvar_record_t *sv_wwwDlDisconnected;
cvar_record_t *sv_wwwFallbackURL;
cvar_record_t *sv_fullmsg;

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
void SV_Init() {
  SV_AddOperatorCommands();

  Cvar_Get("dmflags", "0", 0);
  Cvar_Get("fraglimit", "0", 0);
  sv_timelimit = Cvar_Get("timelimit", "0", CVF_SERVERINFO);
  sv_keywords = Cvar_Get("sv_keywords", "", CVF_SERVERINFO);
  sv_protocolInfo = Cvar_Get("protocol", "84", CVF_SERVERINFO | CVF_READONLY);
  sv_mapname = Cvar_Get("mapname", "nomap", CVF_SERVERINFO | CVF_READONLY);
  sv_privateClients = Cvar_Get("sv_privateClients", "0", CVF_SERVERINFO);
  sv_hostname = Cvar_Get("sv_hostname", "Orvale Server", CVF_SERVERINFO | CVF_ARCHIVE);
  sv_maxclients = Cvar_Get("sv_maxclients", "24", CVF_SERVERINFO | CVF_LATCH);
  sv_maxRate = Cvar_Get("sv_maxRate", "0", CVF_SERVERINFO | CVF_ARCHIVE);
  sv_minPing = Cvar_Get("sv_minPing", "0", CVF_SERVERINFO | CVF_ARCHIVE);
  sv_maxPing = Cvar_Get("sv_maxPing", "0", CVF_SERVERINFO | CVF_ARCHIVE);
  sv_floodProtect = Cvar_Get("sv_floodProtect", "1", CVF_SERVERINFO | CVF_ARCHIVE);
  sv_allowAnonymous = Cvar_Get("sv_allowAnonymous", "0", CVF_SERVERINFO);
  sv_friendlyFire = Cvar_Get("g_friendlyFire", "1", CVF_SERVERINFO | CVF_ARCHIVE);
  sv_maxlives = Cvar_Get("g_maxlives", "0", CVF_SERVERINFO | CVF_LATCH | CVF_ARCHIVE);
  sv_needpass = Cvar_Get("g_needpass", "0", CVF_SERVERINFO | CVF_READONLY);

  sv_cheats = Cvar_Get("sv_cheats", "1", CVF_SYSTEMINFO | CVF_READONLY);
  sv_serverid = Cvar_Get("sv_serverid", "0", CVF_SYSTEMINFO | CVF_READONLY);
  sv_pure = Cvar_Get("sv_pure", "1", CVF_SYSTEMINFO);
  sv_paks = Cvar_Get("sv_paks", "", CVF_SYSTEMINFO | CVF_READONLY);
  sv_pakNames = Cvar_Get("sv_pakNames", "", CVF_SYSTEMINFO | CVF_READONLY);
  sv_referencedPaks = Cvar_Get("sv_referencedPaks", "", CVF_SYSTEMINFO | CVF_READONLY);
  sv_referencedPakNames = Cvar_Get("sv_referencedPakNames", "", CVF_SYSTEMINFO | CVF_READONLY);

  sv_rconPassword = Cvar_Get("rconPassword", "", CVF_TEMP);
  sv_privatePassword = Cvar_Get("sv_privatePassword", "", CVF_TEMP);
  sv_fps = Cvar_Get("sv_fps", "20", CVF_TEMP);
  sv_timeout = Cvar_Get("sv_timeout", "240", CVF_TEMP);
  sv_zombietime = Cvar_Get("sv_zombietime", "2", CVF_TEMP);
  sv_nextmap = Cvar_Get("nextmap", "", CVF_TEMP);
  sv_allowDownload = Cvar_Get("sv_allowDownload", "1", CVF_ARCHIVE);

  sv_master[0] = Cvar_Get("sv_master1", MASTER_HOST_1, 0);
  for (int i = 1; i < 4; i++) sv_master[i] = Cvar_Get(va("sv_master%i", i + 1), "", CVF_ARCHIVE);
  sv_master[4] = Cvar_Get("sv_master5", MASTER_HOST_5, CVF_ARCHIVE);
  for (int i = 0; i < 5; i++) sv_rcon[i] = Cvar_Get(va("sv_rcon%i", i + 1), "", CVF_ARCHIVE);

  sv_protocol = Cvar_Get("sv_protocol", "84", CVF_ARCHIVE);
  sv_protocolcheck = Cvar_Get("sv_protocolcheck", "0", CVF_ARCHIVE);
  sv_rconfilter = Cvar_Get("sv_rconfilter", "0", CVF_ARCHIVE);
  Cvar_Get("sv_allowcl", "0", CVF_ARCHIVE);
  sv_autoUpdate = Cvar_Get("sv_autoUpdate", "1", CVF_ARCHIVE | CVF_INIT);
  sv_enableAuthServer = Cvar_Get("sv_enableAuthServer", "1", CVF_ARCHIVE);
  sv_allownoguid = Cvar_Get("sv_allownoguid", "1", CVF_ARCHIVE);
  sv_guidkickmsg = Cvar_Get("sv_guidkickmsg", "You have been kicked because don't have OVKEY", CVF_ARCHIVE);
  sv_maxGetstatusPerMinute = Cvar_Get("sv_maxGetstatusPerMinute", "120", CVF_ARCHIVE);
  sv_maxGetstatusCheck = Cvar_Get("sv_maxGetstatusCheck", "0", CVF_ARCHIVE);
  sv_maxGetstatusBeforeIPTABLES = Cvar_Get("sv_maxGetstatusBeforeIPTABLES", "0", CVF_ARCHIVE);
  sv_krCommands = Cvar_Get("sv_krCommands", "1", CVF_ARCHIVE);
  sv_chatRelay = Cvar_Get("sv_chatRelay", "0", CVF_ARCHIVE);
  sv_authServer = Cvar_Get("sv_authServer", "0", CVF_ARCHIVE);
  sv_defenceLog = Cvar_Get("sv_defenceLog", "", CVF_ARCHIVE);
  sv_defence = Cvar_Get("sv_defence", "0", CVF_ARCHIVE);
  Cvar_Get("sv_punkbuster", "0", CVF_READONLY);
  Cvar_Set("sv_punkbuster", "0");
  sv_reconnectlimit = Cvar_Get("sv_reconnectlimit", "3", 0);
  sv_tempbanmessage = Cvar_Get("sv_tempbanmessage",
                               "You have been kicked and are temporarily banned from joining this server.", 0);
  Cvar_Get("sv_showloss", "0", 0);
  sv_padPackets = Cvar_Get("sv_padPackets", "0", 0);
  sv_killserver = Cvar_Get("sv_killserver", "0", 0);
  sv_mapChecksum = Cvar_Get("sv_mapChecksum", "", CVF_READONLY);
  Cvar_Get("g_reloading", "0", CVF_READONLY);
  sv_lanForceRate = Cvar_Get("sv_lanForceRate", "1", CVF_ARCHIVE);
  sv_onlyVisibleClients = Cvar_Get("sv_onlyVisibleClients", "0", 0);
  sv_showAverageBPS = Cvar_Get("sv_showAverageBPS", "0", 0);

  // Registered for the game module.
  Cvar_Get("g_userTimeLimit", "0", 0);
  Cvar_Get("g_userAlliedRespawnTime", "0", 0);
  Cvar_Get("g_userAxisRespawnTime", "0", 0);
  Cvar_Get("g_maxlives", "0", 0);
  Cvar_Get("g_altStopwatchMode", "0", CVF_ARCHIVE);
  Cvar_Get("g_minGameClients", "8", CVF_SERVERINFO);
  Cvar_Get("g_complaintlimit", "6", CVF_ARCHIVE);
  Cvar_Get("gamestate", "-1", CVF_MATCHINFO | CVF_READONLY);
  Cvar_Get("g_currentRound", "0", CVF_MATCHINFO);
  Cvar_Get("g_nextTimeLimit", "0", CVF_MATCHINFO);
  Cvar_Get("g_axismaxlives", "0", 0);
  Cvar_Get("g_alliedmaxlives", "0", 0);
  Cvar_Get("g_fastres", "0", CVF_ARCHIVE);
  Cvar_Get("g_fastResMsec", "1000", CVF_ARCHIVE);
  Cvar_Get("g_voteFlags", "0", CVF_SERVERINFO | CVF_READONLY);
  sv_antilag = Cvar_Get("g_antilag", "1", CVF_SERVERINFO | CVF_ARCHIVE);
  Cvar_Get("g_needpass", "0", CVF_SERVERINFO);
  sv_gametype = Cvar_Get("g_gametype", va("%i", com_gameInfo.defaultGameType), CVF_SERVERINFO | CVF_LATCH);

  sv_dl_maxRate = Cvar_Get("sv_dl_maxRate", "42000", CVF_ARCHIVE);
  sv_wwwDownload = Cvar_Get("sv_wwwDownload", "0", CVF_ARCHIVE);
  sv_wwwBaseURL = Cvar_Get("sv_wwwBaseURL", "", CVF_ARCHIVE);
  sv_wwwDlDisconnected = Cvar_Get("sv_wwwDlDisconnected", "0", CVF_ARCHIVE);
  sv_wwwFallbackURL = Cvar_Get("sv_wwwFallbackURL", "", CVF_ARCHIVE);
  Cvar_Get("sv_packetloss", "0", CVF_CHEAT);
  Cvar_Get("sv_packetdelay", "0", CVF_CHEAT);
  sv_fullmsg = Cvar_Get("sv_fullmsg", "Server is full.", CVF_ARCHIVE);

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
      cl->state = CS_ACTIVE;
      shared_entity_t *ent = SV_GentityNum(i);
      ent->s.number = i;
      cl->gameEntity = ent;
      cl->deltaBase = -1;
      cl->snapshotDue = svs.time;
      VM_Call(gvm, GAMECALL_CLIENT_BEGIN, i);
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
