// Datagrams into a running server: the engine is started in this process on
// a generated map with the test game module, and one client is joined
// through the real requests ("getchallenge", "connect", its first messages)
// so that the channel and the client-message reader are reached.
//
// The first input byte chooses how the rest arrives:
//   0  the bytes as a datagram from the joined client's address
//   1  the bytes as a datagram from an address no slot has
//   2  the bytes as the body of the joined client's next sequenced message:
//      the channel header is put in front and the body is scrambled the way
//      the client would, so the server reads back exactly these bytes
//   3  the bytes as lines of text, each sent as the joined client's next
//      reliable command (with the sequence numbers the server expects),
//      followed by one user command, in its next sequenced message
// After each input one server frame runs (so snapshots go out against what
// the client acknowledged), and a client that is gone is joined again.
#include <string>

#include "fuzz_env.h"
#include "net/net.h"
#include "server/game_api.h"
#include "server/server_local.h"

namespace {

constexpr int QPORT = 4321;
// The largest sequence number a datagram can carry (the top bit marks a
// fragment).
constexpr int SEQUENCE_LAST = 0x7fffffff;

net_address_t clientAddress;
net_address_t strangerAddress;
int clientSlot = -1;
int joinSerial;
byte datagram[MAX_MESSAGE_LENGTH + 64];

void Deliver(const net_address_t &from, const byte *data, int length) {
  msg_t msg;
  MSG_InitOOB(&msg, datagram, sizeof(datagram));
  if (data != datagram) memcpy(datagram, data, (size_t)length);
  msg.size = length;
  msg.readPos = 0;
  FuzzEnv_NoDrop(FuzzEnv_Quietly([&] { SV_PacketEvent(from, &msg); }), "SV_PacketEvent");
}

void Connectionless(const net_address_t &from, const std::string &text, bool compressed) {
  byte buffer[MAX_MESSAGE_LENGTH];
  msg_t msg;
  MSG_InitOOB(&msg, buffer, sizeof(buffer));
  MSG_WriteLong(&msg, -1);
  MSG_WriteData(&msg, text.data(), (int)text.size() + 1);
  if (compressed) Huff_Compress(&msg, 12);
  memcpy(datagram, buffer, (size_t)msg.size);
  Deliver(from, datagram, msg.size);
}

client_slot_t *Client() { return clientSlot >= 0 ? &svs.clients[clientSlot] : nullptr; }

// Channel header, then the body scrambled as the client scrambles it: the
// server's unscrambling then yields the body as given.
void Sequenced(const byte *body, int length) {
  client_slot_t *cl = Client();
  if (!cl || length > MAX_MESSAGE_LENGTH || cl->netchan.lastReceivedSeq >= SEQUENCE_LAST) return;
  const int seq = LittleLong(cl->netchan.lastReceivedSeq + 1);
  memcpy(datagram, &seq, 4);
  datagram[4] = QPORT & 0xff;
  datagram[5] = QPORT >> 8;
  memcpy(datagram + 6, body, (size_t)length);
  const int size = 6 + length;
  msg_t msg;
  MSG_InitOOB(&msg, datagram, sizeof(datagram));
  msg.size = size;
  msg.readPos = 6;
  msg.bitPos = 48;
  MSG_Bitstream(&msg);
  const int serverId = MSG_ReadLong(&msg);
  const int messageAck = MSG_ReadLong(&msg);
  const int commandAck = MSG_ReadLong(&msg);
  const int key = (serverId ^ messageAck ^ cl->challenge) & 0xff;
  const char *text = cl->serverCommandRing[commandAck & (MAX_RELIABLE_COMMANDS - 1)];
  SV_Netchan_Scramble(datagram, 6 + 12, size, key, text, MAX_STRING_CHARS);
  Deliver(cl->netchan.peer, datagram, size);
}

void WriteMove(msg_t *msg, client_slot_t *cl, int messageAck) {
  MSG_WriteByte(msg, CLIENT_OP_MOVE);
  MSG_WriteByte(msg, 1);
  const int key = sv.checksumSeed ^ messageAck ^
                  Com_HashKey(cl->serverCommandRing[cl->serverCommandSeq & (MAX_RELIABLE_COMMANDS - 1)], 32);
  user_cmd_t from, to;
  memset(&from, 0, sizeof(from));
  memset(&to, 0, sizeof(to));
  to.cmdTime = svs.time;
  MSG_WriteDeltaUsercmdKey(msg, key, &from, &to);
}

// A body with each line of text as the next reliable command, then a user
// command.
void Commands(const char *text, int length) {
  client_slot_t *cl = Client();
  static byte body[MAX_MESSAGE_LENGTH];
  msg_t msg;
  MSG_Init(&msg, body, sizeof(body));
  const int messageAck = cl->netchan.nextSendSeq - 1;
  MSG_WriteLong(&msg, sv.serverId);
  MSG_WriteLong(&msg, messageAck);
  MSG_WriteLong(&msg, cl->serverCommandSeq);
  int sequence = cl->clientCommandSeq;
  for (int start = 0; start < length;) {
    int end = start;
    while (end < length && text[end] != '\n') end++;
    char line[MAX_STRING_CHARS];
    const int n = end - start < (int)sizeof(line) - 1 ? end - start : (int)sizeof(line) - 1;
    memcpy(line, text + start, (size_t)n);
    line[n] = 0;
    MSG_WriteByte(&msg, CLIENT_OP_COMMAND);
    MSG_WriteLong(&msg, ++sequence);
    MSG_WriteString(&msg, line);
    start = end + 1;
  }
  WriteMove(&msg, cl, messageAck);
  MSG_WriteByte(&msg, CLIENT_OP_END);
  if (!msg.overflowed) Sequenced(body, msg.size);
}

// A body: the three acknowledgements, then one user command (or none) and
// the end. Without the command the message names no map yet (server
// identifier 0), as a client's first message does.
void SendBody(bool move) {
  client_slot_t *cl = Client();
  byte body[MAX_MESSAGE_LENGTH];
  msg_t msg;
  MSG_Init(&msg, body, sizeof(body));
  const int messageAck = cl->netchan.nextSendSeq - 1;
  MSG_WriteLong(&msg, move ? sv.serverId : 0);
  MSG_WriteLong(&msg, messageAck);
  MSG_WriteLong(&msg, cl->serverCommandSeq);
  if (move) WriteMove(&msg, cl, messageAck);
  MSG_WriteByte(&msg, CLIENT_OP_END);
  Sequenced(body, msg.size);
}

// Joins a client from a fresh address (so that no reconnect limit or
// leftover challenge stands in the way) and brings it into the world.
void Join() {
  joinSerial++;
  NET_StringToAdr(va("127.0.%i.%i:%i", 1 + joinSerial / 250 % 250, 1 + joinSerial % 250, 27000 + joinSerial % 1000),
                  &clientAddress);
  clientSlot = -1;
  // Inputs may have joined further clients (connect requests are inputs
  // too) until the server is full: every slot is dropped through the
  // server's own path, then released as the zombie time running out would
  // release it.
  FuzzEnv_NoDrop(FuzzEnv_Quietly([] {
                   for (int i = 0; i < sv_maxclients->integer; i++) {
                     if (svs.clients[i].state >= CS_CONNECTED) SV_DropClient(&svs.clients[i], "fuzzer rejoins");
                   }
                 }),
                 "SV_DropClient");
  for (int i = 0; i < sv_maxclients->integer; i++) {
    if (svs.clients[i].state == CS_ZOMBIE) svs.clients[i].state = CS_FREE;
  }
  Connectionless(clientAddress, "getchallenge", false);
  int challenge = 0;
  for (const challenge_slot_t &ch : svs.challenges) {
    if (NET_CompareAdr(ch.address, clientAddress)) challenge = ch.challenge;
  }
  Connectionless(clientAddress,
                 va("connect \"\\challenge\\%i\\qport\\%i\\protocol\\%i\\name\\fuzzer\\rate\\25000\\snaps\\20\"",
                    challenge, QPORT, sv_protocol->integer),
                 true);
  for (int i = 0; i < sv_maxclients->integer; i++) {
    if (svs.clients[i].state >= CS_CONNECTED && NET_CompareAdr(svs.clients[i].netchan.peer, clientAddress)) {
      clientSlot = i;
    }
  }
  if (clientSlot < 0) {
    for (int i = 0; i < sv_maxclients->integer; i++) {
      fprintf(stderr, "slot %i: state %i peer %s\n", i, svs.clients[i].state,
              NET_AdrToString(svs.clients[i].netchan.peer));
    }
    fprintf(stderr, "fuzz_packet: the client could not join (challenge %i, state %i)\n", challenge, sv.state);
    abort();
  }
  SendBody(false);  // asks for the gamestate
  SendBody(true);   // enters the world
  if (Client()->state != CS_ACTIVE) {
    fprintf(stderr, "fuzz_packet: the client did not enter the world (state %i)\n", Client()->state);
    abort();
  }
}

void StartServer() {
  const std::string root = FuzzEnv_MakeTree();
  const std::string game = FuzzEnv_GameDir();
  FuzzEnv_Run("python3 '" OV_SOURCE_DIR "/tools/fixtures/make_map.py' - --base '" + game +
              "' --name fuzz <<'EOF'\n"
              "{\"brushes\": [{\"mins\": [-512, -512, -64], \"maxs\": [512, 512, 0]}],"
              " \"entities\": [{\"classname\": \"worldspawn\"},"
              " {\"classname\": \"info_player_deathmatch\", \"origin\": \"0 0 32\"}]}\nEOF");
  FuzzEnv_Run("cp '" OV_BINARY_DIR "/testgame/yagame.mp.i386.so' '" + game + "/'");
  // No sockets, no archives (so not pure), no master servers and no outside
  // services (so no name is ever looked up), no
  // configuration written back into the user's home; the status-query flood
  // guard stays off, so it can never hand an address to the host firewall.
  static std::string line = "+set fs_basepath " + root + "/base +set fs_homepath " + root +
                            "/home +set net_noudp 1 +set net_ip 127.0.0.1 +set sv_pure 0 +set sv_master1 \"\""
                            " +set sv_master2 \"\" +set sv_master3 \"\" +set sv_master4 \"\" +set sv_master5 \"\""
                            " +set com_hunkMegs 128 +set sv_maxclients 4 +set sv_reconnectlimit 0 +set sv_floodProtect 0"
                            " +set sv_maxGetstatusCheck 0 +set sv_maxGetstatusBeforeIPTABLES 0"
                            " +set sv_trackerHost \"\" +set sv_authHost \"\" +set sv_updateHost \"\" +set sv_autoUpdate 0";
  FuzzEnv_BeginQuiet();
  Com_Init(line.data());
  Cbuf_AddText("map fuzz\n");
  Cbuf_Execute();
  FuzzEnv_EndQuiet();
  if (sv.state != SERVER_RUNNING) {
    fprintf(stderr, "fuzz_packet: the map did not start\n");
    abort();
  }
  NET_StringToAdr("127.1.2.3:27999", &strangerAddress);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    StartServer();
  }
  if (size < 1 || size > MAX_MESSAGE_LENGTH) return -1;
  // A raw datagram may have moved the channel to the last sequence number,
  // after which the client could send nothing more: it joins again too.
  const client_slot_t *cl = Client();
  if (!cl || cl->state != CS_ACTIVE || cl->netchan.lastReceivedSeq >= SEQUENCE_LAST) Join();
  const int mode = data[0] % 4;
  const byte *rest = data + 1;
  const int length = (int)size - 1;
  if (mode == 0) {
    Deliver(Client()->netchan.peer, rest, length);
  } else if (mode == 1) {
    Deliver(strangerAddress, rest, length);
  } else if (mode == 2) {
    Sequenced(rest, length);
  } else {
    Commands(reinterpret_cast<const char *>(rest), length);
  }
  FuzzEnv_NoDrop(FuzzEnv_Quietly([] { SV_Frame(1000 / sv_fps->integer); }), "SV_Frame");
  return 0;
}
