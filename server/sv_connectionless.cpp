// Datagrams that reach the server while a map runs: connectionless text
// requests (status and information queries, joining, the remote console,
// the outside services' answers) and the sequenced messages of clients.
#include <cstdlib>
#include <initializer_list>

#include "files/files.h"
#include "server/game_api.h"
#include "server/server_local.h"
#include "services/services.h"

// ===========================================================================
// Sequenced and connectionless dispatch
// ===========================================================================
void SV_PacketEvent(net_address_t from, msg_t *msg) {
  int marker = 0;
  if (msg->size >= 4) memcpy(&marker, msg->data, 4);
  if (msg->size >= 4 && marker == -1) {
    SV_ConnectionlessPacket(from, msg);
    return;
  }

  MSG_BeginReadingOOB(msg);
  MSG_ReadLong(msg);  // sequence number
  const int qport = MSG_ReadShort(msg) & 0xffff;

  if (svs.clients) {
    // An IP sender, as every datagram from a socket is, is matched by its
    // qport first and its four address bytes then, read here; any other
    // kind of address goes through NET_CompareBaseAdr.
    const bool ipSender = from.type == ADDRESS_IP;
    for (int i = 0; i < sv_maxclients->integer; i++) {
      client_slot_t *cl = &svs.clients[i];
      if (cl->state == CS_FREE) continue;
      if (ipSender) {
        if (cl->netchan.qport != qport || cl->netchan.peer.type != ADDRESS_IP) continue;
        if (memcmp(from.ip, cl->netchan.peer.ip, 4)) continue;
      } else {
        if (!NET_CompareBaseAdr(from, cl->netchan.peer)) continue;
        if (cl->netchan.qport != qport) continue;
      }
      if (!SV_Netchan_Process(cl, msg)) return;
      // A router that rewrites source ports may have moved the client; the
      // new port is taken only from a packet the channel accepted, so a
      // forged datagram cannot redirect the client's traffic.
      if (cl->netchan.peer.port != from.port) {
        Com_Printf("SV_PacketEvent: fixing up a translated port\n");
        cl->netchan.peer.port = from.port;
      }
      // A zombie's packets are absorbed without being read.
      if (cl->state == CS_ZOMBIE) return;
      cl->lastHeard = svs.time;
      SV_ExecuteClientMessage(cl, msg);
      return;
    }
  }

  NET_OutOfBandPrint(NET_SIDE_SERVER, from, "disconnect");
}

void SV_ConnectionlessPacket(net_address_t from, msg_t *msg) {
  MSG_BeginReadingOOB(msg);
  MSG_ReadLong(msg);  // the 0xFFFFFFFF marker

  if (msg->size >= 11 && !strncmp("connect", reinterpret_cast<const char *>(msg->data) + 4, 7)) {
    Huff_Decompress(msg, 12);
  }

  char line[MAX_STRING_CHARS];
  Y_strncpyz(line, MSG_ReadStringLine(msg), sizeof(line));
  Cmd_TokenizeString(line);

  const char *word = Cmd_Argv(0);
  if (Com_DeveloperPrints()) Com_DPrintf("SV packet %s : %s\n", NET_AdrToString(from), word);

  if (!Y_stricmp(word, "getstatus")) {
    SVC_Status(from);
  } else if (!Y_stricmp(word, "getinfo")) {
    SVC_Info(from);
  } else if (!Y_stricmp(word, "getchallenge")) {
    SV_GetChallenge(from);
  } else if (!Y_stricmp(word, "connect")) {
    SV_DirectConnect(from);
  } else if (!Y_stricmp(word, "rcon")) {
    SVC_RemoteCommand(from, msg);
  } else if (!Y_stricmp(word, "krc")) {
    KR_clientCommandReply(from, line);
  } else if (!Y_stricmp(word, "update")) {
    SV_Update(from, line);
  } else if (!Y_stricmp(word, "clientAuthotize") && (sv_authServer->integer & 1)) {
    char verb[MAX_STRING_CHARS];
    char client[MAX_STRING_CHARS];
    Y_strncpyz(verb, Cmd_Argv(1), sizeof(verb));
    Y_strncpyz(client, Cmd_Argv(2), sizeof(client));
    SV_ClientAuthorize(from, verb, client);
  } else {
    if (Com_DeveloperPrints()) Com_DPrintf("bad connectionless packet from %s:\n%s\n", NET_AdrToString(from), line);
  }
}

