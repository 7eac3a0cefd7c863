// The UDP socket layer: opening the main and the extra socket on the first
// free port, receiving and sending through the socket a datagram came in
// on, oversize datagrams, the wait, address texts, comparisons and the
// local network test. Traffic stays on 127.0.0.1 and ports come from the
// system, never fixed ones.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/net.h"
#include "test_env.h"
#include "unix/unix_net_local.h"

namespace {

// A UDP socket of the test on 127.0.0.1.
struct test_socket_t {
  int fd = -1;
  test_socket_t() = default;
  test_socket_t(const test_socket_t &) = delete;
  test_socket_t &operator=(const test_socket_t &) = delete;
  test_socket_t(test_socket_t &&o) noexcept : fd(o.fd) { o.fd = -1; }
  ~test_socket_t() {
    if (fd != -1) close(fd);
  }

  bool Bind(int port) {
    if (fd == -1) fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Address(port);
    return bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  }
  int Port() const {
    sockaddr_in a;
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
  }
  void SendTo(int port, const std::string &data) const {
    sockaddr_in a = Address(port);
    ASSERT_EQ(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof(a)),
              (ssize_t)data.size());
  }
  // Waits up to timeoutMs for a datagram; returns false when none came.
  bool Receive(std::string *data, int *fromPort, int timeoutMs = 2000) const {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) return false;
    static char buf[65536];
    sockaddr_in from;
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 0) return false;
    data->assign(buf, n);
    *fromPort = ntohs(from.sin_port);
    return true;
  }
  static sockaddr_in Address(int port) {
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
};

// Finds `count` consecutive ports that are free on 127.0.0.1 and keeps them
// bound; the caller closes the ones the engine should get.
std::vector<test_socket_t> HoldFreePorts(int count) {
  for (int attempt = 0; attempt < 200; attempt++) {
    std::vector<test_socket_t> held(1);
    if (!held[0].Bind(0)) continue;
    const int first = held[0].Port();
    if (first + count > 65535) continue;
    bool all = true;
    for (int i = 1; i < count && all; i++) {
      held.emplace_back();
      all = held.back().Bind(first + i);
    }
    if (all) return held;
  }
  ADD_FAILURE() << "no block of " << count << " free ports";
  return {};
}

net_address_t IpAddress(int a, int b, int c, int d, int port = 0) {
  net_address_t r;
  memset(&r, 0, sizeof(r));
  r.type = ADDRESS_IP;
  r.ip[0] = a, r.ip[1] = b, r.ip[2] = c, r.ip[3] = d;
  r.port = htons(port);
  return r;
}

net_address_t TypedAddress(int type) {
  net_address_t r;
  memset(&r, 0, sizeof(r));
  r.type = type;
  return r;
}

struct receive_buffer_t {
  byte data[MAX_MESSAGE_LENGTH];
  msg_t msg;
  void Init(int maxsize) {
    memset(&msg, 0, sizeof(msg));
    msg.data = data;
    msg.maxsize = maxsize;
  }
};

class NetSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnv_Init();
    NET_Shutdown();
    Cvar_Set("net_noudp", "0");
    Cvar_Set("net_ip", "127.0.0.1");
    Cvar_Set("net_port_extra", "0");
    savedStdinActive = stdin_active;
    stdin_active = 0;
  }
  void TearDown() override {
    NET_Shutdown();
    stdin_active = savedStdinActive;
  }
  // Opens the sockets with the given first ports; returns what it printed.
  std::string Open(int port, int extra = 0) {
    Cvar_Set("net_port", va("%i", port));
    Cvar_Set("net_port_extra", va("%i", extra));
    return TestEnv_Capture([] { NET_Init(); });
  }
  // Opens the sockets with the main one on a port that was free a moment
  // ago; returns the port, or 0 when none was found or it did not open.
  int OpenOnAFreePort() {
    std::vector<test_socket_t> held = HoldFreePorts(1);
    if (held.empty()) return 0;
    const int port = held[0].Port();
    held.clear();
    Open(port);
    return ip_socket[0] != -1 ? port : 0;
  }
  int savedStdinActive = 0;
};

