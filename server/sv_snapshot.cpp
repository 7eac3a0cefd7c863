// Server-to-client messages: once per frame every client whose time has come
// gets its unacknowledged reliable commands and, once in the world, a
// snapshot of what it can see, delta-coded against the last snapshot it
// acknowledged; the client's byte rate and snapshot interval space them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "modules/modules.h"
#include "server/game_api.h"
#include "server/server_local.h"

// Messages further back than this are not used as a delta base: with
// messages still in flight, the client may no longer hold that frame.
static constexpr int MAX_DELTA_BACK = 28;
static_assert(MAX_DELTA_BACK < MAX_SNAPSHOT_FRAMES, "a delta base is still in the frame ring");
// Entity number that ends the entity list; also "none left" while merging.
static constexpr int ENTITY_LIST_END = MAX_ENTITIES - 1;
static constexpr int MERGE_EXHAUSTED = 9999;
// Bytes of a message that count towards the rate, and the packet overhead
// counted per message.
static constexpr int RATE_SIZE_CAP = 1500;
static constexpr int RATE_OVERHEAD = 48;
// A client not in the world gets at most one message a second.
static constexpr int IDLE_INTERVAL_MSEC = 1000;

// The one message buffer of this file; a message is built and sent before
// the next one starts.
static byte messageBuffer[MAX_MESSAGE_LENGTH];

// ===========================================================================
// Reliable commands and rate
// ===========================================================================
void SV_UpdateServerCommandsToClient(client_slot_t *cl, msg_t *msg) {
  // The acknowledgement is checked against the sequence when it is read.
  Y_ASSERT(cl->serverCommandAck <= cl->serverCommandSeq);
  // The ring holds the last 256 commands; anything older was overwritten.
  int first = cl->serverCommandAck + 1;
  if (first < cl->serverCommandSeq - (MAX_RELIABLE_COMMANDS - 1)) {
    first = cl->serverCommandSeq - (MAX_RELIABLE_COMMANDS - 1);
  }
  for (int i = first; i <= cl->serverCommandSeq; i++) {
    MSG_WriteByte(msg, SERVER_OP_COMMAND);
    MSG_WriteLong(msg, i);
    MSG_WriteString(msg, cl->serverCommandRing[i & (MAX_RELIABLE_COMMANDS - 1)]);
  }
  cl->serverCommandSent = cl->serverCommandSeq;
}

// Milliseconds that a message of the given size occupies the client's rate.
int SV_RateMsec(client_slot_t *cl, int messageSize) {
  if (sv_maxRate->integer >= 1 && sv_maxRate->integer < 1000) Cvar_Set("sv_MaxRate", "1000");
  int rate = cl->rate;
  const int cap = cl->downloadFile[0] ? sv_dl_maxRate->integer : sv_maxRate->integer;
  if (cap > 0 && cap < rate) rate = cap;
  // A slot whose rate was never derived (it has no userinfo) counts at the
  // lowest rate a client may ask for.
  if (rate <= 0) rate = 1000;
  if (messageSize > RATE_SIZE_CAP) messageSize = RATE_SIZE_CAP;
  if (messageSize < 0) messageSize = 0;
  return (messageSize * 1000 + RATE_OVERHEAD * 1000) / rate;
}

void SV_SendMessageToClient(msg_t *msg, client_slot_t *cl) {
  client_frame_t *frame = &cl->snapshotFrames[cl->netchan.nextSendSeq & SNAPSHOT_FRAME_MASK];
  frame->messageSize = msg->size;
  frame->sentTime = svs.time;
  frame->ackTime = -1;

  SV_Netchan_Transmit(cl, msg);

  if (cl->netchan.peer.type == ADDRESS_LOOPBACK || (sv_lanForceRate->integer && Sys_IsLANAddress(cl->netchan.peer))) {
    cl->snapshotDue = svs.time - 1;
    return;
  }

  const bool downloading = cl->downloadFile[0] != 0;
  const int delay = SV_RateMsec(cl, msg->size);
  int wait;
  if (downloading || delay >= cl->snapshotInterval) {
    cl->rateLimited = 1;
    wait = delay;
  } else {
    cl->rateLimited = 0;
    wait = cl->snapshotInterval;
  }
  cl->snapshotDue = svs.time + wait;

  if (cl->state != CS_ACTIVE && !downloading && cl->snapshotDue <= svs.time + IDLE_INTERVAL_MSEC - 1) {
    cl->snapshotDue = svs.time + IDLE_INTERVAL_MSEC;
  }
}

