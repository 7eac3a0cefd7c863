// The operator's console commands: loading and restarting maps, stopping
// the server, listing clients and settings, talking to players.
#include <cstdlib>

#include "files/files.h"
#include "modules/modules.h"
#include "server/game_api.h"
#include "server/server_local.h"

// Handlers for the operator's console commands, registered once by SV_AddOperatorCommands and
// called with their words in the Cmd_Argv buffer. Most are thin: they check that a server runs,
// validate the words, then print or pass the work on. Loading a map goes through a full
// SV_SpawnServer, while a restart normally keeps the map and the client slots, restarts the game
// module, runs it for a few frames and reconnects each client to it. They share svs, which lasts
// across maps, and sv, which describes the current one.
static bool SV_RequireMap() {
  if (com_sv_running->integer) return true;
  Com_Printf("Server is not running.\n");
  return false;
}

// ===========================================================================
// Maps
// ===========================================================================
void SV_Map_f() {
  // One handler serves both "map" and "devmap"; the command word itself decides whether cheats are
  // on.
  const bool devmap = !Y_stricmp(Cmd_Argv(0), "devmap");

  char name[MAX_GAME_PATH];
  Y_strncpyz(name, Cmd_Argv(1), sizeof(name));
  char path[MAX_GAME_PATH];
  Com_sprintf(path, sizeof(path), "maps/%s.bsp", name);
  Cvar_Set("savegame_loading", "0");
  Cvar_Set("savegame_filename", "");

  // With a null buffer this only asks whether the file exists. Checking before the spawn means a
  // mistyped name leaves the running map going.
  if (FS_ReadFile(path, nullptr) == -1) {
    Com_Printf("Can't find map %s\n", path);
    return;
  }

  Cvar_Set("gamestate", "-1");
  Cvar_Set("g_currentRound", "0");
  Cvar_Set("g_nextTimeLimit", "0");

  SV_SpawnServer(name, devmap ? 1 : 0);

  // Written in both cases, so a plain "map" turns cheats off again after a "devmap".
  Cvar_Set("sv_cheats", devmap ? "1" : "0");
}

// Decides whether a restart may move from the current gamestate to the requested one, and rewrites
// the request to the state to store. From 3, a request of 0 becomes 2 and passes; from 4, 0 is
// refused; from 5, only 2 and 4 pass. A request of 5 from 0 is stored as 2. On refusal the request
// is left untouched.
bool SV_RestartGameStateAllowed(int current, int *requested) {
  int n = *requested;
  if (n == 0 && current == 3) n = 2;
  // Zero is exempt, so a plain restart while the state is already 0 still goes ahead.
  if (n && n == current) return false;
  if (n != 2 && (current == 3 || current == 4)) return false;
  if (current == 5 && n != 2 && n != 4) return false;
  *requested = n == 5 ? 2 : n;
  return true;
}

