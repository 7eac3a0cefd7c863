// The tracker client: server, map and player events and periodic
// statistics go to the tracker's event endpoint, players' "kr_" commands
// and (when enabled) their chat to its command endpoint, and the tracker's
// "krc" replies from the command endpoint's address reach the players.
// Nothing is acknowledged or repeated; everything runs on the frame thread.
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "core/core.h"
#include "net/net.h"
#include "server/server.h"
#include "services/services.h"
#include "services/services_local.h"

namespace {

int KR_WallClock() { return static_cast<int>(time(nullptr)); }

void KR_NetTransmit(net_address_t to, const char *text) { NET_OutOfBandPrint(NET_SIDE_SERVER, to, "%s", text); }

cvar_record_t *sv_trackerHost;

int t;              // wall-clock seconds of the last tick
int waittime = 20;  // seconds that must be exceeded between two ticks
int modulo;         // ticks since the periodic texts went out
int maprunning;
int querycl = -1;  // slot the current statistics pass asks through
char expect[16];
int expectnum;
int catchBot;
int catchBotNum;
char infostring[MAX_STRING_CHARS];
char uMsg1[48];
char uMsg2[56];

// Sends a formatted text to one endpoint; the buffer holds what
// NET_OutOfBandPrint can send, longer texts are cut.
void KR_SendTo(net_address_t to, const char *format, va_list args) {
  char text[KR_PACKET_TEXT];
  Y_vsnprintf(text, sizeof(text), format, args);
  KR_Transmit(to, text);
}

void KR_Send(const char *format, ...) Y_PRINTF(1, 2);
void KR_Send(const char *format, ...) {
  va_list args;
  va_start(args, format);
  KR_SendTo(kr_eventAddress, format, args);
  va_end(args);
}

void KR_SendX(const char *format, ...) Y_PRINTF(1, 2);
void KR_SendX(const char *format, ...) {
  va_list args;
  va_start(args, format);
  KR_SendTo(kr_commandAddress, format, args);
  va_end(args);
}

bool KR_ValidSlot(int slot) { return slot >= 0 && slot < SV_SlotCount(); }

// The player's identity for the tracker: cl_guid unless empty or
// "unknown", then n_guid, then sil_guid, else "unknown".
void KR_getGUID(int slot, char *out, int size) {
  const char *keys[] = {"cl_guid", "n_guid", "sil_guid"};
  for (const char *key : keys) {
    const char *value = Info_ValueForKey(SV_SlotUserinfo(slot), key);
    if (!value[0]) continue;
    if (key == keys[0] && !strcmp(value, "unknown")) continue;
    Y_strncpyz(out, value, size);
    return;
  }
  Y_strncpyz(out, "unknown", size);
}

// The slot's character of the serverinfo value "P"; a "P" shorter than the
// slot number has no character for it (0).
char KR_slotCharacter(const char *p, int slot) { return slot < static_cast<int>(strlen(p)) ? p[slot] : 0; }

void KR_serverinfoP(char *out, int size) {
  Y_strncpyz(out, Info_ValueForKey(Cvar_InfoString(CVF_SERVERINFO | CVF_SERVERINFO_NOREFRESH), "P"), size);
}

// "ping\score\P character\stat 5\name" of a valid slot; a slot that "P"
// does not reach shows '-'.
void KR_makeClientInfo(int slot, char *out, int size) {
  int score, stat;
  SV_SlotGameStats(slot, &score, &stat);
  char p[MAX_STRING_CHARS];
  KR_serverinfoP(p, sizeof(p));
  const char c = KR_slotCharacter(p, slot);
  Com_sprintf(out, size, "%i\\%i\\%c\\%i\\%s", SV_SlotPing(slot), score, c ? c : '-', stat, SV_SlotName(slot));
}

void KR_reportConnect(int slot) {
  char guid[MAX_STRING_CHARS];
  KR_getGUID(slot, guid, sizeof(guid));
  KR_Send("connect %i %s %s", slot, guid, SV_SlotName(slot));
}

// A statistics pass: the count of lines to expect, a line of zeros for each
// slot marked '3' in "P" (and for bots when no human plays), and the game's
// own lines for the last active human, caught while "statsall" runs.
void KR_requestWeaponStats() {
  if (!maprunning) return;
  Y_strncpyz(infostring, Cvar_InfoString(CVF_SERVERINFO | CVF_SERVERINFO_NOREFRESH), sizeof(infostring));
  char p[MAX_STRING_CHARS];
  Y_strncpyz(p, Info_ValueForKey(infostring, "P"), sizeof(p));
  Y_strncpyz(expect, "ws", sizeof(expect));

  bool human = false;
  for (int i = 0; i < SV_SlotCount(); i++) {
    if (SV_SlotState(i) != CS_ACTIVE) continue;
    expectnum++;
    if (!SV_SlotIsBot(i)) {
      querycl = i;
      human = true;
    }
  }
  if (expectnum <= 0) return;

  KR_Send("wsc %i", expectnum);
  for (int i = 0; i < SV_SlotCount(); i++) {
    if (SV_SlotState(i) != CS_ACTIVE) continue;
    if (KR_slotCharacter(p, i) == '3' || (!human && SV_SlotIsBot(i))) {
      char info[MAX_STRING_CHARS];
      KR_makeClientInfo(i, info, sizeof(info));
      KR_Send("ws %i 0 0 0\\%s", i, info);
    }
  }
  // querycl may be left from an earlier pass while the slot count shrank.
  if (KR_ValidSlot(querycl)) SV_SlotExecute(querycl, "statsall");
}

}  // namespace

