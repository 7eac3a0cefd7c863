// The tracker, authorization and self-update clients.
#pragma once

struct net_address_t;

void KR_Init();
void KR_ServerStart();
void KR_ServerStop();
void KR_Frame(int msec);

// Game events of the server's game module and bot slots.
void KR_Map(const char *mapName);
void KR_MapRestart();
void KR_MapEnd();
void KR_catchBotConnect(int clientNum);
// Non-zero when the tracker takes the game's reliable command text itself.
int KR_catchServerCommand(int clientNum, const char *text);

// A client's connect, name change and disconnect; its "kr_" commands and,
// while sv_chatRelay is 1, its chat.
struct client_slot_t;
void KR_ClientConnect(client_slot_t *cl);
void KR_ClientName(client_slot_t *cl);
void KR_ClientDisconnect(client_slot_t *cl);
void KR_clientCommand(client_slot_t *cl, const char *text);
void KR_catchChat(client_slot_t *cl, const char *text);

// Connectionless answers of the outside services: the sender and the whole
// text line (the authorization answer: its verb and client number words).
void KR_clientCommandReply(net_address_t from, const char *line);
void SV_Update(net_address_t from, const char *line);
void SV_ClientAuthorize(net_address_t from, const char *verb, const char *clientText);
// Resolves the authorization service's address into svs.authServerAddress.
void SV_AuthInit();
