// Reading client messages: the acknowledgements and their checks,
// reliable command sequencing, the flood guard, messages from before a map
// restart, bad ops and the binary tail, user commands with their key and
// filters, the pure gates, and the acknowledgement times pings come from.
#include <string>
#include <vector>

#include "client_fixture_test.h"
#include "test_env.h"

namespace {

class ClientMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientTestBegin(4);
    cl = ActiveSlot(0, peer.address());
    // The next message to send is number 50, so acknowledgements up to 49 can be genuine and 50
    // names a message that was never sent.
    cl->netchan.nextSendSeq = 50;
    // Commands of one message arrive together; only the flood test wants
    // them spaced.
    Cvar_Set("sv_floodProtect", "0");
  }
  void TearDown() override { ClientTestEnd(); }

  // Hands the body straight to the parser, so channel sequencing and scrambling play no part in
  // these tests.
  void Execute(ClientMessage &m) { SV_ExecuteClientMessage(cl, m.Ready()); }
  std::string Run(ClientMessage &m) {
    return TestEnv_Capture([&] { Execute(m); });
  }

  UdpPeer peer;
  client_slot_t *cl = nullptr;
};

TEST_F(ClientMessages, CommandSequencing) {
  ClientMessage first(1000, 10, 0);
  first.Command(1, "hello").Command(2, "there").End();
  Execute(first);
  EXPECT_EQ(fakeGame.commands, (std::vector<std::string>{"hello", "there"}));
  EXPECT_EQ(cl->clientCommandSeq, 2);
  EXPECT_STREQ(cl->clientCommandText, "there");

  // Repeats of executed commands are skipped without a word.
  svs.time += 1000;
  ClientMessage again(1000, 11, 0);
  again.Command(1, "hello").Command(2, "there").Command(3, "new").End();
  EXPECT_EQ(Run(again), "");
  EXPECT_EQ(fakeGame.commands.back(), "new");
  EXPECT_EQ(fakeGame.commands.size(), 3u);

  // A gap of two: the client is dropped and the rest is not read.
  svs.time += 1000;
  ClientMessage gap(1000, 12, 0);
  // The last executed command is 3, so 6 leaves out 4 and 5, which is the count of two in the
  // printed line.
  gap.Command(6, "lost").Command(7, "after").End();
  const std::string printed = Run(gap);
  EXPECT_NE(printed.find("lost 2 clientCommands"), std::string::npos) << printed;
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  EXPECT_EQ(fakeGame.commands.size(), 3u);
  // The reason is still queued as a reliable command on the zombie slot, where the client can be
  // sent it.
  EXPECT_EQ(PendingCommands(cl).back(), "disconnect \"Lost reliable commands\"\n");
}

TEST_F(ClientMessages, FloodGuardAndExemptions) {
  struct Step {
    int atMsec;  // after the first command
    const char *text;
    bool reachesGame;
  };
  // Blocked and exempt commands leave the deadline alone. If "say two" at 500 moved it to 1300,
  // "say four" at 800 would be held back; if "team red" at 100 moved it to 900, the same would
  // happen. The upper-case entry shows that the exemption ignores case.
  const Step steps[] = {
      {0, "say one", true},     // sets the deadline 800 ms ahead
      {100, "team red", true},  // exempt
      {200, "setspawnpt 3", true}, {300, "score", true},
      {400, "FORCETAPOUT", true},  {500, "say two", false},  // before the deadline
      {799, "say three", false},   {800, "say four", true},  // at the deadline: passes and sets a new one
      {900, "say five", false},
  };
  Cvar_Set("sv_floodProtect", "1");
  const int start = svs.time;
  int sequence = 0;
  for (const Step &s : steps) {
    svs.time = start + s.atMsec;
    const size_t before = fakeGame.commands.size();
    ClientMessage m(1000, 10, 0);
    m.Command(++sequence, s.text).End();
    Execute(m);
    EXPECT_EQ(fakeGame.commands.size() - before, s.reachesGame ? 1u : 0u) << s.text << " at " << s.atMsec;
    // A blocked command still counts as received. Otherwise the next number would look like a gap
    // and drop the client.
    EXPECT_EQ(cl->clientCommandSeq, sequence) << s.text;
  }

  // Without the guard, or for a client not in the world, nothing waits.
  for (int guard = 0; guard < 2; guard++) {
    Cvar_Set("sv_floodProtect", guard ? "1" : "0");
    cl->state = guard ? CS_PRIMED : CS_ACTIVE;
    const size_t before = fakeGame.commands.size();
    ClientMessage m(1000, 10, 0);
    // The clock still stands at 900, ahead of the deadline of 1600 set by "say four", so both
    // commands would be held back if the guard applied.
    m.Command(sequence + 1, "say a").Command(sequence + 2, "say b").End();
    sequence += 2;
    Execute(m);
    EXPECT_EQ(fakeGame.commands.size() - before, 2u) << "guard " << guard;
  }
}