// ===========================================================================
// Status, information and game-complete replies
// ===========================================================================
// Appends one "score ping name" line per connected slot; a line that would
// take the list past its limit ends it. Bots (ping 0) may be given a made-up
// ping.
static void SV_BuildPlayerList(char *list, int size, bool inventBotPings) {
  list[0] = 0;
  int length = 0;
  if (!svs.clients) return;
  for (int i = 0; i < sv_maxclients->integer; i++) {
    const client_slot_t *cl = &svs.clients[i];
    if (cl->state < CS_CONNECTED) continue;
    int ping = cl->ping;
    if (inventBotPings && ping == 0) {
      srand(Sys_Milliseconds() + i);
      ping = rand() % 100 + 20;
    }
    char player[MAX_STRING_CHARS];
    Com_sprintf(player, sizeof(player), "%i %i \"%s\"\n", SV_ClientScore(i), ping, cl->name);
    const int playerLength = (int)strlen(player);
    if (length + playerLength > size - 1) break;
    memcpy(list + length, player, playerLength + 1);
    length += playerLength;
  }
}

// The status reply's player list (real pings), built again only when a slot
// it reads differs from the last build: which slots are connected, their
// scores, pings and names.
static const char *SV_StatusPlayerList() {
  static char list[STATUS_PLAYER_LIST_MAX + 1];
  // Per connected slot: its number, score and ping, then its name.
  static char inputs[2][MAX_CLIENTS * (3 * sizeof(int) + MAX_NAME_LENGTH)];
  static int keptLength = -1;
  char *const now = inputs[0];
  int length = 0;
  if (svs.clients) {
    const int count = sv_maxclients->integer < MAX_CLIENTS ? sv_maxclients->integer : MAX_CLIENTS;
    for (int i = 0; i < count; i++) {
      const client_slot_t *cl = &svs.clients[i];
      if (cl->state < CS_CONNECTED) continue;
      const int numbers[3] = {i, SV_ClientScore(i), cl->ping};
      memcpy(now + length, numbers, sizeof(numbers));
      length += (int)sizeof(numbers);
      const int nameLength = (int)strnlen(cl->name, sizeof(cl->name) - 1);
      memcpy(now + length, cl->name, nameLength);
      now[length + nameLength] = 0;
      length += nameLength + 1;
    }
    if (sv_maxclients->integer > MAX_CLIENTS) length = -1;  // more slots than the inputs hold
  }
  if (length >= 0 && length == keptLength && !memcmp(now, inputs[1], length)) return list;
  SV_BuildPlayerList(list, sizeof(list), false);
  keptLength = length;
  if (length > 0) memcpy(inputs[1], now, length);
  return list;
}

// A setting's text as Cvar_VariableString gives it, for what every query
// reads.
static const char *SV_SettingText(cvar_lookup_t *lookup) {
  const cvar_record_t *var = Cvar_Lookup(lookup);
  return var ? var->text : "";
}

// Sends the datagram that NET_OutOfBandPrint with "%s" for each text would
// send, put together without the formatter: the marker, then the texts end
// to end, cut where the formatter's buffer would cut them.
static void SV_SendReplyTexts(net_address_t to, std::initializer_list<const char *> texts) {
  static char reply[MAX_MESSAGE_LENGTH];
  memset(reply, 0xff, 4);
  int length = 4;
  for (const char *text : texts) {
    int count = (int)strlen(text);
    if (count > (int)sizeof(reply) - 1 - length) count = (int)sizeof(reply) - 1 - length;
    memcpy(reply + length, text, count);
    length += count;
  }
  NET_SendPacket(NET_SIDE_SERVER, length, reply, to);
}

// "protocol" (and "sv_isf" for a query on the extra socket, which reports
// the main port and the other protocol number).
static void SV_SetProtocolKeys(char *info, net_address_t from) {
  if (from.socketOrigin == 1) {
    Info_SetValueForKey(info, "sv_isf", Cvar_VariableString("net_port"));
    Info_SetValueForKey(info, "protocol", sv_protocol->integer == 84 ? "82" : "84");
  } else {
    Info_SetValueForKey(info, "protocol", va("%i", sv_protocol->integer));
  }
}

