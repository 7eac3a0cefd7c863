// Server messages: the rate delay and when the next message is due, which
// entities a snapshot holds (visibility rows, areas, portals and the server
// flags), the entity merge against the acknowledged frame, idle messages,
// overflow, and the per-frame loop with its statistics.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "client_fixture_test.h"
#include "collision/collision.h"
#include "test_env.h"
#include "wire_hash.h"

namespace {

// Four cells along x, each 256 units: A and B in area 0, C in area 1, D in
// area 0. Cluster 0 (A) sees A, B and D; B sees A, B, C; C sees B, C; D
// sees A, D.
const char kCellScene[] = R"({
  "brushes": [{"mins": [0, 0, -16], "maxs": [1024, 256, 0]}],
  "cells": [{"mins": [0, 0, 0], "maxs": [256, 256, 256], "cluster": 0, "area": 0},
            {"mins": [256, 0, 0], "maxs": [512, 256, 256], "cluster": 1, "area": 0},
            {"mins": [512, 0, 0], "maxs": [768, 256, 256], "cluster": 2, "area": 1},
            {"mins": [768, 0, 0], "maxs": [1024, 256, 256], "cluster": 3, "area": 0}],
  "vis": {"rows": [[0, 1, 3], [0, 1, 2], [1, 2], [0, 3]]},
  "entities": [{"classname": "worldspawn"}]
})";

class ClientSnapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientTestBegin(4);
    ASSERT_TRUE(LoadServerMap(kCellScene));
    ClientTestBegin(4);  // the map load clears the hunk, not the records
    Cvar_Set("sv_lanForceRate", "0");
    cl = ActiveSlot(0, peer.address());
    player_state_t *ps = &SV_GameClientNum(0)->ps;
    ps->origin[0] = 128;
    ps->origin[1] = 128;
    ps->origin[2] = 40;
    ps->viewheight = 20;
  }
  void TearDown() override { ClientTestEnd(); }

  // Entity n, linked, in the given clusters and area.
  shared_entity_t *Place(int n, std::vector<int> clusters, int area, int flags = 0) {
    shared_entity_t *ent = SV_GentityNum(n);
    ent->linked = 1;
    ent->serverFlags = flags;
    ent->s.eType = 1;
    ent->s.origin[0] = (float)n;
    server_entity_t *svEnt = &sv.serverEntities[n];
    svEnt->clusterCount = (int)clusters.size();
    for (size_t i = 0; i < clusters.size(); i++) svEnt->clusters[i] = clusters[i];
    svEnt->area = area;
    svEnt->secondArea = -1;
    return ent;
  }

  std::vector<int> Visible() {
    static snapshot_entity_numbers_t list;
    list.count = 0;
    sv.snapshotStamp++;
    client_frame_t *frame = &cl->snapshotFrames[0];
    memset(frame->areaBits, 0, sizeof(frame->areaBits));
    frame->playerState = SV_GameClientNum(0)->ps;
    sv.serverEntities[0].snapshotStamp = sv.snapshotStamp;
    vector3_t view = {128, 128, 60};
    SV_AddEntitiesVisibleFromPoint(view, frame, &list);
    std::vector<int> out(list.numbers, list.numbers + list.count);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Sends one snapshot and returns the message the client got.
  server_message_t SendSnapshot() {
    SV_SendClientSnapshot(cl);
    std::vector<server_message_t> got = ServerMessages(peer.Receive(), cl);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? server_message_t{0, ""} : got[0];
  }

  UdpPeer peer;
  client_slot_t *cl = nullptr;
};

