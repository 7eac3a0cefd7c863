// The exact bytes of the channel scramble, pinned as a hash over many seeded
// cases (recorded before its fast path was written), and the status and
// information replies compared byte for byte with a reference builder kept
// here: the way the replies were built for every request before the server
// kept them between requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "wire_hash.h"

namespace {

// Every case comes from one generator with a fixed seed, so the number and order of the rng()
// calls are part of the pinned value: adding, removing or moving a draw changes the hash even if
// the scramble is unchanged. The whole buffer is hashed, so a change to bytes outside start and
// end shows up too.
TEST(WireHash, Scramble) {
  std::mt19937 rng(22010);
  Hash hash;
  static char text[MAX_STRING_CHARS];
  for (int round = 0; round < 3000; round++) {
    // Key texts: empty, short, long, with bytes the scramble reads as '.',
    // and one filling the whole area without a terminator.
    const int kind = (int)(rng() % 5);
    // Kind 0 gives an empty text, kind 1 gives 0 to 7 characters, and the rest up to
    // MAX_STRING_CHARS - 1. Kind 4 also draws a length but does not use it.
    int length = kind == 0 ? 0 : kind == 1 ? (int)(rng() % 8) : (int)(rng() % MAX_STRING_CHARS);
    for (int i = 0; i < MAX_STRING_CHARS; i++) {
      const unsigned r = rng();
      // One draw picks both class and character: r = 18 gives byte 146, r = 22 gives '%', and r =
      // 1 gives '!'. No branch yields zero, which is what leaves the kind 4 text without a
      // terminator.
      text[i] = (char)(r % 9 == 0 ? 128 + r % 128 : r % 11 == 0 ? '%' : ' ' + r % 95);
    }
    if (kind != 4) text[length] = 0;
    std::vector<byte> data(1 + rng() % 16384);
    for (byte &b : data) b = (byte)rng();
    const int start = (int)(rng() % 16);
    // The end may equal the buffer size or fall below start, so empty and reversed ranges are part
    // of the pinned behaviour.
    const int end = (int)(rng() % (data.size() + 1));
    SV_Netchan_Scramble(data.data(), start, end, (int)(rng() % 256), text, MAX_STRING_CHARS);
    hash.Add(data.data(), data.size());
  }
  EXPECT_EQ(hash.h, 0x03a63c451469520aull) << std::hex << hash.h;
}

// Drains the client side of the loopback queue, one string per packet. The explicit size keeps any
// zero bytes. Since the queue is left empty, a call also serves to discard old packets.
std::vector<std::string> Replies() {
  std::vector<std::string> out;
  static byte buffer[MAX_MESSAGE_LENGTH + 64];
  msg_t msg;
  MSG_InitOOB(&msg, buffer, sizeof(buffer));
  net_address_t from;
  while (NET_GetLoopPacket(NET_SIDE_CLIENT, &from, &msg)) out.emplace_back(reinterpret_cast<char *>(buffer), msg.size);
  return out;
}

std::string RandomText(std::mt19937 &rng, int maxLength) {
  // The punctuation and the two bytes above 127 are there to stress quoting, tokenizing and
  // info-string handling; about one character in six is taken from this set.
  static const char alphabet[] = "abcXYZ 019_-^.\\;\"%\x80\xff";
  std::string s;
  const int length = (int)(rng() % (maxLength + 1));
  for (int i = 0; i < length; i++) {
    s += rng() % 6 == 0 ? alphabet[rng() % (sizeof(alphabet) - 1)] : (char)('a' + rng() % 26);
  }
  return s;
}

// The replies as the server built them before they were kept between
// requests: every key set anew for every request.
std::string ReferencePlayers() {
  std::string list;
  for (int i = 0; i < sv_maxclients->integer; i++) {
    const client_slot_t *cl = &svs.clients[i];
    if (cl->state < CS_CONNECTED) continue;
    char player[MAX_STRING_CHARS];
    Com_sprintf(player, sizeof(player), "%i %i \"%s\"\n", SV_ClientScore(i), cl->ping, cl->name);
    // The first line that does not fit ends the list, even if a later, shorter one would fit. A
    // total of exactly STATUS_PLAYER_LIST_MAX is still accepted.
    if (list.size() + strlen(player) > (size_t)STATUS_PLAYER_LIST_MAX) break;
    list += player;
  }
  return list;
}

// Requests from socket origin 1 get the extra sv_isf key and the opposite protocol: 84 is reported
// as "82", and any other value as "84". Other origins see sv_protocol itself.
void ReferenceProtocolKeys(char *info, net_address_t from) {
  if (from.socketOrigin == 1) {
    Info_SetValueForKey(info, "sv_isf", Cvar_VariableString("net_port"));
    Info_SetValueForKey(info, "protocol", sv_protocol->integer == 84 ? "82" : "84");
  } else {
    Info_SetValueForKey(info, "protocol", va("%i", sv_protocol->integer));
  }
}

// The request must already be tokenized, because the challenge is read from Cmd_Argv(1). The
// serverinfo string goes in first so that the keys set afterwards win over serverinfo cvars of the
// same name.
std::string ReferenceStatus(net_address_t from) {
  char info[INFO_STRING_MAX];
  Y_strncpyz(info, Cvar_InfoString(CVF_SERVERINFO | CVF_SERVERINFO_NOREFRESH), sizeof(info));
  Info_SetValueForKey(info, "challenge", Cmd_Argv(1));
  Info_SetValueForKey(info, "version", SERVER_VERSION_TEXT);
  ReferenceProtocolKeys(info, from);
  return std::string("\xff\xff\xff\xff") + "statusResponse\n" + info + "\n" + ReferencePlayers();
}

std::string ReferenceInfo(net_address_t from) {
  const int maxClients = sv_maxclients->integer;
  int privateClients = sv_privateClients->integer;
  // The clamp only keeps the counting loop within the slots. The sv_maxclients key below subtracts
  // the raw cvar, so -4 private clients with 16 slots counts from slot 0 but reports 20.
  if (privateClients < 0) privateClients = 0;
  if (privateClients > maxClients) privateClients = maxClients;
  int count = 0;
  for (int i = privateClients; i < maxClients; i++) {
    if (svs.clients[i].state >= CS_CONNECTED) count++;
  }
  char info[INFO_STRING_MAX];
  info[0] = 0;
  Info_SetValueForKey(info, "challenge", Cmd_Argv(1));
  ReferenceProtocolKeys(info, from);
  Info_SetValueForKey(info, "hostname", sv_hostname->text);
  Info_SetValueForKey(info, "serverload", va("%i", svs.serverLoad));
  Info_SetValueForKey(info, "mapname", sv_mapname->text);
  Info_SetValueForKey(info, "clients", va("%i", count));
  Info_SetValueForKey(info, "sv_maxclients", va("%i", maxClients - sv_privateClients->integer));
  Info_SetValueForKey(info, "gametype", Cvar_VariableString("g_gametype"));
  Info_SetValueForKey(info, "pure", va("%i", sv_pure->integer));
  // A zero ping limit leaves its key out altogether instead of sending "0", as an empty fs_game
  // does for "game". The byte comparison depends on this as well as on the order of the keys.
  if (sv_minPing->integer) Info_SetValueForKey(info, "minPing", va("%i", sv_minPing->integer));
  if (sv_maxPing->integer) Info_SetValueForKey(info, "maxPing", va("%i", sv_maxPing->integer));
  const char *game = Cvar_VariableString("fs_game");
  if (game[0]) Info_SetValueForKey(info, "game", game);
  Info_SetValueForKey(info, "sv_allowAnonymous", va("%i", sv_allowAnonymous->integer));
  Info_SetValueForKey(info, "friendlyFire", va("%i", sv_friendlyFire->integer));
  Info_SetValueForKey(info, "maxlives", sv_maxlives->integer ? "1" : "0");
  Info_SetValueForKey(info, "needpass", sv_needpass->integer ? "1" : "0");
  Info_SetValueForKey(info, "gamename", "ov");
  Info_SetValueForKey(info, "g_antilag", Cvar_VariableString("g_antilag"));
  Info_SetValueForKey(info, "weaprestrict", Cvar_VariableString("g_heavyWeaponRestriction"));
  Info_SetValueForKey(info, "balancedteams", Cvar_VariableString("g_balancedteams"));
  return std::string("\xff\xff\xff\xff") + "infoResponse\n" + info;
}

// A long walk of changes to everything the replies read (their cvars, the
// serverinfo cvars, the server load, the players' slots, names, pings and
// scores), each followed by queries with random challenges on both sockets.
// Every reply, and what the request printed, must be what the reference
// builds and prints.
TEST(WireReplies, StatusAndInfoByteForByte) {
  ServerTest_Begin(16);
  // Throws away packets queued earlier, so that the first query finds only its own reply.
  Replies();
  static game_client_t gameClients[16];
  memset(gameClients, 0, sizeof(gameClients));
  sv.gameClients = gameClients;
  sv.gameClientStride = sizeof(game_client_t);

  std::mt19937 rng(22011);
  const char *cvars[] = {"sv_hostname", "g_gametype", "sv_minPing", "sv_maxPing", "sv_pure", "sv_allowAnonymous",
                         "g_friendlyFire", "g_maxlives", "g_needpass", "g_antilag", "g_heavyWeaponRestriction",
                         "g_balancedteams", "fs_game", "sv_privateClients", "mapname", "net_port", "sv_protocol"};
  // The last four names are also keys the status reply can set itself, which tests which of the
  // two values survives.
  const char *extraInfo[] = {"bench_a", "bench_b", "bench_c", "challenge", "version", "protocol", "sv_isf"};
  int answered = 0;
  for (int step = 0; step < 1500; step++) {
    // Values 6 and 7 change nothing, so some queries run against unchanged state, where a kept
    // reply can be reused.
    switch (rng() % 8) {
      case 0: {
        const char *name = cvars[rng() % (sizeof(cvars) / sizeof(cvars[0]))];
        const std::string value = rng() % 2 ? std::to_string((int)(rng() % 40) - 4) : RandomText(rng, 24);
        Cvar_Set2(name, value.c_str(), true);
        break;
      }
      case 1: {
        const char *name = extraInfo[rng() % (sizeof(extraInfo) / sizeof(extraInfo[0]))];
        Cvar_Get(name, "", CVF_SERVERINFO);
        // One time in five the value may reach 400 characters, to push the serverinfo string
        // towards its size limits.
        Cvar_Set2(name, RandomText(rng, rng() % 5 == 0 ? 400 : 20).c_str(), true);
        break;
      }
      case 2: svs.serverLoad = (int)(rng() % 120) - 1; break;
      case 3:
      case 4: {
        const int slot = (int)(rng() % 16);
        client_slot_t *cl = &svs.clients[slot];
        // States from 0 to CS_ACTIVE let slots move in and out of both the player list and the
        // client count.
        cl->state = (int)(rng() % (CS_ACTIVE + 1));
        Y_strncpyz(cl->name, RandomText(rng, 40).c_str(), sizeof(cl->name));
        cl->ping = (int)(rng() % 1000);
        gameClients[slot].ps.persistant[0] = (int)(rng() % 200) - 50;
        break;
      }
      case 5: Cvar_Set2("sv_hostname", RandomText(rng, rng() % 3 == 0 ? 300 : 30).c_str(), true); break;
      default: break;
    }
    // Runs one to three queries: a draw of 2 gives q = 2, 1, 0. Repeats within a step see the same
    // server state but a new challenge and perhaps the other socket, so neither may leak from a
    // kept reply.
    for (int q = (int)(rng() % 3); q >= 0; q--) {
      net_address_t from{};
      from.type = ADDRESS_LOOPBACK;
      from.socketOrigin = (int)(rng() % 2);
      const std::string challenge = rng() % 9 == 0 ? RandomText(rng, 128) : std::to_string(rng());
      const bool status = rng() % 2 == 0;
      const std::string request = std::string(status ? "getstatus " : "getinfo ") + challenge;
      Cmd_TokenizeString(request.c_str());
      std::string expected;
      // The reference runs first, against the same state the server will see. Its console output
      // is captured because a reply served from kept data must still print whatever building it
      // anew would print.
      const std::string expectedConsole =
          TestEnv_Capture([&] { expected = status ? ReferenceStatus(from) : ReferenceInfo(from); });
      const std::string console = TestEnv_Capture([&] {
        Cmd_TokenizeString(request.c_str());
        if (status) SVC_Status(from);
        else SVC_Info(from);
      });
      const std::vector<std::string> replies = Replies();
      // Checked before replies[0] is read, since a missing reply would leave the vector empty.
      ASSERT_EQ(replies.size(), 1u) << "step " << step << ": " << request;
      ASSERT_EQ(replies[0], expected) << "step " << step << ": " << request;
      ASSERT_EQ(console, expectedConsole) << "step " << step << ": " << request;
      answered++;
    }
  }
  // With one to three queries per step, 1500 steps average about 3000 answers; the bound catches a
  // walk that has become much shorter.
  EXPECT_GT(answered, 2000);

  // Detaches the test's own array from the server before shutdown; the cvars set next are global
  // and would otherwise carry random values onward.
  sv.gameClients = nullptr;
  Cvar_Set2("sv_privateClients", "0", true);
  Cvar_Set2("sv_hostname", "Orvale Server", true);
  Cvar_Set2("fs_game", "", true);
  ServerTest_End();
}

}  // namespace
