// The event queue of the engine core: pushed events, the journal, and the
// dispatch of console lines and datagrams once per frame.
#include "core/common_local.h"
#include "core/core.h"
#include "files/files.h"
#include "net/net.h"
#include "server/server.h"

cvar_record_t *com_journal;
int com_journalFile;
int com_journalDataFile;

static engine_event_t com_pushedEvents[MAX_QUEUED_EVENTS];
static unsigned com_pushedEventsHead;
static unsigned com_pushedEventsTail;
static bool printedWarning;

// The drop simulation's private seed.
static int dropsimSeed = 0x5eed;

static byte eventLoopData[MAX_MESSAGE_LENGTH];

// The events one event loop takes before it hands back to the frame. A
// steady stream of datagrams (a flood of status queries from addresses the
// flood guard does not count) arrives faster than the server answers, so a
// loop that ran until the empty event would never end and no frame would
// run. What the loop leaves waits in the sockets' queues, which the kernel
// trims when they are full.
constexpr int MAX_EVENTS_PER_LOOP = MAX_QUEUED_EVENTS;

// A journal record is 24 bytes: time, type, value, value2, payload length,
// and one reserved word; the payload follows.
constexpr int JOURNAL_RECORD_SIZE = 24;
// The largest payload a recorded event can carry: a sender address and a
// whole datagram.
constexpr int JOURNAL_MAX_PAYLOAD = (int)sizeof(net_address_t) + MAX_MESSAGE_LENGTH;

void Com_InitPushEvent() {
  com_pushedEventsHead = 0;
  com_pushedEventsTail = 0;
  printedWarning = false;
}

void Com_InitJournaling() {
  Com_StartupVariable("journal");
  com_journal = Cvar_Get("journal", "0", CVF_INIT);
  if (!com_journal->integer) return;

  if (com_journal->integer == 1) {
    Com_Printf("Journaling events\n");
    com_journalFile = FS_FOpenFileWrite("journal.dat");
    com_journalDataFile = FS_FOpenFileWrite("journaldata.dat");
  } else if (com_journal->integer == 2) {
    Com_Printf("Replaying journaled events\n");
    // A journal is a file of this machine, never an archive's entry.
    FS_FOpenFileRead_Filtered("journal.dat", &com_journalFile, true, FS_FILTER_FOLDERS_ONLY);
    FS_FOpenFileRead_Filtered("journaldata.dat", &com_journalDataFile, true, FS_FILTER_FOLDERS_ONLY);
  }

  if (!com_journalFile || !com_journalDataFile) {
    Cvar_Set("journal", "0");
    if (com_journalFile) FS_FCloseFile(com_journalFile);
    if (com_journalDataFile) FS_FCloseFile(com_journalDataFile);
    com_journalFile = 0;
    com_journalDataFile = 0;
    Com_Printf("Couldn't open journal files\n");
  }
}

void Com_CloseJournal() {
  if (com_journalFile) {
    if (FS_Initialized()) FS_FCloseFile(com_journalFile);
    com_journalFile = 0;
  }
}

static void Com_PutLong(byte *p, int v) {
  p[0] = (byte)v;
  p[1] = (byte)(v >> 8);
  p[2] = (byte)(v >> 16);
  p[3] = (byte)(v >> 24);
}