// ---------------------------------------------------------------------------
// Rate
// ---------------------------------------------------------------------------
TEST_F(ClientSnapshots, RateDelay) {
  struct Case {
    const char *what;
    int rate;
    const char *maxRate;
    bool downloading;
    int size;
    int msec;
    const char *maxRateAfter;
  };
  const Case cases[] = {
      {"1000 bytes at 25000", 25000, "0", false, 1000, 41, "0"},
      {"sizes count up to 1500 bytes", 25000, "0", false, 3000, 61, "0"},
      {"server cap below the client's rate", 25000, "10000", false, 1000, 104, "10000"},
      {"server cap above it", 25000, "30000", false, 1000, 41, "30000"},
      {"a cap below 1000 becomes 1000", 25000, "500", false, 1000, 1048, "1000"},
      {"downloads use their own cap", 90000, "10000", true, 1000, 24, "10000"},
  };
  Cvar_Set("sv_dl_maxRate", "42000");
  for (const Case &c : cases) {
    cl->rate = c.rate;
    Cvar_Set("sv_maxRate", c.maxRate);
    Y_strncpyz(cl->downloadFile, c.downloading ? "ovmain/x.pk3" : "", sizeof(cl->downloadFile));
    EXPECT_EQ(SV_RateMsec(cl, c.size), c.msec) << c.what;
    EXPECT_STREQ(Cvar_VariableString("sv_maxRate"), c.maxRateAfter) << c.what;
  }
  cl->downloadFile[0] = 0;
}

TEST_F(ClientSnapshots, WhenTheNextMessageIsDue) {
  struct Case {
    const char *what;
    int state;
    bool loopback;
    const char *lanForceRate;
    int rate;
    bool downloading;
    int wait;
    int rateLimited;
  };
  const Case cases[] = {
      {"the snapshot interval", CS_ACTIVE, false, "0", 25000, false, 50, 0},
      {"the rate when it is longer", CS_ACTIVE, false, "0", 5000, false, 209, 1},
      {"loopback: every frame", CS_ACTIVE, true, "0", 5000, false, -1, 0},
      {"local network with the forced rate", CS_ACTIVE, false, "1", 5000, false, -1, 0},
      {"not in the world: once a second", CS_PRIMED, false, "0", 25000, false, 1000, 0},
      {"downloading: the rate", CS_PRIMED, false, "0", 25000, true, 41, 1},
  };
  static byte buffer[MAX_MESSAGE_LENGTH];
  for (const Case &c : cases) {
    net_address_t to = peer.address();
    if (c.loopback) {
      memset(&to, 0, sizeof(to));
      to.type = ADDRESS_LOOPBACK;
    }
    cl->netchan.peer = to;
    cl->state = c.state;
    cl->rate = c.rate;
    cl->snapshotInterval = 50;
    cl->rateLimited = 0;
    Y_strncpyz(cl->downloadFile, c.downloading ? "ovmain/x.pk3" : "", sizeof(cl->downloadFile));
    Cvar_Set("sv_lanForceRate", c.lanForceRate);
    msg_t msg;
    MSG_InitOOB(&msg, buffer, sizeof(buffer));
    MSG_WriteData(&msg, buffer, 999);  // 1000 bytes with the end mark
    const int seq = cl->netchan.nextSendSeq;
    SV_SendMessageToClient(&msg, cl);
    EXPECT_EQ(cl->snapshotDue - svs.time, c.wait) << c.what;
    EXPECT_EQ(cl->rateLimited, c.rateLimited) << c.what;
    const client_frame_t &frame = cl->snapshotFrames[seq & SNAPSHOT_FRAME_MASK];
    EXPECT_EQ(frame.messageSize, 999) << c.what;
    EXPECT_EQ(frame.sentTime, svs.time) << c.what;
    EXPECT_EQ(frame.ackTime, -1) << c.what;
  }
  peer.Receive();
  msg_t drain;
  MSG_Init(&drain, buffer, sizeof(buffer));
  net_address_t from;
  while (NET_GetLoopPacket(NET_SIDE_CLIENT, &from, &drain)) {
  }
}