TEST_F(ClientMessages, EngineCommandsDoNotReachTheGame) {
  ClientMessage m(1000, 10, 0);
  m.Command(1, "userinfo \"\\name\\Changed\"").Command(2, "vdr").Command(3, "kr_stats").Command(4, "other").End();
  // Both start at 1, so finding 0 afterwards shows that one of the engine commands cleared them.
  cl->pakCheckPassed = cl->pakReplyReceived = 1;
  Execute(m);
  EXPECT_STREQ(cl->name, "Changed");
  EXPECT_EQ(cl->pakCheckPassed, 0);
  EXPECT_EQ(cl->pakReplyReceived, 0);
  EXPECT_EQ(fakeGame.commands, (std::vector<std::string>{"other"}));
}

TEST_F(ClientMessages, MessagesFromBeforeAMapRestart) {
  // Splits the identifiers into three ranges: 2000 is the current map, 1000 up to 1999 is from
  // before the restart, and 900 is older than that.
  sv.previousServerId = 1000;
  sv.serverId = 2000;
  // The acknowledgement 10 used below does not pass 40, so these messages do not count as a missed
  // gamestate and cause no resend.
  cl->gamestateSequence = 40;

  // Sent before the restart: ignored whole, even a disconnect.
  ClientMessage beforeRestart(1000, 10, 0);
  beforeRestart.Command(1, "disconnect").Move(cl, {UserCmd(500)}).End();
  Execute(beforeRestart);
  EXPECT_EQ(cl->state, CS_ACTIVE);
  // The ignored command was not even counted, which is why the next message can start at 1 again.
  EXPECT_EQ(cl->clientCommandSeq, 0);

  // Older still: commands only, and of the engine's own only "disconnect";
  // moves are not read.
  ClientMessage older(900, 10, 0);
  older.Command(1, "userinfo \"\\name\\Nope\"").Command(2, "say old").Move(cl, {UserCmd(500)}).End();
  Execute(older);
  EXPECT_STRNE(cl->name, "Nope");
  // An engine command that is not carried out here is passed on like an unknown one, so "userinfo"
  // turns up at the game while the name stays unchanged.
  EXPECT_EQ(fakeGame.commands, (std::vector<std::string>{"userinfo", "say"}));
  EXPECT_TRUE(fakeGame.thinkTimes.empty());
  ClientMessage leaving(900, 10, 0);
  leaving.Command(3, "disconnect").End();
  Execute(leaving);
  EXPECT_EQ(cl->state, CS_ZOMBIE);
}

TEST_F(ClientMessages, MissedGamestateIsSentAgain) {
  cl->state = CS_PRIMED;
  cl->gamestateSequence = 20;
  // Acknowledging 20, the gamestate's own number, means nothing later has arrived yet, so the
  // server keeps waiting.
  ClientMessage stillWaiting(0, 20, 0);
  stillWaiting.End();
  Execute(stillWaiting);
  EXPECT_TRUE(peer.Receive().empty());

  // Acknowledging 21 shows the client received something sent after the gamestate while still not
  // naming the map, so the gamestate must have been lost.
  ClientMessage missed(0, 21, 0);
  missed.End();
  Execute(missed);
  // The resend took the next outgoing number, and later acknowledgements are compared with that
  // one.
  EXPECT_EQ(cl->gamestateSequence, 50);
  EXPECT_EQ(peer.Receive().size(), 1u);
}

TEST_F(ClientMessages, AcknowledgementChecks) {
  struct Case {
    const char *what;
    int messageAck;
    int commandAck;
    int expectCommandAck;
    bool read;
  };
  cl->serverCommandSeq = 300;
  cl->serverCommandAck = 200;
  // A bad message acknowledgement is refused before the command acknowledgement is looked at, so
  // 200 stays. A bad command acknowledgement moves it to the newest, 300: 43 lies 257 behind and
  // 301 lies one ahead.
  const Case cases[] = {
      {"negative message acknowledgement", -1, 250, 200, false},
      {"message never sent", 50, 250, 200, false},
      {"command older than the ring", 10, 43, 300, false},
      {"command never queued", 10, 301, 300, false},
      {"in range", 10, 250, 250, true},
  };
  int sequence = 0;
  for (const Case &c : cases) {
    cl->serverCommandAck = 200;
    const size_t before = fakeGame.commands.size();
    ClientMessage m(1000, c.messageAck, c.commandAck);
    m.Command(++sequence, "probe").End();
    Execute(m);
    EXPECT_EQ(cl->serverCommandAck, c.expectCommandAck) << c.what;
    EXPECT_EQ(fakeGame.commands.size() - before, c.read ? 1u : 0u) << c.what;
    // A refused message does not use up its command number, so the next case has to send the same
    // one again.
    if (!c.read) sequence--;
  }
}

