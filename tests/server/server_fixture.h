// Brings up the server's records for unit tests: the engine core, the
// hunk, the globals the engine start-up would set, the server's cvars and
// commands, and a client array of a chosen size without a map or a game
// module.
#pragma once

#include <string>

#include "server/game_api.h"
#include "server/server_local.h"
#include "test_env.h"

// Once per process: engine core, hunk, SV_Init.
void ServerTest_Init();

// A fresh client array of maxClients slots and a configstring table of
// empty texts; sv.state SERVER_RUNNING. ServerTest_End clears it again.
void ServerTest_Begin(int maxClients);
void ServerTest_End();

// The reliable commands queued for a slot and not yet acknowledged.
std::string ServerTest_PendingCommands(const client_slot_t *cl, const char *separator = "|");
