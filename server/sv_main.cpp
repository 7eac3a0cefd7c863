// The server frame: fixed game ticks out of wall-clock time, configstrings
// that mirror cvar classes, pings, time-outs, client messages, heartbeats
// and the load figure that server browsers see.
#include "modules/modules.h"
#include "server/game_api.h"
#include "server/server_local.h"
#include "services/services.h"

// Longest idle wait without a map while the watchdog counts: the frame loop
// must come round to see its deadline even when no console line arrives.
static constexpr int IDLE_WATCHDOG_WAKE_MSEC = 100;

int SV_CheckPaused() {
  if (!Cvar_VariableIntegerValue("cl_paused")) return 0;
  int humans = 0;
  for (int i = 0; i < sv_maxclients->integer; i++) {
    const client_slot_t *cl = &svs.clients[i];
    if (cl->state >= CS_CONNECTED && !SV_IsBotPeer(cl)) humans++;
  }
  if (humans > 1) {
    if (Cvar_VariableIntegerValue("sv_paused")) Cvar_Set("sv_paused", "0");
    return 0;
  }
  if (!Cvar_VariableIntegerValue("sv_paused")) Cvar_Set("sv_paused", "1");
  return 1;
}

void SV_CalcPings() {
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_slot_t *cl = &svs.clients[i];
    if (cl->state != CS_ACTIVE || !cl->gameEntity) {
      cl->ping = PING_UNKNOWN;
      continue;
    }
    if (cl->gameEntity->serverFlags & SERVER_FLAG_BOT) {
      cl->ping = 0;
      continue;
    }
    int total = 0, count = 0;
    for (int j = 0; j < MAX_SNAPSHOT_FRAMES; j++) {
      const client_frame_t *frame = &cl->snapshotFrames[j];
      if (frame->ackTime <= 0) continue;
      count++;
      total += frame->ackTime - frame->sentTime;
    }
    if (!count) {
      cl->ping = PING_UNKNOWN;
    } else {
      cl->ping = total / count;
      if (cl->ping >= 1000) cl->ping = PING_UNKNOWN;
    }
    // The game module finds the measured ping in this word of the player state.
    if (sv.gameClients) SV_GameClientNum(i)->ps.gameWord976 = cl->ping;
  }
}

void SV_CheckTimeouts() {
  const int dropPoint = svs.time - 1000 * sv_timeout->integer;
  const int zombiePoint = svs.time - 1000 * sv_zombietime->integer;
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_slot_t *cl = &svs.clients[i];
    // A restart may have put the clock behind the last packet.
    if (cl->lastHeard > svs.time) cl->lastHeard = svs.time;

    if (cl->state == CS_ZOMBIE && cl->lastHeard < zombiePoint) {
      Com_DPrintf("Going from CS_ZOMBIE to CS_FREE for client %d\n", i);
      cl->state = CS_FREE;
      SV_Netchan_FreeQueue(cl);
      continue;
    }
    if (cl->state >= CS_CONNECTED && cl->lastHeard < dropPoint) {
      if (++cl->lateFrames > 5) {
        SV_DropClient(cl, "timed out");
        cl->state = CS_FREE;
        SV_Netchan_FreeQueue(cl);
      }
    } else {
      cl->lateFrames = 0;
    }
  }
}

// Keeps configstrings 0, 1 and 21 in line with the cvar classes they show.
static void SV_UpdateInfoConfigstrings() {
  if (cvar_modifiedFlags & CVF_SERVERINFO) {
    SV_SetConfigstring(CONFIGSTRING_SERVERINFO, Cvar_InfoString(CVF_SERVERINFO | CVF_SERVERINFO_NOREFRESH));
    cvar_modifiedFlags &= ~CVF_SERVERINFO;
  }
  if (cvar_modifiedFlags & CVF_SERVERINFO_NOREFRESH) {
    SV_SetConfigstringNoUpdate(CONFIGSTRING_SERVERINFO,
                               Cvar_InfoString(CVF_SERVERINFO | CVF_SERVERINFO_NOREFRESH));
    cvar_modifiedFlags &= ~CVF_SERVERINFO_NOREFRESH;
  }
  if (cvar_modifiedFlags & CVF_SYSTEMINFO) {
    SV_SetConfigstring(CONFIGSTRING_SYSTEMINFO, Cvar_InfoString_Big(CVF_SYSTEMINFO));
    cvar_modifiedFlags &= ~CVF_SYSTEMINFO;
  }
  if (cvar_modifiedFlags & CVF_MATCHINFO) {
    SV_SetConfigstring(CONFIGSTRING_MATCHINFO, Cvar_InfoString(CVF_MATCHINFO));
    cvar_modifiedFlags &= ~CVF_MATCHINFO;
  }
}

