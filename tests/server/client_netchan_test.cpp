// The scrambled channel between server and client: the rolling key, which
// key and text each direction uses and where it starts, the game's pending
// binary message, and the queue of whole messages behind fragments.
#include <array>
#include <string>
#include <vector>

#include "client_fixture_test.h"
#include "test_env.h"

namespace {

// The key text sits in a zeroed 1024-byte array; textSize bytes of text are
// copied (default: the string and its terminator).
std::string Scrambled(std::string data, int start, int key, const char *text, int textSize = -1) {
  std::vector<char> keyText(MAX_STRING_CHARS, 0);
  if (textSize < 0) textSize = (int)strlen(text) + 1;
  memcpy(keyText.data(), text, (size_t)textSize);
  SV_Netchan_Scramble(reinterpret_cast<byte *>(&data[0]), start, (int)data.size(), key, keyText.data(),
                      MAX_STRING_CHARS);
  return data;
}

TEST(ClientNetchan, RollingKeyVectors) {
  struct Case {
    const char *what;
    int key;
    std::array<char, 4> text;
    std::array<unsigned char, 4> expect;  // bytes 4..7 of eight zero bytes
  };
  const Case cases[] = {
      // The text starts over after its terminator; odd positions mix in the
      // character doubled.
      {"two characters", 0x10, {'a', 'b', 0, 0}, {0x71, 0xb5, 0xd4, 0x10}},
      // An empty text contributes its terminator, then reads on from T[1].
      {"empty text", 0x33, {0, 'x', 'y', 0}, {0x33, 0xc3, 0xba, 0xba}},
  };
  for (const Case &c : cases) {
    const std::string out = Scrambled(std::string(8, '\0'), 4, c.key, c.text.data(), 4);
    EXPECT_EQ(out.substr(0, 4), std::string(4, '\0')) << c.what;
    for (int i = 0; i < 4; i++) EXPECT_EQ((unsigned char)out[4 + i], c.expect[i]) << c.what << " byte " << 4 + i;
  }
}

TEST(ClientNetchan, PercentAndHighCharactersCountAsDots) {
  const std::string plain = "0123456789abcdefghij";
  EXPECT_EQ(Scrambled(plain, 4, 0x5c, "a%\x80z"), Scrambled(plain, 4, 0x5c, "a..z"));
  EXPECT_NE(Scrambled(plain, 4, 0x5c, "a%\x80z"), Scrambled(plain, 4, 0x5c, "a%%z\x7f"));
  // Applying the key twice gives the text back.
  EXPECT_EQ(Scrambled(Scrambled(plain, 4, 0x5c, "key"), 4, 0x5c, "key"), plain);
}

// ---------------------------------------------------------------------------
// Outgoing
// ---------------------------------------------------------------------------
class ClientNetchanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientTestBegin(2);
    cl = ActiveSlot(0, peer.address());
    cl->challenge = 0x1234;
    Y_strncpyz(cl->clientCommandText, "hello", sizeof(cl->clientCommandText));
  }
  void TearDown() override {
    com_gameInfo.spGameTypes = 0;
    ClientTestEnd();
  }

  // Sends a byte-coded message of the given bytes.
  void Transmit(const std::string &bytes) {
    static byte buffer[MAX_MESSAGE_LENGTH];
    msg_t msg;
    MSG_InitOOB(&msg, buffer, sizeof(buffer));
    MSG_WriteData(&msg, bytes.data(), (int)bytes.size());
    SV_Netchan_Transmit(cl, &msg);
  }

  // Sequence number and payload of every sequenced datagram received.
  std::vector<std::pair<unsigned, std::string>> Datagrams() {
    std::vector<std::pair<unsigned, std::string>> out;
    for (const std::string &d : peer.Receive()) {
      unsigned seq;
      memcpy(&seq, d.data(), 4);
      out.emplace_back(seq, d.substr(4));
    }
    return out;
  }

  UdpPeer peer;
  client_slot_t *cl = nullptr;
};

TEST_F(ClientNetchanFixture, OutgoingKeyIsChallengeAndSequenceFromByteFour) {
  cl->netchan.nextSendSeq = 7;
  const std::string plain = "ABCDEFGHIJ";
  Transmit(plain);
  auto got = Datagrams();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 7u);
  const std::string withEnd = plain + char(SERVER_OP_END);
  EXPECT_EQ(got[0].second.substr(0, 4), withEnd.substr(0, 4));
  EXPECT_NE(got[0].second, withEnd);
  EXPECT_EQ(Scrambled(got[0].second, 4, (0x1234 ^ 7) & 0xff, "hello"), withEnd);
}