void SV_MapRestart_f() {
  // A spawn or restart already happened in this frame.
  if (sv.serverId == com_frameTime) return;
  if (!SV_RequireMap()) return;

  if (Cmd_Argc() > 1) {
    const int delay = atoi(Cmd_Argv(1));
    if (delay) {
      // Seconds become a server time in milliseconds: at 50000, a delay of 10 gives 60000. This
      // call only records and publishes that time; the restart is not done here.
      sv.restartDue = svs.time + delay * 1000;
      SV_SetConfigstring(CONFIGSTRING_RESTART_TIME, va("%i", sv.restartDue));
      return;
    }
  }

  // Reached only with a delay of 0, so a state is requested as "map_restart 0 2".
  int gameState = Cmd_Argc() > 2 ? atoi(Cmd_Argv(2)) : 0;
  if (!SV_RestartGameStateAllowed(Cvar_VariableIntegerValue("gamestate"), &gameState)) return;
  Cvar_Set("gamestate", va("%i", gameState));

  // The path below reuses the existing slots, so a changed client limit takes a full spawn
  // instead.
  if (sv_maxclients->modified) {
    Com_Printf("sv_maxclients variable change -- restarting.\n");
    char mapname[MAX_GAME_PATH];
    Y_strncpyz(mapname, sv_mapname->text, sizeof(mapname));
    SV_SpawnServer(mapname, 0);
    return;
  }

  svs.snapshotToggle ^= 4;
  // The new id also trips the check at the top for the rest of this frame. Since previousServerId
  // is not touched here, client messages still carrying the old id are ignored as outdated and do
  // not trigger a new gamestate.
  sv.serverId = com_frameTime;
  Cvar_Set("sv_serverid", va("%i", sv.serverId));
  // While this is set, SV_ExecuteClientCommand passes no client commands to the game module.
  sv.state = SERVER_LOADING;
  sv.restarting = 1;
  Cvar_Set("sv_serverRestarting", "1");

  SV_RestartGameProgs();

  VM_Call(gvm, GAMECALL_RUN_FRAME, svs.time);
  // Lets the new game settle before clients return. Starting at 10000, frames run at 10000 to
  // 10500, clients reconnect at 10600, the last frame runs at 10600 and the time ends at 10700.
  for (int i = 0; i < 5; i++) {
    svs.time += 100;
    VM_Call(gvm, GAMECALL_RUN_FRAME, svs.time);
  }
  sv.state = SERVER_RUNNING;
  sv.restarting = 0;
  svs.time += 100;

  const bool silentGame = !strcmp(Cvar_VariableString("fs_game"), "silent");
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_slot_t *cl = &svs.clients[i];
    if (cl->state < CS_CONNECTED) continue;
    SV_AddServerCommand(cl, "map_restart\n");
    cl->state = CS_ACTIVE;
    // The 0 says this is not a first connect; SV_DirectConnect passes 1. A nonzero result is the
    // module's address of a refusal text, which must be translated before use.
    const int refusal = VM_Call(gvm, GAMECALL_CLIENT_CONNECT, i, 0, SV_IsBotPeer(cl) ? 1 : 0);
    if (refusal) {
      const char *text = static_cast<const char *>(VM_ExplicitArgPtr(gvm, refusal));
      SV_DropClient(cl, text ? text : "");
      Com_Printf("SV_MapRestart_f(%d): dropped client %i - denied!\n", 0, i);
      continue;
    }
    // These clients get the whole gamestate again, which puts them back to CS_PRIMED, so they
    // enter the world with their next move. The file name is cleared because a non-empty one makes
    // any message count as current.
    if (silentGame && !Info_ValueForKey(cl->userinfo, "sil_guid")[0]) {
      cl->downloadHandle = 0;
      cl->downloadFile[0] = 0;
      cl->redirectAccepted = 0;
      cl->redirectFailed = 1;
      SV_SendClientGameState(cl);
    } else {
      Com_DPrintf("Going from CS_PRIMED to CS_ACTIVE for %s\n", cl->name);
      // Passing the slot's own lastCmd keeps the last command as it is.
      SV_ClientEnterWorld(cl, &cl->lastCmd);
    }
  }

  VM_Call(gvm, GAMECALL_RUN_FRAME, svs.time);
  svs.time += 100;
  Cvar_Set("sv_serverRestarting", "0");
}

void SV_KillServer_f() { SV_Shutdown("killserver"); }

void SV_RestartSerever_f() { SV_Shutdown("The server is restarted"); }

// ===========================================================================
// Listings
// ===========================================================================
static void SV_PrintPadded(const char *text, int width) {
  Com_Printf("%s", text);
  // Pads only: text longer than the width is printed whole and shifts the columns after it.
  for (int length = (int)strlen(text); length < width; length++) Com_Printf(" ");
}

void SV_Status_f() {
  if (!SV_RequireMap()) return;
  Com_Printf("map: %s\n", sv_mapname->text);
  Com_Printf("num score ping name            lastmsg address               qport rate\n");
  Com_Printf("--- ----- ---- --------------- ------- --------------------- ----- -----\n");
  for (int i = 0; i < sv_maxclients->integer; i++) {
    const client_slot_t *cl = &svs.clients[i];
    if (cl->state == CS_FREE) continue;
    Com_Printf("%3i ", i);
    Com_Printf("%5i ", SV_ClientScore(i));
    if (cl->state == CS_CONNECTED) {
      Com_Printf("CNCT ");
    } else if (cl->state == CS_ZOMBIE) {
      Com_Printf("ZMBI ");
    } else {
      // Capped to four digits so the column stays as wide as "CNCT " and "ZMBI ".
      Com_Printf("%4i ", cl->ping < 9999 ? cl->ping : 9999);
    }
    SV_PrintPadded(cl->name, 16);
    Com_Printf("%7i ", svs.time - cl->lastHeard);
    SV_PrintPadded(NET_AdrToString(cl->netchan.peer), 22);
    Com_Printf("%5i", cl->netchan.qport);
    Com_Printf(" %5i", cl->rate);
    Com_Printf("\n");
  }
  Com_Printf("\n");
}

void SV_Serverinfo_f() {
  Com_Printf("Server info settings:\n");
  Info_Print(Cvar_InfoString(CVF_SERVERINFO | CVF_SERVERINFO_NOREFRESH));
}

