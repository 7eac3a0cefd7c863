// Helpers every probe file of the test game module shares: the word form
// of pointers and floats for the system-call convention, printing through
// the engine, and reading one command argument. Each takes the module's
// system-call entry, which every probe file is handed by testgame.cpp.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "server/game_api.h"

using tg_syscall_t = int (*)(int, ...);

inline int TG_Word(const void *p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

inline int TG_Bits(float f) {
  int w;
  memcpy(&w, &f, sizeof(w));
  return w;
}

inline float TG_FromBits(int w) {
  float f;
  memcpy(&f, &w, sizeof(f));
  return f;
}

// Prints one formatted text of at most size - 1 characters (size at most
// 8192); a longer one is cut there.
inline void TG_VPrint(tg_syscall_t sys, int size, const char *format, va_list args) {
  char text[8192];
  vsnprintf(text, size < static_cast<int>(sizeof(text)) ? size : sizeof(text), format, args);
  sys(GAMETRAP_PRINT, TG_Word(text));
}

// Argument n as text in b (size bytes), "" when missing.
inline const char *TG_Arg(tg_syscall_t sys, int n, char *b, int size) {
  b[0] = 0;
  if (n < sys(GAMETRAP_ARGC)) sys(GAMETRAP_ARGV, n, TG_Word(b), size);
  return b;
}
