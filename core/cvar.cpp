// Console variables: the records with their flags and protection rules, the
// one setter, latched values, the game module's cached copies, the info
// strings, the archive writer and the console commands that set and list
// them.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "files/files.h"

int cvar_modifiedFlags;
cvar_record_t *cvar_cheats;
int cvar_numIndexes;

namespace {

constexpr int FILE_HASH_SIZE = 512;
// The set commands keep words while the sum of (length + 1) over them stays
// at most this (below 254): a single word of this length or more gives an
// empty value.
constexpr size_t SET_VALUE_LIMIT = 254 - 1;

cvar_record_t cvar_indexes[MAX_CVARS];
cvar_record_t *cvar_vars;  // every live record, newest first
cvar_record_t *hashTable[FILE_HASH_SIZE];
// Raised by every change to a record's texts or flags and to the list of
// records, so that a text built from them can tell at once that it still
// holds.
unsigned cvar_changes;

inline int Cvar_AsciiLower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

int generateHashValue(const char *fname) {
  if (!fname) Com_Error(ERROR_DROP, "null name in generateHashValue");
  // Unsigned arithmetic: long names would overflow a signed sum; the low
  // nine bits are the same either way.
  unsigned hash = 0;
  for (unsigned i = 0; fname[i]; i++) {
    const int c = Cvar_AsciiLower(static_cast<signed char>(fname[i]));
    hash += static_cast<unsigned>(c) * (i + 119);
  }
  return static_cast<int>(hash & (FILE_HASH_SIZE - 1));
}

// Names may not hold the characters that delimit info strings and lines.
bool Cvar_ValidateString(const char *s) {
  if (!s) return false;
  return !strchr(s, '\\') && !strchr(s, '"') && !strchr(s, ';');
}

inline bool Cvar_IsForeign(unsigned char c) { return (c >= 0x80 && c <= 0xA0) || c == 0xFF; }

// Whether Cvar_ClearForeignCharacters would remove anything but length.
bool Cvar_HasForeignCharacters(const char *s) {
  for (; *s; s++) {
    if (Cvar_IsForeign(static_cast<unsigned char>(*s))) return true;
  }
  return false;
}

// The integer reading: base 10, leading blanks and a sign, clamped to the
// 32-bit limits.
int Cvar_ParseInteger(const char *s) {
  const long long v = strtoll(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

void Cvar_ParseText(cvar_record_t *var) {
  var->value = static_cast<float>(strtod(var->text, nullptr));
  var->integer = Cvar_ParseInteger(var->text);
}

// Replaces *slot with a copy of text; the copy is made first because text
// may be the very string being replaced.
void Cvar_ReplaceText(char **slot, const char *text) {
  cvar_changes++;
  char *copy = CopyString(text);
  if (*slot) Z_Free(*slot);
  *slot = copy;
}

// Values of cvars that hold passwords stay out of the developer output.
bool Cvar_IsSecretName(const char *name) {
  static const char needle[] = "password";
  const size_t n = sizeof(needle) - 1;
  for (const char *p = name; *p; p++) {
    if (!Y_stricmpn(p, needle, static_cast<int>(n))) return true;
  }
  return false;
}

bool Cvar_CrashedIsSet() {
  const cvar_record_t *crashed = Cvar_FindVar("com_crashed");
  return crashed && crashed->integer;
}

// A value read as an integer for toggle and cycle: truncated toward zero and
// held inside the 32-bit range.
int Cvar_TruncatedValue(const char *name) {
  const double v = Cvar_VariableValue(name);
  if (!(v > INT_MIN)) return v != v ? 0 : INT_MIN;  // NaN reads as 0
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

}  // namespace

// ===========================================================================
// Lookup and creation
// ===========================================================================
cvar_record_t *Cvar_FindVar(const char *var_name) {
  const int hash = generateHashValue(var_name);
  for (cvar_record_t *var = hashTable[hash]; var; var = var->hash_next) {
    if (!Y_stricmp(var_name, var->name)) return var;
  }
  return nullptr;
}

unsigned Cvar_ChangeCount() { return cvar_changes; }

const cvar_record_t *Cvar_Lookup(cvar_lookup_t *lookup) {
  if (!lookup->looked || lookup->changes != cvar_changes) {
    lookup->var = Cvar_FindVar(lookup->name);
    lookup->changes = cvar_changes;
    lookup->looked = true;
  }
  return lookup->var;
}

void Cvar_AddFlags(cvar_record_t *var, int flags) {
  if ((var->flags | flags) == var->flags) return;
  var->flags |= flags;
  cvar_changes++;
}

cvar_record_t *Cvar_Get(const char *var_name, const char *var_value, int flags) {
  if (!var_name || !var_value) Com_Error(ERROR_FATAL, "Cvar_Get: NULL parameter");

  if (!Cvar_ValidateString(var_name)) {
    Com_Printf("invalid cvar name string: %s\n", var_name);
    var_name = "BADNAME";
  }

  cvar_record_t *var = Cvar_FindVar(var_name);
  if (var) {
    // Code registering a name that a set made first adopts the record.
    if ((var->flags & CVF_USER_CREATED) && !(flags & CVF_USER_CREATED) && var_value[0]) {
      var->flags &= ~CVF_USER_CREATED;
      Cvar_ReplaceText(&var->default_text, var_value);
      cvar_modifiedFlags |= flags;
    }

    Cvar_AddFlags(var, flags);

    if (!var->default_text[0]) {
      Cvar_ReplaceText(&var->default_text, var_value);
    } else if (var_value[0] && strcmp(var->default_text, var_value)) {
      Com_DPrintf("Warning: cvar \"%s\" given initial values: \"%s\" and \"%s\"\n", var->name,
                  var->default_text, var_value);
    }

    // A pending latched value takes effect now.
    if (var->latched_text) {
      char *latched = var->latched_text;
      var->latched_text = nullptr;
      Cvar_Set2(var->name, latched, true);
      Z_Free(latched);
    }

    if ((flags & CVF_USERINFO) && Cvar_HasForeignCharacters(var->text)) {
      Cvar_Set2(var->name, var->text, false);
    }
    return var;
  }

  if (cvar_numIndexes >= MAX_CVARS) {
    Com_Error(ERROR_FATAL, "MAX_CVARS (%d) hit -- too many cvars!", MAX_CVARS);
  }

  var = &cvar_indexes[cvar_numIndexes];
  cvar_numIndexes++;
  cvar_changes++;
  var->name = CopyString(var_name);
  var->text = CopyString(var_value);
  var->default_text = CopyString(var_value);
  var->latched_text = nullptr;
  var->modified = 1;
  var->change_count = 1;
  Cvar_ParseText(var);
  var->flags = flags;

  var->next = cvar_vars;
  cvar_vars = var;
  const int hash = generateHashValue(var->name);
  var->hash_next = hashTable[hash];
  hashTable[hash] = var;
  return var;
}

// ===========================================================================
// Setting
// ===========================================================================
cvar_record_t *Cvar_Set2(const char *var_name, const char *value, bool force) {
  cvar_record_t *var;
  for (;;) {
    const char *shownName = var_name ? var_name : "";
    if (Cvar_IsSecretName(shownName)) {
      Com_DPrintf("Cvar_Set2: %s %s\n", shownName, "********");
    } else {
      Com_DPrintf("Cvar_Set2: %s %s\n", shownName, value ? value : "");
    }

    if (!Cvar_ValidateString(var_name)) {
      Com_Printf("invalid cvar name string: %s\n", shownName);
      var_name = "BADNAME";
    }

    var = Cvar_FindVar(var_name);
    if (!var) {
      if (!value) return nullptr;
      // A set from the console marks the record as user-created, so that the
      // code registering it later adopts it; a forced set is the code's own.
      return Cvar_Get(var_name, value, force ? 0 : CVF_USER_CREATED);
    }

    if (!value) value = var->default_text;

    if ((var->flags & CVF_USERINFO) && Cvar_HasForeignCharacters(value)) {
      const char *cleaned = Cvar_ClearForeignCharacters(value);
      Com_Printf("Foreign characters are not allowed in userinfo variables.\n");
      Com_Printf("Using %s instead of %s\n", cleaned, value);
      value = cleaned;  // holds none now, so the second pass goes through
      continue;
    }
    break;
  }

  if (!strcmp(value, var->text)) {
    // Setting the current value back still replaces a different pending one.
    if (!((var->flags & CVF_LATCH) && var->latched_text && strcmp(value, var->latched_text))) {
      return var;
    }
  }

  // Raised before the protection tests: a refused change still counts.
  cvar_modifiedFlags |= var->flags;

  if (force) {
    if (var->latched_text) {
      Z_Free(var->latched_text);
      var->latched_text = nullptr;
    }
  } else {
    if ((var->flags & CVF_UNSAFE) && Cvar_CrashedIsSet()) {
      Com_Printf("%s is unsafe. Check com_crashed.\n", var_name);
      return var;
    }
    if (var->flags & CVF_READONLY) {
      Com_Printf("%s is read only.\n", var_name);
      return var;
    }
    if (var->flags & CVF_INIT) {
      Com_Printf("%s is write protected.\n", var_name);
      return var;
    }
    if ((var->flags & CVF_CHEAT) && !(cvar_cheats && cvar_cheats->integer)) {
      Com_Printf("%s is cheat protected.\n", var_name);
      return var;
    }
    if (var->flags & CVF_LATCH) {
      if (var->latched_text) {
        if (!strcmp(value, var->latched_text)) return var;
      } else if (!strcmp(value, var->text)) {
        return var;
      }
      Com_Printf("%s will be changed upon restarting.\n", var_name);
      Cvar_ReplaceText(&var->latched_text, value);
      var->modified = 1;
      var->change_count++;
      return var;
    }
  }

  if (!strcmp(value, var->text)) return var;

  var->modified = 1;
  var->change_count++;
  Cvar_ReplaceText(&var->text, value);
  Cvar_ParseText(var);
  return var;
}

void Cvar_Set(const char *var_name, const char *value) { Cvar_Set2(var_name, value, true); }

void Cvar_SetLatched(const char *var_name, const char *value) { Cvar_Set2(var_name, value, false); }

void Cvar_Reset(const char *var_name) { Cvar_Set2(var_name, nullptr, false); }

void Cvar_SetValue(const char *var_name, float value) {
  char text[32];
  // Whole numbers inside the integer range print without decimals; others
  // (and whole numbers beyond it, which "%i" cannot show) with six.
  if (value == std::trunc(value) && value >= -2147483648.0f && value < 2147483648.0f) {
    Com_sprintf(text, sizeof(text), "%i", static_cast<int>(value));
  } else {
    Com_sprintf(text, sizeof(text), "%f", static_cast<double>(value));
  }
  Cvar_Set(var_name, text);
}

void Cvar_SetCheatState() {
  for (cvar_record_t *var = cvar_vars; var; var = var->next) {
    if ((var->flags & CVF_CHEAT) && strcmp(var->text, var->default_text)) {
      Cvar_Set(var->name, var->default_text);
    }
  }
}

// ===========================================================================
// Reading
// ===========================================================================
float Cvar_VariableValue(const char *var_name) {
  const cvar_record_t *var = Cvar_FindVar(var_name);
  return var ? var->value : 0;
}

int Cvar_VariableIntegerValue(const char *var_name) {
  const cvar_record_t *var = Cvar_FindVar(var_name);
  return var ? var->integer : 0;
}

const char *Cvar_VariableString(const char *var_name) {
  const cvar_record_t *var = Cvar_FindVar(var_name);
  return var ? var->text : "";
}

void Cvar_VariableStringBuffer(const char *var_name, char *buffer, int bufsize) {
  const cvar_record_t *var = Cvar_FindVar(var_name);
  Y_strncpyz(buffer, var ? var->text : "", bufsize);
}

void Cvar_LatchedVariableStringBuffer(const char *var_name, char *buffer, int bufsize) {
  const cvar_record_t *var = Cvar_FindVar(var_name);
  if (!var) {
    Y_strncpyz(buffer, "", bufsize);
  } else {
    Y_strncpyz(buffer, var->latched_text ? var->latched_text : var->text, bufsize);
  }
}

// A text without the bytes 0x80 to 0xA0 and 0xFF, cut to what the area holds.
const char *Cvar_ClearForeignCharacters(const char *value) {
  static char clean[MAX_CVAR_VALUE_STRING];
  int j = 0;
  for (int i = 0; value[i] && j < MAX_CVAR_VALUE_STRING - 1; i++) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (!Cvar_IsForeign(c)) clean[j++] = static_cast<char>(c);
  }
  clean[j] = 0;
  return clean;
}

// ===========================================================================
// Console
// ===========================================================================
bool Cvar_Command() {
  cvar_record_t *var = Cvar_FindVar(Cmd_Argv(0));
  if (!var) return false;

  if (Cmd_Argc() == 1) {
    Com_Printf("\"%s\" is:\"%s^7\" default:\"%s^7\"\n", var->name, var->text, var->default_text);
    if (var->latched_text) Com_Printf("latched: \"%s\"\n", var->latched_text);
    return true;
  }
  Cvar_Set2(var->name, Cmd_Argv(1), false);
  return true;
}

void Cvar_CommandCompletion(void (*callback)(const char *s)) {
  for (cvar_record_t *var = cvar_vars; var; var = var->next) callback(var->name);
}

namespace {

void Cvar_Toggle_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf("usage: toggle <variable>\n");
    return;
  }
  const int v = Cvar_TruncatedValue(Cmd_Argv(1));
  Cvar_Set2(Cmd_Argv(1), va("%i", v ? 0 : 1), false);
}

// strtol in base 10, held inside the 32-bit range.
long long Cvar_ReadWord(const char *s) {
  const long long v = strtoll(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return v;
}

void Cvar_Cycle_f() {
  if (Cmd_Argc() < 4 || Cmd_Argc() > 5) {
    Com_Printf("usage: cycle <variable> <start> <end> [step]\n");
    return;
  }
  // 64-bit arithmetic: no input range can overflow the steps below.
  const long long oldValue = Cvar_TruncatedValue(Cmd_Argv(1));
  const long long start = Cvar_ReadWord(Cmd_Argv(2));
  const long long end = Cvar_ReadWord(Cmd_Argv(3));
  long long step = 1;
  if (Cmd_Argc() == 5) step = llabs(Cvar_ReadWord(Cmd_Argv(4)));
  if (step > llabs(end - start)) step = 1;

  long long newValue;
  if (start > end) {
    newValue = oldValue - step;
    if (newValue < end) newValue = start - (step - (oldValue - end + 1));
  } else {
    newValue = oldValue + step;
    if (newValue > end) newValue = start + (step - (end - oldValue + 1));
  }
  if (newValue > INT_MAX) newValue = INT_MAX;
  if (newValue < INT_MIN) newValue = INT_MIN;
  Cvar_Set2(Cmd_Argv(1), va("%i", static_cast<int>(newValue)), false);
}

// The common part of set, seta, sets and setu.
void Cvar_SetWords() {
  int c = Cmd_Argc();
  if (c >= 4 && !strcmp(Cmd_Argv(c - 1), "unsafe")) {
    if (Cvar_CrashedIsSet()) {
      Com_Printf("%s is unsafe. Check com_crashed.\n", Cmd_Argv(1));
      return;
    }
    c--;
  }

  // Words joined by single blanks; a word that would bring the sum of
  // (length + 1) to 254 is left out with everything after it.
  char combined[MAX_CVAR_VALUE_STRING];
  int used = 0;
  combined[0] = 0;
  for (int i = 2; i < c; i++) {
    const int length = static_cast<int>(strlen(Cmd_Argv(i))) + 1;
    if (static_cast<size_t>(used + length) > SET_VALUE_LIMIT) break;
    memcpy(combined + used, Cmd_Argv(i), static_cast<size_t>(length - 1));
    used += length - 1;
    if (i != c - 1) combined[used++] = ' ';
    combined[used] = 0;
  }
  Cvar_Set2(Cmd_Argv(1), combined, false);
}

void Cvar_Set_f() {
  if (Cmd_Argc() < 3) {
    Com_Printf("usage: set <variable> <value> [unsafe]\n");
    return;
  }
  Cvar_SetWords();
}

// seta, sets and setu: a set that also marks the record, even when the set
// itself was refused.
void Cvar_SetAndFlag(const char *command, int flag) {
  if (Cmd_Argc() < 3 || Cmd_Argc() > 4) {
    Com_Printf("usage: %s <variable> <value> [unsafe]\n", command);
    return;
  }
  Cvar_SetWords();
  cvar_record_t *var = Cvar_FindVar(Cmd_Argv(1));
  if (var) Cvar_AddFlags(var, flag);
}

void Cvar_SetA_f() { Cvar_SetAndFlag("seta", CVF_ARCHIVE); }
void Cvar_SetS_f() { Cvar_SetAndFlag("sets", CVF_SERVERINFO); }
void Cvar_SetU_f() { Cvar_SetAndFlag("setu", CVF_USERINFO); }

void Cvar_Reset_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf("usage: reset <variable>\n");
    return;
  }
  Cvar_Reset(Cmd_Argv(1));
}

