// The network channel over the in-process loopback: packet layout, qport,
// fragments and their reassembly, order checks, connectionless text, the
// loopback rings, and the simulated loss and delay of the send path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/net.h"
#include "test_env.h"

namespace {

using packet_t = std::vector<byte>;

constexpr int QPORT_SEED = 0x12345;  // low 16 bits: 9029

net_address_t LoopbackAddress() {
  net_address_t a;
  memset(&a, 0, sizeof(a));
  a.type = ADDRESS_LOOPBACK;
  return a;
}

net_side_t Other(net_side_t side) { return side == NET_SIDE_SERVER ? NET_SIDE_CLIENT : NET_SIDE_SERVER; }

std::vector<packet_t> Drain(net_side_t side) {
  static byte buf[MAX_MESSAGE_LENGTH];
  msg_t m;
  MSG_Init(&m, buf, sizeof(buf));
  net_address_t from;
  std::vector<packet_t> out;
  while (NET_GetLoopPacket(side, &from, &m)) {
    EXPECT_EQ(from.type, ADDRESS_LOOPBACK);
    out.emplace_back(buf, buf + m.size);
  }
  return out;
}

uint32_t Le32(const packet_t &p, size_t at) {
  return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | (uint32_t)p[at + 3] << 24;
}
int Le16(const packet_t &p, size_t at) { return (int16_t)(p[at] | p[at + 1] << 8); }

void Put32(packet_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p->push_back(v >> (8 * i) & 0xff);
}
void Put16(packet_t *p, int v) {
  p->push_back(v & 0xff);
  p->push_back(v >> 8 & 0xff);
}

// A datagram as a client would send it to the server side.
packet_t ClientPacket(uint32_t seq, const packet_t &payload, int qport = 9029) {
  packet_t p;
  Put32(&p, seq);
  Put16(&p, qport);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

packet_t ClientFragment(uint32_t seq, int start, int length, const packet_t &payload) {
  packet_t p;
  Put32(&p, seq | FRAGMENT_FLAG);
  Put16(&p, 9029);
  Put16(&p, start);
  Put16(&p, length);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

packet_t Pattern(int length, int salt = 0) {
  packet_t p(length);
  for (int i = 0; i < length; i++) p[i] = (byte)(i * 7 + i / 256 + salt);
  return p;
}

// A receive buffer like the event loop's, holding one datagram; with room
// for the sequence in front of a joined message of the largest size.
struct received_t {
  byte data[MAX_MESSAGE_LENGTH + 4];
  msg_t msg;
};

bool Feed(net_channel_t *chan, received_t *r, const packet_t &p, int maxsize = MAX_MESSAGE_LENGTH) {
  MSG_Init(&r->msg, r->data, maxsize);
  memcpy(r->data, p.data(), p.size());
  r->msg.size = (int)p.size();
  return Netchan_Process(chan, &r->msg);
}

// Sends one whole message and returns the datagrams it became.
std::vector<packet_t> SendMessage(net_channel_t *chan, const packet_t &data) {
  std::vector<packet_t> out;
  Netchan_Transmit(chan, (int)data.size(), data.data());
  for (auto &p : Drain(Other(chan->side))) out.push_back(p);
  while (chan->sendingFragments) {
    Netchan_TransmitNextFragment(chan);
    for (auto &p : Drain(Other(chan->side))) out.push_back(p);
  }
  return out;
}

std::unique_ptr<net_channel_t> MakeChannel(net_side_t side) {
  auto chan = std::make_unique<net_channel_t>();
  Netchan_Setup(side, chan.get(), LoopbackAddress(), 9029);
  return chan;
}

class Netchan : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnv_Init();
    Netchan_Init(QPORT_SEED);
    Cvar_Get("sv_packetloss", "0", CVF_CHEAT);
    Cvar_Get("sv_packetdelay", "0", CVF_CHEAT);
    for (const char *name : {"showpackets", "showdrop", "sv_packetloss", "sv_packetdelay"}) Cvar_Set(name, "0");
    Drain(NET_SIDE_CLIENT);
    Drain(NET_SIDE_SERVER);
  }
};

TEST_F(Netchan, InitRegistersTraceCvarsAndQportFromSeed) {
  const cvar_record_t *qport = Cvar_FindVar("net_qport");
  ASSERT_NE(qport, nullptr);
  EXPECT_STREQ(qport->default_text, "9029");
  EXPECT_TRUE(qport->flags & CVF_INIT);
  for (const char *name : {"showpackets", "showdrop"}) {
    const cvar_record_t *v = Cvar_FindVar(name);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_STREQ(v->default_text, "0");
    EXPECT_TRUE(v->flags & CVF_TEMP);
  }
}

TEST_F(Netchan, SetupClearsTheRecord) {
  auto chan = std::make_unique<net_channel_t>();
  memset(chan.get(), 0x5A, sizeof(*chan));
  net_address_t peer = LoopbackAddress();
  Netchan_Setup(NET_SIDE_SERVER, chan.get(), peer, 777);
  EXPECT_EQ(chan->side, NET_SIDE_SERVER);
  EXPECT_EQ(chan->qport, 777);
  EXPECT_EQ(chan->lastReceivedSeq, 0);
  EXPECT_EQ(chan->nextSendSeq, 1);
  EXPECT_EQ(chan->dropped, 0);
  EXPECT_EQ(chan->sendingFragments, 0);
  EXPECT_EQ(chan->fragmentLength, 0);
  EXPECT_EQ(chan->peer.type, ADDRESS_LOOPBACK);
  EXPECT_EQ(chan->fragmentBuffer[100], 0);
}

// The datagrams a message becomes, their headers, and the joined message on
// the other end.
TEST_F(Netchan, MessagesBecomePacketsAndJoinAgain) {
  struct row_t {
    net_side_t side;
    int length;
    std::vector<int> fragments;  // empty: one plain packet
  };
  std::vector<int> maxMessage(25, FRAGMENT_LENGTH);
  maxMessage.push_back(268);
  const row_t rows[] = {
      {NET_SIDE_SERVER, 0, {}},
      {NET_SIDE_SERVER, 1299, {}},
      {NET_SIDE_CLIENT, 1299, {}},
      {NET_SIDE_SERVER, 1300, {1300, 0}},
      {NET_SIDE_CLIENT, 1300, {1300, 0}},
      {NET_SIDE_SERVER, 2600, {1300, 1300, 0}},
      {NET_SIDE_SERVER, 2601, {1300, 1300, 1}},
      {NET_SIDE_CLIENT, 2601, {1300, 1300, 1}},
      {NET_SIDE_SERVER, MAX_MESSAGE_LENGTH, maxMessage},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(testing::Message() << "side " << row.side << " length " << row.length);
    auto sender = MakeChannel(row.side);
    auto receiver = MakeChannel(Other(row.side));
    // Start at an arbitrary sequence to see it carried.
    sender->nextSendSeq = 41;
    receiver->lastReceivedSeq = 40;
    const bool client = row.side == NET_SIDE_CLIENT;
    const size_t header = client ? 6 : 4;
    const packet_t data = Pattern(row.length);

    std::vector<packet_t> packets = SendMessage(sender.get(), data);
    static received_t r;
    if (row.fragments.empty()) {
      ASSERT_EQ(packets.size(), 1u);
      const packet_t &p = packets[0];
      ASSERT_EQ(p.size(), header + row.length);
      EXPECT_EQ(Le32(p, 0), 41u);
      if (client) {
        EXPECT_EQ(Le16(p, 4), 9029);
      }
      EXPECT_TRUE(std::equal(data.begin(), data.end(), p.begin() + header));

      ASSERT_TRUE(Feed(receiver.get(), &r, p));
      // The reader goes on just after the header the sender wrote.
      EXPECT_EQ(r.msg.readPos, (int)header);
      EXPECT_EQ(r.msg.size, (int)(header + row.length));
    } else {
      ASSERT_EQ(packets.size(), row.fragments.size());
      int start = 0;
      for (size_t i = 0; i < packets.size(); i++) {
        const packet_t &p = packets[i];
        const int n = row.fragments[i];
        ASSERT_EQ(p.size(), header + 4 + n) << "fragment " << i;
        EXPECT_EQ(Le32(p, 0), 41u | FRAGMENT_FLAG);
        if (client) {
          EXPECT_EQ(Le16(p, 4), 9029);
        }
        EXPECT_EQ(Le16(p, header), start);
        EXPECT_EQ(Le16(p, header + 2), n);
        EXPECT_TRUE(std::equal(p.begin() + header + 4, p.end(), data.begin() + start));
        start += n;

        const bool last = i + 1 == packets.size();
        ASSERT_EQ(Feed(receiver.get(), &r, p, row.length + 4), last) << "fragment " << i;
        // The sequence counts as received only once the message is whole.
        EXPECT_EQ(receiver->lastReceivedSeq, last ? 41 : 40) << "fragment " << i;
      }
      // The joined message: its sequence, no qport, then the payload.
      EXPECT_EQ(r.msg.size, row.length + 4);
      EXPECT_EQ(r.msg.readPos, 4);
      EXPECT_EQ(r.msg.bitPos, 32);
      packet_t joined(r.data, r.data + r.msg.size);
      EXPECT_EQ(Le32(joined, 0), 41u);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), joined.begin() + 4));
      EXPECT_EQ(receiver->fragmentLength, 0);
    }
    EXPECT_EQ(receiver->lastReceivedSeq, 41);
    EXPECT_EQ(sender->sendingFragments, 0);

    // The next message takes the next sequence.
    std::vector<packet_t> next = SendMessage(sender.get(), Pattern(3));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(Le32(next[0], 0), 42u);
  }
}

