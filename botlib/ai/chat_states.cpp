// Chat states, the console message heap, initial chat files and their
// cache, and the choice of initial and reply lines. The chat AI's set-up
// and shutdown live here too: they read and drop the shared chat files.
#include "botlib/ai/chat_states.h"

#include <climits>
#include <cstring>

#include "botlib/ai/ai_states.h"
#include "botlib/ai/fuzzy_weights.h"
#include "botlib/lib_boundary.h"
#include "botlib/lib_entries.h"
#include "botlib/lib_services.h"
#include "botlib/precompiler.h"
#include "botlib/script_lexer.h"
#include "shared/y_string.h"

namespace {

// Indexed by handle. Slot 0 stays unused because BotAllocChatState returns 0 for failure.
chat_state_t *botchatstates[MAX_CHATSTATES + 1];

// One block owns the records. A record is either on the free list or in one state's queue, and its
// prev and next links serve both.
console_message_t *consolemessageheap;
console_message_t *freeconsolemessages;
int numconsolemessages;

// An entry in use owns its chat until BotShutdownChatAI releases it; states that have chat_cached
// set only borrow the pointer.
struct initial_chat_cache_entry_t {
  initial_chat_t *chat;
  int in_use;
  char filename[MAX_ICHAT_NAME];
  char chatname[MAX_ICHAT_NAME];
};
initial_chat_cache_entry_t ichatdata[MAX_ICHAT_CACHE];

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------
chat_state_t *BotChatStateFromHandle(int handle) {
  return StateFromHandle(botchatstates, MAX_CHATSTATES, handle, "chat state");
}

// Texts from the game module are read up to their terminator, and never
// further than `limit` bytes: the module's text may end at the end of its
// memory.
size_t ModuleTextLength(const char *text, size_t limit) { return text ? strnlen(text, limit) : 0; }

// ---------------------------------------------------------------------------
// The console message heap
// ---------------------------------------------------------------------------
console_message_t *AllocConsoleMessage() {
  // Takes the head of the free list and hands it out with both links cleared. An empty list gives
  // none, which BotQueueConsoleMessage reports.
  console_message_t *m = freeconsolemessages;
  if (!m) return nullptr;
  freeconsolemessages = m->next;
  if (freeconsolemessages) freeconsolemessages->prev = nullptr;
  m->prev = m->next = nullptr;
  return m;
}

// Both links are overwritten, so the record must be out of its queue by now, or the caller must
// have read next beforehand.
void FreeConsoleMessage(console_message_t *m) {
  m->prev = nullptr;
  m->next = freeconsolemessages;
  if (freeconsolemessages) freeconsolemessages->prev = m;
  freeconsolemessages = m;
}

void InitConsoleMessageHeap() {
  // A set-up over a running one: the queued messages belong to the old
  // heap, so the queues are emptied with it.
  for (chat_state_t *cs : botchatstates) {
    if (!cs) continue;
    cs->first_message = cs->last_message = nullptr;
    cs->num_messages = 0;
  }
  if (consolemessageheap) FreeMemory(consolemessageheap);
  consolemessageheap = nullptr;
  freeconsolemessages = nullptr;
  numconsolemessages = 0;

  // The count is clamped so that the block's size cannot overflow and the
  // free list is never shorter than two records.
  const float value = LibVarValue("max_messages", "1024");
  int count = MIN_CONSOLE_MESSAGES;
  // The range is tested on the float, before the cast, because converting a value that does not
  // fit an int is undefined. A NaN fails these comparisons and ends up with the minimum.
  if (value >= MIN_CONSOLE_MESSAGES && value <= MAX_CONSOLE_MESSAGES) {
    count = static_cast<int>(value);
  } else {
    count = value > MAX_CONSOLE_MESSAGES ? MAX_CONSOLE_MESSAGES : MIN_CONSOLE_MESSAGES;
    botimport.Print(PRINTTYPE_WARNING, "max_messages %s out of range [%d, %d], using %d\n",
                    LibVarString("max_messages", "1024"), MIN_CONSOLE_MESSAGES, MAX_CONSOLE_MESSAGES, count);
  }
  static_assert(MAX_CONSOLE_MESSAGES <= INT_MAX / static_cast<int>(sizeof(console_message_t)),
                "the largest heap's size fits an int");
  consolemessageheap =
      static_cast<console_message_t *>(GetClearedMemory(count * static_cast<int>(sizeof(console_message_t))));
  // Without a block the free list stays empty, so later messages are dropped with an error.
  if (!consolemessageheap) return;
  numconsolemessages = count;
  // Chains the records in array order, with no prev on the first and no next on the last, so the
  // whole block starts out as the free list.
  for (int i = 0; i < count; i++) {
    consolemessageheap[i].prev = i > 0 ? &consolemessageheap[i - 1] : nullptr;
    consolemessageheap[i].next = i < count - 1 ? &consolemessageheap[i + 1] : nullptr;
  }
  freeconsolemessages = consolemessageheap;
}

// ---------------------------------------------------------------------------
// Initial chat files
// ---------------------------------------------------------------------------
bool IsName(const script_token_t &token, const char *text) {
  return token.type == TOKEN_NAME && !strcmp(token.string, text);
}

// Skips the rest of a block whose "{" was read, counting braces. 0 when
// the file ends first.
int SkipBlock(pc_source_t *source) {
  script_token_t token;
  // Starts at 1 for the brace the caller has already read. The matching "}" brings it to 0 and is
  // consumed, so reading goes on behind the block.
  for (int depth = 1; depth > 0;) {
    if (!PC_ExpectAnyToken(source, &token)) return 0;
    // Only punctuation counts, so a brace inside a quoted chat line does not change the depth.
    if (token.type != TOKEN_PUNCTUATION) continue;
    if (!strcmp(token.string, "{")) depth++;
    if (!strcmp(token.string, "}")) depth--;
  }
  return 1;
}

// One pass over an initial chat file. In the second pass the block holds
// the header first. Returns 0 after an error; *found tells whether a block
// of that name was seen.
int ReadInitialChatPass(pc_source_t *source, const char *chatname, block_layout_t *block, int *found) {
  script_token_t token;
  char message[MAX_CHAT_MESSAGE_SIZE];
  *found = 0;
  void *h = Take(block, source, Aligned(sizeof(initial_chat_t)));
  // While counting, Take returns none, which is no error; only kTakeFailed is. The records are
  // therefore touched only under the null checks below, and both passes must call Take with the
  // same sizes in the same order.
  if (h == kTakeFailed) return 0;
  initial_chat_t *chat = static_cast<initial_chat_t *>(h);
  while (PC_ReadToken(source, &token)) {
    if (!IsName(token, "chat")) {
      SourceError(source, "unknown definition %s\n", token.string);
      return 0;
    }
    script_token_t name;
    if (!PC_ExpectTokenType(source, TOKEN_STRING, 0, &name)) return 0;
    StripDoubleQuotes(name.string);
    if (!PC_ExpectTokenString(source, "{")) return 0;
    // The name is compared without regard to case. Blocks of other names are skipped and take no
    // space. Reading goes on after a hit, so several blocks of the wanted name add their types to
    // one chat.
    if (Y_stricmp(name.string, chatname)) {
      if (!SkipBlock(source)) return 0;
      continue;
    }
    *found = 1;
    for (;;) {
      if (!PC_ExpectAnyToken(source, &token)) return 0;
      if (token.type == TOKEN_PUNCTUATION && !strcmp(token.string, "}")) break;
      if (!IsName(token, "type")) {
        SourceError(source, "expected type found %s\n", token.string);
        return 0;
      }
      script_token_t type;
      if (!PC_ExpectTokenType(source, TOKEN_STRING, 0, &type)) return 0;
      StripDoubleQuotes(type.string);
      if (!PC_ExpectTokenString(source, "{")) return 0;
      void *t = Take(block, source, Aligned(sizeof(initial_chat_type_t)));
      if (t == kTakeFailed) return 0;
      initial_chat_type_t *chattype = static_cast<initial_chat_type_t *>(t);
      if (chattype) {
        Y_strncpyz(chattype->name, type.string, sizeof(chattype->name));
        // Prepending leaves the types in reverse file order. When a type name occurs twice, the
        // look-ups, which stop at the first hit, find the one that stands later in the file.
        chattype->next = chat->types;
        chat->types = chattype;
      }
      while (!PC_CheckTokenString(source, "}")) {
        if (!BotLoadChatMessage(source, message)) return 0;
        // Record and text are taken as one piece with the text right behind the record. Rounding
        // both sizes keeps the next record aligned.
        void *l = Take(block, source, Aligned(sizeof(chat_line_t)) + Aligned(strlen(message) + 1));
        if (l == kTakeFailed) return 0;
        if (l) {
          chat_line_t *line = static_cast<chat_line_t *>(l);
          line->text = reinterpret_cast<char *>(line) + Aligned(sizeof(chat_line_t));
          strcpy(line->text, message);
          // A time below zero makes a fresh line available as soon as the clock reads 0, since
          // CountAvailable accepts times up to now.
          line->time = -40;
          line->next = chattype->lines;
          chattype->lines = line;
          chattype->num_lines++;
        }
      }
    }
  }
  return 1;
}

void CheckInitialChatIntegrety(initial_chat_t *chat) {
  chat_name_list_t *list = nullptr;
  for (initial_chat_type_t *t = chat->types; t; t = t->next) {
    for (chat_line_t *line = t->lines; line; line = line->next) {
      // The list is passed from call to call and grows across all lines of the chat. It belongs to
      // this function, which frees it below.
      list = BotCheckChatMessageIntegrety(line->text, list);
    }
  }
  while (list) {
    chat_name_list_t *next = list->next;
    FreeMemory(list);
    list = next;
  }
}

// Gives up the state's initial chat: a private copy is released, a cached
// one stays with the cache. How the chat was obtained decides, not the
// current "bot_reloadcharacters", so a change of that variable can neither
// free a chat other states share nor leak a private one.
void DropInitialChat(chat_state_t *cs) {
  if (cs->chat && !cs->chat_cached) FreeMemory(cs->chat);
  cs->chat = nullptr;
  cs->chat_cached = 0;
}

// ---------------------------------------------------------------------------
// Choosing lines
// ---------------------------------------------------------------------------
// Available line number n in stored order, or none.
chat_line_t *AvailableLine(chat_line_t *lines, int n, float now) {
  for (chat_line_t *line = lines; line; line = line->next) {
    if (line->time > now) continue;
    // Only available lines count n down. With times 0, 50 and 0 at now = 10, n = 1 passes the
    // first line, skips the second and returns the third. An n at or above the number of available
    // lines gives none.
    if (n-- == 0) return line;
  }
  return nullptr;
}

int CountAvailable(chat_line_t *lines, float now) {
  int count = 0;
  for (chat_line_t *line = lines; line; line = line->next) {
    // Must stay the exact opposite of the skip test in AvailableLine, or a number drawn below this
    // count might find no line.
    if (line->time <= now) count++;
  }
  return count;
}

const char *ChooseInitialChatLine(chat_state_t *cs, const char *type) {
  initial_chat_type_t *t = cs->chat->types;
  while (t && Y_stricmp(t->name, type)) t = t->next;
  if (!t || !t->lines) return nullptr;
  const float now = AAS_Time();
  const int count = CountAvailable(t->lines, now);
  if (count > 0) {
    const int n = static_cast<int>(static_cast<float>(count) * bot_random());
    chat_line_t *line = AvailableLine(t->lines, n, now);
    if (line) {
      // Keeps the line out of the draw for CHAT_LINE_REUSE_TIME, for all states that share this
      // cached chat.
      line->time = now + CHAT_LINE_REUSE_TIME;
      return line->text;
    }
  }
  // All in use: the one free again first, its time left alone.
  chat_line_t *oldest = t->lines;
  for (chat_line_t *line = t->lines; line; line = line->next) {
    // The strict comparison keeps the first of several lines with equal times.
    if (line->time < oldest->time) oldest = line;
  }
  return oldest->text;
}

// Composes a stored line into the state's composed message.
void BotConstructChatMessage(chat_state_t *cs, const char *line, unsigned long mcontext, match_result_t *match,
                             unsigned long vcontext, int reply) {
  // The result can be ignored: a failed composition leaves chat_message empty, and BotEnterChat
  // sends nothing for an empty message.
  BotComposeChatMessage(cs->chat_message, line, mcontext, match, vcontext, reply);
}

// Sets the variables the caller gave (not null) to their texts.
void SetGivenVariables(match_result_t *match, const char *const vars[MAX_MATCH_VARIABLES]) {
  for (int i = 0; i < MAX_MATCH_VARIABLES; i++) {
    if (!vars[i]) continue;
    // The caller's text is borrowed, not copied, so the match may be used only while that text
    // lives. The cast is harmless because composing replaces synonyms in a copy.
    match->variables[i].ptr = const_cast<char *>(vars[i]);
    match->variables[i].length = static_cast<int>(ModuleTextLength(vars[i], MAX_COMPOSED_MESSAGE_SIZE - 1));
  }
}

// Whether one reply key holds for the heard message.
bool ReplyKeyHolds(const chat_state_t *cs, const reply_key_t *key, match_result_t *match) {
  // The tests run in a fixed order and the first flag set decides, so a key has one meaning even
  // with several kinds set. Here the bot's name may stand anywhere in the message, even inside a
  // word.
  if (key->flags & REPLY_KEY_NAME) return StringContains(match->string, cs->name, 0) != -1;
  // The other way round from the key above: the bot's name is looked for in the key's text, and
  // the heard message plays no part.
  if (key->flags & REPLY_KEY_BOT_NAMES) return key->text && StringContains(key->text, cs->name, 0) != -1;
  if (key->flags & REPLY_KEY_FEMALE) return cs->gender == CHAT_GENDER_FEMALE;
  if (key->flags & REPLY_KEY_MALE) return cs->gender == CHAT_GENDER_MALE;
  if (key->flags & REPLY_KEY_GENDERLESS) return cs->gender == CHAT_GENDERLESS;
  // Besides the answer this fills match->variables, which is how parts of the heard message reach
  // the reply line.
  if (key->flags & REPLY_KEY_VARIABLES) return StringsMatch(key->pieces, match) != 0;
  // Needs a whole word, unlike the name keys, which accept a substring.
  if (key->flags & REPLY_KEY_STRING) return key->text && StringContainsWord(match->string, key->text, 0) != nullptr;
  return false;
}

// Whether a rule's keys accept the message: a false AND key or a true NOT
// key rejects it; only a true plain key marks it found.
bool ReplyRuleFound(const chat_state_t *cs, const reply_rule_t *rule, match_result_t *match) {
  bool found = false;
  for (const reply_key_t *key = rule->keys; key; key = key->next) {
    const bool holds = ReplyKeyHolds(cs, key, match);
    if (key->flags & REPLY_KEY_AND) {
      if (!holds) return false;
    } else if (key->flags & REPLY_KEY_NOT) {
      if (holds) return false;
    } else if (holds) {
      // The loop goes on after a hit because a later AND or NOT key can still reject the rule. A
      // rule with nothing but AND and NOT keys is not found even when they all pass.
      found = true;
    }
  }
  return found;
}

}  // namespace

