/*
 * Sets up a server with a running map whose game module is a recording function, then plays the
 * client's side against it. ClientTestBegin must come first, since it fills the globals the other
 * helpers read and clears the record in fakeGame. A client then either joins through Request and
 * Join over a loopback socket or is made active directly by ActiveSlot. Messages to the server are
 * built with ClientMessage; what comes back is collected by a UdpPeer, unscrambled by
 * ServerMessages and decoded by ParseServerMessage. ClientTestEnd detaches the module again.
 */
#include "client_fixture_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>

#include "modules/vm_local.h"
#include "server_fixture.h"
#include "test_env.h"
#include "unix/unix_net_local.h"

fake_game_t fakeGame;

namespace {

// Entered through gvm, so the server's own calls fill fakeGame. Calls without a case here return 0
// and leave no trace.
int FakeVmMain(int call, int a0, int a1, int a2, int, int, int, int, int, int, int, int, int) {
  switch (call) {
    case GAMECALL_CLIENT_CONNECT:
      fakeGame.connects++;
      return fakeGame.refusal ? static_cast<int>(reinterpret_cast<intptr_t>(fakeGame.refusal)) : 0;
    case GAMECALL_CLIENT_BEGIN:
      fakeGame.begins++;
      break;
    case GAMECALL_USERINFO_CHANGED:
      fakeGame.userinfoChanges++;
      break;
    case GAMECALL_CLIENT_DISCONNECT:
      fakeGame.disconnects++;
      break;
    case GAMECALL_CLIENT_COMMAND:
      // Keeps the command word without its arguments, so "say one" is recorded as "say".
      fakeGame.commands.emplace_back(Cmd_Argv(0));
      break;
    case GAMECALL_CLIENT_THINK:
      // Reads the slot rather than an argument, so the recorded time is whatever the server had
      // stored in lastCmd when it made the call.
      fakeGame.thinkTimes.push_back(svs.clients[a0].lastCmd.cmdTime);
      break;
    case GAMECALL_SNAPSHOT_FILTER:
      fakeGame.filterAsked.push_back(a0);
      // Runs before the refusal list is read, so a callback can still change the answer for this
      // same entity.
      if (fakeGame.onFilter) fakeGame.onFilter(a0);
      for (int refused : fakeGame.filterRefuses) {
        if (refused == a0) return 0;
      }
      return 1;
    case GAMECALL_BINARY_MESSAGE:
      fakeGame.binaries.emplace_back(reinterpret_cast<const char *>(static_cast<intptr_t>(a1)), a2);
      break;
    default:
      break;
  }
  return 0;
}

vm_t fakeVm;
entity_state_t snapshotRing[4096];

void ResetCvar(const char *name) {
  const cvar_record_t *var = Cvar_FindVar(name);
  // A cvar that is not registered, or has no default, is left as it is.
  if (var && var->default_text) Cvar_Set2(name, var->default_text, true);
}

}  // namespace

// ===========================================================================
// Sockets
// ===========================================================================
UdpPeer::UdpPeer() {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the system picks a free one and getsockname reads it back.
  // Several peers can therefore exist at once without clashing.
  bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  socklen_t length = sizeof(a);
  getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &length);
  memset(&address_, 0, sizeof(address_));
  address_.type = ADDRESS_IP;
  address_.ip[0] = 127;
  address_.ip[3] = 1;
  address_.port = a.sin_port;
}

UdpPeer::~UdpPeer() { close(fd_); }

std::vector<std::string> UdpPeer::Receive() {
  std::vector<std::string> out;
  char buffer[MAX_MESSAGE_LENGTH];
  for (;;) {
    // Does not block: an empty queue gives -1 and ends the loop. A datagram of length zero gives 0
    // and is kept as an empty string.
    const ssize_t n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0) break;
    out.emplace_back(buffer, static_cast<size_t>(n));
  }
  return out;
}

std::vector<std::string> UdpPeer::Texts() {
  std::vector<std::string> out;
  for (const std::string &d : Receive()) {
    // Sequenced datagrams have been taken off the socket by now and are dropped, so a test that
    // needs them must call Receive instead.
    if (d.size() >= 4 && d.compare(0, 4, "\xff\xff\xff\xff") == 0) out.push_back(d.substr(4));
  }
  return out;
}

