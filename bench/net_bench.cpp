// Throughput of the static message coder and the cost of delta coding.
//
// Coder figures are MB/s (10^6 bytes per second) of uncoded bytes, on two
// inputs of the same size:
// - "snapshot": bytes drawn with the frequencies the static code is trained
//   from, the byte mix of game messages (mostly zeros and small values), so
//   codes are short as in real snapshots;
// - "random": uniformly random bytes, whose codes are longer.
// "memcpy" copies the same input, as a yardstick. For each direction:
// - "run": a whole buffer through the coder's run routines (the path of
//   MSG_WriteData and MSG_ReadData);
// - "symbol": one entry-point call per byte (Huff_offsetTransmit,
//   Huff_offsetReceive);
// - "tree": one call per byte walking the trained tree bit by bit;
// - "msg data" and "msg bits": the message buffer in bit mode, with
//   MSG_WriteData / MSG_ReadData and with one 8-bit MSG_WriteBits /
//   MSG_ReadBits per byte.
//
// Delta figures are ns per entity for a snapshot of 64 entities with a
// typical set of changes against the previous snapshot.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/huffman_local.h"
#include "net/net.h"

namespace {

constexpr int INPUT_BYTES = 16384;
// Room for the longest codes (11 bits a byte) and the message headroom.
constexpr int CODED_BYTES = INPUT_BYTES * 2 + 64;
constexpr int CODED_BITS = CODED_BYTES * 8;

enum input_kind_t { INPUT_SNAPSHOT = 0, INPUT_RANDOM = 1 };
const char *const kindNames[2] = {"snapshot", "random"};

void Train() {
  if (!msgInit) MSG_initHuffman();
}

const std::vector<byte> &Input(int kind) {
  static std::vector<byte> inputs[2];
  std::vector<byte> &in = inputs[kind];
  if (in.empty()) {
    std::mt19937 rng(kind == INPUT_SNAPSHOT ? 11 : 12);
    in.resize(INPUT_BYTES);
    if (kind == INPUT_SNAPSHOT) {
      std::discrete_distribution<int> mix(msg_hData, msg_hData + 256);
      for (byte &b : in) b = (byte)mix(rng);
    } else {
      for (byte &b : in) b = (byte)rng();
    }
  }
  return in;
}

// The coded form of an input, made by walking the tree.
const std::vector<byte> &Coded(int kind) {
  static std::vector<byte> coded[2];
  std::vector<byte> &out = coded[kind];
  if (out.empty()) {
    Train();
    out.assign(CODED_BYTES, 0);
    int offset = 0;
    for (byte b : Input(kind)) Huff_treeTransmit(&msgHuff.compressor, b, out.data(), &offset, CODED_BITS);
  }
  return out;
}

void SetRate(benchmark::State &state) {
  state.counters["MB/s"] = benchmark::Counter(INPUT_BYTES / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void CheckDecoded(benchmark::State &state, const std::vector<byte> &out, int kind) {
  if (out != Input(kind)) state.SkipWithError("decoded bytes differ from the input");
}

// ---------------------------------------------------------------------------
// The coder
// ---------------------------------------------------------------------------
void Memcpy(benchmark::State &state, int kind) {
  const std::vector<byte> &in = Input(kind);
  std::vector<byte> out(in.size());
  for (auto _ : state) {
    memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

void EncodeRun(benchmark::State &state, int kind) {
  Train();
  const std::vector<byte> &in = Input(kind);
  std::vector<byte> out(CODED_BYTES);
  for (auto _ : state) {
    int offset = 0;
    Huff_offsetTransmitBytes(&msgHuff.compressor, in.data(), (int)in.size(), out.data(), &offset, CODED_BITS);
    benchmark::DoNotOptimize(offset);
    benchmark::ClobberMemory();
  }
  if (memcmp(out.data(), Coded(kind).data(), CODED_BYTES) != 0) state.SkipWithError("codes differ from the tree's");
  SetRate(state);
}

void DecodeRun(benchmark::State &state, int kind) {
  Train();
  const std::vector<byte> &coded = Coded(kind);
  std::vector<byte> out(INPUT_BYTES);
  for (auto _ : state) {
    int offset = 0;
    Huff_offsetReceiveBytes(msgHuff.decompressor.root, out.data(), INPUT_BYTES, coded.data(), &offset, CODED_BITS);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  CheckDecoded(state, out, kind);
  SetRate(state);
}

template <void (*Transmit)(const huff_tree_t *, int, byte *, int *, int)>
void EncodeSymbols(benchmark::State &state, int kind) {
  Train();
  const std::vector<byte> &in = Input(kind);
  std::vector<byte> out(CODED_BYTES);
  for (auto _ : state) {
    int offset = 0;
    for (byte b : in) Transmit(&msgHuff.compressor, b, out.data(), &offset, CODED_BITS);
    benchmark::DoNotOptimize(offset);
    benchmark::ClobberMemory();
  }
  if (memcmp(out.data(), Coded(kind).data(), CODED_BYTES) != 0) state.SkipWithError("codes differ from the tree's");
  SetRate(state);
}

template <void (*Receive)(const huff_node_t *, int *, const byte *, int *, int)>
void DecodeSymbols(benchmark::State &state, int kind) {
  Train();
  const std::vector<byte> &coded = Coded(kind);
  std::vector<byte> out(INPUT_BYTES);
  for (auto _ : state) {
    int offset = 0;
    for (byte &b : out) {
      int symbol;
      Receive(msgHuff.decompressor.root, &symbol, coded.data(), &offset, CODED_BITS);
      b = (byte)symbol;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  CheckDecoded(state, out, kind);
  SetRate(state);
}

// ---------------------------------------------------------------------------
// The message buffer in bit mode
// ---------------------------------------------------------------------------
void MsgWriteData(benchmark::State &state, int kind) {
  Train();
  const std::vector<byte> &in = Input(kind);
  std::vector<byte> out(CODED_BYTES);
  for (auto _ : state) {
    msg_t msg;
    MSG_Init(&msg, out.data(), CODED_BYTES);
    MSG_WriteData(&msg, in.data(), (int)in.size());
    benchmark::DoNotOptimize(msg.size);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

void MsgReadData(benchmark::State &state, int kind) {
  Train();
  std::vector<byte> coded = Coded(kind);
  std::vector<byte> out(INPUT_BYTES);
  for (auto _ : state) {
    msg_t msg;
    MSG_Init(&msg, coded.data(), CODED_BYTES);
    msg.size = CODED_BYTES;
    MSG_ReadData(&msg, out.data(), INPUT_BYTES);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  CheckDecoded(state, out, kind);
  SetRate(state);
}

void MsgWriteBits(benchmark::State &state, int kind) {
  Train();
  const std::vector<byte> &in = Input(kind);
  std::vector<byte> out(CODED_BYTES);
  for (auto _ : state) {
    msg_t msg;
    MSG_Init(&msg, out.data(), CODED_BYTES);
    for (byte b : in) MSG_WriteBits(&msg, b, 8);
    benchmark::DoNotOptimize(msg.size);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

void MsgReadBits(benchmark::State &state, int kind) {
  Train();
  std::vector<byte> coded = Coded(kind);
  std::vector<byte> out(INPUT_BYTES);
  for (auto _ : state) {
    msg_t msg;
    MSG_Init(&msg, coded.data(), CODED_BYTES);
    msg.size = CODED_BYTES;
    for (byte &b : out) b = (byte)MSG_ReadBits(&msg, 8);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  CheckDecoded(state, out, kind);
  SetRate(state);
}

// ---------------------------------------------------------------------------
// Delta coding of entities
// ---------------------------------------------------------------------------
constexpr int SNAPSHOT_ENTITIES = 64;

struct snapshot_pair_t {
  entity_state_t from[SNAPSHOT_ENTITIES];
  entity_state_t to[SNAPSHOT_ENTITIES];
};

// Two consecutive snapshots: every entity has a position, a model and a
// trajectory; from one to the next about half move (position, velocity and
// trajectory time), a quarter turn, some start an event or change
// animation, and the rest stay as they were.
const snapshot_pair_t &Snapshots() {
  static snapshot_pair_t s;
  static bool made = false;
  if (made) return s;
  made = true;
  std::mt19937 rng(3);
  auto coord = [&] { return (float)((int)(rng() % 8000) - 4000) + (float)(rng() % 1000) / 1000.0f; };
  for (int i = 0; i < SNAPSHOT_ENTITIES; i++) {
    entity_state_t &e = s.from[i];
    memset(&e, 0, sizeof(e));
    e.number = i * 7 % MAX_ENTITIES;
    e.eType = (int)(rng() % 10);
    e.pos.trType = 2;
    e.pos.trTime = 100000;
    for (int k = 0; k < 3; k++) {
      e.pos.trBase[k] = coord();
      e.origin[k] = e.pos.trBase[k];
    }
    e.apos.trBase[1] = (float)(rng() % 360);
    e.modelindex = (int)(rng() % 256);
    e.solid = (int)(rng() & 0xffffff);
    e.groundEntityNum = MAX_ENTITIES - 2;
    e.legsAnim = (int)(rng() % 1024);
    e.torsoAnim = (int)(rng() % 1024);
    e.weapon = (int)(rng() % 40);

    entity_state_t &n = s.to[i];
    n = e;
    const int roll = (int)(rng() % 100);
    if (roll < 50) {
      n.pos.trTime += 50;
      for (int k = 0; k < 3; k++) n.pos.trBase[k] += (float)(rng() % 2000) / 100.0f - 10.0f;
      for (int k = 0; k < 2; k++) n.pos.trDelta[k] = (float)(rng() % 640) - 320.0f;
    }
    if (roll % 4 == 0) n.apos.trBase[1] = (float)(rng() % 36000) / 100.0f;
    if (roll % 10 == 1) {
      n.eventSequence++;
      n.events[n.eventSequence & 3] = (int)(rng() % 100);
      n.eventParms[n.eventSequence & 3] = (int)(rng() % 256);
    }
    if (roll % 10 == 2) {
      n.legsAnim ^= 128;
      n.torsoAnim ^= 128;
    }
  }
  return s;
}

void SetPerEntity(benchmark::State &state) {
  state.counters["ns/entity"] = benchmark::Counter(
      SNAPSHOT_ENTITIES / 1e9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void DeltaEntityWrite(benchmark::State &state) {
  Train();
  const snapshot_pair_t &s = Snapshots();
  static byte buffer[MAX_MESSAGE_LENGTH];
  for (auto _ : state) {
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    for (int i = 0; i < SNAPSHOT_ENTITIES; i++) MSG_WriteDeltaEntity(&msg, &s.from[i], &s.to[i], false);
    benchmark::DoNotOptimize(msg.size);
    benchmark::ClobberMemory();
  }
  SetPerEntity(state);
}

void DeltaEntityRead(benchmark::State &state) {
  Train();
  const snapshot_pair_t &s = Snapshots();
  static byte buffer[MAX_MESSAGE_LENGTH];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  for (int i = 0; i < SNAPSHOT_ENTITIES; i++) MSG_WriteDeltaEntity(&msg, &s.from[i], &s.to[i], true);
  static entity_state_t got[SNAPSHOT_ENTITIES];
  for (auto _ : state) {
    MSG_BeginReading(&msg);
    for (int i = 0; i < SNAPSHOT_ENTITIES; i++) {
      const int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
      MSG_ReadDeltaEntity(&msg, &s.from[i], &got[i], number);
    }
    benchmark::ClobberMemory();
  }
  if (memcmp(got, s.to, sizeof(got)) != 0) state.SkipWithError("read entities differ from the written ones");
  SetPerEntity(state);
}

// The start-up training of the static message coder: both trees and their
// tables, as the first MSG_Init builds them.
void Training(benchmark::State &state) {
  for (auto _ : state) {
    MSG_initHuffman();
    benchmark::ClobberMemory();
  }
  if (!Huff_haveTables()) state.SkipWithError("training left no tables");
  state.counters["ms per training"] =
      benchmark::Counter((double)state.iterations() * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------------------
// One line per figure: name, value and unit.
// ---------------------------------------------------------------------------
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      const std::string name = run.benchmark_name();
      if (run.error_occurred) {
        printf("%-28s ERROR: %s\n", name.c_str(), run.error_message.c_str());
        continue;
      }
      for (const auto &[unit, counter] : run.counters) printf("%-28s %10.1f %s\n", name.c_str(), counter.value, unit.c_str());
    }
    fflush(stdout);
  }
};

void Register() {
  using figure_t = void (*)(benchmark::State &, int);
  const struct {
    const char *name;
    figure_t run;
  } coders[] = {
      {"memcpy", Memcpy},
      {"encode run", EncodeRun},
      {"decode run", DecodeRun},
      {"encode symbol", EncodeSymbols<Huff_offsetTransmit>},
      {"decode symbol", DecodeSymbols<Huff_offsetReceive>},
      {"encode tree", EncodeSymbols<Huff_treeTransmit>},
      {"decode tree", DecodeSymbols<Huff_treeReceive>},
      {"msg data write", MsgWriteData},
      {"msg data read", MsgReadData},
      {"msg bits write", MsgWriteBits},
      {"msg bits read", MsgReadBits},
  };
  for (const auto &c : coders) {
    for (int kind : {INPUT_SNAPSHOT, INPUT_RANDOM}) {
      benchmark::RegisterBenchmark((std::string(c.name) + "/" + kindNames[kind]).c_str(), c.run, kind);
    }
  }
  benchmark::RegisterBenchmark("delta entity write", DeltaEntityWrite);
  benchmark::RegisterBenchmark("delta entity read", DeltaEntityRead);
  benchmark::RegisterBenchmark("huffman training", Training)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Register();
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