void Cvar_List_f() {
  const char *pattern = Cmd_Argc() > 1 ? Cmd_Argv(1) : nullptr;
  static const struct {
    int flag;
    char letter;
  } columns[] = {
      {CVF_SERVERINFO, 'S'}, {CVF_USERINFO, 'U'}, {CVF_READONLY, 'R'}, {CVF_INIT, 'I'},
      {CVF_ARCHIVE, 'A'},    {CVF_LATCH, 'L'},    {CVF_CHEAT, 'C'},
  };

  int total = 0;
  for (const cvar_record_t *var = cvar_vars; var; var = var->next) {
    total++;
    if (pattern && !Com_Filter(pattern, var->name, false)) continue;
    char letters[sizeof(columns) / sizeof(columns[0]) + 1];
    int n = 0;
    for (const auto &column : columns) letters[n++] = (var->flags & column.flag) ? column.letter : ' ';
    letters[n] = 0;
    Com_Printf("%s %s \"%s\"\n", letters, var->name, var->text);
  }
  Com_Printf("\n%i total cvars\n", total);
  Com_Printf("%i cvar indexes\n", cvar_numIndexes);
}

void Cvar_Unhash(cvar_record_t *var) {
  for (cvar_record_t **back = &hashTable[generateHashValue(var->name)]; *back; back = &(*back)->hash_next) {
    if (*back == var) {
      *back = var->hash_next;
      break;
    }
  }
  var->hash_next = nullptr;
}

}  // namespace