// ===========================================================================
// Tests' views
// ===========================================================================
chat_state_t *BotChatStateRecord(int handle) {
  // A free slot gives none as well, since its pointer is null.
  if (handle <= 0 || handle > MAX_CHATSTATES) return nullptr;
  return botchatstates[handle];
}

int BotFreeConsoleMessageCount() {
  int n = 0;
  for (console_message_t *m = freeconsolemessages; m; m = m->next) n++;
  return n;
}

// ===========================================================================
// Initial chat files
// ===========================================================================
initial_chat_t *BotLoadInitialChat(const char *chatfile, const char *chatname) {
  // Without a base the first pass only adds up sizes in block.used, and that sum becomes the size
  // of the block the second pass fills.
  block_layout_t block = {nullptr, 0, 0};
  int found = 0;
  pc_source_t *source = LoadSourceFile(chatfile);
  if (!source) {
    botimport.Print(PRINTTYPE_ERROR, "counldn't load %s\n", chatfile);
    return nullptr;
  }
  int ok = ReadInitialChatPass(source, chatname, &block, &found);
  FreeSource(source);
  // Nothing has been allocated at this point and the source is closed, so an error needs no
  // clean-up.
  if (!ok) return nullptr;
  if (!found) {
    botimport.Print(PRINTTYPE_ERROR, "couldn't find chat %s in %s\n", chatname, chatfile);
    return nullptr;
  }
  // The first pass has read the source to its end, so the file is opened again for the second.
  source = LoadSourceFile(chatfile);
  if (!source) {
    botimport.Print(PRINTTYPE_ERROR, "counldn't load %s\n", chatfile);
    return nullptr;
  }
  // The second pass relies on zeroed memory: it prepends to the list heads and increments
  // num_lines without setting them first.
  block.base = static_cast<char *>(GetClearedMemory(block.used));
  block.size = block.used;
  block.used = 0;
  ok = ReadInitialChatPass(source, chatname, &block, &found);
  FreeSource(source);
  // The second pass reports its findings anew, so a file that lost the wanted block between the
  // passes is caught here.
  if (!ok || !found) {
    if (ok) botimport.Print(PRINTTYPE_ERROR, "%s changed while it was read\n", chatfile);
    FreeMemory(block.base);
    return nullptr;
  }
  // The header is the first record taken, so it stands at the start of the block. One FreeMemory
  // on the chat releases its types, lines and texts with it.
  initial_chat_t *chat = reinterpret_cast<initial_chat_t *>(block.base);
  if (bot_developer) CheckInitialChatIntegrety(chat);
  return chat;
}

