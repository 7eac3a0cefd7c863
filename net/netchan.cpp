// The network channel (sequence numbers, qport, fragments), connectionless
// packets, the single send path with its simulated loss and delay, and the
// in-process loopback.
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "net/net.h"

// The largest channel header: sequence, qport, fragment start and length.
constexpr int MAX_CHANNEL_HEADER = 4 + 2 + 2 + 2;
// A loopback slot holds any datagram the engine sends: a whole message with
// the largest channel header, or a connectionless text of 32767 bytes.
constexpr int MAX_LOOPBACK_LENGTH = MAX_MESSAGE_LENGTH + MAX_CHANNEL_HEADER;
// Ring positions are a running count modulo 16. Because 16 divides 2^32, the position stays
// continuous even when an unsigned count wraps to 0.
constexpr int MAX_LOOPBACK = 16;

static cvar_record_t *showpackets;
static cvar_record_t *showdrop;
static cvar_record_t *net_qport;

static const char *const netsrcString[2] = {"client", "server"};

static const char *SideName(net_side_t side) { return netsrcString[side == NET_SIDE_SERVER ? 1 : 0]; }

// The null test covers sends made before Netchan_Init has registered the cvar.
static bool ShowPackets() { return showpackets && showpackets->integer; }
static bool ShowDrop() { return ShowPackets() || (showdrop && showdrop->integer); }

// The port is cut to 16 bits because the qport travels as a short in the channel header.
void Netchan_Init(int port) {
  port &= 0xffff;
  showpackets = Cvar_Get("showpackets", "0", CVF_TEMP);
  showdrop = Cvar_Get("showdrop", "0", CVF_TEMP);
  net_qport = Cvar_Get("net_qport", va("%i", port), CVF_INIT);
}

// Forgets half-sent and half-received fragments along with the counters. Starting to send at 1
// with 0 as the last received number lets the peer's first packet pass the order test in
// Netchan_Process and count no drops: 1 - (0 + 1) = 0.
void Netchan_Setup(net_side_t side, net_channel_t *chan, net_address_t adr, int qport) {
  memset(chan, 0, sizeof(*chan));
  chan->side = side;
  chan->peer = adr;
  chan->qport = qport;
  chan->lastReceivedSeq = 0;
  chan->nextSendSeq = 1;
}

// ===========================================================================
// Sending
// ===========================================================================
void Netchan_TransmitNextFragment(net_channel_t *chan) {
  // Sends one piece of pendingBuffer per call. Netchan_Transmit sends the first; the owner of the
  // channel calls this again for as long as sendingFragments is set.
  byte send_buf[MAX_PACKET_LENGTH];
  msg_t send;
  MSG_InitOOB(&send, send_buf, sizeof(send_buf));

  int fragmentLength = FRAGMENT_LENGTH;
  // The last piece is whatever remains, which is 0 bytes when the earlier full pieces already
  // covered the whole message.
  if (chan->nextFragmentStart + fragmentLength > chan->pendingLength) {
    fragmentLength = chan->pendingLength - chan->nextFragmentStart;
  }

  // Each fragment of a message carries the same sequence number. The flag tells the receiver that
  // a start and a length follow, and it is masked off there to recover the number.
  MSG_WriteLong(&send, static_cast<int>(static_cast<unsigned>(chan->nextSendSeq) | FRAGMENT_FLAG));
  if (chan->side == NET_SIDE_CLIENT) MSG_WriteShort(&send, net_qport ? net_qport->integer : 0);
  MSG_WriteShort(&send, chan->nextFragmentStart);
  MSG_WriteShort(&send, fragmentLength);
  MSG_WriteData(&send, chan->pendingBuffer + chan->nextFragmentStart, fragmentLength);

  NET_SendPacket(chan->side, send.size, send.data, chan->peer);

  if (ShowPackets()) {
    Com_Printf("%s send %4i : s=%i fragment=%i,%i\n", SideName(chan->side), send.size, chan->nextSendSeq,
               chan->nextFragmentStart, fragmentLength);
  }

  chan->nextFragmentStart += fragmentLength;
  // A message whose length is a multiple of the fragment size ends with an
  // empty fragment, so that the receiver knows it is complete.
  if (chan->nextFragmentStart == chan->pendingLength && fragmentLength != FRAGMENT_LENGTH) {
    // The number moves on only after the short last piece, since the receiver joins pieces by
    // equal sequence. A message of exactly two fragment lengths therefore takes three calls: full,
    // full, empty.
    chan->nextSendSeq++;
    chan->sendingFragments = 0;
  }
}

