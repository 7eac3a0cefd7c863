// Loading, caching, interpolating and reading bot characters.
#include "botlib/ai/characters.h"

#include <climits>
#include <cstring>

#include "botlib/ai/ai_states.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/precompiler.h"
#include "shared/y_string.h"

namespace {

// A handle is a direct index into this table, and slot 0 stays empty so that 0 can mean failure. A
// null entry is a free slot. The table owns its records, and each record owns its string values.
character_record_t *botcharacters[MAX_CLIENTS_CHARACTERS + 1];

// The size counts the terminator: "bot" takes 4 bytes. Each record gets its own allocation, so it
// can free its strings without regard to other records.
char *CopyText(const char *text) {
  int size = static_cast<int>(strlen(text)) + 1;
  char *copy = static_cast<char *>(GetMemory(size));
  memcpy(copy, text, size);
  return copy;
}

character_record_t *BotCharacterFromHandle(int handle) {
  return StateFromHandle(botcharacters, MAX_CLIENTS_CHARACTERS, handle, "character");
}

// Every owned text, the one at index 80 included.
void BotFreeCharacterStrings(character_record_t *ch) {
  for (int i = 0; i < CHARACTERISTIC_FILE_INDEXES; i++) {
    if (ch->c[i].type == CHARACTERISTIC_STRING) {
      FreeMemory(ch->c[i].value.string);
      ch->c[i].value.string = nullptr;
      // With the type reset too, a second pass over the record finds no string to free.
      ch->c[i].type = CHARACTERISTIC_NONE;
    }
  }
}

// Frees the record whatever its owner count says; BotFreeCharacter and BotShutdownCharacters
// decide that beforehand. The strings go first, because their pointers live in the record.
void BotFreeCharacter2(int handle) {
  character_record_t *ch = BotCharacterFromHandle(handle);
  if (!ch) return;
  BotFreeCharacterStrings(ch);
  FreeMemory(ch);
  botcharacters[handle] = nullptr;
}

// Fills only the slots that ch leaves unset, so the character's own values win over the defaults.
// Strings are duplicated, since a pointer shared by two records would be freed once with each.
void BotDefaultCharacteristics(character_record_t *ch, character_record_t *defaultch) {
  for (int i = 0; i < MAX_CHARACTERISTICS; i++) {
    if (ch->c[i].type) continue;
    if (defaultch->c[i].type == CHARACTERISTIC_FLOAT || defaultch->c[i].type == CHARACTERISTIC_INTEGER) {
      ch->c[i] = defaultch->c[i];
    } else if (defaultch->c[i].type == CHARACTERISTIC_STRING) {
      ch->c[i].type = CHARACTERISTIC_STRING;
      ch->c[i].value.string = CopyText(defaultch->c[i].value.string);
    }
  }
}

// Writes the set values to the log and skips unset slots. It is called for interpolated records,
// whose values stand in no file.
void BotDumpCharacter(character_record_t *ch) {
  Log_Write("%s", ch->filename);
  Log_Write("skill %d\n", ch->skill);
  Log_Write("{\n");
  for (int i = 0; i < MAX_CHARACTERISTICS; i++) {
    switch (ch->c[i].type) {
      case CHARACTERISTIC_INTEGER:
        Log_Write(" %4d %d\n", i, ch->c[i].value.integer);
        break;
      case CHARACTERISTIC_FLOAT:
        Log_Write(" %4d %f\n", i, ch->c[i].value._float);
        break;
      case CHARACTERISTIC_STRING:
        Log_Write(" %4d %s\n", i, ch->c[i].value.string);
        break;
      default:
        break;
    }
  }
  Log_Write("}\n");
}

// Reads the pairs of one skill block after its "{". 1 when the block
// ended, or the source ended inside it; 0 after an error.
int ReadSkillBlock(pc_source_t *source, character_record_t *ch) {
  script_token_t token;
  for (;;) {
    if (!PC_ExpectAnyToken(source, &token)) return 1;
    if (!strcmp(token.string, "}")) return 1;
    if (token.type != TOKEN_NUMBER || !(token.subtype & NUMBER_INTEGER)) {
      SourceError(source, "expected integer index, found %s\n", token.string);
      return 0;
    }
    unsigned int index = token.intvalue;
    // The index is unsigned, so one comparison covers both ends of the range.
    // BotFreeCharacterStrings loops up to the same bound, so a string stored here is found again
    // when the record is freed.
    if (index >= CHARACTERISTIC_FILE_INDEXES) {
      SourceError(source, "characteristic index out of range [0, %d]\n", CHARACTERISTIC_FILE_INDEXES - 1);
      return 0;
    }
    characteristic_slot_t *slot = &ch->c[index];
    // A repeated index ends the block with an error; overwriting the slot would lose the only
    // pointer to a string it already owns.
    if (slot->type) {
      SourceError(source, "characteristic %d already initialized\n", static_cast<int>(index));
      return 0;
    }
    if (!PC_ExpectAnyToken(source, &token)) return 1;
    if (token.type == TOKEN_NUMBER) {
      // The form of the literal picks the type: 3 is stored as an integer, 3.0 as a float. This
      // matters later, because interpolation blends only pairs of floats.
      if (token.subtype & NUMBER_FLOAT) {
        slot->type = CHARACTERISTIC_FLOAT;
        slot->value._float = static_cast<float>(token.floatvalue);
      } else {
        slot->type = CHARACTERISTIC_INTEGER;
        slot->value.integer = static_cast<int>(token.intvalue);
      }
    } else if (token.type == TOKEN_STRING) {
      StripDoubleQuotes(token.string);
      slot->type = CHARACTERISTIC_STRING;
      slot->value.string = CopyText(token.string);
    } else {
      SourceError(source, "expected integer, float or string, found %s\n", token.string);
      return 0;
    }
  }
}

// Skips a block after its "{"; 0 when the source ends first.
int SkipBlock(pc_source_t *source) {
  script_token_t token;
  // The opening brace is already consumed, so the count starts at 1. For the tokens { } } it goes
  // to 2, 1 and 0, and the loop ends after the block's own closing brace.
  int depth = 1;
  while (depth > 0) {
    if (!PC_ExpectAnyToken(source, &token)) return 0;
    if (!strcmp(token.string, "{")) depth++;
    if (!strcmp(token.string, "}")) depth--;
  }
  return 1;
}

// Returns a new record that is not in the table yet, so the caller must store or free it. Null
// means that the file did not load, no block matched, or the parse failed. Skill -1 takes the
// first block whatever its number.
character_record_t *BotLoadCharacterFromFile(const char *charfile, int skill) {
  PC_SetBaseFolder("botfiles");
  pc_source_t *source = LoadSourceFile(charfile);
  // The base folder is set back before the null check, so that a failed load does not leave it
  // changed either.
  PC_SetBaseFolder("");
  if (!source) {
    botimport.Print(PRINTTYPE_ERROR, "counldn't load %s\n", charfile);
    return nullptr;
  }
  // The memory must be cleared: ReadSkillBlock takes a nonzero type as an index already given, and
  // the owner count has to start at 0.
  character_record_t *ch = static_cast<character_record_t *>(GetClearedMemory(sizeof(character_record_t)));
  Y_strncpyz(ch->filename, charfile, sizeof(ch->filename));
  script_token_t token;
  bool found = false;
  while (PC_ReadToken(source, &token)) {
    if (strcmp(token.string, "skill")) {
      SourceError(source, "unknown definition %s\n", token.string);
      break;
    }
    if (!PC_ExpectTokenType(source, TOKEN_NUMBER, 0, &token)) break;
    int blockskill = static_cast<int>(token.intvalue);
    if (!PC_ExpectTokenString(source, "{")) break;
    if (skill == -1 || blockskill == skill) {
      // The record keeps the block's own number, so a load with -1 is cached under the skill it
      // really found.
      ch->skill = blockskill;
      found = ReadSkillBlock(source, ch) != 0;
      break;
    }
    if (!SkipBlock(source)) break;
  }
  FreeSource(source);
  if (!found) {
    // A block that failed halfway may already have copied strings, which have to go before the
    // record.
    BotFreeCharacterStrings(ch);
    FreeMemory(ch);
    return nullptr;
  }
  return ch;
}

// The key is the exact file name plus the skill, and -1 accepts the first record with that name.
// Interpolated records are found as well, as they carry a source's file name and the skill they
// were made for.
int BotFindCachedCharacter(const char *charfile, int skill) {
  for (int handle = 1; handle <= MAX_CLIENTS_CHARACTERS; handle++) {
    character_record_t *ch = botcharacters[handle];
    if (!ch) continue;
    if (!strcmp(ch->filename, charfile) && (skill == -1 || ch->skill == skill)) return handle;
  }
  return 0;
}

// Hands the record over to the table. The slot must be free, since an old record there would be
// overwritten without being freed.
int StoreCharacter(int handle, character_record_t *ch) {
  botcharacters[handle] = ch;
  return handle;
}

// Tries four sources in turn: the wanted skill in the file, that skill in the default character,
// any skill in the file, any skill in the default character. Unless reload is set, the cache is
// searched before each read. The handle returned may therefore name a record of another file or
// skill than the one asked for.
int BotLoadCachedCharacter(const char *charfile, int skill, int reload) {
  int handle;
  // Nothing below fills a slot before StoreCharacter does, so the one found here serves whichever
  // load succeeds.
  for (handle = 1; handle <= MAX_CLIENTS_CHARACTERS; handle++) {
    if (!botcharacters[handle]) break;
  }
  if (handle > MAX_CLIENTS_CHARACTERS) return 0;

  int cached;
  if (!reload) {
    cached = BotFindCachedCharacter(charfile, skill);
    if (cached) return cached;
  }
  character_record_t *ch = BotLoadCharacterFromFile(charfile, skill);
  if (ch) return StoreCharacter(handle, ch);

  botimport.Print(PRINTTYPE_WARNING, "couldn't find skill %d in %s\n", skill, charfile);
  if (!reload) {
    cached = BotFindCachedCharacter(DEFAULT_CHARACTER, skill);
    if (cached) {
      botimport.Print(PRINTTYPE_MESSAGE, "loaded cached default skill %d from %s\n", skill, charfile);
      return cached;
    }
  }
  ch = BotLoadCharacterFromFile(DEFAULT_CHARACTER, skill);
  if (ch) return StoreCharacter(handle, ch);
  if (!reload) {
    cached = BotFindCachedCharacter(charfile, -1);
    if (cached) return cached;
  }
  ch = BotLoadCharacterFromFile(charfile, -1);
  if (ch) return StoreCharacter(handle, ch);
  if (!reload) {
    cached = BotFindCachedCharacter(DEFAULT_CHARACTER, -1);
    if (cached) {
      botimport.Print(PRINTTYPE_MESSAGE, "loaded cached default skill %d from %s\n", botcharacters[cached]->skill,
                      charfile);
      return cached;
    }
  }
  ch = BotLoadCharacterFromFile(DEFAULT_CHARACTER, -1);
  if (ch) {
    botimport.Print(PRINTTYPE_MESSAGE, "loaded default skill %d from %s\n", ch->skill, charfile);
    return StoreCharacter(handle, ch);
  }
  botimport.Print(PRINTTYPE_WARNING, "couldn't load any skill from %s\n", charfile);
  return 0;
}

// The default character is taken from the cache when it is there; bot_reloadcharacters forces only
// the requested file to be read again. Without a default the character is still returned, with its
// gaps left unset.
int BotLoadCharacterSkill(const char *charfile, int skill) {
  int defaultch = BotLoadCachedCharacter(DEFAULT_CHARACTER, skill, 0);
  int ch = BotLoadCachedCharacter(charfile, skill, static_cast<int>(LibVarGetValue("bot_reloadcharacters")));
  // Both handles can name one record when the load fell back to the default character; the fill
  // then changes nothing.
  if (defaultch && ch) BotDefaultCharacteristics(botcharacters[ch], botcharacters[defaultch]);
  return ch;
}

// Builds a new record under the first one's file name. Slots that are floats in both are blended,
// while integers and strings come from the first. A float in the first without a float in the
// second leaves the slot unset.
int BotInterpolateCharacters(int handle1, int handle2, int skill) {
  character_record_t *ch1 = BotCharacterFromHandle(handle1);
  character_record_t *ch2 = BotCharacterFromHandle(handle2);
  if (!ch1 || !ch2) return 0;
  int handle;
  for (handle = 1; handle <= MAX_CLIENTS_CHARACTERS; handle++) {
    if (!botcharacters[handle]) break;
  }
  if (handle > MAX_CLIENTS_CHARACTERS) return 0;
  character_record_t *out = static_cast<character_record_t *>(GetClearedMemory(sizeof(character_record_t)));
  out->skill = skill;
  Y_strncpyz(out->filename, ch1->filename, sizeof(out->filename));
  botcharacters[handle] = out;

  // Two characters of one skill give no range to interpolate over: the
  // first one's values are taken as they are.
  int span = ch2->skill - ch1->skill;
  // The weight counts from skill 1. With sources of skill 1 and 4, skill 2 gives 1/3 and skill 3
  // gives 2/3, so values of 0.2 and 0.8 become 0.4 at skill 2.
  float scale = span ? static_cast<float>(skill - 1) / static_cast<float>(span) : 0.0f;
  for (int i = 0; i < MAX_CHARACTERISTICS; i++) {
    if (ch1->c[i].type == CHARACTERISTIC_FLOAT && ch2->c[i].type == CHARACTERISTIC_FLOAT) {
      out->c[i].type = CHARACTERISTIC_FLOAT;
      out->c[i].value._float =
          ch1->c[i].value._float + (ch2->c[i].value._float - ch1->c[i].value._float) * scale;
    } else if (ch1->c[i].type == CHARACTERISTIC_INTEGER) {
      out->c[i] = ch1->c[i];
    } else if (ch1->c[i].type == CHARACTERISTIC_STRING) {
      out->c[i].type = CHARACTERISTIC_STRING;
      out->c[i].value.string = CopyText(ch1->c[i].value.string);
    }
  }
  return handle;
}

// Finds or builds the record but leaves the owner count to BotLoadCharacter. Skills 1, 4 and 5 are
// loaded directly; 2 and 3 come from the cache or are blended from 1 and 4.
int BotLoadCharacterUnowned(const char *charfile, float skill) {
  // The skill counts by its integer part, from 1 to 5.
  int intskill = skill <= 0 ? 1 : skill > 5 ? 5 : static_cast<int>(skill);
  // A skill between 0 and 1, such as 0.5, truncates to 0 and is raised here.
  if (intskill < 1) intskill = 1;
  if (intskill == 1 || intskill == 4 || intskill == 5) return BotLoadCharacterSkill(charfile, intskill);

  // This search ignores bot_reloadcharacters, so a blend made earlier is shared instead of built
  // again.
  int handle = BotFindCachedCharacter(charfile, intskill);
  if (handle) return handle;
  int handle1 = BotLoadCharacterSkill(charfile, 1);
  if (!handle1) return 0;
  int handle4 = BotLoadCharacterSkill(charfile, 4);
  // With one end of the range missing there is nothing to blend, and the first record serves
  // unchanged.
  if (!handle4) return handle1;
  handle = BotInterpolateCharacters(handle1, handle4, intskill);
  // Both source handles are valid at this point, so 0 means that the table has no free slot.
  if (!handle) return 0;
  BotDumpCharacter(botcharacters[handle]);
  return handle;
}

// Characteristic checks: the handle, then the index and whether it is set.
character_record_t *CharacteristicSlot(int character, int index) {
  // The result is the whole record, not the slot. The caller may then index it directly, but still
  // has to check the type of the value.
  character_record_t *ch = BotCharacterFromHandle(character);
  if (!ch) return nullptr;
  if (index < 0 || index >= MAX_CHARACTERISTICS) {
    botimport.Print(PRINTTYPE_ERROR, "characteristic %d does not exist\n", index);
    return nullptr;
  }
  if (!ch->c[index].type) {
    botimport.Print(PRINTTYPE_ERROR, "characteristic %d is not initialized\n", index);
    return nullptr;
  }
  return ch;
}

}  // namespace

