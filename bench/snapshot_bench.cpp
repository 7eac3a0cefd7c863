// A full server's cost per tick: 64 clients and 64, 256 or 958 moving
// entities on a generated map, with the test game module, in this process.
//
// The map is a floor of 2048 x 2048 units split into a 4 x 4 grid of
// clusters in one area; each cluster sees itself and its neighbours. The
// entities stand on a square grid over the floor and move a little every
// tick; the clients are spread over the floor and walk. Each client is a
// socket on 127.0.0.1 driven from here: it acknowledges the last message it
// got and sends one keyed user command a tick in a scrambled sequenced
// datagram to the server's socket, as a real client does.
//
// One iteration is one tick at sv_fps 20, timed as a real server spends it:
// the entities move and are linked, the event loop reads the 64 client
// datagrams from the server's socket and hands them on (Com_EventLoop), and
// one server frame runs (the game tick, time-outs, and a snapshot for each
// client that its rate lets through, delta-coded, sent through the socket).
// The clients' side (reading their sockets, building and sending their
// datagrams) is not timed. Each run warms up for a fixed number of ticks and
// then measures a fixed number, so its world does not depend on how often
// the benchmark library calls it.
//
// Counters: "us/snapshot" is the processor time of the timed part per
// snapshot a client received whole (a large snapshot goes out in fragments,
// one per frame, so not every client gets a new one every tick);
// "user us/tick" and "system us/tick" split the timed part's processor
// time into user space and the kernel (system calls: the socket reads and
// sends) in the shares the kernel's accounting gives; that accounting is
// sampled at the scheduler's clock, so the split is coarse; "snapshots/client/s" how many each client received per second of server
// time (at most 20); "bytes/client/s" the snapshot data each client
// receives per second (datagram payloads); "entities/client" the mean
// number of entities in a client's snapshot.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_env.h"
#include "server/game_api.h"
#include "server/server_local.h"
#include "unix/unix_net_local.h"

namespace {

constexpr int CLIENTS = 64;
constexpr int MAX_MOVERS = 958;  // every entity number a game with 64 clients has left
constexpr int WARMUP_TICKS = 40;
constexpr int MEASURED_TICKS = 200;
constexpr int TICK_MSEC = 50;
constexpr float HALF = 1024.0f;

char discard[4096];
void Discard(char *) {}

std::string Scene() {
  std::string cells, rows;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      const int n = i * 4 + j;
      const int x = -1024 + 512 * i, y = -1024 + 512 * j;
      cells += (n ? "," : "") + std::string("{\"mins\": [") + std::to_string(x) + ", " + std::to_string(y) +
               ", 0], \"maxs\": [" + std::to_string(x + 512) + ", " + std::to_string(y + 512) +
               ", 512], \"cluster\": " + std::to_string(n) + ", \"area\": 0}";
      std::string row;
      for (int di = -1; di <= 1; di++) {
        for (int dj = -1; dj <= 1; dj++) {
          const int a = i + di, b = j + dj;
          if (a < 0 || a > 3 || b < 0 || b > 3) continue;
          row += (row.empty() ? "" : ",") + std::to_string(a * 4 + b);
        }
      }
      rows += (n ? "," : "") + std::string("[") + row + "]";
    }
  }
  return "{\"brushes\": [{\"mins\": [-1024, -1024, -32], \"maxs\": [1024, 1024, 0]}],"
         " \"cells\": [" +
         cells + "], \"vis\": {\"rows\": [" + rows +
         "]},"
         " \"entities\": [{\"classname\": \"worldspawn\"},"
         " {\"classname\": \"info_player_start\", \"origin\": \"0 0 40\"}]}";
}

struct bench_client_t {
  int fd;
  net_address_t address;
  int qport;
  int lastReceived;  // sequence of the last server message
  int outgoing;      // sequence of the next datagram
  bool primed;       // has asked for its gamestate
  int cmdTime;
  long long bytes;
  long long messages;  // whole messages received
  client_slot_t *slot;
};

std::vector<bench_client_t> clients;
std::vector<int> movers;  // entity numbers of the spawned entities
int activeMovers;         // how many of them are linked and move
sockaddr_in serverAddress;

std::vector<std::string> Drain(bench_client_t &c) {
  std::vector<std::string> out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0) break;
    out.emplace_back(buffer, static_cast<size_t>(n));
  }
  return out;
}

