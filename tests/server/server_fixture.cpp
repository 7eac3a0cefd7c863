/*
 * Runs the engine and server start-up once per process, then gives each test a running server with
 * a fresh client array, and reads back the commands still waiting in a slot's ring.
 */
#include "server_fixture.h"

void ServerTest_Init() {
  static bool done = false;
  if (done) return;
  done = true;
  TestEnv_InitHunk(64);
  com_dedicated = Cvar_Get("dedicated", "1", CVF_READONLY);
  com_sv_running = Cvar_Get("sv_running", "0", CVF_READONLY);
  com_speeds = Cvar_Get("com_speeds", "0", 0);
  com_developer = Cvar_Get("developer", "0", 0);
  com_watchdog = Cvar_Get("com_watchdog", "60", CVF_ARCHIVE);
  SV_Init();
}

void ServerTest_Begin(int maxClients) {
  ServerTest_Init();
  SV_DefenceReset();
  Cvar_Set("sv_maxclients", va("%i", maxClients));
  SV_Startup();
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) sv.configstrings[i] = CopyString("");
  sv.state = SERVER_RUNNING;
}

void ServerTest_End() { SV_Shutdown("test over\n"); }

std::string ServerTest_PendingCommands(const client_slot_t *cl, const char *separator) {
  std::string out;
  // Ack 3 and sequence 5 give commands 4 and 5; equal counters give an empty string.
  for (int n = cl->serverCommandAck + 1; n <= cl->serverCommandSeq; n++) {
    if (!out.empty()) out += separator;
    out += cl->serverCommandRing[n & (MAX_RELIABLE_COMMANDS - 1)];
  }
  return out;
}
