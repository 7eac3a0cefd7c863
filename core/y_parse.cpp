// The script parser: reads configuration-style text token by token in place,
// with comments, quoted tokens and a line counter for messages.
#include <cstdlib>
#include <cstring>

#include "core/y_shared.h"

namespace {

// One parse session at a time: the token, the session name, the line
// counter, and the cursor and line counter before the last token.
char com_token[MAX_TOKEN_CHARS];
char com_parsename[MAX_TOKEN_CHARS];
int com_lines;
const char *backup_text;
int backup_lines;

// White space is every byte up to 0x20 read as a signed character, so bytes
// 0x80 to 0xFF count as white space too.
inline bool IsSpace(char c) { return c != 0 && static_cast<signed char>(c) <= ' '; }
inline bool IsWordChar(char c) { return static_cast<signed char>(c) > ' '; }

}  // namespace

void COM_BeginParseSession(const char *name) {
  com_lines = 0;
  Y_strncpyz(com_parsename, name, sizeof(com_parsename));
}

void COM_BackupParseSession(const char **data_p) {
  backup_text = *data_p;
  backup_lines = com_lines;
}

void COM_RestoreParseSession(const char **data_p) {
  *data_p = backup_text;
  com_lines = backup_lines;
}

void COM_SetCurrentParseLine(int line) { com_lines = line; }

int COM_GetCurrentParseLine() { return com_lines; }

char *COM_Parse(const char **data_p) { return COM_ParseExt(data_p, true); }

void COM_ParseError(const char *format, ...) {
  static char message[4096];
  va_list args;
  va_start(args, format);
  Y_vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  Com_Printf("ERROR: %s, line %d: %s\n", com_parsename, com_lines, message);
}

void COM_ParseWarning(const char *format, ...) {
  static char message[4096];
  va_list args;
  va_start(args, format);
  Y_vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  Com_Printf("WARNING: %s, line %d: %s\n", com_parsename, com_lines, message);
}

char *COM_ParseExt(const char **data_p, bool allowLineBreaks) {
  com_token[0] = 0;
  if (!data_p || !*data_p) return com_token;

  COM_BackupParseSession(data_p);

  const char *data = *data_p;
  bool crossedLineBreak = false;
  for (;;) {
    while (IsSpace(*data)) {
      if (*data == '\n') {
        com_lines++;
        crossedLineBreak = true;
      }
      data++;
    }
    if (!*data) {  // end of data
      *data_p = nullptr;
      return com_token;
    }
    if (crossedLineBreak && !allowLineBreaks) {
      *data_p = data;
      return com_token;
    }
    if (data[0] == '/' && data[1] == '/') {
      while (*data && *data != '\n') data++;
      continue;
    }
    if (data[0] == '/' && data[1] == '*') {
      // Line breaks inside a block comment are not counted.
      data += 2;
      while (*data && !(data[0] == '*' && data[1] == '/')) data++;
      if (*data) data += 2;
      continue;
    }
    break;
  }

  int length = 0;
  auto store = [&length](char c) {
    if (length < MAX_TOKEN_CHARS - 1) com_token[length++] = c;
  };

  if (*data == '"') {
    // Quoted token. An escaped quote opens an inner section in which plain
    // quotes are ordinary; the next escaped quote closes it. Characters past
    // the token area are read and dropped.
    data++;
    for (;;) {
      const char c = *data;
      if (!c) break;  // the text ended inside the token: the cursor stays at its end
      if (c == '"') {
        data++;
        break;
      }
      if (c == '\\' && data[1] == '"') {
        store('"');
        data += 2;
        bool closed = false;
        while (*data) {
          if (data[0] == '\\' && data[1] == '"') {
            store('"');
            data += 2;
            closed = true;
            break;
          }
          store(*data);
          data++;
        }
        if (!closed || !*data) break;
        if (*data == '"') {
          data++;
          break;
        }
        store(*data);
        data++;
        continue;
      }
      store(c);
      data++;
    }
    com_token[length] = 0;
    *data_p = data;
    return com_token;
  }

  // A word: everything up to the next white space or the end of the text.
  // A word too long for the token area gives an empty token.
  int wordLength = 0;
  while (IsWordChar(*data)) {
    if (wordLength < MAX_TOKEN_CHARS - 1) com_token[wordLength] = *data;
    wordLength++;
    data++;
  }
  com_token[wordLength < MAX_TOKEN_CHARS ? wordLength : 0] = 0;
  *data_p = data;
  return com_token;
}

