// The script lexer. A script holds its whole text in memory; tokens are
// scanned in place, and the last token can be handed back once. Characters
// are compared as signed bytes, so every byte of 0x80 or above is white
// space. Every write into a token's text checks the MAX_TOKEN bound first.
#include "botlib/script_lexer.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "botlib/lib_services.h"
#include "shared/y_string.h"

namespace {

// Turns script text into typed tokens for the parsers above it. LoadScriptFile or LoadScriptMemory
// builds a reader through AllocScript, and PS_ReadToken then skips white space, picks a scanner
// from the first character and keeps a copy of the result in the reader. The Expect functions
// consume a token and report a mismatch, while the Check functions move the read position back on
// one so that the token is scanned again. Position, line counter, flags and punctuation chains
// belong to each reader; the base folder and the default punctuation rows are shared by all of
// them. Messages and file access go through botimport, which has to be filled in before loading.
char basefolder[64];

// The default punctuation table, longest texts first within a first
// character once the chains are built; the chain links are rebuilt for
// every script, identically.
punctuation_t default_punctuations[] = {
    {">>=", P_RSHIFT_ASSIGN, nullptr}, {"<<=", P_LSHIFT_ASSIGN, nullptr}, {"...", P_PARMS, nullptr},
    {"##", P_PRECOMPMERGE, nullptr},    {"&&", P_LOGIC_AND, nullptr},      {"||", P_LOGIC_OR, nullptr},
    {">=", P_LOGIC_GEQ, nullptr},       {"<=", P_LOGIC_LEQ, nullptr},      {"==", P_LOGIC_EQ, nullptr},
    {"!=", P_LOGIC_UNEQ, nullptr},      {"*=", P_MUL_ASSIGN, nullptr},     {"/=", P_DIV_ASSIGN, nullptr},
    {"%=", P_MOD_ASSIGN, nullptr},      {"+=", P_ADD_ASSIGN, nullptr},     {"-=", P_SUB_ASSIGN, nullptr},
    {"++", P_INC, nullptr},             {"--", P_DEC, nullptr},            {"&=", P_BIN_AND_ASSIGN, nullptr},
    {"|=", P_BIN_OR_ASSIGN, nullptr},   {"^=", P_BIN_XOR_ASSIGN, nullptr}, {">>", P_RSHIFT, nullptr},
    {"<<", P_LSHIFT, nullptr},          {"->", P_POINTERREF, nullptr},     {"::", P_CPP1, nullptr},
    {".*", P_CPP2, nullptr},            {"*", P_MUL, nullptr},             {"/", P_DIV, nullptr},
    {"%", P_MOD, nullptr},              {"+", P_ADD, nullptr},             {"-", P_SUB, nullptr},
    {"=", P_ASSIGN, nullptr},           {"&", P_BIN_AND, nullptr},         {"|", P_BIN_OR, nullptr},
    {"^", P_BIN_XOR, nullptr},          {"~", P_BIN_NOT, nullptr},         {"!", P_LOGIC_NOT, nullptr},
    {">", P_LOGIC_GREATER, nullptr},    {"<", P_LOGIC_LESS, nullptr},      {".", P_REF, nullptr},
    {",", P_COMMA, nullptr},            {";", P_SEMICOLON, nullptr},       {":", P_COLON, nullptr},
    {"?", P_QUESTIONMARK, nullptr},     {"(", P_PARENTHESESOPEN, nullptr}, {")", P_PARENTHESESCLOSE, nullptr},
    {"{", P_BRACEOPEN, nullptr},        {"}", P_BRACECLOSE, nullptr},      {"[", P_SQBRACKETOPEN, nullptr},
    {"]", P_SQBRACKETCLOSE, nullptr},   {"\\", P_BACKSLASH, nullptr},      {"#", P_PRECOMP, nullptr},
    {"$", P_DOLLAR, nullptr},           {nullptr, 0, nullptr},
};
// The row with a null text is what stops the loops over the table, here and in PunctuationFromNum,
// so it has to stay last; a custom table needs one as well.
static_assert(sizeof(default_punctuations) / sizeof(default_punctuations[0]) == 53, "52 rows and an end row");

// Tests the characters after the first one of a name. Digits pass here, but PS_ReadToken sends a
// leading digit to ReadNumber, so a name cannot start with one.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Sorts the punctuations into 256 chains, one per first byte, so that ReadPunctuation only
// compares texts that can match. The chains link the caller's own rows through their next fields:
// the array is written to and must live as long as the script uses it.
void PS_CreatePunctuationTable(script_reader_t *script, punctuation_t *punctuations) {
  if (!script->punctuationtable) {
    script->punctuationtable =
        static_cast<punctuation_t **>(GetMemory(256 * static_cast<int>(sizeof(punctuation_t *))));
    // Without a table the script still works for strings, numbers and names; ReadPunctuation finds
    // nothing then.
    if (!script->punctuationtable) return;
  }
  // A script may switch punctuation sets, so chains left from the earlier set are dropped before
  // the new rows go in.
  memset(script->punctuationtable, 0, 256 * sizeof(punctuation_t *));
  for (int i = 0; punctuations[i].p; i++) {
    punctuation_t *newp = &punctuations[i];
    size_t length = strlen(newp->p);
    // For '>' the default table gives the chain ">>=", ">=", ">>", ">": the two texts of length 2
    // stay in table order and the single character comes last.
    punctuation_t **link = &script->punctuationtable[static_cast<byte>(newp->p[0])];
    // In front of the first shorter one, so longer texts are tried first
    // and texts of equal length keep their table order.
    while (*link && strlen((*link)->p) >= length) link = &(*link)->next;
    newp->next = *link;
    *link = newp;
  }
}

// Skips white space and comments; 0 at the end of the text.
int ReadWhiteSpace(script_reader_t *script) {
  for (;;) {
    // The terminating zero is also <= ' ', so it has to be tested inside the loop before the
    // position moves on.
    while (*script->script_p <= ' ') {
      if (!*script->script_p) return 0;
      if (*script->script_p == '\n') script->line++;
      script->script_p++;
    }
    if (*script->script_p == '/') {
      if (script->script_p[1] == '/') {
        // Steps onto the second '/', and the loop then starts with the character behind it. The
        // comment's newline is consumed and counted here, since the loop above never gets to see
        // it.
        script->script_p++;
        do {
          script->script_p++;
          if (!*script->script_p) return 0;
        } while (*script->script_p != '\n');
        script->line++;
        script->script_p++;
        if (!*script->script_p) return 0;
        continue;
      }
      if (script->script_p[1] == '*') {
        script->script_p++;
        do {
          script->script_p++;
          if (!*script->script_p) return 0;
          // Newlines inside a block comment count too, otherwise later messages and linescrossed
          // would be too low.
          if (*script->script_p == '\n') script->line++;
        } while (!(*script->script_p == '*' && script->script_p[1] == '/'));
        // Two steps pass the closing '*' and '/'. After that the outer loop starts again, as more
        // white space or another comment may follow.
        script->script_p++;
        if (!*script->script_p) return 0;
        script->script_p++;
        if (!*script->script_p) return 0;
        continue;
      }
    }
    // A lone '/' also ends up here and is left for ReadPunctuation or ReadPrimitive.
    return 1;
  }
}

// Reads the run of an escape's digits (and, for \x, letters) and saturates
// it; a value above 255 is warned about and becomes 255.
int ReadEscapeValue(script_reader_t *script, bool hex) {
  // Digits without an 'x' are decimal, not octal as in C: \101 gives 101, while \x41 gives 4 * 16
  // + 1 = 65. The run has no length limit, so a digit directly behind an escape becomes part of
  // it.
  int value = 0;
  for (;;) {
    char c = *script->script_p;
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'z') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'Z') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    value = value * (hex ? 16 : 10) + digit;
    // Capping in each round also keeps value from overflowing on a long run. For \300 it goes 3,
    // 30, 300 and is cut to 256, which the test below turns into a warning and 255.
    if (value > 256) value = 256;  // saturate: only "too large" matters
    script->script_p++;
  }
  if (value > 255) {
    ScriptWarning(script, "too large value in escape character");
    value = 255;
  }
  return value;
}