// ===========================================================================
// Set-up and shutdown
// ===========================================================================
int BotSetupChatAI() {
  // Reports success whatever the files gave. Chat still works without them: BotReplyChat, for one,
  // returns 0 when there are no reply rules.
  BotLoadChatFiles();
  InitConsoleMessageHeap();
  return BOTLIB_ERR_NONE;
}

void BotShutdownChatAI() {
  // States go first: freeing one puts its queued messages back on the free list, which writes into
  // the heap released further down. Once they are gone, no state refers to a cached chat either.
  for (int i = 1; i <= MAX_CHATSTATES; i++) {
    if (botchatstates[i]) BotFreeChatState(i);
  }
  for (initial_chat_cache_entry_t &entry : ichatdata) {
    if (entry.in_use) FreeMemory(entry.chat);
    // Clearing the entry resets in_use, so a later set-up finds the table empty and loads its
    // chats anew.
    memset(&entry, 0, sizeof(entry));
  }
  if (consolemessageheap) FreeMemory(consolemessageheap);
  consolemessageheap = nullptr;
  freeconsolemessages = nullptr;
  numconsolemessages = 0;
  BotFreeChatFiles();
}

// ===========================================================================
// States
// ===========================================================================
int BotAllocChatState() {
  for (int i = 1; i <= MAX_CHATSTATES; i++) {
    if (!botchatstates[i]) {
      // The cleared record is a valid new state: no chat, an empty queue, an empty name and
      // message, and a handle counter of 0. If memory runs out the slot stays free and 0 is
      // returned.
      botchatstates[i] = static_cast<chat_state_t *>(GetClearedMemory(sizeof(chat_state_t)));
      return botchatstates[i] ? i : 0;
    }
  }
  return 0;
}