// Restores every setting that may be restored to its default and forgets the
// cvars that only the console made. Their slots stay used (module handles
// keep pointing at them) but hold no name or text any more.
void Cvar_Restart_f() {
  cvar_record_t **back = &cvar_vars;
  while (cvar_record_t *var = *back) {
    if (var->flags & (CVF_READONLY | CVF_INIT | CVF_NORESTART)) {
      back = &var->next;
      continue;
    }
    if (var->flags & CVF_USER_CREATED) {
      cvar_changes++;
      *back = var->next;
      Cvar_Unhash(var);
      Z_Free(var->name);
      Z_Free(var->text);
      Z_Free(var->default_text);
      if (var->latched_text) Z_Free(var->latched_text);
      var->name = nullptr;
      var->text = nullptr;
      var->default_text = nullptr;
      var->latched_text = nullptr;
      var->next = nullptr;
      continue;
    }
    Cvar_Set(var->name, var->default_text);
    back = &var->next;
  }
}

// ===========================================================================
// Info strings and the archive
// ===========================================================================
char *Cvar_InfoString(int bit) {
  static char info[INFO_STRING_MAX];
  info[0] = 0;
  for (const cvar_record_t *var = cvar_vars; var; var = var->next) {
    if ((var->flags & bit) && var->text[0]) Info_SetValueForKey(info, var->name, var->text);
  }
  return info;
}

