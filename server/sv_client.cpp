// Clients: the challenge and connect handshake, the life of a client slot
// (gamestate, entering the world, userinfo, dropping), and reading what
// clients send: acknowledgements, reliable commands, user commands and the
// pure check.
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "files/files.h"
#include "modules/modules.h"
#include "server/game_api.h"
#include "server/server_local.h"
#include "services/services.h"

// Commands that may reach the game module however fast they come.
static bool SV_IsFloodExempt(const char *text) {
  return !strncmp(text, "team", 4) || !strncmp(text, "setspawnpt", 10) || !strncmp(text, "score", 5) ||
         !Y_stricmp(text, "forcetapout");
}

// A number in a userinfo value or a command argument: an optional sign and
// the leading digits (none reads as 0), held to the int range.
static int SV_ParseNumber(const char *s) {
  bool negative = false;
  if (*s == '-' || *s == '+') {
    negative = *s == '-';
    s++;
  }
  long long value = 0;
  while (*s >= '0' && *s <= '9') {
    value = value * 10 + (*s - '0');
    if (value > 2147483648LL) value = 2147483648LL;
    s++;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return (int)value;
}

// ===========================================================================
// Challenges
// ===========================================================================
// A challenge nobody can predict: a spoofed connect must not be able to
// guess the number it would have been given.
static int SV_RandomChallenge() {
  unsigned value = 0;
  for (;;) {
    const ssize_t got = getrandom(&value, sizeof(value), 0);
    if (got == (ssize_t)sizeof(value)) break;
    if (got < 0 && errno == EINTR) continue;
    // Kernels without the call still have the device.
    FILE *f = fopen("/dev/urandom", "rb");
    const bool read = f && fread(&value, sizeof(value), 1, f) == 1;
    if (f) fclose(f);
    if (!read) Com_Error(ERROR_FATAL, "SV_GetChallenge: no random source");
    break;
  }
  // Positive and never 0, which is what a request without a challenge reads.
  value &= 0x7fffffffu;
  return value ? (int)value : 1;
}

void SV_GetChallenge(net_address_t from) {
  if (SV_TempBanIsBanned(from)) {
    NET_OutOfBandPrint(NET_SIDE_SERVER, from, "print\n%s\n", sv_tempbanmessage->text);
    return;
  }

  challenge_slot_t *found = nullptr;
  challenge_slot_t *oldest = &svs.challenges[0];
  for (challenge_slot_t &ch : svs.challenges) {
    if (!ch.connected && NET_CompareAdr(from, ch.address)) {
      found = &ch;
      break;
    }
    if (ch.createdTime < oldest->createdTime) oldest = &ch;
  }

  if (!found) {
    found = oldest;
    found->challenge = SV_RandomChallenge();
    found->address = from;
    found->createdTime = svs.time;
    found->measuredPing = 0;
    found->connected = 0;
  }
  found->replyTime = svs.time;

  if (sv_onlyVisibleClients->integer) {
    NET_OutOfBandPrint(NET_SIDE_SERVER, from, "challengeResponse %i %i", found->challenge,
                       sv_onlyVisibleClients->integer);
  } else {
    NET_OutOfBandPrint(NET_SIDE_SERVER, from, "challengeResponse %i", found->challenge);
  }
}

// ===========================================================================
// Connecting
// ===========================================================================
// The slot, if any, that a request from this peer and qport belongs to.
static bool SV_SamePeer(const client_slot_t *cl, net_address_t from, int qport) {
  return NET_CompareBaseAdr(from, cl->netchan.peer) &&
         (cl->netchan.qport == qport || cl->netchan.peer.port == from.port);
}

// Takes a slot for the request: the connection's own slot again, else the
// first free slot it may use. NULL after a refusal was sent.
static client_slot_t *SV_ChooseSlot(net_address_t from, int qport, const char *userinfo) {
  const int maxClients = sv_maxclients->integer;
  for (int i = 0; i < maxClients; i++) {
    client_slot_t *cl = &svs.clients[i];
    if (cl->state == CS_FREE) continue;
    if (SV_SamePeer(cl, from, qport)) {
      Com_Printf("%s:reconnect\n", NET_AdrToString(from));
      return cl;
    }
  }

  const char *password = Info_ValueForKey(userinfo, "password");
  int first = (password[0] && !strcmp(password, sv_privatePassword->text)) ? 0 : sv_privateClients->integer;
  if (first < 0) first = 0;
  if (first > maxClients) first = maxClients;
  for (int i = first; i < maxClients; i++) {
    if (svs.clients[i].state == CS_FREE) return &svs.clients[i];
  }

  if (NET_IsLocalAddress(from)) {
    int bots = 0;
    for (int i = first; i < maxClients; i++) {
      if (svs.clients[i].netchan.peer.type == ADDRESS_BOT) bots++;
    }
    if (maxClients > first && bots == maxClients - first) {
      client_slot_t *cl = &svs.clients[maxClients - 1];
      SV_DropClient(cl, "only bots on server");
      return cl;
    }
    Com_Error(ERROR_FATAL, "server is full on local connect\n");
  }

  NET_OutOfBandPrint(NET_SIDE_SERVER, from, "print\n%s\n", sv_fullmsg->text);
  Com_DPrintf("Rejected a connection.\n");
  return nullptr;
}

void SV_DirectConnect(net_address_t from) {
  Com_DPrintf("SVC_DirectConnect ()\n");
  if (!svs.clients || !gvm) return;

  char userinfo[MAX_STRING_CHARS];
  Y_strncpyz(userinfo, Cmd_Argv(1), sizeof(userinfo));

  const int version = SV_ParseNumber(Info_ValueForKey(userinfo, "protocol"));
  if (sv_protocolcheck->integer == 1 && version != sv_protocol->integer) {
    NET_OutOfBandPrint(NET_SIDE_SERVER, from,
                       "print\n[err_prot]ERROR: Protocol Mismatch Between Client and Server.The server you are "
                       "attempting to join is running an incompatible version of the game.");
    Com_DPrintf("    rejected connect from version %i\n", version);
    return;
  }

  if (sv_allownoguid->integer == 0 && strlen(Info_ValueForKey(userinfo, "cl_guid")) != 32) {
    NET_OutOfBandPrint(NET_SIDE_SERVER, from, "print\n[err_port] %s", sv_guidkickmsg->text);
    return;
  }

  const int challenge = SV_ParseNumber(Info_ValueForKey(userinfo, "challenge"));
  // Packets carry the qport in 16 bits.
  const int qport = SV_ParseNumber(Info_ValueForKey(userinfo, "qport")) & 0xffff;

  if (SV_TempBanIsBanned(from)) {
    NET_OutOfBandPrint(NET_SIDE_SERVER, from, "print\n%s\n", sv_tempbanmessage->text);
    return;
  }

  // A connect shortly after the last one from the same client is ignored.
  for (int i = 0; i < sv_maxclients->integer; i++) {
    const client_slot_t *cl = &svs.clients[i];
    if (!SV_SamePeer(cl, from, qport)) continue;
    if (svs.time - cl->connectTime < sv_reconnectlimit->integer * 1000) {
      Com_DPrintf("%s:reconnect rejected : too soon\n", NET_AdrToString(from));
      return;
    }
    break;
  }

  challenge_slot_t *record = nullptr;
  if (NET_IsLocalAddress(from)) {
    Info_SetValueForKey(userinfo, "ip", "localhost");
  } else {
    int index;
    for (index = 0; index < MAX_CHALLENGES; index++) {
      const challenge_slot_t &ch = svs.challenges[index];
      if (NET_CompareAdr(from, ch.address) && ch.challenge == challenge) break;
    }
    if (index == MAX_CHALLENGES) {
      NET_OutOfBandPrint(NET_SIDE_SERVER, from, "print\n[err_dialog]No or bad challenge for address.\n");
      return;
    }
    record = &svs.challenges[index];
    Info_SetValueForKey(userinfo, "ip", NET_AdrToString(from));
    if (record->measuredPing == 0) record->measuredPing = svs.time - record->replyTime;
    const int ping = record->measuredPing;
    Com_Printf("Client %i connecting with %i challenge ping\n", index, ping);
    record->connected = 1;

    if (!Sys_IsLANAddress(from)) {
      if (sv_minPing->value && (float)ping < sv_minPing->value) {
        NET_OutOfBandPrint(NET_SIDE_SERVER, from, "print\n[err_dialog]Server is for high pings only\n");
        Com_DPrintf("Client %i rejected on a too low ping\n", index);
        return;
      }
      if (sv_maxPing->value && (float)ping > sv_maxPing->value) {
        NET_OutOfBandPrint(NET_SIDE_SERVER, from, "print\n[err_dialog]Server is for low pings only\n");
        Com_DPrintf("Client %i rejected on a too high ping: %i\n", index, ping);
        return;
      }
    }
  }

  client_slot_t *newcl = SV_ChooseSlot(from, qport, userinfo);
  if (!newcl) return;
  const int clientNum = SV_ClientNum(newcl);

  // A slot taken over in place loses what its old connection held, as a
  // drop would release it; the game module is not told.
  // Its outgoing sequence numbers go on from the old connection's, though:
  // datagrams the old connection sent to this same peer may still be on
  // their way (the slot sends a waiting client a message every frame on a
  // LAN), and one that reached the client after the new "connectResponse"
  // would carry a number above everything a channel restarted at 1 sends
  // for seconds; the client would drop all of those as old.
  const bool inPlace = newcl->state != CS_FREE && SV_SamePeer(newcl, from, qport);
  const int nextSendSeq = newcl->netchan.nextSendSeq;
  SV_Netchan_FreeQueue(newcl);
  SV_CloseDownload(newcl);
  memset(newcl, 0, sizeof(*newcl));
  newcl->gameEntity = sv.gameEntities ? SV_GentityNum(clientNum) : nullptr;
  newcl->challenge = challenge;
  Netchan_Setup(NET_SIDE_SERVER, &newcl->netchan, from, qport);
  if (inPlace && nextSendSeq > newcl->netchan.nextSendSeq) newcl->netchan.nextSendSeq = nextSendSeq;
  Y_strncpyz(newcl->userinfo, userinfo, sizeof(newcl->userinfo));
  if (!Info_ValueForKey(newcl->userinfo, "cl_guid")[0]) Info_SetValueForKey(newcl->userinfo, "cl_guid", "unknown");

  const int refusal = VM_Call(gvm, GAMECALL_CLIENT_CONNECT, clientNum, 1, 0);
  if (refusal) {
    char reason[MAX_STRING_CHARS];
    const char *text = static_cast<const char *>(VM_ExplicitArgPtr(gvm, refusal));
    Y_strncpyz(reason, text ? text : "", sizeof(reason));
    NET_OutOfBandPrint(NET_SIDE_SERVER, from, "print\n[err_dialog]%s\n", reason);
    Com_DPrintf("Game rejected a connection: %s.\n", reason);
    return;
  }

  SV_UserinfoChanged(newcl);

  char guid[MAX_STRING_CHARS];
  Y_strncpyz(guid, Info_ValueForKey(newcl->userinfo, "cl_guid"), sizeof(guid));
  if (!strcmp(guid, "unknown") || !strcmp(guid, "NO_GUID")) {
    const char *game = Cvar_VariableString("fs_game");
    if (!strcmp(game, "silent")) {
      Y_strncpyz(guid, Info_ValueForKey(newcl->userinfo, "sil_guid"), sizeof(guid));
    } else if (!strcmp(game, "nitmod")) {
      Y_strncpyz(guid, Info_ValueForKey(newcl->userinfo, "n_guid"), sizeof(guid));
    }
  }

  if (record) record->measuredPing = 0;

  NET_OutOfBandPrint(NET_SIDE_SERVER, from, "connectResponse");
  Com_DPrintf("Going from CS_FREE to CS_CONNECTED for %s\n", newcl->name);

  newcl->state = CS_CONNECTED;
  newcl->snapshotDue = svs.time;
  newcl->lastHeard = svs.time;
  newcl->connectTime = svs.time;
  // The client's first message finds the gamestate missing and has it sent.
  newcl->gamestateSequence = -1;

  int connected = 0;
  for (int i = 0; i < sv_maxclients->integer; i++) {
    if (svs.clients[i].state >= CS_CONNECTED) connected++;
  }
  if (connected == 1 || connected == sv_maxclients->integer) SV_Heartbeat_f();

  newcl->protocol = version;

  if (sv_enableAuthServer->integer == 1) {
    Y_CleanStr(newcl->name);
    NET_OutOfBandPrint(NET_SIDE_SERVER, svs.authServerAddress, "clientconnecting %i %i.%i.%i.%i %i %s %s", clientNum,
                       from.ip[0], from.ip[1], from.ip[2], from.ip[3], newcl->protocol, guid, newcl->name);
  }

  KR_ClientConnect(newcl);
}

// ===========================================================================
// Dropping
// ===========================================================================
void SV_DropClient(client_slot_t *drop, const char *reason) {
  // A free slot has no one to drop; a zombie was dropped already (drops
  // from inside game calls end here).
  if (drop->state == CS_ZOMBIE || drop->state == CS_FREE) return;
  if (!reason) reason = "";
  const int clientNum = SV_ClientNum(drop);
  const bool bot = SV_IsBotEntity(drop) || SV_IsBotPeer(drop);

  if (!bot) {
    for (challenge_slot_t &ch : svs.challenges) {
      if (NET_CompareAdr(drop->netchan.peer, ch.address)) {
        ch.connected = 0;
        break;
      }
    }
    SV_CloseDownload(drop);
  }

  if (!(bot && SV_GameIsSinglePlayer())) SV_SendServerCommand(nullptr, "cpm \"%s^7 %s\n\"", drop->name, reason);

  Com_DPrintf("Going to CS_ZOMBIE for %s\n", drop->name);
  drop->state = CS_ZOMBIE;

  if (drop->downloadHandle) {
    FS_FCloseFile(drop->downloadHandle);
    drop->downloadHandle = 0;
  }

  if (gvm) VM_Call(gvm, GAMECALL_CLIENT_DISCONNECT, clientNum);

  // Goes out with the zombie slot's next messages.
  SV_SendServerCommand(drop, "disconnect \"%s\"\n", reason);

  if (SV_IsBotPeer(drop)) SV_BotFreeClient(clientNum);

  SV_SetUserinfo(clientNum, "");

  bool anyone = false;
  for (int i = 0; i < sv_maxclients->integer; i++) {
    if (svs.clients[i].state > CS_ZOMBIE) {
      anyone = true;
      break;
    }
  }
  if (!anyone) SV_Heartbeat_f();

  KR_ClientDisconnect(drop);
}

// ===========================================================================
// Gamestate and entering the world
// ===========================================================================
void SV_SendClientGameState(client_slot_t *cl) {
  static byte buffer[MAX_MESSAGE_LENGTH];
  const int clientNum = SV_ClientNum(cl);

  Com_DPrintf("SV_SendClientGameState() for %s\n", cl->name);
  Com_DPrintf("Going from CS_CONNECTED to CS_PRIMED for %s\n", cl->name);
  cl->state = CS_PRIMED;
  cl->pakCheckPassed = 0;
  cl->pakReplyReceived = 0;
  cl->gamestateSequence = cl->netchan.nextSendSeq;

  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  MSG_WriteLong(&msg, cl->clientCommandSeq);
  SV_UpdateServerCommandsToClient(cl, &msg);

  MSG_WriteByte(&msg, SERVER_OP_GAMESTATE);
  MSG_WriteLong(&msg, cl->serverCommandSeq);

  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
    if (!sv.configstrings[i] || !sv.configstrings[i][0]) continue;
    MSG_WriteByte(&msg, SERVER_OP_CONFIGSTRING);
    MSG_WriteShort(&msg, i);
    MSG_WriteBigString(&msg, sv.configstrings[i]);
  }

  entity_state_t nullState;
  memset(&nullState, 0, sizeof(nullState));
  for (int i = 0; i < MAX_ENTITIES; i++) {
    const entity_state_t *base = &sv.serverEntities[i].baseline;
    if (!base->number) continue;
    MSG_WriteByte(&msg, SERVER_OP_BASELINE);
    MSG_WriteDeltaEntity(&msg, &nullState, base, true);
  }

  MSG_WriteByte(&msg, SERVER_OP_END);
  MSG_WriteLong(&msg, clientNum);
  MSG_WriteLong(&msg, sv.checksumSeed);

  // A cut gamestate would leave the client with a broken world: it is not
  // sent, and the client is told why it cannot join.
  if (msg.overflowed) {
    Com_Printf("WARNING: gamestate overflowed for %s\n", cl->name);
    SV_DropClient(cl, "Gamestate overflowed");
    return;
  }

  Com_DPrintf("Sending %i bytes in gamestate to client: %i\n", msg.size, clientNum);
  SV_SendMessageToClient(&msg, cl);
}