void BotFreeChatState(int handle) {
  chat_state_t *cs = BotChatStateFromHandle(handle);
  if (!cs) return;
  DropInitialChat(cs);
  for (console_message_t *m = cs->first_message; m;) {
    // Read before the record is freed, because FreeConsoleMessage points next into the free list.
    console_message_t *next = m->next;
    FreeConsoleMessage(m);
    m = next;
  }
  FreeMemory(cs);
  // An empty slot is free again, so the next BotAllocChatState may give out the same handle for a
  // new state.
  botchatstates[handle] = nullptr;
}

void BotSetChatGender(int chatstate, int gender) {
  chat_state_t *cs = BotChatStateFromHandle(chatstate);
  if (!cs) return;
  switch (gender) {
    case CHAT_GENDER_FEMALE:
    case CHAT_GENDER_MALE:
      cs->gender = gender;
      break;
    // Any other value counts as genderless, so the gender keys in ReplyKeyHolds compare against
    // one of three known values.
    default:
      cs->gender = CHAT_GENDERLESS;
      break;
  }
}

void BotSetChatName(int chatstate, const char *name) {
  chat_state_t *cs = BotChatStateFromHandle(chatstate);
  if (!cs) return;
  // Clearing the whole field first removes what is left of a longer old name and provides the
  // terminator, as the copy stops one byte short of the size. A null name becomes empty.
  memset(cs->name, 0, sizeof(cs->name));
  memcpy(cs->name, name ? name : "", ModuleTextLength(name, sizeof(cs->name) - 1));
}

