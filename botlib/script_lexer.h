// The script lexer: splits one file or memory text into strings, literals,
// numbers, names and punctuation, skipping white space and C-style
// comments. Every bot data file is read through it (by way of the
// precompiler), and the map-entity parser uses it directly.
#pragma once

#include <cstdint>

#include "shared/y_base.h"

constexpr int MAX_TOKEN = 1024;

// Token types
constexpr int TOKEN_STRING = 1;
constexpr int TOKEN_LITERAL = 2;
constexpr int TOKEN_NUMBER = 3;
constexpr int TOKEN_NAME = 4;
constexpr int TOKEN_PUNCTUATION = 5;

// Number subtype bits
constexpr int NUMBER_DECIMAL = 0x0008;
constexpr int NUMBER_HEX = 0x0100;
constexpr int NUMBER_OCTAL = 0x0200;
constexpr int NUMBER_BINARY = 0x0400;
constexpr int NUMBER_FLOAT = 0x0800;
constexpr int NUMBER_INTEGER = 0x1000;
constexpr int NUMBER_LONG = 0x2000;
constexpr int NUMBER_UNSIGNED = 0x4000;

// Script flags
constexpr int SCRIPTFLAG_NO_ERRORS = 0x0001;
constexpr int SCRIPTFLAG_NO_WARNINGS = 0x0002;
constexpr int SCRIPTFLAG_NO_STRING_JOINING = 0x0004;
constexpr int SCRIPTFLAG_NO_ESCAPES = 0x0008;
constexpr int SCRIPTFLAG_PRIMITIVE = 0x0010;

// Punctuation numbers of the default table that other readers test for
constexpr int P_RSHIFT_ASSIGN = 1;
constexpr int P_LSHIFT_ASSIGN = 2;
constexpr int P_PARMS = 3;
constexpr int P_PRECOMPMERGE = 4;
constexpr int P_LOGIC_AND = 5;
constexpr int P_LOGIC_OR = 6;
constexpr int P_LOGIC_GEQ = 7;
constexpr int P_LOGIC_LEQ = 8;
constexpr int P_LOGIC_EQ = 9;
constexpr int P_LOGIC_UNEQ = 10;
constexpr int P_MUL_ASSIGN = 11;
constexpr int P_DIV_ASSIGN = 12;
constexpr int P_MOD_ASSIGN = 13;
constexpr int P_ADD_ASSIGN = 14;
constexpr int P_SUB_ASSIGN = 15;
constexpr int P_INC = 16;
constexpr int P_DEC = 17;
constexpr int P_BIN_AND_ASSIGN = 18;
constexpr int P_BIN_OR_ASSIGN = 19;
constexpr int P_BIN_XOR_ASSIGN = 20;
constexpr int P_RSHIFT = 21;
constexpr int P_LSHIFT = 22;
constexpr int P_POINTERREF = 23;
constexpr int P_CPP1 = 24;
constexpr int P_CPP2 = 25;
constexpr int P_MUL = 26;
constexpr int P_DIV = 27;
constexpr int P_MOD = 28;
constexpr int P_ADD = 29;
constexpr int P_SUB = 30;
constexpr int P_ASSIGN = 31;
constexpr int P_BIN_AND = 32;
constexpr int P_BIN_OR = 33;
constexpr int P_BIN_XOR = 34;
constexpr int P_BIN_NOT = 35;
constexpr int P_LOGIC_NOT = 36;
constexpr int P_LOGIC_GREATER = 37;
constexpr int P_LOGIC_LESS = 38;
constexpr int P_REF = 39;
constexpr int P_COMMA = 40;
constexpr int P_SEMICOLON = 41;
constexpr int P_COLON = 42;
constexpr int P_QUESTIONMARK = 43;
constexpr int P_PARENTHESESOPEN = 44;
constexpr int P_PARENTHESESCLOSE = 45;
constexpr int P_BRACEOPEN = 46;
constexpr int P_BRACECLOSE = 47;
constexpr int P_SQBRACKETOPEN = 48;
constexpr int P_SQBRACKETCLOSE = 49;
constexpr int P_BACKSLASH = 50;
constexpr int P_PRECOMP = 51;
constexpr int P_DOLLAR = 52;