TEST_F(ClientMessages, BadOpsAndTheBinaryTail) {
  struct Case {
    const char *what;
    bool moveFirst;
    int opAfter;  // -1: none
    bool warning;
  };
  const Case cases[] = {
      {"end, then binary", false, CLIENT_OP_END, false},
      {"move, end, binary", true, CLIENT_OP_END, false},
      {"a command after a move", true, CLIENT_OP_COMMAND, true},
      {"an unknown op", false, 9, true},
  };
  int time = 100;
  for (const Case &c : cases) {
    fakeGame.binaries.clear();
    ClientMessage m(1000, 10, 0);
    // The times keep rising because commands no newer than the last executed one are skipped.
    if (c.moveFirst) m.Move(cl, {UserCmd(time += 10)});
    m.Byte(c.opAfter).Binary("tail\x01\x02");
    const std::string printed = Run(m);
    EXPECT_EQ(printed.find("WARNING: bad command byte for client 0") != std::string::npos, c.warning)
        << c.what << ": " << printed;
    // The tail is delivered after a bad op as well; the warning ends the parsing of ops but not
    // the handling of the payload.
    ASSERT_EQ(fakeGame.binaries.size(), 1u) << c.what;
    EXPECT_EQ(fakeGame.binaries[0], "tail\x01\x02") << c.what;
  }

  // No binary: the game is not called.
  fakeGame.binaries.clear();
  ClientMessage plain(1000, 10, 0);
  plain.End();
  Execute(plain);
  EXPECT_TRUE(fakeGame.binaries.empty());
}

TEST_F(ClientMessages, UserCommandCountAndFilters) {
  struct Case {
    const char *what;
    std::vector<int> times;
    std::vector<int> thought;
  };
  // The rows build on one another. The first leaves the last time at 200, so 150 and 200 are
  // repeats in the second and just 250 runs. In the third, 500 is later than the closing 400 and
  // is skipped, while 300 and 400 run.
  const Case cases[] = {
      {"in order", {100, 150, 200}, {100, 150, 200}},
      {"repeats of earlier packets", {150, 200, 250}, {250}},
      {"later than the block's last", {300, 500, 400}, {300, 400}},
  };
  for (const Case &c : cases) {
    fakeGame.thinkTimes.clear();
    std::vector<user_cmd_t> cmds;
    for (int t : c.times) cmds.push_back(UserCmd(t, t / 10));
    ClientMessage m(1000, 10, 0);
    m.Move(cl, cmds).End();
    Execute(m);
    EXPECT_EQ(fakeGame.thinkTimes, c.thought) << c.what;
  }
  EXPECT_EQ(cl->lastCmd.cmdTime, 400);
  EXPECT_EQ(cl->lastCmd.cmdWords[0], 40);

  struct Bad {
    int count;
    const char *line;
  };
  // The two counts lie just outside the accepted range of 1 to 32.
  for (const Bad &b : {Bad{0, "cmdCount < 1\n"}, Bad{33, "cmdCount > MAX_PACKET_USERCMDS\n"}}) {
    fakeGame.thinkTimes.clear();
    ClientMessage m(1000, 10, 0);
    // Written by hand because Move would put in the true number of commands. The zero bytes that
    // follow give the reader data, so the refusal comes from the count and not from a short
    // message.
    m.Byte(CLIENT_OP_MOVE).Byte(b.count);
    for (int i = 0; i < 40; i++) m.Byte(0);
    const std::string printed = Run(m);
    EXPECT_NE(printed.find(b.line), std::string::npos) << printed;
    EXPECT_TRUE(fakeGame.thinkTimes.empty());
  }
}