void SV_ClientEnterWorld(client_slot_t *cl, const user_cmd_t *cmd) {
  const int clientNum = SV_ClientNum(cl);
  cl->state = CS_ACTIVE;

  shared_entity_t *ent = SV_GentityNum(clientNum);
  ent->s.number = clientNum;
  cl->gameEntity = ent;

  cl->deltaBase = -1;
  cl->snapshotDue = svs.time;
  if (cmd != &cl->lastCmd) cl->lastCmd = *cmd;

  VM_Call(gvm, GAMECALL_CLIENT_BEGIN, clientNum);
}

// ===========================================================================
// Userinfo
// ===========================================================================
void SV_UserinfoChanged(client_slot_t *cl) {
  char value[MAX_STRING_CHARS];

  Y_strncpyz(value, Info_ValueForKey(cl->userinfo, "name"), sizeof(value));
  if (strcmp(cl->name, value)) KR_ClientName(cl);

  if (!Info_ValueForKey(cl->userinfo, "cl_guid")[0]) Info_SetValueForKey(cl->userinfo, "cl_guid", "unknown");

  Y_strncpyz(cl->name, Info_ValueForKey(cl->userinfo, "name"), sizeof(cl->name));

  if (Sys_IsLANAddress(cl->netchan.peer) && com_dedicated->integer != 2 && sv_lanForceRate->integer == 1) {
    cl->rate = 99999;
  } else {
    Y_strncpyz(value, Info_ValueForKey(cl->userinfo, "rate"), sizeof(value));
    if (value[0]) {
      int rate = SV_ParseNumber(value);
      if (rate < 1000) rate = 1000;
      if (rate > 90000) rate = 90000;
      cl->rate = rate;
    } else {
      cl->rate = 5000;
    }
  }

  Y_strncpyz(value, Info_ValueForKey(cl->userinfo, "handicap"), sizeof(value));
  if (value[0]) {
    const int handicap = SV_ParseNumber(value);
    if (handicap < -99 || handicap > 100 || strlen(value) > 4) Info_SetValueForKey(cl->userinfo, "handicap", "0");
  }

  Y_strncpyz(value, Info_ValueForKey(cl->userinfo, "snaps"), sizeof(value));
  if (value[0]) {
    int snaps = SV_ParseNumber(value);
    if (snaps < 1) snaps = 1;
    if (snaps > 30) snaps = 30;
    cl->snapshotInterval = 1000 / snaps;
  } else {
    cl->snapshotInterval = 50;
  }

  if (NET_IsLocalAddress(cl->netchan.peer)) {
    Info_SetValueForKey(cl->userinfo, "ip", "localhost");
  } else {
    Info_SetValueForKey(cl->userinfo, "ip", NET_AdrToString(cl->netchan.peer));
  }

  Y_strncpyz(value, Info_ValueForKey(cl->userinfo, "cl_wwwDownload"), sizeof(value));
  cl->webCapable = value[0] && SV_ParseNumber(value) != 0;
}

