// The collision model of a map.
#pragma once

// Per-frame counters printed by com_showtrace.
extern int c_traces, c_brush_traces, c_patch_traces, c_pointcontents;