static bool SV_ChallengeTooLong(const char *message, net_address_t from) {
  if ((int)strlen(Cmd_Argv(1)) <= QUERY_CHALLENGE_MAX) return false;
  SV_WriteDefenceLog(va(message, NET_AdrToString(from)));
  return true;
}

// The status reply's info text is the serverinfo text with the pairs of
// "challenge", "version", then "sv_isf" (extra socket only) and "protocol"
// set. Each set removes its key's pair, which can only lie in the
// serverinfo part (the pairs added before it have other keys), and appends
// the new pair if it fits. So the serverinfo text with those keys removed
// step by step is kept, and the reply is assembled from it and the new
// pairs, checking each pair's room against the length the step-by-step
// sets would see. Whenever a set would print a warning (a refused
// character, an empty value, no room), the caller builds the reply the
// plain way, which prints it.
struct status_base_t {
  char serverinfo[INFO_STRING_MAX];  // the kept text these were made from
  char withoutChallenge[INFO_STRING_MAX];
  char withoutVersion[INFO_STRING_MAX];
  char withoutIsf[INFO_STRING_MAX];       // and without "sv_isf"
  char withoutProtocol[2][INFO_STRING_MAX];  // per socket
  bool valid;
};
static status_base_t statusBase;

static bool SV_StatusPairFits(int baseLength, int addedLength, const char *key, const char *value) {
  if (!value[0] || strpbrk(value, "\\;\"")) return false;
  return baseLength + addedLength + 2 + (int)strlen(key) + (int)strlen(value) < INFO_STRING_MAX;
}

// Appends "\\key\\value"; the caller has checked that it fits.
static int SV_AppendPair(char *info, int length, const char *key, const char *value) {
  const int keyLength = (int)strlen(key), valueLength = (int)strlen(value);
  if (length + keyLength + valueLength + 2 >= INFO_STRING_MAX) {
    return length + Com_sprintf(info + length, INFO_STRING_MAX - length, "\\%s\\%s", key, value);
  }
  char *p = info + length;
  *p++ = '\\';
  memcpy(p, key, keyLength);
  p += keyLength;
  *p++ = '\\';
  memcpy(p, value, valueLength + 1);
  return length + keyLength + valueLength + 2;
}

static bool SV_StatusInfoQuickly(char *info, const char *serverinfo, net_address_t from) {
  status_base_t &b = statusBase;
  if (!b.valid || strcmp(b.serverinfo, serverinfo)) {
    Y_strncpyz(b.serverinfo, serverinfo, sizeof(b.serverinfo));
    Y_strncpyz(b.withoutChallenge, serverinfo, sizeof(b.withoutChallenge));
    Info_RemoveKey(b.withoutChallenge, "challenge");
    Y_strncpyz(b.withoutVersion, b.withoutChallenge, sizeof(b.withoutVersion));
    Info_RemoveKey(b.withoutVersion, "version");
    Y_strncpyz(b.withoutIsf, b.withoutVersion, sizeof(b.withoutIsf));
    Info_RemoveKey(b.withoutIsf, "sv_isf");
    Y_strncpyz(b.withoutProtocol[0], b.withoutVersion, sizeof(b.withoutProtocol[0]));
    Info_RemoveKey(b.withoutProtocol[0], "protocol");
    Y_strncpyz(b.withoutProtocol[1], b.withoutIsf, sizeof(b.withoutProtocol[1]));
    Info_RemoveKey(b.withoutProtocol[1], "protocol");
    b.valid = true;
  }
  const bool extra = from.socketOrigin == 1;
  const char *challenge = Cmd_Argv(1);
  // The pairs appended so far and their length.
  char added[INFO_STRING_MAX];
  int addedLength = 0;
  if (!SV_StatusPairFits((int)strlen(b.withoutChallenge), addedLength, "challenge", challenge)) return false;
  addedLength = SV_AppendPair(added, addedLength, "challenge", challenge);
  if (!SV_StatusPairFits((int)strlen(b.withoutVersion), addedLength, "version", SERVER_VERSION_TEXT)) return false;
  addedLength = SV_AppendPair(added, addedLength, "version", SERVER_VERSION_TEXT);
  const char *protocol;
  if (extra) {
    static cvar_lookup_t port = {"net_port", nullptr, 0, false};
    const char *isf = SV_SettingText(&port);
    if (!SV_StatusPairFits((int)strlen(b.withoutIsf), addedLength, "sv_isf", isf)) return false;
    addedLength = SV_AppendPair(added, addedLength, "sv_isf", isf);
    protocol = sv_protocol->integer == 84 ? "82" : "84";
  } else {
    // The number's text, made again only when it changes.
    static int keptProtocol;
    static char protocolText[16];
    if (!protocolText[0] || keptProtocol != sv_protocol->integer) {
      keptProtocol = sv_protocol->integer;
      Com_sprintf(protocolText, sizeof(protocolText), "%i", keptProtocol);
    }
    protocol = protocolText;
  }
  const char *base = b.withoutProtocol[extra ? 1 : 0];
  const int baseLength = (int)strlen(base);
  if (!SV_StatusPairFits(baseLength, addedLength, "protocol", protocol)) return false;
  addedLength = SV_AppendPair(added, addedLength, "protocol", protocol);
  memcpy(info, base, baseLength);
  memcpy(info + baseLength, added, addedLength + 1);
  return true;
}

