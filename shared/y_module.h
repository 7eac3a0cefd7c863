// The records and constants a game module passes through its system calls
// besides the entity and player records: file open modes, the module's copy
// of a cvar, when a queued command runs, and the real-time record.
#pragma once

#include "shared/y_base.h"

// How a file is opened (file-system open by mode).
enum fs_mode_t { FS_MODE_READ = 0, FS_MODE_WRITE = 1, FS_MODE_APPEND = 2, FS_MODE_APPEND_FLUSH = 3 };

// When text added to the command buffer runs.
enum exec_when_t { EXEC_WHEN_NOW = 0, EXEC_WHEN_INSERT = 1, EXEC_WHEN_APPEND = 2 };

// A game module's cached copy of a cvar; lives in the module's memory.
struct module_cvar_t {
  int handle;
  int change_count;
  float value;
  int integer;
  char text[MAX_CVAR_VALUE_STRING];
};
static_assert(sizeof(module_cvar_t) == 272, "module_cvar_t is shared with game modules");

// The calendar time as the host reports it.
struct real_time_t {
  int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};
static_assert(sizeof(real_time_t) == 36, "real_time_t layout");