// ===========================================================================
// Overflow
// ===========================================================================
// The newest pending "disconnect" command of a dropped client, else its
// newest command.
static int SV_FinalCommandNumber(const client_slot_t *cl) {
  int first = cl->serverCommandAck + 1;
  if (first < cl->serverCommandSeq - (MAX_RELIABLE_COMMANDS - 1)) {
    first = cl->serverCommandSeq - (MAX_RELIABLE_COMMANDS - 1);
  }
  for (int i = cl->serverCommandSeq; i >= first; i--) {
    if (!strncmp(cl->serverCommandRing[i & (MAX_RELIABLE_COMMANDS - 1)], "disconnect", 10)) return i;
  }
  return cl->serverCommandSeq;
}

// A message that overflowed is never sent. The client is dropped (once) and
// gets, now and in every later frame of its zombie time, a short message
// with only its "disconnect" command, which always fits.
static void SV_MessageOverflowed(client_slot_t *cl, msg_t *msg) {
  MSG_Clear(msg);
  if (cl->state != CS_ZOMBIE) {
    Com_Printf("WARNING: msg overflowed for %s\n", cl->name);
    SV_DropClient(cl, "Msg overflowed");
  }
  if (cl->serverCommandSeq <= cl->serverCommandAck) return;

  msg_t final;
  MSG_Init(&final, messageBuffer, sizeof(messageBuffer));
  final.overflowAllowed = 1;
  MSG_WriteLong(&final, cl->clientCommandSeq);
  const int number = SV_FinalCommandNumber(cl);
  MSG_WriteByte(&final, SERVER_OP_COMMAND);
  MSG_WriteLong(&final, number);
  MSG_WriteString(&final, cl->serverCommandRing[number & (MAX_RELIABLE_COMMANDS - 1)]);
  cl->serverCommandSent = cl->serverCommandSeq;
  SV_SendMessageToClient(&final, cl);
}

static void SV_CountMessageBytes(const msg_t *msg) {
  sv.bpsFrameBytes += msg->size;
  sv.ubpsFrameBytes += msg->bitsRequested / 8;
}

// ===========================================================================
// Messages of clients not in the world
// ===========================================================================
void SV_SendClientIdle(client_slot_t *cl) {
  msg_t msg;
  MSG_Init(&msg, messageBuffer, sizeof(messageBuffer));
  msg.overflowAllowed = 1;
  MSG_WriteLong(&msg, cl->clientCommandSeq);
  SV_UpdateServerCommandsToClient(cl, &msg);
  SV_WriteDownloadToClient(cl, &msg);

  if (msg.overflowed) {
    SV_MessageOverflowed(cl, &msg);
    return;
  }
  SV_SendMessageToClient(&msg, cl);
  SV_CountMessageBytes(&msg);
}

// ===========================================================================
// Choosing entities
// ===========================================================================
int SV_QsortEntityNumbers(const void *a, const void *b) {
  const int ea = *static_cast<const int *>(a);
  const int eb = *static_cast<const int *>(b);
  if (ea == eb) Com_Error(ERROR_DROP, "SV_QsortEntityStates: duplicated entity");
  return ea < eb ? -1 : 1;
}

// SV_GentityNum without a call while its checks pass (the scans below ask
// for every entity number, for every client); a failing check goes to it
// for its drop.
static inline shared_entity_t *SV_GentityInline(int num) {
  if (!sv.gameEntities || (unsigned)num >= (unsigned)sv.gameEntityCount) return SV_GentityNum(num);
  return reinterpret_cast<shared_entity_t *>(reinterpret_cast<byte *>(sv.gameEntities) +
                                             static_cast<size_t>(sv.gameEntityStride) * static_cast<size_t>(num));
}

