// UDP over IPv4: the main and the extra socket, addresses and their text
// forms, comparisons, local network detection, and the wait on the sockets.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "net/net.h"
#include "unix/unix_net_local.h"

int ip_socket[2] = {-1, -1};

interface_entry_t netint[MAX_INTERFACES];
int num_interfaces;

byte localIP[MAX_LOCAL_IPS][4];
int numIP;

static cvar_record_t *noudp;

// The interface list is asked for in buffers growing by this step; the
// growth stops well before it could exhaust memory.
constexpr int IFCONF_STEP = 4096;
constexpr int IFCONF_LIMIT = 1024 * 1024;

// ===========================================================================
// Conversions between the record and the socket address
// ===========================================================================
static void NetadrToSockadr(const net_address_t *a, sockaddr_in *s) {
  memset(s, 0, sizeof(*s));
  if (a->type == ADDRESS_BROADCAST) {
    s->sin_family = AF_INET;
    s->sin_port = a->port;
    s->sin_addr.s_addr = INADDR_BROADCAST;
  } else if (a->type == ADDRESS_IP) {
    s->sin_family = AF_INET;
    memcpy(&s->sin_addr.s_addr, a->ip, 4);
    s->sin_port = a->port;
  }
}

static void SockadrToNetadr(const sockaddr_in *s, net_address_t *a) {
  a->type = ADDRESS_IP;
  memcpy(a->ip, &s->sin_addr.s_addr, 4);
  a->port = s->sin_port;
}

// A dotted number when the text starts with a digit, else a host-name
// look-up (first address). The port is left at 0.
static bool Sys_StringToSockaddr(const char *s, sockaddr_in *sadr) {
  memset(sadr, 0, sizeof(*sadr));
  sadr->sin_family = AF_INET;
  sadr->sin_port = 0;
  if (s[0] >= '0' && s[0] <= '9') {
    sadr->sin_addr.s_addr = inet_addr(s);
    return true;
  }
  const hostent *h = gethostbyname(s);
  if (!h || h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list || !h->h_addr_list[0]) {
    return false;
  }
  memcpy(&sadr->sin_addr.s_addr, h->h_addr_list[0], 4);
  return true;
}

bool Sys_StringToAdr(const char *s, net_address_t *a) {
  sockaddr_in sadr;
  if (!Sys_StringToSockaddr(s, &sadr)) return false;
  SockadrToNetadr(&sadr, a);
  return true;
}

// ===========================================================================
// Text forms
// ===========================================================================
bool NET_StringToAdr(const char *s, net_address_t *a) {
  if (!strcmp(s, "localhost")) {
    memset(a, 0, sizeof(*a));
    a->type = ADDRESS_LOOPBACK;
    return true;
  }

  char base[1024];
  Y_strncpyz(base, s, sizeof(base));
  char *port = strchr(base, ':');
  if (port) *port++ = 0;

  static const byte broadcast[4] = {255, 255, 255, 255};
  if (!Sys_StringToAdr(base, a) || !memcmp(a->ip, broadcast, 4)) {
    a->type = ADDRESS_BAD;
    return false;
  }
  if (port) {
    a->port = htons(static_cast<unsigned short>(strtol(port, nullptr, 10) & 0xffff));
  } else {
    a->port = htons(DEFAULT_SERVER_PORT);
  }
  return true;
}

const char *NET_AdrToString(net_address_t a) {
  static char s[64];
  if (a.type == ADDRESS_LOOPBACK) {
    Com_sprintf(s, sizeof(s), "loopback");
  } else if (a.type == ADDRESS_BOT) {
    Com_sprintf(s, sizeof(s), "bot");
  } else if (a.type == ADDRESS_IP) {
    Com_sprintf(s, sizeof(s), "%i.%i.%i.%i:%hu", a.ip[0], a.ip[1], a.ip[2], a.ip[3], ntohs(a.port));
  } else {
    Com_sprintf(s, sizeof(s), "%02x%02x%02x%02x.%02x%02x%02x%02x%02x%02x:%hu", a.ipx[0], a.ipx[1],
                a.ipx[2], a.ipx[3], a.ipx[4], a.ipx[5], a.ipx[6], a.ipx[7], a.ipx[8], a.ipx[9],
                ntohs(a.port));
  }
  return s;
}