TEST_F(Netchan, TooLongMessageDrops) {
  auto chan = MakeChannel(NET_SIDE_SERVER);
  static byte big[MAX_MESSAGE_LENGTH + 1];
  net_channel_t *c = chan.get();
  EXPECT_TRUE(TestEnv_Drops([c] { Netchan_Transmit(c, MAX_MESSAGE_LENGTH + 1, big); }));
  EXPECT_STREQ(com_errorMessage, "Netchan_Transmit: length = 32769");
  EXPECT_TRUE(Drain(NET_SIDE_CLIENT).empty());
}

TEST_F(Netchan, SequenceOrderAndDropCount) {
  struct row_t {
    uint32_t seq;
    bool accepted;
    int dropped;
    const char *trace;
  };
  const row_t rows[] = {
      {10, false, 0, "loopback:Out of order packet 10 at 10\n"},
      {9, false, 0, "loopback:Out of order packet 9 at 10\n"},
      {11, true, 0, ""},
      {14, true, 3, "loopback:Dropped 3 packets at 14\n"},
  };
  for (const char *showdrop : {"0", "1"}) {
    Cvar_Set("showdrop", showdrop);
    for (const row_t &row : rows) {
      SCOPED_TRACE(testing::Message() << "showdrop " << showdrop << " seq " << row.seq);
      auto chan = MakeChannel(NET_SIDE_SERVER);
      chan->lastReceivedSeq = 10;
      chan->dropped = -1;
      static received_t r;
      bool accepted = false;
      net_channel_t *c = chan.get();
      const packet_t p = ClientPacket(row.seq, Pattern(5));
      std::string out = TestEnv_Capture([&] { accepted = Feed(c, &r, p); });
      EXPECT_EQ(accepted, row.accepted);
      EXPECT_EQ(chan->lastReceivedSeq, row.accepted ? (int)row.seq : 10);
      if (row.accepted) {
        EXPECT_EQ(chan->dropped, row.dropped);
      }
      EXPECT_EQ(out, showdrop[0] == '1' ? row.trace : "");
    }
  }
}