static int SV_GameEntityLimit() { return sv.gameEntityCount < MAX_ENTITIES ? sv.gameEntityCount : MAX_ENTITIES; }

// Counts the game's snapshot filter calls: the scan below keeps what it
// read of the server's state across entities, and reads it again after the
// game has run, since the game may have changed any of it.
static int snapshotGameCalls;

static inline void SV_AddEntToSnapshotInline(shared_entity_t *viewer, server_entity_t *svEnt, shared_entity_t *gEnt,
                                             snapshot_entity_numbers_t *list) {
  if (svEnt->snapshotStamp == sv.snapshotStamp) return;
  // Stamped before the checks below, so a refused entity is not asked about
  // again in this snapshot.
  svEnt->snapshotStamp = sv.snapshotStamp;
  if (list->count >= MAX_SNAPSHOT_ENTITIES) return;
  const int number = (int)(svEnt - sv.serverEntities);
  if (gEnt->snapshotFilterFlag && gvm) {
    snapshotGameCalls++;
    if (!VM_Call(gvm, GAMECALL_SNAPSHOT_FILTER, number, SV_NumForGentity(viewer))) return;
  }
  list->numbers[list->count++] = number;
}

void SV_AddEntToSnapshot(shared_entity_t *viewer, server_entity_t *svEnt, shared_entity_t *gEnt,
                         snapshot_entity_numbers_t *list) {
  SV_AddEntToSnapshotInline(viewer, svEnt, gEnt, list);
}

static bool SV_ClusterVisible(const byte *pvs, int cluster, int clusterCount) {
  if (cluster < 0 || cluster >= clusterCount) return false;
  return (pvs[cluster >> 3] & (1 << (cluster & 7))) != 0;
}

// Whether the PVS row shows any cluster the entity touches.
static bool SV_EntityInPVS(const server_entity_t *svEnt, const byte *pvs, int clusterCount) {
  const int stored = svEnt->clusterCount < ENTITY_CLUSTER_LIMIT ? svEnt->clusterCount : ENTITY_CLUSTER_LIMIT;
  for (int i = 0; i < stored; i++) {
    if (SV_ClusterVisible(pvs, svEnt->clusters[i], clusterCount)) return true;
  }
  if (!svEnt->overflowCluster) return false;
  // The box touched more clusters than were stored: the ones numbered from
  // the last stored cluster through the overflow cluster count as well.
  int from = svEnt->clusters[stored - 1];
  int to = svEnt->overflowCluster;
  if (from < 0) from = 0;
  if (to >= clusterCount) to = clusterCount - 1;
  for (int c = from; c <= to; c++) {
    if (SV_ClusterVisible(pvs, c, clusterCount)) return true;
  }
  return false;
}

// What the scan reads once instead of for every entity: the game's entity
// array, the snapshot stamp and the areas joined to the view's area.
struct entity_scan_t {
  const byte *base;
  size_t stride;
  int direct;  // entities below this number are read from base directly
  int stamp;
  int gameCalls;
  int viewArea;
  int limit;
  area_connections_t areas;
};

static void SV_ReadScanState(entity_scan_t *scan) {
  scan->base = reinterpret_cast<const byte *>(sv.gameEntities);
  scan->stride = static_cast<size_t>(sv.gameEntityStride);
  // Past the game's count (or without its array) SV_GentityNum is asked,
  // for its drop.
  scan->direct = scan->base ? (sv.gameEntityCount < scan->limit ? sv.gameEntityCount : scan->limit) : 0;
  scan->stamp = sv.snapshotStamp;
  scan->gameCalls = snapshotGameCalls;
  CM_AreaConnections(scan->viewArea, &scan->areas);
}

// The first entity number from e on whose linked bit is set, or the first
// one not read directly. The unlinked entities go by a word of bits at a
// time; the bits are read as they are now, since an entity added before may
// have had the game link or unlink others.
static inline int SV_NextLinked(const entity_scan_t *scan, int e) {
  const int end = scan->direct;
  if (e >= end) return e;
  for (;;) {
    const uint32_t word = sv_linkedEntityBits[e >> 5] >> (e & 31);
    if (word) {
      e += __builtin_ctz(word);
      return e < end ? e : end;
    }
    e = (e | 31) + 1;
    if (e >= end) return end;
  }
}