const char *NET_BaseAdrToString(net_address_t a) {
  static char s[64];
  Com_sprintf(s, sizeof(s), "%i.%i.%i.%i", a.ip[0], a.ip[1], a.ip[2], a.ip[3]);
  return s;
}

static bool IsHexDigits(const char *s, int count) {
  for (int i = 0; i < count; i++) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool NET_IsIPXAddress(const char *s) {
  if (strlen(s) <= 20) return false;
  if (!IsHexDigits(s, 8) || s[8] != '.' || !IsHexDigits(s + 9, 12)) return false;
  const char *rest = s + 21;
  if (!*rest) return true;
  if (*rest++ != ':') return false;
  for (; *rest; rest++) {
    if (*rest < '0' || *rest > '9') return false;
  }
  return true;
}

// ===========================================================================
// Comparisons
// ===========================================================================
bool NET_CompareBaseAdr(net_address_t a, net_address_t b) {
  if (a.type != b.type) return false;
  if (a.type == ADDRESS_LOOPBACK) return true;
  if (a.type == ADDRESS_IP) return !memcmp(a.ip, b.ip, 4);
  if (a.type == ADDRESS_IPX) return !memcmp(a.ipx, b.ipx, 10);
  Com_Printf("NET_CompareBaseAdr: bad address type\n");
  return false;
}

bool NET_CompareAdr(net_address_t a, net_address_t b) {
  if (a.type != b.type) return false;
  if (a.type == ADDRESS_LOOPBACK) return true;
  if (a.type == ADDRESS_IP) return !memcmp(a.ip, b.ip, 4) && a.port == b.port;
  if (a.type == ADDRESS_IPX) return !memcmp(a.ipx, b.ipx, 10) && a.port == b.port;
  Com_Printf("NET_CompareAdr: bad address type\n");
  return false;
}

bool NET_IsLocalAddress(net_address_t a) { return a.type == ADDRESS_LOOPBACK; }

// ===========================================================================
// Local network
// ===========================================================================
static bool AnyLocalIP(bool (*match)(const byte *local, const byte *b), const byte *b) {
  for (int i = 0; i < numIP && i < MAX_LOCAL_IPS; i++) {
    if (match(localIP[i], b)) return true;
  }
  return false;
}

bool Sys_IsLANAddress(net_address_t a) {
  if (a.type == ADDRESS_LOOPBACK || a.type == ADDRESS_IPX) return true;
  if (a.type != ADDRESS_IP) return false;

  if (num_interfaces) {
    const uint32_t ip = (uint32_t)a.ip[0] << 24 | (uint32_t)a.ip[1] << 16 | (uint32_t)a.ip[2] << 8 | a.ip[3];
    for (int i = 0; i < num_interfaces && i < MAX_INTERFACES; i++) {
      if (((ip ^ netint[i].address) & netint[i].netmask) == 0) return true;
    }
    return false;
  }

  // No interface table: judge by the address classes of the host's own
  // addresses.
  const byte *b = a.ip;
  if (b[0] == 127 && b[1] == 0 && b[2] == 0 && b[3] == 1) return true;
  if (b[0] < 128) {
    return AnyLocalIP([](const byte *l, const byte *b) { return l[0] == b[0]; }, b);
  }
  if (b[0] < 192) {
    if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) {
      return AnyLocalIP(
          [](const byte *l, const byte *b) { return l[0] == 172 && (l[1] == b[1] || (l[1] >= 16 && l[1] <= 31)); },
          b);
    }
    return AnyLocalIP([](const byte *l, const byte *b) { return l[0] == b[0] && l[1] == b[1]; }, b);
  }
  if (b[0] == 192 && b[1] == 168) {
    return AnyLocalIP([](const byte *l, const byte *) { return l[0] == 192 && l[1] == 168; }, b);
  }
  return AnyLocalIP([](const byte *l, const byte *b) { return l[0] == b[0] && l[1] == b[1] && l[2] == b[2]; },
                    b);
}