TEST_F(Netchan, ShowpacketsTracesSendAndReceive) {
  Cvar_Set("showpackets", "1");
  auto sender = MakeChannel(NET_SIDE_CLIENT);
  auto receiver = MakeChannel(NET_SIDE_SERVER);
  std::vector<packet_t> packets;
  std::string sent = TestEnv_Capture([&] { packets = SendMessage(sender.get(), Pattern(1301)); });
  EXPECT_EQ(sent,
            "client send 1310 : s=1 fragment=0,1300\n"
            "client send   11 : s=1 fragment=1300,1\n");
  static received_t r;
  std::string got = TestEnv_Capture([&] {
    for (auto &p : packets) Feed(receiver.get(), &r, p);
  });
  EXPECT_EQ(got,
            "server recv 1310 : s=1 fragment=0,1300\n"
            "server recv   11 : s=1 fragment=1300,1\n");
  std::string plain = TestEnv_Capture([&] { packets = SendMessage(sender.get(), Pattern(10)); });
  EXPECT_EQ(plain, "client send   16 : s=2 ack=0\n");
  got = TestEnv_Capture([&] { Feed(receiver.get(), &r, packets[0]); });
  EXPECT_EQ(got, "server recv   16 : s=2\n");
}

// A missing fragment loses the message, a repeated one is only refused;
// the next message joins either way.
TEST_F(Netchan, FragmentGapsAndDuplicates) {
  auto sender = MakeChannel(NET_SIDE_CLIENT);
  const std::vector<packet_t> frags = SendMessage(sender.get(), Pattern(2601));
  ASSERT_EQ(frags.size(), 3u);

  struct row_t {
    const char *name;
    std::vector<int> order;  // fragments fed, by index
    bool joined;             // the last one fed completes the message
  };
  const row_t rows[] = {
      {"gap", {0, 2}, false},
      {"duplicate", {0, 0, 1, 2}, true},
      {"reversed", {1, 0, 2}, false},
  };
  Cvar_Set("showdrop", "1");
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.name);
    auto receiver = MakeChannel(NET_SIDE_SERVER);
    static received_t r;
    std::vector<bool> results;
    std::string out = TestEnv_Capture([&] {
      for (int i : row.order) results.push_back(Feed(receiver.get(), &r, frags[i]));
    });
    std::vector<bool> expected(row.order.size(), false);
    expected.back() = row.joined;
    EXPECT_EQ(results, expected);
    EXPECT_NE(out.find("loopback:Dropped a message fragment, sequence 1\n"), std::string::npos);
    EXPECT_EQ(receiver->lastReceivedSeq, row.joined ? 1 : 0);

    // The next message, under a new sequence, starts a new join.
    const packet_t data = Pattern(1400, 3);
    bool complete = false;
    complete = Feed(receiver.get(), &r, ClientFragment(2, 0, 1300, packet_t(data.begin(), data.begin() + 1300)));
    EXPECT_FALSE(complete);
    complete = Feed(receiver.get(), &r, ClientFragment(2, 1300, 100, packet_t(data.begin() + 1300, data.end())));
    ASSERT_TRUE(complete);
    EXPECT_EQ(r.msg.size, 1404);
    EXPECT_EQ(memcmp(r.data + 4, data.data(), data.size()), 0);
  }

  // A plain packet seen twice: the second is out of order.
  auto receiver = MakeChannel(NET_SIDE_SERVER);
  static received_t r;
  const packet_t p = ClientPacket(5, Pattern(20));
  EXPECT_TRUE(Feed(receiver.get(), &r, p));
  EXPECT_FALSE(Feed(receiver.get(), &r, p));
}