// Reads the character after a backslash; 0 with an error for an unknown
// escape, whose character is then read again as an ordinary one.
int ReadEscapeCharacter(script_reader_t *script, char *ch) {
  int c;
  // The caller leaves the read position on the backslash; on success it ends up behind the whole
  // escape.
  script->script_p++;  // the backslash
  switch (*script->script_p) {
    case '\\': c = '\\'; break;
    case 'n': c = '\n'; break;
    case 'r': c = '\r'; break;
    case 't': c = '\t'; break;
    case 'v': c = '\v'; break;
    case 'b': c = '\b'; break;
    case 'f': c = '\f'; break;
    case 'a': c = '\a'; break;
    case '\'': c = '\''; break;
    case '\"': c = '\"'; break;
    case '\?': c = '\?'; break;
    case 'x':
      script->script_p++;
      *ch = static_cast<char>(ReadEscapeValue(script, true));
      // ReadEscapeValue has already moved past its digits, so this path and the decimal one return
      // before the shared step at the end.
      return 1;
    default:
      if (IsDigit(*script->script_p)) {
        *ch = static_cast<char>(ReadEscapeValue(script, false));
        return 1;
      }
      ScriptError(script, "unknown escape char");
      *ch = 0;
      return 0;  // the character stays to be read again
  }
  script->script_p++;
  *ch = static_cast<char>(c);
  return 1;
}

