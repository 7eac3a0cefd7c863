// Brings the engine core up inside a benchmark program.
#pragma once

// The small and main zones, cvars, the command buffer and the built-in
// commands; safe to call more than once.
void BenchEnv_Core();

// BenchEnv_Core, then a hunk of the given size under the dedicated-server
// rules.
void BenchEnv_Hunk(int megs);
