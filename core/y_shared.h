// Shared definitions of the engine, the server and the bot library: limits,
// byte order, bounded strings, the script parser, info strings, wildcard
// matching, and the two entry points of printing and errors.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

typedef unsigned char byte;

// ---------------------------------------------------------------------------
// Limits shared by several subsystems
// ---------------------------------------------------------------------------
constexpr int MAX_STRING_CHARS = 1024;     // terminator included
constexpr int MAX_STRING_TOKENS = 256;     // arguments of one command line
constexpr int MAX_TOKEN_CHARS = 1024;      // one parser token, terminator included
constexpr int INFO_STRING_MAX = 1024;      // terminator included
constexpr int BIG_INFO_STRING = 8192;      // terminator included
constexpr int MAX_MESSAGE_LENGTH = 32768;
constexpr int MAX_PACKET_LENGTH = 1400;
constexpr int FRAGMENT_LENGTH = 1300;
constexpr int MAX_GAME_PATH = 64;
constexpr int MAX_OS_PATH = 256;
constexpr int MAX_CVAR_VALUE_STRING = 256;
constexpr int MAX_ENTITIES = 1024;

#ifndef Y_PRINTF
#define Y_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#endif
#define Y_NORETURN [[noreturn]]

// ---------------------------------------------------------------------------
// Errors and printing (engine core)
// ---------------------------------------------------------------------------
enum error_level_t {
  ERROR_FATAL = 0,
  ERROR_FATAL_KEEP_PROFILE = 1,
  ERROR_DROP = 2,
  ERROR_DROP_SILENT = 3,
  ERROR_DROP_UNRECORDED = 4,
};

Y_NORETURN void Com_Error(int level, const char *format, ...) Y_PRINTF(2, 3);
int Com_Printf(const char *format, ...) Y_PRINTF(1, 2);
int Com_VPrintf(const char *format, va_list args);
void Com_DPrintf(const char *format, ...) Y_PRINTF(1, 2);

// ---------------------------------------------------------------------------
// Byte order (the host is little-endian); bound by Swap_Init
// ---------------------------------------------------------------------------
short ShortSwap(short l);
short ShortNoSwap(short l);
int LongSwap(int l);
int LongNoSwap(int l);
int64_t Long64Swap(int64_t l);
int64_t Long64NoSwap(int64_t l);
float FloatSwap(const float *f);
float FloatNoSwap(const float *f);

extern short (*_BigShort)(short l);
extern short (*_LittleShort)(short l);
extern int (*_BigLong)(int l);
extern int (*_LittleLong)(int l);
extern int64_t (*_BigLong64)(int64_t l);
extern int64_t (*_LittleLong64)(int64_t l);
extern float (*_BigFloat)(const float *f);
extern float (*_LittleFloat)(const float *f);

inline short BigShort(short l) { return _BigShort(l); }
inline short LittleShort(short l) { return _LittleShort(l); }
inline int BigLong(int l) { return _BigLong(l); }
inline int LittleLong(int l) { return _LittleLong(l); }
inline int64_t BigLong64(int64_t l) { return _BigLong64(l); }
inline int64_t LittleLong64(int64_t l) { return _LittleLong64(l); }
inline float BigFloat(float f) { return _BigFloat(&f); }
inline float LittleFloat(float f) { return _LittleFloat(&f); }

void Swap_Init();

// ---------------------------------------------------------------------------
// Bounded copies and formatting
// ---------------------------------------------------------------------------
void Y_strncpyz(char *dest, const char *src, int destsize);
void Y_strcat(char *dest, int size, const char *src);
int Y_vsnprintf(char *dest, int size, const char *format, va_list args);
int Com_sprintf(char *dest, int size, const char *format, ...) Y_PRINTF(3, 4);
char *va(const char *format, ...) Y_PRINTF(1, 2);

// Comparison and case
int Y_stricmp(const char *a, const char *b);
int Y_stricmpn(const char *a, const char *b, int n);
int Y_strncmp(const char *a, const char *b, int n);
char *Y_strlwr(char *s);
char *Y_strupr(char *s);
char *Y_strrchr(const char *s, char c);
char *Com_StringContains(char *str1, const char *str2, int casesensitive);

// Character classes (ASCII only)
int Y_isprint(int c);
int Y_islower(int c);
int Y_isupper(int c);
int Y_isalpha(int c);
int Y_isnumeric(int c);
int Y_isalphanumeric(int c);
int Y_isforfilename(int c);
int Y_isBadDirChar(int c);
char *Y_CleanDirName(char *dirname);

// Colour codes: '^' followed by any character other than '^' and NUL
inline bool Y_IsColorString(const char *p) {
  return p && p[0] == '^' && p[1] && p[1] != '^';
}
int Y_PrintStrlen(const char *string);
char *Y_CleanStr(char *string);

// Path names
const char *COM_SkipPath(const char *pathname);
void COM_FixPath(char *pathname);
void COM_StripExtension(const char *in, char *out);
void COM_StripExtension2(const char *in, char *out, int destsize);
void COM_StripFilename(const char *in, char *out);
void COM_DefaultExtension(char *path, int maxSize, const char *extension);

// ---------------------------------------------------------------------------
// Script parser
// ---------------------------------------------------------------------------
void COM_BeginParseSession(const char *name);
void COM_BackupParseSession(const char **data_p);
void COM_RestoreParseSession(const char **data_p);
void COM_SetCurrentParseLine(int line);
int COM_GetCurrentParseLine();
char *COM_Parse(const char **data_p);
char *COM_ParseExt(const char **data_p, bool allowLineBreaks);
void COM_ParseError(const char *format, ...) Y_PRINTF(1, 2);
void COM_ParseWarning(const char *format, ...) Y_PRINTF(1, 2);
void COM_MatchToken(const char **buf_p, const char *match);
void SkipBracedSection(const char **program);
void SkipBracedSection_Depth(const char **program, int depth);
void SkipRestOfLine(const char **data);
void Parse1DMatrix(const char **buf_p, int x, float *m);
void Parse2DMatrix(const char **buf_p, int y, int x, float *m);
void Parse3DMatrix(const char **buf_p, int z, int y, int x, float *m);
int COM_Compress(char *data_p);
int Com_ParseInfos(const char *buf, int max, char infos[][INFO_STRING_MAX]);

// ---------------------------------------------------------------------------
// Info strings
// ---------------------------------------------------------------------------
char *Info_ValueForKey(const char *s, const char *key);
void Info_SetValueForKey(char *s, const char *key, const char *value);
void Info_SetValueForKey_Big(char *s, const char *key, const char *value);
void Info_RemoveKey(char *s, const char *key);
void Info_RemoveKey_Big(char *s, const char *key);
// key and value must each hold BIG_INFO_STRING bytes; longer parts are cut.
void Info_NextPair(const char **head, char *key, char *value);
bool Info_Validate(const char *s);
void Info_Print(const char *s);

// Wildcards and hashing
int Com_Filter(const char *filter, const char *name, int casesensitive);
int Com_FilterPath(const char *filter, const char *name, int casesensitive);
int Com_HashKey(const char *string, int maxlen);

// Other small functions
float Com_Clamp(float min, float max, float value);
bool COM_BitCheck(const int array[], int bitNum);
void COM_BitSet(int array[], int bitNum);
void COM_BitClear(int array[], int bitNum);