// Reads what the server sent: acknowledges the newest message.
void Receive(bench_client_t &c) {
  for (const std::string &d : Drain(c)) {
    if (d.size() < 4 || d.compare(0, 4, "\xff\xff\xff\xff") == 0) continue;
    unsigned seq;
    memcpy(&seq, d.data(), 4);
    c.bytes += (long long)d.size() - 4;
    // A fragmented message is complete with its short last fragment.
    if (seq & FRAGMENT_FLAG) {
      if (d.size() < 8) continue;
      const int fragmentLength = (byte)d[6] | (byte)d[7] << 8;
      if (fragmentLength == FRAGMENT_LENGTH) continue;
      seq &= ~FRAGMENT_FLAG;
    }
    c.messages++;
    if ((int)seq > c.lastReceived) c.lastReceived = (int)seq;
  }
}

// One client datagram: the acknowledgements, one user command, the end.
void BuildDatagram(bench_client_t &c, byte *out, int *length) {
  client_slot_t *cl = c.slot;
  static byte body[MAX_MESSAGE_LENGTH];
  msg_t msg;
  MSG_Init(&msg, body, sizeof(body));
  const int serverId = c.primed ? sv.serverId : 0;
  const int commandAck = cl->serverCommandSeq;
  MSG_WriteLong(&msg, serverId);
  MSG_WriteLong(&msg, c.lastReceived);
  MSG_WriteLong(&msg, commandAck);
  MSG_WriteByte(&msg, CLIENT_OP_MOVE);
  MSG_WriteByte(&msg, 1);
  user_cmd_t from, cmd;
  memset(&from, 0, sizeof(from));
  memset(&cmd, 0, sizeof(cmd));
  c.cmdTime += TICK_MSEC;
  cmd.cmdTime = c.cmdTime;
  // Walk in a square around where the client was put.
  const int phase = (c.cmdTime / 1000) % 4;
  cmd.cmdSignedBytes[0] = (signed char)(phase == 0 ? 3 : phase == 2 ? -3 : 0);
  cmd.cmdSignedBytes[1] = (signed char)(phase == 1 ? 3 : phase == 3 ? -3 : 0);
  const int key = sv.checksumSeed ^ c.lastReceived ^
                  Com_HashKey(cl->serverCommandRing[commandAck & (MAX_RELIABLE_COMMANDS - 1)], 32);
  MSG_WriteDeltaUsercmdKey(&msg, key, &from, &cmd);
  MSG_WriteByte(&msg, CLIENT_OP_END);

  const unsigned seq = (unsigned)c.outgoing++;
  memcpy(out, &seq, 4);
  out[4] = (byte)(c.qport & 0xff);
  out[5] = (byte)(c.qport >> 8);
  memcpy(out + 6, body, msg.size);
  *length = 6 + msg.size;
  SV_Netchan_Scramble(out, 18, *length, (serverId ^ c.lastReceived ^ cl->challenge) & 0xff,
                      cl->serverCommandRing[commandAck & (MAX_RELIABLE_COMMANDS - 1)], MAX_STRING_CHARS);
  c.primed = true;
}

void SendDatagram(bench_client_t &c, byte *data, int length) {
  sendto(c.fd, data, length, 0, reinterpret_cast<const sockaddr *>(&serverAddress), sizeof(serverAddress));
}

// The game's side of a tick: the entities move a little.
void MoveEntities(int tick) {
  int side = 1;
  while (side * side < activeMovers) side++;
  const float spacing = 1920.0f / (float)side;
  for (int i = 0; i < activeMovers; i++) {
    shared_entity_t *ent = SV_GentityNum(movers[i]);
    const float a = 0.1f * (float)(tick + i);
    const float x = -960.0f + spacing * ((float)(i % side) + 0.5f) + 0.2f * spacing * std::cos(a);
    const float y = -960.0f + spacing * ((float)(i / side) + 0.5f) + 0.2f * spacing * std::sin(a);
    VectorSet(ent->worldOrigin, x, y, 40.0f);
    VectorCopy(ent->worldOrigin, ent->s.origin);
    VectorCopy(ent->worldOrigin, ent->s.pos.trBase);
    ent->s.apos.trBase[1] = a;
    SV_LinkEntity(ent);
  }
}

