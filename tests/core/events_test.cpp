// The event rings and the dispatch of one event loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/net.h"
#include "test_env.h"

namespace {

engine_event_t ConsoleEvent(const char *text) {
  engine_event_t ev;
  memset(&ev, 0, sizeof(ev));
  ev.type = EVENT_CONSOLE;
  ev.payload_length = (int)strlen(text) + 1;
  ev.payload = Z_Malloc(ev.payload_length);
  memcpy(ev.payload, text, ev.payload_length);
  return ev;
}

int CountOf(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class EventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnv_Init();
    Com_InitPushEvent();
    Sys_ClearEventQueue();
    // Leave the command buffer empty for the dispatch tests.
    Cbuf_Execute();
  }
};

TEST_F(EventTest, PlatformRingDropsTheOldestWhenFull) {
  // The clock reads 0 during its first millisecond; a stamped event must
  // be told apart from an unstamped one.
  while (Sys_Milliseconds() == 0) {
  }
  int before = Z_AvailableMemory();
  std::string out = TestEnv_Capture([] {
    for (int i = 0; i < MAX_QUEUED_EVENTS + 2; i++) {
      char *text = static_cast<char *>(Z_Malloc(8));
      Com_sprintf(text, 8, "e%d", i);
      Sys_QueEvent(0, EVENT_CONSOLE, 0, 0, 8, text);
    }
  });
  EXPECT_EQ(CountOf(out, "Sys_QueEvent: overflow\n"), 2);
  // The two oldest are gone; the rest come out in order.
  for (int i = 2; i < MAX_QUEUED_EVENTS + 2; i++) {
    engine_event_t ev = Sys_GetEvent();
    ASSERT_EQ(ev.type, EVENT_CONSOLE);
    EXPECT_EQ(std::string(static_cast<char *>(ev.payload)), "e" + std::to_string(i));
    EXPECT_GT(ev.time, 0);
    Z_Free(ev.payload);
  }
  EXPECT_EQ(Z_AvailableMemory(), before);
}

TEST_F(EventTest, PushedRingWarnsOncePerOverflowRun) {
  std::string out = TestEnv_Capture([] {
    for (int i = 0; i < MAX_QUEUED_EVENTS + 3; i++) {
      engine_event_t ev = ConsoleEvent("x");
      Com_PushEvent(&ev);
    }
  });
  EXPECT_EQ(CountOf(out, "WARNING: Com_PushEvent overflow\n"), 1);
  // Draining one makes room: the next push re-arms the warning.
  engine_event_t ev = Com_GetEvent();
  Z_Free(ev.payload);
  out = TestEnv_Capture([] {
    engine_event_t a = ConsoleEvent("y");
    Com_PushEvent(&a);
    engine_event_t b = ConsoleEvent("z");
    Com_PushEvent(&b);
  });
  EXPECT_EQ(CountOf(out, "WARNING: Com_PushEvent overflow\n"), 1);
  for (;;) {
    engine_event_t e = Com_GetEvent();
    if (e.type == EVENT_NONE) break;
    Z_Free(e.payload);
  }
}

TEST_F(EventTest, LoopDispatchesConsoleLinesAndReturnsTheEmptyEventTime) {
  engine_event_t ev = ConsoleEvent("set from_event_loop yes");
  Com_PushEvent(&ev);
  int before = Sys_Milliseconds();
  int t = Com_EventLoop();
  EXPECT_GE(t, before);
  EXPECT_STREQ(Cvar_VariableString("from_event_loop"), "");
  Cbuf_Execute();
  EXPECT_STREQ(Cvar_VariableString("from_event_loop"), "yes");
}

TEST_F(EventTest, OversizePacketIsDroppedWithAMessage) {
  engine_event_t ev;
  memset(&ev, 0, sizeof(ev));
  ev.type = EVENT_PACKET;
  ev.payload_length = (int)sizeof(net_address_t) + MAX_MESSAGE_LENGTH + 1;
  ev.payload = Z_Malloc(ev.payload_length);
  Com_PushEvent(&ev);
  int before = Z_AvailableMemory() + 0;
  std::string out = TestEnv_Capture([] { Com_EventLoop(); });
  EXPECT_EQ(out, "Com_EventLoop: oversize packet\n");
  EXPECT_GT(Z_AvailableMemory(), before);  // its payload was freed
}

TEST_F(EventTest, MillisecondsKeepsRealEventsForLater) {
  // A line read while start-up only wants the time waits in the pushed ring.
  char *text = static_cast<char *>(Z_Malloc(16));
  strcpy(text, "set waited yes");
  Sys_QueEvent(0, EVENT_CONSOLE, 0, 0, 16, text);
  Com_Milliseconds();
  engine_event_t ev = Com_GetEvent();
  ASSERT_EQ(ev.type, EVENT_CONSOLE);
  EXPECT_STREQ(static_cast<char *>(ev.payload), "set waited yes");
  Z_Free(ev.payload);
}

