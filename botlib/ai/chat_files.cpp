// Readers of the chat AI's four shared files and the message syntax they
// share. Synonyms and random strings are read twice: the first pass adds up
// the bytes the records need, the second lays them out in one zeroed hunk
// block of that size. Every other record is a hunk block of its own.
#include "botlib/ai/chat_files.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "botlib/lib_boundary.h"
#include "botlib/lib_services.h"
#include "botlib/precompiler.h"
#include "botlib/script_lexer.h"

// The four lists hold null until BotLoadChatFiles stores a result, and again after
// BotFreeChatFiles. A file that fails to load leaves null in its own list without stopping the
// others.
synonym_group_t *synonyms;
random_string_group_t *randomstrings;
match_template_t *matchtemplates;
reply_rule_t *replychats;

// Rounds a byte count up to a multiple of four: 5 gives (5 + 3) & ~3 = 8, while 8 stays 8. Both
// passes must round the same way, or the sizes counted first would not cover the records laid out
// later.
int Aligned(size_t size) { return static_cast<int>((size + 3) & ~static_cast<size_t>(3)); }

namespace {
// Only the address of this byte matters. It gives Take a failure value that differs both from null
// and from every pointer into a block.
char takeFailed;
}  // namespace
void *const kTakeFailed = &takeFailed;

// Hands out the next size bytes of a block. With no base it only adds up the size and returns
// null, which means success without storage, so callers must compare with kTakeFailed before they
// test for null. Errors are reported here, and callers just pass the failure on.
void *Take(block_layout_t *block, pc_source_t *source, int size) {
  if (!block->base) {
    // Comparing with the room left below INT_MAX, instead of adding first, keeps the signed total
    // from overflowing.
    if (size > INT_MAX - block->used) {
      SourceError(source, "file too large");
      return kTakeFailed;
    }
    block->used += size;
    return nullptr;
  }
  // The block is exactly as large as the first pass counted, so a file that grew between the two
  // reads would run past its end without this test.
  if (size > block->size - block->used) {
    SourceError(source, "file changed while it was read");
    return kTakeFailed;
  }
  void *p = block->base + block->used;
  block->used += size;
  return p;
}