// Reads a quoted text with the read position on its opening quote. The quotes stay in the token's
// text, which lets string comparisons tell "{" in quotes from the punctuation; StripDoubleQuotes
// and StripSingleQuotes remove them. The text is built in place, so joined pieces end up between
// one pair of quotes: "ab" "cd" becomes "abcd".
int ReadString(script_reader_t *script, script_token_t *token, int quote) {
  token->type = quote == '\"' ? TOKEN_STRING : TOKEN_LITERAL;
  int len = 0;
  token->string[len++] = *script->script_p++;
  for (;;) {
    // Room for one more character, the closing quote and the terminator.
    bool full = len >= MAX_TOKEN - 3;
    // A full buffer is still fine when the next character is the quote, because the space for it
    // and the terminator is held back.
    if (full && *script->script_p != quote) {
      ScriptError(script, "string longer than MAX_TOKEN = %d", MAX_TOKEN);
      return 0;
    }
    // Escapes are looked at before the closing quote, so that \" does not end the string. With
    // SCRIPTFLAG_NO_ESCAPES a backslash is an ordinary character.
    if (*script->script_p == '\\' && !(script->flags & SCRIPTFLAG_NO_ESCAPES)) {
      ReadEscapeCharacter(script, &token->string[len]);
      len++;
    } else if (*script->script_p == quote) {
      script->script_p++;
      if (script->flags & SCRIPTFLAG_NO_STRING_JOINING) break;
      // Adjacent strings join: look past white space and comments for
      // another opening quote.
      const char *tmpscript_p = script->script_p;
      // The line is saved along with the position because ReadWhiteSpace changes both. If only one
      // were restored, the next token would get a wrong line number or lose the white space in
      // front of it.
      int tmpline = script->line;
      // Joining needs the same kind of quote, so "a" 'b' stays two tokens. Reaching the end of the
      // text also goes back, and the string read so far is still returned.
      if (!ReadWhiteSpace(script) || *script->script_p != quote) {
        script->script_p = tmpscript_p;
        script->line = tmpline;
        break;
      }
      script->script_p++;
    } else {
      if (*script->script_p == '\0') {
        token->string[len] = 0;
        ScriptError(script, "missing trailing quote");
        return 0;
      }
      // A string cannot span lines in the source; a line break in its value has to be written as
      // an escape. Joining may still cross lines between two pieces.
      if (*script->script_p == '\n') {
        token->string[len] = 0;
        ScriptError(script, "newline inside string %s", token->string);
        return 0;
      }
      token->string[len++] = *script->script_p++;
    }
  }
  token->string[len++] = static_cast<char>(quote);
  token->string[len] = '\0';
  // The subtype of a string is its length with both quotes: 4 for "ab".
  token->subtype = len;
  return 1;
}

// Takes the first character untested, as PS_ReadToken has already checked that it is a letter or
// '_'. At most 1023 characters fit beside the terminator, and the subtype becomes the length.
int ReadName(script_reader_t *script, script_token_t *token) {
  int len = 0;
  token->type = TOKEN_NAME;
  do {
    if (len >= MAX_TOKEN - 1) {
      token->string[len] = 0;
      ScriptError(script, "name longer than MAX_TOKEN = %d", MAX_TOKEN);
      return 0;
    }
    token->string[len++] = *script->script_p++;
  } while (IsNameChar(*script->script_p));
  token->string[len] = '\0';
  token->subtype = len;
  return 1;
}

// Used with SCRIPTFLAG_PRIMITIVE for whatever does not start like a string or a number. Only white
// space and ';' end the token, so "a//b" or "-5" is one piece. The type stays 0, as PS_ReadToken
// cleared it.
int ReadPrimitive(script_reader_t *script, script_token_t *token) {
  int len = 0;
  while (*script->script_p > ' ' && *script->script_p != ';') {
    if (len >= MAX_TOKEN - 1) {
      token->string[len] = 0;
      ScriptError(script, "primitive token longer than MAX_TOKEN = %d", MAX_TOKEN);
      return 0;
    }
    token->string[len++] = *script->script_p++;
  }
  // A ';' that would start the token is the token, so a reader that keeps
  // asking moves on instead of getting empty tokens forever.
  if (len == 0 && *script->script_p == ';') token->string[len++] = *script->script_p++;
  token->string[len] = 0;
  // PS_ReadToken returns directly after this call and skips its own copy, so the token is stored
  // here for PS_UnreadLastToken.
  script->token = *token;
  return 1;
}