// The deepest chain of define expansions a token may come from; the
// precompiler records the chain in every token it hands out.
constexpr int MAX_EXPANSION_DEPTH = 64;

struct script_token_t {
  char string[MAX_TOKEN];
  int type;
  int subtype;
  uint32_t intvalue;
  long double floatvalue;
  const char *whitespace_p;     // start of the white space before the token
  const char *endwhitespace_p;  // end of that white space: the token's start
  int line;
  int linescrossed;
  script_token_t *next;
  // The defines whose expansion produced this token, innermost last, by
  // their serial numbers: a define is not expanded again inside its own
  // expansion. Empty for tokens read from a script.
  int expansiondepth;
  int expandedfrom[MAX_EXPANSION_DEPTH];
};

struct punctuation_t {
  const char *p;
  int n;
  punctuation_t *next;
};

struct script_reader_t {
  char filename[1024];
  char *buffer;
  const char *script_p;
  const char *end_p;
  const char *lastscript_p;
  const char *whitespace_p;
  const char *endwhitespace_p;
  int length;
  int line;
  int lastline;
  int tokenavailable;
  int flags;
  punctuation_t *punctuations;
  punctuation_t **punctuationtable;
  script_token_t token;
  script_reader_t *next;
};

// Opens "<base folder>/<name>" (or the name alone) through the import
// table; none when it cannot be opened or the name is refused.
script_reader_t *LoadScriptFile(const char *filename);
script_reader_t *LoadScriptMemory(const char *ptr, int length, const char *name);
void FreeScript(script_reader_t *script);
void ResetScript(script_reader_t *script);
void PS_SetBaseFolder(const char *path);
// 1 when a script name may be opened: no "..", no ':' and not rooted.
int PS_ScriptNameAllowed(const char *filename);

void SetScriptPunctuations(script_reader_t *script, punctuation_t *p);
void SetScriptFlags(script_reader_t *script, int flags);
int GetScriptFlags(script_reader_t *script);
int EndOfScript(script_reader_t *script);
int NumLinesCrossed(script_reader_t *script);

int PS_ReadToken(script_reader_t *script, script_token_t *token);
int PS_ExpectTokenString(script_reader_t *script, const char *string);
int PS_ExpectTokenType(script_reader_t *script, int type, int subtype, script_token_t *token);
int PS_ExpectAnyToken(script_reader_t *script, script_token_t *token);
int PS_CheckTokenString(script_reader_t *script, const char *string);
int PS_CheckTokenType(script_reader_t *script, int type, int subtype, script_token_t *token);
int PS_SkipUntilString(script_reader_t *script, const char *string);
void PS_UnreadLastToken(script_reader_t *script);
void PS_UnreadToken(script_reader_t *script, const script_token_t *token);
int PS_ReadWhiteSpace(script_reader_t *script);
// The next character of the white space before the last token, 0 at its end.
int PS_NextWhiteSpaceChar(script_reader_t *script);
// Moves the read position to the next occurrence of the text outside
// comments; 0 when there is none.
int ScriptSkipTo(script_reader_t *script, const char *value);
// Reads a one-character literal at the read position (its opening quote).
int PS_ReadLiteral(script_reader_t *script, script_token_t *token);
long ReadSignedInt(script_reader_t *script);
long double ReadSignedFloat(script_reader_t *script);
const char *PunctuationFromNum(script_reader_t *script, int num);

void StripDoubleQuotes(char *string);
void StripSingleQuotes(char *string);

// Describes the wanted number subtype bits ("hex long", "decimal integer").
void PS_NumberSubtypeName(int subtype, char *out, int size);
const char *PS_TokenTypeName(int type);

void ScriptError(script_reader_t *script, const char *fmt, ...) Y_PRINTF(2, 3);
void ScriptWarning(script_reader_t *script, const char *fmt, ...) Y_PRINTF(2, 3);
