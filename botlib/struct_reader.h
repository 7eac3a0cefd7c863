// The structure reader: fills a record from a bracketed list of named
// fields in a bot data file, driven by a table that describes the record.
#pragma once

#include <cstdio>

#include "botlib/precompiler.h"

constexpr int MAX_STRINGFIELD = 80;

constexpr int FIELD_CHAR = 1;
constexpr int FIELD_INT = 2;
constexpr int FIELD_FLOAT = 3;
constexpr int FIELD_STRING = 4;
constexpr int FIELD_STRUCT = 6;
constexpr int FIELD_ARRAY = 0x100;
constexpr int FIELD_BOUNDED = 0x200;
constexpr int FIELD_UNSIGNED = 0x400;
constexpr int FT_TYPE = 0xff;

struct struct_desc_t;

struct struct_field_desc_t {
  const char *name;  // none ends the table
  int offset;
  int type;
  int maxarray;
  float floatmin;
  float floatmax;
  struct_desc_t *substruct;
};

struct struct_desc_t {
  int size;
  struct_field_desc_t *fields;
};

// 1 when the record's closing "}" was read; 0 after an error, with the
// record possibly filled in part. Fields the file does not name keep their
// values.
int ReadStructure(pc_source_t *source, struct_desc_t *def, char *structure);
int ReadNumber(pc_source_t *source, struct_field_desc_t *fd, void *p);
int ReadChar(pc_source_t *source, struct_field_desc_t *fd, void *p);
int ReadString(pc_source_t *source, struct_field_desc_t *fd, void *p);
struct_field_desc_t *FindField(struct_field_desc_t *defs, const char *name);

// Writes a record in the same syntax; 0 as soon as a write fails.
int WriteStructure(FILE *fp, struct_desc_t *def, char *structure);