NotLan::NotLan() : savedCount_(num_interfaces), savedFirst_(netint[0]) {
  num_interfaces = 1;
  netint[0].address = 0x0A000000u;
  netint[0].netmask = 0xFF000000u;
}

NotLan::~NotLan() {
  num_interfaces = savedCount_;
  netint[0] = savedFirst_;
}

// ===========================================================================
// Server records
// ===========================================================================
void ClientTestBegin(int maxClients, int entityCount) {
  ServerTest_Init();
  ServerTestEnv(maxClients);
  Cvar_Set2("sv_maxclients", va("%i", maxClients), true);

  static const char *const cvars[] = {
      "sv_protocolcheck",   "sv_protocol",       "sv_allownoguid", "sv_guidkickmsg",        "sv_privateClients",
      "sv_privatePassword", "sv_minPing",        "sv_maxPing",     "sv_reconnectlimit",     "sv_floodProtect",
      "sv_lanForceRate",    "sv_maxRate",        "sv_dl_maxRate",  "sv_onlyVisibleClients", "sv_padPackets",
      "sv_chatRelay",       "sv_showAverageBPS", "sv_fullmsg",     "sv_enableAuthServer",   "developer",
      "g_gametype",         "fs_game",
  };
  // Cvars outlive a test, so values set by an earlier one are put back before the server state is
  // built.
  for (const char *name : cvars) ResetCvar(name);
  Cvar_Set2("sv_pure", "0", true);

  DeclareEntities(entityCount);
  svs.time = 10000;
  svs.snapshotToggle = 4;
  memset(svs.challenges, 0, sizeof(svs.challenges));
  svs.snapshotEntities = snapshotRing;
  svs.numSnapshotEntities = (int)(sizeof(snapshotRing) / sizeof(snapshotRing[0]));
  svs.nextSnapshotEntities = 0;
  sv.state = SERVER_RUNNING;
  // With all three identifiers equal, a message carrying 1000 belongs to the current map. Tests of
  // older messages move them apart.
  sv.serverId = sv.previousServerId = sv.seedServerId = 1000;
  sv.checksumSeed = 0x2468ace;

  memset(&fakeVm, 0, sizeof(fakeVm));
  Y_strncpyz(fakeVm.name, "yagame", sizeof(fakeVm.name));
  fakeVm.moduleEntry = FakeVmMain;
  gvm = &fakeVm;
  fakeGame = fake_game_t();

  // The socket stays open after ClientTestEnd, and later tests reuse it.
  if (ip_socket[0] == -1) ip_socket[0] = NET_IPSocket("127.0.0.1", -1);
}

void ClientTestEnd() {
  gvm = nullptr;
  // Walks as many slots as sv_maxclients says, so the cvar must still match the slots set up by
  // ClientTestBegin.
  for (int i = 0; i < sv_maxclients->integer; i++) SV_Netchan_FreeQueue(&svs.clients[i]);
}

void Request(const net_address_t &from, const std::string &text) {
  // The handlers receive just the address, so the text has to be in the tokenizer before they run.
  // Other words than the two below are ignored.
  Cmd_TokenizeString(text.c_str());
  const std::string word = Cmd_Argv(0);
  if (word == "getchallenge") {
    SV_GetChallenge(from);
  } else if (word == "connect") {
    SV_DirectConnect(from);
  }
}

std::vector<std::string> Join(UdpPeer &peer, const std::string &userinfo, int qport, int delayMsec) {
  Request(peer.address(), "getchallenge");
  std::vector<std::string> texts = peer.Texts();
  int challenge = 0;
  for (const std::string &t : texts) {
    // The prefix is 18 characters long, so atoi starts at the number. Without such a reply the
    // challenge stays 0 and the connect is sent all the same.
    if (t.rfind("challengeResponse ", 0) == 0) challenge = atoi(t.c_str() + 18);
  }
  // Keys given first win: a key is looked up at its first occurrence.
  const std::string info = userinfo + "\\name\\Player" + std::to_string(ntohs(peer.address().port)) +
                           "\\protocol\\84\\qport\\" + std::to_string(qport) + "\\challenge\\" +
                           std::to_string(challenge);
  // Time moves after the challenge was handed out and before the connect is handled, so the server
  // sees the delay as the reply time.
  svs.time += delayMsec;
  Request(peer.address(), "connect \"" + info + "\"");
  for (const std::string &t : peer.Texts()) texts.push_back(t);
  return texts;
}

