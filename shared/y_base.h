// The base of every shared header: the byte type, the printf-format and
// no-return attributes, and the limits several sides of the program agree
// on. Includes nothing but the standard library, so that the bot library
// and a separately built game module can include it.
#pragma once

#include <cstddef>
#include <cstdint>

typedef unsigned char byte;

// ---------------------------------------------------------------------------
// Limits shared by several subsystems
// ---------------------------------------------------------------------------
constexpr int MAX_STRING_CHARS = 1024;     // terminator included
constexpr int MAX_STRING_TOKENS = 256;     // arguments of one command line
constexpr int MAX_TOKEN_CHARS = 1024;      // one parser token, terminator included
constexpr int INFO_STRING_MAX = 1024;      // terminator included
constexpr int BIG_INFO_STRING = 8192;      // terminator included
constexpr int MAX_MESSAGE_LENGTH = 32768;
constexpr int MAX_PACKET_LENGTH = 1400;
constexpr int FRAGMENT_LENGTH = 1300;
constexpr int MAX_GAME_PATH = 64;
constexpr int MAX_OS_PATH = 256;
constexpr int MAX_CVAR_VALUE_STRING = 256;
constexpr int MAX_ENTITIES = 1024;

#ifndef Y_PRINTF
#define Y_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#endif
#define Y_NORETURN [[noreturn]]

// ---------------------------------------------------------------------------
// Internal contracts
// ---------------------------------------------------------------------------
// Y_ASSERT(condition) states a contract between parts of our own code: a bit
// width, an index into a table or ring, a nesting that must be balanced.
// Builds that define OV_ASSERTS (the asan and fuzz presets) check it and end
// the process at once with the condition, file and line, so that a fault is
// seen where it happens; other builds compile it out without evaluating the
// condition. Outside input never reaches an assertion: it is checked and
// refused with a message.
#ifdef OV_ASSERTS
#include <cstdio>
#include <cstdlib>
Y_NORETURN inline void Y_AssertFailed(const char *condition, const char *file, int line) {
  fprintf(stderr, "assertion failed: %s (%s:%d)\n", condition, file, line);
  fflush(stderr);
  abort();
}
#define Y_ASSERT(condition) ((condition) ? (void)0 : Y_AssertFailed(#condition, __FILE__, __LINE__))
#else
#define Y_ASSERT(condition) ((void)sizeof(!(condition)))
#endif
