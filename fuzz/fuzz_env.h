// What the fuzz targets share: the engine bring-up of the unit tests
// (tests/test_env.h), a scratch game folder served by the file system,
// running a call with the engine's printing thrown away, and the rule for
// dropping errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "test_env.h"

// A fresh scratch tree (removed at exit): <root>/base/ovmain with a
// default.cfg, and <root>/home. Returns the root; made once.
const std::string &FuzzEnv_MakeTree();

// Engine core, hunk of megs MiB and the file system over the scratch tree. Runs once; later calls return at once.
void FuzzEnv_Start(int megs = 64);

// <scratch>/base/ovmain, the folder the file system reads game paths from.
const std::string &FuzzEnv_GameDir();

// Writes bytes to a game path below FuzzEnv_GameDir (folders created).
void FuzzEnv_WriteGameFile(const char *qpath, const uint8_t *data, size_t size);

// Runs fn with Com_Printf going nowhere; returns whether it raised a
// dropping error (unwound to here). fn must hold no objects with
// destructors across the error.
void FuzzEnv_BeginQuiet();
void FuzzEnv_EndQuiet();
template <class F>
bool FuzzEnv_Quietly(F &&fn) {
  FuzzEnv_BeginQuiet();
  const bool dropped = TestEnv_Drops(fn);
  FuzzEnv_EndQuiet();
  return dropped;
}

// For inputs that must never drop the engine: prints the error and aborts,
// which the fuzzer reports as a finding.
void FuzzEnv_NoDrop(bool dropped, const char *what);

// Runs a generator command line once at start-up; ends the process when it
// fails.
void FuzzEnv_Run(const std::string &command);