void SV_UpdateUserinfo_f(client_slot_t *cl) {
  Y_strncpyz(cl->userinfo, Cmd_Argv(1), sizeof(cl->userinfo));
  SV_UserinfoChanged(cl);
  VM_Call(gvm, GAMECALL_USERINFO_CHANGED, SV_ClientNum(cl));
}

void SV_Disconnect_f(client_slot_t *cl) { SV_DropClient(cl, "disconnected"); }

void SV_ResetPureClient_f(client_slot_t *cl) {
  cl->pakCheckPassed = 0;
  cl->pakReplyReceived = 0;
}

// ===========================================================================
// The pure check
// ===========================================================================
// The two files whose archives every client must hold: the client-game and
// user-interface libraries, kept shifted by one character code.
static const char *const PURE_FIXED_FILES[2] = {"dhbnf/nq/j497/tp", "vj/nq/j497/tp"};

// The pure checksums of the server's loaded archives (at most 1024).
static int SV_LoadedPureChecksums(int *sums, int capacity) {
  const char *cursor = FS_LoadedPakPureChecksums();
  int count = 0;
  while (count < capacity) {
    const char *token = COM_Parse(&cursor);
    if (!token[0]) break;
    sums[count++] = SV_ParseNumber(token);
  }
  return count;
}