// Fragment headers that claim what the datagram does not hold.
TEST_F(Netchan, IllegalFragmentsAreRefused) {
  Cvar_Set("showdrop", "1");
  struct row_t {
    const char *name;
    int joinedBefore;  // full fragments joined first
    int length;        // claimed
    int present;       // bytes actually in the datagram
  };
  const row_t rows[] = {
      {"negative length", 0, -1, 0},
      {"more than the datagram holds", 0, 10, 5},
      {"past the largest message", 25, 300, 300},
      {"header cut short", 0, 0, -1},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.name);
    auto receiver = MakeChannel(NET_SIDE_SERVER);
    static received_t r;
    for (int i = 0; i < row.joinedBefore; i++) {
      ASSERT_FALSE(Feed(receiver.get(), &r, ClientFragment(1, i * 1300, 1300, Pattern(1300))));
    }
    packet_t p = ClientFragment(1, row.joinedBefore * 1300, row.length, Pattern(row.present > 0 ? row.present : 0));
    if (row.present < 0) p.resize(8);  // the fragment length is missing
    bool accepted = true;
    std::string out = TestEnv_Capture([&] { accepted = Feed(receiver.get(), &r, p); });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(out, "loopback:illegal fragment length\n");
    EXPECT_EQ(receiver->fragmentLength, row.joinedBefore * 1300);
  }
}

TEST_F(Netchan, JoinedMessageLargerThanTheBufferIsRefused) {
  auto sender = MakeChannel(NET_SIDE_CLIENT);
  auto receiver = MakeChannel(NET_SIDE_SERVER);
  const std::vector<packet_t> frags = SendMessage(sender.get(), Pattern(2000));
  ASSERT_EQ(frags.size(), 2u);
  static received_t r;
  EXPECT_FALSE(Feed(receiver.get(), &r, frags[0], 1500));
  bool accepted = true;
  // Printed whatever the trace settings say.
  std::string out = TestEnv_Capture([&] { accepted = Feed(receiver.get(), &r, frags[1], 1500); });
  EXPECT_FALSE(accepted);
  EXPECT_EQ(out, "loopback:fragmentLength 2000 > msg->maxsize\n");
  EXPECT_EQ(receiver->lastReceivedSeq, 0);
}