void SVC_Status(net_address_t from) {
  if (SV_CheckForFlood(from)) return;
  if (SV_ChallengeTooLong("SVC_Status: challenge length from %s exceeded, dropping request\n", from)) return;

  char info[INFO_STRING_MAX];
  const char *serverinfo = Cvar_InfoStringKept(CVF_SERVERINFO | CVF_SERVERINFO_NOREFRESH);
  if (!SV_StatusInfoQuickly(info, serverinfo, from)) {
    Y_strncpyz(info, serverinfo, sizeof(info));
    Info_SetValueForKey(info, "challenge", Cmd_Argv(1));
    Info_SetValueForKey(info, "version", SERVER_VERSION_TEXT);
    SV_SetProtocolKeys(info, from);
  }

  SV_SendReplyTexts(from, {"statusResponse\n", info, "\n", SV_StatusPlayerList()});
}

// Info_SetValueForKey, telling whether it printed nothing: no refused
// character and room for the pair. (Every key of a reply is set once, so
// the removal before the append never shortens the text.)
static bool SV_InfoSetQuietly(char *info, const char *key, const char *value) {
  const bool quiet =
      !strpbrk(value, "\\;\"") && (!value[0] || strlen(info) + strlen(key) + strlen(value) + 2 < (size_t)INFO_STRING_MAX);
  Info_SetValueForKey(info, key, value);
  return quiet;
}

// Everything the information reply reads besides its challenge, laid end
// to end so that two sets of values compare with one memcmp.
struct info_inputs_t {
  char data[4 * MAX_STRING_CHARS];
  int length;
  bool complete;  // false when the values did not all fit

  void Add(const void *bytes, int count) {
    if (!complete || length + count > (int)sizeof(data)) {
      complete = false;
      return;
    }
    memcpy(data + length, bytes, count);
    length += count;
  }
  void Int(int v) { Add(&v, (int)sizeof(v)); }
  void Text(const char *text) { Add(text, (int)strlen(text) + 1); }
};