static bool SV_PureListValid(int fixedSum1, int fixedSum2) {
  const int argc = Cmd_Argc();
  if (argc <= 5) return false;

  const char *arg = Cmd_Argv(2);
  if (!arg[0] || arg[0] == '@' || SV_ParseNumber(arg) != fixedSum1) return false;
  arg = Cmd_Argv(3);
  if (!arg[0] || arg[0] == '@' || SV_ParseNumber(arg) != fixedSum2) return false;
  if (Cmd_Argv(4)[0] != '@') return false;

  // Arguments 5 .. argc-2 are the archives the client uses.
  static int listed[MAX_STRING_TOKENS];
  const int count = argc - 6;
  for (int i = 0; i < count; i++) listed[i] = SV_ParseNumber(Cmd_Argv(5 + i));

  for (int i = 0; i < count; i++) {
    for (int j = i + 1; j < count; j++) {
      if (listed[i] == listed[j]) return false;
    }
  }

  static int loaded[1024];
  const int loadedCount = SV_LoadedPureChecksums(loaded, 1024);
  for (int i = 0; i < count; i++) {
    bool known = false;
    for (int j = 0; j < loadedCount && !known; j++) known = listed[i] == loaded[j];
    if (!known) return false;
  }

  int encoded = sv.checksumSeed;
  for (int i = 0; i < count; i++) encoded ^= listed[i];
  encoded ^= count;
  return encoded == SV_ParseNumber(Cmd_Argv(argc - 1));
}

