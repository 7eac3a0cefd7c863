// Info strings: "\key\value" pairs carrying userinfo, serverinfo and
// systeminfo, in a normal (1024-byte) and a big (8192-byte) size.
#include <cstring>

#include "core/y_shared.h"

namespace {

// Reads the key of the pair at s (a leading backslash skipped) into key, at
// most keySize-1 characters kept. Returns the position behind the key's
// closing backslash, or nullptr when the string ends inside the key.
const char *Info_ReadKey(const char *s, char *key, int keySize) {
  if (*s == '\\') s++;
  int length = 0;
  while (*s != '\\') {
    if (!*s) {
      key[length] = 0;
      return nullptr;
    }
    if (length < keySize - 1) key[length++] = *s;
    s++;
  }
  key[length] = 0;
  return s + 1;
}

// Reads a value into value (at most valueSize-1 characters kept) and returns
// the position of the backslash before the next pair, or of the end.
const char *Info_ReadValue(const char *s, char *value, int valueSize) {
  int length = 0;
  while (*s && *s != '\\') {
    if (length < valueSize - 1) value[length++] = *s;
    s++;
  }
  value[length] = 0;
  return s;
}

// Removes the first pair whose key matches; maxLength is the longest string
// the size allows.
void Info_RemoveKeySized(char *s, const char *key, int maxLength, const char *who) {
  if (static_cast<int>(strlen(s)) > maxLength) {
    Com_Error(ERROR_DROP, "%s: oversize infostring [%s] [%s]", who, s, key);
  }
  if (strchr(key, '\\')) return;

  char pkey[BIG_INFO_STRING];
  for (;;) {
    char *start = s;
    const char *p = Info_ReadKey(s, pkey, sizeof(pkey));
    if (!p) return;
    while (*p && *p != '\\') p++;  // the value
    if (!Y_stricmp(key, pkey)) {
      memmove(start, p, strlen(p) + 1);
      return;
    }
    if (!*p) return;
    s += p - start;  // on to the backslash before the next pair
  }
}

void Info_SetValueForKeySized(char *s, const char *key, const char *value, int size, bool big) {
  if (static_cast<int>(strlen(s)) >= size) {
    Com_Error(ERROR_DROP, "Info_SetValueForKey: oversize infostring [%s] [%s] [%s]", s, key,
              value ? value : "");
  }
  if (!value) value = "";  // a missing value removes the key like an empty one
  if (strchr(key, '\\') || strchr(value, '\\')) {
    Com_Printf("Can't use keys or values with a \\\n");
    return;
  }
  if (strchr(key, ';') || strchr(value, ';')) {
    Com_Printf("Can't use keys or values with a semicolon\n");
    return;
  }
  if (strchr(key, '"') || strchr(value, '"')) {
    Com_Printf("Can't use keys or values with a \"\n");
    return;
  }

  if (big) {
    Info_RemoveKey_Big(s, key);
  } else {
    Info_RemoveKey(s, key);
  }
  if (!value[0]) return;

  char pair[BIG_INFO_STRING];
  Com_sprintf(pair, size, "\\%s\\%s", key, value);
  if (strlen(pair) + strlen(s) >= static_cast<size_t>(size)) {
    Com_Printf(big ? "BIG Info string length exceeded\n" : "Info string length exceeded\n");
    return;
  }
  strcat(s, pair);
}

}  // namespace

// Two result areas used in turn, so the results of two successive calls are
// valid together.
char *Info_ValueForKey(const char *s, const char *key) {
  static char value[2][BIG_INFO_STRING];
  static int valueindex;
  static char pkey[BIG_INFO_STRING];

  valueindex ^= 1;
  char *result = value[valueindex];
  result[0] = 0;
  if (!s || !key) return result;
  if (strlen(s) >= static_cast<size_t>(BIG_INFO_STRING)) {
    Com_Error(ERROR_DROP, "Info_ValueForKey: oversize infostring [%s] [%s]", s, key);
  }

  const char *p = s;
  for (;;) {
    p = Info_ReadKey(p, pkey, sizeof(pkey));
    if (!p) break;  // a final key without a backslash after it
    p = Info_ReadValue(p, result, BIG_INFO_STRING);
    if (!Y_stricmp(key, pkey)) return result;
    if (!*p) break;
  }
  result[0] = 0;
  return result;
}

void Info_SetValueForKey(char *s, const char *key, const char *value) {
  Info_SetValueForKeySized(s, key, value, INFO_STRING_MAX, false);
}

void Info_SetValueForKey_Big(char *s, const char *key, const char *value) {
  Info_SetValueForKeySized(s, key, value, BIG_INFO_STRING, true);
}

void Info_RemoveKey(char *s, const char *key) {
  Info_RemoveKeySized(s, key, INFO_STRING_MAX - 1, "Info_RemoveKey");
}

void Info_RemoveKey_Big(char *s, const char *key) {
  Info_RemoveKeySized(s, key, BIG_INFO_STRING - 1, "Info_RemoveKey_Big");
}

// The key and value areas must hold BIG_INFO_STRING bytes (the largest info
// string); longer parts are cut there.
void Info_NextPair(const char **head, char *key, char *value) {
  value[0] = 0;
  const char *p = Info_ReadKey(*head, key, BIG_INFO_STRING);
  if (!p) {  // a key cut by the end of the string keeps an empty value
    *head += strlen(*head);
    return;
  }
  *head = Info_ReadValue(p, value, BIG_INFO_STRING);
}

bool Info_Validate(const char *s) { return !strchr(s, '"') && !strchr(s, ';'); }

// Keys and values longer than their 511-character areas are cut.
void Info_Print(const char *s) {
  char key[512];
  char value[512];
  const char *p = s;
  if (*p == '\\') p++;
  while (*p) {
    int length = 0;
    while (*p && *p != '\\') {
      if (length < static_cast<int>(sizeof(key)) - 1) key[length++] = *p;
      p++;
    }
    while (length < 20) key[length++] = ' ';
    key[length] = 0;
    Com_Printf("%s", key);
    if (!*p) {
      Com_Printf("MISSING VALUE\n");
      return;
    }
    p++;
    p = Info_ReadValue(p, value, sizeof(value));
    if (*p) p++;
    Com_Printf("%s\n", value);
  }
}