TEST_F(NetSockets, MainSocketTakesTheFirstFreeOfTenPorts) {
  std::vector<test_socket_t> held = HoldFreePorts(4);
  ASSERT_EQ(held.size(), 4u);
  const int first = held[0].Port();
  held.pop_back();  // first + 3 is left free
  std::string out = Open(first);

  EXPECT_NE(out.find(va("[NET_OpenIP] net_port is %d, will try to bind socket!\n", first)), std::string::npos);
  EXPECT_NE(out.find("[NET_OpenIP] net_port_extra is 0, will try to bind socket!\n"), std::string::npos);
  for (int i = 0; i < 4; i++) {
    EXPECT_NE(out.find(va("Opening IP socket: 127.0.0.1:%i\n", first + i)), std::string::npos) << i;
  }
  EXPECT_EQ(out.find(va("Opening IP socket: 127.0.0.1:%i\n", first + 4)), std::string::npos);
  EXPECT_NE(out.find("ERROR: UDP_OpenSocket: bind: "), std::string::npos);
  EXPECT_EQ(Cvar_VariableIntegerValue("net_port"), first + 3);
  EXPECT_NE(ip_socket[0], -1);
  EXPECT_EQ(ip_socket[1], -1);

  // A datagram to the bound port arrives on socket 0 with its sender.
  test_socket_t peer;
  ASSERT_TRUE(peer.Bind(0));
  peer.SendTo(first + 3, "hello");
  EXPECT_GT(NET_Sleep(2000), 0);
  static receive_buffer_t r;
  r.Init(MAX_MESSAGE_LENGTH);
  net_address_t from;
  ASSERT_TRUE(Sys_GetPacket(&from, &r.msg, 0));
  EXPECT_EQ(r.msg.size, 5);
  EXPECT_EQ(r.msg.readPos, 0);
  EXPECT_EQ(memcmp(r.data, "hello", 5), 0);
  EXPECT_STREQ(NET_AdrToString(from), va("127.0.0.1:%i", peer.Port()));
  EXPECT_EQ(from.socketOrigin, 0);
  // Nothing more waiting, and no extra socket to read.
  EXPECT_FALSE(Sys_GetPacket(&from, &r.msg, 0));
  EXPECT_FALSE(Sys_GetPacket(&from, &r.msg, 1));
  EXPECT_EQ(from.socketOrigin, 1);
}

TEST_F(NetSockets, NoSocketWhenAllTenPortsAreTaken) {
  std::vector<test_socket_t> held = HoldFreePorts(10);
  ASSERT_EQ(held.size(), 10u);
  const int first = held[0].Port();
  std::vector<test_socket_t> extraHeld = HoldFreePorts(1);
  ASSERT_EQ(extraHeld.size(), 1u);
  const int extra = extraHeld[0].Port();
  extraHeld.clear();
  std::string out = Open(first, extra);
  // The text has no line end; no extra socket is tried either.
  EXPECT_EQ(out.substr(out.size() - 25), "Couldn't allocate IP port");
  EXPECT_EQ(out.find(va("Opening IP socket: 127.0.0.1:%i\n", extra)), std::string::npos);
  EXPECT_EQ(ip_socket[0], -1);
  EXPECT_EQ(ip_socket[1], -1);
  EXPECT_EQ(Cvar_VariableIntegerValue("net_port"), first);

  // Sends do nothing, silently; the wait only passes the time.
  out = TestEnv_Capture([] { Sys_SendPacket(4, "ping", IpAddress(127, 0, 0, 1, 9)); });
  EXPECT_EQ(out, "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(NET_Sleep(30), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
}

TEST_F(NetSockets, NoUdpLeavesBothClosed) {
  Cvar_Set("net_noudp", "1");
  std::string out = Open(1, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(ip_socket[0], -1);
  EXPECT_EQ(ip_socket[1], -1);
}

// Replies leave by the socket the request came in on.
TEST_F(NetSockets, ExtraSocketAndSocketOrigin) {
  std::vector<test_socket_t> a = HoldFreePorts(1), b = HoldFreePorts(1);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  const int mainPort = a[0].Port(), extraPort = b[0].Port();
  a.clear();
  b.clear();
  std::string out = Open(mainPort, extraPort);
  EXPECT_NE(out.find(va("[NET_OpenIP] net_port_extra is %d, will try to bind socket!\n", extraPort)),
            std::string::npos);
  ASSERT_NE(ip_socket[0], -1);
  ASSERT_NE(ip_socket[1], -1);
  EXPECT_EQ(Cvar_VariableIntegerValue("net_port"), mainPort);
  EXPECT_EQ(Cvar_VariableIntegerValue("net_port_extra"), extraPort);

  test_socket_t peer;
  ASSERT_TRUE(peer.Bind(0));
  static receive_buffer_t r;
  struct row_t {
    int port;
    int socketIndex;
  };
  for (const row_t row : {row_t{extraPort, 1}, row_t{mainPort, 0}}) {
    SCOPED_TRACE(row.socketIndex);
    peer.SendTo(row.port, "query");
    ASSERT_GT(NET_Sleep(2000), 0);
    net_address_t from;
    r.Init(MAX_MESSAGE_LENGTH);
    EXPECT_FALSE(Sys_GetPacket(&from, &r.msg, 1 - row.socketIndex));
    r.Init(MAX_MESSAGE_LENGTH);
    ASSERT_TRUE(Sys_GetPacket(&from, &r.msg, row.socketIndex));
    EXPECT_EQ(from.socketOrigin, row.socketIndex);

    Sys_SendPacket(5, "reply", from);
    std::string got;
    int fromPort = 0;
    ASSERT_TRUE(peer.Receive(&got, &fromPort));
    EXPECT_EQ(got, "reply");
    EXPECT_EQ(fromPort, row.port);
  }
}

TEST_F(NetSockets, BadSocketOriginOnSend) {
  const int mainPort = OpenOnAFreePort();
  ASSERT_NE(mainPort, 0);
  test_socket_t peer;
  ASSERT_TRUE(peer.Bind(0));
  net_address_t to = IpAddress(127, 0, 0, 1, peer.Port());

  // The extra socket is not open: two lines on standard output, no datagram.
  to.socketOrigin = 1;
  testing::internal::CaptureStdout();
  Sys_SendPacket(9, "\xff\xff\xff\xffinfo\0zz", to);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string("^1[ERROR] ^7Packet is send off-socket [1]!\n---- Packet details ----\nIP:") +
                     va("127.0.0.1:%i", peer.Port()) +
                     "\nPacket:\xff\xff\xff\xffinfo\n=== Please forward this message to the OV 3.00 developers ===\n");
  std::string got;
  int fromPort;
  EXPECT_FALSE(peer.Receive(&got, &fromPort, 50));

  // Out of range: a note, and the main socket sends.
  for (int origin : {2, -1}) {
    to.socketOrigin = origin;
    testing::internal::CaptureStdout();
    Sys_SendPacket(2, "hi", to);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "^1[ERROR] ^7socketOrigin out of range [0]!");
    ASSERT_TRUE(peer.Receive(&got, &fromPort));
    EXPECT_EQ(got, "hi");
    EXPECT_EQ(fromPort, mainPort);
  }

  // IPX types send nothing; types that can never be sent are fatal.
  Sys_SendPacket(2, "hi", TypedAddress(ADDRESS_IPX));
  Sys_SendPacket(2, "hi", TypedAddress(ADDRESS_BROADCAST_IPX));
  EXPECT_FALSE(peer.Receive(&got, &fromPort, 50));
  EXPECT_EXIT(Sys_SendPacket(2, "hi", TypedAddress(ADDRESS_LOOPBACK)), ::testing::ExitedWithCode(1),
              "NET_SendPacket: bad address type");
}