// Cvar_InfoString's text, built again only when the records it reads (those
// with one of bit's flags, in list order) or their texts differ from the
// last build. A build during which Info_SetValueForKey would print a
// warning (a refused character, a pair without room) is not kept, so that
// every call still prints it. Names are unique, so no set removes a pair.
const char *Cvar_InfoStringKept(int bit) {
  static char info[INFO_STRING_MAX];
  static bool valid;
  static int keptBit;
  static int keptCount;
  static const cvar_record_t *keptRecords[MAX_CVARS];
  static char keptTexts[MAX_CVARS * 64];
  static int keptTextLength;
  static unsigned keptChanges;

  if (valid && keptBit == bit) {
    if (keptChanges == cvar_changes) return info;  // no record changed at all
    int k = 0, at = 0;
    bool same = true;
    for (const cvar_record_t *var = cvar_vars; var && same; var = var->next) {
      if (!(var->flags & bit)) continue;
      const size_t length = strlen(var->text) + 1;
      same = k < keptCount && keptRecords[k] == var && at + (int)length <= keptTextLength &&
             !memcmp(keptTexts + at, var->text, length);
      k++;
      at += (int)length;
    }
    if (same && k == keptCount) {
      keptChanges = cvar_changes;
      return info;
    }
  }

  // Taken before the build: a change while it runs makes the next call
  // compare the records again.
  keptChanges = cvar_changes;
  info[0] = 0;
  bool quiet = true;
  keptCount = 0;
  keptTextLength = 0;
  for (const cvar_record_t *var = cvar_vars; var; var = var->next) {
    if (!(var->flags & bit)) continue;
    const size_t length = strlen(var->text) + 1;
    if (keptTextLength + length > sizeof(keptTexts)) {
      quiet = false;
    } else {
      keptRecords[keptCount++] = var;
      memcpy(keptTexts + keptTextLength, var->text, length);
      keptTextLength += (int)length;
    }
    if (!var->text[0]) continue;
    if (strpbrk(var->name, "\\;\"") || strpbrk(var->text, "\\;\"") ||
        strlen(info) + strlen(var->name) + strlen(var->text) + 2 >= sizeof(info)) {
      quiet = false;
    }
    Info_SetValueForKey(info, var->name, var->text);
  }
  valid = quiet;
  keptBit = bit;
  return info;
}

