// Engine-core state shared between the core's own files and its tests.
#pragma once

#include "core/core.h"

// The engine core's own state between calls, in one record (common.cpp);
// Com_ResetState returns it to its start.
struct common_state_t {
  // Quick-run rule of Com_Error: the time of the previous error and the
  // number of errors that followed their predecessor within 100 ms.
  int lastErrorTime;
  int errorCount;
  // Handle of the open console log (0 when closed), a log open in progress,
  // and a log that cannot be opened for want of a home folder: that cannot
  // change while the process runs, so it is not tried (and the refusal not
  // printed) again after every line.
  int logfileHandle;
  bool logfileOpening;
  bool logfileWithoutHome;
  // The command line split into console lines.
  char *consoleLines[MAX_CONSOLE_LINES];
  int numConsoleLines;
  // The frame loop's clock and the idle watchdog.
  int lastTime;
  int watchdogTime;
  bool watchWarn;
  // Capture of printed text (Com_BeginRedirect).
  char *rd_buffer;
  int rd_buffersize;
  void (*rd_flush)(char *buffer);
};
extern common_state_t com;

// Closes the console log and returns the record to its start (for the tests).
void Com_ResetState();