// A send batch: the datagrams leave in the order they were handed over,
// byte for byte, also past the batch's capacity and with one too long for
// it; anything printed sends what waits first; a failed datagram prints
// its error line where a single send would have, before the lines printed
// after it, and the datagrams after it still leave.
TEST_F(NetSockets, BatchedSendsKeepTheirOrderAndErrorLines) {
  const int mainPort = OpenOnAFreePort();
  ASSERT_NE(mainPort, 0);
  test_socket_t peers[2];
  for (test_socket_t &p : peers) {
    ASSERT_TRUE(p.Bind(0));
    const int size = 1 << 20;
    setsockopt(p.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  // Datagram i goes to peer i % 2; 30 and 95 are longer than a batch slot;
  // 20 goes to port 0, which no datagram can be sent to.
  auto Payload = [](int i) {
    return std::string(i == 30 || i == 95 ? 1600 : 1 + i * 7 % 1400, (char)('a' + i % 26)) + std::to_string(i);
  };
  const int total = 150;
  const int mark = 60;  // a line is printed before datagram 60
  std::vector<std::string> got[2];
  auto DrainPeers = [&] {
    for (int k = 0; k < 2; k++) {
      std::string d;
      int fromPort;
      while (peers[k].Receive(&d, &fromPort, 0)) {
        EXPECT_EQ(fromPort, mainPort);
        got[k].push_back(d);
      }
    }
  };
  size_t beforeMark[2] = {0, 0};
  const std::string out = TestEnv_Capture([&] {
    Sys_BeginSendBatch();
    for (int i = 0; i < total; i++) {
      if (i == mark) {
        Com_Printf("line\n");
        DrainPeers();
        for (int k = 0; k < 2; k++) beforeMark[k] = got[k].size();
      }
      const std::string d = Payload(i);
      Sys_SendPacket((int)d.size(), d.data(), IpAddress(127, 0, 0, 1, i == 20 ? 0 : peers[i % 2].Port()));
    }
    Sys_EndSendBatch();
  });
  DrainPeers();
  // Every datagram sent before the line was out when it was printed.
  EXPECT_EQ(beforeMark[0], 29u);  // 20 went nowhere
  EXPECT_EQ(beforeMark[1], 30u);
  std::vector<std::string> want[2];
  for (int i = 0; i < total; i++) {
    if (i != 20) want[i % 2].push_back(Payload(i));
  }
  EXPECT_EQ(got[0], want[0]);
  EXPECT_EQ(got[1], want[1]);
  EXPECT_EQ(out, std::string("NET_SendPacket ERROR: ") + strerror(EINVAL) + " to 127.0.0.1:0\nline\n");

  // Outside a batch each datagram leaves at once.
  Sys_SendPacket(3, "one", IpAddress(127, 0, 0, 1, peers[0].Port()));
  std::string d;
  int fromPort;
  ASSERT_TRUE(peers[0].Receive(&d, &fromPort, 0));
  EXPECT_EQ(d, "one");
}

TEST_F(NetSockets, OversizeDatagramsAreDropped) {
  const int port = OpenOnAFreePort();
  ASSERT_NE(port, 0);
  test_socket_t peer;
  ASSERT_TRUE(peer.Bind(0));
  int sndbuf = 256 * 1024;
  setsockopt(peer.fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));

  struct row_t {
    int maxsize;
    int length;
    bool accepted;
  };
  const row_t rows[] = {
      {MAX_MESSAGE_LENGTH, MAX_MESSAGE_LENGTH - 1, true},
      {MAX_MESSAGE_LENGTH, MAX_MESSAGE_LENGTH, false},
      {MAX_MESSAGE_LENGTH, 40000, false},
      {64, 63, true},
      {64, 64, false},
      {64, 65, false},
      {64, 0, true},
  };
  // A guard after the buffer shows that nothing is written past it.
  static byte guarded[MAX_MESSAGE_LENGTH + 64];
  for (const row_t &row : rows) {
    SCOPED_TRACE(testing::Message() << row.maxsize << " / " << row.length);
    std::string data(row.length, 'x');
    peer.SendTo(port, data);
    ASSERT_GT(NET_Sleep(2000), 0);
    memset(guarded, 0x5A, sizeof(guarded));
    msg_t m;
    memset(&m, 0, sizeof(m));
    m.data = guarded;
    m.maxsize = row.maxsize;
    m.size = -7;
    net_address_t from;
    bool got = true;
    std::string out = TestEnv_Capture([&] { got = Sys_GetPacket(&from, &m, 0); });
    EXPECT_EQ(got, row.accepted);
    if (row.accepted) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(m.size, row.length);
    } else {
      EXPECT_EQ(out, va("Oversize packet from 127.0.0.1:%i\n", peer.Port()));
      EXPECT_EQ(m.size, -7);
    }
    for (int i = row.maxsize; i < (int)sizeof(guarded); i++) ASSERT_EQ(guarded[i], 0x5A) << i;
  }
}

