// The precompiler: C-like preprocessing over the script lexer. Directives
// start with "#" or "$"; conditional blocks, #include, defines with
// parameters, stringizing and pasting, constant expressions and the joining
// of adjacent strings. Every bot data file is read through it, and the game
// module reads its own scripts through numbered source handles.
#pragma once

#include "botlib/botlib.h"
#include "botlib/script_lexer.h"

constexpr int DEFINE_FIXED = 0x0001;

constexpr int BUILTIN_LINE = 1;
constexpr int BUILTIN_FILE = 2;
constexpr int BUILTIN_DATE = 3;
constexpr int BUILTIN_TIME = 4;

constexpr int CONDITION_IF = 1;
constexpr int CONDITION_ELSE = 2;
constexpr int CONDITION_ELIF = 4;
constexpr int CONDITION_IFDEF = 8;
constexpr int CONDITION_IFNDEF = 16;

constexpr int MAX_DEFINEPARMS = 128;
constexpr int DEFINEHASHSIZE = 1024;
constexpr int MAX_SOURCEFILES = 64;
// Nesting of #include, counting the file that was loaded.
constexpr int MAX_INCLUDE_DEPTH = 64;
// Tokens that define expansions may leave waiting to be read at once.
constexpr int MAX_EXPANDED_TOKENS = 4096;
// Define expansions one source may make in all.
constexpr int MAX_DEFINE_EXPANSIONS = 262144;

struct pc_define_t {
  char *name;  // stored right behind the record
  int flags;
  int builtin;
  int numparms;
  script_token_t *parms;
  script_token_t *tokens;
  pc_define_t *next;      // next global define
  pc_define_t *hashnext;  // next define of the same bucket
  int serial;             // tells this define apart in expansion chains
};

struct pc_condition_t {
  int type;
  int skip;
  script_reader_t *script;
  pc_condition_t *next;
};

struct pc_source_t {
  char filename[1024];
  char includepath[1024];
  punctuation_t *punctuations;
  script_reader_t *scriptstack;
  script_token_t *tokens;  // unread tokens, first delivered first
  pc_define_t *defines;
  pc_define_t **definehash;
  pc_condition_t *indentstack;
  int skip;
  script_token_t token;  // the last token read
  int numunread;         // tokens on the unread list
  int numexpansions;     // define expansions made so far
};

static_assert(sizeof(pc_handle_token_t) == 1048, "pc_handle_token_t is a 1048-byte record");

extern int numtokens;

// Sources
pc_source_t *LoadSourceFile(const char *filename);
pc_source_t *LoadSourceMemory(const char *ptr, int length, const char *name);
void FreeSource(pc_source_t *source);
void PC_SetIncludePath(pc_source_t *source, const char *path);
void PC_SetPunctuations(pc_source_t *source, punctuation_t *p);
void PC_SetBaseFolder(const char *path);
void PC_InitTokenHeap();

// Reading, for every file reader of the library
int PC_ReadToken(pc_source_t *source, script_token_t *token);
int PC_ExpectAnyToken(pc_source_t *source, script_token_t *token);
int PC_ExpectTokenType(pc_source_t *source, int type, int subtype, script_token_t *token);
int PC_ExpectTokenString(pc_source_t *source, const char *string);
int PC_CheckTokenString(pc_source_t *source, const char *string);
int PC_CheckTokenType(pc_source_t *source, int type, int subtype, script_token_t *token);
int PC_SkipUntilString(pc_source_t *source, const char *string);
void PC_UnreadLastToken(pc_source_t *source);
void SourceError(pc_source_t *source, const char *fmt, ...) Y_PRINTF(2, 3);
void SourceWarning(pc_source_t *source, const char *fmt, ...) Y_PRINTF(2, 3);

// Global defines (export slots 139 and 140)
int PC_AddGlobalDefine(const char *string);
int PC_RemoveGlobalDefine(const char *name);
void PC_RemoveAllGlobalDefines();
int PC_AddDefine(pc_source_t *source, const char *string);

// Source handles (export slots 141 to 145)
int PC_LoadSourceHandle(const char *filename);
int PC_FreeSourceHandle(int handle);
int PC_ReadTokenHandle(int handle, pc_handle_token_t *pc_token);
int PC_SourceFileAndLine(int handle, char *filename, int *line);
void PC_UnreadLastTokenHandle(int handle);
// Reports every source handle still open; called by the library shutdown.
void PC_CheckOpenSourceHandles();