TEST_F(ClientNetchanFixture, ShortMessagesAndSinglePlayer) {
  struct Case {
    const char *what;
    std::string bytes;
    bool singlePlayer;
  };
  const Case cases[] = {
      {"four bytes go out unchanged", "abc", false},
      {"five bytes: only the last is scrambled", "abcd", false},
      {"single-player: nothing is scrambled", "abcdefgh", true},
  };
  for (const Case &c : cases) {
    com_gameInfo.spGameTypes = c.singlePlayer ? 1 << 3 : 0;
    Cvar_Set2("g_gametype", c.singlePlayer ? "3" : "0", true);
    const unsigned seq = (unsigned)cl->netchan.nextSendSeq;
    Transmit(c.bytes);
    auto got = Datagrams();
    ASSERT_EQ(got.size(), 1u) << c.what;
    const std::string withEnd = c.bytes + char(SERVER_OP_END);
    if (withEnd.size() <= 4 || c.singlePlayer) {
      EXPECT_EQ(got[0].second, withEnd) << c.what;
    } else {
      EXPECT_EQ(got[0].second.substr(0, 4), withEnd.substr(0, 4)) << c.what;
      EXPECT_NE(got[0].second[4], withEnd[4]) << c.what;
      EXPECT_EQ(Scrambled(got[0].second, 4, (0x1234 ^ seq) & 0xff, "hello"), withEnd) << c.what;
    }
  }
  Cvar_Set2("g_gametype", "0", true);
}

TEST_F(ClientNetchanFixture, PendingBinaryRidesAlongOrWaits) {
  memcpy(cl->pendingBinary, "BIN", 3);
  cl->pendingBinaryLength = 3;
  const unsigned seq = (unsigned)cl->netchan.nextSendSeq;
  Transmit("body");
  auto got = Datagrams();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Scrambled(got[0].second, 4, (0x1234 ^ seq) & 0xff, "hello"),
            "body" + std::string(1, SERVER_OP_END) + "BIN");
  EXPECT_EQ(cl->pendingBinaryLength, 0);
  EXPECT_EQ(cl->pendingBinaryOverflow, 0);

  // A binary that does not fit behind the message waits for a later one;
  // the message itself still goes.
  cl->pendingBinaryLength = MAX_MESSAGE_LENGTH - 20;
  Transmit(std::string(100, 'x'));
  got = Datagrams();
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(cl->pendingBinaryLength, MAX_MESSAGE_LENGTH - 20);
  EXPECT_EQ(cl->pendingBinaryOverflow, 1);
}

TEST_F(ClientNetchanFixture, MessagesWaitBehindFragmentsAndLeaveInOrder) {
  const unsigned first = (unsigned)cl->netchan.nextSendSeq;
  const std::string big(3000, 'B');  // fragments of 1300, 1300 and 400 bytes
  Transmit(big);
  EXPECT_EQ(Datagrams().size(), 1u);
  ASSERT_TRUE(cl->netchan.sendingFragments);

  // Queued with the text of the moment; each hand-over sends one more
  // fragment.
  Y_strncpyz(cl->clientCommandText, "second", sizeof(cl->clientCommandText));
  Transmit("message two");
  Y_strncpyz(cl->clientCommandText, "third", sizeof(cl->clientCommandText));
  Transmit("message three");
  Y_strncpyz(cl->clientCommandText, "later", sizeof(cl->clientCommandText));

  auto got = Datagrams();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].first, first | FRAGMENT_FLAG);
  EXPECT_EQ(got[1].first, first | FRAGMENT_FLAG);
  EXPECT_EQ(got[2].first, first + 1);
  EXPECT_EQ(got[3].first, first + 2);
  EXPECT_EQ(Scrambled(got[2].second, 4, (0x1234 ^ (first + 1)) & 0xff, "second"),
            "message two" + std::string(1, SERVER_OP_END));
  EXPECT_EQ(Scrambled(got[3].second, 4, (0x1234 ^ (first + 2)) & 0xff, "third"),
            "message three" + std::string(1, SERVER_OP_END));
  EXPECT_EQ(cl->fragmentQueueHead, nullptr);
  EXPECT_EQ(cl->fragmentQueueTail, nullptr);

  // With the channel free and nothing waiting, a message goes at once.
  Transmit("now");
  got = Datagrams();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, first + 3);
}

