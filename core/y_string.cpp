// Bounded string copies and formatting, ASCII comparisons and character
// classes, colour codes and path names.
#include <cstdio>
#include <cstring>

#include "core/y_shared.h"

namespace {

// ASCII-only case folding; other bytes (0x80 to 0xFF included) are unchanged.
inline int FoldUpper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }
inline int FoldLower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// va keeps a rotating area so that several results can be used at once.
constexpr int VA_AREA_SIZE = 32000;
// Holds the finished texts of recent va calls one after another; each stays readable until the
// area wraps and a later call writes over it.
char va_area[VA_AREA_SIZE];
char va_format[VA_AREA_SIZE];
int va_position;

}  // namespace

// ===========================================================================
// Bounded copies and formatting
// ===========================================================================
void Y_strncpyz(char *dest, const char *src, int destsize) {
  if (!src) Com_Error(ERROR_FATAL, "Y_strncpyz: NULL src");
  if (destsize < 1) Com_Error(ERROR_FATAL, "Y_strncpyz: destsize < 1");
  // strncpy fills the rest of the area with zeros, so all destsize bytes of dest are written even
  // for a short src: destsize must not exceed the real size of dest.
  strncpy(dest, src, static_cast<size_t>(destsize - 1));
  dest[destsize - 1] = 0;
}

void Y_strcat(char *dest, int size, const char *src) {
  // strnlen: a destination without a terminator inside its size is caught
  // without reading past it.
  const int length = size > 0 ? static_cast<int>(strnlen(dest, static_cast<size_t>(size))) : 0;
  if (length >= size) Com_Error(ERROR_FATAL, "Y_strcat: already overflowed");
  // At least one byte is left here, so the size check in Y_strncpyz holds. With size 8 and dest
  // "abcde", 3 bytes remain: two characters of src and the terminator; the rest is cut silently.
  Y_strncpyz(dest + length, src, size - length);
}

int Y_vsnprintf(char *dest, int size, const char *format, va_list args) {
  Y_ASSERT(size >= 1);
  const int length = vsnprintf(dest, static_cast<size_t>(size), format, args);
  dest[size - 1] = 0;
  // vsnprintf returns the length the whole text would have had, so size or more means it was cut.
  // A cut text and a failed format both give -1, but the cut text stays in dest, terminated.
  if (length < 0 || length >= size) return -1;
  return length;
}

int Com_sprintf(char *dest, int size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int length = Y_vsnprintf(dest, size, format, args);
  va_end(args);
  if (length == -1) Com_Printf("Com_sprintf: overflow of %i bytes buffer\n", size);
  return length;
}

char *va(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // Formatting goes to va_format first because an argument may itself be an earlier result inside
  // va_area, which a wrap could otherwise overwrite while it is being read.
  int length = vsnprintf(va_format, sizeof(va_format), format, args);
  va_end(args);
  if (length < 0) {  // the formatter failed: an empty text
    length = 0;
    va_format[0] = 0;
  }
  if (length >= VA_AREA_SIZE) Com_Error(ERROR_DROP, "Attempted to overrun string in call to va()\n");
  // The text and its terminator must fit behind va_position. At 31990 a text of 8 characters still
  // fits, while one of 9 starts again at 0 and overwrites the oldest results.
  if (va_position + length > VA_AREA_SIZE - 2) va_position = 0;
  char *result = va_area + va_position;
  memcpy(result, va_format, static_cast<size_t>(length) + 1);
  va_position += length + 1;
  return result;
}

// ===========================================================================
// Comparison and case
// ===========================================================================
int Y_stricmp(const char *a, const char *b) {
  if (!a || !b) return -1;
  return Y_stricmpn(a, b, 99999);
}

// Compares at most n characters without regard to ASCII case and returns -1, 0 or 1. Letters fold
// to upper case, which places '_' (0x5F) after every letter: "a_" against "ab" gives 1.
int Y_stricmpn(const char *a, const char *b, int n) {
  int c1, c2;
  do {
    // The signed cast fixes the order whatever the platform's plain char is: bytes from 0x80
    // become negative and sort before ASCII, 0xE9 as -23.
    c1 = static_cast<signed char>(*a++);
    c2 = static_cast<signed char>(*b++);
    if (!n--) return 0;
    if (c1 != c2) {
      c1 = FoldUpper(c1);
      c2 = FoldUpper(c2);
      if (c1 < c2) return -1;
      if (c1 > c2) return 1;
    }
  } while (c1);
  return 0;
}

int Y_strncmp(const char *a, const char *b, int n) {
  int c1, c2;
  do {
    c1 = static_cast<signed char>(*a++);
    c2 = static_cast<signed char>(*b++);
    if (!n--) return 0;
    if (c1 < c2) return -1;
    if (c1 > c2) return 1;
  } while (c1);
  return 0;
}

char *Y_strlwr(char *s) {
  for (char *p = s; *p; p++) *p = static_cast<char>(FoldLower(*p));
  return s;
}

char *Y_strupr(char *s) {
  for (char *p = s; *p; p++) *p = static_cast<char>(FoldUpper(*p));
  return s;
}

char *Y_strrchr(const char *s, char c) {
  const char *last = nullptr;
  for (;; s++) {
    if (*s == c) last = s;
    if (!*s) break;
  }
  return const_cast<char *>(last);
}