// SV_AddEntToSnapshot for the scan, which reads its state again when the
// game was asked.
static inline void SV_ScanAdd(entity_scan_t *scan, shared_entity_t *viewer, server_entity_t *svEnt,
                              shared_entity_t *gEnt, snapshot_entity_numbers_t *list) {
  SV_AddEntToSnapshotInline(viewer, svEnt, gEnt, list);
  if (scan->gameCalls != snapshotGameCalls) SV_ReadScanState(scan);
}

static void SV_AddEntitiesFromPoint(const vector3_t origin, client_frame_t *frame, snapshot_entity_numbers_t *list,
                                    bool lookFromSelfPortal) {
  if (sv.state == SERVER_NO_MAP) return;

  const int leaf = CM_PointLeafnum(origin);
  const int viewArea = CM_LeafArea(leaf);
  const int viewCluster = CM_LeafCluster(leaf);
  // Each point visited adds its connected areas to the frame's.
  frame->areaByteCount = CM_WriteAreaBits(frame->areaBits, viewArea);
  const byte *pvs = CM_ClusterPVS(viewCluster);
  const int clusterCount = CM_NumClusters();

  const int viewerNum = frame->playerState.clientNum;
  shared_entity_t *viewer = SV_GentityNum(viewerNum);
  if (lookFromSelfPortal && (viewer->serverFlags & SERVER_FLAG_SELF_PORTAL)) {
    SV_AddEntitiesFromPoint(viewer->s.origin2, frame, list, false);
  }

  const int limit = SV_GameEntityLimit();
  entity_scan_t scan;
  scan.viewArea = viewArea;
  scan.limit = limit;
  SV_ReadScanState(&scan);
  for (int e = SV_NextLinked(&scan, 0); e < limit; e = SV_NextLinked(&scan, e + 1)) {
    shared_entity_t *ent =
        e < scan.direct ? reinterpret_cast<shared_entity_t *>(const_cast<byte *>(scan.base) + scan.stride * (size_t)e)
                        : SV_GentityNum(e);
    if (!ent->linked) continue;
    if (ent->s.number != e) {
      Com_DPrintf("FIXING ENT->S.NUMBER!!!\n");
      ent->s.number = e;
    }
    const int flags = ent->serverFlags;
    if (flags & SERVER_FLAG_NO_CLIENT) continue;
    if ((flags & SERVER_FLAG_ONLY_CLIENT) && ent->targetClient != viewerNum) continue;
    if ((flags & SERVER_FLAG_EXCEPT_CLIENT) && ent->targetClient == viewerNum) continue;

    server_entity_t *svEnt = &sv.serverEntities[e];
    if (svEnt->snapshotStamp == scan.stamp) continue;

    if (flags & SERVER_FLAG_BROADCAST) {
      SV_ScanAdd(&scan, viewer, svEnt, ent, list);
      continue;
    }
    if (flags & SERVER_FLAG_ORIGIN_CLUSTER) {
      if (SV_ClusterVisible(pvs, svEnt->sourceCluster, clusterCount)) SV_ScanAdd(&scan, viewer, svEnt, ent, list);
      continue;
    }

    if (!CM_AreaConnectedFrom(&scan.areas, svEnt->area) && !CM_AreaConnectedFrom(&scan.areas, svEnt->secondArea)) {
      continue;
    }
    const int entityClusters = svEnt->clusterCount;
    if (entityClusters <= 0) continue;
    // Most entities touch one or two clusters: their test is read here; the
    // long lists and the overflow go to SV_EntityInPVS.
    if (entityClusters <= 2 && !svEnt->overflowCluster) {
      const unsigned first = (unsigned)svEnt->clusters[0];
      bool seen = first < (unsigned)clusterCount && ((pvs[first >> 3] >> (first & 7)) & 1);
      if (!seen && entityClusters == 2) {
        const unsigned second = (unsigned)svEnt->clusters[1];
        seen = second < (unsigned)clusterCount && ((pvs[second >> 3] >> (second & 7)) & 1);
      }
      if (!seen) continue;
    } else if (!SV_EntityInPVS(svEnt, pvs, clusterCount)) {
      continue;
    }

    if (flags & SERVER_FLAG_VIS_PROXY) {
      // Visible stands for another entity, which is sent instead.
      const int other = ent->s.otherEntityNum;
      if (other < 0 || other >= limit) continue;
      shared_entity_t *target = SV_GentityNum(other);
      server_entity_t *targetSv = &sv.serverEntities[other];
      if (!target->linked || targetSv->snapshotStamp == sv.snapshotStamp) continue;
      SV_ScanAdd(&scan, viewer, targetSv, target, list);
      continue;
    }
    if (flags & SERVER_FLAG_VIS_PROXY_MULTI) {
      // Every entity that names this one is sent in its place.
      for (int m = 0; m < limit; m++) {
        if (m == e) continue;
        shared_entity_t *ment = SV_GentityInline(m);
        if (!ment->linked || (ment->serverFlags & SERVER_FLAG_NO_CLIENT)) continue;
        server_entity_t *mentSv = &sv.serverEntities[m];
        if (mentSv->snapshotStamp == sv.snapshotStamp) continue;
        if (ment->s.otherEntityNum != e) continue;
        if (ment->s.number != m) {
          Com_DPrintf("FIXING vis dummy multiple ment->S.NUMBER!!!\n");
          ment->s.number = m;
        }
        SV_ScanAdd(&scan, viewer, mentSv, ment, list);
      }
      continue;
    }

    SV_ScanAdd(&scan, viewer, svEnt, ent, list);
    // A portal shows what lies at its other end as well. The stamp keeps
    // each portal to one pass.
    if (flags & SERVER_FLAG_PORTAL) {
      SV_AddEntitiesFromPoint(ent->s.origin2, frame, list, false);
      if (scan.gameCalls != snapshotGameCalls) SV_ReadScanState(&scan);
    }
  }
}

