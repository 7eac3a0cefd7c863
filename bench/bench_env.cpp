#include "bench_env.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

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
  ss << in.rdbuf();
  (void)!system(("rm -rf '" + std::string(dir) + "'").c_str());
  return ss.str();
}

std::string BenchEnv_LocalOnlyArgs() {
  std::string args = " +set net_ip 127.0.0.1";
  for (int i = 1; i <= 5; i++) args += " +set sv_master" + std::to_string(i) + " \"\"";
  return args + " ";
}
