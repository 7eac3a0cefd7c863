/*
 * Prepares what the benchmarks run against: map bytes made by an external generator, or a server
 * running inside the benchmark's own process. Each gets a fresh temporary folder that shell
 * commands fill. The server's start and end calls share the folder path and the print redirect
 * through file-level state, so they belong in pairs, one server at a time.
 */
#include "bench_env.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "net/net.h"
#include "server/server_local.h"

std::string BenchEnv_BenchMap() {
  char dir[] = "/tmp/ovbenchXXXXXX";
  if (!mkdtemp(dir)) abort();
  const std::string path = std::string(dir) + "/bench.bsp";
  const std::string cmd = "python3 '" OV_SOURCE_DIR "/bench/make_bench_map.py' '" + path + "'";
  if (system(cmd.c_str()) != 0) {
    fprintf(stderr, "the map generator failed\n");
    exit(1);
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // The bytes must be in memory here, because the folder is removed before they are returned.
  ss << in.rdbuf();
  (void)!system(("rm -rf '" + std::string(dir) + "'").c_str());
  return ss.str();
}

std::string BenchEnv_LocalOnlyArgs() {
  std::string args = " +set net_ip 127.0.0.1";
  // For i = 1 this adds +set sv_master1 "", where the quotes keep the empty value as an argument
  // of its own.
  for (int i = 1; i <= 5; i++) args += " +set sv_master" + std::to_string(i) + " \"\"";
  // With the leading space, this one lets callers join the text between other settings without
  // separators.
  return args + " ";
}

void BenchEnv_Run(const std::string &command) {
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "failed: %s\n", command.c_str());
    exit(1);
  }
}

namespace {

// Static because the redirect stays on after BenchEnv_StartServer returns.
char discard[4096];
void Discard(char *) {}
std::string serverRoot;

}  // namespace

void BenchEnv_StartServer(const std::string &mapName,
                          const std::function<void(const std::string &mapPath, const std::string &scratch)> &writeMap,
                          const std::string &settings, bool network) {
  char dir[] = "/tmp/ovbenchsvXXXXXX";
  if (!mkdtemp(dir)) abort();
  serverRoot = dir;
  const std::string game = serverRoot + "/base/ovmain";
  BenchEnv_Run("mkdir -p '" + game + "/maps' '" + serverRoot + "/home'");
  BenchEnv_Run("echo '// benchmark server' > '" + game + "/default.cfg'");
  // Runs once the maps folder exists and before the engine starts.
  writeMap(game + "/maps/" + mapName + ".bsp", serverRoot);
  BenchEnv_Run("cp '" OV_BINARY_DIR "/testgame/yagame.mp.i386.so' '" + game + "/'");

  // No archives (so not pure), nothing off the machine, no configuration
  // written back into the user's home.
  const std::string line = "+set fs_basepath " + serverRoot + "/base +set fs_homepath " + serverRoot +
                           "/home +set sv_pure 0" + BenchEnv_LocalOnlyArgs() + settings;
  // Com_Init gets a writable, zero-terminated copy, since the string is const.
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back(0);

  Com_BeginRedirect(discard, sizeof(discard), Discard);
  Com_Init(commandLine.data());
  if (network) NET_Init();
  Cbuf_AddText(("map " + mapName + "\n").c_str());
  // Runs the queued map command now, so that sv.state below tells its outcome.
  Cbuf_Execute();
  if (sv.state != SERVER_RUNNING) {
    Com_EndRedirect();
    fprintf(stderr, "the map did not start\n");
    exit(1);
  }
}

void BenchEnv_EndServerSetup() {
  Com_EndRedirect();
  // The server is not shut down here; only the folder recorded at its start goes.
  BenchEnv_Run("rm -rf '" + serverRoot + "'");
}
