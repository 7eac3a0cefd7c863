// Stand-in for the game server until it is built: no map ever runs, so the
// frame only waits for console input.
#include "core/core.h"
#include "net/net.h"
#include "server/server.h"

void SV_Init() {}
void SV_Shutdown(const char *) {}
void SV_Frame(int) { Sys_Sleep(-1); }
void SV_PacketEvent(net_address_t, msg_t *) {}
bool SV_GameCommand() { return false; }
void SV_ShutdownGameProgs() {}