void SV_AddEntitiesVisibleFromPoint(const vector3_t origin, client_frame_t *frame, snapshot_entity_numbers_t *list) {
  SV_ReadLinkedEntities();
  SV_AddEntitiesFromPoint(origin, frame, list, true);
}

// The client whose snapshot SV_SendClientMessages is sending: its pass read
// the linked bits from the flags once at its start and linking keeps them,
// so the scans of its clients do not read them again. Any other snapshot
// reads them first.
static const client_slot_t *passClient;

// ===========================================================================
// Building a snapshot
// ===========================================================================
// Fills the frame of the message about to be built: the player state and
// the entities the client sees, copied into the snapshot-entity ring.
static void SV_BuildClientSnapshot(client_slot_t *cl) {
  static snapshot_entity_numbers_t list;

  sv.snapshotStamp++;
  client_frame_t *frame = &cl->snapshotFrames[cl->netchan.nextSendSeq & SNAPSHOT_FRAME_MASK];
  memset(frame->areaBits, 0, sizeof(frame->areaBits));
  frame->entityCount = 0;
  list.count = 0;

  // A zombie, or a client without an entity, keeps the frame's old player
  // state and sees no entities.
  if (cl->state != CS_ACTIVE || !cl->gameEntity || !sv.gameClients || !sv.gameEntities) return;

  const int clientNum = SV_ClientNum(cl);
  const player_state_t *ps = &SV_GameClientNum(clientNum)->ps;
  frame->playerState = *ps;

  // The client's own entity is never sent to it.
  const int viewerNum = frame->playerState.clientNum;
  if (viewerNum < 0 || viewerNum >= SV_GameEntityLimit()) Com_Error(ERROR_DROP, "SV_SvEntityForGentity: bad gEnt");
  sv.serverEntities[viewerNum].snapshotStamp = sv.snapshotStamp;

  vector3_t viewOrigin;
  if (cl->gameEntity->serverFlags & SERVER_FLAG_VIEW_ORIGIN2) {
    VectorCopy(cl->gameEntity->s.origin2, viewOrigin);
  } else {
    VectorCopy(ps->origin, viewOrigin);
  }
  viewOrigin[2] += ps->viewheight;
  if (ps->leanf != 0) {
    vector3_t angles, right;
    VectorCopy(ps->viewangles, angles);
    angles[2] += ps->leanf * 0.5f;
    AngleVectors(angles, nullptr, right, nullptr);
    VectorMA(viewOrigin, ps->leanf, right, viewOrigin);
  }

  if (cl != passClient) SV_ReadLinkedEntities();
  passClient = nullptr;
  SV_AddEntitiesFromPoint(viewOrigin, frame, &list, true);

  // The scan adds entities in increasing number order unless a portal or a
  // stand-in adds some out of turn; a list already strictly increasing is
  // what the sort would leave (and holds no duplicate to complain about).
  bool ordered = true;
  for (int i = 1; i < list.count && ordered; i++) ordered = list.numbers[i - 1] < list.numbers[i];
  if (!ordered) qsort(list.numbers, list.count, sizeof(list.numbers[0]), SV_QsortEntityNumbers);

  // On the wire a set bit marks an area the client cannot see.
  for (int i = 0; i < MAX_MAP_AREA_BYTES; i++) frame->areaBits[i] = (byte)~frame->areaBits[i];

  frame->entityStart = svs.nextSnapshotEntities;
  if (!svs.snapshotEntities || svs.numSnapshotEntities <= 0) return;
  // A frame never holds more entities than the ring.
  const int count = list.count < svs.numSnapshotEntities ? list.count : svs.numSnapshotEntities;
  for (int i = 0; i < count; i++) {
    const int number = list.numbers[i];
    entity_state_t *state = &svs.snapshotEntities[svs.nextSnapshotEntities % svs.numSnapshotEntities];
    *state = SV_GentityInline(number)->s;
    state->number = number;
    svs.nextSnapshotEntities++;
    if (svs.nextSnapshotEntities >= SNAPSHOT_ENTITY_WRAP) Com_Error(ERROR_FATAL, "svs.nextSnapshotEntities wrapped");
    frame->entityCount++;
  }
}

