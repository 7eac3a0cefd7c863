// Bounded string copies and formatting, comparison, character classes,
// colour codes and path names, shared by the engine and the bot library.
// The engine implements them (core/y_string.cpp).
#pragma once

#include <cstdarg>

#include "shared/y_base.h"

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