void NET_GetInterfaces() {
  num_interfaces = 0;
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  if (probe == -1) return;

  // Ask with ever larger buffers until two answers agree on the length, so
  // that the list is known to be whole.
  int size = IFCONF_STEP;
  int lastlen = 0;
  char *buf = nullptr;
  ifconf ifc;
  for (;;) {
    buf = static_cast<char *>(malloc(size));
    if (!buf) {
      close(probe);
      Com_Error(ERROR_FATAL, "NET_GetInterfaces: Couldn't malloc( %d )", size);
    }
    memset(buf, 0, size);
    ifc.ifc_len = size;
    ifc.ifc_buf = buf;
    if (ioctl(probe, SIOCGIFCONF, &ifc) < 0) {
      const int err = errno;
      if (err != EINVAL || lastlen != 0 || size >= IFCONF_LIMIT) {
        Com_Printf("NET_GetInterfaces: SIOCGIFCONF error - %d\n", err);
        free(buf);
        close(probe);
        return;
      }
    } else {
      if (ifc.ifc_len == lastlen || size >= IFCONF_LIMIT) break;
      lastlen = ifc.ifc_len;
    }
    size += IFCONF_STEP;
    free(buf);
  }

  const int count = ifc.ifc_len / (int)sizeof(ifreq);
  for (int i = 0; i < count; i++) {
    ifreq record;
    memcpy(&record, buf + i * sizeof(ifreq), sizeof(record));
    char name[IFNAMSIZ + 1];
    memcpy(name, record.ifr_name, IFNAMSIZ);
    name[IFNAMSIZ] = 0;

    ifreq req = record;
    int result = ioctl(probe, SIOCGIFADDR, &req);
    if (result < 0) {
      Com_Printf("NET_GetInterfaces: SIOCGIFADDR %s error - %d\n", name, result);
      break;
    }
    sockaddr_in sin;
    memcpy(&sin, &req.ifr_addr, sizeof(sin));
    const uint32_t address = ntohl(sin.sin_addr.s_addr);

    req = record;
    result = ioctl(probe, SIOCGIFNETMASK, &req);
    if (result < 0) {
      Com_Printf("NET_GetInterfaces: SIOCGIFNETMASK %s error - %d\n", name, result);
      break;
    }
    memcpy(&sin, &req.ifr_netmask, sizeof(sin));
    const uint32_t netmask = ntohl(sin.sin_addr.s_addr);
    if (!netmask) continue;

    netint[num_interfaces].address = address;
    netint[num_interfaces].netmask = netmask;
    num_interfaces++;
    if (num_interfaces > MAX_INTERFACES - 1) {
      Com_Printf("NET_GetInterfaces: MAX_INTERFACES(%d) hit.\n", MAX_INTERFACES);
      break;
    }
  }
  free(buf);
  close(probe);
}

void NET_GetLocalAddress() {
  char hostname[256];
  if (gethostname(hostname, sizeof(hostname)) == -1) return;
  hostname[sizeof(hostname) - 1] = 0;
  const hostent *h = gethostbyname(hostname);
  if (!h) return;

  Com_Printf("Hostname: %s\n", h->h_name);
  for (char **alias = h->h_aliases; alias && *alias; alias++) Com_Printf("Alias: %s\n", *alias);
  if (h->h_addrtype != AF_INET || h->h_length != 4) return;

  numIP = 0;
  while (numIP < MAX_LOCAL_IPS && h->h_addr_list && h->h_addr_list[numIP]) {
    memcpy(localIP[numIP], h->h_addr_list[numIP], 4);
    numIP++;
  }
  for (int i = 0; i < numIP; i++) {
    Com_Printf("IP: %i.%i.%i.%i\n", localIP[i][0], localIP[i][1], localIP[i][2], localIP[i][3]);
  }
}

