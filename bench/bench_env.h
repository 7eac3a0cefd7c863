// What the benchmark programs share beyond the engine bring-up of the tests
// (tests/test_env.h: TestEnv_Init, TestEnv_InitHunk).
#pragma once

#include <string>

// Generates the benchmark map (bench/make_bench_map.py) in a temporary
// folder and returns the file's bytes; ends the program when the generator
// fails.
std::string BenchEnv_BenchMap();

// The command-line settings every benchmark server starts with: sockets on
// the loopback address only and all five master servers emptied, so that
// nothing a benchmark starts looks a name up or sends off the machine.
std::string BenchEnv_LocalOnlyArgs();