// ---------------------------------------------------------------------------
// Which entities
// ---------------------------------------------------------------------------
TEST_F(ClientSnapshots, EntityChoice) {
  struct Row {
    int number;
    std::vector<int> clusters;
    int area;
    int flags;
    bool expect;
    const char *what;
  };
  const std::vector<Row> rows = {
      {10, {1}, 0, 0, true, "visible cluster, connected area"},
      {11, {2}, 0, 0, false, "cluster not in the row"},
      {12, {1}, 1, 0, false, "area not connected"},
      {13, {}, 0, 0, false, "no clusters"},
      {14, {2, 3}, 0, 0, true, "one of its clusters"},
      {15, {2}, 1, SERVER_FLAG_BROADCAST, true, "broadcast"},
      {16, {1}, 0, SERVER_FLAG_NO_CLIENT, false, "never sent"},
      {17, {1}, 0, SERVER_FLAG_NO_CLIENT | SERVER_FLAG_BROADCAST, false, "never sent beats broadcast"},
  };
  for (const Row &r : rows) Place(r.number, r.clusters, r.area, r.flags);
  // Second area: visible through it.
  Place(18, {1}, 1)->linked = 1;
  sv.serverEntities[18].secondArea = 0;
  // Unlinked.
  Place(19, {1}, 0)->linked = 0;
  // Only for the viewer / for everyone else.
  Place(20, {1}, 0, SERVER_FLAG_ONLY_CLIENT)->targetClient = 0;
  Place(21, {1}, 0, SERVER_FLAG_ONLY_CLIENT)->targetClient = 1;
  Place(22, {1}, 0, SERVER_FLAG_EXCEPT_CLIENT)->targetClient = 0;
  Place(23, {1}, 0, SERVER_FLAG_EXCEPT_CLIENT)->targetClient = 1;
  // Origin cluster rule, whatever its clusters say.
  Place(24, {1}, 0, SERVER_FLAG_ORIGIN_CLUSTER);
  sv.serverEntities[24].sourceCluster = 2;
  Place(25, {2}, 1, SERVER_FLAG_ORIGIN_CLUSTER);
  sv.serverEntities[25].sourceCluster = 3;
  // Sixteen stored clusters none of them visible, more beyond them.
  Place(26, std::vector<int>(16, 2), 0);
  sv.serverEntities[26].overflowCluster = 3;
  Place(27, std::vector<int>(16, 2), 0);
  sv.serverEntities[27].overflowCluster = 2;
  // A visible stand-in sends the entity it names instead of itself.
  Place(28, {1}, 0, SERVER_FLAG_VIS_PROXY)->s.otherEntityNum = 29;
  Place(29, {2}, 1);
  // A visible stand-in for several: every entity naming it is sent.
  Place(30, {1}, 0, SERVER_FLAG_VIS_PROXY_MULTI);
  Place(31, {2}, 1)->s.otherEntityNum = 30;
  Place(32, {2}, 1)->s.otherEntityNum = 30;
  Place(33, {2}, 1, SERVER_FLAG_NO_CLIENT)->s.otherEntityNum = 30;
  // The viewer's own entity.
  Place(0, {0}, 0);

  const std::vector<int> expect = {10, 14, 15, 18, 20, 23, 25, 26, 29, 31, 32};
  EXPECT_EQ(Visible(), expect);
  for (const Row &r : rows) {
    const bool seen = std::count(expect.begin(), expect.end(), r.number) > 0;
    EXPECT_EQ(seen, r.expect) << r.what;
  }

  // Opening the portal between the areas joins them.
  CM_AdjustAreaPortalState(0, 1, 1);
  const std::vector<int> joined = Visible();
  EXPECT_TRUE(std::count(joined.begin(), joined.end(), 12)) << "area joined";
  CM_AdjustAreaPortalState(0, 1, 0);
}