void SV_VerifyPaks_f(client_slot_t *cl) {
  if (!sv_pure->integer) return;

  char fixedName[MAX_GAME_PATH];
  int sums[2] = {0, 0};
  bool found = true;
  for (int i = 0; i < 2; i++) {
    Y_strncpyz(fixedName, FS_ShiftStr(PURE_FIXED_FILES[i], -1), sizeof(fixedName));
    if (FS_FileIsInPAK(fixedName, &sums[i]) != 1) found = false;
  }

  if (SV_ParseNumber(Cmd_Argv(1)) < sv.seedServerId) {
    Com_DPrintf("ignoring outdated cp command from client %s\n", cl->name);
    return;
  }

  if (found && SV_PureListValid(sums[0], sums[1])) {
    cl->pakReplyReceived = 1;
    cl->pakCheckPassed = 1;
    return;
  }

  cl->pakReplyReceived = 1;
  cl->pakCheckPassed = 0;
  // One more message carries the queued reliable commands before the drop.
  cl->snapshotDue = -1;
  cl->state = CS_ACTIVE;
  SV_SendClientSnapshot(cl);
  SV_DropClient(cl, "Unpure client detected. Invalid .PK3 files referenced!");
}

// ===========================================================================
// Reliable client commands
// ===========================================================================
struct client_command_t {
  const char *name;
  void (*handler)(client_slot_t *cl);
  bool fromOldMap;  // may run from a message of an outdated map
};