TEST_F(Netchan, OutOfBandPrint) {
  net_address_t to = LoopbackAddress();
  NET_OutOfBandPrint(NET_SIDE_SERVER, to, "getinfo %s", "xyz");
  std::vector<packet_t> got = Drain(NET_SIDE_CLIENT);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::string(got[0].begin(), got[0].end()), "\xff\xff\xff\xffgetinfo xyz");

  // The text is cut at 32763 characters: the datagram has 32767 bytes.
  std::string longText(40000, 'a');
  NET_OutOfBandPrint(NET_SIDE_SERVER, to, "%s", longText.c_str());
  got = Drain(NET_SIDE_CLIENT);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 32767u);
  EXPECT_EQ(got[0].back(), 'a');

  Cvar_Set("showpackets", "1");
  std::string out = TestEnv_Capture([&] { NET_OutOfBandPrint(NET_SIDE_CLIENT, to, "ping"); });
  EXPECT_EQ(out, "send packet    8\n");
  EXPECT_EQ(Drain(NET_SIDE_SERVER).size(), 1u);
  Cvar_Set("showpackets", "0");

  // Bots and bad addresses get nothing.
  for (int type : {ADDRESS_BOT, ADDRESS_BAD}) {
    net_address_t a = LoopbackAddress();
    a.type = type;
    NET_OutOfBandPrint(NET_SIDE_SERVER, a, "print\nhello\n");
    EXPECT_TRUE(Drain(NET_SIDE_CLIENT).empty()) << type;
  }
}

// The data variant keeps the marker and the first eight bytes of the data
// clear and codes the rest.
TEST_F(Netchan, OutOfBandDataIsCodedFromByte12) {
  const std::string text = "connect \"\\challenge\\12345\\qport\\777\\name\\player\"";
  NET_OutOfBandData(NET_SIDE_SERVER, LoopbackAddress(), reinterpret_cast<const byte *>(text.data()),
                    (int)text.size());
  std::vector<packet_t> got = Drain(NET_SIDE_CLIENT);
  ASSERT_EQ(got.size(), 1u);
  const packet_t &p = got[0];
  ASSERT_GT(p.size(), 12u);
  EXPECT_EQ(std::string(p.begin(), p.begin() + 12), "\xff\xff\xff\xff" + text.substr(0, 8));

  static byte buf[MAX_MESSAGE_LENGTH];
  msg_t m;
  MSG_InitOOB(&m, buf, sizeof(buf));
  memcpy(buf, p.data(), p.size());
  m.size = (int)p.size();
  Huff_Decompress(&m, 12);
  EXPECT_EQ(std::string(buf + 4, buf + m.size), text);
}

TEST_F(Netchan, LoopbackRings) {
  // Seventeen packets before any read: the oldest is overwritten.
  for (int i = 1; i <= 17; i++) {
    byte b = (byte)i;
    NET_SendLoopPacket(NET_SIDE_SERVER, 1, &b);
  }
  EXPECT_TRUE(Drain(NET_SIDE_SERVER).empty());  // the server's own ring
  std::vector<packet_t> got = Drain(NET_SIDE_CLIENT);
  ASSERT_EQ(got.size(), 16u);
  for (int i = 0; i < 16; i++) EXPECT_EQ(got[i], packet_t{(byte)(i + 2)});

  // A whole channel datagram of the largest size fits a slot.
  const packet_t biggest = Pattern(MAX_MESSAGE_LENGTH + 10);
  NET_SendLoopPacket(NET_SIDE_CLIENT, (int)biggest.size(), biggest.data());
  static byte buf[MAX_MESSAGE_LENGTH + 64];
  msg_t m;
  MSG_Init(&m, buf, sizeof(buf));
  net_address_t from;
  memset(&from, 0x33, sizeof(from));
  ASSERT_TRUE(NET_GetLoopPacket(NET_SIDE_SERVER, &from, &m));
  EXPECT_EQ(m.size, (int)biggest.size());
  EXPECT_EQ(memcmp(buf, biggest.data(), biggest.size()), 0);
  net_address_t loop = LoopbackAddress();
  EXPECT_EQ(memcmp(&from, &loop, sizeof(from)), 0);

  // Longer ones are dropped with a message, never written past a slot.
  const packet_t tooLong = Pattern(MAX_MESSAGE_LENGTH + 11);
  std::string out = TestEnv_Capture([&] { NET_SendLoopPacket(NET_SIDE_CLIENT, (int)tooLong.size(), tooLong.data()); });
  EXPECT_EQ(out, "NET_SendLoopPacket: dropped a packet of 32779 bytes\n");
  EXPECT_TRUE(Drain(NET_SIDE_SERVER).empty());

  // A packet larger than the reader's buffer is dropped; the next one comes.
  const packet_t hundred = Pattern(100), ten = Pattern(10);
  NET_SendLoopPacket(NET_SIDE_CLIENT, 100, hundred.data());
  NET_SendLoopPacket(NET_SIDE_CLIENT, 10, ten.data());
  MSG_Init(&m, buf, 50);
  bool got10 = false;
  out = TestEnv_Capture([&] { got10 = NET_GetLoopPacket(NET_SIDE_SERVER, &from, &m); });
  EXPECT_EQ(out, "NET_GetLoopPacket: dropped a packet of 100 bytes\n");
  ASSERT_TRUE(got10);
  EXPECT_EQ(m.size, 10);
  EXPECT_FALSE(NET_GetLoopPacket(NET_SIDE_SERVER, &from, &m));
}