int (*KR_Clock)() = KR_WallClock;
void (*KR_Transmit)(net_address_t to, const char *text) = KR_NetTransmit;
net_address_t kr_eventAddress = {ADDRESS_BAD, {}, {}, 0, 0};
net_address_t kr_commandAddress = {ADDRESS_BAD, {}, {}, 0, 0};

// ===========================================================================
// Texts of the services
// ===========================================================================
bool KR_TrustedSender(net_address_t from, net_address_t service) {
  return service.type == ADDRESS_IP && from.type == ADDRESS_IP && !memcmp(from.ip, service.ip, 4);
}

void KR_EndpointText(const char *host, int port, char *out, int size) {
  if (!host[0]) {
    out[0] = 0;
    return;
  }
  Com_sprintf(out, size, "%s:%i", host, port);
}

bool KR_ReadInt(const char *text, bool skipBlanks, int *value, const char **end) {
  const char *s = text;
  if (skipBlanks) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') s++;
  }
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  if (*s < '0' || *s > '9') return false;
  long long n = 0;
  while (*s >= '0' && *s <= '9') {
    n = n * 10 + (*s++ - '0');
    if (n > 2147483648ll) return false;
  }
  if (negative) n = -n;
  if (n > 2147483647ll) return false;
  *value = static_cast<int>(n);
  if (end) *end = s;
  return true;
}

bool KR_ParseReplyNumbers(const char *line, int *slot, int *toAll, int *kind) {
  // The word is matched as written; each number may follow blanks.
  if (strncmp(line, "krc", 3)) return false;
  const char *s = line + 3;
  int *fields[] = {slot, toAll, kind};
  for (int *field : fields) {
    if (!KR_ReadInt(s, true, field, &s)) return false;
  }
  return true;
}

bool KR_ReplyMessage(const char *line, char *out, int size) {
  if (!line[0]) return false;
  const char *backslash = strchr(line, '\\');
  if (!backslash) return false;
  const char *message = backslash[1] ? backslash + 2 : backslash + 1;
  Y_strncpyz(out, message, size);
  for (char *c = out; *c; c++) {
    if (*c == '\t') *c = '\n';
  }
  return true;
}

