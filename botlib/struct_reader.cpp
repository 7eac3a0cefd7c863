// The structure reader and its writer counterpart.
#include "botlib/struct_reader.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "shared/y_string.h"

// Turns bracketed text into a binary record and back, guided by a table of field names, offsets
// and types. ReadStructure looks up each name with FindField, then hands the address inside the
// record to ReadChar, ReadNumber or ReadString, or calls itself for a nested record. Those readers
// store one value and leave it to ReadStructure to step the address on. WriteStructure walks the
// same table in table order, so both directions depend on the same offsets and element sizes. A
// failure returns 0 at once through every level, and nothing already stored or written is undone.
struct_field_desc_t *FindField(struct_field_desc_t *defs, const char *name) {
  for (int i = 0; defs[i].name; i++) {
    if (!strcmp(defs[i].name, name)) return &defs[i];
  }
  return nullptr;
}

// Reads one number with an optional minus sign, checks it against the field's limits and stores it
// in the field's own width. Nothing is stored when a check fails.
int ReadNumber(pc_source_t *source, struct_field_desc_t *fd, void *p) {
  script_token_t token;
  int negative = 0;
  if (!PC_ExpectAnyToken(source, &token)) return 0;
  if (token.type == TOKEN_PUNCTUATION) {
    // An unsigned field refuses punctuation before the sign is looked at, so even "-0" is an error
    // there.
    if (fd->type & FIELD_UNSIGNED) {
      SourceError(source, "expected unsigned value, found %s", token.string);
      return 0;
    }
    if (strcmp(token.string, "-")) {
      SourceError(source, "unexpected punctuation %s", token.string);
      return 0;
    }
    negative = 1;
    if (!PC_ExpectAnyToken(source, &token)) return 0;
  }
  // This also catches a second sign: in "- -5" the token after the first minus is punctuation
  // again.
  if (token.type != TOKEN_NUMBER) {
    SourceError(source, "expected number, found %s", token.string);
    return 0;
  }
  int type = fd->type & FT_TYPE;
  // A number written as a float is accepted by float fields only; an int field rejects "3.0"
  // although its value is whole.
  if (token.subtype & NUMBER_FLOAT) {
    if (type != FIELD_FLOAT) {
      SourceError(source, "unexpected float");
      return 0;
    }
    float floatval = static_cast<float>(token.floatvalue);
    if (negative) floatval = -floatval;
    if (fd->type & FIELD_BOUNDED) {
      if (floatval < fd->floatmin || floatval > fd->floatmax) {
        SourceError(source, "float out of range [%f, %f]", fd->floatmin, fd->floatmax);
        return 0;
      }
    }
    // The target is a byte address computed from a table offset, so the value is copied bytewise
    // rather than through a float pointer that would need alignment.
    memcpy(p, &floatval, sizeof(float));
    return 1;
  }
  // The magnitude is a 32-bit unsigned number; with the sign applied it is
  // held wide enough that no value wraps into the allowed range.
  int64_t intval = token.intvalue;
  if (negative) intval = -intval;
  if (type == FIELD_CHAR || type == FIELD_INT) {
    int64_t intmin, intmax;
    if (type == FIELD_CHAR) {
      intmin = (fd->type & FIELD_UNSIGNED) ? 0 : -128;
      intmax = (fd->type & FIELD_UNSIGNED) ? 255 : 127;
    } else {
      // An int field occupies a full int in the record but accepts only the 16-bit range, so 40000
      // needs FIELD_UNSIGNED.
      intmin = (fd->type & FIELD_UNSIGNED) ? 0 : -32768;
      intmax = (fd->type & FIELD_UNSIGNED) ? 65535 : 32767;
    }
    // Table bounds can only narrow the type's range. Their fractions are dropped toward zero: for
    // a signed char with bounds -200.5 and 99.9, lo is -200 and hi is 99, which leaves -128 to 99.
    if (fd->type & FIELD_BOUNDED) {
      int64_t lo = static_cast<int64_t>(truncf(fd->floatmin));
      int64_t hi = static_cast<int64_t>(truncf(fd->floatmax));
      if (lo > intmin) intmin = lo;
      if (hi < intmax) intmax = hi;
    }
    if (intval < intmin || intval > intmax) {
      SourceError(source, "value %lld out of range [%d, %d]", static_cast<long long>(intval),
                  static_cast<int>(intmin), static_cast<int>(intmax));
      return 0;
    }
    if (type == FIELD_CHAR) {
      *static_cast<char *>(p) = static_cast<char>(intval);
    } else {
      int value = static_cast<int>(intval);
      memcpy(p, &value, sizeof(int));
    }
    return 1;
  }
  // A float field also takes a whole number, so "5" is stored as 5.0 after the same bounds test.
  if (type == FIELD_FLOAT) {
    if (fd->type & FIELD_BOUNDED) {
      if (intval < fd->floatmin || intval > fd->floatmax) {
        SourceError(source, "value %lld out of range [%f, %f]", static_cast<long long>(intval), fd->floatmin,
                    fd->floatmax);
        return 0;
      }
    }
    float floatval = static_cast<float>(intval);
    memcpy(p, &floatval, sizeof(float));
    return 1;
  }
  return 1;
}

