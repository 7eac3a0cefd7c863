// The chat AI's shared text files: synonyms, random strings, match
// templates and reply rules, the stored message form they all use, and the
// random-string look-up. Read once when the chat AI is set up and kept in
// hunk memory until it shuts down. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>

struct pc_source_t;

// A stored message: literal text with variable references "\x01v<N>\x01"
// and random-string references "\x01r<name>\x01", at most 149 characters.
constexpr int MAX_CHAT_MESSAGE_SIZE = 150;
constexpr char ESCAPE_CHAR = 0x01;
constexpr int MAX_MATCH_VARIABLES = 8;
constexpr int MAX_CONTEXT_LEVELS = 32;

struct synonym_word_t {
  char *text;
  float weight;
  synonym_word_t *next;
};

struct synonym_group_t {
  uint32_t context;  // the contexts the group applies in
  float total_weight;
  synonym_word_t *first_word;  // the canonical form
  synonym_group_t *next;
};

struct random_string_item_t {
  char *text;
  random_string_item_t *next;
};

struct random_string_group_t {
  char *name;
  int count;
  random_string_item_t *first_item;  // reverse file order
  random_string_group_t *next;
};

constexpr int MATCH_PIECE_VARIABLE = 1;
constexpr int MATCH_PIECE_STRING = 2;

struct match_alternative_t {
  char *text;
  match_alternative_t *next;
};

struct match_piece_t {
  int kind;
  match_alternative_t *first_alternative;  // string pieces
  int variable;                            // variable pieces, 0..7
  match_piece_t *next;
};

struct match_template_t {
  uint32_t context;
  int type;
  int subtype;
  match_piece_t *pieces;
  match_template_t *next;
};

constexpr int REPLY_KEY_AND = 0x1;
constexpr int REPLY_KEY_NOT = 0x2;
constexpr int REPLY_KEY_NAME = 0x4;
constexpr int REPLY_KEY_STRING = 0x8;
constexpr int REPLY_KEY_VARIABLES = 0x10;
constexpr int REPLY_KEY_BOT_NAMES = 0x20;
constexpr int REPLY_KEY_FEMALE = 0x40;
constexpr int REPLY_KEY_MALE = 0x80;
constexpr int REPLY_KEY_GENDERLESS = 0x100;

struct reply_key_t {
  int flags;
  char *text;
  match_piece_t *pieces;  // pattern keys
  reply_key_t *next;
};

struct chat_line_t {
  char *text;  // a stored message
  float time;  // not used again before this time
  chat_line_t *next;
};

struct reply_rule_t {
  reply_key_t *keys;  // reverse file order
  float priority;
  int line_count;
  chat_line_t *lines;  // reverse file order
  reply_rule_t *next;  // reverse file order
};

// A list of names, zone memory.
struct chat_name_list_t {
  char *text;
  chat_name_list_t *next;
};

extern synonym_group_t *synonyms;
extern random_string_group_t *randomstrings;
extern match_template_t *matchtemplates;
extern reply_rule_t *replychats;

// ---------------------------------------------------------------------------
// Two-pass blocks: a file read twice, the first pass adding up the bytes its
// records need, the second laying them out in one zeroed block of that size
// ---------------------------------------------------------------------------

// Record sizes in a two-pass block are rounded to the pointer size, so that
// every record laid out behind a text stays aligned.
int Aligned(size_t size);

// Space of the one block the second pass fills. In the first pass `base`
// is none and only `used` grows. A second pass that needs more than the
// first counted (the file changed in between) fails instead of writing
// past the block.
struct block_layout_t {
  char *base;
  int size;
  int used;
};

// What Take gives back when the block is full.
extern void *const kTakeFailed;

// Space for one record: none while counting, kTakeFailed when the block is
// full.
void *Take(block_layout_t *block, pc_source_t *source, int size);

// Readers, relative to the script base folder; each returns the head of
// its list, or none after any error.
synonym_group_t *BotLoadSynonyms(const char *filename);
random_string_group_t *BotLoadRandomStrings(const char *filename);
match_template_t *BotLoadMatchTemplates(const char *filename);
reply_rule_t *BotLoadReplyChat(const char *filename);
// Pieces up to and including endtoken. None after an error, and then the
// source has been closed here. A piece list is never empty.
match_piece_t *BotLoadMatchPieces(pc_source_t *source, const char *endtoken);
// One message up to ";" into buffer (MAX_CHAT_MESSAGE_SIZE bytes): 1, or 0
// after an error.
int BotLoadChatMessage(pc_source_t *source, char *buffer);

// Reads the four files below "botfiles" in the order synonyms, random
// strings, match templates, reply chat (the last not while "nochat" is
// set), from the files the library variables name.
void BotLoadChatFiles();
// Forgets the four lists (their records live in the hunk).
void BotFreeChatFiles();

// One string of the first set of that name that holds any string, drawn
// with rand(); "" when every set of that name is empty; none when no set
// has that name.
const char *RandomString(const char *name);
chat_name_list_t *BotFindStringInList(chat_name_list_t *list, const char *text);
chat_name_list_t *BotCheckChatMessageIntegrety(const char *message, chat_name_list_t *list);
void BotCheckReplyChatIntegrety(reply_rule_t *rules);
void BotFreeMatchPieces(match_piece_t *pieces);
void BotFreeMatchTemplates(match_template_t *templates);
void BotFreeReplyChat(reply_rule_t *rules);