// Unlike BotCharacterFromHandle, this look-up is silent: a bad handle or an empty slot gives null
// without a message.
character_record_t *BotCharacterRecord(int handle) {
  if (handle <= 0 || handle > MAX_CLIENTS_CHARACTERS) return nullptr;
  return botcharacters[handle];
}

int BotLoadCharacter(const char *charfile, float skill) {
  // The name is the cache key: a cut name could name another file.
  if (strlen(charfile) >= MAX_CHARACTER_FILENAME) {
    botimport.Print(PRINTTYPE_ERROR, "character file name too long: %s\n", charfile);
    return 0;
  }
  int handle = BotLoadCharacterUnowned(charfile, skill);
  // Each successful load adds an owner, to be given back through BotFreeCharacter. Two bots that
  // get the same cached record share one handle with a count of 2. Records loaded only as defaults
  // or as sources for a blend gain no owner here.
  if (handle) botcharacters[handle]->owners++;
  return handle;
}

void BotFreeCharacter(int character) {
  // While the variable is 0, records stay in the table as a cache for later loads, and the owner
  // count is not lowered either.
  if (!LibVarGetValue("bot_reloadcharacters")) return;
  character_record_t *ch = BotCharacterFromHandle(character);
  if (!ch) return;
  // With two owners the first call leaves one and the second frees the record. A record without
  // owners is freed at once.
  if (ch->owners > 1) {
    ch->owners--;
    return;
  }
  BotFreeCharacter2(character);
}