// Accepts either a quoted character or a number. The quoted form stores its first character
// directly, without consulting the field's bounds.
int ReadChar(pc_source_t *source, struct_field_desc_t *fd, void *p) {
  script_token_t token;
  if (!PC_ExpectAnyToken(source, &token)) return 0;
  if (token.type == TOKEN_LITERAL) {
    StripSingleQuotes(token.string);
    *static_cast<char *>(p) = token.string[0];
    return 1;
  }
  // The token goes back so that ReadNumber starts at the same place and can see a leading minus
  // itself.
  PC_UnreadLastToken(source);
  return ReadNumber(source, fd, p);
}

int ReadString(pc_source_t *source, struct_field_desc_t *, void *p) {
  script_token_t token;
  if (!PC_ExpectTokenType(source, TOKEN_STRING, 0, &token)) return 0;
  StripDoubleQuotes(token.string);
  // The copy is limited to the fixed slot size that ReadStructure steps by, so a long string
  // cannot run into the next array element.
  Y_strncpyz(static_cast<char *>(p), token.string, MAX_STRINGFIELD);
  return 1;
}

// Fields may come in any order, and a name given twice overwrites the earlier value. Recursion for
// nested records consumes their own closing brace, so this loop resumes right behind it.
int ReadStructure(pc_source_t *source, struct_desc_t *def, char *structure) {
  script_token_t token;
  if (!PC_ExpectTokenString(source, "{")) return 0;
  for (;;) {
    if (!PC_ExpectAnyToken(source, &token)) return 0;
    if (!strcmp(token.string, "}")) break;
    struct_field_desc_t *fd = FindField(def->fields, token.string);
    if (!fd) {
      SourceError(source, "unknown structure field %s", token.string);
      return 0;
    }
    int num = 1;
    if (fd->type & FIELD_ARRAY) {
      num = fd->maxarray;
      if (!PC_ExpectTokenString(source, "{")) return 0;
    }
    // From here p moves by one element's size per pass, which keeps array elements packed without
    // gaps.
    char *p = structure + fd->offset;
    while (num-- > 0) {
      if (fd->type & FIELD_ARRAY) {
        // Testing for the brace before each element permits an empty list "{}" and a comma before
        // the brace. With maxarray 4, "{1,2}" fills two elements and leaves the other two
        // untouched.
        if (PC_CheckTokenString(source, "}")) break;
      }
      switch (fd->type & FT_TYPE) {
        case FIELD_CHAR:
          if (!ReadChar(source, fd, p)) return 0;
          p++;
          break;
        case FIELD_INT:
          if (!ReadNumber(source, fd, p)) return 0;
          p += sizeof(int);
          break;
        case FIELD_FLOAT:
          if (!ReadNumber(source, fd, p)) return 0;
          p += sizeof(float);
          break;
        case FIELD_STRING:
          if (!ReadString(source, fd, p)) return 0;
          p += MAX_STRINGFIELD;
          break;
        case FIELD_STRUCT:
          // The table must supply the nested description, since it gives both the fields to read
          // and the size to step by.
          if (!fd->substruct) {
            SourceError(source, "BUG: no sub structure defined");
            return 0;
          }
          if (!ReadStructure(source, fd->substruct, p)) return 0;
          p += fd->substruct->size;
          break;
        default:
          break;
      }
      if (fd->type & FIELD_ARRAY) {
        if (!PC_ExpectAnyToken(source, &token)) return 0;
        if (!strcmp(token.string, "}")) break;
        if (strcmp(token.string, ",")) {
          SourceError(source, "expected a comma, found %s", token.string);
          return 0;
        }
      }
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
namespace {

int WriteIndent(FILE *fp, int indent) {
  while (indent-- > 0) {
    if (fprintf(fp, "\t") < 0) return 0;
  }
  return 1;
}

// "%f" without trailing zeros and then without a trailing point.
int WriteFloat(FILE *fp, float value) {
  // Even the largest float needs under 50 characters in this format, so the buffer holds any
  // value.
  char buf[128];
  snprintf(buf, sizeof(buf), "%f", value);
  int l = static_cast<int>(strlen(buf));
  while (l-- > 1) {
    if (buf[l] != '0' && buf[l] != '.') break;
    if (buf[l] == '.') {
      buf[l] = 0;
      break;
    }
    buf[l] = 0;
  }
  return fprintf(fp, "%s", buf) >= 0;
}

// Writes one record at the given depth. A nested record is passed the already raised indent, so
// its braces line up with the fields of its parent.
int WriteStructWithIndent(FILE *fp, struct_desc_t *def, char *structure, int indent) {
  if (!WriteIndent(fp, indent)) return 0;
  if (fprintf(fp, "{\r\n") < 0) return 0;
  indent++;
  for (int i = 0; def->fields[i].name; i++) {
    struct_field_desc_t *fd = &def->fields[i];
    if (!WriteIndent(fp, indent)) return 0;
    if (fprintf(fp, "%s\t", fd->name) < 0) return 0;
    char *p = structure + fd->offset;
    int num = 1;
    if (fd->type & FIELD_ARRAY) {
      // All maxarray elements are written, because the record does not hold how many of them the
      // reader filled.
      num = fd->maxarray;
      if (fprintf(fp, "{") < 0) return 0;
    }
    for (int j = 0; j < num; j++) {
      switch (fd->type & FT_TYPE) {
        case FIELD_CHAR:
          if (fprintf(fp, "%d", *p) < 0) return 0;
          p++;
          break;
        case FIELD_INT: {
          int value;
          memcpy(&value, p, sizeof(int));
          if (fprintf(fp, "%d", value) < 0) return 0;
          p += sizeof(int);
          break;
        }
        case FIELD_FLOAT: {
          float value;
          memcpy(&value, p, sizeof(float));
          if (!WriteFloat(fp, value)) return 0;
          p += sizeof(float);
          break;
        }
        case FIELD_STRING:
          if (fprintf(fp, "\"%s\"", p) < 0) return 0;
          p += MAX_STRINGFIELD;
          break;
        case FIELD_STRUCT:
          // The nested call ends its own line after the closing brace, so a following comma or
          // array brace starts a new line; the reader works on tokens and accepts that.
          if (!WriteStructWithIndent(fp, fd->substruct, p, indent)) return 0;
          p += fd->substruct->size;
          break;
        default:
          break;
      }
      if (fd->type & FIELD_ARRAY) {
        if (j < num - 1) {
          if (fprintf(fp, ",") < 0) return 0;
        } else {
          if (fprintf(fp, "}") < 0) return 0;
        }
      }
    }
    if (fprintf(fp, "\r\n") < 0) return 0;
  }
  indent--;
  if (!WriteIndent(fp, indent)) return 0;
  if (fprintf(fp, "}\r\n") < 0) return 0;
  return 1;
}

}  // namespace

int WriteStructure(FILE *fp, struct_desc_t *def, char *structure) {
  return WriteStructWithIndent(fp, def, structure, 0);
}