TEST_F(ClientMessages, UserCommandKeyAndDeltaRequest) {
  // The key takes the text of the acknowledged command: commands keyed with
  // another text do not decode to what was sent.
  cl->serverCommandSeq = 3;
  Y_strncpyz(cl->serverCommandRing[3], "print \"acknowledged\"", MAX_STRING_CHARS);
  ClientMessage good(1000, 10, 3);
  good.Move(cl, {UserCmd(1234, 77)}).End();
  Execute(good);
  ASSERT_EQ(fakeGame.thinkTimes, (std::vector<int>{1234}));
  EXPECT_EQ(cl->lastCmd.cmdWords[0], 77);
  // A move that asks for delta coding makes the acknowledged message the base for the next
  // snapshot.
  EXPECT_EQ(cl->deltaBase, 10);

  Y_strncpyz(cl->serverCommandRing[3], "print \"changed\"", MAX_STRING_CHARS);
  ClientMessage other(1000, 11, 3);
  // Move computes the key from the ring as it stands at that moment, so the old text has to be
  // back in place before it and the new one before Execute. That makes the two sides use different
  // keys.
  Y_strncpyz(cl->serverCommandRing[3], "print \"acknowledged\"", MAX_STRING_CHARS);
  other.Move(cl, {UserCmd(2000, 88)}, false).End();
  Y_strncpyz(cl->serverCommandRing[3], "print \"changed\"", MAX_STRING_CHARS);
  Execute(other);
  // What a wrong key decodes to is not predictable, so the check rules out just the exact pair
  // that was sent.
  EXPECT_FALSE(cl->lastCmd.cmdTime == 2000 && cl->lastCmd.cmdWords[0] == 88);
  EXPECT_EQ(cl->deltaBase, -1);
}

TEST_F(ClientMessages, FirstMoveEntersTheWorld) {
  cl->state = CS_PRIMED;
  // Starts without an entity, so the later check shows that entering the world assigns it.
  cl->gameEntity = nullptr;
  ClientMessage m(1000, 10, 0);
  m.Move(cl, {UserCmd(300), UserCmd(350)}).End();
  Execute(m);
  EXPECT_EQ(cl->state, CS_ACTIVE);
  EXPECT_EQ(cl->gameEntity, SV_GentityNum(0));
  EXPECT_EQ(fakeGame.begins, 1);
  // The move asked for a delta from message 10, but entering the world resets the base, so the
  // first snapshot is sent in full.
  EXPECT_EQ(cl->deltaBase, -1);
  // The first command became lastCmd when entering, so only the second runs.
  EXPECT_EQ(fakeGame.thinkTimes, (std::vector<int>{350}));
}

TEST_F(ClientMessages, PureGates) {
  struct Case {
    const char *what;
    int state;
    int replyReceived;
    int checkPassed;
    int expectState;
    bool thinks;
    bool gamestate;
  };
  const Case cases[] = {
      {"primed, no cp yet: waits", CS_PRIMED, 0, 0, CS_PRIMED, false, false},
      {"active, no cp since the gamestate: gamestate again", CS_ACTIVE, 0, 0, CS_PRIMED, false, true},
      {"failed cp: dropped", CS_PRIMED, 1, 0, CS_ZOMBIE, false, false},
      {"passed cp: enters and plays", CS_PRIMED, 1, 1, CS_ACTIVE, true, false},
  };
  Cvar_Set("sv_pure", "1");
  int time = 1000;
  for (const Case &c : cases) {
    // Clears the zombie state, queued commands and last command time left by the previous row, so
    // the rows do not depend on one another.
    cl = ActiveSlot(0, peer.address());
    cl->netchan.nextSendSeq = 50;
    cl->state = c.state;
    cl->pakReplyReceived = c.replyReceived;
    cl->pakCheckPassed = c.checkPassed;
    fakeGame.thinkTimes.clear();
    // Drains what the previous row sent; a leftover gamestate would otherwise be counted for this
    // one.
    peer.Receive();
    ClientMessage m(1000, 10, 0);
    // Two commands are needed because entering the world uses up the first. Braced lists are
    // evaluated left to right, so the second is 10 later than the first.
    m.Move(cl, {UserCmd(time += 10), UserCmd(time += 10)}).End();
    Execute(m);
    EXPECT_EQ(cl->state, c.expectState) << c.what;
    EXPECT_EQ(!fakeGame.thinkTimes.empty(), c.thinks) << c.what;
    EXPECT_EQ(!peer.Receive().empty(), c.gamestate) << c.what;
    if (c.expectState == CS_ZOMBIE) {
      EXPECT_EQ(PendingCommands(cl).back(), "disconnect \"Cannot validate pure client!\"\n") << c.what;
    }
  }
}