// Computes both values from the text that ReadNumber has stored, suffixes already removed.
// Integers wrap at 32 bits: 4294967297 gives 1. The integer forms fill floatvalue as well, so
// ReadSignedFloat can take "3".
void NumberValue(const char *string, int subtype, uint32_t *intvalue, long double *floatvalue) {
  *intvalue = 0;
  *floatvalue = 0;
  // Float comes first because such a number also carries a base bit: "0.5" is marked octal and
  // float, yet its digits are read as decimal.
  if (subtype & NUMBER_FLOAT) {
    long double value = 0;
    while (IsDigit(*string)) value = value * 10 + (*string++ - '0');
    if (*string == '.') {
      string++;
      long double weight = 0.1L;
      // The weight shrinks by ten per digit: 3.25 is 3 + 2 * 0.1 + 5 * 0.01.
      while (IsDigit(*string)) {
        value += (*string++ - '0') * weight;
        weight /= 10;
      }
    }
    *floatvalue = value;
    // The integer value is the truncated value, wrapped at 32 bits.
    *intvalue = static_cast<uint32_t>(static_cast<uint64_t>(fmodl(truncl(value), 4294967296.0L)));
    return;
  }
  uint32_t value = 0;
  if (subtype & NUMBER_DECIMAL) {
    while (*string) value = value * 10 + (*string++ - '0');
  } else if (subtype & NUMBER_HEX) {
    // Skips the "0x", then shifts in four bits per digit: 0x1F gives 1 * 16 + 15 = 31. The last
    // branch can assume 'A' to 'F', since ReadNumber accepts no other characters.
    for (string += 2; *string; string++) {
      char c = *string;
      uint32_t digit = IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
      value = (value << 4) + digit;
    }
  } else if (subtype & NUMBER_OCTAL) {
    // Starts behind the leading 0: 017 gives 1 * 8 + 7 = 15, and a plain "0" has nothing left and
    // stays 0.
    for (string += 1; *string; string++) value = (value << 3) + (*string - '0');
  } else if (subtype & NUMBER_BINARY) {
    for (string += 2; *string; string++) value = (value << 1) + (*string - '0');
  }
  *intvalue = value;
  *floatvalue = value;
}

// Reads an unsigned number, as a '-' in front is a separate punctuation token. The prefix picks
// hex or binary, and the rest is decided while its digits are copied. The text has to be
// terminated before NumberValue runs, since that function reads it up to the zero.
int ReadNumber(script_reader_t *script, script_token_t *token) {
  int len = 0;
  token->type = TOKEN_NUMBER;
  const char *p = script->script_p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    token->string[len++] = *script->script_p++;
    token->string[len++] = *script->script_p++;
    for (char c = *script->script_p; IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         c = *script->script_p) {
      if (len >= MAX_TOKEN - 1) {
        token->string[len] = 0;
        ScriptError(script, "hexadecimal number longer than MAX_TOKEN = %d", MAX_TOKEN);
        return 0;
      }
      token->string[len++] = *script->script_p++;
    }
    token->subtype = NUMBER_HEX;
  } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
    token->string[len++] = *script->script_p++;
    token->string[len++] = *script->script_p++;
    while (*script->script_p == '0' || *script->script_p == '1') {
      if (len >= MAX_TOKEN - 1) {
        token->string[len] = 0;
        ScriptError(script, "binary number longer than MAX_TOKEN = %d", MAX_TOKEN);
        return 0;
      }
      token->string[len++] = *script->script_p++;
    }
    token->subtype = NUMBER_BINARY;
  } else {
    // A leading 0 only suggests octal. An 8 or 9 further on turns it back to decimal, so 017 is 15
    // but 089 is 89.
    bool octal = *script->script_p == '0';
    bool dot = false;
    while (IsDigit(*script->script_p) || *script->script_p == '.') {
      if (len >= MAX_TOKEN - 2) {
        token->string[len] = 0;
        ScriptError(script, "number longer than MAX_TOKEN = %d", MAX_TOKEN);
        return 0;
      }
      char c = *script->script_p++;
      if (c == '8' || c == '9') octal = false;
      if (c == '.') dot = true;
      token->string[len++] = c;
    }
    token->subtype = octal ? NUMBER_OCTAL : NUMBER_DECIMAL;
    if (dot) token->subtype |= NUMBER_FLOAT;
  }
  token->string[len] = '\0';
  // At most two suffix characters; they do not go into the text.
  for (int i = 0; i < 2; i++) {
    char c = *script->script_p;
    // Each suffix counts once and in either order, so 10UL and 10LU are the same. Whatever is not
    // accepted stays in the script and starts the next token: the 'u' of 1.5u, or the second 'l'
    // of 10ll.
    if ((c == 'l' || c == 'L') && !(token->subtype & NUMBER_LONG)) {
      token->subtype |= NUMBER_LONG;
    } else if ((c == 'u' || c == 'U') && !(token->subtype & (NUMBER_UNSIGNED | NUMBER_FLOAT))) {
      token->subtype |= NUMBER_UNSIGNED;
    } else {
      break;
    }
    script->script_p++;
  }
  NumberValue(token->string, token->subtype, &token->intvalue, &token->floatvalue);
  // Exactly one of NUMBER_FLOAT and NUMBER_INTEGER is set on a number, which lets a caller ask for
  // either one through PS_ExpectTokenType.
  if (!(token->subtype & NUMBER_FLOAT)) token->subtype |= NUMBER_INTEGER;
  return 1;
}