static void SV_UpdateLoad(int frameStart, int frameMsec) {
  if (!com_dedicated->integer) {
    svs.serverLoad = -1;
    return;
  }
  svs.loadBusyMsec += Sys_Milliseconds() - frameStart;
  if (++svs.loadFrames < LOAD_SAMPLE_FRAMES) return;

  svs.loadSamples[svs.loadSampleCount % LOAD_SAMPLE_COUNT] = svs.loadBusyMsec / LOAD_SAMPLE_FRAMES;
  svs.loadSampleCount++;
  if (svs.loadSampleCount > LOAD_SAMPLE_COUNT) {
    int sum = 0;
    for (int i = 0; i < LOAD_SAMPLE_COUNT; i++) sum += svs.loadSamples[i];
    svs.serverLoad = (int)((double)(sum / LOAD_SAMPLE_COUNT) / frameMsec * 100.0);
  }
  svs.loadBusyMsec = 0;
  svs.loadFrames = 0;
}

void SV_Frame(int msec) {
  // A capture still open here was left behind by an error that unwound a
  // remote-console command without shutting the map down.
  SV_EndRedirectOnError();

  if (sv_killserver->integer) {
    SV_Shutdown("Server was killed.\n");
    Cvar_Set("sv_killserver", "0");
    return;
  }

  if (!com_sv_running->integer) {
    // Without a map there is nothing to do until console input arrives; the
    // idle watchdog still needs the frame loop to come round.
    Sys_Sleep(com_dedicated->integer && com_watchdog && com_watchdog->integer ? IDLE_WATCHDOG_WAKE_MSEC : -1);
    return;
  }

  if (SV_CheckPaused()) return;

  const int frameStart = com_dedicated->integer ? Sys_Milliseconds() : 0;

  if (sv_fps->integer <= 0) Cvar_Set("sv_fps", "10");
  const int frameMsec = 1000 / sv_fps->integer;

  sv.residualMsec += msec;

  if (!com_dedicated->integer) {
    SV_BotFrame(svs.time + sv.residualMsec);
  } else if (sv.residualMsec < frameMsec) {
    NET_Sleep(frameMsec - sv.residualMsec);
    return;
  }

  // Reload the map before the clock or the snapshot ring counter wraps.
  const bool timeWraps = svs.time > SERVER_TIME_WRAP;
  if (timeWraps || svs.nextSnapshotEntities >= SNAPSHOT_ENTITY_WRAP - svs.numSnapshotEntities) {
    char mapname[MAX_GAME_PATH];
    Y_strncpyz(mapname, sv_mapname->text, sizeof(mapname));
    SV_Shutdown(timeWraps ? "Restarting server due to time wrapping"
                          : "Restarting server due to numSnapshotEntities wrapping");
    Cbuf_AddText(va("map %s\n", mapname));
    return;
  }

  if (sv.restartDue && svs.time >= sv.restartDue) {
    sv.restartDue = 0;
    Cbuf_AddText("map_restart 0\n");
    return;
  }

  SV_UpdateInfoConfigstrings();

  const int gameStart = com_speeds->integer ? Sys_Milliseconds() : 0;

  SV_CalcPings();

  if (com_dedicated->integer) SV_BotFrame(svs.time);

  while (sv.residualMsec >= frameMsec) {
    sv.residualMsec -= frameMsec;
    svs.time += frameMsec;
    VM_Call(gvm, GAMECALL_RUN_FRAME, svs.time);
  }

  if (com_speeds->integer) time_game = Sys_Milliseconds() - gameStart;

  SV_CheckTimeouts();
  SV_SendClientMessages();
  SV_MasterHeartbeat(HEARTBEAT_GAME);
  SV_UpdateLoad(frameStart, frameMsec);
  KR_Frame(msec);
}