// The socket is read in batches, but datagrams come out one per call in the
// order they arrived, across batch boundaries, with their own senders, and
// a datagram too large for the caller's buffer is refused in its place
// without disturbing the ones around it. An empty socket gives nothing,
// silently, and a datagram that arrives afterwards is read.
TEST_F(NetSockets, BatchedReadsKeepArrivalOrder) {
  const int port = OpenOnAFreePort();
  ASSERT_NE(port, 0);
  test_socket_t peers[3];
  for (test_socket_t &p : peers) ASSERT_TRUE(p.Bind(0));

  constexpr int MAXSIZE = 200;
  struct sent_t {
    int peer;
    std::string data;
  };
  std::vector<sent_t> sent;
  // More datagrams than two batches hold; every ninth is too large, one
  // fills the buffer exactly (refused too), some are empty.
  for (int i = 0; i < 75; i++) {
    int length = (i * 37) % 150;
    if (i % 9 == 4) length = 250;
    if (i == 31) length = MAXSIZE;
    if (i == 32) length = MAXSIZE - 1;
    sent.push_back({i % 3, std::string(length, (char)('a' + i % 26))});
    peers[i % 3].SendTo(port, sent.back().data);
  }

  static receive_buffer_t r;
  size_t next = 0;
  while (next < sent.size()) {
    SCOPED_TRACE(next);
    r.Init(MAXSIZE);
    net_address_t from;
    bool got = false;
    const std::string out = TestEnv_Capture([&] { got = Sys_GetPacket(&from, &r.msg, 0); });
    if (!got && out.empty()) {
      // Not yet arrived: wait for the socket.
      ASSERT_GT(NET_Sleep(2000), 0);
      continue;
    }
    const sent_t &s = sent[next++];
    const std::string sender = va("127.0.0.1:%i", peers[s.peer].Port());
    if ((int)s.data.size() >= MAXSIZE) {
      EXPECT_FALSE(got);
      EXPECT_EQ(out, "Oversize packet from " + sender + "\n");
      continue;
    }
    ASSERT_TRUE(got) << out;
    EXPECT_EQ(out, "");
    EXPECT_EQ(std::string((const char *)r.data, r.msg.size), s.data);
    EXPECT_EQ(r.msg.readPos, 0);
    EXPECT_STREQ(NET_AdrToString(from), sender.c_str());
    EXPECT_EQ(from.socketOrigin, 0);
  }

  // Drained: nothing and no message, also on a second try.
  for (int i = 0; i < 2; i++) {
    r.Init(MAXSIZE);
    net_address_t from;
    bool got = true;
    EXPECT_EQ(TestEnv_Capture([&] { got = Sys_GetPacket(&from, &r.msg, 0); }), "");
    EXPECT_FALSE(got);
  }
  peers[1].SendTo(port, "late");
  ASSERT_GT(NET_Sleep(2000), 0);
  r.Init(MAXSIZE);
  net_address_t from;
  ASSERT_TRUE(Sys_GetPacket(&from, &r.msg, 0));
  EXPECT_EQ(std::string((const char *)r.data, r.msg.size), "late");
  EXPECT_STREQ(NET_AdrToString(from), va("127.0.0.1:%i", peers[1].Port()));
}