// Call this only when sendingFragments is 0. Until the last fragment has left, nextSendSeq still
// belongs to the unfinished message, so a new one would reuse its number and reset its position.
void Netchan_Transmit(net_channel_t *chan, int length, const byte *data) {
  if (length > MAX_MESSAGE_LENGTH) Com_Error(ERROR_DROP, "Netchan_Transmit: length = %i", length);
  if (length < 0) length = 0;
  chan->nextFragmentStart = 0;

  // A message of exactly FRAGMENT_LENGTH is split too, because a full-sized piece tells the
  // receiver that more will follow.
  if (length >= FRAGMENT_LENGTH) {
    chan->sendingFragments = 1;
    chan->pendingLength = length;
    // The copy lets later calls send the remaining pieces after the caller's buffer has been
    // reused.
    memcpy(chan->pendingBuffer, data, length);
    Netchan_TransmitNextFragment(chan);
    return;
  }

  byte send_buf[MAX_PACKET_LENGTH];
  msg_t send;
  MSG_InitOOB(&send, send_buf, sizeof(send_buf));
  MSG_WriteLong(&send, chan->nextSendSeq);
  chan->nextSendSeq++;
  if (chan->side == NET_SIDE_CLIENT) MSG_WriteShort(&send, net_qport ? net_qport->integer : 0);
  MSG_WriteData(&send, data, length);

  NET_SendPacket(chan->side, send.size, send.data, chan->peer);

  if (ShowPackets()) {
    Com_Printf("%s send %4i : s=%i ack=%i\n", SideName(chan->side), send.size, chan->nextSendSeq - 1,
               chan->lastReceivedSeq);
  }
}