// The part of the reply after the challenge: the keys in their order.
// Returns true when no key printed a warning.
static bool SV_InfoTail(char *info, net_address_t from, int count, int maxClients) {
  bool quiet = true;
  if (from.socketOrigin == 1) {
    quiet &= SV_InfoSetQuietly(info, "sv_isf", Cvar_VariableString("net_port"));
    quiet &= SV_InfoSetQuietly(info, "protocol", sv_protocol->integer == 84 ? "82" : "84");
  } else {
    quiet &= SV_InfoSetQuietly(info, "protocol", va("%i", sv_protocol->integer));
  }
  quiet &= SV_InfoSetQuietly(info, "hostname", sv_hostname->text);
  quiet &= SV_InfoSetQuietly(info, "serverload", va("%i", svs.serverLoad));
  quiet &= SV_InfoSetQuietly(info, "mapname", sv_mapname->text);
  quiet &= SV_InfoSetQuietly(info, "clients", va("%i", count));
  quiet &= SV_InfoSetQuietly(info, "sv_maxclients", va("%i", maxClients - sv_privateClients->integer));
  quiet &= SV_InfoSetQuietly(info, "gametype", Cvar_VariableString("g_gametype"));
  quiet &= SV_InfoSetQuietly(info, "pure", va("%i", sv_pure->integer));
  if (sv_minPing->integer) quiet &= SV_InfoSetQuietly(info, "minPing", va("%i", sv_minPing->integer));
  if (sv_maxPing->integer) quiet &= SV_InfoSetQuietly(info, "maxPing", va("%i", sv_maxPing->integer));
  const char *game = Cvar_VariableString("fs_game");
  if (game[0]) quiet &= SV_InfoSetQuietly(info, "game", game);
  quiet &= SV_InfoSetQuietly(info, "sv_allowAnonymous", va("%i", sv_allowAnonymous->integer));
  quiet &= SV_InfoSetQuietly(info, "friendlyFire", va("%i", sv_friendlyFire->integer));
  quiet &= SV_InfoSetQuietly(info, "maxlives", sv_maxlives->integer ? "1" : "0");
  quiet &= SV_InfoSetQuietly(info, "needpass", sv_needpass->integer ? "1" : "0");
  quiet &= SV_InfoSetQuietly(info, "gamename", "ov");
  quiet &= SV_InfoSetQuietly(info, "g_antilag", Cvar_VariableString("g_antilag"));
  quiet &= SV_InfoSetQuietly(info, "weaprestrict", Cvar_VariableString("g_heavyWeaponRestriction"));
  quiet &= SV_InfoSetQuietly(info, "balancedteams", Cvar_VariableString("g_balancedteams"));
  return quiet;
}

static void SV_InfoInputs(info_inputs_t *in, net_address_t from, int count, int maxClients) {
  static cvar_lookup_t k_net_port = {"net_port", nullptr, 0, false};
  static cvar_lookup_t k_g_gametype = {"g_gametype", nullptr, 0, false};
  static cvar_lookup_t k_fs_game = {"fs_game", nullptr, 0, false};
  static cvar_lookup_t k_g_antilag = {"g_antilag", nullptr, 0, false};
  static cvar_lookup_t k_g_heavyWeaponRestriction = {"g_heavyWeaponRestriction", nullptr, 0, false};
  static cvar_lookup_t k_g_balancedteams = {"g_balancedteams", nullptr, 0, false};
  in->length = 0;
  in->complete = true;
  in->Int(from.socketOrigin == 1);
  if (from.socketOrigin == 1) in->Text(SV_SettingText(&k_net_port));
  in->Int(sv_protocol->integer);
  in->Text(sv_hostname->text);
  in->Int(svs.serverLoad);
  in->Text(sv_mapname->text);
  in->Int(count);
  in->Int(maxClients);
  in->Int(sv_privateClients->integer);
  in->Text(SV_SettingText(&k_g_gametype));
  in->Int(sv_pure->integer);
  in->Int(sv_minPing->integer);
  in->Int(sv_maxPing->integer);
  in->Text(SV_SettingText(&k_fs_game));
  in->Int(sv_allowAnonymous->integer);
  in->Int(sv_friendlyFire->integer);
  in->Int(sv_maxlives->integer);
  in->Int(sv_needpass->integer);
  in->Text(SV_SettingText(&k_g_antilag));
  in->Text(SV_SettingText(&k_g_heavyWeaponRestriction));
  in->Text(SV_SettingText(&k_g_balancedteams));
}

// The reply's keys after the challenge are kept from the last request and
// built again only when a value they read changed or the challenge's pair
// has another length (the length decides which keys still fit). A build
// that printed a warning is not kept, so every such request prints it.
struct info_cache_t {
  bool valid;
  int prefixLength;
  info_inputs_t inputs;
  char tail[INFO_STRING_MAX];
};
static info_cache_t infoCache;