static const client_command_t clientCommands[] = {
    {"userinfo", SV_UpdateUserinfo_f, false}, {"disconnect", SV_Disconnect_f, true},
    {"cp", SV_VerifyPaks_f, false},           {"vdr", SV_ResetPureClient_f, false},
    {"download", SV_BeginDownload_f, false},  {"nextdl", SV_NextDownload_f, false},
    {"stopdl", SV_StopDownload_f, false},     {"donedl", SV_DoneDownload_f, false},
    {"wwwdl", SV_WWWDownload_f, false},
};

void SV_ExecuteClientCommand(client_slot_t *cl, const char *text, int mayReachGame, int fromOldMap) {
  // Handlers may tokenize again; the text and the command word are kept.
  char line[MAX_STRING_CHARS];
  Y_strncpyz(line, text, sizeof(line));
  Cmd_TokenizeString(line);
  char word[MAX_STRING_CHARS];
  Y_strncpyz(word, Cmd_Argv(0), sizeof(word));

  bool handled = false;
  for (const client_command_t &command : clientCommands) {
    if (fromOldMap && !command.fromOldMap) continue;
    if (!strcmp(word, command.name)) {
      command.handler(cl);
      handled = true;
      break;
    }
  }

  if (!strncmp(line, "kr_", 3)) {
    KR_clientCommand(cl, line);
    return;
  }
  if (sv_chatRelay->integer == 1 && (!strncmp(line, "say", 3) || !strncmp(line, " say", 4))) KR_catchChat(cl, line);

  if (mayReachGame) {
    if (!handled && sv.state == SERVER_RUNNING && gvm) {
      // The game reads the words through the argument traps.
      Cmd_TokenizeString(line);
      VM_Call(gvm, GAMECALL_CLIENT_COMMAND, SV_ClientNum(cl));
    }
  } else if (!handled) {
    Com_DPrintf("client text ignored for %s: %s\n", cl->name, word);
  }
}