// ===========================================================================
// Receiving
// ===========================================================================
bool Netchan_Process(net_channel_t *chan, msg_t *msg) {
  // Returns true only when msg holds a complete message, with the read position behind the channel
  // header. False covers stale packets, rejected pieces and pieces that leave the message
  // unfinished.
  MSG_BeginReadingOOB(msg);
  int sequence = MSG_ReadLong(msg);
  bool fragmented = false;
  if (static_cast<unsigned>(sequence) & FRAGMENT_FLAG) {
    sequence = static_cast<int>(static_cast<unsigned>(sequence) & ~FRAGMENT_FLAG);
    fragmented = true;
  }
  // Only the client side writes the qport.
  if (chan->side == NET_SIDE_SERVER) MSG_ReadShort(msg);

  int fragmentStart = 0;
  int fragmentLength = 0;
  if (fragmented) {
    fragmentStart = MSG_ReadShort(msg);
    fragmentLength = MSG_ReadShort(msg);
  }

  if (ShowPackets()) {
    if (fragmented) {
      Com_Printf("%s recv %4i : s=%i fragment=%i,%i\n", SideName(chan->side), msg->size, sequence, fragmentStart,
                 fragmentLength);
    } else {
      Com_Printf("%s recv %4i : s=%i\n", SideName(chan->side), msg->size, sequence);
    }
  }

  // Duplicates fail here as well as late packets. Pieces of one fragmented message pass although
  // they share a number, because lastReceivedSeq is raised only once the message is complete.
  if (sequence <= chan->lastReceivedSeq) {
    if (ShowDrop()) {
      Com_Printf("%s:Out of order packet %i at %i\n", NET_AdrToString(chan->peer), sequence, chan->lastReceivedSeq);
    }
    return false;
  }

  // With 7 as the last number received, packet 10 gives 10 - 8 = 2 dropped.
  chan->dropped = sequence - (chan->lastReceivedSeq + 1);
  if (chan->dropped > 0 && ShowDrop()) {
    Com_Printf("%s:Dropped %i packets at %i\n", NET_AdrToString(chan->peer), chan->dropped, sequence);
  }

  if (!fragmented) {
    chan->lastReceivedSeq = sequence;
    return true;
  }

  // A piece of another message abandons whatever was collected so far; only one message is joined
  // at a time.
  if (sequence != chan->fragmentSeq) {
    chan->fragmentSeq = sequence;
    chan->fragmentLength = 0;
  }

  // Pieces must arrive in order and without gaps: each has to start where the collected bytes end.
  // After a lost piece the following ones fail this test too, and so does a repeated piece that
  // carried data.
  if (fragmentStart != chan->fragmentLength) {
    if (ShowDrop()) {
      Com_Printf("%s:Dropped a message fragment, sequence %d\n", NET_AdrToString(chan->peer), sequence);
    }
    return false;
  }

  // The length comes from the network, so it is checked against zero, against the bytes left in
  // this packet and, added to the start, against the largest message. The unsigned comparison also
  // rejects a negative sum.
  if (fragmentLength < 0 || fragmentLength > msg->size - msg->readPos ||
      static_cast<unsigned>(fragmentStart + fragmentLength) > static_cast<unsigned>(MAX_MESSAGE_LENGTH)) {
    if (ShowDrop()) Com_Printf("%s:illegal fragment length\n", NET_AdrToString(chan->peer));
    return false;
  }

  memcpy(chan->fragmentBuffer + chan->fragmentLength, msg->data + msg->readPos, fragmentLength);
  chan->fragmentLength += fragmentLength;

  // A full-sized piece means more are coming. A shorter one, even an empty one, ends the message.
  if (fragmentLength == FRAGMENT_LENGTH) return false;

  // The extra 4 bytes are for the sequence number put in front of the joined data.
  if (chan->fragmentLength + 4 > msg->maxsize) {
    Com_Printf("%s:fragmentLength %i > msg->maxsize\n", NET_AdrToString(chan->peer), chan->fragmentLength);
    return false;
  }

  // Hand up the joined message behind its sequence number, without a qport.
  const int littleSequence = LittleLong(sequence);
  memcpy(msg->data, &littleSequence, 4);
  memcpy(msg->data + 4, chan->fragmentBuffer, chan->fragmentLength);
  msg->size = chan->fragmentLength + 4;
  chan->fragmentLength = 0;
  msg->readPos = 4;
  // The bit position must agree with the byte position: 4 bytes are 32 bits.
  msg->bitPos = 32;
  chan->lastReceivedSeq = sequence;
  return true;
}

// ===========================================================================
// Loopback
// ===========================================================================
struct loopback_slot_t {
  byte data[MAX_LOOPBACK_LENGTH];
  int length;
};

// Both counts only grow, and their difference is the number of unread packets, which stays right
// across unsigned wrap-around.
struct loopback_queue_t {
  loopback_slot_t msgs[MAX_LOOPBACK];
  unsigned readCount;
  unsigned writeCount;
};

// One ring per side: each side reads its own and writes the other's.
static loopback_queue_t loopbacks[2];

// Copies the datagram, so the caller may reuse its buffer at once. A full ring is not refused: the
// oldest unread packet is overwritten, and NET_GetLoopPacket notices this from the counts.
void NET_SendLoopPacket(net_side_t side, int length, const void *data) {
  if (length < 0 || length > MAX_LOOPBACK_LENGTH) {
    Com_Printf("NET_SendLoopPacket: dropped a packet of %i bytes\n", length);
    return;
  }
  // Flipping the low bit selects the other side's ring.
  loopback_queue_t *loop = &loopbacks[(side ^ 1) & 1];
  loopback_slot_t *slot = &loop->msgs[loop->writeCount % MAX_LOOPBACK];
  loop->writeCount++;
  memcpy(slot->data, data, length);
  slot->length = length;
}

