// Chat text routines: white space, substring and whole-word search,
// synonym replacement, matching a heard message against the match
// templates, and composing a message from a stored chat line. Private to
// the library; StringContains, BotFindMatch, BotMatchVariable,
// UnifyWhiteSpaces and BotReplaceSynonyms are export-table entries too.
#pragma once

#include <cstddef>

#include "botlib/ai/chat_files.h"

struct match_variable_t {
  char *ptr;   // first character of the variable's text; none when unset
  int length;  // number of characters
};

// Shared with the game module.
struct match_result_t {
  char string[MAX_CHAT_MESSAGE_SIZE];
  int type;
  int subtype;
  match_variable_t variables[MAX_MATCH_VARIABLES];
};
static_assert(sizeof(match_variable_t) == 8, "match_variable_t is an 8-byte record");
static_assert(sizeof(match_result_t) == 224, "match_result_t is a 224-byte record");
static_assert(offsetof(match_result_t, type) == 152, "type at 152");
static_assert(offsetof(match_result_t, subtype) == 156, "subtype at 156");
static_assert(offsetof(match_result_t, variables) == 160, "variables at 160");

// Size of the buffers a message is composed in: a pass may hold 150
// characters and synonyms may grow the text behind them.
constexpr int MAX_COMPOSED_MESSAGE_SIZE = 256;
constexpr int MAX_EXPANSION_PASSES = 10;

int IsWhiteSpace(char c);
int StringContains(const char *str1, const char *str2, int casesensitive);
char *StringContainsWord(char *str1, const char *str2, int casesensitive);
// Whole-word replacement in a text held in a buffer of `size` bytes; an
// occurrence whose replacement would not fit is left, and replacing stops.
void StringReplaceWords(char *text, int size, const char *word, const char *replacement);
void BotReplaceSynonymsInBuffer(char *text, int size, unsigned long context);
void BotReplaceWeightedSynonyms(char *text, int size, unsigned long context);
void BotReplaceReplySynonyms(char *text, int size, unsigned long context);
void UnifyWhiteSpaces(char *text);
void BotRemoveTildes(char *text);
int StringsMatch(match_piece_t *pieces, match_result_t *match);
int BotFindMatch(const char *message, match_result_t *match, unsigned long context);
void BotMatchVariable(match_result_t *match, int variable, char *buffer, int size);
void BotReplaceSynonyms(char *text, unsigned long context);
// One pass into out (MAX_COMPOSED_MESSAGE_SIZE bytes): 1 when a random
// string was expanded, else 0 (also after an error).
int BotExpandChatMessage(char *out, const char *message, unsigned long mcontext, match_result_t *match,
                         unsigned long vcontext, int reply);
// Composes a stored line into `composed` (MAX_COMPOSED_MESSAGE_SIZE bytes)
// in at most 10 passes. 0 and an empty text after an expansion error.
int BotComposeChatMessage(char *composed, const char *message, unsigned long mcontext, match_result_t *match,
                          unsigned long vcontext, int reply);