TEST_F(ClientSnapshots, PortalsAndTheGameFilter) {
  // Seen only from cell C (cluster 2, area 1).
  Place(40, {2}, 1);
  // A visible portal looking into C.
  shared_entity_t *portal = Place(41, {1}, 0, SERVER_FLAG_PORTAL);
  VectorSet(portal->s.origin2, 640, 128, 60);

  std::vector<int> seen = Visible();
  EXPECT_EQ(seen, (std::vector<int>{40, 41}));
  // The frame shows the areas of every point visited (inverted later).
  EXPECT_EQ(cl->snapshotFrames[0].areaBits[0] & 3, 3);

  // Without the portal the far entity is gone; a viewer that looks from
  // its own second origin sees it again.
  portal->linked = 0;
  EXPECT_EQ(Visible(), (std::vector<int>{}));
  shared_entity_t *viewer = SV_GentityNum(0);
  viewer->serverFlags |= SERVER_FLAG_SELF_PORTAL;
  VectorSet(viewer->s.origin2, 640, 128, 60);
  EXPECT_EQ(Visible(), (std::vector<int>{40}));
  viewer->serverFlags &= ~SERVER_FLAG_SELF_PORTAL;
  EXPECT_EQ(Visible(), (std::vector<int>{}));

  // The filter is asked once per snapshot for each flagged entity, even
  // when it is reached twice; a refusal keeps a broadcast entity out too.
  portal->linked = 1;
  Place(42, {2}, 1, SERVER_FLAG_BROADCAST)->snapshotFilterFlag = 1;
  SV_GentityNum(40)->snapshotFilterFlag = 1;
  fakeGame.filterRefuses = {40, 42};
  EXPECT_EQ(Visible(), (std::vector<int>{41}));
  EXPECT_EQ(std::count(fakeGame.filterAsked.begin(), fakeGame.filterAsked.end(), 40), 1);
  EXPECT_EQ(std::count(fakeGame.filterAsked.begin(), fakeGame.filterAsked.end(), 42), 1);
}