int SV_ClientCommand(client_slot_t *cl, msg_t *msg, int fromOldMap) {
  const int seq = MSG_ReadLong(msg);
  char text[MAX_STRING_CHARS];
  Y_strncpyz(text, MSG_ReadString(msg), sizeof(text));

  if (seq <= cl->clientCommandSeq) return 1;

  Com_DPrintf("clientCommand: %s : %i : %s\n", cl->name, seq, text);

  if (seq > cl->clientCommandSeq + 1) {
    Com_Printf("Client %s lost %i clientCommands\n", cl->name, seq - cl->clientCommandSeq - 1);
    SV_DropClient(cl, "Lost reliable commands");
    return 0;
  }

  int mayReachGame = 1;
  if (!SV_IsFloodExempt(text)) {
    if (cl->state == CS_ACTIVE && sv_floodProtect->integer && svs.time < cl->floodDeadline) {
      mayReachGame = 0;
    } else if (svs.time >= cl->floodDeadline) {
      cl->floodDeadline = svs.time + 800;
    }
  }

  SV_ExecuteClientCommand(cl, text, mayReachGame, fromOldMap);

  cl->clientCommandSeq = seq;
  Y_strncpyz(cl->clientCommandText, text, sizeof(cl->clientCommandText));
  return 1;
}

// ===========================================================================
// User commands
// ===========================================================================
void SV_ClientThink(client_slot_t *cl, const user_cmd_t *cmd) {
  cl->lastCmd = *cmd;
  if (cl->state != CS_ACTIVE) return;
  VM_Call(gvm, GAMECALL_CLIENT_THINK, SV_ClientNum(cl));
}

// Notes when the client first acknowledged a message; the ping is measured
// from these times. Later acknowledgements of the same message, and ones of
// messages whose frame has been reused or that were never sent, are not
// timings.
static void SV_NoteAcknowledgement(client_slot_t *cl) {
  const int acked = cl->ackedMessage;
  if (acked >= cl->netchan.nextSendSeq || acked <= cl->netchan.nextSendSeq - MAX_SNAPSHOT_FRAMES) return;
  client_frame_t *frame = &cl->snapshotFrames[acked & SNAPSHOT_FRAME_MASK];
  if (frame->ackTime != -1) return;
  frame->ackTime = svs.time;
}

void SV_UserMove(client_slot_t *cl, msg_t *msg, int delta) {
  cl->deltaBase = delta ? cl->ackedMessage : -1;

  const int count = MSG_ReadByte(msg);
  if (count < 1) {
    Com_Printf("cmdCount < 1\n");
    return;
  }
  if (count > MAX_PACKET_USERCMDS) {
    Com_Printf("cmdCount > MAX_PACKET_USERCMDS\n");
    return;
  }

  // The key ties the commands to the map's seed and to the last reliable
  // command the client confirmed.
  const int key = sv.checksumSeed ^ cl->ackedMessage ^
                  Com_HashKey(cl->serverCommandRing[cl->serverCommandAck & (MAX_RELIABLE_COMMANDS - 1)], 32);
  user_cmd_t cmds[MAX_PACKET_USERCMDS];
  user_cmd_t nullCmd;
  memset(&nullCmd, 0, sizeof(nullCmd));
  const user_cmd_t *previous = &nullCmd;
  for (int i = 0; i < count; i++) {
    MSG_ReadDeltaUsercmdKey(msg, key, previous, &cmds[i]);
    previous = &cmds[i];
  }

  SV_NoteAcknowledgement(cl);

  // No "cp" since the last gamestate: nothing runs until one arrives.
  if (sv_pure->integer && !cl->pakCheckPassed && !cl->pakReplyReceived) {
    if (cl->state == CS_ACTIVE) {
      Com_DPrintf("%s: didn't get cp command, resending gamestate\n", cl->name);
      SV_SendClientGameState(cl);
    }
    return;
  }

  if (cl->state == CS_PRIMED) {
    Com_DPrintf("Going from CS_PRIMED to CS_ACTIVE for %s\n", cl->name);
    SV_ClientEnterWorld(cl, &cmds[0]);
  }

  if (sv_pure->integer && !cl->pakCheckPassed) {
    SV_DropClient(cl, "Cannot validate pure client!");
    return;
  }

  if (cl->state != CS_ACTIVE) {
    cl->deltaBase = -1;
    return;
  }

  const bool singlePlayer = SV_GameIsSinglePlayer() != 0;
  for (int i = 0; i < count; i++) {
    // Commands later than the newest one are bogus; ones not later than the
    // last run command are repeats from an earlier packet.
    if (cmds[i].cmdTime > cmds[count - 1].cmdTime) continue;
    if (!singlePlayer && cmds[i].cmdTime <= cl->lastCmd.cmdTime) continue;
    SV_ClientThink(cl, &cmds[i]);
  }
}

