// Bytecode modules: the same program (tools/vmasm/examples/workload.asm)
// run by the interpreter and as translated x86 code.
//
// Figures are the time of one call into the module: fib(24) by recursion
// (about 75000 calls), a sieve of the primes below 65536 (loops and byte
// stores), and 100000 rounds of an integer mixing step with one call and
// some float work each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_env.h"
#include "core/core.h"
#include "files/files.h"
#include "modules/modules.h"

namespace {

int BenchSystemCall(int *) { return 0; }

// Loads the workload twice, once in each mode (two names, two slots).
vm_t *Module(vm_mode_t mode) {
  static vm_t *modules[2];
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    TestEnv_InitHunk(16);
    VM_Init();

    char dir[] = "/tmp/vmbenchXXXXXX";
    if (!mkdtemp(dir)) abort();
    const std::string base = std::string(dir) + "/base";
    std::filesystem::create_directories(base + "/ovmain/vm");
    std::ofstream(base + "/ovmain/default.cfg") << "// defaults\n";
    const std::string cmd = "python3 '" OV_SOURCE_DIR "/tools/vmasm/vmasm.py' -d '" + base +
                            "/ovmain/vm' '" OV_SOURCE_DIR "/tools/vmasm/examples/workload.asm'";
    if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "the assembler failed\n");
      exit(1);
    }
    std::filesystem::copy_file(base + "/ovmain/vm/workload.yvm", base + "/ovmain/vm/workload_x86.yvm");
    Cvar_Set2("fs_basepath", base.c_str(), true);
    Cvar_Set2("fs_homepath", base.c_str(), true);
    FS_InitFilesystem();
    modules[0] = VM_Create("workload", BenchSystemCall, VM_MODE_INTERPRETED);
    modules[1] = VM_Create("workload_x86", BenchSystemCall, VM_MODE_COMPILED);
    std::filesystem::remove_all(dir);
    if (!modules[0] || !modules[1]) {
      fprintf(stderr, "the workload did not load\n");
      exit(1);
    }
  }
  return modules[mode == VM_MODE_INTERPRETED ? 0 : 1];
}

void BM_Workload(benchmark::State &state, vm_mode_t mode, int call, int n) {
  vm_t *vm = Module(mode);
  for (auto _ : state) benchmark::DoNotOptimize(VM_Call(vm, call, n));
}

BENCHMARK_CAPTURE(BM_Workload, fib24_interpreted, VM_MODE_INTERPRETED, 0, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Workload, fib24_translated, VM_MODE_COMPILED, 0, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Workload, sieve65536_interpreted, VM_MODE_INTERPRETED, 1, 65536)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Workload, sieve65536_translated, VM_MODE_COMPILED, 1, 65536)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Workload, mix100000_interpreted, VM_MODE_INTERPRETED, 2, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Workload, mix100000_translated, VM_MODE_COMPILED, 2, 100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
