// Helpers every probe file of the test game module shares: the word form
// of pointers and floats for the system-call convention, printing through
// the engine, and reading one command argument. Each takes the module's
// system-call entry, which every probe file is handed by testgame.cpp.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// A file's printing through the engine: each probe file binds one to the
// system-call entry it keeps and to the longest line it prints,
//   constexpr tg_print_t Print{&sys, 1024};
// and calls it as printf: Print("tg ... %i\n", n). One call prints one
// formatted text of at most size - 1 characters (size at most 8192); a
// longer one is cut there.
struct tg_print_t {
  const tg_syscall_t *sys;
  int size;
  void operator()(const char *format, ...) const __attribute__((format(printf, 2, 3)));
};

inline void tg_print_t::operator()(const char *format, ...) const {
  char text[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(text, size < static_cast<int>(sizeof(text)) ? size : sizeof(text), format, args);
  va_end(args);
  (*sys)(GAMETRAP_PRINT, TG_Word(text));
}

// Argument n as text in b (size bytes), "" when missing.
inline const char *TG_Arg(tg_syscall_t sys, int n, char *b, int size) {
  b[0] = 0;
  if (n < sys(GAMETRAP_ARGC)) sys(GAMETRAP_ARGV, n, TG_Word(b), size);
  return b;
}

// Argument n as a number (atof, at most 63 characters read), 0 when missing.
inline float TG_ArgFloat(tg_syscall_t sys, int n) {
  char b[64];
  return static_cast<float>(atof(TG_Arg(sys, n, b, static_cast<int>(sizeof(b)))));
}