void COM_MatchToken(const char **buf_p, const char *match) {
  const char *token = COM_Parse(buf_p);
  if (strcmp(token, match) != 0) Com_Error(ERROR_DROP, "MatchToken: %s != %s", token, match);
}

void SkipBracedSection_Depth(const char **program, int depth) {
  do {
    const char *token = COM_ParseExt(program, true);
    if (token[0] && !token[1]) {
      if (token[0] == '{') {
        depth++;
      } else if (token[0] == '}') {
        depth--;
      }
    }
  } while (depth && *program);
}

void SkipBracedSection(const char **program) { SkipBracedSection_Depth(program, 0); }

void SkipRestOfLine(const char **data) {
  const char *p = *data;
  if (!p) return;
  while (*p) {
    if (*p++ == '\n') {
      com_lines++;
      break;
    }
  }
  *data = p;
}

void Parse1DMatrix(const char **buf_p, int x, float *m) {
  COM_MatchToken(buf_p, "(");
  for (int i = 0; i < x; i++) {
    const char *token = COM_Parse(buf_p);
    m[i] = static_cast<float>(strtod(token, nullptr));
  }
  COM_MatchToken(buf_p, ")");
}

void Parse2DMatrix(const char **buf_p, int y, int x, float *m) {
  COM_MatchToken(buf_p, "(");
  for (int i = 0; i < y; i++) Parse1DMatrix(buf_p, x, m + i * x);
  COM_MatchToken(buf_p, ")");
}

void Parse3DMatrix(const char **buf_p, int z, int y, int x, float *m) {
  COM_MatchToken(buf_p, "(");
  for (int i = 0; i < z; i++) Parse2DMatrix(buf_p, y, x, m + i * x * y);
  COM_MatchToken(buf_p, ")");
}

// Removes comments in place: "//" up to the line break (which stays) and
// block comments, the closing "*/" searched from behind the opening "/*".
int COM_Compress(char *data_p) {
  if (!data_p) return 0;
  const char *in = data_p;
  char *out = data_p;
  while (*in) {
    if (in[0] == '/' && in[1] == '/') {
      while (*in && *in != '\n') in++;
    } else if (in[0] == '/' && in[1] == '*') {
      in += 2;
      while (*in && !(in[0] == '*' && in[1] == '/')) in++;
      if (*in) in += 2;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
  return static_cast<int>(out - data_p);
}

int Com_ParseInfos(const char *buf, int max, char infos[][INFO_STRING_MAX]) {
  int count = 0;
  for (;;) {
    const char *token = COM_Parse(&buf);
    if (!token[0]) break;
    if (strcmp(token, "{") != 0) {
      Com_Printf("Missing { in info file\n");
      break;
    }
    if (count == max) {
      Com_Printf("Max infos exceeded\n");
      break;
    }
    infos[count][0] = 0;
    for (;;) {
      token = COM_ParseExt(&buf, true);
      if (!token[0]) {
        Com_Printf("Unexpected end of info file\n");
        break;
      }
      if (!strcmp(token, "}")) break;
      char key[MAX_TOKEN_CHARS];
      Y_strncpyz(key, token, sizeof(key));
      token = COM_ParseExt(&buf, false);
      if (!token[0]) token = "<NULL>";
      Info_SetValueForKey(infos[count], key, token);
    }
    count++;
  }
  return count;
}
