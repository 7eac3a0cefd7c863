// Helpers for unit tests that run engine code in-process.
#pragma once

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "core/common_local.h"
#include "core/core.h"

// Brings up the parts of the engine core that most code needs: the small
// zone, cvars, the command buffer, the main zone and the built-in commands.
// Safe to call more than once.
void TestEnv_Init();

// Creates the hunk (com_hunkMegs MiB, dedicated server rules); calls
// TestEnv_Init first.
void TestEnv_InitHunk(int megs = 4);

// Runs fn and reports whether it raised a dropping error, which unwinds to
// here. fn must not hold objects with destructors across the error.
template <class F>
bool TestEnv_Drops(F &&fn) {
  jmp_buf saved;
  memcpy(saved, abortframe, sizeof(saved));
  bool wasArmed = com_abortframeArmed;
  com_abortframeArmed = true;
  com.errorCount = 0;  // keep the quick-run rule out of unrelated tests
  volatile bool dropped = false;
  if (setjmp(abortframe) == 0) {
    fn();
  } else {
    dropped = true;
  }
  memcpy(abortframe, saved, sizeof(saved));
  com_abortframeArmed = wasArmed;
  com.errorCount = 0;
  return dropped;
}

// Runs fn with Com_Printf captured and returns everything it printed.
std::string TestEnv_Capture(void (*fn)(void *), void *arg);

template <class F>
std::string TestEnv_Capture(F &&fn) {
  return TestEnv_Capture([](void *p) { (*static_cast<F *>(p))(); }, &fn);
}

// Every datagram waiting on the client side of the loopback, without the
// connectionless marker.
std::vector<std::string> TestEnv_LoopPackets();