// Ignores both the owner counts and bot_reloadcharacters. Empty slots are skipped because the
// look-up would report them with a fatal message.
void BotShutdownCharacters() {
  for (int handle = 1; handle <= MAX_CLIENTS_CHARACTERS; handle++) {
    if (botcharacters[handle]) BotFreeCharacter2(handle);
  }
}

// Integers are converted, and a string is reported and read as 0. Failures give 0 too, so the
// result alone does not tell them from a stored 0.
float Characteristic_Float(int character, int index) {
  character_record_t *ch = CharacteristicSlot(character, index);
  if (!ch) return 0;
  switch (ch->c[index].type) {
    case CHARACTERISTIC_INTEGER:
      return static_cast<float>(ch->c[index].value.integer);
    case CHARACTERISTIC_FLOAT:
      return ch->c[index].value._float;
    default:
      botimport.Print(PRINTTYPE_ERROR, "characteristic %d is not a float\n", index);
      return 0;
  }
}

float Characteristic_BFloat(int character, int index, float min, float max) {
  if (min > max) {
    botimport.Print(PRINTTYPE_ERROR, "cannot bound characteristic %d between %f and %f\n", index, min, max);
    return 0;
  }
  // A failed read is bounded like a real value: an unset characteristic reads as 0, so bounds of
  // 0.5 and 1 give 0.5.
  float value = Characteristic_Float(character, index);
  if (value < min) return min;
  if (value > max) return max;
  return value;
}

