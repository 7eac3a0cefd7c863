// The engine's printing and error entry points. The engine implements them
// (core/common.cpp); the bot library may call them where its own rules print
// or fail, and the shared string functions use them for their checks.
#pragma once

#include <cstdarg>

#include "shared/y_base.h"

// ---------------------------------------------------------------------------
// Errors and printing
// ---------------------------------------------------------------------------
enum error_level_t {
  ERROR_FATAL = 0,
  ERROR_FATAL_KEEP_PROFILE = 1,
  ERROR_DROP = 2,
  ERROR_DROP_SILENT = 3,
  ERROR_DROP_UNRECORDED = 4,
};

Y_NORETURN void Com_Error(int level, const char *format, ...) Y_PRINTF(2, 3);
int Com_Printf(const char *format, ...) Y_PRINTF(1, 2);
int Com_VPrintf(const char *format, va_list args);
void Com_DPrintf(const char *format, ...) Y_PRINTF(1, 2);
