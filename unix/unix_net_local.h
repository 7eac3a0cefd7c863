// The socket layer's own state, shared between unix/unix_net.cpp and its
// tests: the two UDP descriptors, the interface table used for the local
// network test, and the host's own addresses from the host-name look-up.
#pragma once

#include <cstdint>

#include "core/y_shared.h"

constexpr int MAX_INTERFACES = 128;
constexpr int MAX_LOCAL_IPS = 16;

// An IPv4 interface: address and netmask, both in host byte order.
struct interface_entry_t {
  uint32_t address;
  uint32_t netmask;
};

// Entry 0 the main socket, entry 1 the extra socket; -1 when not open
// (descriptor 0 is a valid socket).
extern int ip_socket[2];

extern interface_entry_t netint[MAX_INTERFACES];
extern int num_interfaces;

extern byte localIP[MAX_LOCAL_IPS][4];  // network order
extern int numIP;

// Opens, configures and binds one UDP socket on the interface and port
// (-1 for any free port); returns the descriptor, or -1.
int NET_IPSocket(const char *interfaceText, int port);
void NET_OpenIP();
void NET_GetInterfaces();
void NET_GetLocalAddress();