// ===========================================================================
// Console messages
// ===========================================================================
void BotQueueConsoleMessage(int chatstate, int type, const char *message) {
  chat_state_t *cs = BotChatStateFromHandle(chatstate);
  if (!cs) return;
  console_message_t *m = AllocConsoleMessage();
  // The heap is shared by all states, so one long queue can use it up for the others. The new
  // message is dropped then, and the state's handle counter does not move.
  if (!m) {
    botimport.Print(PRINTTYPE_ERROR, "empty console message heap\n");
    return;
  }
  // Handles run from 1 to MAX_MESSAGE_HANDLE and then start at 1 again. They skip 0 because
  // BotNextConsoleMessage returns it for an empty queue.
  cs->console_handle = cs->console_handle >= MAX_MESSAGE_HANDLE ? 1 : cs->console_handle + 1;
  m->handle = cs->console_handle;
  m->time = AAS_Time();
  m->type = type;
  memset(m->text, 0, sizeof(m->text));
  memcpy(m->text, message ? message : "", ModuleTextLength(message, MAX_CHAT_MESSAGE_SIZE));
  // Appending at the tail keeps the queue oldest first, the order in which BotNextConsoleMessage
  // gives the messages out.
  m->prev = cs->last_message;
  m->next = nullptr;
  if (cs->last_message) {
    cs->last_message->next = m;
  } else {
    cs->first_message = m;
  }
  cs->last_message = m;
  cs->num_messages++;
}

