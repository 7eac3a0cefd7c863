// What the benchmark programs share beyond the engine bring-up of the tests
// (tests/test_env.h: TestEnv_Init, TestEnv_InitHunk).
#pragma once

#include <functional>
#include <string>

// Generates the benchmark map (bench/make_bench_map.py) in a temporary
// folder and returns the file's bytes; ends the program when the generator
// fails.
std::string BenchEnv_BenchMap();

// The command-line settings every benchmark server starts with: sockets on
// the loopback address only and all five master servers emptied, so that
// nothing a benchmark starts looks a name up or sends off the machine.
std::string BenchEnv_LocalOnlyArgs();

// Runs a shell command; ends the program when it fails.
void BenchEnv_Run(const std::string &command);

// Brings the server up in this process: a temporary base folder with a
// "default.cfg", the test game module and the map that writeMap writes to
// the path it is given ("<base>/maps/<mapName>.bsp"; the second argument is
// a scratch folder), the engine started with no archives (not pure), the
// local-only settings (BenchEnv_LocalOnlyArgs) and its home in that folder, then the settings given, the
// network opened when asked, and "map <mapName>". Ends the program when the
// map does not run. Printing is captured and discarded until
// BenchEnv_EndServerSetup, which also removes the folder; the caller spawns
// its entities and clients in between.
void BenchEnv_StartServer(const std::string &mapName,
                          const std::function<void(const std::string &mapPath, const std::string &scratch)> &writeMap,
                          const std::string &settings, bool network);
void BenchEnv_EndServerSetup();