client_slot_t *SlotOf(const UdpPeer &peer) {
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_slot_t *cl = &svs.clients[i];
    // Free slots are passed over because they can still hold the address of a client that left.
    // Zombies do match.
    if (cl->state != CS_FREE && NET_CompareAdr(cl->netchan.peer, peer.address())) return cl;
  }
  return nullptr;
}

client_slot_t *ActiveSlot(int clientNum, const net_address_t &peer) {
  client_slot_t *cl = &svs.clients[clientNum];
  // Wipes whatever the slot held, so a test can call this again to start over. The userinfo must
  // be in place before SV_UserinfoChanged derives the settings from it.
  memset(cl, 0, sizeof(*cl));
  Netchan_Setup(NET_SIDE_SERVER, &cl->netchan, peer, 1234);
  cl->challenge = 0x5a5a;
  Y_strncpyz(cl->userinfo, va("\\name\\Active%i\\rate\\25000\\snaps\\20", clientNum), sizeof(cl->userinfo));
  SV_UserinfoChanged(cl);
  cl->gameEntity = SV_GentityNum(clientNum);
  cl->gameEntity->s.number = clientNum;
  SV_GameClientNum(clientNum)->ps.clientNum = clientNum;
  cl->state = CS_ACTIVE;
  cl->lastHeard = svs.time;
  cl->deltaBase = -1;
  return cl;
}

// ===========================================================================
// Client messages
// ===========================================================================
static int moveKeyAck[2];  // message and command acknowledgements of the message being built

ClientMessage::ClientMessage(int serverId, int messageAck, int commandAck) {
  MSG_Init(&msg_, data_, sizeof(data_));
  MSG_WriteLong(&msg_, serverId);
  MSG_WriteLong(&msg_, messageAck);
  MSG_WriteLong(&msg_, commandAck);
  // The acknowledgements are shared by all messages, so Move has to be called on a message before
  // the next one is constructed; otherwise it would be keyed with the newer one's values.
  moveKeyAck[0] = messageAck;
  moveKeyAck[1] = commandAck;
}

ClientMessage &ClientMessage::Command(int sequence, const char *text) {
  MSG_WriteByte(&msg_, CLIENT_OP_COMMAND);
  MSG_WriteLong(&msg_, sequence);
  MSG_WriteString(&msg_, text);
  return *this;
}

ClientMessage &ClientMessage::Move(client_slot_t *cl, const std::vector<user_cmd_t> &cmds, bool delta) {
  MSG_WriteByte(&msg_, delta ? CLIENT_OP_MOVE : CLIENT_OP_MOVE_NO_DELTA);
  MSG_WriteByte(&msg_, (int)cmds.size());
  // The key mixes the checksum seed, the message acknowledgement and a hash over at most 32
  // characters of the acknowledged server command. The server reads that text from its own ring,
  // so the ring entry must be the same here and when the message is executed.
  const int key = sv.checksumSeed ^ moveKeyAck[0] ^
                  Com_HashKey(cl->serverCommandRing[moveKeyAck[1] & (MAX_RELIABLE_COMMANDS - 1)], 32);
  user_cmd_t previous;
  memset(&previous, 0, sizeof(previous));
  for (const user_cmd_t &cmd : cmds) {
    MSG_WriteDeltaUsercmdKey(&msg_, key, &previous, &cmd);
    previous = cmd;
  }
  return *this;
}

ClientMessage &ClientMessage::Byte(int value) {
  MSG_WriteByte(&msg_, value);
  return *this;
}

ClientMessage &ClientMessage::End() { return Byte(CLIENT_OP_END); }

ClientMessage &ClientMessage::Binary(const std::string &bytes) {
  MSG_Uncompressed(&msg_);
  // No length is written, so the receiver has to take the rest of the message as the payload.
  MSG_WriteData(&msg_, bytes.data(), (int)bytes.size());
  return *this;
}

msg_t *ClientMessage::Ready() {
  MSG_BeginReading(&msg_);
  // The result points into this object, which must stay alive until the message has been read.
  return &msg_;
}