// Takes the first text of the chain that matches. Because longer texts come first, ">>=" is one
// token and not ">>" and "=". Returns 0 without a message; PS_ReadToken reports the failure.
int ReadPunctuation(script_reader_t *script, script_token_t *token) {
  if (!script->punctuationtable) return 0;
  for (punctuation_t *punc = script->punctuationtable[static_cast<byte>(*script->script_p)]; punc;
       punc = punc->next) {
    int len = static_cast<int>(strlen(punc->p));
    if (script->script_p + len <= script->end_p && !strncmp(script->script_p, punc->p, len)) {
      // The extra byte copies the terminator along with the text.
      memcpy(token->string, punc->p, len + 1);
      script->script_p += len;
      token->type = TOKEN_PUNCTUATION;
      token->subtype = punc->n;
      return 1;
    }
  }
  return 0;
}

// Puts file name and line in front of the message. The line is that of the read position, which
// can be past the start of the token being complained about.
void ScriptMessage(script_reader_t *script, int type, const char *fmt, va_list ap) {
  char text[1024];
  Y_vsnprintf(text, sizeof(text), fmt, ap);
  botimport.Print(type, "file %s, line %d: %s\n", script->filename, script->line, text);
}

// Gets the reader and its text as one block, the text directly behind the struct with one extra
// byte for the zero that every scanner stops at. Flags and the table pointer start out as zero
// through the cleared memory, and PS_CreatePunctuationTable depends on the latter. The caller
// fills in the text.
script_reader_t *AllocScript(int length, const char *name) {
  auto *script = static_cast<script_reader_t *>(GetClearedMemory(static_cast<int>(sizeof(script_reader_t)) + length + 1));
  if (!script) return nullptr;
  Y_strncpyz(script->filename, name, sizeof(script->filename));
  script->buffer = reinterpret_cast<char *>(script + 1);
  script->buffer[length] = 0;
  script->length = length;
  script->script_p = script->buffer;
  script->lastscript_p = script->buffer;
  script->end_p = script->buffer + length;
  script->line = 1;
  script->lastline = 1;
  SetScriptPunctuations(script, nullptr);
  return script;
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------
void ScriptError(script_reader_t *script, const char *fmt, ...) {
  // The flag silences only the message. Callers still learn of the failure through return values,
  // and reading is not stopped.
  if (script->flags & SCRIPTFLAG_NO_ERRORS) return;
  va_list ap;
  va_start(ap, fmt);
  ScriptMessage(script, PRINTTYPE_ERROR, fmt, ap);
  va_end(ap);
}

void ScriptWarning(script_reader_t *script, const char *fmt, ...) {
  if (script->flags & SCRIPTFLAG_NO_WARNINGS) return;
  va_list ap;
  va_start(ap, fmt);
  ScriptMessage(script, PRINTTYPE_WARNING, fmt, ap);
  va_end(ap);
}

// ---------------------------------------------------------------------------
// Scripts
// ---------------------------------------------------------------------------
void PS_SetBaseFolder(const char *path) { Y_strncpyz(basefolder, path, sizeof(basefolder)); }

// A null name is refused, and ".." is searched for anywhere, so "a..b" fails as well as "../a".
int PS_ScriptNameAllowed(const char *filename) {
  if (!filename) return 0;
  if (filename[0] == '/' || filename[0] == '\\') return 0;
  if (strstr(filename, "..") || strchr(filename, ':')) return 0;
  return 1;
}

// Null selects the default table. The array is referenced, not copied, because PunctuationFromNum
// searches it later.
void SetScriptPunctuations(script_reader_t *script, punctuation_t *p) {
  script->punctuations = p ? p : default_punctuations;
  PS_CreatePunctuationTable(script, script->punctuations);
}

script_reader_t *LoadScriptFile(const char *filename) {
  if (!PS_ScriptNameAllowed(filename)) {
    botimport.Print(PRINTTYPE_ERROR, "refused script file name %s\n", filename ? filename : "");
    return nullptr;
  }
  char pathname[64];
  // An empty base folder means the name is used as it is. The folder is global and applies to
  // every load after it is set.
  if (basefolder[0]) {
    snprintf(pathname, sizeof(pathname), "%s/%s", basefolder, filename);
  } else {
    snprintf(pathname, sizeof(pathname), "%s", filename);
  }
  int fp = 0;
  int length = botimport.FS_FOpenFileByMode(pathname, &fp, BOTLIB_FS_READ);
  // The handle, not the length, tells whether the file was opened. From here on every way out has
  // to close it.
  if (!fp) return nullptr;
  if (length < 0) {
    botimport.FS_FCloseFile(fp);
    return nullptr;
  }
  // The script keeps the name as the caller gave it, so messages show it without the base folder.
  script_reader_t *script = AllocScript(length, filename);
  if (!script) {
    botimport.FS_FCloseFile(fp);
    return nullptr;
  }
  int got = botimport.FS_Read(script->buffer, length, fp);
  // A failed read counts as zero bytes and yields an empty script instead of null; its first
  // PS_ReadToken returns 0.
  if (got < 0) got = 0;
  if (got < length) {
    // A short read ends the text where the data ended.
    script->buffer[got] = 0;
    script->length = got;
    script->end_p = script->buffer + got;
  }
  botimport.FS_FCloseFile(fp);
  return script;
}

// Copies the text, so the caller may release its own buffer afterwards. A negative length is
// treated as an empty text, and AllocScript has already placed the terminator.
script_reader_t *LoadScriptMemory(const char *ptr, int length, const char *name) {
  if (length < 0) length = 0;
  script_reader_t *script = AllocScript(length, name);
  if (!script) return nullptr;
  memcpy(script->buffer, ptr, length);
  return script;
}

// Null is accepted. The table goes first because its pointer lives in the script's block. The
// white space pointers in tokens point into that block too and must not be used after this.
void FreeScript(script_reader_t *script) {
  if (!script) return;
  if (script->punctuationtable) FreeMemory(script->punctuationtable);
  FreeMemory(script);
}

// Starts the same text over. Flags and punctuations are kept, while a token that was handed back
// is dropped, as it would otherwise come out before the first one.
void ResetScript(script_reader_t *script) {
  script->script_p = script->buffer;
  script->lastscript_p = script->buffer;
  script->whitespace_p = nullptr;
  script->endwhitespace_p = nullptr;
  script->tokenavailable = 0;
  script->line = 1;
  script->lastline = 1;
  memset(&script->token, 0, sizeof(script->token));
}

void SetScriptFlags(script_reader_t *script, int flags) { script->flags = flags; }
int GetScriptFlags(script_reader_t *script) { return script->flags; }
// Looks at the read position only: trailing white space or a comment still counts as text left,
// and a token handed back is not considered.
int EndOfScript(script_reader_t *script) { return script->script_p >= script->end_p; }
// lastline is taken before the white space in front of a token is skipped. After reading b from a
// text with a, two newlines and b, the result is 2.
int NumLinesCrossed(script_reader_t *script) { return script->line - script->lastline; }
int PS_ReadWhiteSpace(script_reader_t *script) { return ReadWhiteSpace(script); }

// ---------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------
int PS_ReadToken(script_reader_t *script, script_token_t *token) {
  // A token handed back comes out without moving the read position, so lastscript_p still marks
  // where the last scanned token began.
  if (script->tokenavailable) {
    script->tokenavailable = 0;
    memcpy(token, &script->token, sizeof(script_token_t));
    return 1;
  }
  script->lastscript_p = script->script_p;
  script->lastline = script->line;
  // Clearing gives the fields a scanner does not set a known value: no number value outside
  // numbers, no type for primitives, and no expansion history for a token read from text.
  memset(token, 0, sizeof(script_token_t));
  script->whitespace_p = script->script_p;
  token->whitespace_p = script->script_p;
  // The plain end of the text returns 0 without a message, so loops can read until it fails;
  // callers that need a token report it themselves.
  if (!ReadWhiteSpace(script)) return 0;
  script->endwhitespace_p = script->script_p;
  token->endwhitespace_p = script->script_p;
  token->line = script->line;
  token->linescrossed = script->line - script->lastline;

  char c = *script->script_p;
  if (c == '\"') {
    if (!ReadString(script, token, '\"')) return 0;
  } else if (c == '\'') {
    if (!ReadString(script, token, '\'')) return 0;
  } else if (IsDigit(c) || (c == '.' && IsDigit(script->script_p[1]))) {
    if (!ReadNumber(script, token)) return 0;
  } else if (script->flags & SCRIPTFLAG_PRIMITIVE) {
    return ReadPrimitive(script, token);
  } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
    if (!ReadName(script, token)) return 0;
  } else if (!ReadPunctuation(script, token)) {
    ScriptError(script, "can't read token");
    return 0;
  }
  // This copy is what PS_UnreadLastToken makes available again; a failed scan does not reach it.
  memcpy(&script->token, token, sizeof(script_token_t));
  return 1;
}