static const entity_state_t *SV_FrameEntity(const client_frame_t *frame, int index) {
  // The frame's entities are still in the ring: the delta base was checked
  // for age, and the current frame was just written.
  Y_ASSERT(index >= 0 && index < frame->entityCount);
  Y_ASSERT(frame->entityStart + index < svs.nextSnapshotEntities &&
           frame->entityStart + index >= svs.nextSnapshotEntities - svs.numSnapshotEntities);
  return &svs.snapshotEntities[(frame->entityStart + index) % svs.numSnapshotEntities];
}

// Whether two entity states differ in any byte.
static bool SV_EntityStateDiffers(const entity_state_t *a, const entity_state_t *b) {
  uint64_t pa, pb;
  memcpy(&pa, a->pos.trBase, sizeof(pa));
  memcpy(&pb, b->pos.trBase, sizeof(pb));
  return pa != pb || memcmp(a, b, sizeof(*a)) != 0;
}

// Walks both entity lists in number order: an entity in both is delta-coded
// from its old state, a new one from its baseline, a vanished one removed.
// Clients that got the same frame see the same entity states, so the
// entries go through the frame's cache of coded entries.
static void SV_EmitPacketEntities(const client_frame_t *from, const client_frame_t *to, msg_t *msg) {
  const int fromCount = from ? from->entityCount : 0;
  // Ring positions of the next entity of each list, stepped as the lists
  // are walked (SV_FrameEntity without its division).
  const int ringSize = svs.numSnapshotEntities;
  int oldSlot = from ? from->entityStart % ringSize : 0;
  int newSlot = to->entityStart % ringSize;
  int oldIndex = 0;
  int newIndex = 0;
  while (newIndex < to->entityCount || oldIndex < fromCount) {
    const entity_state_t *newEnt = newIndex < to->entityCount ? &svs.snapshotEntities[newSlot] : nullptr;
    const entity_state_t *oldEnt = oldIndex < fromCount ? &svs.snapshotEntities[oldSlot] : nullptr;
    Y_ASSERT(!newEnt || newEnt == SV_FrameEntity(to, newIndex));
    Y_ASSERT(!oldEnt || oldEnt == SV_FrameEntity(from, oldIndex));
    const int newNum = newEnt ? newEnt->number : MERGE_EXHAUSTED;
    const int oldNum = oldEnt ? oldEnt->number : MERGE_EXHAUSTED;

    const bool stepOld = newNum >= oldNum;
    const bool stepNew = newNum <= oldNum;
    if (newNum == oldNum) {
      // An entity that did not change at all writes nothing. A moving one
      // mostly differs in its base position, looked at first.
      if (SV_EntityStateDiffers(oldEnt, newEnt)) MSG_WriteDeltaEntityCached(msg, oldEnt, newEnt, false);
    } else if (newNum < oldNum) {
      MSG_WriteDeltaEntityCached(msg, &sv.serverEntities[newNum & (MAX_ENTITIES - 1)].baseline, newEnt, true);
    } else {
      MSG_WriteDeltaEntity(msg, oldEnt, nullptr, true);
    }
    if (stepOld) {
      oldIndex++;
      if (++oldSlot == ringSize) oldSlot = 0;
    }
    if (stepNew) {
      newIndex++;
      if (++newSlot == ringSize) newSlot = 0;
    }
  }
  MSG_WriteBits(msg, ENTITY_LIST_END, GENTITYNUM_BITS);
}

