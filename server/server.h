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
