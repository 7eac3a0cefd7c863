// The platform event ring: console lines and datagrams polled without
// blocking.
#include "core/core.h"
#include "net/net.h"

static engine_event_t eventQue[MAX_QUEUED_EVENTS];
static unsigned eventHead;
static unsigned eventTail;
static byte sys_packetReceived[MAX_MESSAGE_LENGTH];
static bool consoleDue = true;  // standard input is polled at the next call

void Sys_ClearEventQueue() {
  memset(eventQue, 0, sizeof(eventQue));
  memset(sys_packetReceived, 0, sizeof(sys_packetReceived));
  eventHead = 0;
  eventTail = 0;
  consoleDue = true;
}

void Sys_QueEvent(int time, int type, int value, int value2, int payloadLength, void *payload) {
  if (eventHead - eventTail >= MAX_QUEUED_EVENTS) {
    Com_Printf("Sys_QueEvent: overflow\n");
    engine_event_t *oldest = &eventQue[eventTail & (MAX_QUEUED_EVENTS - 1)];
    if (oldest->payload) Z_Free(oldest->payload);
    eventTail++;
  }
  engine_event_t *ev = &eventQue[eventHead & (MAX_QUEUED_EVENTS - 1)];
  eventHead++;
  ev->time = time ? time : Sys_Milliseconds();
  ev->type = type;
  ev->value = value;
  ev->value2 = value2;
  ev->payload_length = payloadLength;
  ev->payload = payload;
}

void Sys_WaitForEvent() {
  if (eventHead != eventTail) return;
  NET_SleepUntilNextMillisecond();
}

engine_event_t Sys_GetEvent() {
  if (eventHead != eventTail) {
    eventTail++;
    return eventQue[(eventTail - 1) & (MAX_QUEUED_EVENTS - 1)];
  }

  // Standard input as a pipe is polled at the start of each turn of the
  // event loop and again after each line it gave, not before every
  // datagram of a turn: a line that arrives during a turn is taken at the
  // next one. A terminal is polled every time (its keys are echoed as they
  // come).
  const char *line = nullptr;
  if (consoleDue || Sys_ConsoleTtyOn()) {
    line = Sys_ConsoleInput();
    consoleDue = line != nullptr;
  }
  if (line) {
    int len = (int)strlen(line) + 1;
    char *copy = static_cast<char *>(Z_Malloc(len));
    memcpy(copy, line, len);
    Sys_QueEvent(0, EVENT_CONSOLE, 0, 0, len, copy);
  }

  for (int sock = 0; sock < 2; sock++) {
    msg_t netmsg;
    net_address_t adr;
    MSG_Init(&netmsg, sys_packetReceived, sizeof(sys_packetReceived));
    if (Sys_GetPacket(&adr, &netmsg, sock)) {
      int len = (int)sizeof(adr) + netmsg.size;
      byte *buf = static_cast<byte *>(Z_Malloc(len));
      memcpy(buf, &adr, sizeof(adr));
      memcpy(buf + sizeof(adr), netmsg.data, netmsg.size);
      Sys_QueEvent(0, EVENT_PACKET, 0, 0, len, buf);
    }
  }

  if (eventHead != eventTail) {
    eventTail++;
    return eventQue[(eventTail - 1) & (MAX_QUEUED_EVENTS - 1)];
  }

  // The empty event ends the turn.
  consoleDue = true;
  engine_event_t ev;
  memset(&ev, 0, sizeof(ev));
  ev.time = Sys_Milliseconds();
  return ev;
}