// ===========================================================================
// Reading a client message
// ===========================================================================
void SV_ExecuteClientMessage(client_slot_t *cl, msg_t *msg) {
  MSG_Bitstream(msg);

  const int serverId = MSG_ReadLong(msg);
  cl->ackedMessage = MSG_ReadLong(msg);
  // Negative, or a message the server has not sent yet: nothing to read.
  if (cl->ackedMessage < 0 || cl->ackedMessage >= cl->netchan.nextSendSeq) return;

  const int commandAck = MSG_ReadLong(msg);
  // Older than the ring holds, or a command not queued yet: the client is
  // taken to have everything, and the message is not read on.
  if (commandAck < cl->serverCommandSeq - MAX_RELIABLE_COMMANDS || commandAck > cl->serverCommandSeq) {
    cl->serverCommandAck = cl->serverCommandSeq;
    return;
  }
  cl->serverCommandAck = commandAck;

  const bool current = serverId == sv.serverId || cl->downloadFile[0] || strstr(cl->clientCommandText, "nextdl");
  if (!current) {
    if (serverId >= sv.previousServerId && serverId < sv.serverId) {
      Com_DPrintf("%s : ignoring pre map_restart / outdated client message\n", cl->name);
      return;
    }
    if (cl->ackedMessage > cl->gamestateSequence) {
      Com_DPrintf("%s : dropped gamestate, resending\n", cl->name);
      SV_SendClientGameState(cl);
    }
    // From an older map only reliable commands are read, and only those
    // the table allows.
    while (MSG_ReadByte(msg) == CLIENT_OP_COMMAND) {
      if (!SV_ClientCommand(cl, msg, 1)) return;
      if (cl->state == CS_ZOMBIE) return;
    }
    return;
  }

  const int clientNum = SV_ClientNum(cl);
  for (;;) {
    const int op = MSG_ReadByte(msg);
    if (op == CLIENT_OP_END) break;
    if (op == CLIENT_OP_COMMAND) {
      if (!SV_ClientCommand(cl, msg, 0)) return;
      if (cl->state == CS_ZOMBIE) return;
      continue;
    }
    if (op == CLIENT_OP_MOVE || op == CLIENT_OP_MOVE_NO_DELTA) {
      SV_UserMove(cl, msg, op == CLIENT_OP_MOVE);
      if (MSG_ReadByte(msg) != CLIENT_OP_END) Com_Printf("WARNING: bad command byte for client %i\n", clientNum);
      break;
    }
    Com_Printf("WARNING: bad command byte for client %i\n", clientNum);
    break;
  }
  // A move may have dropped the client; the game gets nothing more from it.
  if (cl->state == CS_ZOMBIE) return;

  // Whatever follows, from the next byte boundary on, is for the game.
  MSG_BeginReadingUncompressed(msg);
  const int length = msg->size - msg->readPos;
  if (length >= 1 && length <= MAX_MESSAGE_LENGTH && msg->readPos >= 0 && msg->size <= msg->maxsize) {
    SV_GameBinaryMessageReceived(clientNum, reinterpret_cast<const char *>(msg->data + msg->readPos), length,
                                 cl->lastCmd.cmdTime);
  }
}