// Datagrams read ahead belong to their socket: after the sockets are
// reopened (the new one may get the same descriptor number) or a socket is
// replaced, nothing of the old one comes out. While some are read ahead
// the wait returns at once, as it would for a readable socket.
TEST_F(NetSockets, ReadAheadDatagramsStayWithTheirSocket) {
  std::vector<test_socket_t> a = HoldFreePorts(1);
  ASSERT_FALSE(a.empty());
  const int port = a[0].Port();
  a.clear();
  test_socket_t peer;
  ASSERT_TRUE(peer.Bind(0));
  static receive_buffer_t r;
  net_address_t from;
  // Sends three, reads the first; two are left read ahead.
  auto SendThreeReadOne = [&](const char *tag) {
    for (int i = 0; i < 3; i++) peer.SendTo(Cvar_VariableIntegerValue("net_port"), va("%s%i", tag, i));
    ASSERT_GT(NET_Sleep(2000), 0);
    r.Init(MAX_MESSAGE_LENGTH);
    ASSERT_TRUE(Sys_GetPacket(&from, &r.msg, 0));
    EXPECT_EQ(std::string((const char *)r.data, r.msg.size), va("%s0", tag));
  };

  Open(port);
  ASSERT_NE(ip_socket[0], -1);
  SendThreeReadOne("old");
  // The rest of the batch is waiting: no sleep (the long time-out would
  // otherwise pass), and it comes out next.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_GT(NET_Sleep(60000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  NET_SleepUntilNextMillisecond();
  r.Init(MAX_MESSAGE_LENGTH);
  ASSERT_TRUE(Sys_GetPacket(&from, &r.msg, 0));
  EXPECT_EQ(std::string((const char *)r.data, r.msg.size), "old1");

  // Reopened on the same port: only what the new socket receives.
  NET_Shutdown();
  Open(port);
  ASSERT_NE(ip_socket[0], -1);
  r.Init(MAX_MESSAGE_LENGTH);
  EXPECT_FALSE(Sys_GetPacket(&from, &r.msg, 0));
  SendThreeReadOne("new");

  // Replaced by another (non-blocking, as the engine's are) socket with a
  // datagram of its own.
  test_socket_t other;
  ASSERT_TRUE(other.Bind(0));
  ASSERT_EQ(fcntl(other.fd, F_SETFL, fcntl(other.fd, F_GETFL) | O_NONBLOCK), 0);
  peer.SendTo(other.Port(), "other");
  const int engineSocket = ip_socket[0];
  ip_socket[0] = other.fd;
  ASSERT_GT(NET_Sleep(2000), 0);
  r.Init(MAX_MESSAGE_LENGTH);
  const bool gotOther = Sys_GetPacket(&from, &r.msg, 0);
  const std::string otherData((const char *)r.data, gotOther ? r.msg.size : 0);
  r.Init(MAX_MESSAGE_LENGTH);
  const bool more = Sys_GetPacket(&from, &r.msg, 0);
  ip_socket[0] = engineSocket;
  EXPECT_TRUE(gotOther);
  EXPECT_EQ(otherData, "other");
  EXPECT_FALSE(more);
}

// A read that fails for another reason than an empty socket is reported
// with the (empty) sender, and gives nothing.
TEST_F(NetSockets, ReadErrorIsReported) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  ip_socket[0] = fds[0];
  static receive_buffer_t r;
  r.Init(MAX_MESSAGE_LENGTH);
  net_address_t from;
  bool got = true;
  const std::string out = TestEnv_Capture([&] { got = Sys_GetPacket(&from, &r.msg, 0); });
  ip_socket[0] = -1;
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(got);
  EXPECT_EQ(out, std::string("NET_GetPacket: ") + strerror(ENOTSOCK) + " from 0.0.0.0:0\n");
}

// Descriptor 0 is a socket like any other.
TEST_F(NetSockets, SocketOnDescriptorZero) {
  const int savedStdin = dup(0);
  close(0);
  std::vector<test_socket_t> a = HoldFreePorts(1);
  ASSERT_FALSE(a.empty());
  const int port = a[0].Port();
  a.clear();
  Open(port);
  const int sock = ip_socket[0];
  test_socket_t peer;
  ASSERT_TRUE(peer.Bind(0));
  peer.SendTo(port, "zero");
  EXPECT_GT(NET_Sleep(2000), 0);
  static receive_buffer_t r;
  r.Init(MAX_MESSAGE_LENGTH);
  net_address_t from;
  const bool got = Sys_GetPacket(&from, &r.msg, 0);
  Sys_SendPacket(4, "back", from);
  NET_Shutdown();
  const int closed = fcntl(0, F_GETFD);
  if (savedStdin != -1) {
    dup2(savedStdin, 0);
    close(savedStdin);
  }
  EXPECT_EQ(sock, 0);
  EXPECT_TRUE(got);
  EXPECT_EQ(r.msg.size, 4);
  std::string reply;
  int fromPort = 0;
  EXPECT_TRUE(peer.Receive(&reply, &fromPort));
  EXPECT_EQ(reply, "back");
  EXPECT_EQ(closed, -1);  // closed by the shutdown
}

