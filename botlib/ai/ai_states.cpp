/*
 * Turns a library variable into a usable record count, writing a correction back only for a
 * negative value; one above the limit stays in the variable and is reported again at the next
 * read.
 */
#include "botlib/ai/ai_states.h"

#include <cstdio>

int RecordCount(const char *name, const char *defaultValue, int reset, int limit) {
  float value = LibVarValue(name, defaultValue);
  if (value < 0) {
    botimport.Print(PRINTTYPE_ERROR, "%s = %d\n", name, static_cast<int>(value));
    char text[16];
    snprintf(text, sizeof(text), "%d", reset);
    LibVarSet(name, text);
    return reset;
  }
  if (value > limit) {
    botimport.Print(PRINTTYPE_ERROR, "%s = %.0f, at most %d used\n", name, value, limit);
    return limit;
  }
  return static_cast<int>(value);
}