TEST_F(ClientMessages, AcknowledgementTimesForPings) {
  client_frame_t *frame = &cl->snapshotFrames[40 & SNAPSHOT_FRAME_MASK];
  frame->sentTime = svs.time - 80;
  // The value -1 marks a frame that was sent and is still waiting for its acknowledgement; the
  // first one replaces it with the current time.
  frame->ackTime = -1;
  ClientMessage first(1000, 40, 0);
  first.Move(cl, {UserCmd(100)}).End();
  Execute(first);
  EXPECT_EQ(frame->ackTime, svs.time);

  // Later acknowledgements of the same message are not timings.
  const int firstAck = svs.time;
  svs.time += 50;
  ClientMessage repeat(1000, 40, 0);
  repeat.Move(cl, {UserCmd(150)}).End();
  Execute(repeat);
  EXPECT_EQ(frame->ackTime, firstAck);

  // Nor is an acknowledgement of a message whose frame was never sent, or
  // one so old that its frame has been reused.
  client_frame_t *unsent = &cl->snapshotFrames[41 & SNAPSHOT_FRAME_MASK];
  // Any value other than -1 is left alone, so this frame keeps its 0.
  unsent->ackTime = 0;
  ClientMessage never(1000, 41, 0);
  never.Move(cl, {UserCmd(200)}).End();
  Execute(never);
  EXPECT_EQ(unsent->ackTime, 0);

  client_frame_t *reused = &cl->snapshotFrames[18 & SNAPSHOT_FRAME_MASK];
  reused->ackTime = -1;
  // Message 18 is 32 behind the next one to send, 50, so it is refused as a timing although the
  // frame looks as if it were waiting.
  ClientMessage stale(1000, 18, 0);
  stale.Move(cl, {UserCmd(250)}).End();
  Execute(stale);
  EXPECT_EQ(reused->ackTime, -1);
}

}  // namespace

namespace {

// Datagrams of random bytes after a valid channel header, and random
// variations of well-formed messages: whatever arrives, reading it neither
// crashes nor raises an error.
TEST(ClientMessagesRobustness, RandomDatagramsAreHarmless) {
  ClientTestBegin(2);
  UdpPeer peer;
  // A fixed seed makes the sequence the same on each run, so the round number in a failure is
  // enough to repeat it.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // Drops the low bits, which repeat quickly in this kind of generator, and keeps the result
    // between 0 and 16777215, so the remainders taken below are never negative.
    return (int)(seed >> 8);
  };
  static byte datagram[MAX_MESSAGE_LENGTH + 16];
  for (int round = 0; round < 3000; round++) {
    // Rebuilt in each round, since the one before may have dropped the client or advanced its
    // sequence numbers.
    client_slot_t *cl = ActiveSlot(0, peer.address());
    // With 40 as the next message and 5 commands queued, the acknowledgements drawn below, 0 to 44
    // and 0 to 7, fall on both sides of the limits.
    cl->netchan.nextSendSeq = 40;
    cl->serverCommandSeq = 5;
    // The header takes 6 bytes, four of sequence and two of qport, so lengths run from 6, an empty
    // body, to 205.
    const int length = 6 + next() % 200;
    const unsigned seq = 1 + (unsigned)round % 7;
    memcpy(datagram, &seq, 4);
    // The qport goes low byte first and equals the one ActiveSlot gives the channel, so the
    // datagram is matched to this slot.
    datagram[4] = 1234 & 0xff;
    datagram[5] = 1234 >> 8;
    if (round % 2) {
      // A valid start, then noise.
      ClientMessage m(1000, next() % 45, next() % 8);
      m.Command(1, "say x").Move(cl, {UserCmd(next() % 5000)});
      msg_t *body = m.Ready();
      memcpy(datagram + 6, body->data, (size_t)body->size);
      // Noise begins halfway through the body. If the drawn length ends before that point, the
      // message is simply cut short.
      for (int i = 6 + body->size / 2; i < length; i++) datagram[i] = (byte)next();
    } else {
      for (int i = 6; i < length; i++) datagram[i] = (byte)next();
    }
    msg_t msg;
    MSG_InitOOB(&msg, datagram, sizeof(datagram));
    msg.size = length;
    bool dropped = false;
    TestEnv_Capture([&] { dropped = TestEnv_Drops([&] { SV_PacketEvent(peer.address(), &msg); }); });
    ASSERT_FALSE(dropped) << "round " << round << ": " << com_errorMessage;
  }
  peer.Receive();
  ClientTestEnd();
}

}  // namespace