void BotRemoveConsoleMessage(int chatstate, int handle) {
  chat_state_t *cs = BotChatStateFromHandle(chatstate);
  if (!cs) return;
  for (console_message_t *m = cs->first_message; m; m = m->next) {
    if (m->handle != handle) continue;
    // Where a neighbour is absent, the matching end of the queue moves instead. Removing the only
    // message takes both else branches and leaves first and last at none.
    if (m->prev) {
      m->prev->next = m->next;
    } else {
      cs->first_message = m->next;
    }
    if (m->next) {
      m->next->prev = m->prev;
    } else {
      cs->last_message = m->prev;
    }
    // Comes after the unlinking because it overwrites both links. Leaving the loop right away
    // matters too: m->next now leads into the free list.
    FreeConsoleMessage(m);
    cs->num_messages--;
    return;
  }
}

int BotNextConsoleMessage(int chatstate, console_message_t *cm) {
  chat_state_t *cs = BotChatStateFromHandle(chatstate);
  // The message stays queued, so repeated calls return the same one until BotRemoveConsoleMessage
  // is called with the returned handle.
  if (!cs || !cs->first_message) return 0;
  if (cm) {
    memcpy(cm, cs->first_message, sizeof(console_message_t));
    // The copy must not carry pointers into the heap out to the caller.
    cm->prev = cm->next = nullptr;
  }
  return cs->first_message->handle;
}

int BotNumConsoleMessages(int chatstate) {
  chat_state_t *cs = BotChatStateFromHandle(chatstate);
  return cs ? cs->num_messages : 0;
}