const char *PS_TokenTypeName(int type) {
  switch (type) {
    case TOKEN_STRING: return "string";
    case TOKEN_LITERAL: return "literal";
    case TOKEN_NUMBER: return "number";
    case TOKEN_NAME: return "name";
    case TOKEN_PUNCTUATION: return "punctuation";
    default: return "";
  }
}

// The base names replace each other and the remaining bits are appended, each with a leading
// space: NUMBER_HEX | NUMBER_LONG gives "hex long".
void PS_NumberSubtypeName(int subtype, char *out, int size) {
  out[0] = 0;
  if (subtype & NUMBER_DECIMAL) Y_strncpyz(out, "decimal", size);
  if (subtype & NUMBER_HEX) Y_strncpyz(out, "hex", size);
  if (subtype & NUMBER_OCTAL) Y_strncpyz(out, "octal", size);
  if (subtype & NUMBER_BINARY) Y_strncpyz(out, "binary", size);
  if (subtype & NUMBER_LONG) Y_strcat(out, size, " long");
  if (subtype & NUMBER_UNSIGNED) Y_strcat(out, size, " unsigned");
  if (subtype & NUMBER_FLOAT) Y_strcat(out, size, " float");
  if (subtype & NUMBER_INTEGER) Y_strcat(out, size, " integer");
}

