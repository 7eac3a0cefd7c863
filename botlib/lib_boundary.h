// The library's top level: its state between set-up and shutdown, the
// checks of client and entity numbers, its clock, and the adapter that
// turns the game module's argument words into a typed call for export
// slots 0-134. Private to the library.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "botlib/botlib.h"

// Highest values the library variables "maxclients" and "maxentities" may
// take; they are also their defaults. The engine has no more client slots or
// entities than these.
constexpr int BOTLIB_MAX_CLIENTS = 128;
constexpr int BOTLIB_MAX_ENTITIES = 1024;

struct botlib_state_t {
  int setup;  // 1 between a successful set-up and the shutdown
  int maxentities;
  int maxclients;
  float time;  // never written
  // Used by the test hook only.
  int goalareanum;
  vector3_t goalorigin;
  int lastDirectMove;
};

extern botlib_state_t botlibglobals;
extern int botlibsetup;
extern int bot_developer;

// 1 when the number lies in [0, maxclients - 1] (or [0, maxentities - 1]);
// otherwise an error print naming the caller, and 0.
int ValidClientNumber(int num, const char *caller);
int ValidEntityNumber(int num, const char *caller);
// 1 when the library is set up; otherwise an error print naming the caller,
// and 0.
int BotLibSetup(const char *caller);

// Processor time the process has used, in milliseconds.
int Sys_MilliSeconds();

// The top-level entry points, slots 135-138 and 146-148.
int Export_BotLibSetup(int singlePlayer);
int Export_BotLibShutdown();
int Export_BotLibVarSet(const char *name, const char *value);
int Export_BotLibVarGet(const char *name, char *buffer, int size);
int Export_BotLibStartFrame(float time);
int Export_BotLibLoadMap(const char *mapname);
int Export_BotLibUpdateEntity(int ent, void *state);

// ---------------------------------------------------------------------------
// Argument words to typed calls
// ---------------------------------------------------------------------------
// The game module's traps hand slots 0-134 their argument words in order:
// an integer as itself, an address as its value, a float as its bit
// pattern. WordEntry<F> is the slot entry of the function F: it reads one
// word per parameter of F and returns F's result as a word (a float as its
// bit pattern, nothing as 0).
template <typename T>
T BotWordArgument(int word) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(static_cast<intptr_t>(word));
  } else if constexpr (std::is_same_v<T, float>) {
    float f;
    memcpy(&f, &word, sizeof(f));
    return f;
  } else {
    static_assert(std::is_integral_v<T>, "an argument word is an integer, an address or a float");
    return static_cast<T>(word);
  }
}

template <auto F>
struct bot_word_call;

template <typename R, typename... A, R (*F)(A...)>
struct bot_word_call<F> {
  template <size_t... I>
  static int Invoke([[maybe_unused]] const int *words, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
      F(BotWordArgument<A>(words[I])...);
      return 0;
    } else if constexpr (std::is_same_v<R, float>) {
      const float f = F(BotWordArgument<A>(words[I])...);
      int word;
      memcpy(&word, &f, sizeof(word));
      return word;
    } else {
      static_assert(std::is_integral_v<R>, "a slot returns nothing, an integer or a float");
      return static_cast<int>(F(BotWordArgument<A>(words[I])...));
    }
  }
  static int Call(const int *words) { return Invoke(words, std::index_sequence_for<A...>()); }
};

template <auto F>
inline constexpr botlib_forward_t WordEntry = &bot_word_call<F>::Call;