bench_client_t MakeClient(int n) {
  bench_client_t c = {};
  c.fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(c.fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  const int size = 1 << 20;
  setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  socklen_t length = sizeof(a);
  getsockname(c.fd, reinterpret_cast<sockaddr *>(&a), &length);
  c.address.type = ADDRESS_IP;
  c.address.ip[0] = 127;
  c.address.ip[3] = 1;
  c.address.port = a.sin_port;
  c.qport = 1000 + n;
  c.outgoing = 1;

  SV_GetChallenge(c.address);
  int challenge = 0;
  for (const std::string &d : Drain(c)) {
    if (d.compare(4, 18, "challengeResponse ") == 0) challenge = atoi(d.c_str() + 22);
  }
  Cmd_TokenizeString(va("connect \"\\name\\bench%i\\rate\\90000\\snaps\\20\\protocol\\84\\qport\\%i\\challenge\\%i\"",
                        n, c.qport, challenge));
  SV_DirectConnect(c.address);
  Drain(c);
  for (int i = 0; i < sv_maxclients->integer; i++) {
    if (svs.clients[i].state >= CS_CONNECTED && NET_CompareAdr(svs.clients[i].netchan.peer, c.address)) {
      c.slot = &svs.clients[i];
    }
  }
  if (!c.slot) {
    fprintf(stderr, "client %i was not accepted\n", n);
    exit(1);
  }
  return c;
}

// The clients' side of a tick: read what came, answer with a command.
void ClientsSend() {
  static byte datagram[MAX_MESSAGE_LENGTH];
  for (bench_client_t &c : clients) {
    Receive(c);
    int length;
    BuildDatagram(c, datagram, &length);
    SendDatagram(c, datagram, length);
  }
}

// The server's side, as its frame loop spends a tick.
void ServerTick(int tick) {
  MoveEntities(tick);
  Com_EventLoop();
  SV_Frame(TICK_MSEC);
}

void Tick(int tick) {
  ClientsSend();
  ServerTick(tick);
}

// The timed tick, kept out of line so that an instruction profiler can
// count it alone (valgrind --tool=callgrind --toggle-collect='*TimedTick*').
__attribute__((noinline)) void TimedTick(int tick) { ServerTick(tick); }

// User and system processor time of this thread, in seconds.
void ThreadSeconds(double *user, double *system) {
  rusage u;
  getrusage(RUSAGE_THREAD, &u);
  *user = (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec * 1e-6;
  *system = (double)u.ru_stime.tv_sec + (double)u.ru_stime.tv_usec * 1e-6;
}

double ProcessSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

void StartServer() {
  static bool started = false;
  if (started) return;
  started = true;

  // The server's own sockets carry the clients' datagrams.
  BenchEnv_StartServer(
      "grid",
      [](const std::string &mapPath, const std::string &scratch) {
        std::ofstream(scratch + "/scene.json") << Scene();
        BenchEnv_Run("python3 '" OV_SOURCE_DIR "/tools/fixtures/make_map.py' '" + scratch + "/scene.json' '" +
                     mapPath + "'");
      },
      "+set sv_maxclients 64 +set sv_lanForceRate 0 +set sv_fps 20 +set net_port 0", true);
  socklen_t addressLength = sizeof(serverAddress);
  getsockname(ip_socket[0], reinterpret_cast<sockaddr *>(&serverAddress), &addressLength);
  for (int i = 0; i < MAX_MOVERS; i++) Cmd_ExecuteString("tg_spawn 0 0 40 16 16 24");
  for (int e = MAX_CLIENTS; e < sv.gameEntityCount; e++) {
    if (SV_GentityNum(e)->linked) movers.push_back(e);
  }
  if ((int)movers.size() != MAX_MOVERS) {
    Com_EndRedirect();
    fprintf(stderr, "%i entities spawned, not %i\n", (int)movers.size(), MAX_MOVERS);
    exit(1);
  }
  activeMovers = 256;
  for (int n = 0; n < CLIENTS; n++) clients.push_back(MakeClient(n));

  // Let everyone enter the world, then spread the players over the floor.
  for (int tick = 0; tick < 20; tick++) Tick(tick);
  for (int n = 0; n < CLIENTS; n++) {
    const float x = -896.0f + 256.0f * (float)(n % 8);
    const float y = -896.0f + 256.0f * (float)(n / 8);
    Cmd_ExecuteString(va("tg_move %i %f %f 40", SV_ClientNum(clients[n].slot), x, y));
  }
  for (int tick = 20; tick < 60; tick++) Tick(tick);
  BenchEnv_EndServerSetup();
  for (const bench_client_t &c : clients) {
    if (c.slot->state != CS_ACTIVE) {
      fprintf(stderr, "a client is not in the world\n");
      exit(1);
    }
  }
}

// Links the first count movers and unlinks the others.
void UseMovers(int count) {
  activeMovers = count;
  for (int i = count; i < (int)movers.size(); i++) SV_UnlinkEntity(SV_GentityNum(movers[i]));
}

void BM_TickWithClients(benchmark::State &state) {
  StartServer();
  UseMovers((int)state.range(0));
  static int tick = 100;
  Com_BeginRedirect(discard, sizeof(discard), Discard);
  for (int i = 0; i < WARMUP_TICKS; i++) Tick(tick++);
  Com_EndRedirect();
  for (bench_client_t &c : clients) {
    Receive(c);
    c.bytes = 0;
    c.messages = 0;
  }
  long long ticks = 0, entitySum = 0;
  double serverSeconds = 0, userSeconds = 0, systemSeconds = 0;

  for (auto _ : state) {
    state.PauseTiming();
    ClientsSend();
    double userStart, systemStart;
    ThreadSeconds(&userStart, &systemStart);
    const double start = ProcessSeconds();
    state.ResumeTiming();

    TimedTick(tick++);

    state.PauseTiming();
    serverSeconds += ProcessSeconds() - start;
    double userEnd, systemEnd;
    ThreadSeconds(&userEnd, &systemEnd);
    userSeconds += userEnd - userStart;
    systemSeconds += systemEnd - systemStart;
    for (bench_client_t &c : clients) {
      const client_slot_t *cl = c.slot;
      entitySum += cl->snapshotFrames[(cl->netchan.nextSendSeq - 1) & SNAPSHOT_FRAME_MASK].entityCount;
    }
    ticks++;
    state.ResumeTiming();
  }
  long long bytes = 0, messages = 0;
  for (bench_client_t &c : clients) {
    Receive(c);
    bytes += c.bytes;
    messages += c.messages;
  }
  const double seconds = (double)ticks * TICK_MSEC / 1000.0;
  state.counters["us/snapshot"] = messages ? serverSeconds * 1e6 / (double)messages : 0;
  state.counters["snapshots/client/s"] = seconds > 0 ? (double)messages / CLIENTS / seconds : 0;
  state.counters["bytes/client/s"] = seconds > 0 ? (double)bytes / CLIENTS / seconds : 0;
  // The kernel's split is sampled: it gives the shares, the timed processor
  // time the whole.
  const double sampled = userSeconds + systemSeconds;
  const double systemShare = sampled > 0 ? systemSeconds / sampled : 0;
  state.counters["user us/tick"] = ticks ? serverSeconds * (1 - systemShare) * 1e6 / (double)ticks : 0;
  state.counters["system us/tick"] = ticks ? serverSeconds * systemShare * 1e6 / (double)ticks : 0;
  state.counters["entities/client"] = ticks ? (double)entitySum / (double)(ticks * CLIENTS) : 0;
  int active = 0;
  for (const bench_client_t &c : clients) active += c.slot->state == CS_ACTIVE ? 1 : 0;
  state.counters["clients"] = active;
}
// The socket reads alone: each client sends one datagram of a tick's size
// (untimed), then the server's socket is drained as the event loop drains
// it, one datagram per call until the socket is empty.
void BM_ReadClientDatagrams(benchmark::State &state) {
  StartServer();
  static byte datagram[MAX_MESSAGE_LENGTH];
  static byte received[MAX_MESSAGE_LENGTH];
  memset(datagram, 0x5a, 60);
  long long datagrams = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (bench_client_t &c : clients) SendDatagram(c, datagram, 60);
    state.ResumeTiming();
    msg_t msg;
    net_address_t from;
    for (;;) {
      MSG_Init(&msg, received, sizeof(received));
      if (!Sys_GetPacket(&from, &msg, 0)) break;
      datagrams++;
    }
  }
  state.counters["datagrams/iteration"] = state.iterations() ? (double)datagrams / (double)state.iterations() : 0;
}
BENCHMARK(BM_ReadClientDatagrams)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_TickWithClients)->Arg(64)->Arg(256)->Arg(958)->Iterations(MEASURED_TICKS)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