namespace {

bool IsPunct(const script_token_t &token, const char *text) {
  return token.type == TOKEN_PUNCTUATION && !strcmp(token.string, text);
}

bool IsInteger(const script_token_t &token) {
  return token.type == TOKEN_NUMBER && (token.subtype & NUMBER_INTEGER);
}

// Copies text into a hunk block of its own, with one byte more for the terminator. Token and
// message buffers are overwritten by the next read, so text that must outlive them goes through
// here.
char *HunkText(const char *text) {
  char *p = static_cast<char *>(GetClearedHunkMemory(static_cast<int>(strlen(text)) + 1));
  strcpy(p, text);
  return p;
}

// Opens a chat file below the base folder; reports a file that cannot be
// opened.
pc_source_t *OpenChatFile(const char *filename) {
  pc_source_t *source = LoadSourceFile(filename);
  if (!source) botimport.Print(PRINTTYPE_ERROR, "counldn't load %s\n", filename);
  return source;
}

// ---------------------------------------------------------------------------
// Synonyms
// ---------------------------------------------------------------------------

// One pass over the synonym file; see block_layout_t. Returns 0 after an
// error.
int ReadSynonymPass(pc_source_t *source, block_layout_t *block, synonym_group_t **head) {
  // Holds the value of each open context level, so that a closing brace can take away just what
  // its own level added.
  uint32_t contextstack[MAX_CONTEXT_LEVELS];
  int depth = 0;
  uint32_t context = 0;
  synonym_group_t *lastgroup = nullptr;
  script_token_t token;
  *head = nullptr;
  while (PC_ReadToken(source, &token)) {
    if (token.type == TOKEN_NUMBER) {
      // The number is kept before the brace is read; the depth test then comes before the push,
      // because contextstack has exactly MAX_CONTEXT_LEVELS entries.
      uint32_t k = token.intvalue;
      if (!PC_ExpectTokenString(source, "{")) return 0;
      if (depth >= MAX_CONTEXT_LEVELS) {
        SourceError(source, "more than 32 context levels");
        return 0;
      }
      contextstack[depth++] = k;
      // Nested levels combine by OR. Inside "1 { 2 {" the context is 1 | 2 = 3, and the first
      // closing brace clears the 2 and leaves 1.
      context |= k;
    } else if (token.type == TOKEN_PUNCTUATION) {
      if (!strcmp(token.string, "}")) {
        if (depth <= 0) {
          SourceError(source, "too many }");
          return 0;
        }
        context &= ~contextstack[--depth];
      } else if (!strcmp(token.string, "[")) {
        // While counting, group is null and nothing is linked or written. Parsing and error checks
        // still run in full, so a faulty file is normally rejected before any block is allocated.
        void *g = Take(block, source, Aligned(sizeof(synonym_group_t)));
        if (g == kTakeFailed) return 0;
        synonym_group_t *group = static_cast<synonym_group_t *>(g);
        if (group) {
          group->context = context;
          if (lastgroup) {
            lastgroup->next = group;
          } else {
            *head = group;
          }
          lastgroup = group;
        }
        synonym_word_t *lastword = nullptr;
        int entries = 0;
        // Each turn reads one ("word", weight) entry. A "]" ends the group; otherwise a comma must
        // follow.
        for (;;) {
          script_token_t word, weight;
          if (!PC_ExpectTokenString(source, "(")) return 0;
          if (!PC_ExpectTokenType(source, TOKEN_STRING, 0, &word)) return 0;
          StripDoubleQuotes(word.string);
          if (!word.string[0]) {
            SourceError(source, "empty string");
            return 0;
          }
          if (!PC_ExpectTokenString(source, ",")) return 0;
          if (!PC_ExpectTokenType(source, TOKEN_NUMBER, 0, &weight)) return 0;
          if (!PC_ExpectTokenString(source, ")")) return 0;
          int textsize = Aligned(strlen(word.string) + 1);
          // Record and text are taken as one piece, with the text starting right after the rounded
          // record size. The sum must match the offset used for sw->text below.
          void *w = Take(block, source, Aligned(sizeof(synonym_word_t)) + textsize);
          if (w == kTakeFailed) return 0;
          if (w) {
            synonym_word_t *sw = static_cast<synonym_word_t *>(w);
            sw->text = reinterpret_cast<char *>(sw) + Aligned(sizeof(synonym_word_t));
            strcpy(sw->text, word.string);
            sw->weight = static_cast<float>(weight.floatvalue);
            // The sum needs no initial value because the block comes zeroed. The same holds for
            // the next pointers that end each list.
            group->total_weight += sw->weight;
            if (lastword) {
              lastword->next = sw;
            } else {
              group->first_word = sw;
            }
            lastword = sw;
          }
          // Counted in both passes, independent of storage, so a group with a single word already
          // fails in the counting pass.
          entries++;
          if (PC_CheckTokenString(source, "]")) break;
          if (!PC_ExpectTokenString(source, ",")) return 0;
        }
        if (entries < 2) {
          SourceError(source, "synonym must have at least two entries\n");
          return 0;
        }
      } else {
        SourceError(source, "unexpected %s", token.string);
        return 0;
      }
    }
    // Names and strings outside a group carry nothing: skipped.
  }
  // The file must close every level it opens. BotLoadMatchTemplates is more lenient and accepts a
  // file that ends inside a block.
  if (depth > 0) {
    SourceError(source, "missing }");
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Random strings
// ---------------------------------------------------------------------------

int ReadRandomPass(pc_source_t *source, block_layout_t *block, random_string_group_t **head) {
  random_string_group_t *lastgroup = nullptr;
  script_token_t token;
  char message[MAX_CHAT_MESSAGE_SIZE];
  *head = nullptr;
  while (PC_ReadToken(source, &token)) {
    if (token.type != TOKEN_NAME) {
      SourceError(source, "unknown random %s", token.string);
      return 0;
    }
    if (!PC_ExpectTokenString(source, "=")) return 0;
    if (!PC_ExpectTokenString(source, "{")) return 0;
    int namesize = Aligned(strlen(token.string) + 1);
    // The group's name lives directly behind its record in the same piece of the block, as the
    // synonym words do.
    void *g = Take(block, source, Aligned(sizeof(random_string_group_t)) + namesize);
    if (g == kTakeFailed) return 0;
    random_string_group_t *group = static_cast<random_string_group_t *>(g);
    if (group) {
      group->name = reinterpret_cast<char *>(group) + Aligned(sizeof(random_string_group_t));
      strcpy(group->name, token.string);
      if (lastgroup) {
        lastgroup->next = group;
      } else {
        *head = group;
      }
      lastgroup = group;
    }
    // Messages need no separator here, since BotLoadChatMessage consumes the ";" that ends each
    // one. "{}" is accepted and gives a group with count 0.
    while (!PC_CheckTokenString(source, "}")) {
      if (!BotLoadChatMessage(source, message)) return 0;
      void *i = Take(block, source, Aligned(sizeof(random_string_item_t)) + Aligned(strlen(message) + 1));
      if (i == kTakeFailed) return 0;
      if (i) {
        random_string_item_t *item = static_cast<random_string_item_t *>(i);
        item->text = reinterpret_cast<char *>(item) + Aligned(sizeof(random_string_item_t));
        strcpy(item->text, message);
        // Items are put in front, so the list runs in reverse file order: a, b, c in the file
        // becomes c, b, a. Groups, in contrast, are appended and keep file order.
        item->next = group->first_item;
        group->first_item = item;
        group->count++;
      }
    }
  }
  return 1;
}

// Runs a reader twice over the file, the second time into one block.
template <typename T>
T *ReadTwoPass(const char *filename, int (*pass)(pc_source_t *, block_layout_t *, T **)) {
  // A null base puts Take into counting mode for the first pass.
  block_layout_t block = {nullptr, 0, 0};
  T *head = nullptr;
  pc_source_t *source = OpenChatFile(filename);
  if (!source) return nullptr;
  int ok = pass(source, &block, &head);
  FreeSource(source);
  if (!ok) return nullptr;
  // With nothing to store there is no second pass. An empty file therefore returns null even
  // though it is reported as loaded, so null alone does not prove a failure.
  if (block.used > 0) {
    source = OpenChatFile(filename);
    if (!source) return nullptr;
    // The counted total becomes the block size and used restarts at zero, so the second pass fills
    // the block from its beginning. The file is opened afresh because the first source has been
    // read to its end and freed.
    block.base = static_cast<char *>(GetClearedHunkMemory(block.used));
    block.size = block.used;
    block.used = 0;
    ok = pass(source, &block, &head);
    FreeSource(source);
    if (!ok) return nullptr;
  }
  botimport.Print(PRINTTYPE_MESSAGE, "loaded %s\n", filename);
  return head;
}

// Reads one reply key after "[" or ","; 1 with the key at the head of
// rule's keys, or 0 after an error (the source then stays open).
int ReadReplyKey(pc_source_t *source, reply_rule_t *rule, int *sourceclosed) {
  script_token_t token;
  int flags = 0;
  if (!PC_ExpectAnyToken(source, &token)) return 0;
  // At most one prefix is taken, "&" or "!"; the token after it must then be the key itself.
  if (IsPunct(token, "&")) {
    flags |= REPLY_KEY_AND;
    if (!PC_ExpectAnyToken(source, &token)) return 0;
  } else if (IsPunct(token, "!")) {
    flags |= REPLY_KEY_NOT;
    if (!PC_ExpectAnyToken(source, &token)) return 0;
  }
  reply_key_t *key = static_cast<reply_key_t *>(GetClearedHunkMemory(sizeof(reply_key_t)));
  // The key is linked before it is parsed, so after an error the caller's cleanup reaches it
  // through the rule. Putting it in front leaves the keys in reverse file order.
  key->next = rule->keys;
  rule->keys = key;
  if (token.type == TOKEN_NAME && !strcmp(token.string, "name")) {
    flags |= REPLY_KEY_NAME;
  } else if (token.type == TOKEN_NAME && !strcmp(token.string, "female")) {
    flags |= REPLY_KEY_FEMALE;
  } else if (token.type == TOKEN_NAME && !strcmp(token.string, "male")) {
    flags |= REPLY_KEY_MALE;
  } else if (token.type == TOKEN_NAME && !strcmp(token.string, "it")) {
    flags |= REPLY_KEY_GENDERLESS;
  } else if (IsPunct(token, "(")) {
    flags |= REPLY_KEY_VARIABLES;
    // On failure BotLoadMatchPieces has already freed the source. The caller learns this through
    // sourceclosed and must not free it a second time.
    key->pieces = BotLoadMatchPieces(source, ")");
    if (!key->pieces) {
      *sourceclosed = 1;
      return 0;
    }
  } else if (IsPunct(token, "<")) {
    // The bot names joined by one backslash each.
    char names[MAX_TOKEN];
    names[0] = 0;
    flags |= REPLY_KEY_BOT_NAMES;
    for (;;) {
      script_token_t name;
      if (!PC_ExpectTokenType(source, TOKEN_STRING, 0, &name)) return 0;
      StripDoubleQuotes(name.string);
      size_t len = strlen(names);
      // Counts the separator only when a name is already present. For "ab" followed by "cd", len
      // is 2 and need is 3, giving ab\cd with 5 characters; the >= below keeps one byte for the
      // terminator.
      size_t need = strlen(name.string) + (len ? 1 : 0);
      if (len + need >= sizeof(names)) {
        SourceError(source, "too many bot names in a reply key");
        return 0;
      }
      // The backslash overwrites the old terminator, and the strcpy after it writes a new one.
      if (len) names[len++] = '\\';
      strcpy(names + len, name.string);
      if (PC_CheckTokenString(source, ">")) break;
      if (!PC_ExpectTokenString(source, ",")) return 0;
    }
    key->text = HunkText(names);
  } else if (token.type == TOKEN_STRING) {
    flags |= REPLY_KEY_STRING;
    StripDoubleQuotes(token.string);
    key->text = HunkText(token.string);
  } else {
    SourceError(source, "unknown reply key %s", token.string);
    return 0;
  }
  key->flags = flags;
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

int BotLoadChatMessage(pc_source_t *source, char *buffer) {
  // Builds one message in buffer, which must hold MAX_CHAT_MESSAGE_SIZE bytes, from
  // comma-separated parts up to ";". Strings are appended as they are, while numbers and names
  // become references between two escape bytes, marked v and r. At least one part is required, and
  // after an error buffer may hold a partial message.
  script_token_t token;
  buffer[0] = 0;
  for (;;) {
    if (!PC_ExpectAnyToken(source, &token)) return 0;
    size_t len = strlen(buffer);
    if (token.type == TOKEN_STRING) {
      StripDoubleQuotes(token.string);
      // The escape byte marks references; a literal one would forge them.
      if (strchr(token.string, ESCAPE_CHAR)) {
        SourceError(source, "chat message holds an escape byte\n");
        return 0;
      }
      if (len + strlen(token.string) > MAX_CHAT_MESSAGE_SIZE - 1) {
        SourceError(source, "chat message too long\n");
        return 0;
      }
      strcat(buffer, token.string);
    } else if (token.type == TOKEN_NUMBER && (token.subtype & NUMBER_INTEGER)) {
      char ref[32];
      // The number 5 becomes escape, "v5", escape: four bytes. BotCheckChatMessageIntegrety relies
      // on this form to skip it.
      snprintf(ref, sizeof(ref), "%cv%ld%c", ESCAPE_CHAR, static_cast<long>(token.intvalue), ESCAPE_CHAR);
      // A long number makes a reference longer than 7; it must fit too.
      if (len + 7 > MAX_CHAT_MESSAGE_SIZE || len + strlen(ref) > MAX_CHAT_MESSAGE_SIZE - 1) {
        SourceError(source, "chat message too long\n");
        return 0;
      }
      strcat(buffer, ref);
    } else if (token.type == TOKEN_NAME) {
      // A reference takes three bytes besides the name: two escapes and the r. A name of 5 letters
      // thus adds 8 bytes, and the limit of size minus one leaves room for the terminator.
      if (len + 7 > MAX_CHAT_MESSAGE_SIZE || len + strlen(token.string) + 3 > MAX_CHAT_MESSAGE_SIZE - 1) {
        SourceError(source, "chat message too long\n");
        return 0;
      }
      size_t n = strlen(token.string);
      // The first escape replaces the terminator of the text so far, so a new one must be written
      // after the closing escape.
      buffer[len] = ESCAPE_CHAR;
      buffer[len + 1] = 'r';
      memcpy(buffer + len + 2, token.string, n);
      buffer[len + 2 + n] = ESCAPE_CHAR;
      buffer[len + 3 + n] = 0;
    } else {
      SourceError(source, "unknown message component %s\n", token.string);
      return 0;
    }
    if (PC_CheckTokenString(source, ";")) return 1;
    if (!PC_ExpectTokenString(source, ",")) return 0;
  }
}

// ---------------------------------------------------------------------------
// The four files
// ---------------------------------------------------------------------------

synonym_group_t *BotLoadSynonyms(const char *filename) { return ReadTwoPass(filename, ReadSynonymPass); }

random_string_group_t *BotLoadRandomStrings(const char *filename) {
  return ReadTwoPass(filename, ReadRandomPass);
}

// Reads comma-separated pieces up to and including endtoken and returns them in file order. A
// token is demanded before endtoken is looked for, so an empty list is an error and a null result
// always means failure. On failure the source is freed here as well, so the caller must not touch
// it again.
match_piece_t *BotLoadMatchPieces(pc_source_t *source, const char *endtoken) {
  match_piece_t *first = nullptr, *last = nullptr;
  bool lastwasvariable = false;
  script_token_t token;
  for (;;) {
    if (!PC_ExpectAnyToken(source, &token)) break;
    match_piece_t *piece = nullptr;
    if (IsInteger(token)) {
      // The comparison is unsigned, so a huge value is refused here and cannot turn negative in
      // the cast to int below. Valid variables run from 0 to MAX_MATCH_VARIABLES - 1.
      if (token.intvalue >= static_cast<uint32_t>(MAX_MATCH_VARIABLES)) {
        SourceError(source, "can't have more than %d match variables\n", MAX_MATCH_VARIABLES);
        break;
      }
      if (lastwasvariable) {
        SourceError(source, "not allowed to have adjacent variables\n");
        break;
      }
      lastwasvariable = true;
      piece = static_cast<match_piece_t *>(GetClearedHunkMemory(sizeof(match_piece_t)));
      piece->kind = MATCH_PIECE_VARIABLE;
      piece->variable = static_cast<int>(token.intvalue);
    } else if (token.type == TOKEN_STRING) {
      StripDoubleQuotes(token.string);
      piece = static_cast<match_piece_t *>(GetClearedHunkMemory(sizeof(match_piece_t)));
      piece->kind = MATCH_PIECE_STRING;
      match_alternative_t *lastalt = nullptr;
      bool hasempty = false;
      bool failed = false;
      for (;;) {
        match_alternative_t *alt =
            static_cast<match_alternative_t *>(GetClearedHunkMemory(sizeof(match_alternative_t)));
        // The text has to be copied before the next alternative is read, because that read reuses
        // token.
        alt->text = HunkText(token.string);
        if (!token.string[0]) hasempty = true;
        if (lastalt) {
          lastalt->next = alt;
        } else {
          piece->first_alternative = alt;
        }
        lastalt = alt;
        if (!PC_CheckTokenString(source, "|")) break;
        if (!PC_ExpectTokenType(source, TOKEN_STRING, 0, &token)) {
          failed = true;
          break;
        }
        StripDoubleQuotes(token.string);
      }
      if (failed) break;
      // Only a string that cannot match empty keeps two variables apart.
      if (!hasempty) lastwasvariable = false;
    } else {
      SourceError(source, "invalid token %s\n", token.string);
      break;
    }
    if (last) {
      last->next = piece;
    } else {
      first = piece;
    }
    last = piece;
    if (PC_CheckTokenString(source, endtoken)) return first;
    if (!PC_ExpectTokenString(source, ",")) break;
  }
  // Reached through every break out of the outer loop; the successful way out is the return above.
  BotFreeMatchPieces(first);
  FreeSource(source);
  return nullptr;
}

match_template_t *BotLoadMatchTemplates(const char *filename) {
  pc_source_t *source = OpenChatFile(filename);
  if (!source) return nullptr;
  match_template_t *first = nullptr, *last = nullptr;
  script_token_t token;
  while (PC_ReadToken(source, &token)) {
    if (!IsInteger(token)) {
      SourceError(source, "expected integer, found %s\n", token.string);
      goto failed;
    }
    {
      uint32_t context = token.intvalue;
      if (!PC_ExpectTokenString(source, "{")) goto failed;
      for (;;) {
        // A file may end inside a block.
        if (!PC_ReadToken(source, &token)) break;
        if (IsPunct(token, "}")) break;
        // The token was read only to look for the closing brace. It is the first token of the
        // template's pieces and has to go back for BotLoadMatchPieces.
        PC_UnreadLastToken(source);
        match_template_t *t = static_cast<match_template_t *>(GetClearedHunkMemory(sizeof(match_template_t)));
        t->context = context;
        // Linked before its pieces are read, so the error paths release it together with the rest.
        // Appending keeps the templates in file order.
        if (last) {
          last->next = t;
        } else {
          first = t;
        }
        last = t;
        t->pieces = BotLoadMatchPieces(source, "=");
        if (!t->pieces) {
          // Returns directly instead of going to failed, because BotLoadMatchPieces has already
          // freed the source and failed would free it again.
          BotFreeMatchTemplates(first);
          return nullptr;
        }
        script_token_t type, subtype;
        if (!PC_ExpectTokenString(source, "(") || !PC_ExpectTokenType(source, TOKEN_NUMBER, NUMBER_INTEGER, &type) ||
            !PC_ExpectTokenString(source, ",") ||
            !PC_ExpectTokenType(source, TOKEN_NUMBER, NUMBER_INTEGER, &subtype) ||
            !PC_ExpectTokenString(source, ")") || !PC_ExpectTokenString(source, ";")) {
          goto failed;
        }
        t->type = static_cast<int>(type.intvalue);
        t->subtype = static_cast<int>(subtype.intvalue);
      }
    }
  }
  FreeSource(source);
  botimport.Print(PRINTTYPE_MESSAGE, "loaded %s\n", filename);
  return first;
failed:
  BotFreeMatchTemplates(first);
  FreeSource(source);
  return nullptr;
}

reply_rule_t *BotLoadReplyChat(const char *filename) {
  pc_source_t *source = OpenChatFile(filename);
  if (!source) return nullptr;
  reply_rule_t *rules = nullptr;
  script_token_t token;
  char message[MAX_CHAT_MESSAGE_SIZE];
  // Set by ReadReplyKey when the source is already gone, so that the cleanup at failed frees it
  // exactly once.
  int sourceclosed = 0;
  while (PC_ReadToken(source, &token)) {
    if (!IsPunct(token, "[")) {
      SourceError(source, "expected [, found %s", token.string);
      goto failed;
    }
    {
      reply_rule_t *rule = static_cast<reply_rule_t *>(GetClearedHunkMemory(sizeof(reply_rule_t)));
      // Rules go in front of the list, so the last rule of the file comes first. Linking at once
      // also lets the cleanup find a rule that is only half read.
      rule->next = rules;
      rules = rule;
      do {
        if (!ReadReplyKey(source, rule, &sourceclosed)) goto failed;
        // The comma is optional: keys may follow each other without one, and one may stand before
        // "]". The loop tests at its end, so a rule needs at least one key.
        PC_CheckTokenString(source, ",");
      } while (!PC_CheckTokenString(source, "]"));
      script_token_t priority;
      if (!PC_ExpectTokenString(source, "=") || !PC_ExpectTokenType(source, TOKEN_NUMBER, 0, &priority) ||
          !PC_ExpectTokenString(source, "{")) {
        goto failed;
      }
      rule->priority = static_cast<float>(priority.floatvalue);
      while (!PC_CheckTokenString(source, "}")) {
        if (!BotLoadChatMessage(source, message)) goto failed;
        chat_line_t *line = static_cast<chat_line_t *>(GetClearedHunkMemory(sizeof(chat_line_t)));
        line->text = HunkText(message);
        line->time = -40;
        // Lines too end up in reverse file order. A rule with no lines at all is accepted and
        // keeps line_count 0.
        line->next = rule->lines;
        rule->lines = line;
        rule->line_count++;
      }
    }
  }
  FreeSource(source);
  botimport.Print(PRINTTYPE_MESSAGE, "loaded %s\n", filename);
  // The check looks names up in the global randomstrings, so that list must be loaded before this
  // function runs. It only reports; the rules are returned whatever it finds.
  if (bot_developer) BotCheckReplyChatIntegrety(rules);
  if (!rules) botimport.Print(PRINTTYPE_MESSAGE, "no rchats\n");
  return rules;
failed:
  BotFreeReplyChat(rules);
  if (!sourceclosed) FreeSource(source);
  return nullptr;
}

void BotLoadChatFiles() {
  // Held for the whole reading, so that #include finds its files too.
  PC_SetBaseFolder("botfiles");
  synonyms = BotLoadSynonyms(LibVarString("synfile", "syn.c"));
  // Random strings must come before the reply chat, whose consistency check searches them.
  randomstrings = BotLoadRandomStrings(LibVarString("rndfile", "rnd.c"));
  matchtemplates = BotLoadMatchTemplates(LibVarString("matchfile", "match.c"));
  // With "nochat" set, replychats is not assigned and keeps the value it had.
  if (!LibVarValue("nochat", "0")) replychats = BotLoadReplyChat(LibVarString("rchatfile", "rchat.c"));
  PC_SetBaseFolder("");
}

void BotFreeChatFiles() {
  BotFreeMatchTemplates(matchtemplates);
  BotFreeReplyChat(replychats);
  // Synonyms and random strings each lie in a single hunk block, so there are no records to
  // release one by one; only the pointers are dropped.
  synonyms = nullptr;
  randomstrings = nullptr;
  matchtemplates = nullptr;
  replychats = nullptr;
}

// ---------------------------------------------------------------------------
// Random strings and the consistency check
// ---------------------------------------------------------------------------

const char *RandomString(const char *name) {
  bool named = false;
  for (random_string_group_t *g = randomstrings; g; g = g->next) {
    if (strcmp(g->name, name)) continue;
    named = true;
    int r = rand();
    if (g->count <= 0) continue;
    random_string_item_t *item = g->first_item;
    // The remainder is the number of steps from the head. With 3 items and r = 7 it is 1, so the
    // second item is chosen, which for a, b, c in the file is b.
    for (int i = r % g->count; i > 0 && item; i--) item = item->next;
    if (item) return item->text;
  }
  return named ? "" : nullptr;
}

chat_name_list_t *BotFindStringInList(chat_name_list_t *list, const char *text) {
  for (; list; list = list->next) {
    if (!strcmp(list->text, text)) return list;
  }
  return nullptr;
}

// Walks one message and puts each random string name that has no group in front of list, returning
// the new head. Names already listed are not logged again; since the caller passes the list on
// from line to line, this holds across all rules.
chat_name_list_t *BotCheckChatMessageIntegrety(const char *message, chat_name_list_t *list) {
  for (const char *p = message; *p;) {
    if (*p != ESCAPE_CHAR) {
      p++;
      continue;
    }
    if (p[1] == 'r') {
      char name[MAX_CHAT_MESSAGE_SIZE];
      int n = 0;
      for (p += 2; *p && *p != ESCAPE_CHAR; p++) {
        if (n < MAX_CHAT_MESSAGE_SIZE - 1) name[n++] = *p;
      }
      name[n] = 0;
      // Steps over the closing escape, which would otherwise be taken for the start of another
      // reference. At the end of the text p stays on the terminator, so the loop stops.
      if (*p) p++;
      // Only a null result counts as missing, so a group that exists but is empty is not reported.
      if (!RandomString(name) && !BotFindStringInList(list, name)) {
        Log_Write("%s = {\"%s\"} //MISSING RANDOM\r\n", name, name);
        chat_name_list_t *entry =
            static_cast<chat_name_list_t *>(GetClearedMemory(static_cast<int>(sizeof(chat_name_list_t) + n + 1)));
        entry->text = reinterpret_cast<char *>(entry + 1);
        strcpy(entry->text, name);
        entry->next = list;
        list = entry;
      }
    } else if (p[1] == 'v') {
      for (p += 2; *p && *p != ESCAPE_CHAR; p++) {
      }
      if (*p) p++;
    } else {
      botimport.Print(PRINTTYPE_FATAL, "BotCheckChatMessageIntegrety: message \"%s\" invalid escape char\n",
                      message);
      // Skips just the escape byte; whatever follows is scanned as ordinary text.
      p++;
    }
  }
  return list;
}

void BotCheckReplyChatIntegrety(reply_rule_t *rules) {
  chat_name_list_t *list = nullptr;
  for (reply_rule_t *rule = rules; rule; rule = rule->next) {
    for (chat_line_t *line = rule->lines; line; line = line->next) {
      list = BotCheckChatMessageIntegrety(line->text, list);
    }
  }
  // The list serves only to suppress repeated log lines and is released once all rules are
  // checked.
  while (list) {
    chat_name_list_t *next = list->next;
    FreeMemory(list);
    list = next;
  }
}

// ---------------------------------------------------------------------------
// Releasing lists (hunk blocks are left alone by FreeMemory)
// ---------------------------------------------------------------------------

void BotFreeMatchPieces(match_piece_t *pieces) {
  // The next pointer is saved before each release. Null is a valid empty list, and variable pieces
  // simply have no alternatives to walk.
  while (pieces) {
    match_piece_t *next = pieces->next;
    for (match_alternative_t *alt = pieces->first_alternative; alt;) {
      match_alternative_t *nextalt = alt->next;
      FreeMemory(alt->text);
      FreeMemory(alt);
      alt = nextalt;
    }
    FreeMemory(pieces);
    pieces = next;
  }
}

void BotFreeMatchTemplates(match_template_t *templates) {
  while (templates) {
    match_template_t *next = templates->next;
    BotFreeMatchPieces(templates->pieces);
    FreeMemory(templates);
    templates = next;
  }
}

void BotFreeReplyChat(reply_rule_t *rules) {
  while (rules) {
    reply_rule_t *next = rules->next;
    for (reply_key_t *key = rules->keys; key;) {
      reply_key_t *nextkey = key->next;
      // Only keys written in parentheses have pieces; for the others this is null and the call
      // does nothing.
      BotFreeMatchPieces(key->pieces);
      FreeMemory(key->text);
      FreeMemory(key);
      key = nextkey;
    }
    for (chat_line_t *line = rules->lines; line;) {
      chat_line_t *nextline = line->next;
      FreeMemory(line->text);
      FreeMemory(line);
      line = nextline;
    }
    FreeMemory(rules);
    rules = next;
  }
}