// The choice over many random scenes, pinned as a hash recorded before the
// scan was made faster: every flag, cluster lists with and without their
// overflow, areas joined and not, portals, stand-ins, the game's filter and
// entity numbers the scan has to fix, seen through the snapshot builder
// (view origins, leaning, the sort) and through the scan alone in the order
// it adds entities.
TEST_F(ClientSnapshots, ChoiceOverRandomScenesIsPinned) {
  std::mt19937 rng(22001);
  auto chance = [&](int percent) { return (int)(rng() % 100) < percent; };
  auto pick = [&](int lo, int hi) { return lo + (int)(rng() % (unsigned)(hi - lo + 1)); };
  static const int kFlags[] = {SERVER_FLAG_NO_CLIENT,       SERVER_FLAG_VIS_PROXY,   SERVER_FLAG_BROADCAST,
                               SERVER_FLAG_PORTAL,          SERVER_FLAG_VIS_PROXY_MULTI, SERVER_FLAG_ONLY_CLIENT,
                               SERVER_FLAG_EXCEPT_CLIENT,   SERVER_FLAG_ORIGIN_CLUSTER};
  const int entityCount = sv.gameEntityCount;
  Hash hash;
  for (int round = 0; round < 400; round++) {
    fakeGame.filterAsked.clear();
    fakeGame.filterRefuses.clear();
    for (int n = 1; n < entityCount; n++) {
      std::vector<int> clusters;
      const bool many = chance(8);
      const int count = many ? ENTITY_CLUSTER_LIMIT : pick(0, 3);
      for (int i = 0; i < count; i++) clusters.push_back(pick(-1, 4));
      int flags = 0;
      for (int f : kFlags) flags |= chance(7) ? f : 0;
      shared_entity_t *ent = Place(n, clusters, pick(-1, 1), flags);
      ent->linked = chance(75) ? 1 : 0;
      ent->targetClient = pick(0, 3);
      ent->s.otherEntityNum = pick(0, entityCount + 4);
      ent->s.number = chance(3) ? pick(0, entityCount) : n;
      VectorSet(ent->s.origin2, (float)pick(0, 1023), (float)pick(0, 255), 40);
      ent->snapshotFilterFlag = chance(10) ? 1 : 0;
      if (ent->snapshotFilterFlag && chance(40)) fakeGame.filterRefuses.push_back(n);
      server_entity_t *svEnt = &sv.serverEntities[n];
      svEnt->secondArea = pick(-1, 1);
      svEnt->sourceCluster = pick(-1, 4);
      svEnt->overflowCluster = many && chance(70) ? pick(0, 5) : 0;
    }
    shared_entity_t *viewer = SV_GentityNum(0);
    viewer->serverFlags = (chance(15) ? SERVER_FLAG_SELF_PORTAL : 0) | (chance(15) ? SERVER_FLAG_VIEW_ORIGIN2 : 0);
    VectorSet(viewer->s.origin2, (float)pick(0, 1023), (float)pick(0, 255), 40);
    player_state_t *ps = &SV_GameClientNum(0)->ps;
    VectorSet(ps->origin, (float)pick(0, 1023), (float)pick(0, 255), 40);
    VectorSet(ps->viewangles, 0, (float)pick(0, 359), 0);
    ps->leanf = chance(20) ? (float)pick(-40, 40) : 0;
    const bool open = chance(50);
    if (open) CM_AdjustAreaPortalState(0, 1, 1);

    // The scan alone, in the order it adds.
    static snapshot_entity_numbers_t list;
    list.count = 0;
    sv.snapshotStamp++;
    client_frame_t *frame = &cl->snapshotFrames[0];
    memset(frame->areaBits, 0, sizeof(frame->areaBits));
    frame->playerState = *ps;
    sv.serverEntities[0].snapshotStamp = sv.snapshotStamp;
    vector3_t view = {(float)pick(0, 1023), (float)pick(0, 255), 60};
    SV_AddEntitiesVisibleFromPoint(view, frame, &list);
    hash.Add(list.count);
    hash.Add(list.numbers, sizeof(list.numbers[0]) * (size_t)list.count);
    hash.Add(frame->areaBits, sizeof(frame->areaBits));

    // A whole snapshot: the frame's entities as the ring holds them.
    SV_SendClientSnapshot(cl);
    peer.Receive();
    const client_frame_t *sent = &cl->snapshotFrames[(cl->netchan.nextSendSeq - 1) & SNAPSHOT_FRAME_MASK];
    hash.Add(sent->entityCount);
    hash.Add(sent->areaBits, sizeof(sent->areaBits));
    for (int i = 0; i < sent->entityCount; i++) {
      const entity_state_t &e = svs.snapshotEntities[(sent->entityStart + i) % svs.numSnapshotEntities];
      hash.Add(&e, sizeof(e));
    }
    hash.Add(fakeGame.filterAsked.data(), sizeof(int) * fakeGame.filterAsked.size());
    for (int n = 0; n < entityCount; n++) hash.Add(SV_GentityNum(n)->s.number);
    if (open) CM_AdjustAreaPortalState(0, 1, 0);
  }
  EXPECT_EQ(hash.h, 0xf63baefe10ac7f04ull) << std::hex << hash.h;
}