// The frame the client asked to be delta-coded from, with the delta number;
// none when the request is too old, names a message not sent, or its
// entities have left the ring.
static const client_frame_t *SV_DeltaBaseFrame(client_slot_t *cl, int *deltaNumber) {
  *deltaNumber = 0;
  if (cl->deltaBase <= 0 || cl->state != CS_ACTIVE) return nullptr;
  const int back = cl->netchan.nextSendSeq - cl->deltaBase;
  if (back > MAX_DELTA_BACK || back <= 0) {
    Com_DPrintf("%s: Delta request from out of date packet.\n", cl->name);
    return nullptr;
  }
  const client_frame_t *base = &cl->snapshotFrames[cl->deltaBase & SNAPSHOT_FRAME_MASK];
  if (base->entityStart <= svs.nextSnapshotEntities - svs.numSnapshotEntities) {
    Com_DPrintf("%s: Delta request from out of date entities.\n", cl->name);
    return nullptr;
  }
  *deltaNumber = back;
  return base;
}

void SV_SendClientSnapshot(client_slot_t *cl) {
  if (cl->state == CS_FREE || cl->state == CS_CONNECTED || cl->state == CS_PRIMED) {
    SV_SendClientIdle(cl);
    return;
  }

  SV_BuildClientSnapshot(cl);

  // Bots, and the zombies of bots, get no messages.
  if (SV_IsBotEntity(cl)) return;

  msg_t msg;
  MSG_Init(&msg, messageBuffer, sizeof(messageBuffer));
  msg.overflowAllowed = 1;
  MSG_WriteLong(&msg, cl->clientCommandSeq);
  SV_UpdateServerCommandsToClient(cl, &msg);

  const client_frame_t *frame = &cl->snapshotFrames[cl->netchan.nextSendSeq & SNAPSHOT_FRAME_MASK];
  int deltaNumber;
  const client_frame_t *base = SV_DeltaBaseFrame(cl, &deltaNumber);

  int snapFlags = svs.snapshotToggle;
  if (cl->rateLimited) snapFlags |= 1;
  if (cl->state != CS_ACTIVE) snapFlags |= 2;

  Y_ASSERT(deltaNumber >= 0 && deltaNumber <= MAX_DELTA_BACK);
  Y_ASSERT(snapFlags >= 0 && snapFlags < 256);
  MSG_WriteByte(&msg, SERVER_OP_SNAPSHOT);
  MSG_WriteLong(&msg, svs.time);
  MSG_WriteByte(&msg, deltaNumber);
  MSG_WriteByte(&msg, snapFlags);
  int areaBytes = frame->areaByteCount;
  if (areaBytes < 0) areaBytes = 0;
  if (areaBytes > MAX_MAP_AREA_BYTES) areaBytes = MAX_MAP_AREA_BYTES;
  MSG_WriteByte(&msg, areaBytes);
  MSG_WriteData(&msg, frame->areaBits, areaBytes);
  MSG_WriteDeltaPlayerstate(&msg, base ? &base->playerState : nullptr, &frame->playerState);
  if (svs.snapshotEntities && svs.numSnapshotEntities > 0) {
    SV_EmitPacketEntities(base, frame, &msg);
  } else {
    MSG_WriteBits(&msg, ENTITY_LIST_END, GENTITYNUM_BITS);
  }
  const int padding = sv_padPackets->integer < MAX_MESSAGE_LENGTH ? sv_padPackets->integer : MAX_MESSAGE_LENGTH;
  for (int i = 0; i < padding; i++) MSG_WriteByte(&msg, SERVER_OP_NOP);

  SV_WriteDownloadToClient(cl, &msg);

  if (msg.overflowed) {
    SV_MessageOverflowed(cl, &msg);
    return;
  }
  SV_SendMessageToClient(&msg, cl);
  SV_CountMessageBytes(&msg);
}