char *Cvar_InfoString_Big(int bit) {
  static char info[BIG_INFO_STRING];
  info[0] = 0;
  for (const cvar_record_t *var = cvar_vars; var; var = var->next) {
    if ((var->flags & bit) && var->text[0]) Info_SetValueForKey_Big(info, var->name, var->text);
  }
  return info;
}

void Cvar_InfoStringBuffer(int bit, char *buff, int buffsize) {
  Y_strncpyz(buff, Cvar_InfoString(bit), buffsize);
}

namespace {

// Whether a name reads back from a seta line as that one word: no blanks of
// the tokenizer, no quotes, no comment openers.
bool Cvar_NameIsOneWord(const char *name) {
  if (!name[0]) return false;
  for (const char *p = name; *p; p++) {
    if (static_cast<signed char>(*p) <= ' ' || *p == '"' || *p == ';') return false;
    if (p[0] == '/' && (p[1] == '/' || p[1] == '*')) return false;
  }
  return true;
}

}  // namespace

// Writes a seta line for every archived cvar. A line that would not read back
// as the same setting (a quote or line end in the value, a value longer than
// seta keeps, a name that is not one word, or a line longer than a buffered
// line may be) is left out with a warning rather than written broken.
void Cvar_WriteVariables(int file) {
  char line[MAX_STRING_CHARS];
  for (const cvar_record_t *var = cvar_vars; var; var = var->next) {
    if (!(var->flags & CVF_ARCHIVE)) continue;
    const char *value = var->latched_text ? var->latched_text : var->text;
    const bool unsafe = (var->flags & CVF_UNSAFE) != 0;

    // "seta " + name + " \"" + value + "\"" + optional " unsafe" + "\n"
    const size_t valueLength = strlen(value);
    const size_t length = 5 + strlen(var->name) + 2 + valueLength + 1 + (unsafe ? 7 : 0) + 1;
    if (strpbrk(value, "\"\n\r") || valueLength >= SET_VALUE_LIMIT || !Cvar_NameIsOneWord(var->name) ||
        length >= sizeof(line)) {
      Com_Printf("WARNING: not archiving %s: value cannot be written safely\n", var->name);
      continue;
    }
    if (unsafe) {
      Com_sprintf(line, sizeof(line), "seta %s \"%s\" unsafe\n", var->name, value);
    } else {
      Com_sprintf(line, sizeof(line), "seta %s \"%s\"\n", var->name, value);
    }
    FS_Printf(file, "%s", line);
  }
}