TEST_F(ClientNetchanFixture, WaitingMessagesAreBounded) {
  Transmit(std::string(30000, 'B'));  // 24 fragments
  for (int i = 0; i < 12; i++) Transmit("queued");
  int waiting = 0;
  for (const queued_message_t *q = cl->fragmentQueueHead; q; q = q->next) waiting++;
  EXPECT_GT(waiting, 0);
  EXPECT_LE(waiting, 4);
  peer.Receive();
}

// ---------------------------------------------------------------------------
// Incoming
// ---------------------------------------------------------------------------
// A client message body: the three acknowledgements, then a command.
std::string ClientBody(int serverId, int messageAck, int commandAck, const char *text) {
  static byte buffer[MAX_MESSAGE_LENGTH];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  MSG_WriteLong(&msg, serverId);
  MSG_WriteLong(&msg, messageAck);
  MSG_WriteLong(&msg, commandAck);
  EXPECT_LE(msg.size, 12) << "the acknowledgements must lie in the clear bytes";
  MSG_WriteByte(&msg, CLIENT_OP_COMMAND);
  MSG_WriteLong(&msg, 1);
  MSG_WriteString(&msg, text);
  MSG_WriteByte(&msg, CLIENT_OP_END);
  return std::string(reinterpret_cast<char *>(buffer), (size_t)msg.size);
}

std::string Header(unsigned seq, int qport) {
  std::string h(6, '\0');
  memcpy(&h[0], &seq, 4);
  h[4] = (char)(qport & 0xff);
  h[5] = (char)(qport >> 8);
  return h;
}

std::string Short(int v) { return std::string{(char)(v & 0xff), (char)(v >> 8 & 0xff)}; }

bool Process(client_slot_t *cl, const std::string &datagram, std::string *body, int *readPos) {
  static byte buffer[MAX_MESSAGE_LENGTH + 16];
  memcpy(buffer, datagram.data(), datagram.size());
  msg_t msg;
  MSG_InitOOB(&msg, buffer, sizeof(buffer));
  msg.size = (int)datagram.size();
  if (!SV_Netchan_Process(cl, &msg)) return false;
  *readPos = msg.readPos;
  *body = std::string(reinterpret_cast<char *>(buffer) + msg.readPos, (size_t)(msg.size - msg.readPos));
  return true;
}

TEST_F(ClientNetchanFixture, IncomingKeyFromAcknowledgementsAfterTwelveClearBytes) {
  Y_strncpyz(cl->serverCommandRing[2], "cs 5 \"x\"", MAX_STRING_CHARS);
  const std::string plain = ClientBody(1000, 3, 2, "say hello there");
  const int key = (1000 ^ 3 ^ 0x1234) & 0xff;

  // A single datagram: the clear part ends 12 bytes after the 6-byte header.
  std::string datagram = Header(5, 1234) + plain;
  datagram = Scrambled(datagram, 18, key, "cs 5 \"x\"");
  std::string body;
  int readPos = 0;
  ASSERT_TRUE(Process(cl, datagram, &body, &readPos));
  EXPECT_EQ(readPos, 6);
  EXPECT_EQ(body, plain);

  // A joined message: the sequence number is all the header, so the clear
  // part ends at byte 16.
  const std::string longPlain = ClientBody(1000, 3, 2, std::string(1000, 'L').c_str()) + std::string(900, '\0');
  std::string joined = Header(9, 0).substr(0, 4) + longPlain;
  joined = Scrambled(joined, 16, key, "cs 5 \"x\"");
  const std::string scrambledBody = joined.substr(4);
  const std::string frag1 =
      Header(9 | FRAGMENT_FLAG, 1234) + Short(0) + Short(FRAGMENT_LENGTH) + scrambledBody.substr(0, FRAGMENT_LENGTH);
  const int rest = (int)scrambledBody.size() - FRAGMENT_LENGTH;
  const std::string frag2 =
      Header(9 | FRAGMENT_FLAG, 1234) + Short(FRAGMENT_LENGTH) + Short(rest) + scrambledBody.substr(FRAGMENT_LENGTH);
  EXPECT_FALSE(Process(cl, frag1, &body, &readPos));
  ASSERT_TRUE(Process(cl, frag2, &body, &readPos));
  EXPECT_EQ(readPos, 4);
  EXPECT_EQ(body, longPlain);
}

}  // namespace
