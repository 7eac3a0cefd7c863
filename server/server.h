// The game server: start-up, map spawn and frame, clients, snapshots,
// connectionless requests and the game module's system calls.
#pragma once

#include "core/y_shared.h"

struct net_address_t;
struct msg_t;

void SV_Init();
void SV_Shutdown(const char *finalmsg);
void SV_Frame(int msec);
void SV_PacketEvent(net_address_t from, msg_t *msg);
bool SV_GameCommand();
void SV_ShutdownGameProgs();

// ===========================================================================
// For the tracker, authorization and self-update clients (services/)
// ===========================================================================
// Compared by order: "at least connected" is >= CS_CONNECTED.
enum client_state_t {
  CS_FREE = 0,       // slot free
  CS_ZOMBIE = 1,     // dropped; kept so that late packets of the old connection are absorbed
  CS_CONNECTED = 2,  // connect accepted, no gamestate yet
  CS_PRIMED = 3,     // gamestate sent, waiting for the first move
  CS_ACTIVE = 4,     // in the world
};

// Slots are named by number. SV_SlotCount is sv_maxclients while the client
// array exists, else 0; every other call takes a number below it.
struct client_slot_t;
int SV_SlotCount();
int SV_SlotNumber(const client_slot_t *cl);
int SV_SlotState(int slot);
const char *SV_SlotUserinfo(int slot);
const char *SV_SlotName(int slot);  // the stored name
int SV_SlotPing(int slot);
int SV_SlotProtocol(int slot);      // from the connect userinfo; 0 for bots
bool SV_SlotIsBot(int slot);        // the channel's peer is a bot address
net_address_t SV_SlotPeer(int slot);
// The game client's score (persistant[0]) and stats[5]; 0 and 0 while no
// game module declared its clients.
void SV_SlotGameStats(int slot, int *score, int *stat);
// Queues a reliable server command holding text (slot -1: every player).
void SV_SlotCommand(int slot, const char *text);
// Runs a client command line for the slot as if the client had sent it,
// the game module allowed.
void SV_SlotExecute(int slot, const char *line);
void SV_SlotDrop(int slot, const char *reason);
// The authorization service's address, kept in svs.
net_address_t *SV_AuthServerAddress();