void SV_Systeminfo_f() {
  Com_Printf("System info settings:\n");
  Info_Print(Cvar_InfoString_Big(CVF_SYSTEMINFO));
}

void SV_DumpUser_f() {
  if (!SV_RequireMap()) return;
  if (Cmd_Argc() != 2) {
    Com_Printf("Usage: info <userid>\n");
    return;
  }
  const char *wanted = Cmd_Argv(1);
  for (int i = 0; i < sv_maxclients->integer; i++) {
    const client_slot_t *cl = &svs.clients[i];
    if (cl->state < CS_CONNECTED) continue;
    char cleaned[64];
    Y_strncpyz(cleaned, cl->name, sizeof(cleaned));
    Y_CleanStr(cleaned);
    // Skipped only if both the raw and the cleaned name differ, ignoring case. The first match in
    // slot order wins.
    if (Y_stricmp(cl->name, wanted) && Y_stricmp(cleaned, wanted)) continue;
    Com_Printf("userinfo\n");
    Com_Printf("--------\n");
    Info_Print(cl->userinfo);
    return;
  }
  Com_Printf("Player %s is not on the server\n", wanted);
}

void SV_FieldInfo_f() {
  MSG_PrioritiseEntitystateFields();
  MSG_PrioritisePlayerStateFields();
}

// ===========================================================================
// Talking to players and masters
// ===========================================================================
void SV_SendCmdToClient_f() {
  if (!SV_RequireMap()) return;
  if (Cmd_Argc() != 3) {
    Com_Printf("Usage: info <userid>\n");
    return;
  }
  const int clientNum = atoi(Cmd_Argv(1));
  if (clientNum < 0 || clientNum >= sv_maxclients->integer) {
    Com_Printf("Bad client slot: %i\n", clientNum);
    return;
  }
  // The text goes through "%s" so that percent signs in it are not read as formats.
  SV_SendServerCommand(&svs.clients[clientNum], "%s", Cmd_Argv(2));
}

void SV_ConSay_f() {
  if (!SV_RequireMap()) return;
  if (Cmd_Argc() < 2) return;

  char text[MAX_STRING_CHARS];
  Y_strncpyz(text, "console: ", sizeof(text));
  const char *said = Cmd_Args();
  if (*said == '"') {
    // Drop the opening quote and the text's last character.
    const int start = (int)strlen(text);
    Y_strcat(text, sizeof(text), said + 1);
    const int length = (int)strlen(text);
    // For "hi" in quotes, the prefix ends at 9, appending gives length 12, and cutting the last
    // character leaves "console: hi". The test protects the prefix when a lone quote was typed.
    if (length > start) text[length - 1] = 0;
  } else {
    Y_strcat(text, sizeof(text), said);
  }
  // A null client addresses everyone.
  SV_SendServerCommand(nullptr, "chat \"%s\"", text);
}

// Only marks the heartbeat as due. SV_DirectConnect and SV_DropClient also call it when the server
// gains its first client, fills up or empties.
void SV_Heartbeat_f() { svs.heartbeatDue = HEARTBEAT_NOW; }

void SV_GameCompleteStatus_f() { SV_MasterGameCompleteStatus(); }

// ===========================================================================
// Registration
// ===========================================================================
void SV_AddOperatorCommands() {
  static bool added;
  if (added) return;
  added = true;

  Cmd_AddCommand("heartbeat", SV_Heartbeat_f);
  Cmd_AddCommand("status", SV_Status_f);
  Cmd_AddCommand("serverinfo", SV_Serverinfo_f);
  Cmd_AddCommand("systeminfo", SV_Systeminfo_f);
  Cmd_AddCommand("dumpuser", SV_DumpUser_f);
  Cmd_AddCommand("sendcmd", SV_SendCmdToClient_f);
  Cmd_AddCommand("map_restart", SV_MapRestart_f);
  Cmd_AddCommand("fieldinfo", SV_FieldInfo_f);
  Cmd_AddCommand("sectorlist", SV_SectorList_f);
  Cmd_AddCommand("map", SV_Map_f);
  Cmd_AddCommand("gameCompleteStatus", SV_GameCompleteStatus_f);
  Cmd_AddCommand("devmap", SV_Map_f);
  Cmd_AddCommand("killserver", SV_KillServer_f);
  Cmd_AddCommand("restartserver", SV_RestartSerever_f);
  // Decided on the first call only, as the guard above stops later ones.
  if (com_dedicated->integer) Cmd_AddCommand("say", SV_ConSay_f);
}

// The commands stay registered; each checks for itself whether a map runs.
void SV_RemoveOperatorCommands() {}