// Entities the game links and unlinks while the frame's snapshots are being
// chosen, from its filter: one of a higher number is seen in the same scan
// once linked and not once unlinked; a lower one only in the next snapshot.
// A linked flag the game set itself before the frame counts as well.
TEST_F(ClientSnapshots, LinkingDuringTheFrameCounts) {
  auto put = [](int n, float x) {
    shared_entity_t *ent = SV_GentityNum(n);
    ent->s.number = n;
    ent->serverFlags = SERVER_FLAG_BROADCAST;
    VectorSet(ent->worldOrigin, x, 128, 40);
    VectorSet(ent->mins, -8, -8, -8);
    VectorSet(ent->maxs, 8, 8, 8);
    return ent;
  };
  for (int n : {5, 11, 12}) put(n, 100.0f + (float)n);
  shared_entity_t *asking = put(10, 300);
  asking->snapshotFilterFlag = 1;
  SV_LinkEntity(asking);
  SV_LinkEntity(SV_GentityNum(11));
  shared_entity_t *set = put(13, 400);
  set->linked = 1;  // set by the game, not linked
  sv.serverEntities[13].clusterCount = 0;
  fakeGame.onFilter = [](int n) {
    if (n != 10) return;
    SV_LinkEntity(SV_GentityNum(5));
    SV_UnlinkEntity(SV_GentityNum(11));
    SV_LinkEntity(SV_GentityNum(12));
  };

  auto frameEntities = [&]() {
    cl->snapshotDue = svs.time;
    SV_SendClientMessages();
    peer.Receive();
    const client_frame_t *f = &cl->snapshotFrames[(cl->netchan.nextSendSeq - 1) & SNAPSHOT_FRAME_MASK];
    std::vector<int> out;
    for (int i = 0; i < f->entityCount; i++) {
      out.push_back(svs.snapshotEntities[(f->entityStart + i) % svs.numSnapshotEntities].number);
    }
    svs.time += 100;
    return out;
  };
  EXPECT_EQ(frameEntities(), (std::vector<int>{10, 12, 13}));
  fakeGame.onFilter = nullptr;
  EXPECT_EQ(frameEntities(), (std::vector<int>{5, 10, 12, 13}));
}

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------
TEST_F(ClientSnapshots, SnapshotMessageAndEntityMerge) {
  Cvar_Set("sv_padPackets", "3");
  player_state_t *ps = &SV_GameClientNum(0)->ps;
  ps->commandTime = 777;
  ps->stats[3] = 42;
  for (int n : {10, 11, 12}) Place(n, {}, 0, SERVER_FLAG_BROADCAST);
  sv.serverEntities[12].baseline = SV_GentityNum(12)->s;
  sv.serverEntities[12].baseline.number = 12;
  SV_AddServerCommand(cl, "print \"pending\"");

  const server_message_t first = SendSnapshot();
  player_state_t zero;
  memset(&zero, 0, sizeof(zero));
  parsed_message_t m1 = ParseServerMessage(first.body, {}, &zero);
  EXPECT_TRUE(m1.snapshot);
  EXPECT_TRUE(m1.ended);
  EXPECT_EQ(m1.commands, (std::vector<std::pair<int, std::string>>{{1, "print \"pending\""}}));
  EXPECT_EQ(m1.serverTime, svs.time);
  EXPECT_EQ(m1.deltaNumber, 0);
  EXPECT_EQ(m1.snapFlags, 4);
  EXPECT_EQ(m1.nopBytes, 3);
  EXPECT_EQ(m1.playerState.commandTime, 777);
  EXPECT_EQ(m1.playerState.stats[3], 42);
  // Area 0 is visible (bit clear), area 1 not (bit set).
  ASSERT_EQ(m1.areaBits.size(), 1u);
  EXPECT_EQ((unsigned char)m1.areaBits[0], 0xfe);
  ASSERT_EQ(m1.entities.size(), 3u);
  for (const entity_state_t &e : m1.entities) {
    EXPECT_EQ(memcmp(&e, &SV_GentityNum(e.number)->s, sizeof(e)), 0) << e.number;
  }

  // The client acknowledges the first message; the next one is a delta:
  // 10 goes, 11 changes, 12 stays (not written at all), 13 comes from its
  // baseline.
  cl->deltaBase = first.sequence;
  cl->serverCommandAck = 1;
  svs.time += 50;
  SV_GentityNum(10)->linked = 0;
  SV_GentityNum(11)->s.origin[2] = 99.5f;
  Place(13, {}, 0, SERVER_FLAG_BROADCAST);
  const server_message_t second = SendSnapshot();
  parsed_message_t m2 = ParseServerMessage(second.body, m1.entities, &m1.playerState);
  EXPECT_EQ(m2.deltaNumber, second.sequence - first.sequence);
  EXPECT_TRUE(m2.commands.empty());
  EXPECT_EQ(m2.playerState.stats[3], 42);
  std::vector<int> wire;
  for (const entity_state_t &e : m2.entities) wire.push_back(e.number);
  EXPECT_EQ(wire, (std::vector<int>{10 | 0x10000, 11, 13}));
  EXPECT_EQ(m2.entities[1].origin[2], 99.5f);
  EXPECT_EQ(memcmp(&m2.entities[2], &SV_GentityNum(13)->s, sizeof(entity_state_t)), 0);
}