void Sys_ShowIP() {
  if (num_interfaces) {
    for (int i = 0; i < num_interfaces; i++) {
      const uint32_t a = netint[i].address, m = netint[i].netmask;
      Com_Printf("IP: %i.%i.%i.%i / %i.%i.%i.%i\n", (int)(a >> 24), (int)(a >> 16 & 255), (int)(a >> 8 & 255),
                 (int)(a & 255), (int)(m >> 24), (int)(m >> 16 & 255), (int)(m >> 8 & 255), (int)(m & 255));
    }
  } else {
    for (int i = 0; i < numIP; i++) {
      Com_Printf("IP: %i.%i.%i.%i\n", localIP[i][0], localIP[i][1], localIP[i][2], localIP[i][3]);
    }
  }
}

// ===========================================================================
// Sockets
// ===========================================================================
int NET_IPSocket(const char *net_interface, int port) {
  const bool named = net_interface && *net_interface;
  if (named) {
    Com_Printf("Opening IP socket: %s:%i\n", net_interface, port);
  } else {
    Com_Printf("Opening IP socket: localhost:%i\n", port);
  }

  const int sock = socket(PF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (sock == -1) {
    Com_Printf("ERROR: UDP_OpenSocket: socket: %s", strerror(errno));
    return -1;
  }
  int on = 1;
  if (ioctl(sock, FIONBIO, &on) == -1) {
    Com_Printf("ERROR: UDP_OpenSocket: ioctl FIONBIO:%s\n", strerror(errno));
    close(sock);
    return -1;
  }
  on = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == -1) {
    Com_Printf("ERROR: UDP_OpenSocket: setsockopt SO_BROADCAST:%s\n", strerror(errno));
    close(sock);
    return -1;
  }

  sockaddr_in address;
  memset(&address, 0, sizeof(address));
  // A name that does not resolve leaves the address at "any".
  if (named && Y_stricmp(net_interface, "localhost")) Sys_StringToSockaddr(net_interface, &address);
  address.sin_family = AF_INET;
  address.sin_port = port == -1 ? 0 : htons(static_cast<unsigned short>(port));

  if (bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == -1) {
    Com_Printf("ERROR: UDP_OpenSocket: bind: %s\n", strerror(errno));
    close(sock);
    return -1;
  }

  NET_GetInterfaces();
  return sock;
}

// Opens a socket on the first free port of ten from `first`; returns the
// port bound, or -1.
static int NET_OpenOnFreePort(const char *net_interface, int first, int *sock) {
  for (int i = 0; i < 10; i++) {
    *sock = NET_IPSocket(net_interface, first + i);
    if (*sock != -1) return first + i;
  }
  return -1;
}

static void NET_DropReceived();

void NET_OpenIP() {
  NET_DropReceived();
  const cvar_record_t *ip = Cvar_Get("net_ip", "localhost", CVF_LATCH);
  const int port = Cvar_Get("net_port", va("%i", DEFAULT_SERVER_PORT), CVF_LATCH)->integer;
  const int portExtra = Cvar_Get("net_port_extra", va("%i", 0), CVF_LATCH)->integer;
  Com_Printf("[NET_OpenIP] net_port is %d, will try to bind socket!\n", port);
  Com_Printf("[NET_OpenIP] net_port_extra is %d, will try to bind socket!\n", portExtra);

  const int bound = NET_OpenOnFreePort(ip->text, port, &ip_socket[0]);
  if (bound == -1) {
    Com_Printf("Couldn't allocate IP port");
    return;
  }
  Cvar_SetValue("net_port", static_cast<float>(bound));
  NET_GetLocalAddress();

  if (!portExtra) return;
  const int boundExtra = NET_OpenOnFreePort(ip->text, portExtra, &ip_socket[1]);
  if (boundExtra == -1) {
    Com_Printf("Couldn't allocate IP port");
    return;
  }
  Cvar_SetValue("net_port_extra", static_cast<float>(boundExtra));
  NET_GetLocalAddress();
}