// ===========================================================================
// Game module copies
// ===========================================================================
void Cvar_Update(module_cvar_t *vmCvar) {
  if (static_cast<unsigned>(vmCvar->handle) >= static_cast<unsigned>(cvar_numIndexes)) {
    Com_Error(ERROR_DROP, "Cvar_Update: handle %d out of range", vmCvar->handle);
  }
  const cvar_record_t *cv = &cvar_indexes[vmCvar->handle];
  if (cv->change_count == vmCvar->change_count) return;
  if (!cv->text) return;  // emptied by cvar_restart

  vmCvar->change_count = cv->change_count;
  const int length = static_cast<int>(strlen(cv->text));
  if (length + 1 > MAX_CVAR_VALUE_STRING) {
    Com_Error(ERROR_DROP, "Cvar_Update: src %s length %d exceeds MAX_CVAR_VALUE_STRING(%d)", cv->text,
              length, MAX_CVAR_VALUE_STRING);
  }
  Y_strncpyz(vmCvar->text, cv->text, MAX_CVAR_VALUE_STRING);
  vmCvar->value = cv->value;
  vmCvar->integer = cv->integer;
}

void Cvar_Register(module_cvar_t *vmCvar, const char *varName, const char *defaultValue, int flags) {
  cvar_record_t *cv = Cvar_Get(varName, defaultValue, flags);
  if (!vmCvar) return;
  vmCvar->handle = static_cast<int>(cv - cvar_indexes);
  vmCvar->change_count = -1;
  Cvar_Update(vmCvar);
}

// ===========================================================================
// Start-up
// ===========================================================================
void Cvar_Init() {
  cvar_cheats = Cvar_Get("sv_cheats", "1", CVF_READONLY | CVF_SYSTEMINFO);

  Cmd_AddCommand("toggle", Cvar_Toggle_f);
  Cmd_AddCommand("cycle", Cvar_Cycle_f);
  Cmd_AddCommand("set", Cvar_Set_f);
  Cmd_AddCommand("sets", Cvar_SetS_f);
  Cmd_AddCommand("setu", Cvar_SetU_f);
  Cmd_AddCommand("seta", Cvar_SetA_f);
  Cmd_AddCommand("reset", Cvar_Reset_f);
  Cmd_AddCommand("cvarlist", Cvar_List_f);
  Cmd_AddCommand("cvar_restart", Cvar_Restart_f);

  Cvar_Get("devdll", "1", CVF_READONLY);
}