void SVC_Info(net_address_t from) {
  if (SV_ChallengeTooLong("SVC_Info: challenge length from %s exceeded, dropping request\n", from)) return;

  const int maxClients = sv_maxclients->integer;
  int privateClients = sv_privateClients->integer;
  if (privateClients < 0) privateClients = 0;
  if (privateClients > maxClients) privateClients = maxClients;
  int count = 0;
  if (svs.clients) {
    for (int i = privateClients; i < maxClients; i++) {
      if (svs.clients[i].state >= CS_CONNECTED) count++;
    }
  }

  // The challenge's pair as Info_SetValueForKey sets it in an empty text;
  // a value it refuses or warns about takes that way, which prints.
  char info[INFO_STRING_MAX];
  info[0] = 0;
  const char *challenge = Cmd_Argv(1);
  if (SV_StatusPairFits(0, 0, "challenge", challenge)) {
    SV_AppendPair(info, 0, "challenge", challenge);
  } else {
    Info_SetValueForKey(info, "challenge", challenge);
  }
  const int prefixLength = (int)strlen(info);

  static info_inputs_t inputs;
  SV_InfoInputs(&inputs, from, count, maxClients);
  info_cache_t &cache = infoCache;
  if (cache.valid && inputs.complete && cache.prefixLength == prefixLength && cache.inputs.length == inputs.length &&
      !memcmp(cache.inputs.data, inputs.data, inputs.length)) {
    memcpy(info + prefixLength, cache.tail, strlen(cache.tail) + 1);
  } else {
    const bool quiet = SV_InfoTail(info, from, count, maxClients);
    cache.valid = quiet && inputs.complete;
    if (cache.valid) {
      cache.prefixLength = prefixLength;
      cache.inputs.length = inputs.length;
      memcpy(cache.inputs.data, inputs.data, inputs.length);
      Y_strncpyz(cache.tail, info + prefixLength, sizeof(cache.tail));
    }
  }

  SV_SendReplyTexts(from, {"infoResponse\n", info});
}

void SVC_GameCompleteStatus(net_address_t to) {
  char info[INFO_STRING_MAX];
  Y_strncpyz(info, Cvar_InfoString(CVF_SERVERINFO | CVF_SERVERINFO_NOREFRESH), sizeof(info));
  Info_SetValueForKey(info, "challenge", Cmd_Argv(1));

  static char players[STATUS_PLAYER_LIST_MAX + 1];
  SV_BuildPlayerList(players, sizeof(players), true);
  NET_OutOfBandPrint(NET_SIDE_SERVER, to, "gameCompleteStatus\n%s\n%s", info, players);
}

// ===========================================================================
// Remote console
// ===========================================================================
// Wrong passwords are limited per source address and, in total, across all
// sources, so that guessing stays slow; a right password from a source that
// is not itself guessing goes through whatever others do.
static constexpr int RCON_SOURCE_SLOTS = 64;
static constexpr int RCON_WRONG_PER_SECOND = 4;

struct rcon_source_t {
  net_address_t address;
  int lastTime;  // Com_Milliseconds of the source's last packet that was processed
  int used;
};

static rcon_source_t rconSources[RCON_SOURCE_SLOTS];
static int rconWrongTimes[RCON_WRONG_PER_SECOND];  // the last wrong packets processed, oldest first

static char rconBuffer[RCON_CAPTURE_BUFFER];
static bool rconCapturing;
// Where the captured output goes. A copy of svs.rconReplyAddress that
// survives the map being shut down by the command itself ("killserver").
static net_address_t rconReplyTo;

void SV_FlushRedirect(char *text) { NET_OutOfBandPrint(NET_SIDE_SERVER, rconReplyTo, "print\n%s", text); }

void SV_EndRedirectOnError() {
  if (!rconCapturing) return;
  rconCapturing = false;
  Com_EndRedirect();
}

// Compares in time that depends on the given text's length only, never on
// where the first difference lies.
static bool SV_RconPasswordMatches(const char *given, const char *expected) {
  const size_t givenLength = strlen(given);
  const size_t expectedLength = strlen(expected);
  volatile unsigned difference = givenLength != expectedLength;
  for (size_t i = 0; i < givenLength; i++) {
    const unsigned char want = i < expectedLength ? (unsigned char)expected[i] : 0;
    difference = difference | ((unsigned char)given[i] ^ want);
  }
  return difference == 0;
}

static rcon_source_t *SV_RconFindSource(net_address_t from) {
  for (rcon_source_t &source : rconSources) {
    if (source.used && NET_CompareBaseAdr(source.address, from)) return &source;
  }
  return nullptr;
}

// A packet from a source whose last processed packet is less than the
// interval old is not processed.
static bool SV_RconSourceLimited(net_address_t from, int now) {
  const rcon_source_t *source = SV_RconFindSource(from);
  return source && (unsigned)(now - source->lastTime) < (unsigned)RCON_INTERVAL_MSEC;
}

