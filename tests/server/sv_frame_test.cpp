// The client array's size, time-outs and zombies, and pings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server_fixture.h"

namespace {

class ServerSlots : public ::testing::Test {
 protected:
  void SetUp() override { ServerTest_Begin(8); }
  void TearDown() override { ServerTest_End(); }
};

// This runs without the slots fixture, since bounding the cvar needs only the process-wide
// start-up. The result lies between the given minimum and 64.
TEST(ServerMaxClients, BoundsAreWrittenBack) {
  ServerTest_Init();
  struct Case {
    const char *value;
    int minimum;
    int expected;
  };
  const Case cases[] = {
      {"0", 1, 1}, {"-5", 1, 1}, {"1", 1, 1}, {"24", 1, 24}, {"64", 1, 64}, {"65", 1, 64}, {"1000", 1, 64},
      {"3", 6, 6},  // a resize never cuts below the highest occupied slot
  };
  for (const Case &c : cases) {
    Cvar_Set("sv_maxclients", c.value);
    // Setting the flag by hand makes its final value tell what happened: "24" is within bounds and
    // ends at 0, while "65" is rewritten to 64 and ends at 1.
    sv_maxclients->modified = 1;
    SV_BoundMaxClients(c.minimum);
    EXPECT_EQ(sv_maxclients->integer, c.expected) << c.value;
    EXPECT_EQ(std::string(sv_maxclients->text), std::to_string(c.expected)) << c.value;
    EXPECT_EQ(sv_maxclients->modified, c.expected == atoi(c.value) ? 0 : 1) << c.value;
  }
}

TEST_F(ServerSlots, ResizeKeepsConnectedSlotsInPlace) {
  svs.clients[5].state = CS_CONNECTED;
  Y_strncpyz(svs.clients[5].name, "five", sizeof(svs.clients[5].name));
  svs.clients[2].state = CS_ZOMBIE;
  svs.clients[2].lastHeard = 1234;

  // The latched value takes effect in SV_ChangeMaxClients, which can then raise it. Slot 5 is in
  // use, so the request for 2 becomes 5 + 1 = 6.
  Cvar_SetLatched("sv_maxclients", "2");
  SV_ChangeMaxClients();
  // Raised to the highest occupied index + 1.
  EXPECT_EQ(sv_maxclients->integer, 6);
  EXPECT_EQ(svs.clients[5].state, CS_CONNECTED);
  EXPECT_STREQ(svs.clients[5].name, "five");
  // A zombie does not survive the resize: its slot comes back free and cleared, although index 2
  // lies inside the new array.
  EXPECT_EQ(svs.clients[2].state, CS_FREE);
  EXPECT_EQ(svs.clients[2].lastHeard, 0);
  // The snapshot entity count follows the new client count, here 6 * 2048 = 12288, and not the 2
  // that was asked for.
  EXPECT_EQ(svs.numSnapshotEntities, 6 * 2048);

  // Growing keeps them as well.
  Cvar_SetLatched("sv_maxclients", "12");
  SV_ChangeMaxClients();
  EXPECT_EQ(sv_maxclients->integer, 12);
  EXPECT_STREQ(svs.clients[5].name, "five");
}

// Both cvars are in seconds and the clock is in milliseconds. At time 100000 the drop point is
// 98000 for clients and 99000 for zombies, and only a lastHeard below its point is late.
TEST_F(ServerSlots, TimeoutsCountLateFramesAndFreeZombies) {
  Cvar_Set("sv_timeout", "2");
  Cvar_Set("sv_zombietime", "1");
  svs.time = 100000;

  client_slot_t *silent = &svs.clients[0];
  silent->state = CS_ACTIVE;
  silent->lastHeard = svs.time - 2001;
  client_slot_t *heard = &svs.clients[1];
  heard->state = CS_CONNECTED;
  heard->lastHeard = svs.time - 2000;  // exactly at the drop point: not late
  // A count left over from earlier frames shows that being heard in time resets it to 0.
  heard->lateFrames = 3;
  client_slot_t *oldZombie = &svs.clients[2];
  oldZombie->state = CS_ZOMBIE;
  oldZombie->lastHeard = svs.time - 1001;
  client_slot_t *newZombie = &svs.clients[3];
  newZombie->state = CS_ZOMBIE;
  newZombie->lastHeard = svs.time - 1000;
  // This zombie sits exactly on its limit and so stays, but its late count is still reset.
  newZombie->lateFrames = 4;
  client_slot_t *ahead = &svs.clients[4];
  ahead->state = CS_ACTIVE;
  ahead->lastHeard = svs.time + 5000;  // a restart put the clock behind

  // Five late frames in a row are tolerated; they only raise the counter.
  for (int frame = 1; frame <= 5; frame++) {
    SV_CheckTimeouts();
    EXPECT_EQ(silent->state, CS_ACTIVE) << frame;
    EXPECT_EQ(silent->lateFrames, frame);
  }
  EXPECT_EQ(heard->lateFrames, 0);
  EXPECT_EQ(oldZombie->state, CS_FREE);
  EXPECT_EQ(newZombie->state, CS_ZOMBIE);
  EXPECT_EQ(newZombie->lateFrames, 0);
  // A lastHeard in the future is pulled back to the present; otherwise the client could not time
  // out until the clock had passed it.
  EXPECT_EQ(ahead->lastHeard, svs.time);

  // The sixth late frame drops the client and frees the slot at once.
  SV_CheckTimeouts();
  EXPECT_EQ(silent->state, CS_FREE);

  // A packet in between starts the count again.
  client_slot_t *flaky = &svs.clients[5];
  flaky->state = CS_ACTIVE;
  flaky->lastHeard = svs.time - 5000;
  // Five late frames bring the client to the edge, where one more would drop it.
  for (int i = 0; i < 5; i++) SV_CheckTimeouts();
  flaky->lastHeard = svs.time;
  SV_CheckTimeouts();
  EXPECT_EQ(flaky->lateFrames, 0);
  EXPECT_EQ(flaky->state, CS_ACTIVE);
}

TEST_F(ServerSlots, PingsAverageAcknowledgedFrames) {
  game_client_t gameClients[8] = {};
  shared_entity_t entities[8] = {};
  sv.gameClients = gameClients;
  // The server steps through the game's client records by this stride, so it has to match the
  // element type of the local array.
  sv.gameClientStride = sizeof(game_client_t);

  struct Case {
    const char *what;
    int state;
    int flags;                // -1: no game entity
    // Only acknowledged frames enter the average: 40, 50 and 60 give 150 / 3 = 50. The pair 1500
    // and 500 averages 1000, which is reported as 999, the same value as for no frame at all.
    std::vector<int> delays;  // ackTime - sentTime of acknowledged frames
    int expected;
    bool written;  // the ping is copied into the game client's player state
  };
  const Case cases[] = {
      {"no acknowledged frame", CS_ACTIVE, 0, {}, 999, true},
      {"average", CS_ACTIVE, 0, {40, 50, 60}, 50, true},
      {"999 is still measured", CS_ACTIVE, 0, {999}, 999, true},
      {"1000 or more is unknown", CS_ACTIVE, 0, {1500, 500}, 999, true},
      {"bot", CS_ACTIVE, SERVER_FLAG_BOT, {40}, 0, false},
      {"not in the world", CS_PRIMED, 0, {40}, 999, false},
      {"no game entity", CS_ACTIVE, -1, {40}, 999, false},
  };
  int i = 0;
  for (const Case &c : cases) {
    client_slot_t *cl = &svs.clients[i];
    cl->state = c.state;
    if (c.flags >= 0) {
      entities[i].serverFlags = c.flags;
      cl->gameEntity = &entities[i];
    }
    int f = 0;
    for (int delay : c.delays) {
      cl->snapshotFrames[f].sentTime = 1000;
      cl->snapshotFrames[f].ackTime = 1000 + delay;
      f++;
    }
    // No ping can be -7, so finding it afterwards proves that SV_CalcPings left the game's copy
    // alone.
    gameClients[i].ps.gameWord976 = -7;
    i++;
  }
  SV_CalcPings();
  i = 0;
  for (const Case &c : cases) {
    EXPECT_EQ(svs.clients[i].ping, c.expected) << c.what;
    EXPECT_EQ(gameClients[i].ps.gameWord976, c.written ? c.expected : -7) << c.what;
    i++;
  }
  // The array lives on this function's stack, so the pointer must be cleared before the fixture
  // shuts the server down.
  sv.gameClients = nullptr;
}

}  // namespace