TEST_F(NetSockets, SleepWatchesSocketsAndStandardInput) {
  std::vector<test_socket_t> a = HoldFreePorts(1);
  ASSERT_FALSE(a.empty());
  const int port = a[0].Port();
  a.clear();

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  const int savedStdin = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);

  struct row_t {
    bool open;
    int stdinActive;
    int expected;  // select result: 0 is a time-out
  };
  // Standard input is readable throughout; it counts only when watched,
  // and only when a socket is open.
  const row_t rows[] = {{true, 1, 1}, {true, 0, 0}, {false, 1, 0}};
  for (const row_t &row : rows) {
    SCOPED_TRACE(testing::Message() << row.open << " " << row.stdinActive);
    if (row.open) {
      Open(port);
      ASSERT_NE(ip_socket[0], -1);
    }
    stdin_active = row.stdinActive;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(NET_Sleep(40), row.expected);
    const auto took = std::chrono::steady_clock::now() - start;
    if (row.expected == 0) {
      EXPECT_GE(took, std::chrono::milliseconds(35));
    }
    stdin_active = 0;
    NET_Shutdown();
  }
  if (savedStdin != -1) {
    dup2(savedStdin, 0);
    close(savedStdin);
  }
  close(fds[1]);
}

// ---------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------
class NetAddress : public ::testing::Test {
 protected:
  void SetUp() override { TestEnv_Init(); }
};

TEST_F(NetAddress, StringToAdr) {
  struct row_t {
    const char *text;
    bool ok;
    int type;
    const char *printed;  // when ok
  };
  const std::string tooLong = "1.2.3.4:" + std::string(2000, '5');
  const row_t rows[] = {
      {"localhost", true, ADDRESS_LOOPBACK, "loopback"},
      {"10.0.0.5:70000", true, ADDRESS_IP, "10.0.0.5:4464"},
      {"10.0.0.5:", true, ADDRESS_IP, "10.0.0.5:0"},
      {"10.0.0.5", true, ADDRESS_IP, "10.0.0.5:27960"},
      {"127.0.0.1:27961", true, ADDRESS_IP, "127.0.0.1:27961"},
      {"1.2.3.4:80:90", true, ADDRESS_IP, "1.2.3.4:80"},
      {"255.255.255.255", false, ADDRESS_BAD, nullptr},
      {"1.2.3.999", false, ADDRESS_BAD, nullptr},
      {"9999999999", false, ADDRESS_BAD, nullptr},
      {tooLong.c_str(), true, ADDRESS_IP, "1.2.3.4:65535"},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(std::string(row.text).substr(0, 40));
    net_address_t a;
    memset(&a, 0x77, sizeof(a));
    EXPECT_EQ(NET_StringToAdr(row.text, &a), row.ok);
    EXPECT_EQ(a.type, row.type);
    if (row.printed) {
      EXPECT_STREQ(NET_AdrToString(a), row.printed);
    }
    if (row.type == ADDRESS_LOOPBACK) {
      net_address_t zero = TypedAddress(ADDRESS_LOOPBACK);
      EXPECT_EQ(memcmp(&a, &zero, sizeof(a)), 0);
    }
  }
}

// The IPv4 address the hosts file gives a name (matched without regard to
// case, as the resolver's file look-up does), or "" when it gives none.
std::string HostsFileAddress(const std::string &name) {
  FILE *f = fopen("/etc/hosts", "r");
  if (!f) return "";
  std::string found;
  char line[1024];
  while (found.empty() && fgets(line, sizeof(line), f)) {
    if (char *hash = strchr(line, '#')) *hash = 0;
    char *save = nullptr;
    const char *addr = strtok_r(line, " \t\r\n", &save);
    in_addr probe;
    if (!addr || inet_pton(AF_INET, addr, &probe) != 1) continue;
    for (const char *n = strtok_r(nullptr, " \t\r\n", &save); n; n = strtok_r(nullptr, " \t\r\n", &save)) {
      if (strcasecmp(n, name.c_str()) == 0) {
        found = addr;
        break;
      }
    }
  }
  fclose(f);
  return found;
}

// "Localhost" differs from the loopback keyword in case only, so it is
// looked up as a host name. Only the hosts file is trusted to answer: a
// machine whose hosts file does not name it skips the case rather than ask
// a name server off the machine.
TEST_F(NetAddress, StringToAdrHostName) {
  const std::string expected = HostsFileAddress("localhost");
  if (expected.empty()) GTEST_SKIP() << "/etc/hosts gives \"localhost\" no IPv4 address";
  net_address_t a;
  memset(&a, 0x77, sizeof(a));
  ASSERT_TRUE(NET_StringToAdr("Localhost", &a));
  EXPECT_EQ(a.type, ADDRESS_IP);
  EXPECT_EQ(std::string(NET_AdrToString(a)), expected + ":27960");
}