// ===========================================================================
// Initial chat
// ===========================================================================
int BotLoadChatFile(int chatstate, const char *chatfile, const char *chatname) {
  chat_state_t *cs = BotChatStateFromHandle(chatstate);
  if (!cs) return BOTLIB_ERR_CANNOT_LOAD_CHAT;
  // The old chat goes first, so a load that fails for whatever reason leaves the state without a
  // chat rather than with the old one.
  DropInitialChat(cs);

  // Both names are cache keys: a cut name could name another chat.
  if (!chatfile || ModuleTextLength(chatfile, MAX_ICHAT_NAME) >= MAX_ICHAT_NAME) {
    botimport.Print(PRINTTYPE_ERROR, "chat file name too long\n");
    return BOTLIB_ERR_CANNOT_LOAD_CHAT;
  }
  if (!chatname || ModuleTextLength(chatname, MAX_ICHAT_NAME) >= MAX_ICHAT_NAME) {
    botimport.Print(PRINTTYPE_ERROR, "chat name too long in %s\n", chatfile);
    return BOTLIB_ERR_CANNOT_LOAD_CHAT;
  }

  const bool usecache = LibVarGetValue("bot_reloadcharacters") == 0;
  initial_chat_cache_entry_t *freeentry = nullptr;
  if (usecache) {
    for (initial_chat_cache_entry_t &entry : ichatdata) {
      if (!entry.in_use) {
        // Only remembers the first free entry and goes on, because the wanted chat may still stand
        // behind it.
        if (!freeentry) freeentry = &entry;
        continue;
      }
      // This comparison is exact, while the chat name in the file is matched without regard to
      // case. The same chat asked for in two spellings therefore takes two entries.
      if (!strcmp(entry.filename, chatfile) && !strcmp(entry.chatname, chatname)) {
        cs->chat = entry.chat;
        cs->chat_cached = 1;
        return BOTLIB_ERR_NONE;
      }
    }
    // A full table fails the load instead of falling back to a private copy. Without the cache
    // this limit does not apply.
    if (!freeentry) {
      botimport.Print(PRINTTYPE_FATAL, "ichatdata table full; couldn't load chat %s from %s\n", chatname, chatfile);
      return BOTLIB_ERR_CANNOT_LOAD_CHAT;
    }
  }

  PC_SetBaseFolder("botfiles");
  initial_chat_t *chat = BotLoadInitialChat(chatfile, chatname);
  // Reset before the result is looked at, so that a failed load does not leave the folder set for
  // later reads.
  PC_SetBaseFolder("");
  if (!chat) {
    botimport.Print(PRINTTYPE_FATAL, "couldn't load chat %s from %s\n", chatname, chatfile);
    return BOTLIB_ERR_CANNOT_LOAD_CHAT;
  }
  cs->chat = chat;
  // Only a successful load gets here, so failures take no entry and are tried again next time. The
  // entry becomes the owner, and chat_cached keeps DropInitialChat from freeing it.
  if (usecache) {
    freeentry->chat = chat;
    freeentry->in_use = 1;
    Y_strncpyz(freeentry->filename, chatfile, sizeof(freeentry->filename));
    Y_strncpyz(freeentry->chatname, chatname, sizeof(freeentry->chatname));
    cs->chat_cached = 1;
  }
  return BOTLIB_ERR_NONE;
}

int BotNumInitialChats(int chatstate, const char *type) {
  chat_state_t *cs = BotChatStateFromHandle(chatstate);
  if (!cs || !cs->chat || !type) return 0;
  for (initial_chat_type_t *t = cs->chat->types; t; t = t->next) {
    if (Y_stricmp(t->name, type)) continue;
    if (LibVarGetValue("bot_testichat")) {
      botimport.Print(PRINTTYPE_MESSAGE, "%s has %d chat lines\n", type, t->num_lines);
      botimport.Print(PRINTTYPE_MESSAGE, "-------------------\n");
    }
    // Counts all lines of the type, including those still waiting for their reuse time.
    return t->num_lines;
  }
  return 0;
}

void BotInitialChat(int chatstate, const char *type, int mcontext, const char *var0, const char *var1,
                    const char *var2, const char *var3, const char *var4, const char *var5, const char *var6,
                    const char *var7) {
  chat_state_t *cs = BotChatStateFromHandle(chatstate);
  if (!cs || !cs->chat || !type) return;
  const char *line = ChooseInitialChatLine(cs, type);
  // Without a line of this type the state's message keeps whatever it held before.
  if (!line) return;
  match_result_t match;
  // Zeroed pointers mark the variables as unset, and references to unset variables expand to
  // nothing.
  memset(&match, 0, sizeof(match));
  const char *const vars[MAX_MATCH_VARIABLES] = {var0, var1, var2, var3, var4, var5, var6, var7};
  SetGivenVariables(&match, vars);
  // A variable context of 0 shares no bit with a synonym group, so the caller's texts go in
  // unchanged.
  BotConstructChatMessage(cs, line, static_cast<unsigned long>(mcontext), &match, 0, 0);
}

