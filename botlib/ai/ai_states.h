// What the AI parts share about their per-bot states and record tables:
// the look-up of a state by its handle, and the record counts read from
// library variables.
#pragma once

#include "botlib/lib_services.h"

// The state a handle names in a table indexed 1..max (slot 0 unused), or
// none with a fatal message: "<what> handle N out of range" outside 1..max,
// "invalid <what> N" for an empty slot.
template <typename T>
T *StateFromHandle(T *const *table, int max, int handle, const char *what) {
  if (handle <= 0 || handle > max) {
    botimport.Print(PRINTTYPE_FATAL, "%s handle %d out of range\n", what, handle);
    return nullptr;
  }
  if (!table[handle]) {
    botimport.Print(PRINTTYPE_FATAL, "invalid %s %d\n", what, handle);
    return nullptr;
  }
  return table[handle];
}

// A record count from a library variable: a negative one is reset to
// `reset` (the variable too), a larger one than the limit held at the
// limit, each with a message.
int RecordCount(const char *name, const char *defaultValue, int reset, int limit);
