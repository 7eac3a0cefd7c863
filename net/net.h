// The network layer: addresses and UDP sockets, the bit-level message
// buffer with its Huffman coding, delta coding, the network channel and the
// in-process loopback.
#pragma once

#include "core/y_shared.h"

enum net_address_type_t {
  ADDRESS_BOT = 0,
  ADDRESS_BAD = 1,
  ADDRESS_LOOPBACK = 2,
  ADDRESS_BROADCAST = 3,
  ADDRESS_IP = 4,
  ADDRESS_IPX = 5,
  ADDRESS_BROADCAST_IPX = 6,
};

struct net_address_t {
  int type;  // net_address_type_t
  byte ip[4];
  byte ipx[10];
  unsigned short port;  // network byte order
  int socketOrigin;     // 0 main socket, 1 extra socket
};
static_assert(sizeof(net_address_t) == 24, "net_address_t is a 24-byte record");

enum net_source_t { NS_CLIENT = 0, NS_SERVER = 1 };

struct msg_t {
  int overflowAllowed;
  int overflowed;
  int oob;  // 1 byte mode, 0 bit mode
  byte *data;
  int maxsize;
  int size;
  int bitsRequested;
  int readPos;
  int bitPos;
};

// Sockets
void NET_Init();
void NET_Shutdown();
bool Sys_GetPacket(int socketIndex, net_address_t *net_from, msg_t *net_message);
void NET_Sleep(int msec);

// Message buffer
void MSG_Init(msg_t *buf, byte *data, int length);
void MSG_InitOOB(msg_t *buf, byte *data, int length);

// Network channel and loopback
void Netchan_Init(int qport);
bool NET_GetLoopPacket(int sock, net_address_t *net_from, msg_t *net_message);
