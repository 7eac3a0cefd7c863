// Chat states: one per talking bot behind handles 1 to 64, each with its
// chat name and gender, a queue of heard console messages taken from one
// heap built at set-up, the initial chat it loaded (shared through a cache
// while "bot_reloadcharacters" is 0) and the composed line waiting to be
// said. Private to the library; the entry points are export-table slots.
#pragma once

#include <cstddef>

#include "botlib/ai/chat_files.h"
#include "botlib/ai/chat_match.h"

constexpr int MAX_CHATSTATES = 64;
constexpr int MAX_CHAT_NAME = 32;         // a bot's chat name and a chat type's name, with the terminator
constexpr int MAX_ICHAT_CACHE = 64;       // initial chats kept by file and chat name
constexpr int MAX_ICHAT_NAME = 64;        // file and chat names of the cache, with the terminator
constexpr int MAX_MESSAGE_HANDLE = 8192;  // console message handles run 1..8192 per state
constexpr int CONSOLE_MESSAGE_TEXT = 152;
// Bounds of "max_messages": the heap is built for this many records.
constexpr int MIN_CONSOLE_MESSAGES = 2;
constexpr int MAX_CONSOLE_MESSAGES = 16384;
constexpr float CHAT_LINE_REUSE_TIME = 20;

constexpr int CHAT_GENDERLESS = 0;
constexpr int CHAT_GENDER_FEMALE = 1;
constexpr int CHAT_GENDER_MALE = 2;
constexpr int CHAT_ALL = 0;
constexpr int CHAT_TEAM = 1;

// Copied out to the game module whole.
struct console_message_t {
  int handle;
  float time;  // navigation time when it was queued
  int type;    // the game module's, not interpreted here
  char text[CONSOLE_MESSAGE_TEXT];
  console_message_t *prev;
  console_message_t *next;
};
static_assert(sizeof(console_message_t) == 172, "console_message_t is a 172-byte record");
static_assert(offsetof(console_message_t, text) == 12, "the text lies at 12");
static_assert(offsetof(console_message_t, prev) == 164, "the links lie at 164");

struct initial_chat_type_t {
  char name[MAX_CHAT_NAME];
  int num_lines;
  chat_line_t *lines;  // reverse file order
  initial_chat_type_t *next;  // reverse file order
};

// One zeroed zone block: this header, then the types and lines with their
// texts in reading order.
struct initial_chat_t {
  initial_chat_type_t *types;
};

struct chat_state_t {
  int gender;
  char name[MAX_CHAT_NAME];
  char chat_message[MAX_COMPOSED_MESSAGE_SIZE];  // the composed line; empty when nothing waits
  int console_handle;                            // last message handle given out
  console_message_t *first_message;              // oldest first
  console_message_t *last_message;
  int num_messages;
  initial_chat_t *chat;
  int chat_cached;  // 1 when chat belongs to the cache, not to this state
};

// Reads the chat named chatname from a chat file (relative to the script
// base folder): the block, or none after any error (nothing stays
// allocated).
initial_chat_t *BotLoadInitialChat(const char *chatfile, const char *chatname);
// For tests: the state behind a handle, or none; the records in the heap.
chat_state_t *BotChatStateRecord(int handle);
int BotFreeConsoleMessageCount();