void NET_Init() {
  noudp = Cvar_Get("net_noudp", "0", 0);
  if (noudp->value != 0.0f) return;
  NET_OpenIP();
}

void NET_Shutdown() {
  Sys_FlushSends();
  NET_DropReceived();
  for (int &sock : ip_socket) {
    if (sock != -1) {
      close(sock);
      sock = -1;
    }
  }
}

// Datagrams are read from a socket in batches by one recvmmsg into a small
// ring and handed out one per call in arrival order; the next read is made
// only when the ring is empty, so a caller sees the same datagrams, sizes,
// senders and errors in the same order as with one read per datagram, at a
// fraction of the system calls. The ring belongs to the descriptor it was
// filled from: a socket closed or replaced drops what it still held.
constexpr int RECEIVE_BATCH = 32;
constexpr int RECEIVE_SLOT = MAX_MESSAGE_LENGTH;

struct receive_ring_t {
  int fd = -1;    // the descriptor the datagrams were read from
  int count = 0;  // datagrams read by the last batch
  int next = 0;   // the next one to hand out
  mmsghdr headers[RECEIVE_BATCH];
  iovec vectors[RECEIVE_BATCH];
  sockaddr_in from[RECEIVE_BATCH];
  byte data[RECEIVE_BATCH][RECEIVE_SLOT];
};

static receive_ring_t receiveRing[2];

// Forgets the datagrams read ahead (the sockets are closed or replaced).
static void NET_DropReceived() {
  for (receive_ring_t &ring : receiveRing) {
    ring.fd = -1;
    ring.count = 0;
    ring.next = 0;
  }
}

static bool RingPending(int socketIndex) {
  const receive_ring_t &ring = receiveRing[socketIndex];
  return ring.next < ring.count && ring.fd == ip_socket[socketIndex] && ring.fd != -1;
}

// Reads up to a batch; returns what recvmmsg returned (-1 with errno set).
static int RingFill(receive_ring_t *ring, int sock) {
  ring->fd = sock;
  ring->count = 0;
  ring->next = 0;
  for (int i = 0; i < RECEIVE_BATCH; i++) {
    ring->vectors[i].iov_base = ring->data[i];
    ring->vectors[i].iov_len = RECEIVE_SLOT;
    msghdr &h = ring->headers[i].msg_hdr;
    memset(&h, 0, sizeof(h));
    memset(&ring->from[i], 0, sizeof(ring->from[i]));
    h.msg_name = &ring->from[i];
    h.msg_namelen = sizeof(ring->from[i]);
    h.msg_iov = &ring->vectors[i];
    h.msg_iovlen = 1;
    ring->headers[i].msg_len = 0;
  }
  // The first datagram is waited for as a single read would wait for it
  // (not at all on the server's non-blocking sockets); the rest of the
  // batch is only what is already there.
  const int n = recvmmsg(sock, ring->headers, RECEIVE_BATCH, MSG_WAITFORONE, nullptr);
  if (n > 0) ring->count = n;
  return n;
}