// Takes one packet per call and returns false once the ring is empty. With 20 written and 2 read,
// 18 exceeds the 16 slots, so reading resumes at count 4.
bool NET_GetLoopPacket(net_side_t side, net_address_t *net_from, msg_t *net_message) {
  loopback_queue_t *loop = &loopbacks[side & 1];
  // Packets that were overwritten before they were read are lost.
  if (loop->writeCount - loop->readCount > MAX_LOOPBACK) loop->readCount = loop->writeCount - MAX_LOOPBACK;

  while (loop->readCount != loop->writeCount) {
    const loopback_slot_t *slot = &loop->msgs[loop->readCount % MAX_LOOPBACK];
    loop->readCount++;
    // A packet too large for the caller's buffer is consumed and the next one is tried, so it
    // cannot block the ring.
    if (slot->length > net_message->maxsize) {
      Com_Printf("NET_GetLoopPacket: dropped a packet of %i bytes\n", slot->length);
      continue;
    }
    memcpy(net_message->data, slot->data, slot->length);
    net_message->size = slot->length;
    net_message->readPos = 0;
    memset(net_from, 0, sizeof(*net_from));
    net_from->type = ADDRESS_LOOPBACK;
    return true;
  }
  return false;
}

// ===========================================================================
// The send path
// ===========================================================================
struct delayed_packet_t {
  net_side_t side;
  int length;
  net_address_t to;
  int queuedAt;
  delayed_packet_t *next;
  // the datagram's bytes follow the record in the same block
};

// A first-in, first-out list in order of queuedAt; both pointers are null when it is empty.
static delayed_packet_t *sv_delaybuf_head;
static delayed_packet_t *sv_delaybuf_tail;

static byte *DelayedData(delayed_packet_t *p) { return reinterpret_cast<byte *>(p + 1); }

// The last step for immediate and delayed datagrams alike. Those for bots or bad addresses vanish
// here without a message.
static void NET_DeliverPacket(net_side_t side, int length, const void *data, net_address_t to) {
  switch (to.type) {
    case ADDRESS_LOOPBACK:
      NET_SendLoopPacket(side, length, data);
      break;
    case ADDRESS_BOT:
    case ADDRESS_BAD:
      break;
    default:
      Sys_SendPacket(length, data, to);
      break;
  }
}

// Sends the held datagrams whose time has come (all of them when the delay
// is off), oldest first.
static void NET_ReleaseDelayedPackets(int now, int delay) {
  // Testing the head is enough because the list is in time order. With a delay of 50, a datagram
  // queued at 1000 is due from 1050. The delay is the current setting, so changing it also affects
  // datagrams already held.
  while (sv_delaybuf_head && (!delay || now >= sv_delaybuf_head->queuedAt + delay)) {
    delayed_packet_t *head = sv_delaybuf_head;
    if (ShowPackets()) Com_Printf("delayed packet(%dms) %4i\n", head->queuedAt - now, head->length);
    sv_delaybuf_head = head->next;
    if (!sv_delaybuf_head) sv_delaybuf_tail = nullptr;
    NET_DeliverPacket(head->side, head->length, DelayedData(head), head->to);
    // Freed only after delivery, because the bytes being sent lie in the same block.
    Z_Free(head);
  }
}

// Holds a server-side datagram for sv_packetdelay milliseconds; the ones
// whose time has come leave first.
static void NET_QueueDelayedPacket(net_side_t side, int length, const void *data, net_address_t to, int delay) {
  const int now = Sys_Milliseconds();
  // Runs before the new entry is added. Held datagrams leave only during later server-side sends;
  // no timer releases them.
  NET_ReleaseDelayedPackets(now, delay);

  // The entry is as large as the datagram, so that any length fits.
  delayed_packet_t *entry = static_cast<delayed_packet_t *>(Z_Malloc((int)sizeof(delayed_packet_t) + length));
  if (!entry) Com_Error(ERROR_FATAL, "Couldn't allocate packet delay buffer\n");
  entry->side = side;
  entry->length = length;
  entry->to = to;
  entry->queuedAt = now;
  entry->next = nullptr;
  memcpy(DelayedData(entry), data, length);
  if (sv_delaybuf_tail) {
    sv_delaybuf_tail->next = entry;
  } else {
    sv_delaybuf_head = entry;
  }
  sv_delaybuf_tail = entry;
}

