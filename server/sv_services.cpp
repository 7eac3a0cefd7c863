// The server's records as the tracker, authorization and self-update
// clients see them: slots by number, and the calls they make into the
// server.
#include "server/game_api.h"
#include "server/server_local.h"

// Thin accessors that index svs.clients directly with the caller's slot number and check no range,
// so callers must stay within 0 to SV_SlotCount() - 1; the count is 0 while the client array is
// null.
int SV_SlotCount() { return svs.clients ? sv_maxclients->integer : 0; }

int SV_SlotNumber(const client_slot_t *cl) { return SV_ClientNum(cl); }

int SV_SlotState(int slot) { return svs.clients[slot].state; }

const char *SV_SlotUserinfo(int slot) { return svs.clients[slot].userinfo; }

const char *SV_SlotName(int slot) { return svs.clients[slot].name; }

int SV_SlotPing(int slot) { return svs.clients[slot].ping; }

int SV_SlotProtocol(int slot) { return svs.clients[slot].protocol; }

bool SV_SlotIsBot(int slot) { return svs.clients[slot].netchan.peer.type == ADDRESS_BOT; }

net_address_t SV_SlotPeer(int slot) { return svs.clients[slot].netchan.peer; }

// Both outputs are zeroed first, so a caller reads 0 and 0 while the game has no client array.
void SV_SlotGameStats(int slot, int *score, int *stat) {
  *score = 0;
  *stat = 0;
  if (!sv.gameClients) return;
  const player_state_t &ps = SV_GameClientNum(slot)->ps;
  *score = ps.persistant[0];
  *stat = ps.stats[5];
}

void SV_SlotCommand(int slot, const char *text) {
  // A negative slot passes null instead of a record. The text goes through "%s", so a percent sign
  // in it is not taken as a format.
  SV_SendServerCommand(slot < 0 ? nullptr : &svs.clients[slot], "%s", text);
}

void SV_SlotExecute(int slot, const char *line) { SV_ExecuteClientCommand(&svs.clients[slot], line, 1, 0); }

void SV_SlotDrop(int slot, const char *reason) { SV_DropClient(&svs.clients[slot], reason); }

net_address_t *SV_AuthServerAddress() { return &svs.authServerAddress; }