// The merge walks the ring of snapshot entities, which starts over at its
// end: a delta frame or an acknowledged frame lying across that end merges
// as one lying inside it.
TEST_F(ClientSnapshots, EntityMergeAcrossTheRingsEnd) {
  struct Case {
    const char *name;
    int firstStart;  // ring counter for the first frame, from a multiple of the ring's size
  } cases[] = {
      {"acknowledged frame across the end", -2},
      {"delta frame across the end", -4},
      {"neither", -8},
  };
  const int ring = svs.numSnapshotEntities;
  ASSERT_GT(ring, 16);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int n : {10, 11, 12}) Place(n, {}, 0, SERVER_FLAG_BROADCAST);
    SV_GentityNum(13)->linked = 0;
    svs.nextSnapshotEntities = 2 * ring + c.firstStart;
    cl->deltaBase = 0;
    const server_message_t first = SendSnapshot();
    player_state_t zero;
    memset(&zero, 0, sizeof(zero));
    parsed_message_t m1 = ParseServerMessage(first.body, {}, &zero);
    ASSERT_EQ(m1.entities.size(), 3u);

    cl->deltaBase = first.sequence;
    svs.time += 50;
    SV_GentityNum(10)->linked = 0;
    SV_GentityNum(11)->s.origin[2] += 0.5f;
    Place(13, {}, 0, SERVER_FLAG_BROADCAST);
    const server_message_t second = SendSnapshot();
    parsed_message_t m2 = ParseServerMessage(second.body, m1.entities, &m1.playerState);
    EXPECT_EQ(m2.deltaNumber, second.sequence - first.sequence);
    std::vector<int> wire;
    for (const entity_state_t &e : m2.entities) wire.push_back(e.number);
    EXPECT_EQ(wire, (std::vector<int>{10 | 0x10000, 11, 13}));
    ASSERT_EQ(m2.entities.size(), 3u);
    EXPECT_EQ(memcmp(&m2.entities[1], &SV_GentityNum(11)->s, sizeof(entity_state_t)), 0);
    EXPECT_EQ(memcmp(&m2.entities[2], &SV_GentityNum(13)->s, sizeof(entity_state_t)), 0);
    svs.time += 50;
  }
}

TEST_F(ClientSnapshots, DeltaBaseLimits) {
  struct Case {
    const char *what;
    int back;
    bool ringOverwritten;
    int expectDelta;
  };
  const Case cases[] = {
      {"28 messages back", 28, false, 28},
      {"29 messages back", 29, false, 0},
      {"a message not sent yet", -1, false, 0},
      {"entities overwritten", 5, true, 0},
  };
  for (const Case &c : cases) {
    cl->netchan.nextSendSeq = 100;
    cl->deltaBase = 100 - c.back;
    client_frame_t *base = &cl->snapshotFrames[cl->deltaBase & SNAPSHOT_FRAME_MASK];
    base->entityCount = 0;
    svs.nextSnapshotEntities = c.ringOverwritten ? 3 * svs.numSnapshotEntities : 10;
    base->entityStart = c.ringOverwritten ? 5 : 10;
    const parsed_message_t m = ParseServerMessage(SendSnapshot().body);
    EXPECT_EQ(m.deltaNumber, c.expectDelta) << c.what;
  }
}