int Characteristic_Integer(int character, int index) {
  character_record_t *ch = CharacteristicSlot(character, index);
  if (!ch) return 0;
  switch (ch->c[index].type) {
    case CHARACTERISTIC_INTEGER:
      return ch->c[index].value.integer;
    case CHARACTERISTIC_FLOAT:
    {
      // A float beyond the int range (or not a number, after interpolating
      // infinite values) gives the processor's "integer indefinite" value,
      // as the plain truncating conversion does on this target.
      const float f = ch->c[index].value._float;
      // The test is negated so that a NaN, for which both comparisons are false, takes this branch
      // too. The upper bound is excluded because the largest int is 2147483647.
      if (!(f > -2147483648.0f && f < 2147483648.0f)) return INT_MIN;
      // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
      return static_cast<int>(f);
    }
    default:
      botimport.Print(PRINTTYPE_ERROR, "characteristic %d is not a integer\n", index);
      return 0;
  }
}

int Characteristic_BInteger(int character, int index, int min, int max) {
  if (min > max) {
    botimport.Print(PRINTTYPE_ERROR, "cannot bound characteristic %d between %d and %d\n", index, min, max);
    return 0;
  }
  // The bounds apply after truncation, so 3.7 within 1 to 5 gives 3. A failed read counts as 0 and
  // gives 1 there.
  int value = Characteristic_Integer(character, index);
  if (value < min) return min;
  if (value > max) return max;
  return value;
}

// On every failure the buffer is left untouched, so a caller that needs defined text must set it
// beforehand.
void Characteristic_String(int character, int index, char *buf, int size) {
  character_record_t *ch = CharacteristicSlot(character, index);
  if (!ch) return;
  if (ch->c[index].type != CHARACTERISTIC_STRING) {
    botimport.Print(PRINTTYPE_ERROR, "characteristic %d is not a string\n", index);
    return;
  }
  if (!buf || size < 1) return;
  strncpy(buf, ch->c[index].value.string, size - 1);
  // strncpy adds no terminator when the text fills the count. With a size of 4, "skill" becomes
  // "ski" and this line ends it.
  buf[size - 1] = '\0';
}