TEST_F(NetAddress, AdrToString) {
  net_address_t ipx = TypedAddress(ADDRESS_BAD);
  for (int i = 0; i < 10; i++) ipx.ipx[i] = (byte)(i + 1);
  ipx.port = htons(5);
  ipx.ip[0] = 9, ipx.ip[3] = 8;
  struct row_t {
    int type;
    const char *printed;
  };
  const row_t rows[] = {
      {ADDRESS_LOOPBACK, "loopback"},
      {ADDRESS_BOT, "bot"},
      {ADDRESS_IP, "9.0.0.8:5"},
      {ADDRESS_BAD, "01020304.05060708090a:5"},
      {ADDRESS_BROADCAST, "01020304.05060708090a:5"},
      {ADDRESS_IPX, "01020304.05060708090a:5"},
      {ADDRESS_BROADCAST_IPX, "01020304.05060708090a:5"},
  };
  for (const row_t &row : rows) {
    net_address_t a = ipx;
    a.type = row.type;
    EXPECT_STREQ(NET_AdrToString(a), row.printed) << row.type;
    EXPECT_STREQ(NET_BaseAdrToString(a), "9.0.0.8") << row.type;
  }
  net_address_t high = IpAddress(255, 254, 0, 1, 65535);
  EXPECT_STREQ(NET_AdrToString(high), "255.254.0.1:65535");
}

TEST_F(NetAddress, Comparisons) {
  net_address_t ipxA = TypedAddress(ADDRESS_IPX);
  memcpy(ipxA.ipx, "abcdefghij", 10);
  ipxA.port = 1;
  net_address_t ipxB = ipxA;
  ipxB.port = 2;
  net_address_t ipxC = ipxA;
  ipxC.ipx[9] = 'z';
  net_address_t loopA = TypedAddress(ADDRESS_LOOPBACK), loopB = loopA;
  loopB.port = 99;
  net_address_t other = IpAddress(1, 2, 3, 4, 500);
  other.socketOrigin = 1;

  struct row_t {
    const char *name;
    net_address_t a, b;
    bool same, sameBase;
    bool badType;  // prints the bad-type lines
  };
  const row_t rows[] = {
      {"same ip and port", IpAddress(1, 2, 3, 4, 500), IpAddress(1, 2, 3, 4, 500), true, true, false},
      {"socket origin ignored", IpAddress(1, 2, 3, 4, 500), other, true, true, false},
      {"other port", IpAddress(1, 2, 3, 4, 500), IpAddress(1, 2, 3, 4, 501), false, true, false},
      {"other ip", IpAddress(1, 2, 3, 4, 500), IpAddress(1, 2, 3, 5, 500), false, false, false},
      {"other type", IpAddress(1, 2, 3, 4, 500), loopA, false, false, false},
      {"loopbacks", loopA, loopB, true, true, false},
      {"ipx other port", ipxA, ipxB, false, true, false},
      {"ipx other node", ipxA, ipxC, false, false, false},
      {"bots", TypedAddress(ADDRESS_BOT), TypedAddress(ADDRESS_BOT), false, false, true},
      {"bad", TypedAddress(ADDRESS_BAD), TypedAddress(ADDRESS_BAD), false, false, true},
      {"broadcast", TypedAddress(ADDRESS_BROADCAST), TypedAddress(ADDRESS_BROADCAST), false, false, true},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.name);
    bool same = false, sameBase = false;
    std::string out = TestEnv_Capture([&] { same = NET_CompareAdr(row.a, row.b); });
    EXPECT_EQ(same, row.same);
    EXPECT_EQ(out, row.badType ? "NET_CompareAdr: bad address type\n" : "");
    out = TestEnv_Capture([&] { sameBase = NET_CompareBaseAdr(row.a, row.b); });
    EXPECT_EQ(sameBase, row.sameBase);
    EXPECT_EQ(out, row.badType ? "NET_CompareBaseAdr: bad address type\n" : "");
  }
  EXPECT_TRUE(NET_IsLocalAddress(loopA));
  EXPECT_FALSE(NET_IsLocalAddress(IpAddress(127, 0, 0, 1)));
}

TEST_F(NetAddress, IsIPXAddress) {
  struct row_t {
    const char *text;
    bool ipx;
  };
  const row_t rows[] = {
      {"0102030a.0102030405aB", true},
      {"0102030a.0102030405aB:27960", true},
      {"0102030a.0102030405aB:27x60", false},
      {"0102030a.0102030405aBC", false},
      {"0102030g.0102030405ab", false},
      {"0102030a-0102030405ab", false},
      {"0102030a.0102030405a", false},
      {"10.0.0.1:27960", false},
      {"", false},
  };
  for (const row_t &row : rows) EXPECT_EQ(NET_IsIPXAddress(row.text), row.ipx) << row.text;
}