static int Com_GetLong(const byte *p) {
  return (int)((unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24);
}

// The journal files decide, not the cvar alone: the command line's "set"
// lines give "journal" its value back after a failed open, and journaling
// must then stay off.
engine_event_t Com_GetRealEvent() {
  engine_event_t ev;
  byte record[JOURNAL_RECORD_SIZE];

  if (com_journal && com_journal->integer == 2 && com_journalFile) {
    if (FS_Read(record, JOURNAL_RECORD_SIZE, com_journalFile) != JOURNAL_RECORD_SIZE)
      Com_Error(ERROR_FATAL, "Error reading from journal file");
    ev.time = Com_GetLong(record);
    ev.type = Com_GetLong(record + 4);
    ev.value = Com_GetLong(record + 8);
    ev.value2 = Com_GetLong(record + 12);
    ev.payload_length = Com_GetLong(record + 16);
    ev.payload = nullptr;
    if (ev.payload_length) {
      if (ev.payload_length < 0 || ev.payload_length > JOURNAL_MAX_PAYLOAD)
        Com_Error(ERROR_FATAL, "Error reading from journal file: bad payload length %i", ev.payload_length);
      // One byte more than recorded, zeroed, so that a console line is
      // always terminated.
      ev.payload = Z_Malloc(ev.payload_length + 1);
      if (FS_Read(ev.payload, ev.payload_length, com_journalFile) != ev.payload_length)
        Com_Error(ERROR_FATAL, "Error reading from journal file");
    }
    return ev;
  }

  ev = Sys_GetEvent();

  if (com_journal && com_journal->integer == 1 && com_journalFile) {
    Com_PutLong(record, ev.time);
    Com_PutLong(record + 4, ev.type);
    Com_PutLong(record + 8, ev.value);
    Com_PutLong(record + 12, ev.value2);
    Com_PutLong(record + 16, ev.payload_length);
    Com_PutLong(record + 20, 0);
    if (FS_Write(record, JOURNAL_RECORD_SIZE, com_journalFile) != JOURNAL_RECORD_SIZE)
      Com_Error(ERROR_FATAL, "Error writing to journal file");
    if (ev.payload_length) {
      if (FS_Write(ev.payload, ev.payload_length, com_journalFile) != ev.payload_length)
        Com_Error(ERROR_FATAL, "Error writing to journal file");
    }
  }
  return ev;
}

void Com_PushEvent(const engine_event_t *event) {
  if (com_pushedEventsHead - com_pushedEventsTail >= MAX_QUEUED_EVENTS) {
    if (!printedWarning) {
      printedWarning = true;
      Com_Printf("WARNING: Com_PushEvent overflow\n");
    }
    engine_event_t *oldest = &com_pushedEvents[com_pushedEventsTail & (MAX_QUEUED_EVENTS - 1)];
    if (oldest->payload) Z_Free(oldest->payload);
    com_pushedEventsTail++;
  } else {
    printedWarning = false;
  }
  com_pushedEvents[com_pushedEventsHead & (MAX_QUEUED_EVENTS - 1)] = *event;
  com_pushedEventsHead++;
}

engine_event_t Com_GetEvent() {
  if (com_pushedEventsHead != com_pushedEventsTail) {
    com_pushedEventsTail++;
    return com_pushedEvents[(com_pushedEventsTail - 1) & (MAX_QUEUED_EVENTS - 1)];
  }
  return Com_GetRealEvent();
}

int Com_Milliseconds() {
  for (;;) {
    // A full pushed ring would drop its oldest event for each new one:
    // stop there, leave the rest in the sockets and take the time of the
    // newest event, which was read a moment ago.
    if (com_pushedEventsHead - com_pushedEventsTail >= MAX_QUEUED_EVENTS) {
      return com_pushedEvents[(com_pushedEventsHead - 1) & (MAX_QUEUED_EVENTS - 1)].time;
    }
    engine_event_t ev = Com_GetRealEvent();
    if (ev.type == EVENT_NONE) return ev.time;
    Com_PushEvent(&ev);
  }
}

void Com_WaitForEvent() {
  // Events already taken from the host, or read from a journal, need no
  // waiting for.
  if (com_pushedEventsHead != com_pushedEventsTail) return;
  if (com_journal && com_journal->integer == 2) return;
  Sys_WaitForEvent();
}

void Com_RunAndTimeServerPacket(net_address_t *from, msg_t *message) {
  int start = com_speeds->integer ? Sys_Milliseconds() : 0;
  SV_PacketEvent(*from, message);
  if (com_speeds->integer == 3) Com_Printf("SV_PacketEvent time: %i\n", Sys_Milliseconds() - start);
}

static bool Com_ServerRunning() { return com_sv_running && com_sv_running->integer; }

// What the empty event that ends a drain does: the loopback packets.
static void Com_DeliverLoopPackets(msg_t *buf) {
  net_address_t from;
  while (NET_GetLoopPacket(NET_SIDE_CLIENT, &from, buf)) {
    // no client in this program: loopback packets for it are dropped
  }
  while (NET_GetLoopPacket(NET_SIDE_SERVER, &from, buf)) {
    if (Com_ServerRunning()) Com_RunAndTimeServerPacket(&from, buf);
  }
}

int Com_EventLoop() {
  msg_t buf;
  net_address_t from;
  MSG_Init(&buf, eventLoopData, sizeof(eventLoopData));

  for (int taken = 1;; taken++) {
    engine_event_t ev = Com_GetEvent();

    switch (ev.type) {
      case EVENT_NONE:
        Com_DeliverLoopPackets(&buf);
        return ev.time;
      case EVENT_KEY:
      case EVENT_CHAR:
      case EVENT_MOUSE:
      case EVENT_JOYSTICK:
        break;
      case EVENT_CONSOLE:
        if (ev.payload) {
          // A console payload is its text and terminator; make sure of the
          // terminator before handing it on.
          char *text = static_cast<char *>(ev.payload);
          if (ev.payload_length > 0) text[ev.payload_length - 1] = 0;
          Cbuf_AddText(text);
          Cbuf_AddText("\n");
        }
        break;
      case EVENT_PACKET: {
        if (com_dropsim && com_dropsim->value > 0 && Y_random(&dropsimSeed) < com_dropsim->value) break;
        int len = ev.payload_length - (int)sizeof(net_address_t);
        if (!ev.payload || len < 0) break;
        if (len > (int)sizeof(eventLoopData)) {
          Com_Printf("Com_EventLoop: oversize packet\n");
          break;
        }
        memcpy(&from, ev.payload, sizeof(from));
        MSG_Init(&buf, eventLoopData, sizeof(eventLoopData));
        memcpy(buf.data, static_cast<byte *>(ev.payload) + sizeof(from), len);
        buf.size = len;
        // The datagram is copied: free its block before the server runs, so
        // that a dropping error inside the server leaks nothing.
        Z_Free(ev.payload);
        ev.payload = nullptr;
        if (Com_ServerRunning()) Com_RunAndTimeServerPacket(&from, &buf);
        break;
      }
      default:
        Com_Error(ERROR_FATAL, "Com_EventLoop: bad event type %i", ev.type);
    }

    if (ev.payload) Z_Free(ev.payload);

    // Enough for one turn: end as the empty event would, with the time of
    // the last event taken (a journal replay then ends its loops at the
    // same events with the same times).
    if (taken >= MAX_EVENTS_PER_LOOP) {
      Com_DeliverLoopPackets(&buf);
      return ev.time;
    }
  }
}
