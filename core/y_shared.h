// The engine's shared helpers: the shared headers (limits, byte order,
// bounded strings, printing and errors) plus the script parser, info
// strings, wildcard matching and hashing that only the engine uses.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shared/y_base.h"
#include "shared/y_byteorder.h"
#include "shared/y_print.h"
#include "shared/y_string.h"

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