int BotReplyChat(int chatstate, const char *message, int mcontext, int vcontext, const char *var0, const char *var1,
                 const char *var2, const char *var3, const char *var4, const char *var5, const char *var6,
                 const char *var7) {
  chat_state_t *cs = BotChatStateFromHandle(chatstate);
  if (!cs) return 0;
  match_result_t match;
  memset(&match, 0, sizeof(match));
  memcpy(match.string, message ? message : "", ModuleTextLength(message, MAX_CHAT_MESSAGE_SIZE - 1));
  if (!replychats) return 0;

  const float now = AAS_Time();
  reply_rule_t *bestrule = nullptr;
  chat_line_t *bestline = nullptr;
  match_result_t bestmatch;
  memset(&bestmatch, 0, sizeof(bestmatch));
  // Kept as a whole number: a later rule beats an earlier one when its
  // priority is above the earlier one's whole part.
  int bestpriority = -1;
  for (reply_rule_t *rule = replychats; rule; rule = rule->next) {
    if (!ReplyRuleFound(cs, rule, &match)) continue;
    // Example: a rule of priority 5.7 is kept as 5, so a later one of 5.2 still beats it, while
    // one of exactly 5 does not.
    if (!(rule->priority > static_cast<float>(bestpriority))) continue;
    const int count = CountAvailable(rule->lines, now);
    const int n = static_cast<int>(static_cast<float>(count) * bot_random());
    chat_line_t *line = AvailableLine(rule->lines, n, now);
    // A rule whose lines are all waiting is passed over, so one of lower priority can answer
    // instead. Initial chats differ: they fall back to the line that is free soonest.
    if (!line) continue;
    // The copy is needed because testing the keys of later rules overwrites the variables in
    // match.
    memcpy(&bestmatch, &match, sizeof(match));
    // The variables the matching found point into the heard text: they
    // point into the copy's own text from now on.
    for (match_variable_t &v : bestmatch.variables) {
      if (v.ptr >= match.string && v.ptr < match.string + sizeof(match.string)) {
        v.ptr = bestmatch.string + (v.ptr - match.string);
      }
    }
    bestpriority = static_cast<int>(rule->priority);
    bestrule = rule;
    bestline = line;
  }
  // Nothing in the state has changed up to here, so a 0 leaves the composed message alone.
  if (!bestline) return 0;

  const char *const vars[MAX_MATCH_VARIABLES] = {var0, var1, var2, var3, var4, var5, var6, var7};
  // Set after the matching, so a text from the caller replaces what the pattern found for the same
  // variable number.
  SetGivenVariables(&bestmatch, vars);
  if (LibVarGetValue("bot_testrchat")) {
    // Test mode composes and prints each line of the winning rule. The last one stays in
    // chat_message, and no line is marked as used.
    for (chat_line_t *line = bestrule->lines; line; line = line->next) {
      BotConstructChatMessage(cs, line->text, static_cast<unsigned long>(mcontext), &bestmatch,
                              static_cast<unsigned long>(vcontext), 1);
      BotRemoveTildes(cs->chat_message);
      botimport.Print(PRINTTYPE_MESSAGE, "%s\n", cs->chat_message);
    }
  } else {
    bestline->time = now + CHAT_LINE_REUSE_TIME;
    BotConstructChatMessage(cs, bestline->text, static_cast<unsigned long>(mcontext), &bestmatch,
                            static_cast<unsigned long>(vcontext), 1);
  }
  return 1;
}

// ===========================================================================
// The composed message
// ===========================================================================
int BotChatLength(int chatstate) {
  chat_state_t *cs = BotChatStateFromHandle(chatstate);
  // Tildes still count here; they are removed only when the message is sent or fetched, so the
  // final text can be shorter.
  return cs ? static_cast<int>(strlen(cs->chat_message)) : 0;
}

void BotEnterChat(int chatstate, int client, int sendto) {
  chat_state_t *cs = BotChatStateFromHandle(chatstate);
  if (!cs || !cs->chat_message[0]) return;
  BotRemoveTildes(cs->chat_message);
  // In test mode the line is printed instead of said, but it is used up just the same.
  if (LibVarGetValue("bot_testichat")) {
    botimport.Print(PRINTTYPE_MESSAGE, "%s\n", cs->chat_message);
  } else if (sendto == CHAT_TEAM) {
    EA_SayTeam(client, cs->chat_message);
  } else {
    EA_Say(client, cs->chat_message);
  }
  // Emptying the text makes a second call do nothing until another message is composed.
  cs->chat_message[0] = 0;
}

void BotGetChatMessage(int chatstate, char *buf, int size) {
  chat_state_t *cs = BotChatStateFromHandle(chatstate);
  if (!cs) return;
  BotRemoveTildes(cs->chat_message);
  if (buf && size > 0) Y_strncpyz(buf, cs->chat_message, size);
  // The message is given up even when the caller passed no usable buffer.
  cs->chat_message[0] = 0;
}
