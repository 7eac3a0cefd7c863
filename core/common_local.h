// Engine-core state shared between the core's own files and its tests.
#pragma once

#include "core/core.h"

// Quick-run rule of Com_Error: the time of the previous error and the number
// of errors that followed their predecessor within 100 ms.
extern int com_lastErrorTime;
extern int com_errorCount;

// Handle of the open console log (0 when closed).
extern int com_logfileHandle;