// Searches the script's current table, so a number only has meaning together with that table. An
// unknown number gives a fixed text and never null, which lets it go straight into a message.
const char *PunctuationFromNum(script_reader_t *script, int num) {
  for (int i = 0; script->punctuations[i].p; i++) {
    if (script->punctuations[i].n == num) return script->punctuations[i].p;
  }
  return "unkown punctuation";
}

// Compares the whole token text, quotes included. The token is used up even when it differs.
int PS_ExpectTokenString(script_reader_t *script, const char *string) {
  script_token_t token;
  if (!PS_ReadToken(script, &token)) {
    ScriptError(script, "couldn't find expected %s", string);
    return 0;
  }
  if (strcmp(token.string, string)) {
    ScriptError(script, "expected %s, found %s", string, token.string);
    return 0;
  }
  return 1;
}

// What subtype means depends on the type: for numbers a set of required bits, for punctuation one
// exact number, and for other types it is ignored. The token is filled in before the checks, so it
// may hold the wrong token when 0 is returned.
int PS_ExpectTokenType(script_reader_t *script, int type, int subtype, script_token_t *token) {
  if (!PS_ReadToken(script, token)) {
    ScriptError(script, "couldn't read expected token");
    return 0;
  }
  if (token->type != type) {
    ScriptError(script, "expected a %s, found %s", PS_TokenTypeName(type), token->string);
    return 0;
  }
  if (token->type == TOKEN_NUMBER) {
    // Every wanted bit has to be present and others may be: 0x10 has subtype 0x1100, so asking for
    // NUMBER_INTEGER (0x1000) passes. A subtype of 0 takes any number.
    if ((token->subtype & subtype) != subtype) {
      char str[MAX_TOKEN];
      PS_NumberSubtypeName(subtype, str, sizeof(str));
      ScriptError(script, "expected %s, found %s", str, token->string);
      return 0;
    }
  } else if (token->type == TOKEN_PUNCTUATION) {
    if (subtype < 0) {
      ScriptError(script, "BUG: wrong punctuation subtype");
      return 0;
    }
    if (token->subtype != subtype) {
      ScriptError(script, "expected %s, found %s", PunctuationFromNum(script, subtype), token->string);
      return 0;
    }
  }
  return 1;
}

int PS_ExpectAnyToken(script_reader_t *script, script_token_t *token) {
  if (!PS_ReadToken(script, token)) {
    ScriptError(script, "couldn't read expected token");
    return 0;
  }
  return 1;
}

// Consumes the next token only if it matches, which suits optional parts of a syntax. At the end
// of the text it returns 0 without a message.
int PS_CheckTokenString(script_reader_t *script, const char *string) {
  script_token_t tok;
  if (!PS_ReadToken(script, &tok)) return 0;
  if (!strcmp(tok.string, string)) return 1;
  // Going back to where the last scan started includes its white space, so the next read gives the
  // same token with the same linescrossed. The line has to go back too, or its newlines would be
  // counted twice.
  script->script_p = script->lastscript_p;
  script->line = script->lastline;
  return 0;
}

// The caller's token is written only on a match and keeps its content otherwise. A subtype of 0
// accepts any token of the type.
int PS_CheckTokenType(script_reader_t *script, int type, int subtype, script_token_t *token) {
  script_token_t tok;
  if (!PS_ReadToken(script, &tok)) return 0;
  if (tok.type == type && (tok.subtype & subtype) == subtype) {
    memcpy(token, &tok, sizeof(script_token_t));
    return 1;
  }
  script->script_p = script->lastscript_p;
  script->line = script->lastline;
  return 0;
}

// Compares whole tokens, so the text inside a comment or a quoted string does not match. The
// matching token is consumed, and a scan error ends the search with 0 just as the end of the text
// does.
int PS_SkipUntilString(script_reader_t *script, const char *string) {
  script_token_t token;
  while (PS_ReadToken(script, &token)) {
    if (!strcmp(token.string, string)) return 1;
  }
  return 0;
}