bool Sys_GetPacket(net_address_t *net_from, msg_t *net_message, int socketIndex) {
  memset(net_from, 0, sizeof(*net_from));
  net_from->socketOrigin = socketIndex == 1 ? 1 : 0;
  if (socketIndex < 0 || socketIndex > 1) return false;
  const int sock = ip_socket[socketIndex];
  if (sock == -1) return false;

  sockaddr_in from;
  memset(&from, 0, sizeof(from));
  const int maxsize = net_message->maxsize > 0 ? net_message->maxsize : 0;
  net_message->readPos = 0;
  receive_ring_t *ring = &receiveRing[socketIndex];
  ssize_t ret;
  const byte *data = nullptr;
  if (RingPending(socketIndex)) {
    const int i = ring->next++;
    from = ring->from[i];
    ret = ring->headers[i].msg_len;
    data = ring->data[i];
  } else if (maxsize > RECEIVE_SLOT) {
    // A buffer larger than a ring slot is read into directly.
    ring->fd = -1;
    socklen_t fromlen = sizeof(from);
    ret = recvfrom(sock, net_message->data, maxsize, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
  } else {
    const int n = RingFill(ring, sock);
    if (n == 0) return false;
    ret = -1;
    if (n > 0) {
      ring->next = 1;
      from = ring->from[0];
      ret = ring->headers[0].msg_len;
      data = ring->data[0];
    }
  }
  SockadrToNetadr(&from, net_from);

  if (ret == -1) {
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == ECONNREFUSED) return false;
    Com_Printf("NET_GetPacket: %s from %s\n", strerror(err), NET_AdrToString(*net_from));
    return false;
  }
  // A datagram that fills the buffer may have been cut: it is refused. A
  // ring slot is at least as large as the buffer, so a datagram is refused
  // exactly when it would have filled the buffer.
  if (ret >= maxsize) {
    Com_Printf("Oversize packet from %s\n", NET_AdrToString(*net_from));
    return false;
  }
  if (data) memcpy(net_message->data, data, static_cast<size_t>(ret));
  net_message->size = static_cast<int>(ret);
  return true;
}

// The server's send pass collects its datagrams and sends them with one
// sendmmsg per run of datagrams for the same socket, in the order they were
// handed over. Everything that could show the difference sends what waits
// first: anything printed (the console, the log, a remote-console reply),
// an error, a send that does not fit the batch, a socket closing. A failed
// datagram prints the same line as a single send, where a single send
// would have printed it: after the datagrams before it are out and before
// anything after it, the datagrams that follow going out after the line.
constexpr int SEND_BATCH = 64;
constexpr int SEND_SLOT = 1500;  // longer datagrams go out on their own

struct send_batch_t {
  bool open = false;
  int count = 0;  // datagrams waiting
  int next = 0;   // the first one not sent yet
  int sock[SEND_BATCH];
  net_address_t to[SEND_BATCH];
  mmsghdr headers[SEND_BATCH];
  iovec vectors[SEND_BATCH];
  sockaddr_in addresses[SEND_BATCH];
  byte data[SEND_BATCH][SEND_SLOT];
};

static send_batch_t sendBatch;

// The line a failed datagram prints, batched or sent alone.
static void NET_ReportSendError(int error, net_address_t to) {
  Com_Printf("NET_SendPacket ERROR: %s to %s\n", strerror(error), NET_AdrToString(to));
}

void Sys_BeginSendBatch() { sendBatch.open = true; }

void Sys_EndSendBatch() {
  sendBatch.open = false;
  Sys_FlushSends();
}

void Sys_FlushSends() {
  send_batch_t &b = sendBatch;
  // An error line printed here flushes again (the print hook): that call
  // goes on from the next datagram, so each waiting datagram leaves once.
  while (b.next < b.count) {
    const int first = b.next;
    int run = 1;
    while (first + run < b.count && b.sock[first + run] == b.sock[first]) run++;
    const int sent = sendmmsg(b.sock[first], b.headers + first, (unsigned)run, 0);
    if (sent > 0) {
      b.next += sent;
      continue;
    }
    // The first of the run failed: sendmmsg reports the error of the first
    // datagram it could not send when it sent none.
    const int error = errno;
    b.next = first + 1;
    NET_ReportSendError(error, b.to[first]);
  }
  b.count = 0;
  b.next = 0;
}