TEST_F(Netchan, SimulatedLoss) {
  net_address_t to = LoopbackAddress();
  auto sendSome = [&](net_side_t side) {
    for (int i = 0; i < 30; i++) NET_SendPacket(side, 5, "hello", to);
    return Drain(Other(side)).size();
  };
  Cvar_Set("sv_packetloss", "100");
  EXPECT_EQ(sendSome(NET_SIDE_SERVER), 0u);
  EXPECT_EQ(sendSome(NET_SIDE_CLIENT), 16u);  // the client side is never dropped
  Cvar_Set("showpackets", "1");
  std::string out = TestEnv_Capture([&] { NET_SendPacket(NET_SIDE_SERVER, 5, "hello", to); });
  EXPECT_EQ(out, "drop packet    5\n");
  Cvar_Set("showpackets", "0");
  Cvar_Set("sv_packetloss", "0");
  EXPECT_EQ(sendSome(NET_SIDE_SERVER), 16u);
}

TEST_F(Netchan, SimulatedDelayHoldsPacketsUntilALaterSendOrSwitchedOff) {
  net_address_t to = LoopbackAddress();
  net_address_t bot = to;
  bot.type = ADDRESS_BOT;
  Cvar_Set("sv_packetdelay", "40");
  NET_SendPacket(NET_SIDE_SERVER, 1, "A", to);
  NET_SendPacket(NET_SIDE_SERVER, 1, "B", bot);  // held, then swallowed
  NET_SendPacket(NET_SIDE_SERVER, 1, "C", to);
  EXPECT_TRUE(Drain(NET_SIDE_CLIENT).empty());
  // The client side is never delayed.
  NET_SendPacket(NET_SIDE_CLIENT, 1, "c", to);
  EXPECT_EQ(Drain(NET_SIDE_SERVER).size(), 1u);

  usleep(60 * 1000);
  // A longer datagram than a packet buffer is held whole too.
  const packet_t big = Pattern(5000);
  NET_SendPacket(NET_SIDE_SERVER, (int)big.size(), big.data(), to);
  std::vector<packet_t> got = Drain(NET_SIDE_CLIENT);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], packet_t{'A'});
  EXPECT_EQ(got[1], packet_t{'C'});

  // Switching the delay off: what is held leaves first, then the new one.
  Cvar_Set("sv_packetdelay", "0");
  NET_SendPacket(NET_SIDE_SERVER, 1, "D", to);
  got = Drain(NET_SIDE_CLIENT);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], big);
  EXPECT_EQ(got[1], packet_t{'D'});

  // Back on: a datagram waits for a later send, here one to a bot, which
  // then waits itself.
  Cvar_Set("sv_packetdelay", "1");
  NET_SendPacket(NET_SIDE_SERVER, 1, "E", to);
  EXPECT_TRUE(Drain(NET_SIDE_CLIENT).empty());
  usleep(5 * 1000);
  NET_SendPacket(NET_SIDE_SERVER, 0, "", bot);
  got = Drain(NET_SIDE_CLIENT);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], packet_t{'E'});

  // Held for long, then the delay goes off: even a datagram that the
  // simulated loss drops lets the held ones go.
  Cvar_Set("sv_packetdelay", "100000");
  NET_SendPacket(NET_SIDE_SERVER, 1, "H", to);
  Cvar_Set("sv_packetdelay", "0");
  Cvar_Set("sv_packetloss", "100");
  NET_SendPacket(NET_SIDE_SERVER, 1, "F", to);
  Cvar_Set("sv_packetloss", "0");
  got = Drain(NET_SIDE_CLIENT);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], packet_t{'H'});
}

}  // namespace
