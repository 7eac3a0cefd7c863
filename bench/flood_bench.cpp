// A status-query flood against the real server process, with one player
// connected.
//
// The benchmark starts ovded on a generated map (127.0.0.1 only, a free
// port, no master servers, dedicated 1), connects one headless test client
// (bench/flood_watch.py, 20 snapshots a second asked) and then floods the
// server for a few seconds with "getstatus" datagrams from the given number
// of sender threads, each sending from its own socket as fast as it can and
// counting the replies that come back. The loopback address counts as LAN,
// which the flood guard never limits, so every query reaches the reply code.
//
// Counters per run: "sent/s" queries sent, "answered/s" replies received
// (a lower bound: a reply can be lost in a sender's full receive queue),
// "snapshots/s" snapshots the player received during the flood and
// "longest_gap_ms" the longest time without one. Argument 0 is the same
// time without a flood, for comparison.
//
// BM_QueryRate measures, side by side in one run, how many queries a second
// one sender gets answered: argument 0 by a plain receive-and-send loop in
// this process (the anchor: it answers each datagram with a reply of a
// status reply's size), 1 by the server for "getinfo", 2 for "getstatus".
// The server and the plain loop take turns in rounds of half a second;
// "answered/s" is the median round and "of_plain" the median of the rounds'
// shares of the server's rate in the plain loop's.
//
// BM_ProcessorTime measures the processor time the server process uses per
// second of wall time (user and system, from /proc) while 0, 8 or 64
// headless clients play (bench/cpu_players.py), beside the same figure of
// a plain UDP echo loop in this process answering every datagram of the
// same players' rate (the anchor "echo_cpu_share" of a loop that does no
// work at all but its system calls).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr double FLOOD_SECONDS = 5.0;

using Clock = std::chrono::steady_clock;

double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

void Run(const std::string &command) {
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "failed: %s\n", command.c_str());
    exit(1);
  }
}

int FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A UDP socket bound to a free port of 127.0.0.1 whose reads give up after
// timeoutUsec microseconds; its address, port included, goes to *address.
int LoopbackSocket(int timeoutUsec, sockaddr_in *address) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  timeval wait{0, timeoutUsec};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  socklen_t length = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
  *address = a;
  return fd;
}

// One ovded process in a temporary folder, serving map "flood".
struct ServerProcess {
  std::string root;
  int port = 0;
  pid_t pid = -1;
  int input = -1;  // the server's standard input

  void Start() {
    char dir[] = "/tmp/ovfloodXXXXXX";
    if (!mkdtemp(dir)) abort();
    root = dir;
    const std::string game = root + "/base/ovmain";
    Run("mkdir -p '" + game + "' '" + root + "/home' '" + root + "/userhome'");
    Run("echo '// flood benchmark' > '" + game + "/default.cfg'");
    Run("cp '" OV_BINARY_DIR "/testgame/yagame.mp.i386.so' '" + game + "/'");
    Run("echo '{\"brushes\": [{\"mins\": [-512, -512, -64], \"maxs\": [512, 512, 0]}],"
        " \"entities\": [{\"classname\": \"worldspawn\"}]}' | python3 '" OV_SOURCE_DIR
        "/tools/fixtures/make_map.py' - --base '" +
        game + "' --name flood");

    port = FreeUdpPort();
    const std::string portText = std::to_string(port);
    const std::vector<std::string> args = {
        OV_BINARY_DIR "/ovded", "+set", "fs_basepath", root + "/base", "+set", "fs_homepath", root + "/home",
        "+set", "net_ip", "127.0.0.1", "+set", "net_port", portText, "+set", "dedicated", "1",
        "+set", "com_recommendedSet", "1", "+set", "sv_pure", "0", "+set", "sv_maxclients", "64",
        "+set", "sv_master1", "", "+set", "sv_master2", "", "+set", "sv_master3", "",
        "+set", "sv_master4", "", "+set", "sv_master5", "", "+map", "flood"};
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    int pipeIn[2];
    if (pipe(pipeIn) != 0) abort();
    const std::string log = root + "/console.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeIn[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipeIn[1]);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    std::vector<std::string> envText;
    for (char **e = environ; *e; e++) {
      if (strncmp(*e, "HOME=", 5) != 0) envText.emplace_back(*e);
    }
    envText.push_back("HOME=" + root + "/userhome");
    std::vector<char *> envp;
    for (std::string &e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      fprintf(stderr, "cannot start %s\n", argv[0]);
      exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(pipeIn[0]);
    input = pipeIn[1];

    // The map is up when the spawn's closing line is printed.
    const double deadline = Now() + 60;
    for (;;) {
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find("\n-----------------------------------\n") != std::string::npos) break;
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid || Now() > deadline) {
        fprintf(stderr, "the server did not start its map:\n%s\n", text.str().c_str());
        exit(1);
      }
      usleep(50000);
    }
  }

  void Stop() {
    if (pid < 0) return;
    (void)!write(input, "quit\n", 5);
    close(input);
    const double deadline = Now() + 15;
    int status;
    while (waitpid(pid, &status, WNOHANG) != pid) {
      if (Now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      usleep(20000);
    }
    pid = -1;
    Run("rm -rf '" + root + "'");
  }
};