char *Com_StringContains(char *str1, const char *str2, int casesensitive) {
  // The last offset at which str2 can still fit. A longer str2 makes it negative, so the loop does
  // not run and null is returned; an empty str2 matches at offset 0.
  const int length = static_cast<int>(strlen(str1)) - static_cast<int>(strlen(str2));
  for (int i = 0; i <= length; i++) {
    int j = 0;
    for (; str2[j]; j++) {
      if (casesensitive) {
        if (str1[i + j] != str2[j]) break;
      } else if (FoldUpper(static_cast<unsigned char>(str1[i + j])) !=
                 FoldUpper(static_cast<unsigned char>(str2[j]))) {
        break;
      }
    }
    if (!str2[j]) return str1 + i;
  }
  return nullptr;
}

// ===========================================================================
// Character classes
// ===========================================================================
int Y_isprint(int c) { return c >= 0x20 && c <= 0x7E; }
int Y_islower(int c) { return c >= 'a' && c <= 'z'; }
int Y_isupper(int c) { return c >= 'A' && c <= 'Z'; }
int Y_isalpha(int c) { return Y_islower(c) || Y_isupper(c); }
int Y_isnumeric(int c) { return c >= '0' && c <= '9'; }
int Y_isalphanumeric(int c) { return Y_isalpha(c) || Y_isnumeric(c); }
int Y_isforfilename(int c) { return Y_isalphanumeric(c) || c == '_'; }

int Y_isBadDirChar(int c) {
  static constexpr char bad[] = ";&()|<>*?[]~+@!\\/ '\"";
  static_assert(sizeof(bad) - 1 == 20, "twenty bad directory characters");
  // strchr also finds the terminator, so 0 is ruled out first; bytes from 0x80 do not count as
  // bad.
  return c > 0 && c < 0x80 && strchr(bad, c) != nullptr;
}

// Leading dots are dropped from the result (not only from the input), so a
// name such as "/.." cannot turn into the parent directory "..".
char *Y_CleanDirName(char *dirname) {
  // out never gets ahead of in, which lets the name be cleaned in place. "../my.mod" becomes
  // "my.mod": the dots and the slash go while out is still at the start, the later dot stays.
  char *out = dirname;
  for (const char *in = dirname; *in; in++) {
    if (Y_isBadDirChar(static_cast<unsigned char>(*in))) continue;
    if (*in == '.' && out == dirname) continue;
    *out++ = *in;
  }
  *out = 0;
  return dirname;
}

// ===========================================================================
// Colour codes
// ===========================================================================
int Y_PrintStrlen(const char *string) {
  if (!string) return 0;
  int length = 0;
  const char *p = string;
  while (*p) {
    if (Y_IsColorString(p)) {
      p += 2;
      continue;
    }
    p++;
    length++;
  }
  return length;
}

char *Y_CleanStr(char *string) {
  char *d = string;
  const char *s = string;
  while (*s) {
    if (Y_IsColorString(s)) {
      s += 2;
      continue;
    }
    const int c = static_cast<unsigned char>(*s);
    if (c >= 0x20 && c <= 0x7E) *d++ = *s;
    s++;
  }
  *d = 0;
  return string;
}

// ===========================================================================
// Path names
// ===========================================================================
const char *COM_SkipPath(const char *pathname) {
  const char *last = pathname;
  for (const char *p = pathname; *p; p++) {
    if (*p == '/') last = p + 1;
  }
  return last;
}

void COM_FixPath(char *pathname) {
  for (char *p = pathname; *p; p++) {
    if (*p == '\\') *p = '/';
  }
}

// The caller's out area must hold in; the copy stops at the first '.'.
void COM_StripExtension(const char *in, char *out) {
  while (*in && *in != '.') *out++ = *in++;
  *out = 0;
}

void COM_StripExtension2(const char *in, char *out, int destsize) {
  Y_ASSERT(destsize >= 1);
  int i = 0;
  for (; i < destsize - 1 && in[i] && in[i] != '.'; i++) out[i] = in[i];
  out[i] = 0;
}

// The caller's out area must hold in; in and out may be the same area.
void COM_StripFilename(const char *in, char *out) {
  const char *slash = strrchr(in, '/');
  if (!slash) {
    out[0] = 0;
    return;
  }
  // The slash is kept: "maps/a.txt" keeps 5 bytes and gives "maps/".
  const size_t keep = static_cast<size_t>(slash - in) + 1;
  memmove(out, in, keep);
  out[keep] = 0;
}

void COM_DefaultExtension(char *path, int maxSize, const char *extension) {
  const int length = static_cast<int>(strlen(path));
  if (length > 0) {
    // Backwards from the last character; the first character is not examined.
    for (const char *src = path + length - 1; *src != '/' && src != path; src--) {
      // The scan stops at '/', so a dot in a folder name does not count: "v1.2/map" still gets the
      // extension.
      if (*src == '.') return;  // it already has one
    }
  }
  // path is both source and target of the formatting, so its old text is copied out first; it must
  // be shorter than MAX_GAME_PATH to survive whole.
  char oldPath[MAX_GAME_PATH];
  Y_strncpyz(oldPath, path, sizeof(oldPath));
  Com_sprintf(path, maxSize, "%s%s", oldPath, extension);
}