// ===========================================================================
// Start-up and the tick
// ===========================================================================
void KR_Init() {
  sv_trackerHost = Cvar_Get("sv_trackerHost", "", CVF_ARCHIVE | CVF_INIT);
  SV_UpdateInit();
  t = KR_Clock();
  expectnum = 0;

  struct {
    int port;
    net_address_t *address;
  } endpoints[] = {{TRACKER_EVENT_PORT, &kr_eventAddress}, {TRACKER_COMMAND_PORT, &kr_commandAddress}};
  for (auto &endpoint : endpoints) {
    memset(endpoint.address, 0, sizeof(*endpoint.address));
    endpoint.address->type = ADDRESS_BAD;
    char text[MAX_STRING_CHARS];
    KR_EndpointText(sv_trackerHost->text, endpoint.port, text, sizeof(text));
    if (!text[0]) continue;  // no tracker configured: nothing is looked up or sent
    Com_Printf("Resolving %s\n", text);
    if (NET_StringToAdr(text, endpoint.address)) {
      const net_address_t &a = *endpoint.address;
      Com_Printf("%s resolved to %i.%i.%i.%i:%i\n", text, a.ip[0], a.ip[1], a.ip[2], a.ip[3],
                 static_cast<unsigned short>(BigShort(static_cast<short>(a.port))));
    } else {
      endpoint.address->type = ADDRESS_BAD;
      Com_Printf("Couldn't resolve address: %s\n", text);
    }
  }
  if (!sv_trackerHost->text[0]) Com_Printf("No tracker host set (sv_trackerHost): tracker reports are off\n");

  // Queued as reliable server commands to protocol-82 players.
  Com_sprintf(uMsg1, sizeof(uMsg1), "print \"^3%s\n\"", "Statistics of this server are kept.");
  Com_sprintf(uMsg2, sizeof(uMsg2), "print \"^3%s\n\"", "Type kr_help at the console for more details");
}

void KR_Frame(int) {
  if (catchBot == 1) {
    if (KR_ValidSlot(catchBotNum)) KR_reportConnect(catchBotNum);
    catchBot = 0;
  }

  if (!(KR_Clock() - waittime > t)) return;

  KR_Send("p");
  expectnum = 0;
  KR_requestWeaponStats();
  t = KR_Clock();

  if (++modulo >= 9) {
    for (int i = 0; i < SV_SlotCount(); i++) {
      if (SV_SlotState(i) != CS_ACTIVE || SV_SlotProtocol(i) != 82) continue;
      SV_SlotCommand(i, uMsg1);
      SV_SlotCommand(i, uMsg2);
    }
    modulo = 0;
  }
}

// ===========================================================================
// Server, map and player events
// ===========================================================================
void KR_ServerStart() { KR_Send("start"); }
void KR_ServerStop() { KR_Send("stop"); }

void KR_Map(const char *mapName) {
  KR_Send("map %s", mapName);
  maprunning = 1;
}

void KR_MapRestart() {
  KR_Send("maprestart");
  maprunning = 1;
}

void KR_MapEnd() {
  KR_Send("mapend");
  KR_requestWeaponStats();
  maprunning = 0;
}

void KR_catchBotConnect(int clientNum) {
  catchBot = 1;
  catchBotNum = clientNum;
}

void KR_ClientConnect(client_slot_t *cl) { KR_reportConnect(SV_SlotNumber(cl)); }

void KR_ClientDisconnect(client_slot_t *cl) { KR_Send("disconnect %i", SV_SlotNumber(cl)); }

void KR_ClientName(client_slot_t *cl) {
  const int slot = SV_SlotNumber(cl);
  if (!SV_SlotName(slot)[0]) return;
  char guid[MAX_STRING_CHARS];
  KR_getGUID(slot, guid, sizeof(guid));
  KR_Send("name %i %s %s", slot, guid, Info_ValueForKey(SV_SlotUserinfo(slot), "name"));
}