ServerProcess server;

struct SenderCounts {
  long long sent = 0;
  long long replies = 0;
};

// Sends "getstatus" from its own socket until the end time, reading the
// replies in between.
void Sender(int port, double end, SenderCounts *counts) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local));
  const int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  sockaddr_in target = local;
  target.sin_port = htons(static_cast<uint16_t>(port));
  static const char packet[] = "\xff\xff\xff\xffgetstatus\n";
  char reply[65536];
  while (Now() < end) {
    for (int i = 0; i < 64; i++) {
      if (sendto(fd, packet, sizeof(packet) - 1, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&target),
                 sizeof(target)) > 0) {
        counts->sent++;
      }
    }
    while (recv(fd, reply, sizeof(reply), MSG_DONTWAIT) > 0) counts->replies++;
  }
  // Replies still on their way.
  const double drainEnd = Now() + 0.2;
  while (Now() < drainEnd) {
    if (recv(fd, reply, sizeof(reply), MSG_DONTWAIT) > 0) {
      counts->replies++;
    } else {
      usleep(1000);
    }
  }
  close(fd);
}

// The anchor: answers every datagram on its socket with `reply`.
void PlainLoop(int fd, const std::string *reply, std::atomic<bool> *stop) {
  char buffer[65536];
  while (!stop->load()) {
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    if (recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&from), &length) < 0) continue;
    sendto(fd, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr *>(&from), length);
  }
}

// Sends packet to port for `seconds`, keeping at most 32 queries in flight,
// and returns the replies received per second.
double AnsweredRate(int port, const std::string &packet, double seconds, std::string *sample) {
  sockaddr_in local;
  const int fd = LoopbackSocket(20000, &local);
  sockaddr_in target = local;
  target.sin_port = htons(static_cast<uint16_t>(port));
  char reply[65536];
  long long answered = 0;
  int inFlight = 0;
  const double start = Now(), end = start + seconds;
  while (Now() < end) {
    while (inFlight < 32) {
      sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&target), sizeof(target));
      inFlight++;
    }
    const ssize_t n = recv(fd, reply, sizeof(reply), 0);
    if (n > 0) {
      answered++;
      inFlight--;
      if (sample && sample->empty()) sample->assign(reply, static_cast<size_t>(n));
    } else {
      inFlight = 0;  // lost in a full queue: start a new window
    }
  }
  close(fd);
  return static_cast<double>(answered) / (Now() - start);
}