void Sys_SendPacket(int length, const void *data, net_address_t to) {
  if (length < 0) length = 0;
  if (to.socketOrigin == 1 && ip_socket[1] == -1) {
    Sys_FlushSends();
    printf("^1[ERROR] ^7Packet is send off-socket [%d]!\n", 1);
    printf("---- Packet details ----\nIP:%s\nPacket:%.*s\n=== Please forward this message to the OV 3.00 "
           "developers ===\n",
           NET_AdrToString(to), length, static_cast<const char *>(data));
    fflush(stdout);
    return;
  }
  int origin = to.socketOrigin;
  if (static_cast<unsigned>(origin) > 1) {
    Sys_FlushSends();
    printf("^1[ERROR] ^7socketOrigin out of range [%d]!", 0);
    fflush(stdout);
    origin = 0;
  }

  int sock;
  switch (to.type) {
    case ADDRESS_BROADCAST:
    case ADDRESS_IP:
      sock = ip_socket[origin];
      break;
    case ADDRESS_IPX:
    case ADDRESS_BROADCAST_IPX:
      return;
    default:
      Com_Error(ERROR_FATAL, "NET_SendPacket: bad address type");
  }
  if (sock == -1) return;

  send_batch_t &b = sendBatch;
  if (b.open && length <= SEND_SLOT) {
    if (b.count == SEND_BATCH) Sys_FlushSends();
    const int i = b.count++;
    b.sock[i] = sock;
    b.to[i] = to;
    NetadrToSockadr(&to, &b.addresses[i]);
    memcpy(b.data[i], data, (size_t)length);
    b.vectors[i].iov_base = b.data[i];
    b.vectors[i].iov_len = (size_t)length;
    memset(&b.headers[i], 0, sizeof(b.headers[i]));
    b.headers[i].msg_hdr.msg_name = &b.addresses[i];
    b.headers[i].msg_hdr.msg_namelen = sizeof(b.addresses[i]);
    b.headers[i].msg_hdr.msg_iov = &b.vectors[i];
    b.headers[i].msg_hdr.msg_iovlen = 1;
    return;
  }
  Sys_FlushSends();

  sockaddr_in addr;
  NetadrToSockadr(&to, &addr);
  if (sendto(sock, data, length, 0, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == -1) {
    NET_ReportSendError(errno, to);
  }
}

// The descriptors NET_Sleep watches; returns the highest, or -1.
static int NET_WaitSet(fd_set *fdset) {
  FD_ZERO(fdset);
  if (stdin_active) FD_SET(STDIN_FILENO, fdset);
  int highest = -1;
  for (const int sock : ip_socket) {
    if (sock < 0 || sock >= FD_SETSIZE) continue;
    FD_SET(sock, fdset);
    if (sock > highest) highest = sock;
  }
  return highest;
}

void NET_SleepUntilNextMillisecond() {
  fd_set fdset;
  const int highest = NET_WaitSet(&fdset);
  timeval now;
  gettimeofday(&now, nullptr);
  // Sys_Milliseconds moves on when the microseconds pass a multiple of 1000.
  timeval timeout;
  timeout.tv_sec = 0;
  timeout.tv_usec = 1000 - now.tv_usec % 1000;
  // Datagrams already read ahead are waiting as a readable socket would.
  if (RingPending(0) || RingPending(1)) return;
  select(highest + 1, &fdset, nullptr, nullptr, &timeout);
}

int NET_Sleep(int msec) {
  fd_set fdset;
  FD_ZERO(&fdset);
  if (stdin_active) FD_SET(STDIN_FILENO, &fdset);
  // The count covers the highest open socket; standard input (descriptor
  // 0) is watched only when some socket is open.
  int highest = -1;
  for (const int sock : ip_socket) {
    if (sock < 0 || sock >= FD_SETSIZE) continue;
    FD_SET(sock, &fdset);
    if (sock > highest) highest = sock;
  }
  timeval timeout;
  timeout.tv_sec = msec / 1000;
  timeout.tv_usec = (msec % 1000) * 1000;
  // Datagrams already read ahead count as a readable socket: no sleep.
  int waiting = 0;
  for (int i = 0; i < 2; i++) waiting += RingPending(i) ? 1 : 0;
  if (waiting) {
    timeout.tv_sec = 0;
    timeout.tv_usec = 0;
  }
  const int ready = select(highest + 1, &fdset, nullptr, nullptr, &timeout);
  if (!waiting) return ready;
  if (ready < 0) return waiting;
  int extra = 0;
  for (int i = 0; i < 2; i++) {
    if (RingPending(i) && (ip_socket[i] >= FD_SETSIZE || !FD_ISSET(ip_socket[i], &fdset))) extra++;
  }
  return ready + extra;
}