static void SV_RconNoteSource(net_address_t from, int now) {
  rcon_source_t *source = SV_RconFindSource(from);
  if (!source) {
    // A free record, else the one that was heard from longest ago.
    source = &rconSources[0];
    for (rcon_source_t &candidate : rconSources) {
      if (!candidate.used) {
        source = &candidate;
        break;
      }
      if ((unsigned)(now - candidate.lastTime) > (unsigned)(now - source->lastTime)) source = &candidate;
    }
    source->address = from;
    source->used = 1;
  }
  source->lastTime = now;
}

// True when another wrong password may be processed now: fewer than the
// allowed number in the last second.
static bool SV_RconWrongAllowed(int now) {
  if (rconWrongTimes[0] && (unsigned)(now - rconWrongTimes[0]) < 1000u) return false;
  memmove(rconWrongTimes, rconWrongTimes + 1, sizeof(rconWrongTimes) - sizeof(rconWrongTimes[0]));
  rconWrongTimes[RCON_WRONG_PER_SECOND - 1] = now ? now : 1;
  return true;
}

// With sv_rconfilter, the sender must match one of sv_rcon1..5 written as
// its full address or with one, two or three trailing parts as "*".
static bool SV_RconSenderAllowed(net_address_t from) {
  char forms[4][32];
  Com_sprintf(forms[0], sizeof(forms[0]), "%i.%i.%i.%i", from.ip[0], from.ip[1], from.ip[2], from.ip[3]);
  Com_sprintf(forms[1], sizeof(forms[1]), "%i.%i.%i.*", from.ip[0], from.ip[1], from.ip[2]);
  Com_sprintf(forms[2], sizeof(forms[2]), "%i.%i.*.*", from.ip[0], from.ip[1]);
  Com_sprintf(forms[3], sizeof(forms[3]), "%i.*.*.*", from.ip[0]);
  for (const cvar_record_t *allowed : sv_rcon) {
    for (const char *form : forms) {
      if (!strcmp(allowed->text, form)) return true;
    }
  }
  return false;
}

// The command after the password: the raw line past "rcon", without the
// blanks around the password and the password itself.
static void SV_RconCommandText(char *out, int size) {
  const char *p = Cmd_Cmd();
  if (strlen(p) < 4) {
    out[0] = 0;
    return;
  }
  p += 4;
  while (*p == ' ') p++;
  while (*p && *p != ' ') p++;
  while (*p == ' ') p++;
  Y_strncpyz(out, p, size);
}

void SVC_RemoteCommand(net_address_t from, msg_t *) {
  const int now = Com_Milliseconds();
  if (SV_RconSourceLimited(from, now)) return;

  const bool havePassword = sv_rconPassword->text[0] != 0;
  const bool valid = havePassword && SV_RconPasswordMatches(Cmd_Argv(1), sv_rconPassword->text);
  // Every evaluated password counts for its source, so that one source
  // cannot try faster than the interval while the total limit refuses it.
  SV_RconNoteSource(from, now);
  if (!valid && !SV_RconWrongAllowed(now)) return;

  // The command word only: the password never reaches the console or a log.
  if (valid) {
    Com_Printf("Rcon from %s:\n%s\n", NET_AdrToString(from), Cmd_Argv(2));
  } else {
    Com_Printf("Bad rcon from %s:\n%s\n", NET_AdrToString(from), Cmd_Argv(2));
  }

  // The command text is taken before anything can tokenize again.
  char command[MAX_STRING_CHARS];
  SV_RconCommandText(command, sizeof(command));

  svs.rconReplyAddress = from;
  rconReplyTo = from;
  rconCapturing = true;
  Com_BeginRedirect(rconBuffer, sizeof(rconBuffer), SV_FlushRedirect);

  if (!havePassword) {
    Com_Printf("No rconpassword set on the server.\n");
  } else if (!valid) {
    Com_Printf("Bad rconpassword.\n");
  } else if (sv_rconfilter->integer == 1 && !SV_RconSenderAllowed(from)) {
    Com_Printf("You are not able to use rcon\n");
  } else {
    Cmd_ExecuteString(command);
  }

  SV_EndRedirectOnError();
}