int KR_catchServerCommand(int clientNum, const char *text) {
  if (querycl < 0 || clientNum != querycl || expectnum == 0) return 0;
  if (strncmp(text, expect, strlen(expect))) return 0;

  // The text belongs to the game module: work on a copy.
  char line[MAX_STRING_CHARS];
  Y_strncpyz(line, text, sizeof(line));
  const size_t length = strlen(line);
  if (length && line[length - 1] == '\n') line[length - 1] = 0;
  if (strncmp(line, "ws", 2)) return 0;

  if (--expectnum == 0) {
    expect[0] = 0;
    querycl = -1;
  }

  int slot = 0;
  if (line[2] == ' ' && !KR_ReadInt(line + 3, true, &slot, nullptr)) slot = 0;
  // A line naming no slot of this server is taken but not forwarded.
  if (KR_ValidSlot(slot)) {
    char info[MAX_STRING_CHARS];
    KR_makeClientInfo(slot, info, sizeof(info));
    KR_Send("%s\\%s", line, info);
  }
  return 1;
}

// ===========================================================================
// Players' commands and chat, and the tracker's replies
// ===========================================================================
void KR_clientCommand(client_slot_t *cl, const char *text) {
  const int slot = SV_SlotNumber(cl);
  if (Cvar_VariableIntegerValue("sv_krCommands") == 0) {
    SV_SlotCommand(slot, "print\n\"KR Commands are not enabled on this server!\n\"");
    return;
  }
  char line[MAX_STRING_CHARS];
  Y_strncpyz(line, text, sizeof(line));
  Cmd_TokenizeString(line);

  // Each argument after one backslash; the join stops at its bound.
  char arguments[MAX_STRING_CHARS] = "";
  int length = 0;
  for (int i = 1; i < Cmd_Argc(); i++) {
    const char *arg = Cmd_Argv(i);
    int room = static_cast<int>(sizeof(arguments)) - 1 - length;
    if (room <= 0) break;
    arguments[length++] = '\\';
    room--;
    const int argLength = static_cast<int>(strlen(arg));
    const int n = argLength < room ? argLength : room;
    memcpy(arguments + length, arg, static_cast<size_t>(n));
    length += n;
    arguments[length] = 0;
    if (n < argLength) break;
  }
  KR_SendX("krc\\%d\\%s\\%s%s", slot, Cmd_Argv(0), SV_SlotName(slot), arguments);
}

void KR_catchChat(client_slot_t *cl, const char *text) {
  const int slot = SV_SlotNumber(cl);
  KR_SendX("cc\\%d\\%s\\%s", slot, Info_ValueForKey(SV_SlotUserinfo(slot), "name"), text);
}

void KR_clientCommandReply(net_address_t from, const char *line) {
  if (!KR_TrustedSender(from, kr_commandAddress)) return;
  Com_Printf("%s\n", line);

  int slot, toAll, kind;
  if (!KR_ParseReplyNumbers(line, &slot, &toAll, &kind)) return;
  char message[MAX_STRING_CHARS];
  if (!KR_ReplyMessage(line, message, sizeof(message))) return;

  // Slot 0 needs no player in it, but it must exist.
  if (!KR_ValidSlot(slot)) return;
  if (slot != 0 && SV_SlotState(slot) != CS_ACTIVE) return;

  char command[MAX_STRING_CHARS];
  switch (kind) {
    case 1:
      Com_sprintf(command, sizeof(command), "chat \"%s\"\r\n", message);
      break;
    case 2:
      Com_sprintf(command, sizeof(command), "cpm \"%s\"\r\n", message);
      break;
    case 3:
      Com_sprintf(command, sizeof(command), "cp \"%s\"\r\n", message);
      break;
    case 4:
      Com_sprintf(command, sizeof(command), "bp \"%s\"\r\n", message);
      break;
    default:
      Com_sprintf(command, sizeof(command), "print\r\n\"%s\r\n\"\r\n", message);
      break;
  }
  SV_SlotCommand(toAll ? -1 : slot, command);
}

void KR_ResetState() {
  t = 0;
  waittime = 20;
  modulo = 0;
  maprunning = 0;
  querycl = -1;
  expect[0] = 0;
  expectnum = 0;
  catchBot = 0;
  catchBotNum = 0;
  infostring[0] = 0;
}