// The plain loop's rate for `seconds`, answering with reply's bytes.
double PlainRate(const std::string &reply, double seconds) {
  sockaddr_in a;
  const int fd = LoopbackSocket(50000, &a);
  std::atomic<bool> stop{false};
  std::thread loop(PlainLoop, fd, &reply, &stop);
  const double rate = AnsweredRate(ntohs(a.sin_port), "\xff\xff\xff\xffgetstatus 12345\n", seconds, nullptr);
  stop = true;
  loop.join();
  close(fd);
  return rate;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The machine's speed drifts between seconds, so the server and the plain
// loop take turns in short rounds, and the share is the median of the
// rounds' shares.
constexpr int QUERY_ROUNDS = 9;
constexpr double ROUND_SECONDS = 0.5;

void BM_QueryRate(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  if (server.pid < 0) server.Start();
  // The plain loop answers with a status reply's bytes (600 when none came).
  static std::string statusReply;
  if (statusReply.empty()) AnsweredRate(server.port, "\xff\xff\xff\xffgetstatus 12345\n", 0.2, &statusReply);
  const std::string reply = statusReply.empty() ? std::string(600, 'x') : statusReply;
  const char *query = kind == 1 ? "\xff\xff\xff\xffgetinfo 12345\n" : "\xff\xff\xff\xffgetstatus 12345\n";
  std::vector<double> rates, shares;
  for (auto _ : state) {
    for (int round = 0; round < QUERY_ROUNDS; round++) {
      const double plain = PlainRate(reply, ROUND_SECONDS);
      if (kind == 0) {
        rates.push_back(plain);
        continue;
      }
      const double rate = AnsweredRate(server.port, query, ROUND_SECONDS, nullptr);
      rates.push_back(rate);
      if (plain > 0) shares.push_back(rate / plain);
    }
    state.SetIterationTime(QUERY_ROUNDS * ROUND_SECONDS * (kind ? 2 : 1));
  }
  state.counters["answered/s"] = Median(rates);
  if (kind != 0) state.counters["of_plain"] = Median(shares);
}
BENCHMARK(BM_QueryRate)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// User and system processor seconds of a process so far.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; i++) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr double CPU_SECONDS = 5.0;

void BM_ProcessorTime(benchmark::State &state) {
  const int players = static_cast<int>(state.range(0));
  if (server.pid < 0) server.Start();
  double share = 0;
  for (auto _ : state) {
    FILE *swarm = nullptr;
    static char line[4096];
    if (players > 0) {
      const std::string command = "python3 '" OV_SOURCE_DIR "/bench/cpu_players.py' " +
                                  std::to_string(server.port) + " " + std::to_string(players) + " " +
                                  std::to_string(CPU_SECONDS + 0.5);
      swarm = popen(command.c_str(), "r");
      if (!swarm || !fgets(line, sizeof(line), swarm) || strncmp(line, "ready", 5) != 0) {
        state.SkipWithError("the players did not all become active");
        if (swarm) pclose(swarm);
        break;
      }
    }
    const double cpuStart = ProcessCpuSeconds(server.pid), wallStart = Now();
    usleep(static_cast<useconds_t>(CPU_SECONDS * 1e6));
    share = (ProcessCpuSeconds(server.pid) - cpuStart) / (Now() - wallStart);
    if (swarm) {
      while (fgets(line, sizeof(line), swarm)) {
      }
      pclose(swarm);
    }
    state.SetIterationTime(CPU_SECONDS);
  }
  state.counters["cpu_share"] = share;

  // The anchor: an echo loop that wakes for each of as many datagrams a
  // second as the players send (20 each), in a thread of this process.
  if (players > 0) {
    sockaddr_in a;
    const int fd = LoopbackSocket(100000, &a);
    std::atomic<bool> stop{false};
    std::atomic<double> echoCpu{0};
    std::thread echo([&] {
      char buffer[2048];
      const double start = ThreadCpuSeconds();
      while (!stop.load()) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n > 0) sendto(fd, buffer, n, 0, reinterpret_cast<sockaddr *>(&from), fromLength);
      }
      echoCpu = ThreadCpuSeconds() - start;
    });
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    const char datagram[64] = {};
    const double wallStart = Now(), period = 1.0 / (20.0 * players);
    double next = wallStart;
    while (Now() < wallStart + 2.0) {
      sendto(sender, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
      char reply[2048];
      recv(sender, reply, sizeof(reply), MSG_DONTWAIT);
      next += period;
      const double left = next - Now();
      if (left > 0) usleep(static_cast<useconds_t>(left * 1e6));
    }
    stop = true;
    echo.join();
    state.counters["echo_cpu_share"] = echoCpu / (Now() - wallStart);
    close(sender);
    close(fd);
  }
}
BENCHMARK(BM_ProcessorTime)->Arg(0)->Arg(8)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_StatusFlood(benchmark::State &state) {
  const int senders = static_cast<int>(state.range(0));
  if (server.pid < 0) server.Start();

  double seconds = 0;
  long long sent = 0, replies = 0, snapshots = 0;
  double longestGap = 0;
  for (auto _ : state) {
    // The player connects first and says when its snapshots come.
    const std::string watch = "python3 '" OV_SOURCE_DIR "/bench/flood_watch.py' " + std::to_string(server.port) +
                              " " + std::to_string(FLOOD_SECONDS + 1.0);
    FILE *player = popen(watch.c_str(), "r");
    if (!player) abort();
    static char line[1 << 20];
    if (!fgets(line, sizeof(line), player) || strncmp(line, "ready", 5) != 0) {
      state.SkipWithError("the player did not become active");
      pclose(player);
      break;
    }

    const double start = Now();
    std::vector<SenderCounts> counts(static_cast<size_t>(senders));
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; i++) threads.emplace_back(Sender, server.port, start + FLOOD_SECONDS, &counts[i]);
    if (!senders) usleep(static_cast<useconds_t>(FLOOD_SECONDS * 1e6));
    for (std::thread &t : threads) t.join();
    const double end = start + FLOOD_SECONDS;

    std::vector<double> arrivals;
    if (fgets(line, sizeof(line), player)) {
      std::istringstream in(line);
      for (double t; in >> t;) {
        if (t >= start && t <= end) arrivals.push_back(t);
      }
    }
    pclose(player);
    double previous = start;
    for (double t : arrivals) {
      longestGap = std::max(longestGap, t - previous);
      previous = t;
    }
    longestGap = std::max(longestGap, end - previous);

    for (const SenderCounts &c : counts) {
      sent += c.sent;
      replies += c.replies;
    }
    snapshots += static_cast<long long>(arrivals.size());
    seconds += end - start;
    state.SetIterationTime(end - start);
  }
  if (seconds <= 0) return;
  state.counters["sent/s"] = static_cast<double>(sent) / seconds;
  state.counters["answered/s"] = static_cast<double>(replies) / seconds;
  state.counters["snapshots/s"] = static_cast<double>(snapshots) / seconds;
  state.counters["longest_gap_ms"] = longestGap * 1000.0;
}
BENCHMARK(BM_StatusFlood)->Arg(0)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  server.Stop();
  benchmark::Shutdown();
  return 0;
}