// ===========================================================================
// Once per frame
// ===========================================================================
static void SV_ReportBandwidth(int clientsSent) {
  memmove(sv.bpsWindow, sv.bpsWindow + 1, sizeof(sv.bpsWindow) - sizeof(sv.bpsWindow[0]));
  memmove(sv.ubpsWindow, sv.ubpsWindow + 1, sizeof(sv.ubpsWindow) - sizeof(sv.ubpsWindow[0]));
  sv.bpsWindow[BPS_WINDOW - 1] = sv.bpsFrameBytes;
  sv.ubpsWindow[BPS_WINDOW - 1] = sv.ubpsFrameBytes;
  if (sv.bpsFrameBytes > sv.bpsPeak) sv.bpsPeak = sv.bpsFrameBytes;
  if (sv.ubpsFrameBytes > sv.ubpsPeak) sv.ubpsPeak = sv.ubpsFrameBytes;

  if (++sv.bpsFrameCount < BPS_WINDOW) return;
  sv.bpsReportCount++;
  sv.bpsFrameCount = 0;
  int bpsSum = 0, ubpsSum = 0;
  for (int i = 0; i < BPS_WINDOW; i++) {
    bpsSum += sv.bpsWindow[i];
    ubpsSum += sv.ubpsWindow[i];
  }
  const float bps = (float)bpsSum * 0.05f;
  const float ubps = (float)ubpsSum * 0.05f;
  const float ratio = (1.0f - bps / ubps) * 100.0f;
  sv.compressionSum += ratio;
  Com_DPrintf("bpspc(%2.0f) bps(%2.0f) pk(%i) ubps(%2.0f) upk(%i) cr(%2.2f) acr(%2.2f)\n", bps / (float)clientsSent,
              bps, sv.bpsPeak, ubps, sv.ubpsPeak, ratio, sv.compressionSum / (float)sv.bpsReportCount);
}

void SV_SendClientMessages() {
  sv.bpsFrameBytes = 0;
  sv.ubpsFrameBytes = 0;
  // Entries coded for the last frame's states rarely come up again.
  MSG_ClearEntityDeltaCache();
  SV_UpdateConfigStrings();
  if (!svs.clients) return;

  // The pass's datagrams leave together at its end (or before anything
  // prints), in the order they were sent.
  Sys_BeginSendBatch();
  int clientsSent = 0;
  SV_ReadLinkedEntities();
  for (int i = 0; i < sv_maxclients->integer && i < MAX_CLIENTS; i++) {
    client_slot_t *cl = &svs.clients[i];
    if (cl->state == CS_FREE) continue;
    if (SV_IsBotEntity(cl)) continue;
    if (svs.time < cl->snapshotDue) continue;
    clientsSent++;

    if (cl->netchan.sendingFragments) {
      cl->snapshotDue = svs.time + SV_RateMsec(cl, cl->netchan.pendingLength - cl->netchan.nextFragmentStart);
      SV_Netchan_TransmitNextFragment(cl);
      continue;
    }
    passClient = cl;
    SV_SendClientSnapshot(cl);
    passClient = nullptr;
  }
  Sys_EndSendBatch();

  if (clientsSent && sv_showAverageBPS->integer) SV_ReportBandwidth(clientsSent);
}
