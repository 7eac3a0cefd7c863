// Stand-in for the tracker client until it is built.
#include "net/net.h"
#include "services/services.h"

// Gives the tracker, update and authorization hooks empty bodies, so callers can make these calls
// with nothing sent or stored; KR_catchServerCommand returns 0 for whatever text it is given,
// which reports the command as not taken.
void KR_Init() {}
void KR_ServerStart() {}
void KR_ServerStop() {}
void KR_Frame(int) {}
void KR_Map(const char *) {}
void KR_MapRestart() {}
void KR_MapEnd() {}
void KR_catchBotConnect(int) {}
int KR_catchServerCommand(int, const char *) { return 0; }
void KR_ClientConnect(client_slot_t *) {}
void KR_ClientName(client_slot_t *) {}
void KR_ClientDisconnect(client_slot_t *) {}
void KR_clientCommand(client_slot_t *, const char *) {}
void KR_catchChat(client_slot_t *, const char *) {}
void KR_clientCommandReply(net_address_t, const char *) {}
void SV_Update(net_address_t, const char *) {}
void SV_ClientAuthorize(net_address_t, const char *, const char *) {}
void SV_AuthInit() {}