// A setting read on every datagram, as Cvar_VariableIntegerValue reads it.
static int NET_SettingInteger(cvar_lookup_t *lookup) {
  const cvar_record_t *var = Cvar_Lookup(lookup);
  // A cvar that does not exist counts as 0, which leaves the delay or loss switched off.
  return var ? var->integer : 0;
}

// Only server-side datagrams go through the simulation, loopback ones included, since the address
// type is not looked at until delivery. Loss is decided before delay, so a dropped datagram is
// never queued.
void NET_SendPacket(net_side_t side, int length, const void *data, net_address_t to) {
  if (length < 0) length = 0;
  if (side == NET_SIDE_SERVER) {
    static cvar_lookup_t delaySetting = {"sv_packetdelay", nullptr, 0, false};
    static cvar_lookup_t lossSetting = {"sv_packetloss", nullptr, 0, false};
    const int delay = NET_SettingInteger(&delaySetting);
    // With the delay switched off, what is still held leaves first instead
    // of waiting for the delay to come back.
    if (!delay && sv_delaybuf_head) NET_ReleaseDelayedPackets(Sys_Milliseconds(), 0);
    const int loss = NET_SettingInteger(&lossSetting);
    if (loss > 0) {
      // Scales a 31-bit random number to a percentage: 1073741824 becomes 50, which a loss setting
      // of 50 or more drops. The test for loss > 0 is needed because a result of 0 would otherwise
      // be dropped even at setting 0.
      const float r = static_cast<float>(rand()) * (100.0f / 2147483648.0f);
      if (static_cast<float>(loss) >= r) {
        if (ShowPackets()) Com_Printf("drop packet %4i\n", length);
        return;
      }
    }
    if (delay) {
      NET_QueueDelayedPacket(side, length, data, to, delay);
      return;
    }
  }

  // Four 0xff bytes in place of a sequence number mark a connectionless packet. Channel packets
  // are printed by their own senders.
  if (ShowPackets() && length >= 4) {
    static const byte marker[4] = {0xff, 0xff, 0xff, 0xff};
    if (!memcmp(data, marker, 4)) Com_Printf("send packet %4i\n", length);
  }
  NET_DeliverPacket(side, length, data, to);
}

// ===========================================================================
// Connectionless packets
// ===========================================================================
void NET_OutOfBandPrint(net_side_t side, net_address_t adr, const char *format, ...) {
  char string[MAX_MESSAGE_LENGTH];
  memset(string, 0xff, 4);
  va_list args;
  va_start(args, format);
  Y_vsnprintf(string + 4, sizeof(string) - 4, format, args);
  va_end(args);
  // The length is measured from the text behind the marker, so the terminator is not sent.
  NET_SendPacket(side, 4 + (int)strlen(string + 4), string, adr);
}

void NET_OutOfBandData(net_side_t side, net_address_t adr, const byte *data, int length) {
  // Static to keep 64 KB off the stack, which means calls share the buffer and must not overlap.
  static byte string[65536];
  if (length < 0) length = 0;
  // Longer data is cut to 65532 bytes, leaving room for the marker.
  if (length > (int)sizeof(string) - 4) length = (int)sizeof(string) - 4;
  memset(string, 0xff, 4);
  memcpy(string + 4, data, length);
  msg_t mbuf;
  MSG_InitOOB(&mbuf, string, sizeof(string));
  // The bytes were copied in directly, so the message size has to be set by hand before
  // compression. The send then uses the size that compression leaves.
  mbuf.size = length + 4;
  Huff_Compress(&mbuf, 12);
  NET_SendPacket(side, mbuf.size, mbuf.data, adr);
}