class NetLan : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnv_Init();
    savedInterfaces = num_interfaces;
    memcpy(savedTable, netint, sizeof(netint));
    savedNumIP = numIP;
    memcpy(savedIP, localIP, sizeof(localIP));
  }
  void TearDown() override {
    num_interfaces = savedInterfaces;
    memcpy(netint, savedTable, sizeof(netint));
    numIP = savedNumIP;
    memcpy(localIP, savedIP, sizeof(localIP));
  }
  int savedInterfaces = 0, savedNumIP = 0;
  interface_entry_t savedTable[MAX_INTERFACES];
  byte savedIP[MAX_LOCAL_IPS][4];
};

TEST_F(NetLan, TypesOtherThanIp) {
  num_interfaces = 0;
  numIP = 0;
  EXPECT_TRUE(Sys_IsLANAddress(TypedAddress(ADDRESS_LOOPBACK)));
  EXPECT_TRUE(Sys_IsLANAddress(TypedAddress(ADDRESS_IPX)));
  for (int type : {ADDRESS_BOT, ADDRESS_BAD, ADDRESS_BROADCAST, ADDRESS_BROADCAST_IPX}) {
    EXPECT_FALSE(Sys_IsLANAddress(TypedAddress(type))) << type;
  }
}

TEST_F(NetLan, InterfaceTable) {
  num_interfaces = 2;
  netint[0] = {0x0A010000u, 0xFFFF0000u};  // 10.1.0.0/16
  netint[1] = {0xC0A80580u, 0xFFFFFF80u};  // 192.168.5.128/25
  struct row_t {
    net_address_t a;
    bool lan;
  };
  const row_t rows[] = {
      {IpAddress(10, 1, 200, 3), true},      {IpAddress(10, 2, 0, 1), false},
      {IpAddress(192, 168, 5, 200), true},   {IpAddress(192, 168, 5, 100), false},
      {IpAddress(127, 0, 0, 1), false},  // only what the table holds
  };
  for (const row_t &row : rows) EXPECT_EQ(Sys_IsLANAddress(row.a), row.lan) << NET_AdrToString(row.a);
}

// Without an interface table the host's own addresses decide by class.
TEST_F(NetLan, LocalAddressClasses) {
  struct row_t {
    std::vector<std::vector<int>> local;
    net_address_t a;
    bool lan;
  };
  const row_t rows[] = {
      {{}, IpAddress(127, 0, 0, 1), true},
      {{}, IpAddress(127, 0, 0, 2), false},
      {{{10, 9, 9, 9}}, IpAddress(10, 1, 2, 3), true},
      {{{10, 9, 9, 9}}, IpAddress(11, 1, 2, 3), false},
      {{{172, 16, 5, 5}}, IpAddress(172, 20, 1, 1), true},
      {{{172, 31, 0, 1}}, IpAddress(172, 20, 1, 1), true},
      {{{172, 32, 0, 1}}, IpAddress(172, 20, 1, 1), false},
      {{{172, 16, 5, 5}}, IpAddress(172, 32, 1, 1), false},
      {{{172, 32, 7, 7}}, IpAddress(172, 32, 1, 1), true},
      {{{150, 1, 2, 3}}, IpAddress(150, 1, 9, 9), true},
      {{{150, 1, 2, 3}}, IpAddress(150, 2, 9, 9), false},
      {{{192, 168, 0, 1}}, IpAddress(192, 168, 7, 9), true},
      {{{192, 169, 0, 1}}, IpAddress(192, 168, 7, 9), false},
      {{{200, 1, 2, 3}}, IpAddress(200, 1, 2, 99), true},
      {{{200, 1, 2, 3}}, IpAddress(200, 1, 3, 1), false},
      {{{1, 1, 1, 1}, {8, 8, 4, 4}, {200, 1, 2, 3}}, IpAddress(200, 1, 2, 99), true},
  };
  for (const row_t &row : rows) {
    num_interfaces = 0;
    numIP = (int)row.local.size();
    for (size_t i = 0; i < row.local.size(); i++) {
      for (int j = 0; j < 4; j++) localIP[i][j] = (byte)row.local[i][j];
    }
    EXPECT_EQ(Sys_IsLANAddress(row.a), row.lan) << NET_AdrToString(row.a) << " with " << row.local.size();
  }
}

// The host's own interfaces: the loopback interface is always there.
TEST_F(NetLan, HostInterfaces) {
  NET_GetInterfaces();
  if (num_interfaces == 0) GTEST_SKIP() << "the host lists no interfaces";
  bool loopback = false;
  for (int i = 0; i < num_interfaces; i++) {
    EXPECT_NE(netint[i].netmask, 0u);
    if (netint[i].address == 0x7F000001u) loopback = true;
  }
  EXPECT_TRUE(loopback);
  EXPECT_TRUE(Sys_IsLANAddress(IpAddress(127, 0, 0, 1)));
}

}  // namespace
