// The structure reader: the input is a script read through the precompiler
// (file "fuzz.c" of fuzz_botlib_env.cpp, so that it may include the fixed
// scripts); records of a fixed description with every field kind are read
// from it one after another until one fails or the script ends. Each record
// sits between guard bytes that must stay untouched, and every record read
// is written out again.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "botlib/struct_reader.h"
#include "fuzz_botlib_env.h"

namespace {

struct sub_t {
  int count;
  float weight;
  char name[MAX_STRINGFIELD];
};

struct record_t {
  char letter;
  char flags;
  int number;
  int bounded;
  unsigned int unsignedNumber;
  float value;
  float fraction;
  char name[MAX_STRINGFIELD];
  int numbers[4];
  float values[3];
  char letters[5];
  char names[2][MAX_STRINGFIELD];
  sub_t sub;
  sub_t subs[3];
};

struct_field_desc_t subFields[] = {
    {"count", offsetof(sub_t, count), FIELD_INT, 0, 0, 0, nullptr},
    {"weight", offsetof(sub_t, weight), FIELD_FLOAT | FIELD_BOUNDED, 0, -1, 1, nullptr},
    {"name", offsetof(sub_t, name), FIELD_STRING, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
struct_desc_t subDesc = {sizeof(sub_t), subFields};

struct_field_desc_t recordFields[] = {
    {"letter", offsetof(record_t, letter), FIELD_CHAR, 0, 0, 0, nullptr},
    {"flags", offsetof(record_t, flags), FIELD_CHAR | FIELD_UNSIGNED, 0, 0, 0, nullptr},
    {"number", offsetof(record_t, number), FIELD_INT, 0, 0, 0, nullptr},
    {"bounded", offsetof(record_t, bounded), FIELD_INT | FIELD_BOUNDED, 0, -100, 100.5f, nullptr},
    {"unsigned", offsetof(record_t, unsignedNumber), FIELD_INT | FIELD_UNSIGNED, 0, 0, 0, nullptr},
    {"value", offsetof(record_t, value), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"fraction", offsetof(record_t, fraction), FIELD_FLOAT | FIELD_BOUNDED, 0, 0, 1, nullptr},
    {"name", offsetof(record_t, name), FIELD_STRING, 0, 0, 0, nullptr},
    {"numbers", offsetof(record_t, numbers), FIELD_INT | FIELD_ARRAY, 4, 0, 0, nullptr},
    {"values", offsetof(record_t, values), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"letters", offsetof(record_t, letters), FIELD_CHAR | FIELD_ARRAY, 5, 0, 0, nullptr},
    {"names", offsetof(record_t, names), FIELD_STRING | FIELD_ARRAY, 2, 0, 0, nullptr},
    {"sub", offsetof(record_t, sub), FIELD_STRUCT, 0, 0, 0, &subDesc},
    {"subs", offsetof(record_t, subs), FIELD_STRUCT | FIELD_ARRAY, 3, 0, 0, &subDesc},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
struct_desc_t recordDesc = {sizeof(record_t), recordFields};

constexpr size_t kGuard = 64;
struct guarded_t {
  unsigned char before[kGuard];
  record_t record;
  unsigned char after[kGuard];
};

void CheckGuard(const unsigned char *guard) {
  for (size_t i = 0; i < kGuard; i++) {
    if (guard[i] != 0xa5) {
      fprintf(stderr, "the structure reader wrote outside the record\n");
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return -1;
  BotFuzz_Start(data, size);
  static FILE *sink = fopen("/dev/null", "w");
  if (pc_source_t *source = LoadSourceFile("fuzz.c")) {
    guarded_t g;
    memset(&g, 0xa5, sizeof(g));
    // A record starts at its "{"; names before it are skipped the way the
    // data files name their records.
    while (PC_SkipUntilString(source, "{")) {
      PC_UnreadLastToken(source);
      memset(&g.record, 0, sizeof(g.record));
      const int ok = ReadStructure(source, &recordDesc, reinterpret_cast<char *>(&g.record));
      CheckGuard(g.before);
      CheckGuard(g.after);
      if (!ok) break;
      if (!WriteStructure(sink, &recordDesc, reinterpret_cast<char *>(&g.record))) abort();
    }
    FreeSource(source);
  }
  BotFuzz_Finish();
  return 0;
}
