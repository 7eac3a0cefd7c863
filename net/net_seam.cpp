// Stand-in for the network layer until it is built: no sockets, an empty
// loopback, and a message buffer that only records its array.
#include <cstring>

#include "core/core.h"
#include "net/net.h"

void NET_Init() {}
void NET_Shutdown() {}
bool Sys_GetPacket(int, net_address_t *, msg_t *) { return false; }
void NET_Sleep(int msec) { Sys_Sleep(msec); }

void MSG_Init(msg_t *buf, byte *data, int length) {
  memset(buf, 0, sizeof(*buf));
  buf->data = data;
  buf->maxsize = length;
}

void MSG_InitOOB(msg_t *buf, byte *data, int length) {
  MSG_Init(buf, data, length);
  buf->oob = 1;
}

void Netchan_Init(int) {}
bool NET_GetLoopPacket(int, net_address_t *, msg_t *) { return false; }