// One loop takes at most a ring's worth of events and then lets the frame
// run; the rest wait and come, in order, in the next loops.
TEST_F(EventTest, LoopHandsBackToTheFrameAfterARingOfEvents) {
  constexpr int kPushed = MAX_QUEUED_EVENTS, kWaiting = 100;
  for (int i = 0; i < kPushed; i++) {
    engine_event_t ev = ConsoleEvent(va("set loop_event_%d %d", i, i));
    ev.time = 1000 + i;
    Com_PushEvent(&ev);
  }
  for (int i = kPushed; i < kPushed + kWaiting; i++) {
    char *text = CopyString(va("set loop_event_%d %d", i, i));
    Sys_QueEvent(0, EVENT_CONSOLE, 0, 0, (int)strlen(text) + 1, text);
  }
  // The time is the last event's: the loop stopped before the empty one.
  EXPECT_EQ(Com_EventLoop(), 1000 + kPushed - 1);
  Cbuf_Execute();
  EXPECT_STREQ(Cvar_VariableString(va("loop_event_%d", kPushed - 1)), va("%d", kPushed - 1));
  EXPECT_STREQ(Cvar_VariableString(va("loop_event_%d", kPushed)), "");

  const int before = Sys_Milliseconds();
  EXPECT_GE(Com_EventLoop(), before);  // drained: the empty event's time
  Cbuf_Execute();
  EXPECT_STREQ(Cvar_VariableString(va("loop_event_%d", kPushed + kWaiting - 1)), va("%d", kPushed + kWaiting - 1));
}

// Reading the time while events keep coming stops once the pushed ring is
// full, instead of dropping its oldest events and reading on.
TEST_F(EventTest, MillisecondsStopsWhenThePushedRingIsFull) {
  constexpr int kPushed = 10;
  for (int i = 0; i < kPushed; i++) {
    engine_event_t ev = ConsoleEvent(va("e%d", i));
    Com_PushEvent(&ev);
  }
  for (int i = kPushed; i < kPushed + MAX_QUEUED_EVENTS; i++) {
    char *text = CopyString(va("e%d", i));
    Sys_QueEvent(1000 + i, EVENT_CONSOLE, 0, 0, (int)strlen(text) + 1, text);
  }
  int t = 0;
  const std::string out = TestEnv_Capture([&] { t = Com_Milliseconds(); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(t, 1000 + MAX_QUEUED_EVENTS - 1);  // the newest pushed event's time
  // Nothing was lost: every event comes out in order.
  std::vector<std::string> expected, got;
  for (int i = 0; i < kPushed + MAX_QUEUED_EVENTS; i++) expected.push_back(va("e%d", i));
  for (engine_event_t ev = Com_GetEvent(); ev.type == EVENT_CONSOLE; ev = Com_GetEvent()) {
    got.push_back(static_cast<char *>(ev.payload));
    Z_Free(ev.payload);
  }
  EXPECT_EQ(got, expected);
}

TEST_F(EventTest, PacketsReachTheServerUnlessTheDropSimulationTakesThem) {
  // com_speeds 3 prints one line per datagram handed to the server.
  com_speeds = Cvar_Get("com_speeds", "0", 0);
  com_dropsim = Cvar_Get("com_dropsim", "0", CVF_CHEAT);
  com_sv_running = Cvar_Get("sv_running", "0", CVF_READONLY);
  Cvar_Set("com_speeds", "3");
  Cvar_Set("sv_running", "1");
  const struct {
    const char *dropsim;
    int handed;
  } cases[] = {{"0", 3}, {"1", 0}};
  for (const auto &c : cases) {
    Cvar_Set("com_dropsim", c.dropsim);
    for (int i = 0; i < 3; i++) {
      engine_event_t ev;
      memset(&ev, 0, sizeof(ev));
      ev.type = EVENT_PACKET;
      ev.payload_length = (int)sizeof(net_address_t) + 4;
      ev.payload = Z_Malloc(ev.payload_length);  // a bot address and a zero sequence
      Com_PushEvent(&ev);
    }
    std::string out = TestEnv_Capture([] { Com_EventLoop(); });
    EXPECT_EQ(CountOf(out, "SV_PacketEvent time: "), c.handed) << c.dropsim << out;
  }
  Cvar_Set("sv_running", "0");
  Cvar_Set("com_speeds", "0");
  Cvar_Set("com_dropsim", "0");
}

TEST(EventDeathTest, UnknownEventTypeIsFatal) {
  TestEnv_Init();
  EXPECT_EXIT(
      {
        engine_event_t ev;
        memset(&ev, 0, sizeof(ev));
        ev.type = 7;
        Com_PushEvent(&ev);
        Com_EventLoop();
      },
      ::testing::ExitedWithCode(1), "Sys_Error: Com_EventLoop: bad event type 7");
}

}  // namespace