// Only sets a flag. Calling it twice still gives the token back once, and there has to have been a
// successful read before it.
void PS_UnreadLastToken(script_reader_t *script) { script->tokenavailable = 1; }

// Overwrites the single stored token, so a second call before the next read replaces the first
// token.
void PS_UnreadToken(script_reader_t *script, const script_token_t *token) {
  memcpy(&script->token, token, sizeof(script_token_t));
  script->tokenavailable = 1;
}

// Expects the sign as a token of its own: "-12" is read as "-" and 12, and white space between
// them is allowed. Errors are reported but return 0, which the caller cannot tell from a real 0.
long ReadSignedInt(script_reader_t *script) {
  script_token_t token;
  long sign = 1;
  if (!PS_ExpectAnyToken(script, &token)) return 0;
  if (!strcmp(token.string, "-")) {
    sign = -1;
    if (!PS_ExpectAnyToken(script, &token)) return 0;
  }
  if (token.type != TOKEN_NUMBER || (token.subtype & NUMBER_FLOAT)) {
    ScriptError(script, "expected integer value, found %s\n", token.string);
    return 0;
  }
  return sign * static_cast<long>(token.intvalue);
}

long double ReadSignedFloat(script_reader_t *script) {
  script_token_t token;
  long double sign = 1;
  if (!PS_ExpectAnyToken(script, &token)) return 0;
  if (!strcmp(token.string, "-")) {
    sign = -1;
    if (!PS_ExpectAnyToken(script, &token)) return 0;
  }
  // Integers pass as well, because NumberValue sets floatvalue for every form: "-3" gives -3.0.
  if (token.type != TOKEN_NUMBER) {
    ScriptError(script, "expected float value, found %s\n", token.string);
    return 0;
  }
  return sign * token.floatvalue;
}

// Uses up the script's own whitespace_p and leaves the token's pointers alone. The characters
// include skipped comments, since they lie between the same two pointers.
int PS_NextWhiteSpaceChar(script_reader_t *script) {
  if (script->whitespace_p != script->endwhitespace_p) return *script->whitespace_p++;
  return 0;
}

// Stops on the first character of the match without consuming it. It tries every position that is
// not white space or comment, so it also matches inside words and quoted strings, and a value that
// starts with a space is never found.
int ScriptSkipTo(script_reader_t *script, const char *value) {
  size_t len = strlen(value);
  for (;;) {
    if (!ReadWhiteSpace(script)) return 0;
    if (!strncmp(script->script_p, value, len)) return 1;
    script->script_p++;
  }
}

// A separate way to read a literal that PS_ReadToken does not use: it holds one character and
// gives its code as the subtype, so 'a' yields 97. The result is not stored in the script and
// PS_UnreadLastToken does not return it.
int PS_ReadLiteral(script_reader_t *script, script_token_t *token) {
  token->type = TOKEN_LITERAL;
  token->string[0] = *script->script_p++;  // the opening quote
  if (*script->script_p == '\0') {
    ScriptError(script, "missing trailing quote");
    return 0;
  }
  if (*script->script_p == '\\' && !(script->flags & SCRIPTFLAG_NO_ESCAPES)) {
    ReadEscapeCharacter(script, &token->string[1]);
  } else {
    token->string[1] = *script->script_p++;
  }
  // Extra characters are skipped up to the closing quote and the first one is kept: 'abc' gives
  // 'a' with a warning. The skipping stops at a newline, so a missing quote cannot swallow the
  // following lines.
  if (*script->script_p != '\'') {
    ScriptWarning(script, "too many characters in literal, ignored");
    while (*script->script_p && *script->script_p != '\'' && *script->script_p != '\n') script->script_p++;
    if (*script->script_p != '\'') {
      ScriptError(script, "missing trailing quote");
      return 0;
    }
  }
  script->script_p++;  // the closing quote
  token->string[2] = '\'';
  token->string[3] = 0;
  // The cast keeps the code within 0 to 255, where a signed char would turn bytes from 0x80 up
  // negative.
  token->subtype = static_cast<byte>(token->string[1]);
  return 1;
}

// Edits in place and removes at most one quote from each end. The move covers strlen bytes, which
// is the rest of the text plus its terminator, and the ranges overlap, hence memmove.
void StripDoubleQuotes(char *string) {
  if (*string == '\"') memmove(string, string + 1, strlen(string));
  // Measured again after the move. A text of one single quote character is empty by now, and the
  // length test keeps the index from going below 0.
  size_t len = strlen(string);
  if (len && string[len - 1] == '\"') string[len - 1] = '\0';
}

// The counterpart for literals; double quotes are left as they are.
void StripSingleQuotes(char *string) {
  if (*string == '\'') memmove(string, string + 1, strlen(string));
  size_t len = strlen(string);
  if (len && string[len - 1] == '\'') string[len - 1] = '\0';
}