TEST_F(ClientSnapshots, ClientsNotInTheWorldAndZombies) {
  SV_AddServerCommand(cl, "cs 3 \"x\"");
  for (int state : {CS_CONNECTED, CS_PRIMED}) {
    cl->state = state;
    const parsed_message_t m = ParseServerMessage(SendSnapshot().body);
    EXPECT_FALSE(m.snapshot) << state;
    EXPECT_EQ(m.commands.size(), 1u) << state;
    EXPECT_TRUE(m.ended) << state;
    EXPECT_EQ(cl->snapshotDue, svs.time + 1000) << state;
  }

  // A zombie still gets its commands and an empty snapshot.
  cl->state = CS_ACTIVE;
  Place(10, {}, 0, SERVER_FLAG_BROADCAST);
  SV_DropClient(cl, "bye");
  const parsed_message_t z = ParseServerMessage(SendSnapshot().body);
  EXPECT_TRUE(z.snapshot);
  EXPECT_EQ(z.snapFlags & 2, 2);
  EXPECT_TRUE(z.entities.empty());
  EXPECT_EQ(z.commands.back().second, "disconnect \"bye\"\n");
}

TEST_F(ClientSnapshots, OverflowDropsOnceAndSendsTheDisconnect) {
  const std::string text(1000, 'p');
  for (int i = 0; i < 60; i++) SV_AddServerCommand(cl, text.c_str());

  std::string printed = TestEnv_Capture([&] { SV_SendClientSnapshot(cl); });
  EXPECT_NE(printed.find("WARNING: msg overflowed for Active0"), std::string::npos) << printed;
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  std::vector<server_message_t> got = ServerMessages(peer.Receive(), cl);
  ASSERT_EQ(got.size(), 1u);
  parsed_message_t m = ParseServerMessage(got[0].body);
  ASSERT_EQ(m.commands.size(), 1u);
  EXPECT_EQ(m.commands[0].first, cl->serverCommandSeq);
  EXPECT_EQ(m.commands[0].second, "disconnect \"Msg overflowed\"\n");

  // Every later message of the zombie is the same short one, without a
  // new warning.
  printed = TestEnv_Capture([&] { SV_SendClientSnapshot(cl); });
  EXPECT_EQ(printed.find("overflowed"), std::string::npos) << printed;
  got = ServerMessages(peer.Receive(), cl);
  ASSERT_EQ(got.size(), 1u);
  m = ParseServerMessage(got[0].body);
  ASSERT_EQ(m.commands.size(), 1u);
  EXPECT_EQ(m.commands[0].second, "disconnect \"Msg overflowed\"\n");
}

TEST_F(ClientSnapshots, FrameLoop) {
  // A bot gets nothing; a client not due gets nothing; one with fragments
  // in flight gets the next fragment, spaced by the rest's rate.
  client_slot_t *bot = ActiveSlot(1, peer.address());
  bot->gameEntity->serverFlags |= SERVER_FLAG_BOT;
  client_slot_t *later = ActiveSlot(2, peer.address());
  later->snapshotDue = svs.time + 1;
  cl->snapshotDue = svs.time;
  cl->rate = 25000;
  static byte big[4000];
  Netchan_Transmit(&cl->netchan, sizeof(big), big);
  peer.Receive();
  ASSERT_TRUE(cl->netchan.sendingFragments);

  SV_SendClientMessages();
  const std::vector<std::string> got = peer.Receive();
  ASSERT_EQ(got.size(), 1u);
  unsigned seq;
  memcpy(&seq, got[0].data(), 4);
  EXPECT_TRUE(seq & FRAGMENT_FLAG);
  EXPECT_EQ(cl->snapshotDue, svs.time + SV_RateMsec(cl, 4000 - FRAGMENT_LENGTH));

  // With the statistics on, a line comes every 20 frames that sent.
  Cvar_Set("sv_showAverageBPS", "1");
  Cvar_Set("developer", "1");
  com_developer = Cvar_FindVar("developer");
  std::string printed = TestEnv_Capture([&] {
    for (int i = 0; i < 40; i++) {
      svs.time += 1000;
      SV_SendClientMessages();
    }
  });
  Cvar_Set("developer", "0");
  size_t lines = 0;
  for (size_t at = printed.find("bpspc("); at != std::string::npos; at = printed.find("bpspc(", at + 1)) lines++;
  EXPECT_EQ(lines, 2u) << printed;
  peer.Receive();
}

}  // namespace
