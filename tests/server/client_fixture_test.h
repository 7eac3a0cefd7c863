// Helpers for the client tests: a running map's server records with a
// stand-in game module that records the game calls, client slots on real
// UDP sockets of 127.0.0.1, and readers for what the server sends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game_fixture_test.h"
#include "net/net.h"
#include "server/game_api.h"
#include "server/server_local.h"
#include "unix/unix_net_local.h"

// What the stand-in game module was asked and how it answers.
struct fake_game_t {
  int connects = 0;
  int begins = 0;
  int disconnects = 0;
  int userinfoChanges = 0;
  std::vector<std::string> commands;  // the command words of GAMECALL_CLIENT_COMMAND
  std::vector<int> thinkTimes;        // lastCmd.cmdTime at each GAMECALL_CLIENT_THINK
  std::vector<std::string> binaries;  // GAMECALL_BINARY_MESSAGE payloads
  std::vector<int> filterAsked;       // entity numbers of GAMECALL_SNAPSHOT_FILTER
  std::vector<int> filterRefuses;     // entity numbers the filter keeps out
  std::function<void(int)> onFilter;  // run by the filter with the entity number asked about
  const char *refusal = nullptr;      // GAMECALL_CLIENT_CONNECT answer
};
extern fake_game_t fakeGame;

// A UDP socket on 127.0.0.1 playing a client: its address as the server
// sees it, and what the server sent to it.
class UdpPeer {
 public:
  UdpPeer();
  ~UdpPeer();
  UdpPeer(const UdpPeer &) = delete;
  UdpPeer &operator=(const UdpPeer &) = delete;

  const net_address_t &address() const { return address_; }
  // Every datagram waiting now.
  std::vector<std::string> Receive();
  // The texts of the connectionless datagrams waiting now (marker removed).
  std::vector<std::string> Texts();

 private:
  int fd_;
  net_address_t address_;
};

// The map's server records: client slots, the game entities of
// game_fixture_test.h (entity count), the snapshot ring, the stand-in
// module as gvm, the server's cvars at their defaults, a socket of the
// server on 127.0.0.1, svs.time 10000 and the server identifiers 1000.
void ClientTestBegin(int maxClients = 4, int entityCount = 64);
// Takes the stand-in module away again (nothing else is torn down).
void ClientTestEnd();

// A non-LAN view of 127.0.0.1 (the interface table names only 10/8) for
// as long as the object lives.
class NotLan {
 public:
  NotLan();
  ~NotLan();

 private:
  int savedCount_;
  interface_entry_t savedFirst_;
};

// Runs one connectionless request as the dispatch would: tokenizes the
// text and calls the handler of its first word.
void Request(const net_address_t &from, const std::string &text);

// "getchallenge" and "connect" from a peer; returns the texts it got. The
// userinfo gets name, protocol, qport and the challenge unless given;
// delayMsec passes on svs.time between the two (the challenge ping).
std::vector<std::string> Join(UdpPeer &peer, const std::string &userinfo = "", int qport = 1234, int delayMsec = 0);
// The slot whose channel peer is this address.
client_slot_t *SlotOf(const UdpPeer &peer);

// A slot made active directly: peer, qport, challenge, rate and interval
// derived from a plain userinfo, game entity, state CS_ACTIVE.
client_slot_t *ActiveSlot(int clientNum, const net_address_t &peer);

// Builds a client message body (no channel header) in the bit coding.
class ClientMessage {
 public:
  ClientMessage(int serverId, int messageAck, int commandAck);
  ClientMessage &Command(int sequence, const char *text);
  // Keyed user commands, each delta-coded from the one before it.
  ClientMessage &Move(client_slot_t *cl, const std::vector<user_cmd_t> &cmds, bool delta = true);
  ClientMessage &Byte(int value);
  ClientMessage &End();
  // Raw bytes after the next byte boundary.
  ClientMessage &Binary(const std::string &bytes);
  // The message ready for SV_ExecuteClientMessage.
  msg_t *Ready();

 private:
  byte data_[MAX_MESSAGE_LENGTH];
  msg_t msg_;
};

// The reliable commands queued for a slot and not yet acknowledged.
std::vector<std::string> PendingCommands(const client_slot_t *cl);

// A user command with a time and a recognisable word.
user_cmd_t UserCmd(int time, int word = 0);

// One server message as a client reads it after the channel: the sequence
// number and the unscrambled body.
struct server_message_t {
  int sequence;
  std::string body;
};
// Parses the sequenced datagrams a peer received (no fragments).
std::vector<server_message_t> ServerMessages(const std::vector<std::string> &datagrams, const client_slot_t *cl);

// The parts of a server message body.
struct parsed_message_t {
  int clientCommandSeq = 0;
  std::vector<std::pair<int, std::string>> commands;
  bool snapshot = false;
  int serverTime = 0;
  int deltaNumber = 0;
  int snapFlags = 0;
  std::string areaBits;
  player_state_t playerState;
  std::vector<entity_state_t> entities;  // in wire order, removals as number | 0x10000
  int nopBytes = 0;
  bool ended = false;  // SERVER_OP_END reached
};
// Reads a body; entity deltas start from base (entity number -> state) and
// the player state from basePs (NULL: none).
parsed_message_t ParseServerMessage(const std::string &body, const std::vector<entity_state_t> &base = {},
                                    const player_state_t *basePs = nullptr);