std::vector<std::string> PendingCommands(const client_slot_t *cl) {
  std::vector<std::string> out;
  // The acknowledged command is excluded and the newest included: with 200 acknowledged and 203
  // queued the result is 201, 202, 203, so back() is the latest. Equal numbers give an empty list.
  for (int n = cl->serverCommandAck + 1; n <= cl->serverCommandSeq; n++) {
    out.emplace_back(cl->serverCommandRing[n & (MAX_RELIABLE_COMMANDS - 1)]);
  }
  return out;
}

user_cmd_t UserCmd(int time, int word) {
  user_cmd_t cmd;
  memset(&cmd, 0, sizeof(cmd));
  cmd.cmdTime = time;
  cmd.cmdWords[0] = word;
  return cmd;
}

// ===========================================================================
// Server messages
// ===========================================================================
std::vector<server_message_t> ServerMessages(const std::vector<std::string> &datagrams, const client_slot_t *cl) {
  std::vector<server_message_t> out;
  for (const std::string &d : datagrams) {
    if (d.size() < 4 || d.compare(0, 4, "\xff\xff\xff\xff") == 0) continue;
    int sequence;
    memcpy(&sequence, d.data(), 4);
    std::string body = d.substr(4);
    // Scrambling a second time with the same key restores the text. The key starts from the low
    // byte of challenge and sequence, 0x5a5a and 50 giving 0x68, and also uses the client's last
    // command, so cl must still hold the command text that was current when the server sent the
    // datagram.
    SV_Netchan_Scramble(reinterpret_cast<byte *>(&body[0]), 4, (int)body.size(), (cl->challenge ^ sequence) & 0xff,
                        cl->clientCommandText, MAX_STRING_CHARS);
    out.push_back({sequence, body});
  }
  return out;
}

parsed_message_t ParseServerMessage(const std::string &body, const std::vector<entity_state_t> &base,
                                    const player_state_t *basePs) {
  parsed_message_t out;
  memset(&out.playerState, 0, sizeof(out.playerState));
  static byte data[MAX_MESSAGE_LENGTH];
  memcpy(data, body.data(), body.size());
  msg_t msg;
  MSG_Init(&msg, data, sizeof(data));
  // The buffer is larger than the body; setting the received length lets the reader notice where
  // the data ends.
  msg.size = (int)body.size();
  MSG_BeginReading(&msg);

  out.clientCommandSeq = MSG_ReadLong(&msg);
  for (;;) {
    const int op = MSG_ReadByte(&msg);
    if (op == SERVER_OP_COMMAND) {
      const int n = MSG_ReadLong(&msg);
      out.commands.emplace_back(n, MSG_ReadString(&msg));
    } else if (op == SERVER_OP_SNAPSHOT) {
      out.snapshot = true;
      out.serverTime = MSG_ReadLong(&msg);
      out.deltaNumber = MSG_ReadByte(&msg);
      out.snapFlags = MSG_ReadByte(&msg);
      const int areaBytes = MSG_ReadByte(&msg);
      for (int i = 0; i < areaBytes; i++) out.areaBits.push_back((char)MSG_ReadByte(&msg));
      MSG_ReadDeltaPlayerstate(&msg, basePs, &out.playerState);
      for (;;) {
        const int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
        // The highest entity number is reserved as the end of the list. The position check stops
        // the loop on a body cut short before that mark.
        if (number == MAX_ENTITIES - 1 || msg.readPos > msg.size) break;
        // The map baseline is the starting point unless base holds the entity; if base holds it
        // twice, the later entry counts.
        const entity_state_t *from = &sv.serverEntities[number].baseline;
        for (const entity_state_t &b : base) {
          if (b.number == number) from = &b;
        }
        entity_state_t to;
        MSG_ReadDeltaEntity(&msg, from, &to, number);
        // A removal comes back with the reserved number, which would lose the entity's identity;
        // entity 5 is reported as 65541 instead.
        if (to.number == MAX_ENTITIES - 1) to.number = number | 0x10000;
        out.entities.push_back(to);
      }
    } else if (op == SERVER_OP_NOP) {
      out.nopBytes++;
    } else {
      // Other ops, and running out of data, also stop the reading but leave ended false.
      out.ended = op == SERVER_OP_END;
      break;
    }
  }
  return out;
}
